// Logical structure over page content the content reader reads: marked-content kids made for the
// containers of real pages and written back, the containers and element points found again (in
// text objects and in forms too), and pages brought in by replacement letting go of their marked
// content. Checked with qpdf, pdfinfo's structure text and pdftotext's word boxes; one document
// comes from cairo's tagged PDF output.
#include <cairo/cairo-pdf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "document/pd_page_replace.h"
#include "cos/cos_streams.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_points.h"
#include "optional-content/structure/pds_structure.h"
#include "support/streams/as_stm_adaptor.h"
#include "testing/test_support.h"
#include "text-extraction/wxe_alt_text.h"

namespace {

using editing_test::EditingTest;

ASAtom K(const char* name) { return ASAtomFromString(name); }

std::string Stream(const std::string& data, const std::string& extra = "") {
  return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
         "\nendstream";
}

const char kHelvetica[] =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A word's box as pdftotext gives it, turned to page space (origin at the bottom).
struct WordBox {
  double xMin, yMin, xMax, yMax;
  bool Holds(double x, double y) const { return x >= xMin && x <= xMax && y >= yMin && y <= yMax; }
};

std::multimap<std::string, WordBox> Words(const std::string& pdf, int page, double height) {
  std::string html;
  lark_testing::RunProcess(
      {"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page), pdf, "-"}, "",
      &html);
  std::multimap<std::string, WordBox> words;
  const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
    const auto& m = *it;
    words.insert({m[5].str(),
                  {std::stod(m[1].str()), height - std::stod(m[4].str()), std::stod(m[3].str()),
                   height - std::stod(m[2].str())}});
  }
  return words;
}

struct Point {
  double x, y;
  CosObj element;
};

class ContentStructureTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
    cacheStarted_ = true;
  }
  void TearDown() override {
    if (cacheStarted_) EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u);
    EditingTest::TearDown();
  }

  // The page's content as the structure layer reads it, held until Release.
  _t_PDEContent* Acquire(PDDoc doc, ASInt32 index) {
    PDPage page = PDDocAcquirePage(doc, index);
    pages_.push_back(page);
    _t_PDEContent* content = PDSEditing().pageAcquireContent(page, &client_);
    EXPECT_NE(content, nullptr) << "page " << index;
    return content;
  }
  void StoreAndRelease() {
    for (PDPage page : pages_) {
      EXPECT_EQ(RaisedBy([&] { PDSEditing().pageStoreContent(page, &client_); }), 0u);
      PDSEditing().pageReleaseContent(page, &client_);
      PDPageRelease(page);
    }
    pages_.clear();
  }
  // The containers of the content, depth first, in content order.
  static std::vector<_t_PDEObject*> Containers(_t_PDEContent* content) {
    std::vector<_t_PDEObject*> found;
    const PDSEditingProcs& procs = PDSEditing();
    for (ASInt32 i = 0; i < procs.contentNumElems(content); ++i) {
      _t_PDEObject* element = procs.contentGetElem(content, i);
      const ASInt16 type = procs.objectGetType(element);
      if (type == kPDSEditContainer) found.push_back(element);
      if (type == kPDSEditContainer || type == kPDSEditForm) {
        const auto inner = Containers(procs.elementGetContent(element));
        found.insert(found.end(), inner.begin(), inner.end());
      }
    }
    return found;
  }
  static std::vector<Point> Points(PDDoc doc, ASInt32 index) {
    std::vector<Point> points;
    PDPage page = PDDocAcquirePage(doc, index);
    EXPECT_EQ(RaisedBy([&] {
                PDSPageCollectPoints(
                    page,
                    [](ASFixed x, ASFixed y, CosObj element, void* data) {
                      static_cast<std::vector<Point>*>(data)->push_back(
                          {ASFixedToFloat(x), ASFixedToFloat(y), element});
                    },
                    &points);
              }),
              0u);
    PDPageRelease(page);
    return points;
  }
  CosObj NewElement(PDDoc doc, const char* type) {
    CosObj element = CosNewNull();
    PDSElementCreate(doc, &element);
    PDSElementSetType(element, K(type));
    return element;
  }
  std::filesystem::path Save(PDDoc doc, const std::string& name) {
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    return File(name);
  }
  // The page's content streams (page from 1) as qpdf decodes them.
  static std::string PageContent(const std::filesystem::path& pdf, int page) {
    std::string pages;
    lark_testing::RunProcess({"qpdf", "--show-pages", pdf.string()}, "", &pages);
    const size_t at = pages.find("page " + std::to_string(page) + ":");
    if (at == std::string::npos) return "";
    const size_t end = pages.find("page ", at + 1);
    const std::string block = pages.substr(at, end == std::string::npos ? end : end - at);
    std::string text;
    const std::regex ref("\\n    ([0-9]+) 0 R");
    for (std::sregex_iterator it(block.begin(), block.end(), ref), stop; it != stop; ++it) {
      std::string data;
      lark_testing::RunProcess(
          {"qpdf", "--show-object=" + (*it)[1].str(), "--filtered-stream-data", pdf.string()}, "",
          &data);
      text += data;
    }
    return text;
  }
  static void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
      at = found + part.size();
    }
  }
  // Every MC kid under the element, depth first: the container found for it must carry its
  // MCID. Answers how many kids were looked up.
  static int ExpectContainersFound(CosObj element, std::map<ASUns32, int>* textKids = nullptr) {
    int found = 0;
    const CosObj kids = CosDictGet(element, K("K"));
    for (ASInt32 i = 0; i < PDSElementGetNumKids(element); ++i) {
      // cairo's link references give no page, neither on the OBJR nor on its element, so asking
      // for their kid information raises: they are not marked content anyway.
      const CosObj raw = CosObjGetType(kids) == CosArray ? CosArrayGet(kids, i) : kids;
      const CosObj type = CosObjGetType(raw) == CosDict ? CosDictGet(raw, K("Type")) : CosNewNull();
      if (CosObjGetType(type) == CosName && CosNameValue(type) == K("OBJR")) continue;
      CosObj kid = CosNewNull();
      ASInt32 mcid = -1;
      _t_PDEObject* container = nullptr;
      ASAtom kind = ASAtomNull;
      EXPECT_EQ(RaisedBy([&] {
                  kind =
                      PDSElementGetKidInfo(element, i, &kid, &mcid, nullptr, &container, nullptr);
                }),
                0u)
          << ASAtomGetString(PDSElementGetType(element)) << " kid " << i;
      if (kind == K("StructElem")) found += ExpectContainersFound(kid, textKids);
      if (kind != K("MC")) continue;
      ++found;
      EXPECT_NE(container, nullptr);
      if (!container) continue;
      EXPECT_EQ(PDSContainerGetMCID(container), mcid);
      if (textKids) ++(*textKids)[CosObjGetID(element)];
    }
    return found;
  }

  std::vector<PDPage> pages_;
  char client_ = 0;
  bool cacheStarted_ = false;
};

