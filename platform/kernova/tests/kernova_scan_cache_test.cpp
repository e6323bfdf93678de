// The host scan's cache over a folder of copied font files of several kinds: a later scan answers
// from it exactly what a fresh scan answers, scans again the files changed since, and ignores and
// rewrites a cache file that is damaged, forged, foreign, not ours or a link.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"
#include "platform/win32/win32_scan_cache.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CTesselError;

constexpr char kMagic[] = "LARKKFC3";

// A bitmap font that only FreeType reads: its face is opened to answer its names.
constexpr char kBitmapFont[] =
    "STARTFONT 2.1\nFONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
    "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\nFAMILY_NAME \"Tiny\"\nFONT_ASCENT 8\n"
    "FONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 1000 0\n"
    "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n";

// A collection of a TrueType font, a face past the end of the file, which FreeType cannot open (the
// scan keeps an empty face in its place), and the font again. The headers give the first face and
// fail on the second, which leaves the file to FreeType.
std::string CollectionOf(std::string font) {
  constexpr uint32_t kHeader = 24;
  auto put = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  auto get = [](const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  };
  const uint32_t tables = get(font, 4) >> 16;
  for (uint32_t t = 0; t < tables; ++t)
    put(font, 12 + 16 * t + 8, get(font, 12 + 16 * t + 8) + kHeader);
  std::string header(kHeader, '\0');
  header.replace(0, 4, "ttcf");
  put(header, 4, 0x00010000);
  put(header, 8, 3);
  put(header, 12, kHeader);
  put(header, 16, 0xFFFFFF00u);
  put(header, 20, kHeader);
  return header + font;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A name a font answers, ASCII from its UTF-16 units; "-" when it answers none.
std::string Name(KVObject font, uint32_t slot) {
  char units[256] = {};
  uint8_t ok = 0;
  CTesselError error(Dict<KVFontDictGetNameTextProc>(slot)(font, units, sizeof units, 0, &ok));
  std::string out;
  for (size_t i = 0; i + 1 < sizeof units && (units[i] || units[i + 1]); i += 2) out += units[i];
  return ok ? out : "-";
}

// One line per font a font set lists or finds: its names, kind, script and ID.
std::string Describe(const CKVFontDict& font) {
  if (!font.IsSet()) return "unreadable\n";
  int32_t technology = -1, script = -1;
  CTesselError e1(
      Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetFontTechnology)(font.Get(), &technology));
  CTesselError e2(
      Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetWritingScript)(font.Get(), &script));
  TesselSharedBuff id = nullptr;
  CTesselError e3(Dict<KVFontDictGetFontIDProc>(KVFontDictSlot::GetFontID)(font.Get(), &id));
  CTesselSharedBuffer holder(id);
  return std::string(font.GetFontName().Text()) + " | " +
         Name(font.Get(), KVFontDictSlot::GetFamilyName) + " | " +
         Name(font.Get(), KVFontDictSlot::GetStyleName) + " | " +
         Name(font.Get(), KVFontDictSlot::GetFullName) + " | " + std::to_string(technology) +
         " | " + std::to_string(script) + " | " +
         std::string(static_cast<const char*>(holder.Data()), holder.Size()) + "\n";
}

class HostScanCacheTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(dejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    dir_ = fs::temp_directory_path() / ("kernova-scan-cache-" + std::to_string(getpid()));
    fonts_ = dir_ / "fonts";
    fs::create_directories(fonts_ / "sub");
    // UnTaza names a writing script (Korean).
    for (const char* file : {dejaVu, "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1",
                             "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf",
                             "/usr/share/fonts/truetype/unfonts-extra/UnTaza.ttf"})
      if (fs::exists(file)) fs::copy_file(file, fonts_ / fs::path(file).filename());
    std::ofstream(fonts_ / "sub" / "tiny.bdf") << kBitmapFont;
    std::ofstream(fonts_ / "pair.ttc", std::ios::binary) << CollectionOf(ReadText(dejaVu));
    std::ofstream(fonts_ / "junk.ttf") << "not a font";
    std::ofstream(fonts_ / "notes.txt") << "not a font file";
    // Folders changed in the last seconds are listed again by every process: these were made
    // long ago.
    for (const fs::path& folder : {fonts_, fonts_ / "sub"})
      fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
    setenv("LARK_FONT_DIRS", fonts_.c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    cache_ = Win32ScanCachePath("kernova-fonts.cache");
    files_ = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fonts_))
      files_ += entry.is_regular_file() && entry.path().extension() != ".txt";
  }
  void TearDown() override {
    setenv("LARK_FONT_DIRS", Fixtures().c_str(), 1);
    cacheHome_.Restore();
    EngineTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // What a new process's host fonts answer: every font of every family, the standard names, and
  // how many faces answering them took opening.
  std::string Listing() {
    KernovaStop();
    EXPECT_EQ(KernovaStart(TesselGetGetProc(), 240, 0, 0), 1);
    std::string out;
    {
      CKVFontSet set = KVFontSetNew(1);
      KVObject list = nullptr;
      EXPECT_EQ(TesselSlot<KVFamilyListNewListProc>(GetKVFamilyListProcs(),
                                                    KVFamilyListSlot::NewList)(&list, set.Get(), 0),
                nullptr);
      CKVObjectRef listHolder(list, true);
      int32_t families = 0;
      CTesselError e1(TesselSlot<KVFamilyListGetNumFamsProc>(
          GetKVFamilyListProcs(), KVFamilyListSlot::GetNumFamilies)(list, &families));
      for (int32_t f = 0; f < families; ++f) {
        KVObject handle = nullptr;
        CTesselError e2(TesselSlot<KVFamilyListGetNthFamilyProc>(
            GetKVFamilyListProcs(), KVFamilyListSlot::GetNthFamily)(list, f, &handle));
        const CKVFamily family(handle, true);
        int32_t fonts = 0;
        CTesselError e3(TesselSlot<KVFamilyGetNumFontsProc>(
            GetKVFamilyProcs(), KVFamilySlot::GetNumFonts)(family.Get(), &fonts));
        for (int32_t n = 0; n < fonts; ++n) out += Describe(family.GetNthFont(n));
        TakeError();
      }
      for (const char* name : {"Times-Roman", "Helvetica-Bold", "DejaVuSans", "Tiny", "UnTaza"}) {
        auto match = set.FindFontSimple(name, kKVAnyKind);
        out += std::string(name) + " -> " + Describe(match.font);
        TakeError();
      }
      out += "opened " + std::to_string(KernovaTestOpenFaces(set.Get())) + "\n";
    }
    return out;
  }

  std::string CacheBytes() const { return ReadText(cache_); }
  ino_t CacheInode() const {
    struct stat st {};
    return lstat(cache_.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  SavedCacheHome cacheHome_;
  fs::path dir_, fonts_;
  std::string cache_;
  int32_t files_ = 0;
};

TEST_F(HostScanCacheTest, AWarmCacheAnswersAsAFreshScan) {
  EXPECT_EQ(cache_, (dir_ / "cache" / "lark" / "kernova-fonts.cache").string());
  const std::string fresh = Listing();
  EXPECT_EQ(KernovaTestHostFilesScanned(), files_);
  for (const char* shown : {"Times-Roman | Nimbus Roman | Regular", "pair.ttc#0", "pair.ttc#2",
                            "Tiny |", "Helvetica-Bold -> "})
    EXPECT_NE(fresh.find(shown), std::string::npos) << shown << "\n" << fresh;
  EXPECT_EQ(fresh.find("unreadable"), std::string::npos) << fresh;
  ASSERT_TRUE(fs::exists(cache_));
  EXPECT_EQ(fs::status(cache_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(KernovaTestHostFoldersListed(), 1);
  const ino_t written = CacheInode();
  EXPECT_EQ(Listing(), fresh);
  EXPECT_EQ(KernovaTestHostFilesScanned(), 0);
  EXPECT_EQ(KernovaTestHostFoldersListed(), 0);  // its folders as stamped: the cache lists them
  EXPECT_EQ(CacheInode(), written);  // nothing changed: not written again
}

TEST_F(HostScanCacheTest, FilesChangedSinceAreScannedAgain) {
  Listing();
  // A file changed in place leaves its folder as it was: the folder is not listed again, but the
  // file's identity tells. Files made or removed change their folder, which is listed again.
  const struct {
    const char* what;
    std::function<void()> change;
    int32_t scanned, listed;
  } changes[] = {
      {"touched",
       [&] { fs::last_write_time(fonts_ / "junk.ttf", fs::file_time_type::clock::now()); }, 1, 0},
      {"rewritten in place",
       [&] {
         std::ofstream(fonts_ / "junk.ttf", std::ios::binary | std::ios::trunc)
             << ReadText(fonts_ / "NimbusSans-Bold.otf");
       },
       1, 0},
      {"replaced under its name",
       [&] {
         fs::remove(fonts_ / "DejaVuSans.ttf");
         std::ofstream(fonts_ / "DejaVuSans.ttf", std::ios::binary)
             << ReadText(fonts_ / "NimbusSans-Bold.otf");
       },
       1, 1},
      {"added below", [&] { std::ofstream(fonts_ / "sub" / "more.bdf") << kBitmapFont; }, 1, 1},
      {"removed", [&] { fs::remove(fonts_ / "pair.ttc"); }, 0, 1},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const ino_t before = CacheInode();
    c.change();
    const std::string now = Listing();
    EXPECT_EQ(KernovaTestHostFilesScanned(), c.scanned);
    EXPECT_EQ(KernovaTestHostFoldersListed(), c.listed);
    EXPECT_NE(CacheInode(), before);  // written again
    fs::remove(cache_);
    EXPECT_EQ(Listing(), now);
  }
}

// A folder's clock may tick too coarsely to show a file made in the same tick as the listing: a
// folder modified in the last seconds is listed again by each process until it is older.
TEST_F(HostScanCacheTest, AFolderChangedJustNowIsListedAgainUntilItSettles) {
  const std::string fresh = Listing();
  fs::last_write_time(fonts_ / "sub", fs::file_time_type::clock::now());
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Listing(), fresh);
    EXPECT_EQ(KernovaTestHostFoldersListed(), 1) << "run " << run;
  }
  fs::last_write_time(fonts_ / "sub", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(Listing(), fresh);
  EXPECT_EQ(KernovaTestHostFoldersListed(), 1);  // stamped again, now settled
  const ino_t written = CacheInode();
  EXPECT_EQ(Listing(), fresh);
  EXPECT_EQ(KernovaTestHostFoldersListed(), 0);
  EXPECT_EQ(CacheInode(), written);
}

TEST_F(HostScanCacheTest, DamagedForgedOrForeignCachesAreIgnoredAndRewritten) {
  const std::string fresh = Listing();
  const std::string good = CacheBytes();
  ASSERT_GT(good.size(), 40u);
  // Caches whose checksum holds: only the reader's checks stand in the way. Body offsets: FreeType
  // version 0, files 4, the first path's length 8.
  const std::string body = good.substr(8, good.size() - 16);
  auto written = [&](std::string_view magic, const std::string& bytes) {
    const std::string path = (dir_ / "forged").string();
    Win32WriteScanCache(path, magic, bytes);
    return ReadText(path);
  };
  auto forged = [&](size_t at, uint32_t value) {
    std::string bytes = body;
    std::memcpy(bytes.data() + at, &value, 4);
    return written(kMagic, bytes);
  };
  // Listings after the files: the body's files, then forged listings.
  auto listings = [&](const std::string& tail) {
    Win32CacheReader in(body);
    uint32_t version = 0, files = 0;
    EXPECT_TRUE(in.Number(&version) && in.Number(&files));
    for (uint32_t i = 0; i < files; ++i) {
      std::string text;
      uint64_t id[3] = {};
      uint32_t faces = 0;
      EXPECT_TRUE(in.Text(&text) && in.Number(&id[0]) && in.Number(&id[1]) && in.Number(&id[2]) &&
                  in.Number(&faces));
      for (uint32_t k = 0; k < faces; ++k) {
        uint8_t settled = 0;
        int32_t numbers[2] = {};
        EXPECT_TRUE(in.Number(&settled) && in.Number(&numbers[0]) && in.Number(&numbers[1]));
        for (int t = 0; t < 4; ++t) EXPECT_TRUE(in.Text(&text));
      }
    }
    std::string bytes = body.substr(0, body.size() - in.Left());
    Win32PutNumber(bytes, uint32_t{1});
    Win32PutText(bytes, fonts_.string());
    return written(kMagic, bytes + tail);
  };
  std::string strangeFile, endlessFolders;
  Win32PutNumber(strangeFile, uint32_t{0});
  Win32PutNumber(strangeFile, uint32_t{1});
  Win32PutText(strangeFile, (fonts_ / "elsewhere.ttf").string());
  Win32PutNumber(endlessFolders, uint32_t{0x40000000});
  uint32_t pathLength = 0;
  std::memcpy(&pathLength, good.data() + 16, 4);
  const size_t faces = 12 + pathLength + 24;  // the first file's face count
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x20;
  const std::pair<const char*, std::string> damages[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte changed", flipped},
      {"another magic", written("LARKKFC0", body)},
      {"bytes after the last file", written(kMagic, body + '\0')},
      {"a text file", "not a cache\n"},
      {"another FreeType", forged(0, 0x10203)},
      {"more files than it holds", forged(4, 0xFFFFFFFFu)},
      {"fewer files than it holds", forged(4, 1)},
      {"a path longer than the file", forged(8, 0x7FFFFFF0u)},
      {"too many faces", forged(faces, 257)},
      {"a face's kind out of range", forged(faces + 5, 9)},
      {"a listing of a file it does not hold", listings(strangeFile)},
      {"a listing of more folders than it holds", listings(endlessFolders)},
  };
  for (const auto& [what, bytes] : damages) {
    SCOPED_TRACE(what);
    std::ofstream(cache_, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(Listing(), fresh);
    EXPECT_EQ(KernovaTestHostFilesScanned(), files_);
    EXPECT_EQ(CacheBytes(), good);  // rewritten
  }

  // A link in the cache's place is neither read nor written through.
  fs::copy_file(cache_, dir_ / "elsewhere");
  fs::remove(cache_);
  fs::create_symlink(dir_ / "elsewhere", cache_);
  EXPECT_EQ(Listing(), fresh);
  EXPECT_EQ(KernovaTestHostFilesScanned(), files_);
  EXPECT_FALSE(fs::is_symlink(cache_));
  EXPECT_EQ(ReadText(dir_ / "elsewhere"), good);

  // Another user's cache is not believed.
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(cache_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Listing(), fresh);
  EXPECT_EQ(KernovaTestHostFilesScanned(), files_);
}

}  // namespace
}  // namespace kernova_test
