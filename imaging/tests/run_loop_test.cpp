// The run loop over compiled content: the end, stop, cancel and deadline exits, the position kept
// across raises and chunk moves, the port check, inline forms and the bounds reset of RunFrom.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imaging/content/ip_operators.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_run_loop_private.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/machine_env.h"
#include "support/files/as_files.h"
#include "support/files/as_files_private.h"

namespace {

// Drives the machine's run loop over short strings of q and Q whose handlers are swapped for a
// recorder, so the loop's own decisions show apart from any painting. The fixture swaps the
// handlers, the clock and the loop's form and abandon steps, then compiles content and places a
// new machine at its start. Each run goes through a wrapper that turns a raise into a returned
// code, and the tests compare the recorded positions with the resume position left in the context.
// The records, the action and the counters outlive a machine, so a test that makes several
// machines clears the records itself.
struct Hit {
  const IPParser* parser;
  IPCursorPair at;
};

// Records every operator it is handed and lets the test act at a given call.
struct RecordingMachine : IPMachine {
  using IPMachine::IPMachine;
  // The hit is stored before the action runs, so an operator whose action raises or switches
  // context is still counted. The call number is the size of the list: it starts at 1, carries on
  // across runs and restarts when hits is cleared.
  void Record() {
    hits.push_back({current->parser, current->operatorCursor});
    if (action) action(this, static_cast<int>(hits.size()));
  }
  static inline std::vector<Hit> hits;
  static inline std::function<void(RecordingMachine*, int)> action;
};

ASUns32 gMillis = 0;
ASUns32 Millis() { return gMillis; }

int gPolls = 0;
// The answer 1 asks for a cancel, so a poll that reaches this proc ends the run; gPolls tells
// whether it was reached.
ASInt32 AnswerOne(void*) {
  ++gPolls;
  return 1;
}

int gEndForms = 0;
int gAbandons = 0;
// Stands in for the loop's end-of-form step. It has to pop the context itself, since that is what
// takes the run back to the caller's stream.
void CountedEndForm(IPMachine* m) {
  ++gEndForms;
  m->PopExecContext();
}
// Only counts and does not clear imageInProgress; TearDown does that before the machine goes.
void CountedAbandon(IPMachine*) { ++gAbandons; }

bool Same(const IPCursorPair& a, const IPCursorPair& b) {
  return a.slot == b.slot && a.position == b.position;
}

class RunLoopTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    RecordingMachine::hits.clear();
    RecordingMachine::action = nullptr;
    gPolls = gEndForms = gAbandons = 0;
    // The clock starts well above zero, so a deadline of 0 is already past.
    gMillis = 16 * 100000;
    ASFilesSetClocks(nullptr, Millis);
    IPRunLoopStepsInUse() = {CountedEndForm, CountedAbandon};
    // No content here has a Do. It is hooked as well so that the step continuing an XObject in
    // progress reaches the recorder.
    for (ASUns16 op : {kIPOpq, kIPOpQ, kIPOpDo}) {
      IPOperatorRec* rec = IPOperatorAt(op);
      ASSERT_NE(rec, nullptr);
      // Saved before it is overwritten, and entry by entry, so TearDown puts back exactly what was
      // changed.
      saved_.emplace_back(op, rec->machineHandler);
      // The cast to a base member pointer is valid only while the object called is a
      // RecordingMachine, so every machine that runs these operators must be one.
      rec->machineHandler = static_cast<IPMachineHandler>(&RecordingMachine::Record);
    }
  }
  void TearDown() override {
    // Tests set depth and imageInProgress by hand with no form or XObject behind them; both go
    // back to zero so that destruction has nothing to unwind.
    if (machine_) {
      machine_->depth = 0;
      machine_->current->imageInProgress = 0;
    }
    machine_.reset();
    RecordingMachine::action = nullptr;
    IPRunLoopStepsInUse() = IPRunLoopDefaultSteps();
    ASFilesSetClocks(nullptr, nullptr);
    // The operator table outlives the test. A recorder left in it would be called on machines of
    // another class.
    for (auto& [op, handler] : saved_) IPOperatorAt(op)->machineHandler = handler;
    MachineTest::TearDown();
  }

  // Runs the parser without a machine, so the whole content is compiled before a test asks for its
  // start and end cursors.
  SmartPointer<IPParser> Compiled(const std::string& content) {
    SmartPointer<IPParser> parser = Parser(content);
    EXPECT_EQ(RaisedBy([&] { parser->Run(true, false, nullptr, nullptr); }), 0u);
    return parser;
  }
  RecordingMachine* Make(const std::string& content) { return Make(content, TestPort(1)); }
  // The fixture owns the machine; the returned pointer lasts until the next Make or TearDown. The
  // new machine is built before the old one is destroyed.
  RecordingMachine* Make(const std::string& content, const CTesselContainerRef& port) {
    SmartPointer<IPParser> parser = Compiled(content);
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new RecordingMachine(parser, Drawing(port),
                                                    Indirect({{"Resources", "<< >>"}}),
                                                    CosNewNull(), {}, nullptr, 0, 0));
              }),
              0u);
    machine_->current->execCursor = parser->StartCursor();
    return machine_.get();
  }
  // Gives two operators for each pair, balanced: Ops(3) is six operators, or twelve bytes of
  // opcodes.
  static std::string Ops(int pairs) {
    std::string out;
    for (int i = 0; i < pairs; ++i) out += "q Q ";
    return out;
  }
  ASErrorCode Run(ASUns32 mode, ASUns16 interruptible, ASUns32* extra = nullptr) {
    return RaisedBy([&] {
      try {
        machine_->Run(mode, interruptible);
      } catch (const _ASExceptionInfo& info) {
        // RaisedBy hands back only the code, so the extra value is copied here and the exception
        // thrown on. Without a raise the caller's variable stays as it was.
        if (extra) *extra = info.extra;
        throw;
      }
    });
  }
  // Pair 0 is the operator position; a context's operatorCursor is compared with it and set from
  // it.
  IPCursorPair Resume() const { return machine_->current->execCursor.pair[0]; }
  // Follows the current context, so it means the page's end only once any form has been popped.
  IPCursorPair End() const { return machine_->current->parser->EndCursor().pair[0]; }
  size_t Hits() const { return RecordingMachine::hits.size(); }

  std::unique_ptr<RecordingMachine> machine_;
  std::vector<std::pair<ASUns16, IPMachineHandler>> saved_;
};

