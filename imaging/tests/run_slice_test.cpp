// Run slices: the port and page set-up at the first step, the monochrome flag, a quiet end raised
// by an operator, and the thread's resource-cache binding flag around a slice.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/colour/colour_state.h"
#include "imaging/content/ip_operators.h"
#include "imaging/tests/machine_env.h"

namespace {

// Ends the drawing quietly the way text drawing does: a raise of 0.
struct QuietEndMachine : IPMachine {
  using IPMachine::IPMachine;
  // Counts first, because ASRaise does not return.
  void End() {
    ++ends;
    ASRaise(0);
  }
  static inline int ends = 0;
};

// Reads the colour engine's run option while an operator runs.
struct OptionReadingMachine : IPMachine {
  using IPMachine::IPMachine;
  // Stores the option as it stands while the operator runs. A value of -1 left in during means
  // that the operator never ran.
  void Read() {
    HuekoProc<Hueko_GetOptionProc2>(3)(kKptc, &during);
  }
  static constexpr uint32_t kKptc = 0x6B707463;
  static inline int32_t during = -1;
};

// Tests set printMode, monochrome and the thread's state between Make and Execute, because the
// set-up they check happens inside the slice.
class RunSliceTest : public MachineTest {
 protected:
  void TearDown() override {
    // Only a test that swapped the handler has one to restore; swapped_ tells this apart, since a
    // null saved_ could also be a table value. The handler belongs to a derived class and must not
    // be left for plain machines.
    if (swapped_) IPOperatorAt(kIPOpq)->machineHandler = saved_;
    machine_.reset();
    MachineTest::TearDown();
  }
  // M must be the class whose member is put in the operator table, since the handler is called on
  // the object built here.
  template <class M = IPMachine>
  IPMachine* Make(const std::string& content, const CTesselContainerRef& port) {
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new M(Parser(content), Drawing(port),
                                     Indirect({{"Resources", "<< >>"}}), CosNewNull(), {},
                                     nullptr, 0, 0));
              }),
              0u);
    return machine_.get();
  }
  // The record starts zeroed, so a done of 1 was set by the slice. A raise that leaves Execute
  // fails the test.
  IPRunInfo Execute() {
    IPRunInfo info{};
    EXPECT_EQ(RaisedBy([&] { machine_->Execute(&info, nullptr, 0); }), 0u);
    return info;
  }

  std::unique_ptr<IPMachine> machine_;
  IPMachineHandler saved_ = nullptr;
  bool swapped_ = false;
};

TEST_F(RunSliceTest, BeginContentSetsThePortUp) {
  const CTesselContainerRef port = TestPort(1);
  Make("", port);
  const IPRunInfo info = Execute();
  EXPECT_EQ(info.done, 1);
  // After the options the colour set-up of the construction gave.
  const std::string all = Trace(port);
  // Construction has already written colour calls to the trace, so the comparison starts at the
  // first call of the page set-up.
  const std::string trace = all.substr(all.find("SetStrokeAdjust"));
  const std::string expected =
      "SetStrokeAdjust 1\nSetRenderIntent " + std::to_string(IEDefaultRenderingIntent()) +
      "\nSetOverPrintMode 0\nSetUnderColorRemoval object\nSetBlackGeneration object\n"
      "PortOptions 1 " + std::to_string(0x2204) + "\nSetLinearizationFunction none\n";
  // Only the beginning is compared; calls that follow the set-up do not matter here.
  EXPECT_EQ(trace.substr(0, expected.size()), expected) << trace;
  // The state starts in gray, clipped to the drawing context's area.
  EXPECT_TRUE(Near(machine_->clipLimit, -1e30f, -1e30f, 1e30f, 1e30f));
}

TEST_F(RunSliceTest, PrintModeLeavesOptionsAndLinearisationAlone) {
  const CTesselContainerRef port = TestPort(1);
  IPMachine* m = Make("", port);
  // Set before Execute, as the first step decides by it whether to send the port options and the
  // linearisation.
  m->printMode = 1;
  Execute();
  EXPECT_EQ(Trace(port).find("PortOptions"), std::string::npos);
  EXPECT_EQ(Trace(port).find("SetLinearizationFunction"), std::string::npos);
}

