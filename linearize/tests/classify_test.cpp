// Classification of real multi-page documents: which collection each object lands in, the shared
// references of the pages and sections, and the write order of the two parts.
#include <cstdio>
#include <sstream>

#include "linearize/tests/lz_env.h"

namespace {

using lz_test::Members;
using lz_test::PageRefs;
using lz_test::PartNames;
using lz_test::Refs;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class LinClassifyTest : public lz_test::LinTest {};

// shared.pdf: images 3 (pages 2, 3) and 4 (pages 0, 4); fonts 5 with descriptor 9 (page 3),
// 6 (page 0) and 7 (pages 1, 2). Page i has content 10 + 2i and dictionary 11 + 2i.
TEST_F(LinClassifyTest, ObjectsOfSeveralPagesAreSharedAndFirstPageObjectsStay) {
  const LinC& lin = PlanOf("shared.pdf").lin();
  ASSERT_EQ(lin.pages.size(), 5u);
  // Used by pages 2 and 3: a shared object both pages refer to, numerator not yet computed.
  EXPECT_THAT(Members(lin.shared), ElementsAre(7, 3));
  EXPECT_THAT(PageRefs(lin, 2), ElementsAre("7/8", "3/8"));
  EXPECT_THAT(PageRefs(lin, 3), ElementsAre("3/8"));
  EXPECT_THAT(PageRefs(lin, 1), ElementsAre("7/8"));
  // Used by pages 0 and 4: it stays with the first page, and both pages refer to it.
  EXPECT_THAT(Members(lin.firstPage), ElementsAre(11, 10, 4, 6));
  EXPECT_THAT(PageRefs(lin, 0), ElementsAre("4/8"));
  EXPECT_THAT(PageRefs(lin, 4), ElementsAre("4/8"));
  // A font only page 3 uses is page 3's own object, with its descriptor before it.
  EXPECT_THAT(Members(lin.pages[3]), ElementsAre(17, 16, 9, 5));
  EXPECT_THAT(Members(lin.pages[1]), ElementsAre(13, 12));
  EXPECT_THAT(Members(lin.pages[2]), ElementsAre(15, 14));
  EXPECT_THAT(Members(lin.pages[4]), ElementsAre(19, 18));
  EXPECT_EQ(lin.Page(3)->pageObjNum, 17u);
  // The first part: the linearization dictionary, the catalog, the primary hint stream.
  ASSERT_FALSE(CosObjIsNull(lin.linDict));
  ASSERT_FALSE(CosObjIsNull(lin.hintStream));
  EXPECT_THAT(Members(lin.firstPart),
              ElementsAre(CosObjGetID(lin.linDict), 1, CosObjGetID(lin.hintStream)));
  EXPECT_EQ(CosIntegerValue(CosDictGet(lin.linDict, ASAtomFromString("L"))), 0);
  EXPECT_THAT(Members(lin.info), ElementsAre(20));
  EXPECT_THAT(PartNames(lin, lin.firstPartOrder), ElementsAre("first part", "first page"));
  EXPECT_THAT(PartNames(lin, lin.mainPart),
              ElementsAre("page 1", "page 2", "page 3", "page 4", "shared", "other", "info"));
  EXPECT_THAT(Members(lin.other), ElementsAre(2)) << "the page tree";
  EXPECT_EQ(lin.numeratorBits, 4);
  // Every record sits in the collection that holds it, once.
  size_t total = 0;
  for (ObjInfo info : lin.records) {
    ASSERT_NE(info->owner, nullptr) << info->number;
    EXPECT_EQ(*info->node, info);
    ++total;
  }
  EXPECT_EQ(total, lin.records.size());
}

// Per page, the objects of the page's own collection and the shared objects it refers to, as
// qpdf lays them out when it linearizes the same file.
TEST_F(LinClassifyTest, PagesAgreeWithAnIndependentLinearizer) {
  const std::string source = lz_test::FixtureFolder() + "shared.pdf";
  const std::string linearized = lz_test::Scratch() + "lin-qpdf-shared.pdf";
  std::string text;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--linearize", source, linearized}, "", &text), 0);
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-linearization", linearized}, "", &text), 0);
  std::remove(linearized.c_str());
  std::vector<std::pair<int, int>> qpdf;  // nobjects, nshared_objects by page
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    int n = 0;
    if (std::sscanf(line.c_str(), "  nobjects: %d", &n) == 1) qpdf.push_back({n, 0});
    if (std::sscanf(line.c_str(), "  nshared_objects: %d", &n) == 1 && !qpdf.empty())
      qpdf.back().second = n;
  }
  const LinC& lin = PlanOf("shared.pdf").lin();
  ASSERT_EQ(qpdf.size(), lin.pages.size());
  // Page 0's references to its own objects are not hint entries of the first page.
  EXPECT_EQ(lin.pages[0]->members.size(), static_cast<size_t>(qpdf[0].first));
  for (size_t i = 1; i < lin.pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lin.pages[i]->members.size(), static_cast<size_t>(qpdf[i].first));
    EXPECT_EQ(lin.Page(static_cast<ASInt32>(i))->soRefs.size(),
              static_cast<size_t>(qpdf[i].second));
  }
}

