// The per-page cache: eviction of the oldest insertion, replacement under a key, the counter's
// wrap, client entries and their free procedures, and the thread's own cache.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/content/ip_operators.h"
#include "imaging/ip_services.h"
#include "imaging/per_page_cache.h"
#include "support/core/tests/thread_env.h"

namespace {

PDDoc Doc(uintptr_t n) { return reinterpret_cast<PDDoc>(n * 0x1000); }

std::vector<intptr_t>& Freed() {
  static std::vector<intptr_t> freed;
  return freed;
}
void Record(void* data) { Freed().push_back(reinterpret_cast<intptr_t>(data)); }
void* Data(intptr_t n) { return reinterpret_cast<void*>(n); }

class PerPageCacheTest : public SupportThreadTest {
 protected:
  void SetUp() override { Freed().clear(); }
};

TEST_F(PerPageCacheTest, TheOldestInsertionGoesAtCapacityEvenAfterALookup) {
  CPerPageCache* cache = CPerPageCacheNew(16);
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(RaisedBy([&] {
              for (int32_t page = 0; page < 16; ++page)
                CPerPageCacheSetEntry(cache, Doc(1), page, Record, Data(100 + page));
              EXPECT_EQ(CPerPageCacheGetEntry(cache, Doc(1), 0, nullptr), 1);
              CPerPageCacheSetEntry(cache, Doc(1), 16, Record, Data(116));
            }),
            0u);
  EXPECT_EQ(Freed(), std::vector<intptr_t>{100});
  EXPECT_EQ(CPerPageCacheGetEntry(cache, Doc(1), 0, nullptr), 0);
  CPerPageCacheClientRec rec{};
  EXPECT_EQ(CPerPageCacheGetEntry(cache, Doc(1), 16, &rec), 1);
  EXPECT_EQ(rec.clientData, Data(116));
  EXPECT_EQ(cache->Count(), 16u);
  // The generic delete frees every entry once.
  LarkObjectDelete(cache);
  EXPECT_EQ(Freed().size(), 17u);
}

TEST_F(PerPageCacheTest, ReplacingUnderAKeyFreesTheOldEntryAndRestamps) {
  CPerPageCache cache(2);
  auto* first = new CPDPerPageCacheEntry({Record, Data(1)});
  cache.Insert(Doc(1), 0, first);
  cache.Insert(Doc(1), 1, new CPDPerPageCacheEntry({Record, Data(2)}));
  // The same object again: nothing changes, the counter stays.
  cache.Insert(Doc(1), 0, first);
  EXPECT_EQ(cache.Counter(), 2u);
  EXPECT_TRUE(Freed().empty());
  // Another object: the old one's procedure runs once and the key is now the newest.
  cache.Insert(Doc(1), 0, new CPDPerPageCacheEntry({Record, Data(3)}));
  EXPECT_EQ(Freed(), std::vector<intptr_t>{1});
  cache.Insert(Doc(2), 0, new CPDPerPageCacheEntry({nullptr, Data(4)}));
  EXPECT_EQ(Freed(), (std::vector<intptr_t>{1, 2}));  // page 1 was the oldest
  EXPECT_NE(cache.Find(Doc(1), 0), nullptr);
  // Keys differ by document as well as page; a null free procedure is not called.
  EXPECT_EQ(cache.Find(Doc(2), 1), nullptr);
}

TEST_F(PerPageCacheTest, TheCounterWrapClearsEverythingAndCountsFromZero) {
  CPerPageCache cache(16);
  cache.Insert(Doc(1), 0, new CPDPerPageCacheEntry({Record, Data(1)}));
  cache.Insert(Doc(1), 1, new CPDPerPageCacheEntry({Record, Data(2)}));
  cache.SetCounterForTest(0xFFFFFFFFu);
  cache.Insert(Doc(1), 2, new CPDPerPageCacheEntry({Record, Data(3)}));
  EXPECT_EQ(Freed(), (std::vector<intptr_t>{1, 2}));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Counter(), 1u);
}

TEST_F(PerPageCacheTest, AKeyTakenByAFailedAllocationReportsNoEntry) {
  CPerPageCache cache(4);
  cache.Insert(Doc(1), 5, nullptr);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(CPerPageCacheGetEntry(&cache, Doc(1), 5, nullptr), 0);
}

TEST_F(PerPageCacheTest, TheThreadHasOneCacheFromStartToStop) {
  ASSERT_EQ(RaisedBy([] { PerPageCacheInit(); }), 0u);
  CPerPageCache* cache = PDPerPageCacheGet();
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(RaisedBy([] { PerPageCacheInit(); }), 0u);
  EXPECT_EQ(PDPerPageCacheGet(), cache);
  for (int32_t page = 0; page < 17; ++page)
    CPerPageCacheSetEntry(cache, Doc(3), page, Record, Data(page));
  EXPECT_EQ(Freed().size(), 1u);  // capacity 16
  ASSERT_EQ(RaisedBy([] { PDPerPageCacheFree(); }), 0u);
  EXPECT_EQ(Freed().size(), 17u);
  EXPECT_EQ(RaisedBy([] { PDPerPageCacheFree(); }), 0x40000001u);
  // A thread stopped without the stop call still frees what it holds.
  ASSERT_EQ(RaisedBy([] { PerPageCacheInit(); }), 0u);
  CPerPageCacheSetEntry(PDPerPageCacheGet(), Doc(3), 0, Record, Data(99));
  IPOperatorTableTerm();
  EXPECT_EQ(Freed().back(), 99);
}

}  // namespace
