// Shadings at the print port: ramp samples and call lines, host plates' one-component ramps,
// level 3 dictionaries, the emulations below level 3, mesh records (sizes, whole records per
// write, colorants removed bit by bit), the raster band geometry and rasterised meshes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/grafon/grafon_creators.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon_shading_raster.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_shading_ps.h"
#include "postscript/port/ps_shading_raster.h"
#include "postscript/port/ps_shading_samples.h"
#include "postscript/port/ps_writers.h"
#include "postscript/port/tests/port_env.h"
#include "testing/test_support.h"

// Host plates' decisions for a shading's space, as the test sets them.
std::vector<int32_t> gDecisions;

// The name is the mangled SetPlateStates behind the linker's wrap prefix, and extern "C" keeps it
// as written so that the linker can match it. It must change along with that function's signature.
// Entries past the end of gDecisions stay as the caller left them, and the caller's array must
// hold at least gDecisions.size() values.
extern "C" void __wrap__Z14SetPlateStatesRK19CTesselContainerRefP17PDPSPrintPortImplPi(
    const CTesselContainerRef&, PDPSPrintPortImpl*, int32_t* decisions) {
  for (size_t i = 0; i < gDecisions.size(); ++i) decisions[i] = gDecisions[i];
}

namespace {

using AddFunctionProc = TesselErr (*)(TesselContainer list, TesselContainer function);

// The exponent of 1 makes this a straight line from c0 to c1 over 0..1: {0} to {1} gives 0.5 at
// 0.5. The number of outputs is taken from c0, so c1 must be at least as long.
CTesselContainerRef Exponential(std::vector<float> c0, std::vector<float> c1) {
  const float domain[2] = {0, 1};
  const GrafonExponentialParams params = {c0.data(), c1.data(), 1.0f};
  CTesselContainerRef held;
  held.InitWithTable(
      GrafonNewInterpFunction(1, domain, static_cast<int32_t>(c0.size()), nullptr, &params), true,
      GetGrafonFunctionProcs());
  return held;
}

// r = x, g = y, b = 0 at the corners of [0 1] x [0 1].
CTesselContainerRef Corners() {
  // Four RGB samples with the first input varying fastest: (0,0) black, (1,0) red, (0,1) green,
  // (1,1) yellow. Static storage keeps the bytes in place after the function returns.
  static const uint8_t data[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0};
  GrafonSampleBlock block = {data, sizeof data};
  CTesselContainerRef source;
  source.InitWithTable(
      GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)), true,
      GetGrafonDataSourceProcs());
  const float domain[4] = {0, 1, 0, 1};
  const float range[6] = {0, 1, 0, 1, 0, 1};
  int32_t size[2] = {2, 2};
  GrafonSampledParams params;
  params.dataSource = source.Get();
  params.size = size;
  params.bitsPerSample = 8;
  params.encode = nullptr;
  params.decode = nullptr;
  CTesselContainerRef held;
  held.InitWithTable(GrafonNewSampledFunction(2, domain, 3, range, &params, 0), true,
                     GetGrafonFunctionProcs());
  return held;
}

// Shading servers take their functions as a list, even when there is one. The add procedure is
// looked up in the list's own table and returns null on success; the check is not fatal because
// this function returns a value.
CTesselContainerRef List(const CTesselContainerRef& f) {
  CTesselContainerRef list;
  list.InitWithTable(GrafonNewFunctionList(0), true, GetGrafonFunctionListProcs());
  EXPECT_EQ(TesselSlot<AddFunctionProc>(list.Procs(), GrafonFunctionListSlot::AddFunction)(
                list.Get(), f.Get()),
            nullptr);
  return list;
}

// Pairs the raw server from a creator with the paint procedure table, giving the holder type that
// the shading writers take.
CTesselContainerRef Server(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, GetGrafonPaintProcs());
  return held;
}

// Reads pairs of digits, high half first, and skips whatever is not a hexadecimal digit, such as
// the line breaks in the port's output. A last digit without a partner is dropped: "7F 0" gives
// the one byte 0x7F.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// The search resumes one character after the last match, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
// The length test has to come first: with a shorter text the unsigned subtraction would wrap round
// and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Adds captured host plates to the port fixture. A test makes its port, may call Plates, and then
// reads the page stream with Take and a plate with PlateText. The port holds a bare pointer to
// list_, so tests set port_->plates back to null once the plate output has been written.
class ShadingPSTest : public PortTest {
 protected:
  // The streams are closed while the strings they write into still exist, and before the base
  // fixture takes down its own state.
  void TearDown() override {
    for (ASStm s : plateStreams_) ASStmClose(s);
    PortTest::TearDown();
  }
  CTesselContainerRef Gray() { return BaseSpace(kPSFamilyGray); }
  // A gray ramp from 0 to 1 between the two points in coords, which must hold four values. Zeroed
  // parameters leave the start of the domain at 0, so setting its end gives [0 1].
  CTesselContainerRef Axial(const float* coords, uint8_t e0 = 0, uint8_t e1 = 0) {
    GrafonGradientShadingParams params{};
    std::copy(coords, coords + 4, params.coords);
    params.domain[1] = 1;
    params.extend[0] = e0;
    params.extend[1] = e1;
    return Server(GrafonNewAxialShadingServer(Gray().Get(), reinterpret_cast<intptr_t>(&params),
                                              List(Exponential({0}, {1})).Get(), 0, 0, 0, false));
  }
  // Plates over captured streams; kinds by plate.
  void Plates(const std::vector<std::pair<const char*, int8_t>>& plates) {
    // The strings get their final number before the loop because each stream keeps the address of
    // its own; growing the vector later would move them. For the same reason Plates is to be
    // called once in a test.
    plateText_.resize(plates.size());
    for (size_t i = 0; i < plates.size(); ++i) {
      // The lambda captures nothing, so that it can serve as a plain function pointer; the string
      // to append to arrives through the last argument.
      ASStm s = ASStmOpenOnWriteProc(
          [](const uint8_t* bytes, int32_t count, void* out) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), count);
          },
          nullptr, &plateText_[i]);
      plateStreams_.push_back(s);
      PSPlateEntry entry{};
      entry.colorant = ASAtomFromString(plates[i].first);
      entry.kind = plates[i].second;
      entry.stream = s;
      entries_.push_back(entry);
    }
    // Set after the loop, since push_back may move the entries while the list is being filled.
    list_.count = static_cast<int32_t>(entries_.size());
    list_.entries = entries_.data();
    port_->plates = &list_;
  }
  // The flush hands over bytes still held in the stream. The text is never cleared, so it contains
  // what the plate received since Plates was called.
  std::string PlateText(size_t i) {
    ASStmFlush(plateStreams_[i]);
    return plateText_[i];
  }

  // Streams, texts and entries share one index, the plate's position in the argument of Plates.
  // Decisions and kinds passed to the writers follow the same order.
  std::vector<ASStm> plateStreams_;
  std::vector<std::string> plateText_;
  std::vector<PSPlateEntry> entries_;
  PSPlateList list_{};
};

