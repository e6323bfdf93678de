// The run cycle: operators played once each across chunk switches and time slices, progress
// polls, parse errors, execution flags, the background erase, device rectangle fills and the
// thread's imaging state.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/core/core_globals.h"
#include "images/model/image_cache.h"
#include "imaging/content/ip_operators.h"
#include "imaging/tests/arriving_content.h"
#include "imaging/tests/content_env.h"
#include "imaging/tests/machine_env.h"
#include "support/files/as_files_private.h"
#include "support/streams/as_stm_class.h"

namespace {

// Counts the operators it plays; only operators without operands are swapped to it.
struct CountingMachine : IPMachine {
  using IPMachine::IPMachine;
  // Stands in for an operator's real handler. The 16-bit operator code lies directly before
  // operatorStart, so stepping back 2 bytes reads which operator is being played, and one handler
  // can serve several operators.
  void Count() {
    const ASUns16 op = IPReadAt<ASUns16>(current->operatorStart - 2);
    ++counts[op];
    positions.push_back({current->operatorCursor.slot, current->operatorCursor.position});
  }
  // T* in a text object: whether the object's record lies in a chunk left behind, and whether
  // that chunk still holds its bytes.
  void ProbeTextRecord() {
    // While the record's chunk is still the current one there is nothing to learn, so the probe
    // returns. After that, a missing chunk or one without bytes means it was freed while the text
    // object was still open.
    const IPCursorPair at = current->textObjectRecord;
    if (current->chunks[kIPChunkRecords - 1]->slot == at.slot) return;
    ++recordLeftBehind;
    const IPChunk* chunk = current->parser->ChunkAtSlot(at.slot);
    if (!chunk || !chunk->bytes) ++recordFreed;
  }
  // The tallies are static so that they outlive the machine, which Make replaces. SetUp clears
  // counts and positions; the two record tallies run on.
  static inline std::map<ASUns16, int> counts;
  static inline std::vector<std::pair<ASInt32, ASInt32>> positions;
  static inline int recordLeftBehind = 0, recordFreed = 0;
};

// A clock that moves one tick each time it is read.
ASUns32 gMillis = 0;
ASUns32 MovingMillis() { return gMillis += 16; }
ASUns32 FrozenMillis() { return gMillis; }

class RunCycleTest : public MachineTest {
 protected:
  // The clock starts at 16000 ms, which is 1000 ticks of 16 ms.
  void SetUp() override {
    MachineTest::SetUp();
    CountingMachine::counts.clear();
    CountingMachine::positions.clear();
    gMillis = 16 * 1000;
  }
  // The swapped handlers are put back in the order they were saved, so a test may swap an operator
  // just once: a second record would hold the counting handler and restore that one. The machine
  // goes before the base environment it was built on.
  void TearDown() override {
    ASFilesSetClocks(nullptr, nullptr);
    for (auto& [op, handler] : saved_) IPOperatorAt(op)->machineHandler = handler;
    machine_.reset();
    MachineTest::TearDown();
  }
  void Swap(ASUns16 op, void (CountingMachine::*handler)() = &CountingMachine::Count) {
    IPOperatorRec* rec = IPOperatorAt(op);
    ASSERT_NE(rec, nullptr);
    saved_.emplace_back(op, rec->machineHandler);
    // The cast to a handler of the base class is valid because the machines built by Make really
    // are CountingMachine objects; calling it on a plain IPMachine would be undefined.
    rec->machineHandler = static_cast<IPMachineHandler>(handler);
  }
  IPMachine* Make(const std::string& content, const CTesselContainerRef& port) {
    return Make(Parser(content), port);
  }
  // The fixture owns the machine and the returned pointer is borrowed: it is good until the next
  // Make or the end of the test.
  IPMachine* Make(const SmartPointer<IPParser>& parser, const CTesselContainerRef& port) {
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new CountingMachine(parser, Drawing(port),
                                                   Indirect({{"Resources", "<< >>"}}),
                                                   CosNewNull(), {}, nullptr, 0, 0));
              }),
              0u);
    return machine_.get();
  }
  // A budget of 0 sets no time limit. A caller that passes raised gets the error code to judge for
  // itself; otherwise an error fails the test. The zeroed info reads as not done if the run raises
  // before filling it.
  IPRunInfo Execute(ASInt32 budget, ASErrorCode* raised = nullptr) {
    IPRunInfo info{};
    const ASErrorCode code = RaisedBy([&] { machine_->Execute(&info, nullptr, budget); });
    if (raised) *raised = code;
    else EXPECT_EQ(code, 0u);
    return info;
  }
  static std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }

  std::unique_ptr<IPMachine> machine_;
  std::vector<std::pair<ASUns16, IPMachineHandler>> saved_;
};

