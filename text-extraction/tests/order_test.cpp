// Reading order of word lists built by hand: duplicate removal, block ordering of recorded
// regions (columns, vertical pages, merged blocks), the plain line sort of versions 1 and 2, and
// the other orders the finder hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

struct WordShape {
  const char* text;
  double left, bottom, right, top;
  ASUns16 flags = 0;
  ASUns16 flags2 = 0;
  ASUns16 flags3 = 0;
};

class OrderTest : public FinderTest {
 protected:
  // A finder of the version whose list holds the words, in content order, with region counts.
  PDWordFinder WithWords(ASInt16 version, const std::vector<WordShape>& words,
                         const std::vector<ASInt32>& regions = {}) {
    PDWordFinder f = New(nullptr, version);
    if (!f) return nullptr;
    f->words = ASPtrArrayNew(sizeof(PDWordRec), 16);
    f->regionCounts = ASArrayNew(4);
    for (ASInt32 count : regions) ASArrayAppend(f->regionCounts, &count);
    // One-byte codes, one word after another with a byte between: stored as the builder
    // stores such words, by their first content offset alone.
    ASUns16 offset = 0;
    for (const WordShape& s : words) {
      const auto n = static_cast<ASUns8>(std::strlen(s.text));
      auto& info = infos_.emplace_back(n);
      for (ASUns8 i = 0; i < n; ++i) info[i].byte = static_cast<ASUns8>(s.text[i]);
      PDWordRec w{};
      w.firstContentOffset = offset;
      offset = static_cast<ASUns16>(offset + n + 1);
      w.box = {Fx(s.left), Fx(s.top), Fx(s.right), Fx(s.bottom)};
      w.length = n;
      w.charInfo = info.data();
      w.flags = s.flags;
      w.flags2 = s.flags2;
      w.flags3 = s.flags3;
      w.wordNumber = static_cast<ASUns16>(f->words->count);
      w.viewIndex = -1;
      w.structTag = -1;
      ASPtrArrayAddNew(f->words, &w);
    }
    return f;
  }
  static ASFixed Fx(double v) { return static_cast<ASFixed>(v * 65536.0); }
  static std::string Text(PDWord w) {
    std::string s;
    for (ASInt32 i = 0; i < w->length; ++i) s += static_cast<char>(w->charInfo[i].byte);
    return s;
  }
  // The words of a null-terminated table joined by spaces; checks the order indexes on the way.
  static std::string Joined(PDWord* table, bool checkIndexes = true) {
    std::string s;
    for (ASInt32 i = 0; table && table[i]; ++i) {
      if (checkIndexes) EXPECT_EQ(table[i]->orderIndex, i) << Text(table[i]);
      s += (i ? " " : "") + Text(table[i]);
    }
    return s;
  }
  static std::string Ordered(PDWordFinder f) {
    EXPECT_EQ(RaisedBy([&] { WXEWordsBuildOrdered(f); }), 0u);
    return Joined(f->orderedTable);
  }
  static std::vector<ASInt32> Counts(PDWordFinder f) {
    std::vector<ASInt32> out;
    for (ASUns32 i = 0; i < f->regionCounts->count; ++i)
      out.push_back(*static_cast<ASInt32*>(ASArrayAt(f->regionCounts, i)));
    return out;
  }

  std::deque<std::vector<PDWordCharInfo>> infos_;
};

