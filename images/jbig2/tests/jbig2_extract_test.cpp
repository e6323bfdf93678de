// Symbol extraction, the symbol store and symbol matching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

// Gives each test an empty store, instance list and scratch grids, with thresholds for quality 5.
// Extract uses these members; matching tests that need another quality set up thresholds of their
// own.
class JBIG2ExtractTest : public JBIG2ThreadTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(JBIG2SymbolStoreInit(&store_, 500), 0);
    JBIG2InstanceListInit(&list_);
    ASSERT_EQ(JBIG2ScratchGridsInit(&grids_), 0);
    JBIG2MatchThresholdsSet(&thresholds_, 5);
  }
  // googletest calls this even when an ASSERT stops SetUp halfway, which is why the members below
  // start zeroed.
  void TearDown() override {
    JBIG2SymbolStoreFree(&store_);
    JBIG2InstanceListFree(&list_);
    JBIG2ScratchGridsFree(&grids_);
  }
  // Works on the fixture's store and list, so a second call in one test would add to the first
  // one's symbols. The packed page is freed before the checks, so they see what extraction kept.
  int32_t Extract(const EncPage& page) {
    JBIG2PackedBitmap packed = EncPackedOf(page);
    const int32_t code = JBIG2ExtractSymbols(&packed, &thresholds_, &store_, &list_);
    JBIG2PackedBitmapFree(&packed);
    return code;
  }
  JBIG2SymbolStore store_{};
  JBIG2InstanceList list_{};
  JBIG2ScratchGrids grids_{};
  JBIG2MatchThresholds thresholds_{};
};

// A component from rows of '#' (ink) and '.' (background).
JBIG2Component* ComponentOf(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be at least one row and the others must be as
  // long. The grid holds one byte per cell, row after row.
  JBIG2Component* c =
      JBIG2ComponentNew(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < rows[r].size(); ++i)
      if (rows[r][i] == '#') {
        c->grid[r * rows[0].size() + i] = 1;
        // The count is kept in step with the grid because matching looks at it as well as at the
        // cells.
        ++c->pixelCount;
      }
  return c;
}

// A filled box with a rectangular hole.
JBIG2Component* Frame(int32_t size, int32_t holeTop, int32_t holeLeft, int32_t holeH,
                      int32_t holeW) {
  // A hole of 0 x 0 leaves the box solid, which the tests use as the case without holes.
  std::vector<std::string> rows(size_t(size), std::string(size_t(size), '#'));
  for (int32_t r = holeTop; r < holeTop + holeH; ++r)
    for (int32_t c = holeLeft; c < holeLeft + holeW; ++c) rows[r][c] = '.';
  return ComponentOf(rows);
}

TEST_F(JBIG2ExtractTest, IsolatedPixelIsAMatchableOneByOneSymbol) {
  EncPage page = MakeEncPage(20, 10);
  page.Set(7, 4);
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 1);
  const JBIG2StoreSymbol* s = store_.symbols[0];
  EXPECT_EQ(s->component->width, 1);
  EXPECT_EQ(s->component->height, 1);
  EXPECT_EQ(s->component->grid[0], 1);
  EXPECT_EQ(s->matchable, 1);
  // The symbol can be found through its class, which is how later shapes reach it as a candidate.
  EXPECT_EQ(JBIG2ClassCell(&store_, 0, 1, 1), s);
  ASSERT_EQ(list_.count, 1);
  EXPECT_EQ(list_.instances[0].s, 7);
  EXPECT_EQ(list_.instances[0].t, 4);
}