// 3000 operators are enough to overflow the first operator chunk. An operator lost or replayed at
// the switch would move one of the counts away from 1500.
TEST_F(RunCycleTest, EveryOperatorRunsOnceAcrossAChunkSwitch) {
  Swap(kIPOpq);
  Swap(kIPOpQ);
  Make(Repeat("q Q ", 1500), TestPort(1));
  const IPRunInfo info = Execute(0);
  EXPECT_EQ(info.done, 1);
  EXPECT_EQ(CountingMachine::counts[kIPOpq], 1500);
  EXPECT_EQ(CountingMachine::counts[kIPOpQ], 1500);
  ASSERT_EQ(CountingMachine::positions.size(), 3000u);
  // The content went on in the operator chunk at directory slot 16.
  EXPECT_EQ(CountingMachine::positions.front().first, 0);
  EXPECT_EQ(CountingMachine::positions.back().first, 16);
  // A finished run only reports.
  const IPRunInfo again = Execute(0);
  EXPECT_EQ(again.done, 1);
  EXPECT_EQ(CountingMachine::counts[kIPOpq], 1500);
}

// A single pass frees the chunks it has left, a text object's among them once it has ended, and
// draws what a run over the whole compiled content draws; the next run parses the content again.
TEST_F(RunCycleTest, ASinglePassFreesTheChunksItLeftAndTheNextRunParsesAgain) {
  Swap(kIPOpTStar, &CountingMachine::ProbeTextRecord);
  // The text object's record falls in a record chunk that the machine leaves inside the object.
  const std::string content = Repeat("0 0 m 10 10 l 5 0 l h f ", 650) + "BT " +
                              Repeat("T* ", 3000) + "ET " + Repeat("1 1 5 5 re S ", 600);
  const SmartPointer<IPParser> parser = Parser(content);
  std::string calls[2];
  size_t compiled[2] = {};
  // The single pass goes first, on the parser both runs share, so the second run can succeed only
  // by parsing the content afresh. Results are stored by the flag: index 1 is the single pass,
  // index 0 the full run.
  for (int once : {1, 0}) {
    const CTesselContainerRef port = TestPort(1);
    Make(parser, port);
    parser->SetSinglePass(once != 0);
    EXPECT_EQ(Execute(0).done, 1);
    calls[once] = Trace(port);
    compiled[once] = parser->CompiledBytes();
    EXPECT_EQ(parser->Consumed(), once != 0);
  }
  EXPECT_TRUE(calls[1] == calls[0]) << calls[1].size() << " against " << calls[0].size();
  EXPECT_NE(calls[0].find("Stroke"), std::string::npos);
  // Freed chunks must show in the size: the single pass ends with less than a quarter of the bytes
  // that the full run keeps.
  EXPECT_LT(compiled[1] * 4, compiled[0]);
  // Without this check the next one could pass simply because the record's chunk was never left
  // behind.
  EXPECT_GT(CountingMachine::recordLeftBehind, 0);
  EXPECT_EQ(CountingMachine::recordFreed, 0);
}

// The clock advances a tick whenever it is read, so a budget of 1 is used up almost at once and
// the content needs several calls. The exact counts show that a resumed call neither repeats nor
// skips an operator; the limit of 1000 calls stops a run that makes no progress.
TEST_F(RunCycleTest, ABudgetOfOneTickYieldsBetweenStepsAndResumes) {
  Swap(kIPOpq);
  Swap(kIPOpQ);
  ASFilesSetClocks(nullptr, MovingMillis);
  Make(Repeat("q Q ", 1500), TestPort(1));
  int calls = 0;
  IPRunInfo info{};
  while (!info.done && calls < 1000) {
    info = Execute(1);
    ++calls;
  }
  EXPECT_TRUE(info.done);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(CountingMachine::counts[kIPOpq], 1500);
  EXPECT_EQ(CountingMachine::counts[kIPOpQ], 1500);
}

