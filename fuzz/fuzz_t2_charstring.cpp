// The Type 2 interpreter over any charstring with any local and global subroutine tables, in
// every mode, with and without the Stem and Flex callbacks. Input: a mode byte, the local and
// global subroutine counts, their offsets (16 bits each, into the body), then the body, whose
// offset 0 is the glyph.
#include <cmath>

#include "fonts/programs/toolkit/t2_interpreter.h"
#include "fuzz/harness.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using namespace sfnt_clients;

// Bits of the mode byte. The first three become interpreter flags, the next two decide whether the
// Stem and Flex callbacks are installed, and the last sets a flag in the glyph info. The two top
// bits are ignored.
enum : uint8_t {
  kFlatten = 1 << 0,
  kWidthOnly = 1 << 1,
  kMatrix = 1 << 2,
  kStems = 1 << 3,
  kFlex = 1 << 4,
  kCounterControl = 1 << 5,
};

// State shared by the callbacks of one parse. Its cb.direct_ctx points back to the Glyph itself,
// which is how G() recovers it, so the object must not be copied or moved once that pointer is
// set.
struct Glyph {
  GlyphCallbacks cb{};
  GlyphInfo info{};
  bool widthOnly = false;
  int widths = 0;
};

Glyph* G(GlyphCallbacks* cb) { return static_cast<Glyph*>(cb->direct_ctx); }

// Any call but Width: none may follow the width in width-only mode.
void Outline(GlyphCallbacks* cb) {
  FuzzCheck(!G(cb)->widthOnly || G(cb)->widths == 0, "width-only mode stops at the width");
}

struct Table {
  std::vector<int32_t> local, global;
};

// Stands in for the standard-encoding lookup, with ctx as the Table. Odd codes give -1, and even
// ones pick a local subroutine offset: with three locals, code 64 gives local[1], since 64 % 3 is
// 1. With no locals the answer is 0, the glyph itself.
int32_t StandardCode(void* ctx, int32_t code) {
  FuzzCheck(code >= 0 && code <= 255, "standard codes lie in 0 to 255");
  const auto* t = static_cast<const Table*>(ctx);
  if (code & 1) return -1;
  return t->local.empty() ? 0 : t->local[static_cast<size_t>(code) % t->local.size()];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t locals = data[1], globals = data[2];
  size_t at = 3;
  // Each offset takes two bytes, so counts of 2 and 1 need at least 9 bytes. This test must come
  // before the loop that reads them.
  if (size < at + 2 * (locals + globals)) return 0;
  Table table;
  // Offsets are big-endian and are not compared with the body's size, so they may point past its
  // end.
  for (size_t i = 0; i < locals + globals; ++i, at += 2)
    (i < locals ? table.local : table.global).push_back(data[at] << 8 | data[at + 1]);

  MemoryStream source;
  source.data.assign(reinterpret_cast<const char*>(data) + at, size - at);
  // The remainder is 0 to 60, so the piece is 1 to 61 and never zero.
  source.piece = 1 + size % 61;
  MemoryStreams streams(&source, nullptr);

  T2Params params{};
  params.flags = (mode & kFlatten ? kT2Flatten : 0) | (mode & kWidthOnly ? kT2WidthOnly : 0) |
                 (mode & kMatrix ? kT2UseMatrix : 0);
  params.stream = &source;
  params.stm = &streams.procs;
  // Both descriptors borrow the vectors' storage, so the table must be complete by now and must
  // outlive the parse.
  params.subrs = {static_cast<int32_t>(table.local.size()), table.local.data()};
  params.gsubrs = {static_cast<int32_t>(table.global.size()), table.global.data()};
  params.defaultWidthX = 500;
  params.nominalWidthX = 250;
  params.getStdEncGlyphOffset = StandardCode;
  params.stdEncCtx = &table;
  const float matrix[6] = {2, 0, 0.5f, 3, 10, 20};
  std::copy(matrix, matrix + 6, params.matrix);

  Glyph g;
  g.widthOnly = (mode & kWidthOnly) != 0;
  GlyphInfoInit(&g.info);
  if (mode & kCounterControl) g.info.flags |= kGlyphLanguageGroup1;
  GlyphCallbacks& cb = g.cb;
  cb.direct_ctx = &g;
  cb.info = &g.info;
  // Counts before checking, so a second width fails in any mode. Outline reads the same count.
  cb.Width = [](GlyphCallbacks* c, float) {
    FuzzCheck(++G(c)->widths == 1, "the width comes once");
  };
  cb.Move = [](GlyphCallbacks* c, float, float) { Outline(c); };
  cb.Line = [](GlyphCallbacks* c, float, float) { Outline(c); };
  cb.Curve = [](GlyphCallbacks* c, float, float, float, float, float, float) { Outline(c); };
  if (mode & kStems)
    cb.Stem = [](GlyphCallbacks* c, int flags, float, float) {
      FuzzCheck(flags >= 0 && flags < 32, "stem flags in five bits");
      Outline(c);
    };
  if (mode & kFlex)
    cb.Flex = [](GlyphCallbacks* c, float, float pt[12]) {
      // The volatile sum forces a real read of all twelve floats, so a short array is noticed.
      volatile float sum = 0;
      for (int i = 0; i < 12; ++i) sum = sum + pt[i];
      Outline(c);
    };
  cb.GenOp = [](GlyphCallbacks* c, int cnt, float* args, int op) {
    // The count is checked first because the loop below reads that many operands.
    FuzzCheck(cnt >= 0 && cnt <= kT2StackSize, "GenOp operands fit the stack");
    FuzzCheck(op == kGenOpDotsection || op == kGenOpEmptyCounterMask || op == kGenOpCounterControl,
              "GenOp passes only its three operators");
    volatile float sum = 0;
    for (int i = 0; i < cnt; ++i) sum = sum + args[i];
    Outline(c);
  };
  cb.Seac = [](GlyphCallbacks* c, float, float, int base, int accent) {
    FuzzCheck(base >= 0 && base <= 255 && accent >= 0 && accent <= 255, "seac codes are bytes");
    Outline(c);
  };

  const int32_t code = T2Parse(0, &params, &cb);
  FuzzCheck(code >= 0 && code <= 14, "codes 0 to 14");
  FuzzCheck(std::string(T2ErrorText(code)) != "unknown error", "every code has a text");
  return 0;
}
