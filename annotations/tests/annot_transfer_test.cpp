// Annotation transfer: export to FDF (all or a selection), import from FDF and from another
// document, with the copies' reply links, pop-ups, page numbers, filters, handlers and
// permissions; the FDF document and the import target checked with qpdf. Also the lookups the
// document and imaging layers reach through the annotation layer's tables: an attachment found by
// its annotation's NM, and structure placement passing over a reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "annotations/pd_annot_entries.h"
#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_page_annot_review.h"
#include "annotations/pd_page_annots.h"
#include "annotations/tests/annot_fixture_env.h"
#include "cos/cos_document.h"
#include "cos/cos_save.h"
#include "document/pd_doc.h"
#include "document/pd_doc_save.h"
#include "document/pd_embedded_file.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "frame/tables/frame_tables.h"
#include "imaging/ip_struct_placement.h"
#include "imaging/per_page_cache.h"
#include "imaging/point_set.h"
#include "support/core/as_thread.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// Bodies are objects 3, 4, ...; "@i" in a body stands for page i. Page lists hold the Annots
// elements as written.
const char kFixtures[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
out = sys.argv[1]
ID = b" /ID [<0102030405060708090a0b0c0d0e0f10> <a1a2a3a4a5a6a7a8a9aaabacadaeafb0>]"
def doc(name, bodies, pages, catalog=b""):
    first = 3 + len(bodies)
    numbers = [first + 1 + 2 * i for i in range(len(pages))]
    def fill(body):
        for i, n in enumerate(numbers):
            body = body.replace(b"@%d" % i, b"%d 0 R" % n)
        return body
    fields = [b"/Annots [%s]" % b" ".join(p) if p else b"" for p in pages]
    data = pdfgen.build_shared_pdf([fill(b) for b in bodies],
        [{"width": 200, "height": 200, "fields": f} for f in fields], catalog_entries=catalog)
    open(out + "/" + name, "wb").write(data.replace(b"/Root 1 0 R", b"/Root 1 0 R" + ID))
def annot(subtype, page, extra=b""):
    return b"<< /Type /Annot /Subtype /%s /Rect [0 0 10 10] /P @%d %s >>" % (subtype, page, extra)
doc("transfer.pdf", [
    annot(b"Text", 0, b"/IRT 4 0 R /NM (r1) /Contents (reply)"),             # 3 R
    annot(b"Text", 0, b"/NM (t1) /Popup 5 0 R /AP << /N 9 0 R >>"),          # 4 T1
    annot(b"Popup", 0, b"/Parent 4 0 R"),                                     # 5 its pop-up
    annot(b"Widget", 0, b"/FT /Tx /T (f)"), annot(b"Link", 0),                # 6, 7
    annot(b"Square", 1, b"/NM (t2)"),                                         # 8 T2
    b"<< /Length 3 >>\nstream\nq Q\nendstream",                              # 9
], [[b"3 0 R", b"17", b"4 0 R", b"5 0 R", b"6 0 R", b"7 0 R"], [b"8 0 R"]])
doc("empty.pdf", [], [[]])
doc("target.pdf", [], [[], []])
doc("three.pdf", [], [[], [], []])
doc("five.pdf", [annot(b"Text", i, b"/NM (p%d)" % i) for i in range(5)],
    [[b"%d 0 R" % (3 + i)] for i in range(5)])
doc("lookups.pdf", [
    b"<< /Type /StructTreeRoot /K [4 0 R] >>",                               # 3
    b"<< /Type /StructElem /S /P /P 3 0 R /Pg @0 >>",                        # 4
    annot(b"Text", 0, b"/IRT 6 0 R"), annot(b"Text", 0, b"/NM (r)"),         # 5 X, 6 R
    annot(b"FileAttachment", 0, b"/NM (note) /FS 8 0 R"),                    # 7
    b"<< /Type /Filespec /F (a.txt) /EF << /F 9 0 R >> >>",                  # 8
    b"<< /Type /EmbeddedFile /Length 5 >>\nstream\nhello\nendstream",        # 9
], [[b"5 0 R", b"6 0 R", b"7 0 R"]], catalog=b"/StructTreeRoot 3 0 R")
)py";

// Expects a string object and does not check for it, so callers that may meet another type test it
// first, as Named does. The explicit length keeps binary values such as document IDs whole.
std::string String(CosObj value) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  return std::string(bytes, static_cast<size_t>(length));
}

// Notices 61, 62, 63 and 73 in the order heard.
std::vector<int>* gTransferNotices = nullptr;
// The four callbacks are plain functions registered with null data, so they reach the running test
// through the global pointer. SetUp must set it before registering them.
void Heard61(PDDoc, void*) { gTransferNotices->push_back(61); }
void Heard62(PDDoc, void*) { gTransferNotices->push_back(62); }
void Heard63(PDDoc, void*) { gTransferNotices->push_back(63); }
void Heard73(PDDoc, void*) { gTransferNotices->push_back(73); }

