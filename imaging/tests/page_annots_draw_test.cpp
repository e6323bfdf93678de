// Pages drawn with their annotations into the recording port, over documents a Python script
// writes: which annotations are drawn for which draw flags, their order by layer, the print
// notifications, the appearance's clip and matrix, the port-error rule and the bounds stored in
// the page. Handlers are fakes registered in the thread's registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "annotations/pd_annot_appearance.h"
#include "document/pd_doc.h"
#include "document/pd_page_blending_cs.h"
#include "document/pd_page_utils.h"
#include "fonts/model/pd_font.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Runs the page drawing, walking and layer calls over small fixture pages and judges them by the
// text trace of a recording port. Fixture annotations stand 20 units apart, so Drawn and Where can
// turn a left edge into an index and results compare as short digit strings. SetUp installs the
// drawing hooks, a fresh handler registry and zoom 1; TearDown takes them down after the pages are
// released. Handler and notification callbacks are plain functions, so they report through
// thread-local or global variables.
std::string& Folder() {
  static std::string folder;
  return folder;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The annotations of a trace, by the x of their clip rectangle (20 i), in drawing order.
std::string Drawn(const std::string& trace) {
  // An annotation shows in the trace as a Rect line directly followed by Clip. For example, "Rect
  // 120 ..." and then "Clip" appends 120 / 20 = 6. The digits are joined without a separator, so
  // this reads unambiguously only for indexes below 10.
  std::string out;
  bool clipNext = false;
  std::string pending;
  for (const std::string& line : Lines(trace)) {
    if (line.rfind("Rect ", 0) == 0) {
      pending = line;
      clipNext = true;
      // Skips the reset at the end of the loop, so the mark survives to the next line and no
      // further.
      continue;
    }
    if (clipNext && line == "Clip") {
      float x = 0;
      std::sscanf(pending.c_str(), "Rect %f", &x);
      out += std::to_string(static_cast<int>(x) / 20);
    }
    // Any other line after a Rect ends the wait, so a rectangle that is not used at once as a clip
    // is not counted.
    clipNext = false;
  }
  return out;
}

// Matches the start of a line only, so the word "Stroke" also finds a Stroke line with operands
// after it.
bool Has(const std::string& trace, const std::string& word) {
  for (const std::string& line : Lines(trace))
    if (line.rfind(word, 0) == 0) return true;
  return false;
}

// A handler of Circle annotations whose layer is the annotation's /Layer.
struct LayerInfo {
  // The first word is the record's size in bytes and the layer is words[4], at byte 20. A record
  // must therefore claim 24 bytes for its layer to count.
  ASInt32 size, words[5];
};
// Counts the records handed back. It outlives a single test, so a test that reads it sets it to 0
// first.
thread_local int tInfoFreed = 0;
ASAtom CircleType(PDAnnotHandler) { return ASAtomFromString("Circle"); }
void* CircleInfo(PDAnnotHandler, PDAnnot annot, PDPage) {
  auto* info = new LayerInfo{24, {0, 0, 0, 0, 0}};
  info->words[4] = CosIntegerValue(CosDictGet(annot, ASAtomFromString("Layer")));
  return info;
}
// Pairs with the new in CircleInfo: the drawing code only borrows the record and must return it
// here.
void CircleFreeInfo(PDAnnotHandler, void* info) {
  ++tInfoFreed;
  delete static_cast<LayerInfo*>(info);
}

// Serves both as the place where callbacks write and as the client identity under which they are
// registered, so it must stay set until they are unregistered.
std::vector<std::string>* gEvents = nullptr;
// Events are written as the notification number and then its subject, so one list shows how page
// and annotation notifications interleave.
void WillDraw(PDDoc, ASInt32 page, PDPage, void*) {
  gEvents->push_back("87 " + std::to_string(page));
}
void DidDraw(PDDoc, ASInt32 page, PDPage, void*) {
  gEvents->push_back("88 " + std::to_string(page));
}
// Gives the same index as Drawn, but from the annotation's own Rect: a left edge of 120 gives "6".
std::string Where(CosObj annot) {
  const CosObj rect = CosDictGet(annot, ASAtomFromString("Rect"));
  return std::to_string(CosIntegerValue(CosArrayGet(rect, 0)) / 20);
}
void WillPrint(CosObj annot, ASInt32, void*) { gEvents->push_back("97 " + Where(annot)); }
void DidPrint(CosObj annot, ASInt32, ASInt32 outcome, void*) {
  gEvents->push_back("98 " + Where(annot) + " " + std::to_string(outcome));
}

ASInt32 CancelAtOnce(void*) { return 1; }

class PageAnnotsDrawTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() =
        lark_testing::MakeFixtureFolder("imaging/tests/make_annot_draw_fixtures.py", "annot-draw");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 needed)";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
                CoreEnsureThreadGlobals();
                // A new registry for every test keeps the handlers of one test from answering in
                // the next.
                CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerRegistryNew();
                // Some tests change this zoom, so it is put back to 1 before each one.
                CoreSetAnnotDrawValue(1.0f);
              }),
              0u);
    gEvents = &events_;
  }
  void TearDown() override {
    opened_.ReleaseAll();
    RaisedBy([] {
      // Text may have been hidden by a test; clearing it here keeps that from changing what later
      // tests draw.
      CoreSetAnnotHidden(ASAtomFromString("Text"), 0);
      PDAnnotHandlerRegistryEnd();
      // Needs the pointer the callbacks were registered with, so it comes before gEvents is set to
      // null.
      Notify_UnregisterClient(gEvents);
      Notify_Terminate();
    });
    gEvents = nullptr;
    MachineTest::TearDown();
  }

  PDPage Open(const std::string& name) { return opened_.Open(Folder() + name); }

  // Answers the raised error code, 0 when nothing was raised, so that tests can expect failures as
  // well as successes.
  ASErrorCode Draw(PDPage page, const CTesselContainerRef& port, ASUns32 flags, ASUns16 byLayer = 0,
                   IPMachineProgressProc cancel = nullptr) {
    return RaisedBy([&] {
      PDPageDrawWithAnnots(page, port, nullptr, 0x10000, nullptr, flags, cancel, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, 0, byLayer, nullptr, nullptr, 1, 200,
                           200);
    });
  }
  std::string DrawTrace(PDPage page, ASUns32 flags, ASUns16 byLayer = 0) {
    // A new port for each call, so the trace holds this drawing alone.
    const CTesselContainerRef port = TestPort(1);
    EXPECT_EQ(Draw(page, port, flags, byLayer), 0u) << std::hex << flags;
    EXPECT_EQ(GrafonTestPortDepth(port.Get()), 0) << "saves and restores balance";
    return Trace(port);
  }
  // Called only by the test that checks notifications; in the others the event list stays empty.
  void Listen() {
    Notify_RegisterProc(87, gEvents, NotifyProcOf(&WillDraw), nullptr);
    Notify_RegisterProc(88, gEvents, NotifyProcOf(&DidDraw), nullptr);
    Notify_RegisterProc(97, gEvents, NotifyProcOf(&WillPrint), nullptr);
    Notify_RegisterProc(98, gEvents, NotifyProcOf(&DidPrint), nullptr);
  }

  std::vector<std::string> events_;
  OpenedPages opened_;
};

