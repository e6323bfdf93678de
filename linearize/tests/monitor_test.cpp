// Progress of planning: the phases of the range, what a client is told, cancelling from inside a
// registration, and planning under refused memory.
#include <cstdio>
#include <cstring>

#include "linearize/tests/lz_env.h"

namespace {

struct Recorder {
  std::vector<ASInt32> durations;
  std::vector<ASInt32> values;
  int texts = 0;
  int cancelAfter = -1;  // cancel-procedure calls answered false before it answers true
};

void Duration(ASInt32 d, void* data) { static_cast<Recorder*>(data)->durations.push_back(d); }
void Value(ASInt32 v, void* data) { static_cast<Recorder*>(data)->values.push_back(v); }
ASInt32 GetZero(void*) { return 0; }
void Text(ASText, void* data) { ++static_cast<Recorder*>(data)->texts; }
ASBool Cancel(void* data) {
  auto* r = static_cast<Recorder*>(data);
  if (r->cancelAfter < 0) return 0;
  return r->cancelAfter-- == 0 ? 1 : 0;
}

const ASProgressMonitorRec kProcs = {
    sizeof(ASProgressMonitorRec), nullptr, nullptr, Duration, Value, GetZero, GetZero, Text};

PDDocSaveParamsRec ParamsFor(Recorder* r, const ASProgressMonitorRec* procs = &kProcs) {
  PDDocSaveParamsRec params{};
  params.size = sizeof params;
  params.progressProcs = procs;
  params.progressData = r;
  params.cancelProc = Cancel;
  params.cancelData = r;
  return params;
}

ASInt32 Messages(ASErrorCode code, char* buffer, ASInt32 size) {
  const char* text = code == kLinMsgOptimizing ? "Optimizing for page-at-a-time download" : "";
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  return static_cast<ASInt32>(std::strlen(buffer));
}

class LinMonitorTest : public lz_test::LinTest {
 protected:
  void SetUp() override {
    lz_test::LinTest::SetUp();
    ASSetErrorStringProc(Messages);
  }
};

TEST_F(LinMonitorTest, PhasesMakeOneRange) {
  Recorder r;
  const PDDocSaveParamsRec params = ParamsFor(&r);
  ASSERT_EQ(RaisedBy([&] {
              PDLinMonitor monitor(kLinMsgOptimizing, &params, kLinErrSaveCancelled);
              EXPECT_EQ(r.texts, 1) << "the status text";
              ASSERT_TRUE(monitor.GetText().text());
              EXPECT_EQ(monitor.Total(), 0);
              monitor.AddPhase(1000, 4);
              monitor.AddPhase(10, 8);
              EXPECT_EQ(monitor.Total(), 4080);
              EXPECT_EQ(r.durations.back(), 4080);
              monitor.NextPhase();
              EXPECT_EQ(monitor.Value(), 0);
              for (int i = 0; i < 1000; ++i) monitor.Step();
              EXPECT_EQ(monitor.Value(), 4000);
              monitor.NextPhase();
              EXPECT_EQ(monitor.Value(), 4000);
              for (int i = 0; i < 10; ++i) monitor.Step();
              EXPECT_EQ(monitor.Value(), 4080);
              EXPECT_EQ(monitor.GetCurrentValue(), 4080);
              // Values reach the client in steps of at least 1/200 of the range.
              ASSERT_FALSE(r.values.empty());
              for (size_t i = 1; i < r.values.size(); ++i)
                EXPECT_GE((r.values[i] - r.values[i - 1]) * 200, 4080);
            }),
            0u);

  // More registrations than objects stop at the phase's end.
  ASSERT_EQ(RaisedBy([&] {
              PDLinMonitor monitor(kLinMsgOptimizing, &params, kLinErrSaveCancelled);
              monitor.AddPhase(1000, 4);
              monitor.AddPhase(10, 8);
              monitor.NextPhase();
              for (int i = 0; i < 1200; ++i) monitor.Step();
              EXPECT_EQ(monitor.Value(), 4000);
              monitor.NextPhase();
              monitor.Step();
              EXPECT_EQ(monitor.Value(), 4008);
            }),
            0u);

  // A status code without a message leaves the text unset.
  Recorder quiet;
  const PDDocSaveParamsRec none = ParamsFor(&quiet);
  ASSERT_EQ(RaisedBy([&] {
              PDLinMonitor monitor(0x30030000, &none, kLinErrSaveCancelled);
              EXPECT_EQ(quiet.texts, 0);
              EXPECT_FALSE(monitor.GetText().text());
            }),
            0u);
}

TEST_F(LinMonitorTest, PlanningReportsItsObjectsAndPages) {
  PDDoc doc = Open("shared.pdf");
  ASSERT_NE(doc, nullptr);
  Recorder r;
  const PDDocSaveParamsRec params = ParamsFor(&r);
  // Counted before planning adds the linearization dictionary and the hint stream.
  const ASInt32 objects = CosDocGetObjCount(PDDocGetCosDoc(doc));
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p, &params), 0u);
  EXPECT_EQ(p.monitor->Total(), objects * 4 + 5 * 8);
  // Registration and the numerator pass (a step a page) both ran to their ends.
  EXPECT_EQ(p.monitor->Value(), objects * 4 + 5 * 8);

  // A client whose record lacks the value procedures is not told anything, and planning runs.
  ASProgressMonitorRec bare = kProcs;
  bare.setCurrValue = nullptr;
  Recorder silent;
  const PDDocSaveParamsRec quiet = ParamsFor(&silent, &bare);
  ASSERT_EQ(Plan(Open("shared.pdf"), nullptr, &quiet), 0u);
  EXPECT_TRUE(silent.durations.empty());
  EXPECT_EQ(silent.texts, 0);
}

