// Engine encodings of PDF fonts over the real engine: cmap choices of symbolic TrueType fonts,
// CMaps of Type 0 fonts, placeholder names, sharing through the thread's cache, and the text
// glyph check of host TrueType fonts.
#include "fonts/model/engine/engine_encodings.h"

#include <map>
#include <sstream>

#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "platform/kernova/testing/kernova_test_store.h"

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;

// Python run by the face maker on the opened font f. It replaces the whole cmap with a single
// (3,0) symbol subtable. Symbol fonts keep a byte code at 0xF000 plus the code, so 0x41 is entered
// as 0xF041 and a plain lookup of 0x41 in this table finds nothing.
const char kOnlySymbol[] =
    "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
    "t = CmapSubtable.newSubtable(4); t.platformID = 3; t.platEncID = 0; t.language = 0\n"
    "t.cmap = {0xF041: 'A'}; f['cmap'].tables = [t]";
// The same for a lone (1,0) Mac Roman subtable. Its format 0 is a byte table, so code 0x41 is
// entered as it stands, without the 0xF000 offset of the symbol form.
const char kOnlyMac[] =
    "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
    "t = CmapSubtable.newSubtable(0); t.platformID = 1; t.platEncID = 0; t.language = 0\n"
    "t.cmap = {0x41: 'A'}; f['cmap'].tables = [t]";

// Adds two probes to the started engine: Glyph follows a code through an encoding to a glyph of a
// font, and NameAt reads the glyph name an encoding gives a code. The tests use them because the
// built encoding is an opaque engine object.
class EngineEncodingsTest : public EngineDocTest {
 protected:
  // Makes a font instance from the font and the encoding under the identity matrix, then asks the
  // instance for the glyph of the code. The glyph number comes back as decimal text; "0" is glyph
  // 0, the missing glyph of a TrueType font.
  static std::string Glyph(const CKVFontDict& font, const CKVObjectRef& encoding, ASUns32 code) {
    const float matrix[6] = {1, 0, 0, 1, 0, 0};
    KVObject instance = nullptr;
    TesselSlot<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                    KVFontInstanceSlot::NewFontInstance)(
        &instance, font.Get(), matrix, encoding.Get(), nullptr);
    int32_t glyph = -1;
    TesselSlot<KVFontInstanceGetGlyphIDProc>(
        GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID)(instance, code, &glyph);
    // The temporary takes over the new instance and gives it up at the end of this statement, so
    // it must come after the glyph lookup. Without it the instance would outlive the test, and
    // TearDown expects no live engine objects.
    CKVObjectRef{instance, true};
    return std::to_string(glyph);
  }
  // A null text becomes an empty string, since a std::string must not be built from a null
  // pointer. A missing name therefore shows up as a failed comparison, not a crash.
  static std::string NameAt(const CKVObjectRef& encoding, ASInt32 code) {
    Tessel_NT_MT::CTesselStringAtom name = KVEncodingGetNthName(encoding, code);
    return name.Text() ? name.Text() : "";
  }
};