TEST_F(PageAnnotsDrawTest, WhichAnnotationsAreDrawnForWhichFlags) {
  PDPage page = Open("filters.pdf");
  ASSERT_NE(page, nullptr);
  // 0 Hidden, 1 NoView widget, 2 Popup without Print, 3 TrapNet, 4 Text, 5 Sound, 6 Widget,
  // 7 Square; all but 2 with Print.
  struct Case {
    // 0x40 selects the display set and 0x80 the print set, which here is just the widgets 1 and 6.
    // 0xC0 draws the union of both, 124567, and 0x2000 adds the TrapNet, 3, to either.
    ASUns32 flags;
    bool suppressText;
    const char* drawn;
  } cases[] = {
      {0x40, false, "24567"},
      {0x40, true, "267"},
      {0x80, false, "16"},
      {0xC0, false, "124567"},
      {0x40 | 0x2000, false, "234567"},
      {0x80 | 0x2000, false, "136"},
      {0x8000, false, "16"},
      {0x0, false, ""},
      // The stamps flag alone neither displays nor prints.
      {0x8000000, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " text hidden " << c.suppressText);
    // Set for every row and not only where it is true, so the hidden state of the second row does
    // not leak into the third.
    CoreSetAnnotHidden(ASAtomFromString("Text"), c.suppressText);
    const std::string trace = DrawTrace(page, c.flags);
    EXPECT_EQ(Drawn(trace), c.drawn);
    EXPECT_TRUE(Has(trace, "Stroke")) << "the page content is drawn";
  }
}