TEST(RunLoopRecords, TheResumeRecordIsFourPairsOf32BitValues) {
  EXPECT_EQ(sizeof(IPChunkCursorRec), 32u);
  EXPECT_EQ(sizeof(IPCursor), 32u);
}

TEST_F(RunLoopTest, RunsToTheEndAndAtTheEndCallsNothing) {
  Make(Ops(3));
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  ASSERT_EQ(Hits(), 6u);
  // Each operator without operands moves the position by its two-byte opcode.
  for (size_t i = 1; i < Hits(); ++i)
    EXPECT_EQ(RecordingMachine::hits[i].at.position, RecordingMachine::hits[i - 1].at.position + 2);
  EXPECT_TRUE(Same(Resume(), End()));
  EXPECT_EQ(machine_->current->flags, kIPExecDraw);
  // The end is a valid place to resume from: the second run succeeds, adds no hit and leaves the
  // position alone.
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 6u);
  EXPECT_TRUE(Same(Resume(), End()));
}

TEST_F(RunLoopTest, TheRunBlockSetsWhereTheNextRunStarts) {
  Make(Ops(3));
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  ASSERT_EQ(Hits(), 6u);
  // Back to the start, two operators in: a second run plays the four that follow.
  const IPCursor start = machine_->current->parser->StartCursor();
  // Each pair takes two entries, slot then position, so pair 0 fills entries 0 and 1 and pair 3
  // entries 6 and 7.
  ASInt32 block[8];
  for (int kind = 0; kind < 4; ++kind) {
    block[2 * kind] = start.pair[kind].slot;
    block[2 * kind + 1] = start.pair[kind].position;
  }
  // Entry 1 is the operator position. Two opcodes of two bytes make 4, so four of the six
  // operators remain and the hits go from 6 to 10.
  block[1] += 4;
  ASSERT_EQ(RaisedBy([&] { IPExecContextSetRunBlock(machine_.get(), block); }), 0u);
  EXPECT_EQ(Resume().slot, start.pair[0].slot);
  EXPECT_EQ(Resume().position, start.pair[0].position + 4);
  EXPECT_EQ(machine_->current->execCursor.pair[3].slot, start.pair[3].slot);
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 10u);
  EXPECT_TRUE(Same(Resume(), End()));
  // A machine without a context has no block to set.
  IPMachine bare;
  EXPECT_EQ(RaisedBy([&] { IPExecContextSetRunBlock(&bare, block); }), 0x40000003u);
}

