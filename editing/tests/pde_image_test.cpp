// Image elements: XObjects made from attributes and read back by qpdf and pdfimages, masks and
// decode arrays, inline images with abbreviated colour spaces, data sizes and deep samples,
// replacing data under a predictor, and copies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/tests/editing_env.h"
#include "frame/jpx/jpx_glue.h"
#include "support/streams/as_stm_mem.h"

namespace {

using editing_test::EditingTest;

// Builds one-page PDFs from strings, creates or alters image elements over them, and looks at the
// outcome from several sides: through the element calls, in the Cos dictionary behind the element,
// and for some files through qpdf and pdfimages after a save. Elements come from attributes, from
// existing XObject streams or from inline dictionaries. Changes to an XObject image land in the
// document's own stream, so a test can change an element and then inspect or save that object by
// number. Elements are counted handles that the tests release themselves. The JPEG 2000 test has a
// derived fixture because decoding needs a running engine.
ASAtom ImgAtom(const char* name) { return ASAtomFromString(name); }

// These tests expect it for a wrong inline data length, for stream calls on an inline image, for a
// size beyond the integer range and for a matte count of zero.
constexpr ASErrorCode kImgBadParm = 0x40000003;

// Objects 1 to 4 are the catalog, the page tree, the page and its content. That is why
// PlaceAndSave edits object 3 and why the tests address their own images from 5 upwards.
class PDEImageTest : public EditingTest {
 protected:
  // A one-page file whose page paints /Im0 and names it in an XObject dictionary; `extra`
  // objects follow from number 5 on.
  PDDoc OpenPage(const std::string& name, std::vector<std::string> extra = {}) {
    // An image is painted into the unit square, which this matrix enlarges to 2 by 2 points. The
    // name /Im0 has no entry in the resources until PlaceAndSave adds one.
    const std::string content = "q 2 0 0 2 0 0 cm /Im0 Do Q";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R "
        "/Resources << /XObject << >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream"};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return OpenBytes(name, docsave_test::BuildPdf(objects));
  }
  static CosObj Obj(PDDoc doc, ASUns32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }
  // Names the stream /Im0 on the page and saves the file under `name`.
  void PlaceAndSave(PDDoc doc, CosObj stream, const std::string& name) {
    // The stream has to belong to this document already, so callers pass an object looked up in it
    // or one made for it by PDEObjectGetCosObjForDoc.
    const CosObj resources = CosDictGet(Obj(doc, 3), ImgAtom("Resources"));
    CosDictPut(CosDictGet(resources, ImgAtom("XObject")), ImgAtom("Im0"), stream);
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    // A failed ASSERT returns from this helper alone and the test carries on; the qpdf check that
    // callers run on the saved file then stops it.
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  }
  // The first image row of `pdfimages -list`, split into its columns.
  static std::vector<std::string> ImagesRow(const std::filesystem::path& path) {
    std::string text;
    lark_testing::RunProcess({"pdfimages", "-list", path.string()}, "", &text);
    std::istringstream lines(text);
    std::string line;
    // The tool prints a heading and a rule before the first image, so the third line is the one
    // wanted. The counter moves in the loop body, after a successful read. With no image listed
    // the read fails, and callers guard against that by checking the row's size.
    for (int i = 0; i < 3 && std::getline(lines, line);) ++i;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    return row;
  }
  // The object number comes from the pdfimages row, not from the source document, so the lookup
  // still works if saving renumbers objects.
  static std::string Filtered(const std::filesystem::path& path, const std::string& object) {
    std::string data;
    lark_testing::RunProcess(
        {"qpdf", "--show-object=" + object, "--filtered-stream-data", path.string()}, "", &data);
    return data;
  }
  // Gives a new reference that the caller has to release.
  static PDEObject RGB() { return PDEColorSpaceCreateFromName(ImgAtom("DeviceRGB")); }
  // The decode values stay zero and are ignored unless kPDEImageHaveDecode is among the flags.
  static PDEImageAttrs Attrs(ASUns32 flags, ASInt32 w, ASInt32 h, ASInt32 bits) {
    PDEImageAttrs attrs{};
    attrs.flags = flags;
    attrs.width = w;
    attrs.height = h;
    attrs.bitsPerComponent = bits;
    attrs.intent = ASAtomNull;
    return attrs;
  }
  // The two null objects leave the filter without parameters.
  static PDEFilterArray Flate() {
    PDEFilterArray filters{};
    filters.count = 1;
    filters.spec[0] = {CosNewNull(), CosNewNull(), ImgAtom("FlateDecode")};
    return filters;
  }
  // The callback captures nothing, so that it converts to a plain function pointer; the vector
  // reaches it through the data argument. Returning 1 keeps the walk going, and a null text is
  // skipped.
  static std::vector<std::string> Dump(PDEObject object) {
    std::vector<std::string> lines;
    PDEObjectDump(
        object, 1,
        [](PDEObject, char* text, void* data) -> ASBool {
          if (text) static_cast<std::vector<std::string>*>(data)->push_back(text);
          return 1;
        },
        &lines);
    return lines;
  }
};

