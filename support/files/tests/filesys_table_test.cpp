// The procedure-table rules: entries past the size word are missing, and the
// fallbacks that missing entries select.
#include <cstring>

#include "support/files/as_files_private.h"
#include "support/files/tests/files_test_env.h"
#include "testing/test_support.h"

namespace {

// Shared by the counting entries below, so a test sets it to zero right before the calls it
// measures.
int gCalls = 0;
ASUns32 CountedFreeSpace(ASPathName) { return ++gCalls, 7; }
// Answers a nonzero code, so a call that reached the table can be told from the 0 given for a
// missing entry.
ASErrorCode CountedFlushVolume(ASPathName) { return ++gCalls, 0x400A0004; }
void CountedPosLimit(ASFilePos64* limit) { ++gCalls, *limit = 99; }
// Null is also the answer for a missing entry, so here the call count alone shows whether the
// entry ran.
char* CountedURL(ASPathName) { return ++gCalls, nullptr; }

// A full table of counting entries whose size word says it holds n entries.
ASFileSysProcs CountingTable(ASUns32 n) {
  ASFileSysProcs t{};
  // Entries not set below stay null pointers, so a call through one of them would crash the test
  // instead of passing unnoticed.
  std::memset(&t, 0, sizeof t);
  t.getStorageFreeSpace = CountedFreeSpace;  // 20
  t.flushVolume = CountedFlushVolume;        // 21
  t.urlFromPath = CountedURL;                // 37
  t.getPosLimit = CountedPosLimit;           // 58
  // The pointers past entry n are filled in all the same. With n = 20 flushVolume is set but lies
  // outside the size, and the callers must go by the size, not by a null check.
  t.size = ASFileSysSizeFor(n);
  return t;
}

TEST(FileSysTable, LayoutIsNative) {
  // Eight bytes of header, then 64 pointers without gaps. With 8-byte pointers entry 20 therefore
  // starts at 8 + 19 * 8 = 160, and the checks below tie the entry numbers to the members.
  static_assert(sizeof(ASFileSysProcs) == 8 + 64 * sizeof(void*));
  static_assert(sizeof(ASFileSysItemPropsRec) == 72);
  EXPECT_EQ(ASFileSysEntryOffset(1), offsetof(ASFileSysProcs, open));
  EXPECT_EQ(ASFileSysEntryOffset(20), offsetof(ASFileSysProcs, getStorageFreeSpace));
  EXPECT_EQ(ASFileSysEntryOffset(58), offsetof(ASFileSysProcs, getPosLimit));
  EXPECT_EQ(ASFileSysEntryOffset(64), offsetof(ASFileSysProcs, getDisplayNameAsText));
  EXPECT_EQ(ASFileSysSizeFor(64), sizeof(ASFileSysProcs));
}

TEST(FileSysTable, TableSizedForTwentyEntriesExposesOnlyThose) {
  FilesEnv env;
  ASFileSysProcs t = CountingTable(20);
  EXPECT_TRUE(ASFileSysHasEntry(&t, 20));
  EXPECT_FALSE(ASFileSysHasEntry(&t, 21));
  EXPECT_FALSE(ASFileSysHasEntry(&t, 58));
  gCalls = 0;
  EXPECT_EQ(ASFileSysGetStorageFreeSpace(&t, nullptr), 7u);
  EXPECT_EQ(ASFileSysFlushVolume(&t, nullptr), 0u);  // missing: 0, never called
  // With no limit entry to ask, the largest signed 32-bit position is assumed, not the 99 that the
  // hidden entry would give.
  EXPECT_EQ(ASFileSysGetPosLimit(&t), 0x7FFFFFFF);
  EXPECT_EQ(ASFileSysURLFromPath(&t, nullptr), nullptr);
  // The free-space call is the one that reached the table; the other three were answered without
  // it.
  EXPECT_EQ(gCalls, 1);
  // A size word one byte short of an entry leaves that entry out as well.
  t.size = ASFileSysSizeFor(21) - 1;
  EXPECT_FALSE(ASFileSysHasEntry(&t, 21));
  // Removing a file and asking for a name have no fallback value, so a missing entry raises.
  // RaisedBy turns the raise into a code that can be compared.
  EXPECT_EQ(RaisedBy([&] { ASFileSysRemoveFile(&t, nullptr); }), kASErrNotImplemented);
  EXPECT_EQ(RaisedBy([&] { ASFileSysGetName(&t); }), kASErrNotImplemented);

  ASFileSysProcs full = CountingTable(64);
  gCalls = 0;
  EXPECT_EQ(ASFileSysFlushVolume(&full, nullptr), 0x400A0004u);
  EXPECT_EQ(ASFileSysGetPosLimit(&full), 99);
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(ASFileSysGetPosLimit(nullptr), 0x7FFFFFFFFFFFFFFFLL);  // the default file system
}

TEST(FileSysTable, ThirtyTwoBitFallbacksWhenWideEntriesAreMissing) {
  FilesEnv env;
  // The in-memory file system cut short before its 64-bit entries.
  ASFileSysProcs t = *ASGetRamFileSys();
  // The pointers after entry 58 remain valid, so code that ignored the size word would use them
  // and the range checks below would fail.
  t.size = ASFileSysSizeFor(58);
  char* name = ASFileSysDOSFullPath("narrow.bin");
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile64(&t, Path(name),
                                kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &f),
            0u);
  // 0x80000000 is one past the largest signed 32-bit value 0x7FFFFFFF. It must be refused, as
  // narrowing it would make a negative position.
  EXPECT_EQ(RaisedBy([&] { ASFileSetPos64(f, 0x80000000LL); }), kASErrFileIO);
  EXPECT_EQ(RaisedBy([&] { ASFileSetEOF(f, 0x80000000LL); }), kASErrFileIO);
  // The largest position that fits is accepted, and the end of file can then be set below it; 0
  // from RaisedBy means nothing was raised.
  EXPECT_EQ(RaisedBy([&] {
              ASFileSetPos64(f, 0x7FFFFFFF);
              ASFileSetEOF(f, 100);
            }),
            0u);
  EXPECT_EQ(ASFileGetEOF(f), 100);
  EXPECT_EQ(ASFileCloseRemove(f), 0u);
  ASFree(name);
}

