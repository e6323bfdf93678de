// Page insertion: where the copies go, what is refused before anything changes, the
// notifications and progress reports, a cancel, and the recovery after a failed copy.
#include <cstring>

#include "document/pd_catalog.h"
#include "document/pd_name_tree.h"
#include "document/pd_metadata.h"
#include "document/pd_page_label.h"
#include "document/pd_perm.h"
#include "document/tests/insert_env.h"
#include "support/files/as_files_private.h"

namespace insert_test {
namespace {

using InsertPagesTest = InsertTest;

// Checks the insertion itself: where the copies land, which requests are refused up front, and
// what state the target is in after a cancel or a failure. The pages of the fixtures read P0, P1
// and so on, so the text of a saved file shows which pages went where. Tests that call Listen
// compare log lines, each a notification number followed by its fields. The failure tests make the
// copy or a later step raise, then check that the code reaches the caller and that the target has
// its old pages again.
TEST_F(InsertPagesTest, CopiesIntoTheSameDocumentLandInSourceOrderAsQpdfPutsThem) {
  PDDoc doc = Fixture("five.pdf");
  ASSERT_NE(doc, nullptr);
  // Source pages 2 to 4 go in after page 2 of the same document, so the copies push the originals
  // of pages 3 and 4 back while the range is being copied. The result has to be P0 P1 P2, then P2
  // P3 P4, then P3 P4.
  ASSERT_EQ(Insert(doc, 2, doc, 2, 3), 0u);
  EXPECT_EQ(PDDocGetNumPages(doc), 8);
  const std::string out = Save(doc, "self.pdf");
  const std::string five = File("five.pdf").string();
  const std::string ref = File("ref.pdf").string();
  // The reference is built by qpdf, whose ranges count from 1: "1-3" is P0 to P2, "3-5" the
  // inserted P2 to P4, and "4-5" the remaining P3 and P4.
  ASSERT_EQ(
      lark_testing::RunProcess(
          {"qpdf", five, "--pages", five, "1-3", five, "3-5", five, "4-5", "--", ref}, "", nullptr),
      0);
  EXPECT_EQ(Texts(out), "P0 P1 P2 P2 P3 P4 P3 P4");
  EXPECT_EQ(Texts(out), Texts(ref));
}

TEST_F(InsertPagesTest, PagesOfANewerDocumentRaiseTheTargetsVersion) {
  struct Case {
    const char* target;
    const char* source;
    ASInt16 minor;
    const char* texts;
  } cases[] = {{"v12.pdf", "v15.pdf", 5, "P0 P1 P1"}, {"v15.pdf", "v12.pdf", 5, "P0 P1 P2 P1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The prefixes keep target, source and output files apart, since each fixture serves as target
    // in one round and source in the other.
    PDDoc target = Fixture(c.target, std::string("t-") + c.target);
    PDDoc source = Fixture(c.source, std::string("s-") + c.source);
    ASSERT_EQ(Insert(target, -2, source, 1, 1), 0u);
    ASInt16 major = 0, minor = 0;
    PDDocGetVersion(target, &major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(Texts(Save(target, std::string("out-") + c.target)), c.texts);
  }
}

TEST_F(InsertPagesTest, InsertAfterAndPageCountForms) {
  struct Case {
    ASInt32 after;
    ASInt32 first;
    ASInt32 count;
    const char* texts;
  };
  // For `after`, -1 means before the first page and -2 after the last, which for five pages is the
  // same place as 4. kPDAllPages runs from `first` to the end, so starting at 2 it copies P2, P3
  // and P4.
  const Case cases[] = {
      {-1, 3, 2, "P3 P4 P0 P1 P2 P3 P4"},
      {-2, 0, 1, "P0 P1 P2 P3 P4 P0"},
      {4, 1, 1, "P0 P1 P2 P3 P4 P1"},
      {1, 2, kPDAllPages, "P0 P1 P2 P3 P4 P2 P3 P4"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(round);
    const std::string name = "case" + std::to_string(round++);
    PDDoc target = Fixture("five.pdf", name + ".pdf");
    PDDoc source = Fixture("five.pdf", name + "-src.pdf");
    ASSERT_EQ(Insert(target, c.after, source, c.first, c.count), 0u);
    EXPECT_EQ(Texts(Save(target, name + "-out.pdf")), c.texts);
  }
}

TEST_F(InsertPagesTest, BadArgumentsAreRefusedBeforeAnyNotification) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("five.pdf", "source.pdf");
  PDDoc v2 = Fixture("v2.pdf");
  Listen();
  struct Case {
    PDDoc source;
    ASInt32 after;
    ASInt32 first;
    ASInt32 count;
    ASErrorCode code;
  };
  // The fixtures have pages 0 to 4. Refused are a count of -1, a first page of 5, an `after` below
  // -2 or above 4, a range that runs past the end (4 plus 2 pages), and a count of 0. The last
  // case has valid numbers and fails because of its source.
  const Case cases[] = {
      {source, 0, 0, -1, kASErrBadParm},  {source, 0, 5, 1, kASErrBadParm},
      {source, -3, 0, 1, kASErrBadParm},  {source, 5, 0, 1, kASErrBadParm},
      {source, 0, 4, 2, kASErrBadParm},   {source, 0, 0, 0, kASErrBadParm},
      {v2, 0, 0, 1, kPDErrNotUnderstood},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Insert(target, c.after, c.source, c.first, c.count), c.code)
        << c.after << " " << c.first << " " << c.count;
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(PDDocGetNumPages(target), 5);
  // A refused request also leaves the target unmodified, so it asks for no save.
  EXPECT_EQ(PDDocGetFlags(target) & kPDDocModified, 0u);
}

// A security handler on the source that refuses changing security or modifying pages.
struct DenyingSource {
  PDSecurityHandlerRec handler{};
  PDSecurityHandlerEntryRec entry{};
};

TEST_F(InsertPagesTest, ASecuredSourceDenyingChangesIsRefused) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("five.pdf", "source.pdf");
  Listen();
  // Static, so the handler and its entry outlive the test body; the source is closed only at
  // tear-down.
  static DenyingSource deny;
  deny.handler.size = sizeof deny.handler;
  // Denies a single pair, securing the document, and grants everything else, so that one answer
  // decides the result.
  deny.handler.requestPermission = [](PDDoc, ASInt32 type, ASInt32 op, void*) -> ASInt16 {
    return type == kPermObjDocument && op == kPermOpSecure ? kPermDenied : kPermGranted;
  };
  deny.entry.handler = &deny.handler;
  deny.entry.name = ASAtomFromString("Denier");
  ASSERT_EQ(RaisedBy([&] { PDDocSetSecurityHandlerEntry(source, &deny.entry); }), 0u);
  source->newSecurityHandler = source->securityHandler;
  EXPECT_EQ(Insert(target, 0, source, 0, 1), kPDErrOpNotPermitted);
  // The same document as source skips the source check.
  EXPECT_EQ(Insert(source, 0, source, 0, 1), 0u);
  // Set back to null before tear-down closes the document.
  source->newSecurityHandler = nullptr;
  EXPECT_EQ(PDDocGetNumPages(target), 5);
  // The first logged line belongs to the second insertion, which shows that the refused one sent
  // no notification.
  EXPECT_EQ(log.front(), "15 0,0,0");
}

// A file system whose free-space entry is missing or reports `gFree` bytes.
ASUns32 gFree = 0;
// Ignores the path and returns whatever the current case has put into gFree.
ASUns32 ReportFree(ASPathName) { return gFree; }

TEST_F(InsertPagesTest, FreeSpaceOnTheTargetVolumeIsChecked) {
  PDDoc source = Fixture("five.pdf", "source.pdf");
  Listen();
  // A copy of the default table, so replacing the free-space entry leaves the default file system
  // as it was.
  ASFileSysProcs fs = *ASGetDefaultFileSys();
  // Written by hand because the target is opened through the changed table and not through
  // Fixture.
  docsave_test::WriteBytes(File("target.pdf"),
                           docsave_test::ReadBytes(FixtureFolder() + "five.pdf"));
  const std::string full = File("target.pdf").string();
  struct Case {
    bool entry;
    ASUns32 free;
    ASErrorCode code;
  };
  // One page's share of the five-page source plus 204800 bytes, in integer division: a source of
  // 10000 bytes would need 2000 + 204800 = 206800.
  const ASUns32 needed = static_cast<ASUns32>(ASFileGetEOF(PDDocGetFile(source)) / 5 + 204800);
  // The two sides of the limit: one byte less than needed is refused, exactly the needed amount is
  // enough.
  const Case cases[] = {
      {false, 0, kASErrNotImplemented},
      {true, needed - 1, kPDErrNotEnoughTempSpace},
      {true, needed, 0},
  };
  for (const Case& c : cases) {
    fs.getStorageFreeSpace = c.entry ? ReportFree : nullptr;
    gFree = c.free;
    ASPathName path =
        ASFileSysCreatePathName(&fs, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDoc target = nullptr;
    ASSERT_EQ(RaisedBy([&] { target = PDDocOpen(path, &fs, nullptr, nullptr, false); }), 0u);
    // The listeners stay registered across rounds, so lines from the previous round and from
    // opening the file are removed.
    log.clear();
    EXPECT_EQ(Insert(target, 0, source, 0, 1), c.code);
    // The log is empty exactly when the insertion is refused, so the space check comes before the
    // first notification.
    EXPECT_EQ(log.empty(), c.code != 0);
    EXPECT_EQ(PDDocGetNumPages(target), c.code ? 5 : 6);
    // This document was not opened through the fixture, so it is closed here. The next round opens
    // the same file again, and the path is released only after the close.
    EXPECT_EQ(RaisedBy([&] { PDDocClose(target); }), 0u);
    ASFileSysReleasePathName(&fs, path);
  }
}

TEST_F(InsertPagesTest, NotificationsAndProgressFrameTheCopy) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("five.pdf", "source.pdf");
  PDInsertPagesSetProcs(&kRecordingProcs);
  Listen();
  const ASProgressMonitorRec monitor = RecordingMonitor();
  // Source pages 1 to 3 go after target page 1, so the copies become target pages 2 to 4.
  ASSERT_EQ(Insert(target, 1, source, 1, 3, 0, &monitor), 0u);
  // The duration is 3 pages plus 4 further steps. Afterwards "fonts 2,3" gives first copy and
  // count, while "words 0,2,4,0" gives first and last copy, and the 8 in the "24" line is 5 old
  // plus 3 new pages. "end" comes before the did-insert lines, and a value may be reported twice,
  // as 3 is.
  const std::vector<std::string> expected = {
      "fonts 0,-3",    "begin",   "duration 7", "15 1,1,3",   "79 48,1,1,3,0,0", "value 1",
      "value 2",       "value 3", "value 3",    "value 4",    "value 5",         "oc 0",
      "value 6",       "end",     "fonts 2,3",  "16 1,1,3,0", "78 48,1,1,3,0,0", "24 0,1,8,0",
      "words 0,2,4,0", "25"};
  EXPECT_EQ(log, expected);

  for (ASUns16 flags : {kPDInsertOutlines, kPDInsertThreads, kPDInsertWholeDocument}) {
    log.clear();
    ASSERT_EQ(Insert(target, -2, source, 0, 1, flags, &monitor), 0u);
    // The whole-document flag overrides the range passed, so all five pages count although one was
    // asked for. The duration is then 5 + 4 + 3 = 12, against 1 + 4 + 1 = 6 for outlines or
    // threads.
    const ASInt32 count = flags == kPDInsertWholeDocument ? 5 : 1;
    const ASInt32 extra = flags == kPDInsertWholeDocument ? 3 : 1;
    EXPECT_NE(std::find(log.begin(), log.end(), "duration " + std::to_string(count + 4 + extra)),
              log.end())
        << flags;
  }
}

TEST_F(InsertPagesTest, ACancelKeepsTheLastPagesCopied) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("five.pdf", "source.pdf");
  Listen();
  int calls = 0;
  // Says yes on the second call. The check for two calls below also shows that it is not asked
  // again after that.
  const ASCancelProc cancel = [](void* data) -> ASBool { return ++*static_cast<int*>(data) == 2; };
  // A cancel is not an error: the call returns 0 and the copies made so far stay.
  ASSERT_EQ(Insert(target, -2, source, 1, 4, 0, nullptr, cancel, &calls), 0u);
  EXPECT_EQ(calls, 2);
  // Of source pages 1 to 4, P3 and P4 remain, so the copying works from the end of the range
  // towards its start.
  EXPECT_EQ(Texts(Save(target, "out.pdf")), "P0 P1 P2 P3 P4 P3 P4");
  // The notifications name the range really inserted, source pages 3 to 4, instead of the one
  // requested. The 7 in the "24" line is 5 plus the 2 pages kept.
  EXPECT_NE(std::find(log.begin(), log.end(), "16 4,3,4,0"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "78 48,4,3,4,0,0"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "24 0,4,7,0"), log.end());
}

TEST_F(InsertPagesTest, AMarkedTargetTakingUnmarkedPagesIsNoLongerMarked) {
  PDDoc target = Fixture("marked.pdf");
  PDDoc source = Fixture("five.pdf");
  // Makes sure the fixture is marked to begin with; otherwise the check after the insertion would
  // prove nothing.
  ASSERT_TRUE(PDDocIsMarked(target));
  ASSERT_EQ(Insert(target, 0, source, 0, 1), 0u);
  EXPECT_FALSE(PDDocIsMarked(target));
  // The same answer is read from the saved file, so the change is not only in memory.
  EXPECT_EQ(Field(PdfInfo(Save(target, "out.pdf")), "Tagged"), "no");
}

TEST_F(InsertPagesTest, CopiesKeepNoStructureKeysOfTheSource) {
  PDDoc target = Fixture("marked.pdf");
  PDDoc source = Fixture("tagged.pdf");
  ASSERT_EQ(Insert(target, -2, source, 0, 1), 0u);
  // The target has two pages, so the appended copy is page 2.
  const CosObj copy = PDDocGetPageObjByNum(target, 2);
  // The page's key now names its array in the target's own parent tree.
  const CosObj key = CosDictGet(copy, ASAtomFromString("StructParents"));
  ASSERT_EQ(CosObjGetType(key), CosInteger);
  const CosObj root = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(target)),
                                 ASAtomFromString("StructTreeRoot"));
  CosObj array = CosNewNull();
  // A key left over from the source could miss, or hit an entry of another page, so it is looked
  // up in the target's tree and has to lead to an array.
  EXPECT_TRUE(PDNumTreeGet(CosDictGet(root, ASAtomFromString("ParentTree")),
                           CosIntegerValue(key), &array));
  EXPECT_EQ(CosObjGetType(array), CosArray);
  // No element refers to the link, so its source key is gone.
  const CosObj link = CosArrayGet(CosDictGet(copy, ASAtomFromString("Annots")), 0);
  EXPECT_FALSE(CosDictKnown(link, ASAtomFromString("StructParent")));
  // The mark survives because these pages come from a tagged source; pages of five.pdf cleared it
  // in the test before.
  EXPECT_TRUE(PDDocIsMarked(target));
}

