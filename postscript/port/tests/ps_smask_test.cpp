// Images with soft masks: the alpha an image carries taken off its colour samples and turned into a
// 1-bit mask, the masked forms by level, a defined mask named by its resource, and documents with
// /SMask images converted and rendered against pdftoppm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_xobject.h"
#include "imaging/ie_res_cache.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_image_source.h"
#include "postscript/port/ps_stream_data.h"
#include "postscript/port/tests/port_env.h"
#include "postscript/port/tests/road_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "testing/test_support.h"

namespace {

class SoftMaskTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    MakePort(3);
  }
  void TearDown() override {
    kept_.clear();
    // The image layer's records and the device spaces they made stay in the cache until then.
    RaisedBy([] { IEResCacheTerminate(); });
    PortTest::TearDown();
  }

  // A graphics-manager image over a copy of the bytes, rows packed, with an optional matte.
  CTesselContainerRef Image(const CTesselContainerRef& space, int32_t width, int32_t height,
                            int32_t bitsPerPixel, const std::string& bytes,
                            const std::vector<float>& matte = {},
                            const std::vector<float>& decode = {}) {
    auto kept = std::make_unique<Kept>();
    kept->bounds[2] = width;
    kept->bounds[3] = height;
    kept->matte = matte;
    kept->decode = decode;
    const CTesselContainerRef image =
        MemoryGrafonImage(space, kept->bounds, bitsPerPixel, (bitsPerPixel * width + 7) / 8, bytes,
                          decode.empty() ? nullptr : kept->decode.data(),
                          matte.empty() ? nullptr : kept->matte.data());
    kept_.push_back(std::move(kept));
    return image;
  }

  static std::string ReadAll(const SourcePtr& source, int32_t rows) {
    std::string out(static_cast<size_t>(source->bytesPerRow) * rows, '\0');
    const uint32_t got =
        ASStmRead(out.data(), 1, static_cast<uint32_t>(out.size()), source->stream);
    out.resize(got);
    return out;
  }

  struct Kept {
    int32_t bounds[4] = {};
    std::vector<float> matte, decode;
  };
  std::vector<std::unique_ptr<Kept>> kept_;
};

// Four RGB pixels, alpha first, premultiplied with a white matte: opaque, clear, about half and
// just below half.
const std::string kPremultiplied(
    "\xff\x0a\x14\x1e"
    "\x00\xff\xff\xff"
    "\x80\x80\xff\xc0"
    "\x7f\xff\xff\xff",
    16);

TEST_F(SoftMaskTest, AlphaIsTakenOffTheColourAndThresholdedIntoAMask) {
  const CTesselContainerRef image = Image(BaseSpace(1), 4, 1, 32, kPremultiplied, {1, 1, 1});
  ImageGeometry g{};
  ASSERT_EQ(RaisedBy([&] { g = PSImageGeometry(image); }), 0u);
  EXPECT_EQ(g.bitsPerComponent, 8);
  EXPECT_EQ(g.components, 3);
  EXPECT_EQ(g.bytesPerRow, 12);
  EXPECT_EQ(g.storedBytesPerRow, 16);
  EXPECT_EQ(g.alpha, 1);
  EXPECT_EQ(g.premultiplied, 1);

  // Colour: c = m + a (C - m) gives C back; 0x80 over alpha 0x80 and white is 2 (1.99 rounded),
  // a clear pixel keeps its samples.
  std::string colour;
  ASSERT_EQ(RaisedBy([&] {
              PSGrafonImageInfo info(image, false, port_);
              ASSERT_EQ(info.source->bytesPerRow, 12);
              colour = ReadAll(info.source, 1);
            }),
            0u);
  EXPECT_EQ(colour, std::string("\x0a\x14\x1e\xff\xff\xff\x02\xff\x81\xff\xff\xff", 12));

  // Mask: 1 where the alpha lies below one half.
  std::string mask;
  ASSERT_EQ(RaisedBy([&] {
              PSGrafonImageInfo info(image, true, port_);
              const SourcePtr bits = PSAlphaMaskSource(info.source, 1);
              EXPECT_EQ(bits->bitsPerComponent, 1);
              EXPECT_EQ(bits->isMask, 1);
              mask = ReadAll(bits, 1);
            }),
            0u);
  EXPECT_EQ(mask, std::string("\x50", 1));
}

TEST_F(SoftMaskTest, GraySoftMaskSamplesAreThresholdedUnderTheirDecode) {
  const std::string samples("\x00\x7f\x80\xff\x00\x7f\x80\xff", 8);
  struct Case {
    std::vector<float> decode;
    std::string expected;
  } cases[] = {{{}, std::string("\xcc", 1)}, {{1, 0}, std::string("\x33", 1)}};
  for (const Case& c : cases) {
    const CTesselContainerRef soft = Image(BaseSpace(0), 8, 1, 8, samples, {}, c.decode);
    EXPECT_TRUE(PSIsSoftMaskImage(soft));
    std::string mask;
    ASSERT_EQ(RaisedBy([&] {
                PSGrafonImageInfo info(soft, true, port_);
                mask = ReadAll(PSAlphaMaskSource(info.source, 1), 1);
              }),
              0u);
    EXPECT_EQ(mask, c.expected) << c.decode.size();
  }
  // A 1-bit stencil is its own mask.
  EXPECT_FALSE(PSIsSoftMaskImage(Image(BaseSpace(0), 8, 1, 1, "\xf0")));
}

