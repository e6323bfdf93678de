// The CFF reader over any bytes, bare or inside an OTTO wrapper, with or without a message stream:
// begin, then iterate every glyph with recording callbacks, flatten on and off, flag bit 1 on
// CID-keyed fonts, some glyphs width-only or skipped. Input: a mode byte, then the program.
#include <cstring>

#include "fonts/programs/toolkit/cff_reader.h"
#include "fuzz/harness.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using namespace sfnt_clients;

// Each bit switches one thing on its own, so a single byte can combine them: 0x11 asks for
// flattening and for the per-glyph decisions together.
enum : uint8_t {
  kFlatten = 1 << 0,
  kCIDMatrix = 1 << 1,
  kWrap = 1 << 2,
  kMessages = 1 << 3,
  kDecide = 1 << 4,  // glyphs 3k+1 width-only, 3k+2 skipped
  kSmallPieces = 1 << 5,
  kStems = 1 << 6,
};

// Narrowing to char drops the upper bits, which Be32 relies on when it passes the full value for
// its low half: 0x0001002C gives 00 01, then 00 2C.
std::string Be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v); }

// An OTTO font holding the program as its CFF table and an OS/2 table with an fsType.
std::string Wrap(const std::string& cff) {
  // The search fields follow from the two tables: 2 * 16 = 32, log2(2) = 1, and 2 * 16 - 32 = 0.
  std::string out = "OTTO" + Be16(2) + Be16(32) + Be16(1) + Be16(0);
  // A 12-byte header and two 16-byte table records end at 44, where OS/2 starts; its 12 bytes put
  // the CFF data at 56. The append order below must match these offsets.
  const uint32_t os2At = 12 + 32;
  const uint32_t cffAt = os2At + 12;
  out += "CFF " + Be32(0) + Be32(cffAt) + Be32(static_cast<uint32_t>(cff.size()));
  out += "OS/2" + Be32(0) + Be32(os2At) + Be32(12);
  // Eight zero bytes bring fsType to offset 8, where it gets the value 8; the last two bytes fill
  // the table to 12.
  out += std::string(8, '\0') + Be16(8) + Be16(0);
  return out + cff;
}

// What the captureless callbacks share, reached through direct_ctx. The mode and description hold
// for the whole run, while Begin resets widths and widthOnly for each glyph.
struct Run {
  GlyphCallbacks cb{};
  FontDesc* desc = nullptr;
  uint8_t mode = 0;
  int widths = 0;
  bool widthOnly = false;
};

Run* R(GlyphCallbacks* cb) { return static_cast<Run*>(cb->direct_ctx); }

// An outline call before the width passes even for a width-only glyph; one after it fails, because
// Width has by then raised the count to 1.
void Outline(GlyphCallbacks* cb) {
  FuzzCheck(!R(cb)->widthOnly || R(cb)->widths == 0, "a width-only glyph stops at its width");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string program(reinterpret_cast<const char*>(data) + 1, size - 1);
  CountedMemory memory;
  CFFStreams streams;
  streams.withMessages = (mode & kMessages) != 0;
  streams.source.data = (mode & kWrap) ? Wrap(program) : program;
  // Small pieces run from 1 to 13 bytes and are never 0: an input of 27 bytes is read 2 at a time.
  streams.source.piece = (mode & kSmallPieces) ? 1 + size % 13 : 4096;

  CFFReaderCtx* reader =
      CFFReaderNew(&memory.procs, &streams.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(reader != nullptr, "reader made");
  Run run;
  run.mode = mode;
  uint32_t flags = (mode & kFlatten) ? kCFFReadFlatten : 0;
  if (mode & kCIDMatrix) flags |= kCFFReadCIDMatrix;
  const int32_t begun = CFFReaderBeginFont(reader, flags, 0, &run.desc);
  FuzzCheck(begun >= 0 && begun <= 34, "begin answers a reader code");
  FuzzCheck(std::strcmp(CFFReaderErrorText(begun), "unknown error") != 0, "every code has a text");
  if (begun == 0) {
    const FontDesc* d = run.desc;
    FuzzCheck(d != nullptr && d->fdCount >= 0 && (d->fdCount == 0 || d->fdArray != nullptr),
              "a description with its font dictionaries");
    FuzzCheck(d->unitsPerEm > 0, "units per em positive");
    FuzzCheck(d->FSType >= -1 && d->FSType <= 65535, "FSType in 16 bits");
    GlyphCallbacks& cb = run.cb;
    cb.direct_ctx = &run;
    cb.Begin = [](GlyphCallbacks* c, GlyphInfo* info) {
      Run* r = R(c);
      // This also means that no glyph may arrive with an fdCount of 0, since even index 0 would
      // fail.
      FuzzCheck(info->iFD < r->desc->fdCount, "FD index within the FDArray");
      FuzzCheck(info->sup.begin >= 0 && info->sup.end > info->sup.begin, "charstring placed");
      if (info->gname.ptr != nullptr) {
        // Walks the name to its terminator, so an unterminated or dangling one is touched here;
        // volatile keeps the read from being optimised away.
        volatile size_t n = std::strlen(info->gname.ptr);
        (void)n;
      }
      FuzzCheck(info->encoding.code >= -1 && info->encoding.code <= 255, "codes are bytes");
      // Only the first code may be -1; the ones chained after it must be real byte values.
      for (const GlyphCode* code = info->encoding.next; code != nullptr; code = code->next)
        FuzzCheck(code->code >= 0 && code->code <= 255, "codes are bytes");
      // Without this reset the second glyph's width would count as 2 and trip the check in Width.
      r->widths = 0;
      r->widthOnly = false;
      if (!(r->mode & kDecide)) return int(kGlyphParse);
      // Tag 4 is width-only, tag 5 is skipped and tag 6 is parsed.
      switch (info->tag % 3) {
        case 1:
          r->widthOnly = true;
          return int(kGlyphWidthOnly);
        case 2:
          return int(kGlyphSkip);
        default:
          return int(kGlyphParse);
      }
    };
    cb.Width = [](GlyphCallbacks* c, float) {
      FuzzCheck(++R(c)->widths == 1, "the width comes once");
    };
    cb.Move = [](GlyphCallbacks* c, float, float) { Outline(c); };
    cb.Line = [](GlyphCallbacks* c, float, float) { Outline(c); };
    cb.Curve = [](GlyphCallbacks* c, float, float, float, float, float, float) { Outline(c); };
    // Without kStems the member stays null, so the reader also runs with no stem callback.
    if (mode & kStems) cb.Stem = [](GlyphCallbacks* c, int, float, float) { Outline(c); };
    cb.GenOp = [](GlyphCallbacks* c, int, float*, int) { Outline(c); };
    cb.Seac = [](GlyphCallbacks* c, float, float, int, int) { Outline(c); };
    cb.End = [](GlyphCallbacks*) {};
    const int32_t iterated = CFFReaderIterateGlyphs(reader, &cb);
    FuzzCheck(iterated >= 0 && iterated <= 34, "iteration answers a reader code");
    FuzzCheck(CFFReaderEndFont(reader) == 0, "the source closes");
  }
  // Runs after a failed begin too, and must come before the live count is checked, as the reader's
  // own blocks are part of it.
  FuzzCheck(CFFReaderFree(reader) == 0, "free answers 0");
  FuzzCheck(memory.live == 0, "every block comes back");
  return 0;
}
