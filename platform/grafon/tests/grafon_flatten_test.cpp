// The stand-in's compositor and flattener: raster ports blend, knock out, draw images (Decode,
// stencils) and soft masks; ShowPageB composites only the regions transparency touches, keeps
// the rest as vector marks (text above the regions, or drawn into them as glyphs when a
// transparent mark covers it), honours the level, the image size limit, tiles and cancellation,
// composites overprint unless the settings keep it for the printer, and prints a region it
// cannot composite opaque with a warning.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_bezier_path.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_flattener.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_record_image.h"
#include "platform/hueko/hueko.h"

namespace {

using NewImageProc = TesselErr (*)(TesselContainer* out, TesselContainer cs, intptr_t bounds,
                                   intptr_t bitsPerPixel, void* buffer, intptr_t bytesPerRow,
                                   intptr_t encoding, intptr_t decode, intptr_t chroma,
                                   TesselContainer opi, intptr_t matte);
using NewImagePortProc = TesselContainer (*)(TesselContainer image, TesselErr* error);
using NewConstantProc = TesselErr (*)(TesselContainer* out, TesselContainer cs, intptr_t values);
using NewImageServerProc = TesselErr (*)(TesselContainer* out, TesselContainer image,
                                         intptr_t matrix, intptr_t options);
using NewSoftMaskProc = TesselErr (*)(TesselContainer* out, TesselContainer list, intptr_t matrix,
                                      intptr_t bbox, intptr_t value, TesselContainer space,
                                      intptr_t backdrop, TesselContainer transfer);
using BufferReleaseProc = void (*)(TesselSharedBuff buffer);
using NewClientProgressProc = TesselProgress (*)(void* object, TesselClientProgressUpdateProc update,
                                                 TesselClientDeleteProc deleteProc);
using ProgressReleaseProc = void (*)(TesselProgress progress);


// The colour engine, through which process colours reach the raster ports' RGB.
struct ColourEngine {
  explicit ColourEngine(TesselGetProcFn getProc) { started = HuekoStart(getProc, 0) == 1; }
  ~ColourEngine() { HuekoStop(); }
  bool started;
};

class FlattenTest : public ::testing::Test {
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
    GrafonTestClearHooks();
    EXPECT_EQ(GrafonAuditLiveRasterPorts(), 0);
    EXPECT_EQ(GrafonAuditLiveDisplayLists(), 0);
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  template <class Proc>
  Proc Get(const char* interfaceName, const char* member, const char* procType) {
    return reinterpret_cast<Proc>(getProc_(interfaceName, member, procType));
  }
  template <class Proc>
  Proc Method(TesselContainer c, const char* member, const char* procType) {
    auto getMethod =
        Get<TesselGetMethodV3Proc>("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc");
    TesselAtom m = TesselStringAtomNew(member);
    TesselAtom t = TesselStringAtomNew(procType);
    void* method = nullptr;
    Drop(getMethod(&method, c, m, t, 1));
    TesselStringAtomDelete(m);
    TesselStringAtomDelete(t);
    EXPECT_NE(method, nullptr) << member;
    return reinterpret_cast<Proc>(method);
  }
  void Release(TesselContainer c) {
    Get<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                    "TesselReleaseContainerProc")(c);
  }
  // The error's message, the error released ("" for none).
  std::string Message(TesselErr e) {
    if (!e) return "";
    TesselAtom text = Get<TesselErrorGetMessageProc>("TesselErrorInterface", "GetErrorMessage",
                                                     "TesselErrorGetMessageProc")(e);
    const char* chars = text ? TesselStringAtomText(text) : nullptr;
    std::string message = chars ? chars : "error";
    Drop(e);
    return message;
  }
  void Drop(TesselErr e) {
    if (e)
      Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc")(e);
  }
  TesselContainer Keep(TesselContainer c) {
    held_.push_back(c);
    return c;
  }
  TesselContainer Space(int32_t family) {
    TesselContainer out = nullptr;
    Drop(Get<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace",
                                          "GrafonNewColorSpaceBaseProcV5")(&out, family, 0));
    return Keep(out);
  }
  TesselContainer Colour(int32_t family, std::vector<float> values) {
    TesselContainer out = nullptr;
    Drop(Get<NewConstantProc>("GrafonNewPaintInterface", "NewConstantServer",
                              "GrafonNewConstantServerProcV3")(
        &out, Space(family), reinterpret_cast<intptr_t>(values.data())));
    return Keep(out);
  }
  // An image over memory (rows padded to 4 bytes) of the family.
  // The samples start offset bytes into the memory.
  TesselContainer Image(std::vector<uint8_t>& memory, int32_t family, int32_t bitsPerPixel,
                        int32_t width, int32_t height, const float* decode = nullptr,
                        size_t offset = 0) {
    const intptr_t row = (bitsPerPixel * width + 31) / 32 * 4;
    TesselSharedBuff buffer = Get<TesselSharedBuffNewBufferV2Proc>(
        "TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc")(
        static_cast<size_t>(row * height), memory.data() + offset, nullptr, 0);
    const int32_t bounds[4] = {0, 0, width, height};
    TesselContainer image = nullptr;
    Drop(Get<NewImageProc>("GrafonNewImageInterface", "NewImage", "GrafonNewImageProcV6")(
        &image, Space(family), reinterpret_cast<intptr_t>(bounds), bitsPerPixel, buffer, row, 0,
        reinterpret_cast<intptr_t>(decode), 0, nullptr, 0));
    Get<BufferReleaseProc>("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc")(
        buffer);
    return Keep(image);
  }
  // An image server placing the image on the unit square, top row first (options 4: smoothed).
  TesselContainer ImageServer(TesselContainer image, int32_t width, int32_t height,
                              intptr_t options = 0) {
    const float m[6] = {1.0f / width, 0, 0, -1.0f / height, 0, 1};
    TesselContainer out = nullptr;
    Drop(Get<NewImageServerProc>("GrafonNewPaintInterface", "NewImageServer",
                                 "GrafonNewImageServerProcV3")(
        &out, image, reinterpret_cast<intptr_t>(m), options));
    return Keep(out);
  }
  // A raster port over 20 x 20 RGB pixels, y up.
  TesselContainer RasterPort(std::vector<uint8_t>& memory) {
    TesselErr error = nullptr;
    TesselContainer port = Get<NewImagePortProc>("GrafonNewRasterPortInterface", "NewImagePort",
                                                 "GrafonRasterPortNewImagePortV3Proc")(
        Image(memory, 1, 24, 20, 20), &error);
    Drop(error);
    const float m[6] = {1, 0, 0, -1, 0, 20};
    Drop(Method<GrafonPortMatrixProc>(port, "SetMatrix", "GrafonGStatePortSetMatrixProc")(port, m));
    return port;
  }

  // Drawing calls made through the container's methods, for any kind of port.
  void Rect(TesselContainer port, float x0, float y0, float x1, float y1) {
    Drop(Method<GrafonPortProc>(port, "NewPath", "GrafonPortNewPathProc")(port));
    Drop(Method<GrafonPortRectProc>(port, "Rect", "GrafonPortRectProc")(port, x0, y0, x1, y1));
  }
  void Fill(TesselContainer port, TesselContainer colour, float x0, float y0, float x1, float y1) {
    SetColour(port, colour);
    Rect(port, x0, y0, x1, y1);
    Drop(Method<GrafonPortProc>(port, "Fill", "GrafonPortFillProcV2")(port));
  }
  void SetColour(TesselContainer port, TesselContainer colour, const float* matrix = nullptr) {
    Drop(Method<GrafonPortServerProc>(port, "SetColorServer", "GrafonPortSetColorServerProcV4")(
        port, colour, matrix, 0));
  }
  void SetAlphaServer(TesselContainer port, TesselContainer server) {
    Drop(Method<GrafonPortServerProc>(port, "SetAlphaServer", "GrafonPortSetAlphaServerProcV4")(
        port, server, nullptr, 0));
  }
  // A 20 by 20 white raster port filled blue through a luminosity mask whose group fills rect
  // with a gray level over a gray backdrop; the form's matrix and box are optional.
  std::vector<uint8_t> BlueThroughMask(const std::array<float, 4>& rect, float gray,
                                       const float* matrix, const float* box, float backdrop) {
    std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
    TesselContainer port = RasterPort(memory);
    if (TesselContainer mask = MaskServer(rect, gray, matrix, box, backdrop))
      SetAlphaServer(port, mask);
    Fill(port, Colour(1, {0, 0, 1}), 0, 0, 20, 20);
    Release(port);
    return memory;
  }
  // A luminosity mask server (kept) whose group fills rect with a gray level over a gray backdrop.
  TesselContainer MaskServer(const std::array<float, 4>& rect, float gray, const float* matrix,
                             const float* box, float backdrop) {
    TesselContainer list = nullptr;
    TesselContainer over = Keep(GrafonNewTestPort(4, 0));
    Drop(Get<GrafonDisplayListPortNewPortProc>("GrafonDisplayListPortInterface", "NewPort",
                                               "GrafonDisplayListPortNewPortProcV7")(&list, over,
                                                                                     0));
    Fill(list, Colour(0, {gray}), rect[0], rect[1], rect[2], rect[3]);
    TesselContainer mask = nullptr;
    Drop(Get<NewSoftMaskProc>("GrafonNewPaintInterface", "NewSoftMaskServer",
                              "GrafonNewSoftMaskServerProcV2")(
        &mask, list, reinterpret_cast<intptr_t>(matrix), reinterpret_cast<intptr_t>(box), 0,
        Space(0), reinterpret_cast<intptr_t>(&backdrop), nullptr));
    Release(list);
    EXPECT_NE(mask, nullptr);
    return mask ? Keep(mask) : nullptr;
  }
  // A luminosity mask server (kept) whose group draws the picture server over (0, 0) to
  // (side, side).
  TesselContainer PictureMaskServer(TesselContainer picture, int side) {
    TesselContainer list = nullptr;
    TesselContainer over = Keep(GrafonNewTestPort(4, 0));
    Drop(Get<GrafonDisplayListPortNewPortProc>("GrafonDisplayListPortInterface", "NewPort",
                                               "GrafonDisplayListPortNewPortProcV7")(&list, over,
                                                                                     0));
    DrawPicture(list, picture, side);
    TesselContainer mask = nullptr;
    const float backdrop = 0;
    Drop(Get<NewSoftMaskProc>("GrafonNewPaintInterface", "NewSoftMaskServer",
                              "GrafonNewSoftMaskServerProcV2")(
        &mask, list, 0, 0, 0, Space(0), reinterpret_cast<intptr_t>(&backdrop), nullptr));
    Release(list);
    EXPECT_NE(mask, nullptr);
    return mask ? Keep(mask) : nullptr;
  }
  void Alpha(TesselContainer port, float alpha) {
    Drop(Method<GrafonPortSetAlphaProc>(port, "SetAlpha", "GrafonPortSetAlphaProc")(port, alpha, 0));
  }
  void Blend(TesselContainer port, int32_t mode) {
    Drop(Method<GrafonPortIntProc>(port, "SetBlendingMode", "GrafonPortSetBlendingModeProc")(port,
                                                                                          mode));
  }
  void Call(TesselContainer port, const char* member, const char* procType) {
    Drop(Method<GrafonPortProc>(port, member, procType)(port));
  }
  void Group(TesselContainer port, uint8_t isolated, uint8_t knockout) {
    const float box[4] = {0, 0, 20, 20};
    Drop(Method<GrafonPortStartTransparencyGroupProc>(port, "StartTransparencyGroup",
                                                      "GrafonPortStartTransparencyGroupProcV2")(
        port, box, nullptr, isolated, knockout));
  }
  void Show(TesselContainer port) {
    // Any object stands for the text: ports only pass it on.
    Drop(Method<GrafonPortShowProc>(port, "Show", "GrafonPortShowProcV5")(port, Space(0), 1,
                                                                          nullptr));
  }

  TesselContainer Settings(intptr_t options, float resolution) {
    TesselContainer out = nullptr;
    Drop(Get<GrafonFlatSettingsNewProc>("GrafonFlatSettingsInterface", "NewSettings",
                                        "GrafonFlatSettingsNewSettingsProc")(
        options, 150, resolution, 2, 800, 36, 0, &out));
    return Keep(out);
  }
  TesselContainer FlatPort(TesselContainer settings, const float* page) {
    TesselContainer out = nullptr;
    Drop(Get<GrafonNewFlatPortProc>("GrafonFlatteningPortInterface", "NewFlatPort",
                                    "GrafonFlatteningPortNewPortProc")(
        reinterpret_cast<intptr_t>(settings), 0, reinterpret_cast<intptr_t>(page), &out));
    return out;
  }
  TesselErr ShowPageB(TesselContainer flat, TesselContainer target,
                      TesselProgress progress = nullptr) {
    return Get<GrafonFlatteningPortShowPageBProc>("GrafonFlatteningPortInterface", "ShowPageB",
                                                  "GrafonFlatteningPortShowPageBProcV2")(
        flat, reinterpret_cast<intptr_t>(target), reinterpret_cast<intptr_t>(progress));
  }
  // The CMYK images the flattener sends while it shows the page into target.
  std::vector<std::string> CMYKImagesOf(TesselContainer flat, TesselContainer target) {
    std::vector<std::string> images;
    GrafonTestObserveImageFills(
        [](TesselContainer, const GrafonImageFill& fill, void* data) {
          if (fill.family == 2 && fill.components == 4)
            static_cast<std::vector<std::string>*>(data)->push_back(fill.bytes);
        },
        &images);
    EXPECT_EQ(Message(ShowPageB(flat, target)), "");
    GrafonTestObserveImageFills(nullptr, nullptr);
    return images;
  }
  // The inks of pixel (x, 10) of a 20 x 20 CMYK image.
  static std::vector<int> InksAt(const std::string& image, int x) {
    const auto* p = reinterpret_cast<const uint8_t*>(image.data() + 4 * (10 * 20 + x));
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  }
  // Boxes (x0, y0, x1, y1) filled in RGB colours at half opacity, in order.
  struct HalfBox {
    float box[4];
    std::vector<float> rgb;
  };
  void HalfFills(TesselContainer flat, const std::vector<HalfBox>& boxes) {
    Call(flat, "GSave", "GrafonPortGSaveProc");
    Alpha(flat, 0.5f);
    for (const HalfBox& b : boxes)
      Fill(flat, Colour(1, b.rgb), b.box[0], b.box[1], b.box[2], b.box[3]);
    Call(flat, "GRestore", "GrafonPortGRestoreProc");
  }
  // A blue stroke of the given width across a red and a green half-transparent box side by side
  // (40 to 80 and 80 to 120, 20 to 60): one region, which composites the stroke.
  void StrokeUnderTwoHalfBoxes(TesselContainer flat, float width) {
    SetColour(flat, Colour(1, {0, 0, 1}));
    Drop(Method<GrafonPortRealProc>(flat, "SetLineWidth", "GrafonPortSetLineWidthProc")(flat,
                                                                                        width));
    Call(flat, "NewPath", "GrafonPortNewPathProc");
    Drop(Method<GrafonPortPointProc>(flat, "MoveTo", "GrafonPortMoveToProc")(flat, 10, 40));
    Drop(Method<GrafonPortPointProc>(flat, "LineTo", "GrafonPortLineToProc")(flat, 190, 40));
    Call(flat, "Stroke", "GrafonPortStrokeProcV2");
    HalfFills(flat, {{{40, 20, 80, 60}, {1, 0, 0}}, {{80, 20, 120, 60}, {0, 1, 0}}});
  }
  // The page of the flattener cases: a green box apart, a blue box, a half-transparent red box
  // over its corner, a text show over everything.
  void DrawPage(TesselContainer flat) {
    Fill(flat, Colour(1, {0, 1, 0}), 150, 10, 190, 50);
    Fill(flat, Colour(1, {0, 0, 1}), 10, 10, 50, 50);
    Call(flat, "GSave", "GrafonPortGSaveProc");
    Alpha(flat, 0.5f);
    Fill(flat, Colour(1, {1, 0, 0}), 40, 20, 80, 60);
    Call(flat, "GRestore", "GrafonPortGRestoreProc");
    Show(flat);
  }
  // The Gold spot colour at a tint: over DeviceCMYK, 0 0.3 1 0.1 at full tint.
  TesselContainer Gold(float tint) {
    if (!gold_) {
      const float unit[2] = {0, 1};
      const float full[4] = {0, 0.3f, 1, 0.1f};
      const GrafonExponentialParams params = {nullptr, full, 1.0f};
      TesselContainer function = nullptr;
      Drop(Get<GrafonNewFunctionProc>("GrafonNewFunctionInterface", "NewInterpFunction",
                                      "GrafonNewInterpFunctionProcV3")(&function, 1, unit, 4,
                                                                       nullptr, &params));
      TesselAtom name = TesselStringAtomNew("Gold");
      Drop(Get<GrafonNewSeparation2ColorSpaceProc>("GrafonNewColorSpaceInterface",
                                                   "NewSeparation2ColorSpace",
                                                   "GrafonNewColorSpaceSeparation2ProcV5")(
          &gold_, reinterpret_cast<intptr_t>(name), Space(2), Keep(function), 1, 0, 0.0f));
      TesselStringAtomDelete(name);
      Keep(gold_);
    }
    TesselContainer out = nullptr;
    Drop(Get<NewConstantProc>("GrafonNewPaintInterface", "NewConstantServer",
                              "GrafonNewConstantServerProcV3")(&out, gold_,
                                                               reinterpret_cast<intptr_t>(&tint)));
    return Keep(out);
  }
  // The samples of a side x side CMYK picture of side² colours (side at most 256): cyan and
  // magenta ramps across and down.
  static std::vector<uint8_t> CMYKRamp(int side) {
    std::vector<uint8_t> samples;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        samples.insert(samples.end(),
                       {static_cast<uint8_t>(x * 256 / side), static_cast<uint8_t>(y * 256 / side),
                        static_cast<uint8_t>(x ^ y), 0});
    return samples;
  }
  // A side x side CMYK picture over (0, 0) to (side, side), its first row at the top.
  void DrawCMYKPicture(TesselContainer port, std::vector<uint8_t>& samples, int side) {
    DrawPicture(port, ImageServer(Image(samples, 2, 32, side, side), side, side), side);
  }
  // An image server's picture over (0, 0) to (side, side).
  void DrawPicture(TesselContainer port, TesselContainer picture, int side) {
    Call(port, "GSave", "GrafonPortGSaveProc");
    const float place[6] = {static_cast<float>(side), 0, 0, static_cast<float>(side), 0, 0};
    Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, place));
    SetColour(port, picture);
    Rect(port, 0, 0, 1, 1);
    Call(port, "Fill", "GrafonPortFillProcV2");
    Call(port, "GRestore", "GrafonPortGRestoreProc");
  }
  void Overprint(TesselContainer port, int32_t on, int32_t mode) {
    Drop(Method<GrafonPortIntProc>(port, "SetOverPrint", "GrafonPortSetOverPrintProc")(port, on));
    Drop(Method<GrafonPortIntProc>(port, "SetOverPrintMode", "GrafonPortSetOverPrintModeProc")(
        port, mode));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TesselGetProcFn getProc_ = nullptr;
  std::vector<TesselContainer> held_;
  TesselContainer gold_ = nullptr;
};

}  // namespace

