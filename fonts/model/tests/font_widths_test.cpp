// Glyph widths: Widths arrays, the Helvetica fallback, Type 3 matrices, the standard fonts, CID
// width maps and the width queries; standard widths against the AFMs read by fontTools.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"

namespace {

double Em(ASFixed w) { return w / 65536.0; }

ASFixed At(ASHashTable* map, ASUns16 cid) {
  ASFixed v = 0;
  if (const void* found = ASHashTableFind(map, &cid)) std::memcpy(&v, found, sizeof v);
  return v;
}

std::string Simple(const std::string& name, const std::string& extra) {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " " + extra + " >>";
}

std::string Cid(const std::string& extra) {
  return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /FontDescriptor 11 0 R "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> " +
         extra + " >>";
}

const std::string kCidDesc = "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 -120 1000 880] >>";

using FontWidthsTest = FontDocTest;

struct Built {
  PDFontWidths* widths = nullptr;
  ~Built() { PDFontWidthsFree(widths); }
};

TEST_F(FontWidthsTest, WidthsArrayWithMissingWidth) {
  PDDoc doc = Open({Simple("Plain",
                           "/FirstChar 32 /LastChar 34 /Widths [250 333 408] "
                           "/FontDescriptor 11 0 R"),
                    "<< /Type /FontDescriptor /Flags 32 /FontBBox [0 0 1 1] /MissingWidth 100 >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  Built b;
  ASSERT_EQ(RaisedBy([&] { b.widths = PDFontBuildWidths(f); }), 0u);
  EXPECT_NEAR(Em(b.widths->widths[0]), 0.1, 1e-4);
  EXPECT_NEAR(Em(b.widths->widths[31]), 0.1, 1e-4);
  EXPECT_EQ(b.widths->widths[32], 0x4000);
  EXPECT_NEAR(Em(b.widths->widths[33]), 0.333, 1e-4);
  EXPECT_NEAR(Em(b.widths->widths[34]), 0.408, 1e-4);
  EXPECT_NEAR(Em(b.widths->widths[255]), 0.1, 1e-4);
  EXPECT_EQ(b.widths->first, 32);
  EXPECT_EQ(b.widths->last, 34);
  EXPECT_TRUE(Problems(doc).empty());
}

TEST_F(FontWidthsTest, BadRangesFallBackToHelveticaWithAWarning) {
  PDDoc doc =
      Open({Simple("Bad", "/FirstChar 40 /LastChar 39 /Widths [500] /FontDescriptor 12 0 R"),
            Simple("BadNumber", "/FirstChar 65 /LastChar 65 /Widths [(x)] /FontDescriptor 12 0 R"),
            "<< /Type /FontDescriptor /Flags 32 /FontBBox [0 0 1 1] >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  Built b;
  ASSERT_EQ(RaisedBy([&] { b.widths = PDFontBuildWidths(f); }), 0u);
  EXPECT_NEAR(Em(b.widths->widths[65]), 0.667, 1e-4);  // Helvetica's A
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030020});
  EXPECT_EQ(ProblemText(doc, 0), "Bad");
  // An element that is not a number: the object layer's error is the document's problem.
  Built c;
  ASSERT_EQ(RaisedBy([&] { c.widths = PDFontBuildWidths(AcquireOk(doc, 11)); }), 0u);
  EXPECT_NEAR(Em(c.widths->widths[65]), 0.667, 1e-4);
  ASSERT_EQ(Problems(doc).size(), 2u);
  EXPECT_EQ(Problems(doc)[1], 0x20010010u);
}

TEST_F(FontWidthsTest, TypeThreeWidthsGoThroughTheFontMatrix) {
  const std::string t3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /CharProcs << >> "
      "/FirstChar 65 /LastChar 65 /Widths [500] /FontMatrix ";
  PDDoc doc = Open({t3 + "[0.001 0 0 0.001 0 0] >>", t3 + "[0.001 0 0 0.001 0.1 0] >>",
                    t3 + "[0.001 0 0 0.001 0 0] /FontDescriptor 13 0 R >>",
                    "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1 1] /MissingWidth 200 >>",
                    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /CharProcs << >> "
                    "/FirstChar 65 /LastChar 65 /Widths [500] >>"});
  ASSERT_TRUE(doc);
  struct Case {
    int object;
    double at65, at66;
  } cases[] = {{10, 0.5, 0.0}, {11, 0.6, 0.1}, {12, 0.5, 0.2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.object);
    Built b;
    ASSERT_EQ(RaisedBy([&] { b.widths = PDFontBuildWidths(AcquireOk(doc, k.object)); }), 0u);
    EXPECT_NEAR(Em(b.widths->widths[65]), k.at65, 1e-4);
    EXPECT_NEAR(Em(b.widths->widths[66]), k.at66, 1e-4);
  }
  // No FontMatrix: the Helvetica fallback, with the error as the document's problem.
  Built b;
  ASSERT_EQ(RaisedBy([&] { b.widths = PDFontBuildWidths(AcquireOk(doc, 14)); }), 0u);
  EXPECT_NEAR(Em(b.widths->widths[65]), 0.667, 1e-4);
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{kPDErrBadType3Matrix});
}

TEST_F(FontWidthsTest, StandardFontsWithoutWidths) {
  PDDoc doc = Open({Simple("Courier", ""), Simple("Arial,Bold", "/Encoding /WinAnsiEncoding")});
  ASSERT_TRUE(doc);
  PDFont courier = AcquireOk(doc, 10);
  Built b;
  ASSERT_EQ(RaisedBy([&] { b.widths = PDFontBuildWidths(courier); }), 0u);
  for (int c : {0, 65, 255}) EXPECT_NEAR(Em(b.widths->widths[c]), 0.6, 1e-4) << c;
  EXPECT_EQ(courier->missingWidth, 600);
  EXPECT_TRUE(Problems(doc).empty());
  ASInt16 units[256];
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetWidths(AcquireOk(doc, 11), units), 1); }), 0u);
  EXPECT_EQ(units[65], 722);  // Helvetica-Bold's A
}

