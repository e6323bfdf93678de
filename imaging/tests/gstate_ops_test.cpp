// Graphics-state operators: the save pool, unbalanced restores, text-object checks, the matrix
// and the geometry it re-expresses, dashes, rendering intents and thin lines.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/tests/paint_env.h"

namespace {

// Runs short content streams and observes each operator from three sides: the onSave hook, the
// trace of port calls and the raised or reported error codes. The hook runs when a q has already
// made the new level current, so many contents end in "q Q" just to expose the state left by the
// operators before it. Other tests place a ready EGState in the resource cache, apply one
// directly, or send a whole state to a fresh port. Flags and hooks must be set between Make and
// Run.
constexpr ASErrorCode kInTextObject = 0x20070029;
constexpr ASErrorCode kSingular = 0x20070002;

class GStateOpsTest : public PaintTest {
 protected:
  static std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }
};

TEST_F(GStateOpsTest, NineteenLevelsReuseThePoolAndDeeperLevelsAllocate) {
  // Each round goes twenty levels deep, one beyond the pool, and unwinds fully; the second round
  // shows which records are used again.
  const std::string round = Repeat("q ", 20) + Repeat("Q ", 20);
  Make(round + round);
  std::vector<const IEGStateRec*> levels;
  // Only addresses are kept, for comparison; they are not dereferenced after the run, when the
  // levels have been popped.
  onSave = [&](IPMachine* m) { levels.push_back(m->gstate.get()); };
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(levels.size(), 40u);
  // Levels 1 to 19 are the pool's records both times; the twentieth is none of them.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(levels[i], levels[20 + i]) << i;
  // The range stops before index 19, so the set holds levels 1 to 19; a size of 19 means no record
  // served two levels at once.
  std::set<const IEGStateRec*> pool(levels.begin(), levels.begin() + 19);
  EXPECT_EQ(pool.size(), 19u);
  EXPECT_EQ(pool.count(levels[19]), 0u);
  EXPECT_EQ(pool.count(levels[39]), 0u);
  // The pool stays filled after all levels are popped, which is what lets the second round reuse
  // it, while the depth returns to 0.
  EXPECT_EQ(machine_->savePoolFilled, 19);
  EXPECT_EQ(machine_->saveDepth, 0);
}

TEST_F(GStateOpsTest, RestoreOnTheInitialStateFailsAndChangesNothing) {
  IPMachine* m = Make("Q");
  const IEGStateRec* before = m->gstate.get();
  EXPECT_EQ(RunFailure(), 0x2007000Bu);
  // The initial state must survive the failed restore, and below, the port must not have been told
  // to restore either.
  EXPECT_EQ(m->gstack->Count(), 1);
  (void)before;
  EXPECT_EQ(Calls().find("GRestore"), std::string::npos);
}

// Collects the reported codes in the vector given as errorData, which must be a std::vector of
// ASErrorCode. With its return of 1 the run goes on, so the tests that install it expect Run to
// give 0.
ASInt16 Swallow(void* data, ASErrorCode code, const char*) {
  static_cast<std::vector<ASErrorCode>*>(data)->push_back(code);
  return 1;
}

TEST_F(GStateOpsTest, SaveInsideATextObjectIsReportedAndStillSaves) {
  IPMachine* m = Make("q Q");
  std::vector<ASErrorCode> errors;
  m->errorProc = Swallow;
  m->errorData = &errors;
  int depthSeen = -1;
  // The depth is set by hand, so the q runs as if inside a text object although the content has no
  // BT.
  m->gstate->textObjectDepth = 1;
  onSave = [&](IPMachine* machine) { depthSeen = machine->gstack->Count(); };
  ASSERT_EQ(Run(), 0u);
  // Two states, the initial one and the saved one, show that the save took place despite the
  // report.
  EXPECT_EQ(depthSeen, 2);
  ASSERT_FALSE(errors.empty());
  // Only the first code is checked, the one for the q.
  EXPECT_EQ(errors[0], kInTextObject);
}