TEST_F(ShadingPSTest, RampsCallsAndPlateRamps) {
  MakePort(1);  // strings in hexadecimal
  const CTesselContainerRef gray = Gray();
  ASSERT_EQ(RaisedBy([&] {
              PSWriteShadingRamp(port_, gray, {}, false, List(Exponential({0}, {1})), 0, 1, nullptr,
                                 false);
            }),
            0u);
  std::string text = Take();
  // The scaling factor 0.00392157 is 1/255, which brings the sample bytes back to 0..1.
  const std::string head =
      "10 dict dup begin\n/NumSamples 256 def\n/NumComp 1 def\n/Scaling [[ 0.00392157 0.0 ] ] "
      "def\n/Samples [\n<";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  const size_t end = text.find('>');
  ASSERT_NE(end, std::string::npos);
  // Decoded from just after the opening bracket to the closing one. These bytes are kept to
  // compare with the black plate's ramp further down.
  const std::vector<uint8_t> bytes = Hex(text.substr(head.size(), end - head.size()));
  ASSERT_EQ(bytes.size(), 256u);
  // t1 is never sampled: the last sample is 255/256 of the way, byte 254.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(bytes[k], 255 * k / 256) << k;
  EXPECT_EQ(text.substr(end), ">\n] def\nend\n");

  // A constant colour: one number per component.
  ASSERT_EQ(RaisedBy([&] {
              PSWriteShadingRamp(port_, BaseSpace(kPSFamilyRGB), {}, false,
                                 List(Exponential({0.5f, 0.2f, 0.7f}, {0.5f, 0.2f, 0.7f})), 0, 1,
                                 nullptr, false);
            }),
            0u);
  // Components are cut, not rounded: 0.5 x 255 = 127.5 gives 127, 0.2 gives 51 and 0.7 x 255 =
  // 178.5 gives 178.
  text = Take();
  EXPECT_TRUE(Has(text, "/Samples [\n127\n51\n178\n] def\nend\n")) << text;

  const float coords[4] = {0, 0, 100, 0};
  const uint8_t noExtend[2] = {0, 0};
  // A null box is written as "[ ]" and a null background as "[]", so the procedure named at the
  // end still finds its full set of operands.
  PSWriteShadingCall(gray, {}, false, nullptr, nullptr, nullptr, coords, noExtend, "GenStrips",
                     port_, false, 4);
  EXPECT_EQ(Take(), "\n0.0 0.0 100.0 0.0 [ ] false false []\n GenStrips\n");

  // Host plates: black paints the gray itself, cyan is knocked out; the main stream gets nothing.
  Plates({{"Black", 3}, {"Cyan", 0}});
  // One kind per plate, in the order given to Plates just above.
  const int32_t kinds[2] = {kPSPlatePaints, kPSPlateKnockedOut};
  const float box[4] = {1, 2, 3, 4};
  const float background[1] = {0.25f};
  const uint8_t extend[2] = {1, 0};
  ASSERT_EQ(RaisedBy([&] {
              PSWriteShadingRamp(port_, gray, {}, false, List(Exponential({0}, {1})), 0, 1, kinds,
                                 false);
              PSWriteShadingCall(gray, {}, false, kinds, box, background, coords, extend,
                                 "GenStrips", port_, false, 4);
            }),
            0u);
  EXPECT_EQ(Take(), "");
  const std::string black = PlateText(0), cyan = PlateText(1);
  const size_t open =
      black.find("/NumComp 1 def\n/Scaling [[ 0.00392157 0.0 ] ] def\n/Samples [\n<");
  ASSERT_NE(open, std::string::npos) << black;
  const size_t from = black.find('<', open) + 1;
  EXPECT_EQ(Hex(black.substr(from, black.find('>', from) - from)), bytes);  // not inverted
  EXPECT_TRUE(Has(black, "[ 1.0 2.0 3.0 4.0 ] true false [0.25 ]\n GenStrips\n")) << black;
  // A knocked-out plate gets a constant ramp of the single sample 255, and its background becomes
  // 1 where the shading has 0.25. Box and extends are the same as on the painting plate.
  EXPECT_TRUE(Has(cyan, "/Scaling [ [ 1 1 ] ] def\n/Samples [\n255\n] def\nend\n")) << cyan;
  EXPECT_TRUE(Has(cyan, "] true false [1 ]\n GenStrips\n")) << cyan;
  port_->plates = nullptr;
}

