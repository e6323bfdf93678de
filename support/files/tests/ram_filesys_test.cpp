// The in-memory file system: block geometry, the resident limit and the swap
// file, temporary names, and files removed or displaced while open.
#include <cstring>
#include <string>
#include <vector>

#include "support/files/ram_private.h"
#include "support/files/tests/files_test_env.h"

namespace {

// The limit belongs to the file system, not to one test, so the destructor puts back 4096 after a
// test has lowered it. Its body runs while env is still alive, since members are destroyed after
// it. The limit counts units of 1024 bytes: 4096 makes 512 blocks of 8192 bytes.
class RamTest : public ::testing::Test {
 protected:
  FilesEnv env;
  ASFileSys ram = ASGetRamFileSys();
  ~RamTest() override { ASRamFileSysSetLimit(4096); }

  ASFile Open(const char* name, ASUns16 mode) {
    ASFile f = nullptr;
    EXPECT_EQ(ASFileSysOpenFile64(ram, Path(name), mode, &f), 0u) << name;
    return f;
  }
  static constexpr ASUns16 kRW = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
};

TEST_F(RamTest, SizesAndBlockCountsAtBlockBoundaries) {
  struct Case {
    ASFilePos64 size;
    ASUns64 blocks;
  };
  // The block count is the size divided by 8192, rounded up. 8192 just fills one block and 8193
  // needs a second; 20001 is 2 * 8192 + 3617, so it takes three.
  const Case cases[] = {{0, 0}, {1, 1}, {8191, 1}, {8192, 1}, {8193, 2}, {16384, 2}, {20001, 3}};
  ASFile f = Open("/ram/sizes", kRW);
  for (const Case& c : cases) {
    ASFileSetEOF(f, c.size);
    EXPECT_EQ(ASFileGetEOF(f), c.size);
    EXPECT_EQ(ASRamFileSysBlockCount("/ram/sizes"), c.blocks) << c.size;
  }
  // One byte written at 20000 of an empty file makes three blocks and 20001 bytes.
  ASFileSetEOF(f, 0);
  // A writable handle may be placed past the end, and the write then fills the gap up to it.
  ASFileSetPos64(f, 20000);
  ASFileWrite(f, "z", 1);
  EXPECT_EQ(ASFileGetEOF(f), 20001);
  EXPECT_EQ(ASRamFileSysBlockCount("/ram/sizes"), 3u);
  // Bytes never written read as zeros.
  std::vector<char> buf(20001, 'x');
  ASFileSetPos64(f, 0);
  EXPECT_EQ(ASFileRead(f, buf.data(), 20001), 20001);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 20000);
  EXPECT_EQ(buf[20000], 'z');
  // Growing again after a shrink shows zeros, not the old bytes.
  ASFileSetEOF(f, 19999);
  // 19999 and 20001 both end in the third block, so the shrink frees no block and the old 'z' at
  // 20000 would reappear if the cut-off tail were not cleared. The read starts at 19999, which
  // makes buf[1] the byte at 20000.
  ASFileSetEOF(f, 20001);
  ASFileSetPos64(f, 19999);
  EXPECT_EQ(ASFileRead(f, buf.data(), 2), 2);
  EXPECT_EQ(buf[1], 0);
  // Sizes past what memory files hold are refused, not attempted.
  EXPECT_EQ(RaisedBy([&] { ASFileSetEOF(f, ASFilePos64{1} << 40); }), kASErrFileGeneral);
  EXPECT_EQ(ASFileGetEOF(f), 20001);
  ASFileSetEOF(f, 0x80000010LL);  // above 2 GiB: blocks without data
  // 0x80000010 is 262144 full blocks plus 16 bytes, hence 262145 blocks.
  EXPECT_EQ(ASRamFileSysBlockCount("/ram/sizes"), 0x80000010ull / 8192 + 1);
  EXPECT_EQ(ASFileCloseRemove(f), 0u);
}