TEST(FileSysPaths, NullTextAndRecordArgumentsAreRefusedBeforeAnyCall) {
  FilesEnv env;
  ASFileSysProcs t = CountingTable(64);
  // The table has no function behind these text calls, so the null argument must be caught before
  // the entry is used.
  EXPECT_EQ(ASFileSysGetNameFromPathAsText(&t, nullptr, nullptr), kASErrBadParm);
  EXPECT_EQ(ASFileSysGetDisplayNameAsText(&t, nullptr, nullptr), kASErrBadParm);
  EXPECT_EQ(ASFileSysGetItemProps(nullptr, nullptr, nullptr), kASErrBadParm);
  ASFileSysItemPropsRec props{};
  // One byte more than the known record claims members that cannot be filled in, so the call is
  // refused.
  props.size = sizeof props + 1;
  EXPECT_EQ(ASFileSysGetItemProps(nullptr, Path("/"), &props), kASErrBadParm);
  // The return value is an iterator and cannot carry a code, so the same error is raised here.
  EXPECT_EQ(RaisedBy([&] { ASFileSysFirstFolderItem(nullptr, Path("/"), &props, nullptr); }),
            kASErrBadParm);
}

TEST(FileSysPaths, CreateFolderRecursivelyAndRefusesAFileParent) {
  FilesEnv env;
  lark_testing::TempDir dir;
  std::string deep = (dir / "a/b/c").string();
  // The final 1 asks for missing parents too: neither a nor a/b exists yet.
  EXPECT_EQ(ASFileSysCreateFolder(nullptr, Path(deep.c_str()), 1), 0u);
  ASFileSysItemPropsRec props{};
  // The size must be set before the call, because it tells how much of the record may be written.
  props.size = sizeof props;
  ASFileSysGetItemProps(nullptr, Path(deep.c_str()), &props);
  EXPECT_TRUE(props.isThere);
  EXPECT_EQ(props.type, kASFileSysFolder);
  EXPECT_EQ(ASFileSysCreateFolder(nullptr, Path(deep.c_str()), 0), 0u);  // already there

  lark_testing::WriteFile(dir / "file", "x");
  std::string under = (dir / "file/sub/leaf").string();
  // The parent file/sub cannot be made below a plain file, so even the recursive form has to give
  // up.
  EXPECT_EQ(ASFileSysCreateFolder(nullptr, Path(under.c_str()), 1), kASErrFileNotFound);
}

