// Page resource and contents setters: inherited Resources becoming the page's own with shared
// fonts, removals that only look at the page's own entries, the permission requests in order,
// and the announcement of each change.
#include "document/tests/page_edit_env.h"

namespace {

using page_edit_test::PageEditTest;
using page_edit_test::PagesPdf;
using page_edit_test::TreeNotice;

// Works on page index 1 of a two-page document whose Resources sit on the parent node, so every
// test starts from a page that inherits its fonts. Each test changes the page through the PDPage
// setters, then compares the Cos dictionaries and the recorded notices.
class PageSettersTest : public PageEditTest {
 protected:
  // The notices are cleared last, so that a list compared in a test holds only what the test's own
  // calls announced.
  void SetUp() override {
    PageEditTest::SetUp();
    pdf = OpenPdf(PagesPdf(2), "in.pdf");
    ASSERT_NE(pdf, nullptr);
    page = Acquire(pdf, 1);
    ASSERT_NE(page, nullptr);
    notices.clear();
  }
  // Runs even when an assertion stopped SetUp early, hence the null check. The page is given back
  // before the base class tears its own state down.
  void TearDown() override {
    if (page) RaisedBy([&] { PDPageRelease(page); });
    PageEditTest::TearDown();
  }
  // A raise is recorded as a failure but does not stop the test, and the result is then null.
  // SetUp therefore asserts on the page afterwards.
  static PDPage Acquire(PDDoc d, ASInt32 index) {
    PDPage p = nullptr;
    EXPECT_EQ(RaisedBy([&] { p = PDDocAcquirePage(d, index); }), 0u);
    return p;
  }
  CosObj PageDict() const { return PDPageGetCosObj(page); }
  // The node directly above the page in the page tree, where the inherited Resources are found.
  CosObj PagesNode() const { return CosDictGet(PageDict(), A("Parent")); }
  // The dictionary is made indirect by the 1, while its three names are direct values.
  CosObj NewFont(const char* base) {
    CosDoc cosDoc = PDDocGetCosDoc(pdf);
    CosObj font = CosNewDict(cosDoc, 1);
    CosDictPut(font, A("Type"), CosNewName(cosDoc, 0, A("Font")));
    CosDictPut(font, A("Subtype"), CosNewName(cosDoc, 0, A("Type1")));
    CosDictPut(font, A("BaseFont"), CosNewName(cosDoc, 0, A(base)));
    return font;
  }

  PDDoc pdf = nullptr;
  PDPage page = nullptr;
};

// The parent node must come out untouched, because the other page still inherits from it. The page
// gets its own Resources and Font dictionaries, with F1 carried over by reference and F2 added.
TEST_F(PageSettersTest, AddingToInheritedResourcesLeavesTheNodeAndSharesItsFonts) {
  const CosObj nodeResources = CosDictGet(PagesNode(), A("Resources"));
  const CosObj f1 = CosDictGet(CosDictGet(nodeResources, A("Font")), A("F1"));
  // F1 has to be indirect for the later equality check to mean one shared object rather than two
  // equal copies.
  ASSERT_TRUE(CosObjIsIndirect(f1));
  ASSERT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "Font", "F2", NewFont("Courier")); }), 0u);

  const CosObj nodeFonts = CosDictGet(nodeResources, A("Font"));
  // Still only F1: the new font did not leak into the dictionary that both pages inherit.
  EXPECT_EQ(CosDictLength(nodeFonts), 1);
  EXPECT_TRUE(CosObjEqual(CosDictGet(PagesNode(), A("Resources")), nodeResources));
  const CosObj own = CosDictGet(PageDict(), A("Resources"));
  ASSERT_EQ(CosObjGetType(own), CosDict);
  EXPECT_FALSE(CosObjEqual(own, nodeResources));
  const CosObj pageFonts = CosDictGet(own, A("Font"));
  EXPECT_EQ(CosDictLength(pageFonts), 2);
  EXPECT_TRUE(CosObjEqual(CosDictGet(pageFonts, A("F1")), f1));  // the same object, not a copy
  EXPECT_EQ(CosObjGetType(CosDictGet(pageFonts, A("F2"))), CosDict);
  // One change gives three notices in this order. Kind 6 stands for an added resource here; the
  // later tests expect 7 for a removed one, 8 for contents set and 9 for contents removed.
  EXPECT_EQ(notices,
            (std::vector<TreeNotice>{{0, "purge 1"}, {24, "6:1-1:0"}, {0, "words 6:1,1,0"}}));

  // The page's text still reads with the font it now holds itself.
  const std::string saved = Save(pdf, "out.pdf");
  // Page 1 now reads through its own Resources, page 0 still through the node's, so the two lines
  // cover both routes after saving.
  EXPECT_EQ(PageText(saved, 1), "Page 1");
  EXPECT_EQ(PageText(saved, 0), "Page 0");
}

