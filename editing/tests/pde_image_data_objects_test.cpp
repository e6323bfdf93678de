// ImageFlate and ImageJPX objects: classification of image elements, the attribute record, the
// data streams against qpdf, the JPEG 2000 test against opj_compress output, the result fields,
// the JPEG 2000 colour and palette objects, and type and argument checks.
#include "editing/images/pde_image_data_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/pde_colorspace.h"
#include "editing/tests/colour_env.h"
#include "editing/tests/content_writer_env.h"
#include "editing/tests/editing_env.h"
#include "frame/jpx/jpx_glue.h"

namespace {

using editing_test::EditingTest;

// Writes small PDFs whose image streams come from outside encoders, opens them, and compares what
// the image data objects return with the source samples and with qpdf. The images are found by
// object number, so the order of the object lists built in the fixtures and the numbers used in
// the tests must stay in step. The JPEG 2000 engine is started in SetUp before an image is opened
// and stopped after the base fixture has been torn down. Where a test needs results of a decode,
// it writes them straight into the record behind the handle and reads them back through the public
// calls.
ASAtom DA(const char* name) { return ASAtomFromString(name); }

std::string ReadImageStm(ASStm stm) { return content_writer_env::ReadStm(stm); }

// A non-zero exit is recorded with EXPECT, so the test goes on and the caller gets whatever text
// came back. Later checks on that output may then fail as a consequence.
std::string RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess(argv, input, &out), 0) << argv[0];
  return out;
}

// The length is taken from the string's size, so binary data with zero bytes is written whole. The
// newline before endstream lies outside that length. The entries passed in must not carry their
// own Type, Subtype or Length.
std::string ImageObject(const std::string& entries, const std::string& data) {
  return "<< /Type /XObject /Subtype /Image " + entries + " /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

class ImageDataObjectsTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    KodrixStart();
    JPXRegisterBuiltInProcs();
    JPXSetMemoryLimit(0);
    // The length 4 is spelled out because the first sample is zero; a conversion from a plain C
    // string would stop there and give an empty string.
    samples_ = std::string("\x00\x40\x80\xC0", 4);
    // Compressing with Python's zlib keeps the encoder independent of the decoder under test. Its
    // output has the zlib wrapper that FlateDecode expects.
    const std::string flate = RunTool(
        {"python3", "-c",
         "import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))"},
        samples_);
    docsave_test::WriteBytes(File("in.pgm"), "P5\n2 2\n255\n" + samples_);
    // The .j2k extension asks for a bare code stream, with no JP2 boxes and so no colour box
    // around it. A 2 by 2 picture is too small for the tool's default number of resolutions, hence
    // -n 1.
    RunTool(
        {"opj_compress", "-i", File("in.pgm").string(), "-o", File("out.j2k").string(), "-n", "1"});
    const std::string jpx = docsave_test::ReadBytes(File("out.j2k"));
    const std::string gray = "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    // Objects are numbered by position from 1, as the references to 2 0 R, 3 0 R and 4 0 R show.
    // New images belong at the end, since inserting one earlier would shift the numbers the tests
    // ask for.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        // 5: plain Flate; 6: Indexed with a colour-key mask; 7: every optional entry.
        ImageObject(gray + " /Filter /FlateDecode", flate),
        ImageObject("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 "
                    "<000000FFFFFF>] /Mask [0 0] /Filter [/ASCIIHexDecode /FlateDecode]",
                    ""),
        ImageObject("/Width 3 /Height 1 /ColorSpace /DeviceGray /Decode [1 0] /Interpolate true "
                    "/Mask 8 0 R /Intent /Perceptual /Filter /FlateDecode",
                    flate),
        ImageObject("/Width 1 /Height 1 /ImageMask true", "\x80"),
        // 9: JPEG 2000; 10: a width of the wrong kind.
        ImageObject("/Width 2 /Height 2 /Filter /JPXDecode", jpx),
        ImageObject("/Width /Two /Height 2 /Filter /FlateDecode", flate)};
    // The name must match the one Qpdf passes to the tool, so both sides read the same file. If
    // the open fails, the fatal check keeps the test body from running on a null document.
    doc_ = OpenBytes("images.pdf", docsave_test::BuildPdf(objects));
    ASSERT_NE(doc_, nullptr);
  }
  // The base fixture is torn down while the engine is still running, the reverse of the start
  // order.
  void TearDown() override {
    EditingTest::TearDown();
    KodrixStop();
  }
  CosObj Obj(ASUns32 number) { return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number); }
  // The mode chooses between the stored bytes and the decoded ones, the same choice that the
  // second argument of PDEImageFlateOpenStm makes.
  std::string Qpdf(const char* mode, int number) {
    return RunTool(
        {"qpdf", "--show-object=" + std::to_string(number), mode, File("images.pdf").string()});
  }

  PDDoc doc_ = nullptr;
  // The four gray samples behind both encoded images, kept as the expected result of decoding.
  std::string samples_;
};

