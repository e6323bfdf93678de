// Page annotation lists, numbering through handlers and layer order over documents written by
// testing/pdfgen.py, checked after saving with qpdf; and annotations printed end to end through
// the conversion host, rendered by Ghostscript against pdftoppm.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "annotations/pd_annot_entries.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annots.h"
#include "annotations/tests/annot_fixture_env.h"
#include "cos/cos_save.h"
#include "cos/cos_savers.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "optional-content/pd_watermark.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// The documents, made once for the suite.
const char kFixtures[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
out = sys.argv[1]
def write(name, data):
    open(out + "/" + name, "wb").write(data)
write("three.pdf", pdfgen.annotation_document([
    {"subtype": "Square", "rect": (10, 10, 20, 20)},
    {"subtype": "Circle", "rect": (30, 10, 40, 20)},
    {"subtype": "Square", "rect": (50, 10, 60, 20)}]))
write("one.pdf", pdfgen.annotation_document([
    {"subtype": "Text", "rect": (10, 10, 20, 20), "extra": b"/IRT 2 0 R"}]))
write("none.pdf", pdfgen.build_shared_pdf([], [{"width": 200, "height": 200}]))
write("layers.pdf", pdfgen.annotation_document([
    {"subtype": "Square", "rect": (10, 10, 20, 20)},
    {"subtype": "Watermark", "rect": (30, 10, 40, 20)}]))
pdfgen.write_annotation_documents(out)
)";

// One received notice, flattened so that callbacks of different shapes land in one list. A value
// its callback is not given holds a filler: index 0, a null object, ASAtomNull or error 0.
// Expected lists must use the same fillers.
struct Notice {
  int number;
  ASInt32 index;
  CosObj annot;
  ASAtom key;
  ASErrorCode error;
  // Objects go through CosObjEqual and the other members through ==, so a whole Notices list can
  // be compared at once, which checks the order and the absence of extra notices too.
  bool operator==(const Notice& o) const {
    return number == o.number && index == o.index && CosObjEqual(annot, o.annot) && key == o.key &&
           error == o.error;
  }
};
using Notices = std::vector<Notice>;
// The data pointer is the Notices list given at registration. The index is recorded as the caller
// passed it, so a position that is later refused still shows up here.
void WillAdd(PDPage, ASInt32 index, CosObj annot, void* d) {
  static_cast<Notices*>(d)->push_back({35, index, annot, ASAtomNull, 0});
}
// This notice carries no position, so 0 is recorded whatever place the annotation took.
void DidAdd(PDPage, CosObj annot, ASErrorCode e, void* d) {
  static_cast<Notices*>(d)->push_back({36, 0, annot, ASAtomNull, e});
}
// Only the position is told, so a null object stands for the annotation. Notice 111 is the one
// that says which annotation went.
void WillRemove(PDPage, ASInt32 index, void* d) {
  static_cast<Notices*>(d)->push_back({37, index, CosNewNull(), ASAtomNull, 0});
}
void DidRemove(PDPage, ASInt32 index, ASErrorCode e, void* d) {
  static_cast<Notices*>(d)->push_back({38, index, CosNewNull(), ASAtomNull, e});
}
// The same removal is seen twice, as 38 with the position and as 111 with the annotation.
void DidRemoveEx(PDPage, CosObj annot, ASErrorCode e, void* d) {
  static_cast<Notices*>(d)->push_back({111, 0, annot, ASAtomNull, e});
}
void DidChange(CosObj annot, ASAtom key, ASErrorCode e, void* d) {
  static_cast<Notices*>(d)->push_back({41, 0, annot, key, e});
}

// The path is empty until the suite's set-up fills it. An empty path afterwards means the fixtures
// were not written, which is what SetUp tests for.
std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