TEST_F(OrderTest, AWordDrawnTwiceCloseByIsListedOnceWithTheUnionBox) {
  // Height 10: the copy counts as the same word up to 1.25 off in x and in y.
  const struct {
    double dx, dy;
    const char* copy;
    bool keepOption;
    size_t words;
  } cases[] = {
      {1.0, 1.0, "bold", false, 3},   {1.25, -1.25, "bold", false, 3},
      {1.3, 0.0, "bold", false, 4},   {0.0, 1.3, "bold", false, 4},
      {0.5, 0.5, "bolt", false, 4},   {0.5, 0.5, "bold", true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + c.copy);
    PDWordFinder f = WithWords(
        3,
        {{"plain", 10, 700, 40, 710},
         {"bold", 50, 700, 75, 710},
         {c.copy, 50 + c.dx, 700 + c.dy, 75 + c.dx, 710 + c.dy},
         {"after", 10, 680, 40, 690}},
        {3, 1});
    ASSERT_NE(f, nullptr);
    f->config.toleranceOption48 = c.keepOption ? 1 : 0;
    const std::string order = Ordered(f);
    ASSERT_EQ(f->words->count, c.words) << order;
    if (c.words == 4) continue;
    EXPECT_EQ(order, "plain bold after");
    PDWord bold = PDWordFinderGetWordAt(f, 1);
    EXPECT_EQ(bold->box.left, Fx(std::min(50.0, 50 + c.dx)));
    EXPECT_EQ(bold->box.right, Fx(std::max(75.0, 75 + c.dx)));
    EXPECT_EQ(bold->box.top, Fx(std::max(710.0, 710 + c.dy)));
    EXPECT_EQ(bold->box.bottom, Fx(std::min(700.0, 700 + c.dy)));
    // The copy went to the merged-away words with its content bytes recorded on the survivor;
    // the words after it were renumbered and its region shrank.
    ASSERT_NE(f->mergedWords, nullptr);
    EXPECT_EQ(f->mergedWords->count, 1u);
    ASSERT_NE(bold->mergedRanges, nullptr);
    // The higher copy survives: the other's bytes are 6..9 or 11..14.
    const ASUns16 otherFirst = bold->firstContentOffset == 6 ? 11 : 6;
    EXPECT_EQ(bold->mergedRanges->first, otherFirst);
    EXPECT_EQ(bold->mergedRanges->last, otherFirst + 3);
    EXPECT_EQ(PDWordFinderGetWordAt(f, 2)->wordNumber, 2);
    EXPECT_EQ(Counts(f), (std::vector<ASInt32>{2, 1}));
  }
}

TEST_F(OrderTest, ARegionLeftEmptyByDuplicateRemovalGoes) {
  PDWordFinder f = WithWords(3,
                             {{"echo", 10, 700, 40, 710},
                              {"echo", 10.5, 700, 40.5, 710},
                              {"next", 10, 688, 40, 698}},
                             {1, 1, 1});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Ordered(f), "echo next");
  EXPECT_EQ(Counts(f), (std::vector<ASInt32>{1, 1}));
  ASSERT_EQ(f->regions->count, 1u);  // both regions read as one block
  auto* region = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, 0));
  EXPECT_EQ(region->firstWord, 0);
  EXPECT_EQ(region->lastWord, 1);
}

// Two columns of three lines, each column a region; the right one drawn first or second.
std::vector<WordShape> Columns(bool rightFirst, double rightColumnLeft, double rightColumnTop) {
  std::vector<WordShape> left, right;
  const char* l[] = {"one", "two", "three"};
  const char* r[] = {"four", "five", "six"};
  for (int i = 0; i < 3; ++i) {
    left.push_back({l[i], 72, 700.0 - 14 * i, 120, 710.0 - 14 * i});
    right.push_back({r[i], rightColumnLeft, rightColumnTop - 10 - 14 * i, rightColumnLeft + 48,
                     rightColumnTop - 14 * i});
  }
  std::vector<WordShape> out = rightFirst ? right : left;
  for (const WordShape& w : rightFirst ? left : right) out.push_back(w);
  return out;
}

TEST_F(OrderTest, ColumnsReadColumnByColumnAndAColumnAboveAnotherReadsFirst) {
  const struct {
    bool rightFirst;
    double left, top;
    const char* expected;
  } cases[] = {
      // Side by side: no overlap of x ranges, so content order between them.
      {false, 300, 710, "one two three four five six"},
      {true, 300, 710, "four five six one two three"},
      // The second column sits below the first: top to bottom whichever was drawn first.
      {true, 72, 600, "one two three four five six"},
      {false, 72, 600, "one two three four five six"},
  };
  for (const auto& c : cases) {
    PDWordFinder f = WithWords(3, Columns(c.rightFirst, c.left, c.top), {3, 3});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Ordered(f), c.expected) << c.rightFirst << " " << c.left;
    ASSERT_EQ(f->regions->count, 2u);
    auto* second = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, 1));
    EXPECT_EQ(second->firstWord, 3);
    EXPECT_EQ(second->lastWord, 5);
    EXPECT_EQ(second->orientation, 1);
  }
}

