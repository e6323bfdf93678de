// The page drawing front end over documents a Python script writes (checked with qpdf, measured
// with Ghostscript's bbox device): draw records of pages, drawings into the recording port, the
// draw-flag switches, failed records, rotation matrices and the page-drawing warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page_utils.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// The suite's fixture folder, shared by the static set-up and the tests. It stays empty when the
// fixtures could not be made, which is what SetUp tests for.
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

class PageDrawTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_page_draw_fixtures.py",
                                               "page-draw");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    // A skip leaves SetUp here, yet TearDown still runs, so TearDown has to work without the two
    // calls below having been made.
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf and gs needed)";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  void TearDown() override {
    // Pages go first, while the notifications and the machine's environment are still there for
    // whatever releasing them sets off.
    opened_.ReleaseAll();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  // The name is appended as it stands, so the folder's path must end in a separator.
  PDPage Open(const std::string& name) { return opened_.Open(Folder() + name); }

  // Acquires the page's record, draws it into port and releases the record.
  ASErrorCode Draw(PDPage page, const CTesselContainerRef& port, PDDrawResult* result,
                   ASUns32 flags = 0, ASBool reportWarnings = 0) {
    // The record is released on both ways out. On an error it is given back before the error goes
    // on to RaisedBy, so the use count stays balanced and tests may expect a count of 1 after a
    // drawing, failed or not.
    return RaisedBy([&] {
      PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
      PDDrawArgs args;
      args.port = port;
      try {
        PDDrawRecDraw(record, result, flags, args, CosNewNull(), reportWarnings);
      } catch (...) {
        PDPageReleaseDrawRec(record);
        throw;
      }
      PDPageReleaseDrawRec(record);
    });
  }

  // The trace's calls of the oracle's vocabulary, from the content's first path or save on.
  static std::vector<std::string> Painted(const std::string& trace) {
    static const char* const kKept[] = {"GSave",  "GRestore", "NewPath",  "MoveTo",
                                        "LineTo", "Rect",     "ClosePath", "Fill",
                                        "Stroke", "SetLineWidth"};
    std::vector<std::string> kept;
    for (const std::string& line : Lines(trace)) {
      // A call without arguments, such as "Fill", contains no space; find then gives npos and
      // substr takes the whole line, so the comparison works for it too.
      const std::string word = line.substr(0, line.find(' '));
      for (const char* k : kKept)
        if (word == k) kept.push_back(line);
    }
    return kept;
  }

  // Five digits in the order of the fields. "01001" is the usual good result: finished and
  // boundsKnown are 1, and the drawing was neither stopped early nor limited.
  static std::string ResultText(const PDDrawResult& r) {
    std::ostringstream out;
    out << r.stoppedEarly << r.finished << r.limitReached << r.limitPainted << r.boundsKnown;
    return out.str();
  }

  OpenedPages opened_;
};

TEST_F(PageDrawTest, ResultIsTenBytesOfFiveWords) {
  EXPECT_EQ(sizeof(PDDrawResult), 10u);
  // Four words of two bytes come before the last one, which puts it at byte 8 and ends the struct
  // at byte 10.
  EXPECT_EQ(offsetof(PDDrawResult, boundsKnown), 8u);
}

TEST_F(PageDrawTest, RecordsAreCachedInThePageAndCountedByUse) {
  PDPage page = Open("plain.pdf");
  ASSERT_NE(page, nullptr);
  PDDrawRec* first = nullptr;
  ASSERT_EQ(RaisedBy([&] { first = PDPageAcquireDrawRec(page, 0); }), 0u);
  EXPECT_EQ(page->drawRec, first);
  // One use belongs to the page that caches the record and one to the caller. An idle cached
  // record therefore has a count of 1, not 0.
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(first->machine, nullptr);
  EXPECT_TRUE(Near(first->cropBox, 0, 0, 200, 200));
  EXPECT_TRUE(Near(first->contentBounds, 0, 0, 200, 200));

  // A second drawing while the first holds the record gets a fresh one of its own.
  PDDrawRec* second = nullptr;
  ASSERT_EQ(RaisedBy([&] { second = PDPageAcquireDrawRec(page, 1); }), 0u);
  EXPECT_NE(second, first);
  // The page does not hold this one, so the caller's is the single use and the release below ends
  // the record, while page->drawRec still names the first.
  EXPECT_EQ(second->useCount, 1);
  EXPECT_NE(second->machine, nullptr);
  EXPECT_EQ(page->drawRec, first);
  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(second); }), 0u);

  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(first); }), 0u);
  EXPECT_EQ(first->useCount, 1);
  // An idle cached record gets its machine when one is asked for.
  ASSERT_EQ(RaisedBy([&] { second = PDPageAcquireDrawRec(page, 1); }), 0u);
  // The first record is idle again, so it is handed out instead of a new one. It was made without
  // a machine, and this request with 1 adds it to the existing record.
  EXPECT_EQ(second, first);
  EXPECT_NE(first->machine, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(second); }), 0u);
  EXPECT_EQ(RaisedBy([] { PDPageReleaseDrawRec(nullptr); }), 0u);
}

