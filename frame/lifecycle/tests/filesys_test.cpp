/*
 * Exercises the file-system tables that FrameCreateFileSys builds from a client's record, and the
 * choice of temporary file system and folder. The fixture starts the library, since the tables
 * occupy slots that belong to the thread, and keeps the created tables in made_ so that TearDown
 * can destroy what a test leaves behind. Tests therefore destroy through the fixture's Destroy, or
 * clear made_ themselves when a table has left the slot set.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/lifecycle/tests/outside_log.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

class FileSysTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  }
  // The tables go first, while the thread's start that owns their slots is still in force.
  void TearDown() override {
    for (SorvexFileSys* fs : made_) FrameDestroyFileSys(fs);
    LifecycleTest::TearDown();
  }
  // The library functions are mere markers: their addresses are compared later and they are not
  // called. The index counts from the range's first entry, so entries20to21[1] is entry 21 and
  // entries60to63[3] is entry 63. Entries left zero must come out null.
  SorvexFileSys* Create(const char* name) {
    SorvexClientFileSys client{};
    client.name = name;
    client.entries1to18[0] = reinterpret_cast<SorvexProc>(&std::abort);
    client.entries20to21[1] = reinterpret_cast<SorvexProc>(&std::exit);
    client.entries60to63[3] = reinterpret_cast<SorvexProc>(&std::free);
    SorvexFileSys* fs = nullptr;
    // EXPECT is needed here, as ASSERT returns without a value and would not compile in this
    // function.
    EXPECT_EQ(ASCatchToCode([&] { fs = FrameCreateFileSys(&client); }), 0u);
    if (fs) made_.push_back(fs);
    return fs;
  }
  void Destroy(SorvexFileSys* fs) {
    FrameDestroyFileSys(fs);
    std::erase(made_, fs);
  }
  std::vector<SorvexFileSys*> made_;
};

TEST_F(FileSysTest, TenSlotsPerThreadAndAFreedSlotIsTakenAgain) {
  for (int i = 0; i < 10; ++i) ASSERT_NE(Create(("fs" + std::to_string(i)).c_str()), nullptr);
  // A full slot set gives null without raising an error; Create's own check would report a raise.
  EXPECT_EQ(Create("eleventh"), nullptr);
  EXPECT_EQ(FrameCreateFileSys(nullptr), nullptr);
  // Destroy also erases from made_, so counting down keeps the remaining indices valid. Slots 0 to
  // 4 stay taken.
  for (int i = 9; i >= 5; --i) Destroy(made_[i]);
  SorvexFileSys* third = made_[3];
  auto name = third->getFileSysName;
  Destroy(third);
  SorvexFileSys* again = Create("again");
  ASSERT_NE(again, nullptr);
  // Slots 3 and 5 to 9 are free at this point, and the lowest one is reused.
  EXPECT_EQ(again->getFileSysName, name);  // slot 3's name procedure
  EXPECT_EQ(ASAtomGetString(again->getFileSysName()), std::string("again"));
}

TEST_F(FileSysTest, TableCarriesTheClientProceduresAndReportsItsName) {
  SorvexFileSys* fs = Create("HostFS");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->size, sizeof(ASFileSysProcs));
  EXPECT_EQ(reinterpret_cast<void*>(fs->open), reinterpret_cast<void*>(&std::abort));
  EXPECT_EQ(reinterpret_cast<void*>(fs->flushVolume), reinterpret_cast<void*>(&std::exit));
  EXPECT_EQ(reinterpret_cast<void*>(fs->getEOF64), reinterpret_cast<void*>(&std::free));
  EXPECT_EQ(fs->getFileSysName(), ASAtomFromString("HostFS"));
  EXPECT_EQ(fs->getStatus, nullptr);
  EXPECT_EQ(fs->open64, nullptr);
  EXPECT_FALSE(ASFileSysHasEntry(fs, 22));
}

TEST_F(FileSysTest, TablesThatAreNotThisThreadsAreLeftAlone) {
  SorvexFileSys* fs = Create("mine");
  ASSERT_NE(fs, nullptr);
  SorvexFileSys* dflt = FrameDefaultFileSys();
  ASSERT_EQ(dflt, ASGetDefaultFileSys());
  // Neither the default file system nor null holds a slot, so both calls must change nothing.
  FrameDestroyFileSys(dflt);
  FrameDestroyFileSys(nullptr);
  EXPECT_EQ(dflt->size, ASGetDefaultFileSys()->size);
  EXPECT_EQ(ASFileSysGetName(dflt), ASAtomFromString("DOS"));
  // A copy with the right name procedure but the wrong size word is no table of ours.
  ASFileSysProcs copy = *fs;
  copy.size = 260;
  FrameDestroyFileSys(&copy);
  EXPECT_EQ(fs->getFileSysName(), ASAtomFromString("mine"));
  // A start clears the thread's slot set.
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  FrameDestroyFileSys(fs);
  EXPECT_EQ(fs->size, sizeof(ASFileSysProcs));
  // The table is no longer in a slot, so destroying it did nothing. The test forgets it before
  // freeing the block itself, or TearDown would pass on a dangling pointer.
  made_.clear();
  ASProcessFree(fs);
}

TEST_F(FileSysTest, TemporaryFileSystemAndFolder) {
  EXPECT_EQ(FrameSetTempFileSys(nullptr), 0);
  EXPECT_EQ(FrameSetTempFileSys(ASGetRamFileSys()), 1);
  EXPECT_EQ(ASGetTempFileSys(), ASGetRamFileSys());
  EXPECT_EQ(FrameSetTempFileSys(ASGetDefaultFileSys()), 1);

  char pattern[] = "/tmp/lifecycle_tempXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ASFileSys dos = ASGetDefaultFileSys();
  ASPathName good = nullptr, bad = nullptr;
  ASSERT_EQ(ASCatchToCode([&] {
              // Temporary names are made beside a path: a folder's path ends in its separator.
              const ASAtom cstring = ASAtomFromString("Cstring");
              good = ASFileSysCreatePathName(dos, cstring, (std::string(pattern) + "/").c_str(),
                                             nullptr);
              bad = ASFileSysCreatePathName(dos, cstring, "/nonexistent/lifecycle/", nullptr);
            }),
            0u);
  ASSERT_NE(good, nullptr);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(FrameSetTempPath(reinterpret_cast<SorvexPathName>(good)), 1);
  EXPECT_EQ(FrameSetTempPath(reinterpret_cast<SorvexPathName>(bad)), 0);
  // The earlier folder stays in force.
  char* where = nullptr;
  ASSERT_EQ(ASCatchToCode([&] {
              ASPathName temp = ASFileSysGetTempPathName(dos, nullptr);
              where = ASFileSysDIPathFromPath(dos, temp, nullptr);
              // The file is removed while its path is still held; the final rmdir also needs an
              // empty folder.
              ASFileSysRemoveFile(dos, temp);
              ASFileSysReleasePathName(dos, temp);
            }),
            0u);
  ASSERT_NE(where, nullptr);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(where).rfind(pattern, 0), 0u) << where;
  ASFree(where);
  // Null is accepted as well, and is set before the path behind the current folder is released.
  EXPECT_EQ(FrameSetTempPath(nullptr), 1);
  ASFileSysReleasePathName(dos, good);
  ASFileSysReleasePathName(dos, bad);
  rmdir(pattern);
}

}  // namespace
