// The font consolidation of documents: subsets of one font on two pages made with fontTools and
// the corpus's Ghostscript files, merged by the pass, by a save that asks for it and by page
// insertion; the saved files read by qpdf, fontTools, pdftoppm and Ghostscript. Then the pass's
// page batches, monitor, cancelling, errors and the memory purge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_copy.h"
#include "document/pd_insert_pages.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_doc_create.h"
#include "document/pd_services.h"
#include "document/tests/docsave_env.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "fonts/model/tests/resource_font_walk.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/programs/pdmf_doc.h"

namespace {

// Holds the fixture folder for the whole suite: SetUpTestSuite fills it and TearDownTestSuite
// removes the folder. Tests append bare file names to it, so the path has to end in a separator.
// SetUp takes an empty string to mean that the fixture script failed.
std::string& DocFolder() {
  static std::string folder;
  return folder;
}

std::string Source(const std::string& name) { return std::string(LARK_SOURCE_DIR) + "/" + name; }

// Returns what the tool printed and hands the exit code back only when rc is given. Callers that
// leave rc out judge a run by its output or by the files it wrote.
std::string RunTool(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int code = lark_testing::RunProcess(argv, "", &out);
  if (rc) *rc = code;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words of a page_fonts.py line by key ("desc", "base", ...).
std::map<std::string, std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::map<std::string, std::string> out;
  // The first three words are not pairs; after them keys and values alternate. From "x y z desc 7
  // base" the map gets desc = 7, and the lone "base" is dropped because i + 1 = 6 is no longer
  // below the size.
  for (size_t i = 3; i + 1 < words.size(); i += 2) out[words[i]] = words[i + 1];
  return out;
}


// Adds to the save fixture what font merging needs: a folder of generated PDFs made once per
// suite, the font procs installed anew for each test, and helpers that look at a saved file
// through outside tools instead of the code under test.
class PDMFDocTest : public docsave_test::DocSaveTest {
 protected:
  static void SetUpTestSuite() {
    DocFolder() = lark_testing::MakeFixtureFolder("fonts/programs/tests/make_merge_fixtures.py",
                                                  "pdmf-doc");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(DocFolder()); }

  PDDoc OpenFile(const std::string& path, const std::string& as) {
    return OpenBytes(as, lark_testing::ReadFile(path));
  }
  // Does a full save and returns the path of the file. With the default flags of 0 the save does
  // not ask for consolidation, so shared descriptors in the result come from an earlier pass or
  // page insertion. The check is an EXPECT because a fatal assertion cannot be used in a function
  // that returns a value.
  std::string SaveAs(PDDoc doc, const std::string& name, ASUns32 compression = 0) {
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    rec.compressionFlags = compression;
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    return File(name).string();
  }
  static std::vector<std::string> PageFonts(const std::string& pdf) {
    return Lines(RunTool({"/usr/bin/python3", Source("fonts/programs/tests/page_fonts.py"), pdf}));
  }
  // The pages as Poppler and Ghostscript draw them, without anti-aliasing.
  std::string Renders(const std::string& pdf) {
    // The stem is the same for every call, so each call overwrites the files of the one before.
    // The pixels are therefore read into a string before returning, and two results can be
    // compared in one expression.
    const std::string stem = (dir_.path() / "render").string();
    RunTool({"pdftoppm", "-r", "72", "-gray", "-aa", "no", "-aaVector", "no", pdf, stem});
    std::string out;
    for (int page : {1, 2}) out += lark_testing::ReadFile(stem + "-" + std::to_string(page) + ".pgm");
    const std::string gs = stem + "-gs.pgm";
    // The output name has no page number pattern, so Ghostscript writes its pages one after the
    // other into a single file, unlike pdftoppm, which makes one file per page.
    RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r72",
         "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1", "-sOutputFile=" + gs, pdf});
    out += lark_testing::ReadFile(gs);
    return out;
  }
  // Ghostscript's pages of the PostScript job the conversion host makes of a document.
  std::string PrintedRenders(const std::string& pdf, const std::string& name) {
    const std::string ps = (dir_.path() / (name + ".ps")).string();
    std::string messages;
    // The shell is there only to fold stderr into the captured output, so that a failure prints
    // the converter's messages. The converter's path arrives as $0 and its two arguments as $@;
    // exec replaces the shell, so the exit code checked is the converter's own.
    EXPECT_EQ(lark_testing::RunProcess(
                  {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, pdf, ps}, "",
                  &messages),
              0)
        << messages;
    const std::string gs = (dir_.path() / (name + "-ps.pgm")).string();
    RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r72",
             "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1", "-sOutputFile=" + gs, ps});
    return lark_testing::ReadFile(gs);
  }
  // The program of the descriptor object as qpdf decodes it.
  std::string Program(const std::string& pdf, const std::string& object) {
    std::string bytes = RunTool({"qpdf", "--show-object=" + object, "--filtered-stream-data", pdf});
    return bytes;
  }

  void TearDown() override {
    // The base teardown runs while the font procs are still installed; they are cleared afterwards
    // so that tests outside this fixture do not inherit them.
    DocSaveTest::TearDown();
    PDDocSetFontWalkProcs(nullptr);
    PDDocSetMergedFontProcs(nullptr);
  }
  void SetUp() override {
    DocSaveTest::SetUp();
    PDDocSetFontWalkProcs(&kResourceFontWalk);
    PDDocFillMergedFontProcs();
    // Skipping here keeps the test body from running, but googletest still calls TearDown, so the
    // procs installed above are removed in this case too.
    if (DocFolder().empty()) GTEST_SKIP() << "fixture script failed (python3-fonttools needed)";
  }
};