TEST_F(LinMonitorTest, CancelRaisesFromARegistrationAndFreesThePlan) {
  PDDoc doc = Open("sections.pdf");
  ASSERT_NE(doc, nullptr);
  for (int after : {0, 5, 20}) {
    Recorder r;
    r.cancelAfter = after;
    const PDDocSaveParamsRec params = ParamsFor(&r);
    EXPECT_EQ(Plan(doc, nullptr, &params), 0x40010024u) << after;
    EXPECT_TRUE(CosDictKnown(CosDocGetObjByID(PDDocGetCosDoc(doc), 8), ASAtomFromString("Parent")));
  }
}

// Memory refused at each allocation of the classification in turn: the planning raises
// 0x40000002 and the half-built plan is freed without leaks; with enough memory it completes
// with the same result as a plain run.
TEST_F(LinMonitorTest, RefusedMemoryAtEveryStep) {
  PDDoc doc = Open("sections.pdf");
  ASSERT_NE(doc, nullptr);
  lz_test::Planned reference;
  ASSERT_EQ(Plan(doc, &reference), 0u);
  const std::vector<ASUns32> shared = lz_test::Members(reference.lin().shared);
  int allowed = 0;
  for (; allowed < 5000; ++allowed) {
    lz_test::Allowed() = allowed;
    lz_test::Planned p;
    const ASErrorCode code = Plan(doc, &p);
    lz_test::Allowed() = -1;
    if (code == 0) {
      EXPECT_EQ(lz_test::Members(p.lin().shared), shared);
      break;
    }
    ASSERT_EQ(code, 0x40000002u) << allowed;
    // The widget's Parent, taken out while the annotation is walked, is back.
    ASSERT_TRUE(CosDictKnown(CosDocGetObjByID(PDDocGetCosDoc(doc), 8), ASAtomFromString("Parent")))
        << allowed;
  }
  EXPECT_LT(allowed, 5000);
  EXPECT_GT(allowed, 50);
}

}  // namespace