TEST_F(ShadingPSTest, LevelThreeDictionaries) {
  MakePort(3);
  const float coords[4] = {0, 0, 100, 0};
  const CTesselContainerRef axial = Axial(coords);
  // The third argument decides the ending: 1 paints at once and closes with sh, 0 leaves the bare
  // dictionary for a pattern to use.
  ASSERT_EQ(RaisedBy([&] { WriteShading(axial, false, 1, port_); }), 0u);
  std::string text = Take();
  EXPECT_EQ(text.rfind("<</ShadingType 2\n/ColorSpace ", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "/Coords [0.0 0.0 100.0 0.0]\n>>\nsh\n")) << text;
  ASSERT_EQ(RaisedBy([&] { WriteShading(axial, false, 0, port_); }), 0u);
  text = Take();
  EXPECT_TRUE(EndsWith(text, ">>\n")) << text;

  // Equal points are emulated even here.
  const float point[4] = {50, 50, 50, 50};
  ASSERT_EQ(RaisedBy([&] { WriteShading(Axial(point), false, 1, port_); }), 0u);
  text = Take();
  EXPECT_TRUE(Has(text, " GenStrips\n")) << text;
  EXPECT_FALSE(Has(text, "<</ShadingType")) << text;

  // A cone whose zero circle lies on the other: the far end closes, its colour the background.
  GrafonGradientShadingParams params{};
  // Two circles as x, y, radius. The second is centred 50 away from the first with radius 50, so
  // it passes exactly through the first, which has radius zero.
  const float cone[6] = {0, 0, 0, 50, 0, 50};
  std::copy(cone, cone + 6, params.coords);
  params.domain[1] = 1;
  params.extend[0] = params.extend[1] = 1;
  const CTesselContainerRef radial =
      Server(GrafonNewRadialShadingServer(Gray().Get(), reinterpret_cast<intptr_t>(&params),
                                          List(Exponential({0}, {1})).Get(), 0, 0, 0, false));
  ASSERT_EQ(RaisedBy([&] { WriteShading(radial, false, 0, port_); }), 0u);
  text = Take();
  // The background is the function's value at the far end, 1 for this 0 to 1 ramp; it stands in
  // for the extension that is turned off.
  EXPECT_TRUE(Has(text, "/Background [1.0 ]\n")) << text;
  EXPECT_TRUE(Has(text, "/Extend [true false]\n")) << text;
  // Painted at once, the cone keeps both extends and no background.
  ASSERT_EQ(RaisedBy([&] { WriteShading(radial, false, 1, port_); }), 0u);
  text = Take();
  EXPECT_TRUE(Has(text, "/Extend [true true]\n") && !Has(text, "/Background")) << text;
}

TEST_F(ShadingPSTest, LevelThreePlatesGetGrayDictionariesAndPlaceholders) {
  MakePort(3);
  Plates({{"Black", 3}, {"Cyan", 0}, {"Spot", -1}});
  // The decisions reach the writer through the wrapped SetPlateStates, one per plate. The third
  // value, 3, is neither painting nor knocked out, and that plate gets the placeholder checked at
  // the end.
  gDecisions = {kPSPlatePaints, kPSPlateKnockedOut, 3};
  const float coords[4] = {0, 0, 100, 0};
  port_->gstate->procedureRewrite = 1;  // inside a pattern definition
  ASSERT_EQ(RaisedBy([&] { WriteShading(Axial(coords), true, 0, port_); }), 0u);
  port_->gstate->procedureRewrite = 0;
  port_->plates = nullptr;
  // The decisions are global to the program. Left set, they would be written into the arrays of
  // later tests, which may have fewer plates.
  gDecisions.clear();
  EXPECT_EQ(Take(), "");
  // Painting and knocked-out plates both get a complete gray dictionary. Its numbers have six
  // decimals, unlike the short form on the page stream.
  for (size_t i : {0u, 1u}) {
    const std::string text = PlateText(i);
    EXPECT_EQ(text.rfind("<</ShadingType 2\n/ColorSpace /DeviceGray\n/Function ", 0), 0u) << text;
    EXPECT_TRUE(EndsWith(text, "/Coords [0.000000 0.000000 100.000000 0.000000]\n>> ")) << text;
  }
  // The placeholder has fixed coordinates and DeviceRGB whatever the shading says: the axial
  // shading here runs from 0 to 100 in DeviceGray.
  EXPECT_EQ(PlateText(2).rfind("<</ShadingType 2 /Coords [ 100 200 500 200] /ColorSpace "
                               "/DeviceRGB \n/Function << /FunctionType 2",
                               0),
            0u)
      << PlateText(2);
}

TEST_F(ShadingPSTest, BelowLevelThreeRampsAndFunctionImages) {
  MakePort(2);
  const float coords[4] = {0, 0, 100, 0};
  ASSERT_EQ(RaisedBy([&] { WriteShading(Axial(coords), false, 1, port_); }), 0u);
  std::string text = Take();
  EXPECT_TRUE(Has(text, "cs\n10 dict dup begin\n/NumSamples 256 def\n")) << text;
  EXPECT_TRUE(Has(text, "\n0.0 0.0 100.0 0.0 [ ] false false []\n GenStrips\n")) << text;
  EXPECT_FALSE(Has(text, "<</ShadingType")) << text;

  // For a pattern the emulation is a procedure, written off the page level.
  ASSERT_EQ(port_->gstate->pageLevel, 1);
  ASSERT_EQ(RaisedBy([&] { WriteShading(Axial(coords), false, 0, port_); }), 0u);
  text = Take();
  EXPECT_EQ(text.rfind("{\n", 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, "} bind\n")) << text;
  // The writer must put the page level back after the procedure, or what follows would be written
  // as if it were still inside.
  EXPECT_EQ(port_->gstate->pageLevel, 1);

  GrafonFunctionShadingParams params{};
  const float domain[4] = {0, 100, 0, 50};
  std::copy(domain, domain + 4, params.domain);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(identity, identity + 6, params.matrix);
  const CTesselContainerRef function = Server(GrafonNewFunctionShadingServer(
      BaseSpace(kPSFamilyRGB).Get(), reinterpret_cast<intptr_t>(&params), List(Corners()).Get(), 0,
      0, 0, false));
  ASSERT_EQ(RaisedBy([&] { WriteShading(function, false, 1, port_); }), 0u);
  text = Take();
  // The image fills the unit square, and the concatenated matrix stretches it onto the domain of
  // 100 by 50. The 64 by 64 samples do not depend on the domain's size.
  EXPECT_TRUE(Has(text,
                  "q\n[100.0 0.0 0.0 50.0 0.0 0.0 ] concat\n<</ImageType 1\n/Width 64\n"
                  "/Height 64\n/ImageMatrix [ 64 0 0 64 0 0]\n/Interpolate true\n"
                  "/BitsPerComponent 8\n/Decode [0.0 1.0 0.0 1.0 0.0 1.0 ]\n"))
      << text;
  EXPECT_TRUE(EndsWith(text, "\n>> image\nQ\n")) << text;

  // With host plates the function is sampled into a raster per plate (100 x 50 points at 150
  // dots per inch) instead.
  params_.gradientResolution = 150;
  Plates({{"Cyan", 0}, {"Black", 3}});
  // Cyan paints; the decision 3 for Black means that no raster is written for it, so its text
  // stays empty.
  gDecisions = {kPSPlatePaints, 3};
  ASSERT_EQ(RaisedBy([&] { WriteShading(function, false, 1, port_); }), 0u);
  port_->plates = nullptr;
  gDecisions.clear();
  EXPECT_EQ(Take(), "");
  // Sizes are rounded up to whole pixels: 100 x 150 / 72 = 208.3 gives 209, and 50 x 150 / 72 =
  // 104.2 gives 105.
  EXPECT_TRUE(Has(PlateText(0), "/Width 209\n/Height 105\n")) << PlateText(0).substr(0, 300);
  EXPECT_EQ(PlateText(1), "");
}

