// Open files over the host's files: data, 64-bit positions, the 32-bit limits,
// renames, closing and temporary names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/files/as_files_private.h"
#include "support/files/tests/files_test_env.h"
#include "testing/test_support.h"

namespace {

// The count includes the dot entries and the descriptor that opendir itself holds. These are the
// same in each call, so compare two results and do not read one alone. Without /proc the answer is
// 0.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class OpenFileTest : public ::testing::Test {
 protected:
  FilesEnv env;
  lark_testing::TempDir dir;
  std::string PathOf(const char* name) { return (dir / name).string(); }
};

TEST_F(OpenFileTest, WriteSeekReadAndEndOfFile) {
  std::string p = PathOf("data.bin");
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(p.c_str()),
                              kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &f),
            0u);
  EXPECT_EQ(ASFileGetMode(f), kASFileModeRead | kASFileModeWrite);  // create bit dropped
  EXPECT_EQ(ASFileWrite(f, "hello world", 11), 11);
  EXPECT_EQ(ASFileGetPos(f), 11);
  ASFileFlush(f);
  EXPECT_EQ(ASFileGetEOF(f), 11);
  ASFileSetPos64(f, 6);
  char buf[32] = {};
  // A count beyond the size is clamped to what is there.
  EXPECT_EQ(ASFileRead(f, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  // Reading at the end of the file answers 0 and does not raise.
  EXPECT_EQ(ASFileRead(f, buf, 4), 0);
  EXPECT_EQ(ASFileRead(f, buf, 0), 0);
  ASFileSetEOF(f, 5);
  // The position was 11 after the last read; cutting the file to 5 bytes pulls it back to the new
  // end.
  EXPECT_EQ(ASFileGetPos64(f), 5);
  EXPECT_EQ(ASFileGetEOF32(f), 5u);
  // Reads and writes go on from where the last one left the file.
  EXPECT_EQ(ASFileWrite(f, "!!", 2), 2);
  ASFileSetPos64(f, 0);
  EXPECT_EQ(ASFileRead(f, buf, 3), 3);
  EXPECT_EQ(ASFileGetPos64(f), 3);
  // The file holds hello!! and three bytes have been read, so X must land at offset 3 and replace
  // the second l. The next read then starts at offset 4 and gives o!!.
  EXPECT_EQ(ASFileWrite(f, "X", 1), 1);
  EXPECT_EQ(ASFileGetPos64(f), 4);
  EXPECT_EQ(ASFileRead(f, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "o!!");
  EXPECT_EQ(ASFileClose(f), 0u);
  EXPECT_EQ(lark_testing::ReadFile(p), "helXo!!");
  // A new handle on the file starts at its beginning.
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(p.c_str()), kASFileModeRead, &f), 0u);
  EXPECT_EQ(ASFileGetPos64(f), 0);
  EXPECT_EQ(ASFileRead(f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "helX");
  EXPECT_EQ(ASFileClose(f), 0u);
  // Closing null is answered with a code, whereas reading from null raises.
  EXPECT_EQ(ASFileClose(nullptr), 1u);
  EXPECT_EQ(RaisedBy([] { ASFileRead(nullptr, nullptr, 1); }), kASErrFileIO);
}

TEST_F(OpenFileTest, ThreeGigabyteFileNeedsTheWideOpen) {
  std::string p = PathOf("big.bin");
  {
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 3LL << 30 is 3221225472, above the signed 32-bit limit of 2147483647, which is what the
    // narrow open has to refuse.
    ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);  // sparse
    ::close(fd);
  }
  int before = OpenDescriptors();
  // Starts as a non-null value to show that a failed open stores null.
  ASFile f = reinterpret_cast<ASFile>(1);
  EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(p.c_str()), kASFileModeRead, &f), kASErrFileTooBig);
  EXPECT_EQ(f, nullptr);
  // The refusal must also close whatever the open had acquired, or each such attempt would cost a
  // descriptor.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_FALSE(ASFileSysIsOpenFile(nullptr, Path(p.c_str())));

  ASSERT_EQ(ASFileSysOpenFile64(nullptr, Path(p.c_str()), kASFileModeRead | kASFileModeWrite, &f),
            0u);
  EXPECT_TRUE(ASFileSysIsOpenFile(nullptr, Path(p.c_str())));
  EXPECT_EQ(ASFileGetEOF(f), 3LL << 30);
  // The position is 0 and would fit, yet the 32-bit calls are refused on this file; callers have
  // to use the 64-bit ones throughout.
  EXPECT_EQ(RaisedBy([&] { ASFileGetPos(f); }), kASErrFileGeneral);
  EXPECT_EQ(RaisedBy([&] { ASFileSetPos(f, 0); }), kASErrFileGeneral);
  // 3 GB would fit in an unsigned 32-bit number, but the limit is the signed one.
  EXPECT_EQ(RaisedBy([&] { ASFileGetEOF32(f); }), kASErrFileIO);
  // Four bytes before the end, so the write replaces the tail without growing the file, and the
  // 8-byte read below is clamped to 4.
  const ASFilePos64 far = (3LL << 30) - 4;
  ASFileSetPos64(f, far);
  EXPECT_EQ(ASFileWrite(f, "tail", 4), 4);
  ASFileSetPos64(f, far);
  char buf[8] = {};
  EXPECT_EQ(ASFileRead(f, buf, 8), 4);
  EXPECT_STREQ(buf, "tail");
  EXPECT_EQ(ASFileGetPos64(f), 3LL << 30);
  EXPECT_EQ(ASFileClose(f), 0u);
}