TEST_F(InsertPagesTest, AFailedCopyTakesTheInsertedPagesOutAndReportsTheError) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("damaged.pdf");
  Listen();
  const ASErrorCode code = Insert(target, 1, source, 0, 5);
  // Only the upper half of the code is fixed here. The full value is then reused for the expected
  // lines, so the notifications have to carry the very code that was raised.
  ASSERT_EQ(code >> 16, 0x2002u) << std::hex << code;
  const std::string error = std::to_string(static_cast<ASInt32>(code));
  // No copy stays, so the last page inserted is the one before the first.
  EXPECT_NE(std::find(log.begin(), log.end(), "16 1,0,-1," + error), log.end())
      << ::testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "78 48,1,0,-1,0," + error), log.end());
  // The page total still counts the request, 5 + 5 = 10, although the copies are out again.
  EXPECT_NE(std::find(log.begin(), log.end(), "24 0,1,10," + error), log.end());
  EXPECT_EQ(PDDocGetNumPages(target), 5);
  EXPECT_EQ(Texts(Save(target, "out.pdf")), "P0 P1 P2 P3 P4");
}

// A step after the page copy fails (the resource trim, faked): the recovery gives the target back
// as it was, page labels, an existing Threads array and an empty target's Info included.
TEST_F(InsertPagesTest, AFailureAfterTheCopyLeavesTheTargetAsItWas) {
  // A changed copy, since the recording table is const and shared by the tests; the trim entry is
  // the only one replaced.
  PDInsertPagesProcs procs = kRecordingProcs;
  procs.resourcesTrim = [](ASInt32, void*) { ASRaise(kASErrGeneral); };
  PDInsertPagesSetProcs(&procs);
  // Only its address is used, to give the document a non-null `resources` so that the trim is
  // called.
  int fakeResources = 0;
  // Each page's range as "first:style:prefix".
  auto labels = [](PDDoc doc) {
    std::string out;
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
      // first stays at -1 when the page has no label range; such a page is written as "-1::" and
      // its label is never queried.
      ASInt32 first = -1, last = -1;
      const PDPageLabel label = PDDocGetPageLabel(doc, i, &first, &last);
      ASInt32 length = 0;
      const char* prefix = first < 0 ? nullptr : PDPageLabelGetPrefix(label, &length);
      out += std::string(i ? " " : "") + std::to_string(first) + ":" +
             (first < 0 ? "" : ASAtomGetString(PDPageLabelGetStyle(label))) + ":" +
             std::string(prefix ? prefix : "", static_cast<size_t>(length));
    }
    return out;
  };

  PDDoc source = Fixture("extras.pdf", "source.pdf");
  PDDoc target = Fixture("five.pdf", "target.pdf");
  CosObj threads = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              CosDoc cos = PDDocGetCosDoc(target);
              // A number tree's Nums array alternates key and value. Page 0 starts a range in
              // style "r" and page 3 one in style "D" with prefix "A-", so pages 0 to 2 read
              // "0:r:" and pages 3 and 4 read "3:D:A-".
              const CosObj nums = CosNewArray(cos, 0, 4);
              CosArrayPut(nums, 0, CosNewInteger(cos, 0, 0));
              CosArrayPut(nums, 1, CosNewDict(cos, 0));
              CosDictPut(CosArrayGet(nums, 1), ASAtomFromString("S"),
                         CosNewName(cos, 0, ASAtomFromString("r")));
              CosArrayPut(nums, 2, CosNewInteger(cos, 0, 3));
              CosArrayPut(nums, 3, CosNewDict(cos, 0));
              CosDictPut(CosArrayGet(nums, 3), ASAtomFromString("S"),
                         CosNewName(cos, 0, ASAtomFromString("D")));
              CosDictPut(CosArrayGet(nums, 3), ASAtomFromString("P"), CosNewString(cos, 0, "A-", 2));
              const CosObj tree = CosNewDict(cos, 1);
              CosDictPut(tree, ASAtomFromString("Nums"), nums);
              CosDictPut(CosDocGetRoot(cos), ASAtomFromString("PageLabels"), tree);
              // The handle is kept outside the lambda, so the length can be checked later on the
              // array that was there before the insertion.
              threads = CosNewArray(cos, 1, 1);
              CosArrayPut(threads, 0, CosNewDict(cos, 1));
              CosDictPut(CosDocGetRoot(cos), ASAtomFromString("Threads"), threads);
            }),
            0u);
  const std::string before = "0:r: 0:r: 0:r: 3:D:A- 3:D:A-";
  // Confirms that the hand-made labels are read back, so the comparison after the failure has a
  // real starting point.
  ASSERT_EQ(labels(target), before);
  target->resources = &fakeResources;
  EXPECT_EQ(Insert(target, 1, source, 0, kPDAllPages, kPDInsertThreads | kPDInsertOutlines),
            kASErrGeneral);
  // The fake pointer is removed straight after the insertion, before saving or closing can use it.
  target->resources = nullptr;
  EXPECT_EQ(labels(target), before);
  // The source has threads of its own, so a length of still 1 shows that none of them was left
  // behind in the array.
  EXPECT_EQ(CosArrayLength(threads), 1);
  EXPECT_EQ(Texts(Save(target, "out.pdf")), "P0 P1 P2 P3 P4");

  PDDoc empty = NewDoc();
  auto info = [&](const char* key) {
    char value[64] = {};
    PDDocGetInfo(empty, key, value, sizeof value);
    return std::string(value);
  };
  // The second half uses an empty target, which takes over the source's Info entries. Its own
  // title and date are recorded first: with info.pdf as source, a missed recovery could leave "T"
  // in place of "Mine".
  ASSERT_EQ(RaisedBy([&] { PDDocSetInfo(empty, "Title", "Mine", 4); }), 0u);
  const std::string created = info("CreationDate");
  empty->resources = &fakeResources;
  EXPECT_EQ(Insert(empty, -1, Fixture("info.pdf"), 0, kPDAllPages), kASErrGeneral);
  empty->resources = nullptr;
  EXPECT_EQ(PDDocGetNumPages(empty), 0);
  EXPECT_EQ(info("Title"), "Mine");
  EXPECT_EQ(info("CreationDate"), created);
}