class AnnotPageTest : public CosTest {
 protected:
  static void SetUpTestSuite() {
    // Static, so that the directory and its files outlive this function and are still there when
    // the tests open them.
    static lark_testing::TempDir dir;
    Folder() = WriteAnnotFixtures(dir, kFixtures);
  }
  void SetUp() override {
    CosTest::SetUp();
    // Skipping returns before anything is registered. TearDown still runs, and its null checks on
    // page_ and doc_ keep it from releasing what was never opened.
    if (Folder().empty()) GTEST_SKIP() << "python3 could not write the fixtures";
    // The order matters: the thread's globals must exist before the registry pointer is stored in
    // them, and notifications are started before procedures are registered.
    ASSERT_EQ(RaisedBy([&] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                // Each test starts with an empty registry, so a handler registered by one test
                // cannot number or order annotations in the next.
                CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
                Notify_RegisterProc(35, this, NotifyProcOf(WillAdd), &notices);
                Notify_RegisterProc(36, this, NotifyProcOf(DidAdd), &notices);
                Notify_RegisterProc(37, this, NotifyProcOf(WillRemove), &notices);
                Notify_RegisterProc(38, this, NotifyProcOf(DidRemove), &notices);
                Notify_RegisterProc(111, this, NotifyProcOf(DidRemoveEx), &notices);
                Notify_RegisterProc(41, this, NotifyProcOf(DidChange), &notices);
              }),
              0u);
  }
  // The page is released before its document is closed, and the path names go after the document
  // that was opened from one of them. Only what was really opened is released, so a test that
  // stopped early is cleaned up too.
  void TearDown() override {
    if (page_) {
      EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    }
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    // Undoes SetUp in reverse: the registry is ended while the globals that hold it still exist,
    // and the globals go last. The error code is not looked at here, unlike those of the two
    // releases above.
    RaisedBy([] {
      PDAnnotHandlerRegistryEnd();
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }
  // The path name stays owned by the fixture, which releases everything in paths_ at tear-down.
  // Callers must not release it themselves.
  ASPathName Path(const std::string& full) {
    paths_.push_back(
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr));
    return paths_.back();
  }
  // Opens the fixture and acquires its first page.
  PDPage Open(const char* name) {
    // A failure here is recorded without leaving the test, and page_ then stays null. That is why
    // callers wrap this call in ASSERT_NE against nullptr.
    EXPECT_EQ(RaisedBy([&] {
                doc_ = PDDocOpen(Path((Folder() / name).string()), nullptr, nullptr, nullptr, 1);
                page_ = PDDocAcquirePage(doc_, 0);
              }),
              0u);
    // Whatever was announced while opening is dropped, so a test's list begins with its own first
    // action.
    notices.clear();
    return page_;
  }
  CosObj Annots() { return CosDictGet(PDPageGetCosObj(page_), A("Annots")); }
  // Reads the annotations through the page calls, in page order. The result is a snapshot that
  // does not follow later changes, so a test can keep the list as it was before a removal.
  std::vector<CosObj> Elements() {
    std::vector<CosObj> out;
    for (ASInt32 i = 0; i < PDPageCountAnnots(page_); ++i)
      out.push_back(PDPageGetAnnotAt(page_, i));
    return out;
  }
  // ASFixedRect holds left, top, right, bottom, while the arguments come as left, bottom, right,
  // top. Hence the second and fourth values change places: Rect(1, 2, 3, 4) is stored as 1, 4, 3,
  // 2 in fixed point.
  static ASFixedRect Rect(float l, float b, float r, float t) {
    return {ASFloatToFixed(l), ASFloatToFixed(t), ASFloatToFixed(r), ASFloatToFixed(b)};
  }

  // The registered callbacks keep this list's address, so it has to live until the notifications
  // are terminated in TearDown.
  Notices notices;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
  std::vector<ASPathName> paths_;
};