TEST_F(PageDrawTest, ReleasingMoreThanAcquiredRaisesUnlocked) {
  PDPage page = Open("plain.pdf");
  ASSERT_NE(page, nullptr);
  PDDoc doc = opened_.docs.back();
  PDDrawRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              record = PDDrawRecNew(doc, PDDocGetPageObjByNum(doc, 0), CosNewNull(), nullptr,
                                    nullptr, 0, 0);
            }),
            0u);
  // This record was made without the page's boxes, so its crop box is so large that it limits
  // nothing.
  EXPECT_TRUE(Near(record->cropBox, -1e30f, -1e30f, 1e30f, 1e30f));
  EXPECT_EQ(record->useCount, 1);
  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(record); }), 0u);  // frees it
  // A record that nobody acquired: its release has no use to give back and must raise rather than
  // count below zero.
  PDDrawRec unlocked;
  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(&unlocked); }), kPDErrUnlockedRelease);

  // Through the page layer, a release with no acquisition left leaves the page's record alone.
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  ASSERT_EQ(RaisedBy([&] { procs.acquireDrawRec(page, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { procs.releaseDrawRec(page); }), 0u);
  // The use that remains is the page's own. Giving it away here would free a record that
  // page->drawRec still points to, so the call raises and the count stays at 1.
  EXPECT_EQ(RaisedBy([&] { procs.releaseDrawRec(page); }), kPDErrUnlockedRelease);
  ASSERT_NE(page->drawRec, nullptr);
  EXPECT_EQ(static_cast<PDDrawRec*>(page->drawRec)->useCount, 1);
}

TEST_F(PageDrawTest, EmptyContentsArrayMarksThePageAndDrawsNothing) {
  PDPage page = Open("empty.pdf");
  ASSERT_NE(page, nullptr);
  const CTesselContainerRef port = TestPort(1);
  PDDrawResult result{};
  ASSERT_EQ(Draw(page, port, &result), 0u);
  // An empty page is marked as having no content, which is kept apart from a failed drawing: the
  // other flag stays clear and the run still counts as finished.
  EXPECT_TRUE(page->flags & kPDPageNoContent);
  EXPECT_FALSE(page->flags & kPDPageDrawFailed);
  EXPECT_TRUE(Painted(Trace(port)).empty()) << Trace(port);
  EXPECT_EQ(result.finished, 1);
}

TEST_F(PageDrawTest, PathsDrawIntoTheRecordingPortAndBoundTheContent) {
  // The same two rectangles, painted in the initial black and in RGB colours.
  for (const std::string name : {"plain", "fills"}) {
    // Both files lead to the same bounds, 10 10 180 60, so setting colours must not change what
    // the content is measured to cover.
    SCOPED_TRACE(name);
    PDPage page = Open(name + ".pdf");
    ASSERT_NE(page, nullptr);
    const CTesselContainerRef port = TestPort(1);
    PDDrawResult result{};
    ASSERT_EQ(Draw(page, port, &result), 0u) << Trace(port);
    EXPECT_EQ(ResultText(result), "01001");
    EXPECT_EQ(Painted(Trace(port)), Lines(lark_testing::ReadFile(Folder() + name + ".calls")))
        << Trace(port);

    // The content bounds agree with Ghostscript's bbox device to 0.02.
    const auto* record = static_cast<PDDrawRec*>(page->drawRec);
    ASSERT_NE(record, nullptr);
    float gs[4] = {};
    // In a scanf format "%%" matches one percent sign, so the four here match the two that start
    // the bounding box line. The result must be 4, one for each number read.
    ASSERT_EQ(std::sscanf(lark_testing::ReadFile(Folder() + name + ".bbox").c_str(),
                          "%%%%HiResBoundingBox: %f %f %f %f", &gs[0], &gs[1], &gs[2], &gs[3]),
              4);
    const ASRealRect& b = record->contentBounds;
    EXPECT_NEAR(b.x0, gs[0], 0.02);
    EXPECT_NEAR(b.y0, gs[1], 0.02);
    EXPECT_NEAR(b.x1, gs[2], 0.02);
    EXPECT_NEAR(b.y1, gs[3], 0.02);
    EXPECT_TRUE(Near(b, 10, 10, 180, 60));
    EXPECT_EQ(record->useCount, 1);
  }
}

TEST_F(PageDrawTest, TheFirstPage) {
  PDPage page = Open("first.pdf");
  ASSERT_NE(page, nullptr);
  const std::vector<std::string> calls = Lines(lark_testing::ReadFile(Folder() + "first.calls"));
  const std::vector<std::string> colours =
      Lines(lark_testing::ReadFile(Folder() + "first.colours"));
  ASSERT_FALSE(calls.empty());
  GrafonTestRecordColors(true);
  // The second round draws from the record that the first one left in the page. It must give the
  // same calls and colours, so nothing of the first run may linger.
  for (int drawing = 0; drawing < 2; ++drawing) {
    SCOPED_TRACE(drawing);
    const CTesselContainerRef port = TestPort(1);
    PDDrawResult result{};
    ASSERT_EQ(Draw(page, port, &result), 0u) << Trace(port);
    EXPECT_EQ(ResultText(result), "01001");
    const std::string trace = Trace(port);
    EXPECT_EQ(Painted(trace), calls) << trace;

    // The colour in effect at each paint: the last one sent within the enclosing saves.
    std::vector<std::string> sent = GrafonTestTakeColors(port.Get());
    // A stack of the colour in effect at each save level. GSave repeats the top, a colour replaces
    // the top, and GRestore drops it. For red, GSave, blue, Fill, GRestore, Fill the painted
    // colours are blue and then red. A paint before any colour gives "none".
    std::vector<std::string> scopes{"none"};
    std::vector<std::string> painted;
    size_t next = 0;
    for (const std::string& line : Lines(trace)) {
      if (line == "GSave") {
        scopes.push_back(scopes.back());
      } else if (line == "GRestore" && scopes.size() > 1) {
        scopes.pop_back();
      } else if (line.rfind("SetColorServer", 0) == 0) {
        // The trace says that a colour was sent but not which, so the recorded values are taken in
        // step with those lines. If there are fewer values than lines, "missing" makes the
        // comparison fail without reading past the end.
        scopes.back() = next < sent.size() ? sent[next++] : "missing";
      } else if (line == "Fill" || line == "Stroke") {
        painted.push_back(scopes.back());
      }
    }
    EXPECT_EQ(painted, colours) << trace;

    // Only the horizontal stroke is drawn as a stroked line.
    const size_t on = trace.find("PortOptions 2 4194304\n");
    const size_t off = trace.find("PortOptions 3 4194304\n");
    ASSERT_NE(on, std::string::npos) << trace;
    ASSERT_NE(off, std::string::npos) << trace;
    // The option is switched on around the painting alone: between the two marks there is a Stroke
    // and no path call. The path was built before it, ending in the line to 180 150, and a later
    // search finds no second switching on.
    EXPECT_EQ(Painted(trace.substr(on, off - on)), (std::vector<std::string>{"Stroke"})) << trace;
    const std::vector<std::string> before = Painted(trace.substr(0, on));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), "LineTo 180 150") << trace;
    EXPECT_EQ(trace.find("PortOptions 2 4194304\n", on + 1), std::string::npos);
    EXPECT_EQ(static_cast<PDDrawRec*>(page->drawRec)->useCount, 1);
  }
  GrafonTestRecordColors(false);
}