// A permission handler that withholds one (object, operation) pair.
ASInt32 gDeniedOp = -1;
// Only the annotation object type is refused. With the operation set to kPermOpImport, the pair
// (annotation, import) is denied, while the same operation on any other object type is granted.
ASInt16 DenyOne(PDDoc, ASInt32 objType, ASInt32 operation, CosObj, void*) {
  return objType == kPermObjAnnot && operation == gDeniedOp ? kPermDenied : kPermGranted;
}

// Fixture that opens documents from the generated files and owns what the tests acquire. Open,
// Page and Export record their results in docs_, pages_ and fdfs_, and TearDown releases them from
// there. An FDF document obtained in any other way must be pushed onto fdfs_ by the test itself.
class AnnotTransferTest : public AnnotFixtureTest<kFixtures> {
 protected:
  void SetUp() override {
    AnnotFixtureTest::SetUp();
    gTransferNotices = &notices_;
    ASSERT_EQ(RaisedBy([&] {
                // The registry is in place before a test registers a permission handler, and
                // TearDown frees it only after the documents are closed.
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                Notify_RegisterProc(61, this, NotifyProcOf(Heard61), nullptr);
                Notify_RegisterProc(62, this, NotifyProcOf(Heard62), nullptr);
                Notify_RegisterProc(63, this, NotifyProcOf(Heard63), nullptr);
                Notify_RegisterProc(73, this, NotifyProcOf(Heard73), nullptr);
              }),
              0u);
  }
  // Pages go before the documents they belong to, and the security registry goes after both. The
  // notice pointer is cleared only then, because the callbacks write through it and closing
  // happens while they are still registered.
  void TearDown() override {
    for (PDPage page : pages_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    for (CosDoc fdf : fdfs_) EXPECT_EQ(RaisedBy([&] { CosDocClose(fdf); }), 0u);
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    RaisedBy([] { PDSecurityRegistryFreeA(); });
    gTransferNotices = nullptr;
    AnnotFixtureTest::TearDown();
  }

  PDDoc Open(const char* name) {
    PDDoc doc = OpenFixture(name);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // Each call acquires the page again and records it again, so a page asked for twice is also
  // released twice.
  PDPage Page(PDDoc doc, ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, index); }), 0u);
    if (page) pages_.push_back(page);
    return page;
  }
  static CosObj Obj(PDDoc doc, ASUns32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }
  // A null result is not recorded, so TearDown closes only documents that exist. The count pointer
  // and filter go straight to the export.
  CosDoc Export(PDDoc doc, ASInt32* count, PDDocWillExportAnnotProc filter = nullptr) {
    CosDoc fdf = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                fdf = PDDocExportAnnotsToFDF(doc, 0, 0, nullptr, nullptr, filter, count);
              }),
              0u);
    if (fdf) fdfs_.push_back(fdf);
    return fdf;
  }
  static CosObj FDFAnnots(CosDoc fdf) {
    return CosDictGet(CosDictGet(CosDocGetRoot(fdf), A("FDF")), A("Annots"));
  }
  // The subtype of each element, with its NM when it has one ("Text:t1").
  static std::vector<std::string> Describe(CosObj annots) {
    std::vector<std::string> out;
    // Anything but an array, including a missing Annots entry, gives an empty list. A page without
    // annotations can therefore be compared in the same way as a full one.
    if (CosObjGetType(annots) != CosArray) return out;
    for (ASInt32 i = 0; i < CosArrayLength(annots); ++i) {
      const CosObj annot = CosArrayGet(annots, i);
      std::string text = ASAtomGetString(PDAnnotDictGetSubtypeAtom(annot));
      if (CosDictKnown(annot, A("NM"))) text += ":" + String(CosDictGet(annot, A("NM")));
      out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> PageAnnots(PDDoc doc, ASInt32 index) {
    PDPage page = Page(doc, index);
    return Describe(CosDictGet(PDPageGetCosObj(page), A("Annots")));
  }
  ASInt32 ImportFDF(PDDoc target, CosDoc fdf, PDDocWillImportAnnotProc filter = nullptr) {
    // The count starts at -1, which no successful import returns here, so an import that raises
    // can't pass for one that placed nothing.
    ASInt32 count = -1;
    EXPECT_EQ(RaisedBy([&] {
                count = PDDocImportAnnotsFromFDF(target, fdf, 0, 0, 0, nullptr, nullptr, filter);
              }),
              0u);
    return count;
  }
  // Saves the document in full and answers the path.
  std::string Save(CosDoc doc, const char* name, const char* header = nullptr) {
    const std::string full = (Folder() / name).string();
    ASPathName path = ASFileSysCreatePathName(nullptr, A("Cstring"), full.c_str(), nullptr);
    EXPECT_EQ(RaisedBy([&] {
                ASFile file = nullptr;
                // ASSERT_EQ can only be used where the enclosing function returns void. The lambda
                // does, while Save itself returns a string.
                ASSERT_EQ(ASFileSysOpenFile(nullptr, path, kASFileModeWrite | kASFileModeCreate,
                                            &file),
                          0u);
                CosDocSaveParamsRec params{};
                params.size = sizeof params;
                params.header = header;
                CosDocSaveToFile(doc, file, kCosSaveFull, &params);
                // The file is closed before the path is returned, since the tests hand that path
                // to another process.
                ASFileClose(file);
              }),
              0u);
    ASFileSysReleasePathName(nullptr, path);
    return full;
  }

  std::vector<int> notices_;
  std::vector<PDDoc> docs_;
  std::vector<PDPage> pages_;
  std::vector<CosDoc> fdfs_;
};

TEST_F(AnnotTransferTest, AnEmptyDocumentExportsAnEmptyListWithItsID) {
  PDDoc doc = Open("empty.pdf");
  // Starting at -1 shows that the export wrote the 0 itself.
  ASInt32 count = -1;
  CosDoc fdf = Export(doc, &count);
  ASSERT_NE(fdf, nullptr);
  EXPECT_EQ(count, 0);
  const CosObj annots = FDFAnnots(fdf);
  ASSERT_EQ(CosObjGetType(annots), CosArray);
  EXPECT_EQ(CosArrayLength(annots), 0);
  // The FDF dictionary carries the source document's two ID strings, here 16 bytes each. They are
  // compared as raw bytes, and both must be flagged to be written in hexadecimal.
  const CosObj id = CosDictGet(CosDictGet(CosDocGetRoot(fdf), A("FDF")), A("ID"));
  ASSERT_EQ(CosArrayLength(id), 2);
  for (ASInt32 i = 0; i < 2; ++i) {
    ASUns8 bytes[64];
    const ASInt32 length = PDDocGetID(doc, i, bytes, sizeof bytes);
    ASSERT_EQ(length, 16);
    EXPECT_EQ(String(CosArrayGet(id, i)), std::string(reinterpret_cast<char*>(bytes), 16));
    EXPECT_TRUE(CosStringGetHexFlag(CosArrayGet(id, i)));
  }
  // An export sends 61 at its start and 63 at its end, even with nothing to copy. The import's
  // numbers, 62 and 73, must not appear.
  EXPECT_EQ(notices_, (std::vector<int>{61, 63}));
}

TEST_F(AnnotTransferTest, ExportTakesWhatTravelsPastElementsThatAreNoAnnotations) {
  PDDoc doc = Open("transfer.pdf");
  ASInt32 count = -1;
  CosDoc fdf = Export(doc, &count);
  ASSERT_NE(fdf, nullptr);
  // Widget and Link stay; the pop-up follows its annotation; the integer in page 0's list does
  // not end the walk, so T1 and page 1's T2 still travel.
  const CosObj annots = FDFAnnots(fdf);
  // Page 0 lists a reply, an integer, T1, its pop-up, a widget and a link, and page 1 lists T2.
  // Four of these travel, in page order and then list order.
  EXPECT_EQ(Describe(annots),
            (std::vector<std::string>{"Text:r1", "Text:t1", "Popup", "Square:t2"}));
  EXPECT_EQ(count, 4);
  const CosObj reply = CosArrayGet(annots, 0), t1 = CosArrayGet(annots, 1);
  const CosObj popup = CosArrayGet(annots, 2), t2 = CosArrayGet(annots, 3);
  // A reply's reference to its parent is replaced by the parent's NM as a string. The source has
  // IRT pointing at object 4, whose NM is t1, so the copy holds "t1" and needs no object of the
  // source document.
  EXPECT_EQ(CosObjGetType(CosDictGet(reply, A("IRT"))), CosString);
  EXPECT_EQ(String(CosDictGet(reply, A("IRT"))), "t1");
  EXPECT_FALSE(CosDictKnown(t1, A("AP"))) << "appearances stay behind";
  // Unlike IRT, the link between annotation and pop-up stays a reference, and it must point at the
  // new copies in both directions.
  EXPECT_TRUE(CosObjEqual(CosDictGet(t1, A("Popup")), popup));
  EXPECT_TRUE(CosObjEqual(CosDictGet(popup, A("Parent")), t1));
  // Page is the zero-based index of the source page. The import reads it to choose the target
  // page.
  EXPECT_EQ(CosIntegerValue(CosDictGet(t1, A("Page"))), 0);
  EXPECT_EQ(CosIntegerValue(CosDictGet(t2, A("Page"))), 1);
  // A copy that still belonged to the source would become invalid once that document closed, so
  // the owner of each one is checked.
  for (ASInt32 i = 0; i < 4; ++i)
    EXPECT_EQ(CosObjGetDoc(CosArrayGet(annots, i)), fdf) << "nothing of the source is held";

  // The FDF document written by a full save, read by qpdf.
  const std::string path = Save(fdf, "out.fdf");
  // qpdf shows a reference as a string, so the script looks FDF up only when it is one and
  // otherwise takes the dictionary as written.
  const char kCheck[] = R"(import json, subprocess, sys
data = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf", sys.argv[1]]))
objects = data["qpdf"][1]
trailer = objects["trailer"]["value"]
root = objects["obj:" + trailer["/Root"]]["value"]
fdf = root["/FDF"]
fdf = objects["obj:" + fdf]["value"] if isinstance(fdf, str) else fdf
annots = fdf["/Annots"]
ids = fdf["/ID"]
print(len(annots), ids[0], ids[1])
)";
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kCheck, path}, "", &out), 0) << out;
  // The b: prefix is how qpdf marks a string as plain bytes. The two values are the IDs given to
  // the fixture, so they survive both the export and the save.
  EXPECT_EQ(out, "4 b:0102030405060708090a0b0c0d0e0f10 b:a1a2a3a4a5a6a7a8a9aaabacadaeafb0\n");
}

