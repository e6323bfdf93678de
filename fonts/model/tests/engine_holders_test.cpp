// Engine holders and thread font sets: name copies into short buffers, the font-folder switch,
// raster warnings of engine errors, logical fonts and the engine font description record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/pd_thread_font_set.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/testing/kernova_double.h"
#include "platform/kernova/tests/kernova_env.h"
#include "support/core/as_atoms.h"
#include "support/core/tests/thread_env.h"
#include "support/text/as_text.h"

namespace {

namespace kd = kernova_double;
using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CTesselError;

// Each test runs the engine holders over the test double, whose GetProc is bound in SetUp, so
// calls and live references can be counted. env_ is a member, so the thread environment exists
// before SetUp and is still there when TearDown frees the thread's state.
class HoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kd::Reset();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&kd::GetProc));
    ASSERT_EQ(ASCatchToCode([] { CoreEnsureThreadGlobals(); }), 0u);
  }
  void TearDown() override {
    // The thread's record holds a font set, so it has to go before the live count is read. The
    // folder switch is put back on whatever the test body left it at.
    ThreadFontEngineRecFree();
    KVThreadSetFontFolderSwitch(true);
    ASCatchToCode([] { CoreDestroyThreadGlobals(); });
    EXPECT_EQ(kd::Live(), 0);
    StopBinderForTest();
    EXPECT_TRUE(TesselAuditEmpty());
    kd::Reset();
  }
  ThreadEnv env_{true};
};

TEST_F(HoldersTest, FontNameCopyStopsWhenTheBufferFillsAndReleasesTheFont) {
  // The size passed is 8. Twenty letters fill all eight bytes and leave no room for a terminator,
  // Arial takes 5 + 1 = 6, and Seven77 is the longest name that still fits whole, 7 + 1 = 8.
  const struct {
    const char* name;
    ASInt32 written;
    bool terminated;
  } cases[] = {{"ABCDEFGHIJKLMNOPQRST", 8, false}, {"Arial", 6, true}, {"Seven77", 8, true}};
  for (const auto& c : cases) {
    KVObject font = kd::New(kd::Kind::FontDict, c.name);
    // The buffer has four bytes more than the size passed, and the '*' fill makes a write past the
    // copied part visible.
    char buffer[12];
    std::memset(buffer, '*', sizeof buffer);
    // The temporary holder takes over the reference made by New and drops it at the end of this
    // statement, which is why Find below must return null.
    EXPECT_EQ(KVFontDictCopyFontName(CKVFontDict(font, true), buffer, 8), c.terminated) << c.name;
    // The strings are built with explicit lengths so that the terminator takes part in the
    // comparison: for Arial six characters are compared, five letters and a zero.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.written)),
              std::string(c.name, static_cast<size_t>(c.written - (c.terminated ? 1 : 0))) +
                  (c.terminated ? std::string(1, '\0') : ""));
    EXPECT_EQ(buffer[c.written], '*') << c.name;   // nothing past what was copied
    EXPECT_EQ(kd::Find(font), nullptr) << c.name;  // the reference went with the call
  }
}

