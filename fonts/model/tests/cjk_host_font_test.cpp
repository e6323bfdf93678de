// CJK host font records over a recording font engine: CID-keyed and host-encoded records, the
// thread's CMap encodings and their rows, host encodings, vertical names, unknown CMaps and
// refused memory; and the multiple-master instance names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/mm_instance_names.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/testing/kernova_double.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"

namespace {

using kernova_double::Kind;

// Tests CJK host font records, the CMap encodings behind them and instance name lookups against an
// engine whose answers are set by each test. CJKEngine's static tables say which fonts, CMaps,
// axes and shadows exist, and its functions, installed as answers for the engine's slots, read
// those tables and log some of the requests. The fixture clears the tables, starts the binder and
// creates the thread's engine record, in that order, and its teardown checks that no engine object
// is left alive. The memory fixture also swaps the process allocator for one that counts blocks
// and can refuse them.
std::string CJKObjName(KVObject object) {
  kernova_double::Object* o = kernova_double::Find(object);
  return o ? o->name : std::string();
}

// What the recording engine knows and what it was asked.
struct CJKEngine {
  static inline std::set<std::string> fonts;     // found with any option but 2
  static inline std::set<std::string> cidFonts;  // found with option 2 (CID-keyed) too
  static inline std::set<std::string> unknownCMaps;
  static inline std::map<std::string, int32_t> axes, glyphs;
  static inline std::map<std::string, std::vector<float>> vectors;
  static inline std::map<std::string, std::string> shadows;  // base -> shadow's name
  // Borrowed, for comparing identity only: no reference is held, so it must not be used once the
  // font under test is released.
  static inline KVObject lastShadow = nullptr;
  // One entry for each FindFont call, written as name/options, with an empty name for null.
  static inline std::vector<std::string> asked;
  // Encodings made: the base's name and the 256 glyph names when given.
  static inline std::vector<std::pair<std::string, std::vector<std::string>>> encodings;

