// Image cache keys and chains, and the font binding's per-thread registries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_font_binding.h"
#include "document/pd_image_keys.h"
#include "support/core/tests/thread_env.h"

namespace {

// Makes an indirect dictionary reference without any document behind it. That is enough for keys,
// which are built from the identifier; the object is never looked up.
CosObj Indirect(ASUns32 index, ASUns32 slot) {
  CosObj obj{};
  obj.kind = CosDict;
  obj.indirect = 1;
  obj.value = CosMakeIdentifier(index, true, slot);
  return obj;
}

// ---- Image cache keys ----

TEST(SpotsImageKeys, KeysOfOneImageDifferingInFlagShareABucket) {
  ICKey a{}, b{};
  ICKeyInit(&a, Indirect(5, 0), 7, 1);
  ICKeyInit(&b, Indirect(5, 0), 7, 2);
  // The object's index, 5, shows in the low bits of the hash.
  EXPECT_EQ(a.hash, 0x00900005u);
  EXPECT_EQ(a.bucket, 20u);
  EXPECT_EQ(a.bucket, b.bucket);
  // Sharing a bucket does not make keys equal, so a lookup in a chain has to compare with
  // ICKeyEqual as well.
  EXPECT_FALSE(ICKeyEqual(a, b));
  ICKey c{};
  // From here c starts equal to a, then differs in one part at a time: 8 instead of 7, then object
  // 6 instead of 5.
  ICKeyInit(&c, Indirect(5, 0), 7, 1);
  EXPECT_TRUE(ICKeyEqual(a, c));
  ICKeyInit(&c, Indirect(5, 0), 8, 1);
  EXPECT_FALSE(ICKeyEqual(a, c));
  ICKeyInit(&c, Indirect(6, 0), 7, 1);
  EXPECT_FALSE(ICKeyEqual(a, c));
}

// Both counters rise in destructors, so they also prove that the chains are deleted through the
// base classes' virtual destructors.
int gItemsDeleted = 0;
class CountedItem : public ICItemPair {
 public:
  ~CountedItem() override { ++gItemsDeleted; }
};
int gListsDeleted = 0;
class CountedList : public ICListPair {
 public:
  ~CountedList() override { ++gListsDeleted; }
};

class SpotsImageCacheTest : public SupportThreadTest {};

TEST_F(SpotsImageCacheTest, ClearingFreesEveryChainAndZeroesTheTable) {
  ImageCacheTable table;
  ImageCacheClearAll(&table);
  for (ICListPair* head : table.buckets) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(table.bytes[0], 0u);
  EXPECT_EQ(table.bytes[1], 0u);

  // The counters are global and would otherwise carry over when the test is repeated in one
  // process.
  gItemsDeleted = gListsDeleted = 0;
  // Two keys in bucket 20 (three items between them) and one in bucket 0.
  for (ASUns32 bucket : {20u, 20u, 0u}) {
    auto* list = new CountedList;
    // New lists go in at the head, so bucket 20 ends up as a chain of two.
    list->next = table.buckets[bucket];
    table.buckets[bucket] = list;
  }
  // The list with a successor gets one item and the last gets two, three in all. The list in
  // bucket 0 stays without items, so an empty list must be freed too.
  for (ICListPair* list = table.buckets[20]; list; list = list->next)
    for (int i = 0; i < (list->next ? 1 : 2); ++i) {
      auto* item = new CountedItem;
      item->next = list->items;
      list->items = item;
    }
  // These totals are set by hand and match no item; the clear must bring them to zero all the
  // same.
  table.bytes[0] = 4096;
  table.bytes[1] = 100;
  ImageCacheClearAll(&table);
  EXPECT_EQ(gListsDeleted, 3);
  EXPECT_EQ(gItemsDeleted, 3);
  for (ICListPair* head : table.buckets) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(table.bytes[0], 0u);
  EXPECT_EQ(table.bytes[1], 0u);
}

// ---- Font binding registries ----

class SpotsFontBindingTest : public SupportThreadTest {
 protected:
  void SetUp() override { PDFontBindingThreadStart(); }
  void TearDown() override {
    // The binding stops first, while the thread context that holds its state still exists.
    PDFontBindingThreadStop();
    SupportThreadTest::TearDown();
  }
  DocFontEmitterThreadState& State() { return *ASThreadContextOrRaise().docFontEmitter; }
};

// Points at a vector inside the running test, which must set it back to null before that vector
// goes. While it is null, releases are simply not recorded.
std::vector<int>* gReleased = nullptr;
void ReleaseData(void* handle) {
  // The handle is the tag number itself cast to a pointer and is never dereferenced.
  if (gReleased) gReleased->push_back(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
}
const NamedFontDataProcs kDataProcs = {ReleaseData};
// The result is handed to a font record, and its release then reports the tag through ReleaseData.
NamedFontData* Data(int tag) {
  auto* data = new NamedFontData;
  data->procs = &kDataProcs;
  data->handle = reinterpret_cast<void*>(static_cast<intptr_t>(tag));
  return data;
}

TEST_F(SpotsFontBindingTest, ObjectTableBucketsAndEntries) {
  FontObjKey one{1, 0x00900005, Indirect(5, 0)};
  FontObjKey two{2, 0x00900005, Indirect(5, 0)};
  // The first field counts in the bucket: for the same hash and object, 1 lands in 17 and 2 in 25.
  EXPECT_EQ(FontObjKeyBucket(one, kFontObjTableBuckets), 17);
  EXPECT_EQ(FontObjKeyBucket(two, kFontObjTableBuckets), 25);

  int objectA = 0, objectB = 0;
  // Add returns the new entry, so its use count can be set in place. The objects are locals; the
  // table only holds their addresses.
  FontObjTableAdd(one, &objectA)->useCount = 3;
  FontObjTableAdd(two, &objectB);
  ASSERT_NE(FontObjTableFind(one), nullptr);
  EXPECT_EQ(FontObjTableFind(one)->object, &objectA);
  EXPECT_EQ(FontObjTableFind(one)->useCount, 3);
  EXPECT_EQ(FontObjTableFind(two)->object, &objectB);
  FontObjTableRemove(one);
  EXPECT_EQ(FontObjTableFind(one), nullptr);
  EXPECT_NE(FontObjTableFind(two), nullptr);
}

TEST_F(SpotsFontBindingTest, StreamRecordsAreTakenOutOrFreed) {
  for (int i = 0; i < 3; ++i) FontStreamRecAdd(new PDFontStreamRec);
  auto* kept = static_cast<PDFontStreamRec*>(ASListGetItem(State().streamRecs, 1));
  // With false the record leaves the list but is not freed, so the pointer fetched beforehand is
  // deleted by hand. With true the removal frees it.
  FontStreamRecRemove(1, false);
  EXPECT_EQ(FontStreamRecCount(), 2);
  delete kept;
  FontStreamRecRemove(0, true);
  FontStreamRecRemove(5, true);  // out of range: nothing
  EXPECT_EQ(FontStreamRecCount(), 1);
}

TEST_F(SpotsFontBindingTest, NamesAreCutTo127AndFoundNewestFirst) {
  const std::string longName(200, 'F');
  NamedFontRec* record = NamedFontRecAdd(longName.c_str(), nullptr);
  EXPECT_EQ(std::string(record->name), longName.substr(0, 127));
  EXPECT_EQ(record->useCount, 1);
  NamedFontRec* newer = NamedFontRecAdd("Times", nullptr);
  NamedFontRec* newest = NamedFontRecAdd("Times", nullptr);
  EXPECT_NE(newer, newest);
  // Adding a name twice makes two records, and the later one hides the earlier.
  EXPECT_EQ(NamedFontRecFind("Times"), newest);
  // Only the stored name is cut, not the one searched for, so a caller with a long name must cut
  // it to 127 characters first.
  EXPECT_EQ(NamedFontRecFind(longName.c_str()), nullptr);
  EXPECT_EQ(NamedFontRecFind(longName.substr(0, 127).c_str()), record);
  while (NamedFontRecCount()) NamedFontRecRemove(0, true);
}

TEST_F(SpotsFontBindingTest, PurgeSparesTheNewestAndReleasesOldestFirst) {
  std::vector<int> released;
  gReleased = &released;
  // Only the newest holds data: nothing to give back.
  NamedFontRecAdd("A", nullptr);
  NamedFontRecAdd("B", nullptr);
  NamedFontRecAdd("C", Data(3));
  EXPECT_EQ(NamedFontRecPurge(1000, nullptr), 0);
  while (NamedFontRecCount()) NamedFontRecRemove(0, true);
  EXPECT_EQ(released, std::vector<int>{3});

  released.clear();
  NamedFontRecAdd("A", Data(1));
  NamedFontRecAdd("B", Data(2));
  NamedFontRecAdd("C", Data(3));
  // Each call takes the data of one record, the oldest that still has some: A, then B. The third
  // finds data only in C, the newest, and answers 0.
  EXPECT_EQ(NamedFontRecPurge(1000, nullptr), 1);
  EXPECT_EQ(NamedFontRecFind("A")->data, nullptr);
  EXPECT_EQ(NamedFontRecPurge(1000, nullptr), 1);
  EXPECT_EQ(NamedFontRecPurge(1000, nullptr), 0);
  EXPECT_EQ(released, (std::vector<int>{1, 2}));
  EXPECT_EQ(NamedFontRecCount(), 3);  // records stay
  while (NamedFontRecCount()) NamedFontRecRemove(0, true);
  // Removing the records releases C's data; A and B have none left, so no tag appears twice.
  EXPECT_EQ(released, (std::vector<int>{1, 2, 3}));
  gReleased = nullptr;
}

TEST_F(SpotsFontBindingTest, PurgeProcedureFollowsTheListBeingEmpty) {
  std::vector<int> released;
  gReleased = &released;
  // The purge procedure is registered when the first record arrives and withdrawn when the last
  // one leaves, so the count goes 0, 1, 1 and back to 0.
  EXPECT_EQ(State().purgeRegistrations, 0);
  NamedFontRecAdd("old", Data(1));
  EXPECT_EQ(State().purgeRegistrations, 1);
  NamedFontRecAdd("new", nullptr);
  EXPECT_EQ(State().purgeRegistrations, 1);
  // The allocator reaches it: the old record's data goes.
  EXPECT_EQ(ASMemPurge(1000), 1);
  EXPECT_EQ(released, std::vector<int>{1});
  NamedFontRecRemove(1, true);
  EXPECT_EQ(State().purgeRegistrations, 1);
  // The record has to be found before it is taken out, since afterwards only this pointer leads to
  // it and it must be freed by hand.
  NamedFontRec* last = NamedFontRecFind("new");
  NamedFontRecRemove(0, false);
  EXPECT_EQ(State().purgeRegistrations, 0);
  NamedFontRecFree(last);
  gReleased = nullptr;
}

TEST_F(SpotsFontBindingTest, WriterKeepsAGoodRunAndDeletesAFailedOne) {
  const FontTempWriterProcs& w = FontTempWriterGetProcs();
  ASSERT_TRUE(w.open());
  EXPECT_TRUE(w.write("%!PS-AdobeFont", 14));
  EXPECT_TRUE(w.write("-1.0", 4));
  // An empty write succeeds even with a null pointer and adds nothing: 14 + 4 + 0 = 18 bytes.
  EXPECT_TRUE(w.write(nullptr, 0));
  EXPECT_TRUE(w.close(true));
  EXPECT_EQ(FontTempWriterBytes(), 18);
  // Taking the file makes the caller responsible for it, hence the close and removal below.
  ASFile file = FontTempWriterTakeFile();
  ASSERT_NE(file, nullptr);
  char back[32] = {};
  // Writing left the position at the end, so it must go back to 0 before the read. The zeroed
  // buffer ends the 18 characters with a null.
  ASFileSetPos(file, 0);
  EXPECT_EQ(ASFileRead(file, back, sizeof back), 18);
  EXPECT_EQ(std::string(back), "%!PS-AdobeFont-1.0");
  ASFileCloseRemove(file);

  ASSERT_TRUE(w.open());
  ASFile failing = State().file;
  // The path is copied while the file is still open, because closing a failed run deletes the
  // file. The reopening below then has to fail.
  ASPathName path = ASFileCopyPathName(failing);
  EXPECT_TRUE(w.write("abc", 3));
  EXPECT_TRUE(w.close(false));
  EXPECT_EQ(FontTempWriterTakeFile(), nullptr);
  ASFile reopened = nullptr;
  EXPECT_NE(ASFileSysOpenFile(ASGetRamFileSys(), path, kASFileModeRead, &reopened), 0u);
  ASFileSysReleasePathName(ASGetRamFileSys(), path);
}

TEST_F(SpotsFontBindingTest, ShortWriteAnswersFalse) {
  const FontTempWriterProcs& w = FontTempWriterGetProcs();
  ASSERT_TRUE(w.open());
  // Past the in-memory file system's largest file nothing is written.
  ASFileSetPos64(State().file, ASFilePos64{1} << 32);
  EXPECT_FALSE(w.write("abc", 3));
  // A refused write leaves the byte count alone.
  EXPECT_EQ(FontTempWriterBytes(), 0);
  EXPECT_TRUE(w.close(false));
}

// Whatever the binding leaves behind goes with the thread: the support layer's stop must find
// every block given back.
class SpotsFontBindingThreadStopTest : public SupportThreadTest {};

TEST_F(SpotsFontBindingThreadStopTest, TheThreadsStopFreesWhatIsLeft) {
  PDFontBindingThreadStart();
  // One of each kind is left behind on purpose: a record with data and one without, a stream
  // record, a table entry and an open temporary file. Nothing is recorded for the data's release,
  // as gReleased is null here.
  NamedFontRecAdd("A", Data(1));
  NamedFontRecAdd("B", nullptr);
  FontStreamRecAdd(new PDFontStreamRec);
  FontObjKey key{1, 5, Indirect(5, 0)};
  FontObjTableAdd(key, nullptr);
  ASSERT_TRUE(FontTempWriterOpen());
  EXPECT_TRUE(FontTempWriterWrite("data", 4));
  EXPECT_NE(ASThreadContextOrRaise().docFontEmitter, nullptr);
}

}  // namespace
