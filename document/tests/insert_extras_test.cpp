// Outlines, article threads and Info on page insertion, and the walks over looping outline and
// bead chains.
#include <cstdio>

#include "document/pd_bookmark.h"
#include "document/pd_catalog.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_name_tree.h"
#include "document/tests/insert_env.h"

namespace insert_test {
namespace {

using InsertExtrasTest = InsertTest;

// Checks what an insertion brings along besides the pages: outlines, article threads, Info entries
// and named destinations. The outline and thread tests save the target and compare a listing that
// the fixture script makes from the file; others read the target's objects in memory. In an
// outline listing a line is a title and a zero-based page or null, indented by level. In a thread
// listing the numbers after "thread" are the pages of its beads, not an index, so "thread 0 2" is
// one thread with beads on pages 0 and 2.
std::string Outlines(const std::string& path) {
  std::string out;
  lark_testing::RunProcess(
      {"python3", LARK_SOURCE_DIR "/document/tests/make_insert_fixtures.py", "--outlines", path},
      "", &out);
  return out;
}

std::string Threads(const std::string& path) {
  std::string out;
  lark_testing::RunProcess(
      {"python3", LARK_SOURCE_DIR "/document/tests/make_insert_fixtures.py", "--threads", path}, "",
      &out);
  return out;
}

TEST_F(InsertExtrasTest, OutlinesGoUnderOneNewItemTitledWithTheSourcePath) {
  PDDoc target = Fixture("extras.pdf", "target.pdf");
  PDDoc source = Fixture("extras.pdf", "source.pdf");
  // -2 appends after the target's last page. The target has three pages, so source pages 0 and 1
  // become 3 and 4, which moves "One" from 0 to 3 and "Two.a" from 1 to 4.
  ASSERT_EQ(Insert(target, -2, source, 0, 2, kPDInsertOutlines), 0u);
  const std::string out = Save(target, "out.pdf");
  // Source page 2 was not inserted: "Two" keeps null in its destination.
  EXPECT_EQ(Outlines(out),
            "One 0\nTwo 2\n  Two.a 1\nsource.pdf null\n  One 3\n  Two null\n    Two.a 4\n");
}

TEST_F(InsertExtrasTest, IntoAnEmptyDocumentTheSourceTreeBecomesTheTargetsOwn) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("extras.pdf");
  // With no pages in the target the copies start at 0, so the listing keeps the source's page
  // numbers and has no extra item named after the source.
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages, kPDInsertOutlines), 0u);
  EXPECT_EQ(Outlines(Save(target, "out.pdf")), "One 0\nTwo 2\n  Two.a 1\n");
}

TEST_F(InsertExtrasTest, ThreadsKeepTheirBeadsOnCopiedPagesInRings) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("extras.pdf");
  std::vector<CosObj> added;
  ASSERT_EQ(RaisedBy([&] {
              // The unary plus turns the lambda into a plain function pointer. Having no captures,
              // it gets the vector through the data argument.
              Notify_RegisterProc(30, this, NotifyProcOf(+[](PDDoc, CosObj thread, void* data) {
                                    static_cast<std::vector<CosObj>*>(data)->push_back(thread);
                                  }),
                                  &added);
            }),
            0u);
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages, kPDInsertThreads), 0u);
  EXPECT_EQ(added.size(), 2u);
  EXPECT_EQ(Threads(Save(target, "all.pdf")), "thread 0 2\nthread 1\n");

  // Only page 0 of the two-bead thread comes along; the one-bead thread has none.
  PDDoc partial = NewDoc();
  // The one registration reports for both targets, so the vector is emptied before the second
  // count.
  added.clear();
  ASSERT_EQ(Insert(partial, -1, source, 0, 1, kPDInsertThreads), 0u);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(Threads(Save(partial, "partial.pdf")), "thread 0\n");
}

// The Thread action of the link on page 1 of threadlink.pdf (D thread 40, B its bead on page 2).
CosObj ThreadAction(PDDoc doc) {
  // Page 1 is the right index in the copy too, because the whole source goes into an empty target.
  const CosObj page = PDDocGetPageObjByNum(doc, 1);
  const CosObj link = CosArrayGet(CosDictGet(page, ASAtomFromString("Annots")), 0);
  return CosDictGet(link, ASAtomFromString("A"));
}

