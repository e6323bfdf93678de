// The predefined CMaps of Debian's poppler-data, through the folder scan, against Python's codecs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "support/cmaps/cmap_folders.h"
#include "support/core/tests/thread_env.h"

namespace {

using poppler_cmaps::kFolders;

// Runs a Python snippet and returns what it printed.
std::string Python(const std::string& code) {
  // The process id in the name keeps two test programs running at once from overwriting each
  // other's script.
  const std::string path = testing::TempDir() + "cmap_codec_" + std::to_string(getpid()) + ".py";
  std::ofstream(path) << code;
  std::string out;
  FILE* pipe = popen(("python3 " + path).c_str(), "r");
  // An empty answer becomes an empty table in CodecTable, which the size and mismatch checks of
  // the codec test then reject.
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  std::remove(path.c_str());
  return out;
}

// Every two-byte code the codec decodes to one BMP character: "hex-code hex-char" lines.
std::map<ASUns32, ASUns32> CodecTable(const char* codec, int leadLow, int leadHigh) {
  // Python's range leaves out its end, hence leadHigh + 1. Codes that fail to decode, or that give
  // several characters or U+FFFD, print nothing and so stay out of the comparison.
  std::ostringstream code;
  code << "import sys\nfor a in range(" << leadLow << "," << leadHigh + 1 << "):\n"
       << "  for b in range(0x40,0x100):\n"
       << "    try:\n      s=bytes([a,b]).decode('" << codec << "')\n"
       << "    except UnicodeDecodeError:\n      continue\n"
       << "    if len(s)==1 and ord(s)<0x10000 and ord(s)!=0xFFFD: print('%x %x'%(a*256+b,ord(s)))\n";
  // Both columns are hexadecimal: the cp932 line "8140 3000" becomes table[0x8140] = 0x3000.
  std::istringstream lines(Python(code.str()));
  std::map<ASUns32, ASUns32> table;
  std::string a, b;
  while (lines >> a >> b) table[std::stoul(a, nullptr, 16)] = std::stoul(b, nullptr, 16);
  return table;
}

class CMapPopplerTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    // The skip returns before Install, but TearDown still runs, so Remove has to work with nothing
    // installed.
    if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
    poppler_cmaps::Install();
  }
  void TearDown() override {
    poppler_cmaps::Remove();
    SupportThreadTest::TearDown();
  }
  // Converts every code of the table through the named map; the codes whose answer differs.
  std::vector<ASUns32> Mismatches(const char* name, const std::map<ASUns32, ASUns32>& table,
                                  bool fromUnicode) {
    CMapRec* cmap = CMapAcquireByName(name);
    std::vector<ASUns32> wrong;
    for (const auto& [bytes, ch] : table) {
      // One table serves both directions by swapping input and expected answer; the list of
      // mismatches holds the byte code either way.
      const ASUns32 in = fromUnicode ? ch : bytes, want = fromUnicode ? bytes : ch;
      const ASUns8 src[2] = {static_cast<ASUns8>(in >> 8), static_cast<ASUns8>(in)};
      ASUns8 dst[8] = {};
      // Starting from -1 makes a conversion that leaves the status alone count as a mismatch.
      ASInt32 status = -1;
      const ASInt32 n = CMapConvert(cmap, src, 2, dst, sizeof dst, &status);
      // Agreement needs a zero status, exactly two bytes and the expected big-endian value, such
      // as 30 00 for U+3000.
      if (status != 0 || n != 2 || (static_cast<ASUns32>(dst[0]) << 8 | dst[1]) != want)
        wrong.push_back(bytes);
    }
    cmap->procs->Release(cmap);
    return wrong;
  }
};

TEST_F(CMapPopplerTest, EveryFileCompilesByItsDeclaredName) {
  ASInt32 files = 0, withParent = 0;
  for (const char* folder : kFolders) {
    for (const std::string& file : CMapFolderFiles(folder)) {
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      char name[128] = {};
      // The name is looked for in the first 4000 bytes at most; a shorter file passes its own
      // size.
      ASSERT_EQ(CMapDeclaredName(text.data(), static_cast<ASInt32>(std::min<size_t>(text.size(), 4000)),
                                 name, sizeof name),
                1)
          << file;
      ++files;
      if (text.find("usecmap") != std::string::npos) ++withParent;
      // Stays null when the acquire raises, so the failure is reported, the release is skipped and
      // the loop goes on to the next file.
      CMapRec* cmap = nullptr;
      EXPECT_EQ(RaisedBy([&] { cmap = CMapAcquireByName(name); }), 0u) << file << " " << name;
      if (cmap) cmap->procs->Release(cmap);
    }
  }
  // The exact totals keep the test from passing when the folder scan finds fewer files than it
  // should.
  EXPECT_EQ(files, 224);
  EXPECT_EQ(withParent, 80);
  // Every map taken in the loop was released, so a count above zero means a reference was left
  // behind, perhaps on a parent map.
  EXPECT_EQ(CMapCacheCount(), 0);
}

TEST_F(CMapPopplerTest, HostMapsAgreeWithPythonCodecs) {
  const std::map<ASUns32, ASUns32> gbk = CodecTable("cp936", 0x81, 0xFE);
  ASSERT_EQ(gbk.size(), 21791u);
  EXPECT_TRUE(Mismatches("GBK-EUC-UCS2", gbk, false).empty());
  // The reverse direction can only agree throughout if no two codes of the table share a
  // character, since one input has one answer.
  EXPECT_TRUE(Mismatches("UCS2-GBK-EUC", gbk, true).empty());

  std::map<ASUns32, ASUns32> sjis = CodecTable("cp932", 0x81, 0xFC);
  std::vector<ASUns32> wrong = Mismatches("90ms-RKSJ-UCS2", sjis, false);
  // Comparing with the exact list checks both that these two codes differ from the codec and that
  // no other code does.
  EXPECT_EQ(wrong, (std::vector<ASUns32>{0x8150, 0x8161}));
  EXPECT_EQ(sjis.size() - wrong.size(), 9602u);

  std::map<ASUns32, ASUns32> uhc = CodecTable("cp949", 0x81, 0xFE);
  wrong = Mismatches("KSCms-UHC-UCS2", uhc, false);
  EXPECT_EQ(wrong, (std::vector<ASUns32>{0xA2E6, 0xA2E7}));
  EXPECT_EQ(uhc.size() - wrong.size(), 17046u);
}

}  // namespace