// Page 1 shows "Hello" in a P and "World" in a Span opened inside the same text object; page 2
// "Again" in a P and a rectangle in a Figure; nothing is tagged yet.
std::string UntaggedPages() {
  const std::string page1 =
      "/P BMC BT /F1 24 Tf 72 700 Td (Hello) Tj ET EMC\n"
      "BT /F1 24 Tf 72 600 Td /Span BMC (World) Tj EMC ET\n";
  const std::string page2 =
      "/P BMC BT /F1 24 Tf 72 700 Td (Again) Tj ET EMC\n/Figure BMC 72 400 100 50 re f EMC\n";
  const std::string resources = " /Resources << /Font << /F1 7 0 R >> >> /MediaBox [0 0 612 792]";
  return docsave_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 5 0 R" + resources + " >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R" + resources + " >>",
      Stream(page1),
      Stream(page2),
      kHelvetica,
  });
}

TEST_F(ContentStructureTest, MarkedContentKidsOfRealContainersAreWrittenAndFoundAgain) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf"));
  ASSERT_TRUE(lark_testing::HaveProgram("pdfinfo"));
  PDDoc doc = OpenBytes("plain.pdf", UntaggedPages());
  ASSERT_TRUE(doc);
  CosObj root = CosNewNull(), document, p, span, figure;
  std::vector<_t_PDEObject*> one, two;
  ASSERT_EQ(RaisedBy([&] {
              one = Containers(Acquire(doc, 0));
              two = Containers(Acquire(doc, 1));
            }),
            0u);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  const CosObj page1 = PDDocGetPageObjByNum(doc, 0), page2 = PDDocGetPageObjByNum(doc, 1);
  ASSERT_EQ(RaisedBy([&] {
              PDDocCreateStructTreeRoot(doc, &root);
              document = NewElement(doc, "Document");
              p = NewElement(doc, "P");
              span = NewElement(doc, "Span");
              figure = NewElement(doc, "Figure");
              PDSTreeRootInsertKid(root, document, -1);
              PDSElementInsertKid(document, p, -1);
              PDSElementInsertKid(document, span, 0);
              PDSElementInsertKid(document, figure, 1);
              PDSElementInsertMCKid(p, page1, one[0], -1);
              PDSElementInsertMCKid(span, page1, one[1], -1);
              PDSElementInsertMCKid(p, page2, two[0], 0);
              PDSElementInsertMCKid(figure, page2, two[1], -1);
            }),
            0u);
  EXPECT_EQ(PDSContainerGetMCID(one[0]), 0);
  EXPECT_EQ(PDSContainerGetMCID(one[1]), 1);
  EXPECT_EQ(PDSContainerGetMCID(two[0]), 0);
  EXPECT_EQ(PDSContainerGetMCID(two[1]), 1);
  // The figure's container lies in the page content the kid names.
  _t_PDEObject* found = nullptr;
  ASSERT_EQ(PDSElementGetKid(figure, 0, nullptr, &found, nullptr), K("MC"));
  EXPECT_EQ(found, two[1]);

  // Page 1 is parent-tree key 0 with [P Span]; P's K is [0 MCR(page 2)].
  EXPECT_EQ(CosIntegerValue(CosDictGet(page1, K("StructParents"))), 0);
  const CosObj array = PDSParentTreeGet(root, 0);
  ASSERT_EQ(CosArrayLength(array), 2);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(array, 0), p));
  EXPECT_TRUE(CosObjEqual(CosArrayGet(array, 1), span));
  const CosObj k = CosDictGet(p, K("K"));
  ASSERT_EQ(CosArrayLength(k), 2);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(k, 0)), 0);
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosArrayGet(k, 1), K("Pg")), page2));

  // The content writer cannot write text yet: the text pages' streams get their MCIDs here, as
  // the writer would put them; the figure's page goes through the writer on a copy of its own.
  for (PDPage page : pages_) {
    PDSEditing().pageReleaseContent(page, &client_);
    PDPageRelease(page);
  }
  pages_.clear();
  const auto setContents = [&](CosObj page, const std::string& data) {
    CosDoc cos = CosObjGetDoc(page);
    ASIOStm source = ASIOMemRdStmNew(data.data(), static_cast<int32_t>(data.size()));
    CosDictPut(page, K("Contents"),
               CosNewStreamFromIOStm(cos, source, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                                     static_cast<ASInt64>(data.size()), 0));
  };
  setContents(page1,
              "/P << /MCID 0 >> BDC BT /F1 24 Tf 72 700 Td (Hello) Tj ET EMC\n"
              "BT /F1 24 Tf 72 600 Td /Span << /MCID 1 >> BDC (World) Tj EMC ET\n");
  setContents(page2,
              "/P << /MCID 0 >> BDC BT /F1 24 Tf 72 700 Td (Again) Tj ET EMC\n"
              "/Figure << /MCID 1 >> BDC 72 400 100 50 re f EMC\n");
  PDDocDropEditContent(doc, 0, 1);

  // The kids lead back to the containers of the content read again from the streams.
  EXPECT_EQ(ExpectContainersFound(document), 4);
  // One point per text run, owned by the element of its marked content; the figure at the
  // rectangle's centre.
  const std::vector<Point> points = Points(doc, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(CosObjEqual(points[0].element, p));
  EXPECT_TRUE(CosObjEqual(points[1].element, span));
  const std::vector<Point> second = Points(doc, 1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(CosObjEqual(second[1].element, figure));
  EXPECT_NEAR(second[1].x, 122, 0.01);
  EXPECT_NEAR(second[1].y, 425, 0.01);

  const auto saved = Save(doc, "tagged.pdf");
  std::string report;
  EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
  ExpectInOrder(PdfInfo(saved, {"-struct-text"}),
                {"Document", "P", "\"Hello\"", "\"Again\"", "Span", "\"World\"", "Figure"});
  const auto words = Words(saved.string(), 1, 792);
  for (size_t i = 0; i < points.size(); ++i) {
    const auto word = words.find(i == 0 ? "Hello" : "World");
    ASSERT_NE(word, words.end());
    EXPECT_TRUE(word->second.Holds(points[i].x, points[i].y)) << points[i].x << " " << points[i].y;
  }
}

// A page of paths only, which the content writer writes: the MCIDs given through the structure
// layer reach the stored stream; a property list named in the resources (here a direct one) gets
// its MCID in a copy, so the resource other containers may name stays as it was.
TEST_F(ContentStructureTest, MCIDsOfStoredContentReachTheStream) {
  PDDoc doc = OpenBytes("paths.pdf", docsave_test::BuildPdf({
                                         "<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R"
                                         " /MediaBox [0 0 612 792]"
                                         " /Resources << /Properties << /Named << /Lang (en) >> >>"
                                         " >> >>",
                                         Stream("/Figure BMC 72 400 100 50 re f EMC\n"
                                                "/Span /Named BDC 72 200 100 50 re f EMC"),
                                     }));
  ASSERT_TRUE(doc);
  const CosObj resources = CosDictGet(PDDocGetPageObjByNum(doc, 0), K("Resources"));
  const CosObj named = CosDictGet(CosDictGet(resources, K("Properties")), K("Named"));
  ASSERT_EQ(CosObjGetType(named), CosDict);
  std::vector<_t_PDEObject*> containers = Containers(Acquire(doc, 0));
  ASSERT_EQ(containers.size(), 2u);
  CosObj root = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              PDDocCreateStructTreeRoot(doc, &root);
              const CosObj figure = NewElement(doc, "Figure");
              const CosObj span = NewElement(doc, "Span");
              PDSTreeRootInsertKid(root, figure, -1);
              PDSTreeRootInsertKid(root, span, 0);
              const CosObj page = PDDocGetPageObjByNum(doc, 0);
              PDSElementInsertMCKid(figure, page, containers[0], -1);
              PDSElementInsertMCKid(span, page, containers[1], -1);
            }),
            0u);
  StoreAndRelease();
  EXPECT_FALSE(CosDictKnown(named, K("MCID")));
  EXPECT_EQ(CosObjGetType(CosDictGet(named, K("Lang"))), CosString);
  const auto saved = Save(doc, "paths-tagged.pdf");
  std::string report;
  EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
  const std::string content = PageContent(saved, 1);
  EXPECT_TRUE(std::regex_search(content, std::regex("/Figure *<< */MCID 0 *>> *BDC"))) << content;
  EXPECT_TRUE(std::regex_search(
      content,
      std::regex("/Span *<<[^>]*(/MCID 1[^>]*/Lang *\\(en\\)|/Lang *\\(en\\)[^>]*/MCID 1)")))
      << content;
}