TEST_F(InsertExtrasTest, ThreadActionsOfInsertedLinksNameTheThreadsTheInsertionMade) {
  const ASAtom d = ASAtomFromString("D"), b = ASAtomFromString("B");
  PDDoc source = Fixture("threadlink.pdf");
  PDDoc target = NewDoc();
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages, kPDInsertThreads), 0u);
  const CosObj threads =
      CosDictGet(CosDocGetRoot(PDDocGetCosDoc(target)), ASAtomFromString("Threads"));
  const CosObj thread = CosArrayGet(threads, 0);
  CosObj action = ThreadAction(target);
  // D has to be the thread listed in the target's own catalog. The bead then closes the circle:
  // its T leads back to that thread and its P to the target's copy of page 2.
  EXPECT_TRUE(CosObjEqual(CosDictGet(action, d), thread));
  const CosObj bead = CosDictGet(action, b);
  EXPECT_TRUE(CosObjEqual(CosDictGet(bead, ASAtomFromString("T")), thread));
  EXPECT_TRUE(CosObjEqual(CosDictGet(bead, ASAtomFromString("P")), PDDocGetPageObjByNum(target, 2)));
  EXPECT_EQ(Threads(Save(target, "threads.pdf")), "thread 0 2\nthread 1\n");

  // Without the threads there is nothing to point at: no orphan copies are made.
  PDDoc bare = NewDoc();
  ASSERT_EQ(Insert(bare, -1, source, 0, kPDAllPages), 0u);
  action = ThreadAction(bare);
  EXPECT_FALSE(CosDictKnown(action, d));
  EXPECT_FALSE(CosDictKnown(action, b));
  Save(bare, "bare.pdf");

  // Within one document a copied link keeps the document's own thread.
  const CosObj own = ThreadAction(source);
  // The source has three pages, so the appended copy of page 1 is page 3.
  ASSERT_EQ(Insert(source, -2, source, 1, 1), 0u);
  const CosObj copied = CosArrayGet(
      CosDictGet(PDDocGetPageObjByNum(source, 3), ASAtomFromString("Annots")), 0);
  action = CosDictGet(copied, ASAtomFromString("A"));
  EXPECT_TRUE(CosObjEqual(CosDictGet(action, d), CosDictGet(own, d)));
  EXPECT_TRUE(CosObjEqual(CosDictGet(action, b), CosDictGet(own, b)));
}

TEST_F(InsertExtrasTest, LoopingOutlineAndBeadChainsEndWithThePagesInserted) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("cycles.pdf");
  // Both flags are set so that one insertion walks the looping outline chain and the looping bead
  // chain; a walk that followed the links without a stop would never return.
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages, kPDInsertOutlines | kPDInsertThreads), 0u);
  EXPECT_EQ(PDDocGetNumPages(target), 3);
  const std::string out = Save(target, "out.pdf");
  EXPECT_EQ(Outlines(out), "One 0\nTwo 2\n  Two.a 1\n");
  // Page 2 is listed twice here, unlike in the listing of extras.pdf.
  EXPECT_EQ(Threads(out), "thread 0 2 2\nthread 1\n");
}

TEST_F(InsertExtrasTest, AFailingOutlineCopyIsRaisedAtTheEndAndThePagesStay) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("badoutline.pdf");
  Listen();
  const ASErrorCode code = Insert(target, -2, source, 0, 1, kPDInsertOutlines);
  // Only the upper 16 bits are compared, which leaves the detail in the lower half open.
  EXPECT_EQ(code >> 16, 0x2002u) << std::hex << code;
  EXPECT_EQ(PDDocGetNumPages(target), 6);
  // -2 has been resolved to the last page, 4, in the notification, and the error is reported there
  // as well as raised to the caller.
  EXPECT_NE(
      std::find(log.begin(), log.end(), "16 4,0,0," + std::to_string(static_cast<ASInt32>(code))),
      log.end());
}