TEST_F(FontWidthsTest, WinAnsiSpacesAgree) {
  // The Widths array: 278 at 32, zeros up to 160.
  std::string widths = "[278";
  for (int c = 33; c <= 160; ++c) widths += " 0";
  widths += "]";
  PDDoc real = Open({Simple("Helvetica",
                            "/Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 160 "
                            "/Widths " +
                                widths)});
  ASSERT_TRUE(real);
  ASInt16 units[256];
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetWidths(AcquireOk(real, 10), units), 1); }), 0u);
  EXPECT_EQ(units[32], 278);
  EXPECT_EQ(units[160], 278);
}

TEST_F(FontWidthsTest, CIDWidthMaps) {
  PDDoc doc = Open({Cid("/W [1 [500 600] 10 12 700 5 [300] 5 [400] 65534 65535 100 "
                        "65535 [1 2 3]]"),
                    kCidDesc, Cid("/DW 800 /W2 [1 [-1000 500 880 -900]]")});
  ASSERT_TRUE(doc);
  PDCIDMetrics* m = nullptr;
  ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(AcquireOk(doc, 10)); }), 0u);
  ASBool missing = 0;
  const std::map<int, double> expected = {{1, 0.5}, {2, 0.6},     {10, 0.7}, {11, 0.7}, {12, 0.7},
                                          {5, 0.3}, {65535, 0.1}, {3, 1.0},  {0, 1.0}};
  for (auto [cid, w] : expected)
    EXPECT_NEAR(Em(PDCIDGetWidth(static_cast<ASUns16>(cid), &missing, m)), w, 1e-4) << cid;
  PDCIDGetWidth(3, &missing, m);
  EXPECT_TRUE(missing);
  // The range that ends at 65535 does not wrap to CID 0; the array after it stops there too.
  PDCIDGetWidth(0, &missing, m);
  EXPECT_TRUE(missing);
  PDCIDMetricsFree(m);
  EXPECT_TRUE(Problems(doc).empty());

  // Four values in a W2 array: warning 32 and a partial record.
  ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(AcquireOk(doc, 12)); }), 0u);
  EXPECT_NEAR(Em(m->defaultWidth), 0.8, 1e-4);
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030020});
  ASFixed w1y = 0;
  ASFixedPoint origin{};
  PDCIDGetVerticalMetrics(1, &w1y, m, &origin);
  EXPECT_EQ(w1y, -0x10000);
  EXPECT_EQ(origin.v, 57672);
  EXPECT_EQ(origin.h, m->defaultWidth >> 1);
  PDCIDMetricsFree(m);
}

