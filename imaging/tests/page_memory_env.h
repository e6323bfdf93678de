// Pages drawn into white RGB memory at 72 dpi for comparison with another renderer's P6 file: a
// machine test with notifications and the drawing front end installed, the pages it opened, and
// a reader of the reference's samples.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "platform/grafon/grafon_raster.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

// The samples of a binary P6 file of 8-bit samples and the given size; empty when it is not one.
inline std::string PpmSamples(const std::string& path, int32_t width, int32_t height) {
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

class PageMemoryTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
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
    StopOwnServices();
    MachineTest::TearDown();
  }
  // What a test started besides, stopped once its pages and ports are gone.
  virtual void StopOwnServices() {}

  // The page (or without one the content object) drawn into a width x height white RGB memory,
  // top row first, the page's bottom left at the memory's bottom left; empty when the drawing
  // raised.
  static std::vector<uint8_t> DrawRGB(PDPage page, int32_t width, int32_t height,
                                      CosObj content = CosNewNull()) {
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * height * 3, 0xFF);
    PDPageDrawToMemoryParams p{};
    p.size = sizeof p;
    p.colorSpace = ASAtomFromString("DeviceRGB");
    p.bitsPerComponent = 8;
    p.matrix = ASRealMatrix{1, 0, 0, -1, 0, static_cast<float>(height)};
    p.destRect[0] = 0, p.destRect[1] = static_cast<float>(height);
    p.destRect[2] = static_cast<float>(width), p.destRect[3] = 0;
    p.buffer = buffer.data();
    p.bufferSize = static_cast<ASUns32>(buffer.size());
    if (RaisedBy([&] { PDPageDrawToMemory(page, content, &p, nullptr); }) != 0) buffer.clear();
    return buffer;
  }

  OpenedPages opened_;
};