// Regions of one or two enclosed cells are taken as noise and three are enough for a hole. The
// cases share the grids and the point list, so a right count also shows that nothing is left over
// from the case before.
TEST_F(JBIG2ExtractTest, HolesCountRegionsOfMoreThanTwoCells) {
  struct Case {
    const char* what;
    JBIG2Component* c;
    int holes;
  } cases[] = {
      {"O 20 x 20 with a 4 x 4 hole", Frame(20, 8, 8, 4, 4), 1},
      {"ring around one cell", Frame(5, 2, 2, 1, 1), 0},
      {"ring around two cells", Frame(5, 2, 1, 1, 2), 0},
      {"ring around three cells", Frame(6, 2, 1, 1, 3), 1},
      {"solid", Frame(9, 0, 0, 0, 0), 0},
  };
  JBIG2PointList list;
  JBIG2PointListInit(&list, 1000);
  for (const Case& c : cases) {
    // Starts at -1 so that the check for 0 proves the call wrote it.
    int32_t code = -1;
    EXPECT_EQ(JBIG2CountHoles(c.c, &grids_, &list, &code), c.holes) << c.what;
    EXPECT_EQ(code, 0);
    JBIG2ComponentDelete(c.c);
  }
  // Two holes.
  JBIG2Component* two = ComponentOf({"#########", "#..###..#", "#..###..#", "#########"});
  int32_t code = -1;
  EXPECT_EQ(JBIG2CountHoles(two, &grids_, &list, &code), 2);
  JBIG2ComponentDelete(two);
  JBIG2PointListFree(&list);
}

TEST_F(JBIG2ExtractTest, ComponentOfWidth100IsUnmatchableAndExact) {
  EncPage page = MakeEncPage(120, 12);
  page.Fill(5, 2, 100, 3);
  // Row 5 lies just under the box in rows 2 to 4, so the component becomes 4 rows high.
  page.Set(6, 5);  // a bump that smoothing would remove
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 1);
  const JBIG2StoreSymbol* s = store_.symbols[0];
  EXPECT_EQ(s->matchable, 0);
  // No average of instances is kept for a symbol that nothing can be matched to.
  EXPECT_EQ(s->accumulator, nullptr);
  ASSERT_EQ(s->component->width, 100);
  ASSERT_EQ(s->component->height, 4);
  // The box starts at column 5 and row 2 of the page, so cell (r, c) must equal page pixel (5 + c,
  // 2 + r).
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 100; ++c)
      EXPECT_EQ(s->component->grid[r * 100 + c], page.Get(5 + c, 2 + r)) << r << "," << c;
}

TEST_F(JBIG2ExtractTest, PixelsTouchingAtACornerAreOneComponent) {
  EncPage page = MakeEncPage(10, 10);
  page.Set(3, 3);
  page.Set(4, 4);
  page.Set(5, 3);  // and one touching up-right
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 1);
  // The pixels form a V over columns 3 to 5 and rows 3 and 4. Joined only along edges they would
  // be three symbols of one pixel.
  EXPECT_EQ(store_.symbols[0]->component->width, 3);
  EXPECT_EQ(store_.symbols[0]->component->height, 2);
  EXPECT_EQ(store_.symbols[0]->component->pixelCount, 3);
}

// Sets ink and clears nothing. (x, y) is the top-left corner, and the 12 x 16 cells must fit the
// page because Set does not check.
void DrawGlyph(EncPage* page, uint32_t x, uint32_t y) {
  // A 12 x 16 letter with a bowl and a stem.
  static const char* kGlyph[] = {"####........", "####........", "####........", "####........",
                                 "############", "############",
                                 "####....####", "####....####", "####....####", "####....####",
                                 "####....####", "####....####", "############", "############",
                                 "####.######.", "####..####.."};
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 12; ++c)
      if (kGlyph[r][c] == '#') page->Set(x + c, y + r);
}

TEST_F(JBIG2ExtractTest, IdenticalGlyphsGiveOneSymbolAndTwoInstances) {
  EncPage page = MakeEncPage(80, 40);
  DrawGlyph(&page, 5, 6);
  // Columns 5 and 40 fall on different bit positions in their bytes, so a single symbol also shows
  // that extraction does not depend on byte alignment.
  DrawGlyph(&page, 40, 9);
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 1);
  EXPECT_EQ(store_.symbols[0]->instanceCount, 2);
  ASSERT_EQ(list_.count, 2);
  EXPECT_EQ(list_.instances[0].s, 5);
  EXPECT_EQ(list_.instances[0].t, 6);
  // Matched at alignment (1, 1): at its own top-left corner.
  EXPECT_EQ(list_.instances[1].s, 40);
  EXPECT_EQ(list_.instances[1].t, 9);
  EXPECT_EQ(list_.instances[1].symbol, 0);
}

