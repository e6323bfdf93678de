// Raster ports of the stand-in over caller memory: what fills, clips, dashed strokes, alpha and
// saves put in the pixels (written back when the port goes), non-isolated and knockout groups over
// their backdrop, the formats they write, and the recorded calls.
#include "platform/grafon/grafon_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_patterns.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_record_image.h"

namespace {

using NewImageProc = TesselErr (*)(TesselContainer* out, TesselContainer cs, intptr_t bounds,
                                   intptr_t bitsPerPixel, void* buffer, intptr_t bytesPerRow,
                                   intptr_t encoding, intptr_t decode, intptr_t chroma,
                                   TesselContainer opi, intptr_t matte);
using NewImagePortProc = TesselContainer (*)(TesselContainer image, TesselErr* error);
using NewConstantProc = TesselErr (*)(TesselContainer* out, TesselContainer cs, intptr_t values);
using NewBufferProc = TesselSharedBuffNewBufferV2Proc;
using BufferReleaseProc = void (*)(TesselSharedBuff buffer);

constexpr const char* kImpl = "GrafonPortImpl";

class RasterStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    getProc_ =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(getProc_, nullptr);
    ASSERT_EQ(GrafonStart(getProc_, 0x40E2F), 1);
  }
  void TearDown() override {
    for (TesselContainer c : held_) Release(c);
    GrafonStop();
    TesselStop();
    EXPECT_EQ(GrafonAuditLiveRasterPorts(), 0);
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  template <class Proc>
  Proc Get(const char* interfaceName, const char* member, const char* procType) {
    return reinterpret_cast<Proc>(getProc_(interfaceName, member, procType));
  }
  void Release(TesselContainer c) {
    Get<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                    "TesselReleaseContainerProc")(c);
  }
  TesselContainer Space(int32_t family) {
    TesselContainer out = nullptr;
    EXPECT_EQ(Get<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace",
                                               "GrafonNewColorSpaceBaseProcV5")(&out, family, 0),
              nullptr);
    held_.push_back(out);
    return out;
  }
  TesselContainer Colour(int32_t family, std::vector<float> values) {
    TesselContainer out = nullptr;
    EXPECT_EQ(Get<NewConstantProc>("GrafonNewPaintInterface", "NewConstantServer",
                                   "GrafonNewConstantServerProcV3")(
                  &out, Space(family), reinterpret_cast<intptr_t>(values.data())),
              nullptr);
    held_.push_back(out);
    return out;
  }
  // A coloured tiling pattern server (held) of the cell's list, with its box, steps and matrix.
  TesselContainer PatternServer(TesselContainer cell, const std::array<float, 4>& box,
                                const std::array<float, 2>& steps,
                                const std::array<float, 6>& matrix) {
    TesselContainer out = nullptr;
    EXPECT_EQ(Get<GrafonNewPatternServerProc>("GrafonNewPaintInterface", "NewPatternServer",
                                              "GrafonNewPatternServerProcV7")(
                  &out, cell, reinterpret_cast<intptr_t>(box.data()),
                  reinterpret_cast<intptr_t>(steps.data()),
                  reinterpret_cast<intptr_t>(matrix.data()), nullptr, 0, 1, 0),
              nullptr);
    held_.push_back(out);
    return out;
  }
  // A port over memory of width x height pixels of the family's space and depth, the matrix
  // turning y down from height.
  TesselContainer Port(std::vector<uint8_t>& memory, int32_t family, int32_t bitsPerPixel,
                       int32_t width, int32_t height) {
    const intptr_t row = (bitsPerPixel * width + 31) / 32 * 4;
    TesselSharedBuff buffer = Get<NewBufferProc>("TesselSharedBuffInterface", "NewBuffer",
                                                 "TesselSharedBuffNewBufferV2Proc")(
        static_cast<size_t>(row * height), memory.data(), nullptr, 0);
    const int32_t bounds[4] = {0, 0, width, height};
    TesselContainer image = nullptr;
    EXPECT_EQ(Get<NewImageProc>("GrafonNewImageInterface", "NewImage", "GrafonNewImageProcV6")(
                  &image, Space(family), reinterpret_cast<intptr_t>(bounds), bitsPerPixel, buffer,
                  row, 0, 0, 0, nullptr, 0),
              nullptr);
    Get<BufferReleaseProc>("TesselSharedBuffInterface", "Release",
                           "TesselSharedBuffReleaseProc")(buffer);
    TesselErr error = nullptr;
    TesselContainer port =
        Get<NewImagePortProc>("GrafonNewRasterPortInterface", "NewImagePort",
                              "GrafonRasterPortNewImagePortV3Proc")(image, &error);
    EXPECT_EQ(error, nullptr);
    Release(image);
    const float m[6] = {1, 0, 0, -1, 0, static_cast<float>(height)};
    EXPECT_EQ(
        Get<GrafonPortMatrixProc>(kImpl, "SetMatrix", "GrafonGStatePortSetMatrixProc")(port, m),
        nullptr);
    return port;
  }
  void Fill(TesselContainer port, TesselContainer colour, float x0, float y0, float x1, float y1) {
    Get<GrafonPortServerProc>(kImpl, "SetColorServer", "GrafonPortSetColorServerProcV4")(
        port, colour, nullptr, 0);
    Get<GrafonPortProc>(kImpl, "NewPath", "GrafonPortNewPathProc")(port);
    Get<GrafonPortRectProc>(kImpl, "Rect", "GrafonPortRectProc")(port, x0, y0, x1, y1);
    Get<GrafonPortProc>(kImpl, "Fill", "GrafonPortFillProcV2")(port);
  }
  void SetAlpha(TesselContainer port, float alpha) {
    Get<GrafonPortSetAlphaProc>(kImpl, "SetAlpha", "GrafonPortSetAlphaProc")(port, alpha, 0);
  }
  void SetBlend(TesselContainer port, int32_t mode) {
    Get<GrafonPortIntProc>(kImpl, "SetBlendingMode", "GrafonPortSetBlendingModeProc")(port, mode);
  }
  // A line from (x0, y0) to (x1, y1) stroked width wide in the colour.
  void StrokeLine(TesselContainer port, TesselContainer colour, float width, float x0, float y0,
                  float x1, float y1) {
    Get<GrafonPortRealProc>(kImpl, "SetLineWidth", "GrafonPortSetLineWidthProc")(port, width);
    Get<GrafonPortServerProc>(kImpl, "SetColorServer", "GrafonPortSetColorServerProcV4")(
        port, colour, nullptr, 0);
    Get<GrafonPortProc>(kImpl, "NewPath", "GrafonPortNewPathProc")(port);
    Get<GrafonPortPointProc>(kImpl, "MoveTo", "GrafonPortMoveToProc")(port, x0, y0);
    Get<GrafonPortPointProc>(kImpl, "LineTo", "GrafonPortLineToProc")(port, x1, y1);
    Get<GrafonPortProc>(kImpl, "Stroke", "GrafonPortStrokeProcV2")(port);
  }
  // The group tests' ports: 20 x 10 RGB over memory, a backdrop filling it, groups over all of it.
  TesselContainer GroupPort(std::vector<uint8_t>& memory, const std::vector<float>& backdrop) {
    memory.assign(20 * 10 * 3, 0xFF);
    TesselContainer port = Port(memory, 1, 24, 20, 10);
    if (port) Fill(port, Colour(1, backdrop), 0, 0, 20, 10);
    return port;
  }
  TesselErr StartGroup(TesselContainer port, uint8_t isolated, uint8_t knockout,
                       std::array<float, 4> box = {0, 0, 20, 10}) {
    return Get<GrafonPortStartTransparencyGroupProc>(kImpl, "StartTransparencyGroup",
                                                     "GrafonPortStartTransparencyGroupProcV2")(
        port, box.data(), nullptr, isolated, knockout);
  }
  TesselErr EndGroup(TesselContainer port) {
    return Get<GrafonPortProc>(kImpl, "EndTransparencyGroup",
                               "GrafonPortEndTransparencyGroupProcV2")(port);
  }
  // A knockout group's marks over a yellow backdrop, on a port of width x height pixels (laid
  // out over 20 x 10 and stretched), with the member named refused refused: translucent marks
  // with soft edges, blended, overlapping, a stroke, and a group of their own inside.
  std::vector<uint8_t> DrawKnockoutMarks(int32_t width, int32_t height, uint8_t isolated,
                                         const char* refused) {
    std::vector<uint8_t> memory(static_cast<size_t>(width) * height * 3, 0xFF);
    TesselContainer port = Port(memory, 1, 24, width, height);
    EXPECT_NE(port, nullptr);
    if (!port) return memory;
    const float sx = width / 20.0f, sy = height / 10.0f;
    auto fill = [&](const std::vector<float>& rgb, float x0, float y0, float x1, float y1) {
      Fill(port, Colour(1, rgb), x0 * sx, y0 * sy, x1 * sx, y1 * sy);
    };
    fill({1, 0.8f, 0.1f}, 0, 0, 20, 10);
    if (refused) GrafonTestFailMember(refused);
    EXPECT_EQ(StartGroup(port, isolated, 1, {0, 0, 20 * sx, 10 * sy}), nullptr);
    SetAlpha(port, 0.6f);
    fill({0, 0.7f, 0.9f}, 2.3f, 1.7f, 13.6f, 8.2f);
    SetBlend(port, 1);
    SetAlpha(port, 0.35f);
    fill({0.9f, 0.1f, 0.5f}, 7.5f, 0.4f, 19.2f, 6.9f);
    StrokeLine(port, Colour(1, {0.2f, 0.9f, 0.3f}), 2.5f, 1.2f * sx, 9.1f * sy, 18.7f * sx,
               0.6f * sy);
    SetBlend(port, 0);
    SetAlpha(port, 0.8f);
    EXPECT_EQ(StartGroup(port, 0, 0, {4 * sx, 2 * sy, 16 * sx, 9 * sy}), nullptr);
    fill({0.1f, 0.2f, 0.9f}, 4.5f, 2.5f, 15.5f, 8.5f);
    EXPECT_EQ(EndGroup(port), nullptr);
    EXPECT_EQ(EndGroup(port), nullptr);
    GrafonTestClearHooks();
    Release(port);
    return memory;
  }
  // The group tests' areas: the pixels at x = 2, 7, 12, 17 of row 5.
  static void ExpectAreas(const std::vector<uint8_t>& memory, const std::vector<int>* want,
                          int areas, const char* what) {
    for (int i = 0; i < areas; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(memory[3 * (5 * 20 + 2 + 5 * i) + k], want[i][k], 2) << what << " area " << i;
  }

  TesselGetProcFn getProc_ = nullptr;
  std::vector<TesselContainer> held_;
};

}  // namespace

