// The stamping record: read by its size, its page range, whole-degree rotations, the monitors that
// count as full, and the wrapper that ends the progress operation on every way out.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "optional-content/pd_watermark_spec.h"
#include "optional-content/tests/oc_env.h"

namespace oc_test {
namespace {

std::vector<std::string> gCalls;
void Begin(void*) { gCalls.push_back("begin"); }
void End(void* data) {
  gCalls.push_back("end " + std::to_string(reinterpret_cast<intptr_t>(data)));
}
void EndRaising(void*) {
  gCalls.push_back("end raising");
  ASRaise(kASErrGeneral);
}
void Duration(ASInt32 d, void*) { gCalls.push_back("duration " + std::to_string(d)); }
void Current(ASInt32 v, void*) { gCalls.push_back("current " + std::to_string(v)); }

ASProgressMonitorRec Monitor() {
  ASProgressMonitorRec m{};
  m.size = sizeof m;
  m.beginOperation = Begin;
  m.endOperation = End;
  m.setDuration = Duration;
  m.setCurrValue = Current;
  return m;
}

class WatermarkSpecTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    gCalls.clear();
  }
};

TEST_F(WatermarkSpecTest, PageRangesResolveEachEndOnItsOwn) {
  const struct {
    ASInt32 first, last, wantFirst, wantLast;
  } cases[] = {{-3, -2, 0, 9}, {-2, -2, 9, 9}, {-1, -1, 0, 0},
               {5, 99, 5, 99}, {-2, -1, 9, 0}, {-4, 3, -4, 3}};
  for (const auto& c : cases) {
    ASInt32 first = c.first, last = c.last;
    PDWatermarkResolvePageRange(&first, &last, 10);
    EXPECT_EQ(first, c.wantFirst) << c.first << " " << c.last;
    EXPECT_EQ(last, c.wantLast) << c.first << " " << c.last;
  }
}

TEST_F(WatermarkSpecTest, RotationsAreWholeDegreesTowardZero) {
  const struct {
    float rotation;
    ASInt32 degrees;
  } cases[] = {{45.9f, 45},  {-30.5f, -30}, {0.99f, 0}, {360.0f, 0},
               {400.5f, 40}, {-720.5f, 0},  {NAN, 0},   {-INFINITY, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(PDWatermarkWholeDegrees(c.rotation), c.degrees) << c.rotation;
  // Past the range of a 32-bit integer the angle still comes out as a turn below one.
  EXPECT_LT(std::abs(PDWatermarkWholeDegrees(1e30f)), 360);
}

TEST_F(WatermarkSpecTest, RecordsAreReadUpToTheSmallerSize) {
  PDWatermarkSpec given{};
  given.size = offsetof(PDWatermarkSpec, onScreen);
  given.firstPage = 3;
  given.onTop = 1;
  given.onScreen = 1;  // past the caller's size: not read
  given.opacity = 0.5f;
  const PDWatermarkSpec read = PDWatermarkSpecRead(&given);
  EXPECT_EQ(read.firstPage, 3);
  EXPECT_EQ(read.onTop, 1);
  EXPECT_EQ(read.onScreen, 0);
  EXPECT_EQ(read.opacity, 0.0f);
  EXPECT_EQ(PDWatermarkSpecRead(nullptr).size, 0u);
}

TEST_F(WatermarkSpecTest, OnlyAFullMonitorCounts) {
  PDWatermarkSpec spec{};
  spec.size = sizeof spec;
  EXPECT_FALSE(PDWatermarkHasFullMonitor(spec));
  ASProgressMonitorRec monitor = Monitor();
  spec.progMon = &monitor;
  EXPECT_TRUE(PDWatermarkHasFullMonitor(spec));
  monitor.setCurrValue = nullptr;
  EXPECT_FALSE(PDWatermarkHasFullMonitor(spec));
  monitor = Monitor();
  // A size word that stops before set-current-value hides it.
  monitor.size = offsetof(ASProgressMonitorRec, setCurrValue);
  EXPECT_FALSE(PDWatermarkHasFullMonitor(spec));
  EXPECT_TRUE(gCalls.empty());

  EXPECT_FALSE(PDWatermarkCancelled(spec));
  spec.cancelProc = [](void* data) -> ASBool { return *static_cast<ASBool*>(data); };
  ASBool answer = 0;
  spec.cancelProcData = &answer;
  EXPECT_FALSE(PDWatermarkCancelled(spec));
  answer = 2;
  EXPECT_TRUE(PDWatermarkCancelled(spec));
}

TEST_F(WatermarkSpecTest, TheWrapperEndsEveryOperationItHolds) {
  ASProgressMonitorRec monitor = Monitor();
  {
    PDCDProgWrapper empty;  // holds nothing: ends nothing
  }
  EXPECT_TRUE(gCalls.empty());
  {
    PDCDProgWrapper wrapper;
    wrapper.SetMonitor(&monitor, reinterpret_cast<void*>(1));
    wrapper.SetMonitor(&monitor, reinterpret_cast<void*>(2));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"end 1"}));
  }
  EXPECT_EQ(gCalls, (std::vector<std::string>{"end 1", "end 2"}));
  // An end procedure that raises does not escape the destructor, nor does a raise through it.
  gCalls.clear();
  monitor.endOperation = EndRaising;
  const ASErrorCode code = ASCatchToCode([&] {
    PDCDProgWrapper wrapper;
    wrapper.SetMonitor(&monitor, nullptr);
    ASRaise(0x40000003);
  });
  EXPECT_EQ(code, 0x40000003u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"end raising"}));
}

}  // namespace
}  // namespace oc_test
