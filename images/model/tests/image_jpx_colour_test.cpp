// JPEG 2000 image XObjects without ColorSpace or BitsPerComponent: detection, depths, and the
// colour spaces and converters their code streams' colour specifications and palettes give.
// Code streams come from opj_compress.
#include "images/model/image_jpx_colour.h"

#include <gtest/gtest.h>

#include "frame/colour/colour_settings.h"
#include "frame/colour/colour_state.h"
#include "frame/jpx/jpx_glue.h"
#include "images/model/image_cache.h"
#include "images/model/image_prematted_producer.h"
#include "images/model/image_producer.h"
#include "images/model/tests/image_xobject_env.h"
#include "platform/grafon/grafon_image_queries.h"
#include "testing/test_support.h"

namespace {

// Builds tiny JPEG 2000 files, wraps them in image XObject streams and checks what BuildImage
// makes of each. Raw samples from the PNM and PAM helpers are compressed by the fixture. Some of
// the resulting files then have header bytes changed or boxes added, because those boxes decide
// the colour space, converter and soft mask under test. Results are read from the finished
// ImageXObject, the fixture's record of producers made, and the list of profile codes asked for.
// That list is shared state, so tests take it once beforehand to start from a known point.
constexpr uint32_t Code(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// The samples are a fixed pattern, so repeated calls give identical files. The i / 7 term shifts
// the sequence: with maxval 255, sample 7 is (259 + 1) % 256 = 4.
std::string Pnm(const char* magic, int w, int h, int comps, int maxval) {
  std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                  std::to_string(maxval) + "\n";
  for (int i = 0; i < w * h * comps; ++i) {
    const int v = (i * 37 + i / 7) % (maxval + 1);
    // PNM stores samples above 255 as two bytes, high byte first. With maxval 4095, sample 47 is
    // 1739 + 6 = 1745, written as 06 D1.
    if (maxval > 255) s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  }
  return s;
}

// The samples follow the ENDHDR line directly, so the last w * h * depth bytes are exactly the
// pixel data. Tests rely on this to recover the expected values.
std::string Pam(int w, int h, int depth, const char* tuple) {
  std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                  "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple +
                  "\nENDHDR\n";
  for (int i = 0; i < w * h * depth; ++i) s += static_cast<char>((i * 53) & 0xFF);
  return s;
}

// The JP2 file with a channel-definition box added to its header: the last of `channels`
// channels is opacity, the others colour.
std::string WithOpacity(std::string jp2, int channels) {
  // A box is a four-byte big-endian length, a four-byte type and then its body, so the length sits
  // just before the type found here. Input without a header box is returned unchanged.
  const size_t at = jp2.find("jp2h");
  if (at == std::string::npos || at < 4) return jp2;
  auto be = [&](size_t i) {
    return (uint32_t(uint8_t(jp2[i])) << 24) | (uint32_t(uint8_t(jp2[i + 1])) << 16) |
           (uint32_t(uint8_t(jp2[i + 2])) << 8) | uint32_t(uint8_t(jp2[i + 3]));
  };
  // The length counts its own four bytes and the type, so at - 4 + length is the first byte after
  // the header box.
  const uint32_t length = be(at - 4);
  // The body is a 16-bit count, then three 16-bit fields per channel: index, type (1 for opacity)
  // and association. Colours are associated from 1, while opacity uses 0 for the whole image. Four
  // channels give 2 + 4 * 6 = 26 bytes, so a box of 34. Braced lists keep the zero bytes that a C
  // string would end at.
  std::string cdef = {0, char(channels)};
  for (int c = 0; c < channels; ++c) {
    const bool opacity = c == channels - 1;
    cdef += std::string{0, char(c), 0, char(opacity ? 1 : 0), 0, char(opacity ? 0 : c + 1)};
  }
  const uint32_t boxLength = static_cast<uint32_t>(cdef.size() + 8);
  const std::string box = std::string{char(boxLength >> 24), char(boxLength >> 16),
                                      char(boxLength >> 8), char(boxLength)} + "cdef" + cdef;
  // Inserting at the end of the header box makes the new box its last child. The length field lies
  // before this point, so its offset still holds afterwards.
  jp2.insert(at - 4 + length, box);
  // The enclosing box has to grow by the same amount, or a reader would end the header before the
  // new box.
  const uint32_t grown = length + boxLength;
  for (int i = 0; i < 4; ++i) jp2[at - 4 + i] = char(grown >> (24 - 8 * i));
  return jp2;
}

class ImageJPXTest : public ImageXObjectTest {
 protected:
  void SetUp() override {
    ImageXObjectTest::SetUp();
    // The skip returns from SetUp at once, so none of the start-up calls below run when the
    // program is missing.
    if (!lark_testing::HaveProgram("opj_compress")) GTEST_SKIP() << "opj_compress missing";
    KodrixStart();
    JPXRegisterBuiltInProcs();
    JPXSetMemoryLimit(0);
    // The result is dropped: codes asked for before the test body must not count in its checks.
    HuekoTestTakeAskedCodes();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. Repeating the check keeps KodrixStop from being
    // called without its KodrixStart.
    if (!lark_testing::HaveProgram("opj_compress")) return ImageXObjectTest::TearDown();
    // The base fixture is torn down first, the reverse of the order in SetUp.
    ImageXObjectTest::TearDown();
    KodrixStop();
  }
  // The code stream opj_compress makes of the input file (-n 3 resolution levels).
  std::string Compress(const std::string& in, const std::string& data, const std::string& out,
                       std::vector<std::string> args = {}) {
    lark_testing::WriteFile(dir_ / in, data);
    std::vector<std::string> argv = {"opj_compress", "-i", (dir_ / in).string(),
                                     "-o", (dir_ / out).string(), "-n", "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    // A failed run is recorded without ending the test, since a fatal assertion cannot be used in
    // a function that returns a value.
    EXPECT_EQ(lark_testing::RunProcess(argv, "", &ignored), 0) << in;
    return lark_testing::ReadFile(dir_ / out);
  }
  // `extra` replaces the default rather than adding to it, so callers who pass other keys must
  // repeat the filter.
  CosObj JPXImage(const std::string& codestream, int w, int h,
                  const std::string& extra = "/Filter /JPXDecode") {
    return StreamObj("<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " +
                         extra + " >>",
                     codestream);
  }

  lark_testing::TempDir dir_;
};

// The same file is used throughout, so only the filter entries can change the outcome.
TEST_F(ImageJPXTest, DetectionFollowsFilterAndFFilter) {
  const std::string rgb = Compress("a.ppm", Pnm("P6", 8, 6, 3, 255), "a.jp2");
  EXPECT_EQ(BuildImage(JPXImage(rgb, 8, 6, "/Filter [/JPXDecode]")), 0u);
  // Not JPEG 2000 by these rules: the image then needs its BitsPerComponent.
  EXPECT_EQ(BuildImage(JPXImage(rgb, 8, 6, "/Filter [/FlateDecode /JPXDecode]")), kIEErrBadImage);
  // An FFilter entry rules out detection even though Filter alone would have qualified.
  EXPECT_EQ(BuildImage(JPXImage(rgb, 8, 6, "/Filter /JPXDecode /FFilter /FlateDecode")),
            kIEErrBadImage);
}

TEST_F(ImageJPXTest, EnumeratedSpacesGiveICCBasedSpacesOrConverters) {
  {
    SCOPED_TRACE("sRGB");
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(Compress("a.ppm", Pnm("P6", 8, 6, 3, 255), "a.jp2"), 8, 6),
                         &image),
              0u);
    const ImageXObject* x = ImageXObject::Of(image);
    const auto* icc = As<ICCBasedCS>(x->colorSpace);
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(FamilyOf(icc->alternate), "DeviceRGB");
    EXPECT_EQ(x->converter.get(), nullptr);
    EXPECT_EQ(x->sourceBits, 8);
    EXPECT_EQ(x->components, 3);
    // The codes are taken inside each block, so the grey case below does not see the requests of
    // this one.
    const std::vector<uint32_t> asked = HuekoTestTakeAskedCodes();
    EXPECT_NE(std::find(asked.begin(), asked.end(), Code("sRGB")), asked.end());
  }
  {
    SCOPED_TRACE("8-bit grey");
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(Compress("g.pgm", Pnm("P5", 8, 6, 1, 255), "g.jp2"), 8, 6),
                         &image),
              0u);
    const auto* icc = As<ICCBasedCS>(ImageXObject::Of(image)->colorSpace);
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(FamilyOf(icc->alternate), "DeviceGray");
    const std::vector<uint32_t> asked = HuekoTestTakeAskedCodes();
    EXPECT_NE(std::find(asked.begin(), asked.end(), Code("sGra")), asked.end());
  }
}

