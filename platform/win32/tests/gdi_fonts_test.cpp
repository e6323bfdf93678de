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
#include "platform/win32/win32_scan_cache.h"

namespace {

namespace fs = std::filesystem;

// Host fonts the tests link to; a test whose font is not installed is skipped.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Enumeration callback. The data argument carries a pointer to the caller's vector, and returning
// 1 asks for the next face, where 0 would end the enumeration.
int Collect(const LOGFONTA* lf, const TEXTMETRICA*, uint32_t type, intptr_t data) {
  auto* out = reinterpret_cast<std::vector<std::pair<std::string, uint32_t>>*>(data);
  out->emplace_back(lf->lfFaceName, type);
  return 1;
}

// Gives each test a private font folder holding one known font, so the expected default face does
// not depend on what the host has installed. The cache folder is redirected too, which keeps the
// tests away from the user's real cache.
class GdiFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("gdi-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "host");
    fs::create_symlink(kDejaVu, dir_ / "host" / "DejaVuSans.ttf");
    std::ofstream(dir_ / "host" / "notes.txt") << "not a font";
    setenv("LARK_FONT_DIRS", (dir_ / "host").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    // Comes after both variables are set, so that faces held from an earlier test are dropped and
    // the next lookup uses the new folders.
    Win32GdiResetFaces();
    dc_ = CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped, and then no device context was made.
    if (dc_) DeleteDC(dc_);
    Win32GdiResetFaces();
    Win32GdiSetSystemFontCharSet(0);
    // The overload with an error code keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Answers the face actually chosen for a wanted name, which may be the fallback. The old object
  // is selected back before the delete, because a font still selected cannot be deleted.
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
  // An unknown name falls back to the folder's only font. Enumeration below has no such fallback
  // and reports nothing for the same name.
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
  // The stock handle was fetched before the character set changed, so its description has to
  // follow the current setting.
  EXPECT_EQ(GetObjectA(stock, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfCharSet, 128);
  EXPECT_EQ(DeleteObject(stock), 0);
  // No font data for the system font; a selected font cannot be deleted.
  EXPECT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), kWin32GdiError);
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  // SelectObject returns what was selected before, which also shows that a new device context
  // starts with the system font.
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
  // A null buffer of size 0 asks for the length of the whole file.
  EXPECT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), file.size());
  std::vector<char> tail(100);
  const uint32_t at = static_cast<uint32_t>(file.size() - 40);
  // Starting 40 bytes before the end, a request for 100 is cut to the 40 that remain.
  EXPECT_EQ(GetFontData(dc_, 0, at, tail.data(), 100), 40u);
  EXPECT_EQ(std::memcmp(tail.data(), file.data() + at, 40), 0);
  EXPECT_EQ(GetFontData(dc_, 0, static_cast<uint32_t>(file.size()) + 1, tail.data(), 1),
            kWin32GdiError);
  // Table 0 stands for the whole file; this request for a single table is refused.
  EXPECT_EQ(GetFontData(dc_, 0x68656164, 0, nullptr, 0), kWin32GdiError);
  SelectObject(dc_, old);
  DeleteObject(font);
}

