// The end of marked content and of content: client callback kind 12, metadata groups ended on
// the port only while a marked-content group switch is set, the ActualText cleared; unbalanced
// saves restored with one fresh state left, and the run's page and document groups ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imaging/tests/machine_env.h"

namespace {

class GroupsTest : public MachineTest {
 protected:
  void TearDown() override {
    machine_.reset();
    MachineTest::TearDown();
  }
  IPMachine* Make(const std::string& content, const CTesselContainerRef& port) {
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new IPMachine(Parser(content), Drawing(port),
                                             Indirect({{"Resources", "<< >>"}}), CosNewNull(), {},
                                             nullptr, 0, 0));
              }),
              0u);
    return machine_.get();
  }
  static int Count(const std::string& trace, const std::string& member) {
    int n = 0;
    for (size_t at = trace.find(member + " "); at != std::string::npos;
         at = trace.find(member + " ", at + 1))
      if (at == 0 || trace[at - 1] == '\n') ++n;
    return n;
  }
  static ASInt32 Record(IPMachine*, ASInt32 kind, void* data) {
    static_cast<GroupsTest*>(data)->kinds_.push_back(kind);
    return 1;
  }
  std::unique_ptr<IPMachine> machine_;
  std::vector<ASInt32> kinds_;
};

TEST_F(GroupsTest, EndOfMarkedContentEndsAMetadataGroupOnlyWhenSwitchedOn) {
  const ASUns8 text[] = "actual";
  for (int switched : {-1, 0, 1}) {
    const CTesselContainerRef port = TestPort(1);
    IPMachine* m = Make("", port);
    ASSERT_NE(m, nullptr);
    kinds_.clear();
    m->clientProc = &Record;
    m->clientData = this;
    if (switched >= 0) m->groupFlags[switched] = 1;
    m->actualText = text;
    ASSERT_EQ(RaisedBy([&] { m->EndMarkedContent(); }), 0u);
    EXPECT_EQ(kinds_, std::vector<ASInt32>{12});
    EXPECT_EQ(m->actualText, nullptr);
    EXPECT_EQ(Count(Trace(port), "EndGroup"), switched >= 0 ? 1 : 0) << switched;
    // The measuring pass ignores marked content altogether.
    m->actualText = text;
    m->current->ignoreMarkedContent = 1;
    ASSERT_EQ(RaisedBy([&] { m->EndMarkedContent(); }), 0u);
    EXPECT_EQ(m->actualText, text);
    EXPECT_EQ(kinds_.size(), 1u);
    machine_.reset();
  }
}

TEST_F(GroupsTest, FinishingContentRestoresUnbalancedSavesAndEndsTheRunsGroups) {
  for (bool switched : {false, true}) {
    const CTesselContainerRef port = TestPort(1);
    IPMachine* m = Make("q q q 0 0 5 5 re f", port);
    ASSERT_NE(m, nullptr);
    m->groupFlags[1] = switched ? 1 : 0;
    IPRunInfo info{};
    ASSERT_EQ(RaisedBy([&] { m->Execute(&info, nullptr, 0); }), 0u);
    const std::string trace = Trace(port);
    const size_t fill = trace.rfind("Fill");
    ASSERT_NE(fill, std::string::npos) << trace;
    int restores = 0;
    for (size_t at = trace.find("GRestore", fill); at != std::string::npos;
         at = trace.find("GRestore", at + 1))
      ++restores;
    EXPECT_EQ(restores, 3) << trace;
    EXPECT_EQ(m->gstack->Count(), 1);
    EXPECT_EQ(Count(trace, "EndGroup"), switched ? 2 : 0) << trace;
    machine_.reset();
  }
}

}  // namespace
