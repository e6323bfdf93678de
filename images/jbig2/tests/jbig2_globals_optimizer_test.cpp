// The JBIG2Globals optimiser over streams of tools/make_optimizer_fixtures.py: unused global
// symbols become dots and the images still draw their pages (ours and jbig2dec), regions over two
// dictionaries, restriction lists, refused groups that store nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_globals_optimizer.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Store {
  uint32_t image;
  uint32_t globals;
  bool first;
  Bytes newGlobals;
};

// The document the procs see: streams by number, and what the store proc was told.
struct FakeDoc {
  std::map<uint32_t, Bytes> streams;
  std::vector<Store> stores;
  int32_t fetchCode = 0;
};

int32_t Fetch(JBIG2GlobalsOptimizer* o, uint32_t number, bool isGlobals) {
  auto* doc = static_cast<FakeDoc*>(o->clientData);
  if (doc->fetchCode) return doc->fetchCode;
  const Bytes& b = doc->streams.at(number);
  if (isGlobals) return JBIG2ByteBufferPutBytes(o->OldGlobals(), b.data(), uint32_t(b.size()));
  return o->AppendImageData(b.data(), uint32_t(b.size()));
}

void StoreNew(JBIG2GlobalsOptimizer* o, uint32_t image, uint32_t globals, bool first) {
  auto* doc = static_cast<FakeDoc*>(o->clientData);
  Bytes g(o->NewGlobalsLength());
  EXPECT_EQ(o->CopyNewGlobals(g.data()), 0);
  doc->stores.push_back({image, globals, first, g});
}

// Global symbol dictionaries' bitmaps, decoded by ours.
std::vector<std::vector<EncPage>> GlobalSymbols(const Bytes& globals) {
  JBIG2ByteReader r;
  JBIG2ByteReaderInit(&r, globals.data(), globals.size());
  JBIG2SegmentList list{};
  std::vector<std::vector<EncPage>> out;
  EXPECT_EQ(JBIG2ParseSegments(&r, &list), 0);
  for (uint32_t i = 0; i < list.count; ++i) {
    JBIG2Segment* s = list.items[i];
    for (uint32_t k = 0; k < s->referredCount; ++k) s->resolved[s->resolvedCount++] = list.items[k];
    EXPECT_EQ(JBIG2SymbolDictDecode(s), 0);
    std::vector<EncPage> symbols;
    for (uint32_t j = 0; s->symbols && j < s->symbols->count; ++j) {
      const JBIG2Bitmap* b = s->symbols->symbols[j];
      EncPage p = MakeEncPage(b->width, b->height);
      for (uint32_t y = 0; y < b->height; ++y)
        for (uint32_t x = 0; x < b->width; ++x) p.Set(x, y, JBIG2BitmapGetPixel(b, x, y));
      symbols.push_back(p);
    }
    out.push_back(symbols);
  }
  JBIG2SegmentArrayFree(list.items, list.count);
  return out;
}

// The page jbig2dec draws from an embedded image with its globals (empty when it fails).
EncPage Jbig2decWithGlobals(const Bytes& globals, const Bytes& image) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "g.jb2", std::string(globals.begin(), globals.end()));
  lark_testing::WriteFile(dir / "p.jb2", std::string(image.begin(), image.end()));
  std::string out;
  if (lark_testing::RunProcess({"jbig2dec", "-e", "-q", "-t", "pbm", "-o",
                                (dir / "o.pbm").string(), (dir / "g.jb2").string(),
                                (dir / "p.jb2").string()},
                               "", &out) != 0)
    return EncPage();
  return ParsePbm(lark_testing::ReadFile(dir / "o.pbm"));
}