TEST_F(AnnotTransferTest, TheSelectionExportTakesTheChosenAnnotationsOnly) {
  PDDoc doc = Open("transfer.pdf");
  std::vector<CosObj> page1 = {Obj(doc, 8)};
  // The selection has one record per page, found by page index. Record 0 stays zeroed and so
  // chooses nothing on page 0, while record 1 holds one annotation. It points into page1, so that
  // vector must outlive the export call.
  std::vector<AnnotSelectionRec> selection(2);
  selection[1] = {1, page1.data()};
  ASInt32 count = -1;
  CosDoc fdf = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              fdf = PDDocExportSomeAnnotsToFDF(doc, 0, 0, nullptr, nullptr, nullptr,
                                               selection.data(), &count);
            }),
            0u);
  fdfs_.push_back(fdf);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Describe(FDFAnnots(fdf)), (std::vector<std::string>{"Square:t2"}));
  // The number is the page's index in the document and not its place among the chosen pages.
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosArrayGet(FDFAnnots(fdf), 0), A("Page"))), 1);
}

// Counts the document's indirect dictionaries whose NM is the name.
int Named(CosDoc doc, const std::string& name) {
  struct Seek {
    std::string name;
    int found = 0;
  } seek{name};
  CosDocEnumIndirect(
      doc,
      [](CosObj obj, CosObj, void* data) -> ASBool {
        auto* s = static_cast<Seek*>(data);
        if (CosObjGetType(obj) == CosDict && CosObjGetType(CosDictGet(obj, A("NM"))) == CosString &&
            String(CosDictGet(obj, A("NM"))) == s->name)
          ++s->found;
        // A nonzero answer continues the walk. Stopping at the first match would hide duplicates.
        return 1;
      },
      &seek);
  return seek.found;
}