TEST_F(RunCycleTest, ContentNotYetArrivedEndsTheCallQuietlyAndALaterCallFinishes) {
  Swap(kIPOpq);
  Swap(kIPOpQ);
  const std::string content = Repeat("q Q ", 200);
  auto* arriving = new ArrivingParser(doc1_, StreamObj("<<>>", content), content);
  const SmartPointer<IPParser> parser(arriving);
  // Half of the 800 characters holds 100 of the 200 pairs. The first call can therefore play some
  // operators but not the whole content, and the second must continue from there to reach exactly
  // 200.
  arriving->available = content.size() / 2;
  IPMachine* m = Make(parser, TestPort(1));
  m->parseOptions = 0x2;
  // Starting at 1 makes the 0 below a real result and not a leftover.
  ASErrorCode raised = 1;
  IPRunInfo info = Execute(0, &raised);
  EXPECT_EQ(raised, 0u);
  EXPECT_EQ(info.done, 0);
  EXPECT_GT(CountingMachine::counts[kIPOpq], 0);
  EXPECT_LT(CountingMachine::counts[kIPOpq], 200);
  arriving->available = content.size();
  info = Execute(0);
  EXPECT_EQ(info.done, 1);
  EXPECT_EQ(CountingMachine::counts[kIPOpq], 200);
  EXPECT_EQ(CountingMachine::counts[kIPOpQ], 200);
}

// The content is parsed to its end before the run, so the machine can tell that it holds no Do.
// With the switch set, Execute then returns before beginning: no operator is played and done stays
// 0.
TEST_F(RunCycleTest, XObjectModeTwoSkipsFinishedContentWithoutDo) {
  Swap(kIPOpq);
  Swap(kIPOpQ);
  IPMachine* m = Make("q Q", TestPort(1));
  IPParser* parser = m->current->parser;
  ASSERT_EQ(RaisedBy([&] {
              parser->Begin();
              while (parser->State() != kIPStateFinished) ASSERT_EQ(parser->Step(0, 0, nullptr, nullptr), 0u);
            }),
            0u);
  m->xobjectSwitches[1] = 1;
  const IPRunInfo info = Execute(0);
  EXPECT_EQ(info.done, 0);
  EXPECT_EQ(m->runState, kIPRunNotBegun);
  EXPECT_TRUE(CountingMachine::counts.empty());
}

ASInt32 CountPoll(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

// With the clock frozen, the second poll falls in the same tick and is swallowed. Moving on 16 *
// 30 = 480 ms, or 30 ticks, lets the next one through, and an argument of 1 calls the procedure
// although no time has passed.
TEST_F(RunCycleTest, PollsWithinThirtyTicksCallTheProcedureOnce) {
  ASFilesSetClocks(nullptr, FrozenMillis);
  IPMachine* m = Make("q Q", TestPort(1));
  int polls = 0;
  m->progressProc = CountPoll;
  m->progressData = &polls;
  EXPECT_EQ(m->PollProgress(0), 0);  // the context does not ask for polls yet
  EXPECT_EQ(polls, 0);
  m->current->pollProgress = 1;
  m->PollProgress(0);
  m->PollProgress(0);
  EXPECT_EQ(polls, 1);
  gMillis += 16 * 30;
  m->PollProgress(0);
  EXPECT_EQ(polls, 2);
  m->PollProgress(1);
  EXPECT_EQ(polls, 3);
}

// The two unknown operators do not stop the content, and q is still played. The first report
// carries the error itself; the last has a different code and sums up the several errors.
TEST_F(RunCycleTest, ParseErrorsReachTheErrorProcedureAndSeveralAreSummed) {
  Swap(kIPOpq);
  IPMachine* m = Make("foo 1 bar q", TestPort(1));
  std::vector<ContentReport> reports;
  m->errorProc = CollectReport;
  m->errorData = &reports;
  Execute(0);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().code, 0x2007001Fu);
  EXPECT_EQ(reports.back().code, 0x20070018u);
  EXPECT_EQ(CountingMachine::counts[kIPOpq], 1);
}

// The flags test does not execute the machine, so what counts there is that a client procedure is
// set, not what it returns.
ASInt32 StopClient(IPMachine*, ASInt32, void*) { return 0; }

TEST_F(RunCycleTest, ExecutionFlagsFollowThePortCallbacksAndBounds) {
  {
    IPMachine* m = Make("q Q", TestPort(4));
    m->ComputeExecFlags();
    EXPECT_EQ(m->current->flags, kIPExecCollectBounds | kIPExecCollectXObjectBounds);
  }
  IPMachine* m = Make("q Q", TestPort(1));
  m->ComputeExecFlags();
  EXPECT_EQ(m->current->flags, kIPExecDraw | kIPExecCollectBounds | kIPExecCollectXObjectBounds);
  m->clientProc = StopClient;
  m->paintXObjects = 0;
  m->boundsKnown = 1;
  m->ComputeExecFlags();
  // Known bounds need no collecting, so both collecting flags are gone; the client procedure and
  // the disabled XObjects add theirs.
  EXPECT_EQ(m->current->flags, kIPExecDraw | kIPExecClientCallback | kIPExecNoXObjects);
  m->SetExecFlag40();
  m->SetXObjectLimit(3);
  EXPECT_EQ(m->current->xobjectLimitOn, 1);
  EXPECT_EQ(m->current->xobjectLimit, 3u);
  // A negative limit switches the limit off instead of being stored as a huge unsigned number.
  m->SetXObjectLimit(-1);
  EXPECT_EQ(m->current->xobjectLimitOn, 0);
}

