// Page deletion: pages leave the tree and the cache, observers and the other subsystems hear of
// the range, permission and pages in use stop it, and the labels follow the pages that went.
#include "document/tests/labels_env.h"

namespace labels_test {
namespace {

// Deletes page ranges from a ten-page document and checks the raised code, the pages left, the
// labels and the order of calls. Delete empties the notice list, runs PDDocDeletePages and returns
// the code, so the list describes one deletion. Notifications and calls to the fake subsystems
// share that list, the fakes under number 0, which lets a test compare their order with each
// other. A monitor writes its own steps to progress.
class PageDeleteTest : public LabelsTest {
 protected:
  ASErrorCode Delete(ASInt32 first, ASInt32 last, const ASProgressMonitorRec* monitor = nullptr) {
    notices.clear();
    // The progress vector is passed as the monitor's data, and it is not emptied here, so steps
    // from several monitored deletions add up.
    return RaisedBy([&] { PDDocDeletePages(doc, first, last, monitor, &progress); });
  }
  ASInt32 Pages() { return PDDocGetNumPages(doc); }
  std::string NpagesOfSaved() {
    std::string dir = (std::filesystem::temp_directory_path() / "labels_delete_XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so dir is the finished path from here
    // on.
    if (!mkdtemp(dir.data())) return "mkdtemp failed";
    SaveTo(doc, dir + "/out.pdf");
    std::string command = "qpdf --show-npages " + dir + "/out.pdf";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[64] = {};
    std::string out = pipe && fgets(line, sizeof line, pipe.get()) ? line : "";
    // Closing the pipe waits for qpdf to end before its input is removed. The line break that
    // fgets keeps stays in the result, hence "7\n".
    pipe.reset();
    std::filesystem::remove_all(dir);
    return out;
  }
  std::vector<std::string> progress;
};

// The callbacks are plain function pointers, so their lambdas cannot capture; they reach the
// logger through a static copy. The data pointer must be a vector of strings.
ASProgressMonitorRec RecordingMonitor() {
  ASProgressMonitorRec rec{};
  rec.size = sizeof rec;
  auto log = [](void* data, std::string what) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::move(what));
  };
  static decltype(log) sLog = log;
  rec.beginOperation = [](void* data) { sLog(data, "begin"); };
  rec.endOperation = [](void* data) { sLog(data, "end"); };
  rec.setDuration = [](ASInt32 d, void* data) { sLog(data, "duration " + std::to_string(d)); };
  rec.setCurrValue = [](ASInt32 v, void* data) { sLog(data, "value " + std::to_string(v)); };
  return rec;
}

TEST_F(PageDeleteTest, ThreePagesOfTen) {
  // Page 6 lies outside the range, so holding it does not stop the deletion, and it becomes page 6
  // - 3 = 3.
  PDPage held = nullptr;
  ASSERT_EQ(RaisedBy([&] { held = PDDocAcquirePage(doc, 6); }), 0u);
  CosObj kept = PDPageGetCosObj(held);
  ASProgressMonitorRec monitor = RecordingMonitor();
  ASSERT_EQ(Delete(2, 4, &monitor), 0u);
  EXPECT_EQ(Pages(), 7);
  EXPECT_EQ(PDPageGetNumber(held), 3);
  EXPECT_TRUE(CosObjEqual(PDDocGetPageObjByNum(doc, 3), kept));
  PDPageRelease(held);
  EXPECT_EQ(NpagesOfSaved(), "7\n");
  // The struct record gives first and count, 2+3, where the edit and jbig2 records give first and
  // last, 2-4.
  const std::vector<TreeNotice> expected = {
      {0, "fonts"},     {23, "1:2-4"},     {21, "2-4"},          {0, "jbig2 2-4"}, {0, "flush"},
      {0, "rescache"},  {0, "streams"},    {0, "struct 2+3"},    {0, "edit 2-4"},  {22, "2,4,0"},
      {24, "1:2-10:0"}, {0, "jbig2 free"}, {0, "words 1:2,4,0"},
  };
  EXPECT_EQ(notices, expected);
  EXPECT_EQ(progress, (std::vector<std::string>{"begin", "duration 3", "value 1", "value 2",
                                                "value 3", "end"}));
}

TEST_F(PageDeleteTest, OnePageReportsNoProgressAndTheWholeDocumentForms) {
  ASProgressMonitorRec monitor = RecordingMonitor();
  ASSERT_EQ(Delete(9, kPDLastPage, &monitor), 0u);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(Pages(), 9);
  EXPECT_EQ(Delete(5, 12), kASErrBadParm);
  EXPECT_EQ(Pages(), 9);
  // A range past the end still reaches some fakes (number 0), but observers get no notification.
  for (const TreeNotice& n : notices) EXPECT_EQ(n.number, 0) << n.key;
  ASSERT_EQ(Delete(kPDAllPages, 0), 0u);
  EXPECT_EQ(Pages(), 0);
}

TEST_F(PageDeleteTest, FirstPageInUseStopsEverything) {
  PDPage held = nullptr;
  ASSERT_EQ(RaisedBy([&] { held = PDDocAcquirePage(doc, 2); }), 0u);
  EXPECT_EQ(Delete(2, 4), kPDErrPagesInUse);
  EXPECT_EQ(Pages(), 10);
  EXPECT_EQ(PDPageGetNumber(held), 2);
  PDPageRelease(held);
  // The closing notices come even though the call raises an error and no page went. They carry the
  // requested range and error 0.
  std::vector<TreeNotice> tail;
  for (const TreeNotice& n : notices)
    if (n.number == 22 || n.number == 24) tail.push_back(n);
  EXPECT_EQ(tail, (std::vector<TreeNotice>{{22, "2,4,0"}, {24, "1:2-10:0"}}));
}

TEST_F(PageDeleteTest, PageInUseInTheMiddleKeepsItAndLaterPagesAndShiftsLabelsByWhatWent) {
  ASSERT_EQ(RaisedBy([&] { SetTree({{0, Label("r")}, {6, Label("D", "A-", 1)}}); }), 0u);
  PDPage held = nullptr;
  ASSERT_EQ(RaisedBy([&] { held = PDDocAcquirePage(doc, 4); }), 0u);
  // Pages 2 and 3 go before page 4 stops the run, so labels shift by 2. Shifting by the 4
  // requested would put the second range at 2.
  EXPECT_EQ(Delete(2, 5), kPDErrPagesInUse);
  PDPageRelease(held);
  EXPECT_EQ(Pages(), 8);
  // Pages 2 and 3 went: the prefixed range now starts at 4, old page 6.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"0:r//1", "4:D/A-/1"}));
  // Old page 4 was "v"; as page 2 it reads "iii", since the roman range still counts from page 0.
  EXPECT_EQ(LabelOf(2), "iii");
  EXPECT_EQ(LabelOf(4), "A-1");
}

TEST_F(PageDeleteTest, RefusedUnlessEveryPageIsASpawnedTemplate) {
  perm_test::FakeSecurity fake;
  fake.answers[{kPermObjPage, kPermOpDelete}] = kPermDenied;
  Secure(doc, &fake);
  CosDictPut(PDDocGetPageObjByNum(doc, 8), A("TemplateInstantiated"), Name(cos, "T"));
  CosDictPut(PDDocGetPageObjByNum(doc, 9), A("TemplateInstantiated"), Name(cos, "T"));
  // Page 7 lacks the mark, and one such page refuses the whole range. The empty notice list shows
  // that this is settled before observers or subsystems are called.
  EXPECT_EQ(Delete(7, 9), kPDErrOpNotPermitted);
  EXPECT_EQ(Pages(), 10);
  EXPECT_TRUE(notices.empty());
  // The last-page form checks the pages it stands for.
  EXPECT_EQ(Delete(7, kPDLastPage), kPDErrOpNotPermitted);
  EXPECT_EQ(Delete(kPDAllPages, 0), kPDErrOpNotPermitted);
  EXPECT_EQ(Pages(), 10);
  EXPECT_EQ(Delete(8, kPDLastPage), 0u);
  EXPECT_EQ(Pages(), 8);

  PDDoc other = NewDoc({0, 0});
  perm_test::FakeSecurity none;
  none.answers[{kPermObjPage, kPermOpDelete}] = kPermDenied;
  // The mark alone is not enough: with operation 25 on form fields denied as well, even a marked
  // page is refused.
  none.answers[{kPermObjFormField, 25}] = kPermDenied;
  Secure(other, &none);
  CosDictPut(PDDocGetPageObjByNum(other, 1), A("TemplateInstantiated"), Name(cos, "T"));
  EXPECT_EQ(RaisedBy([&] { PDDocDeletePages(other, 1, 1, nullptr, nullptr); }),
            kPDErrOpNotPermitted);
  EXPECT_EQ(PDDocGetNumPages(other), 2);
}

TEST(PageLabelEntriesTest, PublishedSelectors) {
  EXPECT_EQ(PDPageLabelPDModelEntry(86), ASFuncTableProcOf(&PDDocDeletePages));
  EXPECT_EQ(PDPageLabelPDModelEntry(342), ASFuncTableProcOf(&PDDocGetPageLabelString));
  EXPECT_EQ(PDPageLabelPDModelEntry(515), ASFuncTableProcOf(&PDDocFindPageByLabel));
  EXPECT_NE(PDPageLabelPDModelEntry(514), nullptr);
  EXPECT_EQ(PDPageLabelPDModelEntry(340), nullptr);
}

}  // namespace
}  // namespace labels_test
