// Range-served files: reads from the range cache, waiting and time-outs under
// an injected clock, and the cache file's slots.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/files/as_files_private.h"
#include "support/files/as_range_cache_private.h"
#include "support/files/tests/files_test_env.h"

namespace {

ASUns32 gNow = 1000;  // seconds
ASUns32 gMillis = 0;
ASUns32 FakeSeconds() { return gNow; }
ASUns32 FakeMillis() { return gMillis; }

// A file system that serves one file whose bytes arrive only when handed over.
struct Server {
  std::string content;
  std::vector<ASByteRange> requested;
  ASUns32 modeBits = 0;
  bool stopped = false;
  int yields = 0;
  int closes = 0;
  // Runs inside SYield, the point where a waiting read hands over control, so a test can deliver
  // bytes, move the clock or stop the transfer in the middle of a read.
  std::function<void()> onYield;
};
// The procs ignore their file argument and find the server here, so it has to be set before a file
// is opened and stay valid until its close has run. There can be one server at a time.
Server* gServer = nullptr;

ASMDFile Handle() { return reinterpret_cast<ASMDFile>(gServer); }
ASErrorCode SOpen(ASPathName, ASUns16, ASMDFile* out) { return *out = Handle(), 0; }
ASErrorCode SClose(ASMDFile) { return ++gServer->closes, 0; }
ASErrorCode SGetEOF64(ASMDFile, ASFilePos64* size) {
  return *size = static_cast<ASFilePos64>(gServer->content.size()), 0;
}
ASErrorCode SSetPos64(ASMDFile, ASFilePos64) { return 0; }
ASPathName SCopy(ASPathName p) { return p; }
void SDispose(ASPathName) {}
ASUns32 SStatus(ASMDFile) { return kASFileStatusRangeDelivery | kASFileStatusNeedsCache; }
void SYield(ASMDFile) {
  ++gServer->yields;
  if (gServer->onYield) gServer->onYield();
}
ASErrorCode SRequest(ASMDFile, ASFile, ASByteRange* ranges, ASInt32 count) {
  for (ASInt32 i = 0; i < count; ++i) gServer->requested.push_back(ranges[i]);
  return 0;
}
ASUns32 STransfer(ASMDFile) { return gServer->stopped ? ASUns32{kASFileTransferStopped} : 0u; }
// Changes just the bits in mask and returns the previous set: old 5, value 2 and mask 3 store 4 |
// 2 = 6 and return 5.
ASUns32 SSetMode(ASMDFile, ASUns32 value, ASUns32 mask) {
  ASUns32 old = gServer->modeBits;
  gServer->modeBits = (old & ~mask) | (value & mask);
  return old;
}

ASFileSysProcs ServerTable() {
  // Entries not set below stay null. No read entry is among those set, so the tests hand over the
  // bytes through ASFileRangeArrived.
  ASFileSysProcs t{};
  t.size = sizeof t;
  t.open = SOpen;
  t.close = SClose;
  t.getEOF64 = SGetEOF64;
  t.setPos64 = SSetPos64;
  t.copyPathName = SCopy;
  t.disposePathName = SDispose;
  t.getStatus = SStatus;
  t.yield = SYield;
  t.requestRanges = SRequest;
  t.getTransferStatus = STransfer;
  t.setMode = SSetMode;
  return t;
}

class RangeFileTest : public ::testing::Test {
 protected:
  FilesEnv env;
  Server server;
  ASFileSysProcs table = ServerTable();
  ASFile f = nullptr;

