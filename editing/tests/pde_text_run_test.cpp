// Text runs: state normalisation, byte edits, measuring against the fonts' widths (pdftotext and
// fontTools as independent measures), boxes, the matrix at a character, the split and the dump.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "editing/tests/pde_text_env.h"
#include "support/core/as_memory.h"

namespace pdetext_test {
namespace {

// Checks single text runs from creation to dump, mostly against numbers worked out from the
// Helvetica widths. A test makes a run through the fixture, or from a parameter block when it
// needs offsets or glyph data, changes it, then reads it back through the getters or straight from
// its fields. Advances underlie much of this: boxes, the matrix at a character and the start of a
// split tail are compared with sums of the same widths. Refused calls are checked by error code,
// and in several places by the run staying as it was.
class PDETextRunTest : public TextTest {};

// Zero size reads back as 1 and zero scaling as 100. Render modes come back as the remainder of
// division by 4 with the sign kept: 6 gives 2, 7 gives 3 and -5 gives -1.
TEST_F(PDETextRunTest, TextStateIsNormalisedAndReadForUnitSize) {
  const struct {
    PDETextState given;
    double size, hScale;
    ASInt32 render;
  } cases[] = {
      {State(0, 0, 0), 1.0, 100.0, 0},
      {State(12, 0, 50, 0, 0, 6), 12.0, 50.0, 2},
      {State(12, 0, 100, 0, 0, -5), 12.0, 100.0, -1},
      {State(3, 0, 100, 0, 0, 7), 3.0, 100.0, 3},
  };
  PDETextItem run = Run("AB");
  ASSERT_NE(run, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.render);
    ASSERT_EQ(RaisedBy([&] { PDETextItemSetTextState(run, &c.given, sizeof c.given); }), 0u);
    PDETextState back{};
    PDETextItemGetTextState(run, &back, sizeof back);
    EXPECT_EQ(D(back.fontSize), c.size);
    EXPECT_EQ(D(back.hScale), c.hScale);
    EXPECT_EQ(back.renderMode, c.render);
  }
  // Spacing for size 1; size, scaling and rise back at the defaults.
  const PDETextState sized = {0xF, F(2), F(4), 1, F(10), F(50), F(3)};
  PDETextItemSetTextState(run, &sized, sizeof sized);
  PDETextState unit{};
  PDETextItemGetTextStateUnitSize(run, &unit, sizeof unit);
  // The spacings are divided by the size, 2 / 10 and 4 / 10. Neither quotient is exact in 16.16
  // fixed point, hence the tolerance.
  EXPECT_NEAR(D(unit.charSpacing), 0.2, 1e-4);
  EXPECT_NEAR(D(unit.wordSpacing), 0.4, 1e-4);
  EXPECT_EQ(D(unit.fontSize), 1.0);
  EXPECT_EQ(D(unit.hScale), 100.0);
  EXPECT_EQ(unit.textRise, 0);
  // Of the flags 0xF only bit 8, the scaled-widths flag, is dropped.
  EXPECT_EQ(unit.flags, 0x7u);
  EXPECT_EQ(unit.renderMode, 1);
  // No state: the defaults.
  PDETextItemSetTextState(run, nullptr, 0);
  // A null state leaves no block on the run, so the getter has to supply the defaults itself.
  EXPECT_EQ(run->textState, nullptr);
  PDETextItemGetTextState(run, &unit, sizeof unit);
  EXPECT_EQ(D(unit.fontSize), 1.0);
  EXPECT_EQ(D(unit.hScale), 100.0);

