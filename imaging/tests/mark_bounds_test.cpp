// Device bounds of what content marks: paths with their stroke allowance, text runs with theirs
// and the text object they belong to, checked against Ghostscript's bbox device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "imaging/tests/text_layout_env.h"
#include "imaging/tests/text_ops_env.h"
#include "testing/test_support.h"

namespace {

constexpr ASUns32 kCollect = kIPExecCollectBounds | kIPExecCollectXObjectBounds;

class MarkBoundsTest : public TextOpsTest {
 protected:
  ASRealRect Marked(const std::string& content, ASUns32 mode = kIPExecCollectBounds) {
    EXPECT_NE(Make(content), nullptr);
    if (!machine_) return {};
    EXPECT_EQ(Run(mode), 0u);
    return machine_->markBounds;
  }
};

TEST_F(MarkBoundsTest, PathsTakeTheirPointsAndStrokeAllowance) {
  struct Case {
    const char* content;
    ASRealRect box;
  } cases[] = {
      // Moves alone still count.
      {"10 10 m 20 30 m f", {10, 10, 20, 30}},
      // Width 0 strokes grow a quarter on each side.
      {"0 w 10 10 m 20 10 l S", {9.75f, 9.75f, 20.25f, 10.25f}},
      // A miter join grows half the width times the limit; other joins half the width.
      {"2 w 0 j 10 M 10 10 m 20 10 l S", {0, 0, 30, 20}},
      {"2 w 1 j 10 M 10 10 m 20 10 l S", {9, 9, 21, 11}},
      // Painted paths accumulate (no 0x8 needed); unpainted ones add nothing.
      {"10 10 m 20 30 l f 0 0 m 5 5 l n 50 50 m 60 60 l f", {10, 10, 60, 60}},
      {"2 0 0 2 10 20 cm 0 0 m 5 5 l f", {10, 20, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const ASRealRect b = Marked(c.content);
    EXPECT_TRUE(Near(b, c.box.x0, c.box.y0, c.box.x1, c.box.y1))
        << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
  }
  const ASRealRect none = Marked("0 0 m 5 5 l n");
  EXPECT_GT(none.x0, none.x1);
}

// Ghostscript's bbox device on the same page: fills agree, strokes and text lie inside ours.
TEST_F(MarkBoundsTest, BoundsHoldWhatGhostscriptMarks) {
  struct Case {
    const char* content;
    const char* postscript;
    bool exact;
  } cases[] = {
      {"72 72 100 50 re f", "72 72 100 50 rectfill", true},
      {"2 0 0 2 10 20 cm 72 72 100 50 re f", "10 20 translate 2 2 scale 72 72 100 50 rectfill",
       true},
      {"4 w 100 100 m 200 150 l S", "4 setlinewidth 100 100 moveto 200 150 lineto stroke", false},
      {"BT /F1 10 Tf 72 700 Td (AB) Tj ET",
       "/Helvetica findfont 10 scalefont setfont 72 700 moveto (AB) show", false},
      {"BT /F1 10 Tf 1 Tr 3 w 72 600 Td (Hello) Tj ET",
       "/Helvetica findfont 10 scalefont setfont 3 setlinewidth 72 600 moveto (Hello) false "
       "charpath stroke",
       false},
  };
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const ASRealRect b = Marked(c.content, kCollect);
    std::string printed;
    ASSERT_EQ(lark_testing::RunProcess({"sh", "-c",
                                        std::string("gs -q -dNOPAUSE -dBATCH -dSAFER "
                                                    "-sDEVICE=bbox -c '") +
                                            c.postscript + " showpage' 2>&1"},
                                       "", &printed),
              0);
    const size_t at = printed.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << printed;
    float gs[4] = {};
    ASSERT_EQ(std::sscanf(printed.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &gs[0], &gs[1],
                          &gs[2], &gs[3]),
              4);
    if (c.exact) {
      EXPECT_NEAR(b.x0, gs[0], 0.05);
      EXPECT_NEAR(b.y0, gs[1], 0.05);
      EXPECT_NEAR(b.x1, gs[2], 0.05);
      EXPECT_NEAR(b.y1, gs[3], 0.05);
    } else {
      EXPECT_LE(b.x0, gs[0]);
      EXPECT_LE(b.y0, gs[1]);
      EXPECT_GE(b.x1, gs[2]);
      EXPECT_GE(b.y1, gs[3]);
    }
  }
}

class TextBoundsTest : public TextRunTest {
 protected:
  void SetUp() override {
    TextRunTest::SetUp();
    Open({kFontAB, kFontABDescriptor});
    UseFont(10);
  }
  // A fresh unmeasured record of (AB) at (72, 700), its bounds computed under the state.
  ASRealRect Bounds(ASUns32* offset = nullptr) {
    machine_->gstate->textMatrix = {1, 0, 0, 1, 72, 700};
    machine_->gstate->lineOriginOverrides = 0;
    const ASUns32 record = AddShowRecord(AddString("AB"), 2);
    if (offset) *offset = record;
    ASRealRect box{};
    EXPECT_EQ(RaisedBy([&] { box = machine_->ComputeTextBounds(static_cast<ASInt32>(record), 0); }),
              0u);
    const IPShowRecord stored = Record(record);
    EXPECT_TRUE(Near(box, stored.box[0], stored.box[1], stored.box[2], stored.box[3]));
    return box;
  }
};

TEST_F(TextBoundsTest, StrokingModesGrowByTheLineWidthThroughTheCTM) {
  machine_->gstate->ctm = {2, 0, 0, 3, 0, 0};
  machine_->gstate->lineWidth = 0;  // counts as 1
  const ASRealRect plain = Bounds();
  EXPECT_EQ(plain.x0, std::floor(plain.x0));
  EXPECT_EQ(plain.y1, std::ceil(plain.y1));
  for (ASInt16 mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    machine_->gstate->textRenderMode = mode;
    const bool grows = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    const float dx = grows ? 2 : 0, dy = grows ? 3 : 0;
    EXPECT_TRUE(Near(Bounds(), plain.x0 - dx, plain.y0 - dy, plain.x1 + dx, plain.y1 + dy));
  }
}

TEST_F(TextBoundsTest, RunsJoinTheTextObjectThroughItsMatrixAndMeasuredRunsAddNothing) {
  // A text object record whose bounds are still empty, in a context with a text object matrix.
  ASUns32 object = 0;
  const ASRealRect first = Bounds(&object);
  ASUns8* objectBytes = IEObjArrayData(machine_.get(), object);
  const float empty[5] = {1e30f, 1e30f, -1e30f, -1e30f, 0};
  std::memcpy(objectBytes, empty, sizeof empty);
  context_->textObjectDepth = 1;
  context_->textObjectRecord = {context_->chunks[kIPChunkRecords - 1]->slot,
                                static_cast<ASInt32>(object)};
  context_->baseMatrix = {2, 0, 0, 2, 10, 10};
  machine_->gstate->textObjectDepth = 1;
  context_->flags = kIPExecCollectXObjectBounds;
  ASUns32 run = 0;
  const ASRealRect box = Bounds(&run);
  EXPECT_TRUE(Near(box, first.x0, first.y0, first.x1, first.y1));
  ASRealRect held;
  std::memcpy(&held, objectBytes, sizeof held);
  EXPECT_TRUE(
      Near(held, (box.x0 - 10) / 2, (box.y0 - 10) / 2, (box.x1 - 10) / 2, (box.y1 - 10) / 2));
  EXPECT_TRUE(Near(machine_->markBounds, box.x0, box.y0, box.x1, box.y1));
  // Again on the measured record: the same bounds, nothing gathered.
  machine_->markBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  std::memcpy(objectBytes, empty, sizeof empty);
  const ASRealRect again = machine_->ComputeTextBounds(static_cast<ASInt32>(run), 0);
  EXPECT_TRUE(Near(again, box.x0, box.y0, box.x1, box.y1));
  EXPECT_GT(machine_->markBounds.x0, machine_->markBounds.x1);
  std::memcpy(&held, objectBytes, sizeof held);
  EXPECT_GT(held.x0, held.x1);
}

}  // namespace