TEST_F(RunCycleTest, BackgroundEraseIsPendingOnlyOnRasterPortsAndDrawsOnce) {
  {
    IPMachine* m = Make("q Q", ImagePort(20, 10));
    m->eraseRequest = 1;
    Execute(0);
    EXPECT_EQ(m->eraseState, kIPEraseDone);
  }
  {
    IPMachine* m = Make("q Q", TestPort(1));
    m->eraseRequest = 1;
    Execute(0);
    EXPECT_EQ(m->eraseState, kIPEraseNone);
  }
  // What the erase draws, on a recording port.
  const CTesselContainerRef port = TestPort(1);
  IPMachine* m = Make("q Q", port);
  // A run on this port would not make the erase pending, so the state is set by hand. Of the two
  // calls below, the first must draw and mark the erase done, and the second must add nothing to
  // the trace.
  m->eraseState = kIPErasePending;
  ASSERT_EQ(RaisedBy([&] {
              m->EraseBackgroundIfPending();
              m->EraseBackgroundIfPending();
            }),
            0u);
  EXPECT_EQ(m->eraseState, kIPEraseDone);
  // The colour set-up of the construction told the port its options first.
  const std::string trace = Trace(port);
  EXPECT_EQ(trace.substr(trace.find("GSave")),
            "GSave\nNewPath\nSetColorServer object none 0\nRemoveAlphaServer\nSetAlpha 1 0\n"
            "SetBlendingMode 0\nSetTransfer none none none none\nRect -1e+30 -1e+30 1e+30 1e+30\n"
            "Fill\nGRestore\n");
}

TEST_F(RunCycleTest, DeviceRectFillKeepsAColouredPaper) {
  const CTesselContainerRef port = TestPort(1);
  EXPECT_EQ(GrafonPortFillDeviceRect(port, 0, 0, 10, 20, 0), 0);
  EXPECT_NE(Trace(port).find("Rect 0 0 10 20\nFill\n"), std::string::npos);
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  // The override belongs to the thread, not to the port, so it has to be cleared at the end or
  // later drawing on this thread would see it. While it is on, the fill with a last argument of 1
  // draws nothing and returns 0x10000.
  g->drawOverrideFlag = 1;
  g->drawOverride1.words[0] = 0x8000;
  g->drawOverride1.words[1] = 0x10000;
  g->drawOverride1.words[2] = 0x10000;
  const CTesselContainerRef other = TestPort(1);
  EXPECT_EQ(GrafonPortFillDeviceRect(other, 0, 0, 10, 20, 1), 0x10000);
  EXPECT_EQ(Trace(other), "");
  g->drawOverrideFlag = 0;
}

TEST_F(RunCycleTest, ThreadStateImageCacheAndDefaultFunction) {
  IPMachineNewImageCache(1000);
  ASSERT_NE(ImageCacheGet(), nullptr);
  // A request of 1000 is raised to the minimum of 524288 bytes, while 0x100000 lies above it and
  // is taken as given.
  EXPECT_EQ(ImageCacheGet()->Capacity(), 524288u);
  IPMachineNewImageCache(0x100000);
  EXPECT_EQ(ImageCacheGet()->Capacity(), 0x100000u);
  ImagingThreadState* state = IPThreadState();
  ASSERT_NE(state->defaultFunction, nullptr);
  ASSERT_FALSE(state->defaultFunction->Empty());
  ASSERT_NE(state->cspaceCache, nullptr);
  EXPECT_EQ(state->cspaceCache->enabled, 1);
  auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(state->defaultFunction->Procs(),
                                                           GrafonFunctionSlot::ApplyFunction);
  for (float in : {0.0f, 0.5f, 1.0f}) {
    // Starting from -1 shows that the function really wrote the 0 and did not leave the output
    // untouched.
    float out = -1;
    ASSERT_EQ(apply(state->defaultFunction->Get(), &in, &out), nullptr);
    EXPECT_EQ(out, 0.0f) << in;
  }
  EXPECT_STREQ(ASAtomGetString(CosNameValue(state->machineNames[8])), "__WorkingCachedColor");
}

}  // namespace