TEST_F(AnnotPageTest, AddingMakesAnIndirectAnnotsAndInsertsAfterThePosition) {
  ASSERT_NE(Open("none.pdf"), nullptr);
  PDAnnot a = CosNewNull(), b = a, c = a, d = a, e = a;
  ASSERT_EQ(RaisedBy([&] {
              // The page starts without annotations, so this first addition has to create Annots.
              // The list then grows as a; b, a; b, a, c; and b, a, c, d, because position 100 lies
              // past the end and simply appends. The last one, e, is created but not added.
              a = PDPageCreateAndAddAnnot(page_, A("Square"), Rect(1, 2, 3, 4), kPDAnnotAddLast);
              b = PDPageCreateAnnot(page_, A("Circle"), Rect(5, 6, 7, 8));
              PDPageAddAnnot(page_, kPDAnnotAddFirst, b);
              c = PDPageCreateAndAddAnnot(page_, A("Ink"), Rect(0, 0, 1, 1), kPDAnnotAddLast);
              d = PDPageCreateAndAddAnnot(page_, A("Line"), Rect(0, 0, 1, 1), 100);
              e = PDPageCreateAnnot(page_, A("Text"), Rect(0, 0, 1, 1));
            }),
            0u);
  EXPECT_TRUE(CosObjIsIndirect(Annots()));
  EXPECT_TRUE(CosObjIsIndirect(a));
  ASSERT_EQ(Elements().size(), 4u);
  const std::vector<CosObj> order = {b, a, c, d};
  for (size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(CosObjEqual(Elements()[i], order[i])) << i;
  EXPECT_EQ(PDPageGetAnnotIndex(page_, d), 3);
  // Creating an annotation for a page does not put it on the page, so e has no index.
  EXPECT_EQ(PDPageGetAnnotIndex(page_, e), -1);
  // The created dictionary: Type, Subtype and Rect as left, bottom, right, top.
  EXPECT_EQ(CosNameValue(CosDictGet(a, A("Type"))), A("Annot"));
  EXPECT_EQ(PDAnnotGetSubtypeAtom(a), A("Square"));
  const CosObj rect = CosDictGet(a, A("Rect"));
  // Element i must be i + 1, giving 1, 2, 3, 4. Exact comparison works because small whole numbers
  // survive the way through fixed point unchanged.
  for (ASInt32 i = 0; i < 4; ++i) EXPECT_EQ(CosFloatValue(CosArrayGet(rect, i)), i + 1.0f);

  // A negative position other than -1 and -2 fails, reported in the did-add notice first.
  notices.clear();
  EXPECT_EQ(RaisedBy([&] { PDPageAddAnnot(page_, -5, e); }), 0x40010018u);
  // The will-add notice goes out before the position is judged and carries the refused -5. The
  // did-add notice then carries the error, so a listener that prepared for the addition learns
  // that it failed.
  const Notices failed = {{35, -5, e, ASAtomNull, 0}, {36, 0, e, ASAtomNull, 0x40010018}};
  EXPECT_EQ(notices, failed);
  // The refused addition leaves the list as it was, with its four entries.
  EXPECT_EQ(PDPageCountAnnots(page_), 4);
}

TEST_F(AnnotPageTest, RemovingTheOnlyAnnotationRemovesAnnotsAndItsIRT) {
  ASSERT_NE(Open("one.pdf"), nullptr);
  // Fetched before the removal, because the page can no longer hand it out afterwards and its
  // dictionary is examined below.
  const PDAnnot only = PDPageGetAnnotAt(page_, 0);
  ASSERT_TRUE(CosDictKnown(only, A("IRT")));
  ASSERT_EQ(RaisedBy([&] { PDPageRemoveAnnot(page_, 0); }), 0u);
  // Comparing the complete list also shows that dropping IRT and Annots sends no change notice 41.
  const Notices removed = {{37, 0, CosNewNull(), ASAtomNull, 0},
                           {38, 0, CosNewNull(), ASAtomNull, 0},
                           {111, 0, only, ASAtomNull, 0}};
  EXPECT_EQ(notices, removed);
  // With the last entry gone the key itself is removed, not left behind with an empty array.
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(page_), A("Annots")));
  EXPECT_FALSE(CosDictKnown(only, A("IRT")));
  EXPECT_EQ(PDPageCountAnnots(page_), 0);
  EXPECT_EQ(PDPageGetAnnotIndex(page_, only), -1);
  // A position that names nothing raises before any notice.
  notices.clear();
  EXPECT_EQ(RaisedBy([&] { PDPageRemoveAnnot(page_, 0); }), kASErrBadParm);
  EXPECT_TRUE(notices.empty());
}