TEST_F(PageAnnotsDrawTest, AnnotationsOnlyDrawPrintModeAnnotationsWithoutContent) {
  PDPage page = Open("filters.pdf");
  ASSERT_NE(page, nullptr);
  // The handler of widgets sees the print-only mode and the print rectangle.
  struct Seen {
    ASInt32 mode = 0;
    ASFixedRect rect{};
  };
  // The handler functions are static members of a local class and cannot reach automatic
  // variables, so what they see goes through this one.
  static thread_local Seen seen;
  struct Handler {
    static ASAtom Type(PDAnnotHandler) { return ASAtomFromString("Widget"); }
    static CosObj Appearance(PDAnnotHandler, PDAnnot annot, void* caller, ASInt32 mode) {
      // Overwritten on each call, so the checks below see the last widget that was asked about.
      seen.mode = mode;
      if (caller) seen.rect = *static_cast<ASFixedRect*>(caller);
      CosObj form = CosNewNull();
      PDAnnotGetNormalAppearance(annot, &form);
      // Hands back the annotation's usual appearance, so the handler observes the drawing without
      // changing it.
      return form;
    }
  };
  PDAnnotHandlerRec rec{};
  rec.size = sizeof rec;
  rec.GetType = Handler::Type;
  rec.GetAppearance = reinterpret_cast<void*>(&Handler::Appearance);
  ASSERT_NE(PDRegisterAnnotHandler(&rec), nullptr);

  // With 0x200 the display bit adds nothing: the result is the print set, 16, instead of the
  // 124567 that 0x40 and 0x80 draw together with the content.
  const std::string trace = DrawTrace(page, 0x200 | 0x80 | 0x40);
  EXPECT_EQ(Drawn(trace), "16");
  EXPECT_FALSE(Has(trace, "Stroke"));
  EXPECT_EQ(seen.mode, kPDAnnotModePrintOnly);
  EXPECT_EQ(ASFixedToFloat(seen.rect.left), 120.0f) << "the last widget asked, at 20 x 6";
  EXPECT_EQ(ASFixedToFloat(seen.rect.top), 160.0f);
}

// Lower layers are drawn first and equal layers keep page order. 3 has layer 1.0; 1, 4 and 5 share
// 2.0, two of them by default; 0 has 3.0; and 2 is left out for its negative layer. This gives
// 31450.
TEST_F(PageAnnotsDrawTest, LayersOrderTheAnnotationsAndNegativeOnesAreLeftOut) {
  PDPage page = Open("layers.pdf");
  ASSERT_NE(page, nullptr);
  PDAnnotHandlerRec rec{};
  rec.size = sizeof rec;
  rec.GetType = CircleType;
  rec.GetInfo = reinterpret_cast<void*>(&CircleInfo);
  rec.FreeInfo = reinterpret_cast<void*>(&CircleFreeInfo);
  ASSERT_NE(PDRegisterAnnotHandler(&rec), nullptr);
  tInfoFreed = 0;
  // Layers: 0 3.0, 1 default 2.0, 2 -1.0, 3 1.0, 4 default, 5 2.0.
  EXPECT_EQ(Drawn(DrawTrace(page, 0x40, 1)), "31450");
  EXPECT_GT(tInfoFreed, 0) << "every info record goes back to the handler";
  EXPECT_EQ(Drawn(DrawTrace(page, 0x40, 0)), "012345") << "page order draws every layer";

  ASList* list = nullptr;
  // Restricting the list to circles drops 1 and 4, which the handler does not serve, and keeps the
  // layer order of the rest: 3, 5, 0.
  const ASAtom circles[] = {ASAtomFromString("Circle")};
  ASSERT_EQ(RaisedBy([&] { list = PDPageGetAnnotsByLayer(page, circles, 1); }), 0u);
  ASSERT_NE(list, nullptr);
  std::string order;
  for (ASInt32 i = 0; i < ASListCount(list); ++i) order += Where(PDAnnotListGet(list, i));
  EXPECT_EQ(order, "350");
  // The list belongs to the caller, who destroys it after use.
  PDAnnotListDestroy(list);
}