  // The tables are static and outlive a test, so each SetUp has to empty them.
  static void Clear() {
    fonts.clear(), cidFonts.clear(), unknownCMaps.clear(), axes.clear(), glyphs.clear();
    vectors.clear(), shadows.clear(), asked.clear(), encodings.clear();
    lastShadow = nullptr;
  }
  // A font that isn't found is no error: the call succeeds with both outputs null.
  static TesselErr FindFont(KVObject, const char* name, int32_t options, KVObject* font,
                            TesselAtom* matched) {
    *font = nullptr;
    *matched = nullptr;
    asked.push_back(std::string(name ? name : "") + "/" + std::to_string(options));
    // A name in cidFonts is found with every option, while one listed only in fonts is missed when
    // kKVTechCID is asked for.
    if (!name || !(cidFonts.count(name) || (options != kKVTechCID && fonts.count(name))))
      return nullptr;
    *font = kernova_double::New(Kind::FontDict, name);
    *matched = TesselStringAtomNew(name);
    return nullptr;
  }
  // Every CMap is known unless a test lists it in unknownCMaps.
  static TesselErr FindCMap(KVObject, const char* name, KVObject* cmap, int32_t) {
    *cmap = name && !unknownCMaps.count(name) ? kernova_double::New(Kind::CMap, name) : nullptr;
    return nullptr;
  }
  static TesselErr Encoding(KVObject* out, KVObject base, uint8_t, const char* const* names,
                            uint8_t, int32_t, int32_t, int32_t, int32_t, uint8_t) {
    std::vector<std::string> copied;
    // Without a names array the copy stays empty; with one it has 256 entries, and null entries
    // are kept visible as "(null)".
    for (int i = 0; names && i < 256; ++i) copied.push_back(names[i] ? names[i] : "(null)");
    encodings.emplace_back(CJKObjName(base), copied);
    *out = kernova_double::New(Kind::Encoding, "enc:" + CJKObjName(base));
    return nullptr;
  }
  // Indexing the map gives 0 axes for a font that no test listed, so such a font counts as having
  // no design axes.
  static TesselErr NumAxes(KVObject font, int32_t* out) {
    *out = axes[CJKObjName(font)];
    return nullptr;
  }
  static TesselErr NumGlyphs(KVObject font, int32_t* out) {
    *out = glyphs[CJKObjName(font)];
    return nullptr;
  }
  // The vector is written only when one is listed for the font; the flag tells the caller which
  // case it is.
  static TesselErr Vector(KVObject font, float* vector, uint8_t* set) {
    auto it = vectors.find(CJKObjName(font));
    *set = it != vectors.end();
    if (*set) std::copy(it->second.begin(), it->second.end(), vector);
    return nullptr;
  }
  static TesselErr Shadow(KVObject font, KVObject* out) {
    auto it = shadows.find(CJKObjName(font));
    *out = it == shadows.end() ? nullptr : kernova_double::New(Kind::FontDict, it->second);
    // Remembered so that a test can tell the shadow from a base font of the same name.
    lastShadow = *out;
    return nullptr;
  }
};

int gCJKAllowed = -1;  // process allocations left before every one is refused; -1: no limit
int gCJKLiveBlocks = 0;
void* CJKLimitedAlloc(void*, ASSize size) {
  // With a budget of 2, two allocations succeed and the third and all later ones fail. The value
  // -1 passes both checks unchanged, so nothing is refused.
  if (gCJKAllowed == 0) return nullptr;
  if (gCJKAllowed > 0) --gCJKAllowed;
  void* block = std::malloc(size);
  // Only blocks really handed out are counted, which keeps the live count in step with
  // CJKCountedFree.
  if (block) ++gCJKLiveBlocks;
  return block;
}
void CJKCountedFree(void*, void* block) {
  if (block) --gCJKLiveBlocks;
  std::free(block);
}

class CJKHostFontTest : public ::testing::Test {
 protected:
  explicit CJKHostFontTest(bool limitMemory = false) : limitMemory_(limitMemory) {}
  void SetUp() override {
    if (limitMemory_) {
      // Starts nonzero, so the check below passes only if the call itself stored 0.
      ASErrorCode result = 1;
      // The allocator is swapped before the environment is built, so that the environment's blocks
      // are both allocated and freed through the counting pair.
      ASProcessMemSetProcs(CJKLimitedAlloc, nullptr, CJKCountedFree, nullptr, nullptr, &result);
      ASSERT_EQ(result, 0u);
    }
    env_.emplace(true, 0, !limitMemory_);
    kernova_double::Reset();
    CJKEngine::Clear();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&kernova_double::GetProc));
    // The answers are in place before the thread's engine record is created and before any test
    // body runs.
    kernova_double::Answer("KVFontSetInterface/FindFontSimple", &CJKEngine::FindFont);
    kernova_double::Answer("KVFontSetInterface/FindCMap", &CJKEngine::FindCMap);
    kernova_double::Answer("KVEncodingInterface/NewEncodingInstance", &CJKEngine::Encoding);
    kernova_double::Answer("KVFontDictInterface/GetNumDesignAxes", &CJKEngine::NumAxes);
    kernova_double::Answer("KVFontDictInterface/GetNumGlyphs", &CJKEngine::NumGlyphs);
    kernova_double::Answer("KVFontDictInterface/GetDefaultDesignVector", &CJKEngine::Vector);
    kernova_double::Answer("KVFontDictInterface/GetShadowFont", &CJKEngine::Shadow);
    ASSERT_NE(ThreadFontEngineRecCreate(&kernova_double::GetProc, CKVFontSet()), nullptr);
    cmapsInstalled_ = poppler_cmaps::Installed();
    if (cmapsInstalled_) poppler_cmaps::Install();
  }
  void TearDown() override {
    // Lifted first: a test that stopped early may have left a limit set, and teardown must not run
    // into refused allocations.
    gCJKAllowed = -1;
    EXPECT_EQ(RaisedBy([] { FontEngineThreadStateFree(); }), 0u);
    if (cmapsInstalled_) poppler_cmaps::Remove();
    ThreadFontEngineRecFree();
    // Checked after the thread state and the engine record have let go of their objects, and
    // before Reset, so anything still alive was leaked by the test.
    EXPECT_EQ(kernova_double::Live(), 0);
    StopBinderForTest();
    kernova_double::Reset();
    env_.reset();
    // The default allocator returns only after the environment is gone, so no counted block is
    // freed by the wrong function.
    if (limitMemory_) ASProcessMemResetProcs();
  }
  // PDThreadFontSetGet returns a reference for the caller; passing true makes the wrapper adopt it
  // and not add another.
  CKVFontSet Set() const { return CKVFontSet(PDThreadFontSetGet(), true); }

  static CJKHostFontRequest Request(ASInt32 script, ASInt32 kind, const char* fontName,
                                    const char* defaultName) {
    CJKHostFontRequest r{};
    r.script = script;
    r.kind = kind;
    r.fontName = fontName;
    std::snprintf(r.defaultName, sizeof r.defaultName, "%s", defaultName);
    return r;
  }
  static std::vector<std::string> Names(const CJKHostFontRec* record) {
    std::vector<std::string> names;
    for (ASInt32 i = 0; i < record->count; ++i)
      names.push_back(record->names[i] ? record->names[i] : "(null)");
    return names;
  }
  // The names of a counted array's objects, "-" for empty entries.
  static std::vector<std::string> ArrayNames(KVObjectArray* array) {
    std::vector<std::string> names;
    for (ASInt32 i = 0; array && i < array->count; ++i) {
      KVObject o = KVObjectArrayItems(array)[i];
      names.push_back(o ? CJKObjName(o) : "-");
    }
    return names;
  }
  // The shape of one script's row: 13 entries, all empty but the one at index 1.
  static std::vector<std::string> Row(const char* entry1) {
    std::vector<std::string> row(13, "-");
    row[1] = entry1;
    return row;
  }

  bool limitMemory_;
  bool cmapsInstalled_ = false;
  std::optional<ThreadEnv> env_;
};