// One symbolic PDF font without /Encoding is paired in turn with three engine faces that differ in
// their cmap. The document stays the same, so a change in the key, the shareable flag or the glyph
// comes from the face alone.
TEST_F(EngineEncodingsTest, SymbolicTrueTypeFontsWithoutEncodingTakeTheirCmap) {
  Install({Face("SymThree", "Sym Three", "Regular", 0, 0, 0, kOnlySymbol),
           Face("SymMac", "Sym Mac", "Regular", 0, 0, 0, kOnlyMac),
           Face("SymNone", "Sym None", "Regular", 0, 0, 0, engine_env::kOnlyUnicodeFull)});
  StartFontSet();
  // Flags 4 is the Symbolic bit of a font descriptor. With the Nonsymbolic bit (32) in its place
  // the font would no longer be the symbolic case this test is about.
  const char* const desc =
      "<< /Type /FontDescriptor /FontName /Sym /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>";
  // The bodies become objects 10, 11 and so on in the order given, so the font is object 10 and
  // its descriptor 11. Putting a body in front of them would break both the reference and the
  // AcquireOk call below.
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FontDescriptor 11 0 R >>", desc});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_TRUE(font);
  // The last two columns go together. A face with a symbol or Mac subtable gives an encoding that
  // may be shared and that reaches a glyph for 0x41; the face with neither gives one that is not
  // shareable and leads 0x41 to glyph 0.
  const struct {
    const char* face;
    ASInt32 choice;
    bool shareable, glyph;
  } cases[] = {{"SymThree", kCmapChoiceSymbol, true, true},
               {"SymMac", kCmapChoiceMac, true, true},
               {"SymNone", kCmapChoiceNone, false, false}};
  for (const auto& c : cases) {
    CKVFontDict engineFont = Find(c.face);
    ASSERT_TRUE(engineFont.IsSet()) << c.face;
    PDFontEncodingKey key;
    ASBool shareable = false;
    CKVObjectRef encoding;
    // RaisedBy turns an error raised inside the calls into a code that can be compared, and 0
    // means nothing was raised. The results are captured by reference because the lambda only runs
    // the calls.
    ASSERT_EQ(RaisedBy([&] {
                PDFontEncodingKeyMake(engineFont, kKVTechTrueType, font, &key);
                encoding = PDFontBuildEngineEncoding(font, engineFont, kKVTechTrueType, &shareable);
              }),
              0u);
    EXPECT_EQ(key.cmapChoice, c.choice) << c.face;
    // The font dictionary has no /Encoding, so the key carries -1 in place of an encoding index
    // and the cmap choice is what tells the three faces apart here.
    EXPECT_EQ(key.encodingIndex, -1);
    EXPECT_EQ(shareable, c.shareable) << c.face;
    // Even the face without a usable cmap has to give an encoding object; what differs is the
    // glyph it leads to, not whether it exists.
    ASSERT_TRUE(encoding.IsSet()) << c.face;
    EXPECT_EQ(Glyph(engineFont, encoding, 0x41) != "0", c.glyph) << c.face;
  }
}

// Builds the encoding of one vertical Type 0 font for both technologies and reads back the name of
// the CMap that was chosen. Only the TrueType build replaces the V form by its H form; the CID
// build keeps the CMap the document names.
TEST_F(EngineEncodingsTest, AVerticalCMapIsLookedUpAsItsHorizontalForm) {
  if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
  // Done before the document is opened, because the font refers to the predefined CMap
  // UniJIS-UCS2-V by name alone and that name must be resolvable by the time the encoding is
  // built.
  poppler_cmaps::Install();
  // DejaVuSans merely serves as the engine font passed to the build. The document names it
  // nowhere, and the checks below look at the CMap and not at glyphs.
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Kid /Encoding /UniJIS-UCS2-V "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Kid /CIDSystemInfo << "
            "/Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> >>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_TRUE(font);
  for (ASInt32 mode : {kKVTechTrueType, kKVTechCID}) {
    ASBool shareable = false;
    CKVObjectRef encoding;
    ASSERT_EQ(RaisedBy([&] {
                encoding = PDFontBuildEngineEncoding(font, Find("DejaVuSans"), mode, &shareable);
              }),
              0u);
    ASSERT_TRUE(encoding.IsSet());
    EXPECT_TRUE(shareable);
    KVObject cmap = nullptr;
    ASSERT_EQ(TesselSlot<KVEncodingGetCMapProc>(GetKVEncodingProcs(), KVEncodingSlot::GetCMap)(
                  encoding.Get(), &cmap),
              nullptr);
    // The CMap handed out is a reference the test has to give back. The holder does so at the end
    // of each round, after the name has been read through the raw pointer.
    CKVObjectRef held(cmap, true);
    TesselAtom name = nullptr;
    TesselSlot<KVCMapGetNameProc>(GetKVCMapProcs(), KVCMapSlot::GetName)(cmap, &name);
    EXPECT_STREQ(TesselStringAtomText(name),
                 mode == kKVTechTrueType ? "UniJIS-UCS2-H" : "UniJIS-UCS2-V");
    // The name atom has no holder, so it is deleted by hand, and only after the comparison above
    // has read its text.
    TesselStringAtomDelete(name);
  }
  poppler_cmaps::Remove();
}

