// Placing artwork on a 612 x 792 target: scale, fit and stretch, alignment in the displayed frame
// of rotated pages, proportional offsets, rotation about the box centre; and the placed copy in a
// content, with its opacity, refused inputs leaving the content as it was.
#include "editing/pde_artwork_place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/pde_contents.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_watermark_spec.h"
#include "test_support.h"

namespace {

using editing_test::EditingTest;

// Checks where artwork of 100 x 50 ends up, first as bare matrices, then as elements and
// annotations, then over the pages of a whole document. The placement tests call the matrix
// function directly and need no document. ArtworkPlaceTest keeps one form and one content with a
// single path, so a changed element count or order shows what a call did. WatermarkApplyTest keeps
// a ten-page document and a ready specification that a test adjusts before applying it; results
// are read back from the page dictionaries or the page-content cache.
constexpr ASFixed Fx(double v) { return static_cast<ASFixed>(v * 65536.0); }
// left, top, right, bottom
constexpr ASFixedRect kBox{0, Fx(50), Fx(100), 0};
constexpr ASFixedRect kPage{0, Fx(792), Fx(612), 0};

// The record lists the vertical alignment before the horizontal one, while this helper takes h
// first. For h, 0 is left, 1 centre, 2 right and 3 stretch; for v, 0 is top, 1 centre, 2 bottom
// and 3 stretch. A scale of -1 asks for fitting. The zeros leave the offsets and the proportional
// flag unset.
PDEArtworkPlacement Placement(ASInt16 h, ASInt16 v, double scale, ASInt16 pageRotation = 0,
                              ASInt32 rotation = 0) {
  return {pageRotation, 0, 0, v, 0, h, scale, rotation};
}

// Thread and layer set up, for the raises.
class ArtworkPlacement : public EditingTest {};

ASRealPoint Map(const ASRealMatrix& m, float x, float y) {
  const ASRealPoint p{x, y};
  ASRealPoint out;
  ASRealMatrixTransformPoint(&out, &m, &p);
  return out;
}

TEST_F(ArtworkPlacement, ScaleFitStretchAndAlignment) {
  // Centred, the box starts at (612 - 100) / 2 = 256 and (792 - 50) / 2 = 371. Fitting takes the
  // smaller of 612 / 100 = 6.12 and 792 / 50 = 15.84; the height becomes 306 and v (792 - 306) / 2
  // = 243. Stretching across leaves the scale of 2 to the height, so v is (792 - 100) / 2 = 346.
  // Right and top give 612 - 100 = 512 and 792 - 50 = 742.
  const struct {
    const char* what;
    PDEArtworkPlacement placement;
    float a, d, h, v;
  } cases[] = {
      {"centre, scale 1", Placement(1, 1, 1), 1, 1, 256, 371},
      {"fit keeps the proportions", Placement(1, 1, -1), 6.12f, 6.12f, 0, 243},
      {"stretch across, scale 2", Placement(3, 1, 2), 6.12f, 2, 0, 346},
      {"left, bottom", Placement(0, 2, 1), 1, 1, 0, 0},
      {"right, top", Placement(2, 0, 1), 1, 1, 512, 742},
  };
  for (const auto& c : cases) {
    const ASRealMatrix m = PDEArtworkPlacementMatrix(kBox, kPage, c.placement);
    EXPECT_NEAR(m.a, c.a, 1e-4) << c.what;
    EXPECT_NEAR(m.d, c.d, 1e-4) << c.what;
    EXPECT_NEAR(m.b, 0, 1e-6) << c.what;
    EXPECT_NEAR(m.c, 0, 1e-6) << c.what;
    EXPECT_NEAR(m.h, c.h, 1e-3) << c.what;
    EXPECT_NEAR(m.v, c.v, 1e-3) << c.what;
  }
  // Proportional offsets are fractions of the displayed width and height.
  PDEArtworkPlacement moved = Placement(0, 2, 1);
  moved.proportional = 1;
  moved.horizOffset = 0.1;
  moved.vertOffset = 0.2;
  const ASRealMatrix m = PDEArtworkPlacementMatrix(kBox, kPage, moved);
  // 0.1 of 612 is 61.2 and 0.2 of 792 is 158.4. Left and bottom alignment starts from 0, 0, so the
  // offsets appear unmixed in h and v.
  EXPECT_NEAR(m.h, 61.2, 1e-3);
  EXPECT_NEAR(m.v, 158.4, 1e-3);
}

TEST_F(ArtworkPlacement, RotatedPagesAndRotatedArtwork) {
  // On a page turned by 90 the displayed frame's top left is the page's lower left: the box,
  // upright for the reader, covers page x 0-50 and y 0-100.
  const ASRealMatrix sideways = PDEArtworkPlacementMatrix(kBox, kPage, Placement(0, 0, 1, 90));
  // The limits start beyond any page coordinate so that the first corner replaces them. Taking the
  // extremes of the four corners gives the covered area whichever corner is mapped to which side.
  float lowX = 1e9f, highX = -1e9f, lowY = 1e9f, highY = -1e9f;
  for (auto [x, y] : {std::pair{0.f, 0.f}, {100.f, 0.f}, {0.f, 50.f}, {100.f, 50.f}}) {
    const ASRealPoint p = Map(sideways, x, y);
    lowX = std::min(lowX, p.h), highX = std::max(highX, p.h);
    lowY = std::min(lowY, p.v), highY = std::max(highY, p.v);
  }
  EXPECT_NEAR(lowX, 0, 1e-3);
  EXPECT_NEAR(highX, 50, 1e-3);
  EXPECT_NEAR(lowY, 0, 1e-3);
  EXPECT_NEAR(highY, 100, 1e-3);
  // Turned artwork keeps the centre of its box where the unturned box has it.
  const ASRealMatrix turned = PDEArtworkPlacementMatrix(kBox, kPage, Placement(0, 2, 1, 0, 90));
  const ASRealPoint centre = Map(turned, 50, 25);
  EXPECT_NEAR(centre.h, 50, 1e-3);
  EXPECT_NEAR(centre.v, 25, 1e-3);
  const ASRealPoint corner = Map(turned, 100, 25);  // the right edge's middle turns to the top
  // The point lies (50, 0) from the centre (50, 25). A quarter turn counterclockwise makes that
  // (0, 50), hence (50, 75).
  EXPECT_NEAR(corner.h, 50, 1e-3);
  EXPECT_NEAR(corner.v, 75, 1e-3);
}

TEST_F(ArtworkPlacement, BoxesWithoutExtentCannotBeStretched) {
  const ASFixedRect flat{0, 0, Fx(100), 0};
  // The box has a width of 100 but no height. Stretching down and fitting both need a ratio to the
  // height, so they raise; stretching across needs the width alone and passes.
  EXPECT_EQ(RaisedBy([&] { PDEArtworkPlacementMatrix(flat, kPage, Placement(1, 3, 1)); }),
            0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEArtworkPlacementMatrix(flat, kPage, Placement(1, 1, -1)); }),
            0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEArtworkPlacementMatrix(flat, kPage, Placement(3, 1, 1)); }), 0u);
}