TEST_F(CJKHostFontTest, ACIDKeyedRequestTakesTheRequestedFontPastItsSupplement) {
  // Not found: every component the default font, the second the alternative name.
  CJKHostFontRequest request = Request(1, kCJKHostRequestCID, "KozMinPro-Regular", "Default");
  request.altFlag = 1;
  request.altName = "Alt";
  request.supplement = 2;
  request.glyphCount = 9354;
  // The pointer is only carried through to the record, so any recognisable address will do.
  request.passed = &request;
  CJKHostFontRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  std::vector<std::string> expected(12, "Default");
  expected[1] = "Alt";
  EXPECT_EQ(Names(record), expected);
  EXPECT_STREQ(record->cmapName, "Adobe-Japan1-H-CID");
  // The recording engine names an encoding after its base, so this shows which CMap the encoding
  // was built from.
  EXPECT_EQ(ArrayNames(record->encodings), Row("enc:90msp-RKSJ-H"));
  EXPECT_EQ(record->matrices, nullptr);
  EXPECT_EQ(record->fonts, nullptr);
  EXPECT_EQ(record->cmap, nullptr);
  EXPECT_EQ(record->supplement, 2);
  EXPECT_EQ(record->glyphCount, 9354);
  EXPECT_EQ(record->passed, &request);
  CJKHostFontFree(record);

  // Found as a CID-keyed font: its own glyph count, and its name for supplements past 4.
  CJKEngine::cidFonts = {"KozMinPro-Regular"};
  CJKEngine::glyphs["KozMinPro-Regular"] = 23058;
  request = Request(1, kCJKHostRequestCID, "KozMinPro-Regular", "Default");
  request.supplement = 4;
  request.glyphCount = 15444;
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  expected.assign(12, "Default");
  // Components 6 to 11 take the font that was found, while 0 to 5 keep the default.
  for (int i = 6; i < 12; ++i) expected[static_cast<size_t>(i)] = "KozMinPro-Regular";
  EXPECT_EQ(Names(record), expected);
  EXPECT_EQ(record->glyphCount, 23058);  // its supplement (6) is not below the request's
  EXPECT_EQ(record->supplement, 4);
  CJKHostFontFree(record);
  // LP64: the record is what sizeof makes it; the matrices keep their 24 bytes.
  EXPECT_EQ(sizeof(CJKHostFontRec), 72u);
}

