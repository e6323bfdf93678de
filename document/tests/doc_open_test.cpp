// Documents made by the fixture script (Python and qpdf) opened by path: page counts and page
// objects against qpdf, flags, failures, lifetime, identifiers and box uses; the page tree's
// repair and its bounded walks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_savers.h"
#include "cos/tests/cos_mem_out.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "frame/colour/colour_state.h"

namespace {

// Holds the fixture folder with a trailing slash, so names are simply appended. It stays empty
// when the fixtures could not be made, which makes SetUp skip each test.
std::string gFolder;

// A file that cannot be opened reads as empty text, so its page count would be 0 and its object
// list empty.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts document notifications by number.
struct NotifyCounts {
  int created = 0;
  int securityChanged = 0;
  int willClose = 0;
  int didClose = 0;
};
// The four callbacks receive the fixture's NotifyCounts through the data pointer given at
// registration.
void OnCreate(PDDoc, void* data) { ++static_cast<NotifyCounts*>(data)->created; }
void OnSecurity(PDDoc, void* data) { ++static_cast<NotifyCounts*>(data)->securityChanged; }
void OnWillClose(PDDoc, void* data) { ++static_cast<NotifyCounts*>(data)->willClose; }
void OnDidClose(PDDoc, void* data) { ++static_cast<NotifyCounts*>(data)->didClose; }

class DocOpenTest : public CosTest {
 protected:
  static void SetUpTestSuite() {
    std::string templ = ::testing::TempDir() + "pd-doc-fixtures-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ names the real folder from here on.
    if (!mkdtemp(templ.data())) return;
    const std::string command = "python3 " LARK_SOURCE_DIR
                                "/document/tests/make_doc_fixtures.py " +
                                templ + " " LARK_SOURCE_DIR "/testing/fonts/corpus > " + templ + "/log.txt 2>&1";
    // The folder name is published only when the script succeeds. Otherwise the half-filled folder
    // is removed together with its log.
    if (std::system(command.c_str()) == 0)
      gFolder = templ + "/";
    else
      std::filesystem::remove_all(templ);
  }
  static void TearDownTestSuite() {
    if (!gFolder.empty()) std::filesystem::remove_all(gFolder);
    gFolder.clear();
  }
  void SetUp() override {
    CosTest::SetUp();
    if (gFolder.empty()) GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
    // The thread's globals are made before the notification registry, and the registry before
    // anything registers in it. TearDown undoes these in the opposite order.
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(89, this, NotifyProcOf(OnCreate), &counts);
                Notify_RegisterProc(118, this, NotifyProcOf(OnSecurity), &counts);
                Notify_RegisterProc(59, this, NotifyProcOf(OnWillClose), &counts);
                Notify_RegisterProc(77, this, NotifyProcOf(OnDidClose), &counts);
              }),
              0u);
  }
  void TearDown() override {
    // Documents are closed while notifications and thread globals still exist, and the path names
    // are released after them. A code raised by a close is dropped, so the rest of the clean-up
    // still runs.
    for (PDDoc doc : open_) RaisedBy([&] { PDDocClose(doc); });
    open_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }
  ASPathName Path(const std::string& name) {
    const std::string full = gFolder + name;
    ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(),
                                              nullptr);
    // The fixture keeps each path name until tear-down, so a test can pass Path(...) straight into
    // a call without releasing it.
    paths_.push_back(path);
    return path;
  }
  // Opens the fixture; 0 or the code raised. The document is closed at tear-down.
  ASErrorCode Open(const std::string& name, PDDoc* out, bool repair = true) {
    *out = nullptr;
    ASPathName path = Path(name);
    const ASErrorCode code = RaisedBy([&] { *out = PDDocOpen(path, nullptr, nullptr, nullptr, repair); });
    // Only a successful open is recorded, so tear-down never tries to close a document that a
    // failed open did not give.
    if (code == 0) open_.push_back(*out);
    return code;
  }
  // Needed after a test closes or releases a document itself; otherwise tear-down would close the
  // same pointer again.
  void Forget(PDDoc doc) { std::erase(open_, doc); }
  // Reads the object numbers kept beside the fixture, in page order, and stops at the first text
  // that is not a number. A missing list gives an empty vector.
  static std::vector<ASUns32> QpdfPages(const std::string& name) {
    std::vector<ASUns32> numbers;
    std::istringstream in(ReadText(gFolder + name + ".objs"));
    for (ASUns32 n; in >> n;) numbers.push_back(n);
    return numbers;
  }

  NotifyCounts counts;
  std::vector<PDDoc> open_;
  std::vector<ASPathName> paths_;
};

