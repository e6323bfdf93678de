// Artwork made from a page: the upright form with its box, matrix, mark and group; a turned page
// wrapped in an outer form; and a page of another document stamped on a range, checked by qpdf.
#include "editing/pde_artwork_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "editing/pde_artwork_place.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "optional-content/pd_watermark_spec.h"
#include "test_support.h"

namespace {

using editing_test::EditingTest;

// Builds artwork forms from a small source document inside a target document and checks the
// resulting dictionaries, content and drawn pixels. The fixture opens both documents afresh for a
// test; Make turns a source page into a form owned by the target, and FormDict and Mark read what
// was written on it. Two tests inspect the form itself, for an upright page and a turned one. The
// last goes through the page watermark call instead, then saves the target before the outside
// tools read it.
ASAtom Key(const char* name) { return ASAtomFromString(name); }

std::vector<float> Values(CosObj array) {
  std::vector<float> out;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    out.push_back(CosFloatValue(CosArrayGet(array, i)));
  return out;
}

CosObj FormDict(PDEForm form) {
  CosObj stream;
  PDEFormGetCosObj(form, &stream);
  return CosStreamDict(stream);
}

// A form without PieceInfo gives a null object here, so a test can ask for CosNull to show that a
// form is unmarked. The type check comes first because the second lookup needs a dictionary.
CosObj Mark(CosObj dict) {
  const CosObj pieceInfo = CosDictGet(dict, Key("PieceInfo"));
  if (CosObjGetType(pieceInfo) != CosDict) return CosNewNull();
  return CosDictGet(pieceInfo, Key("MRVA_CompoundType"));
}

class ArtworkFormTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    // Page 0 upright, page 1 turned by 90 with an ArtBox of no width; each draws a line.
    source_ = OpenBytes(
        "source.pdf",
        docsave_test::BuildPdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /ArtBox [10 10 10 90] "
             "/Rotate 90 /Contents 5 0 R >>",
             "<< /Length 17 >>\nstream\n0 0 m 200 100 l S\nendstream"}));
    ASSERT_NE(source_, nullptr);
    target_ = OpenBytes(
        "target.pdf",
        docsave_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}));
    ASSERT_NE(target_, nullptr);
  }
  // The page is released before the form is returned, so the form must stand without it. The
  // caller owns the form and has to release it. After a raise the form is still null, which is why
  // callers assert on it before reading its dictionary.
  PDEForm Make(int index, const char* mark) {
    PDPage page = PDDocAcquirePage(source_, index);
    PDEForm form = nullptr;
    EXPECT_EQ(
        RaisedBy([&] { form = PDPageMakeArtworkForm(page, target_, 1, mark, nullptr, nullptr); }),
        0u);
    PDPageRelease(page);
    return form;
  }

  PDDoc source_ = nullptr;
  PDDoc target_ = nullptr;
};

