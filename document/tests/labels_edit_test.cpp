// Page labels: setting and removing ranges keeps the tree minimal; ranges follow pages deleted
// and inserted. Each result is saved and read back by qpdf.
#include "document/tests/labels_env.h"

namespace labels_test {
namespace {

using Strings = std::vector<std::string>;

class LabelEditTest : public LabelsTest {
 protected:
  void Set(ASInt32 page, CosObj label) {
    ASSERT_EQ(RaisedBy([&] { PDDocSetPageLabel(doc, page, label); }), 0u);
  }
  void Remove(ASInt32 page) {
    ASSERT_EQ(RaisedBy([&] { PDDocRemovePageLabel(doc, page); }), 0u);
  }
  // The tree as the model reads it, and as qpdf reads the saved file.
  void ExpectRanges(const Strings& expected) {
    EXPECT_EQ(Ranges(), expected);
    EXPECT_EQ(QpdfRanges(), expected);
  }
  std::vector<TreeNotice> LabelNotices() {
    std::vector<TreeNotice> out;
    for (const TreeNotice& n : notices)
      if (n.number == 60) out.push_back(n);
    return out;
  }
  void FiveAndZero(int start) {
    ASSERT_EQ(RaisedBy([&] { SetTree({{0, Label("r")}, {5, Label("D", nullptr, start)}}); }), 0u);
  }
  // Takes pages [first, first + count) out of the page tree, then lets the labels follow.
  void DropPages(ASInt32 first, ASInt32 count) {
    ASSERT_EQ(RaisedBy([&] {
                for (ASInt32 i = 0; i < count; ++i)
                  PDPageTreeRemovePage(PDDocGetPageObjByNum(doc, first), true);
                doc->numPages = -1;
                PDDocPageLabelsPagesDeleted(doc, first, count);
              }),
              0u);
  }
};

TEST_F(LabelEditTest, PlainDecimalIsNotStoredButIsAnnounced) {
  Set(0, Label("D"));
  EXPECT_FALSE(CosDictKnown(Catalog(doc), A("PageLabels")));
  EXPECT_EQ(LabelNotices(), (std::vector<TreeNotice>{{60, "0-9"}}));
  ExpectRanges({});
}

TEST_F(LabelEditTest, ContinuingRangesMerge) {
  Set(0, Label("r"));
  Set(3, Label("D"));
  ExpectRanges({"0:r//1", "3:D//1"});
  Set(3, Label("r", nullptr, 4));
  ExpectRanges({"0:r//1"});
  EXPECT_EQ(LabelOf(3), "iv");

  Set(3, Label("D"));
  Remove(3);
  ExpectRanges({"0:r//1"});
  EXPECT_EQ(LabelOf(5), "vi");
  // A range that the following one continues takes its place.
  Set(6, Label("D", "p", 3));
  Set(4, Label("D", "p", 1));
  ExpectRanges({"0:r//1", "4:D/p/1"});
  EXPECT_EQ(LabelOf(9), "p6");
}

TEST_F(LabelEditTest, InvalidLabelsAndPagesOutside) {
  EXPECT_EQ(RaisedBy([&] { PDDocSetPageLabel(doc, 2, Label("Q")); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDDocSetPageLabel(doc, 10, Label("r")); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocSetPageLabel(doc, -1, Label("r")); }), 0u);
  EXPECT_FALSE(CosDictKnown(Catalog(doc), A("PageLabels")));
  PDDoc locked = NewDoc({0, 0});
  perm_test::FakeSecurity fake;
  fake.answers[{kPermObjDocument, kPermOpModify}] = kPermDenied;
  Secure(locked, &fake);
  EXPECT_EQ(RaisedBy([&] { PDDocSetPageLabel(locked, 0, Label("r")); }), 0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PDDocRemovePageLabel(locked, 0); }), 0x40030028u);
}

TEST_F(LabelEditTest, DeletingPagesBeforeASecondRangeMovesIt) {
  FiveAndZero(1);
  DropPages(2, 2);
  ExpectRanges({"0:r//1", "3:D//1"});
  EXPECT_EQ(LabelOf(3), "1");
}

TEST_F(LabelEditTest, DeletingTheStartOfARangeKeepsTheNumbersOfThePagesLeft) {
  struct Case {
    int start;
    const char* kept;
  };
  for (const Case& c : {Case{5, "4:D//7"}, Case{1, "4:D//1"}}) {
    doc = NewDoc(std::vector<int>(10, 0));
    cos = PDDocGetCosDoc(doc);
    FiveAndZero(c.start);
    DropPages(4, 3);
    ExpectRanges({"0:r//1", c.kept});
  }
}

TEST_F(LabelEditTest, DeletingAWholeRangeAndTrimming) {
  ASSERT_EQ(RaisedBy([&] {
              SetTree({{0, Label("r")}, {3, Label("A")}, {5, Label("D", "x-")}});
            }),
            0u);
  DropPages(3, 2);
  ExpectRanges({"0:r//1", "3:D/x-/1"});
  DropPages(3, 5);
  ExpectRanges({"0:r//1"});
}

TEST_F(LabelEditTest, InsertingPagesShiftsLaterRanges) {
  FiveAndZero(1);
  ASSERT_EQ(RaisedBy([&] { PDDocPageLabelsPagesInserted(doc, 6, 2); }), 0u);
  ExpectRanges({"0:r//1", "5:D//1"});
  ASSERT_EQ(RaisedBy([&] { PDDocPageLabelsPagesInserted(doc, 3, 2); }), 0u);
  ExpectRanges({"0:r//1", "7:D//1"});
}

TEST_F(LabelEditTest, NormalisingRemovesATreeThatSaysNothing) {
  ASSERT_EQ(RaisedBy([&] { SetTree({{2, Label("r")}}); }), 0u);
  PDDocNormalizePageLabels(doc);
  EXPECT_FALSE(CosDictKnown(Catalog(doc), A("PageLabels")));
  EXPECT_EQ(LabelNotices(), (std::vector<TreeNotice>{{60, "0-9"}}));
  ExpectRanges({});
  // A single useful range stays.
  ASSERT_EQ(RaisedBy([&] { SetTree({{0, Label("D", nullptr, 3)}}); }), 0u);
  PDDocNormalizePageLabels(doc);
  ExpectRanges({"0:D//3"});
}

TEST_F(LabelEditTest, MovingAPageAfterItsNeighbours) {
  ASSERT_EQ(RaisedBy([&] { SetTree({{0, Label("r")}, {5, Label("D")}}); }), 0u);
  // Page 7 goes after page 8: both in the decimal range, which stays as it is.
  ASSERT_EQ(RaisedBy([&] { PDDocPageLabelsPageMoved(doc, 7, 8); }), 0u);
  ExpectRanges({"0:r//1", "5:D//1"});
  // Nothing to do for a page put where it is.
  ASSERT_EQ(RaisedBy([&] { PDDocPageLabelsPageMoved(doc, 3, 2); }), 0u);
  ExpectRanges({"0:r//1", "5:D//1"});
}

}  // namespace
}  // namespace labels_test