// Codes without a name, or named .notdef, come out as "space" in an ordinary font, while Symbol
// keeps .notdef. Both fonts use the same /Encoding object, so the base font is the only
// difference.
TEST_F(EngineEncodingsTest, MissingNamesBecomeSpaceExceptInSymbol) {
  StartFontSet();
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 12 0 R >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding 12 0 R >>",
                    "<< /Type /Encoding /Differences [1 /A 66 /.notdef 67 /C] >>"});
  ASSERT_TRUE(doc);
  PDFont helvetica = AcquireOk(doc, 10), symbol = AcquireOk(doc, 11);
  ASSERT_TRUE(helvetica && symbol);
  // The Differences array sets 1 to A, 66 to .notdef and 67 to C. Code 65 is not in it and takes A
  // from the base encoding, code 2 has no name in either place, and 66 loses the B of the base
  // encoding, which is why it reads "space" for Helvetica.
  const struct {
    PDFont font;
    ASInt32 code;
    const char* name;
  } cases[] = {{helvetica, 1, "A"},  {helvetica, 2, "space"}, {helvetica, 66, "space"},
               {helvetica, 67, "C"}, {helvetica, 65, "A"},    {symbol, 66, ".notdef"},
               {symbol, 1, "A"}};
  for (const auto& c : cases) {
    ASBool shareable = false;
    CKVObjectRef encoding;
    // An empty engine font is passed, so the names come from the PDF font and its Differences
    // alone.
    ASSERT_EQ(RaisedBy([&] {
                encoding =
                    PDFontBuildEngineEncoding(c.font, CKVFontDict(), kKVTechType1, &shareable);
              }),
              0u);
    ASSERT_TRUE(encoding.IsSet());
    EXPECT_EQ(NameAt(encoding, c.code), c.name) << c.code;
  }
}

// Two fonts with different base names but the same encoding data must give equal keys, and equal
// keys must lead to one engine encoding in the thread's cache with a use count for both users.
TEST_F(EngineEncodingsTest, EqualEncodingDataSharesOneEngineEncoding) {
  StartFontSet();
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 12 0 R >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding 12 0 R >>",
                    "<< /Type /Encoding /Differences [1 /A] >>"});
  ASSERT_TRUE(doc);
  PDFont first = AcquireOk(doc, 10), second = AcquireOk(doc, 11);
  ASSERT_TRUE(first && second);
  PDFontEncodingKey a, b;
  CKVObjectRef one, two;
  ASSERT_EQ(RaisedBy([&] {
              PDFontEncodingKeyMake(CKVFontDict(), kKVTechType1, first, &a);
              PDFontEncodingKeyMake(CKVFontDict(), kKVTechType1, second, &b);
              one = PDFontAcquireEngineEncoding(a, first, kKVTechType1, CKVFontDict());
              two = PDFontAcquireEngineEncoding(b, second, kKVTechType1, CKVFontDict());
            }),
            0u);
  // This compares the keys byte for byte, padding included, so PDFontEncodingKeyMake has to leave
  // no byte of the key undefined. A new field that differs between the two fonts would end the
  // sharing and fail here.
  ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.latin, 1);
  // The pointers are compared, not the contents: the second call must find the cached object
  // instead of building an equal one.
  EXPECT_EQ(one.Get(), two.Get());
  EXPECT_EQ(PDFontEngineEncodingUseCount(a), 2);
  // Each acquire has to be matched by one release. The count goes from 2 to 1 here and to 0 after
  // the release through b, which lowers the count seen through a because both keys name the same
  // entry.
  PDFontReleaseEngineEncoding(a);
  EXPECT_EQ(PDFontEngineEncodingUseCount(a), 1);
  PDFontReleaseEngineEncoding(b);
  EXPECT_EQ(PDFontEngineEncodingUseCount(a), 0);
}