TEST_F(PageDrawTest, ContentBoundsStayInsideTheCropBox) {
  PDPage page = Open("cropped.pdf");
  ASSERT_NE(page, nullptr);
  const CTesselContainerRef port = TestPort(1);
  PDDrawResult result{};
  ASSERT_EQ(Draw(page, port, &result), 0u) << Trace(port);
  const auto* record = static_cast<PDDrawRec*>(page->drawRec);
  EXPECT_TRUE(Near(record->cropBox, 0, 0, 200, 200));
  EXPECT_TRUE(Near(record->mediaBox, 0, 0, 400, 400));
  // The media box reaches to 400 but the crop box ends at 200, and so do the bounds on the right.
  // The other three sides lie inside the crop box and keep the content's own values.
  EXPECT_TRUE(Near(record->contentBounds, 10, 10, 200, 60))
      << record->contentBounds.x0 << " " << record->contentBounds.y0 << " "
      << record->contentBounds.x1 << " " << record->contentBounds.y1;
}

TEST_F(PageDrawTest, PrintPortEntryDrawsWithItsOwnOptionalContentContext) {
  PDPage page = Open("plain.pdf");
  ASSERT_NE(page, nullptr);
  PDDoc doc = opened_.docs.back();
  const CTesselContainerRef port = TestPort(1);
  CoreThreadGlobals& globals = *CoreGetThreadGlobals();
  // The override belongs to the thread and outlives the drawing, so it is switched off again once
  // both drawings are done.
  globals.drawOverrideFlag = 1;
  globals.drawOverride1 = {{0x10000, 0x8000, 0, 0, 0}};
  PDOCContext given = nullptr;
  ASSERT_EQ(RaisedBy([&] { given = PDOCContextCopy(PDDocGetOCContext(doc)); }), 0u);
  ASSERT_EQ(RaisedBy([&] {
              PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
              // Drawn once with a given context and once with none; both must paint the page in
              // full, so the trace holds the expected calls twice.
              PDDrawRecDrawToPort(record, port, 0, nullptr, given, 612, 792);
              PDDrawRecDrawToPort(record, port, 0, nullptr, nullptr, 612, 792);
              PDPageReleaseDrawRec(record);
            }),
            0u);
  globals.drawOverrideFlag = 0;
  EXPECT_EQ(given->refCount, 1) << "the drawing works on a copy of the given context";
  PDOCContextRelease(given);
  std::vector<std::string> twice = Lines(lark_testing::ReadFile(Folder() + "plain.calls"));
  // A separate copy is needed because a vector must not be given its own iterators to insert:
  // growing it would invalidate them halfway.
  const std::vector<std::string> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Painted(Trace(port)), twice) << Trace(port);

  // The PostScript job's entry draws into a new null port of the page walks.
  EXPECT_EQ(RaisedBy([&] {
              PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
              try {
                PDDrawRecDrawForPrint(record, 0, 1, 0);
              } catch (...) {
                // As in Draw, the use is given back before the error goes on, so a failure here
                // does not leave the page's record busy.
                PDPageReleaseDrawRec(record);
                throw;
              }
              PDPageReleaseDrawRec(record);
            }),
            0u);
}

