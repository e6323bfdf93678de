// A TrueType file of an engine font's glyph outlines for GDI printing: the outlines of codes 32
// to 255 through a font instance of 1000 units per em, numbered 32, 255, 254, ..., 33, built in
// memory with the TrueType file builder and written with one write.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/programs/gdi_temp_fonts.h"
#include "fonts/programs/tt_builder.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon_bezier_path.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

// Opens the target file first, then collects the builder's output in a growing memory block that
// reaches the file only after a build without failure. GDITempFontBuild gives the builder its
// callbacks and a few empty glyphs, then takes the codes one by one: Engine draws the glyph into
// one reused path, and Replay passes that path to the builder. Callbacks report failure by return
// value or flag, while the code around them raises; BuildResources and Engine release what they
// hold either way. The answer is 1 only if some glyph drew and code 32 stayed blank.
constexpr ASErrorCode kGDIErrFileOpen = 0x400A0012;
constexpr ASErrorCode kGDIErrWrite = 0x400A0006;
constexpr ASUns32 kInitialBuffer = 65000;
constexpr ASUns32 kGrowth = 3000;
// No file of 256 glyphs comes near this; a larger one is refused rather than grown.
constexpr ASUns32 kMaxFile = 0x7FFFFFFF;

// The whole file in memory: writes land at the position, which a write with an offset moves.
struct MemoryFile {
  // Owned through BuildResources, which frees it. WriteToMemory may move it, so no pointer into it
  // should be kept across a write.
  ASUns8* bytes = nullptr;
  ASUns32 capacity = 0;
  ASUns32 position = 0;
  ASUns32 end = 0;  // the highest position written
  // Never cleared again: later writes are refused too, and the build raises at its end.
  bool failed = false;
};

// An offset of 0 or more moves the position first, even when there is nothing to write; a negative
// one continues where the last write ended. Answers 0 for success and 1 for failure.
ASInt32 WriteToMemory(const void* data, ASInt32 offset, ASUns16 length, void* clientData) {
  auto& f = *static_cast<MemoryFile*>(clientData);
  if (f.failed) return 1;
  if (offset >= 0) f.position = static_cast<ASUns32>(offset);
  if (!data || length == 0) return 0;
  // Summed in 64 bits, so that a position near the limit cannot wrap round and pass the check.
  const ASUns64 last = ASUns64{f.position} + length;
  if (last > kMaxFile) {
    f.failed = true;
    return 1;
  }
  if (last > f.capacity) {
    // Adds the write's length and some slack: at capacity 65000, 100 bytes at 64990 end at 65090
    // and grow the block to 68100. A write far past the end needs the next line: 10 bytes at
    // 100000 end at 100010, beyond the 68010 computed here, so the size becomes 103010.
    ASUns64 grown = ASUns64{f.capacity} + length + kGrowth;
    if (grown < last) grown = last + kGrowth;
    if (grown > kMaxFile) grown = kMaxFile;
    auto* bigger = static_cast<ASUns8*>(std::realloc(f.bytes, static_cast<size_t>(grown)));
    if (!bigger) {
      // realloc leaves the old block valid when it fails, and bytes still points to it, so it is
      // freed as usual.
      f.failed = true;
      return 1;
    }
    // Zeroes the new part, because a write with an offset can leave a gap that would otherwise
    // hold stray memory.
    std::memset(bigger + f.capacity, 0, static_cast<size_t>(grown - f.capacity));
    f.bytes = bigger;
    f.capacity = static_cast<ASUns32>(grown);
  }
  std::memcpy(f.bytes + f.position, data, length);
  f.position = static_cast<ASUns32>(last);
  if (f.position > f.end) f.end = f.position;
  return 0;
}

// The builder reports an abandoned build only through its fatal message.
thread_local bool t_abandoned = false;
// The callback receives no client data, hence a flag outside the build; being per thread, it keeps
// builds on different threads apart.
void NoteAbandoned(const char*) { t_abandoned = true; }

// Answers 1 for success and 0 for failure, the reverse of WriteToMemory. Size 0 frees the block,
// and a failed growth leaves *block as it was.
ASInt32 Reallocate(void** block, ASUns32 size, void*) {
  if (size == 0) {
    std::free(*block);
    *block = nullptr;
    return 1;
  }
  void* moved = std::realloc(*block, size);
  if (!moved) return 0;
  *block = moved;
  return 1;
}

// The result has 16 bits, so a text of 65536 characters or more counts as empty instead of being
// cut to a wrapped length.
ASUns16 StringLength(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  return n >= 65536 ? 0 : static_cast<ASUns16>(n);
}
void Copy(void* destination, const void* source, ASUns32 length) {
  std::memmove(destination, source, length);
}
void Fill(void* destination, ASUns8 value, ASUns32 length) {
  std::memset(destination, value, length);
}

