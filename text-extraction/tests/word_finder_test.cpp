// The word finder's record and page lists: creation and versions, acquisition, reuse, release,
// errors, memory pressure, disposal, the creator heuristic, ActualText spans, and the permission
// check in front of the list readers of the client table.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "document/pd_page.h"
#include "frame/tables/frame_tables.h"
#include "support/core/as_dates.h"
#include "text-extraction/tests/finder_env.h"

// Read-ahead is faked for the creator heuristic: the finder asks the document through this.
static bool gReadingAhead = false;
extern "C" ASBool __real__Z16PDDocIsReadAheadP8_t_PDDoc(PDDoc doc);
extern "C" ASBool __wrap__Z16PDDocIsReadAheadP8_t_PDDoc(PDDoc doc) {
  return gReadingAhead ? 1 : __real__Z16PDDocIsReadAheadP8_t_PDDoc(doc);
}

namespace finder_test {
namespace {

constexpr ASErrorCode kBadParm = 0x40000003;

TEST(WordFinderLayout, TheConfigurationKeepsItsSixteenBitOptionsWhereOthersQuoteThem) {
  EXPECT_EQ(offsetof(PDWordFinderConfigRec, noStructure), 4u);
  EXPECT_EQ(offsetof(PDWordFinderConfigRec, noOrderedTable), 6u);
  EXPECT_EQ(offsetof(PDWordFinderConfigRec, pageContentOnly), 20u);
  EXPECT_EQ(offsetof(PDWordFinderConfigRec, noStyles), 28u);
  // Pointers are native: the record that was 52 bytes with 32-bit pointers is 64 here.
  EXPECT_EQ(sizeof(PDWordFinderConfigRec), 64u);
  EXPECT_EQ(offsetof(PDWordFinderRec, doc), 8u);
}

TEST_F(FinderTest, VersionZeroIsTheDocumentsDefaultAndBadVersionsLeaveNothing) {
  const struct {
    const char* file;  // null: no document
    ASInt16 version;
    ASInt16 expected;
  } cases[] = {
      {"plain.pdf", 0, 3}, {"tagged.pdf", 0, 4}, {nullptr, 0, 4},
      {"unmarked.pdf", 0, 3}, {"plain.pdf", 2, 2},
  };
  for (const auto& c : cases) {
    PDDoc doc = c.file ? Open(c.file) : nullptr;
    PDWordFinder finder = New(doc, c.version);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(PDWordFinderGetVersion(finder), c.expected) << (c.file ? c.file : "none");
  }
  // A sentinel at the end of the purge chain is reached only if nothing before it frees; a
  // procedure left by a failed creation would be called on a freed record (ASan).
  static int sentinelCalls = 0;
  sentinelCalls = 0;
  auto sentinel = [](ASSize, void*) -> ASInt32 {
    ++sentinelCalls;
    return 0;
  };
  for (ASInt16 version : {5, -1}) {
    PDWordFinder finder = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                finder = PDWordFinderNew(nullptr, TestCharTypes(), TestVector(), nullptr, version,
                                         0, nullptr);
              }),
              kBadParm);
    EXPECT_EQ(finder, nullptr);
  }
  EXPECT_EQ(RaisedBy([&] { PDWordFinderNewWithConfig(nullptr, 5, 1, nullptr); }), kBadParm);
  ASMemRegisterPurgeProc(sentinel, nullptr, 1);
  while (ASMemPurge(1)) {
  }
  ASMemUnregisterPurgeProc(sentinel, nullptr);
  EXPECT_EQ(sentinelCalls, 1);
}

TEST_F(FinderTest, CreationFlagsCannotClaimTheCallersTables) {
  // The caller's tables are static: a finder that took the ownership bits would free them (ASan).
  PDWordFinder finder = New(nullptr, 3, 0x3014);
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(finder->creationFlags, 0x3014u);
  EXPECT_EQ(finder->stateFlags, 0x4u);
  EXPECT_EQ(finder->charTypeTable, TestCharTypes());
  PDWordFinderDispose(finder);
  Forget(finder);
}