class InsertInfoTest : public InsertTest {
 protected:
  // Passes 1 for `deterministic`. The tests expect a fixed date, and the UTC zone held by utc_
  // makes it end in Z.
  InsertInfoTest() : InsertTest(1) {}
  static std::string Info(PDDoc doc, const char* key) {
    // Zeroed, so an entry for which nothing is written reads as an empty string.
    char buffer[128] = {};
    PDDocGetInfo(doc, key, buffer, sizeof buffer);
    return buffer;
  }
  // As a member it is in force from before SetUp until after TearDown, and covers the insertion as
  // well as the reading of the dates.
  ScopedUtc utc_;
};

TEST_F(InsertInfoTest, AnEmptyTargetTakesTheDescribingEntriesAndNewDates) {
  PDDoc source = Fixture("info.pdf");
  PDDoc target = NewDoc();
  ASSERT_EQ(Insert(target, -1, source, 0, 1), 0u);
  EXPECT_EQ(Info(target, "Title"), "T");
  EXPECT_EQ(Info(target, "Subject"), "S");
  EXPECT_EQ(Info(target, "Author"), "A");
  EXPECT_EQ(Info(target, "Creator"), "C");
  EXPECT_EQ(Info(target, "Producer"), "P");
  EXPECT_EQ(Info(target, "Keywords"), "");
  EXPECT_EQ(Info(target, "CreationDate"), "D:19990101090101Z");
  EXPECT_EQ(Info(target, "ModDate"), "D:19990101090101Z");

  // A source without Info still gives the dates.
  PDDoc bare = NewDoc();
  ASSERT_EQ(Insert(bare, -1, Fixture("five.pdf"), 0, 1), 0u);
  EXPECT_EQ(Info(bare, "CreationDate"), "D:19990101090101Z");
  EXPECT_EQ(Info(bare, "Title"), "");
}

// Named destinations live in two places: the catalog's Dests dictionary, keyed by name objects,
// and the Dests name tree, keyed by strings. The helpers keep the two apart: "/Intro" refers to
// the dictionary and "(Intro)" to the tree.
class InsertDestsTest : public InsertTest {
 protected:
  static CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }
  static CosObj Get(CosObj dict, const char* key) {
    return CosDictGet(dict, ASAtomFromString(key));
  }
  static std::string NameOf(CosObj obj) {
    if (CosObjGetType(obj) == CosName) return "/" + std::string(ASAtomGetString(CosNameValue(obj)));
    if (CosObjGetType(obj) == CosString) return "(" + metadata_test::StringOf(obj) + ")";
    return "?";
  }
  // Link targets on page `index`: the Dest of each link, or its action chain's Ds.
  static std::string LinkNames(PDDoc doc, ASInt32 index) {
    std::string out;
    const CosObj annots = Get(PDDocGetPageObjByNum(doc, index), "Annots");
    for (ASInt32 i = 0; i < CosArrayLength(annots); ++i) {
      const CosObj annot = CosArrayGet(annots, i);
      CosObj dest = Get(annot, "Dest");
      // A link with a Dest is done here; its action is not looked at.
      if (!CosObjIsNull(dest)) {
        out += NameOf(dest) + " ";
        continue;
      }
      // Ends at the first value that is not a dictionary, so a missing Next stops the walk, and an
      // array of next actions is not followed.
      for (CosObj action = Get(annot, "A"); CosObjGetType(action) == CosDict;
           action = Get(action, "Next"))
        out += NameOf(Get(action, "D")) + " ";
    }
    return out;
  }
  static bool TreeHas(PDDoc doc, const std::string& key, CosType* kind = nullptr) {
    CosObj value;
    const bool found = PDNameTreeGet(PDDocGetNameTree(doc, ASAtomFromString("Dests")), key.data(),
                                     static_cast<ASInt32>(key.size()), &value);
    if (kind) *kind = CosObjGetType(value);
    return found;
  }
};

