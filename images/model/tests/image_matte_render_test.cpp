// A soft-masked image whose samples were premultiplied towards its mask's Matte colour, rendered
// into memory at 72 dpi and compared with Ghostscript's rendering of the same page: the matte is
// taken back out before the image is composited.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "images/model/image_cache.h"
#include "imaging/tests/page_memory_env.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

class ImageMatteRenderTest : public PageMemoryTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_render_fixtures.py", "matte");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    PageMemoryTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm, gs)";
    ImageCacheCreate(16777216);
    started_ = true;
  }
  void StopOwnServices() override {
    if (started_) ImageCacheDestroy();
  }

  bool started_ = false;
};

// The samples were premultiplied towards red: left in, the image's faint columns turn red.
TEST_F(ImageMatteRenderTest, MatteIsTakenOutAsGhostscriptDoes) {
  const std::string reference = PpmSamples(Folder() + "matte.gs.ppm", 200, 200);
  ASSERT_FALSE(reference.empty());
  PDPage page = opened_.Open(Folder() + "matte.pdf");
  ASSERT_NE(page, nullptr);
  const std::vector<uint8_t> buffer = DrawRGB(page, 200, 200);
  ASSERT_EQ(buffer.size(), reference.size());
  const auto* want = reinterpret_cast<const uint8_t*>(reference.data());
  int32_t different = 0;
  for (size_t i = 0; i < buffer.size(); i += 3) {
    bool same = true;
    for (size_t c = 0; c < 3; ++c) same = same && std::abs(want[i + c] - buffer[i + c]) <= 16;
    different += !same;
  }
  std::printf("matte page: %.2f %% of pixels differ from Ghostscript\n", different / 400.0);
  EXPECT_LT(different, 400 * 2);
}

}  // namespace