// Follows a font resource through its life: a temporary name, the resource file made under it, the
// font added and then removed. Face shows at each stage whether the font can be selected, falling
// back to DejaVu Sans when it cannot.
TEST_F(GdiFontsTest, ResourcesComeAndGo) {
  if (!fs::exists(kLiberation)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  char resource[kWin32MaxPath], other[kWin32MaxPath];
  ASSERT_NE(GetTempFileNameA(dir_.c_str(), "ZTSX", 0, resource), 0u);
  // Only three characters of the prefix are used, so "ZTSX" gives a name starting with "ZTS".
  EXPECT_EQ(fs::path(resource).filename().string().substr(0, 3), "ZTS");
  ASSERT_NE(GetTempFileNameA(dir_.c_str(), "ZTS", 0, other), 0u);
  EXPECT_STRNE(resource, other);  // the first name's file exists, so another was made
  EXPECT_EQ(CreateScalableFontResourceA(1, resource, (dir_ / "host" / "notes.txt").c_str(), nullptr),
            0);
  ASSERT_EQ(CreateScalableFontResourceA(1, resource, kLiberation, nullptr), 1);
  // Making the resource file installs nothing; the face appears only after AddFontResourceA.
  EXPECT_EQ(Face("Liberation Sans"), "DejaVu Sans");
  EXPECT_EQ(AddFontResourceA(resource), 1);
  EXPECT_EQ(Face("Liberation Sans"), "Liberation Sans");
  EXPECT_EQ(RemoveFontResourceA(resource), 1);
  EXPECT_EQ(Face("Liberation Sans"), "DejaVu Sans");
  EXPECT_EQ(SetFileAttributesA(resource, kWin32FileAttributeHidden), 1);
  EXPECT_EQ(GetFileAttributesA(resource), kWin32FileAttributeHidden);
  // No attributes were set on this file, so it reports 0x80, the Win32 value for a normal file.
  EXPECT_EQ(GetFileAttributesA(other), 0x80u);
  EXPECT_EQ(SetFileAttributesA((dir_ / "missing").c_str(), 2), 0);
  EXPECT_EQ(GetFileAttributesA((dir_ / "missing").c_str()), kWin32InvalidFileAttributes);
  EXPECT_EQ(GetTempFileNameA((dir_ / "missing").c_str(), "ZTR", 0, other), 0u);
}

// Writes one line per face, such as "DejaVu Sans w400 i0 p7 t4", so that whole registries can be
// compared as text.
int CollectWhole(const LOGFONTA* lf, const TEXTMETRICA*, uint32_t type, intptr_t data) {
  auto* out = reinterpret_cast<std::string*>(data);
  *out += std::string(lf->lfFaceName) + " w" + std::to_string(lf->lfWeight) + " i" +
          std::to_string(lf->lfItalic) + " p" + std::to_string(lf->lfOutPrecision) + " t" +
          std::to_string(type) + "\n";
  return 1;
}

// A cache file whose checksum holds but whose counts lie: only the bounds checks stand in the way.
std::string Forged(std::string bytes, size_t at, uint32_t value) {
  // The last 8 bytes are the checksum. It is cut off, 4 bytes at the given offset are overwritten,
  // and a new sum over the changed bytes is appended.
  bytes.resize(bytes.size() - 8);
  std::memcpy(bytes.data() + at, &value, 4);
  const uint64_t sum = Win32CacheChecksum(bytes);
  bytes.append(reinterpret_cast<const char*>(&sum), 8);
  return bytes;
}

// The scan cache over a folder of several kinds of font file: what it answers is what a fresh scan
// answers, whatever happened to the fonts or to the cache file since it was written.
class GdiFontCacheTest : public GdiFontsTest {
 protected:
  void SetUp() override {
    GdiFontsTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again
    // here.
    if (IsSkipped()) return;
    for (const char* file : {"/usr/share/fonts/type1/urw-base35/NimbusRoman-BoldItalic.t1",
                             "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.afm",
                             "/usr/share/fonts/opentype/font-awesome/FontAwesome.otf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"})
      if (fs::exists(file)) fs::create_symlink(file, dir_ / "host" / fs::path(file).filename());
    cache_ = Win32GdiFontCachePath();
  }
  // Every face the registry holds, as enumeration and selection show them.
  std::string Registry() {
    // Drops the faces in memory, so that the enumeration below has to go to the cache file or the
    // font files again.
    Win32GdiResetFaces();
    std::vector<std::pair<std::string, uint32_t>> families;
    // A null family lists the families; the call inside the loop then lists the faces of one
    // family.
    EnumFontFamiliesA(dc_, nullptr, Collect, reinterpret_cast<intptr_t>(&families));
    std::string all;
    for (const auto& [family, type] : families) {
      EnumFontFamiliesA(dc_, family.c_str(), CollectWhole, reinterpret_cast<intptr_t>(&all));
      LOGFONTA lf{};
      std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", family.c_str());
      HFONT font = CreateFontIndirectA(&lf);
      HGDIOBJ old = SelectObject(dc_, font);
      // The data size tells apart files whose faces have the same description.
      all += "data " + std::to_string(GetFontData(dc_, 0, 0, nullptr, 0)) + "\n";
      SelectObject(dc_, old);
      DeleteObject(font);
    }
    return all;
  }
  std::string CacheBytes() {
    std::ifstream in(cache_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::string cache_;
};

TEST_F(GdiFontCacheTest, LivesInTheUsersCacheFolder) {
  EXPECT_EQ(cache_, (dir_ / "cache" / "lark" / "gdi-fonts.cache").string());
  unsetenv("XDG_CACHE_HOME");
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  // Without XDG_CACHE_HOME the path is built from HOME, and without HOME either it is empty.
  EXPECT_EQ(Win32GdiFontCachePath(), home.empty() ? "" : home + "/.cache/lark/gdi-fonts.cache");
  setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(Win32GdiFontCachePath(), home.empty() ? "" : home + "/.cache/lark/gdi-fonts.cache");
  // Set back so that the rest of this test process stays out of the user's own cache.
  setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
}

TEST_F(GdiFontCacheTest, AnswersAsAFreshScanAndSeesChangedFonts) {
  const std::string fresh = Registry();
  // Kept as a number from the scan itself, because the fixture links some fonts only where they
  // are installed.
  const size_t files = Win32GdiLastScanOpened();
  EXPECT_GE(files, 3u);
  EXPECT_NE(fresh.find("DejaVu Sans w400 i0 p7 t4"), std::string::npos) << fresh;
  ASSERT_TRUE(fs::exists(cache_));
  // Only the owner may read or write the cache file.
  EXPECT_EQ(fs::status(cache_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Registry(), fresh);
  // With nothing changed, the cache answers everything and no font file is opened.
  EXPECT_EQ(Win32GdiLastScanOpened(), 0u);

  if (!fs::exists(kLiberation)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  // Added, changed (the same path now names another font) and removed since the cache was written.
  fs::create_symlink(kLiberation, dir_ / "host" / "added.ttf");
  std::string now = Registry();
  // Only the new file is opened; the others are still answered from the cache.
  EXPECT_EQ(Win32GdiLastScanOpened(), 1u);
  EXPECT_NE(now.find("Liberation Sans"), std::string::npos);
  fs::remove(dir_ / "host" / "added.ttf");
  fs::remove(dir_ / "host" / "DejaVuSans.ttf");
  fs::create_symlink(kLiberation, dir_ / "host" / "DejaVuSans.ttf");
  now = Registry();
  // The path is the one already cached, so the entry must be recognised as stale by more than its
  // name.
  EXPECT_EQ(Win32GdiLastScanOpened(), 1u);
  EXPECT_NE(now.find("Liberation Sans"), std::string::npos);
  EXPECT_EQ(now.find("DejaVu Sans "), std::string::npos) << now;
  fs::remove(dir_ / "host" / "DejaVuSans.ttf");
  now = Registry();
  // A removed font just drops out, which needs no file to be opened.
  EXPECT_EQ(Win32GdiLastScanOpened(), 0u);
  EXPECT_EQ(now.find("Liberation Sans"), std::string::npos);
  // Each answer was also written back: a fresh scan agrees with the cache's.
  fs::remove(cache_);
  EXPECT_EQ(Registry(), now);
  // One fewer than at the start: added.ttf came and went, and DejaVuSans.ttf is gone.
  EXPECT_EQ(Win32GdiLastScanOpened(), files - 1);
}

TEST_F(GdiFontCacheTest, DamagedOrForeignCachesAreIgnoredAndRebuilt) {
  const std::string fresh = Registry();
  const size_t files = Win32GdiLastScanOpened();
  const std::string good = CacheBytes();
  ASSERT_GT(good.size(), 40u);
  // Changes a single bit and leaves the checksum as it was, unlike the forged cases, whose
  // checksums hold.
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x20;
  // Offsets: the file count at 12, the first path's length at 16.
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte changed", flipped},
      {"foreign", "a text file, not a cache\n"},
      {"too many files", Forged(good, 12, 0xFFFFFFFFu)},
      {"a path longer than the file", Forged(good, 16, 0x7FFFFFF0u)},
      {"fewer files than it holds", Forged(good, 12, 1)},
  };
  for (const auto& [what, bytes] : damages) {
    SCOPED_TRACE(what);
    std::ofstream(cache_, std::ios::binary | std::ios::trunc) << bytes;
    // Each damaged cache must lead to the same faces, a scan that opens every file again, and a
    // cache file rebuilt byte for byte.
    EXPECT_EQ(Registry(), fresh);
    EXPECT_EQ(Win32GdiLastScanOpened(), files);
    EXPECT_EQ(CacheBytes(), good);  // rebuilt
  }
  // A link in the cache's place is not followed, and a cache of other folders answers nothing here.
  std::ofstream(dir_ / "elsewhere", std::ios::binary) << good;
  fs::remove(cache_);
  // The link leads to a valid cache, so a full rescan can only mean that the link itself was
  // refused.
  fs::create_symlink(dir_ / "elsewhere", cache_);
  EXPECT_EQ(Registry(), fresh);
  EXPECT_EQ(Win32GdiLastScanOpened(), files);
  if (!fs::exists(kLiberation)) return;
  fs::create_directories(dir_ / "other");
  fs::create_symlink(kLiberation, dir_ / "other" / "LiberationSans-Regular.ttf");
  setenv("LARK_FONT_DIRS", (dir_ / "other").c_str(), 1);
  EXPECT_NE(Registry().find("Liberation Sans"), std::string::npos);
  setenv("LARK_FONT_DIRS", (dir_ / "host").c_str(), 1);
  EXPECT_EQ(Registry(), fresh);
  // The cache was last written for the other folder, so coming back here opens all the files
  // again.
  EXPECT_EQ(Win32GdiLastScanOpened(), files);
}

TEST(GdiCodePages, AnsiPageAndConvertedPages) {
  Win32SetACP(932);
  EXPECT_EQ(GetACP(), 932u);
  // 0 brings back the default page, 1252.
  Win32SetACP(0);
  EXPECT_EQ(GetACP(), 1252u);
  for (unsigned page : {874u, 932u, 936u, 949u, 950u, 1250u, 1258u}) EXPECT_TRUE(IsValidCodePage(page));
  // 1259 lies just past the accepted 1250 to 1258 pages; 437 and UTF-8 (65001) are refused as
  // well.
  for (unsigned page : {0u, 437u, 1259u, 65001u}) EXPECT_FALSE(IsValidCodePage(page)) << page;
}

}  // namespace
