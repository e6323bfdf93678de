// The document layer's table of its neighbours above, in a program that links none of them:
// every slot of an unfilled group behaves as its unbuilt subsystem, a partial fill keeps the
// owner's slots and sets the rest to that behaviour, and the tables of page deletion, edits and
// insertion forward to the groups in force.
#include <gtest/gtest.h>

#include "document/pd_neighbours.h"
#include "document/pd_page_delete.h"
#include "document/pd_page_setters.h"
#include "support/core/tests/thread_env.h"

namespace {

constexpr ASErrorCode kNotYet = 0x40000001;

class NeighboursTest : public SupportThreadTest {};

TEST_F(NeighboursTest, UnfilledGroupsSucceedForNoticesAnswerNoneAndRaiseOtherwise) {
  CosObj none = CosNewNull();
  CosObj out = CosNewNull();
  ASBool isInline = 0;
  // Notices, updates and frees do nothing; queries answer none.
  EXPECT_EQ(RaisedBy([&] {
              PDFonts().nameCacheRetain();
              PDFonts().nameCacheRelease();
              PDFonts().docResourcesFree(nullptr);
              PDFonts().docMergedFontDataFree(nullptr);
              EXPECT_TRUE(PDFonts().docMergedFontsUpdate(nullptr, 0, 1, nullptr, nullptr, nullptr,
                                                         nullptr));
              EXPECT_EQ(PDFonts().memoryReclaim(70000), 0);
              EXPECT_FALSE(PDAnnots().handlerAllowsPrint(none));
              EXPECT_FALSE(PDAnnots().getDrawAppearance(none, 1, &out));
              EXPECT_FALSE(PDAnnots().getAppearanceStream(none, &out, ASAtomFromString("N")));
              PDOptionalContent().docCreateProperties(nullptr);
              PDOptionalContent().docFreeProperties(nullptr);
              EXPECT_FALSE(PDOptionalContent().docHasUserProperties(nullptr));
              PDTextExtraction().docEncodingRecordRelease(nullptr);
              PDTextExtraction().wordFinderDestroy(nullptr);
              PDTextExtraction().docWordFindersUpdate(nullptr, 0, 0, 0, 0, 0);
              PDJBIG2Globals().docScanGlobals(nullptr, 0, 0, 0, 0);
              EXPECT_EQ(PDJBIG2Globals().docCollectGlobals(nullptr, 0, 0), nullptr);
              PDJBIG2Globals().docReleaseGlobals(nullptr, nullptr);
              PDImaging().docDropEditContent(nullptr, 0, 0);
              PDImaging().pagePurgeDrawingCaches(nullptr);
              PDImaging().pageDropContentCache(nullptr);
            }),
            0u);
  // Operations whose result the caller needs raise.
  EXPECT_EQ(RaisedBy([&] { PDAnnots().pageFindAnnotByName(nullptr, "n", 1); }), kNotYet);
  EXPECT_EQ(RaisedBy([&] { PDOptionalContent().docCopy(nullptr, nullptr, nullptr, nullptr, 0); }),
            kNotYet);
  EXPECT_EQ(RaisedBy([&] { PDOptionalContent().insertCopyStructure(nullptr, nullptr); }),
            kNotYet);
  EXPECT_EQ(RaisedBy([&] { PDEditing().containerGetDict(nullptr, &out, &isInline); }), kNotYet);
  EXPECT_EQ(RaisedBy([&] { PDEditing().containerSetDict(nullptr, nullptr, none, 0); }), kNotYet);
  EXPECT_EQ(RaisedBy([&] { PDJBIG2Globals().docOptimize(nullptr, nullptr, nullptr, nullptr,
                                                        nullptr); }),
            kNotYet);
}

int gReclaimed = 0;
int gDropped = 0;

TEST_F(NeighboursTest, APartialFillKeepsTheOwnersSlotsAndNullEmptiesTheGroup) {
  static const PDFontNeighbours kReclaimOnly = {
      nullptr, nullptr, nullptr, nullptr, nullptr,
      [](ASInt32 bytes) -> ASInt32 {
        gReclaimed += bytes;
        return bytes;
      },
      nullptr};
  PDSetFontNeighbours(&kReclaimOnly);
  EXPECT_EQ(PDFonts().memoryReclaim(5), 5);
  EXPECT_EQ(gReclaimed, 5);
  // The empty slots of the fill behave as unbuilt.
  EXPECT_EQ(RaisedBy([] { PDFonts().docResourcesFree(nullptr); }), 0u);
  EXPECT_TRUE(PDFonts().docMergedFontsUpdate(nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr));
  PDSetFontNeighbours(nullptr);
  EXPECT_EQ(PDFonts().memoryReclaim(5), 0);
  EXPECT_EQ(gReclaimed, 5);
}

TEST_F(NeighboursTest, DeletionAndEditTablesForwardToTheGroupsInForce) {
  static const PDImagingNeighbours kImaging = {
      [](_t_PDDoc*, ASInt32 first, ASInt32 last) { gDropped += last - first + 1; }, nullptr,
      nullptr};
  PDSetImagingNeighbours(&kImaging);
  // The own entry of page deletion reaches the group filled after the table was made.
  PDForwardDropEditContent(nullptr, 2, 4);
  EXPECT_EQ(gDropped, 3);
  PDSetImagingNeighbours(nullptr);
  PDForwardDropEditContent(nullptr, 2, 4);
  EXPECT_EQ(gDropped, 3);
  // Page edits' own table merges optional content through the group: unbuilt, it raises.
  EXPECT_EQ(RaisedBy([] {
              PDPageEditGetProcs().mergeOptionalContent(nullptr, nullptr, nullptr, nullptr, 0);
            }),
            kNotYet);
}

}  // namespace