TEST_F(PDMFDocTest, SubsetsOnTwoPagesShareOneDescriptorAndProgram) {
  for (const char* name : {"type1c.pdf", "truetype.pdf"}) {
    SCOPED_TRACE(name);
    const std::string original = DocFolder() + name;
    PDDoc doc = OpenFile(original, std::string("in-") + name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(RaisedBy([&] {
                EXPECT_TRUE(PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr));
              }),
              0u);
    const std::string saved = SaveAs(doc, std::string("merged-") + name);
    std::string report;
    EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
    const auto fonts = PageFonts(saved);
    ASSERT_EQ(fonts.size(), 2u);
    auto first = Fields(fonts[0]), second = Fields(fonts[1]);
    // The two fonts now point at one descriptor but stay separate font dictionaries, each with its
    // own page. The second font's BaseFont has to follow the name of the program it now uses,
    // which is the first one's.
    EXPECT_EQ(second["desc"], first["desc"]);
    EXPECT_NE(second["font"], first["font"]);
    EXPECT_EQ(second["base"], first["name"]);
    EXPECT_EQ(second["length1"], first["length1"]);
    // Equal values alone would also hold if the script reported "bad" for both fonts, so that
    // result is ruled out separately.
    EXPECT_NE(first["length1"], "bad");
    EXPECT_EQ(Renders(saved), Renders(original));
    if (std::string(name) == "type1c.pdf") {
      // The merged set is the union of both subsets: six capitals, six small letters and the
      // space, 13 names. The glyph count checked below is 14 because the program also holds
      // .notdef, which a CharSet does not list.
      EXPECT_EQ(first["charset"], "/A/B/C/D/E/F/a/b/c/d/e/f/space");
      lark_testing::WriteFile(dir_.path() / "merged.cff", Program(saved, first["program"]));
      EXPECT_EQ(RunTool({"/usr/bin/python3", Source("fonts/programs/tests/check_merged_cff.py"),
                     (dir_.path() / "merged.cff").string(), DocFolder() + "sub_a.cff",
                     DocFolder() + "sub_b.cff"}),
                "ABCDEF+NimbusSans-Regular\nglyphs 14\n");
    }

    // A second pass finds every object in its lists: nothing is rewritten.
    const std::string again = SaveAs(doc, std::string("again-") + name);
    ASSERT_EQ(RaisedBy([&] { PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr); }),
              0u);
    // The comparison is with the save made just before the second pass, so that pass is the only
    // thing that lies between the two files.
    const std::string twice = SaveAs(doc, std::string("twice-") + name);
    EXPECT_EQ(PageFonts(twice), PageFonts(again));
  }
}