// Decides by the source annotation and refuses only the one named t1. An annotation without a
// name, such as the pop-up, is let through here, so its absence from the result has to come from
// its parent being refused.
ASBool RefuseT1(PDDoc, PDPage, PDAnnot source, PDAnnot) {
  return !(CosObjGetType(CosDictGet(source, A("NM"))) == CosString &&
           String(CosDictGet(source, A("NM"))) == "t1");
}
CosObj gCaught = CosNewNull();
bool gCaughtOne = false;
// Keeps the latest copy, so after a failed export the test still holds an object from the document
// that was being built.
ASBool CatchCopy(PDDoc, PDPage, PDAnnot, PDAnnot copy) {
  gCaught = copy;
  gCaughtOne = true;
  return true;
}

TEST_F(AnnotTransferTest, ARefusedCopyLeavesNoObjectInTheTargetAndAFailedExportClosesIt) {
  PDDoc doc = Open("transfer.pdf");
  ASInt32 count = -1;
  CosDoc fdf = Export(doc, &count, &RefuseT1);
  ASSERT_NE(fdf, nullptr);
  // The reply stays although its parent was refused: refusing an annotation takes its pop-up
  // along, not its replies.
  EXPECT_EQ(Describe(FDFAnnots(fdf)), (std::vector<std::string>{"Text:r1", "Square:t2"}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Named(fdf, "t1"), 0) << "the refused copy is gone";
  // The pop-up has no NM, so Named can't find it. It is counted by subtype instead, again over all
  // indirect objects.
  int popups = 0;
  CosDocEnumIndirect(
      fdf,
      [](CosObj obj, CosObj, void* data) -> ASBool {
        if (CosObjGetType(obj) == CosDict && PDAnnotDictGetSubtypeAtom(obj) == A("Popup"))
          ++*static_cast<int*>(data);
        return 1;
      },
      &popups);
  EXPECT_EQ(popups, 0) << "and its pop-up copy with it";

  // Progress that fails on entering the second page: the export fails after its first copies,
  // the FDF document holding them is closed, and no did-copy notice goes out.
  static std::vector<std::string> heard;
  heard.clear();
  ASProgressMonitorRec progress{};
  progress.size = sizeof progress;
  progress.beginOperation = [](void*) { heard.push_back("begin"); };
  progress.endOperation = [](void*) { heard.push_back("end"); };
  progress.setDuration = [](ASInt32 value, void*) {
    heard.push_back("duration " + std::to_string(value));
  };
  progress.setCurrValue = [](ASInt32 value, void*) {
    heard.push_back("value " + std::to_string(value));
    // Progress reports the page index, so value 0 lets the first page be copied and value 1 raises
    // on entering the second. That leaves copies already made in the FDF document when the export
    // fails.
    if (value == 1) ASRaise(kASErrBadParm);
  };
  notices_.clear();
  gCaughtOne = false;
  CosDoc none = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              none = PDDocExportAnnotsToFDF(doc, 0, 0, &progress, nullptr, &CatchCopy, nullptr);
            }),
            kASErrBadParm);
  EXPECT_EQ(none, nullptr);
  ASSERT_TRUE(gCaughtOne) << "the first page's annotations were copied";
  // Touching an object of a closed document raises, so an error here shows that the half-filled
  // FDF document was closed and not leaked.
  EXPECT_NE(RaisedBy([] { CosObjGetType(gCaught); }), 0u) << "their document is closed";
  // The 63 is sent only by an export that succeeds, so listeners can't count on one for each 61.
  EXPECT_EQ(notices_, (std::vector<int>{61}));
  // The duration is 2147483647, the largest 32-bit integer, and not the number of pages. The end
  // is still reported after the failure, so a progress display can close.
  EXPECT_EQ(heard, (std::vector<std::string>{"begin", "duration 2147483647", "value 0", "value 1",
                                             "end"}));
}