// The metrics are the same for every font; only names, widths and outlines vary. unitsPerEm has to
// agree with the scale in Engine::MakeInstance.
void FillInfo(TTHeadInfo* head, TTHheaInfo* hhea, TTPostInfo* post, TTOS2Info* os2) {
  *head = TTHeadInfo{};
  head->flags = 2;
  head->unitsPerEm = 1000;
  head->lowestRecPPEM = 1;
  head->fontDirectionHint = 2;
  *hhea = TTHheaInfo{667, -333, 32, 1, 0};
  *post = TTPostInfo{};
  post->underlinePosition = -100;
  post->underlineThickness = 50;
  *os2 = TTOS2Info{};
  const ASUns16 values[15] = {478, 500, 5, 4, 700, 650, 0, 138, 700, 650, 0, 477, 50, 259, 0};
  std::memcpy(os2->values, values, sizeof values);
  os2->fsSelection = 64;
  os2->sTypoAscender = 728;
  os2->sTypoDescender = -210;
  os2->sTypoLineGap = 150;
}

// Converts to 16.16 fixed point, so 1.5 becomes 98304. Values out of range are held at the limits,
// since casting them would be undefined; the negated comparisons also catch NaN, which gives the
// minimum.
ASFixed ToFixed(float value) {
  const double scaled = static_cast<double>(value) * 65536.0;
  if (!(scaled > std::numeric_limits<ASFixed>::min())) return std::numeric_limits<ASFixed>::min();
  if (!(scaled < std::numeric_limits<ASFixed>::max())) return std::numeric_limits<ASFixed>::max();
  return static_cast<ASFixed>(scaled);
}

// The engine and graphics-manager objects the build draws with, released in any case.
struct Engine {
  CKVObjectRef instance;
  CTesselContainerRef path;
  // These three point to the path's own pointers, not to its arrays. Replay follows them anew for
  // each glyph, so it sees the arrays where they are after the latest drawing.
  int32_t** begin = nullptr;
  int32_t** end = nullptr;
  float** points = nullptr;

  void MakeInstance(const CKVFontDict& F, const CKVObjectRef& E) {
    // Scales by 1000 to match unitsPerEm, with y negated, so that coordinates and widths go to the
    // builder without further scaling.
    const float matrix[6] = {1000, 0, 0, -1000, 0, 0};
    KVObject made = nullptr;
    TesselAsk<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                   KVFontInstanceSlot::NewFontInstance, &made,
                                                   F.Get(), matrix, E.Get(),
                                                   static_cast<const void*>(nullptr));
    if (!made) ASRaise(kGDIErrNotConvertible);
    instance = CKVObjectRef(made, true);
  }
  void MakePath() {
    TesselProcs procs = GetGrafonSharedBezierPathProcs();
    TesselContainer made = nullptr;
    if (!procs ||
        !TesselAsk<GrafonNewSharedBezierPathProc>(procs, GrafonSharedBezierPathSlot::NewPath,
                                                  &made, int32_t{1024}) ||
        !made)
      ASRaise(kGDIErrNotConvertible);
    path.Attach(made, true);
    if (!TesselAsk<GrafonSharedBezierPathGetStateProc>(procs, GrafonSharedBezierPathSlot::GetState,
                                                       path.Get(), &begin, &end, &points))
      ASRaise(kGDIErrNotConvertible);
  }
  void ResetPath() const {
    TesselAsk<GrafonSharedBezierPathResetProc>(GetGrafonSharedBezierPathProcs(),
                                               GrafonSharedBezierPathSlot::Reset, path.Get());
  }
  ASInt32 Glyph(ASUns32 code) const {
    // Stays 0 if the engine sets no glyph.
    int32_t glyph = 0;
    TesselAsk<KVFontInstanceGetGlyphIDProc>(GetKVFontInstanceProcs(),
                                            KVFontInstanceSlot::GetGlyphID, instance.Get(), code,
                                            &glyph);
    return glyph;
  }
  float Width(ASUns32 code) const {
    float width = 0;
    TesselAsk<KVFontInstanceGetWidthProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetWidth,
                                          instance.Get(), code, &width);
    return width;
  }
  // Appends the glyph's outline to the path; false when the engine drew nothing.
  bool Outline(ASInt32 glyph) const;
};

void FreeGlyphRecord(void* data) { std::free(data); }

// A text object's GetOutlines member, found through the binder's method lookup.
KVTextGetOutlinesProc OutlinesMethod(TesselContainer text) {
  static const TesselMemberName kMember[1] = {{"GetOutlines", "KVTextGetOutlines"}};
  // A local array, so the method is looked up for each text object rather than kept between calls.
  std::atomic<void*> method[1] = {nullptr};
  if (!text || !TesselResolveObjectMethods(kMember, 1, text, false, method)) return nullptr;
  return reinterpret_cast<KVTextGetOutlinesProc>(method[0].load());
}