TEST_F(ShadingPSTest, FunctionsDerivedWithoutDroppedOutputs) {
  // Fields of 4 and 12 bits: the kept ones in order, (p x b x k + 7) div 8 bytes.
  const uint8_t nibbles[3] = {0xAB, 0xCD, 0xEF};
  const bool firstAndLast[3] = {true, false, true};
  // Two samples of three fields, A B C and D E F. Without the middle field of each, A C D F remain
  // and are packed into AC DF.
  EXPECT_EQ(PSRepackSamples(nibbles, 2, 3, 4, firstAndLast), (std::vector<uint8_t>{0xAC, 0xDF}));
  const uint8_t wide[3] = {0x12, 0x34, 0x56};
  const bool second[2] = {false, true};
  // The kept field 456 takes 12 bits, so (12 + 7) div 8 = 2 bytes are returned and the last four
  // bits are zero.
  EXPECT_EQ(PSRepackSamples(wide, 1, 2, 12, second), (std::vector<uint8_t>{0x45, 0x60}));

  const float half = 0.5f;
  float out[32] = {};
  const CTesselContainerRef exponential =
      PSDeriveFunction(Exponential({0, 0.2f, 0.4f}, {1, 0.8f, 0.6f}), firstAndLast);
  ASSERT_FALSE(exponential.Empty());
  ASSERT_TRUE(PSApplyShadingFunction(exponential, &half, out, 2));
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);

  const bool greenBlue[3] = {false, true, true};
  const CTesselContainerRef sampled = PSDeriveFunction(Corners(), greenBlue);
  ASSERT_FALSE(sampled.Empty());
  const float corner[2] = {0, 1};
  ASSERT_TRUE(PSApplyShadingFunction(sampled, corner, out, 2));
  // The corner (0, 1) is pure green, so keeping green and blue gives 1 and 0, in the order of the
  // original outputs.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  // With no output kept there is no function to build; the result is an empty holder, which a
  // caller has to check before applying it.
  const bool none[3] = {false, false, false};
  EXPECT_TRUE(PSDeriveFunction(Corners(), none).Empty());
}

// ---- Mesh records ----

// Keeps each write apart.
class RecordingWriter : public Writer {
 public:
  RecordingWriter() : Writer(nullptr) {}
  // Returning the full length reports the write as accepted, so the copier has nothing left to
  // send again. Storing each call as its own vector lets a test see where one write ends and the
  // next begins.
  int32_t Write(const void* data, int32_t length) override {
    writes.emplace_back(static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + length);
    return length;
  }
  void Close() override { closed = true; }
  std::vector<std::vector<uint8_t>> writes;
  bool closed = false;
};

// A layout is the type, then the bits of the flag, of one coordinate and of the components
// together. A type 6 patch with flag 0 has 12 points and 4 colours: 8 + 12 x 32 + 4 x 24 = 488
// bits, 61 bytes. With another flag it shares an edge and has 8 points and 2 colours: 312 bits, 39
// bytes. Type 7 adds four points. Five bits still take a whole byte, and a coordinate of 33 bits
// gives size 0.
TEST(ShadingMeshTest, RecordSizesFollowTypeAndFlag) {
  const struct {
    PSMeshLayout layout;
    uint32_t flag;
    uint32_t size;
  } cases[] = {
      {{4, 8, 16, 24}, 0, 8},  {{5, 0, 16, 24}, 0, 7},  {{6, 8, 16, 24}, 0, 61},
      {{6, 8, 16, 24}, 1, 39}, {{6, 8, 16, 24}, 3, 39}, {{7, 8, 16, 24}, 0, 77},
      {{7, 8, 16, 24}, 2, 55}, {{4, 2, 1, 1}, 0, 1},    {{4, 8, 33, 8}, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PSMeshRecordSize(c.layout, c.flag), c.size)
        << c.layout.type << " " << c.layout.bc << " flag " << c.flag;
  // The flag is read from the top bits of the record: 0xC0 starts with the two bits 11, which is
  // 3.
  EXPECT_EQ(PSMeshRecordFlag({6, 2, 8, 8}, 0xC0), 3u);
  EXPECT_EQ(PSMeshRecordFlag({6, 8, 8, 8}, 0x02), 2u);
}

TEST(ShadingMeshTest, CopyHandsWholeRecordsAndRefusesShortPatches) {
  // Patches of flags 0, 1, 2 in turn, 61 and 39 bytes, past 16 KB in all.
  const PSMeshLayout layout{6, 8, 16, 24};
  std::vector<uint8_t> data;
  std::vector<size_t> starts;
  for (int i = 0; data.size() < 40000; ++i) {
    starts.push_back(data.size());
    const uint8_t flag = static_cast<uint8_t>(i % 3);
    // The size depends on the flag, so a copier that assumed one size would lose the record
    // boundaries after the first patch. The filler bytes vary with patch and position, so that
    // moved or lost bytes show in the comparison.
    const uint32_t size = PSMeshRecordSize(layout, flag);
    data.push_back(flag);
    for (uint32_t b = 1; b < size; ++b) data.push_back(static_cast<uint8_t>(i + b));
  }
  RecordingWriter writer;
  ASSERT_EQ(RaisedBy([&] { PSCopyMeshRecords(layout, data.data(), data.size(), writer); }), 0u);
  EXPECT_TRUE(writer.closed);
  // 40,000 bytes at no more than 16,384 a write need at least three writes.
  ASSERT_GT(writer.writes.size(), 2u);
  std::vector<uint8_t> joined;
  for (const auto& w : writer.writes) {
    EXPECT_LE(w.size(), 16384u);
    // Every write starts where a record starts.
    EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), joined.size())) << joined.size();
    joined.insert(joined.end(), w.begin(), w.end());
  }
  EXPECT_EQ(joined, data);

  // A patch cut short; a trailing part of a triangle vertex is dropped.
  data.resize(starts[3] + 20);
  RecordingWriter cut;
  EXPECT_EQ(RaisedBy([&] { PSCopyMeshRecords(layout, data.data(), data.size(), cut); }),
            kPSErrShortPatch);
  const uint8_t vertices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  RecordingWriter triangles;
  uint64_t copied = 0;
  ASSERT_EQ(RaisedBy([&] {
              copied = PSCopyMeshRecords({4, 8, 16, 24}, vertices, sizeof vertices, triangles);
            }),
            0u);
  // The twelve bytes hold one vertex of 8 bytes and half of another. The return value counts the
  // bytes copied, without the dropped half.
  EXPECT_EQ(copied, 8u);
}

