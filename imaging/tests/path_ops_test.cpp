// Path construction and the path painter: geometry kept in the state, the port calls of each
// painting case, thin rectangles drawn as lines, culling, clip dropping and the client callback.
#include <gtest/gtest.h>

#include "imaging/tests/paint_env.h"

namespace {

// Short content streams run through the machine that Make builds, and the tests check what comes
// out: state captured by onSave at a q, calls recorded by the port, and operands passed to the
// client callback. Hooks and a replacement drawing context act on an existing machine or port, so
// they are set between Make and Run. Loops drop the machine after each case, so it goes before
// Make replaces its port and drawing context.
constexpr ASErrorCode kPathFailed = 0x400A0001;

class PathOpsTest : public PaintTest {};

TEST_F(PathOpsTest, SegmentsKeepBoundsCurrentPointAndLastSegment) {
  IEGStateRec seen;
  // The q Q pairs paint nothing; each q only triggers onSave. Both follow an n, so the values
  // checked are those still in the state after the path has ended.
  Make("1 1 m 5 5 l n q Q 20 20 m 0 0 5 5 re W n q Q");
  int saves = 0;
  ASRealRect clip{};
  onSave = [&](IPMachine* m) {
    // The first q copies the whole record because the state goes on changing during the run.
    if (saves++ == 0)
      seen = *m->gstate.get();
    else
      clip = m->gstate->clipBounds;
  };
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(saves, 2);
  EXPECT_TRUE(Near(seen.pathBounds, 1, 1, 5, 5));
  EXPECT_EQ(seen.currentPoint.h, 5);
  EXPECT_EQ(seen.currentPoint.v, 5);
  EXPECT_EQ(seen.lastSegment, kIESegLineTo);
  // The move's point joins the rectangle's bounds, and the clip takes them.
  EXPECT_TRUE(Near(clip, 0, 0, 20, 20));
}

TEST_F(PathOpsTest, ALineWithoutCurrentPointFailsAfterItsPortCall) {
  Make("10 10 l S");
  EXPECT_EQ(RunFailure(), kPathFailed);
  // The trace ends at LineTo, so the failure stops the run before S can send a Stroke.
  EXPECT_EQ(From(Calls(), "NewPath"), "NewPath\nLineTo 10 10\n");
}

// The rectangle is 2 wide and 100 high, so a line along its middle, from 1 0 to 1 100, with width
// 2 and butt caps covers the same area.
TEST_F(PathOpsTest, AThinBlackRectangleIsStrokedAsALine) {
  Make("0 0 2 100 re f");
  ASSERT_EQ(Run(), 0u);
  const std::string calls = From(Calls(), "NewPath");
  const std::string head =
      "NewPath\nPortOptions 2 4194304\nMoveTo 1 0\nLineTo 1 100\nSetLineWidth 2\nSetLineCap 0\n"
      "SetLineDash 0";
  EXPECT_EQ(calls.substr(0, head.size()), head) << calls;
  const size_t stroke = calls.find("Stroke\n");
  ASSERT_NE(stroke, std::string::npos);
  EXPECT_NE(calls.find("SetColorServer"), std::string::npos);
  EXPECT_LT(calls.find("SetColorServer"), stroke);
  const std::string tail = calls.substr(stroke);
  // Searching with rfind from position 0 matches only at the start, so the line width and cap must
  // be set back directly after the stroke.
  EXPECT_EQ(tail.rfind("Stroke\nSetLineWidth 1\nSetLineCap 0\nSetLineDash", 0), 0u) << tail;
  EXPECT_NE(tail.find("PortOptions 3 4194304"), std::string::npos);
  EXPECT_EQ(calls.find("Rect"), std::string::npos);
  EXPECT_EQ(calls.find("Fill"), std::string::npos);
}

TEST_F(PathOpsTest, PaintingCasesSendTheirSequences) {
  struct Case {
    const char* content;
    // Each step must come after the one before, with other calls allowed between. Matching is by
    // substring, so "Fill" is also found in "EOFill"; that is why the b case lists EOFill as
    // absent.
    std::vector<std::string> inOrder;
    std::vector<std::string> absent;
  } cases[] = {
      {"0 0 m 50 0 l 50 50 l b",
       {"LineTo 50 50\nClosePath", "GSave", "Fill", "GRestore", "Stroke"},
       {"EOFill"}},
      {"0 0 m 50 0 l 50 50 l B",
       {"LineTo 50 50", "GSave", "Fill", "GRestore", "Stroke"},
       {"ClosePath"}},
      {"0 0 m 50 0 l 50 50 l b*", {"ClosePath", "GSave", "EOFill", "GRestore", "Stroke"}, {}},
      {"0 0 m 50 0 l S", {"PortOptions 2 4194304", "Stroke", "PortOptions 3 4194304"}, {}},
      {"0 0 m 50 50 l S", {"Stroke"}, {"PortOptions 2"}},
      {"0 0 50 50 re W* n", {"Rect 0 0 50 50", "EOClip", "NewPath"}, {"Fill", "Stroke"}},
      {"0 0 50 50 re W f", {"SetColorServer", "GSave", "Fill", "GRestore", "Clip"}, {"Stroke"}},
      {"0 0 50 50 re W S", {"GSave", "Stroke", "GRestore", "Clip"}, {"Fill"}},
  };
  // Cases with W and a painting operator expect the paint between GSave and GRestore and the Clip
  // after it, since painting would otherwise use up the path the clip needs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Make(c.content);
    ASSERT_EQ(Run(), 0u);
    const std::string calls = From(Calls(), "NewPath");
    size_t at = 0;
    for (const std::string& step : c.inOrder) {
      const size_t found = calls.find(step, at);
      ASSERT_NE(found, std::string::npos) << step << " in\n" << calls;
      // Moving past the match keeps one call from satisfying two steps.
      at = found + step.size();
    }
    for (const std::string& none : c.absent) EXPECT_EQ(calls.find(none), std::string::npos) << none;
    machine_.reset();
  }
}

