// Path hit tests over any path data: the input gives a point, a rectangle, the paint flags, the
// line width and cap, and the path's words, replayed into the graphics manager's raster ports.
// Failures must be error codes; nothing may leak or read past the path data.
#include <cstring>

#include "editing/pde_path_hit.h"
#include "fuzz/editing_harness.h"
#include "fuzz/graphics_harness.h"

namespace {

// Header words: x, y, left, top, right, bottom, paint flags, line width, line cap.
constexpr size_t kHeaderWords = 9;

void TestInput(const uint8_t* data, size_t size) {
  ASInt32 h[kHeaderWords];
  std::memcpy(h, data, sizeof h);
  const size_t pathBytes = (size - sizeof h) / 4 * 4;
  PDEObject path = PDEPathCreate();
  FuzzCheckCode(ASCatchToCode([&] {
                  if (pathBytes)
                    PDEPathSetData(path, reinterpret_cast<const ASInt32*>(data + sizeof h),
                                   static_cast<ASUns32>(pathBytes));
                  PDEPathSetPaintOp(path, static_cast<ASUns32>(h[6]) & 7);
                  PDEGraphicState state;
                  PDEGraphicStateInitDefault(&state, sizeof state);
                  state.lineWidth = h[7] & 0x7FFFF;  // below 8 units
                  state.lineCap = h[8];
                  PDEElementSetGState(path, &state, sizeof state);
                  PDERelease(state.fillColorSpec.space);
                  PDERelease(state.strokeColorSpec.space);
                  PDEPathHitTestPoint(path, h[0], h[1]);
                  // The port covers the rectangle's pixels: within 64 units it stays small.
                  auto near = [](ASInt32 v) { return v % (64 * fixedOne); };
                  PDEPathHitTestRect(path, near(h[2]), near(h[3]), near(h[4]), near(h[5]));
                }),
                "a hit test answers or raises an error code");
  PDERelease(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartGraphicsManager(), "the graphics manager starts");
  FuzzStartEditingTarget("/tmp/lark-fuzz-hit-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderWords * 4 || size > 1 << 14) return 0;
  FuzzWithEditingDoc([&](CosDoc) { TestInput(data, size); }, "the path is tested");
  return 0;
}