TEST_F(PDEImageTest, XObjectFromAttributesSavesAndReadsBack) {
  PDDoc doc = OpenPage("page.pdf");
  ASSERT_TRUE(doc);
  // Two by two pixels of three bytes make the 12 samples: red, green, blue and a dark mixed
  // colour.
  const ASUns8 samples[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  PDEObject space = RGB();
  const PDEImageAttrs attrs = Attrs(kPDEImageIsXObject, 2, 2, 8);
  const PDEFilterArray filters = Flate();
  PDEImage image = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // The samples are handed over plain and the filter list asks for them to be encoded.
              // PDEImageGetData therefore has to return the plain bytes, although the data type is
              // FlateDecode.
              image = PDEImageCreate(&attrs, sizeof attrs, &kPDEIdentity, 0, space, nullptr,
                                     &filters, nullptr, samples, 12);
            }),
            0u);
  // Released before the image is used, so the image must hold a reference to the space itself.
  PDERelease(space);
  EXPECT_TRUE(PDEImageIsXObject(image));
  ASUns8 back[12] = {};
  EXPECT_EQ(PDEImageGetData(image, back), 12u);
  EXPECT_EQ(std::memcmp(back, samples, 12), 0);
  EXPECT_EQ(PDEImageGetDataType(image), ImgAtom("FlateDecode"));

  CosObj stream;
  // The image was created without naming a document. This call yields its stream in the given one,
  // which makes it fit to be placed on the page.
  ASSERT_EQ(RaisedBy([&] { stream = PDEObjectGetCosObjForDoc(image, CosOf(doc)); }), 0u);
  const CosObj dict = CosStreamDict(stream);
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Type"))), ImgAtom("XObject"));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Subtype"))), ImgAtom("Image"));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Name"))), ImgAtom("X"));
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ImgAtom("Width"))), 2);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ImgAtom("Height"))), 2);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ImgAtom("BitsPerComponent"))), 8);
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("ColorSpace"))), ImgAtom("DeviceRGB"));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Filter"))), ImgAtom("FlateDecode"));
  PlaceAndSave(doc, stream, "saved.pdf");
  // From here on the checks read the saved file, so the element is no longer needed.
  PDERelease(image);

  std::string report;
  ASSERT_TRUE(QpdfCheck(File("saved.pdf"), &report)) << report;
  const std::vector<std::string> row = ImagesRow(File("saved.pdf"));
  // page num type width height color comp bpc enc interp object ...
  ASSERT_GE(row.size(), 11u);
  // Columns 3, 4, 5 and 7 are width, height, colour and bits per component; column 10 is the
  // object number used for the qpdf lookup.
  EXPECT_EQ(row[3], "2");
  EXPECT_EQ(row[4], "2");
  EXPECT_EQ(row[5], "rgb");
  EXPECT_EQ(row[7], "8");
  EXPECT_EQ(Filtered(File("saved.pdf"), row[10]),
            std::string(reinterpret_cast<const char*>(samples), 12));
}

TEST_F(PDEImageTest, MasksDecodeArraysAndDecodeCounts) {
  PDEObject space = RGB();
  // Rows are padded to whole bytes, so 2 by 2 pixels at one bit take 2 bytes. 0xA0 starts with the
  // bits 1 0 and 0x50 with 0 1, a small checkerboard.
  const ASUns8 bits[2] = {0xA0, 0x50};
  PDEImageAttrs mask = Attrs(kPDEImageIsXObject | kPDEImageIsMask, 2, 2, 1);
  // A colour space is passed although this is a mask, and the checks below show that it is left
  // out of the dictionary. The data length of 0 is accepted too: the size follows from the
  // attributes.
  PDEImage maskImage =
      PDEImageCreate(&mask, sizeof mask, &kPDEIdentity, 0, space, nullptr, nullptr, nullptr, bits, 0);
  CosObj dict = CosStreamDict(PDEObjectGetCosObj(maskImage));
  EXPECT_TRUE(CosBooleanValue(CosDictGet(dict, ImgAtom("ImageMask"))));
  EXPECT_TRUE(CosObjIsNull(CosDictGet(dict, ImgAtom("ColorSpace"))));
  EXPECT_TRUE(CosObjIsNull(CosDictGet(dict, ImgAtom("Decode"))));
  EXPECT_EQ(PDEImageGetDataLen(maskImage), 2);

  PDEImageAttrs rgb = Attrs(kPDEImageIsXObject, 1, 1, 8);
  const ASUns8 pixel[3] = {1, 2, 3};
  PDEImage plain =
      PDEImageCreate(&rgb, sizeof rgb, &kPDEIdentity, 0, space, nullptr, nullptr, nullptr, pixel, 0);
  // Without the decode flag no Decode entry is written, even though the attribute record has room
  // for the values.
  EXPECT_TRUE(CosObjIsNull(CosDictGet(CosStreamDict(PDEObjectGetCosObj(plain)), ImgAtom("Decode"))));
  rgb.flags |= kPDEImageHaveDecode;
  // Gives the pair 1 0 for each of the three components, the reverse of the usual 0 1.
  for (int i = 0; i < 6; ++i) rgb.decode[i] = (i % 2) ? 0 : fixedOne;
  PDEImage inverted =
      PDEImageCreate(&rgb, sizeof rgb, &kPDEIdentity, 0, space, nullptr, nullptr, nullptr, pixel, 0);
  EXPECT_EQ(CosArrayLength(CosDictGet(CosStreamDict(PDEObjectGetCosObj(inverted)), ImgAtom("Decode"))),
            6);
  ASFixed values[6] = {};
  // With a buffer the count is in pairs: asking for 1 fills two values and returns 1. With a null
  // buffer the call returns the number of values, 6 for RGB and 2 for the mask, although the
  // mask's dictionary has no Decode.
  EXPECT_EQ(PDEImageGetDecode(inverted, values, 1), 1);
  EXPECT_EQ(values[0], fixedOne);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(PDEImageGetDecode(inverted, nullptr, 0), 6);
  EXPECT_EQ(PDEImageGetDecode(maskImage, nullptr, 0), 2);
  // A missing colour space is refused as the wrong kind of object.
  EXPECT_EQ(RaisedBy([&] {
              PDEImageCreate(&rgb, sizeof rgb, &kPDEIdentity, 0, nullptr, nullptr, nullptr,
                             nullptr, pixel, 0);
            }),
            0x40100002u);
  for (PDEObject o : {maskImage, plain, inverted, space}) PDERelease(o);
}

