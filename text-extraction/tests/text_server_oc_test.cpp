// The "Text" content server over a page with optional content, read by the word finder through the
// content machine: the node each word carries answers visibility and membership against a real
// optional-content context, and the answers follow the groups' states.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "document/pd_page.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_records.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/pd_text_server.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// The handles start null and are filled in as the test goes, so TearDown can release just what was
// reached when an assertion ends the test early. The fixture files are written once for the suite,
// and folder_ stays empty if that failed, which makes the test skip.
class TextServerOCTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("testing/pdfgen.py oc", "text-server-oc");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    MachineTest::SetUp();
    if (folder_.empty()) GTEST_SKIP() << "python3 could not write the fixture";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  // This runs after a skip or a failed assertion too, hence the null checks. The order is
  // dependents first: the server context uses the finder and the document, and the finder uses the
  // document, so the document is closed after them.
  void TearDown() override {
    if (context_) TextServerDestroy(context_);
    if (oc_) EXPECT_EQ(RaisedBy([&] { PDOCContextRelease(oc_); }), 0u);
    if (finder_) EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(finder_); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    // The code this yields is not checked, because on a skipped test Notify_Init did not run.
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  static inline std::string folder_;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  PDWordFinder finder_ = nullptr;
  TextServerContext context_ = nullptr;
  PDOCContext oc_ = nullptr;
};

// sections.pdf shows x outside optional content, y in group A and z in group B within A.
TEST_F(TextServerOCTest, WordsFollowTheStatesOfTheGroupsTheyLieIn) {
  const std::string file = folder_ + "sections.pdf";
  path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
  ASSERT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
  PDWordFinderConfigRec config{};
  config.recSize = sizeof config;
  ASSERT_EQ(RaisedBy([&] { finder_ = PDWordFinderNewWithConfig(doc_, 4, 1, &config); }), 0u);
  PDTextServerOwnerRec owner{doc_, 0, finder_};
  context_ = TextServerCreate(&owner, doc_, 1);
  ASSERT_NE(context_, nullptr);

  std::map<std::string, ASUns32> nodes;
  auto collect = [](PDWordFinder, PDWord word, TextServerWordInfo* info, void* data) -> ASBool {
    // The finder keeps Unicode text: UTF-16, whose high bytes are zero here.
    char text[16] = {};
    // The second bound in the loop keeps the read inside text even if the length reported exceeds
    // 16. Dropping zero bytes turns the pair 0x00 0x79 into the key "y", in either byte order.
    const ASInt32 length = PDWordGetText(word, text, sizeof text);
    std::string letters;
    for (ASInt32 i = 0; i < length && i < ASInt32(sizeof text); ++i)
      if (text[i]) letters += text[i];
    (*static_cast<std::map<std::string, ASUns32>*>(data))[letters] = info->wordValue;
    return true;
  };
  ASSERT_EQ(RaisedBy([&] { EXPECT_TRUE(TextServerEnumWords(context_, 0, 0, 0, collect, &nodes)); }),
            0u);
  // This must come before the lookups below: operator[] adds a missing key with value 0, so a lost
  // "x" would otherwise pass as node 0.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes["x"], 0u);
  ASSERT_NE(nodes["y"], 0u);
  ASSERT_NE(nodes["z"], 0u);
  EXPECT_NE(nodes["y"], nodes["z"]);

  ASSERT_EQ(RaisedBy([&] { oc_ = PDDocNewOCContextFromConfig(doc_); }), 0u);
  OCProperties* props = PDDocGetOCProperties(doc_);
  ASSERT_NE(props, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc_);
  // Objects 3 and 4 are the group dictionaries of sections.pdf, so these numbers must change
  // together with the generated file.
  PDOCG groupA = props->FindOCG(CosDocGetObjByID(cos, 3));
  PDOCG groupB = props->FindOCG(CosDocGetObjByID(cos, 4));
  ASSERT_NE(groupA, nullptr);
  ASSERT_NE(groupB, nullptr);
  // Visibility and membership both follow the groups' states, whatever the order of changes.
  struct Case {
    // In the row {0, 1} group B is on, yet z is hidden because B's section lies within A. The row
    // {1, 0} hides z alone, and the return to {1, 1} shows that an earlier hidden answer does not
    // stick.
    ASBool a, b;
    bool y, z;
  } const cases[] = {{1, 1, true, true}, {0, 1, false, false}, {1, 0, true, false},
                     {1, 1, true, true}, {0, 0, false, false}};
  for (const Case& c : cases) {
    const std::string which = "A " + std::to_string(c.a) + " B " + std::to_string(c.b);
    // Both states are set in each pass, so a row does not depend on the one before it.
    ASSERT_EQ(RaisedBy([&] {
                PDOCGSetCurrentState(groupA, oc_, c.a);
                PDOCGSetCurrentState(groupB, oc_, c.b);
              }),
              0u);
    auto visible = [&](const char* word) {
      return TextServerIsItemVisible(context_, 0, 0, nodes[word], oc_) != 0;
    };
    auto member = [&](const char* word) {
      return TextServerIsItemInOC(context_, 0, 0, nodes[word], oc_) != 0;
    };
    // The word x has node 0, outside both groups, so it stays visible and a member even with A and
    // B both off.
    EXPECT_TRUE(visible("x")) << which;
    EXPECT_TRUE(member("x")) << which;
    EXPECT_EQ(visible("y"), c.y) << which;
    EXPECT_EQ(visible("z"), c.z) << which;
    EXPECT_EQ(member("y"), c.y) << which;
    EXPECT_EQ(member("z"), c.z) << which;
  }
}

}  // namespace