// code_a and code_b put code 0x41 on different glyphs: that matters only where a font reads them.
TEST_F(PDMFDocTest, BuiltInEncodingsAreComparedOnlyWhereAFontReadsThem) {
  struct Case {
    const char* name;
    bool shared;
  } cases[] = {{"codes.pdf", true}, {"codes_read.pdf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = DocFolder() + c.name;
    PDDoc doc = OpenFile(original, std::string("in-") + c.name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(RaisedBy([&] {
                EXPECT_TRUE(PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr));
              }),
              0u);
    const std::string saved = SaveAs(doc, std::string("merged-") + c.name);
    EXPECT_TRUE(QpdfCheck(saved));
    const auto fonts = PageFonts(saved);
    ASSERT_EQ(fonts.size(), 2u);
    // Compares the outcome with the expectation in both directions: the fonts of codes.pdf must
    // share a descriptor, and those of codes_read.pdf must not. The drawing check below applies
    // either way, as a wrong merge would show there as changed glyphs.
    EXPECT_EQ(Fields(fonts[1])["desc"] == Fields(fonts[0])["desc"], c.shared);
    EXPECT_EQ(Renders(saved), Renders(original));
  }
}

TEST_F(PDMFDocTest, SaveWithFontConsolidationMerges) {
  PDDoc doc = OpenFile(DocFolder() + "type1c.pdf", "in.pdf");
  ASSERT_NE(doc, nullptr);
  // No pass is called here: the flag alone makes the save run it, and the checks below are made on
  // the file that this save wrote.
  const std::string saved = SaveAs(doc, "consolidated.pdf", kPDSaveMergeFonts);
  EXPECT_TRUE(QpdfCheck(saved));
  const auto fonts = PageFonts(saved);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(Fields(fonts[1])["desc"], Fields(fonts[0])["desc"]);
  EXPECT_EQ(Renders(saved), Renders(DocFolder() + "type1c.pdf"));
  // Printed, the shared program shows both pages' glyphs as the separate ones did.
  const std::string printed = PrintedRenders(saved, "consolidated");
  EXPECT_FALSE(printed.empty());
  EXPECT_EQ(printed, PrintedRenders(DocFolder() + "type1c.pdf", "original"));
}

TEST_F(PDMFDocTest, InsertedPagesShareTheTargetsPrograms) {
  PDDoc target = OpenFile(Source("testing/fonts/corpus/gs_a.pdf"), "a.pdf");
  PDDoc source = OpenFile(Source("testing/fonts/corpus/gs_b.pdf"), "b.pdf");
  ASSERT_TRUE(target && source);
  const std::string before = SaveAs(target, "before.pdf");
  ASSERT_EQ(RaisedBy([&] {
              // The source's pages go after the target's last page. Nothing else in this test asks
              // for merging, so the sharing found below is the work of the insertion.
              PDDocInsertPages(target, kPDLastPage, source, 0, kPDAllPages, 0, nullptr, nullptr,
                               nullptr, nullptr);
            }),
            0u);
  const std::string saved = SaveAs(target, "inserted.pdf");
  EXPECT_TRUE(QpdfCheck(saved));
  // Collects the distinct descriptors for each font name without its subset prefix. A set of size
  // one means that the fonts of that name share one descriptor; size two means that they were kept
  // apart.
  std::map<std::string, std::set<std::string>> descriptors;
  for (const auto& line : PageFonts(saved)) {
    auto f = Fields(line);
    const std::string& base = f["name"];
    // For "ABCDEF+DejaVuSans" the plus is at 6, so the name starts at 7. Without a plus, find
    // gives npos, and npos + 1 wraps to 0, which keeps the whole name. Looking up "desc" may add
    // to the map, but base stays valid since std::map does not move its elements.
    descriptors[base.substr(base.find('+') + 1)].insert(f["desc"]);
  }
  EXPECT_EQ(descriptors["NimbusSans-Regular"].size(), 1u);
  // Ghostscript's TrueType subsets differ in more than glyphs and maps: they stay apart.
  EXPECT_EQ(descriptors["DejaVuSans"].size(), 2u);
  // Both files' pages draw as they did.
  const std::string both = (dir_.path() / "both.pdf").string();
  // The reference is built by qpdf without any font merging, with the files in the same order as
  // after the insertion, so the pages line up when the drawings are compared.
  RunTool({"qpdf", "--empty", "--pages", Source("testing/fonts/corpus/gs_a.pdf"),
       Source("testing/fonts/corpus/gs_b.pdf"), "--", both});
  EXPECT_EQ(Renders(saved), Renders(both));
}

// ---- The pass itself ----

struct Progress {
  // The monitor callbacks and the cancel proc append to this one list, which makes their order
  // relative to each other testable.
  std::vector<std::string> calls;
  // The number, counted from 1, of the cancel question that is answered with yes. The counter is
  // raised before it is compared, so -1 never matches and the pass runs to its end.
  int cancelAt = -1;
  int cancels = 0;
};

// The callbacks keep no state of their own; they find their Progress through the client data
// pointer. A test therefore has to pass the same object for the monitor and for the cancel proc if
// it wants one common record.
ASProgressMonitorRec RecordingMonitor() {
  ASProgressMonitorRec rec{};
  rec.size = sizeof rec;
  rec.beginOperation = [](void* d) { static_cast<Progress*>(d)->calls.push_back("begin"); };
  rec.endOperation = [](void* d) { static_cast<Progress*>(d)->calls.push_back("end"); };
  rec.setDuration = [](ASInt32 n, void* d) {
    static_cast<Progress*>(d)->calls.push_back("duration " + std::to_string(n));
  };
  rec.setCurrValue = [](ASInt32 n, void* d) {
    static_cast<Progress*>(d)->calls.push_back("value " + std::to_string(n));
  };
  rec.setText = [](ASText, void* d) { static_cast<Progress*>(d)->calls.push_back("text"); };
  return rec;
}

ASBool CountCancel(void* d) {
  auto* p = static_cast<Progress*>(d);
  p->calls.push_back("cancel?");
  return ++p->cancels == p->cancelAt;
}

TEST_F(PDMFDocTest, BatchesMonitorCancelAndErrors) {
  // The second entry is a placeholder: the page tree can be written only once the numbers of its
  // kids are known, and it must remain object 2, to which each page's Parent refers.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 250; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // Objects are numbered from 1 in list order, so the size after the push is the number of the
    // page just added: 3 for the first page and 252 for the last.
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 250 >>";
  PDDoc doc = OpenBytes("pages.pdf", docsave_test::BuildPdf(objects));
  ASSERT_NE(doc, nullptr);
  const ASProgressMonitorRec monitor = RecordingMonitor();

  Progress p;
  ASBool done = 0;
  ASSERT_EQ(RaisedBy([&] { done = PDDocMergeFonts(doc, 0, kPDAllPages, &monitor, &p, CountCancel, &p); }),
            0u);
  EXPECT_TRUE(done);
  // The duration counts batches, not pages: 250 pages give 2. Each batch reports its index and is
  // followed by one cancel question, so a cancel can take effect only between batches.
  const std::vector<std::string> want = {"begin",   "text",    "duration 2", "value 0", "cancel?",
                                         "value 1", "cancel?", "end"};
  EXPECT_EQ(p.calls, want);
  EXPECT_NE(doc->mergedFontData, nullptr);
  // The data outlives the pass until memory is purged; a running pass holds it.
  ASMemPurge(0x100000);
  EXPECT_EQ(doc->mergedFontData, nullptr);

  Progress q;
  // Yes to the first question stops the pass after its first batch. It then returns false without
  // raising, keeps no merge data and still ends the monitor's operation, so begin and end stay
  // paired.
  q.cancelAt = 1;
  ASSERT_EQ(RaisedBy([&] { done = PDDocMergeFonts(doc, 0, kPDAllPages, &monitor, &q, CountCancel, &q); }),
            0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(doc->mergedFontData, nullptr);
  EXPECT_EQ(q.calls.back(), "end");

  // Both ranges are refused: a count of -1, which is thus not the same as kPDAllPages, and a range
  // starting at the last page, index 249, that asks for two pages where only one is left.
  EXPECT_EQ(RaisedBy([&] { PDDocMergeFonts(doc, 5, -1, nullptr, nullptr, nullptr, nullptr); }),
            kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDDocMergeFonts(doc, 249, 2, nullptr, nullptr, nullptr, nullptr); }),
            kASErrBadParm);
  // The result tells whether the call discarded anything, so a second call straight after the
  // first returns false.
  EXPECT_TRUE(PDDocDiscardMergedFontData(doc));
  EXPECT_FALSE(PDDocDiscardMergedFontData(doc));

  PDDoc empty = nullptr;
  ASSERT_EQ(RaisedBy([&] { empty = PDDocCreate(); }), 0u);
  // This document did not come through OpenBytes, so it is put on the fixture's list by hand. It
  // has no pages, and a pass over all of none counts as complete; done was false after the
  // cancelled run, so the check sees a fresh result.
  open_.push_back(empty);
  ASSERT_EQ(RaisedBy([&] { done = PDDocMergeFonts(empty, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr); }),
            0u);
  EXPECT_TRUE(done);
}

