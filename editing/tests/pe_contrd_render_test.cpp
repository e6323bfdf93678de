// The content reader against a renderer: a rectangle filled under nested q/cm/Q lands where the
// reader's element says. Every pixel pdftoppm paints meets the element's bounding box, and the box
// reaches at most one pixel beyond them. Without anti-aliasing the renderer paints every pixel the
// shape touches, so a painted pixel's centre can lie half a pixel outside the shape, more than
// the quarter point a filled path's box adds: the pixel square, not its centre, must meet the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_services.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "testing/test_support.h"

namespace {

using editing_test::EditingTest;

struct Gray {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// A binary PGM as pdftoppm writes it.
bool ReadPGM(const std::string& path, Gray* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  if (!(in >> magic >> out->width >> out->height >> maximum) || magic != "P5") return false;
  in.get();
  out->pixels.resize(static_cast<size_t>(out->width) * static_cast<size_t>(out->height));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out->pixels.data()),
                                   static_cast<std::streamsize>(out->pixels.size())));
}

class ContentReaderRenderTest : public EditingTest {
 protected:
  lark_testing::TempDir dir_;
};

TEST_F(ContentReaderRenderTest, PathBoxesHoldThePixelsARendererPaints) {
  const std::string folder = dir_.path().string();
  std::string log;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/editing/tests/make_reader_pages.py", folder}, "",
                &log),
            0)
      << log;
  std::ifstream file(folder + "/reader_pages.pdf", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  PDDoc doc = OpenBytes("reader_pages.pdf", bytes.str());
  ASSERT_NE(doc, nullptr);
  const ASInt32 pages = PDDocGetNumPages(doc);
  ASSERT_EQ(pages, 6);
  for (ASInt32 i = 0; i < pages; ++i) {
    SCOPED_TRACE(i);
    const std::string prefix = folder + "/page" + std::to_string(i);
    const std::string number = std::to_string(i + 1);
    ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", "-aa", "no", "-aaVector",
                                        "no", "-f", number, "-l", number, "-singlefile",
                                        folder + "/reader_pages.pdf", prefix},
                                       "", &log),
              0)
        << log;
    Gray image;
    ASSERT_TRUE(ReadPGM(prefix + ".pgm", &image));

    ASFixedRect box{};
    ASSERT_EQ(RaisedBy([&] {
                PDPage page = PDDocAcquirePage(doc, i);
                const CosObj dict = PDPageGetCosObj(page);
                PDEContent content = PDEContentCreateFromCosObj(&dict, nullptr);
                PDPageRelease(page);
                ASSERT_EQ(PDEContentGetNumElems(content), 1);
                PDEElementGetBBox(PDEContentGetElem(content, 0), &box);
                PDERelease(content);
              }),
              0u);
    const double left = ASFixedToDouble(box.left), right = ASFixedToDouble(box.right);
    const double bottom = ASFixedToDouble(box.bottom), top = ASFixedToDouble(box.top);

    // Dark pixels in page space: column c covers x in [c, c + 1], row r covers y in
    // [height - r - 1, height - r].
    int minC = image.width, maxC = -1, minR = image.height, maxR = -1;
    for (int r = 0; r < image.height; ++r)
      for (int c = 0; c < image.width; ++c) {
        if (image.pixels[static_cast<size_t>(r) * image.width + c] >= 64) continue;
        const double x = c + 0.5, y = image.height - r - 0.5;
        EXPECT_TRUE(x >= left - 0.5 && x <= right + 0.5 && y >= bottom - 0.5 && y <= top + 0.5)
            << "pixel " << c << "," << r << " outside " << left << " " << bottom << " " << right
            << " " << top;
        minC = std::min(minC, c);
        maxC = std::max(maxC, c);
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
      }
    ASSERT_GE(maxC, 0) << "nothing was painted";
    EXPECT_GE(left, minC - 1.0);
    EXPECT_LE(right, maxC + 2.0);
    EXPECT_GE(bottom, image.height - maxR - 2.0);
    EXPECT_LE(top, image.height - minR + 1.0);
  }
}

}  // namespace
