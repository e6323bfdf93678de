// The image lister over a fixture of images of every kind: its lines equal what pdfimages -list
// says of each image drawn up to the object ID, and the bytes it pulls equal the decoded streams
// qpdf gives (within 1 of the high byte for 16-bit samples) and the inline samples the fixture
// wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using lark_testing::HaveProgram;
using lark_testing::ReadFile;
using lark_testing::RunProcess;

std::vector<std::vector<std::string>> Rows(const std::string& listing) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(listing);
  std::string line;
  int skip = 2;  // heading and rule
  while (std::getline(in, line)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

class ImageListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = ::testing::TempDir() + "image-list-XXXXXX";
    if (!mkdtemp(folder_.data())) {
      folder_.clear();
      return;
    }
    pdf_ = folder_ + "/images.pdf";
    std::string ignored;
    if (RunProcess({"python3", IMAGE_LIST_FIXTURE, pdf_}, "", &ignored) != 0) return;
    std::filesystem::create_directory(folder_ + "/out");
    status_ = RunProcess({IMAGE_LIST, pdf_, "-d", folder_ + "/out"}, "", &listing_);
    if (HaveProgram("pdfimages")) RunProcess({"pdfimages", "-list", pdf_}, "", &reference_);
  }
  static void TearDownTestSuite() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  static inline std::string folder_, pdf_, listing_, reference_;
  static inline int status_ = -1;
};

TEST_F(ImageListTest, LinesAgreeWithPdfimagesAndBytesWithTheDecodedData) {
  if (reference_.empty() || !HaveProgram("qpdf")) GTEST_SKIP() << "pdfimages, qpdf";
  ASSERT_EQ(status_, 0) << listing_;
  const auto mine = Rows(listing_), theirs = Rows(reference_);
  ASSERT_EQ(mine.size(), theirs.size()) << listing_ << "\n" << reference_;
  ASSERT_GE(mine.size(), 30u);
  for (size_t i = 0; i < mine.size(); ++i) {
    const auto& a = mine[i];
    const auto& b = theirs[i];
    ASSERT_GE(a.size(), 11u);
    // page num type width height color comp bpc enc interp, then object and ID, or [inline].
    const size_t columns = b[10] == "[inline]" ? 11 : 12;
    ASSERT_GE(b.size(), columns);
    ASSERT_EQ(a.size(), columns) << i;
    for (size_t c = 0; c < columns; ++c) {
      // The JPEG 2000 colour comes from the file's own colour specification.
      if (c == 5 && a[8] == "jpx") continue;
      EXPECT_EQ(a[c], b[c]) << "line " << i << " column " << c;
    }
  }

  // Bytes: XObjects of 1 to 8 bits (masks and stencils too) equal the decoded stream, 16-bit
  // ones lie within 1 of each sample's high byte; inline samples equal the fixture's.
  std::istringstream inlineLines(ReadFile(pdf_ + ".inline"));
  size_t compared = 0, jpx = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    const auto& row = mine[i];
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.raw", std::atoi(row[1].c_str()));
    const std::string bytes = ReadFile(folder_ + "/out" + name);
    const int bits = std::atoi(row[7].c_str());
    std::string expected;
    if (row[10] == "[inline]") {
      if (row[5] != "gray" && row[5] != "rgb" && row[5] != "cmyk") continue;
      size_t length = 0;
      std::string hex;
      ASSERT_TRUE(inlineLines >> length >> hex);
      for (size_t k = 0; k + 1 < hex.size(); k += 2)
        expected.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
      EXPECT_TRUE(bytes == expected) << "inline image " << row[1];
      ++compared;
      continue;
    }
    if (row[8] == "jpx") {
      // The samples opj_decompress gives, after the header of its PNM output.
      const std::string source = pdf_ + "." + row[10] + ".jp2";
      const std::string pnm = source + (row[6] == "3" ? ".ppm" : ".pgm");
      std::string ignored;
      ASSERT_EQ(RunProcess({"opj_decompress", "-i", source, "-o", pnm}, "", &ignored), 0);
      const std::string decoded = ReadFile(pnm);
      ASSERT_GE(decoded.size(), bytes.size());
      EXPECT_TRUE(bytes == decoded.substr(decoded.size() - bytes.size())) << "image " << row[1];
      ++jpx;
      continue;
    }
    // Masks and soft masks are the objects after the line of their image: the fixture writes
    // each just before its image.
    std::string object = row[10];
    if (row[2] == "mask" || row[2] == "smask") object = std::to_string(std::stoi(object) - 1);
    ASSERT_EQ(RunProcess({"qpdf", "--show-object=" + object, "--filtered-stream-data", pdf_}, "",
                         &expected),
              0);
    if (bits <= 8) {
      EXPECT_TRUE(bytes == expected) << "image " << row[1];
    } else {
      ASSERT_EQ(bytes.size() * 2, expected.size()) << "image " << row[1];
      for (size_t k = 0; k < bytes.size(); ++k)
        ASSERT_LE(std::abs(int(uint8_t(bytes[k])) - int(uint8_t(expected[2 * k]))), 1)
            << "image " << row[1] << " sample " << k;
    }
    ++compared;
  }
  EXPECT_GE(compared, 10u);
  EXPECT_EQ(jpx, HaveProgram("opj_compress") ? 2u : 0u);
}

// Images that fail are reported with their page and code on standard error and drawing goes
// on; a file that does not open, or bad usage, ends at once.
TEST_F(ImageListTest, FailuresAreReportedWithTheirPageAndCode) {
  ASSERT_FALSE(folder_.empty());
  const std::string badPdf = folder_ + "/bad.pdf";
  std::string out;
  ASSERT_EQ(RunProcess({"python3", IMAGE_LIST_FIXTURE, "--bad", badPdf}, "", &out), 0);
  EXPECT_EQ(RunProcess({"sh", "-c", std::string(IMAGE_LIST) + " '" + badPdf + "' 2>&1"}, "", &out),
            1);
  EXPECT_NE(out.find("page 1: image error 0x2007001B"), std::string::npos) << out;
  EXPECT_NE(out.find("page 1: image error 0x2007001E"), std::string::npos) << out;
  EXPECT_NE(out.find("   1     0 image     800   700"), std::string::npos) << out;
  EXPECT_EQ(RunProcess({IMAGE_LIST, folder_ + "/missing.pdf"}, "", &out), 2);
  EXPECT_EQ(RunProcess({IMAGE_LIST}, "", &out), 2);
}

}  // namespace
