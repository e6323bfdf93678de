// Raster helpers of the print port: the outlines of an 8-bit mask's marked region as closed
// polygons in user space, and the spreading of border colours into an image's empty pixels.
#pragma once

#include <cstdint>

#include "support/core/as_fixed.h"

struct ImageMaskPoint {
  double x, y;
  ImageMaskPoint* next;
};
struct ImageMaskPolygon {
  ImageMaskPoint* first;
  ImageMaskPolygon* next;
};

// The borders of the 0xFF pixels of a mask that has at least one outside pixel on every side, as
// polygons (newest first) mapped back through the inverse of the matrix; null when the mask has
// no region or the matrix has no inverse.  Writes marks (1, 2) into outside pixels.  Every node
// comes from ASMalloc: free the list with ImageMaskPolygonsFree.
ImageMaskPolygon* ImageMaskTraceOutlines(const ASRealMatrix& matrix, uint8_t* mask, int32_t rows,
                                         int32_t stride);
void ImageMaskPolygonsFree(ImageMaskPolygon* list);

// Spreads the colours at the ends of each row's and then each column's non-empty runs (first byte
// non-zero) into the empty pixels beside them, at most 10 pixels from each side; the column pass
// leaves each pixel's first byte alone.  Pixels have `components` bytes.
void ImagePadEdges(uint8_t* bytes, int32_t rowBytes, int32_t rows, int32_t components);
