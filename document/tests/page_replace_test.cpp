// Page moves and page replacement: the order pdftotext reads back, the notifications in order,
// the range checks, inherited attributes that follow a moved page, labels that move with it.
#include "document/pd_page_replace.h"
#include "document/tests/page_edit_env.h"

namespace {

using page_edit_test::PageEditTest;
using page_edit_test::PagesPdf;
using page_edit_test::RunCommand;
using page_edit_test::TreeNotice;

// pdfinfo's size and rotation of page k (counted from 1), as "W x H pts, rot R".
std::string PdfInfoPage(const std::string& path, int k) {
  const std::string out = RunCommand("pdfinfo -f " + std::to_string(k) + " -l " +
                                     std::to_string(k) + " '" + path + "' 2>/dev/null");
  std::string size, rot;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t colon = line.find(':');
    if (line.rfind("Page", 0) == 0 && colon != std::string::npos) {
      const size_t v = line.find_first_not_of(' ', colon + 1);
      const std::string value = v == std::string::npos ? "" : line.substr(v);
      if (line.find("size") != std::string::npos) size = value;
      if (line.find("rot") != std::string::npos) rot = value;
    }
    at = end + 1;
  }
  return size + ", rot " + rot;
}

class PageMoveTest : public PageEditTest {
 protected:
  void SetUp() override {
    PageEditTest::SetUp();
    pdf = OpenPdf(PagesPdf(6), "six.pdf");
    ASSERT_NE(pdf, nullptr);
    notices.clear();
  }
  ASErrorCode Move(ASInt32 after, ASInt32 index) {
    return RaisedBy([&] { PDDocMovePage(pdf, after, index); });
  }

  PDDoc pdf = nullptr;
};

TEST_F(PageMoveTest, MovesForwardAndBackWithTheirNotifications) {
  ASSERT_EQ(Move(2, 5), 0u);
  EXPECT_EQ(Order(Save(pdf, "a.pdf"), 6), "0 1 2 5 3 4");
  EXPECT_EQ(notices,
            (std::vector<TreeNotice>{
                {19, "2,5,5"}, {20, "2,5,5,0"}, {24, "3:3-5:0"}, {0, "words 3:3,5,0"}, {25, ""}}));
  notices.clear();

  PDDoc other = OpenPdf(PagesPdf(6), "other.pdf");
  ASSERT_EQ(RaisedBy([&] { PDDocMovePage(other, 5, 2); }), 0u);
  EXPECT_EQ(Order(Save(other, "b.pdf"), 6), "0 1 3 4 5 2");
  EXPECT_EQ(Of(20), (std::vector<std::string>{"4,2,2,0"}));
  EXPECT_EQ(Of(24), (std::vector<std::string>{"3:2-5:0"}));
}

TEST_F(PageMoveTest, MovingToTheFrontAndOntoItselfKeepsTheRest) {
  ASSERT_EQ(Move(-1, 3), 0u);
  ASSERT_EQ(Move(2, 2), 0u);  // after itself: nowhere else
  EXPECT_EQ(Order(Save(pdf, "front.pdf"), 6), "3 0 1 2 4 5");
  EXPECT_EQ(Of(24), (std::vector<std::string>{"3:0-3:0", "3:2-2:0"}));
}

TEST_F(PageMoveTest, PermissionAndRangesAreCheckedBeforeAnyNotice) {
  perm_test::FakeSecurity fake;
  fake.answers[{2, 18}] = kPermDenied;
  Secure(pdf, &fake);
  EXPECT_EQ(Move(2, 5), 0x40030028u);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(Order(Save(pdf, "same.pdf"), 6), "0 1 2 3 4 5");

  PDDoc open = OpenPdf(PagesPdf(6), "open.pdf");
  const std::pair<ASInt32, ASInt32> bad[] = {{6, 1}, {-2, 1}, {1, 6}, {1, -1}};
  for (const auto& [after, index] : bad)
    EXPECT_EQ(RaisedBy([&] { PDDocMovePage(open, after, index); }), 0x40000003u);
  EXPECT_TRUE(notices.empty());
}

TEST_F(PageMoveTest, APageLeavingARotatedNodeKeepsItsRotationAndBox) {
  PDDoc nested = OpenPdf(PagesPdf(4, 1, 3), "nested.pdf");
  ASSERT_NE(nested, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDDocMovePage(nested, 3, 1); }), 0u);
  const std::string saved = Save(nested, "moved.pdf");
  EXPECT_EQ(Order(saved, 4), "0 2 3 1");
  EXPECT_EQ(PdfInfoPage(saved, 4), "300 x 400 pts, rot 90");
  // The pages that stayed, and the one that went to the root, read as before.
  EXPECT_EQ(PdfInfoPage(saved, 1), "612 x 792 pts (letter), rot 0");
  EXPECT_EQ(PdfInfoPage(saved, 2), "300 x 400 pts, rot 90");
}

TEST_F(PageMoveTest, LabelsFollowWithTheCallersInsertAfter) {
  doc = pdf;
  cos = PDDocGetCosDoc(pdf);
  SetTree({{0, Label("D")}, {3, Label("r")}});
  ASSERT_EQ(Move(4, 1), 0u);
  const std::string saved = Save(pdf, "labels.pdf");
  const std::string label = RunCommand(
      "python3 -c \"import json,subprocess,sys;"
      "d=json.loads(subprocess.run(['qpdf','--json','--json-key=pages',sys.argv[1]],"
      "capture_output=True,check=True).stdout);"
      "print(json.dumps(d['pages'][4]['label'],sort_keys=True))\" '" +
      saved + "'");
  EXPECT_EQ(label, "{\"/S\": \"/D\", \"/St\": 2}\n");
  EXPECT_EQ(Order(saved, 6), "0 2 3 4 1 5");
}

}  // namespace