TEST_F(JBIG2ExtractTest, NewSymbolsSortByHeightThenWidthAndInstancesFollow) {
  EncPage page = MakeEncPage(40, 12);
  page.Fill(1, 1, 3, 7);   // 7 high, 3 wide
  page.Fill(10, 1, 4, 5);  // 5 high, 4 wide
  page.Fill(20, 1, 2, 5);  // 5 high, 2 wide
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 3);
  // The map leads from old to new indices: the shapes were stored as 0, 1, 2 in page order and
  // become 2, 1, 0. The caller owns it and may free it only after the instances have been
  // remapped.
  int32_t* map = JBIG2SymbolStoreSortNew(&store_, 0);
  ASSERT_NE(map, nullptr);
  JBIG2InstanceListRemap(&list_, map, 0);
  JBIG2Free(map);
  const int32_t want[3][2] = {{5, 2}, {5, 4}, {7, 3}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store_.symbols[i]->component->height, want[i][0]);
    EXPECT_EQ(store_.symbols[i]->component->width, want[i][1]);
    // The index stored in a symbol has to follow the move too, or it would name another symbol's
    // slot.
    EXPECT_EQ(store_.symbols[i]->index, i);
  }
  // Instances in page order: the 7-high one, the 4-wide one, the 2-wide one.
  ASSERT_EQ(list_.count, 3);
  EXPECT_EQ(list_.instances[0].symbol, 2);
  EXPECT_EQ(list_.instances[1].symbol, 1);
  EXPECT_EQ(list_.instances[2].symbol, 0);
}

TEST_F(JBIG2ExtractTest, UnmatchableSymbolsAreDroppedAfterThePage) {
  EncPage page = MakeEncPage(140, 10);
  page.Fill(1, 1, 110, 2);
  page.Set(120, 5);
  ASSERT_EQ(Extract(page), 0);
  ASSERT_EQ(store_.count, 2);
  JBIG2SymbolStoreDropUnmatchable(&store_, 0);
  // The slot is cleared and not closed up, so the single pixel stays at index 1. Code that walks
  // the store after this must expect null entries.
  EXPECT_EQ(store_.symbols[0], nullptr);
  EXPECT_NE(store_.symbols[1], nullptr);
}

// ---- Matching ---------------------------------------------------------------------------------