// The content starts with one path, which gives "on top" and "underneath" something to be measured
// against.
class ArtworkPlaceTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    const std::string data = "0 0 m 100 50 l S";
    doc_ = OpenBytes(
        "art.pdf",
        docsave_test::BuildPdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
             "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"}));
    ASSERT_NE(doc_, nullptr);
    // The form is the fourth object given to BuildPdf, and no page refers to it; it is reached by
    // its number.
    const CosObj stream = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 4);
    form_ = PDEFormCreateFromCosObj(&stream, nullptr, &kPDEIdentity);
    content_ = PDEContentCreate();
    PDEContentAddElem(content_, -1, PDEPathCreate());
    // Drops the reference that PDEPathCreate handed out. The content holds its own, so the path
    // stays in it.
    PDERelease(PDEContentGetElem(content_, 0));
  }
  // The null checks matter because a failed assertion in SetUp can leave the form and the content
  // unset. Both are released before the base class takes its environment down.
  void TearDown() override {
    if (content_) PDERelease(content_);
    if (form_) PDERelease(form_);
    EditingTest::TearDown();
  }
  // Places the artwork centred and unscaled on kPage, leaving open what the tests vary. The raise
  // is caught and returned as its code, 0 meaning that none happened.
  ASErrorCode Place(PDEElement artwork, ASUns16 onTop, double opacity, PDEElement* copy,
                    ASFixedRect* box = nullptr) {
    return RaisedBy([&] {
      PDEContentPlaceArtwork(artwork, content_, &kPage, 0, onTop, 0, 0, 1, 0, 1, 1, 0, opacity,
                             copy, box);
    });
  }

  PDDoc doc_ = nullptr;
  PDEForm form_ = nullptr;
  PDEContent content_ = nullptr;
};