TEST_F(AnnotPageTest, RemovalPositionsOutsideAnnotsRaise) {
  ASSERT_NE(Open("three.pdf"), nullptr);
  // Valid positions are 0 to 2, so 3 is the first one past the end. The values -1 and -2 are
  // accepted when adding, but for a removal they name nothing and raise like the others.
  for (ASInt32 index : {3, -1, -2, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(RaisedBy([&] { PDPageRemoveAnnot(page_, index); }), kASErrBadParm);
  }
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(PDPageCountAnnots(page_), 3);
}

TEST_F(AnnotPageTest, NumberingPreferenceAnnouncesEveryMovedAnnotation) {
  // Both preference values are tried in one test. The removal changes the document, so each round
  // opens the file afresh.
  for (ASUns16 numbering : {0, 1}) {
    SCOPED_TRACE(numbering);
    // The pointers are cleared along with the release, so TearDown cannot release the same page or
    // document again if the next opening fails.
    if (page_) PDPageRelease(page_), page_ = nullptr;
    if (doc_) PDDocClose(doc_), doc_ = nullptr;
    ASSERT_NE(Open("three.pdf"), nullptr);
    CoreSetPrefAnnotFlag(numbering);
    // Taken before the removal, while index 0 is still there. Entries 1 and 2 are the ones that
    // will move down.
    const std::vector<CosObj> before = Elements();
    ASSERT_EQ(RaisedBy([&] { PDPageRemoveAnnot(page_, 0); }), 0u);
    Notices sequence;
    // The removal sends its own notices 37, 38 and 111 as well, so only the change notices are
    // kept for the comparison.
    for (const Notice& n : notices)
      if (n.number == 41) sequence.push_back(n);
    // With the preference at 0 nothing is expected. With 1, the annotations at old positions 1 and
    // 2 move to 0 and 1, giving two Sequence notices in page order.
    Notices want;
    if (numbering)
      for (size_t i = 1; i < before.size(); ++i)
        want.push_back({41, 0, before[i], A("Sequence"), 0});
    EXPECT_EQ(sequence, want);
    // The will-remove notice must come ahead of the Sequence notices.
    EXPECT_EQ(notices.front().number, 37);
  }
  // The preference is put back to 0 so that it does not carry over from here.
  CoreSetPrefAnnotFlag(0);
}

TEST_F(AnnotPageTest, SavedListsPassQpdf) {
  if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not available";
  ASSERT_NE(Open("none.pdf"), nullptr);
  ASSERT_EQ(RaisedBy([&] {
              PDPageCreateAndAddAnnot(page_, A("Square"), Rect(10, 10, 50, 50), kPDAnnotAddLast);
              PDPageCreateAndAddAnnot(page_, A("Circle"), Rect(60, 10, 90, 50), kPDAnnotAddFirst);
            }),
            0u);
  const std::string saved = (Folder() / "saved.pdf").string();
  ASFile file = nullptr;
  // Opening a file returns its error code instead of raising, so it is compared directly, without
  // RaisedBy.
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(saved), kASFileModeWrite | kASFileModeCreate, &file),
            0u);
  EXPECT_EQ(RaisedBy([&] { CosDocSaveToFile(PDDocGetCosDoc(doc_), file, kCosSaveFull, nullptr); }),
            0u);
  // Closed before qpdf runs, so that everything written has reached the file another process is
  // about to read.
  ASFileClose(file);
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", saved}, "", &out), 0) << out;
  // The number comes from the document in memory but is looked up in the saved file, so the check
  // relies on the full save keeping the page's object number.
  const std::string page = std::to_string(CosObjGetID(PDPageGetCosObj(page_)));
  // The page's Annots is a reference, and every annotation it names has Subtype and Rect.
  const char kCheck[] = R"(import json, subprocess, sys
def obj(n):
    data = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf",
                                               "--json-object=" + n, sys.argv[1]]))
    return [v for k, v in data["qpdf"][1].items() if k.startswith("obj:")][0]["value"]
annots = obj(sys.argv[2])["/Annots"]
assert isinstance(annots, str) and annots.endswith(" 0 R"), annots
for ref in obj(annots.split()[0]):
    entry = obj(ref.split()[0])
    assert "/Subtype" in entry and "/Rect" in entry, entry
print("ok")
)";
  // With -c the script sees the file as argv[1] and the page's object number as argv[2]. A failed
  // assertion ends python with a nonzero code, and its message is shown through out.
  EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", kCheck, saved, page}, "", &out), 0) << out;
}