TEST_F(ImageJPXTest, DeepGreyGoesThroughTheSixteenBitGreyCode) {
  {
    // Deep gray data converts into the working gray profile: an engine profile here.
    const CHuekoProfile gray = CHuekoProfile::FromCode(Code("sGra"));
    ASSERT_EQ(RaisedBy([&] {
                CoreGetColorSettings()->SetWorkingProfile(0, gray.Get());
                CoreSetColorStateValue(1);
              }),
              0u);
    HuekoTestTakeAskedCodes();
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(Compress("d.pgm", Pnm("P5", 8, 6, 1, 4095), "d.jp2"), 8, 6),
                         &image),
              0u);
    const ImageXObject* x = ImageXObject::Of(image);
    // A maxval of 4095 means 12-bit samples. Depths above 8 count as 16 bits at the source, and
    // the converter brings them down to 8.
    EXPECT_EQ(x->sourceBits, 16);
    EXPECT_EQ(x->deliveredBits, 8);
    ASSERT_NE(dynamic_cast<MetaImageConverter*>(x->converter.get()), nullptr);
    // The code is asked for when samples are first converted.
    uint8_t sample[2] = {0x12, 0x34}, out[1] = {};
    // One 16-bit sample goes in and one byte comes out, matching the source and delivered depths
    // checked above.
    EXPECT_EQ(x->converter->Convert(sample, out, 1, 0), 0);
    const std::vector<uint32_t> asked = HuekoTestTakeAskedCodes();
    EXPECT_NE(std::find(asked.begin(), asked.end(), Code("sGry")), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), Code("sGra")), asked.end());
  }
}