TEST_F(PathOpsTest, FillsOutsideTheVisibleBoundsAreCulledUnlessNoCullingIsSet) {
  for (const ASUns8 noCulling : {0, 1}) {
    // The rectangle starts at x 700, beyond the area's right edge of 612. The q comes first
    // because onSave sets the flag there, before the fill is reached.
    Make("q 700 700 50 50 re f Q");
    SetDrawing({0, 0, 612, 792}, 0, 0, 0);
    onSave = [&](IPMachine* m) { m->gstate->noCulling = noCulling; };
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Calls().find("Fill") != std::string::npos, noCulling != 0) << Calls();
    machine_.reset();
  }
}

TEST_F(PathOpsTest, ClipRectanglesNearThePageEdgesAreDropped) {
  struct Case {
    const char* content;
    bool clipped;
  } cases[] = {
      {"30 30 552 732 re W n", false},
      {"40 30 532 732 re W n", true},
      {"-10 -10 700 900 re W n", false},
      {"30 30 m 582 30 l 582 762 l 30 762 l h W n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Make(c.content);
    // On this 612 x 792 area the first rectangle ends at 582 and 762, leaving 30 on every side,
    // and is dropped. The second leaves 40 at left and right and is kept. The third covers the
    // whole area, and the last draws the first one's outline with lines.
    SetDrawing({0, 0, 612, 792}, 0, 1, 0);
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Calls().find("Clip") != std::string::npos, c.clipped) << Calls();
    machine_.reset();
  }
}

