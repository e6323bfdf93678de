// Edge padding: colours at the ends of non-empty runs spread into the empty pixels beside them,
// along rows and then along columns.
#include <algorithm>
#include <cstring>

#include "images/model/image_mask_outlines.h"

namespace {

constexpr int64_t kMaxSpread = 10;

// A line of pixels: `count` pixels of n bytes, `step` bytes apart; copies bytes [from, n).
struct Line {
  uint8_t* first;
  int64_t step;
  int64_t count;
  int32_t n;
  int32_t from;
  uint8_t* At(int64_t i) const { return first + i * step; }
  void Copy(int64_t to, int64_t source) const {
    std::memcpy(At(to) + from, At(source) + from, static_cast<size_t>(n - from));
  }
};

// Fills the gap [start, end) from its left and right colours (-1: none).
void FillGap(const Line& line, int64_t start, int64_t end, int64_t left, int64_t right) {
  const int64_t gap = end - start;
  if (gap <= 0) return;
  int64_t leftCount = std::min(gap / 2, kMaxSpread);
  const int64_t rightCount = std::min(gap - leftCount, kMaxSpread);
  if (right < 0 && leftCount == 0) leftCount = 1;
  if (left >= 0)
    for (int64_t i = 0; i < leftCount; ++i) line.Copy(start + i, left);
  if (right >= 0)
    for (int64_t i = end - rightCount; i < end; ++i) line.Copy(i, right);
}

void PadLine(const Line& line) {
  int64_t gapStart = 0;
  int64_t last = -1;  // the last non-empty pixel
  bool inRun = false;
  for (int64_t i = 0; i < line.count; ++i) {
    if (line.At(i)[0] == 0) {
      if (inRun) gapStart = i;
      inRun = false;
      continue;
    }
    if (!inRun) FillGap(line, gapStart, i, last, i);
    inRun = true;
    last = i;
  }
  if (!inRun && last >= 0) FillGap(line, gapStart, line.count, last, -1);
}

}  // namespace

void ImagePadEdges(uint8_t* bytes, int32_t rowBytes, int32_t rows, int32_t components) {
  if (!bytes || rowBytes <= 0 || rows <= 0 || components <= 0) return;
  const int64_t width = rowBytes / components;
  if (width == 0) return;
  for (int64_t r = 0; r < rows; ++r)
    PadLine(Line{bytes + r * rowBytes, components, width, components, 0});
  if (components < 2) return;  // the column pass copies nothing but the first byte's followers
  for (int64_t c = 0; c < width; ++c)
    PadLine(Line{bytes + c * components, rowBytes, rows, components, 1});
}