TEST_F(DocOpenTest, PageCountsAndPageObjectsMatchQpdf) {
  for (const char* name :
       {"flat.pdf", "nested.pdf", "flat_v20.pdf", "flat_v17.pdf", "flat_v16.pdf", "flat_v14.pdf",
        "nested_v20.pdf", "nested_v17.pdf", "nested_v16.pdf", "nested_v14.pdf", "flat_objstm.pdf",
        "nested_objstm.pdf", "flat_lin.pdf", "nested_lin.pdf", "view_area.pdf"}) {
    SCOPED_TRACE(name);
    PDDoc doc = nullptr;
    ASSERT_EQ(Open(name, &doc), 0u);
    const std::vector<ASUns32> expected = QpdfPages(name);
    ASInt32 count = 0;
    ASSERT_EQ(RaisedBy([&] { count = PDDocGetNumPages(doc); }), 0u);
    EXPECT_EQ(count, std::atoi(ReadText(gFolder + name + ".pages").c_str()));
    ASSERT_EQ(static_cast<size_t>(count), expected.size());
    for (ASInt32 i = 0; i < count; ++i) {
      CosObj page{};
      // Starts at -2, which is neither a page index nor the common -1 for "not found", so a call
      // that leaves it unset cannot pass.
      ASInt32 back = -2;
      ASSERT_EQ(RaisedBy([&] {
                  page = PDDocGetPageObjByNum(doc, i);
                  back = PDDocGetPageNumFromCosObj(page);
                }),
                0u);
      EXPECT_EQ(CosObjGetID(page), expected[i]) << "page " << i;
      EXPECT_EQ(back, i);
    }
    // Valid page numbers run from 0 to count - 1. With six pages, both 6 and -1 must raise.
    EXPECT_EQ(RaisedBy([&] { PDDocGetPageObjByNum(doc, count); }), kASErrBadParm);
    EXPECT_EQ(RaisedBy([&] { PDDocGetPageObjByNum(doc, -1); }), kASErrBadParm);
  }
}

TEST_F(DocOpenTest, OtherProducersFilesMatchQpdf) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(gFolder)) {
    const std::string name = entry.path().filename().string();
    // The prefix picks out the corpus copies, and the extension skips the lists beside them, such
    // as a name ending in ".pdf.objs".
    if (name.rfind("corpus_", 0) != 0 || entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(name);
    ++seen;
    PDDoc doc = nullptr;
    ASSERT_EQ(Open(name, &doc), 0u);
    const std::vector<ASUns32> expected = QpdfPages(name);
    ASSERT_EQ(static_cast<size_t>(PDDocGetNumPages(doc)), expected.size());
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
      CosObj page = PDDocGetPageObjByNum(doc, i);
      ASSERT_EQ(CosObjGetID(page), expected[i]) << "page " << i;
      ASSERT_EQ(PDDocGetPageNumFromCosObj(page), i);
    }
  }
  // Without this, a folder with no corpus files would let the loop pass having checked nothing.
  EXPECT_GE(seen, 6);
}