TEST_F(RamTest, BlocksBeyondTheLimitSpillToSwapAndComeBackIntact) {
  ASRamFileSysSetLimit(16 * 8);  // 16 blocks
  ASFile f = Open("/ram/spill", kRW);
  std::vector<char> block(kRamBlockSize);
  ASUns32 before = ASRamFileSysStats().residentBlocks;
  for (int i = 0; i < 16; ++i) {
    std::memset(block.data(), 'A' + i, block.size());
    ASFileWrite(f, block.data(), static_cast<ASInt32>(block.size()));
  }
  EXPECT_EQ(ASRamFileSysStats().residentBlocks - before, 16u);
  std::memset(block.data(), 'Q', block.size());
  ASFileWrite(f, block.data(), static_cast<ASInt32>(block.size()));
  // Eviction brought the count to three quarters of the limit before the 17th was made.
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, 13u);
  EXPECT_GT(ASRamFileSysStats().swapSlots, 0u);
  // The reads jump about instead of following the order of writing. 'Q' is also 'A' + 16, so the
  // 17 blocks carry 17 different letters and a mixed-up swap slot would show.
  for (int i : {0, 3, 16, 1}) {
    ASFileSetPos64(f, ASFilePos64{i} * kRamBlockSize);
    ASFileRead(f, block.data(), static_cast<ASInt32>(block.size()));
    char want = i == 16 ? 'Q' : static_cast<char>('A' + i);
    EXPECT_EQ(std::count(block.begin(), block.end(), want), 8192) << i;
  }
  EXPECT_LE(ASRamFileSysStats().residentBlocks, 16u);
  EXPECT_EQ(ASFileCloseRemove(f), 0u);
}

TEST_F(RamTest, OpenModesAndMissingFiles) {
  ASFile f = nullptr;
  EXPECT_EQ(ASFileSysOpenFile(ram, Path("/ram/none"), kASFileModeRead, &f), kASErrFileNotFound);
  ASFile a = Open("/ram/twice", kRW);
  ASFileWrite(a, "abc", 3);
  ASFile b = Open("/ram/twice", kRW);  // the create bit does not truncate
  EXPECT_EQ(ASFileGetEOF(b), 3);
  ASFile r = Open("/ram/twice", kASFileModeRead);
  // The access mode belongs to the handle: r may not write although a and b on the same file may.
  // Unlike a writable handle, r also cannot be placed past the end, here at 10 in a file of 3
  // bytes.
  EXPECT_EQ(RaisedBy([&] { ASFileWrite(r, "x", 1); }), kASErrFileWrite);
  EXPECT_EQ(RaisedBy([&] { ASFileSetPos64(r, 10); }), kASErrFileGeneral);
  ASFileClose(r);
  ASFileClose(b);
  ASFileCloseRemove(a);
  EXPECT_EQ(ASFileSysGetStorageFreeSpace(ram, nullptr), 52428800u);
}

TEST_F(RamTest, TemporaryNames) {
  ASPathName near = ASFileSysGetTempPathName(ram, Path("c:\\tmp\\x"));
  ASPathName none = ASFileSysGetTempPathName(ram, nullptr);
  std::string n1 = Str(near), n2 = Str(none);
  // The directory of the given path is kept: its 7 characters, 4 of Lark and 8 hexadecimal digits
  // make 19. A null path gives just a backslash, so the length is 1 + 4 + 8 = 13.
  EXPECT_EQ(n1.substr(0, 11), "c:\\tmp\\Lark");
  EXPECT_EQ(n1.size(), 19u);
  EXPECT_EQ(n2.substr(0, 5), "\\Lark");
  EXPECT_EQ(n2.size(), 13u);
  // Consecutive counter values in upper-case hexadecimal.
  EXPECT_EQ(std::stoul(n2.substr(5), nullptr, 16), std::stoul(n1.substr(11), nullptr, 16) + 1);
  ASPathName dot = ASFileSysGetTempPathName(ram, Path("x"));
  EXPECT_EQ(std::string(Str(dot)).substr(0, 6), ".\\Lark");
  for (ASPathName p : {near, none, dot}) ASFileSysReleasePathName(ram, p);
}