TEST_F(PDEImageTest, InlineImagesExpandAbbreviationsAndCheckTheirLength) {
  PDDoc doc = NewDoc();
  CosDoc cos = CosOf(doc);
  // A fresh dictionary is built for each creation, because a successful one rewrites its colour
  // space and keeps it.
  auto inlineDict = [&] {
    CosObj dict = CosNewDict(cos, 0);
    CosDictPut(dict, ImgAtom("W"), CosNewInteger(cos, 0, 2));
    CosDictPut(dict, ImgAtom("H"), CosNewInteger(cos, 0, 1));
    CosDictPut(dict, ImgAtom("BPC"), CosNewInteger(cos, 0, 8));
    CosObj space = CosNewArray(cos, 0, 4);
    CosArrayInsert(space, 0, CosNewName(cos, 0, ImgAtom("I")));
    CosArrayInsert(space, 1, CosNewName(cos, 0, ImgAtom("RGB")));
    CosArrayInsert(space, 2, CosNewInteger(cos, 0, 1));
    // The highest index is 1, so the table holds 2 x 3 = 6 bytes: entry 0 is red and entry 1 blue.
    // The length is given because the string contains zero bytes.
    CosArrayInsert(space, 3, CosNewString(cos, 0, "\xFF\0\0\0\0\xFF", 6));
    CosDictPut(dict, ImgAtom("CS"), space);
    return dict;
  };
  const ASUns8 indices[2] = {0, 1};
  CosObj dict = inlineDict();
  PDEImage image = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              image = PDEImageCreateInline(dict, &kPDEIdentity, nullptr, nullptr, indices, 2);
            }),
            0u);
  // The short names are replaced inside the dictionary that was passed in, so the caller's handle
  // shows the long ones. The key CS itself stays short.
  const CosObj space = CosDictGet(dict, ImgAtom("CS"));
  EXPECT_EQ(CosNameValue(CosArrayGet(space, 0)), ImgAtom("Indexed"));
  EXPECT_EQ(CosNameValue(CosArrayGet(space, 1)), ImgAtom("DeviceRGB"));
  EXPECT_EQ(PDEColorSpaceGetFamily(PDEImageGetColorSpace(image)), ImgAtom("Indexed"));
  EXPECT_EQ(PDEColorSpaceGetBaseFamily(PDEImageGetColorSpace(image)), ImgAtom("DeviceRGB"));
  PDEImageAttrs attrs;
  PDEImageGetAttrs(image, &attrs, sizeof attrs);
  EXPECT_TRUE(attrs.flags & kPDEImageIsIndexed);
  EXPECT_FALSE(attrs.flags & kPDEImageIsXObject);
  EXPECT_EQ(PDEImageGetDataType(image), ImgAtom("Unknown"));
  const std::vector<std::string> lines = Dump(image);
  ASSERT_EQ(lines.size(), 2u);
  // The identity matrix leaves the unit square as it is, hence the box 0 0 1 1.
  EXPECT_EQ(lines[1].rfind("CSpace: Indexed\tbbox 0 0 1 1", 0), 0u) << lines[1];
  // An inline image has no stream object to open or replace, so both stream calls are refused.
  EXPECT_EQ(RaisedBy([&] { PDEImageOpenDataStm(image, 0); }), kImgBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEImageSetDataStm(image, 0, nullptr, nullptr); }), kImgBadParm);

  // A length other than the computed size is refused and the dictionary stays the caller's.
  CosObj other = inlineDict();
  // Two pixels of one byte need 2 bytes, and 3 are announced.
  EXPECT_EQ(RaisedBy([&] {
              PDEImageCreateInline(other, &kPDEIdentity, nullptr, nullptr, indices, 3);
            }),
            kImgBadParm);
  EXPECT_EQ(CosIntegerValue(CosDictGet(other, ImgAtom("W"))), 2);
  // The refused call took no ownership, so the test has to destroy the dictionary.
  CosObjDestroyDeep(other);

  // Copies: each owns its dictionary and data.
  PDEImage copy = PDEElementCopy(image, 0);
  // The original goes first, so a copy that still leaned on its dictionary or data would fail in
  // the reads that follow.
  PDERelease(image);
  CosObj copyDict;
  PDEImageGetCosObj(copy, &copyDict);
  EXPECT_EQ(CosIntegerValue(CosDictGet(copyDict, ImgAtom("W"))), 2);
  // The start values differ from the indices 0 and 1, so an unwritten byte would be noticed.
  ASUns8 back[2] = {9, 9};
  EXPECT_EQ(PDEImageGetData(copy, back), 2u);
  EXPECT_EQ(back[1], 1);
  // Encoded data travel with their length and flag.
  const ASUns8 encoded[5] = {'a', 'b', 'c', 'd', 'e'};
  // With the encoded flag, 5 bytes are accepted although the picture needs 2 when decoded: the
  // computed size applies to plain samples.
  PDEImageSetData(copy, kPDEImageEncoded, encoded, 5);
  PDEImage second = PDEElementCopy(copy, 0);
  ASInt32 length = 0;
  EXPECT_TRUE(PDEImageGetEncodedLength(second, &length));
  EXPECT_EQ(length, 5);
  PDERelease(copy);
  ASUns8 five[5] = {};
  // Encoded data come back as they were given, without an attempt to decode them.
  EXPECT_EQ(PDEImageGetData(second, five), 5u);
  EXPECT_EQ(std::memcmp(five, encoded, 5), 0);
  PDERelease(second);
}

