/*
 * Creates documents from nothing, adds pages to them, saves them and inspects the results with
 * qpdf and pdfinfo. A new document lives in a temporary file until it is saved to a path or
 * closed, and the tests follow that file through success, failure and closing. Tests that leave a
 * document open put it in the fixture's open_ list. The notification callbacks share one global
 * list, which records the order in which an insertion is announced.
 */
#include <cstdlib>
#include <filesystem>

#include "document/pd_doc_create.h"
#include "document/pd_make_free.h"
#include "document/pd_page_label.h"
#include "document/pd_services.h"
#include "document/tests/docsave_env.h"
#include "support/files/as_files.h"

using namespace docsave_test;

namespace {

// Each callback adds the number it is registered under, so the list shows order as well as count.
// It outlives a test and must be cleared before use.
std::vector<int> gNotices;

void OnWillInsert(PDDoc, ASInt32, PDDoc, ASInt32, ASInt32, void*) { gNotices.push_back(15); }
void OnWillInsertEx(PDDocInsertPagesParams, void*) { gNotices.push_back(79); }
void OnDidInsert(PDDoc, ASInt32, PDDoc, ASInt32, ASInt32, ASErrorCode, void*) {
  gNotices.push_back(16);
}
void OnDidInsertEx(PDDocInsertPagesParams, void*) { gNotices.push_back(78); }
void OnDidChange(PDDoc, ASInt32, ASInt32, ASInt32, ASErrorCode, void*) { gNotices.push_back(24); }
void OnModified(PDDoc, void*) { gNotices.push_back(25); }

}  // namespace

TEST_F(DocSaveTest, ANewDocumentIsBoundToATemporaryFileThatGoesWithIt) {
  // The private table's empty document is the same new document.
  for (PDDoc (*make)() : {&PDDocCreate, &PDDoc_CreateEmpty}) {
    SCOPED_TRACE(make == &PDDocCreate ? "PDDocCreate" : "PDDoc_CreateEmpty");
    PDDoc doc = nullptr;
    ASSERT_EQ(RaisedBy([&] { doc = make(); }), 0u);
    ASFile file = PDDocGetFile(doc);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(PDDocGetNumPages(doc), 0);
    EXPECT_TRUE(PDDocGetFlags(doc) & kPDDocTempFile);
    EXPECT_TRUE(doc->creationNotified);
    // The path is copied and the file system fetched before the close, since the file cannot be
    // asked afterwards. The copy belongs to the test, which releases it at the end of the round.
    ASPathName path = ASFileCopyPathName(file);
    ASFileSys fs = ASFileGetFileSys(file);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(ASFileSysIsOpenFile(fs, path));
    ASSERT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    // Nothing can open the file any longer: it was removed with the document.
    ASFile again = nullptr;
    EXPECT_NE(ASFileSysOpenFile64(fs, path, kASFileModeRead, &again), 0u);
    // Runs only if the open wrongly succeeded, so that a failed check does not also leave a file
    // open.
    if (again) ASFileClose(again);
    ASFileSysReleasePathName(fs, path);
  }
}

// A new document whose storing fails once its temporary file is open (here the editing layer's
// hook raises, as a failing metadata update does) leaves no file behind.
TEST_F(DocSaveTest, ANewDocumentThatCannotBeStoredLeavesNoTemporaryFile) {
  const std::filesystem::path folder = File("temporary");
  std::filesystem::create_directory(folder);
  const char* before = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may not survive setenv. Afterwards before
  // serves only to tell whether the variable was set at all.
  const std::string kept = before ? before : "";
  // Temporary files now go to a folder that starts out empty, so a single leftover shows in the
  // last check.
  setenv("TMPDIR", folder.c_str(), 1);
  const PDEditingDocProcs* installed = PDGetEditingDocProcs();
  PDEditingDocProcs failing{};
  // Closing hooks that do nothing are supplied beside the raising one, so the clean-up after the
  // failure has something to call.
  failing.willClose = failing.didClose = [](PDDoc) {};
  failing.willSave = [](PDDoc, PDDocSaveParams) { ASRaise(kASErrNoMemory); };
  PDSetEditingDocProcs(&failing);
  PDDoc doc = nullptr;
  EXPECT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), static_cast<ASErrorCode>(kASErrNoMemory));
  // The installed hooks come back before anything else can save or close a document through the
  // failing ones.
  PDSetEditingDocProcs(installed);
  if (before)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
  if (doc) open_.push_back(doc);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(DocSaveTest, ANewDocumentSavesWithNoPagesAndTheLibraryAsProducer) {
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
  open_.push_back(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("new.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-npages", File("new.pdf")}, "", &out), 0);
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", File("new.pdf")}, "", &out), 0);
  EXPECT_NE(out.find("\"/Producer\": \"u:Morva PDF Library 7.0\""), std::string::npos) << out;
  // Saving to a path moves the document off its temporary file, so the flag it had at creation is
  // gone.
  EXPECT_FALSE(PDDocGetFlags(doc) & kPDDocTempFile);
}

