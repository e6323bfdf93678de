// Visibility tests of XObjects, lists and cache nodes, whether an entry may be hidden, and the
// solver that makes entries visible with one state change.
#include <functional>

#include "document/pd_page.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/tests/oc_env.h"
#include "support/notify/as_notify.h"

namespace oc_test {
namespace {

using Kinds = std::vector<int>;
void Will(PDOCContext, ASInt32 kind, void*, void* d) {
  static_cast<Kinds*>(d)->push_back(1070 + kind);
}
void Did(PDOCContext, ASInt32 kind, void*, ASErrorCode, void* d) {
  static_cast<Kinds*>(d)->push_back(1080 + kind);
}

class OCVisibleTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(107, this, NotifyProcOf(Will), &kinds);
                Notify_RegisterProc(108, this, NotifyProcOf(Did), &kinds);
                OCModuleInit();
              }),
              0u);
  }
  void TearDown() override {
    RaisedBy([&] {
      Notify_UnregisterProc(107, this, NotifyProcOf(Will), &kinds);
      Notify_UnregisterProc(108, this, NotifyProcOf(Did), &kinds);
      OCModuleTerminate();
    });
    OCTest::TearDown();
  }
  PDOCMD Entry(int number) { return OCMDRecordFromCosObj(Obj(number), 1); }
  // A, B, C on or off as the string says ("101": A on, B off, C on).
  void Set(PDOCContext context, const char* states) {
    PDOCG groups[] = {OCG(kA), OCG(kB), OCG(kC), nullptr};
    const ASBool values[] = {states[0] == '1', states[1] == '1', states[2] == '1'};
    ASSERT_EQ(RaisedBy([&] { PDOCContextSetOCGStates(context, groups, values); }), 0u);
  }
  std::string States(PDOCContext context) {
    std::string out;
    for (int g : {kA, kB, kC}) out += PDOCGGetCurrentState(OCG(g), context) ? '1' : '0';
    return out;
  }
  Kinds kinds;
};

TEST_F(OCVisibleTest, XObjectsListsAndEntriesAnswerAsTheirSectionsAndConfigurationsSay) {
  // 7 VE entry, 8 AnyOn over A, 9 OCMD over C; the second configuration turns C off.
  ASSERT_NE(ABC("", {"<< /Type /OCMD /VE [/Not 4 0 R] >>", "<< /Type /OCMD /OCGs [4 0 R] >>",
                     "<< /Type /OCMD /OCGs 6 0 R >>", "<< /BaseState /ON /OFF [6 0 R] >>"},
                "/Configs [10 0 R]"),
            nullptr);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  Set(context, "011");
  // Inside the hidden section of A, an XObject whose own entry (B) is visible is not drawn.
  const CosObj xobject = Dict("<< /Type /XObject /Subtype /Form /OC 5 0 R >>");
  EXPECT_TRUE(PDOCContextXObjectIsVisible(context, xobject));
  ASSERT_EQ(RaisedBy([&] { PDOCContextPushOCMD(context, Entry(kA)); }), 0u);
  EXPECT_FALSE(PDOCContextXObjectIsVisible(context, xobject));
  EXPECT_FALSE(PDOCContextXObjectIsVisible(context, Dict("<< /Type /XObject >>")));
  PDOCContextPopOCMD(context);

  const struct {
    const char* dict;
    bool form;
  } forms[] = {{"<< /Subtype /Form /OC 5 0 R >>", true},
               {"<< /Type /XObject /Subtype /Form /OC 5 0 R >>", true},
               {"<< /Type /XObject /Subtype /Image /OC 5 0 R >>", false},
               {"<< /Type /Foo /Subtype /Form /OC 5 0 R >>", false},
               {"<< /Type /XObject /Subtype /Form >>", false}};
  for (const auto& f : forms)
    EXPECT_EQ(PDXObjectFormGetOCMD(Dict(f.dict)) != nullptr, f.form) << f.dict;

  EXPECT_TRUE(PDOCMDsAreCurrentlyVisible(nullptr, context));
  PDOCMD none[] = {nullptr};
  EXPECT_TRUE(PDOCMDsAreCurrentlyVisible(none, context));
  PDOCMD both[] = {Entry(kB), Entry(kA), nullptr};
  EXPECT_FALSE(PDOCMDsAreCurrentlyVisible(both, context));

  // VE may always hide; C is hidden by the second configuration; A is shown by both.
  EXPECT_TRUE(PDOCMDMayBeHidden(Entry(7)));
  EXPECT_TRUE(PDOCMDMayBeHidden(Entry(9)));
  EXPECT_FALSE(PDOCMDMayBeHidden(Entry(8)));
  PDOCContextRelease(context);
  // No configuration has an Order here; D gets one naming an unlocked group, then locks it.
  EXPECT_FALSE(PDDocOCHasUnlockedOrder(doc_));
  const CosObj d = PDDocGetOCConfig(doc_)->obj;
  CosDictPut(d, A("Order"), Dict("[4 0 R]"));
  EXPECT_TRUE(PDDocOCHasUnlockedOrder(doc_));
  CosDictPut(d, A("Locked"), Dict("[4 0 R]"));
  EXPECT_FALSE(PDDocOCHasUnlockedOrder(doc_));
}

