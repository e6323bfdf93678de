// Text run layout: the TJ array walk in both forms, the array's string byte count, positions
// from displacements and the font's code remapping.
#include <string>
#include <vector>

#include "imaging/tests/text_layout_env.h"

namespace {

constexpr float kWidth = 0.667f;

class LayoutTest : public TextRunTest {
 protected:
  struct Laid {
    std::string joined;
    std::vector<float> advances;  // (h, v) per code byte
    ASRealMatrix matrix;
    float pen = 0, low = 0, high = 0, result = 0;
    ASRealPoint first{0, 0};
    ASErrorCode code = 0;
  };
  // Lays the array out (or measures it) with matrix m at font size 10.
  Laid Lay(ASUns32 array, PDFont font, ASUns16 measureOnly = 0,
           ASRealMatrix m = {10, 0, 0, 10, 72, 700}) {
    Laid out;
    out.matrix = m;
    const ASUns16 count = ElementCount(array);
    ASUns16 n = 0;
    out.code = RaisedBy([&] { n = IETextArrayCodeCount(Strings(), Elements(array), count); });
    if (out.code) return out;
    std::vector<ASUns8> joined(n + 1u, 0);
    out.advances.assign(2u * n + 2u, -1.0f);
    out.code = RaisedBy([&] {
      out.result =
          IETextLayoutArray(machine_.get(), Strings(), Elements(array), count, joined.data(),
                            measureOnly ? nullptr : out.advances.data(), font, &out.matrix,
                            &out.pen, &out.low, &out.high, &out.first, 0, measureOnly, 0, 0, 10);
    });
    out.joined.assign(reinterpret_cast<const char*>(joined.data()));
    out.advances.resize(2u * n);
    return out;
  }
};

TEST_F(LayoutTest, ArrayCodeCountSumsStringsUpTo65535Bytes) {
  Open({kFontAB, kFontABDescriptor});
  const ASUns32 small = AddArray({Str("abc"), Int(5), Str(""), Real(2.5f), Str("defgh")});
  ASUns16 n = 0;
  EXPECT_EQ(RaisedBy([&] { n = IETextArrayCodeCount(Strings(), Elements(small), 5); }), 0u);
  EXPECT_EQ(n, 8u);
  // Strings of the compiled content hold at most 32,764 bytes each.
  const TextElement big = Str(std::string(32764, 'x'));
  const ASUns32 atLimit = AddArray({big, Int(1), big, Str(std::string(7, 'y'))});
  const ASUns32 beyond = AddArray({big, big, Str(std::string(8, 'y'))});
  EXPECT_EQ(RaisedBy([&] { n = IETextArrayCodeCount(Strings(), Elements(atLimit), 4); }), 0u);
  EXPECT_EQ(n, 65535u);
  EXPECT_EQ(RaisedBy([&] { IETextArrayCodeCount(Strings(), Elements(beyond), 3); }), 0x40000004u);
}

TEST_F(LayoutTest, NumberBeforeTheFirstStringMovesTheRunsStartOnce) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  machine_->gstate->textLineOrigin = {72, 700};
  const ASUns32 array = AddArray({Int(-250), Str("AB")});
  // Measuring records the start with the number in it (0.25 through a matrix of scale 10)...
  const Laid measured = Lay(array, font, 1);
  ASSERT_EQ(measured.code, 0u);
  EXPECT_NEAR(measured.pen, 0.25f, 1e-6f);
  EXPECT_NEAR(measured.matrix.h, 74.5f, 1e-4f);
  EXPECT_NEAR(measured.matrix.v, 700, 1e-4f);
  EXPECT_NEAR(machine_->gstate->textLineOrigin.h, 74.5f, 1e-4f);
  // ...and laying the run out from that start leaves it there: the number counts once.
  const Laid r = Lay(array, font, 0, {10, 0, 0, 10, 74.5f, 700});
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.joined, "AB");
  EXPECT_NEAR(r.pen, 0.25f, 1e-6f);
  EXPECT_NEAR(r.matrix.h, 74.5f, 1e-4f);
  EXPECT_NEAR(machine_->gstate->textLineOrigin.h, 74.5f, 1e-4f);
  EXPECT_TRUE(NearPoint(&r.advances[0], kWidth, 0));
  EXPECT_TRUE(NearPoint(&r.advances[2], kWidth, 0));
}