TEST(ShadingMeshTest, RepackKeepsChosenComponentsBitExact) {
  // Type 4, 8-bit fields: flag x y c0 c1 c2 -> flag x y c0 c2.
  const uint8_t record[6] = {1, 2, 3, 0xA0, 0xB0, 0xC0};
  const bool keep[3] = {true, false, true};
  EXPECT_EQ(PSRepackMeshRecord({4, 8, 8, 24}, record, 0, 3, 8, keep),
            (std::vector<uint8_t>{1, 2, 3, 0xA0, 0xC0}));
  // Fields off byte boundaries: flag 2 bits, coordinates 3 bits, two 5-bit components; the
  // second kept. Bits: 10 101 011 10001 01110 -> 10 101 011 01110.
  const uint8_t packed[3] = {0b10101011, 0b10001011, 0b10000000};
  const bool second[2] = {false, true};
  // The result has 2 + 3 + 3 + 5 = 13 bits; the remaining three bits of the second byte are zero.
  EXPECT_EQ(PSRepackMeshRecord({4, 2, 3, 10}, packed, 0, 2, 5, second),
            (std::vector<uint8_t>{0b10101011, 0b01110000}));
}

TEST(ShadingMeshTest, RasterSizesAndBands) {
  EXPECT_EQ(PSRasterPixels(144, 150), 300);
  EXPECT_EQ(PSRasterPixels(72, 150), 150);
  EXPECT_EQ(PSRasterPixels(72.00001, 150), 150);  // excess below 0.0001
  EXPECT_EQ(PSRasterPixels(72.1, 150), 151);
  // 2,097 rows of 1,000 x 3 bytes make 6,291,000 bytes, just under 6 MiB; one more row would pass
  // it. In the last case a single row is 3,100,000,000 bytes, more than a signed 32-bit number
  // holds, and the answer must still be one row, not zero.
  EXPECT_EQ(PSRasterBandRows(1000, 5000, 3), 2097);
  EXPECT_EQ(PSRasterBandRows(1000, 100, 3), 100);
  EXPECT_EQ(PSRasterBandRows(100000000, 10, 31), 1);
}

// The painter: Gouraud triangles take the barycentric mix at pixel centres; a Coons patch that
// is a square takes the bilinear mix of its corners.
TEST(ShadingMeshTest, RasterPaintsTrianglesAndPatches) {
  const double scale[6] = {1, 0, 0, 1, 0, 0};
  GrafonShadingRaster raster(10, 10, 2, scale);
  ASSERT_TRUE(raster.Ok());
  const float a[2] = {0, 1}, b[2] = {1, 0}, c[2] = {0, 0};
  // A triangle has three corners; the last pointer repeats c so that the array of four has no
  // unset entry.
  const float* colours[4] = {a, b, c, c};
  const double triangle[6] = {0, 0, 10, 0, 0, 10};
  raster.Triangle(triangle, colours);
  // Centre (2.5, 0.5): weights 0.7 for a, 0.25 for b, 0.05 for c.
  EXPECT_EQ(raster.Pixels()[2 * (0 * 10 + 2)], 64);
  // The second component is 1 at a alone: 0.7 x 255 = 178.5 rounds to 179. The first is 1 at b
  // alone: 0.25 x 255 = 63.75 rounds to 64.
  EXPECT_EQ(raster.Pixels()[2 * (0 * 10 + 2) + 1], 179);
  EXPECT_EQ(raster.Coverage()[0], 0xFF);
  EXPECT_EQ(raster.Coverage()[9 * 10 + 9], 0);  // beyond the hypotenuse

  raster.Erase();
  double boundary[24];
  // p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10 around the square 0..10 (u along x).
  const double ring[12][2] = {{0, 0},         {0, 10 / 3.0},  {0, 20 / 3.0}, {0, 10},
                              {10 / 3.0, 10}, {20 / 3.0, 10}, {10, 10},      {10, 20 / 3.0},
                              {10, 10 / 3.0}, {10, 0},        {20 / 3.0, 0}, {10 / 3.0, 0}};
  for (int i = 0; i < 12; ++i) boundary[2 * i] = ring[i][0], boundary[2 * i + 1] = ring[i][1];
  // Room for the 4 by 4 grid of control points, two numbers each. Passing null for the inner
  // points has them worked out from the twelve on the boundary.
  double points[32];
  GrafonPatchPoints(boundary, nullptr, points);
  const float zero[2] = {0, 0}, one[2] = {1, 1}, mixed[2] = {1, 0};
  // The first component is 1 at both corners with v = 1, so it grows as v; the second is 1 at
  // (1,1) alone, so it grows as u x v. The loop below expects just that.
  const float* corners[4] = {zero, mixed, one, zero};  // (0,0) (0,1) (1,1) (1,0)
  raster.Patch(points, corners);
  for (int y : {0, 4, 9})
    for (int x : {0, 5, 9}) {
      const double u = (x + 0.5) / 10, v = (y + 0.5) / 10;
      const uint8_t* px = raster.Pixels() + 2 * (y * 10 + x);
      EXPECT_NEAR(px[0], 255 * v, 8) << x << "," << y;
      EXPECT_NEAR(px[1], 255 * u * v, 8) << x << "," << y;
      EXPECT_EQ(raster.Coverage()[y * 10 + x], 0xFF);
    }
}