TEST_F(DocOpenTest, VersionFlagsAndFlagMasks) {
  const struct {
    const char* name;
    ASUns32 flags;
  } cases[] = {{"nested_v20.pdf", 0x20}, {"nested_v17.pdf", 0x40}, {"nested_v16.pdf", 0},
               {"nested_v14.pdf", 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PDDoc doc = nullptr;
    ASSERT_EQ(Open(c.name, &doc), 0u);
    // The whole flag word is compared, so an open that set some further flag, such as the modified
    // bit 0x1, would fail too.
    EXPECT_EQ(PDDocGetFlags(doc), c.flags);
  }
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("flat_v16.pdf", &doc), 0u);
  PDDocSetFlags(doc, 0x1);
  // Setting 0x1 brings 0x4 with it, giving 0x5, and clearing 0x1 below takes both away again.
  EXPECT_EQ(PDDocGetFlags(doc), 0x5u);
  PDDocClearFlags(doc, 0x1);
  EXPECT_EQ(PDDocGetFlags(doc), 0u);
  PDDoc v20 = nullptr;
  ASSERT_EQ(Open("flat_v20.pdf", &v20), 0u);
  PDDocClearFlags(v20, 0x20);
  // A caller cannot clear 0x20: the request raises nothing, and the bit still reads as set.
  EXPECT_EQ(PDDocGetFlags(v20) & 0x20, 0x20u);
}

TEST_F(DocOpenTest, CountZeroTreeIsRepaired) {
  // qpdf's own count for this file is 0, which proves that the fixture is damaged. The six pages
  // below therefore come from the repair and not from the stored Count.
  EXPECT_EQ(ReadText(gFolder + "count0.pdf.pages"), "0");
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("count0.pdf", &doc), 0u);
  EXPECT_EQ(PDDocGetNumPages(doc), 6);
  // Page order is checked against nested.pdf, since the damaged file's own list cannot serve.
  const std::vector<ASUns32> expected = QpdfPages("nested.pdf");
  for (ASInt32 i = 0; i < 6; ++i) {
    CosObj page = PDDocGetPageObjByNum(doc, i);
    EXPECT_EQ(CosObjGetID(page), expected[i]);
    EXPECT_EQ(CosNameValue(CosDictGet(page, ASAtomFromString("Type"))), ASAtomFromString("Page"));
    CosObj parent = CosDictGet(page, ASAtomFromString("Parent"));
    EXPECT_EQ(CosNameValue(CosDictGet(parent, ASAtomFromString("Type"))),
              ASAtomFromString("Pages"));
  }
  CosObj root = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(doc)), ASAtomFromString("Pages"));
  // The repaired count is written back into the root node itself, not only kept in the document.
  EXPECT_EQ(CosIntegerValue(CosDictGet(root, ASAtomFromString("Count"))), 6);
  // Inherited attributes come from the nearest node that has them.
  CosObj first = PDDocGetPageObjByNum(doc, 0);
  EXPECT_EQ(CosIntegerValue(PDPageTreeGetInheritedAttr(first, ASAtomFromString("Rotate"))), 90);
  EXPECT_EQ(CosObjGetType(PDPageTreeGetInheritedAttr(first, ASAtomFromString("CropBox"))),
            CosArray);
  // The last page has no CropBox on its way up the tree, so the lookup must report none instead of
  // finding the one the first page inherits.
  EXPECT_FALSE(PDPageTreeHasInheritedAttr(PDDocGetPageObjByNum(doc, 5),
                                          ASAtomFromString("CropBox")));
}

TEST_F(DocOpenTest, FailuresLeaveNothingOpen) {
  // Each case fails with its own code. startxref0.pdf fails only because repair is off; with
  // repair on, the next test opens it.
  const struct {
    const char* name;
    bool repair;
    ASErrorCode code;
  } cases[] = {{"startxref0.pdf", false, 0x4003001D},
               {"kids_empty.pdf", true, 0x4003003E},
               {"root_not_dict.pdf", true, 0x20030003},
               {"encrypted.pdf", true, 0x40030029}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PDDoc doc = nullptr;
    EXPECT_EQ(Open(c.name, &doc, c.repair), c.code);
    CoreThreadGlobals* globals = CoreGetThreadGlobals();
    // A failed open must take its document back out of the thread's count, so the count is 0 after
    // each case.
    EXPECT_EQ(globals->openDocCount, 0);
    // The file the open opened is closed: opening the path again gets a fresh file.
  }
  // No creation notice may go out for a document that never finished opening.
  EXPECT_EQ(counts.created, 0);
  // A caller's file stays open and readable after a failed open from it.
  ASFile file = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path("kids_empty.pdf"), kASFileModeRead, &file), 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocOpenFromASFile(file, nullptr, nullptr, true); }), 0x4003003Eu);
  char head[5] = {};
  // The failed open has read from this file, so the position is set back before the header is
  // read. The fifth byte of head stays zero and ends the string.
  ASFileSetPos(file, 0);
  EXPECT_EQ(ASFileRead(file, head, 4), 4);
  EXPECT_EQ(std::string(head), "%PDF");
  ASFileClose(file);
}

