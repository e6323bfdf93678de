// Type 3 fonts: the glyph parser's set-up and its refusals, glyph compilation and the font box
// measured from the glyphs.
#include <gtest/gtest.h>

#include <cstdio>

#include "imaging/tests/type3_env.h"
#include "test_support.h"

namespace {

// Takes fonts through the two steps that read glyph procedures, MakeType3Parser on the fixture's
// machine and Compile, which wraps IPMachineCompileType3Glyphs. The outcome is read from three
// places: the returned value, the errors_ list filled by the machine's error callback, and the
// font's cached record, which keeps the invalid flag and busy count between calls. Refusals are
// reported through the callback and not raised, so RaisedBy gives 0 even for a broken font.
// Because errors_ only grows, it is cleared before a step whose reports are counted.
TEST_F(Type3Test, FontListingItselfIsRefusedAndStaysInvalid) {
  // Object 10 lists itself directly; object 12 through a form whose resources name it.
  OpenFonts({Type3FontBody("<< /A 11 0 R >>", "/Resources << /Font << /F 10 0 R >> >>"),
             StreamBody(kGlyphA),
             Type3FontBody("<< /A 11 0 R >>", "/Resources << /XObject << /X 13 0 R >> >>"),
             StreamBody("",
                        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                        "/Resources << /Font << /G 12 0 R >> >>")});
  for (int number : {10, 12}) {
    SCOPED_TRACE(number);
    errors_.clear();
    PDFont font = Font(number);
    EXPECT_TRUE(Type3FontIsRecursive(font->fontDict));
    SmartPointer<IPParser> parser;
    EXPECT_EQ(RaisedBy([&] { parser = machine_->MakeType3Parser(font); }), 0u);
    EXPECT_FALSE(parser);
    EXPECT_EQ(errors_, std::vector<ASErrorCode>{kIPErrBadType3Font});
    Type3FontRec* rec = Rec(font);
    EXPECT_TRUE(rec->invalid);
    EXPECT_FALSE(rec->parser);
    EXPECT_EQ(rec->busy, 0);
    // The refusal above has already set invalid, so compiling now returns 0 and reports nothing.
    // Without this clear the earlier report would hide that silence.
    errors_.clear();
    EXPECT_EQ(Compile(font, "A"), 0);
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(Type3Test, MalformedFontsAreRefusedWithTheBusyCountBack) {
  struct Case {
    const char* what;
    std::string font;
  };
  // Each entry breaks one part: a plain number as FontMatrix, an empty encoding argument that
  // leaves the Encoding key out, and a string where the CharProcs dictionary belongs.
  const std::vector<Case> cases = {
      {"matrix not an array",
       Type3FontBody("<< /A 20 0 R >>", "", "<< /Differences [65 /A] >>", "5")},
      {"no glyph names", Type3FontBody("<< /A 20 0 R >>", "", "")},
      {"no CharProcs", Type3FontBody("(none)")},
  };
  std::vector<std::string> bodies;
  // Object numbers are 10 plus the index, so the cases become 10 to 12. Padding to ten bodies
  // gives the glyph pushed afterwards index 10, hence object 20, which the CharProcs entries refer
  // to.
  for (const Case& c : cases) bodies.push_back(c.font);
  while (bodies.size() < 10) bodies.push_back("null");
  bodies.push_back(StreamBody(kGlyphA));  // object 20
  OpenFonts(bodies);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    errors_.clear();
    PDFont font = Font(static_cast<int>(10 + i));
    SmartPointer<IPParser> parser;
    EXPECT_EQ(RaisedBy([&] { parser = machine_->MakeType3Parser(font); }), 0u);
    EXPECT_FALSE(parser);
    EXPECT_EQ(errors_, std::vector<ASErrorCode>{kIPErrBadType3Font});
    // A count left above zero would make the purges treat the font as in use and keep its parsed
    // content.
    EXPECT_EQ(Rec(font)->busy, 0);
    EXPECT_TRUE(Rec(font)->invalid);
  }
}

TEST_F(Type3Test, EachNeededGlyphCompilesOnceAndMissingGlyphsStayUnset) {
  OpenFonts({Type3FontBody("<< /A 11 0 R >>"), StreamBody(kGlyphA)});
  PDFont font = Font(10);
  // A comes twice but takes one glyph entry. B is named in Differences yet has no procedure in
  // CharProcs, so its code stays at -1 and no error is reported.
  EXPECT_EQ(Compile(font, "AAB"), 1);
  Type3FontRec* rec = Rec(font);
  ASSERT_TRUE(rec->parser);
  EXPECT_EQ(rec->glyphCount, 1);
  EXPECT_EQ(rec->codeToGlyph[size_t{'A'}], 0);
  EXPECT_EQ(rec->codeToGlyph[size_t{'B'}], -1);
  EXPECT_EQ(rec->busy, 0);
  EXPECT_TRUE(errors_.empty());
  // d0 ran in the glyph machine.
  EXPECT_EQ(IPLastGlyphMetrics()->kind, 1);
  EXPECT_EQ(IPLastGlyphMetrics()->width[0], 100.0f);
  // Held by value, since the parser's own cursor could move. Equal bytes after the second Compile
  // show that asking for A again appended no content.
  const IPCursor endBefore = rec->parser->EndCursor();
  EXPECT_EQ(Compile(font, "AB"), 1);
  EXPECT_EQ(rec->glyphCount, 1);
  EXPECT_EQ(std::memcmp(&endBefore, &rec->parser->EndCursor(), sizeof endBefore), 0);
}

TEST_F(Type3Test, EmptyFontBoxIsMeasuredFromTheGlyphsWidenedByATenth) {
  OpenFonts({Type3FontBody("<< /A 11 0 R >>"), StreamBody(kGlyphA)});
  PDFont font = Font(10);
  // The environment writes FontBBox as four zeros, and that is what makes the compiler measure the
  // glyphs instead.
  ASSERT_TRUE(PDFontHasEmptyBBox(font));
  EXPECT_EQ(Compile(font, "A"), 1);
  ASFixedRect box;
  PDFontGetBBox(font, &box);
  ASRealRect r;
  ASRealRectFromFixedRect(&r, &box);
  // Two units of 16.16 fixed point, the precision the box is stored in. The glyph spans 0 to 100
  // by 0 to 200, which the 0.001 matrix scales to 0.1 by 0.2; a tenth of each side added all round
  // gives -0.01 to 0.11 and -0.02 to 0.22.
  const float tolerance = 2.0f / 65536;
  EXPECT_NEAR(r.x0, -0.01f, tolerance);
  EXPECT_NEAR(r.y0, -0.02f, tolerance);
  EXPECT_NEAR(r.x1, 0.11f, tolerance);
  EXPECT_NEAR(r.y1, 0.22f, tolerance);

  // Ghostscript's box of the glyph shown at size 1000 from (50, 50) is the glyph box measured
  // here (the font box without its tenth on each side, at that size).
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "gs not found";
  lark_testing::TempDir dir;
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
           "/Resources << /Font << /F 10 0 R >> >> >>");
  w.Object(4, StreamBody("BT /F 1000 Tf 50 50 Td (A) Tj ET"));
  w.Object(10, Type3FontBody("<< /A 11 0 R >>"));
  w.Object(11, StreamBody(kGlyphA));
  w.Finish();
  lark_testing::WriteFile(dir / "a.pdf", w.text);
  float g[4] = {};
  std::string both;
  // The bbox device reports on standard error.
  ASSERT_EQ(lark_testing::RunProcess(
                {"sh", "-c",
                 "gs -q -dNOPAUSE -dBATCH -sDEVICE=bbox '" + (dir / "a.pdf").string() + "' 2>&1"},
                "", &both),
            0);
  const size_t at = both.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << both;
  // In a scanf format each pair of percent signs matches one, so four match the two that begin the
  // line.
  ASSERT_EQ(std::sscanf(both.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &g[0], &g[1], &g[2],
                        &g[3]),
            4);
  // The widened box is 1.2 times the glyph box, so a twelfth of it is the margin on one side: 0.12
  // / 12 = 0.01 and 0.24 / 12 = 0.02. Taking it off leaves 0 to 0.1 by 0 to 0.2, which at size
  // 1000 from (50, 50) is 50 50 150 250.
  const float w12 = (r.x1 - r.x0) / 12, h12 = (r.y1 - r.y0) / 12;
  const float glyph[4] = {r.x0 + w12, r.y0 + h12, r.x1 - w12, r.y1 - h12};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(g[i], 50 + glyph[i] * 1000, 0.05f) << i;
}

TEST_F(Type3Test, BadGlyphContentOrNoEncodingInvalidatesTheFont) {
  // A dictionary as an operand where d0 wants numbers is a bad token for the compiler.
  OpenFonts({Type3FontBody("<< /A 11 0 R >>"), StreamBody("100 0 d0 0 0 m 100 << >> l f"),
             Type3FontBody("<< /A 13 0 R >>", "", ""), StreamBody(kGlyphA)});
  PDFont bad = Font(10);
  EXPECT_EQ(Compile(bad, "A"), 0);
  ASSERT_FALSE(errors_.empty());
  // Only the last report is checked, so the bad token may be reported in its own right before the
  // font is refused.
  EXPECT_EQ(errors_.back(), kIPErrBadType3Font);
  EXPECT_TRUE(Rec(bad)->invalid);
  EXPECT_EQ(Rec(bad)->busy, 0);
  errors_.clear();
  EXPECT_EQ(Compile(bad, "A"), 0);
  EXPECT_TRUE(errors_.empty());

  PDFont unnamed = Font(12);
  EXPECT_EQ(Compile(unnamed, "A"), 0);
  EXPECT_EQ(errors_, std::vector<ASErrorCode>{kIPErrBadType3Font});
  EXPECT_TRUE(Rec(unnamed)->invalid);
}

}  // namespace
