// Page bounding boxes over a fake drawing front end and optional content: the CropBox when
// nothing is drawn, annotations united with and without hidden ones, the cache under an
// optional-content context, the content-change notices and the purge.
#include <string>
#include <vector>

#include "document/pd_page_private.h"
#include "document/pd_page_utils.h"
#include "document/tests/names_test_env.h"

namespace {

struct FakeFrontEnd {
  ASFixedRect drawn{};  // what drawing stores as the content box
  bool drawsBox = true;
  int draws = 0;
  int ocDraws = 0;
  ASUns32 changeCount = 0;
  ASUns32 stamp = 7;
  ASBool option = 0;
  bool failDrop = false;
  std::vector<std::string> calls;
};
// The procs capture nothing and reach their state through this pointer without checking it. It
// must therefore be set for as long as kFakeProcs is installed.
FakeFrontEnd* gFake = nullptr;

// Plays the part of drawing, which leaves its result in the page's own fields. With drawsBox off
// the valid flag stays as it was, the way a page without marks would leave it.
void Store(PDPage page) {
  if (!gFake->drawsBox) return;
  page->contentBBox = gFake->drawn;
  page->contentBBoxValid = 1;
}

// Built once by a lambda that is called on the spot. Each member lambda turns into a plain
// function pointer, and members not assigned here stay null from the p{} start.
const PDPageContentProcs kFakeProcs = [] {
  PDPageContentProcs p{};
  p.drawToDisplayListPort = [](PDPage page) {
    ++gFake->draws;
    Store(page);
  };
  p.acquireDrawRec = [](PDPage page, ASInt32) -> void* {
    gFake->calls.push_back("acquire");
    page->drawRec = gFake;
    return gFake;
  };
  p.releaseDrawRec = [](PDPage page) {
    gFake->calls.push_back("release");
    page->drawRec = nullptr;
  };
  // Stores into the same page fields as plain drawing does. The caller has to put the plain box
  // back afterwards, which the optional-content test checks.
  p.computeBBoxForOC = [](PDPage page, void*, PDOCContext) {
    ++gFake->ocDraws;
    EXPECT_TRUE(gFake->option);  // drawn with the option bit set
    Store(page);
  };
  p.drawRecUseCount = [](void*) -> ASInt32 { return 2; };
  // The call is logged before it raises, so a test can tell a swallowed failure from a call that
  // was not made.
  p.dropContentCache = [](PDPage) {
    gFake->calls.push_back("drop");
    if (gFake->failDrop) ASRaise(kASErrNoMemory);
  };
  // The context is just the fake's address used as a token; the procs here ignore the argument and
  // go through gFake.
  p.docGetOCContext = [](PDDoc) { return reinterpret_cast<PDOCContext>(gFake); };
  p.ocGetChangeCount = [](PDOCContext) { return gFake->changeCount; };
  p.ocGetConfigStamp = [](PDOCContext) { return gFake->stamp; };
  // Returns the former value, so the caller can restore the option when it has finished drawing.
  p.ocSetDrawOption = [](PDOCContext, ASBool on) {
    ASBool old = gFake->option;
    gFake->option = on;
    return old;
  };
  p.annotIsOCVisible = [](PDAnnot, PDOCContext) -> ASBool { return true; };
  return p;
}();

// The two listeners log the notice number as text, the second with its flag after a colon. Their
// data pointer is fake.calls, so their order against front-end calls can be compared too.
void OnWillChange(PDPage, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back("34");
}
void OnDidChange(PDPage, ASBool flag, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back("50:" + std::to_string(flag));
}

// Arguments come in PDF order, left, bottom, right, top, but the struct is filled as left, top,
// right, bottom. Keep the swap when changing this line.
ASFixedRect Rect(double left, double bottom, double right, double top) {
  return ASFixedRect{ASFloatToFixed(left), ASFloatToFixed(top), ASFloatToFixed(right),
                     ASFloatToFixed(bottom)};
}
bool Same(const ASFixedRect& a, const ASFixedRect& b) { return ASFixedRectEqual(&a, &b); }

class PageBBoxTest : public names_test::OneDocTest {
 protected:
  void SetUp() override {
    OneDocTest::SetUp();
    // Set before the procs are installed, since any of them may run from then on.
    gFake = &fake;
    fake.drawn = Rect(100, 100, 200, 200);
    PDPageSetContentProcs(&kFakeProcs);
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(34, this, NotifyProcOf(OnWillChange), &fake.calls);
                Notify_RegisterProc(50, this, NotifyProcOf(OnDidChange), &fake.calls);
                page = PDDocAcquirePage(doc, 0);
              }),
              0u);
  }
  void TearDown() override {
    // The page is null when SetUp failed before acquiring it.
    if (page) PDPageRelease(page);
    // The front end is taken out before gFake is cleared, so no proc can run with a null pointer.
    PDPageSetContentProcs(nullptr);
    gFake = nullptr;
    OneDocTest::TearDown();
  }
  void AddAnnot(const ASFixedRect& r, ASInt32 flags) {
    CosObj annots = CosDictGet(PDPageGetCosObj(page), A("Annots"));
    // The first call makes the array and later ones append to it. The rectangle is written in PDF
    // order, and F is left out when there are no flags.
    if (CosObjGetType(annots) != CosArray) {
      annots = CosNewArray(cos, 0, 2);
      CosDictPut(PDPageGetCosObj(page), A("Annots"), annots);
    }
    CosObj annot = CosNewDict(cos, 1);
    CosDictPut(annot, A("Subtype"), Name(cos, "Square"));
    CosObj rect = CosNewArray(cos, 0, 4);
    for (ASFixed v : {r.left, r.bottom, r.right, r.top})
      CosArrayInsert(rect, CosArrayLength(rect), CosNewFixed(cos, 0, v));
    CosDictPut(annot, A("Rect"), rect);
    if (flags) CosDictPut(annot, A("F"), CosNewInteger(cos, 0, flags));
    CosArrayInsert(annots, CosArrayLength(annots), annot);
  }

  FakeFrontEnd fake;
  PDPage page = nullptr;
};

