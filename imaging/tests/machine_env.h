// Test environment of the content machine: the colour-space environment with the machine's
// thread state started, ports of the graphics-manager stand-in (recording, null and image raster
// ports) and content streams of the first document.
#pragma once

#include <string>

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/tests/colorspace_env.h"
#include "platform/grafon/grafon_ports.h"

class MachineTest : public ColorSpaceTest {
 protected:
  void SetUp() override {
    ColorSpaceTest::SetUp();
    ASSERT_EQ(RaisedBy([] { IPMachineThreadStart(); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { IPMachineThreadEnd(); }), 0u);
    EXPECT_EQ(GrafonAuditLivePorts(), 0);
    ColorSpaceTest::TearDown();
  }

  // A test port of the stand-in (type 4 is the null port), its tables bound.
  static CTesselContainerRef TestPort(int32_t type, int32_t flags = kGrafonPortRecording) {
    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort(type, flags), true);
    EXPECT_TRUE(BindGrafonPortProcs(port));
    return port;
  }
  static std::string Trace(const CTesselContainerRef& port) {
    return GrafonTestPortTrace(port.Get());
  }
  // An image raster port over a width x height image of 8-bit gray (or RGB) samples.
  static CTesselContainerRef ImagePort(int32_t width, int32_t height, bool rgb = false) {
    CTesselContainerRef space;
    space.InitNewGrafonBaseColorSpace(rgb ? 1 : 0, false, false, false, false, false);
    const int32_t bounds[4] = {0, 0, width, height};
    CTesselContainerRef image;
    image.Attach(GrafonNewImageAlloc(space.Get(), reinterpret_cast<intptr_t>(bounds), 8, 0, 0, 0,
                                     0, nullptr, 0),
                 true);
    CTesselContainerRef port;
    port.Attach(GrafonNewImagePort(image.Get()), true);
    EXPECT_TRUE(BindGrafonPortProcs(port));
    return port;
  }
  static void SetPortMatrix(const CTesselContainerRef& port, const float m[6]) {
    CGrafonPortRef gstate;
    gstate.InitGStatePort(port);
    ASSERT_FALSE(gstate.Empty());
    TesselErr error = TesselSlot<GrafonPortMatrixProc>(
        gstate.GStateProcs(), GrafonGStatePortMethod::SetMatrix)(gstate.Get(), m);
    ASSERT_EQ(error, nullptr);
  }
  static SmartPointer<DrawingContext> Drawing(const CTesselContainerRef& port) {
    SmartPointer<DrawingContext> made;
    EXPECT_EQ(RaisedBy([&] {
                made = SmartPointer<DrawingContext>(new DrawingContext(
                    port, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
              }),
              0u);
    return made;
  }
  // A parser over content bytes kept in a stream of the first document.
  SmartPointer<IPParser> Parser(const std::string& content) {
    const CosObj stream = StreamObj("<<>>", content);
    SmartPointer<IPParser> parser;
    EXPECT_EQ(RaisedBy([&] { parser = SmartPointer<IPParser>(new IPParser(doc1_, nullptr, stream)); }),
              0u);
    return parser;
  }
};

inline bool Near(const ASRealRect& r, float x0, float y0, float x1, float y1) {
  auto close = [](float a, float b) { return a == b || (a - b < 1e-3f && b - a < 1e-3f); };
  return close(r.x0, x0) && close(r.y0, y0) && close(r.x1, x1) && close(r.y1, y1);
}
