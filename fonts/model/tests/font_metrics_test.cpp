// Descriptor metrics: reading, normalising, FD sub-descriptors, the standard-font records and
// their resources, the serif preference and the vertical defaults.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"
#include "support/core/as_resources.h"

namespace {

// Builds small PDF documents from object bodies, where the first body becomes object 10 and the
// rest follow in order, so a font at 10 names its descriptor as 11. The descriptor tests acquire a
// font, read its metrics into a struct of their own and compare them with the values expected
// after repair or fallback; the standard-font tests go by name or index instead. RaisedBy turns a
// raised error into a code, with 0 for none. The serif preference and the registered standard
// resources outlive one call, so a test that changes them puts them back.
std::string Font(const std::string& subtype, const std::string& name, int descriptor) {
  return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + name + " /FontDescriptor " +
         std::to_string(descriptor) +
         " 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>";
}

// The struct starts cleared and its size is passed along with it. A raise fails the test here but
// does not stop it, because EXPECT only records the failure and the caller goes on with whatever m
// holds.
PDFontMetrics MetricsOf(PDFont font, const char* key = "Default") {
  PDFontMetrics m{};
  EXPECT_EQ(RaisedBy([&] { PDFontGetMetrics(font, ASAtomFromString(key), &m, sizeof m); }), 0u);
  return m;
}

using FontMetricsTest = FontDocTest;

TEST_F(FontMetricsTest, EmptyBoxesAndOutOfRangeValuesAreRepaired) {
  PDDoc doc =
      Open({Font("Type1", "Zero", 11),
            "<< /Type /FontDescriptor /Flags 32 /FontBBox [0 0 0 0] /Ascent 0 /Descent 0 >>",
            Font("Type1", "Wild", 13),
            "<< /Type /FontDescriptor /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle -120 "
            "/Descent 1200 /StemV 5000 /Ascent 700 /CapHeight 0 /Leading 3000 >>"});
  ASSERT_TRUE(doc);
  const PDFontMetrics zero = MetricsOf(AcquireOk(doc, 10));
  // Box edges are thousandths of an em in 16.16 fixed point, while ascent, descent and the other
  // heights are plain thousandths. The empty box is replaced as a whole, giving -500 to 1500
  // across and -800 to 1500 up.
  EXPECT_EQ(zero.bbox.left, -500 << 16);
  EXPECT_EQ(zero.bbox.top, 1500 << 16);
  EXPECT_EQ(zero.bbox.right, 1500 << 16);
  EXPECT_EQ(zero.bbox.bottom, -800 << 16);
  EXPECT_EQ(zero.ascent, 1000);
  EXPECT_EQ(zero.descent, -800);
  EXPECT_TRUE(Problems(doc).empty());
  const PDFontMetrics wild = MetricsOf(AcquireOk(doc, 12));
  // An angle of -120 is out of range and becomes -13, and the italic flag is then set although
  // /Flags 32 holds only the Nonsymbolic bit.
  EXPECT_EQ(wild.italicAngle, -13);
  EXPECT_TRUE(wild.flags & kPDFontItalic);
  // A positive descent of 1200 is not just negated: the expected result is -4000.
  EXPECT_EQ(wild.descent, -4000);
  EXPECT_EQ(wild.stemV, 100);
  EXPECT_EQ(wild.ascent, 700);
  // The zero cap height takes 900, the top of the box, and not the ascent of 700.
  EXPECT_EQ(wild.capHeight, 900);
  EXPECT_EQ(wild.leading, 0);
  EXPECT_EQ(wild.bbox.top, 900 << 16);
  // These repairs are silent. Only the flag and box faults of the next test leave an entry in the
  // document's problem list.
  EXPECT_TRUE(Problems(doc).empty());
}

TEST_F(FontMetricsTest, BadFlagsAndInvertedBoxesWarn) {
  PDDoc doc = Open(
      {Font("Type1", "Flagless", 11), "<< /Type /FontDescriptor /Flags 0 /FontBBox [0 0 1 1] >>"});
  ASSERT_TRUE(doc);
  PDFont flagless = AcquireOk(doc, 10);  // warning 30 already at acquisition
  // Flags of 0 are read as 0x22, which is Nonsymbolic (32) plus Serif (2).
  EXPECT_EQ(MetricsOf(flagless).flags, 0x22u);
  // The low half of the code is 0x1E, warning 30. Acquiring the font and then reading its metrics
  // still leaves a single entry.
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x2003001E});
  // A second document starts with an empty problem list, so the box warning can be checked alone.
  PDDoc other = Open({Font("Type1", "Inverted", 11),
                      "<< /Type /FontDescriptor /Flags 32 /FontBBox [100 0 10 50] >>"});
  ASSERT_TRUE(other);
  PDFont inverted = AcquireOk(other, 10);
  const PDFontMetrics m = MetricsOf(inverted);
  // Left 100 lies beyond right 10, so the box gets the same replacement as an all-zero one, but
  // this time with warning 31 (0x1F).
  EXPECT_EQ(m.bbox.left, -500 << 16);
  EXPECT_EQ(Problems(other), std::vector<ASErrorCode>{0x2003001F});
}