TEST_F(FontWidthsTest, OutOfRangeWidthsSaturateAndVerticalMetricsRead) {
  PDDoc doc = Open({Cid("/W [1 [40000]]"), kCidDesc, Cid("/DW2 [900 -1100] /W2 [3 4 -500 250 800]"),
                    Cid("/DW2 5")});
  ASSERT_TRUE(doc);
  PDCIDMetrics* m = nullptr;
  ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(AcquireOk(doc, 10)); }), 0u);
  EXPECT_EQ(PDCIDGetWidth(1, nullptr, m), ASFixedDiv(0x7FFFFFFF, 1000 << 16));
  EXPECT_EQ(Problems(doc), std::vector<ASErrorCode>{0x20030020});
  PDCIDMetricsFree(m);
  ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(AcquireOk(doc, 12)); }), 0u);
  ASFixed w1y = 0;
  ASFixedPoint origin{};
  PDCIDGetVerticalMetrics(4, &w1y, m, &origin);
  EXPECT_NEAR(Em(w1y), -0.5, 1e-4);
  EXPECT_NEAR(Em(origin.h), 0.25, 1e-4);
  EXPECT_NEAR(Em(origin.v), 0.8, 1e-4);
  PDCIDGetVerticalMetrics(9, &w1y, m, &origin);
  EXPECT_NEAR(Em(w1y), -1.1, 1e-4);
  EXPECT_NEAR(Em(origin.v), 0.9, 1e-4);
  PDCIDMetricsFree(m);
  // DW2 that is not a two-element array.
  ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(AcquireOk(doc, 13)); }), 0u);
  PDCIDMetricsFree(m);
}

TEST_F(FontWidthsTest, RepeatedRangesStayWithinOneEntryPerCID) {
  std::string w = "/W [";
  for (int i = 0; i < 40; ++i) w += "0 65535 " + std::to_string(100 + i) + " ";
  w += "]";
  PDDoc doc = Open({Cid(w), kCidDesc});
  ASSERT_TRUE(doc);
  ASHashTable* map = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              map = PDCIDWidthMap(ASAtomFromString("W"), Obj(doc, 10), AcquireOk(doc, 10));
            }),
            0u);
  ASSERT_TRUE(map);
  ASInt32 entries = 0;
  ASHashTableEnum(
      map, [](void* count, void*, void*) -> ASInt32 { return ++*static_cast<ASInt32*>(count), 1; },
      &entries);
  EXPECT_EQ(entries, 65536);
  const ASUns16 cid = 777;
  EXPECT_NEAR(Em(At(map, cid)), 0.1, 1e-4);
  ASHashTableDestroy(map);
  // Merging in glyph units: the first entry of a CID wins.
  ASHashTable* merged = PDCIDWidthMapNew(ASAtomFromString("W"));
  PDDoc two = Open({Cid("/W [7 [250]]"), kCidDesc, Cid("/W [7 [900] 8 [300]]")});
  ASSERT_TRUE(two);
  ASSERT_EQ(RaisedBy([&] {
              EXPECT_TRUE(PDCIDWidthMapFill(Obj(two, 10), ASAtomFromString("W"), merged));
              EXPECT_TRUE(PDCIDWidthMapFill(Obj(two, 12), ASAtomFromString("W"), merged));
              EXPECT_FALSE(PDCIDWidthMapFill(Obj(two, 10), ASAtomFromString("W2"), merged));
            }),
            0u);
  const ASUns16 seven = 7, eight = 8;
  EXPECT_EQ(At(merged, seven), 250 << 16);
  EXPECT_EQ(At(merged, eight), 300 << 16);
  ASHashTableDestroy(merged);
}