bool Engine::Outline(ASInt32 glyph) const {
  // One glyph at the origin.
  auto* record = static_cast<uint32_t*>(std::calloc(3, sizeof(uint32_t)));
  if (!record) ASRaise(kASErrNoMemory);
  // The other two words stay zero from calloc, which puts the glyph at the origin. The 12 below is
  // the size of the three words.
  record[0] = static_cast<uint32_t>(glyph);
  CTesselSharedBuffer glyphs(TesselSharedBuffNew(12, record, FreeGlyphRecord, 0));
  if (!glyphs.Get()) ASRaise(kASErrNoMemory);
  KVTextGlyphRun run{};
  run.glyphs = glyphs.Get();
  run.glyphCount = 1;
  CTesselContainerRef text;
  text.Attach(static_cast<TesselContainer>(KVNewFontInstText(instance.Get(), &run, 0, 0)), true);
  if (text.Empty()) return false;
  KVTextGetOutlinesProc outlines = OutlinesMethod(text.Get());
  if (!outlines) return false;
  // The widest rectangle 32-bit integers can express, so that no outline is clipped.
  const int32_t clip[4] = {static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80000000),
                           0x7FFFFFFF, 0x7FFFFFFF};
  uint8_t appended = 0;
  if (TesselErr error = outlines(text.Get(), 0, clip, 4, path.Get(), &appended)) {
    // An engine error costs only this glyph: it is noted, and the caller goes on to the next code.
    TesselErrorNote(error);
    return false;
  }
  return appended != 0;
}

// The builder's calls, each of which answers nonzero when the build was abandoned.
void Check(ASInt32 status) {
  if (status) ASRaise(kGDIErrWrite);
}

// Replays the path on the builder; whether it held an operation and whether one drew.
void Replay(TTBuilder b, const Engine& e, bool* hadOperation, bool* drew) {
  // Operations and points run in parallel: entry i has its coordinates at p[2 * i] and p[2 * i +
  // 1].
  const int32_t* ops = *e.begin;
  const size_t count = static_cast<size_t>(*e.end - *e.begin);
  const float* p = *e.points;
  *hadOperation = count > 0;
  *drew = false;
  for (size_t i = 0; i < count;) {
    const float x = p[2 * i], y = p[2 * i + 1];
    switch (ops[i]) {
      case kGrafonPathMove:
        Check(TTBuilderMoveTo(b, ToFixed(x), ToFixed(y)));
        *drew = true;
        ++i;
        break;
      case kGrafonPathLine:
        Check(TTBuilderLineTo(b, ToFixed(x), ToFixed(y)));
        *drew = true;
        ++i;
        break;
      case kGrafonPathCurve:
        // A curve takes three entries: at i = 4 it reads p[8] to p[13] and goes on at 7. If fewer
        // than three remain, the replay ends there without reading past the arrays.
        if (i + 3 > count) return;
        Check(TTBuilderCurveTo(b, ToFixed(p[2 * i]), ToFixed(p[2 * i + 1]), ToFixed(p[2 * i + 2]),
                               ToFixed(p[2 * i + 3]), ToFixed(p[2 * i + 4]),
                               ToFixed(p[2 * i + 5])));
        *drew = true;
        i += 3;
        break;
      case kGrafonPathClose:
        // A close does not count as drawing, so a path of closes alone sets hadOperation but not
        // drew.
        Check(TTBuilderClosePath(b));
        ++i;
        break;
      default:
        ++i;
        break;
    }
  }
}

// Makes a glyph with an advance but no outline.
void FixedGlyph(TTBuilder b, ASUns32 code, ASUns16 advance) {
  Check(TTBuilderBeginGlyph(b, code, advance));
  Check(TTBuilderResetGlyph(b));
  Check(TTBuilderEndGlyph(b));
}

struct BuildResources {
  MemoryFile memory;
  TTBuilder builder = nullptr;
  ASFile file = nullptr;
  ~BuildResources() {
    // The builder goes first, while the memory its write callback refers to still exists.
    if (builder) TTBuilderFinish(&builder);
    std::free(memory.bytes);
    if (file) ASFileClose(file);
  }
};

}  // namespace