TEST_F(FlattenTest, RasterPortsBlendKnockOutAndDrawImagesAndMasks) {
  std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
  TesselContainer port = RasterPort(memory);
  // Row y = 18..20: yellow, then cyan multiplied over it gives green.
  Fill(port, Colour(1, {1, 1, 0}), 0, 18, 20, 20);
  Blend(port, 1);
  Fill(port, Colour(1, {0, 1, 1}), 0, 18, 10, 20);
  Blend(port, 3);  // Difference of white over yellow is blue.
  Fill(port, Colour(1, {1, 1, 1}), 10, 18, 20, 20);
  Blend(port, 0);
  // Rows 14..16: a knockout group of two half-alpha fills: where they overlap the later one
  // replaces the earlier inside the group.
  Group(port, 1, 1);
  Alpha(port, 0.5f);
  Fill(port, Colour(1, {1, 0, 0}), 0, 14, 12, 16);
  Fill(port, Colour(1, {0, 0, 1}), 8, 14, 20, 16);
  Call(port, "EndTransparencyGroup", "GrafonPortEndTransparencyGroupProcV2");
  Alpha(port, 1);
  // Rows 10..12: a 2 x 1 RGB image with inverted Decode placed over x 0..20.
  std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0};
  const float invert[6] = {1, 0, 1, 0, 1, 0};
  TesselContainer picture = ImageServer(Image(rgb, 1, 24, 2, 1, invert), 2, 1);
  Call(port, "GSave", "GrafonPortGSaveProc");
  const float place[6] = {20, 0, 0, 2, 0, 10};
  Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, place));
  SetColour(port, picture);
  Rect(port, 0, 0, 1, 1);
  Call(port, "Fill", "GrafonPortFillProcV2");
  Call(port, "GRestore", "GrafonPortGRestoreProc");
  // Rows 6..8: a 1-bit stencil 0 1 (paints where 0) in black, then an 8-bit soft-mask image of
  // 0 and 255 under a red fill.
  std::vector<uint8_t> stencil = {0x40, 0, 0, 0};
  std::vector<uint8_t> soft = {0, 255, 0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    Call(port, "GSave", "GrafonPortGSaveProc");
    const float at[6] = {20, 0, 0, 2, 0, pass == 0 ? 6.0f : 2.0f};
    Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, at));
    SetColour(port, Colour(1, {pass == 0 ? 0.0f : 1.0f, 0, 0}));
    SetAlphaServer(port, ImageServer(pass == 0 ? Image(stencil, 0, 1, 2, 1)
                                               : Image(soft, 0, 8, 2, 1),
                                     2, 1));
    Rect(port, 0, 0, 1, 1);
    Call(port, "Fill", "GrafonPortFillProcV2");
    Call(port, "GRestore", "GrafonPortGRestoreProc");
  }
  Release(port);
  auto px = [&](int x, int yUp) {
    const uint8_t* p = &memory[3 * ((19 - yUp) * 20 + x)];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const struct {
    const char* what;
    int x, y;
    std::vector<int> rgb;
  } cases[] = {
      {"multiply", 5, 19, {0, 255, 0}},
      {"difference", 15, 19, {0, 0, 255}},
      {"knockout: red alone", 4, 15, {255, 128, 128}},
      {"knockout: blue replaces red", 10, 15, {128, 128, 255}},
      {"decode inverts", 5, 11, {0, 255, 255}},
      {"decode inverts", 15, 11, {255, 0, 255}},
      {"stencil paints at 0", 5, 7, {0, 0, 0}},
      {"stencil masks at 1", 15, 7, {255, 255, 255}},
      {"soft mask 0", 5, 3, {255, 255, 255}},
      {"soft mask 1", 15, 3, {255, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::vector<int> got = px(c.x, c.y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.rgb[i], 2) << c.what;
  }
}

// A picture of one colour paints what a fill of that colour paints, pixel for pixel, smoothed or
// not, turned and scaled, from RGB samples and from 1-bit gray; as a soft mask it masks as a
// picture of the same value with one pixel other masks everywhere but near that pixel.
TEST_F(FlattenTest, PicturesOfOneColourPaintAsTheirColour) {
  const float place[6] = {14, 5, -4, 9, 5, 2};  // turned, sheared and scaled
  auto paint = [&](TesselContainer colour, TesselContainer alpha) {
    std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
    TesselContainer port = RasterPort(memory);
    Call(port, "GSave", "GrafonPortGSaveProc");
    Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, place));
    SetColour(port, colour);
    if (alpha) SetAlphaServer(port, alpha);
    Rect(port, 0, 0, 1, 1);
    Call(port, "Fill", "GrafonPortFillProcV2");
    Call(port, "GRestore", "GrafonPortGRestoreProc");
    Release(port);
    return memory;
  };
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 8 * 5; ++i) rgb.insert(rgb.end(), {51, 153, 204});  // rows of 24 bytes
  std::vector<uint8_t> ink(4 * 6, 0x00);  // 1-bit gray 0 throughout, rows of 4 bytes
  for (intptr_t options : {0, 4}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(paint(ImageServer(Image(rgb, 1, 24, 8, 5), 8, 5, options), nullptr),
              paint(Colour(1, {0.2f, 0.6f, 0.8f}), nullptr));
    EXPECT_EQ(paint(ImageServer(Image(ink, 0, 1, 30, 6), 30, 6, options), nullptr),
              paint(Colour(1, {0, 0, 0}), nullptr));
  }
  // Masks: 8-bit levels of 128, the second with its last pixel 255.
  std::vector<uint8_t> level(8 * 8, 128), marked = level;
  marked.back() = 255;
  const std::vector<uint8_t> even =
      paint(Colour(1, {1, 0, 0}), ImageServer(Image(level, 0, 8, 8, 8), 8, 8, 4));
  const std::vector<uint8_t> odd =
      paint(Colour(1, {1, 0, 0}), ImageServer(Image(marked, 0, 8, 8, 8), 8, 8, 4));
  size_t alike = 0;
  for (size_t i = 0; i < even.size(); ++i) alike += even[i] == odd[i] ? 1 : 0;
  EXPECT_GT(alike, even.size() * 9 / 10);
  EXPECT_NE(even, odd);
}