TEST(FileSysPaths, ItemPropsAndFolderEnumeration) {
  FilesEnv env;
  lark_testing::TempDir dir;
  // b.pdf is written first but expected second: the items come in name order, not in order of
  // creation.
  lark_testing::WriteFile(dir / "b.pdf", "12345");
  lark_testing::WriteFile(dir / ".hidden", "");
  std::string folder = dir.path().string();
  ASFileSysItemPropsRec props{};
  props.size = sizeof props;
  ASPathName item = nullptr;
  ASFolderIterator it = ASFileSysFirstFolderItem(nullptr, Path(folder.c_str()), &props, &item);
  ASSERT_NE(it, nullptr);
  EXPECT_STREQ(Str(item), (folder + "/.hidden").c_str());
  EXPECT_TRUE(props.isHidden);
  // Each item path belongs to the caller and must be released before the variable takes the next
  // one.
  ASFileSysReleasePathName(nullptr, item);
  ASSERT_TRUE(ASFileSysNextFolderItem(nullptr, it, &props, &item));
  EXPECT_STREQ(Str(item), (folder + "/b.pdf").c_str());
  EXPECT_EQ(props.fileSize, 5u);
  EXPECT_EQ(props.type, kASFileSysFile);
  EXPECT_TRUE(props.modDateKnown);
  EXPECT_GE(props.modDate.year, 2000);
  ASFileSysReleasePathName(nullptr, item);
  // At the end no further path is handed over, so there is nothing to release, but the iterator
  // still has to be destroyed.
  EXPECT_FALSE(ASFileSysNextFolderItem(nullptr, it, &props, &item));
  ASFileSysDestroyFolderIterator(nullptr, it);

  // A short record gets only the members its size covers.
  ASFileSysItemPropsRec small{};
  small.size = offsetof(ASFileSysItemPropsRec, isHidden);
  // A marker just past the stated size: it must still be 7 after the call, while isThere, which
  // lies before it, is filled in.
  small.isHidden = 7;
  std::string file = folder + "/b.pdf";
  EXPECT_EQ(ASFileSysGetItemProps(nullptr, Path(file.c_str()), &small), 0u);
  EXPECT_TRUE(small.isThere);
  EXPECT_EQ(small.isHidden, 7);

  std::string missing = folder + "/none";
  EXPECT_EQ(
      RaisedBy([&] { ASFileSysFirstFolderItem(nullptr, Path(missing.c_str()), nullptr, nullptr); }),
      kASErrFileNotFound);
  EXPECT_EQ(
      RaisedBy([&] { ASFileSysFirstFolderItem(nullptr, Path(file.c_str()), nullptr, nullptr); }),
      kASErrFileNotFolder);
}

TEST(FileSysPaths, ConvertPathCopiesOnlyAcrossFileSystems) {
  FilesEnv env;
  lark_testing::TempDir dir;
  std::string src = (dir / "src.bin").string();
  // 10000 bytes are more than one 8192-byte block of the in-memory file system, so the copy has to
  // cross a block boundary.
  lark_testing::WriteFile(src, std::string(10000, 'q'));
  ASPathName same = ASFileSysConvertPath(nullptr, Path(src.c_str()), nullptr);
  EXPECT_STREQ(Str(same), src.c_str());
  ASFileSysReleasePathName(nullptr, same);

  ASFileSys ram = ASGetRamFileSys();
  ASPathName moved = ASFileSysConvertPath(nullptr, Path(src.c_str()), ram);
  ASSERT_NE(moved, nullptr);
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(ram, moved, kASFileModeRead, &f), 0u);
  EXPECT_EQ(ASFileGetEOF(f), 10000);
  ASFileClose(f);
  // Removing the copied file and releasing its path are separate steps, and both fall to the
  // caller.
  EXPECT_EQ(ASFileSysRemoveFile(ram, moved), 0u);
  ASFileSysReleasePathName(ram, moved);
}

TEST(FileSysPaths, TempFolderIsKeptOnlyWhenAFileCanBeMadeThere) {
  FilesEnv env;
  lark_testing::TempDir dir;
  std::string good = (dir / "x").string();
  EXPECT_TRUE(ASSetTempFolder(nullptr, Path(good.c_str())));
  std::string bad = (dir / "no/such/folder/x").string();
  EXPECT_FALSE(ASSetTempFolder(nullptr, Path(bad.c_str())));
  ASPathName temp = ASFileSysGetTempPathName(nullptr, nullptr);
  ASSERT_NE(temp, nullptr);
  // The file name x is replaced, so the temporary file lies beside it in dir. This also shows that
  // the refused folder did not displace the one set before.
  EXPECT_EQ(std::string(Str(temp)).rfind(dir.path().string() + "/aa", 0), 0u) << Str(temp);
  ASFileSysRemoveFile(nullptr, temp);
  ASFileSysReleasePathName(nullptr, temp);
  EXPECT_TRUE(ASSetTempFolder(nullptr, nullptr));
}

}  // namespace

#include "support/core/as_functable.h"

namespace {

TEST(FileSysRegistry, BuiltInTableIsFoundByNameAndEntriesArePublished) {
  FilesEnv env;
  EXPECT_EQ(ASFileSysFromName(ASAtomFromString("DOS")), ASGetDefaultFileSys());
  EXPECT_EQ(ASFileSysGetName(nullptr), ASAtomFromString("DOS"));
  EXPECT_EQ(ASFileSysGetName(ASGetRamFileSys()), ASAtomFromString("Ram"));
  ASFileSysProcs copy = *ASGetDefaultFileSys();
  EXPECT_FALSE(ASFileRegisterFileSys(nullptr, &copy));  // same name as the built-in one
  ASFuncTable table = ASFuncTableGet(ASAtomFromString("LarkSupport"), kASLarkSupportVersion);
  ASSERT_NE(table, nullptr);
  // Clients fetch entries by number, so moving a function to another slot breaks them even when
  // its name stays the same.
  EXPECT_EQ(ASFuncTableGetEntry(table, 26), ASFuncTableProcOf(&ASFileSysOpenFile));
  EXPECT_EQ(ASFuncTableGetEntry(table, 109), ASFuncTableProcOf(&ASGetRamFileSys));
}

}  // namespace