// Object 11 is the main descriptor and object 12 the one its /FD dictionary lists under
// Proportional. Flags 4 lack the Serif bit and flags 6 (4 + 2) have it, which is why the two reads
// give different class bytes.
TEST_F(FontMetricsTest, SubDescriptorsByKeyAndDerivedOrigin) {
  PDDoc doc = Open({Font("CIDFontType2", "Cid", 11),
                    "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 -120 1000 880] /Ascent 880 "
                    "/Descent -120 /StemV 80 /FD << /Proportional 12 0 R >> >>",
                    "<< /Type /FontDescriptor /Flags 6 /FontBBox [0 -100 500 900] /StemV 120 >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  const PDFontMetrics main = MetricsOf(f);
  EXPECT_EQ(main.stemV, 80);
  EXPECT_EQ(main.derivedOrigin, 0);
  // The fallback classes of a sans CID font the CJK table does not know.
  EXPECT_EQ(main.classBytes[0], 8);
  EXPECT_EQ(main.classBytes[1], 1);
  EXPECT_EQ(main.classBytes[2], 2);
  EXPECT_EQ(main.classBytes[3], 11);
  EXPECT_EQ(main.classBytes[4], 5);
  EXPECT_EQ(main.classBytes[5], 1);
  const PDFontMetrics sub = MetricsOf(f, "Proportional");
  EXPECT_EQ(sub.stemV, 120);
  EXPECT_EQ(sub.classBytes[0], 1);  // serif
  EXPECT_EQ(sub.classBytes[1], 5);
  // A key that /FD does not list falls back to the main descriptor, so StemV is 80 again and not
  // 120.
  EXPECT_EQ(MetricsOf(f, "Other").stemV, 80);
  ASSERT_TRUE(f->metrics);
  // Three reads under three keys leave one use on the record the font holds; a higher count would
  // mean a read kept a reference.
  EXPECT_EQ(f->metrics->useCount, 1);
  // The descriptor flags stay those of the main descriptor, 4, even after the sub-descriptor with
  // flags 6 was read.
  EXPECT_EQ(PDFontGetDescriptorFlags(f), 4u);
}

TEST_F(FontMetricsTest, FontsWithoutDescriptorUseTheStandardMetrics) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /NotStandard >>"});
  ASSERT_TRUE(doc);
  const PDFontMetrics m = MetricsOf(AcquireOk(doc, 10));
  EXPECT_EQ(m.flags, 0x20u);
  EXPECT_EQ(m.capHeight, 729);
  EXPECT_EQ(m.ascent, 729);
  EXPECT_EQ(m.descent, -218);
  EXPECT_EQ(m.bbox.left, -210 << 16);
  EXPECT_EQ(m.bbox.top, 1075 << 16);
  // Acquiring a font with an unknown name and no descriptor succeeds. The error comes only when
  // its metrics are asked for, since there is no standard record to fall back on.
  PDFont unknown = AcquireOk(doc, 11);
  PDFontMetrics out{};
  EXPECT_EQ(RaisedBy([&] { PDFontGetDefaultMetrics(unknown, &out, sizeof out); }), kPDErrBadFont);
}

TEST_F(FontMetricsTest, StandardNamesAliasesAndSerifPreference) {
  // The index is -1 for a name that is not known. Matching is exact: Arial,Bold is an alias but
  // Arial-Bold is not, and lower-case helvetica fails. CourierNew shares index 7 with Courier.
  struct Case {
    const char* name;
    ASInt32 index;
  } cases[] = {{"Courier", 7},
               {"ZapfDingbats", 20},
               {"Arial,Bold", 13},
               {"Arial-Bold", -1},
               {"TimesNewRoman,BoldItalic", 18},
               {"CourierNew", 7},
               {"helvetica", -1}};
  for (const Case& k : cases) EXPECT_EQ(PDStdFontMetricsIndex(k.name), k.index) << k.name;
  // Only preference 1 takes the serif flag off a new Times-Roman record; 0 and 2 leave it set.
  for (ASInt32 pref : {0, 1, 2}) {
    SCOPED_TRACE(pref);
    ASSERT_EQ(RaisedBy([&] { PDSetSerifPreference(pref); }), 0u);
    PDFontMetricsRec* rec = nullptr;
    ASSERT_EQ(RaisedBy([&] { rec = PDStdFontMetricsNew("Times-Roman"); }), 0u);
    ASSERT_TRUE(rec);
    // A new record has no users yet, so the test frees it directly instead of releasing a use.
    EXPECT_EQ(rec->useCount, 0);
    EXPECT_EQ(rec->main.flags & kPDFontSerif, pref == 1 ? 0u : ASUns32{kPDFontSerif});
    PDFontFreeMetricsRec(rec);
  }
  // The preference applies to records made later, so it goes back to 0 before other tests build
  // theirs.
  PDSetSerifPreference(0);
  EXPECT_EQ(PDStdFontMetricsNew("Nope"), nullptr);
}

TEST_F(FontMetricsTest, DamagedStandardResourcesAreRefused) {
  // A header announcing more entries than the bytes hold.
  static char damaged[120] = "Courier";
  damaged[100] = 50;
  // The real resources go in first, so that the damaged Courier registered next is the one the
  // load finds.
  PDStdFontResourcesEnsure();
  ASModuleResourceRegister("RCDATA", "Courier", damaged, sizeof damaged);
  PDStdFontResource* res = nullptr;
  EXPECT_EQ(RaisedBy([&] { res = PDStdFontResourceLoad(7); }), kPDErrBadStdMetrics);
  // Named entries whose names run past the end.
  damaged[100] = 2;
  damaged[102] = 1;
  damaged[108] = 100;
  EXPECT_EQ(RaisedBy([&] { res = PDStdFontResourceLoad(7); }), kPDErrBadStdMetrics);
  // Registering the real resources again brings back a good Courier. Without this, later tests
  // that load index 7 would meet the damaged bytes.
  PDStdFontResourcesRegister();
  ASSERT_EQ(RaisedBy([&] { res = PDStdFontResourceLoad(7); }), 0u);
  EXPECT_EQ(res->count, 930);
  EXPECT_TRUE(res->named);
  PDStdFontResourceFree(res);
}

TEST_F(FontMetricsTest, VerticalDefaults) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /A >>",
                    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /B /DW2 [1000 -2000] >>",
                    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /C /DW2 [1 2 3] >>"});
  ASSERT_TRUE(doc);
  ASFixed vy = 0, w1y = 0;
  // The checks run inside RaisedBy, so the outer comparison also proves that a malformed array is
  // answered with false and not with a raise.
  ASSERT_EQ(RaisedBy([&] {
              EXPECT_TRUE(PDFontReadDW2(&vy, Obj(doc, 10), &w1y));
              // Without /DW2 the PDF defaults of 880 and -1000 apply: 880 * 65536 / 1000 is
              // 57671.68, rounded to 57672, and -1000 is exactly -0x10000.
              EXPECT_EQ(vy, 57672);
              EXPECT_EQ(w1y, -0x10000);
              EXPECT_TRUE(PDFontReadDW2(&vy, Obj(doc, 11), &w1y));
              EXPECT_EQ(vy, 0x10000);
              EXPECT_EQ(w1y, -0x20000);
              // Three numbers do not make a valid /DW2, and the defaults are not used in its
              // place.
              EXPECT_FALSE(PDFontReadDW2(&vy, Obj(doc, 12), &w1y));
            }),
            0u);
}

