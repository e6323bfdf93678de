// The graphics manager's shared bezier path: parallel arrays of operations and points that the
// manager and the font engine both write (the engine appends text outlines to it).
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Operation codes; every operation entry has its point (a curve takes three entries, a close
// one point that is not used).
enum : int32_t {
  kGrafonPathMove = 0,
  kGrafonPathLine = 1,
  kGrafonPathCurve = 2,
  kGrafonPathClose = 3
};

// A new empty path with room for capacity operations.
using GrafonNewSharedBezierPathProc = TesselErr (*)(TesselContainer* out, int32_t capacity);
// Room for at least capacity operations in all; the arrays may move.
using GrafonSharedBezierPathReallocProc = TesselErr (*)(TesselContainer path, int32_t capacity);
using GrafonSharedBezierPathResetProc = TesselErr (*)(TesselContainer path);
// The addresses of the operation array's start and end and of the point array (x, y float pairs,
// one per operation entry), valid until the next Realloc or the path's release.
using GrafonSharedBezierPathGetStateProc = TesselErr (*)(TesselContainer path, int32_t*** begin,
                                                         int32_t*** end, float*** points);