TEST_F(InsertDestsTest, ClashingNamesGetNumberedNamesThatTheInsertedLinksAndOutlinesUse) {
  PDDoc target = Fixture("dests_target.pdf");
  PDDoc source = Fixture("dests.pdf");
  // Starts the numbering at a known point, so the first new name is "Intro.000".
  ASThreadSetSerialCounter(0);
  // A count of 0 is refused in an ordinary insertion, but accepted with kPDInsertWholeDocument.
  ASSERT_EQ(Insert(target, -2, source, 0, 0, kPDInsertWholeDocument), 0u);
  const CosObj dests = Get(Catalog(target), "Dests");
  EXPECT_TRUE(CosDictKnown(dests, ASAtomFromString("Intro")));
  EXPECT_TRUE(CosDictKnown(dests, ASAtomFromString("Intro.000")));
  CosType kind = CosNull;
  EXPECT_TRUE(TreeHas(target, "Intro"));
  ASSERT_TRUE(TreeHas(target, "Intro.000", &kind));
  EXPECT_EQ(kind, CosArray);  // the source's << /D [...] >> is stored as its array
  EXPECT_TRUE(TreeHas(target, "Other"));
  // The target had one page, so the first copy is page 1. "Other" clashes with nothing and keeps
  // its name.
  EXPECT_EQ(LinkNames(target, 1), "/Intro.000 (Intro.000) (Other) (Intro.000) ");
  const CosObj item = PDBookmarkGetFirstChild(target->outlineRoot);
  EXPECT_EQ(NameOf(Get(PDBookmarkGetFirstChild(item), "Dest")), "(Intro.000)");
  // The OpenAction keeps the plain name, which still belongs to the target's own destination.
  EXPECT_EQ(NameOf(Get(Get(Catalog(target), "OpenAction"), "D")), "(Intro)");
  const std::string out = Save(target, "out.pdf");
  const std::string listed = PdfInfo(out, {"-dests"});
  EXPECT_NE(listed.find("\"Intro.000\""), std::string::npos) << listed;
  // pdfinfo counts pages from 1, so the target's "Intro" still leads to its first page.
  EXPECT_NE(listed.find("   1 [ Fit                     ] \"Intro\""), std::string::npos) << listed;
}

TEST_F(InsertDestsTest, NewNamesNumberFromTheThreadSerial) {
  PDDoc target = Fixture("dests_target.pdf");
  PDDoc source = Fixture("dests.pdf");
  // 0x7FFF is the largest signed 16-bit value, so the dictionary's new name still gets a positive
  // number and the tree's is the first past the limit.
  ASThreadSetSerialCounter(0x7FFF);
  ASSERT_EQ(Insert(target, -2, source, 0, 0, kPDInsertWholeDocument), 0u);
  EXPECT_TRUE(CosDictKnown(Get(Catalog(target), "Dests"), ASAtomFromString("Intro.004")));
  // The next serial, 0x8000, reads as -32768: the tree's new name starts at -4.
  EXPECT_TRUE(TreeHas(target, "Intro.-04"));
}

TEST_F(InsertDestsTest, WhenEveryNumberedNameIsTakenTheInsertionFailsAndTakesItsPagesOut) {
  PDDoc target = Fixture("dests_target.pdf");
  PDDoc source = Fixture("dests.pdf");
  ASSERT_EQ(RaisedBy([&] {
              const CosObj dests = Get(Catalog(target), "Dests");
              // Takes "Intro.000" to "Intro.099" in the dictionary. The values are plain integers
              // because only the keys matter for a clash.
              for (int i = 0; i < 100; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "Intro.%03d", i);
                CosDictPut(dests, ASAtomFromString(name),
                           CosNewInteger(PDDocGetCosDoc(target), 0, i));
              }
            }),
            0u);
  ASThreadSetSerialCounter(0);
  EXPECT_EQ(Insert(target, -2, source, 0, 0, kPDInsertWholeDocument), kASErrBadParm);
  // The target is back to its single page, unlike after a failed outline copy, where the pages
  // stay.
  EXPECT_EQ(PDDocGetNumPages(target), 1);
}

TEST_F(InsertDestsTest, ATargetWithoutDestsTakesTheSourcesWholeDictionary) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("dests.pdf");
  ASSERT_EQ(Insert(target, -1, source, 0, 0, kPDInsertWholeDocument), 0u);
  const CosObj dests = Get(Catalog(target), "Dests");
  EXPECT_TRUE(CosDictKnown(dests, ASAtomFromString("Intro")));
  EXPECT_EQ(LinkNames(target, 0), "/Intro (Intro) (Other) (Intro) ");
  EXPECT_TRUE(TreeHas(target, "Intro"));
  // The serial is not set in this test, so a missing "Intro.000" alone would not rule out another
  // number; the link names checked above do.
  EXPECT_FALSE(TreeHas(target, "Intro.000"));
}

}  // namespace
}  // namespace insert_test