TEST_F(RunLoopTest, APastDeadlineStopsAfterEightTopLevelStepsOrOneNestedStep) {
  struct Case {
    const char* name;
    ASUns16 xobject;
    ASInt32 depth;
    size_t hits;
  };
  // Forty operators are far more than any case plays, so the hit count shows where the clock was
  // looked at: after eight steps at top level, after each step in the other two cases.
  for (const Case& c : {Case{"top level", 0, 0, 8}, Case{"xobject in progress", 1, 0, 1},
                        Case{"nested form", 0, 1, 1}}) {
    SCOPED_TRACE(c.name);
    RecordingMachine::hits.clear();
    RecordingMachine* m = Make(Ops(20));
    m->deadline = 0;
    m->current->imageInProgress = c.xobject;
    m->depth = c.depth;
    // The run has to be interruptible for the deadline to count, and stopping on it is a normal
    // return, not a raise.
    ASSERT_EQ(Run(kIPExecDraw, 1), 0u);
    EXPECT_EQ(Hits(), c.hits);
    if (c.xobject) {
      // The XObject's step continues it without reading an opcode, so the position stays.
      EXPECT_EQ(RecordingMachine::hits[0].at.position, m->current->parser->StartCursor().pair[0].position);
      EXPECT_TRUE(Same(Resume(), m->current->parser->StartCursor().pair[0]));
    }
    // Cleared before the next Make destroys this machine.
    m->depth = 0;
    m->current->imageInProgress = 0;
  }
}

TEST_F(RunLoopTest, ANonInterruptibleRunNeverPollsNorStopsOnTheClock) {
  // Drive the tick count to all ones through the wrap of the millisecond clock.
  gMillis = 0xFFFFFFF0u;
  // Each pass takes the clock back to 0 and up again. The call made at 0 lets ASGetTicks see the
  // wrap; without it the clock would seem to stand still. The bound of 40 keeps a count that never
  // gets there from looping for ever, and the assertion below catches that.
  for (int i = 0; i < 40 && ASGetTicks() != 0xFFFFFFFFu; ++i) {
    gMillis = 0;
    ASGetTicks();
    gMillis = 0xFFFFFFF0u;
  }
  ASSERT_EQ(ASGetTicks(), 0xFFFFFFFFu);
  RecordingMachine* m = Make(Ops(20));
  // Either the poll or the past deadline would cut the run short if it were heeded, so all 40 hits
  // prove that neither was.
  m->progressProc = AnswerOne;
  m->deadline = 0;
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 40u);
  EXPECT_EQ(gPolls, 0);
  EXPECT_EQ(m->cancelled, 0);
  // A deadline of all ones does not end an interruptible run at that tick either.
  RecordingMachine::hits.clear();
  m->progressProc = nullptr;
  m->deadline = 0xFFFFFFFFu;
  // The first run ended at the end of the content; without the rewind the second would play
  // nothing.
  m->current->execCursor = m->current->parser->StartCursor();
  ASSERT_EQ(Run(kIPExecDraw, 1), 0u);
  EXPECT_EQ(Hits(), 40u);
}

