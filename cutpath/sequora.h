// The cut-path optimiser's exported interface, as the host sees it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The start point of one cutting path, in the host's units.
typedef struct CutPoint {
  int32_t x;
  int32_t y;
} CutPoint;

// Orders the n points by a time-bounded genetic search and writes n indices
// to `order`. Returns 1 when the time limit ended the search, else 0.
// Progress lines go to standard output. With n < 1 neither array is touched.
int32_t execute(int32_t* order, const CutPoint* points, int32_t n);

// Orders the n points in serpentine columns of equal x and writes n indices
// to `order`. With n < 1 neither array is touched.
void simply_sort(int32_t* order, const CutPoint* points, int32_t n);

#ifdef __cplusplus
}
#endif
