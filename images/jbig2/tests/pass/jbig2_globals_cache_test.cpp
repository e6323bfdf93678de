// The thread's cache of parsed JBIG2 global data: the document model's clearing frees every node
// (the sanitizer checks each segment is freed once), keeps or drops the size, and decoding with
// globals works afterwards; pages that share global data parse it once and draw as jbig2dec
// draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "document/pd_utils.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/tests/jbig2_test_util.h"
#include "test_support.h"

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

// A page through the cache, in the fixtures' polarity (1 = black, padding masked).
JBIG2Page DecodeCached(const std::vector<uint8_t>& page, const std::vector<uint8_t>& globals) {
  JBIG2Page out;
  uint8_t* rows = nullptr;
  out.code = JBIG2DecodeWithGlobalsCache(globals.data(), static_cast<uint32_t>(globals.size()),
                                         page.data(), static_cast<uint32_t>(page.size()), &rows,
                                         &out.width, &out.height);
  if (out.code == 0) JBIG2PageTakeRows(&out, rows);
  return out;
}

// jbig2dec's raster of an embedded page with its globals (P4 rows, 1 = black), or empty.
std::vector<uint8_t> Jbig2decRows(const std::vector<uint8_t>& globals,
                                  const std::vector<uint8_t>& page, uint32_t width) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "g.jb2", std::string(globals.begin(), globals.end()));
  lark_testing::WriteFile(dir / "p.jb2", std::string(page.begin(), page.end()));
  std::string out;
  if (lark_testing::RunProcess({"jbig2dec", "-e", "-q", "-t", "pbm", "-o",
                                (dir / "o.pbm").string(), (dir / "g.jb2").string(),
                                (dir / "p.jb2").string()},
                               "", &out) != 0)
    return {};
  const std::string pbm = lark_testing::ReadFile(dir / "o.pbm");
  // "P4", width, height, one white-space byte, then the rows.
  size_t at = 0;
  for (int field = 0; field < 3 && at < pbm.size(); ++field) {
    while (at < pbm.size() && !std::isspace(static_cast<unsigned char>(pbm[at]))) ++at;
    while (at < pbm.size() && std::isspace(static_cast<unsigned char>(pbm[at])) && field < 2) ++at;
  }
  ++at;
  std::vector<uint8_t> rows(pbm.begin() + static_cast<long>(std::min(at, pbm.size())), pbm.end());
  const uint32_t rowBytes = (width + 7) / 8;
  const uint8_t mask = width % 8 ? static_cast<uint8_t>(0xFF00 >> (width % 8)) : 0xFF;
  for (size_t i = rowBytes - 1; i < rows.size(); i += rowBytes) rows[i] &= mask;
  return rows;
}

TEST_F(JBIG2GlobalsCacheTest, PagesSharingGlobalsParseThemOnceAndDrawAsJbig2decDoes) {
  JBIG2GlobalsCache* cache = JBIG2ThreadGlobalsCache();
  const std::vector<uint8_t>& globals = Record("four.globals").stream;
  JBIG2GlobalsCacheNode* node = nullptr;
  for (const char* name : {"four.A", "four.B", "four.A"}) {
    SCOPED_TRACE(name);
    const JBIG2PackRecord& r = Record(name);
    const JBIG2Page page = DecodeCached(r.stream, globals);
    ASSERT_EQ(page.code, 0);
    EXPECT_TRUE(page.rows == r.rows);
    // The first page parsed the globals; the others found them.
    EXPECT_EQ(cache->count, 1u);
    if (!node) node = cache->head;
    EXPECT_EQ(cache->head, node);
    if (lark_testing::HaveProgram("jbig2dec"))
      EXPECT_TRUE(Jbig2decRows(globals, r.stream, r.width) == page.rows);
  }
  // Other global data gets a node of its own.
  const JBIG2Page two = DecodeCached(Record("two.A").stream, Record("two.globals").stream);
  ASSERT_EQ(two.code, 0);
  EXPECT_TRUE(two.rows == Record("two.A").rows);
  EXPECT_EQ(cache->count, 2u);

  // A page that fails over cached globals drops them; the next page parses them again.
  std::vector<uint8_t> broken = Record("four.B").stream;
  broken.resize(broken.size() / 2);
  EXPECT_NE(DecodeCached(broken, globals).code, 0);
  EXPECT_EQ(cache->count, 1u);
  EXPECT_TRUE(DecodeCached(Record("four.B").stream, globals).rows == Record("four.B").rows);
  EXPECT_EQ(cache->count, 2u);

  // A byte budget keeps the newest node only when two do not fit.
  PDClearJBIG2GlobalsCache();
  cache->size = std::max(globals.size(), Record("two.globals").stream.size());
  EXPECT_EQ(DecodeCached(Record("four.A").stream, globals).code, 0);
  EXPECT_EQ(DecodeCached(Record("two.A").stream, Record("two.globals").stream).code, 0);
  ASSERT_EQ(cache->count, 1u);
  EXPECT_EQ(cache->head->data.length, Record("two.globals").stream.size());
}

}  // namespace