// A handler that numbers every annotation of its subtype.
PDAnnotHandlerRec NumberingRecord(const char* type) {
  // Everything not set below stays null. The size has to be filled in, because the registry uses
  // it to decide which of the later members the record has.
  PDAnnotHandlerRec rec{};
  rec.size = sizeof rec;
  // A lambda without captures is needed to become a plain procedure pointer, so the subtype has to
  // travel through clientData.
  rec.GetType = [](PDAnnotHandler h) { return *static_cast<ASAtom*>(h->clientData); };
  // The member is an untyped pointer. The lambda is first converted to its procedure type, since
  // reinterpret_cast cannot start from a lambda.
  rec.TakesNumber = reinterpret_cast<void*>(static_cast<PDAnnotHandlerTakesNumberProc>(
      [](PDAnnotHandler, PDAnnot) -> ASUns32 { return 0x11; }));
  // Static storage, because the record keeps a pointer to its subtype after this function returns.
  // There are four slots used in turn, so a fifth call would overwrite the subtype of the first
  // record.
  static ASAtom types[4];
  static int next = 0;
  types[next % 4] = ASAtomFromString(type);
  // The counter moves on only here, so this address is the slot filled on the line above: slot 0
  // for the first call, slot 1 for the second.
  rec.clientData = &types[next++ % 4];
  return rec;
}

TEST_F(AnnotPageTest, NumbersCountTheAnnotationsWhoseHandlerTakesANumber) {
  ASSERT_NE(Open("three.pdf"), nullptr);
  const std::vector<CosObj> annots = Elements();
  const PDAnnot loose = PDPageCreateAnnot(page_, A("Square"), Rect(0, 0, 1, 1));
  // With no handler registered nothing takes a number, and each annotation answers -1.
  for (const CosObj& annot : annots) EXPECT_EQ(PDAnnotGetNumberOnPage(page_, annot), -1);
  PDAnnotHandlerRec square = NumberingRecord("Square");
  ASSERT_NE(PDRegisterAnnotHandler(&square), nullptr);
  // Numbers start at 1 and run over the counted annotations only. The Circle between the two
  // Squares uses none up, so the third annotation is number 2.
  EXPECT_EQ(PDAnnotGetNumberOnPage(page_, annots[0]), 1);
  EXPECT_EQ(PDAnnotGetNumberOnPage(page_, annots[1]), -1) << "a Circle has no handler";
  EXPECT_EQ(PDAnnotGetNumberOnPage(page_, annots[2]), 2);
  PDAnnotHandlerRec circle = NumberingRecord("Circle");
  ASSERT_NE(PDRegisterAnnotHandler(&circle), nullptr);
  // Now all three count and the last Square goes from 2 to 3, so a number follows the handlers
  // registered at the time of the question.
  for (ASInt32 i = 0; i < 3; ++i) EXPECT_EQ(PDAnnotGetNumberOnPage(page_, annots[i]), i + 1);
  // This is a Square, whose handler does take a number, so only its absence from the page can give
  // -1.
  EXPECT_EQ(PDAnnotGetNumberOnPage(page_, loose), -1) << "not on the page";
}

TEST_F(AnnotPageTest, WatermarksComeFirstInLayerOrder) {
  ASSERT_NE(Open("layers.pdf"), nullptr);
  // The fixture lists the Square before the Watermark, so plain page order would fail the checks
  // below. It is this handler's layer that brings the Watermark forward.
  PDWatermarkAnnotHandlerInit();
  ASList* list = nullptr;
  ASSERT_EQ(RaisedBy([&] { list = PDPageGetAnnotsByLayer(page_, nullptr, 0); }), 0u);
  ASSERT_EQ(ASListCount(list), 2);
  EXPECT_EQ(PDAnnotGetSubtypeAtom(PDAnnotListGet(list, 0)), A("Watermark"));
  EXPECT_EQ(PDAnnotGetSubtypeAtom(PDAnnotListGet(list, 1)), A("Square"));
  // The list belongs to the caller, who has to destroy it once the entries are read.
  PDAnnotListDestroy(list);
}

// ---- Printed through the conversion host ----