TEST_F(JBIG2ExtractTest, QualityTable) {
  // Both fractions fall in a straight line to 0 at quality 10: `ink` is 0.005 and `pixel` 0.05 for
  // each step below 10, so quality 5 gives 0.025 and 0.25.
  const struct {
    uint32_t q;
    double ink, pixel;
    int32_t cap;
  } rows[] = {{0, 0.05, 0.5, 5},   {1, 0.045, 0.45, 5}, {2, 0.04, 0.4, 5},  {3, 0.035, 0.35, 5},
              {4, 0.03, 0.3, 5},   {5, 0.025, 0.25, 4}, {6, 0.02, 0.2, 3},  {7, 0.015, 0.15, 2},
              {8, 0.01, 0.1, 2},   {9, 0.005, 0.05, 1}};
  for (const auto& row : rows) {
    JBIG2MatchThresholds t{};
    // Set beforehand to show that a quality below 10 clears it.
    t.symbolCodingOff = 1;
    JBIG2MatchThresholdsSet(&t, row.q);
    EXPECT_EQ(t.symbolCodingOff, 0);
    EXPECT_NEAR(t.inkFraction, row.ink, 1e-12) << row.q;
    EXPECT_NEAR(t.backgroundFraction, row.ink, 1e-12) << row.q;
    EXPECT_NEAR(t.pixelCountFraction, row.pixel, 1e-12) << row.q;
    EXPECT_EQ(t.neighbourCap, row.cap) << row.q;
  }
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 10);
  // Quality 10 is the lossless setting and switches symbol coding off.
  EXPECT_EQ(t.symbolCodingOff, 1);
  // Above 10 the unsigned difference makes a huge r: very loose, with the cap at 5.
  JBIG2MatchThresholdsSet(&t, 11);
  EXPECT_EQ(t.symbolCodingOff, 0);
  // 10 - 11 wraps to 4,294,967,295, and 0.05 times that is about 2.1e8.
  EXPECT_GT(t.pixelCountFraction, 1e8);
  EXPECT_EQ(t.neighbourCap, 5);
  const JBIG2MatchBudget b = JBIG2MatchBudgets(&t, 99, 99, 5000);
  // With such a fraction the product is far beyond 32 bits, so the result is held at the largest
  // int32_t and does not wrap to a negative number.
  EXPECT_EQ(b.p, INT32_MAX);
  EXPECT_EQ(b.q, 10);
}

TEST_F(JBIG2ExtractTest, BudgetsAtQualityNine) {
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 9);
  JBIG2MatchBudget b = JBIG2MatchBudgets(&t, 30, 30, 200);
  EXPECT_EQ(b.k, 1);
  EXPECT_EQ(b.q, 2);
  // 45 is 0.05 of the 30 x 30 cells.
  EXPECT_EQ(b.p, 45);
  b = JBIG2MatchBudgets(&t, 30, 30, 150);
  // 0.005 of 200 ink pixels is 1, but of 150 it is 0.75, which is cut to 0.
  EXPECT_EQ(b.q, 0);
  // Small shapes: at most one difference without differing neighbours.
  JBIG2MatchThresholdsSet(&t, 0);
  b = JBIG2MatchBudgets(&t, 7, 20, 60);
  // Half of the 7 x 20 cells would be 70, so the limit for small shapes overrides the table here.
  EXPECT_EQ(b.p, 1);
  EXPECT_EQ(b.q, 1);
}

// Stores a prepared shape (far background marked) as a matchable symbol; its index.
int32_t StoreShape(JBIG2SymbolStore* store, JBIG2Component* c, int holes = 0) {
  // Marking comes before storing, because matching relies on the marks in the stored grid to
  // refuse ink that lies far from the shape.
  JBIG2MarkFarBackground(c);
  return JBIG2SymbolStoreAdd(store, c, holes, true);
}

bool Match(JBIG2SymbolStore* store, const JBIG2MatchThresholds* t, JBIG2Component* c,
           JBIG2ScratchGrids* g, JBIG2MatchResult* m, int holes = 0) {
  // The candidate needs the same marks as the stored shapes.
  JBIG2MarkFarBackground(c);
  return JBIG2MatchSymbol(store, t, c, holes, g, m);
}

std::vector<std::string> Block(int32_t h, int32_t w, int32_t inkRows) {
  std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
  // Ink fills whole rows from the top, so Block(30, 30, 6) has 180 ink pixels. More ink rows than
  // h simply fill the shape.
  for (int32_t r = 0; r < inkRows && r < h; ++r) rows[r] = std::string(size_t(w), '#');
  return rows;
}

