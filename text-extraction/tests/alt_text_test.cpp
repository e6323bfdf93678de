// Alternate text at a point: which Alt an image answers with, the page tables' cache and its
// keys, and the failures passed on. Page content is a stand-in behind the editing layer's table
// until the content reader makes real containers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_page_setters.h"
#include "frame/tables/frame_tables.h"
#include "support/core/as_functable.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/tests/oc_env.h"
#include "text-extraction/wxe_alt_text.h"

namespace {

// A stand-in editable element: an image with its box, or a marked-content container with its
// property dictionary and content, or a form with its content.
struct AltFakeContent;
// The type value decides which fields count: an image uses box and leaves content null, a
// container uses dict and content, a form uses content alone. Image, Container and Form fill the
// struct by position, so reordering the fields changes what they set.
struct AltFakeElement {
  ASInt16 type;
  CosObj dict;
  ASFixedRect box;
  AltFakeContent* content;
};
// The pointers do not own their elements. The fixture's elements_ does, so a content may be read
// only while its test is running.
struct AltFakeContent {
  std::vector<AltFakeElement*> elements;
};

// The table's lambdas capture nothing and cannot reach the fixture, so they find page content
// here. SetPage fills the map and TearDown empties it, because the contents die with the fixture.
std::map<ASUns32, AltFakeContent*> gAltPages;  // by page object number
// An acquisition is counted only when content was found, so a page without content needs no
// matching release. TearDown compares the two.
int gAltAcquired = 0, gAltReleased = 0;

// The library passes these handles along without looking inside. The casts only undo the ones made
// in the table below, so any other pointer given here would be misread.
AltFakeElement* AsFake(_t_PDEObject* o) { return reinterpret_cast<AltFakeElement*>(o); }
AltFakeContent* AsFake(_t_PDEContent* c) { return reinterpret_cast<AltFakeContent*>(c); }

// The entries are matched to the struct's slots by position, so a new slot in PDSEditingProcs
// needs one here in the same place. Null marks the slots left unfilled.
const PDSEditingProcs kAltFakeEditing = {
    [](_t_PDEObject* o) -> ASInt16 { return AsFake(o)->type; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      *dict = AsFake(o)->dict;
      // The out parameter is written either way, but only a dictionary counts as one. A container
      // made with a negative MCID therefore reports that it has no properties.
      return CosObjGetType(*dict) == CosDict;
    },
    nullptr, nullptr, nullptr, nullptr,
    [](_t_PDPage* page, void*) -> _t_PDEContent* {
      // Looking up with find keeps an unknown page from gaining an empty entry, as indexing the
      // map would give it. Such a page answers null.
      const auto found = gAltPages.find(CosObjGetID(PDPageGetCosObj(page)));
      if (found == gAltPages.end()) return nullptr;
      ++gAltAcquired;
      return reinterpret_cast<_t_PDEContent*>(found->second);
    },
    [](_t_PDPage*, void*) { ++gAltReleased; },
    nullptr,
    [](_t_PDEContent* c) { return static_cast<ASInt32>(AsFake(c)->elements.size()); },
    [](_t_PDEContent* c, ASInt32 i) {
      return reinterpret_cast<_t_PDEObject*>(AsFake(c)->elements[static_cast<size_t>(i)]);
    },
    [](_t_PDEObject* o) { return reinterpret_cast<_t_PDEContent*>(AsFake(o)->content); },
    nullptr,
    nullptr,
};
// The box is handed over exactly as Image stored it, with no transformation, so the points in the
// tests can be compared with the numbers given to Image.
const WXEAltTextProcs kAltFakeBoxes = {
    [](_t_PDEObject* o, ASFixedRect* box) { *box = AsFake(o)->box; }};

// Each test builds a document with TaggedDoc, gives its pages content with SetPage, then asks
// through AltAt. The fake tables are global, so they are put in place for each test and taken out
// after it.
class AltTextTest : public oc_test::OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    PDSSetEditingProcs(&kAltFakeEditing);
    WXESetAltTextProcs(&kAltFakeBoxes);
    gAltAcquired = gAltReleased = 0;
  }
  void TearDown() override {
    gAltPages.clear();
    PDSSetEditingProcs(nullptr);
    WXESetAltTextProcs(nullptr);
    // Handles taken through Page are released before the base class tears down. A test that
    // releases one itself must also remove it from pages_, or it would be released twice here.
    for (PDPage page : pages_) PDPageRelease(page);
    pages_.clear();
    // This holds after tests with failing builds too: content that was acquired must have been
    // given back by the time the test ends.
    EXPECT_EQ(gAltAcquired, gAltReleased);
    OCTest::TearDown();
  }

  // A tagged document of `pageCount` pages (objects 3 on), its StructTreeRoot with kids `rootK`
  // next, then `more` objects.
  PDDoc TaggedDoc(int pageCount, const std::string& rootK, std::vector<std::string> more,
                  const std::string& name = "alt.pdf", bool tagged = true) {
    // Object numbers follow from the page count: 1 is the catalog, 2 the page tree, then the
    // pages, the structure root and the objects in more. One page gives page 3, root 4 and first
    // element 5; twelve pages give root 15 and first element 16.
    std::string kids;
    for (int i = 0; i < pageCount; ++i) kids += std::to_string(3 + i) + " 0 R ";
    std::vector<std::string> all = {
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + std::to_string(3 + pageCount) +
            " 0 R" + (tagged ? " /MarkInfo << /Marked true >>" : "") + " >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>"};
    for (int i = 0; i < pageCount; ++i)
      all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    all.push_back("<< /Type /StructTreeRoot /K " + rootK + " >>");
    all.insert(all.end(), more.begin(), more.end());
    doc_ = OpenBytes(name, docsave_test::BuildPdf(all));
    // The links are added to the opened document's objects, before a test acquires a page. If
    // opening failed this is skipped and null is returned, which stops the calling test at its
    // ASSERT_TRUE.
    if (doc_) LinkStructure(Obj(3 + pageCount));
    return doc_;
  }
  // Gives the structure what a writer of tagged files gives it: P on every element, Pg where it
  // was inherited, each page's StructParents and the ParentTree of its MCIDs.
  void LinkStructure(CosObj root) {
    const ASAtom kP = ASAtomFromString("P"), kPg = ASAtomFromString("Pg");
    // For each page ID, the page object and the element owning each MCID. Both maps are ordered,
    // which the number tree and the filling of its arrays below depend on.
    std::map<ASUns32, std::pair<CosObj, std::map<ASInt32, CosObj>>> pages;
    std::set<CosObj, CosObjLess> visited;
    // The page is passed by value, so a Pg found on one element reaches its descendants but not
    // its siblings.
    std::function<void(CosObj, CosObj, CosObj)> walk = [&](CosObj kid, CosObj parent,
                                                          CosObj page) {
      // A bare integer is an MCID owned by the element that lists it. Without a page it cannot be
      // placed and is dropped; if two elements claim the same MCID on a page, the later one stays.
      if (CosObjGetType(kid) == CosInteger) {
        if (!CosObjIsNull(page)) {
          auto& entry = pages[CosObjGetID(page)];
          entry.first = page;
          entry.second[CosIntegerValue(kid)] = parent;
        }
        return;
      }
      if (CosObjGetType(kid) == CosArray) {
        for (ASInt32 i = 0; i < CosArrayLength(kid); ++i) walk(CosArrayGet(kid, i), parent, page);
        return;
      }
      if (CosObjGetType(kid) != CosDict) return;
      const CosObj type = CosDictGet(kid, ASAtomFromString("Type"));
      if (CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("OBJR")) return;
      if (CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("MCR")) {
        const CosObj pg = CosDictGet(kid, kPg);
        // The reference's own Pg wins over the inherited page. One with Stm numbers content in
        // another stream, so its MCID must not enter the page's array.
        if (!CosDictKnown(kid, ASAtomFromString("Stm")))
          walk(CosDictGet(kid, ASAtomFromString("MCID")), parent, CosObjIsNull(pg) ? page : pg);
        return;
      }
      // Marking the element before going down ends cycles. It also keeps the first parent: an
      // element that lists itself returns here before P could be overwritten with itself.
      if (!visited.insert(kid).second) return;
      CosDictPut(kid, kP, parent);
      if (CosObjGetType(CosDictGet(kid, kPg)) == CosDict)
        page = CosDictGet(kid, kPg);
      else if (!CosObjIsNull(page))
        CosDictPut(kid, kPg, page);
      walk(CosDictGet(kid, ASAtomFromString("K")), kid, page);
    };
    walk(CosDictGet(root, ASAtomFromString("K")), root, CosNewNull());
    CosObj nums = CosNewArray(Cos(), 0, 0);
    ASInt32 key = 0;
    // Pages come in ascending ID order and key counts up with them, so the keys in Nums are
    // sorted, as a number tree requires.
    for (auto& [id, entry] : pages) {
      CosObj elements = CosNewArray(Cos(), 0, 0);
      // The array index has to equal the MCID, so gaps are filled with nulls. With MCIDs 0 and 7,
      // the first element lands at index 0, nulls at 1 to 6 and the second element at 7.
      for (auto& [mcid, element] : entry.second)
        while (CosArrayLength(elements) <= mcid)
          CosArrayInsert(elements, CosArrayLength(elements),
                         CosArrayLength(elements) == mcid ? element : CosNewNull());
      CosDictPut(entry.first, ASAtomFromString("StructParents"), CosNewInteger(Cos(), 0, key));
      CosArrayInsert(nums, CosArrayLength(nums), CosNewInteger(Cos(), 0, key));
      CosArrayInsert(nums, CosArrayLength(nums), elements);
      ++key;
    }
    CosObj tree = CosNewDict(Cos(), 0);
    CosDictPut(tree, ASAtomFromString("Nums"), nums);
    CosDictPut(root, ASAtomFromString("ParentTree"), tree);
  }
  // Every call acquires the page again and records the handle for TearDown, so asking twice for
  // one index is fine. A raise fails the test and gives null.
  PDPage Page(int index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc_, index); }), 0u);
    if (page) pages_.push_back(page);
    return page;
  }

  // The arguments are the lower left and upper right corners in whole units. The rectangle's order
  // is left, top, right, bottom, which is why y1 is stored before y0.
  AltFakeElement* Image(int x0, int y0, int x1, int y1) {
    return Keep({kPDSEditImage, CosNewNull(),
                 ASFixedRect{(x0) * fixedOne, (y1) * fixedOne, (x1) * fixedOne,
                             (y0) * fixedOne},
                 nullptr});
  }
  // A negative mcid makes a container without a property dictionary, for marked content that has
  // no MCID of its own.
  AltFakeElement* Container(ASInt32 mcid, std::vector<AltFakeElement*> kids) {
    CosObj dict = CosNewNull();
    if (mcid >= 0) {
      dict = CosNewDict(Cos(), 0);
      CosDictPut(dict, ASAtomFromString("MCID"), CosNewInteger(Cos(), 0, mcid));
    }
    return Keep({kPDSEditContainer, dict, {}, Content(std::move(kids))});
  }
  AltFakeElement* Form(std::vector<AltFakeElement*> kids) {
    return Keep({kPDSEditForm, CosNewNull(), {}, Content(std::move(kids))});
  }
  AltFakeContent* Content(std::vector<AltFakeElement*> kids) {
    // The content is allocated on its own, so pointers to it stay good when contents_ grows.
    contents_.push_back(std::make_unique<AltFakeContent>(AltFakeContent{std::move(kids)}));
    return contents_.back().get();
  }
  void SetPage(int objectNumber, std::vector<AltFakeElement*> kids) {
    // A second call for the same page replaces its content, while the earlier one stays alive in
    // contents_ until the fixture goes.
    gAltPages[static_cast<ASUns32>(objectNumber)] = Content(std::move(kids));
  }

  // The text at the point, "" for null, or the code raised in brackets.
  static std::string AltAt(PDPage page, int x, int y) {
    std::string out;
    const ASErrorCode error = RaisedBy([&] {
      ASText text = PDPageGetAltTextAtPoint(page, (x) * fixedOne, (y) * fixedOne);
      if (text) {
        // The characters are copied into out before the text is destroyed. An empty text and a
        // null one both come out as "".
        out = ASTextGetEncoded(text, 0);
        ASTextDestroy(text);
      }
    });
    if (error) {
      // A raise of 0x40000003 becomes "[40000003]". Eight hex digits, two brackets and the
      // terminator take 11 of the 16 bytes.
      char code[16];
      std::snprintf(code, sizeof code, "[%x]", error);
      return code;
    }
    return out;
  }

 private:
  AltFakeElement* Keep(AltFakeElement element) {
    elements_.push_back(std::make_unique<AltFakeElement>(element));
    return elements_.back().get();
  }
  std::vector<std::unique_ptr<AltFakeElement>> elements_;
  std::vector<std::unique_ptr<AltFakeContent>> contents_;

 protected:
  std::vector<PDPage> pages_;
};