// Copying only the outer Resources dictionary would not be enough here. An indirect Font
// dictionary would then be reached from both the node and the page, and adding F2 through the page
// would change the node too.
TEST_F(PageSettersTest, AnInheritedCategoryThatIsSharedStaysTheAncestors) {
  const CosObj nodeResources = CosDictGet(PagesNode(), A("Resources"));
  const CosObj f1 = CosDictGet(CosDictGet(nodeResources, A("Font")), A("F1"));
  // Swaps the node's Font dictionary for an indirect one with the same F1 entry, before the page
  // has any Resources of its own.
  ASSERT_EQ(RaisedBy([&] {
              CosObj indirect = CosNewDict(PDDocGetCosDoc(pdf), 1);
              CosDictPut(indirect, A("F1"), f1);
              CosDictPut(nodeResources, A("Font"), indirect);
            }),
            0u);
  const CosObj nodeFonts = CosDictGet(nodeResources, A("Font"));
  ASSERT_TRUE(CosObjIsIndirect(nodeFonts));
  ASSERT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "Font", "F2", NewFont("Courier")); }), 0u);
  // The node's count stays at 1 while the page's rises to 2, so the Font dictionary itself was
  // copied and not just referred to.
  EXPECT_EQ(CosDictLength(nodeFonts), 1);
  const CosObj pageFonts = CosDictGet(CosDictGet(PageDict(), A("Resources")), A("Font"));
  EXPECT_EQ(CosDictLength(pageFonts), 2);
  EXPECT_TRUE(CosObjEqual(CosDictGet(pageFonts, A("F1")), f1));
}

TEST_F(PageSettersTest, AddingMakesMissingDictionariesAndRefusesANonDictionaryCategory) {
  CosObj bare = CosNewDict(PDDocGetCosDoc(pdf), 0);
  // With the node's Resources gone there is nothing to inherit, so both the Resources and the
  // XObject dictionary have to be made from nothing.
  CosDictRemove(PagesNode(), A("Resources"));
  ASSERT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "XObject", "Im1", bare); }), 0u);
  const CosObj own = CosDictGet(PageDict(), A("Resources"));
  ASSERT_EQ(CosObjGetType(own), CosDict);
  EXPECT_EQ(CosObjGetType(CosDictGet(CosDictGet(own, A("XObject")), A("Im1"))), CosDict);

  // A category that holds the integer 3 cannot take an entry. The call must raise; the test does
  // not fix which error.
  CosDictPut(own, A("Pattern"), CosNewInteger(PDDocGetCosDoc(pdf), 0, 3));
  EXPECT_NE(RaisedBy([&] { PDPageAddCosResource(page, "Pattern", "P1", bare); }), 0u);
}

TEST_F(PageSettersTest, RemovingLooksAtThePagesOwnResourcesOnly) {
  // F1 is only inherited at this point, so the removal finds no entry on the page. It succeeds
  // quietly, announces nothing and leaves the node's font in place.
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosResource(page, "Font", "F1"); }), 0u);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(CosDictLength(CosDictGet(CosDictGet(PagesNode(), A("Resources")), A("Font"))), 1);

  // Adding F2 first gives the page its own Resources, so the next removal has something to find.
  // The notices of the add are then dropped.
  ASSERT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "Font", "F2", NewFont("Courier")); }), 0u);
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosResource(page, "Font", "F2"); }), 0u);
  EXPECT_FALSE(
      CosDictKnown(CosDictGet(CosDictGet(PageDict(), A("Resources")), A("Font")), A("F2")));
  EXPECT_EQ(notices,
            (std::vector<TreeNotice>{{0, "purge 1"}, {24, "7:1-1:0"}, {0, "words 7:1,1,0"}}));
}