// sections.pdf: outlines 3 with item 4 (SE 7), structure root 6 and element 7, the widget 8 on
// page 1 and in the form 9 (font 10 in its DR, parent field 5), Names 11 with Dests 12 and
// EmbeddedFiles 13 (file specification 17, file 18), page labels 14, Threads 15 with thread 16 (I
// 19, bead 20 on page 0). Pages: dictionaries 22, 24, 26; Info 27.
TEST_F(LinClassifyTest, DocumentLevelSectionsAndPartOrder) {
  struct Case {
    const char* file;
    bool outlinesFirst;
  };
  for (const Case& c : {Case{"sections.pdf", true}, Case{"sections_plain.pdf", false}}) {
    SCOPED_TRACE(c.file);
    const LinC& lin = PlanOf(c.file).lin();
    EXPECT_EQ(lin.outlinesFirst, c.outlinesFirst ? 1 : 0);
    // What the first part reaches for the first page goes to the first part, so the first
    // page's collection starts with its page dictionary. The bead on page 0 is the thread's as
    // well: the document needs it before any page, so it joins the first part.
    EXPECT_THAT(
        Members(lin.firstPart),
        ElementsAre(CosObjGetID(lin.linDict), 1, CosObjGetID(lin.hintStream), 15, 16, 9, 11, 20));
    EXPECT_THAT(Members(lin.firstPage), ElementsAre(22, 21));
    EXPECT_THAT(Members(lin.threads), ElementsAre(19));
    // The widget is page 1's and the form's: the form opens the document, so the widget is no
    // page's object and no page refers to it as a shared one.
    EXPECT_TRUE(lin.shared->IsEmpty());
    EXPECT_THAT(PageRefs(lin, 1), ElementsAre());
    EXPECT_THAT(Refs(lin.formRefs), ElementsAre());
    EXPECT_THAT(Members(lin.interactiveForm), UnorderedElementsAre(10, 5, 8));
    EXPECT_THAT(Members(lin.namedDests), ElementsAre(12));
    EXPECT_THAT(Members(lin.pageLabels), ElementsAre(14));
    EXPECT_THAT(Members(lin.other), ElementsAre(2, 13, 17));
    ASSERT_EQ(lin.embeddedFiles.size(), 1u);
    EXPECT_EQ(static_cast<EmbeddedFileCollection*>(lin.embeddedFiles[0].get())->streamNumber, 18u);
    EXPECT_THAT(Members(lin.embeddedFiles[0]), ElementsAre(18));
    EXPECT_THAT(Members(lin.info), ElementsAre(27));
    // The item's SE leads to the structure element and from there to the whole structure tree:
    // a reader counts all of it with the outlines, whether they open with the document or not.
    EXPECT_THAT(Members(lin.outlines), UnorderedElementsAre(3, 4, 6, 7));
    EXPECT_TRUE(lin.structure->IsEmpty());
    if (c.outlinesFirst) {
      EXPECT_THAT(PartNames(lin, lin.firstPartOrder),
                  ElementsAre("first part", "first page", "outlines"));
      EXPECT_THAT(PartNames(lin, lin.mainPart),
                  ElementsAre("page 1", "page 2", "threads", "form", "embedded", "dests",
                              "page labels", "other", "info"));
    } else {
      EXPECT_THAT(PartNames(lin, lin.firstPartOrder), ElementsAre("first part", "first page"));
      EXPECT_THAT(PartNames(lin, lin.mainPart),
                  ElementsAre("page 1", "page 2", "outlines", "threads", "form", "embedded",
                              "dests", "page labels", "other", "info"));
    }
  }
}

// annots.pdf: appearance 3 of annotations on pages 1 and 2; thumbnails 6 (page 0) and 8 (page
// 1) over the colour space 7; page 1's annotation 9 reached by the structure tree.
TEST_F(LinClassifyTest, AppearancesThumbnailsAndStructureReferences) {
  const LinC& lin = PlanOf("annots.pdf").lin();
  // The appearance of two pages' annotations is a shared object, needed from the start of
  // both pages. The thumbnails' colour space is the thumbnails' alone; the annotation that the
  // structure tree refers to is no longer page 1's own, nor a shared object of the pages.
  EXPECT_THAT(Members(lin.shared), ElementsAre(3));
  EXPECT_THAT(PageRefs(lin, 1), ElementsAre("3/0"));
  EXPECT_THAT(PageRefs(lin, 2), ElementsAre("3/0"));
  EXPECT_THAT(Refs(lin.structRefs), ElementsAre());
  EXPECT_THAT(Members(lin.sharedThumbs), ElementsAre(7));
  EXPECT_THAT(Members(lin.other), ::testing::Contains(9u));
  EXPECT_THAT(Members(lin.thumbs), ElementsAre(6, 8));
  EXPECT_EQ(lin.Page(0)->thumbCount, 1);
  EXPECT_EQ(lin.Page(1)->thumbCount, 1);
  EXPECT_EQ(lin.Page(2)->thumbCount, 0);
  EXPECT_THAT(Members(lin.pages[1]), ElementsAre(15, 4, 14));
  EXPECT_THAT(Members(lin.structure), ElementsAre(10, 11));
}