// A page drawing form 6 moved by cm, the form with a Matrix of its own. The form holds "Inside"
// as MCID 0 of its own parent-tree array (key 1), which a Span names through an MCR with Stm; the
// page holds "Outside" as its MCID 0, a P's. With `selfDrawn` the form also draws itself.
std::string FormPage(bool selfDrawn) {
  const std::string form =
      std::string("/Span << /MCID 0 >> BDC BT /F1 20 Tf 0 0 Td (Inside) Tj ET EMC") +
      (selfDrawn ? " /Fm Do" : "");
  return docsave_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /StructParents 0"
      " /Resources << /Font << /F1 7 0 R >> /XObject << /Fm 6 0 R >> >> >>",
      "<< /Type /StructTreeRoot /K 8 0 R /ParentTree << /Nums [0 [9 0 R] 1 [10 0 R]] >>"
      " /ParentTreeNextKey 2 >>",
      Stream("/P << /MCID 0 >> BDC BT /F1 20 Tf 72 700 Td (Outside) Tj ET EMC\n"
             "q 1 0 0 1 100 300 cm /Fm Do Q"),
      Stream(form,
             " /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1 0 0 1 50 20]"
             " /StructParents 1 /Resources << /Font << /F1 7 0 R >> /XObject << /Fm 6 0 R >> >>"),
      kHelvetica,
      "<< /S /Document /P 4 0 R /K [9 0 R 10 0 R] >>",
      "<< /S /P /P 8 0 R /Pg 3 0 R /K 0 /Alt (Words outside) >>",
      "<< /S /Span /P 8 0 R /Pg 3 0 R /K << /Type /MCR /Stm 6 0 R /MCID 0 >> >>",
  });
}