TEST_F(FinderTest, VersionsChangeOnlyOnAnIdleFinderWithoutAList) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  const struct {
    ASInt16 version, sub, expectVersion, expectSub;
  } cases[] = {{2, 7, 2, 3}, {9, 1, 4, 0}, {0, 5, 4, 0}, {1, 9, 1, 9}, {3, 2, 3, 2}};
  for (const auto& c : cases) {
    PDWordFinderSetVersions(finder, c.version, c.sub);
    ASInt16 version = -1, sub = -1;
    PDWordFinderGetVersions(finder, &version, &sub);
    EXPECT_EQ(version, c.expectVersion) << c.version << "," << c.sub;
    EXPECT_EQ(sub, c.expectSub) << c.version << "," << c.sub;
  }
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  PDWordFinderSetVersions(finder, 1, 0);
  EXPECT_EQ(PDWordFinderGetVersion(finder), 3);
  PDWordFinderReleasePageWords(finder, 0);
  // Idle, but a list is cached.
  PDWordFinderSetVersions(finder, 1, 0);
  EXPECT_EQ(PDWordFinderGetVersion(finder), 3);
  ASInt16 version = 0, sub = -1;
  PDWordFinderGetVersions(nullptr, &version, &sub);
  EXPECT_EQ(version, 4);
  EXPECT_EQ(sub, 0);
}

TEST_F(FinderTest, AcquisitionsNestOnTheCachedPageAndAnotherPageReplacesTheList) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(gScript.plays, 1);
  EXPECT_EQ(finder->useCount, 2);
  EXPECT_EQ(gScript.parts, 0);
  EXPECT_EQ(RaisedBy([&] { PDWordFinderReleasePageWords(finder, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDWordFinderReleasePageWords(finder, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDWordFinderReleasePageWords(finder, 0); }), 0x40000005u);
  EXPECT_EQ(finder->useCount, 0);

  // Page 0 held twice, then page 1: page 0's list is freed (ASan sees it go) and every
  // acquisition still counts.
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  ASSERT_EQ(Acquire(finder, 1, &count), 0u);
  EXPECT_EQ(gScript.plays, 2);
  EXPECT_EQ(finder->useCount, 3);
  EXPECT_EQ(finder->cachedPage, 1);
  for (int i = 0; i < 3; ++i) PDWordFinderReleasePageWords(finder, 1);
}

TEST_F(FinderTest, BadPagesAndMissingOutputsReportNothingAndCacheNothing) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  ASInt32 count = -1;
  EXPECT_EQ(Acquire(finder, 2, &count), kBadParm);  // the page count
  EXPECT_EQ(count, 0);
  EXPECT_EQ(finder->useCount, 0);
  EXPECT_EQ(finder->words, nullptr);
  EXPECT_EQ(finder->cachedPage, -1);
  EXPECT_EQ(gScript.plays, 0);

  count = -1;
  EXPECT_EQ(Acquire(finder, -1, &count), 0u);
  EXPECT_EQ(count, 0);
  count = -1;
  PDWord word = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              PDWordFinderAcquirePageWords(nullptr, 0, &word, nullptr, nullptr, &count);
            }),
            0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RaisedBy([&] {
              PDWordFinderAcquirePageWords(nullptr, 0, &word, nullptr, nullptr, nullptr);
            }),
            kBadParm);
  EXPECT_EQ(RaisedBy([&] {
              PDWordFinderAcquirePageWords(finder, 0, &word, nullptr, nullptr, nullptr);
            }),
            kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDWordFinderGetWordAt(nullptr, 0); }), kBadParm);
  EXPECT_EQ(PDWordFinderGetWordAt(finder, 0), nullptr);
  EXPECT_EQ(RaisedBy([] { PDWordFinderReleasePageWords(nullptr, 0); }), 0u);

  // A page whose record says its text was not all read fails, and leaves no list behind.
  gScript.markIncomplete = true;
  count = -1;
  EXPECT_EQ(Acquire(finder, 0, &count), 0x30000002u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(finder->useCount, 0);
  EXPECT_EQ(finder->words, nullptr);
  EXPECT_EQ(finder->lineState->actualText, nullptr);
}