// The default table with counting position entries.
int gSetPosCalls = 0;
ASFileSysProcs gCounting;
// Passes the call on after counting it, so the file really moves and the later read can check the
// position.
ASErrorCode CountSetPos(ASMDFile h, ASInt32 pos) {
  ++gSetPosCalls;
  return ASGetDefaultFileSys()->setPos(h, pos);
}
// Adds to the same counter, because the test must not depend on which of the two entries a seek
// goes through.
ASErrorCode CountSetPos64(ASMDFile h, ASFilePos64 pos) {
  ++gSetPosCalls;
  return ASGetDefaultFileSys()->setPos64(h, pos);
}

TEST_F(OpenFileTest, SeekingToTheCurrentPositionMakesNoCall) {
  gCounting = *ASGetDefaultFileSys();
  gCounting.setPos = CountSetPos;
  gCounting.setPos64 = CountSetPos64;
  std::string p = PathOf("seek.bin");
  lark_testing::WriteFile(p, "0123456789");
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(&gCounting, Path(p.c_str()), kASFileModeRead, &f), 0u);
  // Reset after the open, so a seek made while opening is not counted.
  gSetPosCalls = 0;
  ASFileSetPos(f, 0);
  ASFileSetPos64(f, 0);
  // A freshly opened file is already at 0, so neither width of call reaches the table.
  EXPECT_EQ(gSetPosCalls, 0);
  ASFileSetPos(f, 4);
  ASFileSetPos(f, 4);
  ASFileSetPos64(f, 4);
  // Three seeks to 4 cost one call: the 32-bit and 64-bit forms compare against the same
  // remembered position.
  EXPECT_EQ(gSetPosCalls, 1);
  char c = 0;
  ASFileRead(f, &c, 1);
  EXPECT_EQ(c, '4');
  EXPECT_TRUE(ASFileIsSamePath(f, Path(p.c_str()), &gCounting));
  EXPECT_FALSE(ASFileIsSamePath(f, Path(p.c_str()), nullptr));  // another table
  ASMDFile handle = nullptr;
  ASFileSys fs = nullptr;
  ASSERT_TRUE(ASFileGetHandle(f, &handle, &fs));
  ASFile found = nullptr;
  EXPECT_TRUE(ASFileFromHandle(handle, &gCounting, &found));
  EXPECT_EQ(found, f);
  // The lookup needs both handle and table to match. Null means the default table, which is a
  // different one even though gCounting forwards to it.
  EXPECT_FALSE(ASFileFromHandle(handle, nullptr, &found));
  ASFileClose(f);
}

TEST_F(OpenFileTest, OpenErrorsAreMapped) {
  std::string missing = PathOf("missing.pdf");
  ASFile f = nullptr;
  EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(missing.c_str()), kASFileModeRead, &f),
            kASErrFileNotFound);
  // Asking to write a missing file without the create bit reports a permission error, not the
  // not-found code that reading gives.
  EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(missing.c_str()), kASFileModeWrite, &f),
            kASErrFileNoPermission);
  // Mode 0 asks for neither reading nor writing, so it is refused as a bad argument.
  EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(missing.c_str()), 0, &f), kASErrBadParm);
  EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(dir.path().c_str()), kASFileModeRead, &f), 0x400D0005u);
  // A failed open must not leave a record in the thread's list of open files.
  EXPECT_TRUE(ASFilesThread().openFiles.empty());
}

TEST_F(OpenFileTest, RenamedFileIsReadOnlyThroughItsHandle) {
  std::string a = PathOf("a.txt");
  std::string b = PathOf("b.txt");
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(a.c_str()), kASFileModeWrite | kASFileModeCreate, &f),
            0u);
  ASFileWrite(f, "abc", 3);
  EXPECT_EQ(ASFileRename(f, Path(b.c_str())), 0u);
  // The file's path follows the rename. The copy belongs to the caller and is released below.
  ASPathName now = ASFileCopyPathName(f);
  EXPECT_STREQ(Str(now), b.c_str());
  ASFileSysReleasePathName(nullptr, now);
  // The file was opened for writing, but after the rename its handle no longer accepts writes.
  EXPECT_NE(RaisedBy([&] { ASFileWrite(f, "d", 1); }), 0u);
  // Renaming onto an existing name fails and leaves the file where it was.
  lark_testing::WriteFile(a, "other");
  EXPECT_EQ(ASFileRename(f, Path(a.c_str())), kASErrFileExists);
  EXPECT_EQ(lark_testing::ReadFile(a), "other");
  // Removal goes by the current name, so b.txt disappears; a.txt holds other data by now and must
  // stay.
  EXPECT_EQ(ASFileCloseRemove(f), 0u);
  EXPECT_NE(::access(b.c_str(), F_OK), 0);
}

