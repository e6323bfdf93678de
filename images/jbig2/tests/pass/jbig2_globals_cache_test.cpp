// The thread's cache of parsed JBIG2 global data: the document model's clearing frees every node
// (the sanitizer checks each segment is freed once), keeps or drops the size, and decoding with
// globals works afterwards.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "document/pd_utils.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

class JBIG2GlobalsCacheTest : public JBIG2ThreadTest {
 protected:
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "optimizer", name);
  }
  // Decodes the page with the shared globals and caches the parsed globals segments.
  void DecodeAndCache() {
    JBIG2Segment** kept = nullptr;
    uint32_t keptCount = 0;
    const JBIG2Page page =
        JBIG2DecodePage(Record("four.A").stream, Record("four.globals").stream, &kept, &keptCount);
    ASSERT_EQ(page.code, 0);
    EXPECT_TRUE(page.rows == Record("four.A").rows);
    ASSERT_GT(keptCount, 0u);
    ASSERT_EQ(JBIG2GlobalsCacheAdd(kept, keptCount), kJBIG2Ok);
  }
  void TearDown() override { PDClearJBIG2GlobalsCache(1); }
  std::vector<JBIG2PackRecord> records_;
};

TEST_F(JBIG2GlobalsCacheTest, ClearingFreesEveryNode) {
  JBIG2GlobalsCache* cache = JBIG2ThreadGlobalsCache();
  ASSERT_EQ(cache->count, 0u);
  cache->size = 1 << 20;
  for (int i = 0; i < 3; ++i) DecodeAndCache();
  EXPECT_EQ(cache->count, 3u);
  ASSERT_NE(cache->head, nullptr);
  EXPECT_NE(cache->head->data.segments, nullptr);

  PDClearJBIG2GlobalsCache();
  EXPECT_EQ(cache->head, nullptr);
  EXPECT_EQ(cache->count, 0u);
  EXPECT_EQ(cache->size, uint64_t(1) << 20);
  PDClearJBIG2GlobalsCache();  // an empty cache stays empty

  // Pages with globals still decode, and the other entry also drops the size.
  DecodeAndCache();
  EXPECT_EQ(cache->count, 1u);
  PDClearJBIG2GlobalsCache(1);
  EXPECT_EQ(cache->head, nullptr);
  EXPECT_EQ(cache->count, 0u);
  EXPECT_EQ(cache->size, 0u);
  const JBIG2Page again = JBIG2DecodePage(Record("four.B").stream, Record("four.globals").stream);
  ASSERT_EQ(again.code, 0);
  EXPECT_TRUE(again.rows == Record("four.B").rows);
}

// The cache belongs to its thread: another thread's entries are not this one's, and what a
// thread leaves behind is freed when it ends (the sanitizer reports a leak otherwise).
TEST_F(JBIG2GlobalsCacheTest, EachThreadHasItsOwn) {
  DecodeAndCache();
  JBIG2GlobalsCache* mine = JBIG2ThreadGlobalsCache();
  std::thread other([&] {
    JBIG2GlobalsCache* theirs = JBIG2ThreadGlobalsCache();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->count, 0u);
    auto* segments = static_cast<JBIG2Segment**>(JBIG2Calloc(1, sizeof(JBIG2Segment*)));
    ASSERT_EQ(JBIG2GlobalsCacheAdd(segments, 0), kJBIG2Ok);
    EXPECT_EQ(theirs->count, 1u);
  });
  other.join();
  EXPECT_EQ(mine->count, 1u);
}

}  // namespace