TEST_F(FontMetricsTest, ClassificationTests) {
  // The two records differ in the third, fifth and seventh fields, and both predicates change
  // between them. The test does not show which field decides which predicate.
  const PDFontClassRecord typewriter{0, 1, 9, 2, 0, 5, 9};
  const PDFontClassRecord roman{0, 1, 5, 2, 2, 5, 1};
  EXPECT_TRUE(PDFontClassIsRoundedOrTypewriter(&typewriter));
  EXPECT_TRUE(PDFontClassIsSans(&typewriter));
  EXPECT_FALSE(PDFontClassIsRoundedOrTypewriter(&roman));
  EXPECT_FALSE(PDFontClassIsSans(&roman));
}

}  // namespace

namespace {

// The indexed lookup answers as the two searches in entry order do, for every entry's name and
// for names no entry has.
TEST_F(FontMetricsTest, IndexedWidthsAnswerAsTheSearches) {
  // Indices 7 to 20 are the fourteen standard fonts, from Courier to ZapfDingbats.
  for (ASInt32 index = 7; index <= 20; ++index) {
    SCOPED_TRACE(index);
    PDStdFontResource* res = nullptr;
    ASSERT_EQ(RaisedBy([&] { res = PDStdFontResourceLoad(index); }), 0u);
    std::vector<std::string> names = {"nosuchglyph", "A", ".notdef"};
    // Each name is copied by its stored length, and the std::string then supplies the terminator
    // that the lookups need.
    for (ASInt32 i = 0; i < res->count; ++i)
      names.emplace_back(res->entries[i].name, static_cast<size_t>(res->entries[i].nameLength));
    for (const std::string& n : names) {
      // A last argument of 1 must match the search by name or position, and 0 the search by key.
      // The plain searches serve as the reference, so a change to the index cannot pass by
      // agreeing with itself.
      EXPECT_EQ(StandardWidthIndexed(res, n.c_str(), 1),
                StandardWidthByNameOrPosition(res->entries, n.c_str(), res->count, -1))
          << n;
      EXPECT_EQ(StandardWidthIndexed(res, n.c_str(), 0),
                StandardWidthByKey(n.c_str(), res->entries, res->count))
          << n;
    }
    PDStdFontResourceFree(res);
  }
}

}  // namespace

