// The page cache: growth and reuse by hit count, use and document counts, validation, page
// ranges, damaged page-tree entries, renumbering after an insertion and the holder; the
// document's cached stream list.
#include <string>
#include <vector>

#include "cos/cos_typed_values.h"
#include "document/pd_page_private.h"
#include "document/pd_stream_cache.h"
#include "document/tests/page_test_env.h"

namespace {

using page_test::PageTest;

// Checks the choice between appending a record and reusing one. With four cached pages a fifth is
// appended; from five on, an unused record is taken over, and another is appended only when all
// are in use.
TEST_F(PageTest, CacheGrowsToFiveThenReusesTheLastUnusedRecordWithFewestHits) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  // Each page is released at once, yet its record stays cached, so the size counts pages that
  // nobody holds.
  for (ASInt32 i = 0; i < 4; ++i) Release(Acquire(doc, i));
  ASSERT_EQ(PDDocGetPageCacheSize(doc), 4);
  Release(Acquire(doc, 4));  // four cached: a fifth appends
  ASSERT_EQ(PDDocGetPageCacheSize(doc), 5);

  // Hits 3, 1, 4, 1, 5: the fourth record (the later of the two with one hit) goes.
  const int hits[5] = {3, 1, 4, 1, 5};
  // Keeps the record addresses, so that a reused record can be recognised later by its pointer.
  PDPage records[5];
  for (ASInt32 i = 0; i < 5; ++i) {
    records[i] = PDDocFindCachedPage(doc, i);
    ASSERT_NE(records[i], nullptr);
    // The acquisitions above have already counted hits. From zero, each acquisition of a cached
    // page adds one, so page 0 ends at 3 and page 4 at 5.
    records[i]->hitCount = 0;
    for (int h = 0; h < hits[i]; ++h) Release(Acquire(doc, i));
    EXPECT_EQ(records[i]->hitCount, hits[i]);
  }
  // The lowest count is 1, held by records 1 and 3. The later one wins the tie, so page 5 gets the
  // address of record 3 and page 3 can no longer be found.
  PDPage sixth = Acquire(doc, 5);
  EXPECT_EQ(sixth, records[3]);
  EXPECT_EQ(PDPageGetNumber(sixth), 5);
  EXPECT_EQ(PDDocGetPageCacheSize(doc), 5);
  EXPECT_EQ(PDDocFindCachedPage(doc, 3), nullptr);
  Release(sixth);

  // All five in use: the next page appends.
  PDPage held[5];
  // Page 3 has to come back here. At its turn pages 0 to 2 are held but the records of pages 4 and
  // 5 are free, so it takes one of them and the size stays 5.
  for (ASInt32 i = 0; i < 5; ++i) held[i] = Acquire(doc, i);
  PDPage extra = Acquire(doc, 6);
  EXPECT_EQ(PDDocGetPageCacheSize(doc), 6);
  Release(extra);
  for (PDPage page : held) Release(page);
}

TEST_F(PageTest, UsesHoldDocumentReferencesAndASecondReleaseRaises) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  // Opening already leaves references on the document, so the test compares differences from this
  // value and not absolute counts.
  const ASInt32 refs = PDDocGetRefCount(doc);
  PDPage page = Acquire(doc, 1);
  PDPage again = Acquire(doc, 1);
  EXPECT_EQ(page, again);
  EXPECT_EQ(page->useCount, 2);
  EXPECT_EQ(PDDocGetRefCount(doc), refs + 2);
  // An added reference counts like another acquisition: the third use brings the third document
  // reference.
  PDPageAddRef(page);
  EXPECT_EQ(PDDocGetRefCount(doc), refs + 3);
  for (int i = 0; i < 3; ++i) Release(page);
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
  // The record is still cached with no uses left, so the extra release raises an error instead of
  // taking the document's count below its starting value. Releasing null raises nothing.
  EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), kPDErrUnlocked);
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
  EXPECT_EQ(RaisedBy([] { PDPageRelease(nullptr); }), 0u);
}

TEST_F(PageTest, HandlesAreValidatedAgainstTheCache) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 0);
  EXPECT_EQ(PDPageValidate(page), 0);
  EXPECT_EQ(PDPageGetDoc(page), doc);
  // An address inside a record is not a handle; only the exact start of a cached record is
  // accepted.
  auto* odd = reinterpret_cast<PDPage>(reinterpret_cast<char*>(page) + 1);
  EXPECT_EQ(RaisedBy([&] { PDPageGetCosObj(odd); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { PDPageGetCosObj(nullptr); }), kASErrBadParm);
  // The copy has the same contents as the valid record but lies outside the cache, so it is the
  // address that decides and not the fields.
  _t_PDPage stranger = *page;
  EXPECT_EQ(RaisedBy([&] { PDPageGetRotate(&stranger); }), kASErrBadParm);
  // The document has seven pages, 0 to 6, so 7 is the first index past the end and -1 the first
  // before the start.
  EXPECT_EQ(RaisedBy([&] { PDDocAcquirePage(doc, 7); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDDocAcquirePage(doc, -1); }), kASErrBadParm);
  Release(page);
}

