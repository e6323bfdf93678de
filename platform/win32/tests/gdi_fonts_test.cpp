// The GDI font stand-in over a folder of host fonts: faces by name without regard to case, the
// default face, enumeration, font data of the selected font, resources added and removed,
// temporary names made exclusively, recorded attributes and the code-page queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win32_codepage.h"
#include "platform/win32/win32_gdi_fonts.h"

namespace {

namespace fs = std::filesystem;

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

int Collect(const LOGFONTA* lf, const TEXTMETRICA*, uint32_t type, intptr_t data) {
  auto* out = reinterpret_cast<std::vector<std::pair<std::string, uint32_t>>*>(data);
  out->emplace_back(lf->lfFaceName, type);
  return 1;
}

class GdiFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    dir_ = fs::temp_directory_path() / ("gdi-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "host");
    fs::create_symlink(kDejaVu, dir_ / "host" / "DejaVuSans.ttf");
    std::ofstream(dir_ / "host" / "notes.txt") << "not a font";
    setenv("LARK_FONT_DIRS", (dir_ / "host").c_str(), 1);
    Win32GdiResetFaces();
    dc_ = CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    if (dc_) DeleteDC(dc_);
    Win32GdiResetFaces();
    Win32GdiSetSystemFontCharSet(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Face(const char* wanted) {
    LOGFONTA lf{};
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", wanted);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc_, font);
    char shown[32] = {};
    GetTextFaceA(dc_, sizeof shown, shown);
    SelectObject(dc_, old);
    EXPECT_EQ(DeleteObject(font), 1);
    return shown;
  }
  fs::path dir_;
  HDC dc_ = nullptr;
};

TEST_F(GdiFontsTest, FacesByNameAndTheDefaultFace) {
  EXPECT_EQ(Face("DejaVu Sans"), "DejaVu Sans");
  EXPECT_EQ(Face("DEJAVU SANS"), "DejaVu Sans");
  EXPECT_EQ(Face("Nothing Like It"), "DejaVu Sans");
  std::vector<std::pair<std::string, uint32_t>> found;
  EXPECT_EQ(EnumFontFamiliesA(dc_, "dejavu sans", Collect, reinterpret_cast<intptr_t>(&found)), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "DejaVu Sans");
  EXPECT_EQ(found[0].second, kWin32TrueTypeFontType);
  found.clear();
  EnumFontFamiliesA(dc_, "Nothing Like It", Collect, reinterpret_cast<intptr_t>(&found));
  EXPECT_TRUE(found.empty());
}

TEST_F(GdiFontsTest, TheStockFontAndSelection) {
  HGDIOBJ stock = GetStockObject(kWin32SystemFont);
  ASSERT_NE(stock, nullptr);
  LOGFONTA lf{};
  Win32GdiSetSystemFontCharSet(128);
  EXPECT_EQ(GetObjectA(stock, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfCharSet, 128);
  EXPECT_EQ(DeleteObject(stock), 0);
  // No font data for the system font; a selected font cannot be deleted.
  EXPECT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), kWin32GdiError);
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  EXPECT_EQ(SelectObject(dc_, font), stock);
  EXPECT_EQ(DeleteObject(font), 0);
  EXPECT_EQ(SelectObject(dc_, stock), font);
  EXPECT_EQ(DeleteObject(font), 1);
  EXPECT_EQ(CreateDCA("PRINTER", nullptr, nullptr, nullptr), nullptr);
}

TEST_F(GdiFontsTest, FontDataIsTheSelectedFontsFile) {
  LOGFONTA lf{};
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc_, font);
  std::ifstream in(kDejaVu, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), file.size());
  std::vector<char> tail(100);
  const uint32_t at = static_cast<uint32_t>(file.size() - 40);
  EXPECT_EQ(GetFontData(dc_, 0, at, tail.data(), 100), 40u);
  EXPECT_EQ(std::memcmp(tail.data(), file.data() + at, 40), 0);
  EXPECT_EQ(GetFontData(dc_, 0, static_cast<uint32_t>(file.size()) + 1, tail.data(), 1),
            kWin32GdiError);
  EXPECT_EQ(GetFontData(dc_, 0x68656164, 0, nullptr, 0), kWin32GdiError);
  SelectObject(dc_, old);
  DeleteObject(font);
}

TEST_F(GdiFontsTest, ResourcesComeAndGo) {
  if (!fs::exists(kLiberation)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  char resource[kWin32MaxPath], other[kWin32MaxPath];
  ASSERT_NE(GetTempFileNameA(dir_.c_str(), "ZTSX", 0, resource), 0u);
  EXPECT_EQ(fs::path(resource).filename().string().substr(0, 3), "ZTS");
  ASSERT_NE(GetTempFileNameA(dir_.c_str(), "ZTS", 0, other), 0u);
  EXPECT_STRNE(resource, other);  // the first name's file exists, so another was made
  EXPECT_EQ(CreateScalableFontResourceA(1, resource, (dir_ / "host" / "notes.txt").c_str(), nullptr),
            0);
  ASSERT_EQ(CreateScalableFontResourceA(1, resource, kLiberation, nullptr), 1);
  EXPECT_EQ(Face("Liberation Sans"), "DejaVu Sans");
  EXPECT_EQ(AddFontResourceA(resource), 1);
  EXPECT_EQ(Face("Liberation Sans"), "Liberation Sans");
  EXPECT_EQ(RemoveFontResourceA(resource), 1);
  EXPECT_EQ(Face("Liberation Sans"), "DejaVu Sans");
  EXPECT_EQ(SetFileAttributesA(resource, kWin32FileAttributeHidden), 1);
  EXPECT_EQ(GetFileAttributesA(resource), kWin32FileAttributeHidden);
  EXPECT_EQ(GetFileAttributesA(other), 0x80u);
  EXPECT_EQ(SetFileAttributesA((dir_ / "missing").c_str(), 2), 0);
  EXPECT_EQ(GetFileAttributesA((dir_ / "missing").c_str()), kWin32InvalidFileAttributes);
  EXPECT_EQ(GetTempFileNameA((dir_ / "missing").c_str(), "ZTR", 0, other), 0u);
}

TEST(GdiCodePages, AnsiPageAndConvertedPages) {
  Win32SetACP(932);
  EXPECT_EQ(GetACP(), 932u);
  Win32SetACP(0);
  EXPECT_EQ(GetACP(), 1252u);
  for (unsigned page : {874u, 932u, 936u, 949u, 950u, 1250u, 1258u}) EXPECT_TRUE(IsValidCodePage(page));
  for (unsigned page : {0u, 437u, 1259u, 65001u}) EXPECT_FALSE(IsValidCodePage(page)) << page;
}

}  // namespace