TEST_F(PageAnnotsDrawTest, PrintingTellsAroundEachAnnotation) {
  PDPage page = Open("filters.pdf");
  ASSERT_NE(page, nullptr);
  Listen();
  DrawTrace(page, 0x80);
  // Annotations that are not drawn are announced too. The last number of a 98 event is the
  // outcome: 1 for the widgets 1 and 6, which print mode draws, and 0 for the others. The page's
  // 87 and 88 enclose them all.
  const std::vector<std::string> want = {"87 0",   "97 0", "98 0 0", "97 1", "98 1 1", "97 2",
                                         "98 2 0", "97 3", "98 3 0", "97 4", "98 4 0", "97 5",
                                         "98 5 0", "97 6", "98 6 1", "97 7", "98 7 0", "88 0"};
  EXPECT_EQ(events_, want);
  // Display tells nothing.
  events_.clear();
  DrawTrace(page, 0x40);
  EXPECT_TRUE(events_.empty());
}

TEST_F(PageAnnotsDrawTest, AppearanceIsClippedToItsRectangleAndPlacedByItsMatrix) {
  PDPage page = Open("nozoom.pdf");
  ASSERT_NE(page, nullptr);
  // NoZoom at zoom 2: the 20 x 20 Rect is drawn at half size, pinned at its upper-left corner.
  CoreSetAnnotDrawValue(2.0f);
  std::vector<std::string> lines = Lines(DrawTrace(page, 0x40));
  // The Rect reaches from (100, 100) to (120, 120). Halved to 10 x 10 with the corner (100, 120)
  // held in place, it becomes 100 110 110 120.
  const auto at = std::find(lines.begin(), lines.end(), "Rect 100 110 110 120");
  ASSERT_NE(at, lines.end());
  // These two checks keep the reads from at - 2 to at + 3 inside the vector.
  ASSERT_GE(at - lines.begin(), 2);
  ASSERT_GE(lines.end() - at, 4);
  EXPECT_EQ(*(at - 2), "NewPath");
  EXPECT_EQ(*(at - 1), "GSave");
  EXPECT_EQ(*(at + 1), "Clip");
  EXPECT_EQ(*(at + 2), "NewPath");
  EXPECT_EQ(*(at + 3), "Concat 1 0 0 1 100 110");
}

TEST_F(PageAnnotsDrawTest, FixedPrintWatermarkIsDrawnWhereItsPlacementPutsIt) {
  PDPage page = Open("watermark.pdf");
  ASSERT_NE(page, nullptr);
  // On the 200 x 200 page: moved to (0.1 w, 0.2 h), its size kept.
  const std::string trace = DrawTrace(page, 0x40);
  // 0.1 x 200 = 20 and 0.2 x 200 = 40 give the lower-left corner, and the kept size of 50 x 20
  // gives 70 and 60. The matrix ends in that same corner.
  EXPECT_NE(trace.find("Rect 20 40 70 60\nClip\nNewPath\nConcat 5 0 0 2 20 40"), std::string::npos)
      << trace;
}

TEST_F(PageAnnotsDrawTest, MatrixIsRoundedToSixteenSixteen) {
  PDPage page = Open("nozoom.pdf");
  ASSERT_NE(page, nullptr);
  // At zoom 3 the scale 2/3 is not a 16.16 value; the port gets the rounded one.
  CoreSetAnnotDrawValue(3.0f);
  const std::string trace = DrawTrace(page, 0x40);
  // Passing 2/3 through 16.16 moves it to a multiple of 1/65536. That differs from 0.666667 within
  // the six digits %g prints, so an unrounded matrix would not match.
  const float third = ASFixedToFloat(ASFloatToFixed(2.0f / 3.0f));
  char want[64];
  std::snprintf(want, sizeof want, "Concat %g 0 0 %g", third, third);
  EXPECT_NE(trace.find(want), std::string::npos) << trace;
}