TEST_F(OCVisibleTest, TheSolverFindsStatesAndSetsThemWithOneChange) {
  // 7 AnyOff over A and B; 8 VE [Not A]; 9 VE [And A [Not A]]; 10 VE [Or [And A B] [And A C]];
  // 11 AllOff over D (12, Intent Design, not met by a View context); 13 AnyOn over A.
  ASSERT_NE(ABC("", {"<< /Type /OCMD /OCGs [4 0 R 5 0 R] /P /AnyOff >>",
                     "<< /Type /OCMD /VE [/Not 4 0 R] >>",
                     "<< /Type /OCMD /VE [/And 4 0 R [/Not 4 0 R]] >>",
                     "<< /Type /OCMD /VE [/Or [/And 4 0 R 5 0 R] [/And 4 0 R 6 0 R]] >>",
                     "<< /Type /OCMD /OCGs [12 0 R] /P /AllOff >>",
                     "<< /Type /OCG /Name (D) /Intent /Design >>",
                     "<< /Type /OCMD /OCGs [4 0 R] >>"}),
            nullptr);
  ASSERT_NE(OCGRecordFromCosObj(Obj(12), 1), nullptr);
  const struct {
    std::vector<int> entries;
    const char* before;
    bool answer;
    const char* after;
    bool changed;
  } cases[] = {
      {{7}, "111", true, "001", true},
      {{8}, "111", true, "011", true},
      {{9}, "111", false, "111", false},
      {{10}, "000", true, "111", true},
      // D fails the intents, so its entry imposes nothing; A is turned on for the other.
      {{11, 13}, "000", true, "100", true},
  };
  for (const auto& c : cases) {
    PDOCContext context = nullptr;
    ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
    Set(context, c.before);
    std::vector<PDOCMD> list;
    for (int number : c.entries) list.push_back(Entry(number));
    list.push_back(nullptr);
    kinds.clear();
    ASBool answer = 0;
    ASSERT_EQ(RaisedBy([&] { answer = PDOCMDsMakeContentVisible(list.data(), context); }), 0u);
    EXPECT_EQ(answer != 0, c.answer) << c.entries[0];
    EXPECT_EQ(States(context), c.after) << c.entries[0];
    Kinds expected = {1071, 1081, 1072, 1082};
    if (c.changed) expected.insert(expected.end(), {1070, 1080});
    EXPECT_EQ(kinds, expected) << c.entries[0];
    PDOCContextRelease(context);
  }
  // Mode 0 and content without optional content drawn, even with nothing else to change.
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  PDOCContextSetDrawMode(context, 2);
  PDOCContextSetDrawNonOC(context, 0);
  PDOCMD visible[] = {Entry(13), nullptr};
  kinds.clear();
  EXPECT_TRUE(PDOCMDsMakeContentVisible(visible, context));
  EXPECT_EQ(kinds, (Kinds{1071, 1081, 1072, 1082}));
  EXPECT_EQ(PDOCContextGetDrawMode(context), 0);
  EXPECT_TRUE(PDOCContextGetDrawNonOC(context));
  PDOCContextRelease(context);
}