TEST_F(ImageJPXTest, DepthsRoundDown) {
  // The format string gives width, height, components, bits and signedness. Five-bit samples are
  // treated as 4-bit and three-bit samples as 2-bit.
  const std::pair<const char*, int32_t> cases[] = {{"16,8,1,5,u", 4}, {"16,8,1,3,u", 2}};
  for (const auto& [format, bits] : cases) {
    SCOPED_TRACE(format);
    // The raw input uses one byte per sample. The value 5 is 101 in binary, so it fits even the
    // three-bit case.
    const std::string raw(16 * 8, '\x05');
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(Compress("r.raw", raw, "r.jp2", {"-F", format}), 16, 8), &image),
              0u);
    EXPECT_EQ(ImageXObject::Of(image)->sourceBits, bits);
  }
}

TEST_F(ImageJPXTest, CodeStreamsWithoutAUsableSpaceRaise) {
  // The dictionary names no colour space here. Grey with alpha does build in
  // GrayPremultipliedAlphaMattesOneComponent, where DeviceGray is declared.
  EXPECT_EQ(
      BuildImage(JPXImage(Compress("ga.pam", Pam(8, 6, 2, "GRAYSCALE_ALPHA"), "ga.jp2"), 8, 6)),
      kIEErrInvalidColorSpace);
  // The .j2k output has no JP2 boxes and so no colour specification, even though its three
  // components are ordinary RGB samples.
  EXPECT_EQ(BuildImage(JPXImage(Compress("c.ppm", Pnm("P6", 8, 6, 3, 255), "c.j2k"), 8, 6)),
            kIEErrInvalidColorSpace);
}