TEST_F(ArtworkPlaceTest, CopiesGoLastOnTopAndFirstUnderneath) {
  PDEElement top = nullptr, under = nullptr;
  ASFixedRect box{};
  ASSERT_EQ(Place(form_, 1, 0.25, &top, &box), 0u);
  ASSERT_EQ(Place(form_, 0, 0.25, &under), 0u);
  // The content goes from {path} to {path, top} and then to {under, path, top}, so the copies sit
  // at 2 and 0 with the path between them.
  ASSERT_EQ(PDEContentGetNumElems(content_), 3);
  EXPECT_EQ(PDEContentGetElem(content_, 2), top);
  EXPECT_EQ(PDEContentGetElem(content_, 0), under);
  // What is placed is a copy, so the same form can serve both calls and keeps its own matrix and
  // graphics state.
  EXPECT_NE(top, form_);
  ASFixedMatrix m;
  PDEElementGetMatrix(top, &m);
  EXPECT_EQ(m.h, Fx(256));
  EXPECT_EQ(m.v, Fx(371));
  EXPECT_EQ(box.left, Fx(256));
  // The bottom edge lies at 371 and the artwork is 50 high, which puts the top at 421.
  EXPECT_EQ(box.top, Fx(421));
  // The opacity reaches both alphas through an ExtGState of the copy.
  PDEGraphicState state;
  PDEElementGetGStateOrRaise(top, &state, sizeof state);
  ASSERT_NE(state.extGState, nullptr);
  EXPECT_EQ(PDEExtGStateGetOpacityFill(state.extGState), Fx(0.25));
  EXPECT_EQ(PDEExtGStateGetOpacityStroke(state.extGState), Fx(0.25));
  // The copies were handed out with a reference of the caller's own, besides the one the content
  // holds.
  PDERelease(top);
  PDERelease(under);
}

TEST_F(ArtworkPlaceTest, RefusedInputsLeaveTheContentAlone) {
  // Opacity has to lie within 0 to 1; one value beyond each end is tried.
  EXPECT_EQ(Place(form_, 1, 1.5, nullptr), 0x40000003u);
  EXPECT_EQ(Place(form_, 1, -0.1, nullptr), 0x40000003u);
  PDEElement path = PDEPathCreate();
  // A path is a valid element but not a form, and is refused with a code different from that for a
  // bad number.
  EXPECT_EQ(Place(path, 1, 1, nullptr), 0x40100002u);
  PDERelease(path);
  EXPECT_EQ(PDEContentGetNumElems(content_), 1);
  // Null artwork is answered by a false return instead of a raise, so the call needs no RaisedBy.
  EXPECT_FALSE(PDEContentPlaceArtwork(nullptr, content_, &kPage, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1,
                                      nullptr, nullptr));
}

std::vector<float> Numbers(CosObj array) {
  std::vector<float> out;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    out.push_back(CosFloatValue(CosArrayGet(array, i)));
  return out;
}

