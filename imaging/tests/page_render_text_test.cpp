// Text drawn by the raster ports through the font-engine stand-in's glyph outlines: a page of an
// embedded TrueType face (filled, turned, stroked and clipping text) rendered into memory at 72
// dpi against pdftoppm's unantialiased rendering of the same page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "imaging/tests/page_memory_env.h"
#include "platform/kernova/kernova.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

class PageRenderTextTest : public PageMemoryTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_render_fixtures.py", "rtext");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    PageMemoryTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm, gs)";
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    started_ = true;
  }
  void StopOwnServices() override {
    if (started_) KernovaStop();
  }

  bool started_ = false;
};

TEST_F(PageRenderTextTest, EmbeddedFaceTextMatchesPdftoppm) {
  const std::string reference = PpmSamples(Folder() + "text.ppm", 200, 200);
  if (reference.empty()) GTEST_SKIP() << "no text page (the fixture's face is not installed)";
  PDPage page = opened_.Open(Folder() + "text.pdf");
  ASSERT_NE(page, nullptr);
  const std::vector<uint8_t> buffer = DrawRGB(page, 200, 200);
  ASSERT_EQ(buffer.size(), reference.size());
  const auto* want = reinterpret_cast<const uint8_t*>(reference.data());
  const auto close = [](const uint8_t* a, const uint8_t* b) {
    return std::abs(a[0] - b[0]) <= 32 && std::abs(a[1] - b[1]) <= 32 && std::abs(a[2] - b[2]) <= 32;
  };
  // Pixels of one image with no close pixel in the other's 3 x 3 neighbourhood: the two
  // rasterisers place glyph edges a pixel apart now and then, but a missing, misplaced or
  // wrongly shaped glyph leaves such pixels.
  const auto strays = [&](const uint8_t* a, const uint8_t* b) {
    int32_t n = 0;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        bool matched = false;
        for (int32_t dy = -1; dy <= 1 && !matched; ++dy)
          for (int32_t dx = -1; dx <= 1 && !matched; ++dx) {
            const int32_t yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < 200 && xx >= 0 && xx < 200)
              matched = close(a + 3 * (y * 200 + x), b + 3 * (yy * 200 + xx));
          }
        n += !matched;
      }
    return n;
  };
  int32_t inked = 0, different = 0;
  for (size_t i = 0; i < buffer.size(); i += 3) {
    inked += want[i] < 200 || want[i + 1] < 200 || want[i + 2] < 200;
    different += !close(want + i, &buffer[i]);
  }
  const int32_t extra = strays(buffer.data(), want), missing = strays(want, buffer.data());
  std::printf("text page: %d inked; %.2f %% of pixels differ, %.2f %% drawn astray, %.2f %% missed\n",
              inked, different / 400.0, extra / 400.0, missing / 400.0);
  EXPECT_GT(inked, 2500);
  // Ghostscript and pdftoppm themselves differ on about 4.4 % of this page's pixels.
  EXPECT_LT(different, 400 * 6);
  EXPECT_LT(extra, 400);
  EXPECT_LT(missing, 400);
}

}  // namespace