TEST_F(InsertPagesTest, TheRecordHoldsItsMarkersAndFreesItsTables) {
  PDDoc target = NewDoc();
  InsertPagesContext* context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = InsertPagesContextNew(target); }), 0u);
  // The unset marker differs from a real 0, which is a valid page number.
  EXPECT_EQ(context->count, kInsertPagesUnset);
  EXPECT_EQ(context->insertAfter, kInsertPagesUnset);
  EXPECT_EQ(context->firstSourcePage, kInsertPagesUnset);
  EXPECT_EQ(context->objectMap->bucketCount, kInsertPagesBuckets);
  EXPECT_TRUE(CosObjIsNull(context->outlineItem));
  char bytes[] = "x";
  // The bytes come from ASMalloc and are not freed by the test; they are left to the table that
  // InsertPagesContextDestroy takes down.
  PDInsertString key{static_cast<ASUns8*>(ASMalloc(1)), 1};
  std::memcpy(key.bytes, bytes, 1);
  ASHashTableAdd(context->idSet, &key, nullptr);
  // The probe points to other memory with the same content, so finding it shows that keys are
  // compared by their bytes and not by address.
  PDInsertString probe{reinterpret_cast<ASUns8*>(bytes), 1};
  EXPECT_NE(ASHashTableFind(context->idSet, &probe), nullptr);
  InsertPagesContextDestroy(context);
  // Multiplied where the bytes left (this one included) have bit 1 set: 'a' * 'b' * 'c' + 'd'.
  EXPECT_EQ(InsertPagesStringHash(reinterpret_cast<const ASUns8*>("abcd"), 4, 523),
            (97 * 98 * 99 + 100) % 523);
}

}  // namespace
}  // namespace insert_test