TEST_F(ContentStructureTest, ContainersAndPointsInsideFormsBelongToTheFormsParentTree) {
  ASSERT_TRUE(lark_testing::HaveProgram("pdftotext"));
  docsave_test::WriteBytes(File("form.pdf"), FormPage(false));
  PDDoc doc = OpenBytes("form-open.pdf", FormPage(false));
  ASSERT_TRUE(doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  const CosObj document = CosDocGetObjByID(cos, 8), p = CosDocGetObjByID(cos, 9),
               span = CosDocGetObjByID(cos, 10);
  EXPECT_EQ(ExpectContainersFound(document), 2);
  _t_PDEObject* inForm = nullptr;
  ASSERT_EQ(PDSElementGetKid(span, 0, nullptr, &inForm, nullptr), K("MC"));
  CosObj owner = CosNewNull();
  PDSMCGetParent(CosDocGetObjByID(cos, 6), inForm, &owner);
  EXPECT_TRUE(CosObjEqual(owner, span));

  const std::vector<Point> points = Points(doc, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(CosObjEqual(points[0].element, p));
  EXPECT_TRUE(CosObjEqual(points[1].element, span));
  const auto words = Words(File("form.pdf").string(), 1, 792);
  for (size_t i = 0; i < points.size(); ++i) {
    const auto word = words.find(i == 0 ? "Outside" : "Inside");
    ASSERT_NE(word, words.end());
    EXPECT_TRUE(word->second.Holds(points[i].x, points[i].y)) << points[i].x << " " << points[i].y;
  }

  // A form that draws itself is walked once: the same two points.
  PDDoc looped = OpenBytes("form-loop.pdf", FormPage(true));
  ASSERT_TRUE(looped);
  const std::vector<Point> again = Points(looped, 0);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].x, points[1].x);
  EXPECT_EQ(ExpectContainersFound(CosDocGetObjByID(PDDocGetCosDoc(looped), 8)), 2);
  // So is the alternate-text walk's (no image, so no text).
  PDPage page = PDDocAcquirePage(looped, 0);
  ASText alt = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              alt = PDPageGetAltTextAtPoint(page, ASFloatToFixed(150), ASFloatToFixed(320));
            }),
            0u);
  EXPECT_EQ(alt, nullptr);
  PDPageRelease(page);
}

