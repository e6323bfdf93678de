// Image XObjects of a Python-made PDF against independent tools: pdfimages' list of sizes,
// components and depths, and qpdf's decoded stream data for every image read at once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "images/model/tests/image_xobject_env.h"
#include "testing/test_support.h"

namespace {

// Runs the library's image builder and two command-line tools over the same images and compares
// the answers. SetUp has a Python script print a PDF and its images, saves the PDF to a temporary
// directory and keeps each image as an object number, dictionary text and stream bytes. The tests
// rebuild those images as streams, while the tools read the saved file and find each image by its
// object number.
struct FixtureImage {
  int number;
  std::string dict;
  std::string data;
};

// Takes two digits per byte; an odd last character is dropped, so "4a4" gives the single byte
// 0x4a. A pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class ImageCheckersTest : public ImageXObjectTest {
 protected:
  void SetUp() override {
    ImageXObjectTest::SetUp();
    if (!lark_testing::HaveProgram("pdfimages") || !lark_testing::HaveProgram("qpdf"))
      GTEST_SKIP() << "pdfimages and qpdf are the checkers";
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", LARK_SOURCE_DIR "/images/model/tests/make_image_pdf.py"}, "", &out),
              0);
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    pdf_ = Unhex(line);
    while (std::getline(lines, line)) {
      // The first space ends the number and the first bar ends the dictionary, so the dictionary
      // may hold spaces but no bar. For "7 /Width 2|ff00", space is 1 and bar is 10, which gives
      // the 8 characters "/Width 2".
      const size_t space = line.find(' '), bar = line.find('|');
      images_.push_back({std::stoi(line.substr(0, space)), line.substr(space + 1, bar - space - 1),
                         Unhex(line.substr(bar + 1))});
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // tool opens it.
    std::ofstream(dir_ / "images.pdf", std::ios::binary) << pdf_;
  }
  std::string Path() const { return (dir_ / "images.pdf").string(); }

  lark_testing::TempDir dir_;
  std::string pdf_;
  std::vector<FixtureImage> images_;
};

TEST_F(ImageCheckersTest, InfoMatchesPdfimagesAndBuffersMatchQpdf) {
  ASSERT_FALSE(images_.empty());
  // pdfimages -list: page num type width height color comp bpc enc interp object ...
  std::string listing;
  ASSERT_EQ(lark_testing::RunProcess({"pdfimages", "-list", Path()}, "", &listing), 0);
  std::map<int, std::vector<std::string>> rows;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The size test comes first because it guards f[0] on blank lines and drops the dashed rule;
    // the digit test drops the header, which has enough fields to pass.
    if (f.size() > 10 && std::isdigit(static_cast<unsigned char>(f[0][0])))
      rows[std::stoi(f[10])] = f;
  }
  for (const FixtureImage& image : images_) {
    SCOPED_TRACE(image.dict);
    const CosObj stream = StreamObj("<< " + image.dict + " >>", image.data);
    Resource<ImageXObject> handle;
    ASSERT_EQ(BuildImage(stream, &handle), 0u);
    const ImageXObject* x = ImageXObject::Of(handle);
    ImageXObjectInfo info{};
    x->GetInfo(&info);
    // Without this check, operator[] would add an empty row for an unlisted image and row[3] would
    // read past its end.
    ASSERT_EQ(rows.count(image.number), 1u);
    const std::vector<std::string>& row = rows[image.number];
    EXPECT_EQ(info.width, std::stoi(row[3]));
    EXPECT_EQ(info.height, std::stoi(row[4]));
    EXPECT_EQ(info.components, std::stoi(row[6]));
    EXPECT_EQ(info.sourceBits, std::stoi(row[7]));

    std::string decoded;
    ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(image.number),
                                        "--filtered-stream-data", Path()},
                                       "", &decoded),
              0);
    EXPECT_EQ(info.totalSize, static_cast<int64_t>(decoded.size()));
    EXPECT_TRUE(BufferOf(x) == decoded);
  }
}

TEST_F(ImageCheckersTest, OneByteShortRaises) {
  for (const FixtureImage& image : images_) {
    SCOPED_TRACE(image.dict);
    std::string decoded;
    ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(image.number),
                                        "--filtered-stream-data", Path()},
                                       "", &decoded),
              0);
    decoded.pop_back();
    // The data is already decoded, so the dictionary is cut at /Filter. Any key after it is lost
    // too, so the script must write the keys the build needs before it.
    const CosObj stream =
        StreamObj("<< " + image.dict.substr(0, image.dict.find("/Filter")) + " >>", decoded);
    EXPECT_EQ(BuildImage(stream), kIEErrBadImage);
  }
}

}  // namespace
