// Image data converters against a recording colour engine: what reaches the engine, sizes,
// palettes, rounds of the Lab conversion, and what happens without an engine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "images/model/image_converters.h"
#include "images/model/tests/engine_fakes.h"

namespace {

// Packs four characters with the first in the top byte, so "RGB " becomes 0x52474220. The array of
// 5 is four characters and the terminator, so a literal of another length does not compile. The
// casts to uint8_t keep a negative char from spreading its sign over the higher bytes.
constexpr uint32_t Code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// What the fake engine procedures below record, and the few values that steer them. The procedures
// are plain functions without a context argument, so they share the one global instance, which
// SetUp replaces before each test.
struct Engine {
  std::vector<uint32_t> codes;  // ProfileFromCode
  // Goes up for a profile made from a code as well as for an added reference, so a converter has
  // to give back both kinds to end at zero.
  int references = 0;           // profile references taken minus those given back
  int transforms = 0;           // made minus released
  std::vector<uint32_t> converterCodes;
  std::vector<std::vector<uint8_t>> converterDepths;
  int converterProfiles = 0;
  std::vector<int32_t> convertPixels;
  std::vector<uint16_t> firstSamples;
  bool samplesTimes256 = true;  // every sample of a Lab round is its byte times 256
  // The whole source of a Lab conversion, for Convert to compare its samples with; while it is
  // empty no comparison is made.
  std::vector<uint8_t> labBytes;
  int32_t convertStatus = 0;
  HuekoBufferLayout source{}, destination{};
  int32_t generalCount = 0;
  uint32_t applyLayouts[2] = {};
  int32_t applyCount = 0;
};
Engine gEngine;

// Hands out 101, 102 and so on, following the length of the code list, so clearing that list
// starts the numbers again. The new profile counts as one reference owned by the caller.
int32_t FromCode(HuekoProfileRef* out, uint32_t code) {
  gEngine.codes.push_back(code);
  ++gEngine.references;
  *out = 100 + static_cast<uint32_t>(gEngine.codes.size());
  return 0;
}
// The comma operator does the counting first and then returns 0, the success status; the one-line
// fakes below work the same way.
int32_t Reference(HuekoProfileRef) { return ++gEngine.references, 0; }
int32_t UnReference(HuekoProfileRef) { return --gEngine.references, 0; }
int32_t Space(HuekoProfileRef, uint32_t* space) { return *space = Code("RGB "), 0; }
int32_t MakeTransform(HuekoHandle* t, HuekoProfileRef, HuekoProfileRef, uint32_t, uint32_t) {
  ++gEngine.transforms;
  return *t = 77, 0;
}
int32_t UnReferenceTransform(HuekoHandle) { return --gEngine.transforms, 0; }
int32_t Apply(HuekoHandle, const void*, void* d, int32_t count, uint32_t from, uint32_t to,
              uint32_t) {
  gEngine.applyLayouts[0] = from;
  gEngine.applyLayouts[1] = to;
  gEngine.applyCount = count;
  // Fills three bytes a pixel with 0xEE, while Convert uses 0xCD, so the output bytes tell which
  // engine call produced them.
  std::memset(d, 0xEE, static_cast<size_t>(count) * 3);
  return 0;
}
int32_t General(HuekoHandle, const HuekoBufferLayout* s, const HuekoBufferLayout* d, int32_t,
                int32_t count, uint32_t) {
  // The layouts are copied, but their channel pointers still point into the caller's buffers. Each
  // call overwrites the one before, so a test sees the last call only.
  gEngine.source = *s;
  gEngine.destination = *d;
  gEngine.generalCount = count;
  gEngine.firstSamples.push_back(*static_cast<const uint16_t*>(s->channel[0].data));
  return 0;
}
int32_t NewSpaceConverter(TesselContainer* out, uint32_t code, HuekoProfileRef,
                          const uint8_t* depths, int32_t, int32_t) {
  gEngine.converterCodes.push_back(code);
  // Four depths are read whatever the channel count, so the array passed in must have at least
  // four entries.
  gEngine.converterDepths.emplace_back(depths, depths + 4);
  *out = NewPlainContainer();
  return 0;
}
int32_t NewProfileConverter(TesselContainer* out, HuekoProfileRef, HuekoProfileRef,
                            const uint8_t*, int32_t, int32_t) {
  ++gEngine.converterProfiles;
  *out = NewPlainContainer();
  return 0;
}
int32_t Convert(TesselContainer, const void* s, void* d, int32_t pixels) {
  gEngine.convertPixels.push_back(pixels);
  const auto* samples = static_cast<const uint16_t*>(s);
  gEngine.firstSamples.push_back(samples[0]);
  if (!gEngine.labBytes.empty()) {
    // This call is already in convertPixels, hence the minus one. In the third round 3 * 2 * 1024
    // = 6144 samples are done, and its first sample belongs to source byte 6144. This relies on
    // every earlier round having been a full 1024 pixels.
    const size_t done = 3 * (gEngine.convertPixels.size() - 1) * 1024;
    for (int32_t i = 0; i < 3 * pixels; ++i)
      if (samples[i] != gEngine.labBytes[done + static_cast<size_t>(i)] * 256)
        gEngine.samplesTimes256 = false;
  }
  // The output is written even when convertStatus reports a failure.
  std::memset(d, 0xCD, static_cast<size_t>(pixels) * 3);
  return gEngine.convertStatus;
}

class ConverterTest : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    // The record outlives a single test, so it starts afresh here; otherwise counts and lists from
    // an earlier test would leak into this one.
    gEngine = Engine{};
    Fake("HuekoInterface2/ProfileFromCode", &FromCode);
    Fake("HuekoInterface2/ReferenceProfile", &Reference);
    Fake("HuekoInterface2/UnReferenceProfile", &UnReference);
    Fake("HuekoInterface2/ProfileColorSpace", &Space);
    Fake("HuekoInterface2/MakeColorTransform", &MakeTransform);
    Fake("HuekoInterface2/UnReferenceTransform", &UnReferenceTransform);
    Fake("HuekoInterface2/ApplyTransform", &Apply);
    Fake("HuekoInterface2/ApplyGeneral", &General);
    Fake("HuekoBitDepthConverterInterface/NewColorSpaceConverter", &NewSpaceConverter);
    Fake("HuekoBitDepthConverterInterface/NewProfileConverter", &NewProfileConverter);
    Fake("HuekoBitDepthConverterInterface/Convert", &Convert);
  }
  // Runs after the test body's locals are destroyed, so converters held on the stack have released
  // their profiles and transforms by now. A count above zero means one was kept, below zero that
  // one was released twice.
  void TearDown() override {
    EXPECT_EQ(gEngine.references, 0) << "profile references left";
    EXPECT_EQ(gEngine.transforms, 0) << "transforms left";
    FakeEngineTest::TearDown();
  }
};