TEST_F(FinderTest, MemoryPressureFreesAnIdleListAndKeepsOneInUse) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  auto drain = [] {
    for (int i = 0; i < 100 && ASMemPurge(1); ++i) {
    }
  };
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  drain();
  ASSERT_NE(finder->words, nullptr);
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(gScript.plays, 1);
  PDWordFinderReleasePageWords(finder, 0);
  PDWordFinderReleasePageWords(finder, 0);
  drain();
  EXPECT_EQ(finder->words, nullptr);
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(gScript.plays, 2);
  PDWordFinderReleasePageWords(finder, 0);
}

TEST_F(FinderTest, DisposalSparesFindersInUseAndThoseOfTheDocumentsSlots) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  PDWordFinderDispose(finder);  // in use: kept
  EXPECT_EQ(finder->useCount, 1);
  PDWordFinderReleasePageWords(finder, 0);
  doc->wordFinders[1] = finder;
  PDWordFinderDispose(finder);  // a slot finder: kept
  EXPECT_EQ(finder->cachedPage, 0);
  doc->wordFinders[1] = nullptr;
  // Idle with a cached list: everything goes (ASan), and memory pressure no longer reaches it.
  PDWordFinderDispose(finder);
  Forget(finder);
  for (int i = 0; i < 100 && ASMemPurge(1); ++i) {
  }
  PDWordFinderDispose(nullptr);
}

TEST_F(FinderTest, ACreatorThatMentionsRoffIsNotedForTheOlderVersions) {
  PDDoc roff = Open("text-extraction/tests/data/roff.pdf");
  PDDoc plain = Open("plain.pdf");
  const struct {
    PDDoc doc;
    ASInt16 version;
    bool readingAhead;
    bool noted;
  } cases[] = {{roff, 1, false, true},  {roff, 2, false, true}, {roff, 3, false, false},
               {roff, 2, true, false},  {plain, 2, false, false}};
  for (const auto& c : cases) {
    gReadingAhead = c.readingAhead;
    PDWordFinder finder = New(c.doc, c.version);
    ASInt32 count = -1;
    const ASErrorCode code = Acquire(finder, 0, &count);
    gReadingAhead = false;
    ASSERT_EQ(code, 0u);
    EXPECT_EQ((finder->stateFlags & 0x10) != 0, c.noted) << c.version << " " << c.readingAhead;
    PDWordFinderReleasePageWords(finder, 0);
  }
}

TEST_F(FinderTest, ActualTextSpansOpenOnPropertiesAndCloseAtTheirOwnEnd) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj span{}, plain{};
  ASSERT_EQ(RaisedBy([&] {
              span = CosNewDict(cos, 0);
              CosDictPut(span, ASAtomFromString("ActualText"), CosNewString(cos, 0, "fi", 2));
              plain = CosNewDict(cos, 0);
              CosDictPut(plain, ASAtomFromString("MCID"), CosNewInteger(cos, 0, 3));
            }),
            0u);
  const CosObj none = CosNewNull();
  // BDC with ActualText, BMC, BDC with it again (nested: only counted), EMC, EMC, EMC; then a
  // BDC without ActualText opens nothing.
  gScript.steps = {{13, span}, {10, none}, {13, span}, {12, none},
                   {12, none}, {12, none}, {13, plain}, {12, none}};
  static ASInt32 spans[8];
  gScript.afterStep = [](PDWordFinder f, size_t i) { spans[i] = f->lineState->actualTextSpans; };
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  const std::vector<ASInt32> depths = {1, 2, 3, 2, 1, 0, 0, 0};
  EXPECT_EQ(gScript.depths, depths);
  EXPECT_EQ(spans[0], 1);
  EXPECT_EQ(spans[2], 1);
  EXPECT_EQ(spans[7], 1);
  // The line state is cleared after the page.
  EXPECT_EQ(finder->lineState->actualTextDepth, 0);
  PDWordFinderReleasePageWords(finder, 0);
}

