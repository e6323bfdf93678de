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

// Runs an IPMachine over tiny content strings on a test port and judges it by the port's call
// trace, the client callback kinds and the machine's own fields. Make leaves the machine in
// machine_ and hands back a bare pointer. The tests set switches on it after construction and
// before calling EndMarkedContent or Execute. Each pass of a loop takes a new port and drops the
// machine at its end, so traces and state don't mix.
class GroupsTest : public MachineTest {
 protected:
  void TearDown() override {
    // Members are destroyed with the fixture object, which happens after TearDown, so the machine
    // is dropped by hand before the base class tears down its own setup.
    machine_.reset();
    MachineTest::TearDown();
  }
  IPMachine* Make(const std::string& content, const CTesselContainerRef& port) {
    // EXPECT is used because ASSERT can't return from a function with a result. If construction
    // raises, the reset is never reached and machine_ keeps its old value, which is null after an
    // earlier reset; the callers' ASSERT_NE then stops the test.
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new IPMachine(Parser(content), Drawing(port),
                                             Indirect({{"Resources", "<< >>"}}), CosNewNull(), {},
                                             nullptr, 0, 0));
              }),
              0u);
    return machine_.get();
  }
  // Counts trace lines that begin with the member name and a space. A match inside a line is
  // rejected by the check for a preceding newline, and a call traced with no arguments has no
  // space after its name, so it isn't counted.
  static int Count(const std::string& trace, const std::string& member) {
    int n = 0;
    for (size_t at = trace.find(member + " "); at != std::string::npos;
         at = trace.find(member + " ", at + 1))
      if (at == 0 || trace[at - 1] == '\n') ++n;
    return n;
  }
  static ASInt32 Record(IPMachine*, ASInt32 kind, void* data) {
    // The callback is a plain function pointer, so the fixture has to come back through data;
    // clientData must therefore be set to the fixture whenever Record is installed.
    static_cast<GroupsTest*>(data)->kinds_.push_back(kind);
    return 1;
  }
  std::unique_ptr<IPMachine> machine_;
  std::vector<ASInt32> kinds_;
};

TEST_F(GroupsTest, EndOfMarkedContentEndsAMetadataGroupOnlyWhenSwitchedOn) {
  const ASUns8 text[] = "actual";
  // -1 leaves both switches clear, while 0 and 1 set one each, which shows that either switch
  // alone is enough to end the group.
  for (int switched : {-1, 0, 1}) {
    const CTesselContainerRef port = TestPort(1);
    IPMachine* m = Make("", port);
    ASSERT_NE(m, nullptr);
    // kinds_ belongs to the fixture and would otherwise carry the previous pass's entry into the
    // exact comparison below.
    kinds_.clear();
    m->clientProc = &Record;
    m->clientData = this;
    if (switched >= 0) m->groupFlags[switched] = 1;
    m->actualText = text;
    ASSERT_EQ(RaisedBy([&] { m->EndMarkedContent(); }), 0u);
    // The callback is expected with and without a switch; only the EndGroup call depends on it.
    EXPECT_EQ(kinds_, std::vector<ASInt32>{12});
    EXPECT_EQ(m->actualText, nullptr);
    EXPECT_EQ(Count(Trace(port), "EndGroup"), switched >= 0 ? 1 : 0) << switched;
    // The measuring pass ignores marked content altogether.
    m->actualText = text;
    // The first call cleared the text, so it was put back just above; finding it intact, with
    // still one callback recorded, shows that this second call returned without doing either step.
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
    // Three saves with no restore, then a fill that marks in the trace where the content's own
    // drawing stops.
    IPMachine* m = Make("q q q 0 0 5 5 re f", port);
    ASSERT_NE(m, nullptr);
    m->groupFlags[1] = switched ? 1 : 0;
    IPRunInfo info{};
    ASSERT_EQ(RaisedBy([&] { m->Execute(&info, nullptr, 0); }), 0u);
    const std::string trace = Trace(port);
    // The search starts from the last fill, so the restores counted are those made when the
    // content ends.
    const size_t fill = trace.rfind("Fill");
    ASSERT_NE(fill, std::string::npos) << trace;
    int restores = 0;
    for (size_t at = trace.find("GRestore", fill); at != std::string::npos;
         at = trace.find("GRestore", at + 1))
      ++restores;
    EXPECT_EQ(restores, 3) << trace;
    // One state must remain after the three restores, as the stack starts with one and each q adds
    // another.
    EXPECT_EQ(m->gstack->Count(), 1);
    // A single switch ends two groups here, against one for the end of marked content in the test
    // above.
    EXPECT_EQ(Count(trace, "EndGroup"), switched ? 2 : 0) << trace;
    machine_.reset();
  }
}

