// The font list and font finding over the real engine: registration rules, the kind rules of
// finding by name, the filters of CJK finding, the last-resort font and the CJK engine font of a
// CID-keyed font.
#include <cmath>

#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/tests/engine_binding_env.h"

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;
using Tessel_NT_MT::CTesselStringAtom;

// The entry of (name, kind): "" when absent, else its flag and the PostScript name of its font.
std::string Entry(const char* name, ASInt32 kind) {
  const FontIndexEntry* e = FontIndexCacheFind(CTesselStringAtom(name), kind);
  if (!e) return "";
  const CTesselSharedBuffer* id = FontIndexCacheFindBlock(CTesselStringAtom(name), kind);
  // The font ID is built from its size, since it is not taken to be null-terminated. An entry
  // without an ID block still gives its flag and a space.
  const std::string text = id ? std::string(static_cast<const char*>(id->Data()), id->Size()) : "";
  // Keeps what follows the last slash, as in "KeyA-Regular.ttf#0". With no slash, npos + 1 wraps
  // to 0 and the whole text stays.
  return std::to_string(e->flag) + " " + text.substr(text.find_last_of('/') + 1);
}

class FontFindTest : public EngineDocTest {};

// The two faces lie in different files, so the file name in an entry tells which font it holds
// after each registration.
TEST_F(FontFindTest, RegistrationByFamilyAndStyle) {
  Install({{"KeyA-Regular", "Key A"}, {"KeyB-Regular", "Key B"}});
  StartFontSet();
  CKVFontDict a = Find("KeyA-Regular"), b = Find("KeyB-Regular");
  ASSERT_TRUE(a.IsSet() && b.IsSet());
  // "Medium" registers the plain family with flag 0 and "Regular" does so with flag 1. "Bold
  // Italic" is joined to the family after a comma, without its space. A leading @ and inner spaces
  // are dropped from "@X Y", while the family with style "Black" gets no entry.
  ASSERT_EQ(RaisedBy([&] {
              FontListRegisterFace(a, "Fam", "Medium", 1);
              FontListRegisterFace(a, "Black Fam", "Black", 1);
              FontListRegisterFace(a, "Key", "Bold Italic", 1);
              FontListRegisterFace(a, "@X Y", nullptr, 1);
              FontListRegisterFace(a, "Reg", "Regular", 1);
            }),
            0u);
  EXPECT_EQ(Entry("Fam", 1), "0 KeyA-Regular.ttf#0");
  EXPECT_EQ(Entry("BlackFam", 1), "");
  EXPECT_EQ(Entry("Black Fam", 1), "");
  EXPECT_EQ(Entry("Key,BoldItalic", 1), "1 KeyA-Regular.ttf#0");
  EXPECT_EQ(Entry("XY", 1), "0 KeyA-Regular.ttf#0");
  EXPECT_EQ(Entry("Reg", 1), "1 KeyA-Regular.ttf#0");
  // A flag-0 registration replaces a flag-1 entry; a flag-1 one leaves a flag-0 entry alone
  // unless the font set names another font.
  ASSERT_EQ(RaisedBy([&] {
              FontListRegisterName("Reg", b, 0, 1);
              FontListRegisterName("Fam", b, 1, 1);
            }),
            0u);
  EXPECT_EQ(Entry("Reg", 1), "0 KeyB-Regular.ttf#0");
  EXPECT_EQ(Entry("Fam", 1), "0 KeyA-Regular.ttf#0");
  // The font set knows KeyA-Regular by that name: the entry follows it, with the new flag.
  ASSERT_EQ(RaisedBy([&] {
              // Both calls pass KeyB's font, yet the entry ends up with KeyA's file.
              FontListRegisterName("KeyA-Regular", b, 0, 1);
              FontListRegisterName("KeyA-Regular", b, 1, 1);
            }),
            0u);
  EXPECT_EQ(Entry("KeyA-Regular", 1), "1 KeyA-Regular.ttf#0");
  // Kind 0 removes the name's kind-1 entry.
  ASSERT_EQ(RaisedBy([&] { FontListRegisterName("Reg", a, 0, 0); }), 0u);
  EXPECT_EQ(Entry("Reg", 1), "");
  EXPECT_EQ(Entry("Reg", 0), "0 KeyA-Regular.ttf#0");
  // Any kind finds the lowest.
  CKVFontDict found;
  // Only the kind-0 entry of "Reg" is left at this point, so that is the one found.
  EXPECT_TRUE(FontListLookup("Reg", kKVAnyKind, &found));
  EXPECT_EQ(NameOf(found), "KeyA-Regular");
  EXPECT_FALSE(FontListLookup("Nothing", kKVAnyKind, &found));
}