  EXPECT_EQ(RaisedBy([&] { PDETextItemSetGState(run, nullptr, 188); }), kBadParm);
  const ASUns8 b = 'A';
  // In turn: no bytes, a null string with a length, and a null matrix.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { PDETextItemCreate(&b, 0, helvetica_, nullptr, 0, nullptr, 0, &kPDEIdentity); },
           [&] {
             PDETextItemCreate(nullptr, 1, helvetica_, nullptr, 0, nullptr, 0, &kPDEIdentity);
           },
           [&] { PDETextItemCreate(&b, 1, helvetica_, nullptr, 0, nullptr, 0, nullptr); }})
    EXPECT_EQ(RaisedBy(make), kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDETextItemGetGState(run, nullptr, 0); }), kBadParm);
  // The cast passes a live object of the wrong kind, which is told apart from a bad parameter by
  // its own error code.
  EXPECT_EQ(RaisedBy([&] { PDETextItemSetFont(run, reinterpret_cast<PDEFont>(run)); }),
            editing_test::kWrongType);
}

TEST_F(PDETextRunTest, ByteEditsKeepTheRunAndCheckTheirRanges) {
  PDETextItem run = Run("Hello");
  ASSERT_NE(run, nullptr);
  PDETextItemRemoveChars(run, 1, 3);
  EXPECT_EQ(Bytes(run), "Ho");
  EXPECT_EQ(PDETextItemGetNumChars(run), 2);
  // With two characters left these are a count past the end, a negative start, a start at the end
  // and a negative count.
  for (const std::pair<int, int>& range : {std::pair{0, 3}, {-1, 1}, {2, 1}, {1, -1}}) {
    SCOPED_TRACE(range.first);
    EXPECT_EQ(RaisedBy([&] { PDETextItemRemoveChars(run, range.first, range.second); }), kBadParm);
  }
  EXPECT_EQ(RaisedBy([&] { PDETextItemRemoveChars(run, 0, 0); }), 0u);
  PDETextItemRemoveChars(run, 0, 2);
  // Removal may empty a run, although creating one with length 0 is refused.
  EXPECT_EQ(run->length, 0);
  EXPECT_EQ(PDETextItemGetNumChars(run), 0);

  // Replacing bytes at a character: kept after them, or grown to end there.
  PDETextItemSetText(run, reinterpret_cast<const ASUns8*>("abcdef"), 6);
  PDETextItemReplaceBytesAt(run, 1, reinterpret_cast<const ASUns8*>("XY"), 2);
  EXPECT_EQ(Bytes(run), "aXYdef");
  // Three bytes from index 4 end at 7, one past the old length of 6, so the run grows by one.
  PDETextItemReplaceBytesAt(run, 4, reinterpret_cast<const ASUns8*>("123"), 3);
  EXPECT_EQ(Bytes(run), "aXYd123");
  EXPECT_EQ(PDETextItemGetNumChars(run), 7);
  // Index 7 equals the character count: a replacement must start on an existing character and
  // cannot be used to append.
  for (ASInt32 index : {-1, 7, 100})
    EXPECT_EQ(RaisedBy([&] {
                PDETextItemReplaceBytesAt(run, index, reinterpret_cast<const ASUns8*>("Z"), 1);
              }),
              kBadParm)
        << index;
  EXPECT_EQ(Bytes(run), "aXYd123");
}

// The process tier refuses large blocks, so a string past the small-block limit cannot be had.
void* RefuseLargeBlocks(void*, ASSize size) {
  // The test's string is three times the small-block limit, clear of this threshold of two, while
  // smaller requests are still served.
  return size > 2 * kASHeapMaxSmall ? nullptr : std::malloc(size);
}
void FreeBlock(void*, void* block) { std::free(block); }