TEST_F(PageDrawTest, DrawFlagsSetTheMachineSwitches) {
  PDPage page = Open("plain.pdf");
  ASSERT_NE(page, nullptr);
  // The machine's switches come in two widths, so a row names its field through either the byte or
  // the word member pointer. Rows with neither check the XObject mode: 0x4 gives 1, 0x8 gives 2,
  // and adding 0x10 brings either back to 0.
  struct Case {
    ASUns32 flags;
    int xobjectMode;  // after the run
    ASUns8 IPMachine::*byte;
    ASUns16 IPMachine::*word;
  } cases[] = {
      {0, 0, nullptr, nullptr},
      {0x4, 1, nullptr, nullptr},
      {0x8, 2, nullptr, nullptr},
      {0x4 | 0x10, 0, nullptr, nullptr},
      {0x8 | 0x10, 0, nullptr, nullptr},
      {0x40, 0, &IPMachine::transparencyCheck, nullptr},
      {0x2000, 0, &IPMachine::transparencyCheck, nullptr},
      {0x8000000, 0, &IPMachine::transparencyCheck, nullptr},
      {0x80, 0, &IPMachine::printMode, nullptr},
      {0x8000, 0, &IPMachine::printRectFill, nullptr},
      {0x4000000, 0, &IPMachine::workingSpaceOption, nullptr},
      {0x10000000, 0, &IPMachine::thinLines, nullptr},
      {0x40000000, 0, &IPMachine::queryBlendingProfile, nullptr},
      {0x80000000u, 0, &IPMachine::paintBackground, nullptr},
      {0x1, 0, nullptr, &IPMachine::secondPort},
      {0x2, 0, nullptr, &IPMachine::imagesOff},
      {0x20, 0, nullptr, &IPMachine::noWait},
      {0x100, 0, nullptr, &IPMachine::monochrome},
      {0x400, 0, nullptr, &IPMachine::imageReuse},
      {0x4000, 0, nullptr, &IPMachine::pageGroupIsolated},
      {0x10000, 0, nullptr, &IPMachine::pageGroupWanted},
      {0x800000, 0, nullptr, &IPMachine::ignoreDefaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    const CTesselContainerRef port = TestPort(4);
    ASErrorCode code = RaisedBy([&] {
      PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
      PDDrawArgs args;
      args.port = port;
      // Preparing already sets the switches, so they are checked before the run; xobjectMode is
      // read after it.
      PDDrawState* state = PDDrawRecPrepare(c.flags, record, args);
      IPMachine& m = *state->machine;
      if (c.byte) {
        EXPECT_EQ(m.*c.byte, 1);
      }
      if (c.word) {
        EXPECT_EQ(m.*c.word, 1);
      }
      // Print mode follows either print flag.
      EXPECT_EQ(m.printMode, (c.flags & 0x8080) ? 1 : 0);
      // The flag is kept as the masked bit, so it reads 2 when set and not 1 like the switches
      // above.
      EXPECT_EQ(m.drawing->flag2, c.flags & 0x2);
      PDDrawResult result{};
      PDDrawStateRun(state, &result, 0);
      EXPECT_EQ(m.current->xobjectMode, c.xobjectMode);
      // The machine is reached through the state, so the last look at m has to come before this.
      // The state goes before the record it was prepared from.
      PDDrawStateDestroy(state);
      PDPageReleaseDrawRec(record);
    });
    EXPECT_EQ(code, 0u);
  }
}

TEST_F(PageDrawTest, GroupAndOptionFlagsReachTheirWords) {
  PDPage page = Open("plain.pdf");
  ASSERT_NE(page, nullptr);
  const CTesselContainerRef port = TestPort(4);
  ASSERT_EQ(RaisedBy([&] {
              PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
              PDDrawArgs args;
              args.port = port;
              args.pageWidth = 612;
              args.pageHeight = 792;
              const ASRealMatrix matrix{2, 0, 0, 2, 5, 7};
              // The arguments hold a pointer to the matrix, not a copy, so the matrix must live at
              // least until the state has been prepared.
              args.matrix = &matrix;
              PDDrawState* state =
                  PDDrawRecPrepare(0x80000 | 0x100000 | 0x40000 | 0x400000, record, args);
              IPMachine& m = *state->machine;
              EXPECT_EQ(m.groupFlags[0], 1);
              EXPECT_EQ(m.groupFlags[1], 1);
              EXPECT_EQ(m.groupFlags[2], 1);
              EXPECT_EQ(m.optionWord, 2u);
              EXPECT_EQ(m.pageWidth, 612);
              EXPECT_EQ(m.gstate->ctm.h, 5);
              EXPECT_EQ(m.gstate->ctm.a, 2);
              // No update rectangle was given, so the state works with one that excludes nothing.
              EXPECT_TRUE(Near(state->updateRect, -1e30f, -1e30f, 1e30f, 1e30f));
              // A prepared state may be destroyed without having been run.
              PDDrawStateDestroy(state);
              PDPageReleaseDrawRec(record);
            }),
            0u);
}

TEST_F(PageDrawTest, FailedDrawingMarksTheRecordAndLaterDrawingsBlankTheCropBox) {
  PDPage page = Open("unbalanced.pdf");
  ASSERT_NE(page, nullptr);
  // A port left with an error fails the record.
  const CTesselContainerRef failing = TestPort(1, kGrafonPortRecording | kGrafonPortFailStroke);
  PDDrawResult result{};
  // The call itself raises nothing and reports finished; the failure shows in the record.
  EXPECT_EQ(Draw(page, failing, &result), 0u) << Trace(failing);
  // Takes the error left pending by the port, so that the drawing below starts without it and what
  // happens there comes from the failed record alone.
  TesselErrorRelease(TesselTakePendingError());
  EXPECT_EQ(result.finished, 1);
  const auto* record = static_cast<PDDrawRec*>(page->drawRec);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->failed, 1);

  // A failed record stays failed: the next drawing fills the crop box in the paper colour and
  // runs none of the content.
  const CTesselContainerRef second = TestPort(1);
  result = {};
  ASSERT_EQ(Draw(page, second, &result), 0u);
  EXPECT_EQ(ResultText(result), "01001");
  EXPECT_TRUE(page->flags & kPDPageDrawFailed);
  const std::string blank = Trace(second);
  // The three lines must follow one another: identity matrix, the crop box of 200 by 200, and its
  // fill. The missing LineTo then shows that the page's own paths were not run.
  EXPECT_NE(blank.find("SetMatrix 1 0 0 1 0 0\nRect 0 0 200 200\nFill\n"), std::string::npos)
      << blank;
  EXPECT_EQ(blank.find("LineTo"), std::string::npos) << blank;
}