TEST_F(CJKHostFontTest, AHostEncodedRequestShiftsItsBaselineAndResolvesItsComponents) {
  if (!cmapsInstalled_) GTEST_FAIL() << "poppler-data is installed by scripts/deps.sh";
  CJKEngine::fonts = {"Default", "Alt"};
  CJKHostFontRequest request = Request(3, 1, "Missing", "Default");
  request.baselineShift = 0x4000;  // 0.25
  request.supplement = 3;
  CJKHostFontRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Names(record), (std::vector<std::string>{"Default", "Default", "Default", "Default",
                                                      "Default"}));
  // The identity matrix with the baseline shift as its vertical offset, compared byte for byte
  // below.
  const float shifted[6] = {1, 0, 0, 1, 0, 0.25f};
  ASSERT_NE(record->matrices, nullptr);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(record->matrices[i], nullptr) << i;
    EXPECT_EQ(std::memcmp(record->matrices[i], shifted, sizeof shifted), 0) << i;
  }
  EXPECT_EQ(record->matrices[4], nullptr);
  EXPECT_EQ(record->encodings, nullptr);
  // The request's supplement of 3 is not carried over into a host-encoded record.
  EXPECT_EQ(record->supplement, 0);
  EXPECT_STREQ(record->cmapName, "Adobe-Korea1-H-Host");
  EXPECT_NE(record->cmap, nullptr);
  ASSERT_NE(record->fonts, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CJKObjName(record->fonts[i]), "Default") << i;
  CJKHostFontFree(record);

  // The flag: the alternative second component without a matrix, through the host encoding.
  request.altFlag = 1;
  request.altName = "Alt";
  ASSERT_EQ(RaisedBy([&] { record = CJKHostFontNew(&request); }), 0u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Names(record)[1], "Alt");
  EXPECT_EQ(CJKObjName(record->fonts[1]), "Alt");
  EXPECT_EQ(record->matrices[1], nullptr);
  // The base has no name in the engine double, which leaves the bare "enc:" prefix. Only the
  // alternative component gets an encoding.
  EXPECT_EQ(ArrayNames(record->encodings), (std::vector<std::string>{"-", "enc:", "-", "-", "-"}));
  CJKHostFontFree(record);
}

TEST_F(CJKHostFontTest, VerticalNamesAreLookedUpOnlyWhenTheyFit) {
  // The second name is 51 + 12 = 63 characters long, which with its terminator just fills the
  // buffer.
  CJKEngine::fonts = {"Known-ETenms-B5-V", std::string(51, 'L') + "-ETenms-B5-V"};
  const struct {
    ASInt32 script;
    std::string name;
    std::string expected;
    bool looked;
  } cases[] = {
      {2, "Unknown", "Unknown", true},
      {2, "Known", "Known-ETenms-B5-V", true},
      {1, "D", "D", true},
      {3, "D", "D", true},
      {25, "D", "D", true},
      {7, "D", "D", false},
      // 51 + 12 characters fill the buffer; one more does not fit and is not looked up.
      {2, std::string(51, 'L'), std::string(51, 'L') + "-ETenms-B5-V", true},
      {2, std::string(52, 'L'), std::string(52, 'L'), false},
      {2, std::string(200, 'L'), std::string(63, 'L'), false},
  };
  // Each case checks the resulting name and also whether the engine was asked. The name alone
  // can't tell a failed lookup from a skipped one, since both give the plain name. Script 7 has no
  // vertical suffix, so nothing is asked for it, and a name of 200 characters is cut to 63.
  for (const auto& c : cases) {
    CJKEngine::asked.clear();
    CJKHostFontRequest request = Request(c.script, 1, nullptr, "D");
    char buffer[kCJKHostNameSize + 8];
    // The eight bytes past the name size are filled with a marker; the first of them must still
    // hold it after the call, or the buffer was overrun.
    std::memset(buffer, 0x7E, sizeof buffer);
    ASSERT_EQ(RaisedBy([&] { CJKFindVerticalFont(&request, c.name.c_str(), buffer); }), 0u);
    EXPECT_EQ(std::string(buffer), c.expected) << c.script << " " << c.name.size();
    EXPECT_EQ(static_cast<unsigned char>(buffer[kCJKHostNameSize]), 0x7Eu);
    EXPECT_EQ(CJKEngine::asked.size(), c.looked ? 1u : 0u) << c.script << " " << c.name.size();
  }
  const struct {
    ASInt32 script;
    const char* suffix;
  } suffixes[] = {{1, "-90ms-RKSJ-V"}, {3, "-KSCms-UHC-V"}, {25, "-GBK-EUC-V"}};
  // None of these suffixed names is in the fonts table, so the point here is the exact name and
  // kind asked for, not the result.
  for (const auto& s : suffixes) {
    CJKEngine::asked.clear();
    CJKHostFontRequest request = Request(s.script, 1, nullptr, "D");
    char buffer[kCJKHostNameSize];
    CJKFindVerticalFont(&request, "D", buffer);
    ASSERT_EQ(CJKEngine::asked.size(), 1u);
    EXPECT_EQ(CJKEngine::asked[0], std::string("D") + s.suffix + "/" + std::to_string(kKVAnyKind));
  }
}