TEST_F(PDEImageTest, DataSizesDeepSamplesFiltersAndErrors) {
  // Four 16-bit samples, high byte first: 0x0000, 0x8080, 0xFFFF and 0x1234. The explicit length
  // keeps the leading zero bytes.
  const std::string gray16("\x00\x00\x80\x80\xFF\xFF\x12\x34", 8);
  // Four pixels of three 16-bit components take 2 x 2 x 3 x 2 = 24 bytes.
  const std::string rgb16(24, '\x40');
  PDDoc doc = OpenPage(
      "data.pdf",
      {"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
       "/ColorSpace /DeviceRGB /Length 5 >>\nstream\nshort\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 16 "
       "/ColorSpace /DeviceRGB /Length 24 >>\nstream\n" + rgb16 + "\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 16 "
       "/ColorSpace /DeviceGray /Length 8 >>\nstream\n" + gray16 + "\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
       "/ColorSpace /DeviceGray /Filter [/FlateDecode /JPXDecode] /Length 1 >>\nstream\nx\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
       "/ColorSpace /DeviceGray /Filter [/JPXDecode] /Length 1 >>\nstream\nx\nendstream",
       "<< /Type /XObject /Subtype /Image /Height 1 /BitsPerComponent 8 "
       "/ColorSpace /DeviceGray /Length 1 >>\nstream\nx\nendstream"});
  ASSERT_TRUE(doc);
  auto image = [&](ASUns32 number) {
    return PDEImageCreateFromXObject(Obj(doc, number), &kPDEIdentity, nullptr, nullptr);
  };
  // Creating an element succeeds even over streams with too little data or no Width. The errors
  // appear when the data or the size is asked for.
  PDEImage shortImage = image(5), deepRGB = image(6), deepGray = image(7), flateFirst = image(8),
           jpx = image(9), noWidth = image(10);
  ASUns8 out[12] = {};
  // The stream holds 5 bytes where 2 x 2 x 3 = 12 are needed.
  EXPECT_EQ(RaisedBy([&] { PDEImageGetData(shortImage, out); }), kPDEErrShortImageData);
  // Callers never see the 16-bit samples here: the stored 24 bytes are reported and delivered as
  // 12 bytes, and the attributes give 8 bits to match.
  EXPECT_EQ(PDEImageGetDataLen(deepRGB), 12);
  EXPECT_EQ(PDEImageGetData(deepRGB, out), 12u);
  EXPECT_EQ(out[11], 0x40);
  PDEImageAttrs attrs;
  PDEImageGetAttrs(deepRGB, &attrs, sizeof attrs);
  EXPECT_EQ(attrs.bitsPerComponent, 8);
  EXPECT_EQ(PDEImageGetData(deepGray, out), 4u);
  const ASUns8 reduced[4] = {0x00, 0x80, 0xFF, 0x12};
  // 0x1234 is 4660, and 4660 / 257 is about 18.1, or 0x12. The tolerance of 1 leaves room for
  // either rounding or dropping the low byte.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], reduced[i], 1) << i;
  // The reduced samples also come as a stream.
  ASStm stm = PDEImageOpenDataStm(deepGray, 0);
  ASUns8 streamed[8] = {};
  // Asking for 8 bytes and getting 4 shows that the stream ends after the reduced samples.
  EXPECT_EQ(ASStmRead(streamed, 1, 8, stm), 4u);
  ASStmClose(stm);
  EXPECT_EQ(std::memcmp(streamed, out, 4), 0);
  // The first filter of the array decides the type, so JPXDecode in second place does not count.
  // In the next check it stands alone in its array and does.
  EXPECT_EQ(PDEImageGetDataType(flateFirst), ImgAtom("FlateDecode"));
  EXPECT_EQ(PDEImageGetDataType(jpx), ImgAtom("JPXDecode"));
  EXPECT_EQ(PDEImageGetDataType(deepGray), ImgAtom("Unknown"));
  // The missing Width is reported once a size has to be computed.
  EXPECT_EQ(RaisedBy([&] { PDEImageGetDataLen(noWidth); }), kPDEErrImageSize);
  PDEFilterArray filters{};
  // The return value is the number of filters. A filter without DecodeParms gets a null object in
  // that slot.
  EXPECT_EQ(PDEImageGetFilterArray(flateFirst, &filters), 2);
  EXPECT_EQ(filters.spec[1].name, ImgAtom("JPXDecode"));
  EXPECT_TRUE(CosObjIsNull(filters.spec[0].decodeParms));
  for (PDEObject o : {shortImage, deepRGB, deepGray, flateFirst, jpx, noWidth}) PDERelease(o);

  // Sizes past 2^31 - 1 are refused before anything is allocated; a short data stream is
  // refused too.
  PDEObject space = RGB();
  const PDEImageAttrs small = Attrs(0, 2, 2, 8);
  // Five bytes are offered where the attributes call for 2 x 2 x 3 = 12.
  ASStm five = ASStmOpenOnMemory(const_cast<char*>("12345"), 5, 1);
  EXPECT_EQ(RaisedBy([&] {
              PDEImageCreate(&small, sizeof small, &kPDEIdentity, 0, space, nullptr, nullptr,
                             five, nullptr, 0);
            }),
            kPDEErrShortImageData);
  // The source stream remains the caller's to close, also after a refusal.
  ASStmClose(five);
  // 65536 x 65536 x 3 bytes is three times 2^32. A 32-bit product would wrap to 0 and look like a
  // tiny image, so the check has to be made before such a wrap can pass.
  const PDEImageAttrs huge = Attrs(0, 0x10000, 0x10000, 8);
  EXPECT_EQ(RaisedBy([&] {
              PDEImageCreate(&huge, sizeof huge, &kPDEIdentity, 0, space, nullptr, nullptr,
                             nullptr, nullptr, 0);
            }),
            kImgBadParm);
  PDERelease(space);
}