TEST_F(LayoutTest, NumbersAfterAStringFoldIntoItsLastCode) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  struct Case {
    const char* what;
    std::vector<TextElement> elements;
    float firstAdvance;
    float start;
  } cases[] = {
      {"integer", {Str("A"), Int(500), Str("B")}, kWidth - 0.5f, 72},
      {"real", {Str("A"), Real(500.0f), Str("B")}, kWidth - 0.5f, 72},
      // An empty string is not the preceding string, before or after the first one.
      {"empty after", {Str("A"), Str(""), Int(500), Str("B")}, kWidth - 0.5f, 72},
      // A leading number is not folded into A; laying out leaves the start where it is.
      {"empty before", {Str(""), Int(-250), Str("A"), Str("B")}, kWidth, 72},
  };
  for (Case& c : cases) {
    const ASUns32 array = AddArray(c.elements);
    const Laid r = Lay(array, font);
    ASSERT_EQ(r.code, 0u) << c.what;
    EXPECT_EQ(r.joined, "AB") << c.what;
    EXPECT_TRUE(NearPoint(&r.advances[0], c.firstAdvance, 0)) << c.what << " " << r.advances[0];
    EXPECT_TRUE(NearPoint(&r.advances[2], kWidth, 0)) << c.what;
    EXPECT_NEAR(r.matrix.h, c.start, 1e-4f) << c.what;
    // Numbers are reals once walked.
    for (ASUns16 i = 0; i < ElementCount(array); ++i) {
      const IPOperand e = IPReadAt<IPOperand>(Elements(array) + 8 * i);
      if (e.type == kIPString) continue;
      EXPECT_EQ(e.type, kIPReal) << c.what;
    }
  }
  const ASUns32 integer = AddArray({Str("A"), Int(500), Str("B")});
  Lay(integer, font);
  const IPOperand walked = IPReadAt<IPOperand>(Elements(integer) + 8);
  float value;
  std::memcpy(&value, &walked.value, sizeof value);
  EXPECT_EQ(value, 500.0f);
}

TEST_F(LayoutTest, MeasuringFormTotalsTheAdvanceAndTheExtents) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  const Laid r = Lay(AddArray({Str("A"), Int(5000), Str("B")}), font, 1);
  ASSERT_EQ(r.code, 0u);
  EXPECT_NEAR(r.result, 2 * kWidth - 5, 1e-4f);
  EXPECT_NEAR(r.pen, -5, 1e-4f);
  EXPECT_NEAR(r.low, kWidth - 5, 1e-4f);  // the farthest behind the start
  EXPECT_NEAR(r.high, kWidth, 1e-4f);
  EXPECT_EQ(r.joined, "AB");
  // The layout form returns nothing and leaves the widths to the advances.
  EXPECT_EQ(Lay(AddArray({Str("AB")}), font).result, 0);
}

TEST_F(LayoutTest, BadElementRaisesAndReleasesTheEncodingTableOnce) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  const ASUns32 array = AddArray({Str("A"), {0, kIPArray}, Str("B")});
  Lay(AddArray({Str("A")}), font);  // the table exists from here on
  PDFontEncodingTable* table = PDFontFindEncodingTable(font);
  ASSERT_TRUE(table);
  const ASUns16 uses = table->useCount;
  const Laid r = Lay(array, font);
  EXPECT_EQ(r.code, 0x20070009u);
  EXPECT_EQ(table->useCount, uses);
  EXPECT_EQ(r.joined, "A");  // placed before the bad element
}