TEST_F(RasterStandIn, FillsClipsDashesAndAlphaLandInTheMemory) {
  std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 20, 20);
  ASSERT_NE(port, nullptr);
  auto px = [&](int x, int y) {
    const uint8_t* p = &memory[3 * (y * 20 + x)];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // Blue over the lower left quarter (y up), then red at half alpha over its right half.
  Fill(port, Colour(1, {0, 0, 1}), 0, 0, 10, 10);
  Get<GrafonPortSetAlphaProc>(kImpl, "SetAlpha", "GrafonPortSetAlphaProc")(port, 0.5f, 0);
  Fill(port, Colour(1, {1, 0, 0}), 5, 0, 15, 10);
  Get<GrafonPortSetAlphaProc>(kImpl, "SetAlpha", "GrafonPortSetAlphaProc")(port, 1, 0);
  // A gray fill clipped to the top row band, inside a save.
  auto gsave = Get<GrafonPortProc>(kImpl, "GSave", "GrafonPortGSaveProc");
  auto grestore = Get<GrafonPortProc>(kImpl, "GRestore", "GrafonPortGRestoreProc");
  ASSERT_EQ(gsave(port), nullptr);
  Get<GrafonPortRectProc>(kImpl, "Rect", "GrafonPortRectProc")(port, 0, 18, 20, 20);
  Get<GrafonPortProc>(kImpl, "Clip", "GrafonPortClipProcV2")(port);
  Fill(port, Colour(0, {0.5f}), 0, 12, 20, 20);
  ASSERT_EQ(grestore(port), nullptr);
  // A dashed horizontal stroke 2 wide at y = 14: 4 on, 4 off.
  const float dash[2] = {4, 4};
  Get<GrafonPortSetLineDashProc>(kImpl, "SetLineDash", "GrafonPortSetLineDashProc")(port, 0, 2,
                                                                                    dash);
  Get<GrafonPortRealProc>(kImpl, "SetLineWidth", "GrafonPortSetLineWidthProc")(port, 2);
  Get<GrafonPortServerProc>(kImpl, "SetColorServer", "GrafonPortSetColorServerProcV4")(
      port, Colour(1, {0, 1, 0}), nullptr, 0);
  Get<GrafonPortProc>(kImpl, "NewPath", "GrafonPortNewPathProc")(port);
  Get<GrafonPortPointProc>(kImpl, "MoveTo", "GrafonPortMoveToProc")(port, 0, 14);
  Get<GrafonPortPointProc>(kImpl, "LineTo", "GrafonPortLineToProc")(port, 20, 14);
  Get<GrafonPortProc>(kImpl, "Stroke", "GrafonPortStrokeProcV2")(port);
  const std::string trace = GrafonRasterPortTrace(port);
  EXPECT_NE(trace.find("SetAlpha 0.5 0\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SetLineDash 0 2 4 4\n"), std::string::npos) << trace;
  Release(port);

  const struct {
    int x, y;
    std::vector<int> rgb;
  } cases[] = {
      {2, 15, {0, 0, 255}},                                 // blue
      {7, 15, {128, 0, 127}},                               // red at 0.5 over blue
      {12, 15, {255, 127, 127}},                            // over white
      {17, 15, {255, 255, 255}}, {10, 0, {128, 128, 128}},  // inside the clip
      {10, 3, {255, 255, 255}},                             // outside it
      {1, 6, {0, 255, 0}},                                  // dash on
      {6, 6, {255, 255, 255}},                              // dash off
      {9, 6, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    const std::vector<int> got = px(c.x, c.y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.rgb[i], 1) << c.x << "," << c.y;
  }
}

// A group that is not isolated blends its marks with the page beneath it, and when it is composed
// (here with Screen, which is not linear in the group's colour) the backdrop's part of the group's
// pixels is taken back out, leaving the group's own colour at its own coverage.
TEST_F(RasterStandIn, NonIsolatedGroupsBlendWithTheirBackdrop) {
  const struct {
    const char* what;
    uint8_t isolated;
    std::vector<float> backdrop;
    float groupAlpha, childAlpha;
    int32_t groupBlend;
    bool yellow;
    // Yellow alone, yellow under the Multiply cyan, cyan alone, nothing of the group.
    std::vector<int> rgb[4];
  } cases[] = {
      {"non-isolated",
       0,
       {1, 0, 1},
       1,
       1,
       0,
       true,
       {{255, 255, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 255}}},
      {"isolated",
       1,
       {1, 0, 1},
       1,
       1,
       0,
       true,
       {{255, 255, 0}, {0, 255, 0}, {0, 255, 255}, {255, 0, 255}}},
      // Cyan at half alpha multiplied into gray is (0, .5, .5) at coverage .5; screened over the
      // gray at that coverage: (.5, .625, .625).
      {"non-isolated, screened",
       0,
       {0.5f, 0.5f, 0.5f},
       1,
       0.5f,
       2,
       false,
       {{128, 128, 128}, {128, 159, 159}, {128, 159, 159}, {128, 128, 128}}},
      {"isolated, screened",
       1,
       {0.5f, 0.5f, 0.5f},
       1,
       0.5f,
       2,
       false,
       {{128, 128, 128}, {128, 191, 191}, {128, 191, 191}, {128, 128, 128}}},
      {"non-isolated at half alpha",
       0,
       {1, 0, 1},
       0.5f,
       1,
       0,
       true,
       {{255, 128, 128}, {128, 128, 128}, {128, 0, 255}, {255, 0, 255}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> memory;
    TesselContainer port = GroupPort(memory, c.backdrop);
    ASSERT_NE(port, nullptr);
    SetAlpha(port, c.groupAlpha);
    SetBlend(port, c.groupBlend);
    ASSERT_EQ(StartGroup(port, c.isolated, 0), nullptr);
    if (c.yellow) Fill(port, Colour(1, {1, 1, 0}), 0, 0, 10, 10);
    SetAlpha(port, c.childAlpha);
    SetBlend(port, 1);
    Fill(port, Colour(1, {0, 1, 1}), 5, 0, 15, 10);
    ASSERT_EQ(EndGroup(port), nullptr);
    Release(port);
    ExpectAreas(memory, c.rgb, 4, c.what);
  }
}

// Inside an isolated group the backdrop of a non-isolated one is itself translucent: half-alpha
// cyan multiplied into half-alpha magenta is (0, .5, 1) at coverage .5 once the backdrop is taken
// out, which over the magenta and then white paper gives (.5, .5, 1); left in, (.5, .375, 1).
TEST_F(RasterStandIn, NonIsolatedGroupOverATranslucentBackdrop) {
  std::vector<uint8_t> memory;
  TesselContainer port = GroupPort(memory, {1, 1, 1});
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(StartGroup(port, 1, 0), nullptr);
  SetAlpha(port, 0.5f);
  Fill(port, Colour(1, {1, 0, 1}), 0, 0, 20, 10);
  SetAlpha(port, 1);
  ASSERT_EQ(StartGroup(port, 0, 0), nullptr);
  SetAlpha(port, 0.5f);
  SetBlend(port, 1);
  Fill(port, Colour(1, {0, 1, 1}), 0, 0, 10, 10);
  ASSERT_EQ(EndGroup(port), nullptr);
  ASSERT_EQ(EndGroup(port), nullptr);
  Release(port);
  const int want[2][3] = {{128, 128, 255}, {255, 128, 255}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(memory[3 * (5 * 20 + 5 + 10 * i) + k], want[i][k], 3) << i << " " << k;
}

// In a non-isolated group a mark blends into the pixels whose centres it covers, whose edges lie
// off the pixel grid, and leaves those past it as they were, for opaque marks (drawn through
// their coverage alone) as for translucent ones: cyan from x = 4.5 to 9.5 over magenta.
TEST_F(RasterStandIn, MarksInANonIsolatedGroupBlendWhereTheyLieAndNowhereElse) {
  const struct {
    const char* what;
    float alpha;
    int32_t blend;
    // Pixels 3 (past the mark), 4 (its first, centre on its edge), 8 (its last) and 9 (past it)
    // of row 5.
    std::array<std::array<int, 3>, 4> rgb;
  } cases[] = {
      {"opaque", 1, 0, {{{255, 0, 255}, {0, 255, 255}, {0, 255, 255}, {255, 0, 255}}}},
      {"opaque, multiplied", 1, 1, {{{255, 0, 255}, {0, 0, 255}, {0, 0, 255}, {255, 0, 255}}}},
      {"half alpha", 0.5f, 0, {{{255, 0, 255}, {128, 128, 255}, {128, 128, 255}, {255, 0, 255}}}},
      {"half alpha, multiplied",
       0.5f,
       1,
       {{{255, 0, 255}, {128, 0, 255}, {128, 0, 255}, {255, 0, 255}}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> memory;
    TesselContainer port = GroupPort(memory, {1, 0, 1});
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(StartGroup(port, 0, 0), nullptr);
    SetAlpha(port, c.alpha);
    SetBlend(port, c.blend);
    Fill(port, Colour(1, {0, 1, 1}), 4.5f, 0, 9.5f, 10);
    ASSERT_EQ(EndGroup(port), nullptr);
    Release(port);
    const int xs[4] = {3, 4, 8, 9};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(memory[3 * (5 * 20 + xs[i]) + k], c.rgb[i][k], 1)
            << c.what << " x " << xs[i] << " channel " << k;
  }
}

// Groups within part of the port, or outside it, of every kind, paint within their box, and what
// is drawn after them reaches the whole port again (and the path kept across the group too).
TEST_F(RasterStandIn, GroupsWithinPartOfThePortLeaveTheRestDrawable) {
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<uint8_t> memory;
    TesselContainer port = GroupPort(memory, {1, 1, 1});
    ASSERT_NE(port, nullptr);
    const uint8_t isolated = kind & 1, knockout = kind >> 1;
    ASSERT_EQ(StartGroup(port, isolated, knockout, {30, 0, 40, 10}), nullptr);
    Fill(port, Colour(1, {1, 0, 0}), 0, 0, 20, 10);
    ASSERT_EQ(EndGroup(port), nullptr);
    ASSERT_EQ(StartGroup(port, isolated, knockout, {5, 0, 10, 10}), nullptr);
    Fill(port, Colour(1, {0, 0, 1}), 5, 0, 10, 10);
    ASSERT_EQ(EndGroup(port), nullptr);
    Fill(port, Colour(1, {0, 1, 0}), 10, 0, 20, 10);
    Release(port);
    const std::vector<int> want[4] = {{255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {0, 255, 0}};
    ExpectAreas(memory, want, 4, isolated ? "isolated" : "non-isolated");
  }
}

// In a knockout group each mark is composited over the backdrop the group started from: cyan and
// then magenta, both multiplied over yellow, give green and, where they overlap, red (not black,
// as magenta multiplied over the cyan would be). Isolated, the backdrop is empty and each prints
// as it is. A mark at alpha 0 still knocks out what the group painted beneath it, and a group
// at half alpha inside replaces what lies beneath it too (it is not mixed with it half and half);
// a non-isolated group inside starts from the knockout group's backdrop too. Without room for a mark over the backdrop, each mark still replaces what the group painted
// beneath it, as over an empty backdrop.
TEST_F(RasterStandIn, KnockoutGroupsCompositeEachMarkOverTheirBackdrop) {
  const struct {
    const char* what;
    uint8_t isolated;
    float groupAlpha, secondAlpha;
    int secondInAGroup;  // 0 no, 1 an isolated group, 2 a non-isolated one multiplying it in
    // Cyan alone, the overlap, magenta alone, nothing of the group.
    std::vector<int> rgb[4];
    bool noRoom = false;
  } cases[] = {
      {"non-isolated", 0, 1, 1, 0, {{0, 255, 0}, {255, 0, 0}, {255, 0, 0}, {255, 255, 0}}},
      {"isolated", 1, 1, 1, 0, {{0, 255, 255}, {255, 0, 255}, {255, 0, 255}, {255, 255, 0}}},
      {"isolated, magenta in a group at half alpha",
       1,
       1,
       0.5f,
       1,
       {{0, 255, 255}, {255, 128, 128}, {255, 128, 128}, {255, 255, 0}}},
      {"non-isolated, magenta in a group at half alpha",
       0,
       1,
       0.5f,
       1,
       {{0, 255, 0}, {255, 128, 0}, {255, 128, 0}, {255, 255, 0}}},
      // Inside, magenta multiplied over the yellow (not the cyan) is red, multiplied in again.
      {"non-isolated, magenta in a non-isolated group at half alpha",
       0,
       1,
       0.5f,
       2,
       {{0, 255, 0}, {255, 128, 0}, {255, 128, 0}, {255, 255, 0}}},
      // Magenta at half alpha over yellow is (1, .5, 0), red at coverage .5 once the backdrop is
      // taken out; the group at half alpha puts it over the yellow at .25.
      {"non-isolated at half alpha",
       0,
       0.5f,
       0.5f,
       0,
       {{128, 255, 0}, {255, 191, 0}, {255, 191, 0}, {255, 255, 0}}},
      {"non-isolated, magenta at alpha 0",
       0,
       1,
       0,
       0,
       {{0, 255, 0}, {255, 255, 0}, {255, 255, 0}, {255, 255, 0}}},
      {"non-isolated, without room for the backdrop",
       0,
       1,
       0.5f,
       0,
       {{0, 255, 255}, {255, 128, 128}, {255, 128, 128}, {255, 255, 0}},
       true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> memory;
    TesselContainer port = GroupPort(memory, {1, 1, 0});
    ASSERT_NE(port, nullptr);
    SetAlpha(port, c.groupAlpha);
    ASSERT_EQ(StartGroup(port, c.isolated, 1), nullptr);
    if (c.noRoom) GrafonTestFailMember("KnockOutMark");
    SetBlend(port, 1);
    Fill(port, Colour(1, {0, 1, 1}), 0, 0, 10, 10);
    SetAlpha(port, c.secondAlpha);
    if (c.secondInAGroup) ASSERT_EQ(StartGroup(port, c.secondInAGroup == 1, 0), nullptr);
    if (c.secondInAGroup == 2) SetBlend(port, 1);
    Fill(port, Colour(1, {1, 0, 1}), 5, 0, 15, 10);
    if (c.secondInAGroup) ASSERT_EQ(EndGroup(port), nullptr);
    GrafonTestClearHooks();
    ASSERT_EQ(EndGroup(port), nullptr);
    Release(port);
    ExpectAreas(memory, c.rgb, 4, c.what);
  }
}

// Marks of a knockout group that grow and shrink each start from the group's backdrop, whatever
// the marks before them left in the memory their work shares: magenta, then a wider cyan, then a
// narrower cyan at half alpha, all multiplied over yellow, give red, green and yellow-green.
TEST_F(RasterStandIn, KnockoutMarksOfChangingSizesEachStartFromTheBackdrop) {
  std::vector<uint8_t> memory;
  TesselContainer port = GroupPort(memory, {1, 1, 0});
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(StartGroup(port, 0, 1), nullptr);
  SetBlend(port, 1);
  Fill(port, Colour(1, {1, 0, 1}), 5, 0, 10, 10);
  Fill(port, Colour(1, {0, 1, 1}), 10, 0, 20, 10);
  SetAlpha(port, 0.5f);
  Fill(port, Colour(1, {0, 1, 1}), 15, 0, 20, 10);
  ASSERT_EQ(EndGroup(port), nullptr);
  Release(port);
  const std::vector<int> want[4] = {{255, 255, 0}, {255, 0, 0}, {0, 255, 0}, {128, 255, 0}};
  ExpectAreas(memory, want, 4, "changing sizes");
}

// A knockout group works only on what each mark can reach: a wide stroke reaches past its path,
// and a mark outside the clip reaches nothing and knocks nothing out.
TEST_F(RasterStandIn, KnockoutMarksReachTheirStrokesButNotPastTheClip) {
  std::vector<uint8_t> memory;
  TesselContainer port = GroupPort(memory, {1, 1, 0});
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(StartGroup(port, 0, 1), nullptr);
  Fill(port, Colour(1, {0, 0, 1}), 0, 0, 20, 10);
  StrokeLine(port, Colour(1, {1, 0, 0}), 6, 2, 5, 12, 5);
  // Clipped to the right quarter, a box on the left paints and knocks out nothing.
  Get<GrafonPortRectProc>(kImpl, "Rect", "GrafonPortRectProc")(port, 15, 0, 20, 10);
  Get<GrafonPortProc>(kImpl, "Clip", "GrafonPortClipProcV2")(port);
  SetAlpha(port, 0);
  Fill(port, Colour(1, {0, 1, 0}), 0, 0, 10, 10);
  ASSERT_EQ(EndGroup(port), nullptr);
  Release(port);
  // Rows from the top: the stroke spans y 2 to 8, so rows 2 to 7.
  const struct {
    int x, y;
    std::vector<int> rgb;
  } cases[] = {{6, 2, {255, 0, 0}}, {6, 7, {255, 0, 0}}, {6, 0, {0, 0, 255}}, {16, 5, {0, 0, 255}}};
  for (const auto& c : cases)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(memory[3 * (c.y * 20 + c.x) + k], c.rgb[k], 2) << c.x << "," << c.y;
}

// A knockout group's marks of one colour are worked into the group's pixels in place where they
// can be; the pixels come out as the compositor makes them, to the byte: marks with soft edges,
// translucent, blended, overlapping, over a backdrop and inside a group of their own.
TEST_F(RasterStandIn, KnockoutMarksWorkedInPlaceMatchTheCompositor) {
  for (uint8_t isolated : {0, 1}) {
    const std::vector<uint8_t> composited =
        DrawKnockoutMarks(20, 10, isolated, "KnockOutMarkInPlace");
    EXPECT_EQ(DrawKnockoutMarks(20, 10, isolated, nullptr), composited)
        << "isolated " << int(isolated);
    // The marks drew: the backdrop's blue (26) is not left in the middle.
    EXPECT_NE(composited[3 * (5 * 20 + 10) + 2], 26) << "isolated " << int(isolated);
  }
}

// A large knockout mark is worked band after band of rows; the pixels come out as when it is
// worked whole, to the byte, with the same marks across the bands' seams.
TEST_F(RasterStandIn, KnockoutMarksWorkedInBandsMatchThemWorkedWhole) {
  constexpr int32_t kWidth = 300, kHeight = 500;  // three bands of rows
  for (uint8_t isolated : {0, 1}) {
    const std::vector<uint8_t> whole =
        DrawKnockoutMarks(kWidth, kHeight, isolated, "KnockOutMarkBands");
    EXPECT_EQ(DrawKnockoutMarks(kWidth, kHeight, isolated, nullptr), whole)
        << "isolated " << int(isolated);
    // The marks drew across the first seam: the backdrop's blue (26) is not left there.
    for (int32_t y : {217, 218})
      EXPECT_NE(whole[3 * (y * kWidth + 150) + 2], 26) << "isolated " << int(isolated) << " " << y;
  }
}

TEST_F(RasterStandIn, GrayOneBitAndCMYKMemory) {
  // 1-bit gray: 33 wide rows are 8 bytes; black is 0.
  std::vector<uint8_t> bits(8 * 2, 0xFF);
  TesselContainer port = Port(bits, 0, 1, 33, 2);
  Fill(port, Colour(0, {0}), 0, 0, 9, 2);
  Release(port);
  EXPECT_EQ(bits[0], 0x00);
  EXPECT_EQ(bits[1], 0x7F);
  EXPECT_EQ(bits[2], 0xFF);
  EXPECT_EQ(bits[8], 0x00);

  std::vector<uint8_t> cmyk(4 * 4, 0);
  port = Port(cmyk, 2, 32, 2, 2);
  Fill(port, Colour(1, {1, 0, 0}), 0, 0, 1, 2);
  Release(port);
  EXPECT_EQ((std::vector<int>{cmyk[0], cmyk[1], cmyk[2], cmyk[3]}),
            (std::vector<int>{0, 255, 255, 0}));
  // Untouched memory read in as CMYK zero (white) is written back white.
  EXPECT_EQ((std::vector<int>{cmyk[4], cmyk[5], cmyk[6], cmyk[7]}), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(RasterStandIn, UnbalancedRestoreIsRefused) {
  std::vector<uint8_t> memory(4 * 4 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 4, 4);
  TesselErr error = Get<GrafonPortProc>(kImpl, "GRestore", "GrafonPortGRestoreProc")(port);
  EXPECT_NE(error, nullptr);
  Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc")(error);
  EXPECT_EQ(Get<GrafonPortGetPortTypeProc>(kImpl, "GetPortType", "GrafonPortGetPortTypeProc")(port),
            0);
  Release(port);
}

// A text whose font engine gives no outlines paints nothing, clips nothing, and the path built
// before the show is still there to be filled.
// A segment after a paint begins a new path, as painting ends the path of content: a rectangle
// built after a fill is alone (a form's clip to its box begins so). Until then the painted path
// serves further paints: a fill inside a save leaves it for the stroke after the restore.
TEST_F(RasterStandIn, ASegmentAfterAPaintBeginsANewPath) {
  std::vector<uint8_t> memory(20 * 10 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 20, 10);
  ASSERT_NE(port, nullptr);
  auto call = [&](const char* member, const char* type) {
    return Get<GrafonPortProc>(kImpl, member, type)(port);
  };
  auto rect = [&](float x0, float y0, float x1, float y1) {
    Get<GrafonPortRectProc>(kImpl, "Rect", "GrafonPortRectProc")(port, x0, y0, x1, y1);
  };
  auto colour = [&](std::vector<float> rgb) {
    Get<GrafonPortServerProc>(kImpl, "SetColorServer", "GrafonPortSetColorServerProcV4")(
        port, Colour(1, rgb), nullptr, 0);
  };
  // A blue triangle over the lower left, then a rectangle to its right filled green, with no new
  // path between them.
  colour({0, 0, 1});
  call("NewPath", "GrafonPortNewPathProc");
  Get<GrafonPortPointProc>(kImpl, "MoveTo", "GrafonPortMoveToProc")(port, 0, 0);
  Get<GrafonPortPointProc>(kImpl, "LineTo", "GrafonPortLineToProc")(port, 10, 0);
  Get<GrafonPortPointProc>(kImpl, "LineTo", "GrafonPortLineToProc")(port, 0, 10);
  call("ClosePath", "GrafonPortClosePathProc");
  call("Fill", "GrafonPortFillProcV2");
  colour({0, 1, 0});
  rect(4, 0, 8, 10);
  call("Fill", "GrafonPortFillProcV2");
  // A red square filled inside a save, then stroked black after the restore.
  call("NewPath", "GrafonPortNewPathProc");
  rect(12, 2, 18, 8);
  ASSERT_EQ(call("GSave", "GrafonPortGSaveProc"), nullptr);
  colour({1, 0, 0});
  call("Fill", "GrafonPortFillProcV2");
  ASSERT_EQ(call("GRestore", "GrafonPortGRestoreProc"), nullptr);
  colour({0, 0, 0});
  Get<GrafonPortRealProc>(kImpl, "SetLineWidth", "GrafonPortSetLineWidthProc")(port, 2);
  call("Stroke", "GrafonPortStrokeProcV2");
  Release(port);
  const struct {
    int x, row;  // row 0 at the top
    std::vector<int> rgb;
  } cases[] = {
      {1, 8, {0, 0, 255}},      // the triangle, left of the rectangle
      {5, 8, {0, 255, 0}},      // the rectangle over it
      {5, 1, {0, 255, 0}},      // the rectangle above it
      {2, 1, {255, 255, 255}},  // neither
      {15, 5, {255, 0, 0}},     // the square's inside
      {12, 5, {0, 0, 0}},       // its stroked edge
  };
  for (const auto& c : cases)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(memory[3 * (c.row * 20 + c.x) + i], c.rgb[i]) << c.x << "," << c.row;
}

TEST_F(RasterStandIn, TextWithoutOutlinesKeepsThePathAndTheClip) {
  std::vector<uint8_t> memory(4 * 4 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 4, 4);
  Get<GrafonPortServerProc>(kImpl, "SetColorServer", "GrafonPortSetColorServerProcV4")(
      port, Colour(1, {0, 0, 1}), nullptr, 0);
  Get<GrafonPortProc>(kImpl, "NewPath", "GrafonPortNewPathProc")(port);
  Get<GrafonPortRectProc>(kImpl, "Rect", "GrafonPortRectProc")(port, 0, 0, 2, 4);
  // Any object stands for the text: it answers no outlines.
  EXPECT_EQ(Get<GrafonPortShowProc>(kImpl, "Show", "GrafonPortShowProcV5")(port, Space(0), 1,
                                                                            nullptr),
            nullptr);
  EXPECT_EQ(Get<GrafonPortTextClipProc>(kImpl, "TextClip", "GrafonPortTextListClipProc")(
                port, Space(0), 0, nullptr),
            nullptr);
  Get<GrafonPortProc>(kImpl, "Fill", "GrafonPortFillProcV2")(port);
  Release(port);
  EXPECT_EQ((std::vector<int>{memory[0], memory[1], memory[2]}), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ((std::vector<int>{memory[9], memory[10], memory[11]}),
            (std::vector<int>{255, 255, 255}));
}

// A function-based shading whose colour comes from a list holding one function of every
// component (as the content compiler hands it over) paints its colours, as a list of one function
// per component does.
TEST_F(RasterStandIn, FunctionShadingsTakeAListOfOneFunction) {
  auto newSource = Get<GrafonNewSampleFunctionDataSourceProc>(
      "GrafonNewDataSourceInterface", "NewSampleFunctionDataSource",
      "GrafonNewSampleFunctionDataSourceProcV3");
  auto newSampled = Get<GrafonNewSampledFunctionProc>(
      "GrafonNewFunctionInterface", "NewSampledFunction", "GrafonNewSampledFunctionProcV3");
  auto newList = Get<GrafonNewListProc>("GrafonNewFunctionListInterface", "NewFunctionList",
                                        "GrafonNewFunctionListProcV3");
  auto add = Get<TesselErr (*)(TesselContainer, TesselContainer)>(
      "GrafonFunctionListInterface", "AddFunction", "GrafonFunctionListAddFunctionProcV2");
  using NewFunctionShadingProc =
      TesselErr (*)(TesselContainer*, TesselContainer, intptr_t, TesselContainer, intptr_t,
                    intptr_t, intptr_t, uint8_t);
  auto newShading = Get<NewFunctionShadingProc>("GrafonNewPaintInterface",
                                                "NewFunctionShadingServer",
                                                "GrafonNewFunctionShadingServerProcV3");
  ASSERT_TRUE(newSource && newSampled && newList && add && newShading);
  // Red on the left (x 0), blue on the right (x 1), whatever y.
  const uint8_t samples[12] = {255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255};
  const GrafonSampleBlock block = {samples, sizeof samples};
  TesselContainer source = nullptr, function = nullptr, list = nullptr, shading = nullptr;
  ASSERT_EQ(newSource(&source, nullptr, reinterpret_cast<intptr_t>(&block)), nullptr);
  held_.push_back(source);
  const int32_t size[2] = {2, 2};
  const GrafonSampledParams params = {source, size, 8};
  const float domain[4] = {0, 1, 0, 1};
  const float range[6] = {0, 1, 0, 1, 0, 1};
  ASSERT_EQ(newSampled(&function, 2, domain, 3, range, &params, 0), nullptr);
  held_.push_back(function);
  ASSERT_EQ(newList(&list, 0), nullptr);
  held_.push_back(list);
  ASSERT_EQ(add(list, function), nullptr);
  const GrafonFunctionShadingParams shape = {{0, 1, 0, 1}, {1, 0, 0, 1, 0, 0}};
  const float onPort[6] = {20, 0, 0, 10, 0, 0};
  ASSERT_EQ(newShading(&shading, Space(1), reinterpret_cast<intptr_t>(&shape), list,
                       reinterpret_cast<intptr_t>(onPort), 0, 0, 0),
            nullptr);
  held_.push_back(shading);
  std::vector<uint8_t> memory(20 * 10 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 20, 10);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Get<GrafonPortObjectProc>(kImpl, "ShadingFill", "GrafonPortShadingFillProcV2")(port,
                                                                                          shading),
            nullptr);
  Release(port);
  const uint8_t* left = &memory[3 * (5 * 20 + 1)];
  const uint8_t* right = &memory[3 * (5 * 20 + 18)];
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
}

// A tiling cell whose box reaches past its steps shows in every cell what its neighbours lay over
// it: here the box's right half, one step wide, is the only thing painted, and it covers the plane.
TEST_F(RasterStandIn, PatternCellsShowWhatTheirNeighboursLayOverThem) {
  TesselContainer cell = nullptr;
  ASSERT_EQ(GrafonDisplayListNew(Space(1), 0, &cell), nullptr);
  held_.push_back(cell);
  for (TesselErr e : {GrafonPortSend(cell, "SetColorServer", {}, Colour(1, {1, 0, 0})),
                      GrafonPortSend(cell, "Rect", {5, 0, 10, 5}), GrafonPortSend(cell, "Fill")})
    EXPECT_EQ(e, nullptr);
  TesselContainer pattern = PatternServer(cell, {0, 0, 10, 5}, {5, 5}, {1, 0, 0, 1, 0, 0});
  ASSERT_NE(pattern, nullptr);
  std::vector<uint8_t> memory(20 * 10 * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, 20, 10);
  ASSERT_NE(port, nullptr);
  Fill(port, pattern, 0, 0, 20, 10);
  Release(port);
  for (int x : {1, 3, 7, 12, 18}) {
    const uint8_t* p = &memory[3 * (5 * 20 + x)];
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{255, 0, 0})) << x;
  }
}

// A pattern's cell is drawn only where the marks painting with it reach: each mark within one
// period of the repeat, in any period, across periods, in a saved state, or again after others
// paints the pixels the whole cell repeated paints there, and nothing past itself.
TEST_F(RasterStandIn, PatternMarksPaintAsTheWholeRepeatedCellDoes) {
  // The cell: four quadrants of four colours, the left half's split off-centre.
  TesselContainer cell = nullptr;
  ASSERT_EQ(GrafonDisplayListNew(Space(1), 0, &cell), nullptr);
  held_.push_back(cell);
  const struct {
    float rect[4];
    std::vector<float> rgb;
  } quadrants[] = {{{0, 0, 10, 8}, {1, 0, 0}},
                   {{10, 0, 20, 10}, {0, 1, 0}},
                   {{0, 8, 10, 20}, {0, 0, 1}},
                   {{10, 10, 20, 20}, {0, 0, 0}}};
  for (const auto& q : quadrants)
    for (TesselErr e :
         {GrafonPortSend(cell, "SetColorServer", {}, Colour(1, q.rgb)),
          GrafonPortSend(cell, "NewPath"), GrafonPortSend(cell, "Rect", {q.rect, q.rect + 4}),
          GrafonPortSend(cell, "Fill")})
      EXPECT_EQ(e, nullptr);
  // Pattern space is moved off the port's by a part of a step.
  TesselContainer pattern = PatternServer(cell, {0, 0, 20, 20}, {20, 20}, {1, 0, 0, 1, 3, 2});
  ASSERT_NE(pattern, nullptr);
  constexpr int kWidth = 80, kHeight = 48;
  std::vector<uint8_t> whole(kWidth * kHeight * 3, 0xFF);
  TesselContainer reference = Port(whole, 1, 24, kWidth, kHeight);
  ASSERT_NE(reference, nullptr);
  Fill(reference, pattern, 0, 0, kWidth, kHeight);
  Release(reference);
  // Parts of the cell in three periods, growing what is drawn; one across periods (in a saved
  // state), which draws it whole; then others.
  const std::vector<std::array<float, 4>> marks = {{30, 27, 32, 29}, {50, 8, 52, 10},
                                                   {12, 30, 14, 32}, {70, 40, 72, 42},
                                                   {4, 3, 7, 5},     {40, 20, 47, 26}};
  std::vector<uint8_t> memory(kWidth * kHeight * 3, 0xFF);
  TesselContainer port = Port(memory, 1, 24, kWidth, kHeight);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(GrafonPortSend(port, "SetColorServer", {}, pattern), nullptr);
  for (size_t k = 0; k < marks.size(); ++k) {
    const bool saved = k == 3;
    if (saved) EXPECT_EQ(GrafonPortSend(port, "GSave"), nullptr);
    for (TesselErr e : {GrafonPortSend(port, "NewPath"),
                        GrafonPortSend(port, "Rect", {marks[k].begin(), marks[k].end()}),
                        GrafonPortSend(port, "Fill")})
      EXPECT_EQ(e, nullptr);
    if (saved) EXPECT_EQ(GrafonPortSend(port, "GRestore"), nullptr);
  }
  Release(port);
  int painted = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Pixel (x, y) from the top is the unit square (x, kHeight - 1 - y).
      const float u = x + 0.5f, v = kHeight - y - 0.5f;
      const bool inside = std::any_of(marks.begin(), marks.end(), [&](const auto& m) {
        return u > m[0] && u < m[2] && v > m[1] && v < m[3];
      });
      const size_t at = 3 * (static_cast<size_t>(y) * kWidth + x);
      const std::vector<int> got(memory.begin() + at, memory.begin() + at + 3);
      if (inside) {
        ++painted;
        EXPECT_EQ(got, std::vector<int>(whole.begin() + at, whole.begin() + at + 3))
            << x << " " << y;
      } else {
        EXPECT_EQ(got, (std::vector<int>{255, 255, 255})) << x << " " << y;
      }
    }
  EXPECT_EQ(painted, 64);
}

// An image keeps its own copy of the decode pairs and matte colour it was made with: a display
// list may hold it past the life of its maker's arrays (an inline image's, freed with the page's
// content). A premultiplied RGB image (a matte, 32 bits a pixel) keeps the alpha pair too.
TEST_F(RasterStandIn, ImagesKeepTheirOwnDecodePairsAndMatte) {
  std::vector<uint8_t> memory(4 * 2 * 2, 0x80);
  TesselSharedBuff buffer = Get<NewBufferProc>("TesselSharedBuffInterface", "NewBuffer",
                                               "TesselSharedBuffNewBufferV2Proc")(
      memory.size(), memory.data(), nullptr, 0);
  const int32_t bounds[4] = {0, 0, 2, 2};
  auto decode = std::make_unique<float[]>(8);
  auto matte = std::make_unique<float[]>(3);
  const std::vector<float> pairs = {0, 1, 1, 0, 0.25f, 0.75f, 0, 0.5f};
  const std::vector<float> colour = {1, 0.5f, 0};
  std::copy(pairs.begin(), pairs.end(), decode.get());
  std::copy(colour.begin(), colour.end(), matte.get());
  TesselContainer image = nullptr;
  ASSERT_EQ(Get<NewImageProc>("GrafonNewImageInterface", "NewImage", "GrafonNewImageProcV6")(
                &image, Space(1), reinterpret_cast<intptr_t>(bounds), 32, buffer, 8, 0,
                reinterpret_cast<intptr_t>(decode.get()), 0, nullptr,
                reinterpret_cast<intptr_t>(matte.get())),
            nullptr);
  Get<BufferReleaseProc>("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc")(
      buffer);
  held_.push_back(image);
  decode.reset();
  matte.reset();
  using GetFloats = const float* (*)(TesselContainer);
  const float* kept = Get<GetFloats>("GrafonImageInterface", "GetDecode", "GrafonImageGetDecode")(image);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::vector<float>(kept, kept + 8), pairs);
  const float* keptMatte =
      Get<GetFloats>("GrafonImageInterface", "GetMatteColor", "GrafonImageGetMatteColor")(image);
  ASSERT_NE(keptMatte, nullptr);
  EXPECT_EQ(std::vector<float>(keptMatte, keptMatte + 3), colour);
}

// A picture pulled whole for drawing lends its rows when they lie as a fill keeps them, held past
// the image's release; rows with a padded stride are copied packed, as a fill without lending
// gets them.
TEST_F(RasterStandIn, PulledPicturesLendRowsOnlyWhenTheyLieAsAFillKeepsThem) {
  for (const intptr_t stride : {9, 12}) {
    SCOPED_TRACE(stride);
    std::vector<uint8_t> memory(static_cast<size_t>(stride) * 2);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + 1);
    TesselSharedBuff buffer = Get<NewBufferProc>("TesselSharedBuffInterface", "NewBuffer",
                                                 "TesselSharedBuffNewBufferV2Proc")(
        memory.size(), memory.data(), nullptr, 0);
    const int32_t bounds[4] = {0, 0, 3, 2};
    TesselContainer image = nullptr;
    ASSERT_EQ(Get<NewImageProc>("GrafonNewImageInterface", "NewImage", "GrafonNewImageProcV6")(
                  &image, Space(1), reinterpret_cast<intptr_t>(bounds), 24, buffer, stride, 0, 0, 0,
                  nullptr, 0),
              nullptr);
    Get<BufferReleaseProc>("TesselSharedBuffInterface", "Release",
                           "TesselSharedBuffReleaseProc")(buffer);
    std::string packed;
    for (int y = 0; y < 2; ++y)
      packed.append(reinterpret_cast<const char*>(memory.data()) + y * stride, 9);
    GrafonImageFill copied, lent;
    ASSERT_TRUE(grafon::PullImage(image, &copied));
    ASSERT_TRUE(grafon::PullImage(image, &lent, true));
    const auto live = GrafonAuditLiveObjects();
    Release(image);
    // The lent rows keep their image.
    EXPECT_EQ(GrafonAuditLiveObjects(), stride == 9 ? live : live - 1);
    EXPECT_EQ(copied.bytes, packed);
    EXPECT_TRUE(copied.lent.empty());
    EXPECT_EQ(lent.rowsDelivered, 2);
    EXPECT_EQ(!lent.lent.empty(), stride == 9);
    EXPECT_EQ(lent.bytes.empty(), stride == 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent.Row(0, 9)), 18), packed);
  }
}

// A client producer's tiles: images over memory, each a band of whole rows, handed out in the
// given order. The producer keeps its own reference to everything it hands out.
struct BandProducer {
  std::vector<TesselContainer> bands;
  size_t next = 0;
  std::vector<TesselContainer> made;
  TesselGetProcFn getProc = nullptr;
  // Called with each band's index before the band is handed out.
  std::function<void(size_t)> beforeBand;
  template <class Proc>
  Proc Get(const char* interfaceName, const char* member, const char* procType) {
    return reinterpret_cast<Proc>(getProc(interfaceName, member, procType));
  }
  static TesselErr NextTile(void* client, TesselContainer* out) {
    auto* p = static_cast<BandProducer*>(client);
    *out = nullptr;
    if (p->next >= p->bands.size()) return nullptr;
    if (p->beforeBand) p->beforeBand(p->next);
    TesselErr error = p->Get<GrafonNewVirtualImageTileProc>(
        "GrafonNewVirtualImageInterface", "NewVirtualImageTile",
        "GrafonNewVirtualImageTileProcV2")(out, p->bands[p->next++], 0, 0);
    if (*out) p->made.push_back(*out);
    return error;
  }
  static TesselErr NewIterator(void* client, TesselContainer, intptr_t, intptr_t, intptr_t,
                               intptr_t, intptr_t, TesselContainer*, TesselContainer* iterator,
                               intptr_t*) {
    auto* p = static_cast<BandProducer*>(client);
    p->next = 0;
    TesselErr error = p->Get<GrafonNewVirtualImageIteratorProc>(
        "GrafonNewVirtualImageInterface", "NewVirtualImageIterator",
        "GrafonNewVirtualImageIteratorProc")(iterator, client, &NextTile, nullptr);
    if (*iterator) p->made.push_back(*iterator);
    return error;
  }
};

// A picture pulled whole from a producer lends its rows when they come in one whole-width band;
// bands after the first are copied, and so are the rows lent before them, since a producer may
// read the next band into the buffer of the last (it slides one band buffer down the picture).
// The rows nothing delivered are zeros, and the rows read the same whichever way they came.
TEST_F(RasterStandIn, PulledPicturesLendOnlyAWholeBandAndCopyBandsThatReuseABuffer) {
  constexpr int kWidth = 3, kHeight = 6, kRow = 9;
  std::vector<uint8_t> memory(kRow * kHeight);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + 1);
  // The one buffer every band of a sliding producer comes in.
  std::vector<uint8_t> slide(kRow * kHeight);
  bool sliding = false;
  auto band = [&](int first, int count) {
    uint8_t* rows = sliding ? slide.data() : memory.data() + kRow * first;
    TesselSharedBuff buffer = Get<NewBufferProc>("TesselSharedBuffInterface", "NewBuffer",
                                                 "TesselSharedBuffNewBufferV2Proc")(
        static_cast<size_t>(kRow * count), rows, nullptr, 0);
    const int32_t bounds[4] = {0, first, kWidth, first + count};
    TesselContainer image = nullptr;
    EXPECT_EQ(Get<NewImageProc>("GrafonNewImageInterface", "NewImage", "GrafonNewImageProcV6")(
                  &image, Space(1), reinterpret_cast<intptr_t>(bounds), 24, buffer, kRow, 0, 0,
                  0, nullptr, 0),
              nullptr);
    Get<BufferReleaseProc>("TesselSharedBuffInterface", "Release",
                           "TesselSharedBuffReleaseProc")(buffer);
    held_.push_back(image);
    return image;
  };
  const struct {
    std::vector<std::pair<int, int>> bands;  // first row, row count, in the order handed out
    bool sliding;
    bool lent;
    int delivered;
  } cases[] = {
      {{{0, 6}}, false, true, 6},
      {{{0, 6}}, true, true, 6},
      {{{0, 2}, {2, 3}, {5, 1}}, false, false, 6},
      {{{0, 2}, {2, 3}, {5, 1}}, true, false, 6},
      {{{2, 4}, {0, 2}}, false, false, 6},
      {{{2, 4}, {0, 2}}, true, false, 6},
      {{{0, 2}, {3, 3}}, false, false, 5},
      {{{0, 2}, {2, 2}}, false, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bands) + (c.sliding ? " sliding" : ""));
    BandProducer client;
    client.getProc = getProc_;
    sliding = c.sliding;
    for (const auto& [first, count] : c.bands) client.bands.push_back(band(first, count));
    if (sliding)
      client.beforeBand = [&](size_t k) {
        const auto [first, count] = c.bands[k];
        std::fill(slide.begin(), slide.end(), uint8_t{0xEE});
        std::copy_n(memory.begin() + kRow * first, kRow * count, slide.begin());
      };
    TesselContainer producer = nullptr, image = nullptr;
    ASSERT_EQ(Get<GrafonNewVirtualImageProducerProc>(
                  "GrafonNewVirtualImageInterface", "NewVirtualImageProducer",
                  "GrafonNewVirtualImageProducerProcV2")(&producer, &client,
                                                         &BandProducer::NewIterator, nullptr,
                                                         nullptr, nullptr),
              nullptr);
    const int32_t bounds[4] = {0, 0, kWidth, kHeight};
    ASSERT_EQ(Get<GrafonNewImageProducerProc>("GrafonNewImageInterface", "NewImageProducer",
                                              "GrafonNewImageProducerProcV2")(
                  &image, Space(1), producer, reinterpret_cast<intptr_t>(bounds), 24, kRow, 0, 0,
                  nullptr, 0),
              nullptr);
    GrafonImageFill fill;
    ASSERT_TRUE(grafon::PullImage(image, &fill, true));
    Release(image);
    Release(producer);
    for (TesselContainer made : client.made) Release(made);
    EXPECT_EQ(!fill.lent.empty(), c.lent);
    EXPECT_EQ(fill.rowsDelivered, c.delivered);
    std::vector<bool> given(kHeight, false);
    for (const auto& [first, count] : c.bands)
      for (int y = first; y < first + count; ++y) given[static_cast<size_t>(y)] = true;
    const std::string zeros(kRow, '\0');
    for (int y = 0; y < kHeight; ++y) {
      const std::string row(reinterpret_cast<const char*>(fill.Row(y, kRow)), kRow);
      if (!c.lent && y >= static_cast<int>(fill.bytes.size() / kRow)) continue;  // past the rows
      EXPECT_EQ(row, given[static_cast<size_t>(y)]
                         ? std::string(reinterpret_cast<const char*>(memory.data()) + kRow * y, kRow)
                         : zeros)
          << y;
    }
  }
}