TEST_F(PDMFDocTest, ShortMemoryStopsThePassBeforeItStarts) {
  PDDoc doc = OpenFile(DocFolder() + "type1c.pdf", "in.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr); }),
            0u);
  ASSERT_NE(doc->mergedFontData, nullptr);
  ASErrorCode installed = 0;
  // Allocation still works through malloc, so no request fails because of these procs. Only the
  // last one makes memory look short, by reporting 0x7FFFF, or 524287 bytes, one less than 512
  // KiB.
  ASProcessMemSetProcs([](void*, ASSize size) { return std::malloc(size); },
                       [](void*, void* block, ASSize size) { return std::realloc(block, size); },
                       [](void*, void* block) { std::free(block); },
                       [](void*) -> ASSize { return 0x7FFFF; }, nullptr, &installed);
  ASSERT_EQ(installed, 0u);
  const ASErrorCode merged =
      RaisedBy([&] { PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr); });
  // The reclaim gave back the data of the finished pass; saving with consolidation then skips
  // its pass and makes none.
  const ASErrorCode all = RaisedBy([&] { PDDocMergeAllFonts(doc, nullptr, nullptr, nullptr, nullptr); });
  const void* after = doc->mergedFontData;
  // The outcomes are kept in locals and checked only after the procs are reset. A fatal assertion
  // before this point would return with the short-memory procs still installed and disturb the
  // tests that follow.
  ASProcessMemResetProcs();
  EXPECT_EQ(merged, kASErrNoMemory);
  EXPECT_EQ(all, 0u);
  EXPECT_EQ(after, nullptr);
}