// A tagged document from cairo: a heading, two paragraphs and a link on page 1, a paragraph and
// a figure on page 2, each word its own leaf element.
void DrawCairoTagged(const std::string& path, const char* const words[4]) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 18);
  const auto show = [&](const char* tag, double y, const char* text) {
    cairo_tag_begin(cr, tag, "");
    cairo_move_to(cr, 30, y);
    cairo_show_text(cr, text);
    cairo_tag_end(cr, tag);
  };
  cairo_tag_begin(cr, "Document", "");
  show("H1", 40, words[0]);
  show("P", 80, words[1]);
  cairo_tag_begin(cr, CAIRO_TAG_LINK, "uri='https://example.invalid/'");
  show("Span", 120, words[2]);
  cairo_tag_end(cr, CAIRO_TAG_LINK);
  cairo_show_page(cr);
  show("P", 60, words[3]);
  cairo_tag_begin(cr, "Figure", "");
  cairo_rectangle(cr, 30, 100, 80, 60);
  cairo_fill(cr);
  cairo_tag_end(cr, "Figure");
  cairo_tag_end(cr, "Document");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// In a child process: cairo's font lookup keeps memory for the life of the process.
void MakeCairoTagged(const std::string& path, const char* const words[4]) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DrawCairoTagged(path, words);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ContentStructureTest, ATaggedFileOfAnotherProducerIsFoundInItsContent) {
  ASSERT_TRUE(lark_testing::HaveProgram("pdftotext"));
  const char* const words[4] = {"Heading", "Hello", "Linked", "Second"};
  MakeCairoTagged(File("cairo.pdf").string(), words);
  const std::string tree = PdfInfo(File("cairo.pdf"), {"-struct-text"});
  ASSERT_NE(tree.find("\"Linked\""), std::string::npos) << tree;
  PDDoc doc = OpenBytes("cairo-open.pdf", lark_testing::ReadFile(File("cairo.pdf")));
  ASSERT_TRUE(doc);
  CosObj root = CosNewNull();
  ASSERT_TRUE(PDDocGetStructTreeRoot(doc, &root));
  int kids = 0;
  for (ASInt32 i = 0; i < PDSTreeRootGetNumKids(root); ++i) {
    CosObj kid = CosNewNull();
    PDSTreeRootGetKid(root, i, &kid);
    kids += ExpectContainersFound(kid);
  }
  EXPECT_GE(kids, 5);

  // Every word of a page is hit by a point of the element that holds it.
  for (ASInt32 page = 0; page < 2; ++page) {
    const std::vector<Point> points = Points(doc, page);
    const auto boxes = Words(File("cairo.pdf").string(), page + 1, 300);
    for (const char* word : page == 0 ? std::vector<const char*>{words[0], words[1], words[2]}
                                      : std::vector<const char*>{words[3]}) {
      const auto box = boxes.find(word);
      ASSERT_NE(box, boxes.end()) << word;
      int hits = 0;
      for (const Point& point : points) {
        if (!box->second.Holds(point.x, point.y)) continue;
        ++hits;
        // The element owning the point has marked content on this page.
        EXPECT_EQ(
            PDSElementGetKidInfo(point.element, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            K("MC"))
            << word;
      }
      EXPECT_EQ(hits, 1) << word;
    }
    if (page == 1) {
      // The figure's rectangle stands at its centre: (70, 300 - 130).
      bool figure = false;
      for (const Point& point : points)
        figure |= std::abs(point.x - 70) < 0.5 && std::abs(point.y - 170) < 0.5 &&
                  PDSElementGetType(point.element) == K("Figure");
      EXPECT_TRUE(figure);
    }
  }
}

// Two tagged pages: "Alpha" in a P, and a rectangle in a Figure with an inline property list
// beside one in a Span named in the resources.
std::string TaggedPathPages() {
  return docsave_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 3 0 R >>",
      "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>",
      "<< /Type /StructTreeRoot /K 4 0 R /ParentTree << /Nums [0 [5 0 R] 1 [6 0 R 6 0 R]] >>"
      " /ParentTreeNextKey 2 >>",
      "<< /S /Document /P 3 0 R /K [5 0 R 6 0 R] >>",
      "<< /S /P /P 4 0 R /Pg 7 0 R /K 0 >>",
      "<< /S /Figure /P 4 0 R /Pg 8 0 R /K [0 1] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 9 0 R"
      " /Resources << /Font << /F1 11 0 R >> >> /StructParents 0 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 10 0 R"
      " /Resources << /Properties << /Named 12 0 R >> >> /StructParents 1 >>",
      Stream("/P << /MCID 0 >> BDC BT /F1 24 Tf 72 200 Td (Alpha) Tj ET EMC"),
      Stream("/Figure << /MCID 0 >> BDC 30 30 80 60 re f EMC\n"
             "/Span /Named BDC 200 30 80 60 re f EMC"),
      kHelvetica,
      "<< /MCID 1 >>",
  });
}

