// FreeType through the forwarders: a WOFF2 font (Brotli) opens as the TrueType font it was made
// from, and a glyph's PNG bitmap (libpng) comes out as the PNG's pixels. The fonts are made by
// python3-fonttools from a subset of DejaVu Sans.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The suite makes its fonts once, by running the script below on this font, and the tests then
// read the results into memory and open them with FreeType. Whether the script succeeded is kept
// in made_; if it did not, the tests are skipped instead of failing. The folder and that flag are
// shared by the suite, while each test has its own FreeType library. A test must keep its byte
// vector alive as long as the face opened over it.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Writes subset.ttf (the glyphs of "AB"), subset.woff2 (the same font) and sbix.ttf (the subset
// with a 20-pixel strike whose "A" is a 3 x 2 PNG: red, green, blue over white, black, gray).
const char kMakeFonts[] = R"(
import logging, struct, sys, zlib
from fontTools import subset
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.sbixGlyph import Glyph
from fontTools.ttLib.tables.sbixStrike import Strike
logging.disable(logging.WARNING)
source, folder = sys.argv[1], sys.argv[2]
options = subset.Options()
font = TTFont(source)
sub = subset.Subsetter(options)
sub.populate(text='AB')
sub.subset(font)
font.save(folder + '/subset.ttf')
woff = TTFont(folder + '/subset.ttf')
woff.flavor = 'woff2'
woff.save(folder + '/subset.woff2')
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = [(255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255),
        (255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255)]
raw = b''.join(b'\0' + bytes(row) for row in rows)
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 6, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
font = TTFont(folder + '/subset.ttf')
table = newTable('sbix')
strike = Strike(ppem=20, resolution=72)
strike.glyphs['A'] = Glyph(glyphName='A', graphicType='png ', originOffsetX=0, originOffsetY=0,
                           imageData=png)
table.strikes[20] = strike
font['sbix'] = table
font.save(folder + '/sbix.ttf')
)";

// A file that cannot be opened gives an empty vector, which then shows up as a null face from
// Open.
std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FontCodecsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folders.
    folder_ =
        new fs::path(fs::temp_directory_path() / ("fontcodecs-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    const fs::path script = *folder_ / "make.py";
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before Python starts.
    std::ofstream(script) << kMakeFonts;
    // The font becomes sys.argv[1] and the folder sys.argv[2]. Without the font the command is not
    // run at all; otherwise an exit status of 0 is what sets made_.
    made_ = fs::exists(kDejaVu) && std::system(("/usr/bin/python3 '" + script.string() + "' '" +
                                                kDejaVu + "' '" + folder_->string() + "'")
                                                   .c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that cannot be removed does not disturb
    // the test result.
    fs::remove_all(*folder_, ignored);
    delete folder_;
  }
  void SetUp() override {
    // The skip returns from SetUp, which leaves library_ null.
    if (!made_) GTEST_SKIP() << "python3-fonttools (with Brotli) or DejaVu Sans is missing";
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
  }
  void TearDown() override {
    // TearDown runs after a skip too, hence the null check. Closing the library also releases
    // faces left open when an ASSERT ended a test early.
    if (library_) FT_Done_FreeType(library_);
  }
  // A face over the bytes, which stay with the test.
  FT_Face Open(const std::vector<unsigned char>& bytes) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face))
      return nullptr;
    return face;
  }

  static fs::path* folder_;
  static bool made_;
  FT_Library library_ = nullptr;
};

fs::path* FontCodecsTest::folder_ = nullptr;
bool FontCodecsTest::made_ = false;

TEST_F(FontCodecsTest, AWoff2FontOpensAsTheTrueTypeFontItWasMadeFrom) {
  const std::vector<unsigned char> ttf = ReadBytes(*folder_ / "subset.ttf");
  const std::vector<unsigned char> woff2 = ReadBytes(*folder_ / "subset.woff2");
  FT_Face plain = Open(ttf);
  FT_Face packed = Open(woff2);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(packed, nullptr) << "the WOFF2 font did not open";
  EXPECT_EQ(packed->num_glyphs, plain->num_glyphs);
  for (const char letter : {'A', 'B'}) {
    // Index 0 is the missing glyph, so a letter lost from the subset would otherwise compare equal
    // in both fonts.
    const FT_UInt glyph = FT_Get_Char_Index(plain, letter);
    ASSERT_NE(glyph, 0u);
    EXPECT_EQ(FT_Get_Char_Index(packed, letter), glyph);
    // Unscaled outlines stay in whole font units, so the points can be compared exactly, without
    // rounding or hinting. Each face has its own glyph slot, and loading from one leaves the
    // other's outline in place.
    ASSERT_EQ(FT_Load_Glyph(plain, glyph, FT_LOAD_NO_SCALE), 0);
    ASSERT_EQ(FT_Load_Glyph(packed, glyph, FT_LOAD_NO_SCALE), 0);
    const FT_Outline& a = plain->glyph->outline;
    const FT_Outline& b = packed->glyph->outline;
    // This has to stop the test on a mismatch, because the loop indexes both point arrays by the
    // first one's count.
    ASSERT_EQ(a.n_points, b.n_points) << letter;
    for (int i = 0; i < a.n_points; ++i) {
      EXPECT_EQ(a.points[i].x, b.points[i].x) << letter << " point " << i;
      EXPECT_EQ(a.points[i].y, b.points[i].y) << letter << " point " << i;
    }
  }
  FT_Done_Face(packed);
  FT_Done_Face(plain);
}

TEST_F(FontCodecsTest, AGlyphsPngBitmapComesOutAsThePngsPixels) {
  const std::vector<unsigned char> bytes = ReadBytes(*folder_ / "sbix.ttf");
  FT_Face face = Open(bytes);
  ASSERT_NE(face, nullptr);
  // A width of 0 means the same as the height, so this asks for 20 by 20 pixels, the size of the
  // strike the script made.
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 20), 0);
  // Without FT_LOAD_COLOR the glyph would not come out as a BGRA bitmap.
  ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A'), FT_LOAD_COLOR), 0);
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  ASSERT_EQ(bitmap.pixel_mode, FT_PIXEL_MODE_BGRA);
  ASSERT_EQ(bitmap.width, 3u);
  ASSERT_EQ(bitmap.rows, 2u);
  // Blue, green, red and alpha of each pixel, row by row (opaque, so premultiplying keeps them).
  const unsigned char expected[2][12] = {{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255},
                                         {255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255}};
  // Rows are stepped by pitch, which may be larger than the 12 bytes that 3 pixels of 4 bytes
  // take. For y = 1 and i = 8 the byte read is buffer[pitch + 8], the blue of the gray pixel,
  // expected to be 128.
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(bitmap.buffer[y * bitmap.pitch + i], expected[y][i])
          << "row " << y << " byte " << i;
  FT_Done_Face(face);
}

}  // namespace
