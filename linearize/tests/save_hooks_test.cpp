// A linearized save reaches the plan and the linearized saver through the procedures this layer
// installs: without them it raises 0x40000001; with them the object layer's full save gets the
// plan the document save made, and the plan is freed once whatever happens.
#include "cos/cos_save.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_install.h"
#include "linearize/tests/lz_env.h"

namespace {

struct Seen {
  int made = 0;
  int destroyed = 0;
  LinParams* plan = nullptr;
  LinParams* savedWith = nullptr;
};
// Global because the procedures are plain function pointers with no argument for test state.
// TearDown resets it so counts don't leak into the next test.
Seen gSeen;

// Ignores the save's flags and parameters and builds a plan with both form flags 0. The caller
// takes ownership and gives the plan back through DestroyPlan.
LinParams* MakePlan(PDDoc doc, ASInt32, PDDocSaveParamsRec*) {
  ++gSeen.made;
  gSeen.plan = new _t_CosLin(PDDocGetCosDoc(doc), PDDocGetNumPages(doc), 0, 0);
  return gSeen.plan;
}
void DestroyPlan(LinParams* plan) {
  ++gSeen.destroyed;
  LinPlanDestroy(plan);
}
// Notes which plan arrived, then returns an ordinary full saver that is not given the plan. The
// tests using it check how the plan is passed along, not the layout of the file.
SaverRec* NewSaver(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                   ObjOffsetFunction* offsets, ObjSaveFunction* save, const char* header,
                   LinParams* lin) {
  gSeen.savedWith = lin;
  return new FullSaverRec(doc, out, file, monitor, offsets, save, header, 1);
}

const PDDocLinearizeProcs kPlanProcs = {MakePlan, DestroyPlan, nullptr, nullptr};
const CosLinSaveProcs kSaverProcs = {NewSaver};

class LinSaveHooksTest : public lz_test::LinTest {
 protected:
  // The installed procedures outlive a test, so they are removed here even when an assertion ended
  // the test early.
  void TearDown() override {
    PDDocSetLinearizeProcs(nullptr);
    CosSetLinSaveProcs(nullptr);
    gSeen = Seen{};
    lz_test::LinTest::TearDown();
  }
  // Saves to a scratch file, deletes it and returns the error code, 0 on success.
  ASErrorCode SaveLinearized(PDDoc doc, const std::string& name) {
    const std::string full = lz_test::Scratch() + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    // Saving a copy leaves the document on its own file, so one test can save it several times.
    params.flags = kPDSaveFull | kPDSaveCopy | kPDSaveLinearized | kPDSaveNoOptimize;
    params.newPath = path;
    // The error is caught here so that the path is released and the file removed after a failed
    // save too.
    const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &params); });
    ASFileSysReleasePathName(nullptr, path);
    std::remove(full.c_str());
    return code;
  }
};

TEST_F(LinSaveHooksTest, PlanAndSaverGoThroughTheInstalledProcedures) {
  PDDoc doc = Open("shared.pdf");
  ASSERT_NE(doc, nullptr);
  // Nothing installed; the library's own start installs the plan maker and the writer.
  EXPECT_EQ(SaveLinearized(doc, "lin-none.pdf"), 0x40000001u);
  LinearizeInstall();
  EXPECT_EQ(SaveLinearized(doc, "lin-start.pdf"), 0u);
  PDDocSetLinearizeProcs(nullptr);
  CosSetLinSaveProcs(nullptr);

  // A plan but no linearized saver: the object layer refuses, the plan is freed.
  PDDocSetLinearizeProcs(&kPlanProcs);
  EXPECT_EQ(SaveLinearized(doc, "lin-plan.pdf"), 0x40000001u);
  EXPECT_EQ(gSeen.made, 1);
  EXPECT_EQ(gSeen.destroyed, 1);
  EXPECT_EQ(gSeen.savedWith, nullptr);

  // Both: the saver gets the very plan the document save made.
  CosSetLinSaveProcs(&kSaverProcs);
  EXPECT_EQ(SaveLinearized(doc, "lin-both.pdf"), 0u);
  // The counts run on from the refused save above: one plan made and freed there, one here.
  EXPECT_EQ(gSeen.made, 2);
  EXPECT_EQ(gSeen.destroyed, 2);
  EXPECT_EQ(gSeen.savedWith, gSeen.plan);
}

TEST_F(LinSaveHooksTest, UpdatesRefuseAPlan) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  // With a saver installed, the refusal can't be the 0x40000001 of a missing one; the code
  // expected below is a different one, 0x40000003.
  CosSetLinSaveProcs(&kSaverProcs);
  const std::string full = lz_test::Scratch() + "lin-update.pdf";
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
  ASFile file = nullptr;
  ASSERT_EQ(ASFileSysOpenFile64(nullptr, path,
                                kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file),
            0u);
  // This plan lives on the stack and belongs to the test, so the refused save must not free it.
  _t_CosLin plan(PDDocGetCosDoc(doc), 1, 0, 0);
  EXPECT_EQ(RaisedBy([&] {
              CosDocSaveCore(PDDocGetCosDoc(doc), file, 0, nullptr, nullptr, nullptr, &plan,
                             nullptr, 0, nullptr);
            }),
            0x40000003u);
  // The refusal comes before any saver is created.
  EXPECT_EQ(gSeen.savedWith, nullptr);
  ASFileClose(file);
  ASFileSysReleasePathName(nullptr, path);
  std::remove(full.c_str());
}

}  // namespace

namespace {

TEST_F(LinSaveHooksTest, PlanFormFollowsTheCompressionWord) {
  PDDoc doc = Open("shared.pdf");
  ASSERT_NE(doc, nullptr);
  struct Case {
    ASUns32 options;
    ASInt32 form;
  };
  // When both option bits are set the structure bit decides, giving the hybrid form.
  for (const Case& c : {Case{0, kLinFormTables}, Case{kPDSaveObjStmsAll, kLinFormStreams},
                        Case{kPDSaveObjStmsStructure, kLinFormHybrid},
                        Case{kPDSaveObjStmsAll | kPDSaveObjStmsStructure, kLinFormHybrid}}) {
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    params.compressionFlags = c.options;
    _t_CosLin* plan = nullptr;
    ASSERT_EQ(RaisedBy([&] { plan = PDDocCreateLinPlan(doc, 0, &params); }), 0u);
    EXPECT_EQ(plan->lin.form, c.form) << c.options;
    EXPECT_EQ(plan->lin.pageCount, 5);
    // The plan maker also sorts objects into the collections, while a plan that is merely
    // constructed starts with an empty first page.
    EXPECT_FALSE(plan->lin.firstPage->IsEmpty());
    // The plan came straight from its maker, with no document save to free it, so the test does so
    // on each round.
    LinPlanDestroy(plan);
  }
}

}  // namespace
