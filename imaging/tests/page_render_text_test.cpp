// Text drawn by the raster ports through the font-engine stand-in's glyph outlines: a page of an
// embedded TrueType face (filled, turned, stroked and clipping text) rendered into memory at 72
// dpi against pdftoppm's unantialiased rendering of the same page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/kernova/kernova.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

// The samples of a binary P6 file of 8-bit samples; empty when it is not one.
std::string PpmSamples(const std::string& path, int32_t width, int32_t height) {
  const std::string data = lark_testing::ReadFile(path);
  std::istringstream in(data);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w != width || h != height || max != 255) return {};
  std::string samples = data.substr(static_cast<size_t>(in.tellg()));
  return samples.size() == static_cast<size_t>(3 * w * h) ? samples : std::string();
}

class PageRenderTextTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_render_fixtures.py", "rtext");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm)";
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  void TearDown() override {
    opened_.ReleaseAll();
    RaisedBy([] { Notify_Terminate(); });
    EXPECT_EQ(GrafonAuditLiveRasterPorts(), 0);
    KernovaStop();
    MachineTest::TearDown();
  }

  OpenedPages opened_;
};

TEST_F(PageRenderTextTest, EmbeddedFaceTextMatchesPdftoppm) {
  const std::string reference = PpmSamples(Folder() + "text.ppm", 200, 200);
  if (reference.empty()) GTEST_SKIP() << "no text page (the fixture's face is not installed)";
  PDPage page = opened_.Open(Folder() + "text.pdf");
  ASSERT_NE(page, nullptr);
  std::vector<uint8_t> buffer(200 * 200 * 3, 0xFF);
  PDPageDrawToMemoryParams p{};
  p.size = sizeof p;
  p.colorSpace = ASAtomFromString("DeviceRGB");
  p.bitsPerComponent = 8;
  p.matrix = ASRealMatrix{1, 0, 0, -1, 0, 200};
  p.destRect[0] = 0, p.destRect[1] = 200, p.destRect[2] = 200, p.destRect[3] = 0;
  p.buffer = buffer.data();
  p.bufferSize = static_cast<ASUns32>(buffer.size());
  ASSERT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0u);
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