TEST_F(LinClassifyTest, OnePageDocumentHasOnlyTheFirstPageCollection) {
  const LinC& lin = PlanOf("onepage.pdf").lin();
  ASSERT_EQ(lin.pages.size(), 1u);
  EXPECT_EQ(lin.pages[0].get(), lin.firstPage.get());
  EXPECT_THAT(Members(lin.firstPage).front(), 4u);
  EXPECT_THAT(PartNames(lin, lin.firstPartOrder), ElementsAre("first part", "first page"));
  EXPECT_THAT(PartNames(lin, lin.mainPart), ElementsAre("other"));
  for (const LinCollectionP* empty : {&lin.outlines, &lin.interactiveForm, &lin.namedDests,
                                      &lin.shared, &lin.threads, &lin.structure})
    EXPECT_TRUE((*empty)->IsEmpty());
}

// marked.pdf: the catalog's Hidden (object 3 only there), Seen (object 4, also the page's Ref)
// and Direct (a direct dictionary holding the only reference to 5).
TEST_F(LinClassifyTest, ValuesHeldOnlyByMarkedEntriesAreNotRegistered) {
  PDDoc doc = Open("marked.pdf");
  ASSERT_NE(doc, nullptr);
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  for (const char* key : {"Hidden", "Seen", "Direct"})
    ASSERT_EQ(RaisedBy([&] { CosDictMarkKey(catalog, key, 1); }), 0u);
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p), 0u);
  EXPECT_THAT(p.state->Unreachable(), UnorderedElementsAre(3u));
  EXPECT_EQ(p.state->Find(3), nullptr);
  EXPECT_EQ(p.state->Find(5), nullptr);
  ASSERT_NE(p.state->Find(4), nullptr);
  EXPECT_EQ(p.state->Find(4)->owner, p.lin().firstPage.get());

  // Unmarked, everything is reached.
  for (const char* key : {"Hidden", "Seen", "Direct"})
    ASSERT_EQ(RaisedBy([&] { CosDictMarkKey(catalog, key, 0); }), 0u);
  lz_test::Planned q;
  ASSERT_EQ(Plan(doc, &q), 0u);
  EXPECT_NE(q.state->Find(3), nullptr);
  EXPECT_NE(q.state->Find(5), nullptr);
}

}  // namespace

namespace {

// A chain of `forms` forms below page 0 (objects 3, 4, ...): every form is the first page's, the
// last of the chain registered first.
void ExpectChain(const lz_test::Planned& p, size_t forms) {
  const std::vector<ASUns32> first = Members(p.lin().firstPage);
  ASSERT_GE(first.size(), forms + 2);
  EXPECT_EQ(first[0], forms + 4) << "the page dictionary";
  EXPECT_EQ(first[1], forms + 3) << "its content";
  EXPECT_EQ(first[2], 3 + forms - 1);
  EXPECT_EQ(first[forms + 1], 3u);
  for (ASUns32 n = 3; n < 3 + forms; ++n) {
    ASSERT_NE(p.state->Find(n), nullptr) << n;
    EXPECT_EQ(p.state->Find(n)->owner, p.lin().firstPage.get()) << n;
  }
}

// deep.pdf: 10,000 forms in a chain; diamonds.pdf: 40 levels of two forms each using both forms
// of the next level (2^40 paths).
TEST_F(LinClassifyTest, DeepAndDiamondShapedGraphsPlanInLinearTime) {
  ExpectChain(PlanOf("deep.pdf"), 10000);
  const lz_test::Planned& p = PlanOf("diamonds.pdf");
  for (ASUns32 n = 3; n < 3 + 80; ++n) {
    ASSERT_NE(p.state->Find(n), nullptr) << n;
    EXPECT_EQ(p.state->Find(n)->owner, p.lin().firstPage.get()) << n;
  }
}

// Most of the time goes into loading the objects, not into planning them.
class LinClassifySlow : public lz_test::LinTest {};

TEST_F(LinClassifySlow, ChainOfOneHundredThousandForms) {
  ExpectChain(PlanOf("deep_long.pdf"), 100000);
}

}  // namespace
