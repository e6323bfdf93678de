// DCT images of a PDF made by Python: the object layer's filter chain decodes them to the codec's
// rows, and pdfimages hands out their bytes as .jpg files that decode within the codec's bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cos/cos_streams.h"
#include "cos/tests/cos_open_env.h"
#include "images/jpeg/dct_codec.h"
#include "images/jpeg/tests/jpeg_test_util.h"
#include "support/streams/as_stm_mem.h"

namespace {

using namespace jpegtest;

class JpegPdf : public CosOpenTest {
 protected:
  // What the library's start does: nothing else here pulls the filters' object in.
  void SetUp() override {
    CosOpenTest::SetUp();
    DCTFiltersInstall();
  }
};

std::string Hex(const std::string& bytes) {
  std::string hex;
  static const char* digits = "0123456789abcdef";
  // The unsigned type matters: a signed char from 0x80 up would give a negative index into digits.
  for (unsigned char ch : bytes) {
    hex.push_back(digits[ch >> 4]);
    hex.push_back(digits[ch & 15]);
  }
  return hex;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Undoes Hex; a single character left at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A one-page PDF whose image XObjects 4, 5, 6 hold the three JPEGs.
std::string MakePdf(const std::vector<std::pair<std::string, std::string>>& images) {
  // Reads pairs of colour space and hex data. The sizes come from the baseline frame header: after
  // FF C0 come two length bytes and one of precision, so height is at offset 5 and width at 7;
  // without that marker both are 0. Three images take objects 4 to 6 and the page content 7, which
  // is why page object 3 is built last. The xref offsets count from the start of the output, so
  // nothing may be put in front of it afterwards.
  const std::string script = R"(
import sys
parts = sys.stdin.read().split()
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>',
        2: b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>'}
names = b''
content = b''
for i in range(0, len(parts), 2):
    space, data = parts[i], bytes.fromhex(parts[i + 1])
    n = 4 + i // 2
    w = int.from_bytes(data[data.index(b'\xff\xc0') + 7:][:2], 'big') if b'\xff\xc0' in data else 0
    h = int.from_bytes(data[data.index(b'\xff\xc0') + 5:][:2], 'big') if b'\xff\xc0' in data else 0
    objs[n] = (b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s '
               b'/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n' %
               (w, h, space.encode(), len(data))) + data + b'\nendstream'
    names += b'/Im%d %d 0 R ' % (n, n)
    content += b'q 100 0 0 100 0 %d cm /Im%d Do Q\n' % (100 * (n - 4), n)
last = max(objs) + 1
objs[last] = b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'
objs[3] = (b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R '
           b'/Resources << /XObject << %s>> >> >>' % (last, names))
out = b'%PDF-1.4\n'
offsets = {}
for n in sorted(objs):
    offsets[n] = len(out)
    out += b'%d 0 obj\n' % n + objs[n] + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (last + 1)
for n in range(1, last + 1):
    out += b'%010d 00000 n \n' % offsets[n]
out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (last + 1, xref)
sys.stdout.write(out.hex())
)";
  std::string input;
  // The script splits its input at white space, so an empty JPEG would shift all pairs after it.
  for (const auto& [space, jpeg] : images) input += space + " " + Hex(jpeg) + " ";
  return Unhex(lark_testing::RunPython(script, input));
}

TEST_F(JpegPdf, FilterChainAndPdfimages) {
  // With 2x2 sampling the coding unit is 16 pixels, and 45 by 33 leaves 13 columns and 1 row over,
  // so the edge units are only partly inside the picture.
  const std::vector<std::pair<std::string, std::string>> images = {
      {"DeviceGray", Cjpeg({"-grayscale"}, MakePnm(40, 30, 1, 3))},
      {"DeviceRGB", Cjpeg({"-sample", "2x2"}, MakePnm(45, 33, 3, 4))},
      {"DeviceCMYK", GhostscriptCmyk(32, 24)}};
  const std::string pdf = MakePdf(images);
  ASSERT_FALSE(pdf.empty());
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(pdf, &doc), 0u);
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(images[i].first);
    // Object 4 + i is the number the script gave to image i.
    const CosObj stream = CosDocGetObjByID(doc, static_cast<ASUns32>(4 + i));
    ASStm decoded = nullptr;
    ASSERT_EQ(RaisedBy([&] { decoded = CosStreamOpenStm(stream, kCosOpenDecoded); }), 0u);
    ASSERT_NE(decoded, nullptr);
    const std::string rows = ReadToEnd(decoded);