TEST_F(RunLoopTest, CancelAndStopEndTheRunAfterTheirOperator) {
  RecordingMachine* m = Make(Ops(5));
  m->progressProc = AnswerOne;
  ASSERT_EQ(Run(kIPExecDraw, 1), 0u);
  EXPECT_EQ(Hits(), 1u);
  EXPECT_EQ(gPolls, 1);
  EXPECT_EQ(m->cancelled, 1);
  // The flag still set ends the next run after one operator, though the poll is not due.
  m->progressProc = nullptr;
  ASSERT_EQ(Run(kIPExecDraw, 1), 0u);
  ASSERT_EQ(Hits(), 2u);
  EXPECT_EQ(RecordingMachine::hits[1].at.position, RecordingMachine::hits[0].at.position + 2);

  // Run does not clear the flag itself, so it is cleared here before the stop is tried.
  m->cancelled = 0;
  RecordingMachine::action = [](RecordingMachine* r, int call) {
    // Two hits are already recorded, so call 4 is the second operator of this run. It still
    // completes, and the resume position lies two bytes past it.
    if (call == 4) r->stopped = 1;
  };
  ASSERT_EQ(Run(kIPExecDraw, 1), 0u);
  ASSERT_EQ(Hits(), 4u);
  EXPECT_EQ(Resume().position, RecordingMachine::hits[3].at.position + 2);
}

TEST_F(RunLoopTest, ARaiseKeepsThePositionOfTheFailingOperator) {
  RecordingMachine* m = Make(Ops(5));
  RecordingMachine::action = [](RecordingMachine*, int call) {
    // Raises from the third call on, so the retry of the same operator fails too.
    if (call >= 3) ASRaise(0x2007000C, 7);
  };
  // Starts at 99 so that the 0 expected below must have been written: the 7 given to ASRaise does
  // not come out of Run.
  ASUns32 extra = 99;
  EXPECT_EQ(Run(kIPExecDraw, 0, &extra), 0x2007000Cu);
  EXPECT_EQ(extra, 0u);
  ASSERT_EQ(Hits(), 3u);
  EXPECT_TRUE(Same(Resume(), RecordingMachine::hits[2].at));
  EXPECT_EQ(gAbandons, 0);
  EXPECT_EQ(Run(kIPExecDraw, 0), 0x2007000Cu);
  ASSERT_EQ(Hits(), 4u);
  EXPECT_TRUE(Same(RecordingMachine::hits[3].at, RecordingMachine::hits[2].at));

  // A raise while an XObject is in progress abandons it once.
  m->current->imageInProgress = 1;
  EXPECT_EQ(Run(kIPExecDraw, 0), 0x2007000Cu);
  EXPECT_EQ(gAbandons, 1);
}

TEST_F(RunLoopTest, AnUnusablePortRefusesTheRunAndKeepsTheResumeRecord) {
  for (bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "pending binder error" : "no port");
    RecordingMachine::hits.clear();
    CTesselContainerRef port = TestPort(1);
    RecordingMachine* m = Make(Ops(2), port);
    // Holds the port while one case takes it out of the drawing context; it is put back before the
    // machine is destroyed.
    CTesselContainerRef kept = m->drawing->port;
    if (pending) {
      // An unbalanced restore leaves the port holding an error.
      TesselErr refused = ip_machine::CallPort<GrafonPortProc>(ip_machine::PortOf(port),
                                                               GrafonPortMethod::GRestore);
      ASSERT_NE(refused, nullptr);
      // The returned error belongs to the caller and is released here; the port goes on holding
      // its own error state.
      TesselErrorRelease(refused);
    } else {
      m->drawing->port = CTesselContainerRef();
    }
    const IPCursor before = m->current->execCursor;
    EXPECT_EQ(Run(kIPExecDraw, 0), 0x40090003u);
    EXPECT_EQ(Hits(), 0u);
    for (int kind = 0; kind < 4; ++kind)
      EXPECT_TRUE(Same(m->current->execCursor.pair[kind], before.pair[kind]));
    m->drawing->port = kept;
  }
}

