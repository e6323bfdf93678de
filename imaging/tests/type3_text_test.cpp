// Type 3 text: each code's glyph procedure runs at its position in a nested context with the
// state saved around it, fonts that must not show draw nothing, glyphs snap to whole device
// pixels on kind-0 ports, and every counter and the port's options come back, also on errors.
#include <gtest/gtest.h>

#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/type3_env.h"
#include "test_support.h"

namespace {

// Shows text with ShowType3Text on a second machine, full_, and checks the effects from two sides.
// The port's recorded trace tells what was drawn and in which order, while the client callback
// stores an Inside snapshot from within each running glyph procedure. Start must come first, since
// it opens the document, picks the port and builds full_; Show then turns a raised error into a
// return value. After the call the tests compare the graphics state, save count, context and
// counters with their values from before.
struct Inside {
  ASUns32 flags;
  ASUns8 noCulling;
  ASInt16 textObjectDepth;
  ASInt32 depth;
};

class Type3TextTest : public Type3Test {
 protected:
  // full_ was built over the base fixture's parser and drawing context, so it is destroyed before
  // the base tears those down.
  void TearDown() override {
    full_.reset();
    Type3Test::TearDown();
  }
  // A font with procedures for A and B (each saving inside), object 13 a font that lists itself,
  // and a machine that draws into a recording port of the given type, inside a text object.
  PDFont Start(int32_t portType = 2) {
    OpenFonts({Type3FontBody("<< /A 11 0 R /B 12 0 R >>"),
               StreamBody("100 0 d0 q 0 0 m 100 0 l 100 200 l f Q"),
               StreamBody("100 0 d0 q 0 0 m 50 0 l 50 50 l f Q"),
               Type3FontBody("<< /A 11 0 R >>", "/Resources << /Font << /F 13 0 R >> >>")});
    // The port is chosen before the machine is built, because the constructor is handed drawing_.
    UsePort(portType, kGrafonPortRecording);
    EXPECT_EQ(RaisedBy([&] {
                full_.reset(new IPMachine(parser_, drawing_, CosNewNull(), CosNewNull(), {},
                                          nullptr, 0, 1));
              }),
              0u);
    // OpenFonts set the error callback on machine_ only; copying it lets errors met by full_ reach
    // errors_ too.
    full_->errorProc = machine_->errorProc;
    full_->errorData = machine_->errorData;
    // More flags than drawing are raised here so that a test can see the nested context keep
    // kIPExecDraw alone. The text object depth of 1 likewise lets the nested 2 and the return to 1
    // be told apart.
    full_->current->flags = kIPExecDraw | kIPExecCollectBounds | 0x02 | kIPExecCollectXObjectBounds;
    full_->gstate->textObjectDepth = 1;
    full_->clientProc = &Type3TextTest::Client;
    full_->clientData = this;
    return Font(10);
  }
  // Positions holds an x and a y for each code. No length is passed on, so a shorter vector would
  // be read past its end.
  ASErrorCode Show(PDFont font, const std::string& codes, const std::vector<float>& positions,
                   const ASRealMatrix& matrix = {1, 0, 0, 1, 0, 0}) {
    return RaisedBy([&] {
      full_->ShowType3Text(reinterpret_cast<const ASUns8*>(codes.data()),
                           static_cast<ASInt32>(codes.size()), font, matrix, positions.data());
    });
  }
  static ASInt32 Client(IPMachine* m, ASInt32 kind, void* data) {
    auto* self = static_cast<Type3TextTest*>(data);
    if (kind != 6) return 1;
    self->inside_.push_back(
        {m->current->flags, m->gstate->noCulling, m->gstate->textObjectDepth, m->depth});
    // The snapshot is stored before this check, so raiseAt_ counts from 1 and the raising glyph is
    // itself in inside_. The default 0 never matches.
    if (self->raiseAt_ == static_cast<int>(self->inside_.size())) ASRaise(0x40000003);
    return 1;
  }
  std::string PortTrace() { return Trace(port_); }

