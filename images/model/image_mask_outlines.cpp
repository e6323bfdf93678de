// Outline tracing of an 8-bit mask: a walk over the outside pixels along the region's border,
// turning at corners, until the corner it started from comes round again.
#include "images/model/image_mask_outlines.h"

#include <cmath>

#include "support/core/as_memory.h"

namespace {

// Turns the 0xFF pixels of a mask into closed polygons. The scan looks along memory for an inside
// pixel followed by an outside one; each such edge goes to the tracer, which walks the outside
// pixels with the region on its left and moves a corner along the border in step. Corners are
// gathered only where the line bends and pass through the inverted matrix. The marks the walk
// writes into the mask are shared with the scan: they keep one border from being traced twice, so
// both must run over the same buffer.
constexpr uint8_t kInside = 0xFF;
constexpr uint8_t kVisited = 1;
constexpr uint8_t kClosed = 2;

// The inverse of the matrix, used to take corners back to user space.
struct Inverse {
  double a, b, c, d, h, v;
  void Map(double x, double y, double* u, double* w) const {
    *u = a * x + c * y + h;
    *w = b * x + d * y + v;
  }
};

bool Invert(const ASRealMatrix& m, Inverse* out) {
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  if (det == 0 || !std::isfinite(det)) return false;
  Inverse inv;
  inv.a = m.d / det;
  inv.b = -m.b / det;
  inv.c = -m.c / det;
  inv.d = m.a / det;
  // The shift is such that the matrix's own (h, v) maps to the origin: scale 2 with h = 10 gives a
  // = 0.5 and h = -5, and 10 * 0.5 - 5 = 0.
  inv.h = -(m.h * inv.a + m.v * inv.c);
  inv.v = -(m.h * inv.b + m.v * inv.d);
  // A tiny determinant can pass the test above and still overflow a quotient; out stays untouched
  // then.
  for (double value : {inv.a, inv.b, inv.c, inv.d, inv.h, inv.v})
    if (!std::isfinite(value)) return false;
  *out = inv;
  return true;
}

class Tracer {
 public:
  Tracer(uint8_t* mask, int64_t size, int32_t stride, const Inverse& inverse)
      : mask_(mask), size_(size), inverse_(inverse) {
    const int64_t s = stride;
    // Directions run clockwise from 0 = right over 2 = down and 4 = left to 6 = up, odd ones
    // diagonal; Walk and Move count on this order.
    const int64_t offsets[8] = {1, s + 1, s, s - 1, -1, -s - 1, -s, -s + 1};
    for (int i = 0; i < 8; ++i) offset_[i] = offsets[i];
  }

  // One polygon from the outside pixel `at`, with the corner (x, y) to start from.
  ImageMaskPolygon* Trace(int64_t at, int64_t x, int64_t y) {
    x_ = startX_ = x;
    y_ = startY_ = y;
    direction_ = 6;
    done_ = false;
    pending_ = false;
    polygon_ = static_cast<ImageMaskPolygon*>(ASMallocOrRaise(sizeof(ImageMaskPolygon)));
    *polygon_ = ImageMaskPolygon{nullptr, nullptr};
    last_ = nullptr;
    try {
      Append();
      Walk(at);
      Emit();
    } catch (...) {
      ImageMaskPolygonsFree(polygon_);
      throw;
    }
    return polygon_;
  }

 private:
  bool Outside(int64_t pixel) const {
    return pixel >= 0 && pixel < size_ && mask_[pixel] != kInside;
  }

  void Walk(int64_t at) {
    int c = 6;
    int turns = 0;
    // Bounded, so a mask without its border cannot keep the walk going.
    for (int64_t steps = 8 * size_ + 16; steps > 0; --steps) {
      // Heading c stays even. The left diagonal is tried first to hug the region, then straight
      // on, then the right diagonal; taking the left one also turns the heading a quarter left, 6
      // to 4.
      const int left = (c + 7) % 8;
      int taken = -1;
      if (Outside(at + offset_[left])) {
        taken = left;
        c = (c + 6) % 8;
      } else if (Outside(at + offset_[c])) {
        taken = c;
      } else if (Outside(at + offset_[(c + 1) % 8])) {
        taken = (c + 1) % 8;
      }
      if (taken >= 0) {
        Mark(at, taken, direction_);
        Move(taken);
        at += offset_[taken];
        turns = 0;
        if (done_) return;
        continue;
      }
      // Blocked on all three: turn right on the spot, the corner alone moving. A one-pixel hole
      // started at (0, 0) yields (0,0), (1,0), (1,1), (0,1), (0,0) this way.
      const int heading = c;
      c = (c + 2) % 8;
      Mark(at, c, heading);
      Move(c);
      if (++turns < 3) continue;
      turns = 0;
      if (done_) return;
    }
  }

