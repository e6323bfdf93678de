// The sh operator over the recording port: the fitted server it fills with, the colour and bounds
// it leaves behind, and a missing shading.
#include <gtest/gtest.h>

#include <cstdio>

#include "imaging/resources/ie_shading.h"
#include "imaging/tests/paint_env.h"
#include "platform/grafon/grafon.h"
#include "testing/test_support.h"

namespace {

class ShadingOpTest : public PaintTest {
 protected:
  // Resources whose Shading dictionary holds /Sh0: an axial shading over DeviceRGB from (0, 0)
  // to (200, 0), extended, with extra entries.
  static std::string Axial(const std::string& extra) {
    return "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] "
           "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> " +
           extra + " >>";
  }
  static std::string Resources(const std::string& extra) {
    return "<< /Shading << /Sh0 " + Axial(extra) + " >> >>";
  }
  // The server the shading resource built for the machine.
  CTesselContainerRef Built(const std::string& extra) {
    Resource<ShadingDict> handle(Parse(Axial(extra)), machine_.get());
    EXPECT_TRUE(ShadingDict::Of(handle));
    return ShadingDict::Of(handle) ? ShadingDict::Of(handle)->server : CTesselContainerRef();
  }
};

TEST_F(ShadingOpTest, FittingKeepsOrRemakesTheServer) {
  Make("", 1, "<< >>");
  const ASRealRect clip{0, 0, 100, 100};
  struct Case {
    const char* extra;
    bool same;
    float box[4];
  } cases[] = {
      // Box inside the clip, no background: the built server itself.
      {"/BBox [10 10 50 50]", true, {10, 10, 50, 50}},
      // A background is dropped, so a new server without one.
      {"/BBox [10 10 50 50] /Background [0 1 0]", false, {10, 10, 50, 50}},
      // A box reaching past the clip is cut to it.
      {"/BBox [50 50 150 150]", false, {50, 50, 100, 100}},
      // No box: the clip is the box.
      {"", false, {0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const CTesselContainerRef built = Built(c.extra);
    CTesselContainerRef fitted;
    ASSERT_EQ(RaisedBy([&] { IPMachine::FitShadingServer(fitted, built, clip, false); }), 0u);
    EXPECT_EQ(fitted.Get() == built.Get(), c.same);
    const GrafonShadingRecord* r = GrafonTestShadingRecord(fitted.Get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 5);
    EXPECT_TRUE(r->hasBox);
    EXPECT_EQ(std::vector<float>(r->box, r->box + 4), std::vector<float>(c.box, c.box + 4));
    EXPECT_FALSE(r->hasBackground);
    EXPECT_EQ(std::vector<float>(r->gradient.coords, r->gradient.coords + 4),
              (std::vector<float>{0, 0, 200, 0}));
    EXPECT_TRUE(r->gradient.extend[0] && r->gradient.extend[1]);
  }
  // Keeping the background keeps the server whose box already fits.
  const CTesselContainerRef withBackground = Built("/BBox [10 10 50 50] /Background [0 1 0]");
  CTesselContainerRef kept;
  IPMachine::FitShadingServer(kept, withBackground, clip, true);
  EXPECT_EQ(kept.Get(), withBackground.Get());
  // A paint server that is no shading is refused and nothing is handed back.
  CTesselContainerRef none;
  EXPECT_EQ(RaisedBy([&] { IPMachine::FitShadingServer(none, CTesselContainerRef(), clip, false); }),
            kIEErrBadShading);
  EXPECT_TRUE(none.Empty());
}

TEST_F(ShadingOpTest, FillsOverTheClipAndRecordsItsBounds) {
  Make("q 50 60 100 40 re W n /Sh0 sh Q", 1, Resources(""));
  ASSERT_EQ(RunFailure(), 0u);
  EXPECT_NE(From(Calls(), "Clip\nNewPath\nSetAlpha 1 0\nShadingFill object\nGRestore\n"), "")
      << Calls();
  // Ghostscript's bbox device prints 49.985998 59.993998 150.011995 100.007997 for this page.
  const ASRealRect& b = machine_->markBounds;
  EXPECT_NEAR(b.x0, 49.985998, 0.02);
  EXPECT_NEAR(b.y0, 59.993998, 0.02);
  EXPECT_NEAR(b.x1, 150.011995, 0.02);
  EXPECT_NEAR(b.y1, 100.007997, 0.02);
  EXPECT_TRUE(Near(machine_->current->paintedBounds, 50, 60, 150, 100));
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  // The same page through Ghostscript's bbox device, which reports on its error output.
  std::string printed;
  ASSERT_EQ(lark_testing::RunProcess(
                {"sh", "-c",
                 "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox -c '50 60 100 40 rectclip "
                 "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true "
                 "true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 "
                 ">> >> shfill showpage' 2>&1"},
                "", &printed),
            0);
  const size_t at = printed.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << printed;
  float gs[4] = {};
  ASSERT_EQ(std::sscanf(printed.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &gs[0], &gs[1],
                        &gs[2], &gs[3]),
            4);
  EXPECT_NEAR(b.x0, gs[0], 0.02);
  EXPECT_NEAR(b.y0, gs[1], 0.02);
  EXPECT_NEAR(b.x1, gs[2], 0.02);
  EXPECT_NEAR(b.y1, gs[3], 0.02);
}

TEST_F(ShadingOpTest, MissingShadingPaintsNothingAndTheNextFillSendsItsColour) {
  Make("0 1 0 rg 0 0 5 5 re f /Nope sh 0 0 5 5 re f", 1, Resources(""));
  // An error procedure that swallows the error and goes on.
  machine_->errorProc = [](void* data, ASErrorCode code, const char*) -> ASInt16 {
    static_cast<std::vector<ASErrorCode>*>(data)->push_back(code);
    return 1;
  };
  machine_->errorData = &errors;
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(errors, std::vector<ASErrorCode>{0x20070038});
  const std::string calls = Calls();
  EXPECT_EQ(calls.find("ShadingFill"), std::string::npos);
  // Both fills send their colour: the sh in between marked it changed.
  size_t servers = 0;
  for (size_t at = calls.find("SetColorServer"); at != std::string::npos;
       at = calls.find("SetColorServer", at + 1))
    ++servers;
  EXPECT_EQ(servers, 2u) << calls;
}

TEST_F(ShadingOpTest, BoundsAreTheServersAreaWithinTheClipThroughTheCTM) {
  // A reader that gives every server the area (0, 0)-(80, 80) in its own space.
  IPSetShadingServerBounds([](const CTesselContainerRef&) { return ASRealRect{0, 0, 80, 80}; });
  Make("2 0 0 2 10 10 cm q 50 60 100 40 re W n /Sh0 sh Q", 1, Resources(""));
  const ASErrorCode code = RunFailure();
  IPSetShadingServerBounds(nullptr);
  ASSERT_EQ(code, 0u);
  // User (50, 60)-(80, 80) through the CTM.
  EXPECT_TRUE(Near(machine_->current->paintedBounds, 110, 130, 170, 170));
  EXPECT_TRUE(Near(machine_->markBounds, 110, 130, 170, 170));
}

}  // namespace
