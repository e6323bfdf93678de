// Named CMaps from the system's folders (Debian's poppler-data) by default, the folder beside the
// library over them, and names or files that must not be taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "support/cmaps/cmap_folders.h"
#include "support/core/tests/thread_env.h"

namespace {

namespace fs = std::filesystem;

// A one-range CMap declaring the name: codes <8140>..<817E> to CIDs from `cid`.
std::string MapText(const std::string& name, int cid) {
  return "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\n"
         "begincmap\n/CMapName /" +
         name +
         " def\n/CMapType 1 def\n"
         "1 begincodespacerange\n<8140> <817E>\nendcodespacerange\n"
         "1 begincidrange\n<8140> <817E> " +
         std::to_string(cid) +
         "\nendcidrange\nendcmap\n"
         "CMapName currentdict /CMap defineresource pop\nend\nend\n";
}

class CMapSystemTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("cmap-system-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // Nothing beside the test program and no start folders: only the system's CMaps.
    CMapSetModuleFolderForTest((folder_ / "module").string());
    CMapSetStartDirProcs(nullptr);
  }
  void TearDown() override {
    RaisedBy([] { CMapCacheTeardown(); });
    CMapTableDestroy();
    CMapSetSystemFoldersForTest(nullptr);
    CMapSetModuleFolderForTest("");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    SupportThreadTest::TearDown();
  }
  void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // The CID the named map gives code <8140>, or -1 when the map cannot be had.
  static int FirstCID(const char* name) {
    int cid = -1;
    RaisedBy([&] {
      CMapRec* cmap = CMapAcquireByName(name);
      const ASUns8 code[2] = {0x81, 0x40};
      ASUns8 out[4] = {};
      ASInt32 status = 0;
      if (CMapConvert(cmap, code, 2, out, sizeof out, &status) == 2) cid = out[0] << 8 | out[1];
      cmap->procs->Release(cmap);
    });
    return cid;
  }

  fs::path folder_;
};

TEST_F(CMapSystemTest, PredefinedMapsComeFromTheSystemByDefault) {
  if (!poppler_cmaps::Installed()) GTEST_FAIL() << "poppler-data is not installed";
  // 90ms-RKSJ-H's ideographic space is CID 633, which Adobe-Japan1-UCS2 reads as U+3000.
  EXPECT_EQ(FirstCID("90ms-RKSJ-H"), 633);
  CMapRec* unicode = nullptr;
  ASSERT_EQ(
      RaisedBy([&] { unicode = CMapAcquireForCollection(ASAtomFromString("Adobe-Japan1"), 1); }),
      0u);
  ASSERT_NE(unicode, nullptr);
  const ASUns8 cid[2] = {0x02, 0x79};
  ASUns8 out[4] = {};
  ASInt32 status = 0;
  EXPECT_EQ(CMapConvert(unicode, cid, 2, out, sizeof out, &status), 2);
  EXPECT_EQ(out[0] << 8 | out[1], 0x3000);
  unicode->procs->Release(unicode);
  // A vertical map reaches its horizontal parent (usecmap) in the same folders.
  EXPECT_EQ(FirstCID("90ms-RKSJ-V"), 633);
}

TEST_F(CMapSystemTest, TheFolderBesideTheLibraryOverridesTheSystem) {
  const std::vector<std::string> roots{(folder_ / "system").string()};
  CMapSetSystemFoldersForTest(&roots);
  Write(folder_ / "system" / "Adobe-Test1" / "Test-H", MapText("Test-H", 100));
  Write(folder_ / "system" / "Adobe-Test1" / "Both-H", MapText("Both-H", 200));
  Write(folder_ / "module" / "CMap" / "Both-H", MapText("Both-H", 300));
  EXPECT_EQ(FirstCID("Test-H"), 100);
  EXPECT_EQ(FirstCID("Both-H"), 300);
}

TEST_F(CMapSystemTest, OnlyFilesThatDeclareTheNameInsideTheFoldersAreTaken) {
  const std::vector<std::string> roots{(folder_ / "system").string()};
  CMapSetSystemFoldersForTest(&roots);
  Write(folder_ / "system" / "Adobe-Test1" / "Renamed-H", MapText("Other-H", 100));
  Write(folder_ / "outside" / "Outside-H", MapText("Outside-H", 100));
  Write(folder_ / "system" / "Top-H", MapText("Top-H", 400));
  EXPECT_EQ(FirstCID("Renamed-H"), -1);
  EXPECT_EQ(FirstCID("../outside/Outside-H"), -1);
  EXPECT_EQ(FirstCID(".."), -1);
  EXPECT_EQ(FirstCID("Top-H"), 400);
  ASInt32 size = 0;
  EXPECT_EQ(CMapSystemLoad("../outside/Outside-H", &size), nullptr);
  EXPECT_EQ(size, 0);
  // An empty list has no system folders.
  const std::vector<std::string> none;
  CMapSetSystemFoldersForTest(&none);
  EXPECT_EQ(CMapSystemLoad("Top-H", &size), nullptr);
}

}  // namespace
