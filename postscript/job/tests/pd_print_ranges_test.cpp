// Print parameter defaults, the job's copy of a caller's record, and the page lists of ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "postscript/job/pd_print_client.h"
#include "postscript/job/pd_print_params.h"
#include "postscript/job/ps_font_download_state.h"
#include "support/core/tests/thread_env.h"

namespace {

class PrintParamsTest : public SupportThreadTest {};

TEST_F(PrintParamsTest, DefaultsByField) {
  PDPrintParams p;
  // The 0x5A fill makes the record start out full of nonzero bytes, so a zero found afterwards was
  // written by the init call and is not luck with stack contents.
  memset(&p, 0x5A, sizeof p);
  PDPrintParamsInit(&p);
  struct Field {
    const char* name;
    double got;
    double want;
  };
  // Integer and float fields share one table by widening to double. The values are small enough to
  // be exact there, so plain equality holds, and f.name tells which field went wrong.
  const Field fields[] = {
      {"size", static_cast<double>(p.size), sizeof(PDPrintParams)},
      {"psLevel", static_cast<double>(p.psLevel), 2},
      {"scalePercent", p.scalePercent, 100.0},
      {"resolution", static_cast<double>(p.resolution), 300},
      {"flattenLevel", static_cast<double>(p.flattenLevel), 80},
      {"emitShowpage", static_cast<double>(p.emitShowpage), 1},
      {"emitDSC", static_cast<double>(p.emitDSC), 1},
      {"allowBinary", static_cast<double>(p.allowBinary), 1},
      {"epsClip", static_cast<double>(p.epsClip), 1},
      {"emitPS", static_cast<double>(p.emitPS), 1},
      {"emitPDFVars", static_cast<double>(p.emitPDFVars), 1},
      {"annotSubMode", static_cast<double>(p.annotSubMode), 1},
      {"copies", static_cast<double>(p.copies), 1},
      {"gradientResolution", static_cast<double>(p.gradientResolution), 150},
      {"workingSpacesAsDevice", static_cast<double>(p.workingSpacesAsDevice), 1},
      {"eps", static_cast<double>(p.eps), 0},
      {"numRanges", static_cast<double>(p.numRanges), 0},
      {"noTransparency", static_cast<double>(p.noTransparency), 0},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
  // Slots 6 and 7, which the DSC tests change to 2 and 3, start at zero like four others; only
  // slots 0 and 3 have nonzero defaults.
  const ASInt16 policies[8] = {2, 0, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.resPolicy[i], policies[i]) << "resPolicy " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.profileIntent[i], 1) << "profileIntent " << i;
  EXPECT_EQ(p.ranges, nullptr);
  EXPECT_EQ(p.flattener, nullptr);
  EXPECT_EQ(p.profileName[0], '\0');
  // The record is cleared before the defaults go in.
  EXPECT_EQ(p.unused452[0], 0);
  EXPECT_EQ(p.colorFlags[2], 0);
  PDPrintParamsInit(nullptr);  // a null record is left alone
}

TEST_F(PrintParamsTest, FlattenerDefaults) {
  PSFlattenerParams f;
  memset(&f, 0x5A, sizeof f);
  PSFlattenerParamsInit(&f);
  EXPECT_EQ(f.size, 48u);
  EXPECT_EQ(f.resolutionA, 150.0f);
  EXPECT_EQ(f.resolutionB, 300.0f);
  EXPECT_EQ(f.resolutionC, 800.0f);
  EXPECT_EQ(f.tileSize, 250);
  EXPECT_EQ(f.memoryLimit, 5243000);
  EXPECT_EQ(f.flagPO, 1);
  EXPECT_EQ(f.mode, 0);
  EXPECT_EQ(f.flagST, 0);
  EXPECT_EQ(f.adaptiveThreshold, 0);
}

TEST_F(PrintParamsTest, ShortRecordKeepsDefaultsPastItsSize) {
  // Byte 100 lies between psLevel and resolution on the 32-bit record and on ours.
  static_assert(offsetof(PDPrintParams, psLevel) < 100 &&
                offsetof(PDPrintParams, resolution) > 100);
  PDPrintParams caller;
  PDPrintParamsInit(&caller);
  // The caller declares that only its first 100 bytes count. The 3 in psLevel lies inside them and
  // is taken; the 600 in resolution lies beyond, so the copy shows the default 300.
  caller.size = 100;
  caller.psLevel = 3;
  caller.resolution = 600;
  PDPrintParams copy;
  PSFlattenerParams flattener;
  PSPrintParamsTake(&caller, &copy, &flattener);
  EXPECT_EQ(copy.psLevel, 3);
  EXPECT_EQ(copy.resolution, 300);
  // The caller gave no flattener settings, so the copy points at the storage passed as the third
  // argument, filled with defaults. That storage must therefore live as long as the copy is used.
  EXPECT_EQ(copy.flattener, &flattener);
  EXPECT_EQ(flattener.tileSize, 250);
}

TEST_F(PrintParamsTest, FlattenerCopyAndFlagST) {
  PDPrintParams caller;
  PDPrintParamsInit(&caller);
  PSFlattenerParams given;
  PSFlattenerParamsInit(&given);
  given.tileSize = 99;
  caller.flattener = &given;
  // The levels sit around the threshold: 74 leaves flagST at 0, while 75 and 100 set it. The tile
  // size 99 differs from the default 250, which shows that the caller's settings were copied.
  for (const ASInt32 level : {74, 75, 100}) {
    caller.flattenLevel = level;
    PDPrintParams copy;
    PSFlattenerParams flattener;
    PSPrintParamsTake(&caller, &copy, &flattener);
    EXPECT_EQ(flattener.flagST, level >= 75 ? 1 : 0) << level;
    EXPECT_EQ(flattener.tileSize, 99);
    EXPECT_EQ(given.flagST, 0) << "the caller's settings stay as they were";
  }
}

TEST_F(PrintParamsTest, BadRecordsAreRefused) {
  PDPrintParams caller;
  PDPrintParamsInit(&caller);
  PDPrintParams copy;
  PSFlattenerParams flattener;
  // Both sizes lie just outside what is accepted: zero describes no record at all, and 65537 is
  // one more than the 65536 that passes below.
  for (const ASUns32 size : {0u, 65537u}) {
    caller.size = size;
    EXPECT_EQ(RaisedBy([&] { PSPrintParamsTake(&caller, &copy, &flattener); }), 0x40000003u)
        << size;
  }
  EXPECT_EQ(RaisedBy([&] { PSPrintParamsTake(nullptr, &copy, &flattener); }), 0x40000003u);
  // A record larger than ours is taken up to our size.
  caller.size = 65536;
  // RaisedBy gives 0 when the call returns normally. The object is far smaller than the 65536
  // bytes it declares, so reading must stop at sizeof(PDPrintParams).
  EXPECT_EQ(RaisedBy([&] { PSPrintParamsTake(&caller, &copy, &flattener); }), 0u);
}

TEST_F(PrintParamsTest, UnterminatedTextsAreCut) {
  PDPrintParams caller;
  PDPrintParamsInit(&caller);
  memset(caller.rgbProfilePath, 'a', sizeof caller.rgbProfilePath);
  PDPrintParams copy;
  PSFlattenerParams flattener;
  PSPrintParamsTake(&caller, &copy, &flattener);
  // The source field holds no terminator, so strlen is only valid here because taking the record
  // ends the copied text after 255 characters.
  EXPECT_EQ(strlen(copy.rgbProfilePath), 255u);
}

// The page list of ranges over a document of pageCount pages, as the job builds it.
std::vector<ASInt32> Pages(std::vector<PSPageRange> ranges, ASInt32 pageCount, bool reverse,
                           ASInt32 groupSize = 1) {
  if (ranges.empty()) ranges.push_back({-1, -1, -3});
  // Normalizing edits the array in place, which is why the ranges come in by value. It takes the
  // last page index, 9 for ten pages, and returns how many ranges survive; the survivors stand at
  // the front, so only the first kept entries are read.
  const ASInt32 kept =
      PSPageRangesNormalize(ranges.data(), static_cast<ASInt32>(ranges.size()), pageCount - 1);
  if (kept == 0) return {};
  PSPageIterator it;
  PSPageIteratorInit(&it, ranges.data(), kept, groupSize, reverse);
  // The page array belongs to the iterator, so it is copied out before the iterator is freed.
  std::vector<ASInt32> out(it.pages, it.pages + it.count);
  PSPageIteratorFree(&it);
  return out;
}

TEST_F(PrintParamsTest, RangesOverTenPages) {
  using V = std::vector<ASInt32>;
  struct Case {
    const char* what;
    std::vector<PSPageRange> ranges;
    bool reverse;
    V want;
  };
  const V all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Indexes are zero-based, but -4 and -5 go by the printed number, index plus one: -4 over 7 to 7
  // gives nothing, because index 7 is page 8. A last of 20 is cut to 9, a last of -1 runs to the
  // final page, and a range starting at 12 is dropped.
  const Case cases[] = {
      {"none", {}, false, all},
      {"all pages", {{-1, -1, -3}}, false, all},
      {"odd page numbers", {{0, 9, -4}}, false, {0, 2, 4, 6, 8}},
      {"even page numbers", {{0, 9, -5}}, false, {1, 3, 5, 7, 9}},
      {"reverse", {}, true, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"past the end", {{3, 20, -3}}, false, {3, 4, 5, 6, 7, 8, 9}},
      {"negative last", {{6, -1, -3}}, false, {6, 7, 8, 9}},
      {"even-only over one even index", {{4, 4, -5}}, false, {}},
      {"wholly past the end", {{12, 15, -3}}, false, {}},
      {"several, one dropped", {{12, 15, -3}, {1, 2, -3}, {5, 9, -4}}, false, {1, 2, 6, 8}},
      {"odd-only, reversed", {{1, 8, -4}}, true, {8, 6, 4, 2}},
      {"one page", {{7, 7, -4}}, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pages(c.ranges, 10, c.reverse), c.want) << c.what;
}

TEST_F(PrintParamsTest, IteratorBounds) {
  // The ranges are out of order on purpose: the bounds span all three, 1 to 9, and the count adds
  // their lengths, 3 + 2 + 2 = 7.
  std::vector<PSPageRange> ranges = {{4, 6, -3}, {1, 2, -3}, {8, 9, -3}};
  PSPageIterator it;
  PSPageIteratorInit(&it, ranges.data(), 3, 1, false);
  EXPECT_EQ(it.minPage, 1);
  EXPECT_EQ(it.maxPage, 9);
  EXPECT_EQ(it.count, 7);
  PSPageIteratorFree(&it);
  // A single range with its last before its first prints its first page.
  std::vector<PSPageRange> one = {{5, 2, -4}};
  // The odd-only code does not empty this range: index 5 is page 6, an even number, and it is
  // printed all the same.
  PSPageIteratorInit(&it, one.data(), 1, 1, false);
  ASSERT_EQ(it.count, 1);
  EXPECT_EQ(it.pages[0], 5);
  PSPageIteratorFree(&it);
}

TEST_F(PrintParamsTest, ReverseKeepsGroupsWhole) {
  // Seven pages in groups of three: the short last group comes first.
  EXPECT_EQ(Pages({{0, 6, -3}}, 10, true, 3), (std::vector<ASInt32>{6, 3, 4, 5, 0, 1, 2}));
  // Six pages divide evenly into 0 to 2 and 3 to 5, so the groups swap places and each keeps its
  // inner order.
  EXPECT_EQ(Pages({{0, 5, -3}}, 10, true, 3), (std::vector<ASInt32>{3, 4, 5, 0, 1, 2}));
}

}  // namespace

namespace {

TEST_F(PrintParamsTest, FontDownloadStateNeedsAClient) {
  EXPECT_EQ(RaisedBy([] { PSFontDownloadStateNew(nullptr); }), 0x40000003u);
  PDPrintClient client{};
  PSFontDownloadState* state = PSFontDownloadStateNew(&client);
  ASSERT_NE(state, nullptr);
  // The state keeps the client's address and not a copy, so the client has to outlive it.
  EXPECT_EQ(state->client, &client);
  EXPECT_EQ(state->fontMap, nullptr);
  PSFontDownloadStateFree(state);
  PSFontDownloadStateFree(nullptr);
}

}  // namespace