TEST_F(RunLoopTest, AStopRecordEndsTheRunAndLaterRunsDoNothing) {
  RecordingMachine* m = Make(Ops(5));
  RecordingMachine::action = [](RecordingMachine* r, int call) {
    // Written during the operator, the pair of -1 becomes the resume position and ends the run
    // without an error.
    if (call == 2) r->current->operatorCursor = {-1, -1};
  };
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 2u);
  EXPECT_TRUE(Same(Resume(), IPCursorPair{-1, -1}));
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 2u);
  // Any other position outside the compiled content runs nothing either.
  m->current->execCursor = m->current->parser->StartCursor();
  // The content is ten opcodes, 20 bytes, so 1048576 lies far outside it. The run neither raises
  // nor moves the position back into range.
  m->current->execCursor.pair[0].position = 1 << 20;
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(Hits(), 2u);
  EXPECT_EQ(m->current->execCursor.pair[0].position, 1 << 20);
}

TEST_F(RunLoopTest, AnUnknownOpcodeIsAConsistencyError) {
  RecordingMachine* m = Make(Ops(2));
  // The first q still runs. The raise comes at the Q, and the resume position stays on it, two
  // bytes in.
  IPOperatorAt(kIPOpQ)->machineHandler = nullptr;
  EXPECT_EQ(Run(kIPExecDraw, 0), 0x40000001u);
  EXPECT_EQ(Hits(), 1u);
  EXPECT_EQ(Resume().position, RecordingMachine::hits[0].at.position + 2);
  (void)m;
}

// The order is the page's first q, the form's two Q, then the page's remaining q and Q: five hits,
// with the end-of-form step once between the third and fourth.
TEST_F(RunLoopTest, AnInlineFormEndsIntoItsCallersStream) {
  SmartPointer<IPParser> form = Compiled("Q Q");
  RecordingMachine* m = Make("q q Q");
  const IPParser* page = m->current->parser;
  RecordingMachine::action = [&form](RecordingMachine* r, int call) {
    if (call != 1) return;
    // The first operator opens the form as the XObject painter does.
    auto* context = new IPExecContext();
    context->Reset(form);
    for (int kind = 0; kind < 4; ++kind)
      context->chunks[kind] = form->ChunkAtSlot(context->execCursor.pair[kind].slot);
    // The loop goes on from operatorCursor, so it has to point at the form's start before the
    // context becomes current.
    context->operatorCursor = context->execCursor.pair[0];
    context->previous = r->current;
    r->current = context;
    ++r->depth;
  };
  ASSERT_EQ(Run(kIPExecDraw, 0), 0u);
  EXPECT_EQ(gEndForms, 1);
  EXPECT_EQ(m->depth, 0);
  ASSERT_EQ(Hits(), 5u);
  const IPParser* expected[5] = {page, form.get(), form.get(), page, page};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(RecordingMachine::hits[i].parser, expected[i]) << i;
  EXPECT_EQ(RecordingMachine::hits[3].at.position, RecordingMachine::hits[0].at.position + 2);
  EXPECT_TRUE(Same(Resume(), End()));
}

TEST_F(RunLoopTest, RunFromResetsTheBoundsAndRunsFromTheRecord) {
  RecordingMachine* m = Make(Ops(3));
  // Three different boxes, so a bound that was not reset shows which one it was.
  m->gstate->clipBounds = {0, 0, 1, 1};
  m->gstate->deviceClipBounds = {0, 0, 2, 2};
  m->gstate->pathBounds = {0, 0, 3, 3};
  IPChunkCursorRec start;
  for (int kind = 0; kind < 4; ++kind) start.pair[kind] = m->current->parser->StartCursor().pair[kind];
  start.pair[0].position += 4;
  m->deadline = 0;  // not interruptible: the deadline does not count
  m->RunFrom(start, kIPExecDraw);
  EXPECT_TRUE(Near(m->gstate->clipBounds, -1e30f, -1e30f, 1e30f, 1e30f));
  EXPECT_TRUE(Near(m->gstate->deviceClipBounds, -1e30f, -1e30f, 1e30f, 1e30f));
  // The path bounds are reset inside out, minimum above maximum, which is an empty box that the
  // first point added will set; the clip bounds open to the whole plane instead.
  EXPECT_TRUE(Near(m->gstate->pathBounds, 1e30f, 1e30f, -1e30f, -1e30f));
  ASSERT_EQ(Hits(), 4u);
  EXPECT_EQ(RecordingMachine::hits[0].at.position, start.pair[0].position);
  EXPECT_TRUE(Same(Resume(), End()));
}

}  // namespace
