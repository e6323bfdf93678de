// The page text walk over the content machine: strings and marked content of the page and of its
// annotation appearances reach the finder's procedures, with the appearance's matrix in the
// finder while it plays; an error of a procedure stops the walk and is raised afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_page.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

struct Heard {
  std::vector<std::string> events;
  bool failOnArray = false;
};
Heard gHeard;
// Handed to the walk as clientData, and the walk writes the matrix of the appearance being played
// into its formMatrix. SetUp resets it, so page text is recorded with "0,0".
PDWordFinderRec gFinder;

// Only the offset part of the matrix goes into an event, cast to int so that the text has no
// decimals. An appearance placed at 50, 60 gives "50,60".
std::string Matrix() {
  return std::to_string(static_cast<int>(gFinder.formMatrix.h)) + "," +
         std::to_string(static_cast<int>(gFinder.formMatrix.v));
}

ASInt32 OnText(void* machine, ASInt32 kind, void* clientData) {
  EXPECT_EQ(clientData, &gFinder);
  EXPECT_NE(machine, nullptr);
  // The raise comes before the push, so a failing array leaves no event of its own, and the
  // expected list of the error test ends at "mc10".
  if (kind == 2 && gHeard.failOnArray) ASRaise(0x40000002);
  gHeard.events.push_back("text" + std::to_string(kind) + "@" + Matrix());
  return 1;
}

ASInt32 OnMarked(ASInt32 kind, CosObj properties, void*) {
  std::string event = "mc" + std::to_string(kind);
  // The type of the properties is tested first, so the lookup of ActualText runs only on a
  // dictionary. Properties of another type record just the kind.
  if (CosObjGetType(properties) == CosDict &&
      CosObjGetType(CosDictGet(properties, ASAtomFromString("ActualText"))) == CosString)
    event += "+ActualText";
  gHeard.events.push_back(event);
  return 1;
}

class PageWalkTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("text-extraction/tests/make_finder_fixtures.py",
                                              "wxe-walk");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    MachineTest::SetUp();
    // A skip leaves SetUp here with path_, doc_ and page_ still null. TearDown runs all the same,
    // which is why it tests each of them before letting go.
    if (folder_.empty()) GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
    const std::string file = folder_ + "walk.pdf";
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    ASSERT_EQ(RaisedBy([&] { page_ = PDDocAcquirePage(doc_, 0); }), 0u);
    gHeard = Heard{};
    gFinder = PDWordFinderRec{};
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the page before its document, the document before the
    // path it was opened from.
    if (page_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }
  ASErrorCode Walk(ASInt32 parts) {
    // Parts selects what is played: 0 plays the page content and then the appearances, while each
    // kPDWalk constant plays its own part alone. The result is the error raised out of the walk,
    // or 0.
    return RaisedBy([&] { PDPageWalkText(page_, &OnText, &gFinder, parts, 1, &OnMarked); });
  }

  static inline std::string folder_;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
};

TEST_F(PageWalkTest, PageContentThenAppearancesReachTheProceduresInOrder) {
  const std::vector<std::string> page = {"mc13+ActualText", "text1@0,0", "mc12",
                                         "mc10",            "text2@0,0", "mc12"};
  ASSERT_EQ(Walk(0), 0u);
  std::vector<std::string> all = page;
  all.push_back("text1@50,60");
  EXPECT_EQ(gHeard.events, all);

  gHeard = Heard{};
  ASSERT_EQ(Walk(kPDWalkPageContent), 0u);
  EXPECT_EQ(gHeard.events, page);

  gHeard = Heard{};
  ASSERT_EQ(Walk(kPDWalkAppearances), 0u);
  EXPECT_EQ(gHeard.events, std::vector<std::string>{"text1@50,60"});
}

TEST_F(PageWalkTest, AProcedureErrorStopsTheWalkAndIsRaisedAfterIt) {
  gHeard.failOnArray = true;
  EXPECT_EQ(Walk(0), 0x40000002u);
  // The list is the page's events up to the array: "text2", the closing "mc12" and the
  // appearance's "text1@50,60" are all absent, so nothing is played on after the error.
  const std::vector<std::string> before = {"mc13+ActualText", "text1@0,0", "mc12", "mc10"};
  EXPECT_EQ(gHeard.events, before);
}

}  // namespace