// Whether a face is found depends on the font that asks as well as on the name.
TEST_F(FontFindTest, FindingByNameFollowsTheKindRules) {
  Install({{"TTOnly", "TT Only"},
           {"JLatin", "J Latin", "Regular", 1, 0, 0, engine_env::kOnlyUnicodeFull},
           {"JLatinMac", "J Latin Mac", "Regular", 1}});
  StartFontSet();
  Register({"TTOnly", "JLatin", "JLatinMac"});
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /TTOnly /Encoding /MacRomanEncoding >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /TTOnly /Encoding /WinAnsiEncoding >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /JLatin >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /JLatinMac >>",
                    "<< /Type /Font /Subtype /TrueType /BaseFont /TTOnly >>"});
  ASSERT_TRUE(doc);
  // TTOnly is refused to a Type 1 font with MacRomanEncoding but given to one with WinAnsiEncoding
  // and to a TrueType font. JLatin and JLatinMac are set up alike but for kOnlyUnicodeFull, and
  // that one is refused. An empty found means no font.
  const struct {
    int object;
    const char* name;
    const char* found;
  } cases[] = {{10, "TTOnly", ""},       {11, "TTOnly", "TTOnly"},
               {12, "JLatin", ""},       {13, "JLatinMac", "JLatinMac"},
               {14, "TTOnly", "TTOnly"}, {14, "Missing", ""}};
  for (const auto& c : cases) {
    PDFont font = AcquireOk(doc, c.object);
    ASSERT_TRUE(font);
    CKVFontDict found;
    // A miss gives an unset font and raises nothing.
    ASSERT_EQ(RaisedBy([&] { found = PDFontFindEngineFontByName(font, c.name); }), 0u);
    EXPECT_EQ(NameOf(found), c.found) << c.object << " " << c.name;
  }
}

TEST_F(FontFindTest, CJKFindingFiltersPanCJKAndBig5Faces) {
  Install({{"PanCJK", "Pan CJK", "Regular", 0xF},
           {"Big5Yes", "Big5 Yes", "Regular", 0x8, 0, 0, engine_env::kAddU5029},
           {"Big5No", "Big5 No", "Regular", 0x8},
           {"JPlain", "J Plain", "Regular", 0x1},
           {"JLocked", "J Locked", "Regular", 0x1, 0, 0x0200}});
  StartFontSet();
  Register({"PanCJK", "Big5Yes", "Big5No", "JPlain", "JLocked"});
  // PanCJK and Big5No are refused even without the check, so those two filters do not depend on
  // it. Big5Yes passes thanks to kAddU5029. JLocked, which has 0x0200 where JPlain has 0, is
  // refused only when the check is asked for.
  const struct {
    const char* name;
    bool check;
    bool found;
  } cases[] = {{"PanCJK", false, false}, {"Big5Yes", true, true},  {"Big5No", false, false},
               {"JPlain", true, true},   {"JLocked", true, false}, {"JLocked", false, true}};
  for (const auto& c : cases) {
    ASInt32 flag = 0;
    CKVFontDict found;
    ASSERT_EQ(RaisedBy([&] { found = FontListFindCJK(c.name, true, c.check, &flag); }), 0u);
    EXPECT_EQ(found.IsSet(), c.found) << c.name;
    // The flag stays 0 for outline faces, found or not.
    EXPECT_EQ(flag, 0) << c.name;
  }
}