TEST_F(PageSettersTest, ContentsAreSetAndRemovedWithTheirAnnouncements) {
  // Page 0's contents are put on page 1, so a correct set shows up as page 1 reading "Page 0".
  const CosObj other = CosDictGet(PDDocGetPageObjByNum(pdf, 0), A("Contents"));
  ASSERT_EQ(RaisedBy([&] { PDPageSetCosContents(page, other); }), 0u);
  EXPECT_TRUE(CosObjEqual(CosDictGet(PageDict(), A("Contents")), other));
  EXPECT_EQ(PageText(Save(pdf, "set.pdf"), 1), "Page 0");

  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page); }), 0u);
  EXPECT_FALSE(CosDictKnown(PageDict(), A("Contents")));
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page); }), 0u);  // nothing left: no notice
  // Two groups of three for three successful calls: the set, then the first removal.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{0, "purge 1"},
                                              {24, "8:1-1:0"},
                                              {0, "words 8:1,1,0"},
                                              {0, "purge 1"},
                                              {24, "9:1-1:0"},
                                              {0, "words 9:1,1,0"}}));
}

// The requests a content change asks, in order; the first grant ends them.
const std::vector<std::pair<ASInt32, ASInt32>> kRequests = {{2, 1},  {3, 1}, {4, 1},  {5, 1},
                                                            {1, 16}, {1, 4}, {7, 12}, {8, 12}};

// Only {8, 12}, the last request in the list, is granted. Each of the four setters must therefore
// get past seven denials before it is allowed.
TEST_F(PageSettersTest, AnyOneGrantedRequestAllowsEveryChange) {
  perm_test::FakeSecurity fake;
  for (const auto& request : kRequests) fake.answers[request] = kPermDenied;
  fake.answers[{8, 12}] = kPermGranted;
  Secure(pdf, &fake);
  // Fetched before the removal takes the entry out of the page dictionary, so that the same
  // contents can be set again.
  const CosObj contents = CosDictGet(PageDict(), A("Contents"));
  EXPECT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "Font", "F2", NewFont("Courier")); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDPageRemoveCosResource(page, "Font", "F2"); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDPageSetCosContents(page, contents); }), 0u);
}

// With every request denied, all four setters raise the same error and the page dictionary stays
// as it was.
TEST_F(PageSettersTest, NoGrantRefusesAndChangesNothing) {
  perm_test::FakeSecurity fake;
  for (const auto& request : kRequests) fake.answers[request] = kPermDenied;
  Secure(pdf, &fake);
  const CosObj contents = CosDictGet(PageDict(), A("Contents"));
  EXPECT_EQ(RaisedBy([&] { PDPageAddCosResource(page, "Font", "F2", NewFont("Courier")); }),
            0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page); }), 0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PDPageSetCosContents(page, CosNewNull()); }), 0x40030028u);
  // F1 is not among the page's own entries, and without security this call is a silent success.
  // The error shows that permission is asked before the entry is looked up.
  EXPECT_EQ(RaisedBy([&] { PDPageRemoveCosResource(page, "Font", "F1"); }), 0x40030028u);
  // The refused add must not leave an empty Resources dictionary behind, as that would hide the
  // inherited one.
  EXPECT_FALSE(CosDictKnown(PageDict(), A("Resources")));
  EXPECT_TRUE(CosObjEqual(CosDictGet(PageDict(), A("Contents")), contents));
  EXPECT_TRUE(notices.empty());
}

TEST_F(PageSettersTest, RequestsStopAtTheFirstGrant) {
  perm_test::FakeSecurity fake;
  for (const auto& request : kRequests) fake.answers[request] = kPermDenied;
  // The second request in the list is the one granted, so exactly two should be asked.
  fake.answers[{3, 1}] = kPermGranted;
  Secure(pdf, &fake);
  // Drops whatever was asked while the security was being attached, so the record covers the
  // removal alone.
  fake.asked.clear();
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page); }), 0u);
  EXPECT_EQ(fake.asked, (std::vector<std::pair<ASInt32, ASInt32>>{{2, 1}, {3, 1}}));
}

}  // namespace