TEST_F(JBIG2ExtractTest, QualityNineDifferences) {
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 9);
  // 30 x 30 with 200 ink pixels: 6 full rows and 20 pixels of a seventh.
  std::vector<std::string> base = Block(30, 30, 6);
  for (int c = 0; c < 20; ++c) base[6][c] = '#';
  StoreShape(&store_, ComponentOf(base));
  JBIG2MatchResult m{};
  {
    std::vector<std::string> rows = base;
    rows[6][20] = '#';  // one extra pixel on the near background
    JBIG2Component* c = ComponentOf(rows);
    EXPECT_TRUE(Match(&store_, &t, c, &grids_, &m));
    EXPECT_EQ(m.symbol, 0);
    // An alignment of (1, 1) means no shift: values count from 0, with 1 in the middle.
    EXPECT_EQ(m.dy, 1);
    EXPECT_EQ(m.dx, 1);
    JBIG2ComponentDelete(c);
  }
  {
    std::vector<std::string> rows = base;
    // Cell 21 has differing cells on both sides, which is two against the neighbour cap of 1 at
    // quality 9.
    rows[6][20] = rows[6][21] = rows[6][22] = '#';  // a run: the middle cell has two neighbours
    JBIG2Component* c = ComponentOf(rows);
    EXPECT_FALSE(Match(&store_, &t, c, &grids_, &m));
    JBIG2ComponentDelete(c);
  }
  // 150 ink pixels: exact matches only.
  JBIG2SymbolStore second{};
  ASSERT_EQ(JBIG2SymbolStoreInit(&second, 500), 0);
  std::vector<std::string> small = Block(30, 30, 5);
  StoreShape(&second, ComponentOf(small));
  {
    JBIG2Component* c = ComponentOf(small);
    EXPECT_TRUE(Match(&second, &t, c, &grids_, &m));
    JBIG2ComponentDelete(c);
    // 151 ink pixels still give less than one whole pixel at 0.005, so this single cell is enough
    // to refuse the match.
    small[5][3] = '#';
    c = ComponentOf(small);
    EXPECT_FALSE(Match(&second, &t, c, &grids_, &m));
    JBIG2ComponentDelete(c);
  }
  JBIG2SymbolStoreFree(&second);
}

TEST_F(JBIG2ExtractTest, InkOnFarBackgroundNeverMatches) {
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 0);  // the loosest table row
  std::vector<std::string> rows = Block(20, 20, 3);
  StoreShape(&store_, ComponentOf(rows));
  // The stored ink ends at row 2, so this cell is 13 rows away from it.
  rows[15][10] = '#';  // far below the ink of the stored shape
  JBIG2Component* c = ComponentOf(rows);
  // ComponentOf counted 61.
  c->pixelCount = 60;  // same count, so only the grids decide
  JBIG2MatchResult m{};
  EXPECT_FALSE(Match(&store_, &t, c, &grids_, &m));
  JBIG2ComponentDelete(c);
}

TEST_F(JBIG2ExtractTest, SmallGlyphsTolerateOneDifferingCell) {
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 0);
  // 7 rows: the small-shape limits hold even at the loosest quality.
  const std::vector<std::string> base = Block(7, 10, 4);
  StoreShape(&store_, ComponentOf(base));
  JBIG2MatchResult m{};
  std::vector<std::string> one = base;
  // Row 4 lies directly under the ink, so the cell is near background and counts as an ordinary
  // difference.
  one[4][2] = '#';
  JBIG2Component* c = ComponentOf(one);
  EXPECT_TRUE(Match(&store_, &t, c, &grids_, &m));
  JBIG2ComponentDelete(c);
  std::vector<std::string> two = base;
  two[4][2] = '#';
  // Columns 2 and 7 do not touch, so it is the number of differences that refuses the match and
  // not their neighbours.
  two[4][7] = '#';
  c = ComponentOf(two);
  EXPECT_FALSE(Match(&store_, &t, c, &grids_, &m));
  JBIG2ComponentDelete(c);
}