TEST_F(ArtworkPlaceTest, AnnotationsRestWhereFixedPrintPutsThemOnPaperOfTheTargetsSize) {
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc_, 0); }), 0u);
  CosObj annot = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              PDPageAddWatermarkAnnot("Watermark", form_, page, &kPage, 0, 0, -20, 0, 10, 2, 1, 0,
                                      0.5, 1, &annot);
            }),
            0u);
  // Right aligned, the box starts at 612 - 100 = 512, and the offset of 10 makes it 522. At the
  // top it starts at 792 - 50 = 742, and -20 makes it 722. The Rect reaches to 622, ten points
  // past the page's right edge.
  EXPECT_EQ(Numbers(CosDictGet(annot, ASAtomFromString("Rect"))),
            (std::vector<float>{522, 722, 622, 772}));
  EXPECT_EQ(CosIntegerValue(CosDictGet(annot, ASAtomFromString("F"))), 68);
  const CosObj print = CosDictGet(annot, ASAtomFromString("FixedPrint"));
  EXPECT_EQ(CosFloatValue(CosDictGet(print, ASAtomFromString("H"))), 1.0f);
  EXPECT_EQ(CosFloatValue(CosDictGet(print, ASAtomFromString("V"))), 1.0f);
  // H and V of 1 stand for the full width and height of the paper, and the matrix steps back from
  // there: 612 - 90 = 522 and 792 - 70 = 722, the corner of the Rect. On paper of another size the
  // artwork keeps its distance from the right and top edges.
  EXPECT_EQ(Numbers(CosDictGet(print, ASAtomFromString("Matrix"))),
            (std::vector<float>{1, 0, 0, 1, -90, -70}));
  const CosObj appearance =
      CosDictGet(CosDictGet(annot, ASAtomFromString("AP")), ASAtomFromString("N"));
  ASSERT_EQ(CosObjGetType(appearance), CosStream);
  const CosObj dict = CosStreamDict(appearance);
  EXPECT_EQ(Numbers(CosDictGet(dict, ASAtomFromString("BBox"))),
            (std::vector<float>{0, 0, 100, 50}));
  // The appearance keeps the form's own box and an identity matrix; its position comes from the
  // Rect and FixedPrint.
  EXPECT_EQ(Numbers(CosDictGet(dict, ASAtomFromString("Matrix"))),
            (std::vector<float>{1, 0, 0, 1, 0, 0}));
  // Left and bottom: H and V of 0 are left out.
  ASSERT_EQ(RaisedBy([&] {
              PDPageAddWatermarkAnnot("Watermark", form_, page, &kPage, 0, 0, 0, 2, 0, 0, 1, 0, 1,
                                      1, &annot);
            }),
            0u);
  const CosObj low = CosDictGet(annot, ASAtomFromString("FixedPrint"));
  EXPECT_FALSE(CosDictKnown(low, ASAtomFromString("H")));
  EXPECT_FALSE(CosDictKnown(low, ASAtomFromString("V")));
  // The second call adds to the page's Annots and does not replace the first annotation, although
  // both carry the same name.
  EXPECT_EQ(CosArrayLength(CosDictGet(PDPageGetCosObj(page), ASAtomFromString("Annots"))), 2);
  PDPageRelease(page);
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(doc_, kPDSaveFull, Path("annotated.pdf"), nullptr, nullptr, nullptr);
            }),
            0u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("annotated.pdf"), &report)) << report;

  // Poppler draws each appearance inside its Rect and nowhere else.
  ASSERT_TRUE(lark_testing::HaveProgram("pdftoppm")) << "pdftoppm is needed (scripts/deps.sh)";
  const std::string pixels = editing_test::RenderLetterPageGray(File("annotated.pdf"), 1, &report);
  ASSERT_FALSE(pixels.empty()) << report;
  auto pixel = [&](int x, int yFromTop) {
    return static_cast<unsigned char>(pixels[static_cast<size_t>(yFromTop) * 612 + x]);
  };
  // Rects in page space: (522, 722)-(622, 772) and (0, 0)-(100, 50); rows count from the top.
  auto inside = [](int x, int y, int left, int bottom) {
    // Page space counts up from the bottom, so row y is at 792 - y. With the slack of two points,
    // the upper Rect takes rows 18 to 72 and the lower one rows 740 and below.
    return x >= left - 2 && x <= left + 102 && 792 - y >= bottom - 2 && 792 - y <= bottom + 52;
  };
  int markedTop = 0, markedLow = 0, strays = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 0; x < 612; ++x) {
      // At half opacity the upper line is grey instead of black, so the test is for anything other
      // than white.
      if (pixel(x, y) == 255) continue;
      // The two areas are far apart, so a pixel can belong to one at most and the order of the
      // tests does not matter.
      if (inside(x, y, 522, 722))
        ++markedTop;
      else if (inside(x, y, 0, 0))
        ++markedLow;
      else
        ++strays;
    }
  EXPECT_GT(markedTop, 50);
  EXPECT_GT(markedLow, 50);
  EXPECT_EQ(strays, 0);
}

