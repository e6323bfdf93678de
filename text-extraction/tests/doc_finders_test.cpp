// The document's shared finders, word walks over pages, and how slot finders follow page changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_page_delete.h"
#include "text-extraction/pd_text_services.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

// A replaced page walk puts a single word on every page read, so the results depend on page
// numbers and use counts and not on page content. Record notes each visit in the Visit passed as
// client data, and can stop the walk or raise from inside it. The slot tests read doc->wordFinders
// directly and set useCount by hand to make a finder look busy, so they must put it back to zero
// before the finder is wanted idle again.
constexpr ASErrorCode kDocFinderBadParm = 0x40000003;

// Every page read shows one word.
void OneWordWalk(PDPage, PDWalkTextProc, void* clientData, ASInt32, ASInt32,
                 PDWalkMarkedContentProc) {
  // The walk's client data is the finder being filled, so the record goes straight into its word
  // list.
  auto* finder = static_cast<PDWordFinder>(clientData);
  PDWordRec word{};
  word.wordNumber = 0;
  word.viewIndex = -1;
  ASPtrArrayAddNew(finder->words, &word);
}

class DocFindersTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    if (IsSkipped()) return;
    PDWordFinderSetPageWalk(&OneWordWalk);
  }
};

// The two vectors grow together, one entry a visit. The use count is taken during the visit
// because it shows whether the list is held while the procedure runs. A stopAfter of -1 matches no
// count, so the walk goes on.
struct Visit {
  std::vector<ASInt32> pages;
  std::vector<ASInt32> useCounts;
  int stopAfter = -1;  // answer false on that visit
  bool raise = false;
};

// The visit is noted before the raise, so a raising row still expects page 0 in its list.
ASBool Record(PDWordFinder finder, PDWord word, ASInt32 page, void* data) {
  auto* v = static_cast<Visit*>(data);
  EXPECT_NE(word, nullptr);
  v->pages.push_back(page);
  v->useCounts.push_back(finder->useCount);
  if (v->raise) ASRaise(kDocFinderBadParm);
  return static_cast<int>(v->pages.size()) != v->stopAfter;
}