TEST_F(PDMFDocTest, FormFontsAndPageFontsStayApart) {
  PDDoc doc = OpenFile(DocFolder() + "type1c.pdf", "in.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  const ASAtom font = ASAtomFromString("Font"), descriptor = ASAtomFromString("FontDescriptor");
  auto pageFont = [&](ASInt32 index) {
    CosObj resources = CosDictGet(PDDocGetPageObjByNum(doc, index), ASAtomFromString("Resources"));
    return CosDictGet(CosDictGet(resources, font), ASAtomFromString("F1"));
  };
  // The second page's font plays both parts: it stays in the page's resources and is also entered
  // in the form's DR below. Its descriptor is noted before the pass so that a replacement can be
  // detected.
  const CosObj formFont = pageFont(1);
  const CosObj ownDescriptor = CosDictGet(formFont, descriptor);
  ASSERT_EQ(RaisedBy([&] {
              CosObj fonts = CosNewDict(cos, 0);
              CosDictPut(fonts, ASAtomFromString("Helv"), formFont);
              CosObj dr = CosNewDict(cos, 0);
              CosDictPut(dr, font, fonts);
              CosObj form = CosNewDict(cos, 1);
              CosDictPut(form, ASAtomFromString("DR"), dr);
              CosDictPut(form, ASAtomFromString("Fields"), CosNewArray(cos, 0, 0));
              // The form must hang from the catalog before the pass runs, as the font can be
              // recognised as a form font only through it. Without the form these two fonts would
              // merge, as the first test shows.
              CosDictPut(CosDocGetRoot(cos), ASAtomFromString("AcroForm"), form);
              PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  // Checked in both directions: the form font keeps its own descriptor, and the first page's font
  // has not been moved onto it either.
  EXPECT_TRUE(CosObjEqual(CosDictGet(formFont, descriptor), ownDescriptor));
  EXPECT_FALSE(CosObjEqual(CosDictGet(pageFont(0), descriptor), ownDescriptor));
}

// The pass on the two-page Type1C file, changed first: a file that refuses page assembly is left
// as it is, and so are fonts whose descriptor would be a direct one: only indirect descriptors are
// recorded, so a direct one is never firstDescriptor and never replaced.
TEST_F(PDMFDocTest, RefusedPermissionAndDirectDescriptorsLeaveTheFontsAlone) {
  const ASAtom descriptor = ASAtomFromString("FontDescriptor"), fontName = ASAtomFromString("FontName");
  auto pageFont = [](PDDoc doc, ASInt32 index) {
    CosObj resources = CosDictGet(PDDocGetPageObjByNum(doc, index), ASAtomFromString("Resources"));
    return CosDictGet(CosDictGet(resources, ASAtomFromString("Font")), ASAtomFromString("F1"));
  };
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing and have to look up the
    // atoms they need themselves.
    void (*prepare)(PDDoc doc, CosObj first);
    ASErrorCode raised;
  } const cases[] = {
      {"refused page assembly",
       [](PDDoc doc, CosObj) { PermCacheSet(doc, kPermObjPage, 16, 0); }, 0x40030028u},
      {"direct descriptor",
       [](PDDoc doc, CosObj first) {
         const ASAtom key = ASAtomFromString("FontDescriptor");
         CosObj direct = CosNewDict(PDDocGetCosDoc(doc), 0);
         CosObjEnum(
             CosDictGet(first, key),
             [](CosObj k, CosObj value, void* into) -> ASBool {
               // A direct entry (the box) has its parent already: the new dictionary gets a copy.
               CosObj& d = *static_cast<CosObj*>(into);
               CosDictPut(d, CosNameValue(k),
                          CosObjIsIndirect(value) ? value : CosObjCopy(value, CosObjGetDoc(d), 0));
               return true;
             },
             &direct);
         // Only the first page's font is changed; the second keeps its indirect descriptor. The
         // fonts are otherwise those that merge in the first test, so the direct descriptor is
         // what keeps them apart.
         CosDictPut(first, key, direct);
       },
       0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PDDoc doc = OpenFile(DocFolder() + "type1c.pdf", std::string("in-") + c.what + ".pdf");
    ASSERT_NE(doc, nullptr);
    const CosObj first = pageFont(doc, 0), second = pageFont(doc, 1);
    const CosObj ownDescriptor = CosDictGet(second, descriptor);
    ASSERT_EQ(RaisedBy([&] { c.prepare(doc, first); }), 0u);
    // Read after prepare, which may have replaced the first font's descriptor; the second font's
    // was read before it. Each is thus compared with the state that the pass found.
    const CosObj firstDescriptor = CosDictGet(first, descriptor);
    EXPECT_EQ(RaisedBy([&] {
                PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr);
              }),
              c.raised);
    EXPECT_TRUE(CosObjEqual(CosDictGet(second, descriptor), ownDescriptor));
    EXPECT_TRUE(CosObjEqual(CosDictGet(first, descriptor), firstDescriptor));
    // A merge would also have renamed the second font after the first one's program, so differing
    // names show that the font dictionary was left alone as well as its descriptor.
    EXPECT_NE(CosNameValue(CosDictGet(second, ASAtomFromString("BaseFont"))),
              CosNameValue(CosDictGet(firstDescriptor, fontName)));
    if (c.raised) EXPECT_EQ(doc->mergedFontData, nullptr);
  }
}

}  // namespace
