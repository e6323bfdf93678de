// Nearest structure elements and annotation placement proposals over a tagged document, with
// the structure layer's point collector and the annotation relations faked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "annotations/annot_page_info.h"
#include "cos/tests/cos_open_env.h"
#include "document/pd_page.h"
#include "document/tests/docsave_env.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_struct_placement.h"
#include "imaging/per_page_cache.h"
#include "optional-content/structure/pds_points.h"

namespace {

struct Point {
  double x, y;
  int element;  // object number
};
std::vector<Point> gPoints;
int gCollections = 0;
std::map<int, int> gRelated;  // annotation object number -> related object number

CosObj ObjectOf(CosDoc doc, int number) {
  return CosDocGetObjByFileNumber(doc, static_cast<ASUns32>(number));
}

}  // namespace

// The structure layer's point collector and the annotation layer's related annotation, in place
// of their unbuilt entries (the program wraps both).
extern "C" void __wrap__Z27PDSPageCollectElementPointsP9_t_PDPagePSt6vectorIPK10CPointDataSaIS4_EE(
    _t_PDPage* page, std::vector<const CPointData*>* points) {
  ++gCollections;
  const CosDoc doc = CosObjGetDoc(PDPageGetCosObj(page));
  for (const Point& p : gPoints)
    points->push_back(new CPDSElementPoint(ASFloatToFixed(p.x), ASFloatToFixed(p.y),
                                           ObjectOf(doc, p.element)));
}

extern "C" CosObj __wrap__Z22PDAnnotGetRelatedAnnotP9_t_PDPage6CosObj(_t_PDPage*, CosObj annot) {
  auto it = gRelated.find(static_cast<int>(CosObjGetID(annot)));
  return it == gRelated.end() ? CosNewNull() : ObjectOf(CosObjGetDoc(annot), it->second);
}

namespace {

using docsave_test::DocSaveTest;

// Elements: 20 Sect (root kid), 21 P (in 20), 22 Annot (in 20), 23 Note (root kid, mapped to
// Annot). Annotations 30 to 35: a popup, one already in the structure, one related to the valid
// 36, then A, B and C.
enum : int { kSect = 20, kP = 21, kAnnot = 22, kNote = 23, kA = 33, kB = 34, kC = 35 };

struct Proposal {
  int annot;
  CosObj element;
  ASInt32 index;
};

class StructPlacementTest : public DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    gPoints.clear();
    gCollections = 0;
    gRelated.clear();
    PDPerPageCacheNew();
  }
  void TearDown() override {
    for (PDPage page : pages_) RaisedBy([&] { PDPageRelease(page); });
    RaisedBy([] { PDPerPageCacheFree(); });
    IPOperatorTableTerm();
    DocSaveTest::TearDown();
  }

  PDPage TaggedPage(bool tagged = true) {
    PdfWriter w;
    w.Object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") +
                    (tagged ? "/StructTreeRoot 10 0 R " : "") + ">>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.9 792.2] "
                "/Annots [30 0 R 31 0 R 32 0 R 33 0 R 34 0 R 35 0 R] >>");
    w.Object(10, "<< /Type /StructTreeRoot /K [20 0 R 23 0 R] /RoleMap << /Note /Annot >> "
                 "/ParentTree << /Nums [5 21 0 R] >> >>");
    w.Object(20, "<< /Type /StructElem /S /Sect /P 10 0 R /K [21 0 R 22 0 R] >>");
    w.Object(21, "<< /Type /StructElem /S /P /P 20 0 R /Pg 3 0 R /K 0 >>");
    w.Object(22, "<< /Type /StructElem /S /Annot /P 20 0 R >>");
    w.Object(23, "<< /Type /StructElem /S /Note /P 10 0 R >>");
    w.Object(30, "<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] >>");
    w.Object(31, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /StructParent 5 >>");
    w.Object(32, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
    w.Object(33, "<< /Type /Annot /Subtype /Square /Rect [200 300 100 100] >>");
    w.Object(34, "<< /Type /Annot /Subtype /Text /Rect [400 400 420 420] >>");
    w.Object(35, "<< /Type /Annot /Subtype /Text /Rect [10 700 30 720] >>");
    w.Object(36, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
    w.Finish();
    PDDoc doc = OpenBytes("tagged" + std::to_string(++serial_) + ".pdf", w.text);
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, 0); }), 0u);
    pages_.push_back(page);
    return page;
  }
  static int Number(CosObj obj) {
    return CosObjGetType(obj) == CosNull ? 0 : static_cast<int>(CosObjGetID(obj));
  }
  std::vector<Proposal> Proposals(PDPage page, ASUns16 stopAfter = 0) {
    struct State {
      std::vector<Proposal> got;
      ASUns16 stopAfter;
    } state{{}, stopAfter};
    auto proc = [](CosObj annot, CosObj element, ASInt32 index, void* data) -> ASUns16 {
      auto* s = static_cast<State*>(data);
      s->got.push_back({static_cast<int>(CosObjGetID(annot)), element, index});
      return s->stopAfter == s->got.size() ? 0 : 1;
    };
    EXPECT_EQ(RaisedBy([&] { PDPageEnumAnnotStructPlacements(page, proc, &state); }), 0u);
    return state.got;
  }

  std::vector<PDPage> pages_;
  int serial_ = 0;
};