TEST_F(ArtworkFormTest, AnUprightPageIsOneMarkedFormWithAKnockoutGroup) {
  PDEForm form = Make(0, "Watermark");
  ASSERT_NE(form, nullptr);
  const CosObj dict = FormDict(form);
  // The page comes from the source, but the form has to live in the target's Cos document to be
  // usable there.
  EXPECT_EQ(CosObjGetDoc(dict), PDDocGetCosDoc(target_));
  EXPECT_EQ(Values(CosDictGet(dict, Key("BBox"))), (std::vector<float>{0, 0, 200, 100}));
  EXPECT_EQ(Values(CosDictGet(dict, Key("Matrix"))), (std::vector<float>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(CosNameValue(CosDictGet(Mark(dict), Key("Private"))), Key("Watermark"));
  EXPECT_TRUE(CosBooleanValue(CosDictGet(CosDictGet(dict, Key("Group")), Key("K"))));
  PDERelease(form);
  EXPECT_EQ(PDPageMakeArtworkForm(nullptr, target_, 1, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ArtworkFormTest, ATurnedPageIsWrappedAndOnlyTheOuterFormIsMarked) {
  PDEForm form = Make(1, "Background");
  ASSERT_NE(form, nullptr);
  const CosObj outer = FormDict(form);
  // The empty ArtBox gives way to the crop box; turned, it stands 100 wide and 200 high.
  EXPECT_EQ(Values(CosDictGet(outer, Key("BBox"))), (std::vector<float>{0, 0, 100, 200}));
  EXPECT_EQ(CosNameValue(CosDictGet(Mark(outer), Key("Private"))), Key("Background"));
  PDEContent content = nullptr;
  ASSERT_EQ(RaisedBy([&] { content = PDEFormGetContent(form); }), 0u);
  ASSERT_EQ(PDEContentGetNumElems(content), 1);
  const CosObj inner = FormDict(PDEContentGetElem(content, 0));
  // The matrix sends (x, y) to (y, 200 - x): page corner (0, 0) lands on (0, 200) and (200, 100)
  // on (100, 0), which fills the outer 100 x 200 box.
  EXPECT_EQ(Values(CosDictGet(inner, Key("Matrix"))), (std::vector<float>{0, -1, 1, 0, 0, 200}));
  EXPECT_EQ(CosObjGetType(Mark(inner)), CosNull);
  PDERelease(content);
  PDERelease(form);
}

TEST_F(ArtworkFormTest, APageOfAnotherDocumentIsStampedOnTheRange) {
  PDWatermarkSpec spec{};
  spec.size = sizeof spec;
  // Page numbers count from 0 and -2 as the last page means the document's end, so pages 1 and 2
  // of the three are stamped.
  spec.firstPage = 1;
  spec.lastPage = -2;
  spec.asAnnotation = 1;
  spec.onTop = spec.onScreen = spec.onPrint = 1;
  spec.horizAlign = spec.vertAlign = 1;
  spec.scale = 1;
  spec.opacity = 1;
  PDPage page = PDDocAcquirePage(source_, 1);
  ASSERT_EQ(RaisedBy([&] { PDDocApplyPageWatermark(target_, page, &spec); }), 0u);
  PDPageRelease(page);
  for (int i = 0; i < 3; ++i) {
    // The target's Kids are objects 3, 4 and 5, so page i is object 3 + i. Page 0 lies before the
    // range and must stay without Annots.
    const CosObj annots =
        CosDictGet(CosDocGetObjByFileNumber(PDDocGetCosDoc(target_), 3 + i), Key("Annots"));
    EXPECT_EQ(CosObjGetType(annots) == CosArray, i >= 1) << i;
  }
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(target_, kPDSaveFull, Path("stamped.pdf"), nullptr, nullptr, nullptr);
            }),
            0u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("stamped.pdf"), &report)) << report;

  // Poppler draws the turned line inside the centred 100 x 200 frame of page 2, nowhere else.
  ASSERT_TRUE(lark_testing::HaveProgram("pdftoppm")) << "pdftoppm is needed (scripts/deps.sh)";
  const std::string pixels = editing_test::RenderLetterPageGray(File("stamped.pdf"), 2, &report);
  ASSERT_FALSE(pixels.empty()) << report;
  int inside = 0, strays = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 0; x < 612; ++x) {
      // White is 255 and anything darker counts as drawn. The cast matters where char is signed,
      // since white would otherwise read as -1.
      if (static_cast<unsigned char>(pixels[static_cast<size_t>(y) * 612 + x]) == 255) continue;
      // The frame starts at (612 - 100) / 2 = 256 across and (792 - 200) / 2 = 296 down, and ends
      // at 356 and 496; two pixels of slack are added on each side. Being centred, it needs no
      // flip between rows from the top and page space.
      const bool in = x >= 254 && x <= 358 && y >= 294 && y <= 498;
      (in ? inside : strays) += 1;
    }
  // Without a lower bound, a page on which nothing was drawn would pass the check for strays.
  EXPECT_GT(inside, 100);
  EXPECT_EQ(strays, 0);
}

}  // namespace
