// Text metrics: string and per-code advances with spacing, the clean-up of shown strings, and
// the one-time measuring of compiled text run records.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "imaging/tests/text_layout_env.h"

namespace {

// The width 667 of kFontAB's A and B per unit of font size: at size 10 one code advances 6.67 and
// "AB" 13.34.
constexpr float kWidth = 0.667f;

// Tests write show records into the areas, let the machine measure them, then compare the returned
// box, the record's fields and the text position left in the graphics state. Measuring moves that
// position, so a test that measures a further record from the same start calls Restart first.
class MetricsTest : public TextRunTest {
 protected:
  // A machine over the font of kFontAB at size 10 with the line matrix at (72, 700).
  PDFont OpenAB() {
    // The order matters: the bodies become objects 10 to 13, and kFontAB refers to its descriptor
    // as 11 while the two-byte font refers to its descendant as 13.
    Open({kFontAB, kFontABDescriptor, Type0Font("Identity-H", 13), kCidFont});
    PDFont font = UseFont(10);
    machine_->gstate->textMatrix = {1, 0, 0, 1, 72, 700};
    machine_->gstate->textLineOrigin = {72, 700};
    return font;
  }
  // The result is in units of the font size, so spacing enters divided by it: cs 1 at size 10 adds
  // 0.1 per code.
  float Advance(PDFont font, const std::string& codes, float cs, float ws, float size = 10) {
    float a = 0;
    EXPECT_EQ(RaisedBy([&] {
                a = IEStringAdvance(font, reinterpret_cast<const ASUns8*>(codes.data()),
                                    static_cast<ASUns16>(codes.size()), cs, ws, size);
              }),
              0u);
    return a;
  }
  // With code given, the caller judges what was raised, and the box stays zero on failure; without
  // it, a raise fails the test.
  ASRealRect Measure(ASUns32 record, ASUns16 isArray, ASErrorCode* code = nullptr) {
    ASRealRect box{};
    const ASErrorCode raised =
        RaisedBy([&] { box = machine_->MeasureTextRecord(static_cast<ASInt32>(record), isArray); });
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return box;
  }
  ASUns32 StringRecord(const std::string& text) {
    return AddShowRecord(AddString(text), static_cast<ASUns16>(text.size()));
  }
  // An array record starts with length 0, as the field does not count bytes here: measuring sets
  // it to 1 when the run reaches behind its start.
  ASUns32 ArrayRecord(const std::vector<TextElement>& elements) {
    return AddShowRecord(AddArray(elements), 0);
  }
  float PositionH() const { return machine_->gstate->textLineOrigin.h; }
  // Back at the line matrix's start, as after a positioning operator.
  void Restart() {
    // Measuring leaves this flag at 1 and the origin past the run, so both have to be put back.
    machine_->gstate->lineOriginOverrides = 0;
    machine_->gstate->textLineOrigin = {72, 700};
  }
};

MATCHER_P4(BoxNear, x0, y0, x1, y1, "") {
  return std::abs(arg.x0 - x0) < 2e-3f && std::abs(arg.y0 - y0) < 2e-3f &&
         std::abs(arg.x1 - x1) < 2e-3f && std::abs(arg.y1 - y1) < 2e-3f;
}

TEST_F(MetricsTest, StringAdvanceAddsSpacingPerUnitFontSize) {
  PDFont font = OpenAB();
  PDFont twoByte = UseFont(12);
  ASSERT_TRUE(font && twoByte);
  EXPECT_NEAR(Advance(font, "AB", 0, 0), 2 * kWidth, 1e-4f);
  // Word spacing counts single-byte spaces only.
  EXPECT_NEAR(Advance(font, "a b", 0, 2) - Advance(font, "a b", 0, 0), 0.2f, 1e-5f);
  EXPECT_NEAR(Advance(font, "a  b", 0, 2) - Advance(font, "a  b", 0, 0), 0.4f, 1e-5f);
  // The bytes 0 and 32 form a single two-byte code, so the 32 in it earns no word spacing.
  EXPECT_NEAR(
      Advance(twoByte, std::string("\0 ", 2), 0, 2) - Advance(twoByte, std::string("\0 ", 2), 0, 0),
      0, 1e-6f);
  // Character spacing counts codes, not bytes.
  EXPECT_NEAR(Advance(font, "ABA", 1, 0) - Advance(font, "ABA", 0, 0), 0.3f, 1e-5f);
  EXPECT_NEAR(Advance(twoByte, std::string("\0A\0B", 4), 1, 0) -
                  Advance(twoByte, std::string("\0A\0B", 4), 0, 0),
              0.2f, 1e-5f);
  // A font size of 0 adds no spacing instead of an infinite advance.
  EXPECT_NEAR(Advance(font, "A B", 1, 2, 0), 2 * kWidth, 1e-4f);
  machine_->gstate->charSpacing = 1;
  // Spacing and size come from the graphics state here: two codes at 1/10 each add 0.2. The
  // tolerance of 1 is one unit of the 16.16 result.
  EXPECT_NEAR(machine_->StringAdvanceFixed(font, reinterpret_cast<const ASUns8*>("AB"), 2),
              ASFloatToFixed(2 * kWidth + 0.2f), 1);
}

TEST_F(MetricsTest, CharAdvancesPlaceEachCodesAdvanceAtItsFirstByte) {
  Open({Type0Font("Identity-V", 11), kCidFont, kFontAB, kFontABDescriptor});
  PDFont vertical = UseFont(10);
  PDFont horizontal = UseFont(12);
  ASSERT_EQ(PDFontGetWMode(vertical), 1);
  // Two floats, h and v, for each code byte: the four bytes of the vertical string fill all eight.
  float adv[8];
  // Starts at values no result has, so a call that leaves it unwritten shows up.
  ASRealPoint total{9, 9};
  const ASUns8 two[] = {0, 1, 0, 2};
  ASSERT_EQ(RaisedBy([&] { IECharAdvances(adv, vertical, two, 4, 0, 0, 10, &total); }), 0u);
  EXPECT_TRUE(NearPoint(&adv[0], 0, -1));
  EXPECT_TRUE(NearPoint(&adv[2], 0, 0));
  // The last code adds the position vector to its advance: (0, -1) + (0.5, 0.88) = (0.5, -0.12).
  // The total receives the vector itself.
  EXPECT_TRUE(NearPoint(&adv[4], 0.5f, -0.12f));
  EXPECT_TRUE(NearPoint(&adv[6], 0, 0));
  EXPECT_NEAR(total.h, 0.5f, 1e-4f);
  EXPECT_NEAR(total.v, 0.88f, 1e-4f);

  const ASUns8 text[] = {'A', ' ', 'B'};
  ASSERT_EQ(RaisedBy([&] { IECharAdvances(adv, horizontal, text, 3, 1, 2, 10, &total); }), 0u);
  EXPECT_TRUE(NearPoint(&adv[0], kWidth + 0.1f, 0));
  EXPECT_TRUE(NearPoint(&adv[2], 0.1f + 0.2f, 0));  // the space: zero wide, both spacings
  EXPECT_TRUE(NearPoint(&adv[4], kWidth + 0.1f, 0));
  // The vertical call left (0.5, 0.88) here, so a horizontal font must write the zeros.
  EXPECT_EQ(total.h, 0);
  EXPECT_EQ(total.v, 0);
}

TEST_F(MetricsTest, FixControlCharsTrimsAndReplacesByTheFontFlags) {
  PDFont font = OpenAB();
  PDFont twoByte = UseFont(12);
  const ASUns32 saved = font->flags;
  struct Case {
    // Bit 0x1 trims carriage returns from the end and 0x2 line feeds, stopping at the first byte
    // not covered: "ab" with CR LF keeps 4 bytes under 0x1 alone, 3 under 0x2 and 2 under both.
    // Bits 0x20 and 0x40 turn tabs and zero bytes into spaces and leave the count alone.
    ASUns32 flags;
    std::string in;
    // Nonzero overwrites the trimmed bytes with spaces; zero leaves them in place. The returned
    // count excludes them either way.
    ASUns16 replace;
    ASUns16 count;
    std::string out;
  } cases[] = {
      {0x1 | 0x2, "ab\r\n", 0, 2, "ab\r\n"},
      {0x1 | 0x2, "ab\r\n", 1, 2, "ab  "},
      {0x1 | 0x2, "ab\n\r\n", 0, 2, "ab\n\r\n"},
      {0x1, "ab\r\n", 0, 4, "ab\r\n"},
      {0x1, "ab\n\r", 1, 3, "ab\n "},
      {0x2, "ab\r\n", 1, 3, "ab\r "},
      {0x1 | 0x2, "\r\n", 0, 0, "\r\n"},
      {0x1 | 0x2, "ab!", 0, 3, "ab!"},
      {0x1 | 0x2, "ab\x7f", 0, 3, "ab\x7f"},
      {0x1 | 0x2, "ab\xc8", 0, 3, "ab\xc8"},
      {0x20, "a\tb\t", 0, 4, "a b "},
      {0x40, std::string("a\0b", 3), 0, 3, "a b"},
      {0x0, std::string("a\t\0", 3), 0, 3, std::string("a\t\0", 3)},
  };
  for (const Case& c : cases) {
    // Clears the low 16 bits first, so that no bit of the preceding case or of the font itself
    // takes part.
    font->flags = (saved & ~0xFFFFu) | c.flags;
    std::string bytes = c.in;
    const ASUns16 n = IETextFixControlChars(font, reinterpret_cast<ASUns8*>(bytes.data()),
                                            static_cast<ASUns16>(bytes.size()), c.replace);
    EXPECT_EQ(n, c.count) << c.flags << " " << c.in;
    EXPECT_EQ(bytes, c.out) << c.flags;
  }
  font->flags = saved;
  // Fonts of longer codes are never touched.
  twoByte->flags |= 0x1 | 0x2 | 0x20;
  std::string bytes = "\0\t\r\n";
  EXPECT_EQ(IETextFixControlChars(twoByte, reinterpret_cast<ASUns8*>(bytes.data()), 4, 1), 4);
  EXPECT_EQ(bytes, "\0\t\r\n");
}

TEST_F(MetricsTest, StringRecordIsMeasuredOnceAndAlwaysAdvances) {
  OpenAB();
  const ASUns32 record = StringRecord("AB");
  // The font box, 1 wide, is swept along the advance: x1 = 72 + 10 * (1 + 1.334) = 95.34.
  // Vertically the minimum extent of -0.5 to 1 outweighs the font's -0.2 to 0.8, giving 695 and
  // 710.
  EXPECT_THAT(Measure(record, 0), BoxNear(72, 695, 95.34f, 710));
  const IPShowRecord r = Record(record);
  EXPECT_NEAR(r.limit, 2 * kWidth, 1e-4f);
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(Start(record).h, 72);
  EXPECT_EQ(Start(record).v, 700);
  EXPECT_NEAR(PositionH(), 72 + 13.34f, 1e-3f);
  EXPECT_EQ(machine_->gstate->lineOriginOverrides, 1);
  // Asked again: nothing in the record changes, nothing is boxed, the position still moves.
  const ASRealRect again = Measure(record, 0);
  // The box comes back inside out, with its minimum above its maximum, so joining it to another
  // box by minimum and maximum changes nothing.
  EXPECT_EQ(again.x0, 1e30f);
  EXPECT_EQ(again.y0, 1e30f);
  EXPECT_EQ(again.x1, -1e30f);
  EXPECT_EQ(again.y1, -1e30f);
  const IPShowRecord after = Record(record);
  EXPECT_EQ(std::memcmp(&r, &after, sizeof r), 0);
  EXPECT_NEAR(PositionH(), 72 + 2 * 13.34f, 1e-3f);
}

TEST_F(MetricsTest, StringRecordCountsUsableBytesOnly) {
  PDFont font = OpenAB();
  // Both trimming bits are set before measuring, because the record keeps the length and advance
  // found the first time.
  font->flags |= 0x1 | 0x2;
  const ASUns32 record = StringRecord("AB\r\n");
  Measure(record, 0);
  EXPECT_EQ(Record(record).length, 2);
  EXPECT_NEAR(Record(record).limit, 2 * kWidth, 1e-4f);
  // Codes cut short at the end are left out when the font asks for whole codes.
  PDFont twoByte = UseFont(12);
  twoByte->flags |= kPDFontCode32;
  // Three bytes are one whole code and half of another, so the usable length is 2.
  const ASUns32 cut = StringRecord(std::string("\0A\0", 3));
  Measure(cut, 0);
  EXPECT_EQ(Record(cut).length, 2);
}

TEST_F(MetricsTest, ArrayRecordReachingBehindItsStartWidensTheBoxBackwards) {
  OpenAB();
  // 5000 thousandths pull the pen back by 5: A ends at 0.667 and B starts at -4.333, which is
  // 43.33 behind the start at size 10. The forward edge still comes from A's end, 0.667.
  const ASUns32 behind = ArrayRecord({Str("A"), Int(5000), Str("B")});
  const ASRealRect box = Measure(behind, 1);
  EXPECT_EQ(Record(behind).length, 1);
  EXPECT_NEAR(box.x0, 72 - 43.33f, 2e-3f);
  EXPECT_NEAR(box.x1, 72 + 10 * (1 + kWidth), 2e-3f);
  EXPECT_NEAR(Record(behind).limit, 2 * kWidth - 5, 1e-4f);

  // A number in front moves the start itself, and the run is not behind it.
  Restart();
  // -250 moves the start by 0.25 * 10 = 2.5 to 74.5, and the box then runs to 74.5 + 23.34 =
  // 97.84.
  const ASUns32 front = ArrayRecord({Int(-250), Str("AB")});
  const ASRealRect moved = Measure(front, 1);
  EXPECT_EQ(Record(front).length, 0);
  EXPECT_NEAR(Start(front).h, 74.5f, 1e-4f);
  EXPECT_THAT(moved, BoxNear(74.5f, 695, 97.84f, 710));
  EXPECT_NEAR(PositionH(), 74.5f + 13.34f, 1e-3f);
}

TEST_F(MetricsTest, BoxCoversAtLeastHalfBelowToOneAboveTheBaseline) {
  PDFont font = OpenAB();
  // A box 1 wide without any height, so the vertical edges can come only from the minimum extent.
  const ASFixedRect flat{0, 0, 0x10000, 0};
  PDFontSetBBox(font, &flat);
  EXPECT_THAT(Measure(StringRecord("AB"), 0), BoxNear(72, 695, 95.34f, 710));
  // An array without elements has no extent: the box is the font box at the start.
  Restart();
  EXPECT_THAT(Measure(ArrayRecord({}), 1), BoxNear(72, 695, 82, 710));
}

TEST_F(MetricsTest, StrokedTextGrowsByTheMiterAllowanceBeforeTheCTM) {
  OpenAB();
  IEGStateRec& g = *machine_->gstate.get();
  // Half the line width times the miter limit, 1 * 10, is added on each side: 72 becomes 62 and
  // 95.34 becomes 105.34. Of the modes tried, 1, 2 and 6 stroke and grow, while 0 and 3 do not.
  g.lineWidth = 2;
  g.miterLimit = 10;
  struct Case {
    ASInt16 mode;
    ASRealMatrix ctm;
    ASRealRect box;
  } cases[] = {
      {1, {1, 0, 0, 1, 0, 0}, {62, 685, 105.34f, 720}},
      {6, {1, 0, 0, 1, 0, 0}, {62, 685, 105.34f, 720}},
      {0, {1, 0, 0, 1, 0, 0}, {72, 695, 95.34f, 710}},
      {3, {1, 0, 0, 1, 0, 0}, {72, 695, 95.34f, 710}},
      // A mirroring CTM still grows the box: never inwards.
      {2, {-1, 0, 0, 1, 0, 0}, {-105.34f, 685, -62, 720}},
  };
  for (const Case& c : cases) {
    g.textRenderMode = c.mode;
    g.ctm = c.ctm;
    Restart();
    // Each case needs a record of its own, since one already measured would return the inverted
    // box.
    EXPECT_THAT(Measure(StringRecord("AB"), 0), BoxNear(c.box.x0, c.box.y0, c.box.x1, c.box.y1))
        << "mode " << c.mode;
  }
}

TEST_F(MetricsTest, SpacingThatPullsCodesTogetherWidensTheBoxForward) {
  OpenAB();
  // Each code loses 1/10, so B starts at 0.567 and its width ends at 1.234, while the advance ends
  // at 1.134. The margin of 0.1 makes up the difference.
  machine_->gstate->charSpacing = -1;
  // advance 1.334 - 0.2, margin 0.1: x1 = 72 + 10 * (1 + 1.134 + 0.1)
  EXPECT_THAT(Measure(StringRecord("AB"), 0), BoxNear(72, 695, 94.34f, 710));
}

TEST_F(MetricsTest, MeasuringWithoutAFontRaises) {
  OpenAB();
  const ASUns32 record = StringRecord("AB");
  machine_->gstate->font = -1;
  ASErrorCode code = 0;
  Measure(record, 0, &code);
  EXPECT_EQ(code, 0x2007000Cu);
  // A failed measuring must leave the marker in place, or the record would pass for measured with
  // no valid advance or start.
  EXPECT_EQ(Record(record).limit, kIETextUnmeasured);
}

TEST_F(MetricsTest, RenderingMatrixScalesByFontSizeAndHorizontalScaling) {
  OpenAB();
  IEGStateRec& g = *machine_->gstate.get();
  g.horizontalScaling = 0.5f;
  g.textRise = 3;
  // With the flag set, the origin (80, 600) takes the place of the line matrix's translation.
  g.lineOriginOverrides = 1;
  g.textLineOrigin = {80, 600};
  ASRealMatrix m;
  // Only the scale of the matrix passed in shows in the result, not its translation (1, 1): the
  // rise adds 3 * 2 to 600.
  IETextRenderingMatrix(machine_.get(), &m, {2, 0, 0, 2, 1, 1});
  EXPECT_FLOAT_EQ(m.a, 10);  // 2 x 10 x 0.5
  EXPECT_FLOAT_EQ(m.d, 20);
  EXPECT_FLOAT_EQ(m.h, 80);
  EXPECT_FLOAT_EQ(m.v, 606);  // rise 3 through the line matrix
  ASRealRect out;
  // Doubling gives (0, 0, 20, 20), and the last argument then draws each edge in by 1.
  IETextBoxThroughMatrix({2, 0, 0, 2, 0, 0}, {0, 0, 10, 10}, &out, 1);
  EXPECT_THAT(out, BoxNear(1, 1, 19, 19));
}

}  // namespace