TEST_F(StructPlacementTest, APageWithoutPointsAnswersNullAndCachesNothing) {
  PDPage page = TaggedPage();
  EXPECT_EQ(Number(PDPageFindNearestStructElement(page, 0, 0)), 0);
  EXPECT_EQ(PDPerPageCacheGet()->Find(PDPageGetDoc(page), 0), nullptr);
  EXPECT_EQ(Number(PDPageFindNearestStructElement(page, 0, 0)), 0);
  EXPECT_EQ(gCollections, 2);
}

TEST_F(StructPlacementTest, TheNearestElementFromAPointSetBuiltOnce) {
  PDPage page = TaggedPage();
  gPoints = {{10, 10, kSect}, {300, 400, kP}, {600, 20, kAnnot}};
  EXPECT_EQ(Number(PDPageFindNearestStructElement(page, ASFloatToFixed(290), ASFloatToFixed(390))),
            kP);
  EXPECT_EQ(Number(PDPageFindNearestStructElement(page, ASFloatToFixed(590), 0)), kAnnot);
  EXPECT_EQ(gCollections, 1);
  EXPECT_NE(PDPerPageCacheGet()->Find(PDPageGetDoc(page), 0), nullptr);
  EXPECT_EQ(RaisedBy([] { PDPageFindNearestStructElement(nullptr, 0, 0); }), 0x40000003u);
}

TEST_F(StructPlacementTest, ProposalsSkipPopupsPlacedAndRelatedAnnotations) {
  PDPage page = TaggedPage();
  gRelated[32] = 36;
  // A's centre (150, 200) lies on the Annot element, whose first other ancestor is the Sect; B's
  // nearest is the P; C's the Note, an Annot through the role map whose parent is the root.
  gPoints = {{150, 200, kAnnot}, {150.01, 200.01, kSect}, {410, 410, kP}, {20, 710, kNote}};
  const std::vector<Proposal> got = Proposals(page);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].annot, kA);
  EXPECT_EQ(Number(got[0].element), kSect);
  EXPECT_EQ(got[1].annot, kB);
  EXPECT_EQ(Number(got[1].element), kP);
  EXPECT_EQ(got[2].annot, kC);
  EXPECT_EQ(Number(got[2].element), 0);
  for (const Proposal& p : got) EXPECT_EQ(p.index, -1);
  // An answer of 0 ends the walk.
  EXPECT_EQ(Proposals(page, 1).size(), 1u);
}

TEST_F(StructPlacementTest, ADocumentWithoutStructureProposesNothing) {
  PDPage page = TaggedPage(false);
  gPoints = {{150, 200, kP}};
  EXPECT_TRUE(Proposals(page).empty());
  EXPECT_EQ(gCollections, 0);
}

TEST_F(StructPlacementTest, AnnotElementsClimbToTheirFirstOtherAncestor) {
  PDPage page = TaggedPage();
  const CosDoc doc = CosObjGetDoc(PDPageGetCosObj(page));
  const CosObj roleMap = CosDictGet(ObjectOf(doc, 10), ASAtomFromString("RoleMap"));
  EXPECT_EQ(Number(PDSElementSkipAnnotElements(roleMap, ObjectOf(doc, kP))), kP);
  EXPECT_EQ(Number(PDSElementSkipAnnotElements(roleMap, ObjectOf(doc, kAnnot))), kSect);
  EXPECT_EQ(Number(PDSElementSkipAnnotElements(roleMap, ObjectOf(doc, kNote))), 0);
  // Without the role map a Note is an element of its own.
  EXPECT_EQ(Number(PDSElementSkipAnnotElements(CosNewNull(), ObjectOf(doc, kNote))), kNote);
}

}  // namespace