TEST_F(DocOpenTest, StartxrefZeroRepairsWithFlags) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("startxref0.pdf", &doc, true), 0u);
  // 0x95 is 0x80, 0x10, 0x4 and 0x1 together, so a repaired document already carries the 0x1 and
  // 0x4 pair that PDDocSetFlags sets for a modified one.
  EXPECT_EQ(PDDocGetFlags(doc), 0x95u);
  EXPECT_EQ(PDDocGetNumPages(doc), 6);
}

TEST_F(DocOpenTest, LifetimeSerialsReuseAndValidation) {
  PDDoc first = nullptr;
  PDDoc second = nullptr;
  ASSERT_EQ(Open("flat.pdf", &first), 0u);
  ASSERT_EQ(Open("nested.pdf", &second), 0u);
  EXPECT_EQ(PDDocGetSerial(first), 1);
  EXPECT_EQ(PDDocGetSerial(second), 2);
  EXPECT_EQ(counts.created, 2);
  // Two opens give six notices, three for each document.
  EXPECT_EQ(counts.securityChanged, 6);

  PDDoc again = nullptr;
  // PDDocOpen is called directly because Open would list the same pointer a second time in open_,
  // and tear-down would then close it once too often.
  ASSERT_EQ(RaisedBy([&] { again = PDDocOpen(Path("flat.pdf"), nullptr, nullptr, nullptr, 1); }),
            0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(PDDocGetRefCount(first), 2);
  EXPECT_EQ(counts.created, 2);
  // The first close only gives back one of the two references: the document stays valid and no
  // closing notice is sent. The second close ends it, with one notice of each kind.
  PDDocClose(first);
  EXPECT_EQ(PDDocValidate(first), first);
  EXPECT_EQ(counts.didClose, 0);
  PDDocClose(first);
  Forget(first);
  EXPECT_EQ(RaisedBy([&] { PDDocValidate(first); }), kASErrBadParm);
  EXPECT_EQ(counts.willClose, 1);
  EXPECT_EQ(counts.didClose, 1);

  // Release without close leaves a readable CosDoc no document stands for.
  CosDoc cosDoc = PDDocGetCosDoc(second);
  PDDocRelease(second, false);
  Forget(second);
  EXPECT_EQ(RaisedBy([&] { PDDocFromCosDoc(cosDoc); }), 0x40030044u);
  EXPECT_EQ(CosObjGetType(CosDocGetRoot(cosDoc)), CosDict);
  // The release left the CosDoc and its file to the test. The file is taken from the CosDoc while
  // that still exists, and closed after it.
  ASFile file = CosDocGetFile(cosDoc);
  RaisedBy([&] { CosDocClose(cosDoc); });
  ASFileClose(file);

  PDDoc third = nullptr;
  ASSERT_EQ(Open("flat_v14.pdf", &third), 0u);
  // Serials are not handed out again: the first two documents are gone, yet this one gets 3.
  EXPECT_EQ(PDDocGetSerial(third), 3);
  EXPECT_EQ(RaisedBy([&] { PDDocFromCosDoc(nullptr); }), kASErrBadParm);
  EXPECT_EQ(PDDocFromCosDoc(PDDocGetCosDoc(third)), third);
  // Another thread's list does not hold the document.
  ASErrorCode other = 0;
  // The new thread sets up its own environment and globals and destroys those globals itself. The
  // join comes before other is read, so the two threads never touch it at the same time.
  std::thread([&] {
    ThreadEnv env(true);
    other = RaisedBy([&] {
      CoreEnsureThreadGlobals();
      PDDocValidate(third);
    });
    RaisedBy([] { CoreDestroyThreadGlobals(); });
  }).join();
  EXPECT_EQ(other, kASErrBadParm);
  // Page references.
  PDDocDropPageRef(third);
  EXPECT_EQ(RaisedBy([&] { PDDocDropPageRef(third); }), 0x40000005u);
  PDDocAddRef(third);
  // Pending problems: a fourth is dropped.
  for (ASErrorCode code : {1u, 2u, 3u, 4u}) PDDocAddWarningCString(third, code, "problem");
  EXPECT_EQ(third->warningCount, 3);
  EXPECT_EQ(third->warnings[2].code, 3u);
}

TEST_F(DocOpenTest, IdentifiersBoxUsesAndCreationDate) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("nested.pdf", &doc), 0u);
  ASUns8 buffer[16] = {};
  EXPECT_EQ(PDDocGetID(doc, 0, buffer, 16), 16);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x11);
  EXPECT_EQ(PDDocGetID(doc, 1, buffer, 16), 16);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xEE);
  ASUns8 untouched[4] = {9, 9, 9, 9};
  // An index past the two identifiers returns 0 and leaves the buffer alone, whereas a negative
  // index raises, as checked below.
  EXPECT_EQ(PDDocGetID(doc, 2, untouched, 4), 0);
  EXPECT_EQ(untouched[0], 9);
  ASUns8 four[8] = {};
  // The result is the identifier's full length, not the number of bytes copied. With room for 4,
  // bytes 0 to 3 are written, 16 is returned and four[4] keeps its zero.
  EXPECT_EQ(PDDocGetID(doc, 0, four, 4), 16);
  EXPECT_EQ(four[3], 0x33);
  EXPECT_EQ(four[4], 0);
  EXPECT_EQ(RaisedBy([&] { PDDocGetID(doc, -1, nullptr, 0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDDocGetID(doc, 0, buffer, 0); }), kASErrBadParm);

  // The two-digit-year repair leaves the document unmodified.
  CosObj info = CosDocGetInfoDict(PDDocGetCosDoc(doc));
  ASInt32 length = 0;
  const char* text = CosStringValue(CosDictGet(info, ASAtomFromString("CreationDate")), &length);
  // The string is built from the returned length, so the check does not rely on a terminator.
  EXPECT_EQ(std::string(text, length), "D:20000101120000");
  EXPECT_EQ(PDDocGetFlags(doc) & 0x1, 0u);

  const ASAtom crop = ASAtomFromString("CropBox");
  EXPECT_EQ(PDDocGetBoxUseAtom(doc, 0), crop);
  PDDoc view = nullptr;
  ASSERT_EQ(Open("view_area.pdf", &view), 0u);
  // view_area.pdf names MediaBox for use 0 only. Uses 1 and 2 still give CropBox, so each use is
  // looked up separately.
  EXPECT_EQ(PDDocGetBoxUseAtom(view, 0), ASAtomFromString("MediaBox"));
  EXPECT_EQ(PDDocGetBoxUseAtom(view, 1), crop);
  EXPECT_EQ(PDDocGetBoxUseAtom(view, 2), crop);
}