  RangeFileTest() {
    gServer = &server;
    ASFilesSetClocks(FakeSeconds, FakeMillis);
    // The letters repeat after 26, so a copy from a wrong offset shows unless it is off by a
    // multiple of 26.
    for (int i = 0; i < 1000; ++i) server.content += static_cast<char>('a' + i % 26);
    EXPECT_EQ(ASFileSysOpenFile(&table, Path("remote"), kASFileModeRead, &f), 0u);
    // Forgets whatever the open itself may have asked for, so that the tests count from zero.
    server.requested.clear();
  }
  ~RangeFileTest() override {
    ASFileClose(f);
    ASFilesSetClocks(nullptr, nullptr);
  }
  void Arrive(ASInt32 offset, ASInt32 length) {
    ASFileRangeArrived(f, server.content.data() + offset, offset, length);
  }
};

TEST_F(RangeFileTest, NonBlockingReadAsksThenSucceedsOnceTheRangeArrived) {
  // With this flag a read that lacks bytes asks for them, yields once and raises instead of
  // waiting.
  ASFileSetModeFlag(f, 1);
  char buf[100];
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 100); }), kASErrFileBytesNotReady);
  ASSERT_EQ(server.requested.size(), 1u);
  EXPECT_EQ(server.requested[0].offset, 0);
  EXPECT_EQ(server.requested[0].length, 100);
  EXPECT_EQ(server.yields, 1);
  EXPECT_TRUE(ASFileHasPendingRequests(f));
  // Asking again does not repeat a pending request.
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 100); }), kASErrFileBytesNotReady);
  EXPECT_EQ(server.requested.size(), 1u);

  Arrive(0, 100);
  EXPECT_FALSE(ASFileHasPendingRequests(f));
  EXPECT_EQ(ASFileRead(f, buf, 100), 100);
  EXPECT_EQ(std::memcmp(buf, server.content.data(), 100), 0);
  EXPECT_EQ(ASFileGetPos64(f), 100);

  // Fail-fast reads do not even ask.
  ASFileSetMode(f, kASFileFailFast, kASFileFailFast);
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 100); }), kASErrFileBytesNotReady);
  EXPECT_EQ(server.requested.size(), 1u);
}

TEST_F(RangeFileTest, BlockingReadWaitsThroughYieldsAndCachedReadsAdvance) {
  server.onYield = [&] {
    // The counter is raised before the callback runs, so the bytes come on the second yield. 300
    // arrive for a read of 100, which lets the next read be served without waiting.
    if (server.yields == 2) Arrive(0, 300);
  };
  char buf[100];
  EXPECT_EQ(ASFileRead(f, buf, 100), 100);
  EXPECT_EQ(server.yields, 2);
  EXPECT_EQ(ASFileRead(f, buf, 100), 100);
  EXPECT_EQ(std::memcmp(buf, server.content.data() + 100, 100), 0);
  EXPECT_EQ(ASFileGetPos64(f), 200);
  EXPECT_EQ(server.yields, 2);  // served from the cache
  EXPECT_EQ(ASFilesThread().waitingReads, 0u);
}

TEST_F(RangeFileTest, WaitTimesOutByTheClockAndStopsOnAStoppedTransfer) {
  // The wait is measured in the injected seconds: each yield adds 100, so the third reaches 300
  // and the read gives up. The time-out leaves no pending request and no counted waiting read
  // behind.
  server.onYield = [&] { gNow += 100; };
  char buf[10];
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 10); }), kASErrFileTimeout);
  EXPECT_EQ(server.yields, 3);  // 300 seconds after the request
  EXPECT_EQ(ASFilesThread().waitingReads, 0u);
  EXPECT_FALSE(ASFileHasPendingRequests(f));

  server.onYield = [&] { server.stopped = true; };
  ASFileClearRangeRequests(f);
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 10); }), kASErrFileStopped);
  // Stopped stays stopped, unless the caller asks to ignore it for cached bytes.
  Arrive(0, 10);
  EXPECT_EQ(RaisedBy([&] { ASFileRead(f, buf, 10); }), kASErrFileStopped);
  ASFileSetMode(f, kASFileIgnoreStopped, kASFileIgnoreStopped);
  ASFileSetPos(f, 0);
  EXPECT_EQ(ASFileRead(f, buf, 10), 10);
}

TEST_F(RangeFileTest, ASecondWaitingReadOfTheSameFileIsRefused) {
  ASErrorCode inner = 0;
  server.onYield = [&] {
    char b[5];
    // The callback runs while the outer read is waiting. The inner read must fail at once: if it
    // waited too, it would yield back into this same callback again and again. Arrive then lets
    // the outer read finish.
    inner = RaisedBy([&] { ASFileRead(f, b, 5); });
    Arrive(0, 50);
  };
  char buf[50];
  EXPECT_EQ(ASFileRead(f, buf, 50), 50);
  EXPECT_EQ(inner, kASErrFileBlocked);
}

