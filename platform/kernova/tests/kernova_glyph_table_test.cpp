// Glyph tables of listed Type 1 faces in the cache folder: a later font set maps codes to glyphs as
// the open face did, without opening it; a table of a file changed since, or a damaged one, is not
// read (the face opens, and the table is written again).
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"
#include "platform/win32/win32_scan_cache.h"

namespace kernova_test {
namespace {

class GlyphTableTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    if (!fs::exists(Fixture("NimbusSans-Regular.t1")))
      GTEST_SKIP() << "fonts-urw-base35 is not installed";
    dir_ = fs::temp_directory_path() / ("kernova-glyph-table-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "fonts");
    font_ = dir_ / "fonts" / "NimbusSans-Regular.t1";
    fs::copy_file(Fixture("NimbusSans-Regular.t1"), font_);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    cacheHome_.Restore();
    EngineTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The glyphs a new font set's font over the copied face gives every one-byte code under the
  // built-in encoding, WinAnsi (as names and as codes) and names of its own (one the face lacks),
  // and how many faces answering them opened.
  std::string Answers(int32_t* opened) {
    CKVFontSet set = SetWithFolder((dir_ / "fonts").string());
    auto match = set.FindFontSimple("NimbusSans-Regular", kKVTechType1);
    EXPECT_TRUE(match.font.IsSet());
    const char* names[256] = {};
    names[65] = "A";
    names[66] = "no-such-glyph";
    names[67] = ".notdef";
    names[68] = "Euro";
    names[200] = "ydieresis";
    std::string out;
    for (const CKVObjectRef& encoding :
         {CKVObjectRef(KVEncodingNewFromPreDefEncoding(kKVEncodingBuiltin), true),
          CKVObjectRef(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true),
          CKVObjectRef(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsiCodes), true),
          CKVObjectRef(KVEncodingNewFromGlyphNames(names, 256, 0), true)}) {
      for (uint32_t code = 0; code < 256; ++code)
        out += std::to_string(GlyphOf(match.font.Get(), encoding.Get(), code)) + " ";
      out += "\n";
    }
    *opened = KernovaTestOpenFaces(set.Get());
    return out;
  }
  std::vector<fs::path> Tables() const {
    std::vector<fs::path> tables;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "cache" / "lark", ec))
      if (entry.path().filename().string().starts_with("kernova-glyphs-"))
        tables.push_back(entry.path());
    return tables;
  }

  SavedCacheHome cacheHome_;
  fs::path dir_, font_;
};

TEST_F(GlyphTableTest, ALaterFontSetMapsCodesAsTheOpenFaceDidWithoutOpeningIt) {
  int32_t opened = -1;
  const std::string open = Answers(&opened);
  EXPECT_EQ(opened, 1);
  // "A" by name is the glyph of code 65 under WinAnsi, a name the face lacks is .notdef.
  std::vector<std::vector<std::string>> glyphs;
  std::istringstream lines(open);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    glyphs.emplace_back(std::istream_iterator<std::string>(words),
                        std::istream_iterator<std::string>());
  }
  ASSERT_EQ(glyphs.size(), 4u);
  ASSERT_EQ(glyphs[3].size(), 256u);
  EXPECT_NE(glyphs[3][65], "0");
  EXPECT_EQ(glyphs[3][65], glyphs[1][65]);
  EXPECT_EQ(glyphs[3][66], "0");
  ASSERT_EQ(Tables().size(), 1u);
  EXPECT_EQ(Answers(&opened), open);
  EXPECT_EQ(opened, 0);

  // The file changed since: its table is not read, and is written again. Writing removes the
  // tables of font files that are gone and tables that cannot be read.
  const fs::path lark = dir_ / "cache" / "lark";
  std::string body;
  Win32PutNumber(body, uint32_t{0});
  Win32PutText(body, (dir_ / "gone.t1").string() + "#0");
  Win32WriteScanCache((lark / "kernova-glyphs-0000000000000001.cache").string(), "LARKKGT1", body);
  std::ofstream(lark / "kernova-glyphs-0000000000000002.cache") << "damaged";
  std::ofstream(lark / "kernova-fonts-of-another-kind.cache") << "kept";
  ASSERT_EQ(Tables().size(), 3u);
  fs::last_write_time(font_, fs::last_write_time(font_) + std::chrono::seconds(10));
  EXPECT_EQ(Answers(&opened), open);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(Tables().size(), 1u);
  EXPECT_TRUE(fs::exists(lark / "kernova-fonts-of-another-kind.cache"));
  EXPECT_EQ(Answers(&opened), open);
  EXPECT_EQ(opened, 0);

  // A damaged table is not read either.
  const fs::path table = Tables().at(0);
  std::string bytes;
  {
    std::ifstream in(table, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 2000u);
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(Answers(&opened), open);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace kernova_test
