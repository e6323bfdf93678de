/*
 * Drives FrameInitialize, FrameShutdown and FrameIdle through first, nested, failed and threaded
 * starts and checks what is left behind. The evidence is the log of outside-library starts and
 * stops, the process and thread start counts, the thread's context and globals, and the Tessel
 * binding. Taking the log empties it, so a test often takes it once to drop the start it is not
 * studying. Version, preferences and memory procedures outlive a single test, so tests that change
 * them put them back, and the test that turns statistics mode on has to stay last.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/core/core_globals.h"
#include "frame/lifecycle/tests/outside_log.h"
#include "frame/memory/frame_memstat.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_filter_jpx.h"

namespace {

namespace fs = std::filesystem;

// Narrows the thread's wide directory names back for comparison. The narrowed string is an
// allocation of its own, so it is copied and then released with ASFree.
std::vector<std::string> ThreadDirs() {
  int32_t count = 0;
  const ASUns16* const* dirs = FrameThreadResourceDirs(&count);
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    char* narrow = FrameNarrowDirectory(dirs[i]);
    out.emplace_back(narrow);
    ASFree(narrow);
  }
  return out;
}

// Holds the notification numbers in order of arrival, so that {115, 0} proves the will-start
// broadcast came before the started one.
std::vector<int> gBroadcasts;
void OnWillStart(void*) { gBroadcasts.push_back(115); }
void OnStarted(void*) { gBroadcasts.push_back(0); }

// A refused version returns the one still in force: 0x500000 and 0 change nothing, while 0x370000
// is taken. The last call restores 0x4E0078, on which later tests depend.
TEST(LifecycleVersion, OnlyAcceptedVersionsReplaceTheOneInForce) {
  EXPECT_EQ(FrameSetVersion(0x500000), 0x4E0078u);
  EXPECT_EQ(FrameAPIVersion(), 0x4E0078u);
  EXPECT_EQ(FrameSetVersion(0x370000), 0x370000u);
  EXPECT_EQ(FrameSetVersion(0), 0x370000u);
  EXPECT_EQ(FrameSetVersion(0x4E0078), 0x4E0078u);
}

TEST_F(LifecycleTest, FirstStartUsesOwnAllocatorAndDefaultDirectoriesAndStartsInOrder) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(OutsideLog::Get().Take(), kAllStarts);
  EXPECT_EQ(FrameStartCount(), 1);
  // The flag reads false while the library is started and true once it is stopped, as the checks
  // after the shutdown confirm.
  EXPECT_FALSE(FrameRunningFlag());
  // Null records are not replaced by stored defaults; the default directories show up in the
  // thread's list instead.
  EXPECT_EQ(FrameStoredMemProcs(), nullptr);
  EXPECT_EQ(FrameStoredResourceDirs(), nullptr);
  EXPECT_EQ(ThreadDirs(), (std::vector<std::string>{"fonts", "Resource\\CIDFont", "Resource\\CMap",
                                                    "Resource\\Mapping"}));
  EXPECT_TRUE(TesselIsBound());
  EXPECT_NE(CoreGetThreadGlobals(), nullptr);
  EXPECT_EQ(FrameClientCount(), 1);
  const FrameCacheSizes sizes = FrameCurrentCacheSizes();
  EXPECT_EQ(sizes.imageCache, 256 << 20);
  EXPECT_EQ(sizes.objectBodyBudget, 2 << 20);
  EXPECT_EQ(sizes.jpxMemoryLimit, 0u);
  // The image codecs' filter openers are in place for the object layer's filter chain.
  EXPECT_NE(DCTGetFilterProcs(), nullptr);
  EXPECT_NE(JBIG2GetFilterProcs(), nullptr);
  EXPECT_NE(JPXGetFilterProcs(), nullptr);

  FrameShutdown();
  EXPECT_EQ(OutsideLog::Get().Take(), kAllStops);
  EXPECT_EQ(FrameStartCount(), 0);
  EXPECT_TRUE(FrameRunningFlag());
  EXPECT_EQ(ASGetThreadContext(), nullptr);
  EXPECT_FALSE(TesselIsBound());
}

TEST_F(LifecycleTest, NestedStartOnlyBroadcastsAndCounts) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  // Drops the first start's entries, so that anything logged later comes from the nested start.
  OutsideLog::Get().Take();
  gBroadcasts.clear();
  ASSERT_EQ(ASCatchToCode([] {
              Notify_RegisterProc(115, nullptr, NotifyProcOf(&OnWillStart), nullptr);
              Notify_RegisterProc(0, nullptr, NotifyProcOf(&OnStarted), nullptr);
            }),
            0u);
  // Other records on a nested start change nothing.
  SorvexMemProcs procs{};
  procs.size = sizeof procs;
  const char* other[] = {"elsewhere"};
  SorvexResourceDirs dirs{};
  dirs.size = sizeof dirs;
  dirs.count = 1;
  dirs.dirs = other;
  // The records are valid but must be ignored: the stored memory procedures stay null and the four
  // default directories remain.
  ASSERT_EQ(FrameInitialize(&procs, &dirs, nullptr), 0u);
  EXPECT_EQ(gBroadcasts, (std::vector<int>{115, 0}));
  EXPECT_TRUE(OutsideLog::Get().Take().empty());
  EXPECT_EQ(FrameStartCount(), 2);
  EXPECT_EQ(FrameThreadStartCount(), 2);
  EXPECT_EQ(FrameStoredMemProcs(), nullptr);
  EXPECT_EQ(ThreadDirs().size(), 4u);

  FrameShutdown();
  // The first shutdown merely lowers the count from 2 to 1, so the globals survive it. The outside
  // libraries stop when it reaches 0.
  EXPECT_EQ(FrameStartCount(), 1);
  EXPECT_TRUE(OutsideLog::Get().Take().empty());
  EXPECT_NE(CoreGetThreadGlobals(), nullptr);
  FrameShutdown();
  EXPECT_EQ(OutsideLog::Get().Take(), kAllStops);
}

// An unmatched shutdown must not take the count below 0, or the next start would not count as the
// first.
TEST_F(LifecycleTest, ShutdownAndIdleWithoutStartChangeNothing) {
  FrameShutdown();
  EXPECT_EQ(FrameIdle(), 0u);
  EXPECT_EQ(FrameStartCount(), 0);
  EXPECT_TRUE(FrameRunningFlag());
  EXPECT_TRUE(OutsideLog::Get().Take().empty());
  EXPECT_EQ(ASGetThreadContext(), nullptr);
}

TEST_F(LifecycleTest, IdleAtCountOneRestartsTheOutsideLibraries) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  OutsideLog::Get().Take();
  ASSERT_EQ(FrameIdle(), 0u);
  // Idle at count 1 is a full stop followed by a full start, which is why the count and the
  // directories are the same afterwards.
  EXPECT_EQ(OutsideLog::Get().Take(), Joined(kAllStops, kAllStarts));
  EXPECT_EQ(FrameStartCount(), 1);
  EXPECT_EQ(ThreadDirs().size(), 4u);
  // Above count 1 an idle stops and starts the thread's level only.
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(FrameIdle(), 0u);
  EXPECT_TRUE(OutsideLog::Get().Take().empty());
  EXPECT_EQ(FrameStartCount(), 2);
}

// Names the outside library made to fail, the code FrameInitialize must return for it, and the
// exact log that must result.
struct FailCase {
  const char* library;
  ASErrorCode code;
  std::vector<std::string> log;
};

// The failing library logs its start but no stop, since it never came up. With Grafon failing, the
// log shows three starts and then the stops of Hueko and Tessel.
TEST_F(LifecycleTest, FailingOutsideStartStopsThoseStartedInReverse) {
  const FailCase cases[] = {
      {"Tessel", 0x400E0001, {"Tessel start"}},
      {"Hueko", 0x400E0002, {"Tessel start", "Hueko start", "Tessel stop"}},
      {"Grafon",
       0x400E0004,
       {"Tessel start", "Hueko start", "Grafon start", "Hueko stop", "Tessel stop"}},
      {"Blitra",
       0x400E0003,
       {"Tessel start", "Hueko start", "Grafon start", "Blitra start", "Grafon stop", "Hueko stop",
        "Tessel stop"}},
      {"TesselUtils",
       0x400E0007,
       {"Tessel start", "Hueko start", "Grafon start", "Blitra start", "TesselUtils start",
        "Blitra stop", "Grafon stop", "Hueko stop", "Tessel stop"}},
      {"Kernova", 0x400E0005, Joined(kAllStarts, {kAllStops.begin() + 1, kAllStops.end()})},
  };
  for (const FailCase& c : cases) {
    // The failure is armed for one start; the start after the loop succeeds without any reset.
    OutsideLog::Get().FailStart(c.library);
    EXPECT_EQ(FrameInitialize(nullptr, nullptr, nullptr), c.code) << c.library;
    EXPECT_EQ(OutsideLog::Get().Take(), c.log) << c.library;
    EXPECT_EQ(FrameStartCount(), 0) << c.library;
    EXPECT_EQ(ASGetThreadContext(), nullptr) << c.library;
    EXPECT_FALSE(TesselIsBound()) << c.library;
  }
  // Nothing stays broken: the next start runs.
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(OutsideLog::Get().Take(), kAllStarts);
}

TEST_F(LifecycleTest, FontListsAreDeletedOnlyByTheStartThatBringsTheCountToOne) {
  char pattern[] = "/tmp/lifecycle_dirsXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path a = root / "fonts", b = root / "Résumé";
  fs::create_directories(a);
  fs::create_directories(b);
  // Puts a stale list into both folders, so that a later start either removes them or visibly
  // leaves them.
  auto plant = [&] {
    std::ofstream(a / "MorvaFnt09.lst") << "stale";
    std::ofstream(b / "MorvaFnt09.lst") << "stale";
  };
  // Adds the two booleans, giving 0 when both lists are gone and 2 when both are still there.
  auto present = [&] {
    return fs::exists(a / "MorvaFnt09.lst") + fs::exists(b / "MorvaFnt09.lst");
  };
  // A trailing separator, an empty name and a non-ASCII name cover the ways a directory can be
  // joined with the list's file name.
  const std::string withSlash = b.string() + "/";
  const char* names[] = {a.c_str(), "", withSlash.c_str()};
  SorvexResourceDirs dirs{};
  dirs.size = sizeof dirs;
  dirs.count = 3;
  dirs.dirs = names;

  plant();
  ASSERT_EQ(FrameInitialize(nullptr, &dirs, nullptr), 0u);
  EXPECT_EQ(present(), 0);
  // The UTF-8 name comes back byte for byte from the thread's widened copy.
  EXPECT_EQ(ThreadDirs(), (std::vector<std::string>{a.string(), "", withSlash}));
  plant();
  // This start takes the count from 1 to 2, so the lists planted again must survive.
  ASSERT_EQ(FrameInitialize(nullptr, &dirs, nullptr), 0u);
  EXPECT_EQ(present(), 2);
  FrameShutdown();
  // Two shutdowns match the two starts. Without the second one, the next start would be nested and
  // would delete nothing.
  FrameShutdown();
  ASSERT_EQ(FrameInitialize(nullptr, &dirs, nullptr), 0u);
  EXPECT_EQ(present(), 0);
  FrameShutdown();
  fs::remove_all(root);
}

TEST_F(LifecycleTest, SecondThreadNeitherBindsNorStartsAgain) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  OutsideLog::Get().Take();
  std::thread([] {
    // In a thread's lambda, a failed ASSERT leaves the lambda alone; the outer test goes on to
    // join.
    ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(FrameClientCount(), 2);
    EXPECT_NE(CoreGetThreadGlobals(), nullptr);
    // Ends this thread's own start and context. The first thread still holds the library, so
    // nothing may be logged.
    FrameShutdown();
    EXPECT_EQ(ASGetThreadContext(), nullptr);
  }).join();
  EXPECT_TRUE(OutsideLog::Get().Take().empty());
  EXPECT_EQ(FrameClientCount(), 1);
  EXPECT_TRUE(TesselIsBound());
  // A thread without a start of its own cannot stop the library under another.
  std::thread([] { FrameShutdown(); }).join();
  EXPECT_EQ(FrameStartCount(), 1);
  FrameShutdown();
  EXPECT_EQ(OutsideLog::Get().Take(), kAllStops);
  EXPECT_EQ(ASGetLiveContextCount(), 0u);
  // The last stop of the last thread freed the slots; a later start makes them again.
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(ASGetThreadContext(), nullptr);
  EXPECT_TRUE(TesselIsBound());
}

// Each round makes a nested pair of starts, so a thread's second start and first stop run while
// others may be making the library's first start or last stop. Failures are counted in an atomic
// and judged after the join.
TEST_F(LifecycleTest, EightThreadsStartAndStopAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&failures] {
      for (int round = 0; round < 5; ++round) {
        if (FrameInitialize(nullptr, nullptr, nullptr) != 0) ++failures;
        if (FrameInitialize(nullptr, nullptr, nullptr) != 0) ++failures;
        if (!CoreGetThreadGlobals()) ++failures;
        FrameShutdown();
        FrameShutdown();
        if (ASGetThreadContext()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(FrameStartCount(), 0);
  EXPECT_FALSE(TesselIsBound());
  // Every start of the outside libraries was matched by a stop in reverse order.
  const std::vector<std::string> log = OutsideLog::Get().Take();
  // One full cycle logs six starts and six stops. How many cycles occur depends on how the threads
  // overlap, from 1 up to 40 for eight threads of five rounds, so just the multiple of 12 is
  // checked.
  ASSERT_EQ(log.size() % 12, 0u);
  for (size_t i = 0; i < log.size(); i += 12) {
    EXPECT_EQ(std::vector<std::string>(log.begin() + i, log.begin() + i + 6), kAllStarts);
    EXPECT_EQ(std::vector<std::string>(log.begin() + i + 6, log.begin() + i + 12), kAllStops);
  }
}

// Records, while armed, what the support layer's stop finds: the core stopped or not, and the
// thread's context still there or not.
std::atomic<bool> gWatchStop{false};
bool gCoreStoppedFirst = false;
bool gContextAlive = false;
// Looks at the thread from inside the support layer's stop, a moment the test cannot see from
// outside.
const ASThreadModule kStopWatch = {"stop watch", 10000, nullptr, 10000, [](ASThreadContext*) {
                                     // Reading and clearing the flag in one step gives one record
                                     // per arming, so later stops do not overwrite it.
                                     if (!gWatchStop.exchange(false)) return;
                                     gCoreStoppedFirst = CoreGetThreadGlobals() == nullptr;
                                     gContextAlive = ASGetThreadContext() != nullptr;
                                   }};

// Makes the per-thread start fail at steps 1 to 14 in turn. The outside libraries are up before
// the first of these steps, so even a failure at step 1 logs all starts and then all stops.
TEST_F(LifecycleTest, EveryFailedStepUnwindsTheThreadAndTheFirstStart) {
  ASThreadModuleRegister(&kStopWatch);
  for (int32_t step = 1; step <= 14; ++step) {
    // A failure at step 6 is the first that has a running support layer to stop. Arming earlier
    // would leave the flag set, because the watch would not run.
    gWatchStop = step >= 6;  // the support layer runs from step 5 on
    gCoreStoppedFirst = gContextAlive = false;
    FrameTestFailThreadStartStep(step, 0x40000002);
    EXPECT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0x40000002u) << step;
    EXPECT_EQ(OutsideLog::Get().Take(), Joined(kAllStarts, kAllStops)) << step;
    EXPECT_EQ(ASGetThreadContext(), nullptr) << step;
    EXPECT_EQ(FrameStartCount(), 0) << step;
    EXPECT_EQ(FrameClientCount(), 0) << step;
    EXPECT_FALSE(TesselIsBound()) << step;
    // By step 13 the core is up too. Its globals must be gone before the support layer stops,
    // while the thread's context is still there.
    if (step == 13) {
      EXPECT_TRUE(gCoreStoppedFirst);
      EXPECT_TRUE(gContextAlive);
    }
  }
  gWatchStop = false;
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
}

// Calls the per-thread start directly with a null record, one that ends before extraText2, one
// with an oversized length and, last, a good record with an unbound pair. The record errors share
// one code, the missing binder has another, and no refusal may leave a context.
TEST_F(LifecycleTest, ThreadStartRefusesBadRecordsAndAnUnboundBinder) {
  FrameStartPair pair{TesselGetProcAddress, nullptr};
  EXPECT_EQ(FrameThreadStart(nullptr, &pair), 0x40000003u);
  LibraryStartRec record{};
  record.size = offsetof(LibraryStartRec, extraText2);
  EXPECT_EQ(FrameThreadStart(&record, &pair), 0x40000003u);
  record.size = 0x40001;
  EXPECT_EQ(FrameThreadStart(&record, &pair), 0x40000003u);
  record.size = sizeof record;
  FrameStartPair unbound{nullptr, nullptr};
  EXPECT_EQ(FrameThreadStart(&record, &unbound), 0x40090001u);
  EXPECT_EQ(ASGetThreadContext(), nullptr);
}

TEST_F(LifecycleTest, CacheSizesFollowTheMemoryRecordAndThePreferences) {
  // A record without its last field is copied without it.
  SorvexMemProcs limited{};
  // The stated size ends just before memoryLimited, so the 1 set below lies outside the record.
  // The stored copy must read 0 and the image cache must stay at 256 MB.
  limited.size = offsetof(SorvexMemProcs, memoryLimited);
  limited.alloc = [](size_t size, void*) { return std::malloc(size); };
  limited.realloc = [](void* block, size_t size, void*) { return std::realloc(block, size); };
  limited.free = [](void* block, void*) { std::free(block); };
  limited.memoryLimited = 1;
  ASSERT_EQ(FrameInitialize(&limited, nullptr, nullptr), 0u);
  ASSERT_NE(FrameStoredMemProcs(), nullptr);
  EXPECT_EQ(FrameStoredMemProcs()->memoryLimited, 0u);
  EXPECT_EQ(FrameCurrentCacheSizes().imageCache, 256 << 20);
  FrameShutdown();

  // The same record at full size now includes the flag, which lowers the image cache and the JPX
  // limit to 32 MB.
  limited.size = sizeof limited;
  ASSERT_EQ(FrameInitialize(&limited, nullptr, nullptr), 0u);
  EXPECT_EQ(FrameCurrentCacheSizes().imageCache, 32 << 20);
  EXPECT_EQ(FrameCurrentCacheSizes().jpxMemoryLimit, 32u << 20);
  FrameShutdown();

  SorvexPrefProcs prefs{};
  // The preferences are in megabytes: 64 becomes 64 << 20 bytes. A CosCache of 1 is raised to the
  // 2 MB minimum, and 100000 MB is about 104.9 billion bytes, so the limit stops at 0xFFFFFFFF.
  prefs.getInteger = [](const char* key, int32_t* value, void*) {
    if (!std::strcmp(key, "ImageCache")) *value = 64;
    if (!std::strcmp(key, "CosCache")) *value = 1;
    if (!std::strcmp(key, "JPXMemoryLimit")) *value = 100000;  // beyond 32 bits of bytes
  };
  SorvexPrivParams params{};
  params.prefs = &prefs;
  FramePrivInitialize(&params);
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  const FrameCacheSizes sizes = FrameCurrentCacheSizes();
  EXPECT_EQ(sizes.imageCache, 64 << 20);
  EXPECT_GE(sizes.objectBodyBudget, 2 << 20);
  EXPECT_EQ(sizes.jpxMemoryLimit, 0xFFFFFFFFu);
  // Ignored while the library runs.
  FramePrivInitialize(nullptr);
  // The record is held by address and not copied, so params and prefs must stay alive until the
  // library has stopped and the pointer has been cleared.
  EXPECT_EQ(FramePrivParams(), &params);
  FrameShutdown();
  FramePrivInitialize(nullptr);
  EXPECT_EQ(FramePrivParams(), nullptr);
}

TEST_F(LifecycleTest, StartOptionsAreReadOnlyForStatisticsVersions) {
  SorvexStartOptions options{};
  options.size = sizeof options;
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, &options), 0u);
  // Version 0x4E0078 is in force here, so the options are not stored. The last test sets 0x370000,
  // where they are.
  EXPECT_EQ(FrameStoredStartOptions(), nullptr);
  FrameShutdown();
}

TEST_F(LifecycleTest, PrivateTableStopEntryIsThePerThreadStop) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  // Lowers the thread's count from 2 to 1 and leaves the process count at 2. Until that level is
  // restored, the two counts disagree.
  CoreThreadLibraryStop();
  EXPECT_EQ(FrameThreadStartCount(), 1);
  EXPECT_EQ(FrameStartCount(), 2);
  // A nested per-thread start puts the thread's level back, so both shutdowns balance.
  LibraryStartRec record{};
  record.size = sizeof record;
  FrameStartPair pair{};
  // An empty pair is enough here because the thread is already started; the same pair is refused
  // on a first start.
  EXPECT_EQ(FrameThreadStart(&record, &pair), 0u);
  EXPECT_EQ(FrameThreadStartCount(), 2);
}

// The records keep the field order with native pointers; the sizes quoted for 32-bit hosts
// become these on LP64 (the start record's 52 bytes, the memory procedures' five words, and the
// 260-byte file-system table).
TEST(LifecycleRecords, NativeSizes) {
  EXPECT_EQ(sizeof(LibraryStartRec), 88u);
  EXPECT_EQ(offsetof(LibraryStartRec, extraText2), 72u);
  EXPECT_EQ(sizeof(LibraryMemProcs), 40u);
  EXPECT_EQ(sizeof(ASFileSysProcs), 520u);
  EXPECT_EQ(offsetof(SorvexMemProcs, memoryLimited), 52u);
}

// Counts calls to the host's alloc and is not lowered by free, so it shows that the procedures
// were used, not how many blocks are held.
long gHostBlocks = 0;

TEST_F(LifecycleTest, HostMemoryServesTheBinder) {
  if (FrameMemStatisticsMode()) GTEST_SKIP() << "optional: statistics mode stays on for the process";
  SorvexMemProcs host{};
  host.size = sizeof host;
  host.clientData = &gHostBlocks;
  host.alloc = [](size_t size, void* data) {
    ++*static_cast<long*>(data);
    return std::malloc(size);
  };
  host.realloc = [](void* block, size_t size, void*) { return std::realloc(block, size); };
  host.free = [](void* block, void*) { std::free(block); };
  gHostBlocks = 0;
  ASSERT_EQ(FrameInitialize(&host, nullptr, nullptr), 0u);
  EXPECT_GT(gHostBlocks, 0);
  EXPECT_EQ(FrameStoredMemProcs()->clientData, &gHostBlocks);
  FrameShutdown();
}

// Process-tier procedures that, once armed, refuse the n-th allocation and every later one, and
// count the blocks they hold.
long gLeft = -1;
// Blocks handed out and not yet freed; 0 after a failed start means that nothing leaked.
long gLive = 0;
// A negative gLeft serves without limit and 0 refuses. With gLeft at 2, two requests succeed and
// the third and later ones get null. Size 0 is raised to 1, so that null does not come from an
// empty request.
void* RefusingAlloc(void*, ASSize size) {
  if (gLeft == 0) return nullptr;
  if (gLeft > 0) --gLeft;
  ++gLive;
  return std::malloc(size ? size : 1);
}
// Draws on the same allowance as RefusingAlloc. Resizing a null block creates one and is counted;
// resizing an existing block leaves the count alone.
void* RefusingResize(void*, void* block, ASSize size) {
  if (gLeft == 0) return nullptr;
  if (gLeft > 0) --gLeft;
  if (!block) ++gLive;
  return std::realloc(block, size ? size : 1);
}
// Freeing null is allowed and must not lower the count.
void RefusingFree(void*, void* block) {
  if (block) --gLive;
  std::free(block);
}

// Last in the file: it turns statistics mode on for the rest of the process.
TEST_F(LifecycleTest, EachFailedCopyOfTheRecordsLeavesNothingAllocated) {
  // This version makes the start read the options, which adds their copy to the allocations that
  // can fail.
  ASSERT_EQ(FrameSetVersion(0x370000), 0x370000u);
  SorvexStartOptions options{};
  options.size = sizeof options;
  const char* names[] = {"a", "bb", "ccc"};
  SorvexResourceDirs dirs{};
  dirs.size = sizeof dirs;
  dirs.count = 3;
  dirs.dirs = names;
  int refused = 0;
  // Here n is the number of allocations that succeed: 0 fails the options copy, 1 the directory
  // array, and 2 to 4 the three strings in turn.
  for (long n = 0; n < 5; ++n) {
    ASProcessMemResetProcs();
    ASErrorCode set = 0;
    ASProcessMemSetProcs(RefusingAlloc, RefusingResize, RefusingFree, nullptr, nullptr, &set);
    ASSERT_EQ(set, 0u);
    gLive = 0;
    gLeft = n;
    const ASErrorCode code = FrameInitialize(nullptr, &dirs, &options);
    // Disarmed before the checks, so that nothing after the failed start is refused.
    gLeft = -1;
    EXPECT_EQ(code, 0x400E0006u) << n;
    if (code == 0x400E0006u) ++refused;
    EXPECT_EQ(gLive, 0) << n;
    // The records are copied before any outside library starts, so a failed copy logs nothing.
    EXPECT_TRUE(OutsideLog::Get().Take().empty()) << n;
    EXPECT_EQ(ASGetThreadContext(), nullptr) << n;
  }
  EXPECT_EQ(refused, 5);  // the options, the array and three strings
  ASSERT_EQ(FrameInitialize(nullptr, &dirs, &options), 0u);
  EXPECT_NE(FrameStoredStartOptions(), nullptr);
  EXPECT_TRUE(FrameMemStatisticsMode());
  FrameShutdown();
  // The original procedures return after the shutdown, so that blocks taken through the counting
  // ones are also freed through them.
  ASProcessMemResetProcs();
  FrameSetVersion(0x4E0078);
}

}  // namespace
