// CMap files found by their declared names in the module's folders and the start directories.
#include "support/cmaps/cmap_folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"
#include "support/text/as_progress.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using lark_testing::WriteFile;

// Owns the wide strings that gDirPointers points into, so both must be cleared or rebuilt
// together.
std::vector<std::u16string> gDirs;
std::vector<const ASUns16*> gDirPointers;

const ASUns16* const* FakeDirs(ASInt32* count) {
  *count = static_cast<ASInt32>(gDirPointers.size());
  return gDirPointers.data();
}

// The block comes from ASMallocOrRaise so that it matches the ASFree contract of
// CMapStartDirProcs, and the extra byte carries the terminating zero. The mask undoes sign
// extension: where char is signed, byte 0xE9 is widened to 0xFFE9 by AddStartDir and becomes 0xE9
// again here.
char* FakeNarrow(const ASUns16* dir) {
  std::string bytes;
  while (*dir) bytes.push_back(static_cast<char>(*dir++ & 0xFF));
  char* out = static_cast<char*>(ASMallocOrRaise(bytes.size() + 1));
  std::memcpy(out, bytes.c_str(), bytes.size() + 1);
  return out;
}

const CMapStartDirProcs kFakeDirs = {FakeDirs, FakeNarrow};

// Points the scan at a temporary tree. The module folder is "lib" under dir_, so
// "../Resource/CMap" resolves to dir_/Resource/CMap while "CMap" is lib/CMap.
class CMapFoldersTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    fs::create_directories(module_);
    CMapSetModuleFolderForTest(module_.string());
    CMapSetStartDirProcs(&kFakeDirs);
  }
  // The folder override and the fake directories outlive a test object, so they are reset here or
  // the next test would scan this one's paths. The table is dropped before the base fixture tears
  // down.
  void TearDown() override {
    CMapTableDestroy();
    CMapSetModuleFolderForTest("");
    CMapSetStartDirProcs(nullptr);
    gDirs.clear();
    gDirPointers.clear();
    SupportThreadTest::TearDown();
  }
  void AddStartDir(const std::string& dir) {
    gDirs.emplace_back(dir.begin(), dir.end());
    // Adding a string can move the earlier ones, and short strings keep their characters inside
    // the object, so every pointer is taken afresh.
    gDirPointers.clear();
    for (const std::u16string& d : gDirs)
      gDirPointers.push_back(reinterpret_cast<const ASUns16*>(d.c_str()));
  }
  std::string Load(const char* name, ASInt32* size = nullptr) {
    ASInt32 scratch = -1;
    char* block = CMapResourceLoad(name, size ? size : &scratch);
    // A marker instead of an empty string lets the tests tell a missing CMap from an empty file.
    if (!block) return "<null>";
    std::string bytes(block, static_cast<size_t>(size ? *size : scratch));
    ASFree(block);
    return bytes;
  }
  lark_testing::TempDir dir_;
  fs::path module_ = dir_ / "lib";
};

// Three files declare the same name in three folders. The expected winner has the file name that
// sorts last, "zz", so only folder order can explain the result.
TEST_F(CMapFoldersTest, ModuleResourceFolderWinsOverStartDirectories) {
  const std::string a = "%!\n/CMapName /Foo def\n% resource\n";
  const std::string b = "%!\n/CMapName /Foo def\n% start dir\n";
  const std::string c = "/CMapName /Foo def % beside\n";
  fs::create_directories(dir_ / "Resource/CMap");
  fs::create_directories(module_ / "CMap");
  fs::create_directories(dir_ / "start");
  WriteFile(dir_ / "start/foo", b);
  WriteFile(module_ / "CMap/foo", c);
  WriteFile(dir_ / "Resource/CMap/zz", a);
  AddStartDir((dir_ / "start").string());
  ASInt32 size = 0;
  EXPECT_EQ(Load("Foo", &size), a);
  EXPECT_EQ(size, static_cast<ASInt32>(a.size()));

  // Through the named-resource loader, for CMaps (kind 0) only.
  ASInt32 length = 0;
  char* viaLoader = ASLoadNamedResource("Foo", 0, &length, 0);
  ASSERT_NE(viaLoader, nullptr);
  EXPECT_EQ(std::string(viaLoader, static_cast<size_t>(length)), a);
  ASFree(viaLoader);
  EXPECT_EQ(ASLoadNamedResource("Foo", 1, &length, 0), nullptr);
}