class JBIG2GlobalsOptimizerTest : public JBIG2ThreadTest {
 protected:
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "optimizer", name);
  }
  // Runs every group of the images (globals number 10, images 20, 21, ...).
  int32_t Run(const std::string& globals, const std::vector<std::string>& images,
              std::vector<uint32_t> restriction = {}) {
    doc_.streams[10] = Record(globals).stream;
    JBIG2GlobalsOptimizer o;
    o.clientData = &doc_;
    EXPECT_EQ(o.Start(Fetch, StoreNew), 0);
    if (!restriction.empty()) o.SetRestrictionList(restriction);
    for (size_t i = 0; i < images.size(); ++i) {
      doc_.streams[uint32_t(20 + i)] = Record(images[i]).stream;
      o.AddImage(uint32_t(20 + i), 10);
    }
    const int32_t code = o.OptimizeAll();
    EXPECT_EQ(o.Finish(), 0);
    return code;
  }
  // Each image draws its page with the new globals, in both decoders.
  void ExpectPagesKept(const std::vector<std::string>& images) {
    ASSERT_EQ(doc_.stores.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      const JBIG2PackRecord& r = Record(images[i]);
      const Bytes& g = doc_.stores[i].newGlobals;
      EXPECT_EQ(doc_.stores[i].image, 20 + i);
      EXPECT_EQ(doc_.stores[i].globals, 10u);
      EXPECT_EQ(doc_.stores[i].first, i == 0);
      EXPECT_EQ(g, doc_.stores[0].newGlobals);
      const JBIG2Page ours = JBIG2DecodePage(r.stream, g);
      EXPECT_EQ(ours.code, 0) << images[i];
      EXPECT_TRUE(ours.rows == r.rows) << images[i];
      if (!lark_testing::HaveProgram("jbig2dec")) continue;
      const EncPage theirs = Jbig2decWithGlobals(g, r.stream);
      EXPECT_EQ(theirs.width, r.width) << images[i];
      EXPECT_TRUE(theirs.rows == r.rows) << images[i] << ": jbig2dec";
    }
  }
  std::vector<JBIG2PackRecord> records_;
  FakeDoc doc_;
};

TEST_F(JBIG2GlobalsOptimizerTest, UnusedSymbolsBecomeDotsAndPagesStay) {
  ASSERT_EQ(Run("four.globals", {"four.A", "four.B"}), 0);
  ExpectPagesKept({"four.A", "four.B"});
  const auto before = GlobalSymbols(Record("four.globals").stream);
  const auto after = GlobalSymbols(doc_.stores[0].newGlobals);
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after[0].size(), 4u);
  EXPECT_EQ(after[0][1].width, 1u);
  EXPECT_EQ(after[0][1].height, 1u);
  for (int j : {0, 2, 3}) EXPECT_TRUE(after[0][j].rows == before[0][j].rows) << j;
  // One image alone keeps only its own symbols.
  doc_ = FakeDoc{};
  ASSERT_EQ(Run("four.globals", {"four.B"}), 0);
  ExpectPagesKept({"four.B"});
  const auto alone = GlobalSymbols(doc_.stores[0].newGlobals);
  for (int j : {0, 1, 2}) EXPECT_EQ(alone[0][j].width, 1u) << j;
  EXPECT_EQ(alone[0][3].width, before[0][3].width);
}

TEST_F(JBIG2GlobalsOptimizerTest, RegionOverTwoDictionariesKeepsItsPage) {
  ASSERT_EQ(Run("two.globals", {"two.A"}), 0);
  ExpectPagesKept({"two.A"});
  const auto after = GlobalSymbols(doc_.stores[0].newGlobals);
  ASSERT_EQ(after.size(), 2u);
  // The region uses the second symbol of each dictionary.
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(after[d][0].width, 1u);
    EXPECT_GT(after[d][1].width, 1u);
    EXPECT_EQ(after[d][2].width, 1u);
  }
}