// One 8-bit type 4 vertex: flag, x, y, then the components.
void Vertex(std::vector<uint8_t>& data, uint8_t flag, uint8_t x, uint8_t y,
            std::vector<uint8_t> colour) {
  data.insert(data.end(), {flag, x, y});
  data.insert(data.end(), colour.begin(), colour.end());
}

// A type 4 mesh of 8-bit flags, coordinates and three components, its coordinates decoded onto
// (0, 0)-(width, height).
PSRasterShading Triangles(const CTesselContainerRef& space, const std::vector<uint8_t>& data,
                          const float* ranges, float width, float height) {
  // The mesh holds bare pointers to the bytes and ranges passed in, so both must outlive it. After
  // the vector is refilled its address and size have to be set again, as the band test does. The
  // component count of 3 is a default that callers with another space overwrite.
  PSRasterShading mesh;
  mesh.type = 4;
  mesh.space = space;
  mesh.data = data.data();
  mesh.size = data.size();
  mesh.bc = 8, mesh.bp = 8, mesh.n = 3, mesh.bf = 8;
  const float xy[4] = {0, width, 0, height};
  std::copy(xy, xy + 4, mesh.xy);
  mesh.ranges = ranges;
  return mesh;
}

TEST_F(ShadingPSTest, MeshesAreRasterisedIntoClippedBands) {
  MakePort(2);
  params_.gradientResolution = 150;
  // Two triangles covering 144 x 72 points (coordinates 0..255 decode onto 0..144, 0..72).
  std::vector<uint8_t> data;
  Vertex(data, 0, 0, 0, {255, 0, 0});
  Vertex(data, 0, 255, 0, {0, 255, 0});
  Vertex(data, 0, 255, 255, {0, 0, 255});
  // Flag 2 joins this vertex to the first and last corners of the triangle before it, giving
  // (0,0), (255,255), (0,255): the other half of the rectangle.
  Vertex(data, 2, 0, 255, {255, 255, 255});
  const float ranges[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  PSRasterShading mesh = Triangles(BaseSpace(kPSFamilyRGB), data, ranges, 144, 72);
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
  std::string text = Take();
  EXPECT_TRUE(Has(text, "cs\nq\n")) << text.substr(0, 300);
  // At 150 dots per inch, 144 points give 144 x 150 / 72 = 300 pixels and 72 points give 150.
  EXPECT_TRUE(Has(text, "/Width 300\n/Height 150\n")) << text.substr(0, 600);
  // 300 / 144 = 2.08333 pixels per point. The negative y scale with the offset 150 puts row 0 at
  // the top: y = 72 maps to 0, and y = 0 to 150.
  EXPECT_TRUE(Has(text, "/ImageMatrix [2.08333 0 0 -2.08333 0.0 150.0]\n")) << text.substr(0, 600);
  EXPECT_TRUE(Has(text, " m\n") && Has(text, "h\neoclip n\n<</ImageType 1\n"))
      << text.substr(0, 600);
  EXPECT_TRUE(EndsWith(text, ">> image\nQ\n"));
  EXPECT_FALSE(Has(text, "overprint"));

  // The clip narrows the area; nothing is drawn outside it.
  port_->gstate->clipBox[2] = 72;
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
  text = Take();
  // The clip's right edge at 72 halves the width to 150 pixels and leaves the height alone.
  EXPECT_TRUE(Has(text, "/Width 150\n/Height 150\n")) << text.substr(0, 600);
  // The left edge now lies beyond the right one, so the area is empty and not even the colour
  // space is written. The bounds are opened again afterwards for the cases that follow.
  port_->gstate->clipBox[0] = 500;
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
  EXPECT_EQ(Take(), "");
  port_->gstate->clipBox[0] = -1e30f;
  port_->gstate->clipBox[2] = 1e30f;

  // Host plates: a gray raster for each painting and knocked-out plate, none on the page.
  Plates({{"Black", 3}, {"Cyan", 0}, {"Spot", -1}});
  // For a mesh the decisions are passed in the structure itself. The 3 for the spot plate again
  // means that nothing is written there.
  const int32_t kinds[3] = {kPSPlatePaints, kPSPlateKnockedOut, 3};
  mesh.plateKinds = kinds;
  mesh.space = BaseSpace(kPSFamilyGray);
  mesh.n = 1;
  data.clear();
  Vertex(data, 0, 0, 0, {0});
  Vertex(data, 0, 255, 0, {0});
  Vertex(data, 0, 0, 255, {0});
  // Clearing and refilling the vector changes its size and may move it, so the pointer and size in
  // the mesh are renewed.
  mesh.data = data.data();
  mesh.size = data.size();
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
  port_->plates = nullptr;
  mesh.plateKinds = nullptr;
  EXPECT_EQ(Take(), "");
  for (size_t i : {0u, 1u}) {
    const std::string plate = PlateText(i);
    EXPECT_EQ(plate.rfind("/DeviceGray cs\nq\n", 0), 0u) << plate.substr(0, 200);
    EXPECT_TRUE(Has(plate, "/Width 300\n/Height 150\n") && EndsWith(plate, ">> image\nQ\n"));
  }
  EXPECT_EQ(PlateText(2), "");
  // Black on a gray shading paints its value as it stands; the knocked-out plate is white.
  EXPECT_TRUE(Has(PlateText(0), "<~z")) << PlateText(0).substr(0, 800);
  EXPECT_TRUE(Has(PlateText(1), "<~s8W-!s8W-!")) << PlateText(1).substr(0, 800);

  // DeviceN: one raster per colorant, overprinting the ones before. Process colorants are
  // Separations over CMYK whose transform puts the tint into their component; the spot colorant
  // takes the page's Separation for its name; "None" gets no raster.
  data.clear();
  Vertex(data, 0, 0, 0, {255, 0, 0, 0});
  Vertex(data, 0, 255, 0, {0, 255, 0, 0});
  Vertex(data, 0, 0, 255, {128, 128, 0, 255});
  mesh.data = data.data();
  mesh.size = data.size();
  mesh.n = 4;
  mesh.space =
      HeldDeviceNSpace({"Cyan", "Deep Orange", "None", "Magenta"}, BaseSpace(kPSFamilyCMYK));
  ASSERT_FALSE(mesh.space.Empty());
  // The writer finds the page's spot colorants through the port's machine. This one is local to
  // the test, so the port's pointer to it is cleared before the test ends.
  IPMachine machine;
  machine.drawing = SmartPointer<DrawingContext>(new DrawingContext());
  port_->machine = &machine;
  // The transform finds the tint on the operand stack and leaves four CMYK values. For Cyan three
  // zeros go on top of it; for Magenta "0 exch" puts a zero under it and two more follow.
  const char kCyan[] = "[/Separation (Cyan) [/DeviceCMYK]  {0 0 0} ] ";
  const char kMagenta[] = "[/Separation (Magenta) [/DeviceCMYK]  {0 exch 0 0} ] ";
  const char kOrange[] = "[/Separation (Deep Orange) [/DeviceCMYK]  { } ] ";
  // Takes the mesh and port by reference, so the second call sees the spot list and process space
  // set in between.
  auto colorants = [&] {
    EXPECT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
    return Take();
  };
  // Not on the page's spot list: the spot colorant is left out.
  text = colorants();
  size_t cyan = text.find(kCyan), magenta = text.find(kMagenta);
  ASSERT_NE(cyan, std::string::npos) << text.substr(0, 400);
  ASSERT_NE(magenta, std::string::npos);
  EXPECT_LT(cyan, magenta);
  EXPECT_EQ(text.find("Deep Orange"), std::string::npos);
  // The first raster leaves the current overprint setting on the operand stack, the next one turns
  // overprint on so that it does not wipe out the first, and the closing setoverprint takes the
  // saved value back. What is written in between must leave the stack balanced.
  EXPECT_TRUE(Has(text.substr(cyan), "cs\ncurrentoverprint\nq\n"));
  EXPECT_TRUE(Has(text.substr(magenta), "cs\ntrue setoverprint\nq\n"));
  EXPECT_TRUE(EndsWith(text, ">> image\nQ\nsetoverprint\n"));
  EXPECT_EQ(Count(text, "<</ImageType 1"), 2u);

  // On the list, in the order of the colorants; the process Separations defined by the first
  // run are named again, and the process space is used when it is CMYK.
  machine.drawing->spots.spaces[0] = SeparationSpace("Green", BaseSpace(kPSFamilyRGB));
  machine.drawing->spots.spaces[1] = SeparationSpace("Deep Orange", BaseSpace(kPSFamilyCMYK));
  // The count must cover both entries. The mesh's colorant is matched by its name: Deep Orange is
  // second in this list, after an unrelated Green.
  machine.drawing->spots.count = 2;
  port_->processSpace = BaseSpace(kPSFamilyCMYK);
  text = colorants();
  EXPECT_EQ(text.rfind("/E1 /ColorSpace findRes cs\ncurrentoverprint\nq\n", 0), 0u)
      << text.substr(0, 200);
  const size_t orange = text.find(kOrange);
  // Magenta comes third and has no setoverprint of its own, because overprint is still on from the
  // orange raster.
  magenta = text.find("/E2 /ColorSpace findRes cs\nq\n");
  ASSERT_NE(orange, std::string::npos) << text.substr(0, 400);
  EXPECT_LT(orange, magenta);
  EXPECT_TRUE(Has(text.substr(orange), "cs\ntrue setoverprint\nq\n"));
  // One is the "true setoverprint" before the orange raster, the other the restoring one at the
  // end; "currentoverprint" does not contain the searched text.
  EXPECT_EQ(Count(text, "setoverprint\n"), 2u);
  EXPECT_EQ(Count(text, "<</ImageType 1"), 3u);
  port_->machine = nullptr;
}

// A raster of 2,100 x 1,050 RGB pixels holds 998 rows a band: two bands, the second starting on
// the first's last row. Ghostscript draws them as one gradient, without a seam.
TEST_F(ShadingPSTest, RasterBandsJoinWithoutASeam) {
  MakePort(2);
  // 144 x 1050 / 72 = 2100 pixels across and 1050 down. At three bytes a pixel that is 6,615,000
  // bytes, too much for one band.
  params_.gradientResolution = 1050;
  // Red at the bottom of 144 x 72 points, blue at the top.
  std::vector<uint8_t> data;
  Vertex(data, 0, 0, 0, {255, 0, 0});
  Vertex(data, 0, 255, 0, {255, 0, 0});
  Vertex(data, 0, 0, 255, {0, 0, 255});
  // Flag 1 joins this vertex to the last two corners of the triangle before it, which completes
  // the rectangle.
  Vertex(data, 1, 255, 255, {0, 0, 255});
  const float ranges[6] = {0, 1, 0, 1, 0, 1};
  ASSERT_EQ(RaisedBy([&] {
              PSWriteRasterShading(port_,
                                   Triangles(BaseSpace(kPSFamilyRGB), data, ranges, 144, 72));
            }),
            0u);
  const std::string text = Take();
  EXPECT_EQ(Count(text, "<</ImageType 1\n/Width 2100\n"), 2u);
  EXPECT_TRUE(Has(text, "/Height 998\n/ImageMatrix [14.5833 0 0 -14.5833 0.0 1050.0]\n"))
      << text.substr(0, 400);
  // The second band starts at row 997, so 1050 - 997 = 53 rows are left, and 53 replaces 1050 as
  // the matrix offset. Together the bands have 1,051 rows, one of them drawn twice.
  EXPECT_TRUE(Has(text, "/Height 53\n/ImageMatrix [14.5833 0 0 -14.5833 0.0 53.0]\n"));

  // The checks on the text have run by now; what remains needs the interpreter.
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "gs not available";
  lark_testing::TempDir dir;
  // The port's text uses short operator names that its own prologue would define, so the ones
  // needed here are defined first. A page of 144 by 72 points at 72 dots per inch gives one pixel
  // per point.
  lark_testing::WriteFile(dir / "bands.ps",
                          "%!PS\n<</PageSize [144 72]>> setpagedevice\n/q {gsave} def "
                          "/Q {grestore} def /m {moveto} def /l {lineto} def /h {closepath} "
                          "def /n {newpath} def /cs {setcolorspace} def\n" +
                              text + "showpage\n");
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw",
                                "-r72", "-sOutputFile=-", (dir / "bands.ps").string()},
                               "", &out),
      0)
      << out.substr(0, 400);
  // 144 x 72 binary pixels after the "P6\n144 72\n255\n" header.
  ASSERT_GE(out.size(), size_t(144 * 72 * 3));
  // Counting back from the end finds the pixels without reading the header.
  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(out.data()) + out.size() - 144 * 72 * 3;
  // The bands meet near 997 / 14.58, about 68 pixels from the top, so the walk up each column
  // crosses the join. A gap would let white through and lift green above 16; a shifted band would
  // break the steady fall of red or its sum with blue.
  for (int x : {10, 72, 130}) {
    int previous = -1;
    for (int y = 71; y >= 0; --y) {  // bottom to top: red falls, blue rises
      const uint8_t* p = pixels + (size_t(y) * 144 + x) * 3;
      EXPECT_LT(p[1], 16) << x << "," << y;
      EXPECT_NEAR(p[0] + p[2], 255, 16) << x << "," << y;
      if (previous >= 0) {
        EXPECT_LE(p[0], previous + 4) << x << "," << y;
      }
      previous = p[0];
    }
  }
}