TEST_F(CMapFoldersTest, DeclaredNames) {
  // The case with leading zero bytes passes its length, 2 zeros plus 23 characters, because a
  // string built from the bare literal would stop at the first zero.
  const struct {
    std::string text;
    const char* name;  // null: none
  } cases[] = {
      {"/CMapName /Foo def", "Foo"},
      {"/CMapName /Bar\ndef\n/Other /x", "Bar"},
      {"/CMapName /Tab\tdef", "Tab"},
      {"/CMapName /End", "End"},
      {"/CMapName", nullptr},
      {"/CMapName / def", nullptr},
      {"no name here", nullptr},
      {std::string("\0\0/CMapName /AfterNul def", 25), "AfterNul"},
      {"/CMapName /" + std::string(150, 'L'), nullptr},  // cut to 99 bytes below
  };
  for (const auto& c : cases) {
    char out[100] = "unchanged";
    const ASInt32 found =
        CMapDeclaredName(c.text.data(), static_cast<ASInt32>(c.text.size()), out, sizeof out);
    if (c.name) {
      EXPECT_EQ(found, 1) << c.text;
      EXPECT_STREQ(out, c.name) << c.text;
    } else if (c.text.size() > 100) {
      // The 100-byte buffer holds 99 characters and the terminator, so a 150-character name
      // arrives cut. The return value is left unchecked for this case.
      EXPECT_EQ(std::string(out), std::string(99, 'L'));
    } else {
      EXPECT_EQ(found, 0) << c.text;
    }
  }
}

// The declaration in "late" begins at offset 4000, the first byte outside the searched range. The
// one in "edge" is 19 characters long and starts at 3981, so its last byte is just inside.
TEST_F(CMapFoldersTest, OnlyTheFirst4000BytesAreSearched) {
  fs::create_directories(dir_ / "Resource/CMap");
  WriteFile(dir_ / "Resource/CMap/late", std::string(4000, ' ') + "/CMapName /Late def\n");
  WriteFile(dir_ / "Resource/CMap/edge",
            std::string(4000 - 19, ' ') + "/CMapName /Edge def");  // ends at byte 4000
  EXPECT_EQ(Load("Late"), "<null>");
  EXPECT_NE(Load("Edge"), "<null>");
}

TEST_F(CMapFoldersTest, FolderListingIgnoresATrailingSeparatorAndSubfolders) {
  fs::create_directories(dir_ / "start/sub");
  // Written as b, then a, so that the expected order shows sorting rather than creation order.
  WriteFile(dir_ / "start/b", "x");
  WriteFile(dir_ / "start/a", "x");
  const std::string folder = (dir_ / "start").string();
  const std::vector<std::string> plain = CMapFolderFiles(folder);
  EXPECT_EQ(plain, CMapFolderFiles(folder + "/"));
  EXPECT_EQ(plain, (std::vector<std::string>{folder + "/a", folder + "/b"}));
  EXPECT_TRUE(CMapFolderFiles((dir_ / "missing").string()).empty());
}

TEST_F(CMapFoldersTest, UnknownNameLoadsNothingWithSizeZero) {
  fs::create_directories(dir_ / "start");
  WriteFile(dir_ / "start/one", "/CMapName /One def");
  AddStartDir((dir_ / "start").string() + "/");
  // Starts at -1 so that the zero checked below must have been written by the call.
  ASInt32 size = -1;
  EXPECT_EQ(CMapResourceLoad("Two", &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Load("One"), "/CMapName /One def");
}

TEST_F(CMapFoldersTest, WithNoFilesEveryLoadScansAgain) {
  fs::create_directories(dir_ / "start");
  AddStartDir((dir_ / "start").string());
  EXPECT_EQ(Load("Late"), "<null>");
  // A scan that finds nothing leaves no table behind, which is why the file written next is picked
  // up without a drop.
  EXPECT_EQ(ASGetThreadContext()->cmapFiles, nullptr);
  WriteFile(dir_ / "start/late", "/CMapName /Late def");
  EXPECT_EQ(Load("Late"), "/CMapName /Late def");

  // Once a table exists, new files wait for the table to be dropped.
  WriteFile(dir_ / "start/later", "/CMapName /Later def");
  EXPECT_EQ(Load("Later"), "<null>");
  ASDropCMapTable();
  EXPECT_EQ(Load("Later"), "/CMapName /Later def");

  // A file that went away after the scan loads as nothing, with size 0.
  fs::remove(dir_ / "start/late");
  ASInt32 size = -1;
  EXPECT_EQ(CMapResourceLoad("Late", &size), nullptr);
  EXPECT_EQ(size, 0);
}

}  // namespace
