// The conversion feature detector: stopping at the first find or collecting every wanted
// feature, each feature's test, and the image features against pdfimages.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "imaging/enum/tests/features_env.h"

namespace features_test {
namespace {

using DetectTest = FeaturesTest;

// The text has no "|", so PdfText gives the stream the data "q Q", which is no JBIG2 data. The
// feature therefore has to be recognised from the dictionary's /Filter entry, without decoding
// anything.
const char kJBIG2Image[] =
    "STREAM/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 "
    "/ColorSpace /DeviceGray /Filter /JBIG2Decode";

// The page holds two findings: /ca 0.5 in a graphics state, reported as bit 0x1, and the JBIG2
// image, reported as 0x2. The walk takes ExtGState before XObject, so a walk that stops early ends
// at 0x1 and does not report the image.
TEST_F(DetectTest, StopsAtTheFirstFindUnlessCollectingAll) {
  const std::string page =
      "/Resources << /ExtGState << /G << /ca 0.5 >> >> /XObject << /Im 4 0 "
      "R >> >>";
  EXPECT_EQ(Features(page, {{4, kJBIG2Image}}, 0x3, false), 0x1u);
  EXPECT_EQ(Features(page, {{4, kJBIG2Image}}, 0x3, true), 0x3u);
  // Only wanted bits are tested; bit 0x4 is never found, so a collecting walk does not stop.
  EXPECT_EQ(Features(page, {{4, kJBIG2Image}}, 0x2, false), 0x2u);
  // The page does hold features 0x1 and 0x2, but neither was asked for, so neither may leak into
  // the result.
  EXPECT_EQ(Features(page, {{4, kJBIG2Image}}, 0x4, true), 0u);
  // With twelve bits wanted the answer is still 0x3, which shows that this page sets off none of
  // the other detectors.
  EXPECT_EQ(Features(page, {{4, kJBIG2Image}}, 0xFFF, true), 0x3u);
}

// Most rows come in pairs, a page that has the feature and a near miss that differs in one entry.
// Features runs them collecting all, without the switch for all annotations. Fixture objects are
// numbered from 4 because PdfText and OnePage write 1, 2 and 3 themselves; a row's own object 3
// would be overwritten by the page.
TEST_F(DetectTest, EachFeatureWhereItIsRecognised) {
  // Builds a colourant array: names(9) gives "[/C0 /C1 ... /C8 ]". The rows use 8 and 9 because
  // the boundary for bit 0x20 lies between them: eight colourants are not reported, nine are.
  auto names = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += "/C" + std::to_string(i) + " ";
    return out + "]";
  };
  const std::string fn = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  // The trailing space matters, since each row appends further entries directly to this text. As
  // no row adds a "|", the image data is "q Q" and the filter names and bit depth in the
  // dictionary decide the result.
  const std::string image =
      "STREAM/Type /XObject /Subtype /Image /Width 1 /Height 1 "
      "/ColorSpace /DeviceGray ";
  // The comparison with found is exact, not a mask test. A row that wants 0x820 and expects 0 thus
  // rules out both 0x800 and 0x20 at once, and one that wants 0xFFF and expects 0x80 rules out all
  // the other wanted bits.
  struct Case {
    std::string page;
    Objects objects;
    ASUns32 wanted;
    ASUns32 found;
  } cases[] = {
      {"/UserUnit 2", {}, 0x80, 0x80},
      {"/UserUnit 1", {}, 0x80, 0},
      {"/UserUnit 1.5", {}, 0xFFF, 0x80},
      {"/UserUnit (2)", {}, 0x80, 0},
      {"/Resources << /ColorSpace << /C [/DeviceN " + names(8) + " /DeviceCMYK 5 0 R] >> >>",
       {{5, fn}},
       0x20,
       0},
      {"/Resources << /ColorSpace << /C [/DeviceN " + names(9) + " /DeviceCMYK 5 0 R] >> >>",
       {{5, fn}},
       0x20,
       0x20},
      // Inside a shading's space, reached only while many colourants are wanted.
      {"/Resources << /Shading << /S << /ShadingType 2 /ColorSpace [/DeviceN " + names(9) +
           " /DeviceCMYK 5 0 R] >> >> >>",
       {{5, fn}},
       0x20,
       0x20},
      {"/Resources << /ColorSpace << /C [/DeviceN [/A /B] /DeviceCMYK 5 0 R << /Subtype /NChannel "
       ">>] >> >>",
       {{5, fn}},
       0x800,
       0x800},
      {"/Resources << /ColorSpace << /C [/DeviceN [/A /B] /DeviceCMYK 5 0 R] >> >>",
       {{5, fn}},
       0x800,
       0},
      {"/Resources << /ColorSpace << /C [/DeviceN [/A /B] /DeviceCMYK 5 0 R << /Subtype /DeviceN "
       ">>] >> >>",
       {{5, fn}},
       0x820,
       0},
      {"/Annots [6 0 R]", {{6, "<< /Subtype /Watermark /Rect [0 0 1 1] /F 4 >>"}}, 0x100, 0x100},
      {"/Annots [6 0 R]", {{6, "<< /Subtype /Watermark /Rect [0 0 1 1] /F 6 >>"}}, 0x100, 0},
      {"/Resources << /Font << /F 7 0 R >> >>",
       {{7, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 8 0 R >>"},
        {8, "<< /Type /FontDescriptor /FontName /X /FontFile3 9 0 R >>"},
        {9, "STREAM/Subtype /OpenType"}},
       0x200,
       0x200},
      {"/Resources << /Font << /F 7 0 R >> >>",
       {{7, "<< /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [10 0 R] >>"},
        {10, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /FontDescriptor 8 0 R >>"},
        {8, "<< /Type /FontDescriptor /FontName /X /FontFile3 9 0 R >>"},
        {9, "STREAM/Subtype /OpenType"}},
       0x200,
       0x200},
      {"/Resources << /Font << /F 7 0 R >> >>",
       {{7, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 8 0 R >>"},
        {8, "<< /Type /FontDescriptor /FontName /X /FontFile3 9 0 R >>"},
        {9, "STREAM/Subtype /Type1C"}},
       0x200,
       0},
      {"/Resources << /Properties << /P << /Type /OCMD /OCGs [] /VE [/Not /X] >> >> >>",
       {},
       0x400,
       0x400},
      {"/Resources << /Properties << /P << /Type /OCG /Name (x) /VE [/Not /X] >> >> >>",
       {},
       0x400,
       0},
      {"/Resources << /Properties << /P << /VE [/Not /X] >> >> >>", {}, 0x400, 0},
      {"/Resources << /XObject << /Im 4 0 R >> >>",
       {{4, image + "/BitsPerComponent 8 /OC << /Type /OCMD /VE [/And] >>"}},
       0x400,
       0x400},
      {"/Resources << /XObject << /Im 4 0 R >> >>",
       {{4, image + "/BitsPerComponent 16 /Filter [/JPXDecode /FlateDecode]"}},
       0x18,
       0x18},
      {"/Resources << /XObject << /Im 4 0 R >> >>",
       {{4, image + "/BitsPerComponent 8 /Filter [/JBIG2Decode /ASCIIHexDecode]"}},
       0x2,
       0x2},
      // No optional content in the document: hidden content is never reported.
      {"/Resources << /Properties << /P << /Type /OCG /Name (x) >> >> /XObject << /Im 4 0 R >> >>",
       {{4, image + "/BitsPerComponent 8 /OC 11 0 R"}, {11, "<< /Type /OCG /Name (hidden) >>"}},
       0x40,
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Features(c.page, c.objects, c.wanted), c.found)
        << c.page << " wanted " << std::hex << c.wanted;
  }
}

// Here the page scan is called directly, with its last argument as the switch for collecting. The
// same page is scanned twice, so the second result also shows that the early stop of the first
// scan leaves nothing behind that would hide the image.
TEST_F(DetectTest, FeatureScanOfTheExportsCollectsOnlyWhenKeepingGoing) {
  PDDoc doc = Open("scan.pdf", OnePage("/Resources << /ExtGState << /G << /ca 0.5 >> >> "
                                       "/XObject << /Im 4 0 R >> >>",
                                       {{4, kJBIG2Image}}));
  ASSERT_TRUE(doc);
  PDPage page = Page(doc, 0);
  EXPECT_EQ(PDPageDetectFeatures(page, 1, 0x3, 0, 0), 0x1u);
  EXPECT_EQ(PDPageDetectFeatures(page, 1, 0x3, 0, 1), 0x3u);
}

// ---- Against pdfimages ----

struct ImageRow {
  // Zero-based once ListImages has adjusted it, so that it can be compared with the index given to
  // Page.
  int page;
  std::string enc;
  int bpc;
};

// pdfimages -list rows, pages counted from 0; empty when the tool is missing.
std::vector<ImageRow> ListImages(const std::string& path) {
  std::vector<ImageRow> rows;
  // The single quotes keep a temporary path with spaces in one piece for the shell. Error output
  // is dropped so that a machine without the tool gives an empty list instead of noise in the test
  // log.
  const std::string command = "pdfimages -list '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // A null pipe means the command could not be started at all. When just the tool is absent, the
  // shell still starts and the pipe is valid but yields no lines, so both cases end with empty
  // rows.
  if (!pipe) return rows;
  char line[512];
  int lineNumber = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    if (++lineNumber <= 2) continue;  // the header and its rule
    // The columns are taken by position: page, num, type, width, height, color, comp, bpc, enc.
    // What follows enc is ignored. The unused columns must still be read, or the later ones would
    // shift.
    std::istringstream in(line);
    ImageRow row{};
    std::string num, type, width, height, color, comp, bpc;
    in >> row.page >> num >> type >> width >> height >> color >> comp >> bpc >> row.enc;
    // The tool counts pages from 1 and the document model from 0, so a row for page 3 becomes
    // index 2.
    row.page -= 1;
    row.bpc = std::atoi(bpc.c_str());
    rows.push_back(row);
  }
  pclose(pipe);
  return rows;
}

// The content streams draw each image that the resources name, so a tool that follows the content
// and a walk that follows the resources meet the same images. By construction page 0 has JBIG2,
// page 1 JBIG2 and JPX, page 2 a 16-bit image and page 3 none of these.
TEST_F(DetectTest, ImageFeaturesAgreeWithPdfimages) {
  const std::string image =
      "STREAM/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
      "/DeviceGray ";
  // The form brings its own resources naming image 30, which page 0 does not list itself. The
  // JBIG2 bit of page 0 can thus be found only by descending into the form.
  const std::string formDraws =
      "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
      "/Resources << /XObject << /Im 30 0 R >> >>|q /Im Do Q";
  Objects objects = {
      // Page 0: JBIG2 through a form, and a plain image.
      {10,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 11 0 R /Resources << "
       "/XObject << /Fm 12 0 R /P 31 0 R >> >> >>"},
      {11, "STREAM|q /Fm Do Q q /P Do Q"},
      {12, formDraws},
      {30, image + "/BitsPerComponent 1 /Filter /JBIG2Decode|\x01\x02"},
      {31, image + "/BitsPerComponent 8 /Filter /FlateDecode|xx"},
      // Page 1: JBIG2 under a hex filter, and JPEG 2000.
      {13,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 14 0 R /Resources << "
       "/XObject << /A 32 0 R /B 33 0 R >> >> >>"},
      {14, "STREAM|q /A Do Q q /B Do Q"},
      {32, image + "/BitsPerComponent 1 /Filter [/ASCIIHexDecode /JBIG2Decode]|0102>"},
      {33, image + "/BitsPerComponent 8 /Filter /JPXDecode|jpx"},
      // Page 2: a 16-bit Flate image.
      {15,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 16 0 R /Resources << "
       "/XObject << /S 34 0 R >> >> >>"},
      {16, "STREAM|q /S Do Q"},
      {34, image + "/BitsPerComponent 16 /Filter /FlateDecode|xx"},
      // Page 3: an 8-bit image only.
      {17,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 18 0 R /Resources << "
       "/XObject << /P 31 0 R >> >> >>"},
      {18, "STREAM|q /P Do Q"},
  };
  PDDoc doc = Open("images.pdf", PdfText("10 0 R 13 0 R 15 0 R 17 0 R", 4, objects));
  ASSERT_TRUE(doc);
  const std::vector<ImageRow> rows = ListImages(folder_ + "images.pdf");
  if (rows.empty()) GTEST_SKIP() << "pdfimages (poppler-utils) is needed";
  // An entry arises only when a row sets a bit, so a page with nothing but ordinary images has
  // none.
  std::map<int, ASUns32> expected;
  for (const ImageRow& row : rows) {
    if (row.enc == "jbig2") expected[row.page] |= kPDFeatureJBIG2;
    if (row.enc == "jpx") expected[row.page] |= kPDFeatureJPX;
    if (row.bpc == 16) expected[row.page] |= kPDFeature16Bit;
  }
  // Pages 0, 1 and 2 must have entries and page 3 must not. This has to be checked before the loop
  // below, because expected[3] there inserts a zero entry and would raise the size to 4.
  ASSERT_EQ(expected.size(), 3u);  // the fixture exercises each bit
  for (int index = 0; index < 4; ++index) {
    ASUns32 found = 0;
    // The mask 0x1A is the union of the JBIG2, JPX and 16-bit flags. Collecting must be on,
    // because page 1 has two of them and an early stop would return just one.
    ASSERT_EQ(RaisedBy([&] { found = PDPageDetectFeatures(Page(doc, index), 1, 0x1A, 0, 1); }), 0u);
    EXPECT_EQ(found, expected[index]) << "page " << index;
  }
}

}  // namespace
}  // namespace features_test
