// Page moves and page replacement: the order pdftotext reads back, the notifications in order,
// the range checks, inherited attributes that follow a moved page, labels that move with it.
#include "cos/cos_save.h"
#include "document/pd_page_replace.h"
#include "document/tests/page_edit_env.h"

namespace {

using page_edit_test::PageEditTest;
using page_edit_test::PagesPdf;
using page_edit_test::RunCommand;
using page_edit_test::TreeNotice;

// pdfinfo's size and rotation of page k (counted from 1), as "W x H pts, rot R".
std::string PdfInfoPage(const std::string& path, int k) {
  // Asks pdfinfo for one page and picks the values from its size and rot lines; a line ending in
  // "rot:   90" gives 90. If the command prints neither, the answer is just ", rot ".
  const std::string out = RunCommand("pdfinfo -f " + std::to_string(k) + " -l " +
                                     std::to_string(k) + " '" + path + "' 2>/dev/null");
  std::string size, rot;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // The last line may lack its line break; the end of the text then closes it, and the step past
    // it ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t colon = line.find(':');
    // The prefix also fits the line with the number of pages, but that contains neither size nor
    // rot and so changes nothing.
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

// Opens a six-page document for each test and forgets the notices that opening it caused, so the
// tests see only those of the move.
class PageMoveTest : public PageEditTest {
 protected:
  void SetUp() override {
    PageEditTest::SetUp();
    pdf = OpenPdf(PagesPdf(6), "six.pdf");
    ASSERT_NE(pdf, nullptr);
    notices.clear();
  }
  // Puts page index behind page after, where -1 means the front, and answers the raised error
  // code, or 0.
  ASErrorCode Move(ASInt32 after, ASInt32 index) {
    return RaisedBy([&] { PDDocMovePage(pdf, after, index); });
  }

  PDDoc pdf = nullptr;
};

TEST_F(PageMoveTest, MovesForwardAndBackWithTheirNotifications) {
  PDPage held = nullptr;
  ASSERT_EQ(RaisedBy([&] { held = PDDocAcquirePage(pdf, 5); }), 0u);
  notices.clear();
  // Page 5 goes behind page 2 and becomes page 3, while the old pages 3 and 4 each move up by one.
  ASSERT_EQ(Move(2, 5), 0u);
  EXPECT_EQ(PDPageGetNumber(held), 3);  // a held page follows its dictionary
  RaisedBy([&] { PDPageRelease(held); });
  EXPECT_EQ(Order(Save(pdf, "a.pdf"), 6), "0 1 2 5 3 4");
  // The range 3-5 runs from the page's new index to its old one, since no index outside it
  // changes. The closing 0 in notice 20 is the error code, and the modified notice comes last.
  EXPECT_EQ(notices,
            (std::vector<TreeNotice>{
                {19, "2,5,5"}, {20, "2,5,5,0"}, {24, "3:3-5:0"}, {0, "words 3:3,5,0"}, {25, ""}}));
  notices.clear();

  PDDoc other = OpenPdf(PagesPdf(6), "other.pdf");
  // Taking page 2 out shifts the target down, so the notice after the move reports 4 where the
  // caller gave 5. The page ends at index 5, and indices 2 to 5 are reported as changed.
  ASSERT_EQ(RaisedBy([&] { PDDocMovePage(other, 5, 2); }), 0u);
  EXPECT_EQ(Order(Save(other, "b.pdf"), 6), "0 1 3 4 5 2");
  EXPECT_EQ(Of(20), (std::vector<std::string>{"4,2,2,0"}));
  EXPECT_EQ(Of(24), (std::vector<std::string>{"3:2-5:0"}));
}

TEST_F(PageMoveTest, MovingToTheFrontAndOntoItselfKeepsTheRest) {
  ASSERT_EQ(Move(-1, 3), 0u);
  ASSERT_EQ(Move(2, 2), 0u);  // after itself: nowhere else
  EXPECT_EQ(Order(Save(pdf, "front.pdf"), 6), "3 0 1 2 4 5");
  // Moving page 3 to the front changes indices 0 to 3. Moving a page behind itself keeps the order
  // but is still reported, with a range of one page.
  EXPECT_EQ(Of(24), (std::vector<std::string>{"3:0-3:0", "3:2-2:0"}));
}

TEST_F(PageMoveTest, PermissionAndRangesAreCheckedBeforeAnyNotice) {
  perm_test::FakeSecurity fake;
  // Denies the move, so the call must fail before the first notice and leave the page order as it
  // was.
  fake.answers[{2, 18}] = kPermDenied;
  Secure(pdf, &fake);
  EXPECT_EQ(Move(2, 5), 0x40030028u);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(Order(Save(pdf, "same.pdf"), 6), "0 1 2 3 4 5");

  // A second document without the denying security lets the calls get as far as the range checks.
  PDDoc open = OpenPdf(PagesPdf(6), "open.pdf");
  // With six pages the target may be -1 to 5 and the page 0 to 5. Each pair breaks one of the four
  // limits by one.
  const std::pair<ASInt32, ASInt32> bad[] = {{6, 1}, {-2, 1}, {1, 6}, {1, -1}};
  for (const auto& [after, index] : bad)
    EXPECT_EQ(RaisedBy([&, after = after, index = index] { PDDocMovePage(open, after, index); }), 0x40000003u);
  EXPECT_TRUE(notices.empty());
}

TEST_F(PageMoveTest, APageLeavingARotatedNodeKeepsItsRotationAndBox) {
  // Pages 1 and 2 lie under a node with a rotation of 90 and a box of 300 x 400, pages 0 and 3
  // directly under the root with 612 x 792.
  PDDoc nested = OpenPdf(PagesPdf(4, 1, 3), "nested.pdf");
  ASSERT_NE(nested, nullptr);
  // Page 1 goes behind page 3 and thereby under the root. It only inherited its rotation and box,
  // so without a copy of its own it would turn into an upright 612 x 792 page.
  ASSERT_EQ(RaisedBy([&] { PDDocMovePage(nested, 3, 1); }), 0u);
  const std::string saved = Save(nested, "moved.pdf");
  EXPECT_EQ(Order(saved, 4), "0 2 3 1");
  EXPECT_EQ(PdfInfoPage(saved, 4), "300 x 400 pts, rot 90");
  // The pages that stayed, and the one that went to the root, read as before.
  EXPECT_EQ(PdfInfoPage(saved, 1), "612 x 792 pts (letter), rot 0");
  // This is the old page 2, which still inherits from the rotated node.
  EXPECT_EQ(PdfInfoPage(saved, 2), "300 x 400 pts, rot 90");
}

TEST_F(PageMoveTest, LabelsFollowWithTheCallersInsertAfter) {
  // SetTree takes no document, so the fixture's doc and cos must point at this one first.
  doc = pdf;
  cos = PDDocGetCosDoc(pdf);
  // Pages 0 to 2 are labelled 1, 2, 3 and pages 3 to 5 i, ii, iii.
  SetTree({{0, Label("D")}, {3, Label("r")}});
  // Page 1, labelled 2, goes behind page 4 into the roman range and ends at index 4. Its label
  // moves with it, so a decimal range starting at 2 is expected there.
  ASSERT_EQ(Move(4, 1), 0u);
  const std::string saved = Save(pdf, "labels.pdf");
  // Reads the label through qpdf, independently of the library. Sorted keys make the printed text
  // the same on each run.
  const std::string label = RunCommand(
      "python3 -c \"import json,subprocess,sys;"
      "d=json.loads(subprocess.run(['qpdf','--json','--json-key=pages',sys.argv[1]],"
      "capture_output=True,check=True).stdout);"
      "print(json.dumps(d['pages'][4]['label'],sort_keys=True))\" '" +
      saved + "'");
  EXPECT_EQ(label, "{\"/S\": \"/D\", \"/St\": 2}\n");
  EXPECT_EQ(Order(saved, 6), "0 2 3 4 1 5");
}

// Holds a target of four pages showing Page k and a source of three showing Src k, so the text of
// a result tells where each page came from.
class PageReplaceTest : public PageEditTest {
 protected:
  void SetUp() override {
    PageEditTest::SetUp();
    target = OpenPdf(PagesPdf(4), "target.pdf");
    source = OpenPdf(PagesPdf(3, -1, -1, "Src"), "source.pdf");
    ASSERT_NE(target, nullptr);
    ASSERT_NE(source, nullptr);
    notices.clear();
  }
  // The flag value 1 asks for text notes to be merged, the default 0 leaves them out. Without a
  // document in from, the fixture's source is used.
  ASErrorCode Replace(ASInt32 first, ASInt32 firstSource, ASInt32 count, ASUns16 notes = 0,
                      PDDoc from = nullptr) {
    return RaisedBy([&] {
      PDDocReplacePages(target, first, from ? from : source, firstSource, count, notes, nullptr,
                        nullptr, nullptr, nullptr);
    });
  }
  // The original file's bytes with the document's changes appended as an update.
  std::string IncrementalCopy(PDDoc d, const std::string& original, const std::string& name) {
    const std::string full = dir_ + name;
    // An update is appended to the original bytes and relies on their offsets, so the save works
    // on an exact copy, opened for writing without being emptied.
    std::filesystem::copy_file(original, full);
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    ASFile file = nullptr;
    EXPECT_EQ(ASFileSysOpenFile(nullptr, path, kASFileModeRead | kASFileModeWrite, &file), 0);
    EXPECT_EQ(RaisedBy([&] {
                CosDocSaveCore(PDDocGetCosDoc(d), file, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, nullptr);
              }),
              0u);
    // The checks above do not end the function, so the file is closed even when the save has
    // failed.
    if (file) ASFileClose(file);
    return full;
  }
  CosObj PageObj(PDDoc d, ASInt32 index) { return PDDocGetPageObjByNum(d, index); }
  // A new indirect annotation of the document.
  CosObj Annot(PDDoc d, const char* subtype, const char* contents) {
    CosDoc cosDoc = PDDocGetCosDoc(d);
    CosObj annot = CosNewDict(cosDoc, 1);
    CosDictPut(annot, A("Type"), CosNewName(cosDoc, 0, A("Annot")));
    CosDictPut(annot, A("Subtype"), CosNewName(cosDoc, 0, A(subtype)));
    // Without contents the entry is left out altogether; TextOf is meant for annotations that were
    // given some.
    if (contents) CosDictPut(annot, A("Contents"), Str(cosDoc, contents));
    return annot;
  }
  CosObj AnnotsOf(PDDoc d, ASInt32 index, std::initializer_list<CosObj> annots) {
    CosObj array = CosNewArray(PDDocGetCosDoc(d), 1, 4);
    // Inserting at the current length appends, which keeps the order of the list. The array
    // replaces any Annots the page had and is returned so that tests can check its identity.
    for (CosObj a : annots) CosArrayInsert(array, CosArrayLength(array), a);
    CosDictPut(PageObj(d, index), A("Annots"), array);
    return array;
  }
  static std::string TextOf(CosObj annot) {
    ASInt32 n = 0;
    // The length comes from the string object and not from a terminator, so zero bytes would not
    // cut the text short.
    const char* bytes = CosStringValue(CosDictGet(annot, A("Contents")), &n);
    return std::string(bytes, static_cast<size_t>(n));
  }

  PDDoc target = nullptr;
  PDDoc source = nullptr;
};

// qpdf's page list: "page N: O G R" lines and, under each, its content stream lines.
struct QpdfPages {
  // The two lists run in parallel: contents[i] belongs to pages[i].
  std::vector<std::string> pages;
  std::vector<std::string> contents;
};
// Splits the qpdf listing into lines. A page line opens a new entry in both lists, and lines
// indented by four spaces are added to the latest entry; other lines are passed over.
QpdfPages ShowPages(const std::string& path) {
  QpdfPages out;
  const std::string text = RunCommand("qpdf --show-pages '" + path + "' 2>&1");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("page ", 0) == 0) {
      out.pages.push_back(line);
      out.contents.emplace_back();
    } else if (!out.contents.empty() && line.rfind("    ", 0) == 0) {
      // The semicolon keeps the references of a page with several streams apart.
      out.contents.back() += line.substr(4) + ";";
    }
    at = end + 1;
  }
  return out;
}