TEST_F(FinderTest, TheEndOfASpanStretchesTheRunStartedInsideIt) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder finder = New(doc, 3);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj span{};
  ASSERT_EQ(RaisedBy([&] {
              span = CosNewDict(cos, 0);
              CosDictPut(span, ASAtomFromString("ActualText"), CosNewString(cos, 0, "x", 1));
            }),
            0u);
  static WXEGlyphRec glyph;
  static WXERunRec run;
  static ASInt32 seen[2];
  glyph = WXEGlyphRec{};
  glyph.contentOffset = 4;
  glyph.codeLength = 1;
  run = WXERunRec{};
  run.count = 1;
  run.glyphs = &glyph;
  run.hintFlags = kWXEHintActualText;
  run.lastContentIndex = 4;
  gScript.steps = {{13, span}, {1, CosNewNull()}, {12, CosNewNull()}};
  // The content side made a run of one glyph inside the span, and the span's text reached 10.
  gScript.afterStep = [](PDWordFinder f, size_t i) {
    if (i == 1) {
      f->lineState->currentRun = &run;
      f->lineState->contentOffset = 10;
    }
    if (i == 2) {
      seen[0] = run.lastContentIndex;
      seen[1] = glyph.codeLength;
      f->lineState->currentRun = nullptr;  // the run is the test's, not the pool's
    }
  };
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(seen[0], 9);
  EXPECT_EQ(seen[1], 6);
  PDWordFinderReleasePageWords(finder, 0);
}

TEST_F(FinderTest, TaggedPagesFallBackToTheContentPathWhileTheStructureWalkFails) {
  PDDoc tagged = Open("tagged.pdf");
  PDWordFinder finder = New(tagged, 4);
  ASInt32 count = -1;
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(gScript.plays, 1);
  EXPECT_EQ(finder->structureMode, 0);
  EXPECT_EQ(finder->useCount, 1);
  PDWordFinderReleasePageWords(finder, 0);
}

TEST_F(FinderTest, ProgressIsPolledAfterEachItemOrOncePerInterval) {
  PDWordFinder finder = New(nullptr, 4);
  static int calls;
  static bool answer;
  calls = 0;
  answer = true;
  PDWordFinderSetProgressProc(
      finder, 0,
      [](ASUns32 start, void* data) -> ASBool {
        EXPECT_EQ(start, 77u);
        EXPECT_EQ(data, &calls);
        ++calls;
        return answer;
      },
      &calls);
  finder->startTime = 77;
  auto item = [&] {
    return PDWordFinderStructItemProc(nullptr, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                      finder);
  };
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(calls, 2);
  answer = false;
  EXPECT_EQ(item(), 0) << "a false answer stops the walk";
  // With an interval the procedure waits for its time, which then moves on by the interval.
  answer = true;
  calls = 0;
  finder->progressInterval = 1000;
  finder->nextProgressTime = ASGetTimeSeconds() + 1000;
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(calls, 0);
  finder->nextProgressTime = 1;
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(finder->nextProgressTime, ASGetTimeSeconds() + 999);
}

// The client table's list readers ask for the document's permission to extract text.
using AcquireFn = void (*)(PDWordFinder, ASInt32, PDWord*, PDWord**, PDWord**, ASInt32*);
using WordAtFn = PDWord (*)(PDWordFinder, ASInt32);

