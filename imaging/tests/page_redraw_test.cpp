// A page drawn, changed through the page setters, and drawn again shows its new content: the
// edits drop the drawing the page kept, and a change announced while another holder draws the
// page lets the page go of that drawing. A form drawn without a page into memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_page_setters.h"
#include "document/pd_page_utils.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/tests/page_memory_env.h"

namespace {

constexpr int32_t kSide = 20;

CosObj Stream(CosDoc doc, const std::string& data, CosObj dict) {
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<ASInt32>(data.size()));
  const CosObj stream = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(),
                                     static_cast<ASInt32>(data.size()));
  ASStmClose(source);
  return stream;
}

// The colour of the memory's middle pixel as "r,g,b"; "none" when the drawing failed.
std::string Middle(const std::vector<uint8_t>& pixels) {
  if (pixels.empty()) return "none";
  const size_t at = 3 * (static_cast<size_t>(kSide / 2) * kSide + kSide / 2);
  return std::to_string(pixels[at]) + "," + std::to_string(pixels[at + 1]) + "," +
         std::to_string(pixels[at + 2]);
}

// A one-page document of kSide points square whose content fills the page blue.
std::string OnePagePdf() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Resources << >> "
              "/Contents 4 0 R >>");
  w.Stream(4, "", "0 0 1 rg 0 0 20 20 re f");
  w.Finish();
  return w.text;
}

class PageRedrawTest : public PageMemoryTest {
 protected:
  void SetUp() override {
    PageMemoryTest::SetUp();
    lark_testing::WriteFile(dir_ / "page.pdf", OnePagePdf());
    page_ = opened_.Open((dir_ / "page.pdf").string());
    ASSERT_NE(page_, nullptr);
    cos_ = PDDocGetCosDoc(PDPageGetDoc(page_));
  }
  CosObj Fill(const char* colour) {
    return Stream(cos_, std::string(colour) + " rg 0 0 20 20 re f", CosNewDict(cos_, 0));
  }
  // A form of the page's size filled with the colour.
  CosObj Form(const char* colour) {
    CosObj dict = CosNewDict(cos_, 0);
    CosDictPut(dict, ASAtomFromString("Subtype"), CosNewName(cos_, 0, ASAtomFromString("Form")));
    CosObj bbox = CosNewArray(cos_, 0, 4);
    for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(bbox, i, CosNewInteger(cos_, 0, i < 2 ? 0 : kSide));
    CosDictPut(dict, ASAtomFromString("BBox"), bbox);
    return Stream(cos_, std::string(colour) + " rg 0 0 20 20 re f", dict);
  }
  std::string Draw() { return Middle(DrawRGB(page_, kSide, kSide)); }

  lark_testing::TempDir dir_;
  PDPage page_ = nullptr;
  CosDoc cos_ = nullptr;
};

TEST_F(PageRedrawTest, NewContentsAndRemovedResourcesDrawAfterTheEdit) {
  EXPECT_EQ(Draw(), "0,0,255");
  // Drawn twice, the page keeps what it compiled; a new Contents replaces it.
  EXPECT_EQ(Draw(), "0,0,255");
  ASSERT_EQ(RaisedBy([&] { PDPageSetCosContents(page_, Fill("1 0 0")); }), 0u);
  EXPECT_EQ(Draw(), "255,0,0");

  // A page that drew nothing draws the content it is given later.
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosContents(page_); }), 0u);
  EXPECT_EQ(Draw(), "255,255,255");
  ASSERT_EQ(RaisedBy([&] {
              PDPageAddCosResource(page_, "XObject", "X0", Form("0 1 0"));
              PDPageSetCosContents(page_, Stream(cos_, "/X0 Do", CosNewDict(cos_, 0)));
            }),
            0u);
  EXPECT_EQ(Draw(), "0,255,0");
  // The name given another form draws that one; removed, it draws nothing.
  ASSERT_EQ(RaisedBy([&] { PDPageAddCosResource(page_, "XObject", "X0", Form("0 0 1")); }), 0u);
  EXPECT_EQ(Draw(), "0,0,255");
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveCosResource(page_, "XObject", "X0"); }), 0u);
  EXPECT_EQ(Draw(), "255,255,255");
}

TEST_F(PageRedrawTest, AFormDrawsWithoutAPageWhereItsMatrixPlacesIt) {
  CosObj form = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              form = Form("1 0 0");
              CosObj m = CosNewArray(cos_, 0, 6);
              const ASInt32 values[6] = {1, 0, 0, 1, kSide / 2, kSide / 2};
              for (ASInt32 i = 0; i < 6; ++i) CosArrayPut(m, i, CosNewInteger(cos_, 0, values[i]));
              CosDictPut(CosStreamDict(form), ASAtomFromString("Matrix"), m);
            }),
            0u);
  const std::vector<uint8_t> pixels = DrawRGB(nullptr, kSide, kSide, form);
  ASSERT_FALSE(pixels.empty());
  // Memory rows run from the top: the form fills the upper right quarter only.
  auto at = [&](int x, int y) {
    const uint8_t* px = &pixels[3 * (static_cast<size_t>(y) * kSide + x)];
    return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
  };
  EXPECT_EQ(at(15, 5), "255,0,0");
  EXPECT_EQ(at(5, 15), "255,255,255");
  EXPECT_EQ(at(5, 5), "255,255,255");
  // A dictionary is no content.
  EXPECT_TRUE(DrawRGB(nullptr, kSide, kSide, CosNewDict(cos_, 1)).empty());
}

TEST_F(PageRedrawTest, APageChangedWhileItsDrawingIsHeldDrawsTheChangeOnceReleased) {
  EXPECT_EQ(Draw(), "0,0,255");
  PDDrawRec* held = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              held = PDPageAcquireDrawRec(page_, 1);
              // Changed behind the setters' back, then announced.
              CosDictPut(PDPageGetCosObj(page_), ASAtomFromString("Contents"), Fill("1 0 0"));
              PDPageNotifyContentsDidChange(page_);
            }),
            0u);
  EXPECT_EQ(page_->drawRec, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(held); }), 0u);
  EXPECT_EQ(Draw(), "255,0,0");
}

}  // namespace