namespace {

struct AfmChar {
  int code;
  int width;
};

// The glyphs of a URW base-35 metrics file by name: "C code ; WX width ; N name ; ...".
std::map<std::string, AfmChar> ReadAfm(const std::string& file) {
  std::map<std::string, AfmChar> chars;
  // A file that cannot be opened yields an empty map, which the caller's size check reports.
  std::ifstream in("/usr/share/fonts/type1/urw-base35/" + file + ".afm");
  std::string line;
  while (std::getline(in, line)) {
    // Only character lines start with "C " including the space; header, kerning and "CC" composite
    // lines are skipped.
    if (line.rfind("C ", 0) != 0) continue;
    std::istringstream fields(line);
    std::string tag, name;
    AfmChar c{-1, -1};
    while (fields >> tag) {
      // A value is read straight after its tag, so the glyph named C in "N C" is taken as a name
      // and not as another tag. Separators and fields such as B match no tag and fall through.
      if (tag == "C") fields >> c.code;
      if (tag == "WX") fields >> c.width;
      if (tag == "N") fields >> name;
    }
    if (!name.empty()) chars[name] = c;
  }
  return chars;
}

TEST_F(FontMetricsTest, StandardWidthsMatchTheUrwMetrics) {
  struct Case {
    const char* name;
    const char* afm;
    bool byCode;  // the symbol fonts keep their own codes
  } cases[] = {
      {"Helvetica", "NimbusSans-Regular", false},
      {"Arial,Bold", "NimbusSans-Bold", false},
      {"TimesNewRoman,Italic", "NimbusRoman-Italic", false},
      {"Symbol", "StandardSymbolsPS", true},
      {"ZapfDingbats", "D050000L", true},
  };
  const char** pdfDoc = nullptr;
  ASSERT_EQ(RaisedBy([&] { pdfDoc = PDGetPDFDocGlyphNames(); }), 0u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::map<std::string, AfmChar> afm = ReadAfm(k.afm);
    // This stops the test when the metrics file is absent; the loops below would otherwise compare
    // nothing.
    ASSERT_GT(afm.size(), 150u) << "fonts-urw-base35 is installed by scripts/deps.sh";
    PDFontMetrics m{};
    ASInt16 widths[256] = {};
    ASSERT_EQ(RaisedBy([&] { PDStdFontWidths(k.name, &m, widths); }), 0u);
    int compared = 0;
    for (const auto& [glyph, c] : afm) {
      // Latin fonts get -1 here, which skips this loop for them. Symbol fonts use the code from
      // the file, where -1 marks a glyph without one.
      const int code = k.byCode ? c.code : -1;
      if (code >= 0) {
        EXPECT_EQ(widths[code], c.width) << glyph;
        ++compared;
      }
    }
    for (int code = 0; !k.byCode && code < 256; ++code) {
      // Codes that PDFDocEncoding leaves without a glyph have a null name, and glyphs the metrics
      // file lacks cannot be compared.
      if (!pdfDoc[code] || !afm.count(pdfDoc[code])) continue;
      EXPECT_EQ(widths[code], afm.at(pdfDoc[code]).width) << pdfDoc[code];
      ++compared;
    }
    // Guards against a name mismatch that would quietly skip nearly every glyph.
    EXPECT_GT(compared, 180);
  }
  // Helvetica's header, and code 39 as PDFDocEncoding reads it (quotesingle, not quoteright 222).
  PDFontMetrics m{};
  ASInt16 widths[256] = {};
  ASSERT_EQ(RaisedBy([&] { PDStdFontWidths("Helvetica", &m, widths); }), 0u);
  EXPECT_EQ(widths[32], 278);
  EXPECT_EQ(widths[65], 667);
  EXPECT_EQ(widths[39], 191);
  EXPECT_EQ(m.bbox.left, -210 * 65536);
  EXPECT_EQ(m.bbox.top, 1075 * 65536);
  EXPECT_EQ(m.capHeight, 729);
  EXPECT_EQ(m.xHeight, 524);
  ASInt16 courier[256] = {};
  ASSERT_EQ(RaisedBy([&] { PDStdFontWidths("CourierNew,Bold", &m, courier); }), 0u);
  // Every code is 600 wide, including codes with no glyph name.
  for (int code = 0; code < 256; ++code) EXPECT_EQ(courier[code], 600) << code;
  EXPECT_TRUE(m.flags & kPDFontFixedPitch);
}

TEST_F(FontMetricsTest, StandardWidthsRefuseOtherNames) {
  // The cast gives all four elements the type const char*; a bare nullptr would stop the list's
  // type from being deduced.
  for (const char* name : {"Arial-Bold", "helvetica", "", static_cast<const char*>(nullptr)}) {
    PDFontMetrics m{};
    ASInt16 widths[256] = {};
    // Null and empty names raise the same error as unknown ones. The message replaces null because
    // streaming a null char pointer is undefined.
    EXPECT_EQ(RaisedBy([&] { PDStdFontWidths(name, &m, widths); }), 0x40000003u)
        << (name ? name : "(null)");
  }
}

}  // namespace