// An 8-bit soft-mask image masks as the same values in 16 bits do, whether its rows are as long
// as a coverage surface's (which is then laid over the samples) or not, its samples placed where
// a surface can lie over them or not, plain or through a Decode.
TEST_F(FlattenTest, EightBitMaskImagesMaskAsTheirValuesDo) {
  const float place[6] = {14, 5, -4, 9, 5, 2};
  auto paint = [&](TesselContainer alpha) {
    std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
    TesselContainer port = RasterPort(memory);
    Call(port, "GSave", "GrafonPortGSaveProc");
    Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, place));
    SetColour(port, Colour(1, {1, 0, 0}));
    SetAlphaServer(port, alpha);
    Rect(port, 0, 0, 1, 1);
    Call(port, "Fill", "GrafonPortFillProcV2");
    Call(port, "GRestore", "GrafonPortGRestoreProc");
    Release(port);
    return memory;
  };
  const float plain[2] = {0, 1}, inverted[2] = {1, 0};
  for (const int width : {8, 12, 7})
    for (const float* decode : {static_cast<const float*>(nullptr), plain, inverted}) {
      SCOPED_TRACE(width);
      const int height = 6;
      const int row8 = (width + 3) / 4 * 4, row16 = (2 * width + 3) / 4 * 4;
      std::vector<uint8_t> eight(static_cast<size_t>(row8 * height));
      std::vector<uint8_t> sixteen(static_cast<size_t>(row16 * height));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const auto v = static_cast<uint8_t>((y * width + x) * 37);
          eight[static_cast<size_t>(y * row8 + x)] = v;
          sixteen[static_cast<size_t>(y * row16 + 2 * x)] = v;
          sixteen[static_cast<size_t>(y * row16 + 2 * x + 1)] = v;
        }
      const std::vector<uint8_t> got =
          paint(ImageServer(Image(eight, 0, 8, width, height, decode), width, height));
      EXPECT_EQ(got,
                paint(ImageServer(Image(sixteen, 0, 16, width, height, decode), width, height)));
      EXPECT_NE(got, std::vector<uint8_t>(got.size(), 0xFF));
      // Samples placed where a coverage surface cannot lie over them.
      std::vector<uint8_t> shifted(1, 0);
      shifted.insert(shifted.end(), eight.begin(), eight.end());
      EXPECT_EQ(got,
                paint(ImageServer(Image(shifted, 0, 8, width, height, decode, 1), width, height)));
    }
}