TEST_F(OrderTest, AVerticalPageReadsTheRightMostColumnFirstEachTopToBottom) {
  // Columns written downwards (reversed, vertical), drawn left column first.
  const ASUns16 v = 0x2000, down = 0x4, mode = 0x4000;
  std::vector<WordShape> words;
  const char* texts[2][2] = {{"cc", "dd"}, {"aa", "bb"}};
  for (int col = 0; col < 2; ++col)
    for (int k = 0; k < 2; ++k)
      words.push_back({texts[col][k], 100.0 + 30 * col, 680.0 - 30 * k, 110.0 + 30 * col,
                       700.0 - 30 * k, v, down, mode});
  PDWordFinder f = WithWords(3, words, {2, 2});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Ordered(f), "aa bb cc dd");
  auto* first = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, 0));
  EXPECT_EQ(first->orientation, 0x12);
  // Two-byte words of a vertical block keep the vertical flag and are marked.
  EXPECT_TRUE(f->orderedTable[0]->flags & v);
  EXPECT_TRUE(f->orderedTable[0]->flags2 & 0x200);
}

TEST_F(OrderTest, ABlockInsideAnotherMergesAndItsWordsAreSortedIntoLines) {
  // A caption region drawn after a paragraph falls inside the paragraph's box.
  PDWordFinder f = WithWords(3,
                             {{"alpha", 72, 700, 110, 710},
                              {"gamma", 72, 660, 110, 670},
                              {"beta", 200, 700, 240, 710},
                              {"mid", 120, 680, 150, 690}},
                             {3, 1});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Ordered(f), "alpha beta mid gamma");
  EXPECT_EQ(f->regions->count, 1u);
}

TEST_F(OrderTest, VersionTwoSortsPlainLinesAndTheOtherOrdersFollowTheirKinds) {
  // Content order scrambled; "lo" sits a little low but overlaps its line by over a third.
  PDWordFinder f = WithWords(2, {{"world", 60, 700, 100, 710},
                                 {"next", 10, 680, 40, 690},
                                 {"hello", 10, 700, 50, 710},
                                 {"lo", 110, 697, 125, 707},
                                 {"line", 50, 680, 80, 690}});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Ordered(f), "hello world lo next line");

  PDWord* kinds[3] = {};
  ASSERT_EQ(RaisedBy([&] {
              kinds[0] = WXEWordsInOrder(f, 0);
              kinds[1] = WXEWordsInOrder(f, 2);
              kinds[2] = WXEWordsInOrder(f, 7);
            }),
            0u);
  EXPECT_EQ(Joined(kinds[0]), "hello world lo next line");
  EXPECT_EQ(Joined(kinds[1], false), "hello world lo next line");
  EXPECT_EQ(Joined(kinds[2], false), "world next hello lo line");
  for (PDWord* t : kinds) ASFree(t);
  // Without the creation flag there is no content-order table.
  EXPECT_EQ(WXEContentOrder(f), nullptr);
  f->creationFlags |= kWXEBuildContentOrderTable;
  EXPECT_EQ(Joined(WXEContentOrder(f), false), "world next hello lo line");
}

TEST_F(OrderTest, VerticalLineSortReadsColumnsRightToLeft) {
  const ASUns16 v = 0x2000;
  PDWordFinder f = WithWords(2, {{"b1", 100, 660, 110, 680, v},
                                 {"a2", 130, 630, 140, 650, v},
                                 {"a1", 130, 660, 140, 680, v},
                                 {"b2", 100, 630, 110, 650, v}});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Ordered(f), "a1 a2 b1 b2");
  PDWord* lines = nullptr;
  ASSERT_EQ(RaisedBy([&] { lines = WXEWordsInOrder(f, 3); }), 0u);
  EXPECT_EQ(Joined(lines, false), "a1 a2 b1 b2");
  ASFree(lines);
}

}  // namespace
}  // namespace finder_test