TEST_F(PageAnnotsDrawTest, ZeroRectangleAndCancel) {
  PDPage zero = Open("zero.pdf");
  ASSERT_NE(zero, nullptr);
  // The zero rectangle draws nothing, the other widget is drawn; saves balance (DrawTrace).
  EXPECT_EQ(Drawn(DrawTrace(zero, 0x40)), "1");

  // A cancel that answers at once: the annotation loop stops before the first one.
  const CTesselContainerRef port = TestPort(1);
  // Cancelling is not an error: the call returns normally, with the content drawn and the port's
  // saves balanced.
  EXPECT_EQ(Draw(zero, port, 0x40, 0, CancelAtOnce), 0u);
  EXPECT_EQ(Drawn(Trace(port)), "");
  EXPECT_TRUE(Has(Trace(port), "Stroke")) << "the content is drawn";
  EXPECT_EQ(GrafonTestPortDepth(port.Get()), 0);
}

TEST_F(PageAnnotsDrawTest, WhatAnAppearanceRaisesStaysWithIt) {
  PDPage page = Open("filters.pdf");
  ASSERT_NE(page, nullptr);
  // Stands in for a client's operator callback and leaves by raising, so the error starts in the
  // middle of the appearance's content.
  auto raising = [](IPMachine*, ASInt32, void*) -> ASInt32 { ASRaise(0x40000007); };
  // Raised inside the appearance's content, the error stays there; the clip's state is restored.
  CosObj form = CosNewNull();
  ASSERT_TRUE(PDAnnotGetNormalAppearance(PDPageAnnotAt(page, 6), &form));
  const CTesselContainerRef port = TestPort(1);
  EXPECT_EQ(RaisedBy([&] {
              PDDrawAppearance(page, {0, 0, 10, 10}, nullptr, form, port, nullptr, nullptr, 0x40,
                               nullptr, nullptr, nullptr, nullptr, raising, nullptr, nullptr, 0, 1,
                               200, 200);
            }),
            0u);
  // The GSave made before the clip has its restore even though the content was left by a raise.
  EXPECT_EQ(GrafonTestPortDepth(port.Get()), 0);
  const std::vector<std::string> lines = Lines(Trace(port));
  // Must stop the test on failure, as the next line copies six entries.
  ASSERT_GE(lines.size(), 6u);
  const std::vector<std::string> head(lines.begin(), lines.begin() + 6);
  const std::vector<std::string> want = {"NewPath", "GSave",   "Rect 0 0 10 10",
                                         "Clip",    "NewPath", "Concat 1 0 0 1 0 0"};
  // Clip and matrix are set up before the content runs, so these lines appear in spite of the
  // error. The form fits the 10 x 10 rectangle exactly, which makes the matrix the identity.
  EXPECT_EQ(head, want);
}

TEST_F(PageAnnotsDrawTest, PendingPortErrorRaisesInPrintAndWarnsOnceInDisplay) {
  PDPage page = Open("noannots.pdf");
  ASSERT_NE(page, nullptr);
  const PDDoc doc = PDPageGetDoc(page);
  // The page content's stroke fails on this port, which keeps the error pending.
  auto failing = [&] { return TestPort(1, kGrafonPortRecording | kGrafonPortFailStroke); };
  // In print mode the error left pending by the port turns into a raise once the page is drawn.
  EXPECT_EQ(Draw(page, failing(), 0x80), kPDErrDrawing);
  EXPECT_EQ(Draw(page, failing(), 0x80 | 0x10), 0u) << "flag 0x10 checks nothing";

  // No port counts as a port error too; in display it is a warning, once per document.
  EXPECT_EQ(Draw(page, CTesselContainerRef(), 0x80), kPDErrDrawing);
  // Clears the record of warnings already given for this document, so the first display draw below
  // is free to warn.
  PDDocGetResourcesRec(doc)->warningFlags = 0;
  // The count is compared with this starting value, so earlier warnings do not matter.
  const ASInt32 before = doc->warningCount;
  EXPECT_EQ(Draw(page, CTesselContainerRef(), 0x40), 0u);
  EXPECT_EQ(Draw(page, CTesselContainerRef(), 0x40), 0u);
  EXPECT_EQ(doc->warningCount, before + 1) << "one warning per document";
}

