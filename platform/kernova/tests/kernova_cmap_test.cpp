// CMaps of the engine: found by name in the library's CMap folders, and encodings that read
// multi-byte codes through them, checked against the CMap file read by a script of the test's own.
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

// The CID that the cidrange and cidchar rows of a CMap file give a code of a length.
int32_t CidInFile(const std::string& path, uint32_t code, int length) {
  // A range row gives its first CID plus the distance from its low code: for a row <20> <7e> 231,
  // code 0x41 gives 231 + 65 - 32 = 264. The number of hex digits must be twice the byte length,
  // so a one-byte row never answers for a two-byte code of the same value. Single-character rows
  // are read last and override the ranges. A code in no row prints 0.
  const std::string script =
      "import re, sys\n"
      "text = open(sys.argv[1], encoding='latin-1').read()\n"
      "code, length = int(sys.argv[2]), int(sys.argv[3])\n"
      "cid = 0\n"
      "for block in re.findall(r'begincidrange(.*?)endcidrange', text, re.S):\n"
      "  for lo, hi, c in re.findall(r'<([0-9a-fA-F]+)>\\s*<([0-9a-fA-F]+)>\\s*(\\d+)', block):\n"
      "    if len(lo) == 2 * length and int(lo, 16) <= code <= int(hi, 16):\n"
      "      cid = int(c) + code - int(lo, 16)\n"
      "for block in re.findall(r'begincidchar(.*?)endcidchar', text, re.S):\n"
      "  for lo, c in re.findall(r'<([0-9a-fA-F]+)>\\s*(\\d+)', block):\n"
      "    if len(lo) == 2 * length and int(lo, 16) == code: cid = int(c)\n"
      "print(cid)\n";
  const std::string file = FixtureFolder() + "/cid.py";
  // The unnamed stream closes at the end of this statement, so the script is fully on disk before
  // Python starts.
  std::ofstream(file) << script;
  std::string out;
  if (!Run("/usr/bin/python3 '" + file + "' '" + path + "' " + std::to_string(code) + " " +
               std::to_string(length),
           &out))
    return -1;
  return std::atoi(out.c_str());
}

// Adds the installed CMap folders to the running engine for the length of one test, and skips the
// test where the CMap files are not present.
class EngineCMapTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The skip leaves SetUp before Install, but TearDown still runs, so Remove is also called when
    // nothing was installed.
    if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
    poppler_cmaps::Install();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp; the base class then stops the engine and checks that
    // no object is left.
    poppler_cmaps::Remove();
    EngineTest::TearDown();
  }
};

// Follows one map from its name through an encoding to glyph indices, and compares these with CIDs
// read from the same file outside the engine.
TEST_F(EngineCMapTest, CodesOfOneToTwoBytesGiveTheCIDsOfTheFile) {
  CKVFontSet set = KVFontSetNew(1);
  CKVObjectRef cmap(set.FindCMap("90ms-RKSJ-H"), true);
  ASSERT_TRUE(cmap.IsSet());
  TesselAtom name = nullptr;
  ASSERT_EQ(TesselSlot<KVCMapGetNameProc>(GetKVCMapProcs(), KVCMapSlot::GetName)(cmap.Get(), &name),
            nullptr);
  EXPECT_STREQ(TesselStringAtomText(name), "90ms-RKSJ-H");
  // Released here because the base TearDown expects the binder's audit to be empty.
  TesselStringAtomDelete(name);
  CKVObjectRef encoding(KVEncodingNewFromKVCMap(cmap.Get()), true);
  ASSERT_TRUE(encoding.IsSet());
  // The glyph index of a TrueType font under a CMap is the CID.
  TesselContainer store = NewStore(ReadFile(Fixture("DejaVuSans.ttf")), 4096);
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  // The test's reference to the store goes before any glyph is looked up, so the font has to work
  // without it.
  ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  const std::string file = std::string(poppler_cmaps::kFolders[0]) + "/90ms-RKSJ-H";
  // One-byte and two-byte codes are mixed on purpose, as the map has to tell them apart by length.
  const struct {
    uint32_t code;
    int length;
  } cases[] = {{0x41, 1}, {0x20, 1}, {0x8140, 2}, {0x8260, 2}, {0x889F, 2}};
  for (const auto& c : cases) {
    const int32_t cid = CidInFile(file, c.code, c.length);
    // Stops on -1, when the script failed, and on 0, when no row holds the code; otherwise a
    // missing glyph could match a missing CID.
    ASSERT_GT(cid, 0) << std::hex << c.code;
    EXPECT_EQ(GlyphOf(font.Get(), encoding.Get(), c.code), cid) << std::hex << c.code;
  }
  // A lead byte alone is no code of the map.
  EXPECT_EQ(GlyphOf(font.Get(), encoding.Get(), 0x81), 0);
  // The map stays with an instance made over the encoding.
  CKVObjectRef instance(KVEncodingNewInstance(cmap.Get(), 0, nullptr, 0, -1, -1, -1, -1, 0), true);
  // With the test's own reference dropped, the instance must still be able to map codes.
  cmap.Reset();
  EXPECT_EQ(GlyphOf(font.Get(), instance.Get(), 0x8140), CidInFile(file, 0x8140, 2));
}