ASInt32 GDITempFontBuild(const char* trueTypePath, const char* const* glyphNames,
                         const CKVFontDict& F, const CKVObjectRef& E, const char* familyName) {
  BuildResources r;
  ASFileSys fs = ASGetTempFileSys();
  ASPathName name = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), trueTypePath, nullptr);
  if (!name) ASRaise(kGDIErrFileOpen);
  const ASErrorCode opened =
      ASFileSysOpenFile(fs, name, kASFileModeWrite | kASFileModeCreate, &r.file);
  // Released before the result is checked, so a failed open gives the name back too.
  ASFileSysReleasePathName(fs, name);
  if (opened || !r.file) ASRaise(kGDIErrFileOpen);
  r.memory.bytes = static_cast<ASUns8*>(std::calloc(kInitialBuffer, 1));
  if (!r.memory.bytes) ASRaise(kASErrNoMemory);
  r.memory.capacity = kInitialBuffer;

  TTHeadInfo head;
  TTHheaInfo hhea;
  TTPostInfo post;
  TTOS2Info os2;
  FillInfo(&head, &hhea, &post, &os2);
  std::string fontName = font_engine::Name(F);
  // Shortened before names takes its c_str(), since a later change to the string could leave that
  // pointer stale.
  if (fontName.size() > 63) fontName.resize(63);
  const char* names[8] = {"",  familyName, "Regular",        "This is a unique ID",
                          familyName, "1.0",      fontName.c_str(), ""};
  TTBuilderProcs procs{};
  procs.write = WriteToMemory;
  procs.writeClientData = &r.memory;
  procs.reallocate = Reallocate;
  procs.stringLength = StringLength;
  procs.copy = Copy;
  procs.fill = Fill;
  procs.fatalMessage = NoteAbandoned;
  // The flag outlives a build, so one abandoned earlier on this thread would otherwise fail this
  // one.
  t_abandoned = false;
  if (TTBuilderNew(&r.builder, &procs, &head, &hhea, &post, &os2, names) || !r.builder)
    ASRaise(kGDIErrWrite);
  TTBuilder b = r.builder;

  FixedGlyph(b, 1, 1280);
  FixedGlyph(b, 0, 0);
  for (ASUns32 code : {8u, 13u, 29u}) Check(TTBuilderMapCode(b, code, 1));
  FixedGlyph(b, 9, 0);
  FixedGlyph(b, 32, 0);

  Engine e;
  e.MakeInstance(F, E);
  e.MakePath();
  ASInt32 outlined = 0;
  bool drewAny = false, spaceBlank = true;
  for (ASUns32 k = 32; k <= 255; ++k) {
    // Code 32 keeps its number and the rest are reversed: 33 becomes 255, 65 becomes 223 and 255
    // becomes 33.
    const ASUns32 target = k == 32 ? 32 : 288 - k;
    if (glyphNames && glyphNames[k] && std::strcmp(glyphNames[k], ".notdef") == 0) continue;
    // All codes share one path; without the reset, a glyph would also replay the outlines before
    // it.
    e.ResetPath();
    if (!e.Outline(e.Glyph(k))) continue;
    // The shift drops the fraction, so 499.9 gives 499. ToFixed has already held large widths to
    // 32767, and negative ones become 0.
    ASInt32 advance = ToFixed(e.Width(k)) >> 16;
    advance = advance < 0 ? 0 : advance > 0xFFFF ? 0xFFFF : advance;
    Check(TTBuilderBeginGlyph(b, target, static_cast<ASUns16>(advance)));
    Check(TTBuilderResetGlyph(b));
    bool hadOperation = false, drew = false;
    Replay(b, e, &hadOperation, &drew);
    if (hadOperation) ++outlined;
    if (drew) {
      drewAny = true;
      if (target == 32) spaceBlank = false;
    }
    Check(TTBuilderEndGlyph(b));
    // A code 32 that draws settles the answer as 0, so the remaining codes are not built.
    if (!spaceBlank) break;
  }
  if (outlined == 1) {
    // A font of one outlined glyph gets a second, degenerate one.
    Check(TTBuilderBeginGlyph(b, 12, 0));
    Check(TTBuilderResetGlyph(b));
    Check(TTBuilderMoveTo(b, 0, 0));
    Check(TTBuilderLineTo(b, 0, 0));
    Check(TTBuilderClosePath(b));
    Check(TTBuilderEndGlyph(b));
  }
  const ASInt32 finished = TTBuilderFinish(&r.builder);
  // Failure can show in three places: the builder's status, a refused write, or the fatal message.
  // Each is checked before anything goes to the file.
  if (finished || r.memory.failed || t_abandoned) ASRaise(kGDIErrWrite);
  // Keeps the casts to ASInt32 below from turning negative.
  if (r.memory.end > 0x7FFFFFFF ||
      ASFileWrite(r.file, r.memory.bytes, static_cast<ASInt32>(r.memory.end)) !=
          static_cast<ASInt32>(r.memory.end))
    ASRaise(kGDIErrWrite);
  return drewAny && spaceBlank ? 1 : 0;
}
