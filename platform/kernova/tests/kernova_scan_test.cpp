// A folder scan reads names and kinds from font files' headers: for every font file of the host,
// what it reads agrees with what FreeType gives when it loads each face, and the Debian font
// packages' TrueType, OpenType and Type 1 files are read that way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/kernova/kernova.h"

namespace {

namespace fs = std::filesystem;

TEST(QuickScanTest, HeadersGiveWhatFreeTypeGivesForEveryHostFont) {
  if (!fs::exists("/usr/share/fonts")) GTEST_SKIP() << "no host fonts";
  std::map<std::string, int> read, left;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/fonts", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    std::string report;
    const int32_t agreed = KernovaTestQuickScan(it->path().c_str(), &report);
    EXPECT_NE(agreed, 0) << it->path() << "\n" << report;
    ++(agreed == 1 ? read : left)[ext];
  }
  for (const char* ext : {".ttf", ".otf", ".t1", ".pfb"}) {
    EXPECT_EQ(left[ext], 0) << ext;
    if (fs::exists("/usr/share/fonts/truetype/dejavu")) {
      EXPECT_GT(read[ext], 0) << ext;
    }
  }
}

}  // namespace