// The pixel at (x, y) from the bottom-left of a binary PPM, or {-1} when unreadable.
std::vector<int> Pixel(const std::string& ppm, int x, int y) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  // Width, height and largest component value. They stay 0 when the file cannot be read, and the
  // range check below then refuses every position.
  int fields[3] = {};
  in >> magic;
  // A PPM header may have comment lines between its fields, so these are skipped before each
  // number.
  for (int& f : fields) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> f;
  }
  // Exactly one whitespace byte separates the header from the pixels. Skipping all whitespace here
  // would swallow pixel bytes that happen to have such a value.
  in.get();
  const auto [w, h, max] = std::tuple{fields[0], fields[1], fields[2]};
  // A largest value of 255 means one byte per component, which the offset below depends on.
  if (magic != "P6" || max != 255 || x < 0 || y < 0 || x >= w || y >= h) return {-1};
  // Rows are stored from the top, while y counts from the bottom. In a 612 by 792 image the point
  // (150, 650) is in row 792 - 1 - 650 = 141, at byte (141 * 612 + 150) * 3 = 259326 of the pixel
  // data.
  in.seekg(static_cast<std::streamoff>(((h - 1 - y) * w + x) * 3), std::ios::cur);
  unsigned char rgb[3] = {};
  in.read(reinterpret_cast<char*>(rgb), 3);
  return {rgb[0], rgb[1], rgb[2]};
}

// Runs without the fixture above, because the conversion takes place in a separate program and
// touches none of this process's registries.
TEST(AnnotPrintRoadTest, PrintableAnnotationsPrintAndOthersStayWhite) {
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/testing/pdfgen.py", "annots", dir.path().string()},
                "", &out),
            0)
      << out;
  // The shell joins the error output to the standard output, so both appear when the conversion
  // fails. Through exec the exit code is the converter's own.
  auto convert = [&](const std::string& name) {
    const std::string pdf = (dir / (name + ".pdf")).string(), ps = (dir / (name + ".ps")).string();
    std::string messages;
    EXPECT_EQ(
        lark_testing::RunProcess(
            {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, pdf, ps}, "", &messages),
        0)
        << messages;
    return ps;
  };
  // At 72 dots per inch one pixel is one point, so the positions given to Pixel are page
  // coordinates. Ghostscript reads both PostScript and PDF, and the same call serves for either.
  auto render = [&](const std::string& in, const std::string& ppm) {
    std::string messages;
    EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                        "-sDEVICE=ppmraw", "-r72", "-sOutputFile=" + ppm, in},
                                       "", &messages),
              0)
        << messages;
    return ppm;
  };
  const std::vector<int> white = {255, 255, 255};
  // Red, magenta (state Off) and the turned orange form print where pdftoppm draws them.
  const std::string printed = convert("printed"), unprinted = convert("unprinted");
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/render_check.py",
                                      (dir / "printed.pdf").string(), printed},
                                     "", &out),
            0)
      << out;
  const std::string job = render(printed, (dir / "printed.ppm").string());
  EXPECT_EQ(Pixel(job, 150, 650), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(job, 350, 650), white) << "Hidden";
  EXPECT_EQ(Pixel(job, 150, 350), (std::vector<int>{255, 0, 255}));
  const std::vector<int> orange = Pixel(job, 500, 125);
  // An unreadable pixel comes back as a single -1, so the size is checked before the components
  // are indexed.
  ASSERT_EQ(orange.size(), 3u);
  EXPECT_EQ(orange[0], 255);
  // Values from 126 to 130 pass, which leaves room for rounding of the middle tone. The full and
  // the empty component must be exact.
  EXPECT_NEAR(orange[1], 128, 2);
  EXPECT_EQ(orange[2], 0);
  // Sixty points to the left of the orange sample the paper must still be white, so a form painted
  // too wide or in the wrong place is noticed.
  EXPECT_EQ(Pixel(job, 440, 125), white);
  // Without Print nothing prints, as Ghostscript prints the document itself.
  EXPECT_EQ(Pixel(render(unprinted, (dir / "unprinted.ppm").string()), 200, 200), white);
  EXPECT_EQ(Pixel(render((dir / "unprinted.pdf").string(), (dir / "ref.ppm").string()), 200, 200),
            white);
}

}  // namespace