TEST_F(PageDrawTest, ARunThatRaisesFailsTheRecordAndReportsFinished) {
  // Registering the page's fonts before the run meets a font resource that is no font; without
  // an error procedure that is raised out of the run.
  PDPage page = Open("badfont.pdf");
  ASSERT_NE(page, nullptr);
  PDDrawRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = PDPageAcquireDrawRec(page, 0); }), 0u);
  const CTesselContainerRef port = TestPort(1);
  PDDrawArgs args;
  args.port = port;
  // Makes the run register the fonts first, which is where the bad font resource is met. Without
  // this the page would take another course.
  args.preregisterFonts = 1;
  PDDrawState* state = nullptr;
  ASSERT_EQ(RaisedBy([&] { state = PDDrawRecPrepare(0, record, args); }), 0u);
  PDDrawResult result{};
  // Acquired and prepared by hand instead of through Draw, because the record and the state are
  // examined after the error and must still exist then.
  const ASErrorCode code = RaisedBy([&] { PDDrawStateRun(state, &result, 0); });
  EXPECT_NE(code, 0u);
  // Finished is set even though the run raised, so it says that the run is over and not that it
  // succeeded; the record's failed field tells the two apart.
  EXPECT_EQ(result.finished, 1);
  EXPECT_EQ(record->failed, 1);
  EXPECT_TRUE(Near(record->contentBounds, 0, 0, 200, 200)) << "a failed run leaves the bounds";
  EXPECT_EQ(RaisedBy([&] {
              PDDrawStateDestroy(state);
              PDPageReleaseDrawRec(record);
            }),
            0u);
  // Later drawings blank the crop box instead of running the content.
  const CTesselContainerRef blank = TestPort(1);
  result = {};
  EXPECT_EQ(Draw(page, blank, &result), 0u);
  EXPECT_NE(Trace(blank).find("Rect 0 0 200 200\nFill"), std::string::npos) << Trace(blank);
}