TEST_F(ImageDataObjectsTest, AttributeRecords) {
  struct Case {
    ASUns32 number;
    ASUns32 flags;
    ASInt32 width, bits;
    ASFixed decode0, decode1;
    const char* intent;
  };
  // The rows also pin defaults. Object 7 has no BitsPerComponent and must report 1, and its Decode
  // [1 0] must come back as fixedOne and 0. Objects 5 and 6 have neither Decode nor Intent, so
  // they must give zeros and RelativeColorimetric.
  const Case cases[] = {
      {5, 0x01, 2, 8, 0, 0, "RelativeColorimetric"},
      {6, 0x51, 1, 8, 0, 0, "RelativeColorimetric"},
      {7, 0x2D, 3, 1, fixedOne, 0, "Perceptual"},
  };
  for (const Case& c : cases) {
    const CosObj stream = Obj(c.number);
    PDEObject flate = PDEImageFlateCreate(&stream);
    PDEImageAttrs attrs;
    // The fill makes a field the getter leaves unwritten show up as garbage instead of passing as
    // zero.
    std::memset(&attrs, 0xAB, sizeof attrs);
    ASSERT_EQ(RaisedBy([&] { PDEImageFlateGetAttrs(flate, &attrs); }), 0u) << c.number;
    EXPECT_EQ(attrs.flags, c.flags) << c.number;
    EXPECT_EQ(attrs.width, c.width) << c.number;
    EXPECT_EQ(attrs.bitsPerComponent, c.bits) << c.number;
    EXPECT_EQ(attrs.decode[0], c.decode0) << c.number;
    EXPECT_EQ(attrs.decode[1], c.decode1) << c.number;
    // A one-component space uses a single decode pair, so the getter has to clear the six
    // remaining values over the 0xAB fill.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(attrs.decode[i], 0) << c.number;
    EXPECT_EQ(attrs.intent, DA(c.intent)) << c.number;
    PDERelease(flate);
  }
  const CosObj broken = Obj(10);
  // Creating the object over a stream whose Width is a name succeeds; the wrong kind is reported
  // when the attributes are read.
  PDEObject flate = PDEImageFlateCreate(&broken);
  PDEImageAttrs attrs;
  EXPECT_EQ(RaisedBy([&] { PDEImageFlateGetAttrs(flate, &attrs); }), 0x20070008u);
  PDERelease(flate);
}