TEST_F(PageBBoxTest, NothingDrawnGivesTheCropBox) {
  fake.drawsBox = false;
  ASFixedRect box{};
  // Drawing does run once, but leaves no valid box, and the CropBox of 612 by 792 takes its place.
  PDPageGetBBox(page, &box);
  EXPECT_TRUE(Same(box, Rect(0, 0, 612, 792)));
  EXPECT_EQ(fake.draws, 1);

  // Without a drawing front end the box is not known.
  PDPageSetContentProcs(nullptr);
  // Clearing the flag keeps a stored box from answering, so the call has to ask for the front end
  // that is no longer there.
  page->contentBBoxValid = 0;
  EXPECT_EQ(RaisedBy([&] { PDPageGetBBox(page, &box); }), kASErrGeneral);
}

TEST_F(PageBBoxTest, ContentBoxIsDrawnOnce) {
  ASFixedRect box{};
  PDPageGetBBox(page, &box);
  // A second getter for the same content is answered from the box stored on the page, so draws
  // stays at 1.
  PDPageGetMarksBBox(page, &box);
  EXPECT_TRUE(Same(box, Rect(100, 100, 200, 200)));
  EXPECT_EQ(fake.draws, 1);
}

TEST_F(PageBBoxTest, HiddenAnnotationCountsOnlyWhenAsked) {
  AddAnnot(Rect(500, 600, 700, 900), 0x2);  // hidden, reaching past the CropBox
  ASFixedRect box{};
  PDPageGetBBoxWithAnnots(page, &box, false);
  EXPECT_TRUE(Same(box, Rect(100, 100, 200, 200)));
  // Uniting [100 100 200 200] with [500 600 700 900] gives [100 100 700 900], and the CropBox then
  // cuts it to 612 by 792.
  PDPageGetBBoxWithAnnots(page, &box, true);
  EXPECT_TRUE(Same(box, Rect(100, 100, 612, 792)));
  PDPageGetCoverBBox(page, &box, true);
  EXPECT_TRUE(Same(box, Rect(100, 100, 612, 792)));

  // An annotation that cannot be read is skipped, or raised when the thread asks.
  CosArrayInsert(CosDictGet(PDPageGetCosObj(page), A("Annots")), 0, CosNewInteger(cos, 0, 1));
  // The integer 1 now stands first in the array, so the annotation behind it is counted only if
  // the walk goes on past the bad entry.
  EXPECT_EQ(RaisedBy([&] { PDPageGetBBoxWithAnnots(page, &box, true); }), 0u);
  EXPECT_TRUE(Same(box, Rect(100, 100, 612, 792)));
  // With this setting on, the error that was skipped a moment ago comes out. It is switched off
  // again at the end so that it does not reach later calls, and the checks between use EXPECT so
  // that this line runs even if they fail.
  CoreSetRaiseCaughtErrors(1);
  EXPECT_NE(RaisedBy([&] { PDPageGetBBoxWithAnnots(page, &box, true); }), 0u);
  CoreSetRaiseCaughtErrors(0);
}