TEST_F(CJKHostFontTest, TheThreadsCMapEncodingsAreMadeOnceAndLentByRow) {
  // With its CMap unknown, script 2 still gets a row, but an empty one.
  CJKEngine::unknownCMaps = {"B5pc-H"};
  ASSERT_EQ(RaisedBy([] { CJKCMapEncodingsInit(); }), 0u);
  KVObjectArray* table = CJKCMapEncodingsGet();
  ASSERT_NE(table, nullptr);
  std::vector<std::string> expected;
  // The table is one flat array of four rows of 13, in the script order 1, 3, 25, 2. The Korean
  // encoding, for example, is at index 13 + 1 = 14.
  for (const char* e : {"enc:90msp-RKSJ-H", "enc:KSCms-UHC-H", "enc:GBpc-EUC-H", "-"}) {
    std::vector<std::string> row = Row(e);
    expected.insert(expected.end(), row.begin(), row.end());
  }
  EXPECT_EQ(ArrayNames(table), expected);
  // A second Init must keep the same table and make no further encodings.
  const size_t made = CJKEngine::encodings.size();
  ASSERT_EQ(RaisedBy([] { CJKCMapEncodingsInit(); }), 0u);
  EXPECT_EQ(CJKCMapEncodingsGet(), table);
  EXPECT_EQ(CJKEngine::encodings.size(), made);

  const struct {
    ASInt32 script;
    const char* entry1;
  } rows[] = {{1, "enc:90msp-RKSJ-H"}, {2, "-"}, {3, "enc:KSCms-UHC-H"}, {25, "enc:GBpc-EUC-H"}};
  for (const auto& r : rows) {
    KVObjectArray* lent = CJKCMapEncodingsForScript(r.script);
    EXPECT_EQ(ArrayNames(lent), Row(r.entry1)) << r.script;
    // Each lent array belongs to the caller; freeing it also clears the caller's pointer.
    KVObjectArrayFree(&lent);
    EXPECT_EQ(lent, nullptr);
  }
  // A script without a row gives null, not an empty array.
  EXPECT_EQ(CJKCMapEncodingsForScript(4), nullptr);
  // Arrays lent out outlive the thread's table.
  KVObjectArray* kept = CJKCMapEncodingsForScript(3);
  CJKCMapEncodingsEnd();
  EXPECT_EQ(CJKCMapEncodingsGet(), nullptr);
  // The encoding can still be found after the table has ended, so the lent array holds a reference
  // of its own.
  EXPECT_EQ(ArrayNames(kept), Row("enc:KSCms-UHC-H"));
  KVObjectArrayFree(&kept);
}