TEST_F(FlattenTest, LuminositySoftMaskServerMasksThroughItsGroup) {
  // The mask's group: white over the left half, black elsewhere (the backdrop).
  const std::vector<uint8_t> memory = BlueThroughMask({0, 0, 10, 20}, 1, nullptr, nullptr, 0);
  EXPECT_EQ(memory[3 * (10 * 20 + 5) + 0], 0);    // white in the mask: painted
  EXPECT_EQ(memory[3 * (10 * 20 + 15) + 0], 255);  // black: untouched
  // Mid-gray in the mask: half the blue over the white.
  const std::vector<uint8_t> half = BlueThroughMask({0, 0, 10, 20}, 0.5f, nullptr, nullptr, 0);
  EXPECT_NEAR(half[3 * (10 * 20 + 5) + 0], 127, 1);
  EXPECT_EQ(half[3 * (10 * 20 + 5) + 2], 255);
  EXPECT_EQ(half[3 * (10 * 20 + 15) + 0], 255);
}

// A mask is made when a mark first paints through it (the content sets it again after every cm),
// as it stood when it was set: placed by the matrix then in force, replaced by a later one,
// restored with the state (made or not), ending with a group it was set in, removed.
TEST_F(FlattenTest, ASoftMaskPaintsAsItStoodWhenItWasSet) {
  const TesselContainer left = MaskServer({0, 0, 10, 20}, 1, nullptr, nullptr, 0);
  const TesselContainer right = MaskServer({10, 0, 20, 20}, 1, nullptr, nullptr, 0);
  ASSERT_TRUE(left && right);
  const float shift[6] = {1, 0, 0, 1, 10, 0};
  const auto concat = [&](TesselContainer port) {
    Drop(Method<GrafonPortMatrixProc>(port, "Concat", "GrafonPortConcatProc")(port, shift));
  };
  const auto remove = [&](TesselContainer port) {
    Call(port, "RemoveAlphaServer", "GrafonPortRemoveAlphaServerProc");
  };
  struct Case {
    const char* name;
    std::function<void(TesselContainer)> steps;
    float fillFrom;  // the fill covers the port from here in the user space the steps leave
    bool leftPainted, rightPainted;
  };
  const std::vector<Case> cases = {
      {"placed as set", [&](auto port) { SetAlphaServer(port, left), concat(port); }, -10, true,
       false},
      {"replaced", [&](auto port) { SetAlphaServer(port, left), SetAlphaServer(port, right); }, 0,
       false, true},
      {"restored",
       [&](auto port) {
         SetAlphaServer(port, left);
         Call(port, "GSave", "GrafonPortGSaveProc");
         SetAlphaServer(port, right);
         Call(port, "GRestore", "GrafonPortGRestoreProc");
       },
       0, true, false},
      {"painted with before a restore",
       [&](auto port) {
         SetAlphaServer(port, left);
         Call(port, "GSave", "GrafonPortGSaveProc");
         Fill(port, Colour(1, {0, 0, 1}), 0, 0, 20, 20);
         Call(port, "GRestore", "GrafonPortGRestoreProc");
       },
       0, true, false},
      {"set in a group",
       [&](auto port) {
         SetAlphaServer(port, left);
         Group(port, 1, 0);
         SetAlphaServer(port, right);
         Call(port, "EndTransparencyGroup", "GrafonPortEndTransparencyGroupProcV2");
       },
       0, true, false},
      {"removed", [&](auto port) { SetAlphaServer(port, left), remove(port); }, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
    TesselContainer port = RasterPort(memory);
    c.steps(port);
    Fill(port, Colour(1, {0, 0, 1}), c.fillFrom, 0, c.fillFrom + 20, 20);
    Release(port);
    const auto red = [&](int x) { return memory[3 * (10 * 20 + x)]; };
    EXPECT_EQ(red(5), c.leftPainted ? 0 : 255);
    EXPECT_EQ(red(15), c.rightPainted ? 0 : 255);
  }
}

// A mask whose group lies in its form's box is drawn only there; past the box it is the
// backdrop's level, here white, so the fill shows through it.
TEST_F(FlattenTest, ASoftMaskPastItsFormBoxIsItsBackdrop) {
  // Black over the left half of the box, which the form's matrix puts at 5 to 15 each way.
  const float matrix[6] = {1, 0, 0, 1, 5, 5};
  const float box[4] = {0, 0, 10, 10};
  const std::vector<uint8_t> memory = BlueThroughMask({5, 5, 10, 15}, 0, matrix, box, 1);
  const auto red = [&](int x, int y) { return memory[3 * (y * 20 + x)]; };
  for (const auto& [x, y] : {std::pair{1, 1}, {18, 2}, {2, 18}, {18, 18}, {12, 10}})
    EXPECT_EQ(red(x, y), 0) << x << "," << y;  // white in the mask: painted
  EXPECT_EQ(red(7, 10), 255);                   // black: untouched
}

// A mask that is 0 past its form's box (a black backdrop) is kept only over the box, placed where
// the box lies: white over the box's left column masks there alone.
TEST_F(FlattenTest, AMaskOfNothingPastItsBoxMasksOnlyWhereTheBoxLies) {
  const float matrix[6] = {1, 0, 0, 1, 9, 9};
  const float box[4] = {0, 0, 2, 2};
  const std::vector<uint8_t> memory = BlueThroughMask({9, 9, 10, 11}, 1, matrix, box, 0);
  const auto red = [&](int x, int y) { return memory[3 * (y * 20 + x)]; };
  EXPECT_EQ(red(9, 9), 0);  // white in the mask: painted
  EXPECT_EQ(red(9, 10), 0);
  for (const auto& [x, y] : {std::pair{10, 9}, {10, 10}, {8, 9}, {5, 5}, {0, 0}, {19, 19}, {9, 12}})
    EXPECT_EQ(red(x, y), 255) << x << "," << y;  // black, or past the box: untouched
}

TEST_F(FlattenTest, OnlyTheTransparentRegionIsCompositedAndTextStaysAbove) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  DrawPage(flat);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const std::string trace = GrafonTestPortTrace(target);
  const GrafonFlattenReport report = GrafonTestLastFlatten();
  // One region, the red box grown to whole pixels at 72 dpi, made into a 40 x 40 image.
  ASSERT_EQ(report.regions.size(), 4u);
  EXPECT_EQ(report.regions, (std::vector<float>{40, 20, 80, 60}));
  EXPECT_EQ(report.images, 1);
  EXPECT_NE(trace.find("ImageFill colour 40 40 24 1 3"), std::string::npos) << trace;
  EXPECT_NE(trace.find("EOClip"), std::string::npos);
  // The green box stays a vector fill, the blue one is composited where the region takes it and
  // a vector fill elsewhere, the text a show above the region image.
  EXPECT_EQ(report.vectorMarks, 1);
  EXPECT_EQ(report.liftedMarks, 1);
  EXPECT_EQ(report.compositedMarks, 2);
  EXPECT_EQ(Count(trace, "Fill\n"), 3u) << trace;
  EXPECT_EQ(Count(trace, "Show "), 1u);
  EXPECT_GT(trace.find("Show "), trace.find("ImageFill"));
  // No transparency reaches the target.
  EXPECT_EQ(trace.find("SetAlpha 0.5"), std::string::npos);
  Release(target);
  Release(flat);
}

// Each mark's fate follows from the boxes it meets, wherever they lie: a box reaching far past
// the region, one at its corner, and one past both the region and the page's other boxes.
TEST_F(FlattenTest, MarksTakeTheFatesOfTheBoxesTheyMeetWhereverTheyLie) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  Fill(flat, Colour(1, {0, 0, 1}), 45, 25, 50, 30);    // under the next: composited
  Fill(flat, Colour(1, {0, 1, 1}), 48, 28, 200, 90);   // reaches into the region: composited
  HalfFills(flat, {{{40, 20, 80, 60}, {1, 0, 0}}});    // the region
  Fill(flat, Colour(1, {0, 1, 0}), 79, 59, 100, 100);  // over the region's corner: lifted
  Fill(flat, Colour(1, {1, 0, 1}), 95, 95, 110, 99);   // over the lifted one: lifted
  Fill(flat, Colour(1, {1, 1, 0}), 150, 5, 160, 10);   // over nothing: a vector
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const GrafonFlattenReport report = GrafonTestLastFlatten();
  EXPECT_EQ(report.regions, (std::vector<float>{40, 20, 80, 60}));
  EXPECT_EQ(report.compositedMarks, 3);
  EXPECT_EQ(report.liftedMarks, 2);
  EXPECT_EQ(report.vectorMarks, 1);
  Release(target);
  Release(flat);
}