  std::unique_ptr<IPMachine> full_;
  std::vector<Inside> inside_;
  int raiseAt_ = 0;
};

size_t Find(const std::string& text, const std::string& what, size_t from = 0) {
  return text.find(what, from);
}

TEST_F(Type3TextTest, EachProcedureRunsAtItsCodesPositionInsideANestedContext) {
  PDFont font = Start();
  IEGStateRec* outer = full_->gstate.get();
  const ASInt32 saves = full_->gstack->Count();
  // X is not in the font's Differences, so it has no glyph. Its pair 30 40 must still be used up,
  // or B would land there and not at 50 60.
  ASSERT_EQ(Show(font, "AXB", {10, 20, 30, 40, 50, 60}), 0u);
  const std::string trace = PortTrace();
  const size_t first = Find(trace, "Concat 1 0 0 1 10 20\nConcat 0.001 0 0 0.001 0 0\n");
  const size_t second = Find(trace, "Concat 1 0 0 1 50 60\nConcat 0.001 0 0 0.001 0 0\n");
  EXPECT_NE(first, std::string::npos) << trace;
  EXPECT_NE(second, std::string::npos) << trace;
  EXPECT_LT(first, second);
  EXPECT_EQ(Find(trace, "30 40"), std::string::npos) << trace;
  // The glyph bits are cleared and set again at the end; no whole word is written over the
  // options set before.
  const size_t cleared = Find(trace, "PortOptions 3 4\n");
  const size_t restored = Find(trace, "PortOptions 2 4\n");
  EXPECT_EQ(Find(trace, "PortOptions 1 "), std::string::npos) << trace;
  // A missing string gives npos, the largest size_t, so this comparison also fails if the clearing
  // was never recorded. The next one would pass in that case, which is why restored gets its own
  // check.
  EXPECT_LT(cleared, first);
  EXPECT_LT(second, restored);
  EXPECT_NE(restored, std::string::npos);

  ASSERT_EQ(inside_.size(), 2u);
  for (const Inside& in : inside_) {
    EXPECT_EQ(in.flags, ASUns32{kIPExecDraw});
    EXPECT_EQ(in.noCulling, 1);
    EXPECT_EQ(in.textObjectDepth, 2);
    EXPECT_EQ(in.depth, 1);
  }
  EXPECT_EQ(full_->gstate.get(), outer);
  EXPECT_EQ(full_->gstack->Count(), saves);
  EXPECT_EQ(full_->gstate->noCulling, 0);
  EXPECT_EQ(full_->gstate->textObjectDepth, 1);
  EXPECT_EQ(full_->gstate->textMatrixChanged, 1);
  EXPECT_EQ(full_->depth, 0);
  EXPECT_EQ(full_->current->previous, nullptr);
  EXPECT_EQ(Rec(font)->busy, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Type3TextTest, FontsThatMustNotShowDrawNothingAndLeaveTheCounters) {
  Start();
  struct Case {
    const char* what;
    int font;
  };
  const Case cases[] = {{"flagged not to be shown", 10}, {"without glyph parser", 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PDFont font = Font(c.font);
    if (c.font == 10) {
      full_->InvalidateType3Font(font, 0x400A0013);
      Rec(font)->invalid = 1;
    }
    // Setting up may already have written to the port, so the whole trace is compared and not
    // tested for being empty.
    const std::string before = PortTrace();
    ASSERT_EQ(Show(font, "AB", {0, 0, 10, 0}), 0u);
    EXPECT_EQ(PortTrace(), before);
    EXPECT_TRUE(inside_.empty());
    EXPECT_EQ(full_->gstate->textObjectDepth, 1);
    EXPECT_EQ(full_->depth, 0);
    EXPECT_EQ(Rec(font)->busy, 0);
  }
}

TEST_F(Type3TextTest, GlyphsOnKindZeroPortsSitOnWholeDevicePixelsVertically) {
  PDFont font = Start(0);
  // The heights lie on either side of the rounding point: 10.4 goes to 10 and 10.5 to 11.
  ASSERT_EQ(Show(font, "AB", {0, 10.4f, 0, 10.5f}), 0u);
  const std::string trace = PortTrace();
  EXPECT_NE(Find(trace, "SetMatrix 0.001 0 0 0.001 0 10\n"), std::string::npos) << trace;
  EXPECT_NE(Find(trace, "SetMatrix 0.001 0 0 0.001 0 11\n"), std::string::npos) << trace;
}

TEST_F(Type3TextTest, AnErrorInAProcedureRestoresEverythingAndIsRaisedAgain) {
  PDFont font = Start();
  IEGStateRec* outer = full_->gstate.get();
  const ASInt32 saves = full_->gstack->Count();
  IPExecContext* context = full_->current;
  // The second glyph raises, by which time one has finished and another is part way through, so
  // both the state and the nested context have to be unwound.
  raiseAt_ = 2;
  EXPECT_EQ(Show(font, "ABA", {0, 0, 10, 0, 20, 0}), 0x40000003u);
  EXPECT_EQ(inside_.size(), 2u);  // the third glyph does not run
  EXPECT_EQ(full_->gstate.get(), outer);
  EXPECT_EQ(full_->gstack->Count(), saves);
  EXPECT_EQ(full_->gstate->noCulling, 0);
  EXPECT_EQ(full_->current, context);
  EXPECT_EQ(full_->depth, 0);
  EXPECT_EQ(full_->gstate->textObjectDepth, 1);
  EXPECT_EQ(Rec(font)->busy, 0);
  // The port's options must be put back on the error path as well, or later drawing would go on
  // with the glyph settings.
  EXPECT_NE(Find(PortTrace(), "PortOptions 2 4\n"), std::string::npos);
}

}  // namespace