TEST_F(PDETextRunTest, RefusedGrowthKeepsTheOldString) {
  PDETextItem run = Run("keep");
  ASSERT_NE(run, nullptr);
  const std::string longer(3 * kASHeapMaxSmall, 'x');
  // Starts non-zero so that the check for 0 proves the call wrote its result.
  ASErrorCode result = 1;
  // Installed after the run exists, so only the growth meets the refusal.
  ASProcessMemSetProcs(RefuseLargeBlocks, nullptr, FreeBlock, nullptr, nullptr, &result);
  ASSERT_EQ(result, 0u);
  const ASErrorCode raised = RaisedBy([&] {
    PDETextItemSetText(run, reinterpret_cast<const ASUns8*>(longer.data()),
                       static_cast<ASInt32>(longer.size()));
  });
  // RaisedBy has already caught the error, so the normal procedures come back whether or not the
  // growth failed.
  ASProcessMemResetProcs();
  EXPECT_EQ(raised, 0x40000002u);
  // The old string can survive only if the new block is obtained before the old one is given up.
  EXPECT_EQ(Bytes(run), "keep");
  EXPECT_EQ(PDETextItemGetNumChars(run), 4);
}

// The default start and count measure the whole run. The point begins at -1, -1, so an output left
// unwritten does not pass for a zero advance.
PDEDoublePoint Advance(PDETextItem run, ASInt32 start = 0, ASInt32 count = -1) {
  PDEDoublePoint p{-1, -1};
  EXPECT_EQ(RaisedBy([&] { PDETextItemGetAdvance(run, start, count, &p); }), 0u);
  return p;
}

TEST_F(PDETextRunTest, AdvancesFollowWidthsSpacingAndWritingMode) {
  const PDETextState scaled = State(10, kPDETextStateScaledWidths, 50);
  const PDETextState spaced = State(1, 0, 100, 0, 2);
  const PDETextState charSpaced = State(10, kPDETextStateScaledWidths, 100, 0.5);
  // Two letters of 667 make 1.334 at size 1; size 10 with 50 percent scaling gives 1.334 * 10 *
  // 0.5 = 6.67. Word spacing is added once for the single space. Character spacing follows the
  // last character too, so two letters add 2 * 0.5.
  const struct {
    const char* name;
    PDETextItem run;
    double x, y;
  } cases[] = {
      {"no state", Run("AB"), 1.334, 0},
      {"size 10, flag 8, scaling 50", Run("AB", &scaled), 6.67, 0},
      {"word spacing", Run("a b", &spaced), 0.556 + 0.278 + 0.556 + 2, 0},
      {"character spacing", Run("AB", &charSpaced), 13.34 + 1.0, 0},
      // CID 1 is 500 wide; vertically every code advances by the default -1000.
      {"horizontal CIDs", Run(std::string("\0\1\0\2", 4), nullptr, horizontal_), 1.5, 0},
      {"vertical CIDs", Run(std::string("\0\1\0\2", 4), nullptr, vertical_), 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.run, nullptr);
    const PDEDoublePoint p = Advance(c.run);
    EXPECT_NEAR(p.x, c.x, 1e-9);
    EXPECT_NEAR(p.y, c.y, 1e-9);
  }
  // Part of a run; ranges outside it are refused.
  EXPECT_NEAR(Advance(cases[0].run, 1, 1).x, 0.667, 1e-9);
  // The first range is empty but starts beyond the two characters, so a zero count does not excuse
  // a bad start.
  for (const std::pair<int, int>& range : {std::pair{4, 0}, {1, 2}, {-1, 1}})
    EXPECT_EQ(RaisedBy([&] {
                PDEDoublePoint p;
                PDETextItemGetAdvance(cases[0].run, range.first, range.second, &p);
              }),
              kBadParm);
}