TEST_F(SoftMaskTest, ImagesWithAlphaAreMaskedByLevel) {
  const CTesselContainerRef image = Image(BaseSpace(1), 4, 1, 32, kPremultiplied, {1, 1, 1});
  const float matrix[6] = {4, 0, 0, 1, 0, 0};
  // Level 3: an ImageType 3 dictionary whose mask is one bit, inside it, and whose data follows.
  MakePort(3);
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, matrix, 0, false, true, port_); }), 0u);
  std::string text = Take();
  const size_t type3 =
      text.find("<</ImageType 3\n/InterleaveType 3\n/MaskDict\n<<\n/ImageType 1\n");
  ASSERT_NE(type3, std::string::npos) << text;
  const size_t data = text.find("/DataDict\n", type3);
  ASSERT_NE(data, std::string::npos) << text;
  const std::string maskDict = text.substr(type3, data - type3);
  EXPECT_NE(maskDict.find("/BitsPerComponent 1\n/Decode [0.0 1.0 ] \n"), std::string::npos)
      << maskDict;
  EXPECT_NE(maskDict.find("/ReusableStreamDecode"), std::string::npos) << maskDict;
  EXPECT_NE(text.find("/BitsPerComponent 8\n/Decode [0.0 1.0 0.0 1.0 0.0 1.0 ] \n", data),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pdf_maskedImage ", data), std::string::npos) << text;

  // Level 2: the colour as a pattern painted through the mask.
  MakePort(2);
  ASSERT_EQ(RaisedBy([&] { PSDrawImage(image, matrix, 0, false, true, port_); }), 0u);
  text = Take();
  EXPECT_EQ(text.rfind("<< /PatternType 1 /TilingType 1 /PaintType 1 \n/BBox [0.0 0.0 1.0 1.0] "
                       "/XStep 1.0 /YStep 1.0 /PaintProc { pop\n",
                       0),
            0u)
      << text;
  const size_t cell = text.find(" } bind >> matrix makepattern setpattern\n");
  ASSERT_NE(cell, std::string::npos) << text;
  EXPECT_NE(text.find("image\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/BitsPerComponent 1\n", cell), std::string::npos) << text;
  EXPECT_NE(text.find("pdf_imagemask ", cell), std::string::npos) << text;

  // Level 1 has no place for the mask's data: the image fails rather than print unmasked.
  MakePort(1);
  EXPECT_EQ(RaisedBy([&] { PSDrawImage(image, matrix, 0, false, true, port_); }),
            kPSErrNeedsLevel3);
}

// At level 2 an image masked by an image is a pattern of the image painted through the mask: the
// pattern cell covers the image where its server's matrix puts it, here a quarter-point-wide
// image moved to (10, 20), and keeps the server's interpolation.
TEST_F(SoftMaskTest, AMaskedImagePatternCoversTheImageWhereItsMatrixPutsIt) {
  MakePort(2);
  const float matrix[6] = {0.25f, 0, 0, 1, 10, 20};
  const CTesselContainerRef color =
      Paint(GrafonNewImageServer(Image(BaseSpace(0), 4, 1, 8, "\x10\x20\x30\x40").Get(),
                                 reinterpret_cast<intptr_t>(matrix), kPSImageInterpolate));
  const CTesselContainerRef mask = Paint(
      GrafonNewImageServer(Image(BaseSpace(0), 4, 1, 8, std::string("\x00\xff\x00\xff", 4)).Get(),
                           reinterpret_cast<intptr_t>(matrix), 0));
  ASSERT_FALSE(color.Empty() || mask.Empty());
  PrintGStateRec& g = *port_->gstate.get();
  g.paint.server = color;
  g.firstPaint.server = mask;
  ASSERT_EQ(RaisedBy([&] { PSWriteMaskedImagePattern(color, mask, false, true, port_); }), 0u);
  const std::string text = Take();
  EXPECT_NE(text.find("/BBox [10.0 20.0 11.0 21.0] /XStep 1.0 /YStep 1.0 "), std::string::npos)
      << text;
  const size_t cell = text.find(" } bind >> matrix makepattern setpattern\n");
  ASSERT_NE(cell, std::string::npos) << text;
  EXPECT_NE(text.substr(0, cell).find("/Interpolate true"), std::string::npos) << text;
}