// Checks whether a host TrueType font has the glyphs that a PDF font's encoding asks for, first
// with the full DejaVuSans and then with a cut that lacks one character.
TEST_F(EngineEncodingsTest, TextGlyphsOfAHostTrueTypeFont) {
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  // A subset without Eth (WinAnsi D0), read from its bytes; the two characters built on the
  // Eth glyph stay out too.
  const std::string noEth = (engine_env::Scratch() / "NoEth.ttf").string();
  // The ranges leave gaps at D0, 110 and 189 (hexadecimal). If one of the last two were kept, the
  // subsetter would keep the Eth glyph with it and the font would no longer lack the character
  // under test.
  ASSERT_TRUE(
      engine_env::Run("/usr/bin/python3 -m fontTools.subset '" + std::string(engine_env::kDejaVu) +
                      "' --unicodes=20-CF,D1-10F,111-188,18A-FFFF --name-IDs='*' --glyph-names "
                      "--notdef-outline --output-file='" +
                      noEth + "' 2>&1"));
  std::ifstream in(noEth, std::ios::binary);
  // The empty braces stand for the end-of-stream iterator, so the whole file is read.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  TesselContainer store = kernova_store::NewStore(bytes, 4096);
  CKVFontDict withoutEth(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  // The test drops its own reference to the store once the font is made. The font is used further
  // down, so it must hold whatever it still needs of the bytes itself.
  kernova_store::ReleaseStore(store);
  ASSERT_TRUE(withoutEth.IsSet());
  CKVFontDict dejaVu = Find("DejaVuSans");
  ASSERT_TRUE(dejaVu.IsSet());
  // One font for each source of the codes: WinAnsiEncoding, MacRomanEncoding and no /Encoding. The
  // full font passes for all three.
  PDDoc doc = Open({"<< /Type /Font /Subtype /TrueType /BaseFont /A /Encoding /WinAnsiEncoding >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /B /Encoding /MacRomanEncoding >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /C >>"});
  ASSERT_TRUE(doc);
  for (int object : {10, 11, 12}) {
    PDFont font = AcquireOk(doc, object);
    ASSERT_TRUE(font);
    EXPECT_TRUE(KVFontHasTextGlyphs(dejaVu, font)) << object;
  }
  // WinAnsiEncoding has Eth at D0, so the cut font fails for object 10. Mac Roman has no Eth, so
  // the same font passes for object 11; the answer depends on the encoding as well as on the face.
  EXPECT_FALSE(KVFontHasTextGlyphs(withoutEth, AcquireOk(doc, 10)));
  EXPECT_TRUE(KVFontHasTextGlyphs(withoutEth, AcquireOk(doc, 11)));
}

}  // namespace