// A translucent text, and an opaque one that a translucent box covers, whose outlines the raster
// ports cannot have (any object stands for them), are composited: the region goes out without
// them, then once more inside each text's glyphs (a text clip) as the text paints it.
TEST_F(FlattenTest, TextWithoutOutlinesIsCompositedInsideItsGlyphs) {
  const float page[4] = {0, 0, 100, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  Fill(flat, Colour(1, {0, 0, 1}), 10, 10, 60, 60);
  SetColour(flat, Colour(0, {0}));
  Show(flat);  // under the box below
  Call(flat, "GSave", "GrafonPortGSaveProc");
  Alpha(flat, 0.5f);
  Fill(flat, Colour(1, {1, 0, 0}), 20, 20, 50, 50);
  Show(flat);  // translucent
  Call(flat, "GRestore", "GrafonPortGRestoreProc");
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const std::string trace = GrafonTestPortTrace(target);
  const GrafonFlattenReport report = GrafonTestLastFlatten();
  EXPECT_EQ(report.textClips, 2);
  EXPECT_EQ(Count(trace, "TextClip "), 2u) << trace;
  EXPECT_EQ(Count(trace, "Show "), 0u) << trace;
  // Each clip stands between the region's own image and the pixels painted inside it.
  const size_t first = trace.find("ImageFill");
  const size_t clip = trace.find("TextClip ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, clip);
  EXPECT_NE(trace.find("ImageFill", clip), std::string::npos);
  EXPECT_EQ(trace.find("SetAlpha 0.5"), std::string::npos);
  Release(target);
  Release(flat);
}

// A region's images, of its piece and of the texts composited in it, come out the same when saved
// states in the page draw nothing (states, clips and paths that end inside them, option calls
// that undo each other, a state that leaves an open path alone: their replays leave them out); a
// saved state that draws is replayed.
TEST_F(FlattenTest, SavedStatesThatDrawNothingLeaveTheImagesAsTheyWere) {
  enum class Extra { None, Idle, Drawing };
  auto images = [&](Extra extra) {
    const float page[4] = {0, 0, 100, 100};
    TesselContainer flat = FlatPort(Settings(0, 72), page);
    EXPECT_NE(flat, nullptr);
    std::vector<std::string> made;
    if (!flat) return made;
    auto options = Method<GrafonPortOptionsProc>(flat, "PortOptions", "GrafonPortOptionsProcV2");
    auto block = [&](bool draws) {
      Call(flat, "GSave", "GrafonPortGSaveProc");
      options(flat, 2, 0x80000);
      Drop(Method<GrafonPortRealProc>(flat, "SetLineWidth", "GrafonPortSetLineWidthProc")(flat, 3));
      SetColour(flat, Colour(1, {0, 1, 0}));
      Rect(flat, 25, 12, 35, 58);
      Call(flat, "Clip", "GrafonPortClipProcV2");
      Call(flat, "NewPath", "GrafonPortNewPathProc");
      Call(flat, "GSave", "GrafonPortGSaveProc");
      Rect(flat, 25, 10, 35, 60);
      if (draws) Call(flat, "Fill", "GrafonPortFillProcV2");
      Call(flat, "NewPath", "GrafonPortNewPathProc");
      Call(flat, "GRestore", "GrafonPortGRestoreProc");
      options(flat, 3, 0x80000);
      Call(flat, "GRestore", "GrafonPortGRestoreProc");
      // A state that leaves alone the path open across it.
      Rect(flat, 5, 5, 95, 95);
      Call(flat, "GSave", "GrafonPortGSaveProc");
      SetColour(flat, Colour(1, {1, 1, 0}));
      Call(flat, "GRestore", "GrafonPortGRestoreProc");
      Call(flat, "NewPath", "GrafonPortNewPathProc");
    };
    Fill(flat, Colour(1, {0, 0, 1}), 10, 10, 60, 60);
    SetColour(flat, Colour(0, {0}));
    Show(flat);
    if (extra != Extra::None) block(extra == Extra::Drawing);
    Call(flat, "GSave", "GrafonPortGSaveProc");
    Alpha(flat, 0.5f);
    Fill(flat, Colour(1, {1, 0, 0}), 20, 20, 50, 50);
    Show(flat);
    Call(flat, "GRestore", "GrafonPortGRestoreProc");
    GrafonTestObserveImageFills(
        [](TesselContainer, const GrafonImageFill& fill, void* data) {
          static_cast<std::vector<std::string>*>(data)->push_back(fill.bytes);
        },
        &made);
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    EXPECT_EQ(Message(ShowPageB(flat, target)), "");
    GrafonTestObserveImageFills(nullptr, nullptr);
    EXPECT_EQ(GrafonTestLastFlatten().textClips, 2);
    Release(target);
    Release(flat);
    return made;
  };
  const std::vector<std::string> plain = images(Extra::None);
  ASSERT_GE(plain.size(), 3u);  // the piece's and each text's
  EXPECT_TRUE(images(Extra::Idle) == plain);
  EXPECT_FALSE(images(Extra::Drawing) == plain);
}

TesselGetProcFn gBinder = nullptr;
void* BinderProc(const char* interfaceName, const char* member, const char* procType) {
  return gBinder(interfaceName, member, procType);
}

// A stand-in for a font-engine text whose outlines are one square glyph (x0, y0, x1, y1).
TesselErr SquareGlyphOutlines(TesselContainer text, int32_t, const int32_t*, int32_t,
                              TesselContainer path, uint8_t* appended) {
  using Realloc = TesselErr (*)(TesselContainer, int32_t);
  using GetState = TesselErr (*)(TesselContainer, int32_t***, int32_t***, float***);
  void* square = nullptr;
  TesselAtom id = TesselStringAtomNew("FlattenTestText");
  TesselErr error = reinterpret_cast<TesselGetInstanceProc>(BinderProc(
      "TesselContainerInterface", "GetInstance", "TesselGetInstanceProc"))(&square, text, id);
  TesselStringAtomDelete(id);
  if (error || !square) return error;
  const float* b = static_cast<const float*>(square);
  if (TesselErr e =
          reinterpret_cast<Realloc>(BinderProc("GrafonSharedBezierPathInterface", "Realloc",
                                               "GrafonSharedBezierPathReallocProc"))(path, 5))
    return e;
  int32_t** begin = nullptr;
  int32_t** end = nullptr;
  float** points = nullptr;
  if (TesselErr e = reinterpret_cast<GetState>(BinderProc(
          "GrafonSharedBezierPathInterface", "GetState", "GrafonSharedBezierPathGetStateProc"))(
          path, &begin, &end, &points))
    return e;
  const int32_t ops[5] = {kGrafonPathMove, kGrafonPathLine, kGrafonPathLine, kGrafonPathLine,
                          kGrafonPathClose};
  const float xy[10] = {b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3], b[0], b[1]};
  const ptrdiff_t at = *end - *begin;
  std::copy(ops, ops + 5, *end);
  std::copy(xy, xy + 10, *points + 2 * at);
  *end += 5;
  if (appended) *appended = 1;
  return nullptr;
}

// Translucent boxes over opaque text: the text is composited with them and bounded by its
// outlines, so a text they do not reach stays a show. A filled text is shown over the region's
// image in the colours it comes out in (its glyph edges the printer's): once when one box covers
// it, once per colour, inside that colour's rectangles, when a box edge crosses it. A stroked
// text is drawn into the image as its glyphs. None goes through a text clip.
TEST_F(FlattenTest, TextWithOutlinesInARegionIsShownOrDrawnAsGlyphs) {
  gBinder = getProc_;
  ASSERT_EQ(Get<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                               "TesselRegisterProcAddress")(
                "FlattenTestText", "GetOutlines", "KVTextGetOutlines",
                reinterpret_cast<void*>(&SquareGlyphOutlines)),
            1);
  float under[4] = {5, 9, 7, 11}, crossed[4] = {8, 5, 10, 9}, apart[4] = {16, 16, 19, 19};
  float stroked[4] = {6, 5.5f, 7, 6.5f}, clipped[4] = {10, 9, 12, 11};
  auto text = [&](float* square) {
    TesselAtom id = TesselStringAtomNew("FlattenTestText");
    TesselContainer out = nullptr;
    Drop(Get<TesselNewFullContainerV5Proc>("TesselContainerInterface", "NewFullContainer",
                                           "TesselNewFullContainerV5Proc")(
        &out, square, id, [](void*) {}, id, 0, 0, 0));
    TesselStringAtomDelete(id);
    return Keep(out);
  };
  const float page[4] = {0, 0, 20, 20};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  auto show = [&](TesselContainer t, int32_t mode = 1) {
    Drop(Method<GrafonPortShowProc>(flat, "Show", "GrafonPortShowProcV5")(flat, t, mode, nullptr));
  };
  Fill(flat, Colour(1, {0, 0, 1}), 2, 2, 14, 14);
  SetColour(flat, Colour(0, {0}));
  for (float* square : {under, crossed, apart}) show(text(square));
  show(text(stroked), 2);
  // A clip cuts the right half of this one away.
  Call(flat, "GSave", "GrafonPortGSaveProc");
  Rect(flat, 0, 0, 11, 20);
  Call(flat, "Clip", "GrafonPortClipProcV2");
  show(text(clipped));
  Call(flat, "GRestore", "GrafonPortGRestoreProc");
  HalfFills(flat, {{{4, 4, 12, 7}, {0, 1, 0}}, {{4, 4, 12, 12}, {1, 0, 0}}});

  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const std::string trace = GrafonTestPortTrace(target);
  const GrafonFlattenReport report = GrafonTestLastFlatten();
  EXPECT_EQ(report.textShows, 4);
  EXPECT_EQ(report.textGlyphs, 1);
  EXPECT_EQ(report.textClips, 0);
  EXPECT_EQ(Count(trace, "TextClip "), 0u) << trace;
  EXPECT_EQ(Count(trace, "Show "), 5u) << trace;
  ASSERT_NE(trace.find("ImageFill"), std::string::npos);
  EXPECT_NE(trace.find("Show ", trace.find("ImageFill")), std::string::npos) << trace;
  EXPECT_EQ(report.vectorMarks, 1);
  EXPECT_EQ(report.compositedMarks, 7);
  Release(target);

  std::vector<uint8_t> memory(20 * 20 * 3, 0xFF);
  TesselContainer port = RasterPort(memory);
  ASSERT_EQ(Message(ShowPageB(flat, port)), "");
  Release(port);
  Release(flat);
  // The point (x, y) of the page, y up.
  auto at = [&](int x, int y) {
    const uint8_t* p = &memory[3 * ((19 - y) * 20 + x)];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  auto near = [](std::vector<int> got, std::vector<int> want) {
    for (size_t i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 2) return false;
    return true;
  };
  EXPECT_PRED2(near, at(6, 10), (std::vector<int>{128, 0, 0}));    // shown, under the red box
  EXPECT_PRED2(near, at(9, 8), (std::vector<int>{128, 0, 0}));     // drawn, under the red box
  EXPECT_PRED2(near, at(9, 5), (std::vector<int>{128, 64, 0}));    // drawn, under both boxes
  EXPECT_PRED2(near, at(6, 5), (std::vector<int>{128, 64, 0}));    // stroked, under both boxes
  EXPECT_PRED2(near, at(5, 8), (std::vector<int>{128, 0, 128}));   // the blue box under the red
  EXPECT_PRED2(near, at(17, 17), (std::vector<int>{0, 0, 0}));     // the text apart
  EXPECT_PRED2(near, at(10, 9), (std::vector<int>{128, 0, 0}));    // clipped, inside the clip
  EXPECT_PRED2(near, at(11, 9), (std::vector<int>{128, 0, 128}));  // and outside it
}

// Composited text boxes are cut into rectangles of one colour: runs along the rows, merged with
// the same run below, over a window of the pixels, within limits of colours and rectangles.
TEST(FlattenTextSplit, RowsOfOneColourMergeDownWithinTheLimits) {
  constexpr uint32_t A = 0xFF000000u | 0x112233u, B = 0x445566u, C = 0x778899u;
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> rows;
    int32_t x, y, w, h;
    size_t maxColours, maxRects;
    bool ok;
    std::vector<GrafonColourRect> want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"one colour, alpha byte ignored", {{A, A, A}, {A, A, A}}, 0, 0, 3, 2, 8, 8, true,
       {{0, 0, 3, 2, 0x112233u}}},
      {"two columns", {{A, B, B}, {A, B, B}, {A, B, B}}, 0, 0, 3, 3, 8, 8, true,
       {{0, 0, 1, 3, 0x112233u}, {1, 0, 3, 3, 0x445566u}}},
      {"a step", {{A, A, B}, {A, B, B}}, 0, 0, 3, 2, 8, 8, true,
       {{0, 0, 2, 1, 0x112233u}, {2, 0, 3, 1, 0x445566u}, {0, 1, 1, 2, 0x112233u},
        {1, 1, 3, 2, 0x445566u}}},
      {"a window", {{C, C, C, C}, {C, A, B, C}, {C, A, B, C}}, 1, 1, 2, 2, 8, 8, true,
       {{1, 1, 2, 3, 0x112233u}, {2, 1, 3, 3, 0x445566u}}},
      {"too many colours", {{A, B, C}}, 0, 0, 3, 1, 2, 8, false, {}},
      {"too many rectangles", {{A, B}, {B, A}}, 0, 0, 2, 2, 8, 3, false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels;
    for (const auto& row : c.rows) pixels.insert(pixels.end(), row.begin(), row.end());
    const int stride = static_cast<int>(c.rows[0].size() * 4);
    std::vector<GrafonColourRect> got;
    EXPECT_EQ(grafon::SplitByColour(reinterpret_cast<const uint8_t*>(pixels.data()), stride, c.x,
                                    c.y, c.w, c.h, c.maxColours, c.maxRects, &got),
              c.ok)
        << c.name;
    if (!c.ok) continue;
    auto text = [](const std::vector<GrafonColourRect>& rects) {
      std::string out;
      for (const GrafonColourRect& r : rects)
        out += std::to_string(r.x0) + "," + std::to_string(r.y0) + "-" + std::to_string(r.x1) +
               "," + std::to_string(r.y1) + ":" + std::to_string(r.colour) + " ";
      return out;
    };
    EXPECT_EQ(text(got), text(c.want)) << c.name;
  }
}

