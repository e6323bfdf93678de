// Optional content of editable elements: OC entries of containers, the walk and the visibility
// queries over nested sections, and flattening of contents, pages and documents.
#include <algorithm>
#include <functional>
#include <regex>

#include "cos/cos_streams.h"
#include "document/pd_page.h"
#include "editing/pde_oc_content.h"
#include "editing/tests/editing_env.h"
#include "editing/tests/render_compare.h"
#include "imaging/ip_services.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/tests/oc_locked_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace editing_test {
namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// Groups A, B, C (objects 4, 5, 6), B and C off; the page (3) names them as a, b and c, and an
// OCMD needing both A and B (7) as m.
class PDEOCContentTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    Open("");
  }
  void TearDown() override {
    for (PDEContent content : contents_) PDERelease(content);
    contents_.clear();
    if (working_) PDOCContextRelease(working_);
    working_ = nullptr;
    EditingTest::TearDown();
  }
  void Open(const std::string& annots, const std::string& file = "oc.pdf") {
    if (working_) PDOCContextRelease(working_);
    working_ = nullptr;
    doc_ = OpenBytes(
        file, docsave_test::BuildPdf(
                  {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D "
                   "<< /OFF [5 0 R 6 0 R] >> >> >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties "
                   "<< /a 4 0 R /b 5 0 R /c 6 0 R /m 7 0 R >> >> " +
                       annots + " >>",
                   "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                   "<< /Type /OCG /Name (C) >>", "<< /Type /OCMD /OCGs [4 0 R 5 0 R] /P /AllOn >>",
                   "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>",
                   "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /OC 4 0 R >>",
                   "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /OC 5 0 R >>"}));
    ASSERT_NE(doc_, nullptr);
  }
  CosObj Obj(int number) { return CosDocGetObjByID(PDDocGetCosDoc(doc_), static_cast<ASUns32>(number)); }
  PDOCMD Entry(int number) { return PDOCMDFromCosObj(Obj(number)); }
  PDOCG Group(int number) { return PDDocGetOCProperties(doc_)->FindOCG(Obj(number)); }
  // A context of its own, from the default configuration.
  PDOCContext Context(ASUns8 mode = 0) {
    if (!working_) working_ = PDDocNewOCContextFromConfig(doc_);
    PDOCContextSetDrawMode(working_, mode);
    return working_;
  }
  // The content of `text` read with the page's resources; released at tear-down.
  PDEContent Read(const std::string& text) {
    CosDoc cos = PDDocGetCosDoc(doc_);
    PDEContent content = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                ASStm source = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
                const CosObj stream = CosNewStream(cos, 1, source, 0, 0, CosNewDict(cos, 0),
                                                   CosNewNull(), static_cast<ASInt32>(text.size()));
                ASStmClose(source);
                content = PDEContentFromPage(stream, CosDictGet(Obj(3), A("Resources")), nullptr);
              }),
              0u);
    if (content) contents_.push_back(content);
    return content;
  }
  static PDEObject At(PDEContent content, std::initializer_list<ASInt32> path) {
    PDEObject element = nullptr;
    for (ASInt32 index : path) {
      if (!content) return nullptr;
      element = PDEContentGetElem(content, index);
      content = element && PDEObjectGetType(element) == kPDEContainer
                    ? PDEContainerGetContent(reinterpret_cast<PDEContainer>(element))
                    : nullptr;
    }
    return element;
  }
  // P for a path; containers by tag, "OC" with its property dictionary's object number or "-".
  std::string Describe(PDEContent content) {
    std::string out;
    for (ASInt32 i = 0; content && i < PDEContentGetNumElems(content); ++i) {
      PDEObject element = PDEContentGetElem(content, i);
      if (!out.empty()) out += ' ';
      if (PDEObjectGetType(element) != kPDEContainer) {
        out += PDEObjectGetType(element) == kPDEPath ? "P" : "?";
        continue;
      }
      auto* container = reinterpret_cast<PDEContainer>(element);
      out += ASAtomGetString(PDEContainerGetTag(container));
      CosObj dict = CosNewNull();
      if (PDEContainerGetDict(container, &dict, nullptr))
        out += std::to_string(CosObjGetID(dict));
      else if (PDEContainerGetTag(container) == A("OC"))
        out += "-";
      out += "{" + Describe(PDEContainerGetContent(container)) + "}";
    }
    return out;
  }

  PDDoc doc_ = nullptr;
  PDOCContext working_ = nullptr;
  std::vector<PDEContent> contents_;
};