TEST_F(PageDrawTest, RotationMatrices) {
  PDPage page = Open("rotated.pdf");
  ASSERT_NE(page, nullptr);
  // Filled with 7, a value no expected matrix contains, so a field the call leaves unwritten makes
  // the comparison fail.
  ASFixedMatrix m{7, 7, 7, 7, 7, 7};
  ASSERT_EQ(RaisedBy([&] { PDPageGetRotationMatrix(page, &m); }), 0u);
  const ASFixedMatrix want{0, 0x10000, -0x10000, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
  // (1, 0) maps to (0, 1).
  EXPECT_EQ(m.a * 1 + m.c * 0 + m.h, 0);
  // The numbers are 16.16 fixed point, where 0x10000 is 1. With a = 0 and b = 0x10000 the point
  // (1, 0) gets x = 0 and y = 1, a quarter turn counter-clockwise.
  EXPECT_EQ(m.b * 1 + m.d * 0 + m.v, 0x10000);

  struct Case {
    ASInt16 rotate;
    ASFixedMatrix want;
  } cases[] = {
      {0, {0x10000, 0, 0, 0x10000, 0, 0}},
      {180, {-0x10000, 0, 0, -0x10000, 0, 0}},
      {270, {0, -0x10000, 0x10000, 0, 0, 0}},
  };
  // The page is turned anew for each case, so the matrix has to follow its present rotation and
  // not the one it was opened with.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    ASSERT_EQ(RaisedBy([&] {
                PDPageSetRotate(page, c.rotate);
                PDPageGetRotationMatrix(page, &m);
              }),
              0u);
    EXPECT_EQ(std::memcmp(&m, &c.want, sizeof m), 0);
  }
}