TEST_F(FontFindTest, ABitmapOnlyFaceOnlyWithoutTheCheckAndOutsideTheRefusedNames) {
  engine_env::WriteBitmapFace(folder_);
  StartFontSet();
  // The host face, registered under two names.
  CKVFontDict bitmap = Find("Tiny", kKVTechOther);
  ASSERT_TRUE(bitmap.IsSet());
  // One face under two names: a difference between their results can come only from the name.
  ASSERT_EQ(RaisedBy([&] {
              FontListRegisterName("TinyBitmap", bitmap, 0, kKVTechOther);
              FontListRegisterName("Osaka-Mono", bitmap, 0, kKVTechOther);
            }),
            0u);
  // The TinyBitmap rows change one switch at a time from the single combination that finds it.
  // Osaka-Mono uses that same combination and is still refused.
  const struct {
    const char* name;
    bool tech3, check, found;
  } cases[] = {{"TinyBitmap", true, false, true},
               {"TinyBitmap", true, true, false},
               {"TinyBitmap", false, false, false},
               {"Osaka-Mono", true, false, false}};
  for (const auto& c : cases) {
    ASInt32 flag = 0;
    CKVFontDict found;
    ASSERT_EQ(RaisedBy([&] { found = FontListFindCJK(c.name, c.tech3, c.check, &flag); }), 0u);
    EXPECT_EQ(found.IsSet(), c.found) << c.name << c.tech3 << c.check;
    // A bitmap face that is found sets the flag to 1; a refusal leaves it at 0.
    EXPECT_EQ(flag, c.found ? 1 : 0) << c.name;
  }
}

TEST_F(FontFindTest, TheLastResortFontIsTheStandardSansOrTheFirstFontOfTheList) {
  // This is the only face installed, so no standard sans is there and the search falls to the
  // first font of the list.
  InstallFile(engine_env::kDejaVu);
  StartFontSet();
  Register({"DejaVuSans"});
  CKVFontDict first, again;
  ASSERT_EQ(RaisedBy([&] { FontListLastResortFont(&first); }), 0u);
  EXPECT_EQ(NameOf(first), "DejaVuSans");
  ASSERT_EQ(RaisedBy([&] { FontListLastResortFont(&again); }), 0u);
  // The second call must give the very same dictionary, not merely an equal one.
  EXPECT_EQ(again.Get(), first.Get());
}

