// Every glyph of NimbusSans-Regular (cubic outlines) replayed into the TrueType file builder, which
// turns the curves into quadratic ones and writes the file into memory; against fontTools
// replaying the same glyphs through its cubic-to-quadratic pen into a TrueType glyph pen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/font_bench_util.h"
#include "fonts/programs/tt_builder.h"

namespace {

// Outlines are recorded once by a Python script as text, parsed into a list of Op values and then
// replayed into a new TrueType builder in each iteration. The builder reaches memory and output
// only through the procedures that MemorySink supplies, so no disk is involved. The replay loop
// turns the flat list back into calls, which must come as begin, reset, path operations and end
// for a glyph, with the finish after the last one. The Python benchmark makes its recordings
// before its clock starts, to match.
constexpr const char* kFont = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// The recording the builder's tests replay: "G code advance", "M x y", "L x y",
// "C x1 y1 x2 y2 x3 y3" and "Z", coordinates in 16.16 font units.
constexpr const char* kRecord =
    "/usr/bin/python3 -c \"\n"
    "import sys\n"
    "from fontTools.ttLib import TTFont\n"
    "from fontTools.pens.recordingPen import RecordingPen\n"
    "from fontTools.encodings.StandardEncoding import StandardEncoding\n"
    "f = TTFont(sys.argv[1])\n"
    "gs, hm = f.getGlyphSet(), f['hmtx']\n"
    "code = {n: c for c, n in enumerate(StandardEncoding) if n != '.notdef'}\n"
    "fx = lambda v: str(round(v * 65536))\n"
    "ops = {'moveTo': 'M', 'lineTo': 'L', 'curveTo': 'C', 'closePath': 'Z', 'endPath': 'Z'}\n"
    "for name in f.getGlyphOrder():\n"
    "    p = RecordingPen()\n"
    "    gs[name].draw(p)\n"
    "    print('G', code.get(name, 300), hm[name][0])\n"
    "    for op, args in p.value:\n"
    "        print(ops[op], ' '.join(fx(c) for pt in args for c in pt))\n"
    "\" ";

// For 'G' the first two values are the character code and the advance; for path operations they
// are 16.16 coordinates. Values a kind does not use stay zero.
struct Op {
  char kind;
  long v[6];
};

const std::vector<Op>& Recording() {
  static const std::vector<Op> ops = [] {
    std::vector<Op> out;
    // The script text ends with its closing quote and a space, so the font path appended here
    // arrives as sys.argv[1].
    FILE* p = popen((std::string(kRecord) + kFont).c_str(), "r");
    if (p == nullptr) return out;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    // A failed script may have printed part of the font, so a nonzero exit discards the text; the
    // empty list then makes the benchmark skip.
    if (pclose(p) != 0) return std::vector<Op>();
    std::istringstream in(text);
    for (std::string kind; in >> kind;) {
      Op op{kind[0], {}};
      // 'C' carries three points, 'Z' none, and 'G', 'M' and 'L' two numbers. "L 6553600 0" is a
      // line to x = 100, since 100 * 65536 = 6553600.
      const int n = op.kind == 'C' ? 6 : op.kind == 'Z' ? 0 : 2;
      for (int i = 0; i < n; ++i) in >> op.v[i];
      out.push_back(op);
    }
    return out;
  }();
  return ops;
}

// An in-memory sink for the builder's output and blocks; offset -1 goes on where the last write
// ended.
struct MemorySink {
  std::string file;
  size_t at = 0;
  // Offset 100 with 4 bytes fills 100 to 103 and leaves the position at 104; offset -1 with 2
  // bytes then fills 104 and 105. Null data only moves the position and returns 0.
  static ASInt32 Write(const void* data, ASInt32 offset, ASUns16 length, void* client) {
    auto* s = static_cast<MemorySink*>(client);
    if (offset >= 0) s->at = static_cast<size_t>(offset);
    if (data == nullptr) return 0;
    // Grows the file but never shrinks it, so going back to overwrite earlier bytes keeps what
    // follows; a gap is filled with zeros.
    if (s->file.size() < s->at + length) s->file.resize(s->at + length);
    std::memcpy(&s->file[s->at], data, length);
    s->at += length;
    return length;
  }
  // One procedure allocates, resizes and frees: a null block with a size is a new allocation, and
  // size 0 frees and clears the pointer. It returns 1 on success.
  static ASInt32 Reallocate(void** block, ASUns32 size, void*) {
    if (size == 0) {
      std::free(*block);
      *block = nullptr;
      return 1;
    }
    void* grown = std::realloc(*block, size);
    // When realloc fails the old block is still valid, so the caller's pointer is left unchanged.
    if (grown == nullptr) return 0;
    *block = grown;
    return 1;
  }
  static ASUns16 Length(const char* text) { return static_cast<ASUns16>(std::strlen(text)); }
  static void Copy(void* to, const void* from, ASUns32 n) { std::memmove(to, from, n); }
  static void Fill(void* to, ASUns8 value, ASUns32 n) { std::memset(to, value, n); }
  // The result holds this sink's address twice, for writing and for memory, so the sink must stay
  // in place while a builder uses it.
  TTBuilderProcs Procs() { return {Write, this, Reallocate, this, Length, Copy, Fill, nullptr}; }
};

void BM_TTBuilderReplayNimbusSans(benchmark::State& state) {
  const std::vector<Op>& ops = Recording();
  if (ops.empty()) {
    state.SkipWithError("fontTools could not record the font");
    return;
  }
  font_bench::SupportThread thread;
  TTHeadInfo head{};
  head.unitsPerEm = 1000;
  TTHheaInfo hhea{};
  TTPostInfo post{};
  TTOS2Info os2{};
  const char* names[8] = {"", "Bench", "Regular", "", "Bench", "1.0", "Bench", ""};
  size_t glyphs = 0, bytes = 0;
  for (auto _ : state) {
    // A new sink per iteration makes the file start empty, so the byte count is that of one font.
    MemorySink sink;
    const TTBuilderProcs procs = sink.Procs();
    TTBuilder b = nullptr;
    if (TTBuilderNew(&b, &procs, &head, &hhea, &post, &os2, names) != 0) {
      state.SkipWithError("no builder");
      break;
    }
    glyphs = 0;
    bool open = false;
    for (const Op& op : ops) {
      // The recording is already in 16.16, so the values are cast without scaling.
      const auto f = [&](int i) { return static_cast<ASFixed>(op.v[i]); };
      switch (op.kind) {
        case 'G':
          // The recording has no end mark for a glyph; the next 'G' ends the one before it.
          if (open) TTBuilderEndGlyph(b);
          TTBuilderBeginGlyph(b, static_cast<ASUns32>(op.v[0]), static_cast<ASUns16>(op.v[1]));
          TTBuilderResetGlyph(b);
          open = true;
          ++glyphs;
          break;
        case 'M':
          TTBuilderMoveTo(b, f(0), f(1));
          break;
        case 'L':
          TTBuilderLineTo(b, f(0), f(1));
          break;
        case 'C':
          TTBuilderCurveTo(b, f(0), f(1), f(2), f(3), f(4), f(5));
          break;
        // Only 'Z' gets here, as the script writes no other letter; it stands for both closed and
        // ended paths.
        default:
          TTBuilderClosePath(b);
          break;
      }
    }
    // No 'G' follows the last glyph, so it is ended here, before the file is finished.
    if (open) TTBuilderEndGlyph(b);
    TTBuilderFinish(&b);
    bytes = sink.file.size();
    benchmark::DoNotOptimize(sink.file.data());
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TTBuilderReplayNimbusSans)->Unit(benchmark::kMillisecond);

// fontTools replaying the same recorded glyphs through its cubic-to-quadratic pen into TrueType
// glyphs; timed inside python3 after the recording is made.
void BM_FontToolsCu2QuPenNimbusSans(benchmark::State& state) {
  // The pen gets a tolerance of 1.0 font unit and reverses contours, as TrueType outlines run
  // opposite to PostScript ones. The script prints its time and then the number of glyphs.
  const std::string command =
      std::string("/usr/bin/python3 -c \"\n"
                  "import sys, time\n"
                  "from fontTools.ttLib import TTFont\n"
                  "from fontTools.pens.recordingPen import RecordingPen\n"
                  "from fontTools.pens.cu2quPen import Cu2QuPen\n"
                  "from fontTools.pens.ttGlyphPen import TTGlyphPen\n"
                  "f = TTFont(sys.argv[1])\n"
                  "gs = f.getGlyphSet()\n"
                  "recs = []\n"
                  "for name in f.getGlyphOrder():\n"
                  "    p = RecordingPen()\n"
                  "    gs[name].draw(p)\n"
                  "    recs.append(p)\n"
                  "t = time.perf_counter()\n"
                  "for p in recs:\n"
                  "    out = TTGlyphPen(None)\n"
                  "    p.replay(Cu2QuPen(out, 1.0, reverse_direction=True))\n"
                  "    out.glyph()\n"
                  "print(time.perf_counter() - t, len(recs))\n"
                  "\" ") +
      kFont;
  font_bench::TimeItself(state, command.c_str(), "glyphs");
}
BENCHMARK(BM_FontToolsCu2QuPenNimbusSans)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