TEST_F(CJKHostFontTest, HostEncodingsMoveTheHostsQuoteUnderscoreAndYen) {
  const char* const* base = PDGetHostGlyphNames();
  ASSERT_NE(base, nullptr);
  // Mirrors what the made encoding must contain: a code with no host glyph becomes ".notdef",
  // never null.
  auto name = [&](int code) { return std::string(base[code] ? base[code] : ".notdef"); };
  for (ASInt32 script : {1, 3}) {
    CJKEngine::encodings.clear();
    KVObject made = nullptr;
    ASSERT_EQ(RaisedBy([&] { CJKHostEncodingNew(&made, script); }), 0u);
    // Adopts the new encoding, so it is released at the end of each pass and doesn't show up in
    // the teardown's leak count.
    CKVObjectRef held(made, true);
    ASSERT_TRUE(held.IsSet());
    ASSERT_EQ(CJKEngine::encodings.size(), 1u);
    const std::vector<std::string>& names = CJKEngine::encodings[0].second;
    ASSERT_EQ(names.size(), 256u);
    // Codes 39 and 95 take the host glyphs of codes 136 and 193 for both scripts; code 92 takes
    // that of 165 for script 1 only.
    EXPECT_EQ(names[39], name(136));
    EXPECT_EQ(names[95], name(193));
    EXPECT_EQ(names[92], script == 1 ? name(165) : name(92));
    EXPECT_EQ(names[0], ".notdef");  // a code without a host glyph
    EXPECT_EQ(names[65], name(65));
  }
  // Starts as a non-null marker, so the check proves that an unsupported script writes null to the
  // output.
  KVObject none = reinterpret_cast<KVObject>(1);
  CJKHostEncodingNew(&none, 4);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CJKHostFontTest, AnUnknownCMapMakesNothingAndTakesTheEncodings) {
  CJKEngine::unknownCMaps = {"Nowhere"};
  const char* names[] = {"A", "B"};
  KVObjectArray* encodings = KVObjectArrayNew(2);
  KVObjectArrayItems(encodings)[1] = kernova_double::New(Kind::Encoding, "given");
  // Counted with the given encoding already alive, so its release shows as one fewer.
  const int32_t objects = kernova_double::Live();
  CJKHostFontRec* record = reinterpret_cast<CJKHostFontRec*>(1);
  ASSERT_EQ(RaisedBy([&] {
              // The call takes over the encodings array even when it makes no record, so the test
              // must not free the array itself.
              record = CJKHostFontRecNew("Nowhere", names, 2, nullptr, encodings, 0, 0, nullptr, 1);
            }),
            0u);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(kernova_double::Live(), objects - 1) << "the encodings given were released";
}

class CJKHostFontMemoryTest : public CJKHostFontTest {
 protected:
  CJKHostFontMemoryTest() : CJKHostFontTest(true) {}
};

TEST_F(CJKHostFontMemoryTest, ARefusedAllocationFreesThePartialRecord) {
  if (!cmapsInstalled_) GTEST_FAIL() << "poppler-data is installed by scripts/deps.sh";
  CJKEngine::fonts = {"Default"};
  // The null name in the middle checks that a component without a name is carried along with no
  // font.
  const char* names[] = {"Default", nullptr, "Default"};
  const float m[6] = {1, 0, 0, 1, 0, 0.5f};
  const float* matrices[] = {m, nullptr, m};
  // The library's CMap is cached by the first success; load it first so every step below is
  // one of the record's own.
  CMapRec* warm = nullptr;
  ASSERT_EQ(RaisedBy([&] { warm = CMapAcquireByName("Adobe-Japan1-H-Host"); }), 0u);
  bool done = false;
  // Each pass allows one more allocation than the last, so the refusal moves through every
  // allocation in turn until the record is completed. The bound of 200 only stops a loop that
  // never succeeds.
  for (int allowed = 0; allowed < 200 && !done; ++allowed) {
    KVObjectArray* encodings = nullptr;
    // Made while no limit is set, because only the record's own allocations are to be refused.
    ASSERT_EQ(RaisedBy([&] { encodings = KVObjectArrayNew(3); }), 0u);
    KVObjectArrayItems(encodings)[0] = kernova_double::New(Kind::Encoding, "e");
    // This count includes the block of the encodings array, which the call takes over. That is why
    // one fewer is expected afterwards, whether the record was made and freed or never completed.
    const int live = gCJKLiveBlocks;
    const int32_t objects = kernova_double::Live();
    CJKHostFontRec* record = nullptr;
    gCJKAllowed = allowed;
    const ASErrorCode code = RaisedBy([&] {
      record = CJKHostFontRecNew("Adobe-Japan1-H-Host", names, 3, matrices, encodings, 7, 0,
                                 nullptr, 1);
    });
    // Lifted straight after the call, so the checks and the next pass can allocate freely.
    gCJKAllowed = -1;
    if (code == 0) {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(CJKObjName(record->fonts[2]), "Default");
      EXPECT_EQ(record->fonts[1], nullptr);
      CJKHostFontFree(record);
      done = true;
    } else {
      // The same code is raised whichever allocation was refused.
      EXPECT_EQ(code, 0x40000002u) << allowed;
    }
    // The record, its parts and the encodings given are all gone.
    EXPECT_EQ(gCJKLiveBlocks, live - 1) << allowed;
    EXPECT_EQ(kernova_double::Live(), objects - 1) << allowed;
  }
  // Without this check the test would also pass if every attempt had failed.
  EXPECT_TRUE(done);
  // Gives back the reference taken to warm the cache.
  warm->procs->Release(warm);
}