TEST_F(OCVisibleTest, AnEarlierMarkEqualToTheBuildsNumberDoesNotHideAGroup) {
  // A Print rule that marks A in an automatic-state run.
  ASSERT_NE(ABC("/AS [<< /Event /Print /Category [/Print] /OCGs [4 0 R] >>]",
                {"<< /Type /OCMD /VE [/Not 4 0 R] >>"}),
            nullptr);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  ASSERT_EQ(RaisedBy([&] {
              ASFree(PDOCConfigComputeAutoState(context, PDDocGetOCConfig(doc_), A("Print")));
            }),
            0u);
  const ASUns32 mark = OCG(kA)->passMark;
  ASSERT_NE(mark, 0u);
  // The document's serial would hand out the same number next.
  Props()->SetContextSerialForTest(mark - 1);
  PDOCMD entry[] = {Entry(7), nullptr};
  EXPECT_TRUE(PDOCMDsMakeContentVisible(entry, context));
  EXPECT_FALSE(PDOCGGetCurrentState(OCG(kA), context));
  PDOCContextRelease(context);
}

TEST_F(OCVisibleTest, MoreThanTwentyRepeatedGroupsAreNotSearched) {
  // 21 groups (objects 4-24), each named twice: [And [Or g...] [Not [Or g...]]] has no solution.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs ["};
  std::string refs;
  for (int i = 0; i < 21; ++i) refs += std::to_string(4 + i) + " 0 R ";
  objects[0] += refs + "] /D << >> >> >>";
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  for (int i = 0; i < 21; ++i) objects.push_back("<< /Type /OCG /Name (g" + std::to_string(i) + ") >>");
  objects.push_back("<< /Type /OCMD /VE [/And [/Or " + refs + "] [/Not [/Or " + refs + "]]] >>");
  doc_ = OpenBytes("many.pdf", docsave_test::BuildPdf(objects));
  ASSERT_NE(doc_, nullptr);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  PDOCMD entry[] = {Entry(25), nullptr};
  const ASUns32 count = PDOCContextGetChangeCount(context);
  ASBool answer = 1;
  ASSERT_EQ(RaisedBy([&] { answer = PDOCMDsMakeContentVisible(entry, context); }), 0u);
  EXPECT_FALSE(answer);
  // Mode and non-OC drawing were already as asked: nothing changed.
  EXPECT_EQ(PDOCContextGetChangeCount(context), count + 1);  // the non-OC switch always counts
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(PDOCGGetCurrentState(OCG(4 + i), context)) << i;
  PDOCContextRelease(context);
}

TEST_F(OCVisibleTest, ACacheNodeIsMadeVisibleWithItsAncestors) {
  // Text inside /OC /a BDC /OC /b BDC: the page's visibility cache holds node a, with b below it.
  ASSERT_NE(ABC(), nullptr);
  PDPageRef page(doc_, 0);
  PDOCContext drawing = nullptr;
  ASUns32 inner = 0;
  ASSERT_EQ(RaisedBy([&] {
              drawing = PDDocNewOCContextShowAll(doc_);
              PDOCContextStartVisCache(drawing);
              PDOCContextPushOCMD(drawing, Entry(kA));
              PDOCContextPushOCMD(drawing, Entry(kB));
              inner = PDOCContextGetVisCacheIndex(drawing);
              PDOCContextPopOCMD(drawing);
              PDOCContextPopOCMD(drawing);
              PDOCContextSaveVisCacheForPage(drawing, page.Get());
            }),
            0u);
  PDOCContextRelease(drawing);
  ASSERT_EQ(inner, 2u);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc_); }), 0u);
  Set(context, "001");
  EXPECT_FALSE(PDOCContextIsMembershipVisible(page.Get(), context, inner));
  kinds.clear();
  EXPECT_TRUE(PDPageMakeVisCacheNodeVisible(page.Get(), context, inner));
  EXPECT_EQ(States(context), "111");
  EXPECT_EQ(kinds, (Kinds{1071, 1081, 1072, 1082, 1070, 1080}));
  EXPECT_TRUE(PDOCContextIsMembershipVisible(page.Get(), context, inner));
  PDOCContextRelease(context);
}

}  // namespace
}  // namespace oc_test