TEST_F(AnnotTransferTest, ImportPlacesPopupsFirstLinksRepliesByNameAndReplacesByName) {
  PDDoc source = Open("transfer.pdf");
  ASInt32 count = -1;
  CosDoc fdf = Export(source, &count);
  PDDoc target = Open("target.pdf");
  // Drops the 61 and 63 sent by the export above, leaving only the import's notices to compare.
  notices_.clear();
  // The count includes the pop-up: three annotations land on page 0 and one on page 1.
  EXPECT_EQ(ImportFDF(target, fdf), 4);
  EXPECT_EQ(notices_, (std::vector<int>{62, 73}));
  // The reply came before its parent, the pop-up before its parent.
  EXPECT_EQ(PageAnnots(target, 0), (std::vector<std::string>{"Text:r1", "Popup", "Text:t1"}));
  EXPECT_EQ(PageAnnots(target, 1), (std::vector<std::string>{"Square:t2"}));
  PDPage page = Page(target, 0);
  const CosObj annots = CosDictGet(PDPageGetCosObj(page), A("Annots"));
  const CosObj reply = CosArrayGet(annots, 0), parent = CosArrayGet(annots, 2);
  // The string "t1" has become a reference to the placed parent. In the FDF list the reply comes
  // before that parent, so the link can't be settled when the reply itself is placed.
  EXPECT_TRUE(CosObjEqual(CosDictGet(reply, A("IRT")), parent)) << "linked by name";
  EXPECT_TRUE(CosObjEqual(PDPageAnnotGetParent(page, reply), parent));
  EXPECT_EQ(PDPageAnnotCountReplies(page, parent), 1);
  // Page only carries the target index in FDF and is removed once the annotation is placed. P then
  // points at the real page.
  EXPECT_FALSE(CosDictKnown(parent, A("Page")));
  EXPECT_TRUE(CosObjEqual(CosDictGet(parent, A("P")), PDPageGetCosObj(page)));

  // A second import: each arrival drives out the earlier annotation of its name with its pop-up.
  EXPECT_EQ(ImportFDF(target, fdf), 4);
  // The pop-up has no name to match by, so it has to leave together with the old t1. Otherwise the
  // page would now list two pop-ups and four annotations.
  EXPECT_EQ(PageAnnots(target, 0), (std::vector<std::string>{"Text:r1", "Popup", "Text:t1"}));
  EXPECT_EQ(PageAnnots(target, 1), (std::vector<std::string>{"Square:t2"}));
  // The list is fetched again because the earlier reply and parent handles name annotations that
  // the second import replaced. The new reply must point at the new parent, not at the one driven
  // out.
  const CosObj now = CosDictGet(PDPageGetCosObj(page), A("Annots"));
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosArrayGet(now, 0), A("IRT")), CosArrayGet(now, 2)));

  // Saved, the target passes qpdf's check and its reply names its parent by reference.
  const std::string path = Save(PDDocGetCosDoc(target), "imported.pdf");
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", path}, "", &out), 0) << out;
  // The script gathers the annotations listed on each page, finds the reply by its name and
  // follows its IRT. It then asks qpdf for that object alone and compares the two answers.
  const char kCheck[] = R"(import json, subprocess, sys
data = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf", sys.argv[1]]))
objects = data["qpdf"][1]
def body(ref):
    return objects["obj:" + ref]["value"]
def annots(page):
    list_ = page.get("/Annots", [])
    return body(list_) if isinstance(list_, str) else list_
on_pages = [a for v in objects.values() if isinstance(v, dict) and isinstance(v.get("value"), dict)
            and v["value"].get("/Type") == "/Page" for a in annots(v["value"])]
for ref in on_pages:
    v = body(ref)
    if v.get("/NM") == "u:r1":
        key = "obj:" + ref
        irt = v["/IRT"]
        parent = body(irt)
        one = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf",
            "--json-object=" + key[4:].split()[0], sys.argv[1]]))["qpdf"][1]
        print(irt.endswith(" R"), parent["/NM"], one[key]["value"]["/IRT"] == irt)
)";
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kCheck, path}, "", &out), 0) << out;
  // The first True says that IRT is a reference and no longer a name string, u:t1 is the parent it
  // leads to, and the last True says that both readings of the reply agree.
  EXPECT_EQ(out, "True u:t1 True\n");
}

// The raise comes first, so the false after it is never returned. An annotation that gets placed
// under this filter shows that an error in the filter counts as consent.
ASBool RaisingFilter(PDDoc, PDPage, PDAnnot) {
  ASRaise(kASErrBadParm);
  return false;
}

TEST_F(AnnotTransferTest, FDFPageNumbersOutsideTheTargetAreDroppedAndARaisingFilterLetsIn) {
  PDDoc target = Open("target.pdf");
  // The FDF document is built by hand because it needs page numbers that an export would not
  // write.
  const CosDoc fdf = CosDocCreate(0);
  fdfs_.push_back(fdf);
  const CosObj annots = CosNewArray(fdf, 0, 4);
  // The target has pages 0 and 1. The -1 is never stored, as the first annotation gets no Page
  // entry at all; 7 and 2 lie outside the target; 1 and 0 are valid. So n3 goes to page 1, n4 to
  // page 0, and the count is 2.
  const ASInt32 pages[] = {-1, 7, 2, 1, 0};
  for (ASInt32 i = 0; i < 5; ++i) {
    // The 1 makes each annotation an indirect object, while the values inside it are created
    // direct with 0.
    const CosObj annot = CosNewDict(fdf, 1);
    CosDictPut(annot, A("Subtype"), CosNewNameFromString(fdf, 0, "Square"));
    CosDictPut(annot, A("Rect"), CosNewArray(fdf, 0, 0));
    const std::string name = "n" + std::to_string(i);
    CosDictPut(annot, A("NM"), CosNewString(fdf, 0, name.data(), static_cast<ASInt32>(name.size())));
    if (i != 0) CosDictPut(annot, A("Page"), CosNewInteger(fdf, 0, pages[i]));
    CosArrayPut(annots, i, annot);
  }
  CosArrayPut(annots, 5, CosNewInteger(fdf, 0, 3));  // no annotation at all
  const CosObj dict = CosNewDict(fdf, 0);
  CosDictPut(dict, A("Annots"), annots);
  CosDictPut(CosDocGetRoot(fdf), A("FDF"), dict);
  const ASInt32 before = CosDocGetObjCount(PDDocGetCosDoc(target));
  // The integer at the end of the list is passed over without an error and without being counted.
  EXPECT_EQ(ImportFDF(target, fdf, &RaisingFilter), 2);
  EXPECT_EQ(PageAnnots(target, 0), (std::vector<std::string>{"Square:n4"}));
  EXPECT_EQ(PageAnnots(target, 1), (std::vector<std::string>{"Square:n3"}));
  // The dropped copies were destroyed: only the two placed ones remain as new objects.
  EXPECT_EQ(Named(PDDocGetCosDoc(target), "n0") + Named(PDDocGetCosDoc(target), "n1") +
                Named(PDDocGetCosDoc(target), "n2"),
            0);
  EXPECT_GE(CosDocGetObjCount(PDDocGetCosDoc(target)), before);
}