TEST_F(PDEOCContentTest, ContainersTakeAndLoseOptionalContent) {
  PDEContent content = Read(
      "/Span BMC 0 0 m 1 1 l S 0 0 m 2 2 l S 0 0 m 3 3 l S EMC /OC /a BDC 0 0 m 1 1 l S EMC");
  ASSERT_EQ(Describe(content), "Span{P P P} OC4{P}");
  PDEObject span = At(content, {0});
  PDEObject oc = At(content, {1});
  EXPECT_EQ(PDEElementGetOCMD(span), nullptr);
  EXPECT_EQ(PDEElementGetOCMD(oc), Entry(4));
  // A plain container keeps its tag and gets one OC container holding what it held.
  ASSERT_EQ(RaisedBy([&] { PDEElementSetOCMD(span, Entry(7)); }), 0u);
  EXPECT_EQ(Describe(content), "Span{OC7{P P P}} OC4{P}");
  EXPECT_EQ(PDEElementGetOCMD(At(content, {0, 0})), Entry(7));
  // An OC container takes the new dictionary in place.
  ASSERT_EQ(RaisedBy([&] { PDEElementSetOCMD(oc, Entry(5)); }), 0u);
  EXPECT_EQ(Describe(content), "Span{OC7{P P P}} OC5{P}");
  ASSERT_EQ(RaisedBy([&] { PDEElementRemoveOCMD(oc); }), 0u);
  EXPECT_EQ(Describe(content), "Span{OC7{P P P}} OC-{P}");
  EXPECT_EQ(PDEElementGetOCMD(oc), nullptr);
  // Wrapping needs a dictionary to point at.
  _t_PDOCMD none(CosNewNull());
  EXPECT_EQ(RaisedBy([&] { PDEContentWrapInOCContainer(&none, 0, content, 0); }), 0x40030067u);
  ASSERT_EQ(RaisedBy([&] { PDEContentWrapInOCContainer(Entry(6), 1, content, 0); }), 0u);
  EXPECT_EQ(Describe(content), "OC6{Span{OC7{P P P}} OC-{P}}");
}

class Counter : public PDEElemHandler {
 public:
  ASBool Visit(PDEElement element, ASBool drawn, PDOCContext) override {
    seen.push_back({element, drawn});
    return 1;
  }
  std::vector<std::pair<PDEElement, ASBool>> seen;
};