TEST_F(DocOpenTest, MalformedTreesRaiseInsteadOfLooping) {
  PDDoc doc = nullptr;
  // The cycle is found during the open itself, while twice.pdf below opens and is counted, and
  // raises only when a page is looked up.
  EXPECT_EQ(Open("cycle.pdf", &doc), 0x2003000Au);
  PDDoc twice = nullptr;
  ASSERT_EQ(Open("twice.pdf", &twice), 0u);
  EXPECT_EQ(PDDocGetNumPages(twice), 2);
  // The page is listed under both nodes: its second place is not where its Parent says.
  EXPECT_EQ(RaisedBy([&] { PDDocGetPageObjByNum(twice, 0); }), 0x2003000Au);
}

TEST_F(DocOpenTest, ReopenCarriesFileOwnershipAndParamsWithholdPermissions) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("nested.pdf", &doc), 0u);
  // The extra reference makes PDDocReopen refuse, and the refusal must leave the document usable.
  // Closing once drops that reference, so the second attempt can succeed.
  PDDocAcquire(doc);
  EXPECT_EQ(RaisedBy([&] { PDDocReopen(doc); }), kASErrBadParm);
  EXPECT_EQ(PDDocValidate(doc), doc);
  PDDocClose(doc);
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  PDDoc fresh = nullptr;
  ASSERT_EQ(RaisedBy([&] { fresh = PDDocReopen(doc); }), 0u);
  // The reopen has used up the old document, so tear-down must close the new pointer in its place.
  Forget(doc);
  open_.push_back(fresh);
  EXPECT_EQ(PDDocGetCosDoc(fresh), cosDoc);
  // The new document takes over the duty of closing the file, which the first open had opened from
  // a path.
  EXPECT_EQ(fresh->ownsFile, 1);
  EXPECT_EQ(PDDocGetNumPages(fresh), 6);
  // One notice came from the first open and one from the reopen; the refused attempt sent none.
  EXPECT_EQ(counts.created, 2);

  PDDocOpenRecord params{sizeof(PDDocOpenRecord), nullptr, Path("flat.pdf"), nullptr, nullptr,
                         nullptr, 1, 0x4};
  PDDoc withheld = nullptr;
  ASSERT_EQ(RaisedBy([&] { withheld = PDDocOpenWithParams(&params); }), 0u);
  open_.push_back(withheld);
  EXPECT_EQ(withheld->withheldPerms, 0x4u);
  // The mask is all ones except 0x8000 and 0x4. The 0x4 is the permission withheld in the record
  // above.
  EXPECT_EQ(withheld->permMask, 0xFFFF7FFBu);
}