TEST_F(ImageJPXTest, SYCCKeepsTheWorkingSpaceWithAConverter) {
  std::string jp2 = Compress("y.ppm", Pnm("P6", 8, 6, 3, 255), "y.jp2");
  // After the four type bytes come method, precedence and approximation, then the four-byte
  // enumerated code at offsets 7 to 10. Only the label is changed; the samples stay as they were
  // compressed.
  const size_t colr = jp2.find("colr");
  ASSERT_NE(colr, std::string::npos);
  ASSERT_EQ(jp2[colr + 4], 1);  // enumerated
  jp2[colr + 10] = 18;          // the last byte of the enumerated code
  Resource<ImageXObject> image;
  ASSERT_EQ(BuildImage(JPXImage(jp2, 8, 6), &image), 0u);
  const ImageXObject* x = ImageXObject::Of(image);
  // The conversion to RGB is the converter's work, so the image's space remains a three-component
  // working space instead of an ICCBased one.
  EXPECT_NE(dynamic_cast<YCCtoRGBConverter*>(x->converter.get()), nullptr);
  ASSERT_NE(ColorSpace::Of(x->colorSpace), nullptr);
  EXPECT_EQ(ColorSpace::Of(x->colorSpace)->working, 1);
  EXPECT_EQ(ComponentsOf(x->colorSpace), 3);
}

TEST_F(ImageJPXTest, PremultipliedAlphaGivesAMattedSoftMask) {
  const std::string jp2 =
      WithOpacity(Compress("rgba.pam", Pam(8, 6, 4, "RGB_ALPHA"), "rgba.jp2"), 4);
  Resource<ImageXObject> image;
  ASSERT_EQ(BuildImage(JPXImage(jp2, 8, 6, "/Filter /JPXDecode /SMaskInData 2"), &image), 0u);
  const auto* x = dynamic_cast<const ColorImageXObject*>(ImageXObject::Of(image));
  ASSERT_NE(x, nullptr);
  EXPECT_FALSE(x->softMask);  // the alpha travels inside the image
  // The soft mask's producer is made first, which lets the second record, for the image itself,
  // refer to that mask.
  ASSERT_EQ(made_.size(), 2u);
  ASSERT_NE(made_[0].image, nullptr);
  EXPECT_EQ(made_[0].jpxAlpha, 1);
  const auto* soft = dynamic_cast<const SoftMaskImage*>(made_[0].image);
  ASSERT_NE(soft, nullptr);
  // One zero per colour component: the colours were premultiplied against black.
  EXPECT_EQ(soft->matte, std::vector<float>(3, 0.0f));
  EXPECT_EQ(made_[1].softMask, soft);
  // Alpha is counted with the three colours: 4 channels of 8 bits.
  EXPECT_EQ(BitsPerPixel(x), 32);
}