TEST_F(FontFindTest, TheLastResortFontIsHelveticaWithTheStandardFaces) {
  const char* const nimbus = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  if (!std::filesystem::exists(nimbus)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  InstallFile(engine_env::kDejaVu);
  InstallFile(nimbus);
  // With DejaVuSans first, a search that merely took the head of the list would give the wrong
  // font here.
  StartFontSet();
  // The list filled with the folder's faces, DejaVuSans first, and the standard name the engine
  // lists for the Nimbus face.
  Register({"DejaVuSans", "NimbusSans-Regular", "Helvetica"});
  CKVFontDict font;
  ASSERT_EQ(RaisedBy([&] { FontListLastResortFont(&font); }), 0u);
  // The font ID carries the file, so it shows which face answers whatever name it was registered
  // under.
  const CTesselSharedBuffer id = KVFontGetFontID(font);
  ASSERT_TRUE(id.Get());
  const std::string text(static_cast<const char*>(id.Data()), id.Size());
  EXPECT_EQ(text.substr(text.find_last_of('/') + 1), "NimbusSans-Regular.t1#0");
}

// A Type 0 font over a CIDFontType2 descendant of a collection, without an embedded program.
std::string Type0(const char* name) {
  // The descendant is always object 11, and Kid refers to object 12 for its descriptor, so the
  // bodies must be opened in the order Type0, Kid, Descriptor.
  return std::string("<< /Type /Font /Subtype /Type0 /BaseFont /") + name +
         " /Encoding /Identity-H /DescendantFonts [11 0 R] >>";
}
std::string Kid(const char* name, const char* ordering) {
  return std::string("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /") + name +
         " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering +
         ") /Supplement 2 >> /FontDescriptor 12 0 R >>";
}
std::string Descriptor(const char* name, int flags) {
  // The ascent of 1000 and descent of -200 feed the baselines expected in the CJK test, so they
  // must change together.
  return std::string("<< /Type /FontDescriptor /FontName /") + name + " /Flags " +
         std::to_string(flags) +
         " /FontBBox [0 -200 1000 1000] /ItalicAngle 0 /Ascent 1000 /Descent -200 "
         "/CapHeight 700 /StemV 80 >>";
}

// Three ways to a font: the exact name, the name with a style suffix, and an unknown name that
// falls back on the row set for code page 932.
TEST_F(FontFindTest, CJKEngineFontsByNameByStyleAndBySubstitution) {
  Install({{"TestGo-W5", "Test Go", "Regular", 0x1}});
  StartFontSet();
  Register({"TestGo-W5"});
  static const HostCJKSourceEntry rows[] = {{"TestGo-W5", nullptr, {8, 1, 2, 11, 5}, 0x10}};
  HostCJKSetTableForTest(932, rows, 1);
  // The box of the face, for the baseline of a substitute.
  std::string box;
  // Reads the vertical extent of the face from its head table, divided by the units per em, so
  // that the expected baseline follows the installed file.
  ASSERT_TRUE(engine_env::Run(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = TTFont('" +
          (engine_env::Scratch() / "faces" / "TestGo-W5.ttf").string() +
          "'); h = f['head']; print(h.yMin / h.unitsPerEm, h.yMax / h.unitsPerEm)\"",
      &box));
  double y0 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%lf %lf", &y0, &y1), 2);
  // Baselines are in ems. A font found by name takes its baseline from the PDF descriptor, with
  // the sign turned: -56 / 1000 becomes 0.056. A substitute takes it from its own box: one from
  // -0.2 to 1.0 would give -0.2 + 0.88 * 1.2 = 0.856.
  const struct {
    const char* pdfName;
    const char* engineName;
    int foundByName;
    double baseline;
  } cases[] = {
      // Ascent 1000, descent -200: the derived origin is 1000 - 0.88 * 1200 = -56.
      {"TestGo-W5", "TestGo-W5", 1, 0.056},
      {"TestGo-W5,Bold", "TestGo-W5,Bold", 1, 0.056},
      {"Unknown-Gothic", "TestGo-W5", 0, y0 + 0.88 * (y1 - y0)},
  };
  for (const auto& c : cases) {
    PDDoc doc = Open({Type0(c.pdfName), Kid(c.pdfName, "Japan1"),
                      Descriptor(c.pdfName, 4)});
    ASSERT_TRUE(doc);
    PDFont font = AcquireOk(doc, 10);
    ASSERT_TRUE(font);
    PDFontCJKFindResult result{};
    CKVFontDict found;
    ASSERT_EQ(RaisedBy([&] { found = PDFontFindCJKEngineFont(font, true, false, &result); }), 0u)
        << c.pdfName;
    ASSERT_TRUE(found.IsSet()) << c.pdfName;
    EXPECT_STREQ(result.fontName, c.engineName);
    EXPECT_EQ(NameOf(found), c.engineName);
    EXPECT_EQ(result.foundByName, c.foundByName) << c.pdfName;
    EXPECT_EQ(result.kind, kKVTechTrueType);
    // The baseline is 16.16 fixed point, where 65536 is one em. The tolerance is one such unit,
    // plus a little for the rounding of the printed box.
    EXPECT_NEAR(result.baseline / 65536.0, c.baseline, 1.0 / 65536 + 1e-6) << c.pdfName;
  }
  // Takes the test row out again, so that it does not stay set for code page 932.
  HostCJKSetTableForTest(932, nullptr, 0);
}

}  // namespace