TEST_F(PathOpsTest, ClientCallbackSeesEachPathAndAZeroAnswerStopsTheRun) {
  Make("0 0 m 5 5 l S q Q 1 1 m 2 2 l S");
  ASSERT_EQ(Run(), 0u);
  // Each path gives its record offset; the second record follows the first.
  ASSERT_EQ(kinds.rfind("3:", 0), 0u) << kinds;
  // The log holds kind:operand pairs: 3 for a painted path, 6 for q and 7 for Q.
  EXPECT_NE(kinds.find(" 6:0 7:0 3:"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("3:0 6:0 7:0 3:0"), std::string::npos) << kinds;

  machine_.reset();
  // The log is a fixture member and would otherwise still hold the first run's 6.
  kinds.clear();
  answer = 0;
  Make("0 0 m 5 5 l S q Q");
  // A run stopped by the client ends without an error, but never reaches the q.
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(kinds.find("6:"), std::string::npos) << kinds;
}

TEST_F(PathOpsTest, TranslucentFillAndStrokePaintInsideOneKnockoutGroup) {
  // The q sets alpha 0.5 for the first B only. Q restores the opaque colour, so the second B must
  // not open another group.
  Make("q 0 0 50 50 re B Q 0 0 50 50 re B");
  onSave = [](IPMachine* m) { m->gstate->fillColor.alpha = 0.5f; };
  ASSERT_EQ(Run(), 0u);
  const std::string calls = From(Calls(), "GSave");
  const size_t start = calls.find("StartTransparencyGroup");
  ASSERT_NE(start, std::string::npos) << calls;
  EXPECT_EQ(calls.find("StartTransparencyGroup", start + 1), std::string::npos) << calls;
  const std::string group = calls.substr(0, calls.find("GRestore\nGRestore"));
  EXPECT_NE(group.find("GSave\nSetAlpha 1 0\nStartTransparencyGroup -5 -5 55 55 "),
            std::string::npos)
      << calls;
  EXPECT_NE(group.find(" 0 1\nNewPath\n"), std::string::npos) << calls;
  const size_t fill = group.find("Fill"), stroke = group.find("Stroke"),
               end = group.find("EndTransparencyGroup\n");
  // Without this check a missing end would be npos, and the stroke would pass as lying before it.
  ASSERT_NE(end, std::string::npos) << calls;
  EXPECT_LT(fill, stroke);
  EXPECT_LT(stroke, end);
  // The colours are installed again after the group.
  const std::string after = calls.substr(calls.find("GRestore\nGRestore"));
  EXPECT_NE(after.find("SetColorServer"), std::string::npos) << calls;
}

TEST_F(PathOpsTest, SegmentsAreEnumeratedInFixedPointWithoutPlaying) {
  struct Collect : IPPathSegmentClient {
    // Points a segment does not use arrive as null and are left out of the text. Coordinates are
    // 16.16 fixed point, so 655360 becomes 10.000000 and is cut to "10.0". A zero return ends the
    // walk; with stopAt at -1 that never happens.
    ASInt32 Segment(IPMachine*, ASInt32 op, const ASFixedPoint* a, const ASFixedPoint* b,
                    const ASFixedPoint* c) override {
      std::string text = std::to_string(op);
      for (const ASFixedPoint* p : {a, b, c})
        if (p)
          text += " " + std::to_string(p->h / 65536.0).substr(0, 4) + "," +
                  std::to_string(p->v / 65536.0).substr(0, 4);
      seen.push_back(text);
      return static_cast<ASInt32>(seen.size()) != stopAt;
    }
    std::vector<std::string> seen;
    int stopAt = -1;
  };
  // The client callback is a lambda without captures, so it can reach these two only because they
  // are static. They outlive each run, hence the fresh Collect before each one.
  static Collect collect;
  static ASUns16 stoppedSeen;
  // Each painted path's record is walked from the client callback.
  auto run = [&](const char* content) {
    Make(content);
    machine_->clientProc = [](IPMachine* m, ASInt32 kind, void*) -> ASInt32 {
      if (kind == 3) {
        // For kind 3 the operand is the path's record offset, which tells the enumerator where to
        // start.
        m->PathSegmentEnumerator(m->clientOperand, &collect);
        stoppedSeen = m->stopped;
      }
      return 1;
    };
    return Run();
  };
  collect = Collect();
  ASSERT_EQ(run("10 20 m 30 40 l 1 2 3 4 5 6 c 7 8 9 10 v 11 12 13 14 y h 0 0 5 5 re n"), 0u);
  EXPECT_EQ(collect.seen,
            (std::vector<std::string>{"37 10.0,20.0", "36 30.0,40.0",
                                      "10 1.00,2.00 3.00,4.00 5.00,6.00", "70 7.00,8.00 9.00,10.0",
                                      "74 11.0,12.0 13.0,14.0", "29", "45 0.00,0.00 5.00,5.00"}));
  EXPECT_EQ(stoppedSeen, 0);

  collect = Collect();
  collect.stopAt = 2;
  machine_.reset();
  ASSERT_EQ(run("10 20 m 30 40 l 50 60 l n"), 0u);
  // The second segment returns zero, so the third is never delivered and the machine is marked
  // stopped, though Run still reports no error.
  EXPECT_EQ(collect.seen.size(), 2u);
  EXPECT_EQ(stoppedSeen, 1);
}

}  // namespace
