// Test environment of glyph runs: the font-engine stand-in started, an engine-font query the
// tests answer, a font engine of the tests' own whose glyph ids are the codes (ids of 0x100 and
// above carry sub-font 1 in their high bits), and laid-out runs over kept code strings.
#pragma once

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/binder/tessel_error.h"
#include "imaging/tests/text_layout_env.h"
#include "imaging/text/ie_glyph_run.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"

// Lays out code strings and builds glyph runs from them, with the engine-font query and the glyph
// engine answered by fakes whose results a test sets beforehand in globals. SetUp starts the font
// engine, resets those globals and installs the fakes. A test then makes text args with Args,
// hands them to Build and compares the plain copies that come back. Build releases the run itself,
// so TearDown can expect no live engine instance. TearDown also lets go of the font dicts before
// it stops the engine and checks that nothing is left.
struct FakeQuery {
  uint32_t flags = 0;
  const IEFontSet* set = nullptr;
  Tessel_NT_MT::CKVFontDict dict;
  ASUns16 result = 1;
  float skew = 0;
  int calls = 0;
  const ASUns8* codes = nullptr;
  std::string seen;
};
inline FakeQuery gFakeQuery;

inline ASUns16 FakeQueryProc(ASInt32, ASInt32, IEGlyphRun* fontRun, IEGlyphRun*,
                             IEFontShowInfo* info, void*, const ASUns8* codes, ASInt32 count,
                             PDFont, ASInt32) {
  FakeQuery& q = gFakeQuery;
  ++q.calls;
  q.codes = codes;
  // The pointer is kept as passed, for comparing addresses, and the bytes are copied. Null codes
  // are recorded as an empty string whatever the count says.
  q.seen.assign(reinterpret_cast<const char*>(codes), codes ? static_cast<size_t>(count) : 0);
  fontRun->fontDict = q.dict;
  info->showFlags = q.flags;
  info->fontSet = q.set;
  info->skew = q.skew;
  return q.result;
}

struct FakeEngine {
  static inline int token = 0;
  static inline bool fail = false;    // no instance is made
  static inline bool noteKV = false;  // a font-engine error is left pending by the glyph lookup
  static inline int live = 0;

  static KVObject New(const Tessel_NT_MT::CKVFontDict&, int32_t, KVObject) {
    if (fail) return nullptr;
    ++live;
    // Instances share this one address, which is never looked into here; live tells how many there
    // are.
    return reinterpret_cast<KVObject>(&token);
  }
  static void Release(KVObject) { --live; }
  static int32_t Count(KVObject, const ASUns8* codes, int32_t n, const IECodeReader& reader) {
    int32_t count = 0;
    // Steps by the reader's code length, as Fill does, so both arrive at the same number of glyphs
    // when the capacity suffices. A length of 0 would keep the loop from ending.
    for (int32_t at = 0; at < n; at += reader.Length(codes + at, n - at)) ++count;
    return count;
  }
  static int32_t Fill(KVObject, const ASUns8* codes, int32_t n, const IECodeReader& reader,
                      IEGlyphRecord* out, int32_t capacity) {
    int32_t filled = 0;
    for (int32_t at = 0; at < n && filled < capacity;) {
      const int32_t length = reader.Length(codes + at, n - at);
      const uint32_t value = IECodeReader::Value(codes + at, length);
      // The code 0x41 stays 0x41, while 0x141 becomes 0x10141, with 1 above the low 16 bits.
      out[filled++].glyph = value | (value >= 0x100 ? 0x10000u : 0u);
      at += length;
    }
    if (noteKV) {
      Tessel_NT_MT::CTesselError error("glyph lookup failed", "KV", 7, 0, 0);
      // Noted after the records are filled, so the count returned does not show that an error is
      // pending.
      TesselErrorNote(error.Detach());
    }
    return filled;
  }
  static int32_t Technology(const Tessel_NT_MT::CKVFontDict&) { return 0; }
  static KVObject Predefined(int32_t) { return nullptr; }
  static const IEGlyphEngineProcs* Procs() {
    static const IEGlyphEngineProcs procs = {New, Release, Count, Fill, Technology, Predefined};
    return &procs;
  }
};

class GlyphRunTest : public TextRunTest {
 protected:
  void SetUp() override {
    TextRunTest::SetUp();
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    // The fakes' state is static and would otherwise carry over from the test before.
    gFakeQuery = FakeQuery();
    FakeEngine::fail = FakeEngine::noteKV = false;
    FakeEngine::live = 0;
    IESetEngineFontQuery(&FakeQueryProc);
    IESetGlyphEngineProcs(FakeEngine::Procs());
  }
  void TearDown() override {
    IESetEngineFontQuery(nullptr);
    IESetGlyphEngineProcs(nullptr);
    EXPECT_EQ(FakeEngine::live, 0);
    // Drops the font dict that the query may still hold, which has to happen before the engine
    // stops, as with fonts_ below.
    gFakeQuery = FakeQuery();
    fonts_.clear();
    // Takes away an error a test may have left pending, for instance through noteKV, so that it
    // does not reach the next test.
    TesselErrorRelease(TesselTakePendingError());
    KernovaStop();
    EXPECT_EQ(KernovaTestLive(), 0) << KernovaTestAudit();
    KernovaTestClearHooks();
    TextRunTest::TearDown();
  }