TEST_F(PDEImageTest, NewSamplesUnderAPredictorKeepTheFilterAndDecode) {
  // The bytes "old!" are no valid Flate data. Replacing the samples must therefore work without
  // decoding what was there before.
  PDDoc doc = OpenPage(
      "predictor.pdf",
      {"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
       "/ColorSpace /DeviceRGB /Filter /FlateDecode "
       "/DecodeParms << /Predictor 15 /Colors 3 /Columns 2 >> /Length 4 >>\nstream\nold!\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
       "/ColorSpace /DeviceGray /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >> "
       "/Length 4 >>\nstream\njunk\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 16 "
       "/ColorSpace /DeviceGray /Length 4 >>\nstream\nABCD\nendstream",
       "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
       "/ColorSpace /DeviceRGB /Filter /FlateDecode "
       "/DecodeParms << /Predictor 15 /Colors 3 /Columns 2 >> /Length 4 >>\nstream\nold!\nendstream"});
  ASSERT_TRUE(doc);
  PDEImage image = PDEImageCreateFromXObject(Obj(doc, 5), &kPDEIdentity, nullptr, nullptr);
  const ASUns8 samples[12] = {1, 2, 3, 4, 5, 6, 200, 100, 50, 7, 8, 9};
  // The dictionary keeps its predictor, so the encoder has to apply it too. With 3 colours and 2
  // columns a row has 6 bytes, and a PNG predictor puts a tag byte before each row. Samples
  // compressed without that step would come back wrong.
  ASSERT_EQ(RaisedBy([&] { PDEImageSetData(image, 0, samples, 12); }), 0u);
  const CosObj dict = CosStreamDict(Obj(doc, 5));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Filter"))), ImgAtom("FlateDecode"));
  ASUns8 back[12] = {};
  EXPECT_EQ(PDEImageGetData(image, back), 12u);
  EXPECT_EQ(std::memcmp(back, samples, 12), 0);
  // An encoder this layer cannot run with the stream's parameters gives way to FlateDecode; deep
  // samples are replaced by the 8-bit samples the element hands out.
  const ASUns8 two[2] = {0x11, 0xEE};
  // Object 6 is the DCT image with a ColorTransform parameter, object 7 the 16-bit one without a
  // filter.
  for (ASUns32 number : {6u, 7u}) {
    PDEImage other = PDEImageCreateFromXObject(Obj(doc, number), &kPDEIdentity, nullptr, nullptr);
    ASSERT_EQ(RaisedBy([&] { PDEImageSetData(other, 0, two, 2); }), 0u) << number;
    const CosObj changed = CosStreamDict(Obj(doc, number));
    // The DCT image goes out FlateDecode; the deep one had no filter and keeps none.
    const CosObj filter = CosDictGet(changed, ImgAtom("Filter"));
    // The type is tested first so that CosNameValue is called on a name and nothing else; a
    // missing filter then fails the comparison.
    if (number == 6)
      EXPECT_EQ(CosObjGetType(filter) == CosName ? CosNameValue(filter) : ASAtomNull,
                ImgAtom("FlateDecode"));
    else
      EXPECT_TRUE(CosObjIsNull(filter));
    // Parameters meant for the old filter must not stay behind, since a reader would apply them to
    // the new data.
    EXPECT_TRUE(CosObjIsNull(CosDictGet(changed, ImgAtom("DecodeParms")))) << number;
    // For object 7 the entry has to drop from 16 to 8, because two bytes now hold both pixels; at
    // 16 bits the picture would need 4.
    EXPECT_EQ(CosIntegerValue(CosDictGet(changed, ImgAtom("BitsPerComponent"))), 8) << number;
    ASUns8 read[2] = {};
    EXPECT_EQ(PDEImageGetData(other, read), 2u);
    EXPECT_EQ(std::memcmp(read, two, 2), 0) << number;
    PDERelease(other);
  }
  // A new filter list replaces the old encoding.
  PDEImage listed = PDEImageCreateFromXObject(Obj(doc, 8), &kPDEIdentity, nullptr, nullptr);
  PDEFilterArray hex{};
  hex.count = 1;
  hex.spec[0] = {CosNewNull(), CosNewNull(), ImgAtom("ASCIIHexDecode")};
  // The memory stream takes a non-const pointer, hence the cast. It carries plain samples, and the
  // new filter is applied while they are stored.
  ASStm source = ASStmOpenOnMemory(const_cast<ASUns8*>(samples), 12, 1);
  ASSERT_EQ(RaisedBy([&] { PDEImageSetDataStm(listed, 0, &hex, source); }), 0u);
  ASStmClose(source);
  const CosObj hexDict = CosStreamDict(Obj(doc, 8));
  EXPECT_EQ(CosNameValue(CosDictGet(hexDict, ImgAtom("Filter"))), ImgAtom("ASCIIHexDecode"));
  EXPECT_TRUE(CosObjIsNull(CosDictGet(hexDict, ImgAtom("DecodeParms"))));
  // Entries unrelated to the encoding survive the change.
  EXPECT_EQ(CosNameValue(CosDictGet(hexDict, ImgAtom("ColorSpace"))), ImgAtom("DeviceRGB"));
  EXPECT_EQ(PDEImageGetData(listed, back), 12u);
  EXPECT_EQ(std::memcmp(back, samples, 12), 0);
  PDERelease(listed);
  // The samples were replaced in the document's own object 5, so it can be placed directly without
  // asking the element for a stream.
  PlaceAndSave(doc, Obj(doc, 5), "saved.pdf");
  PDERelease(image);
  std::string report;
  ASSERT_TRUE(QpdfCheck(File("saved.pdf"), &report)) << report;
  const std::vector<std::string> row = ImagesRow(File("saved.pdf"));
  ASSERT_GE(row.size(), 11u);
  EXPECT_EQ(Filtered(File("saved.pdf"), row[10]),
            std::string(reinterpret_cast<const char*>(samples), 12));

}