TEST_F(HoldersTest, AFolderReachesTheFontSetOnlyWhileTheSwitchIsOn) {
  ASSERT_NE(ThreadFontEngineRecCreate(nullptr, CKVFontSet()), nullptr);
  // The getter hands out a counted reference and the holder adopts it, which makes the count two.
  CKVFontSet set(PDThreadFontSetGet(), true);
  ASSERT_TRUE(set.IsSet());
  EXPECT_EQ(kd::Refs(set.Get()), 2);  // the record's and ours
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName folder = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), "/tmp", nullptr);
  // The refused call comes first, while the count of AddDirectories calls is still zero, so that a
  // call slipping through would show.
  KVThreadSetFontFolderSwitch(false);
  EXPECT_FALSE(PDThreadFontSetAddFolder(fs, folder, nullptr, nullptr, 0));
  EXPECT_EQ(kd::Calls("KVFontSetInterface/AddDirectories"), 0);
  KVThreadSetFontFolderSwitch(true);
  // With the switch on, a null folder is refused too. The total of one call below shows that this
  // attempt never reached the font set.
  EXPECT_FALSE(PDThreadFontSetAddFolder(fs, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(PDThreadFontSetAddFolder(fs, folder, nullptr, nullptr, 0));
  EXPECT_EQ(kd::Calls("KVFontSetInterface/AddDirectories"), 1);
  ASFileSysReleasePathName(fs, folder);
  CKVFontSet docs(PDThreadDocFontSetGet(), true);
  EXPECT_TRUE(docs.IsSet());
  EXPECT_NE(docs.Get(), set.Get());
}

TEST_F(HoldersTest, EncodingInstanceHoldsOneReferenceAndLeavesTheBaseLent) {
  const char* names[256] = {};
  names[65] = "A";
  CKVObjectRef base(kd::New(kd::Kind::Encoding), true);
  {
    // The inner block releases the instance before the base, so an instance that wrongly dropped
    // the base's reference would show up in the counts.
    CKVObjectRef instance = KVEncodingNewInstance(base, 0, names, 1, 3, 1, -1, -1, 0);
    ASSERT_TRUE(instance.IsSet());
    EXPECT_EQ(kd::Refs(instance.Get()), 1);
    EXPECT_EQ(kd::Refs(base.Get()), 1);  // the base is only lent
    EXPECT_EQ(kd::Calls("KVEncodingInterface/NewEncodingInstance"), 1);
  }
}

TEST_F(HoldersTest, OnlyEngineErrorsAreCopied) {
  CTesselError engine("KV: failed", "KV", 0, 0, 0);
  CTesselError other("failed", "VKT", 1, 0, 0);
  // For an engine error the result is the same object with one more reference, not a new error, so
  // it needs its own release.
  TesselErr copy = KVErrorCopyIfEngine(engine.Get());
  EXPECT_EQ(copy, engine.Get());
  TesselErrorRelease(copy);
  EXPECT_EQ(KVErrorCopyIfEngine(other.Get()), nullptr);
  EXPECT_EQ(KVErrorCopyIfEngine(nullptr), nullptr);
  // Type bits 0 to 2 of another component, or other bits of the engine, carry no warning.
  EXPECT_FALSE(KVErrorGetRasterWarning(other.Get()).IsSet());
  // Type 8 has just bit 3 set, so bits 0 to 2 are zero and there is no warning although the
  // component is the engine.
  CTesselError highBit("KV: failed", "KV", 8, 1, 0);
  EXPECT_FALSE(KVErrorGetRasterWarning(highBit.Get()).IsSet());
}

// Unicode names reach host text as the text object encodes them, whole or cut to the buffer.
TEST_F(HoldersTest, HostTextIsWhatTheTextObjectEncodes) {
  std::vector<ASUns16> ascii;
  // Unit 0 is left out because it would end the text; the loop gives the 127 units from 1 to 0x7F.
  for (ASUns16 u = 1; u < 0x80; ++u) ascii.push_back(u);
  const std::vector<std::vector<ASUns16>> texts = {
      ascii, {'C', 'a', 'f', 0xE9, 0}, {'A', 0x20AC, 'B'}, {'N', 'a', 'm', 'e'}, {}};
  // The units are copied per round because a terminator is appended to them. The empty text thus
  // becomes a lone terminator.
  for (std::vector<ASUns16> units : texts) {
    units.push_back(0);
    ASText text = ASTextFromUnicode(units.data(), kUTF16HostEndian);
    ASSERT_NE(text, nullptr);
    const std::string encoded = ASTextGetEncoded(text, CoreGetHostEncoding());
    ASTextDestroy(text);
    // The size counts the terminator: 256 takes each text whole, 3 keeps two bytes, so Name
    // becomes Na with a result of 2, and 1 leaves just the terminator.
    for (const ASInt32 size : {256, 3, 1}) {
      SCOPED_TRACE(encoded + " in " + std::to_string(size));
      // One byte beyond the stated size stays as a guard.
      std::vector<char> out(static_cast<size_t>(size) + 1, '*');
      const std::string expected = encoded.substr(0, static_cast<size_t>(size) - 1);
      EXPECT_EQ(HostTextFromUnicode(units.data(), out.data(), size),
                static_cast<ASInt32>(expected.size()));
      EXPECT_EQ(std::string(out.data()), expected);
      EXPECT_EQ(out[static_cast<size_t>(size)], '*');
    }
  }
}

TEST_F(HoldersTest, LogicalFontsKeepTheirHeadAndConvertTheFaceName) {
  KVLogFontA narrow{};
  narrow.height = -12;
  narrow.weight = 700;
  narrow.italic = 1;
  narrow.charSet = 128;
  // The space after the escape ends the hex digits. The name has nine characters, which puts 0xE9
  // at index 3 and the terminator at index 9.
  std::strcpy(narrow.faceName, "Caf\xE9 Sans");
  KVLogFontW wide{};
  LogFontNarrowToWide(&narrow, &wide);
  EXPECT_EQ(std::memcmp(&wide, &narrow, 28), 0);
  EXPECT_EQ(wide.faceName[3], 0xE9);
  EXPECT_EQ(wide.faceName[9], 0);
  KVLogFontA back{};
  LogFontWideToNarrow(&wide, &back);
  // The whole structure can be compared because both were zeroed first, so the bytes behind the
  // face name's terminator agree as well.
  EXPECT_EQ(std::memcmp(&back, &narrow, sizeof back), 0);
  static_assert(sizeof(KVLogFontA) == 60);
}

}  // namespace