TEST_F(RunSliceTest, MonochromeFlagClearsOnEightBitRasterOutsidePrintMode) {
  // The first case meets both conditions and goes from 1 to 0. The other two each break one, an
  // RGB raster or print mode, and keep the 1.
  const struct {
    bool rgb;
    ASUns8 print;
    ASUns16 after;
  } cases[] = {{false, 0, 0}, {true, 0, 1}, {false, 1, 1}};
  for (const auto& c : cases) {
    IPMachine* m = Make("", ImagePort(4, 4, c.rgb));
    m->monochrome = 1;
    m->printMode = c.print;
    Execute();
    EXPECT_EQ(m->monochrome, c.after) << c.rgb << " " << int(c.print);
  }
}

TEST_F(RunSliceTest, AQuietRaiseEndsTheSliceInsteadOfRunningTheOperatorAgain) {
  saved_ = IPOperatorAt(kIPOpq)->machineHandler;
  swapped_ = true;
  IPOperatorAt(kIPOpq)->machineHandler = static_cast<IPMachineHandler>(&QuietEndMachine::End);
  QuietEndMachine::ends = 0;
  // Three operators, so a count of 1 rules out both a repeat of the first q and going on to the
  // second. An ordinary raise keeps the position for a retry; this one sets stopped.
  IPMachine* m = Make<QuietEndMachine>("q q q", TestPort(1));
  Execute();
  EXPECT_EQ(QuietEndMachine::ends, 1);
  EXPECT_EQ(m->stopped, 1);
}

TEST_F(RunSliceTest, EngineOptionIsOneDuringTheRunAndRestoredAfter) {
  auto set = HuekoProc<Hueko_SetOptionProc2>(4);
  auto get = HuekoProc<Hueko_GetOptionProc2>(3);
  // 7 is neither the 1 expected during the run nor the 0 of the print run, so finding it
  // afterwards shows a real restore.
  ASSERT_EQ(set(OptionReadingMachine::kKptc, 7), 0);
  saved_ = IPOperatorAt(kIPOpq)->machineHandler;
  swapped_ = true;
  IPOperatorAt(kIPOpq)->machineHandler =
      static_cast<IPMachineHandler>(&OptionReadingMachine::Read);
  OptionReadingMachine::during = -1;
  Make<OptionReadingMachine>("q", TestPort(1));
  EXPECT_EQ(Execute().done, 1);
  EXPECT_EQ(OptionReadingMachine::during, 1);
  int32_t after = -1;
  ASSERT_EQ(get(OptionReadingMachine::kKptc, &after), 0);
  EXPECT_EQ(after, 7);
  // A print run takes the colour settings' value.
  CoreGetColorSettings()->SetKpc(false);
  // Reset, so that the 1 read by the first machine cannot pass for a result of the second.
  OptionReadingMachine::during = -1;
  // printMode is set on the new machine before its slice starts, and the option then follows the
  // colour setting just turned off: 0 instead of 1.
  Make<OptionReadingMachine>("q", TestPort(1))->printMode = 1;
  Execute();
  EXPECT_EQ(OptionReadingMachine::during, 0);
  set(OptionReadingMachine::kKptc, 0);
}

TEST_F(RunSliceTest, BindingFlagIsTheRunsPrintModeAndComesBack) {
  IPMachine* m = Make("", TestPort(1));
  // Differs from the run's print mode of 0, so a slice that did not put the flag back would leave
  // 0 here.
  IPThreadState()->bindingEnabled = 1;
  m->printMode = 0;
  Execute();
  EXPECT_EQ(IPThreadState()->bindingEnabled, 1);
  // A slice that reaches the end of the content marks the bounds as known on both the machine and
  // its parser.
  EXPECT_EQ(m->boundsKnown, 1);
  EXPECT_EQ(m->current->parser->ContentBoundsKnown(), 1);
}

}  // namespace