TEST_F(ShadingPSTest, LabMeshesAreRasterisedInTheFixedCalibratedRGB) {
  MakePort(2);
  params_.gradientResolution = 150;
  // A triangle of L 50 (a and b 0): mid gray, 0.1842 in Y, is 100 in gamma 1.8.
  std::vector<uint8_t> data;
  for (uint8_t corner : {0, 1, 2})
    Vertex(data, 0, corner == 1 ? 255 : 0, corner == 2 ? 255 : 0, {50, 0, 0});
  // The first range is 0..255, so the byte 50 decodes to L 50 as it stands; the zeros for a and b
  // decode to 0.
  const float ranges[6] = {0, 255, 0, 100, 0, 100};
  const GrafonLabProfileParams lab = {{0.9642f, 1, 0.8249f}, {0, 0, 0}, {-128, 127, -128, 127}};
  CTesselContainerRef profile;
  profile.Attach(GrafonNewLabProfile(&lab, 0, false, 0), true);
  const PSRasterShading mesh =
      Triangles(HeldSpace(GrafonNewCalColorSpace(profile.Get(), false, false, false, false, false)),
                data, ranges, 20, 20);
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, mesh); }), 0u);
  const std::string text = Take();
  // The three columns of the matrix add up to the white point: 0.4124 + 0.3576 + 0.1805 = 0.9505
  // for X. Equal components therefore give a neutral gray.
  EXPECT_EQ(text.rfind("[/CIEBasedABC <<\n/MatrixLMN [0.4124 0.2126 0.0193 0.3576 0.7152 \n"
                       "0.1192 0.1805 0.0722 0.9505 ]\n/DecodeLMN [{1.8 exp}bind dup dup]\n"
                       "/WhitePoint [0.9505 1.0 1.089]\n>>]",
                       0),
            0u)
      << text.substr(0, 300);
  EXPECT_TRUE(Has(text, "/Decode [0.0 1.0 0.0 1.0 0.0 1.0 ]")) << text.substr(0, 900);
  // A7T4] is the ASCII85 form of four bytes of value 100, so the three components are equal in the
  // covered pixels that start the data.
  EXPECT_TRUE(Has(text, "<~A7T4]A7T4]A7T4]")) << text.substr(0, 900);

  // An Indexed space over Lab is drawn from its entry: L 50.2, a and b 0 give the same gray.
  const uint8_t entry[3] = {128, 128, 128};
  std::vector<uint8_t> indices;
  for (uint8_t corner : {0, 1, 2})
    Vertex(indices, 0, corner == 1 ? 255 : 0, corner == 2 ? 255 : 0, {0});
  // The table has the single entry 0. Its bytes 128 decode over the profile's ranges: 128 / 255 x
  // 100 = 50.2 for L, and -128 + 128 = 0 for a and b.
  PSRasterShading indexed =
      Triangles(HeldSpace(GrafonNewIndexedColorSpace(mesh.space.Get(), entry, 0, 3, 0)), indices,
                ranges, 20, 20);
  // The vertices have one index in place of three components. Left at 3, the count would make the
  // records too long for the data.
  indexed.n = 1;
  ASSERT_EQ(RaisedBy([&] { PSWriteRasterShading(port_, indexed); }), 0u);
  EXPECT_TRUE(Has(Take(), "<~A7T4]A7T4]A7T4]"));
}