const uint8_t kDepths16[4] = {16, 16, 16, 16};

TEST_F(ConverterTest, SixteenBitSizesFollowTheDestinationDepth) {
  MetaImageConverter meta(HuekoProfileCode{Code("sRGB")}, 5, kDepths16, 3, 16);
  EXPECT_EQ(meta.GetSourceDepth(), 16);
  // Going from 16 to 8 bits halves the data, so 300 bytes of output need 600 of input. Once the
  // destination is 16 bits deep too, both sizes are equal.
  EXPECT_EQ(meta.SourceSize(300), 600);
  EXPECT_EQ(meta.DestinationSize(600), 300);
  meta.SetDestinationDepths(kDepths16);
  EXPECT_EQ(meta.SourceSize(300), 300);
  EXPECT_EQ(meta.DestinationSize(300), 300);
  // Sizes beyond 32 bits stay exact.
  EXPECT_EQ(meta.SourceSize(int64_t{3} << 32), int64_t{3} << 32);
  YCCtoRGBConverter ycc(Code("sYC8"), 5);
  EXPECT_EQ(ycc.SourceSize(99), 99);
  EXPECT_EQ(ycc.GetSourceDepth(), 8);
  const uint8_t five[5] = {16, 16, 16, 16, 16};
  // Five channels are refused by raising from the constructor; the depth array has five entries so
  // that the channel count alone is at fault.
  EXPECT_EQ(RaisedBy([&] { MetaImageConverter(HuekoProfileCode{1}, 5, five, 5, 16); }),
            0x40000003u);
}