TEST_F(PageDrawTest, ResetUpdatesABusyRecordAndDropsAnIdleOne) {
  PDPage page = Open("cropped.pdf");
  ASSERT_NE(page, nullptr);
  PDDrawRec* record = nullptr;
  ASSERT_EQ(RaisedBy([&] { record = PDPageAcquireDrawRec(page, 0); }), 0u);
  // Both boxes are overwritten with wrong values, so finding 0 0 200 200 again proves that the
  // reset computed them anew.
  record->contentBounds = {1, 2, 3, 4};
  record->cropBox = {5, 6, 7, 8};
  ASSERT_EQ(RaisedBy([&] { PDPageResetDrawRec(page); }), 0u);
  // A drawing still holds this record, so it must keep its address and be updated in place. After
  // the release the page's own use is the last one, and the next reset can drop the record
  // altogether.
  EXPECT_EQ(page->drawRec, record);
  EXPECT_TRUE(Near(record->cropBox, 0, 0, 200, 200));
  EXPECT_TRUE(Near(record->contentBounds, 0, 0, 200, 200));
  EXPECT_EQ(RaisedBy([&] { PDPageReleaseDrawRec(record); }), 0u);
  ASSERT_EQ(RaisedBy([&] { PDPageResetDrawRec(page); }), 0u);
  EXPECT_EQ(page->drawRec, nullptr);
}

TEST_F(PageDrawTest, WarningsAreAddedOncePerClass) {
  ASSERT_NE(Open("plain.pdf"), nullptr);
  PDDoc doc = opened_.docs.back();
  // Expects a true answer for each report, whether or not a warning is added, so the answer does
  // not tell the two apart; the list from codes does.
  auto report = [&](ASErrorCode code, const char* text) {
    ASBool answer = 0;
    EXPECT_EQ(RaisedBy([&] { answer = PDDocReportDrawWarning(doc, code, text); }), 0u);
    EXPECT_TRUE(answer);
  };
  auto codes = [&] {
    std::vector<ASErrorCode> added;
    for (ASInt32 i = 0; i < doc->warningCount; ++i) added.push_back(doc->warnings[i].code);
    return added;
  };
  report(0x2007001E, "Insufficient data for an image.");
  report(0x2007002A, "An indexed color table is too small.");
  // The second report is of the same class as the first although its code differs, so the list
  // stays at one entry. The pair after it behaves the same way: 0x20070018 is added and 0x20040002
  // is not.
  EXPECT_EQ(codes(), (std::vector<ASErrorCode>{0x2007001E}));
  report(0x20070018, "There were several parsing errors on this page.");
  report(0x20040002, "Invalid Type 3 font.");
  EXPECT_EQ(codes(), (std::vector<ASErrorCode>{0x2007001E, 0x20070018}));
  // A bad font adds nothing of its own but silences every later warning of its class.
  report(0x20030001, "Bad font object or font descriptor object.");
  report(0x40000001, "other");
  EXPECT_EQ(codes(), (std::vector<ASErrorCode>{0x2007001E, 0x20070018}));
  report(0x20070029, "Illegal operation 'Do' inside a text object.");
  // A class not reported before still gets through after the bad font, so the silence covers that
  // font's class and not the whole document.
  EXPECT_EQ(codes(), (std::vector<ASErrorCode>{0x2007001E, 0x20070018, 0x20070029}));
  const auto* resources = static_cast<DocResourcesRec*>(doc->resources);
  // 0x4E is made of the bits 0x02, 0x04, 0x08 and 0x40, all of which must be set by now. The mask
  // leaves the other bits of the word unchecked.
  EXPECT_EQ(resources->warningFlags & 0x4E, 0x4Eu);
}

}  // namespace