namespace {

// Over the FreeType engine itself.
class RasterWarningTest : public kernova_test::EngineTest {};

TEST_F(RasterWarningTest, AGlyphLookupsWarningComesBackFromItsEngineError) {
  TesselContainer store = kernova_test::NewStore(
      kernova_test::ReadFile(kernova_test::FixtureFolder() + "/DejaVuSans.ttf"));
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  // The test gives up its own hold on the store at once; the font goes on working from it below.
  kernova_test::ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  auto procs = GetKVFontInstanceProcs();
  KVObject made = nullptr;
  ASSERT_EQ(
      TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
          &made, font.Get(), nullptr, nullptr, nullptr),
      nullptr);
  CKVObjectRef instance(made, true);
  float box[4] = {};
  EXPECT_TRUE(KVFontInstanceGetBBox(instance, box));
  EXPECT_LT(box[0], box[2]);

  // The warning is switched on for this one lookup, so that creating the instance and reading its
  // box before it run without one.
  KernovaTestRaiseRasterWarning(true);
  int32_t glyph = -1;
  // The holder takes the returned error and releases it at the end of the test, after the warning
  // has been read out of it.
  CTesselError error(TesselSlot<KVFontInstanceGetGlyphIDProc>(
      procs, KVFontInstanceSlot::GetGlyphID)(instance.Get(), 65, &glyph));
  KernovaTestRaiseRasterWarning(false);
  ASSERT_FALSE(error.Empty());
  CKVObjectRef warning = KVErrorGetRasterWarning(error.Get());
  ASSERT_TRUE(warning.IsSet());
  EXPECT_EQ(KVRasterWarningGetInstance(warning).Get(), instance.Get());
  EXPECT_EQ(KVRasterWarningGetGlyphID(warning), 0);
  EXPECT_FALSE(KVRasterWarningGetPSFontGenerator(warning).IsSet());
  // The same type bits under another component carry nothing.
  CTesselError foreign("KV: raster warning", "VKT", 1, 1, 0);
  EXPECT_FALSE(KVErrorGetRasterWarning(foreign.Get()).IsSet());
}

}  // namespace

namespace {

using EngineNamesTest = kernova_test::EngineTest;

TEST_F(EngineNamesTest, NamesLogicalFontsAndFamiliesOfAHostFont) {
  ASSERT_EQ(ASCatchToCode([] { CoreEnsureThreadGlobals(); }), 0u);
  CKVFontSet set = KVFontSetNew(1);
  auto match = set.FindFontSimple("DejaVuSans", kKVTechTrueType);
  ASSERT_TRUE(match.font.IsSet());
  char text[64];
  EXPECT_TRUE(KVFontDictCopyFamilyName(match.font, text, sizeof text));
  EXPECT_STREQ(text, "DejaVu Sans");
  EXPECT_TRUE(KVFontDictCopyStyleName(match.font, text, sizeof text));
  EXPECT_STREQ(text, "Book");
  // Size 8 keeps seven characters and a terminator, so the name is cut after the blank. With size
  // 1 no character fits and the copy reports false.
  EXPECT_TRUE(KVFontDictCopyFullName(match.font, text, 8));
  EXPECT_STREQ(text, "DejaVu ");
  EXPECT_FALSE(KVFontDictCopyFullName(match.font, text, 1));
  KVLogFontA logFont{};
  EXPECT_EQ(TesselSlot<KVFontDictGetWinLOGFONTProc>(
                GetKVFontDictProcs(), KVFontDictSlot::GetWinLOGFONT)(match.font.Get(), &logFont),
            nullptr);
  EXPECT_STREQ(logFont.faceName, "DejaVu Sans");
  EXPECT_EQ(logFont.weight, 400);
  EXPECT_EQ(KVFontGetWritingScript(match.font), 0);
  // DejaVuSans names the Windows Latin pages 1252 to 1258 and Mac Roman, no CJK page.
  EXPECT_EQ(KVFontGetNumCodePages(match.font), 10);
  EXPECT_EQ(KVFontGetNthCodePage(match.font, 0), 1252);
  CTesselSharedBuffer id = KVFontGetFontID(match.font);
  EXPECT_EQ(std::string(static_cast<const char*>(id.Data()), id.Size()),
            kernova_test::FixtureFolder() + "/DejaVuSans.ttf#0");

  CKVObjectRef families = KVFamilyListNew(set, 0);
  ASSERT_TRUE(families.IsSet());
  int32_t count = 0;
  ASSERT_EQ(TesselSlot<KVFamilyListGetNumFamsProc>(
                GetKVFamilyListProcs(), KVFamilyListSlot::GetNumFamilies)(families.Get(), &count),
            nullptr);
  bool found = false;
  // The loop doesn't stop at the first match, so the first font of each family is checked to be
  // set. The copy's result is tested before the text, which may still hold the previous family's
  // name.
  for (int32_t i = 0; i < count; ++i) {
    CKVFamily family = KVFamilyListGetNth(families, i);
    CKVFontDict font = family.GetNthFont(0);
    ASSERT_TRUE(font.IsSet());
    if (KVFontDictCopyFamilyName(font, text, sizeof text) && std::string(text) == "DejaVu Sans")
      found = true;
  }
  EXPECT_TRUE(found);
  ASCatchToCode([] { CoreDestroyThreadGlobals(); });
}

}  // namespace