// Yellow overprinting cyan in mode 1 leaves the cyan ink where it gives none. Unless the
// settings preserve overprint for the printer (0x10), the overprinting mark is composited, and
// the region goes out in CMYK with the inks of the mixture; mode 0 paints every ink, so there is
// nothing to composite.
TEST_F(FlattenTest, OverprintIsCompositedUnlessThePrinterKeepsIt) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  const struct {
    intptr_t options;
    int32_t mode;
    bool composited;
  } cases[] = {{0x10, 1, false}, {0, 1, true}, {0, 0, false}};
  for (const auto& c : cases) {
    const float page[4] = {0, 0, 40, 20};
    TesselContainer flat = FlatPort(Settings(c.options, 72), page);
    ASSERT_NE(flat, nullptr);
    Fill(flat, Colour(2, {0.8f, 0, 0, 0}), 0, 0, 20, 20);
    Overprint(flat, 1, c.mode);
    Fill(flat, Colour(2, {0, 0, 0.9f, 0}), 10, 0, 30, 20);
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    const std::vector<std::string> images = CMYKImagesOf(flat, target);
    const GrafonFlattenReport report = GrafonTestLastFlatten();
    EXPECT_EQ(report.regions.empty(), !c.composited) << c.options << " " << c.mode;
    if (c.composited) {
      // One 20 x 20 region over the yellow box: the overlap, then yellow alone.
      ASSERT_EQ(images.size(), 1u);
      ASSERT_EQ(images[0].size(), 20u * 20u * 4u);
      EXPECT_EQ(InksAt(images[0], 5), (std::vector<int>{204, 0, 230, 0}));
      EXPECT_EQ(InksAt(images[0], 15), (std::vector<int>{0, 0, 230, 0}));
    } else {
      // The overprint goes to the printer with the vector fills.
      EXPECT_NE(std::string(GrafonTestPortTrace(target)).find("SetOverPrint"), std::string::npos);
    }
    Release(target);
    Release(flat);
  }
}

// A spot ink lies on a plate of its own: overprinting, a Gold spot keeps the cyan beneath it,
// and a CMYK colour overprinting Gold in mode 0 (which paints every process ink) keeps Gold. The
// region goes out in CMYK, Gold as the process inks it gives at full tint scaled by its tint.
TEST_F(FlattenTest, SpotInksAndProcessInksOverprintEachOther) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  const auto spotColour = [&](float t) { return Gold(t); };
  const struct {
    bool spotFirst;
    int32_t mode;
    std::vector<int> overlap, second;
  } cases[] = {
      // Cyan, then Gold at half tint overprinting it.
      {false, 1, {204, 38, 128, 13}, {0, 38, 128, 13}},
      // Gold, then magenta overprinting it in mode 0.
      {true, 0, {0, 204, 255, 26}, {0, 128, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spotFirst);
    const float page[4] = {0, 0, 40, 20};
    TesselContainer flat = FlatPort(Settings(0, 72), page);
    ASSERT_NE(flat, nullptr);
    TesselContainer process = c.spotFirst ? Colour(2, {0, 0.5f, 0, 0}) : Colour(2, {0.8f, 0, 0, 0});
    Fill(flat, c.spotFirst ? spotColour(1) : process, 0, 0, 20, 20);
    Overprint(flat, 1, c.mode);
    Fill(flat, c.spotFirst ? process : spotColour(0.5f), 10, 0, 30, 20);
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    const std::vector<std::string> images = CMYKImagesOf(flat, target);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].size(), 20u * 20u * 4u);
    EXPECT_EQ(InksAt(images[0], 5), c.overlap);
    EXPECT_EQ(InksAt(images[0], 15), c.second);
    Release(target);
    Release(flat);
  }
}

// A CMYK picture of 65,536 colours overprinting a spot fill: the colour engine makes a few
// transforms for the whole page and takes each colour through them a bounded number of times
// (each pair of picture pixel and ink beneath used to go through it alone, with transforms made
// for it). Where the picture gives no ink, Gold shows through.
TEST_F(FlattenTest, APictureOverprintingASpotFillConvertsEachColourOnce) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  constexpr int kSide = 256;
  std::vector<uint8_t> samples = CMYKRamp(kSide);
  const float page[4] = {0, 0, kSide, kSide};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  Fill(flat, Gold(1), 0, 0, kSide, kSide);
  Overprint(flat, 1, 1);
  DrawCMYKPicture(flat, samples, kSide);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  const HuekoTestWorkRec before = HuekoTestWork();
  const std::vector<std::string> images = CMYKImagesOf(flat, target);
  const HuekoTestWorkRec after = HuekoTestWork();
  EXPECT_LE(after.transforms - before.transforms, 16);
  // The picture's colours into RGB, back into inks, and their mixtures with Gold into RGB.
  EXPECT_LE(after.colours - before.colours, 3 * kSide * kSide + 64);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(images[0].size(), 4u * kSide * kSide);
  const auto* corner = reinterpret_cast<const uint8_t*>(images[0].data());
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2], corner[3]}),
            (std::vector<int>{0, 77, 255, 26}));
  Release(target);
  Release(flat);
}