TEST_F(PDEImageTest, XObjectCopiesShareTheStream) {
  PDDoc doc = OpenPage("copy.pdf",
                       {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                        "/ColorSpace /DeviceGray /Length 1 >>\nstream\nx\nendstream",
                        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                        "/ColorSpace 7 0 R /Decode [1 0] /Length 1 >>\nstream\nz\nendstream",
                        "[/Indexed /DeviceRGB 0 <FF0000>]"});
  ASSERT_TRUE(doc);
  // Scales by 2 and moves right by 1, so the unit square covers 1 to 3 across and 0 to 2 upwards,
  // the box checked below.
  const ASFixedMatrix twice = {2 * fixedOne, 0, 0, 2 * fixedOne, fixedOne, 0};
  PDEImage image = PDEImageCreateFromXObject(Obj(doc, 5), &twice, nullptr, nullptr);
  PDEImage copy = PDEElementCopy(image, kPDEElementCopyClipping);
  // Both elements refer to the same object 5, so new samples set through one of them would reach
  // the other as well.
  EXPECT_TRUE(CosObjEqual(PDEObjectGetCosObj(copy), Obj(doc, 5)));
  ASFixedRect box;
  PDEElementGetBBox(copy, &box);
  EXPECT_EQ(box.left, fixedOne);
  EXPECT_EQ(box.right, 3 * fixedOne);
  EXPECT_EQ(box.top, 2 * fixedOne);
  std::vector<PDEObject> seen;
  // The callback gets the vector through its data argument and returns 1 to continue.
  PDEElementEnumResources(
      copy,
      [](PDEObject resource, PDEObject, void* data) -> ASBool {
        static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
        return 1;
      },
      &seen);
  // The device space is no resource; the image itself stands for its XObject.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], copy);
  PDERelease(image);
  PDERelease(copy);

  // In another document the stream comes with its Decode and its colour space, made once.
  PDDoc other = NewDoc();
  // Object 6 names its colour space by reference to object 7, which means nothing in another
  // document. The space has to be built there as well.
  PDEImage indexed = PDEImageCreateFromXObject(Obj(doc, 6), &kPDEIdentity, nullptr, nullptr);
  CosObj there;
  ASSERT_EQ(RaisedBy([&] { there = PDEObjectGetCosObjForDoc(indexed, CosOf(other)); }), 0u);
  EXPECT_EQ(CosObjGetDoc(there), CosOf(other));
  const CosObj dict = CosStreamDict(there);
  const CosObj space = CosDictGet(dict, ImgAtom("ColorSpace"));
  // The type must be an array before its elements are read, so this check is fatal.
  ASSERT_EQ(CosObjGetType(space), CosArray);
  EXPECT_EQ(CosObjGetDoc(space), CosOf(other));
  EXPECT_EQ(CosNameValue(CosArrayGet(space, 0)), ImgAtom("Indexed"));
  EXPECT_EQ(CosArrayLength(CosDictGet(dict, ImgAtom("Decode"))), 2);
  // A second request for the same document gives the same object, so an image used repeatedly is
  // not copied anew.
  EXPECT_TRUE(CosObjEqual(PDEObjectGetCosObjForDoc(indexed, CosOf(other)), there));
  PDERelease(indexed);
}

