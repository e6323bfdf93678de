/*
 * Drives FrameBinderPurge and FrameBinderLog against a running binder with a filled cache. The
 * callbacks store what they were given in file-level vectors, which the test then compares. The
 * binder has to be started and bound before the cache procedures are fetched, and unbound and
 * stopped before the closing audit. A second test pins the size of the statistics record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/memory/frame_memstat.h"
#include "support/core/tests/thread_env.h"

namespace {

std::vector<int32_t> gAmounts;
std::vector<std::string> gLog;
int32_t gStopBelow = 0;

// Goes on purging while the cache is larger than the amount that should stay.
int32_t Purge(int32_t amount, void*) {
  gAmounts.push_back(amount);
  return amount > gStopBelow;
}
void Log(const char* text, int32_t length, void*) { gLog.emplace_back(text, length); }

TEST(BinderPurgeTest, PurgesTheBinderCacheWhileThePurgeProcedureAsks) {
  ThreadEnv env(true);
  ASSERT_NE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
      nullptr);
  ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
  TesselProcs cache = GetTesselCacheProcs();
  ASSERT_NE(cache, nullptr);
  auto newId = TesselSlot<TesselCacheNewCacheIDProc>(cache, TesselCacheSlot::NewCacheID);
  auto add = TesselSlot<TesselCacheAddProc>(cache, TesselCacheSlot::Add);
  auto size = TesselSlot<TesselCurrentCacheSizeProc>(cache, TesselCacheSlot::CurrentCacheSize);
  for (int32_t cost : {100, 200, 300}) add(newId(), cost);

  SorvexMemStatProcs settings{};
  settings.purge = &Purge;
  settings.log = &Log;
  FrameMemSetStatisticsMode(&settings);
  gStopBelow = 350;
  // The cache holds 600. Purge says yes to 1000 twice, a block of 100 goes and leaves 500; yes to
  // 500, the block of 200 goes and leaves 300; 300 is not above 350, so the loop ends.
  EXPECT_EQ(FrameBinderPurge(1000), 1);
  // Asked with the amount, then with the cache size after each purged block.
  EXPECT_EQ(gAmounts, (std::vector<int32_t>{1000, 1000, 500, 300}));
  EXPECT_EQ(size(), 300);
  FrameBinderLog("binder says");
  EXPECT_EQ(gLog, std::vector<std::string>{"binder says"});

  // Without a purge procedure nothing is purged.
  FrameMemSetStatisticsMode(nullptr);
  EXPECT_EQ(FrameBinderPurge(1000), 0);
  EXPECT_EQ(size(), 300);
  FrameMemSetHostMode(nullptr);

  TesselBindEndWithNoOps();
  TesselStop();
  EXPECT_TRUE(TesselAuditEmpty());
}

TEST(MemStatRecordTest, StatisticsRecordIsTenWords) {
  // Ten 32-bit fields of 4 bytes; padding or a wider field would change the layout that callers
  // read.
  EXPECT_EQ(sizeof(SorvexPrivMemStatRec), 40u);
}

}  // namespace