TEST_F(PageTest, PageRangesNormalise) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  // A code of 0 means that the range is accepted; only then are the wanted bounds compared.
  struct Case {
    ASInt32 first, last;
    ASErrorCode code;
    ASInt32 wantFirst, wantLast;
  };
  // A first of -3 or a last of -2 selects the whole document, 0..6, whatever the other bound is. A
  // first of -1 has no such meaning and is refused, as are a reversed range and a last of 7.
  for (const Case& c : {Case{-3, 2, 0, 0, 6}, Case{0, -2, 0, 0, 6}, Case{2, 4, 0, 2, 4},
                        Case{3, 2, kASErrBadParm, 0, 0}, Case{0, 7, kASErrBadParm, 0, 0},
                        Case{-1, 3, kASErrBadParm, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    ASInt32 first = c.first;
    ASInt32 last = c.last;
    ASInt32 count = 0;
    EXPECT_EQ(RaisedBy([&] { PDDocNormalizePageRange(doc, &first, &last, &count); }), c.code);
    // The count is the document's pages, not those in the range: 2..4 also gives 7. It is set even
    // when the range is refused.
    EXPECT_EQ(count, 7);
    if (c.code == 0) {
      EXPECT_EQ(first, c.wantFirst);
      EXPECT_EQ(last, c.wantLast);
    }
  }
}

TEST_F(PageTest, KidsEntryThatIsAStreamGivesADamagedPageOrAStrictError) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  const ASInt32 refs = PDDocGetRefCount(doc);
  // The strict call comes first because the tolerant one leaves a record in the cache. A strict
  // failure must leave neither a record nor a document reference behind.
  EXPECT_EQ(RaisedBy([&] { PDDocAcquirePageStrict(doc, 6); }), kPDErrBadPageObj);
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
  EXPECT_EQ(PDDocFindCachedPage(doc, 6), nullptr);
  // The tolerant call still answers a page for the same entry, marked as damaged and with a null
  // object for its dictionary.
  PDPage page = Acquire(doc, 6);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->flags & kPDPageDamaged, kPDPageDamaged);
  EXPECT_TRUE(CosObjIsNull(PDPageGetCosObj(page)));
  Release(page);
}

TEST_F(PageTest, RenumberingGivesCachedRecordsTheirNewIndices) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage third = Acquire(doc, 2);
  PDPage fifth = Acquire(doc, 4);
  CosObj thirdDict = PDPageGetCosObj(third);
  // Sets a flag by hand to show below that renumbering clears the flags of a cached record.
  third->flags = kPDPageDamaged;
  ASSERT_EQ(RaisedBy([&] {
              CosDoc cosDoc = PDDocGetCosDoc(doc);
              CosObj fresh = CosNewDict(cosDoc, 1);
              CosDictPut(fresh, ASAtomFromString("Type"), CosNewName(cosDoc, 0, ASAtomFromString("Page")));
              // Inserts straight into the page tree, ahead of all pages. The stored page count and
              // the cached indices are out of date until the next two statements have run.
              PDPageTreeInsertPage(cosDoc, fresh, doc->pageTreeRoot, 0);
              doc->numPages = -1;
              PDDocRenumberCachedPages(doc);
            }),
            0u);
  EXPECT_EQ(PDPageGetNumber(third), 3);
  EXPECT_EQ(PDPageGetNumber(fifth), 5);
  EXPECT_EQ(third->flags, 0u);
  EXPECT_TRUE(CosObjEqual(PDPageGetCosObj(third), thirdDict));
  // Looking up the new index finds the old record, so holders and later callers share one record
  // for the page.
  PDPage again = Acquire(doc, 3);
  EXPECT_EQ(again, third);
  Release(again);
  Release(third);
  Release(fifth);
}

TEST_F(PageTest, FlushedFlagsAreReadBackWhenThePageIsFilledAgain) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 3);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->flags, 0u);
  page->flags = kPDPageDamaged;
  // The flush drops only unused pages, so the page has to be released first for its record to go.
  Release(page);
  EXPECT_EQ(RaisedBy([&] { PDDocFlushUnusedPages(doc); }), 0u);
  EXPECT_EQ(PDDocFindCachedPage(doc, 3), nullptr);
  // The document keeps the flags after the record is gone; the next acquisition fills its new
  // record from them.
  EXPECT_EQ(PDDocStoredPageFlags(doc, 3), kPDPageDamaged);
  PDPage again = Acquire(doc, 3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->flags, kPDPageDamaged);
  // Clearing the flags also clears the document's stored copy, so a later refill does not bring
  // the damage mark back.
  PDPageClearFlags(again);
  EXPECT_EQ(PDDocStoredPageFlags(doc, 3), 0u);
  Release(again);
}