namespace {

// When the glyph found through the Mac cmap disagrees with the name the document gives a code, the
// build still succeeds, and the disagreement is noted as a problem on the document.
TEST_F(EngineEncodingsTest, MacGlyphsThatDisagreeRecordAnInvalidEncoding) {
  StartFontSet();
  // DejaVuSans with one (1,0) cmap sending 0xDB (Euro in Mac Roman) to the glyph of "A".
  const std::string macOnly = (engine_env::Scratch() / "MacOnly.ttf").string();
  ASSERT_TRUE(engine_env::Run(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
      "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
      "f = TTFont('" +
      std::string(engine_env::kDejaVu) +
      "')\n"
      "t = CmapSubtable.newSubtable(0); t.platformID = 1; t.platEncID = 0; t.language = 0\n"
      "t.cmap = {0x41: 'A', 0xDB: 'A'}; f['cmap'].tables = [t]; f.save('" +
      macOnly + "')\" 2>&1"));
  std::ifstream in(macOnly, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  TesselContainer store = kernova_store::NewStore(bytes, 65536);
  CKVFontDict mac(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  kernova_store::ReleaseStore(store);
  ASSERT_TRUE(mac.IsSet());
  const struct {
    const CKVFontDict font;
    bool problem;
  } cases[] = {{mac, true}, {Find("DejaVuSans"), false}};
  InstallFile(engine_env::kDejaVu);
  for (const auto& c : cases) {
    // A new document for each case keeps the problems of one from being counted in the other.
    // Differences names code 219 Euro; 219 is 0xDB, the code that the Mac-only face sends to the
    // glyph of "A", so name and glyph disagree.
    PDDoc doc =
        Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Mac /Encoding 11 0 R "
              "/FirstChar 32 /LastChar 32 /Widths [500] /FontDescriptor 12 0 R >>",
              "<< /Type /Encoding /Differences [219 /Euro] >>",
              "<< /Type /FontDescriptor /FontName /Mac /Flags 32 /FontBBox [0 -200 1000 "
              "900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"});
    ASSERT_TRUE(doc);
    PDFont font = AcquireOk(doc, 10);
    ASSERT_TRUE(font);
    ASBool shareable = false;
    ASSERT_EQ(
        RaisedBy([&] { PDFontBuildEngineEncoding(font, c.font, kKVTechTrueType, &shareable); }),
        0u);
    const std::vector<ASErrorCode> problems = Problems(doc);
    // Counts this one code instead of comparing the whole list, so unrelated problems do not
    // disturb the result. Exactly one is expected, not one for each lookup.
    EXPECT_EQ(std::count(problems.begin(), problems.end(), 0x20030070u), c.problem ? 1 : 0);
    if (c.problem) {
      // Index 0 requires this problem to be the first one recorded. Its text has to contain the
      // font's name, Mac.
      EXPECT_NE(ProblemText(doc, 0).find("Mac"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// Compares the built-in table with the encoding stored in a real dingbat font. It needs no engine,
// so it is a plain TEST, and it checks HaveFixtures itself because no SetUp does so.
TEST(DingbatNames, EqualTheBuiltInEncodingOfTheDingbatFace) {
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/D050000L.t1";
  if (!std::filesystem::exists(t1) || !engine_env::HaveFixtures())
    GTEST_SKIP() << "fonts-urw-base35 or python3-fonttools is missing";
  std::string out;
  // Prints "code:name" pairs in ascending code order and leaves out .notdef. The table is written
  // out in the same form below, so its entries must be in code order too, not merely have the
  // right contents.
  ASSERT_TRUE(engine_env::Run(
      "/usr/bin/python3 -c \"from fontTools.t1Lib import T1Font\n"
      "f = T1Font('" +
          t1 +
          "'); f.parse(); e = f.font['Encoding']\n"
          "print(' '.join('%d:%s' % (c, n) for c, n in enumerate(e) if n != '.notdef'))\"",
      &out));
  std::string ours;
  for (const PDFontDingbatName& d : kPDFontDingbatNames)
    ours += (ours.empty() ? "" : " ") + std::to_string(d.code) + ":" + d.name;
  EXPECT_EQ(ours + "\n", out);
  EXPECT_EQ(kPDFontDingbatNames[0].code, 32);
  EXPECT_STREQ(kPDFontDingbatNames[kPDFontDingbatCount - 1].name, "a191");
}

}  // namespace

namespace {

// Ghostscript's glyph-name decoding table gives the Unicode value of every dingbat name; the Pi
// font names its glyphs after those values.
TEST(PiGlyphNames, FollowTheUnicodeValuesOfTheDingbats) {
  std::string found;
  if (!engine_env::Run(
          "ls /usr/share/ghostscript/*/Resource/Decoding/Unicode 2>/dev/null | head -1", &found) ||
      found.empty())
    GTEST_SKIP() << "Ghostscript's resources are missing";
  // The shell output ends with a newline, which would make the path wrong. If nothing but newlines
  // came back, npos + 1 wraps to 0 and the string is emptied.
  found.erase(found.find_last_not_of("\n") + 1);
  std::ifstream in(found);
  std::map<std::string, std::string> unicode;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string value, name;
    // Only lines that begin with a hexadecimal value in the form 16#2701 count. The prefix is cut
    // off below, which leaves "2701", and emplace keeps the first value listed for a name.
    if (!(words >> value) || value.rfind("16#", 0) != 0) continue;
    while (words >> name) unicode.emplace(name, value.substr(3));
  }
  int named = 0;
  for (const PDFontDingbatName& d : kPDFontDingbatNames) {
    EXPECT_EQ(PDFontDingbatCode(d.name), d.code);
    // Space is left out because the Pi name of code 32 is "space" and not a "uni" name.
    if (std::string(d.name) == "space") continue;
    // This has to stop the test before the lookup below, since operator[] would quietly add an
    // empty value for a missing name.
    ASSERT_TRUE(unicode.count(d.name)) << d.name;
    EXPECT_EQ(PDFontPiGlyphName(d.code), "uni" + unicode[d.name]) << d.code;
    ++named;
  }
  // Guards the size of the table: 201 names besides space must have gone through the comparison.
  EXPECT_EQ(named, 201);
  EXPECT_STREQ(PDFontPiGlyphName(33), "uni2701");
  EXPECT_STREQ(PDFontPiGlyphName(37), "uni260E");
  EXPECT_STREQ(PDFontPiGlyphName(254), "uni27BE");
  // Codes without a dingbat get "space", as code 32 does. A null comes back only past the byte
  // range, as for 256 below, so callers with a code of 0 to 255 have a name to use.
  for (ASInt32 code : {0, 32, 127, 160, 240, 255}) EXPECT_STREQ(PDFontPiGlyphName(code), "space");
  EXPECT_EQ(PDFontPiGlyphName(256), nullptr);
  EXPECT_EQ(PDFontDingbatCode("a0"), -1);
}

// When the Pi font stands in for ZapfDingbats, the encoding has to carry the names of that font's
// glyphs; with another engine font the document's own names must stay.
TEST_F(EngineEncodingsTest, ZapfDingbatsServedByThePiFontTakesItsNames) {
  // The face is cut from DejaVuSans under the Pi font's name, so the name is what makes the engine
  // font count as the Pi font.
  Install({Face(kPDFontPiFontName, kPDFontPiFontName)});
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding 12 0 R >>",
                    "<< /Type /Encoding /Differences [65 /a1 /a4 /notADingbat] >>"});
  ASSERT_TRUE(doc);
  PDFont plain = AcquireOk(doc, 10), differences = AcquireOk(doc, 11);
  ASSERT_TRUE(plain && differences);
  CKVFontDict pi = Find(kPDFontPiFontName), other = Find("DejaVuSans");
  ASSERT_TRUE(pi.IsSet() && other.IsSet());
  // For the second row, a1 is the name at code 33 and a4 the name at 37, so codes 65 and 66 get
  // uni2701 and uni260E, the Pi names of 33 and 37. The name notADingbat has no such code, and 67
  // takes the Pi name of 67 itself.
  const struct {
    PDFont font;
    const CKVFontDict* engine;
    bool predefined;
    std::vector<std::pair<ASInt32, const char*>> names;
  } cases[] = {
      // The Pi font's own names at every code.
      {plain, &pi, false, {{33, "uni2701"}, {37, "uni260E"}, {32, "space"}, {0, "space"}}},
      // Dingbat names move to the Pi name of their standard code; other names take the code's.
      {differences, &pi, false, {{65, "uni2701"}, {66, "uni260E"}, {67, PDFontPiGlyphName(67)}}},
      // Another engine font: no encoding data gives the predefined encoding, names stay.
      {plain, &other, true, {}},
      {differences, &other, false, {{65, "a1"}, {66, "a4"}, {67, "notADingbat"}}},
  };
  for (const auto& c : cases) {
    ASBool shareable = false;
    CKVObjectRef encoding;
    PDFontEncodingKey key;
    ASSERT_EQ(RaisedBy([&] {
                PDFontEncodingKeyMake(*c.engine, kKVTechTrueType, c.font, &key);
                encoding =
                    PDFontBuildEngineEncoding(c.font, *c.engine, kKVTechTrueType, &shareable);
              }),
              0u);
    ASSERT_TRUE(encoding.IsSet());
    // The table holds pointers to the two local fonts, so comparing addresses is enough to tell
    // which engine font the row uses.
    EXPECT_EQ(key.pi, c.engine == &pi ? 1 : 0);
    // The predefined encoding is the one result here that is not marked shareable.
    EXPECT_EQ(shareable, !c.predefined);
    for (const auto& [code, name] : c.names) EXPECT_EQ(NameAt(encoding, code), name) << code;
  }
}

}  // namespace

namespace {

// Codes with the same glyph name end up with one value, the first non-zero one in code order. A
// stands at 1, 65 and 66 with the values 0, 5 and 9, so all three become 5 and the 9 is lost.
TEST_F(EngineEncodingsTest, CodesSharingAGlyphNameShareTheFirstNonZeroValue) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 11 0 R >>",
                    "<< /Type /Encoding /Differences [1 /A 66 /A 200 /B] >>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_TRUE(font);
  // The function gets a bare pointer without a length, so the table has to hold an entry for each
  // of the 256 codes.
  std::vector<ASInt32> values(256, 0);
  values[65] = 5;   // StandardEncoding's A, the first A with a value
  values[66] = 9;   // A by Differences
  values[67] = 3;   // C
  values[200] = 0;  // B by Differences; the base B at 66 was replaced
  values[0] = 4;    // no name
  ASSERT_EQ(RaisedBy([&] { EncodingCollapseGlyphCodes(font, values.data()); }), 0u);
  // Code 0 has no name and keeps its 4, so nameless codes are not merged with others. Code 200 is
  // the only B left and has nowhere to take a value from, so it stays 0.
  const std::pair<int, ASInt32> expected[] = {{1, 5}, {65, 5}, {66, 5}, {67, 3}, {200, 0}, {0, 4}};
  for (const auto& [code, value] : expected) EXPECT_EQ(values[code], value) << code;
}

}  // namespace