TEST_F(EngineCMapTest, VerticalNamesAndMissingMaps) {
  CKVFontSet set = KVFontSetNew(1);
  const struct {
    const char* name;
    int32_t direction;
  } cases[] = {{"UniJIS-UCS2-V", 1}, {"UniJIS-UCS2-H", 0}, {"Identity-V", 1}};
  for (const auto& c : cases) {
    CKVObjectRef cmap(set.FindCMap(c.name), true);
    ASSERT_TRUE(cmap.IsSet()) << c.name;
    // Starts at a value that is no direction, so a proc that returns without writing its answer
    // fails the comparison.
    int32_t direction = -1;
    EXPECT_EQ(TesselSlot<KVCMapGetWritingDirectionProc>(GetKVCMapProcs(),
                                                        KVCMapSlot::GetWritingDirection)(
                  cmap.Get(), &direction),
              nullptr);
    EXPECT_EQ(direction, c.direction) << c.name;
  }
  // Names that are no file of the folders, or that would leave them, find nothing.
  for (const char* name : {"NoSuchMap-H", "../Adobe-Japan1/H", ""}) {
    EXPECT_EQ(set.FindCMap(name), nullptr) << name;
    // Taking the error also clears it, so each name has to raise its own.
    EXPECT_TRUE(TakeError()) << name;
  }
  EXPECT_EQ(KVEncodingNewFromKVCMap(nullptr), nullptr);
  EXPECT_TRUE(TakeError());
}

TEST_F(EngineCMapTest, PredefinedAnswersNameIdentityEncodings) {
  CKVFontSet set = KVFontSetNew(1);
  // Asks an encoding which predefined one it is, starting from -1 so that an unwritten answer is
  // noticed.
  auto which = [](KVObject encoding) {
    int32_t answer = -1;
    EXPECT_EQ(TesselSlot<KVEncodingGetWhichPreDefinedProc>(GetKVEncodingProcs(),
                                                           KVEncodingSlot::GetWhichPreDefined)(
                  encoding, &answer),
              nullptr);
    return answer;
  };
  for (const char* name : {"Identity-H", "Identity-V", "90ms-RKSJ-H"}) {
    CKVObjectRef cmap(set.FindCMap(name), true);
    ASSERT_TRUE(cmap.IsSet()) << name;
    CKVObjectRef encoding(KVEncodingNewFromKVCMap(cmap.Get()), true);
    // The first letter separates the two Identity maps, horizontal and vertical alike, from the
    // named map, which is expected to answer 0.
    EXPECT_EQ(which(encoding.Get()), name[0] == 'I' ? kKVEncodingIdentity : 0) << name;
  }
  CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
  EXPECT_EQ(which(winAnsi.Get()), kKVEncodingWinAnsi);
  CKVObjectRef builtin(KVEncodingNewFromPreDefEncoding(kKVEncodingBuiltin), true);
  // The built-in encoding also answers 0, so 0 does not tell it from an encoding over a named map.
  EXPECT_EQ(which(builtin.Get()), 0);
}

// Code-page encodings draw the code page's characters through the font's Unicode cmap.
TEST_F(EngineCMapTest, CodePageEncodingsGoThroughTheUnicodeCmap) {
  if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is missing";
  std::string ids;
  // Run is qualified because the test class inherits a private member of that name from
  // GoogleTest, which would be found first. The script prints the glyphs of A, S with caron, the
  // euro sign and Cyrillic Ya, in the order in which they are read below.
  ASSERT_TRUE(kernova_test::Run("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; "
                  "f = TTFont('" + Fixture("DejaVuSans.ttf") + "'); c = f.getBestCmap(); "
                  "print(*[f.getGlyphID(c[u]) for u in (0x41, 0x160, 0x20AC, 0x42F)])\"",
                  &ids));
  std::istringstream in(ids);
  int32_t a = 0, scaron = 0, euro = 0, ya = 0;
  in >> a >> scaron >> euro >> ya;
  TesselContainer store = NewStore(ReadFile(Fixture("DejaVuSans.ttf")), 4096);
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  // The same character is reached from different pages: the euro sign is 0x80 in 1252 and 0xDB in
  // -10000, and both must give the one glyph that fontTools reports for U+20AC.
  const struct {
    int32_t codePage;
    uint32_t code;
    int32_t glyph;
  } cases[] = {{1252, 0x41, a},   {1252, 0x8A, scaron}, {1252, 0x80, euro},
               {1251, 0xDF, ya},  {-10000, 0xDB, euro}, {1252, 0x81, 0},
               {932, 0x82A0, 0}};  // 0x81 is no character of 1252; DejaVu has no hiragana
  for (const auto& c : cases) {
    CKVObjectRef encoding(KVEncodingNewFromCodePage(c.codePage), true);
    ASSERT_TRUE(encoding.IsSet()) << c.codePage;
    EXPECT_EQ(GlyphOf(font.Get(), encoding.Get(), c.code), c.glyph) << c.codePage << " " << c.code;
  }
  // An unknown code page gives no encoding and leaves a pending error, unlike an unmapped code,
  // which gives glyph 0.
  EXPECT_FALSE(CKVObjectRef(KVEncodingNewFromCodePage(12345), true).IsSet());
  EXPECT_TRUE(TakeError());
}

}  // namespace
}  // namespace kernova_test