TEST_F(AnnotTransferTest, CopyingBetweenDocumentsTakesTheCommonPagesAndAsksPermission) {
  PDDoc five = Open("five.pdf");
  PDDoc three = Open("three.pdf");
  notices_.clear();
  ASInt32 count = -1;
  ASSERT_EQ(RaisedBy([&] { count = PDDocImportAnnotsFromDoc(three, five, nullptr, nullptr, nullptr); }),
            0u);
  // The source has five pages and the target three, so only indexes 0 to 2 exist in both. Each
  // brings one annotation, and p3 and p4 stay behind.
  EXPECT_EQ(count, 3);
  for (ASInt32 i = 0; i < 3; ++i)
    EXPECT_EQ(PageAnnots(three, i), (std::vector<std::string>{"Text:p" + std::to_string(i)}));
  // A copy between documents sends the same two notices as an import from FDF.
  EXPECT_EQ(notices_, (std::vector<int>{62, 73}));

  // A target withholding the import: refused before any notice, nothing placed.
  PDPermHandlerRec deny{};
  deny.size = sizeof deny;
  deny.request = &DenyOne;
  // DenyOne compares against this value, so it is set before any import asks the handler.
  gDeniedOp = kPermOpImport;
  PDDoc other = Open("target.pdf");
  ASSERT_EQ(RaisedBy([&] {
              PDRegisterPermHandler(&deny, "TransferDeny", nullptr);
              // The handler is attached to this one document, under the name it was registered
              // with. The source is not affected, so it can still be exported below.
              PDDocAddPermEntry(other, A("TransferDeny"), CosNewDict(PDDocGetCosDoc(other), 0));
            }),
            0u);
  notices_.clear();
  EXPECT_EQ(RaisedBy([&] { PDDocImportAnnotsFromDoc(other, five, nullptr, nullptr, nullptr); }),
            kPDErrAnnotTransferNotPermitted);
  // Exporting sends its own notices, so they are cleared after this call to leave only what the
  // refused import might send.
  CosDoc fdf = Export(five, &count);
  notices_.clear();
  EXPECT_EQ(RaisedBy([&] {
              PDDocImportAnnotsFromFDF(other, fdf, 0, 0, 0, nullptr, nullptr, nullptr);
            }),
            kPDErrAnnotTransferNotPermitted);
  EXPECT_TRUE(notices_.empty());
  // The permission is asked before anything is copied, so a refusal leaves no annotation on the
  // page.
  EXPECT_TRUE(PageAnnots(other, 0).empty());
}

TEST_F(AnnotTransferTest, TheTablesHoldTheExportsBehindTheirChecksAndTheOtherOperations) {
  // No other module answers in the runs taken.
  for (ASUns32 s = 171; s <= 201; ++s) {
    // Selectors 171 to 201 are checked twice: the annotation layer must have an entry for each,
    // and the shared table must return that same entry. A module that claimed one of these numbers
    // would fail the second check.
    EXPECT_NE(PDAnnotCoreToolEntry(s), nullptr) << s;
    EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, s, false), PDAnnotCoreToolEntry(s)) << s;
  }
  EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, 171, false),
            ASFuncTableProcOf(&PDPageAnnotCountReplies));
  EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, 198, true),
            ASFuncTableProcOf(&PDPageAnnotSetGroupLeader));
  EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, 199, false),
            ASFuncTableProcOf(&PDDocImportAnnotsFromDoc));
  EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, 201, false), ASFuncTableProcOf(&FDFSetIDFromDoc));
  // With true the slot holds the export function itself. The same selectors taken with false,
  // further down, give an entry that asks for permission before it exports.
  EXPECT_EQ(FrameTableEntry(FrameTable::kPDModel, 313, true),
            ASFuncTableProcOf(&PDDocExportAnnotsToFDF));
  EXPECT_EQ(FrameTableEntry(FrameTable::kPDModel, 376, true),
            ASFuncTableProcOf(&PDDocExportSomeAnnotsToFDF));

  // The first table's exports ask the source first: (document, export) and (annotation, export).
  PDDoc doc = Open("transfer.pdf");
  PDPermHandlerRec deny{};
  deny.size = sizeof deny;
  // Refuses only the pair (document, export). The two exports ask for different pairs, so this
  // single handler stops one and lets the other through.
  deny.request = [](PDDoc, ASInt32 objType, ASInt32 operation, CosObj, void*) -> ASInt16 {
    return objType == kPermObjDocument && operation == kPermOpExport ? kPermDenied : kPermGranted;
  };
  ASSERT_EQ(RaisedBy([&] {
              PDRegisterPermHandler(&deny, "ExportDeny", nullptr);
              PDDocAddPermEntry(doc, A("ExportDeny"), CosNewDict(PDDocGetCosDoc(doc), 0));
            }),
            0u);
  using Export = CosDoc (*)(PDDoc, ASInt32, ASInt32, const ProgressMonitorProcs*, void*,
                            PDDocWillExportAnnotProc, ASInt32*);
  using ExportSome = CosDoc (*)(PDDoc, ASInt32, ASInt32, const ProgressMonitorProcs*, void*,
                                PDDocWillExportAnnotProc, AnnotSelection, ASInt32*);
  // The table keeps its entries without their signatures, so the compiler can't check these casts.
  // The types above must match the functions exactly: the selection export takes its selection
  // just before the count.
  auto all = reinterpret_cast<Export>(FrameTableEntry(FrameTable::kPDModel, 313, false));
  auto some = reinterpret_cast<ExportSome>(FrameTableEntry(FrameTable::kPDModel, 376, false));
  notices_.clear();
  EXPECT_EQ(RaisedBy([&] { all(doc, 0, 0, nullptr, nullptr, nullptr, nullptr); }),
            kPDErrOpNotPermitted);
  // The refusal comes before the notice 61, so listeners don't hear of an export that never began.
  EXPECT_TRUE(notices_.empty());
  CosDoc fdf = nullptr;
  // A null selection gives an empty list and not a full export. The null count pointer shows that
  // the caller may leave the count out.
  ASSERT_EQ(RaisedBy([&] { fdf = some(doc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }),
            0u)
      << "the selection export asks for (annotation, export), which is granted";
  // This document did not come through the Export helper, so it is recorded by hand for TearDown
  // to close.
  fdfs_.push_back(fdf);
  EXPECT_EQ(CosArrayLength(FDFAnnots(fdf)), 0) << "without a selection nothing is chosen";
}