// A page of a translucent fill with the given Group entries, drawn with the page group wanted:
// the first line of the group on the port (or "none"), and whether it closed last.
struct PageGroupCase {
  const char* what;
  const char* group;  // the Group dictionary's text, "" for none
  // Chooses the page's ExtGState: a fill alpha of 0.5 when true, otherwise only a line width,
  // which involves no transparency.
  bool transparent;
  int32_t portType;
  bool printMode;
  bool forceIsolated;
  // The whole trace line without its newline, or "none" when neither the start nor the end of a
  // group may appear.
  const char* start;
};

TEST_F(GroupsTest, PageGroupOpensBeforeTheFirstPaintAndClosesLast) {
  // The last two numbers of an expected line are isolation and knockout. /I true /K true gives 1 1
  // for a Transparency group but 0 0 for Luminosity, and forced isolation gives 1 0 with neither
  // key present. The word before them is "object" when the group names a colour space.
  const PageGroupCase cases[] = {
      {"isolated knockout RGB", "<< /S /Transparency /I true /K true /CS /DeviceRGB >>", true, 1,
       false, false, "StartTransparencyGroup 0 0 10 20 object 1 1"},
      {"luminosity reads neither flag", "<< /S /Luminosity /I true /K true /CS /DeviceRGB >>", true,
       1, false, false, "StartTransparencyGroup 0 0 10 20 object 0 0"},
      {"forced isolation", "<< /S /Transparency >>", true, 1, false, true,
       "StartTransparencyGroup 0 0 10 20 none 1 0"},
      {"no group space: the thread's preference, none by default", "", true, 1, false, false,
       "StartTransparencyGroup 0 0 10 20 none 0 0"},
      {"no transparency", "<< /S /Transparency >>", false, 1, false, false, "none"},
      {"print mode on a type-0 port", "<< /S /Transparency >>", true, 0, true, false, "none"},
  };
  for (const PageGroupCase& c : cases) {
    const CTesselContainerRef port = TestPort(c.portType);
    const CosObj page =
        Indirect({{"Type", "/Page"},
                  {"Resources", c.transparent ? "<< /ExtGState << /H << /ca 0.5 >> >> >>"
                                              : "<< /ExtGState << /H << /LW 2 >> >> >>"}});
    if (*c.group) CosDictPutByString(page, "Group", Parse(c.group));
    // The content is the same for every case; only what /H stands for in the resources changes.
    CosDictPutByString(page, "Contents", StreamObj("<<>>", "/H gs 0 0 5 5 re f"));
    IPMachine* m = nullptr;
    ASSERT_EQ(
        RaisedBy([&] {
          SmartPointer<DrawingContext> drawing = Drawing(port);
          // This area supplies the 0 0 10 20 in the expected start lines.
          drawing->secondArea = ASRealRect{0, 0, 10, 20};
          // Make isn't used because the parser must read this page object, and the machine needs
          // the same page to find its Group entry.
          machine_.reset(new IPMachine(SmartPointer<IPParser>(new IPParser(doc1_, nullptr, page)),
                                       drawing, page, CosNewNull(), {}, nullptr, 0, 0));
          m = machine_.get();
        }),
        0u);
    m->pageGroupWanted = 1;
    m->pageGroupIsolated = c.forceIsolated ? 1 : 0;
    m->printMode = c.printMode ? 1 : 0;
    IPRunInfo info{};
    ASSERT_EQ(RaisedBy([&] { m->Execute(&info, nullptr, 0); }), 0u) << c.what;
    const std::string trace = Trace(port);
    const size_t start = trace.find("StartTransparencyGroup");
    if (std::string(c.start) == "none") {
      EXPECT_EQ(start, std::string::npos) << c.what << "\n" << trace;
      EXPECT_EQ(trace.find("EndTransparencyGroup"), std::string::npos) << c.what;
    } else {
      ASSERT_NE(start, std::string::npos) << c.what << "\n" << trace;
      // The line is cut at its newline and compared whole, so an extra or missing argument fails.
      EXPECT_EQ(trace.substr(start, trace.find('\n', start) - start), c.start) << c.what;
      EXPECT_LT(start, trace.find("Fill")) << c.what;
      const std::string last = "EndTransparencyGroup\n";
      // The trace must end with this call, so nothing may reach the port after the group closes.
      EXPECT_EQ(trace.substr(trace.size() - last.size()), last) << c.what << "\n" << trace;
      EXPECT_EQ(m->pageGroupOpen, 0);
    }
    machine_.reset();
  }
}

}  // namespace