TEST_F(DocSaveTest, NewPagesGetTheirMediaBoxesAndAreAnnounced) {
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
  open_.push_back(doc);
  ASSERT_EQ(RaisedBy([&] {
              Notify_RegisterProc(15, this, NotifyProcOf(OnWillInsert), nullptr);
              Notify_RegisterProc(79, this, NotifyProcOf(OnWillInsertEx), nullptr);
              Notify_RegisterProc(16, this, NotifyProcOf(OnDidInsert), nullptr);
              Notify_RegisterProc(78, this, NotifyProcOf(OnDidInsertEx), nullptr);
              Notify_RegisterProc(24, this, NotifyProcOf(OnDidChange), nullptr);
              Notify_RegisterProc(25, this, NotifyProcOf(OnModified), nullptr);
            }),
            0u);
  // Registration follows the document's creation and the list is emptied here, so only the page
  // insertions are recorded.
  gNotices.clear();
  // The order is left, top, right, bottom. The third box, 10, 110, 60, 20, is therefore reported
  // by pdfinfo as 10 20 60 110.
  const ASFixedRect boxes[] = {
      {0, ASFloatToFixed(792), ASFloatToFixed(612), 0},
      {0, ASFloatToFixed(300), ASFloatToFixed(200), 0},
      {ASFloatToFixed(10), ASFloatToFixed(110), ASFloatToFixed(60), ASFloatToFixed(20)},
  };
  // Inserted after -1, 0 and 1: the pages stand in the order made.
  for (ASInt32 i = 0; i < 3; ++i) {
    PDPage page = nullptr;
    ASSERT_EQ(RaisedBy([&] { page = PDDocCreatePage(doc, i - 1, boxes[i]); }), 0u);
    ASSERT_NE(page, nullptr);
    // The page returned by PDDocCreatePage is held for the caller and must be released once for
    // each creation.
    PDPageRelease(page);
  }
  std::vector<int> expected;
  // Each page gives the same six notices in this order, so three pages make 18 entries. A notice
  // that is missing, doubled or out of place fails the comparison.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {15, 79, 16, 78, 24, 25});
  EXPECT_EQ(gNotices, expected);
  // The callbacks are removed while the client pointer is still valid and before the save, which
  // could send notices of its own.
  Notify_UnregisterClient(this);
  EXPECT_EQ(PDDocGetNumPages(doc), 3);

  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("pages.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_TRUE(QpdfCheck(File("pages.pdf")));
  const std::string report = PdfInfo(File("pages.pdf"), {"-box", "-f", "1", "-l", "3"});
  EXPECT_EQ(Field(report, "Page    1 MediaBox"), "0.00     0.00   612.00   792.00") << report;
  EXPECT_EQ(Field(report, "Page    2 MediaBox"), "0.00     0.00   200.00   300.00") << report;
  EXPECT_EQ(Field(report, "Page    3 MediaBox"), "10.00    20.00    60.00   110.00") << report;
}

TEST_F(DocSaveTest, ADocumentMadeToKeepItsInfoGetsNoProducerAndNoSaveDates) {
  PDDocCreateOptionsRec options{sizeof options, kPDDocCreateKeepInfo};
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocCreateWithOptions(&options); }), 0u);
  open_.push_back(doc);
  EXPECT_EQ(doc->createOptions, kPDDocCreateKeepInfo);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("kept.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string json;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", File("kept.pdf")}, "", &json), 0);
  // The names are searched for in the whole JSON text, so an entry anywhere in the file would be
  // found, not just one in the Info dictionary.
  for (const char* key : {"/Producer", "/ModDate", "/CreationDate", "/Metadata"})
    EXPECT_EQ(json.find(key), std::string::npos) << key << json;

  // The default record keeps nothing back.
  PDDoc plain = nullptr;
  ASSERT_EQ(RaisedBy([&] { plain = PDDocCreate(); }), 0u);
  open_.push_back(plain);
  EXPECT_EQ(plain->createOptions, 0u);
  rec = Params(kPDSaveFull, Path("plain.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(plain, &rec); }), 0u);
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", File("plain.pdf")}, "", &json), 0);
  for (const char* key : {"/Producer", "/ModDate", "/CreationDate"})
    EXPECT_NE(json.find(key), std::string::npos) << key;
}

TEST_F(DocSaveTest, NewPagesShiftThePageLabels) {
  // Switches page labels on for this test; the last line switches them off again so that later
  // tests are not affected.
  CoreSetPrefPageLabelFlag(1);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
  open_.push_back(doc);
  const ASFixedRect box{0, ASFloatToFixed(300), ASFloatToFixed(200), 0};
  for (ASInt32 i = 0; i < 2; ++i) {
    PDPage page = nullptr;
    ASSERT_EQ(RaisedBy([&] { page = PDDocCreatePage(doc, i - 1, box); }), 0u);
    PDPageRelease(page);
  }
  ASSERT_EQ(RaisedBy([&] {
              // Labels in lowercase roman numerals, counting from 1, begin at the second page.
              PDDocSetPageLabel(doc, 1,
                                PDPageLabelNew(doc, ASAtomFromString("r"), nullptr, 0, 1));
            }),
            0u);
  PDPage page = nullptr;
  // The page goes in front of all others, so the label range must move from index 1 to index 2.
  ASSERT_EQ(RaisedBy([&] { page = PDDocCreatePage(doc, -1, box); }), 0u);
  PDPageRelease(page);
  char label[16] = {};
  // The page that starts the range now has index 2 and still reads "i". Index 1 lies before the
  // range and shows its plain position, "2".
  PDDocGetPageLabelString(doc, 2, label, sizeof label);
  EXPECT_STREQ(label, "i");
  PDDocGetPageLabelString(doc, 1, label, sizeof label);
  EXPECT_STREQ(label, "2");
  CoreSetPrefPageLabelFlag(0);
}