TEST_F(ImageJPXTest, AlphaInTheDataIsReadAsTheSoftMask) {
  const std::string jp2 =
      WithOpacity(Compress("rgba.pam", Pam(8, 6, 4, "RGB_ALPHA"), "rgba.jp2"), 4);
  Resource<ImageXObject> image;
  ASSERT_EQ(BuildImage(JPXImage(jp2, 8, 6, "/Filter /JPXDecode /SMaskInData 1"), &image), 0u);
  const auto* x = dynamic_cast<const ColorImageXObject*>(ImageXObject::Of(image));
  ASSERT_NE(x, nullptr);
  // The opacity channel is split off into the mask, leaving only the colours as components.
  EXPECT_EQ(x->components, 3);
  ASSERT_TRUE(x->softMask);
  const SoftMaskImage* soft = SoftMaskImage::Of(x->softMask);
  EXPECT_EQ(soft->jpxStream, nullptr);  // closed after its one read
  // Pam is deterministic, so calling it again yields the very samples that were compressed.
  // Comparing them exactly works because opj_compress is lossless by default.
  const std::string pam = Pam(8, 6, 4, "RGB_ALPHA");
  const std::string samples = pam.substr(pam.size() - 8 * 6 * 4);
  std::string alpha;
  // Opacity is the fourth byte of each pixel, so this collects 48 mask bytes from 192.
  for (size_t i = 3; i < samples.size(); i += 4) alpha += samples[i];
  EXPECT_TRUE(BufferOf(soft) == alpha);
  // Without an opacity channel there is nothing to read.
  EXPECT_EQ(BuildImage(JPXImage(Compress("rgb.ppm", Pnm("P6", 8, 6, 3, 255), "rgb.jp2"), 8, 6,
                                "/Filter /JPXDecode /SMaskInData 1")),
            kIEErrBadImage);
}

// Premultiplied alpha the image cache refuses to hold whole: the alpha channel comes band by
// band, alpha first in each pixel, the samples unchanged; code streams without an opacity
// channel give 0x20070008, recorded rather than returned.
TEST_F(ImageJPXTest, RefusedPremultipliedAlphaIsReadBandByBand) {
  ImageSetProducerMaker(nullptr);  // the real producers
  // The tiny capacity is what makes the cache refuse the image and forces the banded path.
  ImageCacheCreate(0)->SetCapacityForTest(16);
  const std::string pam = Pam(8, 6, 4, "RGB_ALPHA");
  const std::string samples = pam.substr(pam.size() - 8 * 6 * 4);
  struct Case {
    std::string jp2;
    ASErrorCode code;
  };
  const Case cases[] = {
      {WithOpacity(Compress("rgba.pam", pam, "rgba.jp2"), 4), 0},
      {Compress("rgb.ppm", Pnm("P6", 8, 6, 3, 255), "rgb.jp2"), kIEErrBadImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(c.jp2, 8, 6, "/Filter /JPXDecode /SMaskInData 2"), &image), 0u);
    const ImageXObject* x = ImageXObject::Of(image);
    auto* producer = dynamic_cast<CosPremattedImageProducer*>(ProducerOfImage(x));
    ASSERT_NE(producer, nullptr);
    CTesselContainerRef produced = x->grafonImage;
    // The region covers the whole image. Its address is passed as an integer, so the array must
    // stay alive during the call.
    const int32_t region[4] = {0, 0, 8, 6};
    Tessel_NT_MT::CTesselError error;
    Tessel_NT_MT::CGrafonVirtualImageIterator iterator;
    producer->ProduceImage(error, produced, 0, reinterpret_cast<intptr_t>(region), 0, 0, iterator,
                           0, nullptr);
    // Both cases leave this error empty; a failure shows only in productionError, and the producer
    // counts as finished either way.
    EXPECT_TRUE(error.Empty());
    EXPECT_EQ(producer->productionError, c.code);
    EXPECT_TRUE(producer->IsFinished());
    if (c.code) {
      // On failure the reference passed in still names the original image, so there are no
      // produced pixels to compare.
      EXPECT_EQ(produced.Get(), x->grafonImage.Get());
      continue;
    }
    ASSERT_NE(produced.Get(), x->grafonImage.Get());
    TesselProcs procs = GetGrafonImageProcs();
    auto buffer = reinterpret_cast<TesselSharedBuff>(TesselSlot<GrafonImageGetObjectProc>(
        procs, GrafonImageSlot::GetSharedBuffer)(produced.Get()));
    ASSERT_NE(buffer, nullptr);
    TesselProcs b = GetTesselSharedBuffProcs();
    const auto* data = static_cast<const char*>(
        TesselSlot<TesselSharedBuffGetBufferProc>(b, TesselSharedBuffSlot::GetBuffer)(buffer));
    ASSERT_EQ(TesselSlot<TesselSharedBuffGetSizeProc>(b, TesselSharedBuffSlot::GetSize)(buffer),
              samples.size());
    // RGBA input becomes ARGB. The first pixel, 0, 53, 106, 159, is expected as 159, 0, 53, 106.
    std::string want;
    for (size_t i = 0; i < samples.size(); i += 4)
      want += std::string{samples[i + 3], samples[i], samples[i + 1], samples[i + 2]};
    EXPECT_TRUE(std::string(data, samples.size()) == want);
  }
  ImageCacheDestroy();
}