TEST_F(GStateOpsTest, MatrixConcatenation) {
  // The identity matrix changes nothing, so no Concat may reach the port.
  Make("1 0 0 1 0 0 cm");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Calls().find("Concat"), std::string::npos);
  machine_.reset();

  // The determinant is 1*4 - 2*2 = 0, so the matrix has no inverse and the geometry could not be
  // expressed in the new space.
  Make("1 2 2 4 0 0 cm");
  EXPECT_EQ(RunFailure(), kSingular);
  machine_.reset();

  // The clip is set in the old space and then read in the new one: scaling by 2 turns the 100 unit
  // square into 100 / 2 = 50 units, though it covers the same area of the page.
  Make("0 0 100 100 re W n 2 0 0 2 0 0 cm q Q");
  ASRealRect clip{};
  ASRealMatrix ctm{};
  onSave = [&](IPMachine* m) {
    clip = m->gstate->clipBounds;
    ctm = m->gstate->ctm;
  };
  ASSERT_EQ(Run(), 0u);
  EXPECT_TRUE(Near(clip, 0, 0, 50, 50));
  EXPECT_EQ(ctm.a, 2);
  EXPECT_EQ(ctm.d, 2);
  EXPECT_NE(Calls().find("Concat"), std::string::npos);
}

TEST_F(GStateOpsTest, LineParametersDashesAndIntents) {
  // The two dash lengths show both outcomes: 20000 is stored as 32667, while 16383 is kept as
  // given. /Foo is no known intent and ends up as 1.
  Make("[20000 16383] 0 d /Foo ri 3 w 1 J 2 j 7 M q Q");
  IEGStateRec seen;
  // The record is copied whole inside the hook, because the level it belongs to is popped by the Q
  // before the checks run.
  onSave = [&](IPMachine* m) { seen = *m->gstate.get(); };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(seen.dashCount, 2);
  EXPECT_EQ(seen.dashArray[0], 32667.0f);
  EXPECT_EQ(seen.dashArray[1], 16383.0f);
  EXPECT_EQ(seen.renderingIntent, 1);
  EXPECT_EQ(seen.lineWidth, 3.0f);
  EXPECT_EQ(seen.lineCap, 1);
  EXPECT_EQ(seen.lineJoin, 2);
  EXPECT_EQ(seen.miterLimit, 7.0f);
  const std::string calls = Calls();
  // The port receives the adjusted dash length, not the operand: phase 0, two entries, then the
  // lengths.
  EXPECT_NE(calls.find("SetLineDash 0 2 32667 16383"), std::string::npos) << calls;
  EXPECT_NE(calls.find("SetLineWidth 3"), std::string::npos);
  EXPECT_NE(calls.find("SetLineCap 1"), std::string::npos);
  EXPECT_NE(calls.find("SetLineJoin 2"), std::string::npos);
  EXPECT_NE(calls.find("SetMiterLimit 7"), std::string::npos);
}