TEST_F(ShadingPSTest, ProcessSeparationsWithoutTransformPutTheTintIntoTheirComponent) {
  MakePort(2);
  // The expected procedures turn one tint into four CMYK values. For Yellow "0 0 3 -1 roll" lifts
  // the tint above two zeros and a last 0 follows, giving 0 0 t 0; for Black "4 -1 roll" lifts it
  // above three. Orange names no component of CMYK, so its procedure stays empty.
  const struct {
    const char* name;
    const char* text;
  } kCases[] = {
      {"Cyan", "[/Separation (Cyan) [/DeviceCMYK]  {0 0 0} ] "},
      {"Magenta", "[/Separation (Magenta) [/DeviceCMYK]  {0 exch 0 0} ] "},
      {"Yellow", "[/Separation (Yellow) [/DeviceCMYK]  {0 0 3 -1 roll 0} ] "},
      {"Black", "[/Separation (Black) [/DeviceCMYK]  {0 0 0 4 -1 roll} ] "},
      {"Orange", "[/Separation (Orange) [/DeviceCMYK]  { } ] "},
  };
  for (const auto& c : kCases) {
    WriteColorSpaceDefinition(SeparationSpace(c.name, BaseSpace(kPSFamilyCMYK)), port_, false);
    EXPECT_EQ(Take(), c.text) << c.name;
  }
}

}  // namespace