// ---- Lookups through the annotation layer ------------------------------------------------------

TEST_F(AnnotTransferTest, AttachmentsAreFoundByTheirAnnotationsNameAndRepliesAreNotPlaced) {
  PDDoc doc = Open("lookups.pdf");
  // The page index and the name together pick the annotation, object 7, whose NM is note. What
  // comes back is its FS value, object 8, and not the annotation.
  CPDFileAttachmentOpenParams byName;
  byName.pageIndex = 0;
  byName.annotName = "note";
  PDFileSpec spec = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { spec = PDFileSpecFromAttachmentOpenParams(doc, byName); }), 0u);
  EXPECT_TRUE(CosObjEqual(spec, Obj(doc, 8)));
  byName.annotName = "nobody";
  ASSERT_EQ(RaisedBy([&] { spec = PDFileSpecFromAttachmentOpenParams(doc, byName); }), 0u);
  // An unknown name gives a null object without raising. The variable still held the earlier
  // result, so the null must come from this second call.
  EXPECT_TRUE(CosObjIsNull(spec));

  // Placement asks each annotation for the one related to it: the reply's parent answers for the
  // reply. The page's points are given, so that no structure walk is needed.
  PDPage page = Page(doc, 0);
  // The cache has to exist before the point set can be inserted below.
  ASSERT_EQ(RaisedBy([&] { PDPerPageCacheNew(); }), 0u);
  // The only point lies at (5, 5), the middle of the rectangle 0 0 10 10 that the annotations
  // share, and it belongs to structure element 4. Whichever annotation is placed must therefore
  // end up at that element.
  std::vector<const CPointData*> points = {
      new CPDSElementPoint(ASFloatToFixed(5), ASFloatToFixed(5), Obj(doc, 4))};
  auto* set = new CPointDataSet();
  set->Build(std::move(points));
  // The set is stored for page 0 of this document, where the placement finds it. The test hands it
  // over to the cache and does not delete it.
  PDPerPageCacheGet()->Insert(doc, 0, set);
  std::vector<ASUns32> placed;
  ASSERT_EQ(RaisedBy([&] {
              PDPageEnumAnnotStructPlacements(
                  page,
                  [](CosObj annot, CosObj element, ASInt32, void* data) -> ASUns16 {
                    EXPECT_EQ(CosObjGetID(element), 4u);
                    static_cast<std::vector<ASUns32>*>(data)->push_back(CosObjGetID(annot));
                    // Returning 1 lets the enumeration go on to the next annotation.
                    return 1;
                  },
                  &placed);
            }),
            0u);
  // Object 5 is a reply to 6 through IRT, so its related annotation is 6 and it gets no placement
  // of its own. Objects 6 and 7 stand for themselves and are reported in page order.
  EXPECT_EQ(placed, (std::vector<ASUns32>{6, 7}));
  // The cache is freed while the page and document are still open, because TearDown releases those
  // afterwards.
  RaisedBy([] { PDPerPageCacheFree(); });
}

}  // namespace
