// The outline tree: Count bookkeeping up the ancestors, open state, insertion with placeholder
// keys, unlinking, destruction with its notices, new items, subtrees, title search and damaged
// trees that loop.
#include "document/tests/outline_test_env.h"

namespace {

using outline_test::OutlineTest;

// Root, parent and item are handles that Chain() fills in, or that a test sets itself. The checks
// run calls through RaisedBy, where 0 means that nothing was raised, and read the notices
// collected in seen.
class OutlineTreeTest : public OutlineTest {
 protected:
  // root > parent > item > leaf, with Counts set by the caller.
  void Chain() {
    // The leaf gets no member of its own; tests reach it as the first child of item. An ASSERT in
    // a helper leaves just the helper, so after a failure here the calling test still goes on with
    // whatever handles were set.
    ASSERT_EQ(RaisedBy([&] {
                root = PDDocGetBookmarkRoot(doc);
                parent = Item("parent");
                item = Item("item");
                PDBookmarkAddChild(root, parent);
                PDBookmarkAddChild(parent, item);
                PDBookmarkAddChild(item, Item("leaf"));
              }),
              0u);
    // Building the tree sends add notices of its own. They are dropped so that a test compares
    // just what its own calls send.
    seen.clear();
  }
  CosObj root, parent, item;
};

// The Counts are set by hand and do not match the one-child chain, so each number shows how a
// change is carried up.
TEST_F(OutlineTreeTest, ClosingAndOpeningCarryTheCountUpToTheFirstClosedAncestor) {
  Chain();
  SetCount(root, 7);
  SetCount(parent, 5);
  SetCount(item, 3);
  // Closing turns 3 into -3 and takes the three lines that vanish off each open ancestor: 5 - 3 =
  // 2 on the parent and 7 - 3 = 4 on the root.
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetOpen(item, false); }), 0u);
  EXPECT_EQ(Count(item), -3);
  EXPECT_EQ(Count(parent), 2);
  EXPECT_EQ(Count(root), 4);
  // One call sends these four notices in this order; adjusting the two ancestors adds none.
  EXPECT_EQ(Numbers(), (std::vector<int>{45, 104, 46, 105}));

  SetCount(root, 9);
  SetCount(parent, -4);
  SetCount(item, -2);
  // Opening turns -2 into 2. The closed parent takes the two lines with its sign kept, -4 to -6,
  // and the walk stops there because its own children are still not showing.
  ASSERT_EQ(RaisedBy([&] { PDBookmarkSetOpen(item, true); }), 0u);
  EXPECT_EQ(Count(item), 2);
  EXPECT_EQ(Count(parent), -6);
  EXPECT_EQ(Count(root), 9) << "nothing above a closed parent changes";
}

TEST_F(OutlineTreeTest, OpenStateOfItemsWithAndWithoutChildren) {
  Chain();
  CosObj leaf = PDBookmarkGetFirstChild(item);
  // An item without children reads as open whatever its Count says, negative and zero included.
  for (ASInt32 c : {-4, 0, 3}) {
    SetCount(leaf, c);
    EXPECT_TRUE(PDBookmarkIsOpen(leaf)) << c;
  }
  // The item does have a child, so here a Count of 0 reads as closed.
  SetCount(item, 0);
  EXPECT_FALSE(PDBookmarkIsOpen(item));
  EXPECT_EQ(PDBookmarkGetCount(item), 0);
  SetCount(parent, 5);
  // With a Count of 0 there is no amount to flip or carry up, so both directions leave item and
  // parent alone. The empty seen list below covers both calls.
  for (ASBool open : {true, false}) {
    ASSERT_EQ(RaisedBy([&] { PDBookmarkSetOpen(item, open); }), 0u);
    EXPECT_EQ(Count(item), 0);
    EXPECT_EQ(Count(parent), 5);
  }
  EXPECT_TRUE(seen.empty());
  SetCount(item, -3);
  // The public getter gives 0 for a closed item, while the test's Count() helper shows the stored
  // negative number.
  EXPECT_EQ(PDBookmarkGetCount(item), 0);
  // Indent counts levels below the top items. The root gives 0 as well, so 0 does not tell the
  // root from its direct children.
  EXPECT_EQ(PDBookmarkGetIndent(item), 1);
  EXPECT_EQ(PDBookmarkGetIndent(parent), 0);
  EXPECT_EQ(PDBookmarkGetIndent(root), 0);
}