TEST_F(PDEImageTest, InlineImagesBecomeXObjectsAndMasksMoveBetweenDocuments) {
  PDDoc doc = OpenPage("smask.pdf",
                       {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                        "/ColorSpace /DeviceGray /Length 1 >>\nstream\nx\nendstream"});
  PDDoc other = NewDoc();
  ASSERT_TRUE(doc && other);
  CosDoc cos = CosOf(doc);
  CosObj dict = CosNewDict(cos, 0);
  CosDictPut(dict, ImgAtom("W"), CosNewInteger(cos, 0, 3));
  CosDictPut(dict, ImgAtom("H"), CosNewInteger(cos, 0, 1));
  CosDictPut(dict, ImgAtom("BPC"), CosNewInteger(cos, 0, 8));
  CosDictPut(dict, ImgAtom("CS"), CosNewName(cos, 0, ImgAtom("G")));
  const ASUns8 gray[3] = {7, 8, 9};
  // The dictionary belongs to the first document, while the stream is then requested for the
  // second.
  PDEImage image = PDEImageCreateInline(dict, &kPDEIdentity, nullptr, nullptr, gray, 3);
  CosObj stream;
  ASSERT_EQ(RaisedBy([&] { stream = PDEObjectGetCosObjForDoc(image, CosOf(other)); }), 0u);
  EXPECT_EQ(CosObjGetDoc(stream), CosOf(other));
  // The short keys W and CS become Width and ColorSpace, and the value G becomes DeviceGray, since
  // the abbreviations are valid for inline images alone.
  const CosObj made = CosStreamDict(stream);
  EXPECT_EQ(CosNameValue(CosDictGet(made, ImgAtom("ColorSpace"))), ImgAtom("DeviceGray"));
  EXPECT_EQ(CosIntegerValue(CosDictGet(made, ImgAtom("Width"))), 3);
  char read[4] = {};
  // The buffer has one byte more than needed, so a stream that is too long would return 4.
  EXPECT_EQ(CosStreamReadIntoBuffer(stream, read, 4), 3);
  EXPECT_EQ(std::memcmp(read, gray, 3), 0);
  // Abbreviated filters are spelled out; one this layer cannot encode with gives way to Flate.
  for (const char* filter : {"AHx", "DCT"}) {
    CosObj encoded = CosNewDict(cos, 0);
    CosDictPut(encoded, ImgAtom("W"), CosNewInteger(cos, 0, 3));
    CosDictPut(encoded, ImgAtom("H"), CosNewInteger(cos, 0, 1));
    CosDictPut(encoded, ImgAtom("BPC"), CosNewInteger(cos, 0, 8));
    CosDictPut(encoded, ImgAtom("CS"), CosNewName(cos, 0, ImgAtom("G")));
    CosDictPut(encoded, ImgAtom("F"), CosNewName(cos, 0, ImgAtom(filter)));
    // The dictionary names a filter, yet the three bytes are plain samples, as their length equals
    // the computed size 3 x 1 x 1. The encoding takes place when the stream is made.
    PDEImage withFilter = PDEImageCreateInline(encoded, &kPDEIdentity, nullptr, nullptr, gray, 3);
    CosObj out;
    ASSERT_EQ(RaisedBy([&] { out = PDEObjectGetCosObjForDoc(withFilter, CosOf(other)); }), 0u);
    EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(out), ImgAtom("Filter"))),
              ImgAtom(std::strcmp(filter, "AHx") == 0 ? "ASCIIHexDecode" : "FlateDecode"));
    ASStm decoded = CosStreamOpenStm(out, kCosOpenDecoded);
    char samples[8] = {};
    EXPECT_EQ(ASStmRead(samples, 1, 8, decoded), 3u) << filter;
    ASStmClose(decoded);
    EXPECT_EQ(std::memcmp(samples, gray, 3), 0) << filter;
    PDERelease(withFilter);
  }

  // A mask of another document is copied under SMask; its element comes back from the entry.
  PDEObject space = RGB();
  const PDEImageAttrs attrs = Attrs(kPDEImageIsXObject, 1, 1, 8);
  const ASUns8 pixel[3] = {1, 2, 3};
  // An ordinary RGB image with no document named at creation, used as the mask.
  PDEImage scratch =
      PDEImageCreate(&attrs, sizeof attrs, &kPDEIdentity, 0, space, nullptr, nullptr, nullptr, pixel, 0);
  PDEImage target = PDEImageCreateFromXObject(Obj(doc, 5), &kPDEIdentity, nullptr, nullptr);
  EXPECT_FALSE(PDEImageHasSMask(target));
  PDEImageSetSMask(target, scratch);
  EXPECT_TRUE(PDEImageHasSMask(target));
  // The entry must lead to an object of the target's document, not to the scratch one the mask was
  // created in.
  EXPECT_EQ(CosObjGetDoc(CosDictGet(CosStreamDict(Obj(doc, 5)), ImgAtom("SMask"))), cos);
  PDEImage mask = PDEImageGetSMaskImage(target);
  ASSERT_NE(mask, nullptr);
  // One RGB pixel is 3 bytes, so the mask keeps its own colour space and is not turned into gray.
  EXPECT_EQ(PDEImageGetDataLen(mask), 3);
  const ASFixed matte[3] = {0, fixedOne / 2, fixedOne};
  // A matte needs at least one component, so a count of 0 is refused. The three values set next
  // are read back through the same target image.
  EXPECT_EQ(RaisedBy([&] { PDEImageSetMatte(target, matte, 0); }), kImgBadParm);
  PDEImageSetMatte(target, matte, 3);
  ASFixed matteBack[3] = {};
  EXPECT_EQ(PDEImageGetMatte(target, matteBack, 3), 3);
  EXPECT_EQ(matteBack[1], fixedOne / 2);
  for (PDEObject o : {image, scratch, target, mask, space}) PDERelease(o);
}