// A picture drawn in soft masks' groups is made into pixels once for a page: each mask (and each
// piece a mask is drawn for) took its colours through the colour engine again.
TEST_F(FlattenTest, APictureInSeveralSoftMasksConvertsItsColoursOnce) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  constexpr int kSide = 128;
  std::vector<uint8_t> samples = CMYKRamp(kSide);
  const float page[4] = {0, 0, kSide, kSide};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  const TesselContainer picture = ImageServer(Image(samples, 2, 32, kSide, kSide), kSide, kSide);
  for (int k = 0; k < 3; ++k) {
    Call(flat, "GSave", "GrafonPortGSaveProc");
    SetAlphaServer(flat, PictureMaskServer(picture, kSide));
    Fill(flat, Colour(1, {k == 0 ? 1.0f : 0, k == 1 ? 1.0f : 0, k == 2 ? 1.0f : 0}), 0, 0, kSide,
         kSide);
    Call(flat, "GRestore", "GrafonPortGRestoreProc");
  }
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  const HuekoTestWorkRec before = HuekoTestWork();
  EXPECT_EQ(Message(ShowPageB(flat, target)), "");
  const HuekoTestWorkRec after = HuekoTestWork();
  EXPECT_GT(after.colours - before.colours, kSide * kSide / 2);
  EXPECT_LE(after.colours - before.colours, kSide * kSide + 64);
  Release(target);
  Release(flat);
}

// Overprint that the flattener's limits do not leave room to simulate: a page of five
// overprinting fills over the whole page at 2400 dpi would mix more pixels than a page may, so it
// prints as without simulation (its overprint left to the printer); a picture whose colours
// pass the memory that a small image size limit allows stops the simulation where it is met.
// Both say so with a warning.
TEST_F(FlattenTest, PastItsLimitsOverprintIsNotSimulatedAndAWarningSaysSo) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  const float page[4] = {0, 0, 256, 256};
  int32_t warnings = GrafonFlattenerWarningCount();
  TesselContainer flat = FlatPort(Settings(0, 2400), page);
  ASSERT_NE(flat, nullptr);
  Fill(flat, Gold(1), 0, 0, 256, 256);
  Overprint(flat, 1, 1);
  for (int i = 0; i < 5; ++i) Fill(flat, Colour(2, {0.1f * i, 0, 0, 0}), 0, 0, 256, 256);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  GrafonFlattenReport report = GrafonTestLastFlatten();
  EXPECT_TRUE(report.regions.empty());
  EXPECT_NE(std::string(GrafonTestPortTrace(target)).find("SetOverPrint"), std::string::npos);
  EXPECT_NE(report.warning.find("Overprint was not simulated"), std::string::npos);
  EXPECT_EQ(GrafonFlattenerWarningCount(), warnings + 1);
  Release(target);
  Release(flat);

  warnings = GrafonFlattenerWarningCount();
  constexpr int kSide = 128;
  std::vector<uint8_t> samples;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      samples.insert(samples.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, 0});
  TesselContainer settings = Settings(0, 72);
  Drop(Get<GrafonFlatSettingsSetValueProc>("GrafonFlatSettingsInterface", "SetMaxImageSize",
                                           "GrafonFlatSettingsSetMaxImageSizeProc")(
      settings, 3 * 16 * 16));
  flat = FlatPort(settings, page);
  Fill(flat, Gold(1), 0, 0, kSide, kSide);
  Overprint(flat, 1, 1);
  DrawCMYKPicture(flat, samples, kSide);
  target = GrafonNewTestPort(1, kGrafonPortRecording);
  const std::vector<std::string> images = CMYKImagesOf(flat, target);
  report = GrafonTestLastFlatten();
  EXPECT_NE(report.warning.find("Overprint was not simulated"), std::string::npos);
  EXPECT_EQ(GrafonFlattenerWarningCount(), warnings + 1);
  // The picture's paper corner covers the Gold, as it does where overprint is not simulated.
  ASSERT_FALSE(images.empty());
  const auto* corner = reinterpret_cast<const uint8_t*>(images[0].data());
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2], corner[3]}),
            (std::vector<int>{0, 0, 0, 0}));
  Release(target);
  Release(flat);
}

// Inside a group what lies beneath an overprinting mark is the group's own marks; in a knockout
// group the mark lands on the group's backdrop instead, which an isolated group starts empty and
// a non-isolated one finds beneath it (black at 30% here).
TEST_F(FlattenTest, OverprintInsideGroupsKeepsTheGroupsInksUnlessItKnocksOut) {
  ColourEngine engine(getProc_);
  ASSERT_TRUE(engine.started);
  const struct {
    uint8_t isolated, knockout;
    std::vector<int> left, right;
  } cases[] = {
      {1, 0, {204, 0, 230, 0}, {0, 0, 230, 0}},
      {1, 1, {0, 0, 230, 0}, {0, 0, 230, 0}},
      {0, 1, {0, 0, 230, 77}, {0, 0, 230, 77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.isolated) << int(c.knockout));
    const float page[4] = {0, 0, 40, 20};
    TesselContainer flat = FlatPort(Settings(0, 72), page);
    ASSERT_NE(flat, nullptr);
    if (!c.isolated) Fill(flat, Colour(2, {0, 0, 0, 0.3f}), 0, 0, 40, 20);
    // The group spans 0 to 20: cyan on its left half, yellow over all of it, magenta at its end
    // (so that the region goes out as an image).
    Group(flat, c.isolated, c.knockout);
    Fill(flat, Colour(2, {0.8f, 0, 0, 0}), 0, 0, 10, 20);
    Overprint(flat, 1, 1);
    Fill(flat, Colour(2, {0, 0, 0.9f, 0}), 0, 0, 20, 20);
    Drop(Method<GrafonPortIntProc>(flat, "SetOverPrint", "GrafonPortSetOverPrintProc")(flat, 0));
    Fill(flat, Colour(2, {0, 0.5f, 0, 0}), 15, 0, 20, 20);
    Call(flat, "EndTransparencyGroup", "GrafonPortEndTransparencyGroupProcV2");
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    const std::vector<std::string> images = CMYKImagesOf(flat, target);
    // One 20 x 20 region over the yellow box: the overlap, then yellow alone.
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].size(), 20u * 20u * 4u);
    EXPECT_EQ(InksAt(images[0], 5), c.left);
    EXPECT_EQ(InksAt(images[0], 12), c.right);
    Release(target);
    Release(flat);
  }
}

// Thin strokes that a region composites go over its image as vector strokes in the colours they
// come out in along their length (a hairline drawn into a 300 dpi image is lost on a coarser
// printer): one stroke under two translucent boxes side by side comes out in two colours; a
// thick stroke stays in the image.
TEST_F(FlattenTest, ThinStrokesInARegionAreShownInTheirColours) {
  const float page[4] = {0, 0, 200, 100};
  struct Case {
    float width;
    int32_t shows;       // strokes shown over the pieces
    size_t afterImage;   // strokes the target gets after the region's image
  };
  for (const Case& c : {Case{0, 1, 2}, Case{5, 0, 0}}) {
    TesselContainer flat = FlatPort(Settings(0, 300), page);
    ASSERT_NE(flat, nullptr);
    StrokeUnderTwoHalfBoxes(flat, c.width);
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    ASSERT_EQ(Message(ShowPageB(flat, target)), "");
    const std::string trace = GrafonTestPortTrace(target);
    const GrafonFlattenReport report = GrafonTestLastFlatten();
    EXPECT_EQ(report.regions, (std::vector<float>{40, 20, 120, 60})) << c.width;
    EXPECT_EQ(report.strokeShows, c.shows) << c.width;
    // Below the region the stroke stays the page's own, clipped away from the region.
    const size_t image = trace.find("ImageFill");
    ASSERT_NE(image, std::string::npos) << trace;
    EXPECT_EQ(Count(trace.substr(0, image), "Stroke\n"), 1u) << trace;
    EXPECT_EQ(Count(trace.substr(image), "Stroke\n"), c.afterImage) << trace;
    EXPECT_EQ(trace.find("SetAlpha 0.5"), std::string::npos);
    Release(target);
    Release(flat);
  }
}

// The thin stroke shown over a piece goes out alone: the saved states around the page's other
// marks (with option calls around a paint, or left while a path they do not touch is open) and
// the paths those marks paint are not written again for it.
TEST_F(FlattenTest, AStrokeShownOverAPieceGoesOutWithoutTheOtherMarksStates) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 300), page);
  ASSERT_NE(flat, nullptr);
  auto options = Method<GrafonPortOptionsProc>(flat, "PortOptions", "GrafonPortOptionsProcV2");
  auto width = Method<GrafonPortRealProc>(flat, "SetLineWidth", "GrafonPortSetLineWidthProc");
  // A filled square inside the region, its paint between option calls, in a state of its own.
  Call(flat, "GSave", "GrafonPortGSaveProc");
  SetColour(flat, Colour(1, {1, 1, 0}));
  Call(flat, "NewPath", "GrafonPortNewPathProc");
  Rect(flat, 90, 25, 97, 33);
  options(flat, 2, 0x80000);
  Call(flat, "Fill", "GrafonPortFillProcV2");
  options(flat, 3, 0x80000);
  Call(flat, "GRestore", "GrafonPortGRestoreProc");
  // A path left open across a state that only sets colours and widths.
  Call(flat, "NewPath", "GrafonPortNewPathProc");
  Rect(flat, 50, 70, 60, 80);
  Call(flat, "GSave", "GrafonPortGSaveProc");
  SetColour(flat, Colour(1, {0, 1, 1}));
  width(flat, 2);
  Call(flat, "GRestore", "GrafonPortGRestoreProc");
  Call(flat, "NewPath", "GrafonPortNewPathProc");
  StrokeUnderTwoHalfBoxes(flat, 0);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const std::string trace = GrafonTestPortTrace(target);
  EXPECT_EQ(GrafonTestLastFlatten().strokeShows, 1);
  const size_t image = trace.find("ImageFill");
  ASSERT_NE(image, std::string::npos) << trace;
  const std::string over = trace.substr(image);
  // The piece's clip and the stroke's two runs, each in a state of its own.
  EXPECT_EQ(Count(over, "GSave\n"), 3u) << over;
  EXPECT_EQ(Count(over, "Stroke\n"), 2u) << over;
  EXPECT_EQ(over.find("Rect 90 25"), std::string::npos) << over;
  EXPECT_EQ(over.find("SetLineWidth 2"), std::string::npos) << over;
  Release(target);
  Release(flat);
}