TEST_F(GStateOpsTest, ThinLinesSendWidthZeroAndKeepTheOperand) {
  IPMachine* m = Make("2 w q Q");
  // The switch affects only what is sent; the state keeps the operand 2, so the real width isn't
  // lost.
  m->thinLines = 1;
  float width = 0;
  onSave = [&](IPMachine* machine) { width = machine->gstate->lineWidth; };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(width, 2.0f);
  // The newline in the pattern makes this match a width of exactly 0 and not the start of a longer
  // number.
  EXPECT_NE(Calls().find("SetLineWidth 0\n"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("SetLineWidth 2"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(GStateOpsTest, MissingParameterDictionaryGoesToTheErrorProcedure) {
  IPMachine* m = Make("/Nope gs");
  std::vector<ASErrorCode> errors;
  m->errorProc = Swallow;
  m->errorData = &errors;
  // A missing resource is an error the procedure can absorb, so the run still finishes with 0 and
  // exactly one code is reported.
  ASSERT_EQ(Run(), 0u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], 0x2007003Au);
}

TEST_F(GStateOpsTest, AParameterRecordSendsItsEntriesAndTheNextPaintItsColour) {
  // A fill on each side of the gs lets the trace show what the record sent and what the next paint
  // had to send again.
  IPMachine* m = Make("0 0 50 50 re f /GS1 gs 0 0 60 60 re f", 1,
                      "<< /ExtGState << /GS1 << /LW 2 /LC 1 >> >> >>");
  const CosObj dict =
      m->LookupResource("ExtGState", CosNewName(nullptr, false, ASAtomFromString("GS1")));
  ASSERT_FALSE(CosObjIsNull(dict));
  // The key must be made from the same dictionary, category atom and machine that gs will use, or
  // the record placed in the cache would not be found.
  const CacheKey key(dict, ASAtomFromString("ExtGState"), m);
  IEGStateRec values;
  values.lineCap = 1;
  values.lineWidth = 2;
  // The flags tell which fields of the values are meant; the others hold defaults and must not be
  // sent. Line cap and width sit in the second byte, the font in the first and the transfer
  // functions in the third.
  const ASUns8 flags[3] = {0, kEGLineCap | kEGLineWidth, 0};
  auto* record = new EGState(key, flags, std::make_shared<const IEGStateRec>(values));
  // The cache keeps its own reference to the record.
  record->Release();
  ASSERT_EQ(Run(), 0u);
  const std::string calls = Calls();
  const std::string applied = From(calls, "Fill\n");
  // A find from the back limited to position 0 is a starts-with test. The cap comes before the
  // width although the dictionary lists LW first, and nothing else may come between them and the
  // next path.
  EXPECT_EQ(applied.rfind("Fill\nSetLineCap 1\nSetLineWidth 2\nNewPath", 0), 0u) << applied;
  size_t servers = 0;
  for (size_t at = calls.find("SetColorServer"); at != std::string::npos;
       at = calls.find("SetColorServer", at + 1))
    ++servers;
  // The content sets no colour, yet there is one send for each of the two fills, the second being
  // caused by the gs.
  EXPECT_EQ(servers, 2u) << calls;
}

// A parameter dictionary's Font entry changes the size, so the text rendering matrix cached from
// the previous size must be made again before the next show.
TEST_F(GStateOpsTest, AParameterRecordWithAFontRenewsTheTextRenderingMatrix) {
  IPMachine* m = Make("BT ET", 1, "<< /ExtGState << /GS1 << /LW 2 >> >> >>");
  const CosObj dict =
      m->LookupResource("ExtGState", CosNewName(nullptr, false, ASAtomFromString("GS1")));
  ASSERT_FALSE(CosObjIsNull(dict));
  IEGStateRec values;
  values.font = 0;
  values.fontSize = 20;
  const ASUns8 flags[3] = {kEGFont, 0, 0};
  auto* record = new EGState(CacheKey(dict, ASAtomFromString("ExtGState"), m), flags,
                             std::make_shared<const IEGStateRec>(values));
  // A reference to the live state, so what ApplyExtGState writes can be read through it
  // afterwards.
  IEGStateRec& g = *m->gstate.get();
  g.fontSize = 10;
  g.textMatrix = ASRealMatrix{1, 0, 0, 1, 0, 0};
  g.horizontalScaling = 1;
  (void)m->GetTextRenderingMatrix();
  // A new state starts with this flag at 1. It must be seen at 0 once the matrix has been
  // computed, or the final check would pass without the record doing anything.
  ASSERT_EQ(g.textMatrixChanged, 0);
  m->ApplyExtGState(*record);
  // The record is released only after it has been applied, since the call above reads it by
  // reference.
  record->Release();
  EXPECT_EQ(g.fontSize, 20);
  EXPECT_EQ(g.textMatrixChanged, 1);
}

TEST_F(GStateOpsTest, IdentityTransferFunctionsAreSentAsNone) {
  IPMachine* m = Make("/GS1 gs", 1, "<< /ExtGState << /GS1 << /TR /Identity >> >> >>");
  const CosObj dict =
      m->LookupResource("ExtGState", CosNewName(nullptr, false, ASAtomFromString("GS1")));
  ASSERT_FALSE(CosObjIsNull(dict));
  Resource<Function> identity, square;
  // With C0 0, C1 1 and N 1 the function gives x for x, the identity; with N 2 it gives the
  // square, so 0.5 becomes 0.25 and it has to be sent.
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"), &identity),
            0u);
  ASSERT_EQ(Build(Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"), &square), 0u);
  IEGStateRec values;
  values.transfer[0] = identity;
  values.transfer[1] = square;
  values.transfer[2] = identity;
  const ASUns8 flags[3] = {0, 0, kEGTransfer};
  auto* record = new EGState(CacheKey(dict, ASAtomFromString("ExtGState"), m), flags,
                             std::make_shared<const IEGStateRec>(values));
  record->Release();
  ASSERT_EQ(Run(), 0u);
  // Slots 0 and 2 hold the identity and slot 3 was never set, so all three read none; only the
  // square in slot 1 is sent as an object. The dictionary itself has just /TR /Identity, so the
  // object can only come from the cached record.
  EXPECT_NE(Calls().find("SetTransfer none object none none\n"), std::string::npos) << Calls();
}

TEST_F(GStateOpsTest, AWholeStateIsSentToANewPortInOrder) {
  const CTesselContainerRef port = TestPort(1);
  IEGStateRec state;
  state.lineWidth = 3;
  CTesselContainerRef screen;
  // A base colour space object serves as the halftone's container, since the test looks only for
  // the SetHalftone call and not at what it carries.
  screen.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
  auto* halftone = new Halftone(CacheKey(Parse("<< /HalftoneType 1 >>"), A("Halftone")), screen);
  // The handle takes a reference of its own, after which the creator's is given up, leaving the
  // state as the holder.
  state.halftone = Resource<Halftone>(halftone);
  halftone->Release();
  state.smoothness = -1;  // not sent
  ASSERT_EQ(
      Build(Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"), &state.transfer[0]),
      0u);
  // Reduces the trace to member names joined by commas so that the order can be compared in one
  // string. SetLineWidth has 12 letters, so substr(12) keeps its argument, as in " 3". Each trace
  // line must end in a newline for the walk to move on.
  auto names = [&] {
    std::string out;
    std::string trace = Trace(port);
    for (size_t at = 0; at < trace.size();) {
      const size_t end = trace.find('\n', at);
      const std::string line = trace.substr(at, end - at);
      out += line.substr(0, line.find(' ')) +
             (line.rfind("SetLineWidth", 0) == 0 ? line.substr(12) : "") + ",";
      at = end + 1;
    }
    return out;
  };
  ASSERT_EQ(RaisedBy([&] { IEGStateApplyToPort(state, port, false); }), 0u);
  EXPECT_EQ(names(),
            "SetBlendingMode,SetLineDash,SetFlat,SetHalftone,SetLineCap,SetLineJoin,SetLineWidth 3,"
            "SetMiterLimit,SetStrokeAdjust,SetTransfer,");
  // Slot 0 holds the identity function and the rest are empty, so all four are sent as none.
  EXPECT_NE(Trace(port).find("SetTransfer none none none none"), std::string::npos);

  // Thin lines send width 0; a pattern cell sends no flatness; ignored colour no transfer.
  const CTesselContainerRef second = TestPort(1);
  state.inPatternCell = 1;
  state.colorIgnored = 1;
  // The value is no longer the -1 that is left out, so its absence below comes from the flags set
  // above.
  state.smoothness = 0.5f;
  ASSERT_EQ(RaisedBy([&] { IEGStateApplyToPort(state, second, true); }), 0u);
  const std::string trace = Trace(second);
  EXPECT_NE(trace.find("SetLineWidth 0\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SetFlat"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SetSmoothness"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SetTransfer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SetHalftone"), std::string::npos) << trace;
}

// The mask stays where it was set: its matrix undoes every cm after it, the last one first.
TEST_F(GStateOpsTest, MatrixConcatenationGivesTheSoftMaskAgain) {
  // The first cm maps x to 2x + 10, whose inverse is 0.5x - 5. Adding the shift by 3 gives 2(x +
  // 3) + 10 = 2x + 16, with the inverse 0.5x - 8. These are the expected offsets -5 and -8.
  const struct {
    const char* content;
    float h;
  } cases[] = {{"q 2 0 0 2 10 0 cm q Q Q", -5}, {"q 2 0 0 2 10 0 cm 1 0 0 1 3 0 cm q Q Q", -8}};
  for (const auto& c : cases) {
    Make(c.content);
    CTesselContainerRef gray, server;
    gray.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
    const float white = 1;
    server.InitNewGrafonConstantServer(gray, &white);
    auto* made = new SoftMask(CacheKey(Parse("<< /S /Alpha >>"), A("SMask")), server, 1);
    const Resource<SoftMask> mask(made);
    made->Release();
    int saves = 0;
    ASRealMatrix seen{};
    // The first q installs the mask on the new level before any cm has run; the second, after the
    // cm, reads the matrix that they produced.
    onSave = [&](IPMachine* m) {
      if (saves++ == 0)
        m->gstate->softMask = mask;
      else
        seen = m->gstate->softMaskMatrix;
    };
    ASSERT_EQ(Run(), 0u) << c.content;
    // Halves and whole numbers are exact in a float, so plain equality is enough.
    EXPECT_TRUE(seen.a == 0.5f && seen.b == 0 && seen.c == 0 && seen.d == 0.5f && seen.h == c.h &&
                seen.v == 0)
        << c.content << ": " << seen.a << " " << seen.d << " " << seen.h;
    const std::string calls = From(Calls(), "Concat");
    // The mask must be sent right after the Concat, not left until the next paint.
    EXPECT_EQ(calls.rfind("Concat 2 0 0 2 10 0\nSetAlphaServer object matrix 1\n", 0), 0u)
        << calls;
  }
}

}  // namespace