TEST_F(PageAnnotsDrawTest, FinishedDrawingStoresTheContentBounds) {
  PDPage page = Open("noannots.pdf");
  ASSERT_NE(page, nullptr);
  // Marked invalid first, so a valid flag afterwards can only come from this drawing.
  page->contentBBoxValid = 0;
  DrawTrace(page, 0x40);
  EXPECT_EQ(page->contentBBoxValid, 1);
  EXPECT_EQ(page->stoppedEarly, 0);
  // The stroke from (5, 5) to (100, 100), within the crop box.
  EXPECT_LE(ASFixedToFloat(page->contentBBox.left), 5.0f);
  // Checked as limits and not as exact values, since a stroke's width can push its bounds past its
  // end points.
  EXPECT_GE(ASFixedToFloat(page->contentBBox.right), 100.0f);
  EXPECT_LE(ASFixedToFloat(page->contentBBox.right), 200.0f);

  // The page layer's bounding box now draws through display lists.
  page->contentBBoxValid = 0;
  ASFixedRect box{};
  // Nothing is drawn to a port by the test here: with the flag cleared, the call has to work out
  // the bounds itself and store them again.
  ASSERT_EQ(RaisedBy([&] { PDPageGetBBox(page, &box); }), 0u);
  EXPECT_EQ(page->contentBBoxValid, 1);
  EXPECT_GE(ASFixedToFloat(box.right), 100.0f);
}

// Fixes the layout of four pointers and then six floats without padding. With 8-byte pointers the
// matrix starts at byte 32 and the record is 56 bytes long.
TEST_F(PageAnnotsDrawTest, HookRecordKeepsItsFieldOrderWithNativePointers) {
  EXPECT_EQ(offsetof(PDAppearanceHookRec, elementProc), 0u);
  EXPECT_EQ(offsetof(PDAppearanceHookRec, operatorProc), sizeof(void*));
  EXPECT_EQ(offsetof(PDAppearanceHookRec, elementData), 2 * sizeof(void*));
  EXPECT_EQ(offsetof(PDAppearanceHookRec, operatorData), 3 * sizeof(void*));
  EXPECT_EQ(offsetof(PDAppearanceHookRec, matrix), 4 * sizeof(void*));
  EXPECT_EQ(sizeof(PDAppearanceHookRec), 4 * sizeof(void*) + 6 * sizeof(float));
  EXPECT_EQ(sizeof(PDAnnot), 8u) << "an annotation list cell holds one handle";
}

TEST_F(PageAnnotsDrawTest, OperatorHookShowsTheAppearanceMatrixThenRestores) {
  std::unique_ptr<IPMachine> machine;
  ASSERT_EQ(RaisedBy([&] {
              machine.reset(new IPMachine(Parser("q Q"), Drawing(TestPort(1)), CosNewNull(),
                                          CosNewNull(), {}, nullptr, 0, 0));
            }),
            0u);
  ASSERT_TRUE(machine->gstate);
  // Scale and offset both differ from the identity, so the check can tell the order in which the
  // two matrices are multiplied.
  const ASRealMatrix saved{2, 0, 0, 2, 10, 20};
  machine->gstate->ctm = saved;
  struct Seen {
    ASRealMatrix ctm;
    void* data;
    ASInt32 op;
  };
  // The callback has to be a plain function pointer and so cannot capture; it leaves what it saw
  // here.
  static thread_local Seen seen;
  auto record = [](IPMachine* m, ASInt32 op, void* data) -> ASInt32 {
    seen = {m->gstate->ctm, data, op};
    // An arbitrary value that shows the hook passes the callback's answer on to its own caller.
    return 7;
  };
  int callerData = 0;
  // Only the operator half is filled in; the element callback and its data stay null. The matrix
  // is a move by (5, 6).
  PDAppearanceHookRec hook{nullptr, record, nullptr, &callerData, {1, 0, 0, 1, 5, 6}};
  EXPECT_EQ(PDAppearanceOperatorHook(machine.get(), 42, &hook), 7);
  // The appearance matrix first, then the saved one: (x + 5, y + 6) scaled by 2, moved.
  EXPECT_FLOAT_EQ(seen.ctm.a, 2);
  // 2 x 5 + 10 = 20 and 2 x 6 + 20 = 32. With the matrices multiplied the other way round, the
  // offsets would be 15 and 26.
  EXPECT_FLOAT_EQ(seen.ctm.h, 20);
  EXPECT_FLOAT_EQ(seen.ctm.v, 32);
  EXPECT_EQ(seen.data, &callerData);
  EXPECT_EQ(seen.op, 42);
  EXPECT_FLOAT_EQ(machine->gstate->ctm.h, 10) << "the saved matrix is back";
  EXPECT_FLOAT_EQ(machine->gstate->ctm.v, 20);
}