// The page shows the words with its own text state; pdftotext places them by its metrics.
TEST_F(PDETextRunTest, AdvanceMatchesWherePdftotextPutsTheSecondWord) {
  // The script writes a one-page PDF, runs pdftotext on it and prints the left edge of each word.
  // Its size, spacings and scaling must stay equal to those of the state built below, or the two
  // measures no longer describe the same text.
  const std::string xs = lark_testing::RunPython(
      "import os, re, subprocess, sys, tempfile\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR
      "/testing')\n"
      "import pdfgen\n"
      "page = {'width': 300, 'height': 100, 'content': b'BT /F1 12 Tf 1 Tc 3 Tw 80 Tz 10 50 Td "
      "(Hello World) Tj ET', 'resources': b'<< /Font << /F1 << /Type /Font /Subtype /Type1 "
      "/BaseFont /Helvetica >> >> >>'}\n"
      "folder = tempfile.mkdtemp()\n"
      "path = os.path.join(folder, 'hello.pdf')\n"
      "pdfgen.write_pdf(path, [page])\n"
      "html = subprocess.run(['pdftotext', '-bbox', path, '-'], capture_output=True, "
      "check=True).stdout.decode()\n"
      "print(' '.join(re.findall(r'xMin=\"([0-9.]+)\"', html)))\n");
  std::istringstream in(xs);
  double first = 0, second = 0;
  ASSERT_TRUE(in >> first >> second) << xs;
  const PDETextState state = State(12, 0x1B, 80, 1, 3);
  PDETextItem run = Run("Hello World", &state);
  ASSERT_NE(run, nullptr);
  const PDEDoublePoint p = Advance(run, 0, 6);
  // "Hello " is 2556 units: 2.556 * 12 = 30.672, plus 6 for character spacing and 3 for the one
  // space, is 39.672, and 80 percent of that is 31.7376.
  EXPECT_NEAR(p.x, 31.7376, 1e-9);
  // Looser than the check above because pdftotext prints rounded coordinates.
  EXPECT_NEAR(second - first, p.x, 0.01);
}

// The standard Helvetica widths against the glyph widths fontTools reads from the metric-
// compatible Type 1 program installed with the host fonts.
TEST_F(PDETextRunTest, StandardWidthsMatchTheType1ProgramThroughFontTools) {
  // Letters are their own glyph names, but any other character used here also needs an entry in
  // the script's names table, or its lookup fails.
  const std::string text = "Quick brown fox, 1234!";
  const std::string total = lark_testing::RunPython(
      "import sys\n"
      "from fontTools.t1Lib import T1Font\n"
      "from fontTools.pens.basePen import NullPen\n"
      "font = T1Font('" +
          std::string(font_faces::kNimbusSans) +
          "')\n"
          "glyphs = font.getGlyphSet()\n"
          "names = {ord(' '): 'space', ord(','): 'comma', ord('!'): 'exclam', ord('1'): 'one', "
          "ord('2'): 'two', ord('3'): 'three', ord('4'): 'four'}\n"
          "text = sys.stdin.read()\n"
          "total = 0\n"
          "for c in text:\n"
          "    glyph = glyphs[names.get(ord(c), c)]\n"
          "    glyph.draw(NullPen())  # the width is known once the charstring has run\n"
          "    total += glyph.width\n"
          "print(total)\n",
      text);
  PDETextItem run = Run(text);
  ASSERT_NE(run, nullptr);
  // Without a text state the run has size 1, so a factor of 1000 turns its advance into glyph
  // units.
  EXPECT_NEAR(Advance(run).x * 1000, std::stod(total), 1e-6) << total;
}

ASFixedRect Box(PDETextItem run, ASInt32 index, ASUns32 flags) {
  ASFixedRect r{};
  EXPECT_EQ(RaisedBy([&] { PDETextItemGetBBox(run, index, flags, &r); }), 0u);
  return r;
}