TEST_F(PageReplaceTest, TargetPagesKeepTheirObjectsAndShowTheSourcesPages) {
  doc = target;
  cos = PDDocGetCosDoc(target);
  SetTree({{0, Label("r")}});
  const CosObj link = Annot(target, "Link", nullptr);
  // Gives page 1 an annotation of its own, to show that replacing the page leaves the target's
  // array in place.
  const CosObj annots = AnnotsOf(target, 1, {link});
  const std::string path = dir_ + "target.pdf";
  // Takes the object numbers from the file on disk, which does not yet have the changes made in
  // memory.
  const QpdfPages before = ShowPages(path);
  ASSERT_EQ(before.pages.size(), 4u);
  notices.clear();

  // Target pages 1 and 2 are to show source pages 0 and 1.
  ASSERT_EQ(Replace(1, 0, 2), 0u);
  // The first font call comes before notice 17 and the second, for pages 1 and 2, after the
  // copying. The old content is dropped page by page between the two replace notices, and each
  // page's contents notices come only after notice 18 has reported success with its last 0.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{0, "fonts 0,-3"},
                                              {17, "1,2,0,1"},
                                              {0, "struct 1,2"},
                                              {0, "dropcontent 1"},
                                              {0, "structrefs 1"},
                                              {0, "dropcontent 2"},
                                              {0, "structrefs 2"},
                                              {0, "oc 0"},
                                              {0, "fonts 1,2"},
                                              {18, "1,2,0,1,0"},
                                              {24, "2:1-2:0"},
                                              {0, "words 2:1,2,0"},
                                              {34, "1"},
                                              {50, "1"},
                                              {34, "2"},
                                              {50, "2"},
                                              {25, ""}}));
  EXPECT_TRUE(CosObjEqual(CosDictGet(PageObj(target, 1), A("Annots")), annots));
  // The labels count by position, so the third page keeps iii although its content is new.
  EXPECT_EQ(LabelOf(2), "iii");

  const std::string updated = IncrementalCopy(target, path, "updated.pdf");
  const QpdfPages after = ShowPages(updated);
  // Equal page lines mean equal object numbers: the page dictionaries were changed in place and
  // not exchanged for new ones.
  EXPECT_EQ(after.pages, before.pages);
  ASSERT_EQ(after.contents.size(), 4u);
  // Pages 0 and 3 lie outside the range and must keep their content streams; the two between them
  // must have new ones.
  EXPECT_EQ(after.contents[0], before.contents[0]);
  EXPECT_NE(after.contents[1], before.contents[1]);
  EXPECT_NE(after.contents[2], before.contents[2]);
  EXPECT_EQ(after.contents[3], before.contents[3]);
  // The source pages inherit their font; their copies keep it, so their text still reads.
  EXPECT_EQ(Order(updated, 4), "0 Src 0 Src 1 3");
  // An exit status of 0 means that qpdf found neither errors nor warnings.
  EXPECT_EQ(RunCommand("qpdf --check '" + updated + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(PageReplaceTest, CountAllReplacesToTheEnd) {
  // A count of -3 stands for all remaining pages: from page 1 of four that makes three, just as
  // many as the source has.
  ASSERT_EQ(Replace(1, 0, -3), 0u);
  EXPECT_EQ(Of(17), (std::vector<std::string>{"1,3,0,2"}));
  // Order strips only the word Page, so replaced pages keep their Src in the result.
  EXPECT_EQ(Order(Save(target, "all.pdf"), 4), "0 Src 0 Src 1 Src 2");
}

TEST_F(PageReplaceTest, BadRangesAndNewerSourcesAreRefusedBeforeAnyNotice) {
  perm_test::FakeSecurity fake;
  // Moves are refused through the pair 2, 18 and replacements through 2, 17, so each edit has a
  // permission of its own.
  fake.answers[{2, 17}] = kPermDenied;
  Secure(target, &fake);
  EXPECT_EQ(Replace(0, 0, 1), 0x40030028u);
  EXPECT_EQ(Order(Save(target, "same.pdf"), 4), "0 1 2 3");

  // A second target without the denying security, so that the range and version checks are
  // reached.
  PDDoc other = OpenPdf(PagesPdf(4), "other.pdf");
  // In turn: a count of zero, a range past the target's four pages, a target start below 0, a
  // range past the source's three pages, a source start below 0, and a negative count that does
  // not mean all.
  const std::tuple<ASInt32, ASInt32, ASInt32> bad[] = {{1, 0, 0}, {3, 0, 2},  {-1, 0, 1},
                                                       {0, 2, 2}, {0, -1, 1}, {0, 0, -2}};
  for (const auto& [first, firstSource, count] : bad)
    EXPECT_EQ(RaisedBy([&, first = first, firstSource = firstSource, count = count] {
                PDDocReplacePages(other, first, source, firstSource, count, 0, nullptr, nullptr,
                                  nullptr, nullptr);
              }),
              0x40000003u);
  std::string text = PagesPdf(3, -1, -1, "Src");
  // Eight bytes replace eight, so the offsets in the file stay right and only the version changes.
  text.replace(0, 8, "%PDF-2.0");
  PDDoc newer = OpenPdf(text, "newer.pdf");
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(RaisedBy([&] {
              PDDocReplacePages(other, 0, newer, 0, 1, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0x4003002Fu);
  // Covers the refusals by permission, by range and by version together, as the list was not
  // cleared in between.
  EXPECT_TRUE(notices.empty());
}

TEST_F(PageReplaceTest, TextNotesMergeOnlyWhenAskedAndNotTwice) {
  const CosObj mine = Annot(target, "Text", "same words");
  const CosObj targetAnnots = AnnotsOf(target, 0, {mine});
  AnnotsOf(target, 1, {Annot(target, "Text", "kept")});
  // Has the same words as the target's own note, so merging must skip it.
  const CosObj twin = Annot(source, "Text", "same words");
  const CosObj fresh = Annot(source, "Text", "new words");
  const CosObj popup = Annot(source, "Popup", nullptr);
  // The note and its popup refer to each other and the note to its page; all three links must lead
  // to target objects after the merge.
  CosDictPut(fresh, A("Popup"), popup);
  CosDictPut(popup, A("Parent"), fresh);
  CosDictPut(fresh, A("P"), PageObj(source, 0));
  // The Link is there to show that only text notes are taken over, together with their popups.
  AnnotsOf(source, 0, {twin, fresh, Annot(source, "Link", nullptr)});
  AnnotsOf(source, 1, {Annot(source, "Text", "left behind")});

  ASSERT_EQ(Replace(1, 1, 1), 0u);  // without the flag the page's notes stay as they are
  EXPECT_EQ(CosArrayLength(CosDictGet(PageObj(target, 1), A("Annots"))), 1);

  ASSERT_EQ(Replace(0, 0, 1, 1), 0u);
  const CosObj merged = CosDictGet(PageObj(target, 0), A("Annots"));
  // The merge adds to the page's existing array instead of putting a new one in its place.
  EXPECT_TRUE(CosObjEqual(merged, targetAnnots));
  // One old note, plus the new note and its popup; the twin and the link add nothing.
  ASSERT_EQ(CosArrayLength(merged), 3);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(merged, 0), mine));
  // The popup is put in ahead of the note it belongs to.
  const CosObj newPopup = CosArrayGet(merged, 1);
  const CosObj newNote = CosArrayGet(merged, 2);
  EXPECT_EQ(CosNameValue(CosDictGet(newPopup, A("Subtype"))), A("Popup"));
  EXPECT_EQ(TextOf(newNote), "new words");
  EXPECT_FALSE(CosObjEqual(newNote, fresh));  // a copy in the target
  EXPECT_TRUE(CosObjEqual(CosDictGet(newNote, A("Popup")), newPopup));
  EXPECT_TRUE(CosObjEqual(CosDictGet(newNote, A("P")), PageObj(target, 0)));

  // A page without Annots gets a new array only when a note comes.
  AnnotsOf(source, 2, {Annot(source, "Text", "third")});
  // Makes sure that the page starts without the entry; otherwise the array found below could be an
  // old one.
  ASSERT_FALSE(CosDictKnown(PageObj(target, 2), A("Annots")));
  ASSERT_EQ(Replace(2, 2, 1, 1), 0u);
  const CosObj made = CosDictGet(PageObj(target, 2), A("Annots"));
  ASSERT_EQ(CosObjGetType(made), CosArray);
  EXPECT_TRUE(CosObjIsIndirect(made));
  EXPECT_EQ(CosArrayLength(made), 1);
}

TEST_F(PageReplaceTest, FormerContentsGoOnlyWhenNoOtherPageShowsThem) {
  const CosObj shared = CosDictGet(PageObj(target, 0), A("Contents"));
  // Pages 0 and 1 now show the same stream, while the stream of page 2 has no other user.
  CosDictPut(PageObj(target, 1), A("Contents"), shared);
  const CosObj own = CosDictGet(PageObj(target, 2), A("Contents"));
  ASSERT_EQ(Replace(0, 0, 1), 0u);
  ASSERT_EQ(Replace(2, 1, 1), 0u);
  // The handles were taken before the replacements and show what became of the old streams. The
  // shared one must survive because page 1 still shows it; the other is no longer a stream.
  EXPECT_EQ(CosObjGetType(shared), CosStream);
  EXPECT_NE(CosObjGetType(own), CosStream);
  // Page 1 reads 0 because it shows the stream that once belonged to page 0 as well.
  EXPECT_EQ(Order(Save(target, "shared.pdf"), 4), "Src 0 0 Src 1 3");
}

}  // namespace