TEST_F(PageTest, HolderReleasesItsPageOnce) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  const ASInt32 refs = PDDocGetRefCount(doc);
  {
    PDPageRef ref(doc, 1);
    ASSERT_NE(ref.Get(), nullptr);
    EXPECT_EQ(PDDocGetRefCount(doc), refs + 1);
    // An early release empties the holder, so its destructor has nothing left to release at the
    // end of the block. A second release would upset the counts checked below.
    ref.Release();
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(PDDocGetRefCount(doc), refs);
  }
  {
    PDPageRef ref(doc, 2);
    EXPECT_EQ(PDDocGetRefCount(doc), refs + 1);
  }
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
}

// The constants are fixed at compile time, so they work only if the atom table gives each name the
// same number.
TEST_F(PageTest, PredefinedAtomsHaveTheirFixedNumbers) {
  const std::pair<const char*, ASAtom> atoms[] = {
      {"Parent", kPDAtomParent},     {"BBox", kPDAtomBBox},         {"Rotate", kPDAtomRotate},
      {"MediaBox", kPDAtomMediaBox}, {"CropBox", kPDAtomCropBox},   {"BleedBox", kPDAtomBleedBox},
      {"TrimBox", kPDAtomTrimBox},   {"ArtBox", kPDAtomArtBox},     {"Resources", kPDAtomResources},
      {"Tabs", kPDAtomTabs},         {"UserUnit", kPDAtomUserUnit}};
  for (const auto& [name, atom] : atoms) EXPECT_EQ(ASAtomFromString(name), atom) << name;
}

TEST_F(PageTest, BoxesAreReloadedAndRenormalisedAcrossTheCache) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 3);  // 612 x 792, unrotated
  ASSERT_NE(page, nullptr);
  doc->extraRotation = 90;
  // Changing the extra rotation alone does not touch boxes already cached; this call applies it,
  // and the held page turns from 612 x 792 to 792 x 612.
  ASSERT_EQ(RaisedBy([&] { PDDocRenormalizePageBoxes(doc); }), 0u);
  ASFixed width = 0;
  ASFixed height = 0;
  PDPageGetSize(page, &width, &height);
  EXPECT_EQ(width, 792 * fixedOne);
  EXPECT_EQ(height, 612 * fixedOne);
  doc->extraRotation = 0;

  CosObj dict = PDPageGetCosObj(page);
  // The order is left, top, right, bottom, so the box is 200 wide and 100 high. The extra rotation
  // is back at 0 by now, so the sides are not swapped.
  const ASFixedRect box{0, 100 * fixedOne, 200 * fixedOne, 0};
  CosDictPutRect(PDDocGetCosDoc(doc), dict, ASAtomFromString("MediaBox"), &box);
  ASSERT_EQ(RaisedBy([&] { PDDocReloadPageBoxes(doc, dict); }), 0u);
  PDPageGetSize(page, &width, &height);
  EXPECT_EQ(width, 200 * fixedOne);
  EXPECT_EQ(height, 100 * fixedOne);
  Release(page);
}

// What a document's cached stream entries were asked, by object number.
std::vector<std::string> gStreamCalls;
// The two recorders write into one list, so the order of calls across both hooks can be compared.
void NoteStreamPurge(CosObj object) { gStreamCalls.push_back("purge " + std::to_string(object.value)); }
void NoteStreamDestroy(CosObj object) {
  gStreamCalls.push_back("destroy " + std::to_string(object.value));
}

TEST_F(PageTest, TheStreamCacheComesWithTheDocumentAndIsEmptiedByItsDestruction) {
  gStreamCalls.clear();
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  PDStreamCache* cache = PDDocGetStreamCache(doc);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->entries.empty());
  cache->purge = &NoteStreamPurge;
  cache->destroy = &NoteStreamDestroy;
  for (ASUns32 value : {1u, 2u}) {
    auto* entry = new PDStreamCacheEntry;
    // Only the object number is filled in, since that is all the recorders read.
    entry->object.value = value;
    entry->inUse = true;
    entry->buffers[0] = ASMalloc(16);
    cache->entries.push_back(entry);
  }
  // Memory pressure and page deletion keep what is in use.
  PDDocPurgeStreamCache(doc, 0);
  // The hooks run from the last entry to the first. Both entries are asked to purge, but being in
  // use they stay in the cache.
  EXPECT_EQ(cache->entries.size(), 2u);
  EXPECT_EQ(gStreamCalls, (std::vector<std::string>{"purge 2", "purge 1"}));
  // The destruction marks everything unused first.
  gStreamCalls.clear();
  // The test closes the document itself, so it leaves the fixture's list first and is not closed a
  // second time from there.
  std::erase(open_, doc);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  // Closing asks each entry to purge once more and does not call the destroy hook. The cache
  // pointer must not be used after this.
  EXPECT_EQ(gStreamCalls, (std::vector<std::string>{"purge 2", "purge 1"}));
  EXPECT_FALSE(PDDocPurgeStreamEntries(nullptr, 0));
}

}  // namespace