TEST_F(LayoutTest, VerticalStringsStartAtTheFirstCodesOrigin) {
  Open({Type0Font("Identity-V", 11), kCidFont});
  PDFont font = UseFont(10);
  ASSERT_EQ(PDFontGetWMode(font), 1);
  const Laid r = Lay(AddArray({Str(std::string("\0\1", 2)), Int(500), Str(std::string("\0\2", 2))}),
                     font, 0, {10, 0, 0, 10, 100, 500});
  ASSERT_EQ(r.code, 0u);
  EXPECT_NEAR(r.first.h, 0.5f, 1e-4f);
  EXPECT_NEAR(r.first.v, 0.88f, 1e-4f);
  EXPECT_NEAR(r.matrix.h, 95, 1e-3f);  // moved by minus the origin, through the matrix
  EXPECT_NEAR(r.matrix.v, 491.2f, 1e-3f);
  // First code: its last-code advance (0.5, -0.12), lowered by 0.5 for the number and by the
  // second string's origin.
  EXPECT_TRUE(NearPoint(&r.advances[0], 0, -0.12f - 0.5f - 0.88f))
      << r.advances[0] << " " << r.advances[1];
  EXPECT_TRUE(NearPoint(&r.advances[2], 0, 0));
  EXPECT_TRUE(NearPoint(&r.advances[4], 0.5f, -0.12f));
}

TEST_F(LayoutTest, PositionsAccumulateAdvancesThroughTheMatrix) {
  const float advances[] = {10, 0, 20, 0, 5, 1};
  float positions[6] = {};
  IETextAdvancesToPositions(positions, advances, {1, 0, 0, 1, 5, 5}, 2);
  EXPECT_TRUE(NearPoint(&positions[0], 5, 5));
  EXPECT_TRUE(NearPoint(&positions[2], 15, 5));
  EXPECT_EQ(positions[4], 0);
  IETextAdvancesToPositions(positions, advances, {2, 0, 0, 2, 0, 0}, 3);
  EXPECT_TRUE(NearPoint(&positions[4], 60, 0));
}

TEST_F(LayoutTest, CodeMappingFollowsTheFontFlags) {
  Open({kFontAB, kFontABDescriptor,
        "<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FontDescriptor 13 0 R >>",
        "<< /Type /FontDescriptor /FontName /Sym /Flags 4 /FontBBox [0 0 1000 1000] >>"});
  PDFont plain = UseFont(10);
  PDFont symbolic = UseFont(12);
  ASSERT_TRUE(plain && symbolic);
  PDFontEncodingTable* table = PDFontFindEncodingTable(plain);
  ASSERT_TRUE(table);
  ASSERT_EQ(PDFontFindEncodingTable(symbolic), nullptr);
  int unmapped = -1, mapped = -1;
  for (int c = 0; c < 256; ++c) {
    if (table->pdfDocCodes[c] == -1 && unmapped < 0) unmapped = c;
    if (table->pdfDocCodes[c] >= 0 && table->pdfDocCodes[c] != c && mapped < 0) mapped = c;
  }
  ASSERT_GE(unmapped, 0);
  const ASUns8 codes[] = {'A', static_cast<ASUns8>(unmapped)};
  ASUns8 out[2] = {};
  ASInt32 n = 0;
  const ASUns32 saved = plain->flags;

  plain->flags = saved | 0x100;
  const ASUns8* got = nullptr;
  ASSERT_EQ(RaisedBy([&] { got = IETextMapCodes(out, codes, 2, plain, &n); }), 0u);
  EXPECT_EQ(got, out);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out[0], static_cast<ASUns8>(table->pdfDocCodes[size_t{'A'}]));
  EXPECT_EQ(out[1], ' ');

  plain->flags = saved | 0x80;
  ASSERT_EQ(RaisedBy([&] { got = IETextMapCodes(out, codes, 2, plain, &n); }), 0u);
  EXPECT_EQ(out[0], static_cast<ASUns8>(table->hostCodes[size_t{'A'}]));

  plain->flags = saved | kPDFontSubstituted;
  plain->substituteByte = '?';
  ASSERT_EQ(RaisedBy([&] { got = IETextMapCodes(out, codes, 2, plain, &n); }), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 2), "??");

  plain->flags = saved & ~(0x100u | 0x80u | kPDFontSubstituted);
  EXPECT_EQ(IETextMapCodes(out, codes, 2, plain, &n), codes);
  plain->flags = saved;

  // Without an encoding table the PDFDoc mapping is refused and the host mapping skipped.
  symbolic->flags |= 0x100;
  EXPECT_EQ(RaisedBy([&] { IETextMapCodes(out, codes, 2, symbolic, &n); }), 0x40000003u);
  symbolic->flags = (symbolic->flags & ~0x100u) | 0x80;
  EXPECT_EQ(IETextMapCodes(out, codes, 2, symbolic, &n), codes);
}

}  // namespace
