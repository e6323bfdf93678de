// Memory purges of page drawings: records still shared survive, change flags are kept per page,
// the walk over open documents stops once enough was freed, and tear-down holds purges off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "document/pd_page_purges.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/tests/machine_env.h"
#include "support/notify/as_notify.h"

namespace {

class DrawingPurgeTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  void TearDown() override {
    ReleaseAll();
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    files_.clear();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }
  // A document of two pages that paint a rectangle.
  PDDoc OpenDoc() {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
    w.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
    w.Stream(5, "", "0 0 10 10 re f");
    w.Finish();
    files_.push_back(CosTestFile(w.text));
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc =
                    PDDocOpenFromASFile(ASFileClassesGetHandle(files_.back()), nullptr, nullptr, 1);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // An acquired page (held until the test ends) with its own drawing record; keep: the caller's
  // use of the record is held too.
  PDPage Drawn(PDDoc doc, ASInt32 index, bool keep = false) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                page = PDDocAcquirePage(doc, index);
                pages_.push_back(page);
                PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
                if (keep)
                  records_.push_back(record);
                else
                  PDPageReleaseDrawRec(record);
              }),
              0u);
    return page;
  }
  void ReleaseAll() {
    for (PDDrawRec* record : records_)
      EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(record); }), 0u);
    for (PDPage page : pages_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    records_.clear();
    pages_.clear();
  }

  std::vector<ASFileClasses::File> files_;
  std::vector<PDDoc> docs_;
  std::vector<PDDrawRec*> records_;
  std::vector<PDPage> pages_;
};

TEST_F(DrawingPurgeTest, SharedRecordsSurviveAndIdleOnesGo) {
  PDDoc doc = OpenDoc();
  ASSERT_NE(doc, nullptr);
  PDPage shared = Drawn(doc, 0, true);
  PDPage idle = Drawn(doc, 1);
  ASSERT_NE(shared->drawRec, nullptr);
  ASSERT_NE(idle->drawRec, nullptr);
  EXPECT_TRUE(PDDocPurgePages(doc));
  EXPECT_NE(shared->drawRec, nullptr);
  EXPECT_EQ(shared->index, 0);
  EXPECT_EQ(idle->drawRec, nullptr);
  // Still acquired: the record keeps its page until nobody holds it.
  EXPECT_EQ(idle->index, 1);
  ASSERT_EQ(RaisedBy([&] { PDPageRelease(idle); }), 0u);
  pages_.pop_back();
  EXPECT_FALSE(PDDocPurgePages(doc));
  EXPECT_EQ(idle->index, -1);
  EXPECT_NE(shared->drawRec, nullptr);
}

TEST_F(DrawingPurgeTest, DroppingADrawingOrsChangeFlagsIntoThePagesPair) {
  PDDoc doc = OpenDoc();
  ASSERT_NE(doc, nullptr);
  PDPage page = Drawn(doc, 1);
  page->flags = 0x2;
  EXPECT_TRUE(PDPageDropDrawing(page));
  EXPECT_EQ(page->drawRec, nullptr);
  page->flags = 0x8;
  EXPECT_FALSE(PDPageDropDrawing(page));
  EXPECT_EQ(PDDocStoredPageFlags(doc, 1), 0xAu);
  EXPECT_EQ(PDDocStoredPageFlags(doc, 0), 0u);
  EXPECT_EQ(page->useCount, 1);
  // A free record does nothing.
  page->index = -1;
  page->flags = 0x10;
  EXPECT_FALSE(PDPageDropDrawing(page));
  EXPECT_EQ(PDDocStoredPageFlags(doc, 1), 0xAu);
  page->index = 1;
}