TEST_F(OpenFileTest, ReopenWithCreateTruncatesOnlyOnce) {
  std::string p = PathOf("re.bin");
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(p.c_str()), kASFileModeWrite | kASFileModeCreate, &f),
            0u);
  ASFileWrite(f, "abc", 3);
  // The create bit is passed again here, so the reopen empties the file.
  EXPECT_EQ(ASFileReopen(f, kASFileModeWrite | kASFileModeCreate), 0u);
  EXPECT_EQ(ASFileGetEOF(f), 0);
  ASFileWrite(f, "xy", 2);
  // ASFileGetMode leaves out the create bit, so reopening with the file's own mode keeps the two
  // bytes just written.
  EXPECT_EQ(ASFileReopen(f, ASFileGetMode(f)), 0u);
  EXPECT_EQ(ASFileGetEOF(f), 2);
  ASFileClose(f);
}

TEST_F(OpenFileTest, TemporaryNamesAreCreatedPrivatelyAndDiffer) {
  std::string near = PathOf("doc.pdf");
  ASPathName t1 = ASFileSysGetTempPathName(nullptr, Path(near.c_str()));
  ASPathName t2 = ASFileSysGetTempPathName(nullptr, Path(near.c_str()));
  ASSERT_TRUE(t1 && t2);
  std::string n1 = Str(t1), n2 = Str(t2);
  // The name is eight characters long, so cutting them off leaves the folder of doc.pdf, which is
  // all that the given path contributes.
  EXPECT_EQ(n1.substr(0, n1.size() - 8), dir.path().string() + "/");
  EXPECT_EQ(n1.substr(n1.size() - 8, 2), "aa");
  EXPECT_NE(n1[n1.size() - 6], n2[n2.size() - 6]);  // the third character of the name
  struct stat st;
  // lstat does not follow links, so this shows a real file under the name itself; mode 0600 then
  // keeps other users out.
  ASSERT_EQ(::lstat(n1.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A candidate someone else took is skipped, never reused.
  std::string taken = n2;
  // Steps the third character on by one, with z going back to a, to occupy the name expected next.
  taken[taken.size() - 6] =
      static_cast<char>(taken[taken.size() - 6] == 'z' ? 'a' : taken[taken.size() - 6] + 1);
  lark_testing::WriteFile(taken, "theirs");
  ASPathName t4 = ASFileSysGetTempPathName(nullptr, Path(near.c_str()));
  ASSERT_NE(t4, nullptr);
  EXPECT_NE(std::string(Str(t4)), taken);
  EXPECT_EQ(lark_testing::ReadFile(taken), "theirs");
  ASFileSysRemoveFile(nullptr, t4);
  ASFileSysReleasePathName(nullptr, t4);
  ASPathName t3 = ASFileSysGetTempPathName(nullptr, nullptr);
  ASSERT_NE(t3, nullptr);
  EXPECT_NE(std::string(Str(t3)).find("/Qvt"), std::string::npos);
  for (ASPathName t : {t1, t2, t3}) {
    ASFile f = nullptr;
    // The name must be usable for an ordinary open, even though a file already stands there.
    ASSERT_EQ(ASFileSysOpenFile(nullptr, t, kASFileModeWrite | kASFileModeCreate, &f), 0u);
    EXPECT_EQ(ASFileCloseRemove(f), 0u);
    ASFileSysReleasePathName(nullptr, t);
  }
}

TEST_F(OpenFileTest, ThreadCleanupClosesWhatWasLeftOpen) {
  std::string p = PathOf("left.bin");
  lark_testing::WriteFile(p, "x");
  int before = OpenDescriptors();
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(p.c_str()), kASFileModeRead, &f), 0u);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  // Closes the file behind f without being given it, so f must not be used or closed afterwards.
  ASFileThreadCleanup();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(ASFilesThread().openFiles.empty());
}

}  // namespace

namespace {

ASErrorCode FailingClose(ASMDFile h) {
  // Really closes the file, so no descriptor leaks, and drops the result in favour of a fixed
  // error code.
  ASGetDefaultFileSys()->close(h);
  return 0x400D001Fu;
}

TEST(OpenFileClose, CloseRemoveKeepsTheFileWhenTheCloseFails) {
  FilesEnv env;
  lark_testing::TempDir dir;
  std::string p = (dir / "kept.bin").string();
  lark_testing::WriteFile(p, "x");
  ASFileSysProcs table = *ASGetDefaultFileSys();
  table.close = FailingClose;
  // The open file works through the local table, so the table has to live until the close below.
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(&table, Path(p.c_str()), kASFileModeRead, &f), 0u);
  // The code from the close comes back unchanged and the file stays on disk, but the record leaves
  // the thread's list all the same, so f is finished.
  EXPECT_EQ(ASFileCloseRemove(f), 0x400D001Fu);
  EXPECT_EQ(lark_testing::ReadFile(p), "x");
  EXPECT_TRUE(ASFilesThread().openFiles.empty());
}

}  // namespace