TEST_F(ImageJPXTest, GrayPremultipliedAlphaMattesOneComponent) {
  const std::string jp2 = Compress("ga.pam", Pam(8, 6, 2, "GRAYSCALE_ALPHA"), "ga2.jp2");
  // Grey with an opacity channel and a declared gray space: one matte entry per colour component.
  Resource<ImageXObject> image;
  ASSERT_EQ(BuildImage(JPXImage(jp2, 8, 6, "/Filter /JPXDecode /SMaskInData 2 /ColorSpace "
                                           "/DeviceGray"),
                       &image),
            0u);
  ASSERT_EQ(made_.size(), 2u);
  const auto* soft = dynamic_cast<const SoftMaskImage*>(made_[0].image);
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(soft->matte, std::vector<float>(1, 0.0f));
}

// The length includes the eight bytes of length and type, so the 14-byte ihdr body below gives a
// box of 22. `body` may contain zero bytes, but `type` must be a plain four-character string.
std::string Box(const char* type, const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size() + 8);
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + body;
}

// A JP2 file around a one-component code stream of indexes: sRGB, and a palette of `entries`
// RGB entries mapped onto that component.
std::string PaletteJP2(const std::string& codestream, int w, int h, int depth, int entries) {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  // Height comes before width, and the depth is stored minus one: 9-bit indexes give 8.
  const std::string ihdr = be32(h) + be32(w) + std::string{0, 1, char(depth - 1), 7, 0, 0};
  const std::string colr = std::string{1, 0, 0} + be32(16);
  // A 16-bit entry count, three columns, and each column's depth minus one. 257 entries are
  // written as 1, 1.
  std::string pclr = std::string{char(entries >> 8), char(entries), 3, 7, 7, 7};
  // Values wrap to a byte, so entry 256 repeats entry 0: (0, 255, 0).
  for (int e = 0; e < entries; ++e)
    pclr += std::string{char(e), char(255 - e), char(e * 3)};
  std::string cmap;
  // Each output channel takes component 0 through the palette (mapping type 1), using column c.
  for (int c = 0; c < 3; ++c) cmap += std::string{0, 0, 1, char(c)};
  return Box("jP  ", "\r\n\x87\n") + Box("ftyp", "jp2 " + be32(0) + "jp2 ") +
         Box("jp2h", Box("ihdr", ihdr) + Box("colr", colr) + Box("pclr", pclr) +
                         Box("cmap", cmap)) +
         Box("jp2c", codestream);
}