  void Mark(int64_t pixel, int direction, int previous) {
    // Moving up has the region at the pixel's left, the edge the scan starts from, so it closes
    // the pixel for good; a pixel merely visited may still start another border.
    uint8_t& m = mask_[pixel];
    if (m == kClosed) return;
    if (direction >= 1 && direction <= 4)
      m = kVisited;
    else if (direction == 5 || direction == 6)
      m = kClosed;
    else
      m = (previous == 6 || previous == 7) ? kClosed : kVisited;
  }

  void Step(int dx, int dy) {
    // Once back at the start the corner must stay there, since Walk may turn on after done_ is
    // set.
    if (done_) return;
    x_ += dx;
    y_ += dy;
    pending_ = true;
    if (x_ == startX_ && y_ == startY_) done_ = true;
  }

  void Emit() {
    if (!pending_) return;
    Append();
    pending_ = false;
  }

  void Append() {
    auto* point = static_cast<ImageMaskPoint*>(ASMallocOrRaise(sizeof(ImageMaskPoint)));
    inverse_.Map(double(x_), double(y_), &point->x, &point->y);
    point->next = nullptr;
    if (last_)
      last_->next = point;
    else
      polygon_->first = point;
    last_ = point;
  }

  // The corner's moves for a turn from the state's direction to the new one.
  void Move(int to) {
    // Each pair of directions stands for the last straight corner step: right, down, left, up.
    // Going on that way adds no point; a bend emits the old corner first, and some diagonals bend
    // twice.
    switch (direction_ / 2) {
      case 0:
        if (to == 0) {
          Step(1, 0);
        } else if (to == 1) {
          Emit(), Step(0, 1), Emit(), Step(1, 0);
        } else if (to == 2) {
          Emit(), Step(0, 1);
        } else if (to == 7) {
          Emit(), Step(0, -1);
        }
        break;
      case 1:
        if (to == 1) {
          Emit(), Step(1, 0);
        } else if (to == 2) {
          Step(0, 1);
        } else if (to == 3) {
          Emit(), Step(-1, 0), Emit(), Step(0, 1);
        } else if (to == 4) {
          Emit(), Step(-1, 0);
        }
        break;
      case 2:
        if (to == 3) {
          Emit(), Step(0, 1);
        } else if (to == 4) {
          Step(-1, 0);
        } else if (to == 5) {
          Emit(), Step(0, -1), Emit(), Step(-1, 0);
        } else if (to == 6) {
          Emit(), Step(0, -1);
        }
        break;
      default:
        if (to == 0) {
          Emit(), Step(1, 0);
        } else if (to == 5) {
          Emit(), Step(-1, 0);
        } else if (to == 6) {
          Step(0, -1);
        } else if (to == 7) {
          Emit(), Step(1, 0), Emit(), Step(0, -1);
        }
        break;
    }
    direction_ = to;
  }

  uint8_t* mask_;
  int64_t size_;
  Inverse inverse_;
  int64_t offset_[8];
  int64_t x_ = 0, y_ = 0, startX_ = 0, startY_ = 0;
  int direction_ = 6;
  bool done_ = false;
  bool pending_ = false;
  ImageMaskPolygon* polygon_ = nullptr;
  ImageMaskPoint* last_ = nullptr;
};

}  // namespace

void ImageMaskPolygonsFree(ImageMaskPolygon* list) {
  while (list) {
    ImageMaskPolygon* next = list->next;
    for (ImageMaskPoint* p = list->first; p;) {
      ImageMaskPoint* after = p->next;
      ASFree(p);
      p = after;
    }
    ASFree(list);
    list = next;
  }
}

ImageMaskPolygon* ImageMaskTraceOutlines(const ASRealMatrix& matrix, uint8_t* mask, int32_t rows,
                                         int32_t stride) {
  Inverse inverse;
  if (!mask || rows <= 0 || stride <= 0 || !Invert(matrix, &inverse)) return nullptr;
  const int64_t size = int64_t{rows} * stride;
  Tracer tracer(mask, size, stride, inverse);
  ImageMaskPolygon* list = nullptr;
  try {
    for (int64_t k = 1; k < size; ++k) {
      const int64_t pixel = k - 1;
      const uint8_t right = mask[pixel + 1];
      if (mask[pixel] != kInside || (right != 0 && right != kVisited)) continue;
      // With stride 10, k = 23 starts the corner at (2, 0).
      ImageMaskPolygon* polygon = tracer.Trace(pixel + 1, k % stride - 1, k / stride - 2);
      polygon->next = list;
      list = polygon;
    }
  } catch (...) {
    ImageMaskPolygonsFree(list);
    throw;
  }
  return list;
}