    ASStmClose(decoded);
    // Upsample 0 replaces the helper's default of -3, because these rows are compared byte for
    // byte with those of the filter chain.
    const Decoded codec = Decode(images[i].second, {.upsample = 0});
    ASSERT_EQ(codec.raised, 0u);
    ASSERT_EQ(rows.size(), codec.pixels.size());
    EXPECT_EQ(MaxDiff(rows, codec.pixels), 0);
    EXPECT_TRUE(rows == codec.pixels);
  }
  // pdfimages writes each stream's bytes as a .jpg; they decode as djpeg decodes them.
  lark_testing::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // pdfimages opens it.
  std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"pdfimages", "-all", (dir / "in.pdf").string(), (dir / "img").string()}, "", &out),
            0);
  for (size_t i = 0; i < images.size(); ++i) {
    char name[32];
    // Relies on pdfimages numbering its files from 000 in the order of the images on the page.
    std::snprintf(name, sizeof name, "img-%03zu.jpg", i);
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(bytes.str() == images[i].second) << name;
    // The CMYK image has had its bytes compared above; only the comparison of pixels is left out.
    if (i == 2) continue;  // djpeg writes CMYK through its own conversion
    std::string copy = bytes.str();
    ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
    DCTDecodeParams params{};
    params.colorTransform = kDCTTransformNotGiven;
    // Matches -nosmooth below; with a different upsampling the chroma at edges could differ by
    // more than the bound.
    params.upsample = -3;
    ASStm f = DCTDecodeFilterOpen(src, &params, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    const std::string ours = ReadToEnd(f);
    // The filter reads from src, so it is closed first, and src then needs a close of its own.
    ASStmClose(f);
    ASStmClose(src);
    const Pnm ref = ParsePnm(Tool({"djpeg", "-dct", "float", "-nosmooth"}, copy));
    // MaxDiff gives 256 for unequal lengths, so this bound checks the picture's size too.
    EXPECT_LE(MaxDiff(ours, ref.pixels), 5) << name;
  }
}

// The .jpg files pdfimages takes out of the PDFs of a folder (LARK_JPEG_PDF_DIR, skipped when
// unset; at most 40 files) decode through the filter within the codec's bound of djpeg.
TEST_F(JpegPdf, RealPdfsDecodeAsDjpeg) {
  const char* folder = std::getenv("LARK_JPEG_PDF_DIR");
  if (folder == nullptr) GTEST_SKIP() << "optional: LARK_JPEG_PDF_DIR names a folder of PDFs";
  int pdfs = 0, jpegs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Past the limit the walk goes on but skips every entry. The extension is compared with its
    // case, so ".PDF" is passed over.
    if (entry.path().extension() != ".pdf" || pdfs >= 40) continue;
    // Counted before pdfimages runs, so a file it refuses still uses up one of the 40.
    ++pdfs;
    // A new folder for each PDF, as the image names start again from the same prefix and number.
    lark_testing::TempDir dir;
    std::string out;
    if (lark_testing::RunProcess({"pdfimages", "-all", entry.path().string(), (dir / "i").string()},
                                 "", &out) != 0) {
      continue;
    }
    for (const auto& image : std::filesystem::directory_iterator(dir.path())) {
      if (image.path().extension() != ".jpg") continue;
      std::ifstream in(image.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::string copy = bytes.str();
      std::string ppm;
      // The reference decode comes first, so a skipped image has no stream open yet.
      if (lark_testing::RunProcess({"djpeg", "-dct", "float", "-nosmooth"}, copy, &ppm) != 0) {
        continue;  // djpeg refuses it too
      }
      const Pnm ref = ParsePnm(ppm);
      ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
      DCTDecodeParams params{};
      params.colorTransform = kDCTTransformNotGiven;
      params.upsample = -3;
      // Passed to the open call for its colour count, which the test further down needs.
      DCTImageInfo info{};
      ASStm f = DCTDecodeFilterOpen(src, &params, &info, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << entry.path() << " " << image.path().filename();
      const std::string ours = ReadToEnd(f);
      ASStmClose(f);
      ASStmClose(src);
      // Placed after both closes so that skipping leaks nothing; the filter has still decoded the
      // whole image.
      if (info.colors == 4) continue;  // djpeg writes CMYK through its own conversion
      ++jpegs;
      EXPECT_LE(MaxDiff(ours, ref.pixels), 5) << entry.path() << " " << image.path().filename();
    }
  }
  // A folder without usable images passes as well, and these counts show whether anything was
  // compared.
  std::printf("%d PDFs, %d JPEG images compared\n", pdfs, jpegs);
}

}  // namespace