TEST_F(FontWidthsTest, TypeZeroWidthsByRomanRows) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Jp /Encoding /Identity-H "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Jp /FontDescriptor 12 0 R "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> "
            "/DW 1000 /W [1 [250 333]] >>",
            kCidDesc});
  ASSERT_TRUE(doc);
  ASInt32 rows = 0;
  const CMapRomanRange* ranges = CollectionRomanCIDRanges("Adobe-Japan1", &rows);
  ASSERT_TRUE(ranges && rows > 0);
  ASInt16 units[256];
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetWidths(AcquireOk(doc, 10), units), 1); }), 0u);
  const int cid1Code = ranges[0].firstCode + (1 - ranges[0].firstCID);
  EXPECT_EQ(units[cid1Code], 250);
  EXPECT_EQ(units[cid1Code + 1], 333);
  EXPECT_EQ(units[cid1Code + 2], 1000);
}

TEST_F(FontWidthsTest, TypeZeroWithoutRomanRowsAndTheWidthsRecord) {
  PDDoc doc = Open(
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Id /Encoding /Identity-H "
       "/DescendantFonts [11 0 R] >>",
       Cid("/DW 1000 /W [1 [250] 34 [500]]"), kCidDesc,
       Simple("Plain", "/FirstChar 65 /LastChar 66 /Widths [600 700] /FontDescriptor 12 0 R")});
  ASSERT_TRUE(doc);
  ASInt16 units[256];
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetWidths(AcquireOk(doc, 10), units), 1); }), 0u);
  EXPECT_EQ(units[32], 250);  // CID 1
  EXPECT_EQ(units[65], 500);  // CID 34
  EXPECT_EQ(units[33], 0);    // not in W
  EXPECT_EQ(units[127], 0);
  PDFont plain = AcquireOk(doc, 13);
  ASInt16 first = 0, last = 0;
  ASFixed* widths = nullptr;
  ASSERT_EQ(RaisedBy([&] { widths = PDFontGetWidthsRecord(plain, &first, &last); }), 0u);
  ASSERT_TRUE(widths);
  EXPECT_EQ(first, 65);
  EXPECT_EQ(last, 66);
  EXPECT_NEAR(Em(widths[66]), 0.7, 1e-4);
  EXPECT_EQ(PDFontGetWidthsArray(plain), widths);
  EXPECT_EQ(PDFontGetWidthsArray(AcquireOk(doc, 10)), nullptr);
}

// Widths of three standard fonts under WinAnsiEncoding against the AFMs' WX.
TEST_F(FontWidthsTest, StandardWidthsMatchTheAFMs) {
  struct Case {
    const char* font;
    const char* afm;
    int code;
    int expected;
  } cases[] = {{"Helvetica", "NimbusSans-Regular", 'A', 667},
               {"Times-Roman", "NimbusRoman-Regular", 'a', 444},
               {"Courier", "NimbusMonoPS-Regular", 'W', 600}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.font);
    const std::string path = std::string("/usr/share/fonts/type1/urw-base35/") + k.afm + ".afm";
    const std::string command =
        "/usr/bin/python3 -c \"import sys\nfrom fontTools.afmLib import AFM\n"
        "for n, (c, w, b) in AFM(sys.argv[1])._chars.items(): print(n, w)\" " +
        path + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      pclose(pipe);
    }
    if (out.empty()) GTEST_SKIP() << "fonts-urw-base35 or python3-fonttools missing";
    std::map<std::string, int> wx;
    std::istringstream in(out);
    for (std::string name; in >> name;) in >> wx[name];
    PDDoc doc = Open({Simple(k.font, "/Encoding /WinAnsiEncoding")});
    ASSERT_TRUE(doc);
    PDFont f = AcquireOk(doc, 10);
    ASInt16 units[256];
    ASSERT_EQ(RaisedBy([&] { PDFontGetWidths(f, units); }), 0u);
    const char** names = PDFontAcquireGlyphNames(f);
    ASSERT_TRUE(names);
    int compared = 0;
    for (int c = 0; c < 256; ++c) {
      if (!names[c] || !wx.count(names[c])) continue;
      EXPECT_EQ(units[c], wx[names[c]]) << c << " " << names[c];
      ++compared;
    }
    PDFontReleaseGlyphNames(names);
    EXPECT_GT(compared, 200);
    EXPECT_EQ(units[k.code], k.expected);
  }
}

}  // namespace