// The specification made in SetUp is complete except for the page range; the tests set that, and
// change other fields where they need to.
class WatermarkApplyTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    // 1 catalog, 2 page tree, 3 the form, 4-13 the pages, 14-23 their (empty) contents.
    std::string kids;
    for (int i = 0; i < 10; ++i) kids += std::to_string(4 + i) + " 0 R ";
    // BuildPdf numbers the objects by their place in this list, and the references are written out
    // as plain numbers. Inserting an object means shifting the 3, 4 and 14 used here and in the
    // tests.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length 16 >>\nstream\n"
        "0 0 m 100 50 l S\nendstream"};
    for (int i = 0; i < 10; ++i)
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                        std::to_string(14 + i) + " 0 R >>");
    for (int i = 0; i < 10; ++i) objects.push_back("<< /Length 0 >>\nstream\n\nendstream");
    doc_ = OpenBytes("ten.pdf", docsave_test::BuildPdf(objects));
    ASSERT_NE(doc_, nullptr);
    const CosObj stream = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 3);
    form_ = PDEFormCreateFromCosObj(&stream, nullptr, &kPDEIdentity);
    spec_.size = sizeof spec_;
    spec_.asAnnotation = 1;
    spec_.onTop = spec_.onScreen = spec_.onPrint = 1;
    spec_.horizAlign = spec_.vertAlign = 1;
    spec_.scale = 1;
    spec_.opacity = 0.5f;
  }
  void TearDown() override {
    if (form_) PDERelease(form_);
    EditingTest::TearDown();
  }
  // The pages that have annotations.
  std::vector<int> Stamped() {
    // Looks in the page dictionaries for an Annots array, so it sees stamping as annotations;
    // artwork put into a page's content does not show up here.
    std::vector<int> pages;
    for (int i = 0; i < 10; ++i) {
      const CosObj page = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 4 + i);
      if (CosObjGetType(CosDictGet(page, ASAtomFromString("Annots"))) == CosArray)
        pages.push_back(i);
    }
    return pages;
  }

  PDDoc doc_ = nullptr;
  PDEForm form_ = nullptr;
  PDWatermarkSpec spec_{};
};

// Both ends are included, and a first page after the last gives an empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// The monitor takes plain function pointers, so its lambdas cannot capture and record here
// instead. It outlives a single run and has to be cleared before each one.
std::vector<ASInt32> gValues;

TEST_F(WatermarkApplyTest, PageRangesAndProgress) {
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  // These callbacks do nothing but must be set: as the cancel test shows, a monitor that lacks one
  // can be passed over altogether.
  monitor.beginOperation = [](void*) {};
  monitor.endOperation = [](void*) {};
  monitor.setDuration = [](ASInt32, void*) {};
  monitor.setCurrValue = [](ASInt32 v, void*) { gValues.push_back(v); };
  spec_.progMon = &monitor;
  // -2 is the last page, 9; a last page of 99 is cut to 9; -1 for both ends reaches page 0; -3 to
  // -2 covers the document; and 7 to 3 stamps nothing, without a raise.
  const struct {
    ASInt32 first, last;
    std::vector<int> pages;
  } cases[] = {
      {-2, -2, {9}}, {5, 99, Range(5, 9)}, {-1, -1, {0}}, {-3, -2, Range(0, 9)}, {7, 3, {}}};
  // Annotations stay on the pages from case to case, so this gathers them: {9}, then 5 to 9, then
  // 0 as well, then all ten. The last case leaves it unchanged.
  std::vector<int> expected;
  for (const auto& c : cases) {
    spec_.firstPage = c.first;
    spec_.lastPage = c.last;
    gValues.clear();
    ASSERT_EQ(RaisedBy([&] { PDDocApplyWatermarkForm(doc_, form_, &spec_); }), 0u);
    for (int p : c.pages)
      if (std::find(expected.begin(), expected.end(), p) == expected.end()) expected.push_back(p);
    // Stamped lists pages in ascending order, while page 0 is added here after 5 to 9.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Stamped(), expected) << c.first << " " << c.last;
    std::vector<ASInt32> values;
    // The first stamped page reports 2 and each further one adds 1, so five pages give 2 to 6 and
    // an empty range gives no value.
    for (size_t k = 0; k < c.pages.size(); ++k) values.push_back(static_cast<ASInt32>(k) + 2);
    EXPECT_EQ(gValues, values) << c.first << " " << c.last;
  }
  // One group serves every stamping.
  EXPECT_EQ(PDDocGetNumOCGs(doc_), 1);
}