TEST_F(RangeFileTest, ReadsAtTheEndAndRequestsAreClippedToTheSize) {
  ASFileSetPos64(f, 5000);
  char buf[10];
  EXPECT_EQ(ASFileRead(f, buf, 10), 0);
  // A read past the end returns nothing and pulls the position back from 5000 to the size.
  EXPECT_EQ(ASFileGetPos64(f), 1000);
  ASByteRange ranges[] = {{990, 100}, {2000, 5}};
  ASFileRequestRanges(f, ranges, 2);
  // The range past the end shrinks to nothing and is not asked for.
  ASSERT_EQ(server.requested.size(), 1u);
  EXPECT_EQ(server.requested[0].offset, 990);
  EXPECT_EQ(server.requested[0].length, 10);
  // A read that runs past the end asks only for what is there.
  Arrive(990, 10);
  ASFileSetPos64(f, 995);
  EXPECT_EQ(ASFileRead(f, buf, 10), 5);
  EXPECT_EQ(std::memcmp(buf, server.content.data() + 995, 5), 0);
}

// ---- the cache itself

ASUns32 gFreeSpace = 0x7FFFFFFF;
ASUns32 FakeFreeSpace(ASPathName) { return gFreeSpace; }

// The cache file is made through a copy of the default file system whose free-space answer is
// faked, which lets a test choose how much room the cache sees. The destructor ends the thread's
// cache first, because its file lives in temp, and unsets temp after that.
class RangeCacheTest : public ::testing::Test {
 protected:
  FilesEnv env;
  ASFileSysProcs temp = *ASGetDefaultFileSys();
  RangeCacheTest() {
    ASFilesSetClocks(FakeSeconds, FakeMillis);
    temp.getStorageFreeSpace = FakeFreeSpace;
    ASSetTempFileSys(&temp);
    gFreeSpace = 0x7FFFFFFF;
  }
  ~RangeCacheTest() override {
    ASRangeCacheThreadTerm();
    ASSetTempFileSys(nullptr);
    ASFilesSetClocks(nullptr, nullptr);
  }
};

TEST_F(RangeCacheTest, StoreReachingTheEndCoversEverythingPastIt) {
  ASRangeCache c = ASRangeCacheNew();
  ASSERT_NE(c, nullptr);
  std::string bytes(100, 'e');
  // The last argument is the size of the whole file. 900 + 100 meets it, so anything beyond 1000
  // counts as held: 950 to 1449 is covered, but a range from 800 is not, because 800 to 899 is
  // lacking.
  ASRangeCacheStore(c, 900, 100, bytes.data(), 1000);
  EXPECT_FALSE(ASRangeCacheHas(c, 800, 500));
  EXPECT_TRUE(ASRangeCacheHas(c, 950, 500));
  std::string front(900, 'f');
  ASRangeCacheStore(c, 0, 900, front.data(), 1000);
  EXPECT_TRUE(ASRangeCacheHas(c, 0, 5000));
  std::string out(1000, 0);
  EXPECT_TRUE(ASRangeCacheCopy(c, 0, 1000, out.data()));
  EXPECT_EQ(out, front + bytes);
  ASRangeCacheFree(c);
}

TEST_F(RangeCacheTest, MissingPartsAndCopiesWithHolesReportFailure) {
  ASRangeCache c = ASRangeCacheNew();
  std::string bytes(50, 'm');
  ASRangeCacheStore(c, 100, 50, bytes.data(), 1000);
  ASOffsetList asked = ASOffsetListNew();
  // Asked for is 50 to 249 and held is 100 to 149, which leaves 50 bytes at 50 and 100 bytes at
  // 150.
  ASOffsetListAdd(asked, 50, 200);
  ASOffsetList missing = ASRangeCacheMissing(c, asked);
  ASInt32 s = 0, n = 0;
  ASSERT_EQ(ASOffsetListCount(missing), 2);
  ASOffsetListGetRange(missing, 0, &s, &n);
  EXPECT_EQ(s, 50);
  EXPECT_EQ(n, 50);
  ASOffsetListGetRange(missing, 1, &s, &n);
  EXPECT_EQ(s, 150);
  EXPECT_EQ(n, 100);
  std::string out(100, 0);
  // The part before the hole is copied although the result is false, so a caller must go by the
  // result, not by the buffer.
  EXPECT_FALSE(ASRangeCacheCopy(c, 100, 100, out.data()));
  EXPECT_EQ(out.substr(0, 50), bytes);
  ASOffsetListDestroy(asked);
  ASOffsetListDestroy(missing);
  ASRangeCacheFree(c);
}