TEST_F(DocFindersTest, WalksVisitEveryPageInOrderAndAlwaysReleaseTheList) {
  PDDoc doc = Open("three.pdf");
  ASSERT_NE(doc, nullptr);
  PDWordFinder finder = New(doc, 3);
  ASSERT_NE(finder, nullptr);
  // Page -3 walks the whole document, and a plain number walks that page alone. The file has pages
  // 0 to 2, so 3 is one past the end; it and -2 raise before any visit.
  const struct {
    ASInt32 page;
    int stopAfter;
    bool raise;
    ASErrorCode code;
    ASBool result;
    std::vector<ASInt32> pages;
  } cases[] = {
      {-3, -1, false, 0, true, {0, 1, 2}},
      {1, -1, false, 0, true, {1}},
      {-3, 1, false, 0, false, {0}},
      // What the procedure raises reaches the caller once the list is released.
      {-3, -1, true, kDocFinderBadParm, false, {0}},
      {3, -1, false, kDocFinderBadParm, false, {}},
      {-2, -1, false, kDocFinderBadParm, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Visit v;
    v.stopAfter = c.stopAfter;
    v.raise = c.raise;
    // A raise leaves the assignment undone, so this false is the value the raising rows compare
    // with.
    ASBool result = false;
    EXPECT_EQ(RaisedBy([&] { result = PDWordFinderForEachWord(finder, c.page, &Record, &v); }),
              c.code);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(v.pages, c.pages);
    // The list is held once during each visit and given back afterwards, also when the walk was
    // stopped or the procedure raised.
    for (ASInt32 uses : v.useCounts) EXPECT_EQ(uses, 1);
    EXPECT_EQ(finder->useCount, 0);
  }
  Visit v;
  // A missing procedure or finder gives false without raising, unlike a bad page number.
  EXPECT_FALSE(PDWordFinderForEachWord(finder, -3, nullptr, &v));
  EXPECT_FALSE(PDWordFinderForEachWord(nullptr, -3, &Record, &v));
  // The walk's table entry is the walk.
  EXPECT_EQ(PDWordFinderPDModelEntry(235), reinterpret_cast<ASFuncTableProc>(&PDWordFinderForEachWord));
}

// An encoding record that counts its destruction.
int gRecordsFreed = 0;
// The base destructor is virtual, so deleting the record through the document's base pointer is
// counted here as well.
struct CountedEncodingRecord : PDDocEncodingRecord {
  ~CountedEncodingRecord() override { ++gRecordsFreed; }
};

TEST_F(DocFindersTest, TheEncodingRecordGoesAtItsLastUseOrWithTheDocument) {
  gRecordsFreed = 0;
  PDDoc doc = Open("three.pdf");
  ASSERT_NE(doc, nullptr);
  auto* record = new CountedEncodingRecord;
  // With two uses, the first release only lowers the count. The second deletes the record and
  // clears the document's pointer, so a third finds nothing to release and raises.
  record->useCount = 2;
  doc->encodingRecord = record;
  EXPECT_EQ(RaisedBy([&] { PDDocEncodingRecordRelease(doc); }), 0u);
  EXPECT_EQ(doc->encodingRecord, record);
  EXPECT_EQ(gRecordsFreed, 0);
  EXPECT_EQ(RaisedBy([&] { PDDocEncodingRecordRelease(doc); }), 0u);
  EXPECT_EQ(doc->encodingRecord, nullptr);
  EXPECT_EQ(gRecordsFreed, 1);
  EXPECT_EQ(RaisedBy([&] { PDDocEncodingRecordRelease(doc); }), kDocFinderBadParm);
  EXPECT_EQ(RaisedBy([] { PDDocEncodingRecordRelease(nullptr); }), kDocFinderBadParm);
  // A record still in use when the document closes goes with it.
  doc->encodingRecord = new CountedEncodingRecord;
  // The test closes this document itself, so it is first taken off the fixture's list, which would
  // otherwise still hold a closed document.
  std::erase(docs_, doc);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  EXPECT_EQ(gRecordsFreed, 2);
}

TEST_F(DocFindersTest, SharedFindersLiveInTheSlotsUntilTheDocumentCloses) {
  PDDoc doc = Open("three.pdf");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(PDDocGetSharedWordFinder(nullptr, 0), nullptr);
  PDWordFinder shared = PDDocGetSharedWordFinder(doc, 0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(PDDocGetSharedWordFinder(doc, 0), shared);
  EXPECT_EQ(PDDocGetSharedWordFinder(doc, 3), shared);  // the default version
  EXPECT_EQ(shared->outputMode, kWXEOutputHost);
  PDWordFinder unicode = PDDocGetSharedUnicodeWordFinder(doc, 0);
  ASSERT_NE(unicode, nullptr);
  EXPECT_NE(unicode, shared);
  EXPECT_EQ(unicode->outputMode, kWXEOutputUnicode);

  // Another version: none while the finder is in use, else a new one takes the slot.
  shared->useCount = 1;
  // A refused request must leave the slot as it was, so the finder in use stays valid for whoever
  // holds it.
  EXPECT_EQ(PDDocGetSharedWordFinder(doc, 2), nullptr);
  EXPECT_EQ(doc->wordFinders[1], shared);
  shared->useCount = 0;
  // The slot now belongs to the new finder, and the old pointer must not be used after this call.
  PDWordFinder two = PDDocGetSharedWordFinder(doc, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(PDWordFinderGetVersion(two), 2);
  EXPECT_EQ(doc->wordFinders[1], two);
  two->useCount = 1;
  EXPECT_EQ(PDDocGetSharedWordFinder(doc, 4), nullptr);
  two->useCount = 0;
  PDWordFinder four = PDDocGetSharedWordFinder(doc, 4);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(doc->wordFinders[1], four);

  // Disposing a slot finder leaves it working; closing the document frees it (ASan).
  PDWordFinderDispose(four);
  ASInt32 count = 0;
  EXPECT_EQ(Acquire(four, 0, &count), 0u);
  EXPECT_EQ(count, 1);
  PDWordFinderReleasePageWords(four, 0);
  EXPECT_EQ(PDWordFinderPDModelEntry(99),
            reinterpret_cast<ASFuncTableProc>(&PDDocGetSharedWordFinder));
}

TEST_F(DocFindersTest, SlotFindersFollowPageChanges) {
  PDDoc doc = Open("three.pdf");
  ASSERT_NE(doc, nullptr);
  PDWordFinder f = PDDocGetSharedWordFinder(doc, 0);
  ASSERT_NE(f, nullptr);
  // Each row starts with page 5 cached. Kind 0 with range 0..1 moves it up by two to 7, and kind 1
  // with that range moves it down to 3. A kind 1 range that covers page 5 frees the list, and one
  // after it changes nothing. The last two rows repeat the covering range with an error code and
  // with a finder in use, and both keep the list.
  const struct {
    ASInt32 kind, first, last;
    ASErrorCode error;
    ASInt32 uses;
    ASInt32 expected;  // -1: the list is freed
  } cases[] = {
      {0, 0, 1, 0, 0, 7},  {0, 6, 6, 0, 0, 5},  {1, 3, 5, 0, 0, -1}, {1, 6, 8, 0, 0, 5},
      {1, 0, 1, 0, 0, 3},  {4, 5, 5, 0, 0, 5},  {8, 5, 5, 0, 0, -1}, {5, 2, 4, 0, 0, 5},
      {3, 4, 6, 0, 0, -1}, {1, 3, 5, 0x40000001, 0, 5},            {1, 3, 5, 0, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.first) + ".." +
                 std::to_string(c.last));
    // The list left by the previous row is freed before the pointer is overwritten. An empty array
    // is enough, since only its presence and its page number are checked.
    PDWordFinderFreePageList(f);
    f->words = ASPtrArrayNew(sizeof(PDWordRec), 16);
    f->cachedPage = 5;
    f->useCount = c.uses;
    PDDocWordFindersUpdate(doc, c.kind, c.first, c.last, c.error, 0);
    EXPECT_EQ(f->cachedPage, c.expected);
    EXPECT_EQ(f->words == nullptr, c.expected < 0);
    // The row with a use count of 1 must not leave the finder busy for the steps that follow.
    f->useCount = 0;
  }
  PDWordFinderFreePageList(f);

  // Deleting pages through the document model reaches the hook.
  ASInt32 count = 0;
  // Page 2 is read and released first, since a finder in use would not follow the change. Deleting
  // page 0 moves the cached page from 2 to 1, and deleting page 1 then removes the cached page
  // itself.
  ASSERT_EQ(Acquire(f, 2, &count), 0u);
  PDWordFinderReleasePageWords(f, 2);
  ASSERT_EQ(RaisedBy([&] { PDDocDeletePages(doc, 0, 0, nullptr, nullptr); }), 0u);
  EXPECT_EQ(f->cachedPage, 1);
  ASSERT_EQ(RaisedBy([&] { PDDocDeletePages(doc, 1, 1, nullptr, nullptr); }), 0u);
  EXPECT_EQ(f->cachedPage, -1);
}

}  // namespace
}  // namespace finder_test
