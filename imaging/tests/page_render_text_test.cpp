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
  // Inked pixels of the reference, and pixels that differ from it by more than 32 on a channel:
  // a glyph one pixel off along its edges differs, a missing or misplaced line differs wholly.
  int32_t inked = 0, drawn = 0, different = 0;
  for (size_t i = 0; i < buffer.size(); i += 3) {
    bool ink = false, ours = false, off = false;
    for (size_t c = 0; c < 3; ++c) {
      const int want = static_cast<uint8_t>(reference[i + c]), got = buffer[i + c];
      ink = ink || want < 200;
      ours = ours || got < 200;
      off = off || std::abs(want - got) > 32;
    }
    inked += ink;
    drawn += ours;
    different += off;
  }
  const double share = 100.0 * different / (200 * 200);
  std::printf("text page: %d inked, %d drawn, %d differ (%.2f %% of pixels)\n", inked, drawn,
              different, share);
  { FILE* f = std::fopen("/tmp/rtfix/ours.ppm", "wb"); std::fprintf(f, "P6\n200 200\n255\n"); std::fwrite(buffer.data(), 1, buffer.size(), f); std::fclose(f); }
  EXPECT_GT(inked, 3000);
  EXPECT_GT(drawn, inked * 8 / 10);
  EXPECT_LT(share, 3.0);
}

}  // namespace