TEST_F(ConverterTest, StoredSamplesAreSwappedBeforeTheEngineSeesThem) {
  MetaImageConverter meta(HuekoProfileCode{Code("sRGB")}, 5, kDepths16, 3, 16);
  uint8_t source[6] = {0x12, 0x34, 0, 1, 0, 2};
  uint8_t destination[3] = {};
  ASSERT_EQ(meta.Convert(source, destination, 1, 0), 0);
  // The same bytes, now announced as host order by the last argument, must arrive unswapped: a
  // little-endian host reads 0x12 0x34 as 0x3412. A second array keeps this independent of what
  // the first call did to its input.
  uint8_t native[6] = {0x12, 0x34, 0, 1, 0, 2};
  ASSERT_EQ(meta.Convert(native, destination, 1, 1), 0);
  EXPECT_EQ(gEngine.firstSamples, (std::vector<uint16_t>{0x1234, 0x3412}));
  EXPECT_EQ(destination[2], 0xCD);
  // The converter is made once, from the code and the source depths.
  EXPECT_EQ(gEngine.converterCodes, std::vector<uint32_t>{Code("sRGB")});
  // The fourth depth is 0 although kDepths16 holds four times 16: only the depths of the three
  // channels in use are passed on.
  EXPECT_EQ(gEngine.converterDepths[0], (std::vector<uint8_t>{16, 16, 16, 0}));
  MetaImageConverter fromProfile(HuekoProfileRef{9}, 5, kDepths16, 1, 16);
  uint8_t gray[2] = {1, 2};
  ASSERT_EQ(fromProfile.Convert(gray, destination, 1, 0), 0);
  EXPECT_EQ(gEngine.converterProfiles, 1);
}

TEST_F(ConverterTest, SixteenBitOutputAsksTheEngineForTheProfileItsCodeChooses) {
  const std::vector<std::pair<uint32_t, uint32_t>> codes = {{Code("rRGB"), Code("rRGB")},
                                                            {Code("sGry"), Code("sGra")},
                                                            {Code("sRGB"), Code("sRGB")},
                                                            {Code("sYCC"), Code("esRG")}};
  for (const auto& [given, asked] : codes) {
    // Needed for the comparison below, which expects exactly one code for each converter.
    gEngine.codes.clear();
    MetaImageConverter meta(HuekoProfileCode{given}, 5, kDepths16, 3, 16);
    meta.SetDestinationDepths(kDepths16);
    uint8_t source[12] = {0x12, 0x34};
    uint8_t destination[12] = {};
    ASSERT_EQ(meta.Convert(source, destination, 2, 0), 0);
    ASSERT_EQ(meta.Convert(source, destination, 2, 1), 0);  // made once
    EXPECT_EQ(gEngine.codes, std::vector<uint32_t>{asked});
    // This is the pixel count of the last call, not the number of calls.
    EXPECT_EQ(gEngine.generalCount, 2);
    const HuekoBufferLayout& s = gEngine.source;
    EXPECT_EQ(s.space, Code("RGB "));
    EXPECT_EQ(s.channels, 3);
    EXPECT_EQ(s.bytesPerSample, 2);
    EXPECT_EQ(s.one, 1);
    for (int i = 0; i < 3; ++i) {
      // Samples are interleaved: channel i starts 2 * i bytes into the caller's own buffer, and
      // the next pixel's sample follows 3 * 2 = 6 bytes later.
      EXPECT_EQ(s.channel[i].data, source + 2 * i);
      EXPECT_EQ(s.channel[i].stride, 6);
      EXPECT_EQ(gEngine.destination.channel[i].data, destination + 2 * i);
    }
  }
  EXPECT_EQ(gEngine.transforms, 0);
}