TEST_F(FlattenTest, APathOutsideARegionStaysInItsReplayWhileAnyPaintOfItReachesIn) {
  // Two half-transparent boxes far apart make two regions; a path apart from both is filled,
  // then stroked so wide (bevelled at a miter limit of 1) that the stroke reaches 5 units into
  // the second region; a second path apart from both is only filled.
  const float page[4] = {0, 0, 300, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  ASSERT_NE(flat, nullptr);
  Fill(flat, Colour(1, {1, 1, 0}), 150, 70, 180, 80);
  SetColour(flat, Colour(1, {0, 0, 1}));
  Call(flat, "NewPath", "GrafonPortNewPathProc");
  Rect(flat, 150, 35, 205, 45);
  Call(flat, "Fill", "GrafonPortFillProcV2");
  SetColour(flat, Colour(1, {0, 0, 0}));
  Drop(Method<GrafonPortRealProc>(flat, "SetLineWidth", "GrafonPortSetLineWidthProc")(flat, 40));
  Drop(Method<GrafonPortRealProc>(flat, "SetMiterLimit", "GrafonPortSetMiterLimitProc")(flat, 1));
  Drop(Method<GrafonPortIntProc>(flat, "SetLineCap", "GrafonPortSetLineCapProc")(flat, 2));
  Call(flat, "Stroke", "GrafonPortStrokeProcV2");
  HalfFills(flat, {{{20, 20, 60, 60}, {1, 0, 0}}, {{220, 20, 260, 60}, {0, 1, 0}}});
  std::vector<std::string> images;
  GrafonTestObserveImageFills(
      [](TesselContainer, const GrafonImageFill& fill, void* data) {
        if (fill.components == 3 && fill.width == 40 && fill.height == 40)
          static_cast<std::vector<std::string>*>(data)->push_back(fill.bytes);
      },
      &images);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  GrafonTestObserveImageFills(nullptr, nullptr);
  EXPECT_EQ(GrafonTestLastFlatten().regions,
            (std::vector<float>{20, 20, 60, 60, 220, 20, 260, 60}));
  // The first region is of one colour and goes out as a fill. In the second the stroke's band
  // (to x 220 + 5) is black under the green; further in, white paper is.
  ASSERT_EQ(images.size(), 1u);
  auto red = [&](int x, int y) { return static_cast<uint8_t>(images[0][3 * (40 * y + x)]); };
  EXPECT_LT(red(2, 20), 40);
  EXPECT_GT(red(20, 20), 100);
  Release(target);
  Release(flat);
}

TEST_F(FlattenTest, AnOpaquePageIsReplayedWithoutImages) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 300), page);
  Fill(flat, Colour(1, {0, 0, 1}), 10, 10, 50, 50);
  Show(flat);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const std::string trace = GrafonTestPortTrace(target);
  EXPECT_TRUE(GrafonTestLastFlatten().regions.empty());
  EXPECT_EQ(trace.find("ImageFill"), std::string::npos);
  EXPECT_EQ(trace.find("Clip"), std::string::npos);
  EXPECT_NE(trace.find("Fill"), std::string::npos);
  Release(target);
  Release(flat);
}

TEST_F(FlattenTest, LevelImageSizeAndTilesShapeTheRegions) {
  const float page[4] = {0, 0, 200, 100};
  const struct {
    const char* what;
    intptr_t options;
    int32_t maxImageSize;
    std::vector<float> regions;
    int32_t images;
  } cases[] = {
      // Level 0 (option 0x40): the whole page is one region.
      {"level 0", 0x40, 0, {0, 0, 200, 100}, 1},
      // 40 x 40 pixels cut into pieces of at most 16 x 40 (3 bytes a pixel).
      {"image size", 0, 3 * 16 * 40, {40, 20, 80, 60}, 3},
  };
  for (const auto& c : cases) {
    TesselContainer settings = Settings(c.options, 72);
    if (c.maxImageSize)
      Drop(Get<GrafonFlatSettingsSetValueProc>("GrafonFlatSettingsInterface", "SetMaxImageSize",
                                               "GrafonFlatSettingsSetMaxImageSizeProc")(
          settings, c.maxImageSize));
    TesselContainer flat = FlatPort(settings, page);
    DrawPage(flat);
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    ASSERT_EQ(Message(ShowPageB(flat, target)), "") << c.what;
    const GrafonFlattenReport report = GrafonTestLastFlatten();
    EXPECT_EQ(report.regions, c.regions) << c.what;
    EXPECT_EQ(report.images, c.images) << c.what;
    if (c.maxImageSize) EXPECT_LE(report.largestImageBytes, c.maxImageSize) << c.what;
    Release(target);
    Release(flat);
  }
  // Two tiles side by side: the right tile's port composites only its own part of the box, red
  // over white there: one colour, filled rather than imaged.
  TesselContainer settings = Settings(0, 72);
  const float box[4] = {0, 0, 120, 100};
  TesselContainer manager = nullptr;
  Drop(Get<GrafonFlattenerManagerNewProc>("GrafonFlatteningPortManagerInterface", "NewManager",
                                          "GrafonFlatteningPortManagerNewManagerProc")(
      nullptr, settings, reinterpret_cast<intptr_t>(box), 1, 2, 1, &manager));
  ASSERT_NE(manager, nullptr);
  auto next = Get<GrafonFlattenerManagerNextTileProc>("GrafonFlatteningPortManagerInterface",
                                                      "NextTile",
                                                      "GrafonFlatteningPortManagerNextTileProc");
  auto tilePort = Get<GrafonObjectOutProc>("GrafonFlatteningPortManagerInterface",
                                           "GetFlatteningPortForCurrentTile",
                                           "GrafonFlatteningPortManagerGetFlatteningPortProc");
  uint8_t more = 0;
  Drop(next(manager, &more));
  ASSERT_EQ(more, 1);
  TesselContainer flat = nullptr;
  Drop(tilePort(manager, &flat));
  DrawPage(flat);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  EXPECT_EQ(GrafonTestLastFlatten().regions, (std::vector<float>{60, 20, 80, 60}));
  EXPECT_EQ(GrafonTestLastFlatten().images, 0);
  EXPECT_EQ(GrafonTestLastFlatten().fills, 1);
  Release(target);
  Release(manager);
}

// Translucent marks that overlap make one region, also when a later mark bridges two regions
// made before it; each region keeps the place of its first mark.
TEST_F(FlattenTest, OverlappingMarksMergeIntoRegionsInTheOrderOfTheirFirstMark) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  Call(flat, "GSave", "GrafonPortGSaveProc");
  Alpha(flat, 0.5f);
  const float marks[][4] = {{150, 60, 190, 90}, {10, 10, 30, 30}, {60, 10, 80, 30},
                            {25, 15, 65, 20},   {100, 70, 120, 90}};
  for (const auto& m : marks) Fill(flat, Colour(1, {1, 0, 0}), m[0], m[1], m[2], m[3]);
  Call(flat, "GRestore", "GrafonPortGRestoreProc");
  Show(flat);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  EXPECT_EQ(GrafonTestLastFlatten().regions,
            (std::vector<float>{150, 60, 190, 90, 10, 10, 80, 30, 100, 70, 120, 90}));
  Release(target);
  Release(flat);
}

namespace {
uint8_t StopAtOnce(void*, float, int32_t, int32_t) { return 1; }
}  // namespace

TEST_F(FlattenTest, CancelStopsAndAFailedRegionGoesOutOpaqueWithAWarning) {
  const float page[4] = {0, 0, 200, 100};
  TesselContainer flat = FlatPort(Settings(0, 72), page);
  DrawPage(flat);
  TesselProgress stop = Get<NewClientProgressProc>("TesselProgressInterface", "NewClientProgress",
                                                   "TesselProgressNewClientProgressProc")(
      nullptr, &StopAtOnce, nullptr);
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselErr cancelled = ShowPageB(flat, target, stop);
  EXPECT_NE(cancelled, nullptr);
  Drop(cancelled);
  Get<ProgressReleaseProc>("TesselProgressInterface", "Release", "TesselProgressReleaseProc")(stop);
  Release(target);

  const int32_t warnings = GrafonFlattenerWarningCount();
  GrafonTestFailMember("CompositeRegion");
  target = GrafonNewTestPort(1, kGrafonPortRecording);
  ASSERT_EQ(Message(ShowPageB(flat, target)), "");
  const GrafonFlattenReport report = GrafonTestLastFlatten();
  EXPECT_EQ(report.opaqueFallbacks, 1);
  EXPECT_EQ(report.images, 0);
  EXPECT_NE(report.warning.find("opaque"), std::string::npos);
  EXPECT_EQ(GrafonFlattenerWarningCount(), warnings + 1);
  // Green and blue below, then the region's marks opaque inside its clip: the red box too.
  const std::string trace = GrafonTestPortTrace(target);
  EXPECT_EQ(trace.find("ImageFill"), std::string::npos);
  EXPECT_EQ(Count(trace, "Fill\n"), 5u) << trace;
  Release(target);
  Release(flat);
}