TEST_F(ImageDataObjectsTest, ClassificationAndDataStreams) {
  PDEObject flateImage = PDEImageCreateFromXObject(Obj(5), &kPDEIdentity, nullptr, nullptr);
  PDEObject jpxImage = PDEImageCreateFromXObject(Obj(9), &kPDEIdentity, nullptr, nullptr);
  EXPECT_EQ(PDEImageClassify(flateImage), DA("FlateDecode"));
  EXPECT_EQ(PDEImageClassify(jpxImage), DA("JPXDecode"));
  // Asking for the other kind of data object answers null and raises nothing, so a caller can
  // probe an image without classifying it first.
  EXPECT_EQ(PDEImageGetImageJPX(flateImage), nullptr);
  EXPECT_EQ(PDEImageGetImageFlate(jpxImage), nullptr);

  // An inline image with no filter entry: it classifies as Unknown and yields neither kind of data
  // object.
  const CosObj inlineDict = CosNewDict(PDDocGetCosDoc(doc_), 0);
  for (const char* key : {"W", "H"})
    CosDictPutByString(inlineDict, key, CosNewInteger(PDDocGetCosDoc(doc_), 0, 1));
  CosDictPutByString(inlineDict, "BPC", CosNewInteger(PDDocGetCosDoc(doc_), 0, 8));
  PDEObject gray = PDEColorSpaceCreateFromName(DA("DeviceGray"));
  PDEObject inlineImage =
      PDEImageCreateInline(inlineDict, &kPDEIdentity, gray, nullptr, nullptr, 0);
  EXPECT_EQ(PDEImageClassify(inlineImage), DA("Unknown"));
  EXPECT_EQ(PDEImageGetImageFlate(inlineImage), nullptr);
  EXPECT_EQ(PDEImageGetImageJPX(inlineImage), nullptr);

  PDEObject flate = PDEImageGetImageFlate(flateImage);
  ASSERT_NE(flate, nullptr);
  EXPECT_EQ(PDEObjectGetType(flate), kPDEImageFlate);
  CosObj stream;
  PDEImageFlateGetCosObj(flate, &stream);
  EXPECT_TRUE(CosObjEqual(stream, Obj(5)));
  // An argument of 1 returns the bytes as stored and 0 the decoded ones. The decoded stream is
  // opened twice, once against qpdf and once against the source samples, so a second open must
  // start from the beginning again.
  EXPECT_EQ(ReadImageStm(PDEImageFlateOpenStm(flate, 1)), Qpdf("--raw-stream-data", 5));
  EXPECT_EQ(ReadImageStm(PDEImageFlateOpenStm(flate, 0)), Qpdf("--filtered-stream-data", 5));
  EXPECT_EQ(ReadImageStm(PDEImageFlateOpenStm(flate, 0)), samples_);
  PDEObject space = PDEImageFlateGetColorSpace(flate);
  EXPECT_EQ(PDEColorSpaceGetFamily(space), DA("DeviceGray"));
  PDERelease(space);

  PDEObject jpx = PDEImageGetImageJPX(jpxImage);
  ASSERT_NE(jpx, nullptr);
  EXPECT_EQ(PDEObjectGetType(jpx), kPDEImageJPX);
  // Object 9 has no ColorSpace entry, and this call reports that as null instead of deriving a
  // space from the code stream.
  EXPECT_EQ(PDEImageJPXGetColorSpace(jpx), nullptr);
  ASStm decoded = PDEImageJPXOpenStm(jpx);
  ASSERT_NE(decoded, nullptr);
  EXPECT_FALSE(ReadImageStm(decoded).empty());
  // A JPX object over data that is no JPEG 2000 gives nothing and leaves nothing open.
  PDEObject notJPX = PDEImageJPXFromCosObj(Obj(5));
  EXPECT_EQ(PDEImageJPXOpenStm(notJPX), nullptr);

  // Copies for another document: ImageFlate deep copies the stream there.
  PDDoc other = NewDoc();
  const CosObj copied = PDEObjectGetCosObjForDoc(flate, PDDocGetCosDoc(other));
  EXPECT_EQ(CosObjGetDoc(copied), PDDocGetCosDoc(other));
  // Reading through the decoder proves that the filter entry was copied along with the bytes.
  EXPECT_EQ(ReadImageStm(CosStreamOpenStm(copied, kCosOpenDecoded)), samples_);

  // The data objects are counted handles of their own, so they are released besides the images
  // they were taken from.
  for (PDEObject o : {flate, jpx, notJPX, flateImage, jpxImage, inlineImage, gray}) PDERelease(o);
}