TEST_F(ConverterTest, YCCGoesThroughTheTransformWithItsLayoutCodes) {
  {
    YCCtoRGBConverter ycc(Code("sYC8"), 5);
    EXPECT_EQ(gEngine.codes, std::vector<uint32_t>{Code("sYC8")});
    EXPECT_EQ(gEngine.references, 0);  // the source profile went once the transform was made
    EXPECT_EQ(gEngine.transforms, 1);
    uint8_t pixels[6] = {}, out[6] = {};
    EXPECT_EQ(ycc.Convert(pixels, out, 2, 0), 0);
    // The layout codes are four characters as well: 0x61626320 spells "abc " and 0x72676220 spells
    // "rgb ".
    EXPECT_EQ(gEngine.applyLayouts[0], 0x61626320u);
    EXPECT_EQ(gEngine.applyLayouts[1], 0x72676220u);
    EXPECT_EQ(gEngine.applyCount, 2);
  }
  EXPECT_EQ(gEngine.transforms, 0);
}

TEST_F(ConverterTest, LargePalettesLookUpSixteenBitIndices) {
  std::vector<uint8_t> table(300 * 3);
  // Keeps the entries used here away from zero: entry 258 starts with 774 * 7 + 1 = 5419, which is
  // 43 modulo 256. A looked-up colour cannot be mistaken for the zeros of an index out of range.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + 1);
  LargePaletteConverter palette(table.data(), 300, 3);
  // Four bytes hold two 16-bit indices, and each becomes three bytes of colour.
  EXPECT_EQ(palette.DestinationSize(4), 6);
  EXPECT_EQ(palette.SourceSize(6), 4);
  uint8_t source[6] = {0x01, 0x02, 0x02, 0x01, 0xFF, 0xFF};
  uint8_t out[9];
  // The filler shows that the zeros expected for bad indices are really written.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(palette.Convert(source, out, 3, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3),
            std::vector<uint8_t>(table.begin() + 258 * 3, table.begin() + 259 * 3));
  EXPECT_EQ(std::vector<uint8_t>(out + 3, out + 6), std::vector<uint8_t>(3, 0));  // 513 of 300
  EXPECT_EQ(std::vector<uint8_t>(out + 6, out + 9), std::vector<uint8_t>(3, 0));  // 0xFFFF
  uint8_t native[2] = {0x02, 0x01};  // 258 in the host's order
  EXPECT_EQ(palette.Convert(native, out, 1, 1), 0);
  EXPECT_EQ(out[0], table[258 * 3]);
  // Without a table even index 258, which is below the 300 entries, gives zeros; out[0] still held
  // 43 from the call before.
  LargePaletteConverter empty(nullptr, 300, 3);
  EXPECT_EQ(empty.Convert(source, out, 1, 0), 0);
  EXPECT_EQ(out[0], 0);
}

TEST_F(ConverterTest, LabConvertsInRoundsOf1024PixelsScaledToSixteenBits) {
  const uint8_t depths[3] = {8, 8, 8};
  LabImageConverter lab(3, 5, depths);
  EXPECT_EQ(gEngine.converterProfiles, 1);  // made at once
  std::vector<uint8_t> source(2500 * 3);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + 7);
  // Switches on the sample check in the fake Convert, which needs the complete source to find each
  // round's part.
  gEngine.labBytes = source;
  std::vector<uint8_t> out(source.size());
  EXPECT_EQ(lab.Convert(source.data(), out.data(), 2500, 0), 0);
  EXPECT_EQ(gEngine.convertPixels, (std::vector<int32_t>{1024, 1024, 452}));
  EXPECT_TRUE(gEngine.samplesTimes256);
  EXPECT_EQ(out.back(), 0xCD);
  EXPECT_EQ(lab.DestinationSize(30), 30);
  // A failing round is noted and returned; the others still run.
  gEngine.convertPixels.clear();
  // Switches the sample check off again; this part is about the status and the number of rounds.
  gEngine.labBytes.clear();
  gEngine.convertStatus = 0x74657374;
  EXPECT_EQ(lab.Convert(source.data(), out.data(), 2500, 0), 0x74657374);
  EXPECT_EQ(gEngine.convertPixels.size(), 3u);
  EXPECT_TRUE(CoreHasPendingTesselError());
}