TEST_F(RamTest, RemovedWhileOpenLivesUntilTheLastClose) {
  ASFile f = Open("/ram/doomed", kRW);
  ASFileWrite(f, "data", 4);
  // Removal takes away the name at once, which is why a second removal and a later open both fail,
  // while the data stays with the open handle.
  EXPECT_EQ(ASFileSysRemoveFile(ram, Path("/ram/doomed")), 0u);
  EXPECT_EQ(ASFileSysRemoveFile(ram, Path("/ram/doomed")), kASErrFileNotFound);
  ASFileSetPos64(f, 0);
  char buf[4] = {};
  EXPECT_EQ(ASFileRead(f, buf, 4), 4);
  EXPECT_EQ(std::memcmp(buf, "data", 4), 0);
  ASFile g = nullptr;
  EXPECT_EQ(ASFileSysOpenFile(ram, Path("/ram/doomed"), kASFileModeRead, &g), kASErrFileNotFound);
  // Taken after the removal, so the drop of one at the close shows that the 4 bytes kept their
  // block until then.
  ASUns32 resident = ASRamFileSysStats().residentBlocks;
  EXPECT_EQ(ASFileClose(f), 0u);
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, resident - 1);
}

TEST_F(RamTest, RenameOntoAnOpenFileKeepsTheMovedFileAndDropsTheDisplacedOne) {
  ASFile old = Open("/ram/target", kRW);
  ASFileWrite(old, "old", 3);
  ASFile moved = Open("/ram/source", kRW);
  ASFileWrite(moved, "new!", 4);
  // Both small files hold one block each here. The count falls by one when old closes and by a
  // second when moved is removed.
  ASUns32 resident = ASRamFileSysStats().residentBlocks;
  EXPECT_EQ(ASFileRename(moved, Path("/ram/target")), 0u);
  ASFile again = Open("/ram/target", kASFileModeRead);
  EXPECT_EQ(ASFileGetEOF(again), 4);
  ASFileClose(again);
  // The displaced file still serves its open handle, then goes at its close.
  ASFileSetPos64(old, 0);
  char buf[3] = {};
  EXPECT_EQ(ASFileRead(old, buf, 3), 3);
  EXPECT_EQ(std::memcmp(buf, "old", 3), 0);
  ASFileClose(old);
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, resident - 1);
  EXPECT_EQ(ASFileSysOpenFile(ram, Path("/ram/source"), kASFileModeRead, &again),
            kASErrFileNotFound);
  EXPECT_EQ(ASFileCloseRemove(moved), 0u);
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, resident - 2);
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

