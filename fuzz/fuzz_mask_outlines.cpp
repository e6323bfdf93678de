// Mask outlines and edge padding over masks from the input (with the border the tracer needs)
// and matrices from it: no fault, no read outside the buffer, only finite points, and closed
// polygons.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "images/model/image_mask_outlines.h"

namespace {

float MatrixValue(uint8_t byte) {
  static const float kValues[] = {0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1e-30f, 1e30f, 3.0f};
  return kValues[byte % 8];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const int32_t rows = 3 + data[0] % 40;
  const int32_t stride = 3 + data[1] % 40;
  const ASRealMatrix matrix = {MatrixValue(data[2]), MatrixValue(data[3] >> 3),
                               MatrixValue(data[4] >> 3), MatrixValue(data[5]),
                               MatrixValue(data[6]) * 7, MatrixValue(data[7]) * -5};
  const int32_t components = 1 + data[8] % 4;
  data += 9;
  size -= 9;
  std::vector<uint8_t> mask(size_t(rows) * stride, 0);
  size_t at = 0;
  for (int32_t r = 1; r + 1 < rows; ++r)
    for (int32_t c = 1; c + 1 < stride; ++c, ++at) {
      // Mostly in or out, now and then a mark or another outside value.
      const uint8_t b = at < size ? data[at] : 0;
      mask[size_t(r) * stride + c] = b < 128 ? 0xFF : b < 240 ? 0 : b % 4;
    }
  const std::vector<uint8_t> image = mask;
  ImageMaskPolygon* list = nullptr;
  const ASErrorCode code =
      ASCatchToCode([&] { list = ImageMaskTraceOutlines(matrix, mask.data(), rows, stride); });
  FuzzCheck(code == 0, "tracing raises nothing");
  for (ImageMaskPolygon* p = list; p; p = p->next) {
    FuzzCheck(p->first != nullptr, "a polygon has points");
    const ImageMaskPoint* last = p->first;
    for (const ImageMaskPoint* q = p->first; q; q = q->next) {
      FuzzCheck(std::isfinite(q->x) && std::isfinite(q->y), "points are finite");
      last = q;
    }
    FuzzCheck(last->x == p->first->x && last->y == p->first->y, "polygons close");
  }
  ImageMaskPolygonsFree(list);

  std::vector<uint8_t> padded = image;
  ImagePadEdges(padded.data(), stride, rows, components);
  // Padding only ever fills empty pixels' bytes.
  const int32_t width = stride / components;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const size_t p = size_t(r) * stride + size_t(c) * components;
      if (image[p] != 0)
        FuzzCheck(std::memcmp(&image[p], &padded[p], size_t(components)) == 0,
                  "non-empty pixels keep their bytes");
    }
  return 0;
}