class PDEImageJPXTest : public PDEImageTest {
 protected:
  // PDEImageTest runs without the engine because its tests merely look at the JPXDecode filter
  // name; decoding the code stream needs the engine and its registered procedures.
  void SetUp() override {
    PDEImageTest::SetUp();
    KodrixStart();
    JPXRegisterBuiltInProcs();
    JPXSetMemoryLimit(0);
  }
  void TearDown() override {
    PDEImageTest::TearDown();
    KodrixStop();
  }
};

TEST_F(PDEImageJPXTest, LosslessCodeStreamGivesItsSamples) {
  std::string pixels;
  // Sixteen RGB pixels make 48 bytes, with values that do not repeat, so swapped pixels or
  // components would be seen.
  for (int i = 0; i < 48; ++i) pixels.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  docsave_test::WriteBytes(File("in.ppm"), "P6\n4 4\n255\n" + pixels);
  std::string ignored;
  // The tool compresses without loss unless told otherwise, which allows an exact comparison of
  // the samples. Four by four pixels leave room for two resolutions.
  ASSERT_EQ(lark_testing::RunProcess({"opj_compress", "-i", File("in.ppm").string(), "-o",
                                      File("out.j2k").string(), "-n", "2"},
                                     "", &ignored),
            0)
      << ignored;
  const std::string code = docsave_test::ReadBytes(File("out.j2k"));
  ASSERT_FALSE(code.empty());
  // Object 5 gives neither colour space nor depth, so both must come from the code stream. Object
  // 6 wraps the same code in an ICCBased space whose profile stream, object 7, is empty apart from
  // N and Range.
  PDDoc doc = OpenPage("jpx.pdf", {"<< /Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                   "/Filter /JPXDecode /Length " +
                                   std::to_string(code.size()) + " >>\nstream\n" + code +
                                   "\nendstream",
                                   "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                   "/ColorSpace [/ICCBased 7 0 R] /Filter /JPXDecode /Length " +
                                       std::to_string(code.size()) + " >>\nstream\n" + code +
                                       "\nendstream",
                                   "<< /N 3 /Range [0 1 0 1 0 0.5] /Length 0 >>\nstream\n\nendstream"});
  ASSERT_TRUE(doc);
  PDEImage image = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              image = PDEImageCreateFromXObject(Obj(doc, 5), &kPDEIdentity, nullptr, nullptr);
            }),
            0u);
  EXPECT_EQ(PDEImageGetDataType(image), ImgAtom("JPXDecode"));
  // A bare code stream has no colour box, so three components are taken as DeviceRGB.
  EXPECT_EQ(PDEColorSpaceGetFamily(PDEImageGetColorSpace(image)), ImgAtom("DeviceRGB"));
  EXPECT_EQ(PDEImageGetDataLen(image), 48);
  std::string back(48, '\0');
  EXPECT_EQ(PDEImageGetData(image, reinterpret_cast<ASUns8*>(back.data())), 48u);
  EXPECT_EQ(back, pixels);
  // The stream of decoded samples is made once and read again.
  for (int pass = 0; pass < 2; ++pass) {
    ASStm stm = PDEImageOpenDataStm(image, 0);
    // The buffer is larger than the picture, so the read has to stop at 48 by itself.
    std::string streamed(64, '\0');
    EXPECT_EQ(ASStmRead(streamed.data(), 1, 64, stm), 48u);
    ASStmClose(stm);
    EXPECT_EQ(streamed.substr(0, 48), pixels);
  }
  // New samples go out FlateDecode, with the depth and space the code stream carried.
  std::string fresh(48, '\x5A');
  ASSERT_EQ(RaisedBy([&] {
              PDEImageSetData(image, 0, reinterpret_cast<const ASUns8*>(fresh.data()), 48);
            }),
            0u);
  const CosObj dict = CosStreamDict(Obj(doc, 5));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("Filter"))), ImgAtom("FlateDecode"));
  // The dictionary had no BitsPerComponent or ColorSpace before. Both must be written now, since
  // Flate data cannot tell a reader how to interpret the samples.
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ImgAtom("BitsPerComponent"))), 8);
  EXPECT_EQ(CosNameValue(CosDictGet(dict, ImgAtom("ColorSpace"))), ImgAtom("DeviceRGB"));
  EXPECT_EQ(PDEImageGetData(image, reinterpret_cast<ASUns8*>(back.data())), 48u);
  EXPECT_EQ(back, fresh);
  PDERelease(image);

  // Under an ICC-based space without Decode, the samples span the profile's Range.
  PDEImage icc = PDEImageCreateFromXObject(Obj(doc, 6), &kPDEIdentity, nullptr, nullptr);
  PDEImageAttrs attrs;
  PDEImageGetAttrs(icc, &attrs, sizeof attrs);
  // The flag is set although the dictionary has no Decode entry.
  EXPECT_TRUE(attrs.flags & kPDEImageHaveDecode);
  EXPECT_EQ(attrs.decode[1], fixedOne);
  // The third Range pair is 0 to 0.5, which fills decode[4] and decode[5]. A plain 0 to 1 default
  // would give fixedOne here.
  EXPECT_EQ(attrs.decode[5], fixedOne / 2);
  EXPECT_EQ(attrs.bitsPerComponent, 8);
  PDERelease(icc);
}

}  // namespace
