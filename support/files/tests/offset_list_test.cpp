// Byte-range lists: only missing parts are added, never merged; removal cuts and splits.
#include <utility>
#include <vector>

#include "support/files/as_offset_list_private.h"
#include "support/files/tests/files_test_env.h"

namespace {

using Ranges = std::vector<std::pair<ASInt32, ASInt32>>;  // (start, length) in list order

// Reads indexes upward until one is refused. Wholly removed nodes are still listed, so the result
// can be longer than ASOffsetListCount.
Ranges All(ASOffsetList list) {
  Ranges out;
  ASInt32 s = 0, n = 0;
  for (ASInt32 i = 0; ASOffsetListGetRange(list, i, &s, &n); ++i) out.push_back({s, n});
  return out;
}

class OffsetListTest : public ::testing::Test {
 protected:
  FilesEnv env;
  ASOffsetList list = ASOffsetListNew();
  // The body runs before the members are destroyed, so the list is freed while env still keeps the
  // support layer running.
  ~OffsetListTest() override { ASOffsetListDestroy(list); }
};

TEST_F(OffsetListTest, AddPutsInOnlyMissingPartsInAddingOrder) {
  EXPECT_TRUE(ASOffsetListAdd(list, 100, 50));
  EXPECT_TRUE(ASOffsetListAdd(list, 0, 50));
  // Of 0 to 200 the parts 0 to 50 and 100 to 150 are present. The gaps at 50 and 150 go to the end
  // of the list, lower one first.
  EXPECT_TRUE(ASOffsetListAdd(list, 0, 200));
  EXPECT_EQ(All(list), (Ranges{{100, 50}, {0, 50}, {50, 50}, {150, 50}}));
  EXPECT_EQ(ASOffsetListCount(list), 4);
  // Covered ranges and empty lengths add nothing.
  EXPECT_TRUE(ASOffsetListAdd(list, 10, 180));
  // An empty or negative length is answered with false, unlike a covered range, which succeeds
  // without adding a node.
  EXPECT_FALSE(ASOffsetListAdd(list, 10, 0));
  EXPECT_FALSE(ASOffsetListAdd(list, 10, -5));
  EXPECT_EQ(ASOffsetListCount(list), 4);
}

TEST_F(OffsetListTest, AddNextToExistingRangeIsNotMerged) {
  ASOffsetListAdd(list, 0, 100);
  ASOffsetListAdd(list, 0, 100);
  // Of 50 to 150 just 100 to 150 is new, and it stays a node of its own although it touches the
  // first.
  ASOffsetListAdd(list, 50, 100);
  EXPECT_EQ(All(list), (Ranges{{0, 100}, {100, 50}}));
}

TEST(OffsetListRemove, CutsAndSplitsNodes) {
  FilesEnv env;
  struct Case {
    Ranges before;
    std::pair<ASInt32, ASInt32> removed;
    Ranges after;  // list order; removed nodes read as their old range
    ASInt32 count;
  };
  // Removing {20, 10} from {0, 100} leaves 0 to 20 and 30 to 100, hence {0, 20} and {30, 70}. A
  // removal may run past the end: {70, 50} takes 70 to 100.
  const Case cases[] = {
      {{{0, 100}}, {20, 10}, {{0, 20}, {30, 70}}, 2},              // split, new part right after
      {{{0, 100}}, {0, 30}, {{30, 70}}, 1},                        // cut the front
      {{{0, 100}}, {70, 50}, {{0, 70}}, 1},                        // cut the back
      {{{0, 100}}, {0, 100}, {{0, 100}}, 0},                       // whole node marked removed
      {{{0, 50}, {100, 50}}, {25, 100}, {{0, 25}, {125, 25}}, 2},  // across two nodes
      {{{0, 10}, {20, 10}, {40, 10}}, {0, 50}, {{0, 10}, {20, 10}, {40, 10}}, 0},
  };
  for (const Case& c : cases) {
    ASOffsetList list = ASOffsetListNew();
    for (auto [s, n] : c.before) ASOffsetListAdd(list, s, n);
    EXPECT_TRUE(ASOffsetListRemove(list, c.removed.first, c.removed.second));
    EXPECT_EQ(All(list), c.after) << c.removed.first << "," << c.removed.second;
    // Checked apart from the ranges because removed nodes are listed but not counted; the last
    // case lists three ranges and counts none.
    EXPECT_EQ(ASOffsetListCount(list), c.count);
    ASOffsetListDestroy(list);
  }
}

TEST_F(OffsetListTest, RemovedNodesStillCoverTheirRangeAndLeaveZeroPairs) {
  ASOffsetListAdd(list, 0, 10);
  ASOffsetListAdd(list, 20, 10);
  ASOffsetListRemove(list, 0, 10);
  ASOffsetListAdd(list, 0, 10);  // still covered by the removed node
  EXPECT_EQ(All(list), (Ranges{{0, 10}, {20, 10}}));
  ASByteRange* pairs = ASOffsetListGetArray(list);
  EXPECT_EQ(pairs[0].offset, 0);
  // The removed node keeps its slot as a zero pair. If it were skipped, {20, 10} would stand here.
  EXPECT_EQ(pairs[0].length, 0);
  ASOffsetListClear(list);
  EXPECT_EQ(ASOffsetListCount(list), 0);
  EXPECT_TRUE(All(list).empty());
}

TEST_F(OffsetListTest, IndexedFetchAgreesWithFreshLookups) {
  for (ASInt32 i = 0; i < 8; ++i) ASOffsetListAdd(list, i * 100, 10);
  Ranges seq;
  // Steps forward, jumps ahead, goes back and then runs past the end, so a position remembered
  // between calls must not skew the answer.
  for (ASInt32 i : {0, 1, 2, 5, 3, 9}) {
    // Starting at -1 shows that a refused index really writes zeros.
    ASInt32 s = -1, n = -1;
    bool got = ASOffsetListGetRange(list, i, &s, &n);
    EXPECT_EQ(got, i < 8);
    if (got) {
      EXPECT_EQ(s, i * 100);
    } else {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(n, 0);
    }
  }
  ASByteRange* pairs = ASOffsetListGetArray(list);
  EXPECT_EQ(pairs[7].offset, 700);
  // The slot after the eighth range has length 0, which marks the end of the array.
  EXPECT_EQ(pairs[8].length, 0);
}

TEST_F(OffsetListTest, DifferenceAddsWhatListDoesNotCover) {
  ASOffsetList other = ASOffsetListNew();
  ASOffsetList result = ASOffsetListNew();
  ASOffsetListAdd(list, 0, 100);
  ASOffsetListAdd(other, 50, 100);
  ASOffsetListAdd(other, 300, 5);
  // Collects what other has and list lacks: 50 to 150 less 0 to 100 leaves {100, 50}, and {300, 5}
  // passes whole.
  ASOffsetListDifference(list, other, result);
  EXPECT_EQ(All(result), (Ranges{{100, 50}, {300, 5}}));
  ASOffsetListDestroy(other);
  ASOffsetListDestroy(result);
}

TEST_F(OffsetListTest, ManyRangesStayOrderedAndBalanced) {
  // Descending inserts would make an unbalanced tree degenerate; the list keeps adding order.
  for (ASInt32 i = 2000; i > 0; --i) ASOffsetListAdd(list, i * 10, 5);
  ASOffsetListAdd(list, 0, 30000);
  // The big range fills 2001 gaps: 0 to 10, the 1999 between neighbours such as 15 to 20, and
  // 20005 to 30000.
  EXPECT_EQ(ASOffsetListCount(list), 2000 + 2001);
  ASInt32 s = 0, n = 0;
  // Index 2000 is the first node after the 2000 original ones, so it holds the lowest gap.
  ASOffsetListGetRange(list, 2000, &s, &n);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(n, 10);
}

TEST(RangeTreeReport, ClientValuesOfRemovedPrefixAreReportedInListOrder) {
  FilesEnv env;
  std::vector<ASInt32> seen;
  RCPtr<CRangeTree> tree(new CRangeTree(
      [](ASInt32 v, void* data) { static_cast<std::vector<ASInt32>*>(data)->push_back(v); },
      &seen));
  std::vector<ASInt32> a{1}, b{2};
  tree->Add(0, 10, nullptr, &a);
  tree->Add(10, 10, nullptr, &b);
  tree->Remove(10, 10);  // second range arrives first: nothing reported yet
  EXPECT_TRUE(seen.empty());
  // With the front range gone as well, both values are reported, in list order and not in the
  // order of removal.
  tree->Remove(0, 10);
  EXPECT_EQ(seen, (std::vector<ASInt32>{1, 2}));
}

}  // namespace