TEST_F(WatermarkApplyTest, CancelStopsAfterThePageAndPartialMonitorsHearNothing) {
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.beginOperation = [](void*) { gValues.push_back(-1); };
  monitor.endOperation = [](void*) { gValues.push_back(-2); };
  monitor.setDuration = [](ASInt32, void*) { gValues.push_back(-3); };
  spec_.progMon = &monitor;  // no set-current-value
  // Asks to stop at the first opportunity. Page 2 is stamped all the same, so the question comes
  // after a page's work and not before it.
  spec_.cancelProc = [](void*) -> ASBool { return 1; };
  spec_.firstPage = 2;
  spec_.lastPage = 6;
  gValues.clear();
  ASSERT_EQ(RaisedBy([&] { PDDocApplyWatermarkForm(doc_, form_, &spec_); }), 0u);
  EXPECT_EQ(Stamped(), std::vector<int>{2});
  // Without setCurrValue even the callbacks that are set stay silent, so a begin is not reported
  // without the rest.
  EXPECT_TRUE(gValues.empty());
}

TEST_F(WatermarkApplyTest, IntoTheContentUnderneath) {
  ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  // Ends the cache when the test is left, also by a failed assertion. The content and the page are
  // released earlier in the body, before this destructor runs.
  struct CacheEnd {
    ~CacheEnd() {
      EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u);
    }
  } cacheEnd;
  spec_.asAnnotation = 0;
  spec_.onTop = 0;
  spec_.firstPage = spec_.lastPage = 4;
  ASSERT_EQ(RaisedBy([&] { PDDocApplyWatermarkForm(doc_, form_, &spec_); }), 0u);
  EXPECT_TRUE(Stamped().empty());
  PDPage page = PDDocAcquirePage(doc_, 4);
  PDEContent content = PageContentAcquire(page, nullptr);
  // A plain expectation and an if, so that the page is still released when no content comes back.
  EXPECT_NE(content, nullptr);
  if (content) {
    // The page's own content stream is empty, so the placed form is the single element.
    EXPECT_EQ(PDEContentGetNumElems(content), 1);
    PDEElement placed = PDEContentGetElem(content, 0);
    EXPECT_EQ(PDEObjectGetType(placed), kPDEForm);
    ASFixedMatrix m;
    PDEElementGetMatrix(placed, &m);
    // These pages are 200 x 200, so the centred box starts at (200 - 100) / 2 = 50 and (200 - 50)
    // / 2 = 75.
    EXPECT_EQ(m.h, Fx(50));
    EXPECT_EQ(m.v, Fx(75));
    PageContentRelease(page, nullptr);
  }
  PDPageRelease(page);
  // Page 4 is object 4 + 4 = 8. It was built without Resources, so an XObject dictionary there
  // shows that the stamping was written back to the page and did not stay in the cache.
  const CosObj resources =
      CosDictGet(CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), 8), ASAtomFromString("Resources"));
  EXPECT_EQ(CosObjGetType(CosDictGet(resources, ASAtomFromString("XObject"))), CosDict);
  EXPECT_EQ(PDDocGetNumOCGs(doc_), 1);
}

}  // namespace