// A fill whose image fails keeps the failure with the port for the page body; the core error that
// the image slot answers with must be let go by the fill, which the fixture's empty binder audit
// after its stop shows. Both ways in: the image as the paint, and as the alpha server of a colour.
TEST_F(SoftMaskTest, AFailedImageFillLeavesNoErrorReference) {
  const float matrix[6] = {4, 0, 0, 1, 0, 0};
  struct Case {
    CTesselContainerRef image;
    bool asAlpha;
    ASErrorCode expected;
  } cases[] = {
      {Image(BaseSpace(1), 4, 1, 32, kPremultiplied, {1, 1, 1}), false, kPSErrNeedsLevel3},
      // Ten bits a pixel: neither three colour samples nor three and an alpha.
      {Image(BaseSpace(1), 4, 1, 10, std::string(5, '\x80')), true, kASErrBadParm},
  };
  for (const Case& c : cases) {
    MakePort(1);
    const CTesselContainerRef server =
        Paint(GrafonNewImageServer(c.image.Get(), reinterpret_cast<intptr_t>(matrix), 0));
    ASSERT_FALSE(server.Empty());
    if (c.asAlpha) {
      port_->SetColorServer(Constant(BaseSpace(0), {0.5f}), nullptr, 0);
      port_->SetAlphaServer(server, nullptr, 0);
    } else {
      port_->SetColorServer(server, nullptr, 0);
    }
    port_->Rect(0, 0, 4, 1);
    TesselErrorRelease(port_->Fill());
    EXPECT_EQ(port_->GetRealError(), c.expected) << c.asAlpha;
    Take();
  }
}

TEST_F(SoftMaskTest, DefinedMaskIsNamedAndASoftMaskIsNot) {
  // Objects up to 7 first, so that the mask is object 8.
  CosObj mask = CosNewNull();
  for (int i = 0; i < 16 && (i == 0 || CosObjGetID(mask) < 8); ++i) {
    CosObj dict = CosNewDict(doc_, 0);
    CosDictPut(dict, ASAtomFromString("Type"), CosNewName(doc_, 0, ASAtomFromString("XObject")));
    CosDictPut(dict, ASAtomFromString("Subtype"), CosNewName(doc_, 0, ASAtomFromString("Image")));
    CosDictPut(dict, ASAtomFromString("Width"), CosNewInteger(doc_, 0, 8));
    CosDictPut(dict, ASAtomFromString("Height"), CosNewInteger(doc_, 0, 1));
    CosDictPut(dict, ASAtomFromString("ImageMask"), CosNewBoolean(doc_, 0, true));
    ASStm data = ASMemStmOpenRead("\xf0", 1);
    mask = CosNewStream(doc_, 1, data, 0, 0, dict, CosNewNull(), 1);
    ASStmClose(data);
  }
  ASSERT_EQ(CosObjGetID(mask), 8);
  CPDResTree tree(0, 1, 0);
  { CPDResTree::CNoteResourceDependencies note(&tree, mask, 8); }
  CPDRes* node = tree.FindRes(mask, 8);
  ASSERT_NE(node, nullptr);
  // The tree keeps images in place; a node of another kind stands for a mask the job defined.
  node->kind = 0;
  port_->resTree = &tree;
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  // The image layer's record is found through the graphics-manager image it is bound to.
  IEResCacheSetBinding(true);
  {
    Resource<ImageXObject> layer;
    ASSERT_EQ(RaisedBy([&] { layer = ImageXObjectResource(mask); }), 0u);
    ImageXObject* record = ImageXObject::Of(layer);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(RaisedBy([&] {
                PSWriteMaskDict(port_, record->grafonImage, identity, 0x2001, false, false);
              }),
              0u);
  }
  IEResCacheSetBinding(false);
  EXPECT_EQ(Take(), "/N8 /Image findRes ");
  // A soft mask is written as the 1-bit mask made of it.
  const CTesselContainerRef soft = Image(BaseSpace(0), 8, 1, 8, std::string(8, '\x80'));
  ASSERT_EQ(RaisedBy([&] { PSWriteMaskDict(port_, soft, identity, 0x2001, false, false); }), 0u);
  const std::string written = Take();
  EXPECT_EQ(written.find("findRes"), std::string::npos) << written;
  EXPECT_NE(written.find("/BitsPerComponent 1\n"), std::string::npos) << written;
  port_->resTree = nullptr;
}

const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen_smask98
open(sys.argv[1], "wb").write(pdfgen_smask98.smask_documents())
)";

TEST(SoftMaskRoadTest, SoftMaskedImagesRenderAtLevelsTwoAndThree) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::vector<LevelJob> jobs = ConvertFixtureAtLevels(kFixture, dir, "smask");
  EXPECT_NE(jobs[3].text.find("<</ImageType 3\n/InterleaveType 3\n/MaskDict\n"), std::string::npos);
  EXPECT_NE(jobs[2].text.find("/PatternType 1 /TilingType 1 /PaintType 1"), std::string::npos);
  for (int level = 2; level <= 3; ++level)
    EXPECT_EQ(jobs[level].text.find("/BitsPerComponent 10"), std::string::npos) << level;
}

}  // namespace