TEST_F(OutlineTreeTest, AddingAClosedItemCountsOneAndInsertingKeepsSiblingOrder) {
  Chain();
  SetCount(parent, 2);
  CosObj closed = Item("closed");
  SetCount(closed, -5);
  // A closed item shows one line whatever it hides, so the parent goes from 2 to 3 and the -5
  // plays no part.
  ASSERT_EQ(RaisedBy([&] { PDBookmarkAddChild(parent, closed); }), 0u);
  EXPECT_EQ(Count(parent), 3);
  EXPECT_EQ(Numbers(), (std::vector<int>{44}));
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetNext(item), closed));
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetPrev(closed), item));
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetLastChild(parent), closed));

  // Before and after a middle item.
  CosObj before = Item("before"), after = Item("after");
  // The item already has closed behind it, so "after" must be linked in between the two and not at
  // the end of the list.
  ASSERT_EQ(RaisedBy([&] {
              PDBookmarkAddPrev(item, before);
              PDBookmarkAddNext(item, after);
            }),
            0u);
  std::vector<std::string> order;
  for (CosObj c = PDBookmarkGetFirstChild(parent); !CosObjIsNull(c); c = PDBookmarkGetNext(c))
    order.push_back(Title(c));
  EXPECT_EQ(order, (std::vector<std::string>{"before", "item", "after", "closed"}));
  // Each of the two new items adds one line: 3 + 2 = 5.
  EXPECT_EQ(Count(parent), 5);

  // Unlinking the first child has to move the parent's First, clear the next sibling's Prev, drop
  // the item's own Parent and take its line off the Count, 5 to 4.
  ASSERT_EQ(RaisedBy([&] { PDBookmarkUnlink(before); }), 0u);
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetFirstChild(parent), item));
  EXPECT_TRUE(CosObjIsNull(PDBookmarkGetPrev(item)));
  EXPECT_FALSE(CosDictKnown(before, A("Parent")));
  EXPECT_EQ(Count(parent), 4);
}

TEST_F(OutlineTreeTest, MakingTheRootLeavesTheDocumentUnmodified) {
  // Cleared first, so that a dirty flag seen below could come from nothing but making the root.
  CosDocSetDirty(cos, false);
  CosObj r;
  ASSERT_EQ(RaisedBy([&] { r = PDDocGetBookmarkRoot(doc); }), 0u);
  EXPECT_FALSE(CosDocIsDirty(cos));
  EXPECT_TRUE(CosObjIsIndirect(r));
  EXPECT_EQ(CosNameValue(CosDictGet(r, A("Type"))), A("Outlines"));
  EXPECT_EQ(Count(r), 0);
  EXPECT_TRUE(CosObjEqual(CosDictGet(Catalog(doc), A("Outlines")), r));
  // A second call finds the root through the catalog and returns the same object instead of making
  // another.
  EXPECT_TRUE(CosObjEqual(PDDocGetBookmarkRoot(doc), r));
  // The two conversions treat null differently: going from bookmark to Cos object raises, while
  // the way back hands the null on.
  EXPECT_EQ(RaisedBy([] { PDBookmarkGetCosObj(CosNewNull()); }), 0x20030037u);
  EXPECT_TRUE(CosObjIsNull(PDBookmarkFromCosObj(CosNewNull())));
}

// Destroying doomed takes its children a and b along, so three items each send a 47 and a 48.
TEST_F(OutlineTreeTest, DestroyingASubtreeNoticesEveryItemAndRelinksSiblings) {
  CosObj first, doomed, last;
  ASSERT_EQ(RaisedBy([&] {
              root = PDDocGetBookmarkRoot(doc);
              first = PDBookmarkAddNewChild(root, "first");
              doomed = PDBookmarkAddNewChild(root, "doomed");
              last = PDBookmarkAddNewChild(root, "last");
              PDBookmarkAddNewChild(doomed, "a");
              PDBookmarkAddNewChild(doomed, "b");
            }),
            0u);
  seen.clear();
  ASSERT_EQ(RaisedBy([&] { PDBookmarkDestroy(doomed); }), 0u);
  EXPECT_EQ(CountOf(47), 3);
  EXPECT_EQ(CountOf(48), 3);
  // A 47 comes before any 48. Its place matters to a listener that wants to look at an item before
  // it goes.
  EXPECT_EQ(seen.front().number, 47);
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetNext(first), last));
  EXPECT_TRUE(PDBookmarkEqual(PDBookmarkGetPrev(last), first));
}

TEST_F(OutlineTreeTest, NewTitledItemSendsAddThenCreate) {
  CosObj made;
  ASSERT_EQ(RaisedBy([&] { made = PDBookmarkAddNewChild(PDDocGetBookmarkRoot(doc), "Intro"); }),
            0u);
  // The item is linked in, notice 44, before notice 43 reports it, so a listener to 43 finds it in
  // its place in the tree.
  EXPECT_EQ(Numbers(), (std::vector<int>{44, 43}));
  EXPECT_TRUE(CosObjEqual(seen[1].item, made));
  EXPECT_EQ(Title(made), "Intro");
  // A UTF-16 title keeps its mark and ends at the first zero unit.
  const char utf16[] = "\xFE\xFF\0A\0B\0\0\0C";
  // After the two mark bytes come the units 00 41, 00 42, 00 00 and 00 43. The title must be
  // measured in units of two bytes, since a plain strlen would stop at the first 00 right behind
  // the mark.
  ASSERT_EQ(RaisedBy([&] { made = PDBookmarkAddNewSibling(made, utf16); }), 0u);
  // The length is given because the text holds zero bytes: 2 for the mark and 2 for each of two
  // letters make 6.
  EXPECT_EQ(Title(made), std::string("\xFE\xFF\0A\0B", 6));
}