TEST_F(PageBBoxTest, OptionalContentBoxIsCachedByContextState) {
  ASFixedRect plain{};
  PDPageGetBBox(page, &plain);
  // A different box from the plain one, so an answer taken from the plain cache would show.
  fake.drawn = Rect(50, 50, 60, 60);
  ASFixedRect box{};
  PDPageGetBBoxForOC(page, nullptr, false, &box);
  EXPECT_TRUE(Same(box, Rect(50, 50, 60, 60)));
  // Nothing changed since the last call, so neither a draw nor another acquire and release pair
  // follows.
  PDPageGetBBoxForOC(page, nullptr, false, &box);
  EXPECT_EQ(fake.ocDraws, 1);
  EXPECT_EQ(fake.option, 0);  // restored
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"acquire", "release"}));

  // The plain cache is left as it was.
  ASFixedRect again{};
  // Drawing for optional content wrote [50 50 60 60] over the page's fields. Getting the first box
  // back without a draw shows that both the box and its valid flag were restored.
  PDPageGetBBox(page, &again);
  EXPECT_TRUE(Same(again, plain));
  EXPECT_EQ(fake.draws, 1);

  // A new change count makes the stored box stale, so the next call draws again and finds the new
  // rectangle.
  fake.changeCount = 1;
  fake.drawn = Rect(70, 70, 80, 80);
  PDPageGetBBoxForOC(page, nullptr, false, &box);
  EXPECT_EQ(fake.ocDraws, 2);
  EXPECT_TRUE(Same(box, Rect(70, 70, 80, 80)));
  // Asking for annotations is another state.
  AddAnnot(Rect(0, 0, 10, 10), 0);
  // The annotation flag is part of what the cache compares, so this draws a third time. [70 70 80
  // 80] united with [0 0 10 10] gives [0 0 80 80], and the repeat below returns that united box
  // without drawing.
  PDPageGetBBoxForOC(page, nullptr, true, &box);
  EXPECT_EQ(fake.ocDraws, 3);
  EXPECT_TRUE(Same(box, Rect(0, 0, 80, 80)));
  PDPageGetBBoxForOC(page, nullptr, true, &box);
  EXPECT_EQ(fake.ocDraws, 3);
  EXPECT_TRUE(Same(box, Rect(0, 0, 80, 80)));
}

TEST_F(PageBBoxTest, ContentChangeNoticesThenPurge) {
  // Set by hand, to give the purge a draw record to work on, and cleared by hand at the end
  // because no acquire stands behind it.
  page->drawRec = gFake;
  PDPageNotifyContentsChanged(page, 0);
  // Both notices go out before the cache is dropped. The second carries the flag that was passed
  // in, 0 here, while the call below passes none and sends 1.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"34", "50:0", "drop"}));
  fake.calls.clear();
  PDPageNotifyContentsDidChange(page);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"34", "50:1", "drop"}));
  page->drawRec = nullptr;
}

TEST_F(PageBBoxTest, PurgeSwallowsFailures) {
  page->drawRec = gFake;
  fake.failDrop = true;
  // The proc raises out of memory, but a purge must not fail its caller. The logged "drop" shows
  // that the error was really met.
  EXPECT_EQ(RaisedBy([&] { PDPagePurgeCaches(page); }), 0u);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"drop"});
  page->drawRec = nullptr;
}

// Needs no document or fake: it compares the function pointers behind the selector numbers. A
// number without an entry gives null.
TEST(PageUtilsEntries, PublishedSelectors) {
  EXPECT_EQ(PDPageUtilsPDModelEntry(148), ASFuncTableProcOf(&PDPageGetBBox));
  EXPECT_EQ(PDPageUtilsPDModelEntry(497), ASFuncTableProcOf(&PDPageGetBBoxForOC));
  EXPECT_EQ(PDPageUtilsPDModelEntry(262), ASFuncTableProcOf(&PDPageNotifyContentsChanged));
  EXPECT_EQ(PDPageUtilsPDModelEntry(1), nullptr);
}

}  // namespace
