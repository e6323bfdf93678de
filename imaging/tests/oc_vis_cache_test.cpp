// The visibility cache of a page: the collecting walk builds the tree of the page's nested
// optional sections once and keeps it for the page; a node is visible when it and every enclosing
// section are visible in the asking context.
#include <gtest/gtest.h>

#include <string>

#include "imaging/draw/pd_draw.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "optional-content/pd_oc_context.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Checks that a page's visibility cache is built once and answers for nested sections. OpenedPages
// supplies the page, the document's OCProperties supplies the cache, and an OC context made from
// the document's configuration supplies the group states. The test finds the node of the inner
// section, then switches the two groups in the context and asks about that same node each time.
class OCVisCacheTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("testing/pdfgen.py oc", "oc-cache");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  // A function-local static is built on first use, so the suite set-up and the tests share one
  // folder name without depending on initialisation order.
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
  void SetUp() override {
    MachineTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "python3 could not write the fixture";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  void TearDown() override {
    // Pages and documents are released while notifications and the machine environment are still
    // up, the reverse of the set-up order.
    opened_.ReleaseAll();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }
  OpenedPages opened_;
};

TEST_F(OCVisCacheTest, TheTreeIsBuiltOnceAndANodeNeedsEveryEnclosingGroup) {
  PDPage page = opened_.Open(Folder() + "sections.pdf");
  ASSERT_NE(page, nullptr);
  PDDoc doc = PDPageGetDoc(page);
  OCProperties* props = PDDocGetOCProperties(doc);
  OCVisCache* cache = nullptr;
  ASSERT_EQ(RaisedBy([&] { cache = props->GetVisCacheForPage(page); }), 0u);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Count(), 3u);
  EXPECT_EQ(props->GetSavedVisCachePage(), 0);
  EXPECT_EQ(props->GetVisCacheForPage(page), cache);
  _t_PDOCMD* a = OCMDRecordFromCosObj(CosDocGetObjByID(PDDocGetCosDoc(doc), 3), 1);
  _t_PDOCMD* b = OCMDRecordFromCosObj(CosDocGetObjByID(PDDocGetCosDoc(doc), 4), 1);
  // Looks up a below node 0 and then b below a's node. The unchanged count afterwards shows that
  // the walk had already made both, as a missing child would have been added.
  const ASUns32 inner = cache->FindOrAddChild(cache->FindOrAddChild(0, a), b);
  EXPECT_EQ(cache->Count(), 3u);
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = PDDocNewOCContextFromConfig(doc); }), 0u);
  _t_PDOCG* groupA = props->FindOCG(a->obj);
  _t_PDOCG* groupB = props->FindOCG(b->obj);
  struct Case {
    ASBool a;
    ASBool b;
    // The second row is the telling one: b itself is on, but its enclosing group a is off, so the
    // inner node is hidden.
    bool visible;
  } const cases[] = {{1, 1, true}, {0, 1, false}, {1, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    ASBool visible = 0;
    ASSERT_EQ(RaisedBy([&] {
                PDOCGSetCurrentState(groupA, context, c.a);
                PDOCGSetCurrentState(groupB, context, c.b);
                visible = PDOCContextVisCacheIsVisible(page, context, inner);
              }),
              0u);
    EXPECT_EQ(visible != 0, c.visible) << int(c.a) << int(c.b);
  }
  // Switching group states does not rebuild the tree; the same cache object answers for every
  // state.
  EXPECT_EQ(props->GetVisCacheForPage(page), cache);
  PDOCContextRelease(context);
}

}  // namespace