TEST_F(OutlineTreeTest, SubtreeWithoutOpenCountIsRefusedUntouched) {
  CosObj sub = Item("sub");
  SetCount(sub, 0);
  CosObj r;
  ASSERT_EQ(RaisedBy([&] { r = PDDocGetBookmarkRoot(doc); }), 0u);
  // The refusal comes before any link is made, so neither side has a key of the other. The 45 and
  // 46 pair is sent all the same, which keeps listeners balanced when the call raises.
  EXPECT_EQ(RaisedBy([&] { PDBookmarkAddSubtree(r, sub, "t"); }), 0x20030017u);
  EXPECT_FALSE(CosDictKnown(r, A("First")));
  EXPECT_FALSE(CosDictKnown(sub, A("Parent")));
  EXPECT_EQ(Count(r), 0);
  EXPECT_EQ(Numbers(), (std::vector<int>{45, 46}));

  SetCount(sub, 2);
  SetCount(r, 1);
  // The root gains the grafted item itself and the two lines it shows: 1 + 1 + 2 = 4.
  ASSERT_EQ(RaisedBy([&] { PDBookmarkAddSubtree(r, sub, "grafted"); }), 0u);
  EXPECT_EQ(Count(r), 4);
  EXPECT_EQ(Title(sub), "grafted");
  EXPECT_EQ(CosArrayLength(CosDictGet(sub, A("Dest"))), 4);
}

TEST_F(OutlineTreeTest, SearchByTitleHonoursDepthAndUtf16Titles) {
  CosObj r, kid;
  ASSERT_EQ(RaisedBy([&] {
              r = PDDocGetBookmarkRoot(doc);
              kid = PDBookmarkAddNewChild(r, "Chapter");
              PDBookmarkAddNewChild(kid, "Deep");
              CosObj intro = Item("x");
              const char utf16[] = "\xFE\xFF\0I\0n\0t\0r\0o";
              // The length of 12 is the mark plus five two-byte units; it must be passed because
              // the bytes contain zeros.
              CosDictPut(intro, A("Title"), CosNewString(cos, 0, utf16, 12));
              PDBookmarkAddChild(r, intro);
            }),
            0u);
  // Depth 0 looks at the start item alone, 1 adds its children, 2 its grandchildren, and -1 sets
  // no limit. The last case finds a UTF-16 title from a plain one.
  struct Case {
    const char* title;
    ASInt32 depth;
    bool found;
  } cases[] = {{"Chapter", 0, false}, {"Chapter", 1, true}, {"Deep", 1, false},
               {"Deep", 2, true},     {"Deep", -1, true},   {"Intro", 1, true}};
  for (const Case& c : cases) {
    CosObj hit;
    ASSERT_EQ(RaisedBy([&] {
                hit = PDBookmarkFindByTitle(r, c.title, static_cast<ASInt32>(strlen(c.title)),
                                            c.depth);
              }),
              0u);
    EXPECT_EQ(!CosObjIsNull(hit), c.found) << c.title << " " << c.depth;
  }
  // The start item is compared too, so depth 0 matches when the title is its own.
  EXPECT_FALSE(CosObjIsNull(PDBookmarkFindByTitle(kid, "Chapter", 7, 0)));
}

TEST_F(OutlineTreeTest, LoopingTreesEndEveryWalk) {
  Chain();
  // The leaf names the item as its child, and the item's Parent leads back to the leaf.
  CosObj leaf = PDBookmarkGetFirstChild(item);
  // Downwards the walk now runs item, leaf, item. The next line closes a loop upwards as well:
  // item, parent, leaf, item, so that a climb from the item does not reach the root.
  CosDictPut(leaf, A("First"), item);
  CosDictPut(parent, A("Parent"), leaf);
  // A Count other than 0 is needed, or SetOpen would return with nothing to carry up and the loop
  // would go untested.
  SetCount(item, 2);
  SetCount(leaf, 1);
  EXPECT_EQ(RaisedBy([&] { PDBookmarkSetOpen(item, false); }), 0u);
  // No item has this title and no depth limit is set, so the search cannot end early on a hit.
  EXPECT_TRUE(CosObjIsNull(PDBookmarkFindByTitle(root, "none", 4, -1)));
  // A loop has no true depth, so the check is that the call returns with a number that is not
  // negative.
  EXPECT_GE(PDBookmarkGetIndent(item), 0);
  // Destroying raises where the other walks end quietly, with the same code as the refused
  // subtree.
  EXPECT_EQ(RaisedBy([&] { PDBookmarkDestroy(item); }), 0x20030017u);
}

}  // namespace