TEST_F(ImageJPXTest, ScriptBuiltPalettesOfTheHeader) {
  for (const int entries : {256, 257}) {
    SCOPED_TRACE(entries);
    // Index 256 does not fit in a byte, so the larger palette needs 9-bit samples, written as two
    // bytes each.
    const int maxval = entries > 256 ? 511 : 255;
    std::string pgm = "P5\n8 6\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < 48; ++i) {
      const int v = (i * 37) % entries;
      if (maxval > 255) pgm += static_cast<char>(v >> 8);
      pgm += static_cast<char>(v);
    }
    const std::string j2k = Compress("i.pgm", pgm, "i.j2k");
    // The header's depth has to agree with the code stream: maxval 511 is 9 bits, 255 is 8.
    const std::string jp2 = PaletteJP2(j2k, 8, 6, maxval > 255 ? 9 : 8, entries);
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(JPXImage(jp2, 8, 6), &image), 0u);
    const ImageXObject* x = ImageXObject::Of(image);
    if (entries == 256) {
      const auto* indexed = As<IndexedCS>(x->colorSpace);
      ASSERT_NE(indexed, nullptr);
      // hival is the highest valid index, one less than the number of entries.
      EXPECT_EQ(indexed->hival, 255);
      EXPECT_NE(dynamic_cast<const ICCBasedCS*>(ColorSpace::Of(indexed->base)), nullptr);
      EXPECT_EQ(x->converter.get(), nullptr);
      EXPECT_EQ(x->sourceBits, 8);
      // Indexes decode to themselves, up to 255, rather than to the 0 to 1 range of a colour
      // component.
      EXPECT_EQ(x->decode[1], 255.0f);
    } else {
      EXPECT_EQ(As<IndexedCS>(x->colorSpace), nullptr);
      EXPECT_NE(dynamic_cast<LargePaletteConverter*>(x->converter.get()), nullptr);
      EXPECT_EQ(x->sourceBits, 16);
    }
  }
}

// Palettes, on header records made here.
TEST_F(ImageJPXTest, PalettesUpTo256EntriesBecomeIndexedSpaces) {
  for (const int32_t entries : {256, 257}) {
    SCOPED_TRACE(entries);
    // The index depth follows the palette size here too, as 256 entries are the most that 8-bit
    // indexes can reach.
    int32_t depths[1] = {entries > 256 ? 16 : 8};
    int32_t channelDepths[3] = {8, 8, 8};
    std::vector<uint8_t> packed(static_cast<size_t>(entries) * 3);
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7);
    SorvexJPXPalette palette{entries, 3, channelDepths, packed.data()};
    SorvexJPXColorSpec spec{};
    spec.kind = 1;
    spec.enumeratedSpace = 16;
    int32_t levels[1][4] = {{0, 0, 4, 4}};
    // The state only points at the locals above, so they must all outlive the call that reads it.
    SorvexJPXDecoderState state{};
    state.size = sizeof state;
    state.colorComponents = 1;
    state.bitDepths = depths;
    state.palette = &palette;
    state.colorSpecCount = 1;
    state.colorSpecs = &spec;
    state.resolutionCount = 1;
    state.resolutions = levels;

    Resource<ImageXObject> image;
    // An ordinary grey image is built first, 4 * 4 = 16 bytes at 8 bits. It supplies a valid
    // object whose colour space the direct call below then replaces.
    ASSERT_EQ(BuildImage(Image("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                               "/Interpolate true",
                               16),
                         &image),
              0u);
    ImageXObject* x = ImageXObject::Of(image);
    ASSERT_EQ(RaisedBy([&] { ImageJPXColorSpaceOf(x, &state); }), 0u);
    if (entries == 256) {
      const auto* indexed = As<IndexedCS>(x->colorSpace);
      ASSERT_NE(indexed, nullptr);
      EXPECT_EQ(indexed->hival, 255);
      EXPECT_NE(dynamic_cast<const ICCBasedCS*>(ColorSpace::Of(indexed->base)), nullptr);
      EXPECT_EQ(x->converter.get(), nullptr);
    } else {
      EXPECT_EQ(As<IndexedCS>(x->colorSpace), nullptr);
      EXPECT_NE(dynamic_cast<LargePaletteConverter*>(x->converter.get()), nullptr);
    }
    x->converter = ImageDataConverterPtr();
  }
}

}  // namespace