TEST_F(ConverterTest, AnUnboundBitDepthInterfaceFailsWithoutACall) {
  // The converters can still be made, since only the Convert entry is unbound. Both kinds must
  // then return the same error code and leave the output alone.
  gFakeProcs["HuekoBitDepthConverterInterface/Convert"] = nullptr;
  TesselTestUnregisterInterface("NoSuchInterface");
  MetaImageConverter meta(HuekoProfileCode{Code("sRGB")}, 5, kDepths16, 3, 16);
  uint8_t source[6] = {1, 2, 3, 4, 5, 6}, out[3] = {9, 9, 9};
  EXPECT_EQ(meta.Convert(source, out, 1, 0), 0x67656E20);
  const uint8_t depths[3] = {8, 8, 8};
  LabImageConverter lab(3, 5, depths);
  EXPECT_EQ(lab.Convert(source, out, 1, 0), 0x67656E20);
  EXPECT_TRUE(gEngine.convertPixels.empty());
  EXPECT_EQ(out[0], 9);
}

// Derives from FakeEngineTest directly, so none of the recording procedures above are installed.
class NoEngineConverterTest : public FakeEngineTest {
 protected:
  NoEngineConverterTest() : FakeEngineTest(true) {}
};

TEST_F(NoEngineConverterTest, WithoutAnEngineConvertReportsZeroAndWritesNothing) {
  ASSERT_FALSE(HuekoEngineAvailable());
  const uint8_t depths[3] = {8, 8, 8};
  MetaImageConverter meta(HuekoProfileCode{Code("sRGB")}, 5, kDepths16, 3, 16);
  YCCtoRGBConverter ycc(Code("sYC8"), 5);
  LabImageConverter lab(3, 5, depths);
  // Calls go through the base class pointer, so one loop covers all three overrides of Convert.
  for (ImageDataConverter* c : {static_cast<ImageDataConverter*>(&meta),
                                static_cast<ImageDataConverter*>(&ycc),
                                static_cast<ImageDataConverter*>(&lab)}) {
    uint8_t source[6] = {1, 2, 3, 4, 5, 6}, out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(c->Convert(source, out, 1, 0), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[5], 9);
  }
  // Output of 16 bits takes another way through the converter, so it is tried separately.
  meta.SetDestinationDepths(kDepths16);
  uint8_t source[6] = {}, out[6] = {9};
  EXPECT_EQ(meta.Convert(source, out, 1, 0), 0);
  EXPECT_EQ(out[0], 9);
}

TEST_F(ConverterTest, ConvertersShareOneCountWord) {
  ImageDataConverterPtr none;
  EXPECT_EQ(none.shares(), 0);
  ImageDataConverterPtr one(new LargePaletteConverter(nullptr, 2, 1));
  ImageDataConverterPtr two(one);
  EXPECT_EQ(one.shares(), 2);
  // Assigning an empty pointer gives up one share; the converter lives on until the last pointer
  // goes.
  two = ImageDataConverterPtr();
  EXPECT_EQ(one.shares(), 1);
}

}  // namespace

namespace {

TEST_F(ConverterTest, PublicBitDepthConverterFillsTheHolderForSixteenToEightBits) {
  CTesselContainerRef holder;
  ASSERT_EQ(HuekoBitDepthConverterNew(holder, 3, 5, 16, 8, 3), 0);
  EXPECT_FALSE(holder.Empty());
  EXPECT_EQ(gEngine.converterProfiles, 1);
  EXPECT_FALSE(CoreHasPendingTesselError());
  // One refusal for each rule: the source must not be 8 bits, the destination must not be 16, and
  // channel counts of 0 and 65 are out of range.
  const struct {
    int32_t from, to, channels;
  } refused[] = {{8, 8, 3}, {16, 16, 3}, {16, 8, 0}, {16, 8, 65}};
  for (const auto& r : refused) {
    CTesselContainerRef other;
    EXPECT_EQ(HuekoBitDepthConverterNew(other, 3, 5, r.from, r.to, r.channels), kHuekoErrParam);
    EXPECT_TRUE(other.Empty());
    EXPECT_TRUE(CoreHasPendingTesselError());
    // Takes the pending error away, so the next round's check cannot pass on an error left over
    // from this one.
    TesselErrorRelease(TesselTakePendingError());
  }
  // Still the one converter from the accepted call: refused arguments never reach the engine.
  EXPECT_EQ(gEngine.converterProfiles, 1);
}

}  // namespace