TEST_F(ImageDataObjectsTest, JPXResultsPalettesAndChecks) {
  const CosObj first = Obj(9), second = Obj(5);
  PDEObject jpx = PDEImageJPXCreate(&first);
  ASUns8 buffer[6];
  std::memset(buffer, 0xAA, sizeof buffer);
  // With no result present the getter must still clear the whole buffer, or the 0xAA fill would be
  // seen by the caller.
  PDEImageJPXGetResultData(jpx, buffer, sizeof buffer);
  for (ASUns8 b : buffer) EXPECT_EQ(b, 0);
  EXPECT_EQ(PDEImageJPXGetResultValue(jpx), 0);
  EXPECT_EQ(PDEImageJPXGetResultColorSpace(jpx), nullptr);
  EXPECT_FALSE(PDEImageJPXHasResultObject(jpx));

  // Results a producer filled: read back within their length, released with a new Cos object.
  auto* rec = reinterpret_cast<PDEImageJPXRec*>(jpx);
  PDEObject space = PDEColorSpaceFromCosObj(CosNewName(PDDocGetCosDoc(doc_), 0, DA("CalRGB")));
  PDEObject palette = PDEPaletteJPXCreate();
  // The test never frees this block: once stored, it belongs to the record. The same holds for the
  // palette and colour-specification data below.
  rec->resultData = static_cast<ASUns8*>(ASMallocOrRaise(2));
  rec->resultData[0] = 7, rec->resultData[1] = 9;
  rec->resultLength = 2;
  rec->resultValue = 42;
  // The record holds its own reference beside the test's, which makes the count 2. Without this
  // call the release at SetCosObj would take away the reference the test still uses.
  PDEAddRef(space);
  rec->resultColorSpace = space;
  PDEAddRef(palette);
  rec->resultObject = palette;
  std::memset(buffer, 0xAA, sizeof buffer);
  // Two result bytes go into a six-byte buffer, so it must read 7, 9, 0, 0, 0, 0.
  PDEImageJPXGetResultData(jpx, buffer, sizeof buffer);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(PDEImageJPXGetResultValue(jpx), 42);
  // The getter hands out a further reference: the palette goes from 2 to 3 here and back to 2
  // after the release.
  PDEObject got = PDEImageJPXGetResultObject(jpx);
  EXPECT_EQ(got, palette);
  PDERelease(got);
  EXPECT_EQ(PDEObjectGetRefCount(space), 2);
  // A new stream makes the old results stale, so they are dropped: the counts of the space and the
  // palette both fall from 2 to 1, leaving the test's own references.
  PDEObjectSetCosObj(jpx, second);
  EXPECT_EQ(PDEObjectGetRefCount(space), 1);
  EXPECT_EQ(PDEObjectGetRefCount(palette), 1);
  EXPECT_FALSE(PDEImageJPXHasResultObject(jpx));
  CosObj stream;
  PDEImageJPXGetCosObj(jpx, &stream);
  EXPECT_TRUE(CosObjEqual(stream, second));

  // Palette and colour-specification objects as a producer fills them.
  auto* pal = reinterpret_cast<PDEPaletteJPXRec*>(palette);
  pal->numEntries = 2;
  pal->numComps = 3;
  pal->compValues[0] = 8, pal->compValues[1] = 8, pal->compValues[2] = 7;
  // Two entries of three one-byte components take 2 x 3 = 6 bytes.
  pal->data = static_cast<ASUns8*>(ASMallocOrRaise(6));
  std::memcpy(pal->data, "abcdef", 6);
  pal->dataLength = 6;
  ASInt32 values[kPDEPaletteJPXMaxComps] = {};
  EXPECT_EQ(PDEPaletteJPXGetComponentValues(palette, values), 3);
  EXPECT_EQ(values[2], 7);
  EXPECT_EQ(PDEPaletteJPXGetNumEntries(palette), 2);
  EXPECT_EQ(PDEPaletteJPXGetNumComponents(palette), 3);
  ASUns32 length = 0;
  EXPECT_EQ(ReadImageStm(PDEPaletteJPXOpenDataStm(palette, &length)), "abcdef");
  EXPECT_EQ(length, 6u);

  PDEObject spec = PDEColorSpaceJPXCreate();
  auto* specRec = reinterpret_cast<PDEColorSpaceJPXRec*>(spec);
  // An object nobody has filled answers false, zero and null, and accepts a null out pointer while
  // doing so.
  EXPECT_FALSE(PDEColorSpaceJPXGetRecord(spec, nullptr));
  EXPECT_EQ(PDEColorSpaceJPXGetData(spec, nullptr, 0), 0u);
  EXPECT_EQ(PDEColorSpaceJPXGetPalette(spec), nullptr);
  specRec->method = 1;
  specRec->record[8] = 16;
  specRec->data = static_cast<ASUns8*>(ASMallocOrRaise(4));
  std::memcpy(specRec->data, "ICC!", 4);
  specRec->dataLength = 4;
  PDEAddRef(palette);
  specRec->palette = palette;
  ASInt32 record[9] = {};
  EXPECT_TRUE(PDEColorSpaceJPXGetRecord(spec, record));
  EXPECT_EQ(record[8], 16);
  char bytes[8] = {};
  // A null buffer of size 0 asks for the full length, 4. With room for 2 the call copies 2 and
  // returns that; the zeroed array then ends the string after "IC".
  EXPECT_EQ(PDEColorSpaceJPXGetData(spec, nullptr, 0), 4u);
  EXPECT_EQ(PDEColorSpaceJPXGetData(spec, reinterpret_cast<ASUns8*>(bytes), 2), 2u);
  EXPECT_EQ(std::string(bytes), "IC");
  PDEObject held = PDEColorSpaceJPXGetPalette(spec);
  EXPECT_EQ(held, palette);
  PDERelease(held);

  // Wrong types and missing out pointers.
  PDEObject flate = PDEImageFlateCreate(&second);
  PDEImageAttrs attrs;
  // Handles of the wrong kind raise 0x40100002, while null pointers for a required argument raise
  // 0x40000003.
  EXPECT_EQ(RaisedBy([&] { PDEImageFlateGetAttrs(jpx, &attrs); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { PDEImageJPXGetCosObj(flate, &stream); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { PDEImageJPXOpenStm(flate); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { PDEPaletteJPXGetNumEntries(spec); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceJPXGetData(palette, nullptr, 0); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { PDEImageFlateGetCosObj(flate, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEImageJPXGetCosObj(jpx, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEImageFlateGetAttrs(flate, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEImageFlateCreate(nullptr); }), 0x40000003u);
  for (PDEObject o : {flate, spec, palette, jpx, space}) PDERelease(o);
}

}  // namespace

namespace {

// JPEG 2000 images with the colour engine and the graphics manager at hand.
class JPXColourTest : public editing_test::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    KodrixStart();
    JPXRegisterBuiltInProcs();
    JPXSetMemoryLimit(0);
  }
  void TearDown() override {
    ColourTest::TearDown();
    KodrixStop();
  }
};

// The dictionaries carry neither ColorSpace nor BitsPerComponent, so the space and the data size
// have to come from the JP2 file embedded in the stream.
TEST_F(JPXColourTest, EnumeratedSpacesBecomeICCBasedSpacesOfTheEngineProfiles) {
  struct Case {
    const char* header;
    int comps;
  };
  // Four fixed objects come first, so the two pictures become 5 and 6. The loop at the end relies
  // on this when it pairs object 5 + i with cases[i].
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream"};
  const Case cases[] = {{"P6", 3}, {"P5", 1}};
  for (const Case& c : cases) {
    std::string pixels;
    // Sixteen pixels give 48 bytes for colour and 16 for gray. As 37 is odd, the values do not
    // repeat within 256 steps.
    for (int i = 0; i < 16 * c.comps; ++i)
      pixels.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    const std::string name = std::string("in") + c.header + (c.comps == 3 ? ".ppm" : ".pgm");
    docsave_test::WriteBytes(File(name), std::string(c.header) + "\n4 4\n255\n" + pixels);
    // opj_compress writes a JP2 colour box naming sRGB (16) or greyscale (17).
    RunTool(
        {"opj_compress", "-i", File(name).string(), "-o", File(name + ".jp2").string(), "-n", "2"});
    objects.push_back(ImageObject("/Width 4 /Height 4 /Filter /JPXDecode",
                                  docsave_test::ReadBytes(File(name + ".jp2"))));
  }
  PDDoc doc = OpenBytes("jp2.pdf", docsave_test::BuildPdf(objects));
  ASSERT_NE(doc, nullptr);
  for (ASUns32 i = 0; i < 2; ++i) {
    const CosObj stream = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 5 + i);
    PDEObject image = PDEImageCreateFromXObject(stream, &kPDEIdentity, nullptr, nullptr);
    PDEObject space = nullptr;
    ASSERT_EQ(RaisedBy([&] { space = PDEImageGetColorSpace(image); }), 0u);
    ASSERT_NE(space, nullptr);
    EXPECT_STREQ(ASAtomGetString(PDEColorSpaceGetFamily(space)), "ICCBased") << i;
    EXPECT_EQ(PDEColorSpaceGetNumComps(space), cases[i].comps) << i;
    // At 8 bits the sizes are 4 x 4 x 3 = 48 and 4 x 4 x 1 = 16.
    EXPECT_EQ(PDEImageGetDataLen(image), 16 * cases[i].comps) << i;
    PDERelease(space);
    PDERelease(image);
  }
}

}  // namespace