TEST_F(JBIG2GlobalsOptimizerTest, GroupsAndRestrictionList) {
  JBIG2GlobalsOptimizer o;
  o.clientData = &doc_;
  ASSERT_EQ(o.Start(Fetch, StoreNew), 0);
  o.AddImage(20, 10);
  o.AddImage(21, 11);
  o.AddImage(22, 10);
  o.AddImage(20, 10);  // the same image met on another page
  ASSERT_EQ(o.Groups().size(), 2u);
  EXPECT_EQ(o.Groups()[0], (std::vector<uint32_t>{10, 20, 22}));
  EXPECT_EQ(o.OptimizeGroup(2), kJBIG2BadArgument);
  EXPECT_EQ(o.CopyNewGlobals(nullptr), kJBIG2BadArgument);
  ASSERT_EQ(o.Start(Fetch, StoreNew), 0);
  EXPECT_TRUE(o.Groups().empty());
  o.MarkGlobalsSeen(12);
  o.SetRestrictionList({11, 12, 13});
  EXPECT_EQ(o.GetSeenList(), (std::vector<uint32_t>{12, 11, 13}));
  EXPECT_TRUE(o.IsGlobalsSeen(13));
  EXPECT_FALSE(o.IsGlobalsSeen(10));
  o.AddImage(20, 10);
  o.AddImage(21, 11);
  ASSERT_EQ(o.Groups().size(), 1u);
  EXPECT_EQ(o.Groups()[0], (std::vector<uint32_t>{11, 21}));
  EXPECT_EQ(o.Finish(), 0);
  EXPECT_FALSE(o.IsGlobalsSeen(11));
  // Unlisted globals are left alone.
  EXPECT_EQ(Run("four.globals", {"four.A"}, {99}), 0);
  EXPECT_TRUE(doc_.stores.empty());
}

TEST_F(JBIG2GlobalsOptimizerTest, RefusedGroupsStoreNothing) {
  // A tables segment among the globals.
  EXPECT_EQ(Run("tables.globals", {"four.A", "four.B"}), kJBIG2Unsupported);
  EXPECT_TRUE(doc_.stores.empty());
  // A damaged image, then a failed fetch.
  const Bytes& whole = Record("four.A").stream;
  doc_ = FakeDoc{};
  doc_.streams[10] = Record("four.globals").stream;
  doc_.streams[20] = Bytes(whole.begin(), whole.begin() + (whole.size() - 20));
  JBIG2GlobalsOptimizer o;
  o.clientData = &doc_;
  o.Start(Fetch, StoreNew);
  o.AddImage(20, 10);
  EXPECT_EQ(o.OptimizeAll(), kJBIG2Unsupported);
  EXPECT_TRUE(doc_.stores.empty());
  doc_ = FakeDoc{};
  doc_.fetchCode = kJBIG2NoMemory;
  EXPECT_EQ(Run("four.globals", {"four.A"}), kJBIG2NoMemory);
  EXPECT_TRUE(doc_.stores.empty());
}

TEST_F(JBIG2GlobalsOptimizerTest, ImageWithItsOwnDictionaryLeavesTheGlobals) {
  // The global dictionary copied into the image as page segment 0, which its region then uses.
  Bytes own = Record("four.globals").stream;
  own[6] = 1;
  const Bytes& a = Record("four.A").stream;
  own.insert(own.end(), a.begin(), a.end());
  doc_.streams[10] = Record("four.globals").stream;
  doc_.streams[20] = Record("four.B").stream;
  doc_.streams[21] = own;
  JBIG2GlobalsOptimizer o;
  o.clientData = &doc_;
  o.Start(Fetch, StoreNew);
  o.AddImage(20, 10);
  o.AddImage(21, 10);
  EXPECT_EQ(o.OptimizeAll(), 0);
  EXPECT_TRUE(doc_.stores.empty());
  // A reference to a segment nowhere is refused.
  Bytes lost = Record("four.B").stream;
  lost[30 + 6] = 9;  // the region's referred-to number, after the page information
  doc_.streams[20] = lost;
  JBIG2GlobalsOptimizer p;
  p.clientData = &doc_;
  p.Start(Fetch, StoreNew);
  p.AddImage(20, 10);
  EXPECT_EQ(p.OptimizeAll(), kJBIG2NoReferred);
  EXPECT_TRUE(doc_.stores.empty());
}

}  // namespace