TEST_F(FinderTest, TheClientTableRefusesTheListOfAFileThatForbidsExtraction) {
  PDDoc locked = Open("locked.pdf", "");
  ASSERT_NE(locked, nullptr);
  PDWordFinder finder = New(locked, 3);
  const auto clientAcquire =
      reinterpret_cast<AcquireFn>(FrameTableEntry(FrameTable::kPDModel, 231, false));
  const auto plainAcquire =
      reinterpret_cast<AcquireFn>(FrameTableEntry(FrameTable::kPDModel, 231, true));
  const auto clientWordAt =
      reinterpret_cast<WordAtFn>(FrameTableEntry(FrameTable::kPDModel, 101, false));
  const auto plainWordAt =
      reinterpret_cast<WordAtFn>(FrameTableEntry(FrameTable::kPDModel, 101, true));
  ASSERT_NE(clientAcquire, nullptr);
  ASSERT_EQ(plainAcquire, &PDWordFinderAcquirePageWords);
  ASSERT_EQ(plainWordAt, &PDWordFinderGetWordAt);
  PDWord first = nullptr;
  ASInt32 count = -1;
  EXPECT_EQ(RaisedBy([&] { clientAcquire(finder, 0, &first, nullptr, nullptr, &count); }),
            0x40030028u);
  EXPECT_EQ(gScript.plays, 0);
  EXPECT_EQ(finder->useCount, 0);
  ASSERT_EQ(RaisedBy([&] { plainAcquire(finder, 0, &first, nullptr, nullptr, &count); }), 0u);
  EXPECT_EQ(gScript.plays, 1);
  // A list that something else left in the finder: the plain reader answers, the client's is
  // refused.
  const PDWordRec made{};
  ASPtrArrayAddNew(finder->words, &made);
  PDWord word = nullptr;
  EXPECT_EQ(RaisedBy([&] { word = plainWordAt(finder, 0); }), 0u);
  EXPECT_EQ(word, PDWordFinderGetWordAt(finder, 0));
  EXPECT_NE(word, nullptr);
  EXPECT_EQ(RaisedBy([&] { clientWordAt(finder, 0); }), 0x40030028u);
  PDWordFinderReleasePageWords(finder, 0);
  // Freed while the document refuses extraction: the character store is wiped first (ASan
  // checks the rest).
  PDWordFinderDispose(finder);
  Forget(finder);
}

// The words' text of a file that forbids extraction is wiped before its store is freed; another
// file's is left as it is.
TEST_F(FinderTest, TheCharacterStoreIsWipedBeforeItsFreeWhenExtractionIsRefused) {
  static const char* kept = nullptr;
  static bool wiped = false;
  WXESetStoreFreeHook([](PDWordFinder, ASSegStore*) {
    if (kept) wiped = std::string(kept, 6) == std::string(6, '\0');
  });
  const struct {
    const char* file;
    const char* password;
    bool wiped;
  } cases[] = {{"locked.pdf", "", true}, {"plain.pdf", nullptr, false}};
  for (const auto& c : cases) {
    PDWordFinder finder = New(Open(c.file, c.password), 3);
    ASSERT_NE(finder, nullptr);
    ASInt32 count = -1;
    ASSERT_EQ(Acquire(finder, 0, &count), 0u);
    PDWordFinderReleasePageWords(finder, 0);
    const ASSegRef ref = ASSegStoreAppend(finder->charStore, "secret", 6);
    ASSERT_TRUE(ref);
    kept = static_cast<const char*>(ASSegStoreAddress(finder->charStore, ref));
    wiped = !c.wiped;
    PDWordFinderDispose(finder);
    Forget(finder);
    EXPECT_EQ(wiped, c.wiped) << c.file;
  }
  kept = nullptr;
  WXESetStoreFreeHook(nullptr);
}

TEST_F(FinderTest, TheFinderPublishesItsOperationsAtTheirSelectors) {
  const struct {
    FrameTable table;
    ASUns32 selector;
    ASFuncTableProc proc;
  } cases[] = {
      {FrameTable::kPDModel, 100, ASFuncTableProcOf(&PDWordFinderNew)},
      {FrameTable::kPDModel, 232, ASFuncTableProcOf(&PDWordFinderGetVersion)},
      {FrameTable::kPDModel, 233, ASFuncTableProcOf(&PDWordFinderReleasePageWords)},
      {FrameTable::kPDModel, 234, ASFuncTableProcOf(&PDWordFinderDispose)},
      {FrameTable::kPDModel, 307, ASFuncTableProcOf(&PDWordFinderNewUnicode)},
      {FrameTable::kPDModel, 384, ASFuncTableProcOf(&PDWordFinderNewWithConfig)},
      {FrameTable::kCoreTool, 42, ASFuncTableProcOf(&PDWordFinderGetVersions)},
      {FrameTable::kCoreTool, 43, ASFuncTableProcOf(&PDWordFinderSetVersions)},
      {FrameTable::kCoreTool, 163, ASFuncTableProcOf(&PDWordFinderSetProgressProc)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameTableEntry(c.table, c.selector, false), c.proc) << c.selector;
    EXPECT_EQ(FrameTableEntry(c.table, c.selector, true), c.proc) << c.selector;
  }
}

}  // namespace
}  // namespace finder_test