TEST_F(JBIG2ExtractTest, CandidateTwoRowsTallerIsTriedOnlyAtDyTwo) {
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 0);
  // A representative whose redraw emptied its first and last rows: 22 rows, ink in 1..20.
  std::vector<std::string> tall = Block(22, 20, 21);
  // Block filled rows 0 to 20. Clearing the first leaves 20 rows of 20, the same 400 ink pixels as
  // the candidate below.
  tall[0] = tall[21] = std::string(20, '.');
  JBIG2Component* stored = ComponentOf(tall);
  StoreShape(&store_, stored);
  JBIG2Component* c = ComponentOf(Block(20, 20, 20));
  JBIG2MatchResult m{};
  ASSERT_TRUE(Match(&store_, &t, c, &grids_, &m));
  // The candidate's rows 0 to 19 lie on the stored rows 1 to 20, where the two agree in every
  // cell.
  EXPECT_EQ(m.dy, 2);
  EXPECT_EQ(m.dx, 1);
  // Any ink in the taller candidate's first row lies outside the placement at dy = 2, and no
  // other alignment is tried.
  stored->grid[5] = 1;
  EXPECT_FALSE(Match(&store_, &t, c, &grids_, &m));
  JBIG2ComponentDelete(c);
}

TEST_F(JBIG2ExtractTest, FifthInstanceRedrawsAndTheTwoHundredFiftyFifthFreezes) {
  std::vector<std::string> base = Block(12, 12, 6);
  const int32_t index = StoreShape(&store_, ComponentOf(base));
  JBIG2StoreSymbol* s = store_.symbols[index];
  std::vector<std::string> other = Block(12, 12, 7);  // one more row of ink
  JBIG2Component* c = ComponentOf(other);
  // The stored shape itself counts as instance 1, so these calls are instances 2 to 4. Row 6 has
  // the majority from the third on, yet the shape is not redrawn before the fifth.
  for (int i = 2; i <= 4; ++i) {
    JBIG2UpdateRepresentative(&store_, index, c, 1, 1);
    EXPECT_EQ(s->component->grid[6 * 12 + 5], 0) << "instance " << i;
  }
  JBIG2UpdateRepresentative(&store_, index, c, 1, 1);  // the fifth: 4 of 5 have the row
  EXPECT_EQ(s->instanceCount, 5);
  EXPECT_EQ(s->component->grid[6 * 12 + 5], 1);
  // Brings the count to 254, the last at which the accumulator still exists.
  for (int i = 6; i < 255; ++i) JBIG2UpdateRepresentative(&store_, index, c, 1, 1);
  EXPECT_NE(s->accumulator, nullptr);
  JBIG2UpdateRepresentative(&store_, index, c, 1, 1);
  EXPECT_EQ(s->instanceCount, 255);
  // The accumulator is released at 255 instances, and from then on there is nothing to redraw the
  // shape from.
  EXPECT_EQ(s->accumulator, nullptr);
  // The store did not take over the component passed for updates; it stays the caller's to delete.
  JBIG2ComponentDelete(c);
  // Frozen: a majority of other shapes no longer changes it.
  JBIG2Component* blank = ComponentOf(Block(12, 12, 1));
  for (int i = 0; i < 300; ++i) JBIG2UpdateRepresentative(&store_, index, blank, 1, 1);
  EXPECT_EQ(s->component->grid[6 * 12 + 5], 1);
  // The count goes on after the freeze: 255 + 300.
  EXPECT_EQ(s->instanceCount, 555);
  JBIG2ComponentDelete(blank);
}

TEST_F(JBIG2ExtractTest, RepeatedGlyphsShareOneSymbol) {
  EncPage page = MakeEncPage(600, 80);
  // A pitch of 25 moves each glyph one bit further within its byte, so 20 of them cover all eight
  // bit offsets. The last starts at column 485 and ends well inside the page.
  for (int k = 0; k < 20; ++k) DrawGlyph(&page, 10 + 25 * k, 10 + (k % 3));
  for (int k = 0; k < 20; ++k) DrawGlyph(&page, 10 + 25 * k, 50);
  ASSERT_EQ(Extract(page), 0);
  EXPECT_EQ(list_.count, 40);
  // 40 instances go well past the fifth, where the shape is redrawn, so this also shows that a
  // redraw from equal glyphs still matches the next one.
  EXPECT_EQ(store_.count, 1);
}

}  // namespace