// Multiple-master instance names over the recording engine.
TEST_F(CJKHostFontTest, InstanceNamesGiveTheBaseFontWithTheCoordinatesOrNothing) {
  CJKEngine::fonts = {"Base", "Flat", "Known_1_2_3_", "Shadowed", "Same", "Unnamed"};
  // The empty name stands for the unnamed shadow font, which needs two axes of its own to match
  // its coordinates.
  CJKEngine::axes = {{"Base", 2}, {"Known_1_2_3_", 3}, {"Other", 2}, {"Same", 2}, {"", 2}};
  CJKEngine::vectors["Known_1_2_3_"] = {1, 2, 3};
  CJKEngine::shadows = {{"Shadowed", "Other"}, {"Same", "Same"}, {"Unnamed", ""}};
  // The underscores come only after 300 characters, and such a name must be turned down before the
  // engine is asked.
  const std::string noUnderscore = std::string(300, 'A') + "_367_400_";
  // The room is the capacity passed in, and the count is what comes back. Too little room gives no
  // font but still reports the number needed: "Base_367_400_" with room 1 returns 2. In
  // "Base_1.5.5_" the second point starts a new number, giving 1.5 and 0.5. Three numbers for the
  // two axes of Base give nothing. A font known by its full name comes with its own default
  // vector. A shadow is accepted when its name is empty or equals the base's, but not when it
  // differs.
  const struct {
    std::string name;
    ASInt32 room;
    const char* font;  // "shadow": the shadow font
    ASInt32 count;
    std::vector<float> values;
  } cases[] = {
      {"Base_367_400_", 4, "Base", 2, {367, 400}},
      {"Base_367_400", 4, "", 0, {}},
      {"Base_367_400_", 1, "", 2, {}},
      {"Base_-12.5_x400y", 2, "Base", 2, {-12.5f, 400}},
      {"Base_1.5.5_", 2, "Base", 2, {1.5f, 0.5f}},
      {"Base_1_2_3_", 4, "", 0, {}},
      {noUnderscore, 4, "", 0, {}},
      {"Known_1_2_3_", 4, "Known_1_2_3_", 3, {1, 2, 3}},
      {"Known_1_2_3_", 2, "", 3, {}},
      {"Shadowed_1_2_", 4, "", 0, {}},
      {"Same_1_2_", 4, "shadow", 2, {1, 2}},
      {"Unnamed_1_2_", 4, "shadow", 2, {1, 2}},
      {"Flat_1_", 4, "", 0, {}},
      {"Missing_1_", 4, "", 0, {}},
      {"NoCoordinates", 4, "", 0, {}},
  };
  for (const auto& c : cases) {
    CJKEngine::asked.clear();
    Tessel_NT_MT::CKVFontDict font;
    // The -7 marks entries that were never written; none of the cases expects that value.
    float vector[4] = {-7, -7, -7, -7};
    ASInt32 count = c.room;
    ASSERT_EQ(RaisedBy([&] {
                KVFindFontByInstanceName(&font, vector, &count, Set(), c.name.c_str(), kKVAnyKind);
              }),
              0u);
    // Shortened so that the name of over 300 characters doesn't flood a failure message.
    const std::string label = c.name.substr(0, 20) + " room " + std::to_string(c.room);
    EXPECT_EQ(count, c.count) << label;
    // Compared as objects, because the shadow of "Same" has the same name as its base.
    if (std::string(c.font) == "shadow")
      EXPECT_EQ(font.Get(), CJKEngine::lastShadow) << label;
    else
      EXPECT_EQ(font.IsSet() ? CJKObjName(font.Get()) : "", c.font) << label;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_FLOAT_EQ(vector[i], c.values[i]) << label;
    // A lookup that gives no coordinates must leave the caller's vector alone.
    if (c.values.empty()) EXPECT_EQ(vector[0], -7) << label;
    if (c.name == noUnderscore) EXPECT_TRUE(CJKEngine::asked.empty());
  }
}

}  // namespace