namespace {

TEST_F(MetricsTest, VerticalRunGrowsDownwardsAndMovesThePositionDown) {
  // Opened directly instead of through OpenAB, so the line matrix and origin are set by hand
  // below.
  Open({Type0Font("Identity-V", 11), kCidFont});
  PDFont font = UseFont(10);
  ASSERT_EQ(PDFontGetWMode(font), 1);
  machine_->gstate->textMatrix = {1, 0, 0, 1, 300, 500};
  machine_->gstate->textLineOrigin = {300, 500};
  const ASUns32 record = StringRecord(std::string("\0\1\0\2", 4));
  const ASRealRect box = Measure(record, 0);
  EXPECT_NEAR(Record(record).limit, -2, 1e-4f);  // two codes of w -1
  ASRealRect font1 = PDFontGetRealBBox(font);
  // Normalized first, because the minimum and maximum below take y0 as the lower edge and y1 as
  // the upper.
  ASRealRectNormalize(&font1, &font1);
  // The minimum extent applies to the font box before the advance of -2 lowers its bottom edge;
  // the top edge stays with the first code.
  const float bottom = std::min(font1.y0, -0.5f) - 2;
  const float top = std::max(font1.y1, 1.0f);
  EXPECT_THAT(box,
              BoxNear(300 + 10 * font1.x0, 500 + 10 * bottom, 300 + 10 * font1.x1, 500 + 10 * top));
  EXPECT_NEAR(machine_->gstate->textLineOrigin.h, 300, 1e-4f);
  // The whole advance goes into v: 500 + 10 * -2 = 480.
  EXPECT_NEAR(machine_->gstate->textLineOrigin.v, 480, 1e-3f);
}

}  // namespace
