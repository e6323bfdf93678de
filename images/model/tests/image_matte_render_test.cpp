// A soft-masked image whose samples were premultiplied towards its mask's Matte colour, rendered
// into memory at 72 dpi and compared with Ghostscript's rendering of the same page: the matte is
// taken back out before the image is composited.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "images/model/image_cache.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "platform/grafon/grafon_raster.h"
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

class ImageMatteRenderTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_render_fixtures.py", "matte");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm, gs)";
    ImageCacheCreate(16777216);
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
    ImageCacheDestroy();
    MachineTest::TearDown();
  }

  OpenedPages opened_;
};

// The samples were premultiplied towards red: left in, the image's faint columns turn red.
TEST_F(ImageMatteRenderTest, MatteIsTakenOutAsGhostscriptDoes) {
  const std::string reference = PpmSamples(Folder() + "matte.gs.ppm", 200, 200);
  ASSERT_FALSE(reference.empty());
  PDPage page = opened_.Open(Folder() + "matte.pdf");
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