TEST_F(PDEOCContentTest, TheWalkKeepsSectionsInStepAndAnswersTheQueries) {
  // B (off) around A (on) around a path; a path outside; C (off) inside a plain container.
  PDEContent content = Read(
      "/OC /b BDC /OC /a BDC 0 0 m 1 1 l S EMC EMC 0 0 m 5 5 l S /Span BMC /OC /c BDC 0 0 m 2 2 "
      "l S EMC EMC");
  ASSERT_EQ(Describe(content), "OC5{OC4{P}} P Span{OC6{P}}");
  PDOCContext context = Context();
  Counter all;
  ASSERT_EQ(RaisedBy([&] { PDEContentWalkWithOC(content, context, &all); }), 0u);
  std::vector<ASBool> drawn;
  for (auto& [element, state] : all.seen) drawn.push_back(state);
  // Depth first: OC5, OC4, P, P, Span, OC6, P.
  EXPECT_EQ(drawn, (std::vector<ASBool>{0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(PDOCContextGetOCDepth(context), 0);  // the caller's context is left alone

  PDEObject hidden = At(content, {0, 0, 0});
  PDEObject inner = At(content, {0, 0});
  EXPECT_FALSE(PDEElementIsCurrentlyVisible(hidden, content, context));
  EXPECT_TRUE(PDEElementIsCurrentlyVisible(hidden, nullptr, context));
  EXPECT_FALSE(PDEElementIsCurrentlyVisible(inner, content, context));
  EXPECT_TRUE(PDEElementIsCurrentlyVisible(inner, nullptr, context));  // A alone is on

  // The same path also in the plain container, after its OC section: two places, the first
  // hidden, only one state asked for.
  PDEContent span = PDEContainerGetContent(reinterpret_cast<PDEContainer>(At(content, {2})));
  ASSERT_EQ(RaisedBy([&] { PDEContentAddElem(span, 0x7fffffff, hidden); }), 0u);
  ASBool states[2] = {7, 7};
  EXPECT_EQ(PDEElementGetAllVisibilities(hidden, content, context, states, 1), 2);
  EXPECT_EQ(states[0], 0);
  EXPECT_EQ(states[1], 7);

  // Making the path visible turns B on (A already is); a path of another content is not found.
  ASSERT_TRUE(PDEElementMakeVisible(hidden, content, context));
  EXPECT_TRUE(PDOCGGetCurrentState(Group(5), context));
  EXPECT_TRUE(PDEElementIsCurrentlyVisible(hidden, content, context));
  PDEContent other = Read("0 0 m 1 1 l S");
  EXPECT_FALSE(PDEElementMakeVisible(PDEContentGetElem(other, 0), content, context));
}

TEST_F(PDEOCContentTest, MakingVisibleTurnsOnEveryEnclosingSection) {
  PDEContent content = Read("/OC /b BDC /Span BMC /OC /c BDC 0 0 m 1 1 l S EMC EMC EMC");
  PDOCContext context = Context();
  ASSERT_TRUE(PDEElementMakeVisible(At(content, {0, 0, 0, 0}), content, context));
  EXPECT_TRUE(PDOCGGetCurrentState(Group(5), context));
  EXPECT_TRUE(PDOCGGetCurrentState(Group(6), context));
}

TEST_F(PDEOCContentTest, AContentThatHoldsItselfIsWalkedOnce) {
  PDEContent content = Read("/Span BMC EMC 0 0 m 1 1 l S");
  auto* span = reinterpret_cast<PDEContainer>(At(content, {0}));
  PDEContainerSetContent(span, content);
  Counter all;
  const ASErrorCode walked = RaisedBy([&] { PDEContentWalkWithOC(content, Context(), &all); });
  const ASErrorCode flattened = RaisedBy([&] { PDEContentFlattenOC(content, Context()); });
  PDEContainerSetContent(span, nullptr);  // breaks the circle of references
  EXPECT_EQ(walked, 0u);
  EXPECT_EQ(flattened, 0u);
  EXPECT_EQ(all.seen.size(), 2u);
}

TEST_F(PDEOCContentTest, FlatteningFollowsTheDrawingMode) {
  const std::string text =
      "/OC /a BDC 0 0 m 1 1 l S /OC /b BDC 0 0 m 2 2 l S EMC EMC 0 0 m 3 3 l S /Span BMC /OC /b "
      "BDC 0 0 m 4 4 l S EMC EMC /OC /m BDC 0 0 m 5 5 l S EMC";
  struct Row {
    ASUns8 mode;
    const char* after;
  };
  // Mode 0 by visibility (B and the OCMD needing A and B hidden, also inside the plain
  // container), 1 every section drawn, 2 none; no OC mark is left anywhere.
  const Row rows[] = {{0, "OC-{P} P Span{}"},
                      {1, "OC-{P OC-{P}} P Span{OC-{P}} OC-{P}"},
                      {2, "P Span{}"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    PDEContent content = Read(text);
    ASSERT_EQ(Describe(content), "OC4{P OC5{P}} P Span{OC5{P}} OC7{P}");
    ASBool answer = 0;
    ASSERT_EQ(RaisedBy([&] { answer = PDEContentFlattenOC(content, Context(row.mode)); }), 0u);
    EXPECT_TRUE(answer);
    EXPECT_EQ(Describe(content), row.after);
  }
  EXPECT_FALSE(PDEContentFlattenOC(Read(""), Context()));
}

TEST_F(PDEOCContentTest, FlatteningWritesFormsBackWithoutWhatTheyHide) {
  CosDoc cos = PDDocGetCosDoc(doc_);
  const std::string drawn = "0 0 m 1 1 l S /OC /b BDC 0 0 m 2 2 l S EMC";
  ASStm source = ASMemStmOpenRead(drawn.data(), static_cast<int32_t>(drawn.size()));
  const CosObj dict = CosNewDict(cos, 0);
  CosDictPut(dict, A("Subtype"), CosNewNameFromString(cos, 0, "Form"));
  const CosObj box = CosNewArray(cos, 0, 4);
  for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(box, i, CosNewInteger(cos, 0, i < 2 ? 0 : 10));
  CosDictPut(dict, A("BBox"), box);
  const CosObj form =
      CosNewStream(cos, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(drawn.size()));
  ASStmClose(source);
  const CosObj resources = CosDictGet(Obj(3), A("Resources"));
  const CosObj xobjects = CosNewDict(cos, 0);
  CosDictPut(xobjects, A("Fm"), form);
  CosDictPut(resources, A("XObject"), xobjects);
  PDEContent content = Read("/Fm Do");
  ASSERT_EQ(PDEContentGetNumElems(content), 1);
  EXPECT_EQ(RaisedBy([&] { PDEContentFlattenOC(content, Context()); }), 0u);
  PDEContent again = nullptr;
  ASSERT_EQ(RaisedBy([&] { again = PDEContentCreateFromCosObj(&form, &resources); }), 0u);
  contents_.push_back(again);
  EXPECT_EQ(Describe(again), "P");
}

TEST_F(PDEOCContentTest, PageFlatteningKeepsVisibleAnnotationsAndRemovesHiddenOnes) {
  Open("/Annots [8 0 R 9 0 R 10 0 R]", "annots.pdf");
  ASBool changed = 0;
  {
    PDPageRef page(doc_, 0);
    ASSERT_EQ(RaisedBy([&] { changed = PDPageFlattenOC(page.Get(), Context()); }), 0u);
  }
  EXPECT_TRUE(changed);
  const CosObj annots = CosDictGet(Obj(3), A("Annots"));
  ASSERT_EQ(CosArrayLength(annots), 2);
  EXPECT_EQ(CosObjGetID(CosArrayGet(annots, 0)), 8u);
  EXPECT_EQ(CosObjGetID(CosArrayGet(annots, 1)), 9u);
  EXPECT_TRUE(CosObjIsNull(CosDictGet(Obj(9), A("OC"))));
  // Without annotations carrying OC and without content nothing changes.
  Open("/Annots [8 0 R]", "plain.pdf");
  PDPageRef page(doc_, 0);
  EXPECT_FALSE(PDPageFlattenOC(page.Get(), Context()));
}

TEST_F(PDEOCContentTest, DocumentFlatteningRemovesTheProperties) {
  doc_ = OpenBytes("none.pdf", docsave_test::BuildPdf(
                                   {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [] /D "
                                    "<< >> >> >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  ASSERT_NE(doc_, nullptr);
  ASBool changed = 1;
  ASSERT_EQ(RaisedBy([&] { changed = PDDocFlattenOC(doc_, nullptr); }), 0u);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(CosObjIsNull(CosDictGet(Obj(1), A("OCProperties"))));
  EXPECT_FALSE(PDDocFlattenOC(nullptr, nullptr));
}

TEST_F(PDEOCContentTest, DocumentFlatteningWithoutPermissionChangesNothing) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf"));
  oc_test::LockedDocs locked;
  ASSERT_EQ(locked.Start(), 0u);
  struct StopAtEnd {
    oc_test::LockedDocs& docs;
    ~StopAtEnd() { docs.Stop(); }
  } stop{locked};
  PDDoc doc = locked.Open(File("oc.pdf"), File("locked.pdf"), Path("locked.pdf"),
                          "--modify-other=n");
  ASSERT_NE(doc, nullptr);
  ASBool changed = 1;
  EXPECT_EQ(RaisedBy([&] { changed = PDDocFlattenOC(doc, nullptr); }), 0u);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(CosDictKnown(CosDocGetRoot(PDDocGetCosDoc(doc)), A("OCProperties")));
  EXPECT_EQ(PDDocGetNumOCGs(doc), 3);
}

// The layered document flattened with its own context and saved: what its default configuration
// hides is gone, every optional-content mark with it, and it draws as before.
TEST_F(PDEOCContentTest, AFlattenedDocumentDrawsAsItsDefaultConfiguration) {
  for (const char* tool : {"qpdf", "pdftoppm"}) ASSERT_TRUE(lark_testing::HaveProgram(tool));
  const std::string layered = lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "sys.stdout.buffer.write(pdfgen.layers_document(['B', 'P2']))\n");
  lark_testing::WriteFile(File("layers.pdf"), layered);
  doc_ = OpenBytes("layers_in.pdf", layered);
  ASSERT_NE(doc_, nullptr);
  ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  ASBool changed = 0;
  EXPECT_EQ(RaisedBy([&] { changed = PDDocFlattenOC(doc_, nullptr); }), 0u);
  EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u);
  EXPECT_TRUE(changed);
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc_, kPDSaveFull, Path("flat.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string flat = File("flat.pdf").string();
  std::string report;
  EXPECT_TRUE(QpdfCheck(flat, &report)) << report;
  std::string trailer, catalog, qdf;
  lark_testing::RunProcess({"qpdf", "--show-object=trailer", flat}, "", &trailer);
  std::smatch root;
  ASSERT_TRUE(std::regex_search(trailer, root, std::regex("/Root (\\d+) 0 R"))) << trailer;
  lark_testing::RunProcess({"qpdf", "--show-object=" + root[1].str(), flat}, "", &catalog);
  EXPECT_NE(catalog.find("/Pages"), std::string::npos) << catalog;
  EXPECT_EQ(catalog.find("/OCProperties"), std::string::npos) << catalog;
  // Uncompressed, every content stream and dictionary is text: no OC key and no OC section with
  // a property list (a bare "/OC BMC" may stay).
  lark_testing::RunProcess({"qpdf", "--qdf", "--object-streams=disable", flat, "-"}, "", &qdf);
  std::smatch mark;
  EXPECT_FALSE(std::regex_search(qdf, mark, std::regex("/OC\\s*(/\\S+\\s+BDC|<<|\\d+\\s+0\\s+R)")))
      << qdf.substr(static_cast<size_t>(std::max<std::ptrdiff_t>(mark.position(0) - 200, 0)), 400);
  render_compare::Gray before, after;
  const std::string folder = File("").string();
  ASSERT_TRUE(render_compare::Render(File("layers.pdf").string(), 1, folder, "before", &before));
  ASSERT_TRUE(render_compare::Render(flat, 1, folder, "after", &after));
  ASSERT_EQ(before.pixels.size(), after.pixels.size());
  EXPECT_EQ(render_compare::DifferentPixels(before, after), 0u);
  EXPECT_EQ(render_compare::DifferentPixels(after, before), 0u);
  // The squares drew: the comparison is not of two blank pages.
  EXPECT_LT(*std::min_element(after.pixels.begin(), after.pixels.end()), 128);
}

}  // namespace
}  // namespace editing_test