TEST_F(AltTextTest, AnImageAnswersWithTheInnermostNonEmptyAltAroundIt) {
  // 5 Figure "Chart" > 6 Span > MCID 0; 7 Figure "Outer" > 8 Sect with Alt "" > MCID 1 and an
  // MCR for MCID 2 on this page; 9 P without Alt > MCID 3; an OBJR is passed over.
  ASSERT_TRUE(TaggedDoc(1, "[5 0 R 7 0 R 9 0 R]",
                        {"<< /S /Figure /Alt (Chart) /Pg 3 0 R /K 6 0 R >>",
                         "<< /S /Span /K 0 >>",
                         "<< /S /Figure /Alt (Outer) /Pg 3 0 R /K 8 0 R >>",
                         "<< /S /Sect /Alt () /K [1 << /Type /MCR /Pg 3 0 R /MCID 2 >> "
                         "<< /Type /OBJR /Obj 3 0 R >>] >>",
                         "<< /S /P /Pg 3 0 R /K 3 >>"}));
  // The first image sits in a container without an MCID inside MCID 0, and the third in a form
  // inside MCID 2, so both must take the MCID from further out.
  SetPage(3, {Container(0, {Container(-1, {Image(10, 10, 50, 50)})}),
              Container(1, {Image(100, 100, 120, 120)}),
              Container(2, {Form({Image(130, 10, 150, 30)})}),
              Container(3, {Image(10, 150, 30, 170)})});
  PDPage page = Page(0);
  // A box includes its edges: (50, 30) and (10, 10) hit the first image while (51, 30) misses. At
  // (110, 110) the empty Alt of 8 is passed over for 7's "Outer". At (20, 160) an image is hit but
  // nothing around it has an Alt, and at (180, 180) there is no image.
  const struct {
    int x, y;
    const char* expected;
  } cases[] = {
      {20, 20, "Chart"},   {50, 30, "Chart"},  {10, 10, "Chart"}, {51, 30, ""},
      {110, 110, "Outer"}, {140, 20, "Outer"}, {20, 160, ""},     {180, 180, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AltAt(page, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST_F(AltTextTest, OverlappingImagesAnswerInStructureOrderNotContentOrder) {
  ASSERT_TRUE(TaggedDoc(1, "[5 0 R 6 0 R]",
                        {"<< /S /Figure /Alt (First) /Pg 3 0 R /K 1 >>",
                         "<< /S /Figure /Alt (Second) /Pg 3 0 R /K 0 >>"}));
  // The content shows MCID 0 first, which belongs to "Second", while the structure lists "First"
  // first. The boxes overlap from 50 to 100, so (75, 75) lies in both and (25, 25) only in the box
  // of MCID 0.
  SetPage(3, {Container(0, {Image(0, 0, 100, 100)}), Container(1, {Image(50, 50, 150, 150)})});
  PDPage page = Page(0);
  EXPECT_EQ(AltAt(page, 75, 75), "First");
  EXPECT_EQ(AltAt(page, 25, 25), "Second");
}

TEST_F(AltTextTest, DanglingMCIDsAndStructureCyclesLeaveTheRestAnswering) {
  // MCID 7 is nowhere in the content; 6's K leads back to 5, and 5 lists itself.
  ASSERT_TRUE(TaggedDoc(1, "[5 0 R]",
                        {"<< /S /Figure /Alt (Kept) /Pg 3 0 R /K [7 6 0 R 5 0 R] >>",
                         "<< /S /Span /K [0 5 0 R] >>"}));
  // The only image belongs to element 6, which has no Alt, so the answer must climb to 5 in spite
  // of the loop between them.
  SetPage(3, {Container(0, {Image(10, 10, 20, 20)})});
  PDPage page = Page(0);
  EXPECT_EQ(AltAt(page, 15, 15), "Kept");
}

TEST_F(AltTextTest, UntaggedDocumentsAnswerNullWithoutBuilding) {
  ASSERT_TRUE(TaggedDoc(1, "5 0 R", {"<< /S /Figure /Alt (Chart) /Pg 3 0 R /K 0 >>"}, "u.pdf",
                        false));
  SetPage(3, {Container(0, {Image(0, 0, 100, 100)})});
  // The build counter is not reset between tests, so it is compared with its value before the
  // lookup. Only the missing MarkInfo sets this document apart; its structure is complete.
  const ASUns32 builds = WXEAltTextBuildCount();
  EXPECT_EQ(AltAt(Page(0), 50, 50), "");
  EXPECT_EQ(WXEAltTextBuildCount(), builds);
  EXPECT_EQ(gAltAcquired, 0);
}

TEST_F(AltTextTest, TheCacheKeepsTenPagesAndRebuildsTheOldest) {
  // Twelve pages (objects 3 to 14), each with one Figure whose Alt is its page number.
  std::string rootK = "[";
  std::vector<std::string> elements;
  for (int i = 0; i < 12; ++i) {
    rootK += std::to_string(16 + i) + " 0 R ";
    elements.push_back("<< /S /Figure /Alt (p" + std::to_string(i) + ") /Pg " +
                       std::to_string(3 + i) + " 0 R /K 0 >>");
  }
  ASSERT_TRUE(TaggedDoc(12, rootK + "]", elements));
  for (int i = 0; i < 12; ++i) SetPage(3 + i, {Container(0, {Image(0, 0, 10, 10)})});
  const ASUns32 start = WXEAltTextBuildCount();
  // Eleven pages are asked for, one more than the cache keeps, so page 0 is pushed out by page 10.
  // The twelfth page is never asked for.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(AltAt(Page(i), 5, 5), "p" + std::to_string(i));
  EXPECT_EQ(WXEAltTextBuildCount() - start, 11u);
  EXPECT_EQ(WXEThreadAltTextMap(false)->Size(), WXEAltTextMap::kLimit);
  EXPECT_EQ(AltAt(Page(10), 5, 5), "p10");  // still cached
  EXPECT_EQ(WXEAltTextBuildCount() - start, 11u);
  EXPECT_EQ(AltAt(Page(0), 5, 5), "p0");  // pushed out: rebuilt
  EXPECT_EQ(WXEAltTextBuildCount() - start, 12u);
}

TEST_F(AltTextTest, AFileOpenedInAClosedOnesPlaceGetsItsOwnTable) {
  ASSERT_TRUE(TaggedDoc(1, "5 0 R", {"<< /S /Figure /Alt (old) /Pg 3 0 R /K 0 >>"}, "a.pdf"));
  SetPage(3, {Container(0, {Image(0, 0, 10, 10)})});
  PDPage page = Page(0);
  EXPECT_EQ(AltAt(page, 5, 5), "old");
  // The page has to be given back before its document is closed, and taken off the list so that
  // TearDown does not release it again.
  PDPageRelease(page);
  std::erase(pages_, page);
  PDDoc first = doc_;
  Forget(first);
  ASSERT_EQ(RaisedBy([&] { PDDocClose(first); }), 0u);
  // Both files have the same layout, so the page is object 3 in each. A table found by the object
  // number alone would still answer "old".
  ASSERT_TRUE(TaggedDoc(1, "5 0 R", {"<< /S /Figure /Alt (new) /Pg 3 0 R /K 0 >>"}, "b.pdf"));
  SetPage(3, {Container(0, {Image(0, 0, 10, 10)})});
  EXPECT_EQ(AltAt(Page(0), 5, 5), "new");
}

TEST_F(AltTextTest, AChangedPageIsBuiltAgain) {
  ASSERT_TRUE(TaggedDoc(1, "5 0 R", {"<< /S /Figure /Alt (Chart) /Pg 3 0 R /K 0 >>"}));
  SetPage(3, {Container(0, {Image(0, 0, 10, 10)})});
  PDPage page = Page(0);
  const ASUns32 start = WXEAltTextBuildCount();
  EXPECT_EQ(AltAt(page, 5, 5), "Chart");
  // Adding a resource is what changes the page. Swapping the fake content happens outside the
  // document, so by itself it would give the cache no sign that its table is stale.
  ASSERT_EQ(RaisedBy([&] {
              PDPageAddCosResource(page, "ExtGState", "G", CosNewDict(Cos(), 0));
            }),
            0u);
  SetPage(3, {Container(0, {Image(20, 20, 30, 30)})});
  EXPECT_EQ(AltAt(page, 5, 5), "");
  EXPECT_EQ(AltAt(page, 25, 25), "Chart");
  // Three lookups cost two builds: one before the change and one after it, which the last lookup
  // reuses.
  EXPECT_EQ(WXEAltTextBuildCount() - start, 2u);
}

TEST_F(AltTextTest, FailuresArePassedOnAndNothingIsCached) {
  ASSERT_TRUE(TaggedDoc(1, "5 0 R", {"<< /S /Figure /Alt (Chart) /Pg 3 0 R /K 0 >>"}));
  SetPage(3, {Container(0, {Image(0, 0, 10, 10)})});
  PDPage page = Page(0);
  // Without the editing layer's content the build fails with its code, and is not cached.
  PDSSetEditingProcs(nullptr);
  const ASUns32 start = WXEAltTextBuildCount();
  EXPECT_EQ(AltAt(page, 5, 5), "[40000001]");
  PDSSetEditingProcs(&kAltFakeEditing);
  EXPECT_EQ(AltAt(page, 5, 5), "Chart");
  // The failed attempt is not counted, so the one build is the lookup that succeeded once the
  // table was back.
  EXPECT_EQ(WXEAltTextBuildCount() - start, 1u);
  // A null page raises its own code, different from the one for missing content.
  EXPECT_EQ(AltAt(nullptr, 5, 5), "[40000003]");
}

// Callers reach the function by its number, so a shift in the table would hand them another one.
// No document is needed, hence a plain TEST.
TEST(AltTextTable, TheLookupIsPublishedAsCoreToolEntry234) {
  EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, 234, false),
            ASFuncTableProcOf(&PDPageGetAltTextAtPoint));
}

}  // namespace