// The page tree read back as page object numbers, from a fresh count.
std::vector<ASUns32> PageNumbers(PDDoc doc) {
  // Setting -1 discards the stored count, so the count is taken from the tree again after an edit.
  // Each page is also looked up in reverse to show that both directions agree.
  doc->numPages = -1;
  std::vector<ASUns32> numbers;
  for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
    CosObj page = PDDocGetPageObjByNum(doc, i);
    EXPECT_EQ(PDDocGetPageNumFromCosObj(page), i);
    numbers.push_back(CosObjGetID(page));
  }
  return numbers;
}

// The page is an indirect object, so it has an object number by which the tests find it again. It
// carries only a Type; its place in the tree comes from PDPageTreeInsertPage.
CosObj NewPage(PDDoc doc) {
  CosObj page = CosNewDict(PDDocGetCosDoc(doc), 1);
  CosDictPut(page, ASAtomFromString("Type"), CosNewName(PDDocGetCosDoc(doc), 0,
                                                         ASAtomFromString("Page")));
  return page;
}

TEST_F(DocOpenTest, InsertSplitsFullNodesAndRemoveDropsEmptyNodes) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("flat10.pdf", &doc), 0u);
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  CosObj root = doc->pageTreeRoot;
  const ASAtom kids = ASAtomFromString("Kids");
  const ASAtom count = ASAtomFromString("Count");
  CosObj last = NewPage(doc);
  // The new page goes after index 9, the last of ten under one node. That node is full, so its
  // pages are split five and five under the root, and the new page joins the second half: 5 + 6 =
  // 11.
  ASSERT_EQ(RaisedBy([&] { PDPageTreeInsertPage(cosDoc, last, root, 9); }), 0u);
  ASSERT_EQ(CosArrayLength(CosDictGet(root, kids)), 2);
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosArrayGet(CosDictGet(root, kids), 0), count)), 5);
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosArrayGet(CosDictGet(root, kids), 1), count)), 6);
  EXPECT_EQ(CosIntegerValue(CosDictGet(root, count)), 11);
  // The split nodes keep what the kids inherit.
  EXPECT_TRUE(PDPageTreeHasInheritedAttr(PDDocGetPageObjByNum(doc, 0), ASAtomFromString("MediaBox")));
  std::vector<ASUns32> numbers = PageNumbers(doc);
  ASSERT_EQ(numbers.size(), 11u);
  EXPECT_EQ(numbers[10], CosObjGetID(last));
  EXPECT_EQ(numbers[0], 3u);

  CosObj first = NewPage(doc);
  // Inserting after -1 puts the page in front of the first one, so the old first page, object 3,
  // moves to index 1.
  ASSERT_EQ(RaisedBy([&] { PDPageTreeInsertPage(cosDoc, first, root, -1); }), 0u);
  CosObj middle = NewPage(doc);
  ASSERT_EQ(RaisedBy([&] { PDPageTreeInsertPage(cosDoc, middle, root, 5); }), 0u);
  numbers = PageNumbers(doc);
  ASSERT_EQ(numbers.size(), 13u);
  EXPECT_EQ(numbers[0], CosObjGetID(first));
  // With first already in front, inserting after index 5 puts middle at index 6 and pushes last
  // from 11 to 12.
  EXPECT_EQ(numbers[6], CosObjGetID(middle));
  EXPECT_EQ(numbers[1], 3u);
  EXPECT_EQ(numbers[12], CosObjGetID(last));
  // A tree node is not accepted as a page, even when it is the root itself.
  EXPECT_EQ(RaisedBy([&] { PDPageTreeInsertPage(cosDoc, root, root, 0); }), kASErrBadParm);

  // Saved fully, the edited tree passes qpdf --check and qpdf lists the pages in our order.
  std::string saved;
  ASSERT_EQ(RaisedBy([&] {
              auto* rec = new MemOStm;
              ASIOStm out(rec);
              FullSaverRec saver(cosDoc, out, nullptr, nullptr, nullptr, 1);
              saver.Run();
              // The stream is drained before its text is copied, so that buffered output is part
              // of the saved file.
              rec->Drain();
              saved = rec->text;
            }),
            0u);
  const std::string savedPath = gFolder + "edited.pdf";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before qpdf reads it.
  std::ofstream(savedPath, std::ios::binary) << saved;
  EXPECT_EQ(std::system(("qpdf --check " + savedPath + " > /dev/null 2>&1").c_str()), 0);
  // A line such as "page 1: 3 0 R" is cut down to "3". The result is stored under the name
  // QpdfPages expects, so the edited file can be compared like a fixture.
  ASSERT_EQ(std::system(("qpdf --show-pages " + savedPath + " | grep '^page ' | sed 's/.*: //;s/ .*//' > " +
                         savedPath + ".objs").c_str()),
            0);
  EXPECT_EQ(QpdfPages("edited.pdf"), numbers);

  // Nested: node 10 holds page 11 only.
  PDDoc nested = nullptr;
  ASSERT_EQ(Open("nested.pdf", &nested), 0u);
  CosObj page11 = PDDocGetPageObjByNum(nested, 5);
  ASSERT_EQ(CosObjGetID(page11), 11u);
  ASSERT_EQ(RaisedBy([&] { PDPageTreeRemovePage(page11, false); }), 0u);
  CosObj nestedRoot = nested->pageTreeRoot;
  // Removing page 11 leaves node 10 empty, so that node goes as well: the root keeps two kids and
  // its Count falls from 6 to 5.
  EXPECT_EQ(CosArrayLength(CosDictGet(nestedRoot, kids)), 2);
  EXPECT_EQ(CosIntegerValue(CosDictGet(nestedRoot, count)), 5);
  EXPECT_EQ(PageNumbers(nested), (std::vector<ASUns32>{5, 6, 7, 8, 9}));
  CosObj page7 = PDDocGetPageObjByNum(nested, 2);
  // Object 7 has siblings, so here only the page goes and the root's Count drops from 5 to 4.
  ASSERT_EQ(RaisedBy([&] { PDPageTreeRemovePage(page7, false); }), 0u);
  EXPECT_EQ(PageNumbers(nested), (std::vector<ASUns32>{5, 6, 8, 9}));
  EXPECT_EQ(CosIntegerValue(CosDictGet(nestedRoot, count)), 4);
}

}  // namespace