TEST_F(DrawingPurgeTest, OpenDocumentWalkStopsOnceTheWantedBytesAreFreed) {
  PDDoc a = OpenDoc();
  PDDoc b = OpenDoc();
  ASSERT_TRUE(a && b);
  PDPage pageA = Drawn(a, 0);
  PDPage pageB = Drawn(b, 0);
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  ASSERT_NE(globals, nullptr);
  PDDoc first = reinterpret_cast<CoreOpenDocNode*>(globals->openDocs.next)->doc;
  ASSERT_TRUE(first == a || first == b);
  PurgeOpenDocs(0);
  EXPECT_EQ(pageA->drawRec == nullptr, first == a);
  EXPECT_EQ(pageB->drawRec == nullptr, first == b);
}

TEST_F(DrawingPurgeTest, TearDownHoldsPagePurgesOff) {
  PDDoc doc = OpenDoc();
  ASSERT_NE(doc, nullptr);
  PDPage page = Drawn(doc, 0);
  PDDocSetPurgeInProgress(doc, 1);
  EXPECT_FALSE(PDDocPurgePages(doc));
  EXPECT_NE(page->drawRec, nullptr);
  PDDocSetPurgeInProgress(doc, 0);
  EXPECT_TRUE(PDDocPurgePages(doc));
  Drawn(doc, 1);
  ReleaseAll();
  EXPECT_EQ(RaisedBy([&] { PDDocFreePageRecords(doc); }), 0u);
  EXPECT_EQ(PDDocGetPageCacheSize(doc), 0);
  EXPECT_FALSE(PDDocPurgeInProgress(doc));
}

TEST_F(DrawingPurgeTest, PageLayerEntriesFollowTheDrawingLayersRules) {
  PDDoc doc = OpenDoc();
  ASSERT_NE(doc, nullptr);
  PDPage shared = Drawn(doc, 0, true);
  PDPage idle = Drawn(doc, 1);
  idle->flags = 0x2;
  // Still acquired, but nothing else holds its drawing: the drawing goes, the page stays.
  EXPECT_TRUE(PDDocFlushUnusedPages(doc));
  EXPECT_NE(shared->drawRec, nullptr);
  EXPECT_EQ(idle->drawRec, nullptr);
  EXPECT_EQ(idle->index, 1);
  EXPECT_EQ(PDDocStoredPageFlags(doc, 1), 0x2u);
  idle->flags = 0x8;
  EXPECT_FALSE(PDPageDropDrawState(idle));
  EXPECT_EQ(PDDocStoredPageFlags(doc, 1), 0xAu);
  // The page gives up its use of a shared record; the other holder's release frees it, once.
  EXPECT_FALSE(PDPageDropDrawState(shared));
  EXPECT_EQ(shared->drawRec, nullptr);
}

// Releases of dropped drawing records, each checking that page purges are held off meanwhile.
PDDoc gClosing = nullptr;
int gReleases = 0;
bool gHeldOff = true;
void ReleaseWhileClosing(void* record) {
  ++gReleases;
  if (!PDDocPurgeInProgress(gClosing) || PDDocFlushUnusedPages(gClosing)) gHeldOff = false;
  PDPageReleaseDrawRec(static_cast<PDDrawRec*>(record));
}

TEST_F(DrawingPurgeTest, ClosingADocumentFreesItsPageRecordsWithPurgesHeldOff) {
  PDDoc doc = OpenDoc();
  ASSERT_NE(doc, nullptr);
  // Holds given up without their releases leave both drawings to the document's tear-down.
  for (PDPage page : {Drawn(doc, 0), Drawn(doc, 1)}) {
    page->useCount = 0;
    PDDocDropPageRef(doc);
  }
  pages_.clear();
  const PDPageDrawingProcs spy = {ReleaseWhileClosing, IEResCachePurgeDoc};
  PDPageSetDrawingProcs(&spy);
  gClosing = doc;
  docs_.clear();
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  PDPageDrawInstall();
  EXPECT_EQ(gReleases, 2);
  EXPECT_TRUE(gHeldOff);
  EXPECT_FALSE(PDDocPurgeInProgress(gClosing));
}

}  // namespace