  // A font dict of the stand-in over a font file of the system.
  Tessel_NT_MT::CKVFontDict EngineFont(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    TesselContainer store = kernova_store::NewStore(std::move(bytes));
    KVObject font = store ? KVFontDictNewFont(store, nullptr, nullptr, 0) : nullptr;
    kernova_store::ReleaseStore(store);
    fonts_.emplace_back(font, true);
    return fonts_.back();
  }

  // A run over codes with one (h, v) advance per code byte, done as one chunk.
  SmartPointer<IETextArgs> Args(PDFont font, const std::string& codes,
                                const std::vector<std::pair<float, float>>& advances) {
    // The args point into this copy. A deque does not move its elements when it grows at the end,
    // whereas a vector would move short strings and leave earlier args pointing at old storage.
    kept_.push_back(codes);
    auto* args = new IETextArgs();
    SmartPointer<IETextArgs> held(args);
    args->codes = reinterpret_cast<const uint8_t*>(kept_.back().data());
    const auto n = static_cast<int32_t>(codes.size());
    // Two floats of four bytes per code; an empty string still asks for one pair, so the size is
    // never 0.
    args->advances = static_cast<float*>(ASMallocOrRaise(8 * static_cast<ASSize>(n ? n : 1)));
    for (int32_t i = 0; i < n; ++i) {
      // Pairs are reused in turn when there are fewer than codes, so a single pair serves the
      // whole string. An empty list means zero advances.
      const auto& a = advances.empty() ? std::pair<float, float>{0, 0}
                                       : advances[static_cast<size_t>(i) % advances.size()];
      args->advances[2 * i] = a.first;
      args->advances[2 * i + 1] = a.second;
    }
    args->font = font;
    args->ResetChunks(n);
    return held;
  }

  struct Built {
    std::vector<IEGlyphRecord> glyphs;
    std::vector<ASUns16> unicode;
    std::vector<ASUns32> map;
    // Bare pointers, kept for comparison: the run that held them is released before Build returns.
    KVObject dict = nullptr;
    KVObject encoding = nullptr;
    float matrix[6] = {};
    int32_t unicodeKind = 0;
    int32_t vertical = 0;
    // Starts at -1 so that a flag the builder did not write can be told from 0.
    ASInt16 outFlag = -1;
    float point[2] = {0, 0};
    ASErrorCode raised = 0;
  };

  // Builds the args' chunk into a run, keeps what it held and releases it.
  Built Build(PDFont font, const SmartPointer<IETextArgs>& args, const ASRealMatrix& matrix,
              ASInt32 portKind = 2, ASInt16 oneSubFont = 0, const char* replacement = nullptr,
              const float* point = nullptr) {
    Built b;
    IEGlyphRun run{};
    IEGlyphRunInit(&run);
    if (point) b.point[0] = point[0], b.point[1] = point[1];
    // A raise is caught and kept as a code, so the copies and the release below still happen.
    b.raised = RaisedBy([&] {
      IEBuildGlyphRun(&run, font, 1, portKind, args, matrix, values_, &b.outFlag, oneSubFont,
                      b.point, 0, replacement);
    });
    auto copy = [](const CTesselSharedBuffer& buffer, auto* out) {
      using T = typename std::remove_pointer_t<decltype(out)>::value_type;
      if (!buffer.Data()) return;
      out->resize(buffer.Size() / sizeof(T));
      std::memcpy(out->data(), buffer.Data(), out->size() * sizeof(T));
    };
    copy(run.glyphs, &b.glyphs);
    copy(run.unicode, &b.unicode);
    copy(run.unicodeMap, &b.map);
    if (run.glyphCount != static_cast<int32_t>(b.glyphs.size()))
      ADD_FAILURE() << "glyph count " << run.glyphCount << " for " << b.glyphs.size();
    b.dict = run.fontDict.Get();
    b.encoding = run.encoding.Get();
    std::memcpy(b.matrix, run.matrix, sizeof b.matrix);
    b.unicodeKind = run.unicodeKind;
    b.vertical = run.vertical;
    IEGlyphRunRelease(&run);
    return b;
  }

  std::vector<ASErrorCode> Warnings() const {
    std::vector<ASErrorCode> codes;
    // The count may pass the capacity of the list, so the loop stops at whichever is smaller.
    for (ASInt32 i = 0; i < doc_->warningCount && i < kPDDocMaxWarnings; ++i)
      codes.push_back(doc_->warnings[i].code);
    return codes;
  }
  void ForgetWarnings() {
    PDDocClearWarnings(doc_);
    PDDocGetResourcesRec(doc_)->warningFlags = 0;
  }

  std::deque<std::string> kept_;
  std::deque<Tessel_NT_MT::CKVFontDict> fonts_;
  float values_[kIEFontValueCapacity] = {};
};

inline bool At(const IEGlyphRecord& g, uint32_t id, float h, float v) {
  // Ids must match exactly; the distances may differ by less than 0.001 to allow for float
  // rounding.
  return g.glyph == id && std::abs(g.h - h) < 1e-3f && std::abs(g.v - v) < 1e-3f;
}