TEST(RamThreads, FilesOfSeveralThreadsShareTheLimitAndStayIntact) {
  FilesEnv env;
  ASFileSys ram = ASGetRamFileSys();
  // Room for 8 blocks, while four threads write 24 each, 96 in all, so most of the data has to
  // pass through swap.
  ASRamFileSysSetLimit(8 * 8);
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([k, ram, &bad] {
      // The support code keeps state per thread, so each thread sets up its own environment.
      FilesEnv mine;
      std::string name = "/ram/thread" + std::to_string(k);
      ASFile f = nullptr;
      ASSERT_EQ(ASFileSysOpenFile(ram, Path(name.c_str()),
                                  kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &f),
                0u);
      std::vector<char> block(kRamBlockSize);
      for (int i = 0; i < 24; ++i) {
        // k * 32 + i differs for each thread and block, since i stays below 32, and its largest
        // value, 3 * 32 + 23 = 119, fits a signed char.
        std::fill(block.begin(), block.end(), static_cast<char>(k * 32 + i));
        ASFileWrite(f, block.data(), static_cast<ASInt32>(block.size()));
      }
      for (int i = 23; i >= 0; --i) {
        ASFileSetPos64(f, ASFilePos64{i} * kRamBlockSize);
        ASFileRead(f, block.data(), static_cast<ASInt32>(block.size()));
        if (std::count(block.begin(), block.end(), static_cast<char>(k * 32 + i)) != 8192) {
          ++bad[k];
        }
      }
      ASFileCloseRemove(f);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
  EXPECT_LE(ASRamFileSysStats().residentBlocks, 8u);
  ASRamFileSysSetLimit(4096);
}

}  // namespace

namespace {

TEST(RamTerminate, ClosedFilesGoAtOnceAndOpenOnesAtTheirLastClose) {
  FilesEnv env;
  ASFileSys ram = ASGetRamFileSys();
  const ASUns16 rw = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
  ASFile kept = nullptr;
  ASFile closed = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(ram, Path("/ram/kept"), rw, &kept), 0u);
  ASSERT_EQ(ASFileSysOpenFile(ram, Path("/ram/closed"), rw, &closed), 0u);
  ASFileWrite(kept, "k", 1);
  ASFileWrite(closed, "c", 1);
  ASFileClose(closed);
  ASUns32 resident = ASRamFileSysStats().residentBlocks;
  // /ram/closed has no handle left, so its one block goes here. The block of /ram/kept is still
  // needed by its handle and goes at ASFileClose.
  ASRamFileSysTerminate();
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, resident - 1);
  EXPECT_EQ(ASRamFileSysStats().limit, 0u);
  char c = 0;
  ASFileSetPos64(kept, 0);
  EXPECT_EQ(ASFileRead(kept, &c, 1), 1);
  EXPECT_EQ(c, 'k');
  ASFileClose(kept);
  EXPECT_EQ(ASRamFileSysStats().residentBlocks, resident - 2);
  // Asking for the file system again starts it afresh, with the default limit of 512 blocks and
  // without the old names.
  ram = ASGetRamFileSys();
  EXPECT_EQ(ASRamFileSysStats().limit, 512u);
  EXPECT_EQ(ASFileSysOpenFile(ram, Path("/ram/kept"), kASFileModeRead, &kept), kASErrFileNotFound);
}

}  // namespace

namespace {

// One file used by two threads at once: reads and writes never meet blocks
// that a resize on the other thread is taking away.
TEST(RamThreads, ReadsAndWritesOfASharedFileRaceResizesSafely) {
  FilesEnv env;
  ASFileSys ram = ASGetRamFileSys();
  const ASUns16 rw = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
  constexpr ASFilePos64 kBlocks = 4 * kRamBlockSize;
  std::atomic<bool> stop{false};
  ASFile f = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(ram, Path("/ram/shared"), rw, &f), 0u);
  std::thread resizer([&] {
    FilesEnv mine;
    ASFile other = nullptr;
    const ASErrorCode opened = ASFileSysOpenFile(ram, Path("/ram/shared"), rw, &other);
    EXPECT_EQ(opened, 0u);
    for (int i = 0; i < 3000 && !opened; ++i) {
      // Even steps cut the file to nothing and odd ones grow it to 32768 bytes; step 2999 is odd,
      // so the last resize grows.
      ASFileSetEOF(other, i % 2 ? kBlocks : 0);
      std::this_thread::yield();
    }
    // Set even when the open failed, or the loop in the main thread would not end.
    stop = true;
    if (!opened) ASFileClose(other);
  });
  std::vector<char> buffer(kRamBlockSize);
  int badReads = 0;
  while (!stop) {
    ASFileSetPos64(f, kBlocks - kRamBlockSize);
    const ASInt32 got = ASFileRead(f, buffer.data(), kRamBlockSize);
    // Either nothing (cut off) or whole zero bytes, never stale memory.
    if (std::count(buffer.begin(), buffer.begin() + got, 0) != got) ++badReads;
    // Offset 2 * 8192 + 100 = 16484 lies in the third block. The read above covers the fourth, so
    // this 'x' cannot be what makes a read count as bad.
    ASFileSetPos64(f, 2 * kRamBlockSize + 100);
    ASFileWrite(f, "x", 1);
  }
  resizer.join();
  EXPECT_EQ(badReads, 0);
  ASFileCloseRemove(f);
}

}  // namespace