TEST_F(PDETextRunTest, BoxesFromTheFontBoxAdvanceAndLineWidth) {
  PDETextItem run = Run("AB");
  ASSERT_NE(run, nullptr);
  // The font box is laid at each character: the left edge is that of the first, -0.166, and the
  // right edge is the second origin plus the box's right side, 0.667 + 1.000.
  ASFixedRect r = Box(run, kPDETextItemWhole, kPDETextItemFontBox);
  EXPECT_NEAR(D(r.left), -0.166, 1e-4);
  EXPECT_NEAR(D(r.bottom), -0.225, 1e-4);
  EXPECT_NEAR(D(r.right), 1.667, 1e-4);
  EXPECT_NEAR(D(r.top), 0.931, 1e-4);
  EXPECT_EQ(run->bbox.left, r.left) << "the whole box with the font box is cached";
  // Without the flag the box spans the advance horizontally, 0 to 1.334, but still takes its
  // height from the font box.
  r = Box(run, kPDETextItemWhole, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_NEAR(D(r.right), 1.334, 1e-4);
  EXPECT_NEAR(D(r.top), 0.931, 1e-4);
  // One character: its advance, or the font box at its place.
  r = Box(run, 1, 0);
  EXPECT_NEAR(D(r.left), 0.667, 1e-4);
  EXPECT_NEAR(D(r.right), 1.334, 1e-4);
  r = Box(run, 1, kPDETextItemFontBox);
  EXPECT_NEAR(D(r.left), 0.667 - 0.166, 1e-4);
  // Index 2 is the character count, one past the last character.
  EXPECT_EQ(RaisedBy([&] { PDETextItemGetBBox(run, 2, 0, &r); }), kBadParm);

  // Stroked: half the line width on every side.
  const ASFixedRect filled = Box(run, kPDETextItemWhole, 0);
  // The default state arrives with references to its two colour spaces, which the test releases
  // once the run has been given the state.
  PDEGraphicState gs;
  PDEGraphicStateInitDefault(&gs, sizeof gs);
  gs.lineWidth = F(2);
  PDETextItemSetGState(run, &gs, sizeof gs);
  PDERelease(gs.fillColorSpec.space);
  PDERelease(gs.strokeColorSpec.space);
  const PDETextState stroke = State(1, 0, 100, 0, 0, 1);
  PDETextItemSetTextState(run, &stroke, sizeof stroke);
  const ASFixedRect stroked = Box(run, kPDETextItemWhole, 0);
  // Line width 2 gives a margin of exactly 1, so the fixed values can be compared without a
  // tolerance.
  EXPECT_EQ(stroked.left, filled.left - fixedOne);
  EXPECT_EQ(stroked.right, filled.right + fixedOne);
  EXPECT_EQ(stroked.top, filled.top + fixedOne);
  EXPECT_EQ(stroked.bottom, filled.bottom - fixedOne);

  // Changes make the cached box stale; the next query computes the new one.
  Box(run, kPDETextItemWhole, kPDETextItemFontBox);
  // Makes sure the cache is filled, otherwise the stale mark below would prove nothing.
  ASSERT_NE(run->bbox.left, kPDEStaleLeft);
  PDETextItemSetText(run, reinterpret_cast<const ASUns8*>("ABAB"), 4);
  EXPECT_EQ(run->bbox.left, kPDEStaleLeft);
  PDETextItemSetTextState(run, nullptr, 0);
  // Dropping the state also ends stroking, so no line width is added: the fourth origin at 3 *
  // 0.667 plus the font box's 1.0.
  EXPECT_NEAR(D(Box(run, kPDETextItemWhole, kPDETextItemFontBox).right), 3 * 0.667 + 1.0, 1e-4);

  // The quadrilateral's corners of a run turned a quarter.
  const ASFixedMatrix turned = {0, fixedOne, -fixedOne, 0, 0, 0};
  // This matrix takes (x, y) to (-y, x), so the bottom right corner (1.334, -0.225) lands at
  // (0.225, 1.334).
  PDETextItem up = Run("AB", nullptr, nullptr, turned);
  ASFixedQuad q{};
  PDETextItemGetQuad(up, kPDETextItemWhole, 0, &q);
  EXPECT_NEAR(D(q.br.v), 1.334, 1e-4);  // the end of the advance, upwards
  EXPECT_NEAR(D(q.br.h), 0.225, 1e-4);  // the descent, to the right
}

TEST_F(PDETextRunTest, MatrixAtACharacterAddsOffsetsAndAdvance) {
  const PDEDoubleMatrix m = {2, 0, 0, 2, 100, 200};
  const PDEDoublePoint line{2, 0}, pen{3, 0}, kern{0.5, 0};
  PDETextItemParams p;
  p.bytes = reinterpret_cast<const ASUns8*>("AB");
  p.length = 2;
  p.font = helvetica_;
  p.matrix = &m;
  p.lineOffset = &line;
  p.penOffset = &pen;
  p.kernOffset = &kern;
  PDETextItem run = nullptr;
  ASSERT_EQ(RaisedBy([&] { run = PDETextItemNew(p); }), 0u);
  Keep(&run->header);
  EXPECT_EQ(run->explicitOffsets, 1);
  ASFixedMatrix at{};
  PDETextItemGetMatrixAt(run, 0, &at);
  // The three offsets add up to 2 + 3 + 0.5 = 5.5 and pass through the matrix's scale of 2, giving
  // 111.
  EXPECT_NEAR(D(at.h), 100 + 2 * 5.5, 1e-4);
  EXPECT_NEAR(D(at.v), 200, 1e-4);
  EXPECT_EQ(at.a, 2 * fixedOne);
  PDETextItemGetMatrixAt(run, 1, &at);
  EXPECT_NEAR(D(at.h), 100 + 2 * (5.5 + 0.667), 1e-4);
  EXPECT_EQ(RaisedBy([&] { PDETextItemGetMatrixAt(run, 3, &at); }), kBadParm);

  // Keeping the drawn place while the text state changes: the size moves into the matrix.
  const PDETextState big = State(10, kPDETextStateScaledWidths, 50, 2);
  PDETextItemSetTextState(run, &big, sizeof big);
  PDETextItemSetTextStateKeepMatrix(run, &big, sizeof big);
  EXPECT_EQ(run->explicitOffsets, 0);
  EXPECT_EQ(run->penOffset.x, 0);
  // The horizontal scale takes both size and scaling, 2 * 10 * 0.5, the vertical one only the
  // size, 2 * 10. The offsets are folded into the translation, which stays at the 111 found above.
  EXPECT_NEAR(run->matrix.a, 2 * 5, 1e-9);
  EXPECT_NEAR(run->matrix.d, 2 * 10, 1e-9);
  EXPECT_NEAR(run->matrix.e, 111, 1e-9);
  EXPECT_EQ(run->textState->flags, 0u) << "flag 8 does not survive";

  // A plain new matrix clears the offsets.
  PDETextItemSetMatrix(run, &kPDEIdentity);
  PDETextItemGetMatrixAt(run, 0, &at);
  EXPECT_EQ(at.h, 0);
}

TEST_F(PDETextRunTest, SplitKeepsTheHeadAndMovesTheTailOn) {
  // One entry more than there are glyphs: glyph i covers the bytes from entry i up to entry i + 1.
  const ASInt32 offsets[] = {0, 1, 2, 3, 4, 5};
  const PDEDoublePoint positions[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  const ASUns32 actual[] = {'H', 'i', 0};
  const std::string bytes = "Hello";
  const PDEDoublePoint pen{1, 0};
  PDETextItemParams p;
  p.bytes = reinterpret_cast<const ASUns8*>(bytes.data());
  p.length = static_cast<ASInt32>(bytes.size());
  p.font = helvetica_;
  p.penOffset = &pen;
  p.glyphCount = 5;
  p.glyphOffsets = offsets;
  p.glyphPositions = positions;
  p.actualText = actual;
  PDETextItem source = nullptr;
  ASSERT_EQ(RaisedBy([&] { source = PDETextItemNew(p); }), 0u);
  Keep(&source->header);

  PDETextItem tail = nullptr;
  ASSERT_EQ(RaisedBy([&] { tail = PDETextItemSplit(source, 2); }), 0u);
  Keep(&tail->header);
  EXPECT_EQ(Bytes(source), "He");
  // The replacement text described the whole string, so the shortened head cannot keep it.
  EXPECT_EQ(source->actualText, nullptr);
  EXPECT_EQ(source->glyphCount, 2);
  EXPECT_EQ(Bytes(tail), "llo");
  // The old pen offset of 1 plus the widths of "H" and "e", 0.722 and 0.556.
  EXPECT_NEAR(tail->penOffset.x, 1 + 0.722 + 0.556, 1e-9);
  ASSERT_EQ(tail->glyphCount, 3);
  // The tail's offsets are counted from its own first byte, so 2, 3, 4, 5 become 0, 1, 2, 3. The
  // glyph positions are not shifted: the first is still 2.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(tail->glyphOffsets[i], i);
  EXPECT_EQ(tail->glyphPositions[0].x, 2);
  // The tail is drawn where the third character was.
  ASFixedMatrix before{}, after{};
  PDETextItemGetMatrixAt(source, 0, &before);
  PDETextItemGetMatrixAt(tail, 0, &after);
  EXPECT_NEAR(D(after.h) - D(before.h), 1.278, 1e-4);
  // Splitting at 0 or at the length 3 would leave one side empty.
  for (ASInt32 at : {0, 3, -1})
    EXPECT_EQ(RaisedBy([&] { PDETextItemSplit(tail, at); }), kBadParm) << at;

  // Glyph offsets that leave the bytes are refused.
  const ASInt32 wild[] = {0, 99};
  // The other parameters still describe the five-byte "Hello", so the end offset 99 is the only
  // thing wrong.
  p.glyphCount = 1;
  p.glyphOffsets = wild;
  EXPECT_EQ(RaisedBy([&] { PDETextItemNew(p); }), kBadParm);
}

TEST_F(PDETextRunTest, CopiesShareTheStateAndDumpsEscapeTheBytes) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  PDETextItem run = Run(all);
  ASSERT_NE(run, nullptr);
  PDEGraphicState gs;
  PDEGraphicStateInitDefault(&gs, sizeof gs);
  PDETextItemSetGState(run, &gs, sizeof gs);
  PDERelease(gs.fillColorSpec.space);
  PDERelease(gs.strokeColorSpec.space);
  // Counted before copying, so the copy must account for exactly one more reference.
  const ASInt32 fontRefs = PDEObjectGetRefCount(&helvetica_->header);
  PDETextItem copy = PDETextItemCopy(run, 0);
  Keep(&copy->header);
  EXPECT_EQ(copy->gstate, run->gstate) << "one shared block";
  EXPECT_EQ(PDEObjectGetRefCount(&helvetica_->header), fontRefs + 1);
  // A second argument of 1 leaves the graphics state behind but still copies the bytes.
  PDETextItem bare = PDETextItemCopy(run, 1);
  Keep(&bare->header);
  EXPECT_EQ(bare->gstate, nullptr);
  EXPECT_EQ(Bytes(bare), all);

  std::vector<std::string> lines;
  PDETextItemDump(
      run,
      [](PDEObject, char* text, void* data) -> ASBool {
        // Stores each line as a string of its own, so it stays valid after the callback returns.
        static_cast<std::vector<std::string>*>(data)->push_back(text);
        return 1;
      },
      &lines);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("font: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("matrix: 1.000000 0.000000"), std::string::npos) << lines[0];
  const std::string& text = lines.back();
  EXPECT_EQ(text.rfind("\\00\\01\\02", 0), 0u) << text;
  // The last line starts at byte 0, and 256 bytes need at least 256 characters, so this bound
  // shows that the dump cuts long text.
  EXPECT_LE(text.size(), 253u);
  // Printable bytes appear as they are. They follow 32 escapes of three characters, early enough
  // to escape the cut.
  EXPECT_NE(text.find(" !\"#"), std::string::npos);
}

}  // namespace
}  // namespace pdetext_test