TEST_F(PageAnnotsDrawTest, WalksReachAppearancesThroughTheirCallbacks) {
  PDPage page = Open("filters.pdf");
  ASSERT_NE(page, nullptr);
  static thread_local int calls;
  auto count = [](IPMachine*, ASInt32, void*) -> ASInt32 {
    ++calls;
    return 1;
  };
  calls = 0;
  ASSERT_EQ(RaisedBy([&] { PDPageWalkWithClientOps(page, 0, count, nullptr, nullptr); }), 0u);
  // The walk without display flags gives the baseline; more calls in the second walk can then only
  // come from appearances.
  const int contentOnly = calls;
  EXPECT_GT(contentOnly, 0);
  calls = 0;
  ASSERT_EQ(RaisedBy([&] { PDPageWalkWithClientOps(page, 0x40, count, nullptr, nullptr); }), 0u);
  EXPECT_GT(calls, contentOnly) << "the displayed appearances are walked too";

  // The element walk stores each appearance's matrix where its data starts.
  PDWalkElementData data{};
  ASSERT_EQ(RaisedBy([&] { PDPageWalkElementsNoOps(page, nullptr, &data, kPDWalkAppearances, 0); }),
            0u);
  // Each appearance overwrites the matrix, so the one that remains belongs to the annotation
  // walked last: 7 x 20 = 140.
  EXPECT_FLOAT_EQ(data.matrix.h, 140) << "the last drawable annotation, 7, at x 140";
  EXPECT_FLOAT_EQ(data.matrix.v, 150);
}

TEST_F(PageAnnotsDrawTest, BlendingColorSpaceComesFromThePagesMachine) {
  PDPage page = Open("noannots.pdf");
  ASSERT_NE(page, nullptr);
  CTesselContainerRef space;
  EXPECT_EQ(RaisedBy([&] { PDPageGetBlendingColorSpace(&space, page); }), 0u);
  // Without a reader the same call raises, which shows that the page layer gets the space only
  // through the installed function.
  PDPageSetBlendingSpaceReader(nullptr);
  EXPECT_EQ(RaisedBy([&] { PDPageGetBlendingColorSpace(&space, page); }), kASErrGeneral);
  // Puts the reader back, so nothing after this test meets the empty one.
  PDPageDrawInstall();
}

TEST_F(PageAnnotsDrawTest, HandlerLayerAndItsErrors) {
  PDPage page = Open("layers.pdf");
  ASSERT_NE(page, nullptr);
  const PDAnnot first = PDPageAnnotAt(page, 0);
  EXPECT_EQ(PDAnnotGetLayer(page, first), kPDAnnotDefaultLayer) << "no handler yet";
  PDAnnotHandlerRec rec{};
  rec.size = sizeof rec;
  rec.GetType = CircleType;
  // The unary plus turns the lambda into a function pointer, which reinterpret_cast can convert
  // and a lambda object cannot.
  rec.GetInfo = reinterpret_cast<void*>(
      +[](PDAnnotHandler, PDAnnot, PDPage) -> void* { ASRaise(kASErrGeneral); });
  ASSERT_NE(PDRegisterAnnotHandler(&rec), nullptr);
  EXPECT_EQ(PDAnnotGetLayer(page, first), kPDAnnotDefaultLayer) << "an error keeps the default";
  // A short info record keeps the default.
  rec.GetInfo = reinterpret_cast<void*>(+[](PDAnnotHandler, PDAnnot, PDPage) -> void* {
    // A size of 20 covers the size word and words[0] to words[3] only. The -5 in words[4] lies
    // beyond it and must not be taken as the layer. The record is static, so it needs no freeing.
    static LayerInfo small{20, {0, 0, 0, 0, -5}};
    return &small;
  });
  EXPECT_EQ(PDAnnotGetLayer(page, first), kPDAnnotDefaultLayer);
}

}  // namespace