TEST_F(RangeCacheTest, FullCacheWithoutRoomTakesBackTheOldestSlot) {
  gFreeSpace = 2 * kASRangeCacheStep - 2;  // half of it at first, too little to grow
  ASRangeCache a = ASRangeCacheNew();
  ASRangeCache b = ASRangeCacheNew();
  // Half of 2 * kASRangeCacheStep - 2 is kASRangeCacheStep - 1, the size the cache file starts
  // with. Both caches share that file.
  EXPECT_EQ(ASRangeCacheThreadStats().size, kASRangeCacheStep - 1);
  std::string first(1000000, '1'), second(1047999, '2');
  // The clock moves before each store, so the bytes of a carry the earliest time and are the ones
  // given up when b needs another slot.
  gMillis = 1000;
  ASRangeCacheStore(a, 0, 1000000, first.data(), 5000000);
  gMillis = 2000;
  ASRangeCacheStore(b, 0, 1047999, second.data(), 5000000);
  gMillis = 3000;
  std::string more(1000, '3');
  ASRangeCacheStore(b, 2000000, 1000, more.data(), 5000000);
  EXPECT_FALSE(ASRangeCacheHas(a, 0, 1));  // the oldest slot went back
  EXPECT_TRUE(ASRangeCacheHas(b, 0, 1047999));
  EXPECT_TRUE(ASRangeCacheHas(b, 2000000, 1000));
  std::string out(1000, 0);
  EXPECT_TRUE(ASRangeCacheCopy(b, 2000000, 1000, out.data()));
  EXPECT_EQ(out, more);
  ASRangeCacheFree(a);
  ASRangeCacheFree(b);
  EXPECT_TRUE(ASRangeCacheThreadStats().made);  // still the first size: kept
}

TEST_F(RangeCacheTest, GrownCacheFileGoesWithTheLastCache) {
  ASRangeCache c = ASRangeCacheNew();
  std::string big(kASRangeCacheStep, 'g');
  ASRangeCacheStore(c, 0, kASRangeCacheStep, big.data(), 0x7FFFFFFF);
  ASRangeCacheStore(c, kASRangeCacheStep, kASRangeCacheStep, big.data(), 0x7FFFFFFF);
  ASRangeCacheStore(c, 2 * kASRangeCacheStep, 10, big.data(), 0x7FFFFFFF);
  // Two full steps plus 10 bytes need a third step, as the file grows in whole steps. Having grown
  // past its first size, it is removed with the last cache instead of being kept.
  EXPECT_EQ(ASRangeCacheThreadStats().size, 3 * kASRangeCacheStep);
  ASRangeCacheFree(c);
  EXPECT_FALSE(ASRangeCacheThreadStats().made);
}

TEST_F(RangeCacheTest, NoRoomForTheCacheFileIsADiskFullError) {
  gFreeSpace = 1;
  EXPECT_EQ(RaisedBy([] { ASRangeCacheNew(); }), kASErrFileDiskFull);
}

TEST(Ticks, KeepIncreasingWhenTheMillisecondCounterWraps) {
  FilesEnv env;
  ASFilesSetClocks(FakeSeconds, FakeMillis);
  gMillis = 0xFFFFFFF0;
  ASUns32 before = ASGetTicks();
  gMillis = 0x20;
  ASUns32 after = ASGetTicks();
  EXPECT_GT(after, before);
  // A tick is 16 milliseconds: 0xFFFFFFF0 gives 0x0FFFFFFF and 0x20 gives 2. The wrap is counted
  // above the low 28 bits, which adds 0x10000000 and keeps the later value larger.
  EXPECT_EQ(after, 0x10000000u | 0x2);
  ASFilesSetClocks(nullptr, nullptr);
}

}  // namespace

namespace {

TEST(RangeFileThreadStop, AFileLeftOpenIsReleasedAfterTheCacheFileWent) {
  // Declared outside the inner block because the left-open file is closed while env is being
  // destroyed, and that close still needs server and table.
  Server server;
  gServer = &server;
  server.content.assign(500, 'r');
  ASFileSysProcs table = ServerTable();
  {
    FilesEnv env;
    ASFile f = nullptr;
    ASSERT_EQ(ASFileSysOpenFile(&table, Path("left-open"), kASFileModeRead, &f), 0u);
    ASFileRangeArrived(f, server.content.data(), 0, 100);
    char buf[10];
    EXPECT_EQ(ASFileRead(f, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), server.content.substr(0, 10));
    EXPECT_EQ(ASFileGetPos64(f), 10);
    EXPECT_TRUE(ASRangeCacheThreadStats().made);
    EXPECT_EQ(ASRangeCacheThreadStats().liveCaches, 1u);
    EXPECT_EQ(server.closes, 0);
    // The support stop removes the thread's cache file, then releases f.
  }
  EXPECT_EQ(server.closes, 1);
  gServer = nullptr;
}

}  // namespace
