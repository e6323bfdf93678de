// Shared handles over paths, files and streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files/as_file_classes.h"
#include "support/files/tests/files_test_env.h"
#include "support/streams/as_stm_mem.h"
#include "testing/test_support.h"

using namespace ASFileClasses;

namespace {

// The default file system with counting remove, dispose and close entries; close can be told
// to report a failure (after really closing, so nothing leaks).
struct CountingFs {
  static inline ASFileSysProcs procs;
  static inline const ASFileSysProcs* real;
  static inline int removes, disposes, closes, failCloses;
  static ASErrorCode Remove(ASPathName p) {
    ++removes;
    return real->remove(p);
  }
  static void Dispose(ASPathName p) {
    ++disposes;
    real->disposePathName(p);
  }
  static ASErrorCode Close(ASMDFile f) {
    ++closes;
    const ASErrorCode e = real->close(f);
    if (failCloses > 0) {
      --failCloses;
      return kASErrFileIO;
    }
    return e;
  }
  static ASFileSys Get() {
    real = ASGetDefaultFileSys();
    procs = *real;
    procs.remove = Remove;
    procs.disposePathName = Dispose;
    procs.close = Close;
    removes = disposes = closes = failCloses = 0;
    return &procs;
  }
};

class FileClassesTest : public ::testing::Test {
 protected:
  FilesEnv env{false};  // records freed too early are then caught by the sanitizer
  lark_testing::TempDir dir;
  ASFileSys fs = CountingFs::Get();
  PathName PathIn(const std::string& name) {
    const std::string p = (dir / name).string();
    return PathName(Path(p.c_str()), fs, false, false);
  }
};

TEST_F(FileClassesTest, TempPathRemovesItsFileOnceWhateverTheCopies) {
  int disposedBefore = 0;
  {
    TempPathName temp(fs, PathIn("near.bin"));
    ASSERT_TRUE(temp);
    {
      File f(temp, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, false);
      EXPECT_EQ(ASFileWrite(ASFileClassesGetHandle(f), "data", 4), 4);
    }
    PathName copy1 = temp;
    PathName copy2(copy1);
    EXPECT_EQ(copy1.shares(), 3);
    EXPECT_EQ(CountingFs::removes, 0);
    disposedBefore = CountingFs::disposes;
  }
  EXPECT_EQ(CountingFs::removes, 1);
  EXPECT_EQ(CountingFs::disposes, disposedBefore + 1);  // the temporary path, once
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(FileClassesTest, EqualMeansTheSameRecord) {
  PathName a = PathIn("x.bin");
  PathName b = a;
  PathName c = PathIn("x.bin");
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  EXPECT_FALSE(PathName(nullptr, fs, false, false));
  EXPECT_EQ(PathName().GetFileNameAsText(nullptr), kASErrBadParm);
}

TEST_F(FileClassesTest, FailedCloseKeepsTheFileOpen) {
  PathName p = PathIn("c.bin");
  {
    File f(p, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, true);
    CountingFs::failCloses = 1;
    EXPECT_EQ(f->Close(), kASErrFileIO);
    EXPECT_EQ(f->isOpen, 1);
    EXPECT_EQ(CountingFs::removes, 0);  // not removed after a failed close
  }
  // The failed close let go of the open file, so the destructor's second try
  // must not reach the file system with it again.
  EXPECT_EQ(CountingFs::closes, 1);
  EXPECT_EQ(CountingFs::removes, 0);
}

TEST_F(FileClassesTest, CloseWithRemoveAndOpenErrors) {
  PathName p = PathIn("r.bin");
  File f(p, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, true);
  EXPECT_EQ(f.GetEOF(), 0);
  EXPECT_EQ(f->Close(), 0u);
  EXPECT_EQ(f->isOpen, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "r.bin"));
  EXPECT_EQ(f->Close(), 0u);  // nothing left to do
  EXPECT_NE(RaisedBy([&] { File missing(PathIn("none.bin"), kASFileModeRead, true, false); }), 0u);
}

// A file system whose open raises instead of answering a code leaves no file record behind
// (the sanitizer reports the leak otherwise).
TEST_F(FileClassesTest, OpenThatRaisesLeavesNothing) {
  static ASFileSysProcs raising;
  raising = *fs;
  raising.open64 = [](ASPathName, ASUns16, ASMDFile*) -> ASErrorCode {
    ASRaise(kASErrNoMemory, 0);
    return 0;
  };
  raising.open = nullptr;
  const std::string p = (dir / "raise.bin").string();
  PathName path(Path(p.c_str()), &raising, false, false);
  EXPECT_EQ(RaisedBy([&] { File f(path, kASFileModeRead, true, false); }), kASErrNoMemory);
}

TEST_F(FileClassesTest, FileStreamKindsAndPositionSaver) {
  lark_testing::WriteFile(dir / "s.bin", "0123456789");
  File f(PathIn("s.bin"), kASFileModeRead, true, false);
  EXPECT_EQ(RaisedBy([&] { FileStream bad(f, 3, 0); }), kASErrBadParm);
  FileStream in(f, kFileStreamInput, 0);
  ASIOStm s = in.GetStream();
  char c;
  s->Read(&c, 1);
  {
    ASStmPosSaver saver(s, 7);
    s->Read(&c, 1);
    EXPECT_EQ(c, '7');
  }
  EXPECT_EQ(s->Tell(), 1);
  s->Read(&c, 1);
  EXPECT_EQ(c, '1');
}

TEST_F(FileClassesTest, StreamWrapperFlushesAndCloses) {
  char block[8] = {};
  {
    StreamWrapper w(ASStmOpenOnMemory(block, 8, 0), true);
    ASStmPutByte('k', w.GetStream());
  }  // closed here; the leak checker would see a record left open
  EXPECT_EQ(block[0], 'k');
  EXPECT_FALSE(StreamWrapper(nullptr, true));
}

}  // namespace