TEST_F(ContentStructureTest, PagesBroughtInByReplacementLoseTheirMarkedContent) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf"));
  ASSERT_TRUE(lark_testing::HaveProgram("pdfinfo"));
  const char* const kept[4] = {"Heading", "Hello", "Linked", "Second"};
  const char* const brought[4] = {"Gamma", "Beta", "Epsilon", "Delta"};
  MakeCairoTagged(File("target.pdf").string(), kept);
  MakeCairoTagged(File("source.pdf").string(), brought);
  PDDoc target = OpenBytes("target-open.pdf", lark_testing::ReadFile(File("target.pdf")));
  PDDoc source = OpenBytes("source-open.pdf", lark_testing::ReadFile(File("source.pdf")));
  PDDoc paths = OpenBytes("paths.pdf", TaggedPathPages());
  ASSERT_TRUE(target && source && paths);
  // A page with text, which the content writer cannot write yet, comes in with its streams as
  // they were; one with paths only has its content written again without MCIDs.
  ASSERT_EQ(RaisedBy([&] {
              PDDocReplacePages(target, 1, source, 1, 1, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(target, 1), K("StructParents")));
  ASSERT_EQ(RaisedBy([&] {
              PDDocReplacePages(target, 1, paths, 1, 1, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(target, 1), K("StructParents")));
  PDDocDropEditContent(target, 0, 1);
  const std::vector<_t_PDEObject*> containers = Containers(Acquire(target, 1));
  ASSERT_EQ(containers.size(), 2u);
  for (_t_PDEObject* container : containers) EXPECT_EQ(PDSContainerGetMCID(container), -1);
  StoreAndRelease();
  // The named property list other pages may share keeps its MCID.
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosDocGetObjByID(PDDocGetCosDoc(paths), 12), K("MCID"))), 1);

  const auto saved = Save(target, "replaced.pdf");
  std::string report;
  EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
  const std::string content = PageContent(saved, 2);
  EXPECT_NE(content.find("re"), std::string::npos) << content;
  EXPECT_EQ(content.find("/MCID"), std::string::npos) << content;
  const std::string tree = PdfInfo(saved, {"-struct-text"});
  ExpectInOrder(tree, {"Document", "\"Heading\"", "\"Hello\"", "\"Linked\""});
  for (const char* gone : {"Second", "Gamma", "Beta", "Epsilon", "Delta", "Alpha"})
    EXPECT_EQ(tree.find(gone), std::string::npos) << gone << " in\n" << tree;
}

}  // namespace
