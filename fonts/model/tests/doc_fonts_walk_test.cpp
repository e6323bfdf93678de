// Fonts of a page range over a fake page font walk (the page's resource fonts): each font once,
// the form-font note, stopping, the monitor, and the fonts against pdffonts' object numbers;
// the document's font records.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/tests/names_test_env.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "fonts/model/tests/resource_font_walk.h"
#include "fonts/model/pd_font.h"
#include "postscript/port/doc_resources.h"
#include "support/text/as_progress.h"
#include "test_support.h"

namespace {

// Filled by Collect with each reported font and whether it came from a form. Setting stopAfter to
// n makes Collect answer false on the nth font; the default of 1000 is there to let a walk run to
// its end.
struct Seen {
  std::vector<std::pair<PDFont, bool>> fonts;
  size_t stopAfter = 1000;
};

ASBool Collect(PDFont font, PDFontEnumInfoRec* info, void* data) {
  auto* seen = static_cast<Seen*>(data);
  EXPECT_EQ(info->reserved, 0);
  seen->fonts.emplace_back(font, info->inForm != 0);
  // The font is stored before the count is compared, so the one that triggers the stop is kept.
  // With stopAfter 1, the first call stores one font and 1 < 1 gives false.
  return seen->fonts.size() < seen->stopAfter;
}

// Holds the fixture folder for the whole suite. File names are appended directly, so the string
// has to end with a separator; an empty string means the fixture script failed, and the tests then
// skip.
std::string& Folder() {
  static std::string folder;
  return folder;
}

class DocFontsWalkTest : public names_test::NamesTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("document/tests/make_font_fixtures.py", "pd-fonts");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    NamesTest::SetUp();
    // The walk procedures are a global setting. TearDown puts null back so that later suites do
    // not walk with this fake.
    PDDocSetFontWalkProcs(&kResourceFontWalk);
  }
  void TearDown() override {
    PDDocSetFontWalkProcs(nullptr);
    NamesTest::TearDown();
  }
  PDDoc OpenFixture() {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, A("Cstring"), (Folder() + "fonts.pdf").c_str(), nullptr);
    PDDoc opened = nullptr;
    EXPECT_EQ(RaisedBy([&] { opened = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
    // RaisedBy catches a raise from the open, so the path is released on failure too. In that case
    // opened is still null and nothing joins docs_.
    ASFileSysReleasePathName(nullptr, path);
    if (opened) docs_.push_back(opened);
    return opened;
  }
  // Object numbers of the fonts reported for pages first..last (0-based).
  static std::vector<int> Reported(PDDoc doc, ASInt32 first, ASInt32 last) {
    Seen seen;
    EXPECT_EQ(RaisedBy([&] {
                PDDocEnumFontsInRange(doc, first, last, &Collect, &seen, nullptr, nullptr);
              }),
              0u);
    std::vector<int> ids;
    for (auto& [font, inForm] : seen.fonts)
      ids.push_back(static_cast<int>(CosObjGetFileNumber(font->fontDict)));
    // Sorted so that the order of the walk does not matter. Repeats are kept on purpose: a font
    // reported twice makes the list longer than expected and fails the comparison.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(DocFontsWalkTest, RangesMatchPdffonts) {
  if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 and poppler-utils needed)";
  PDDoc doc = OpenFixture();
  ASSERT_NE(doc, nullptr);
  // These pairs count pages from 1, as the names of the .ids files do, while Reported counts from
  // 0. The pair 2, 4 reads fonts-2-4.ids and walks pages 1 to 3.
  for (auto [first, last] : {std::pair{1, 6}, {2, 4}, {5, 5}, {3, 6}}) {
    std::ifstream in(Folder() + "fonts-" + std::to_string(first) + "-" + std::to_string(last) +
                     ".ids");
    std::vector<int> want;
    // The numbers are compared as read, so the file has to list them in ascending order. A missing
    // file leaves the list empty, which the next assertion catches.
    for (int n; in >> n;) want.push_back(n);
    ASSERT_FALSE(want.empty());
    // The count of a reported list equals the distinct fonts: each is reported once.
    EXPECT_EQ(Reported(doc, first - 1, last - 1), want) << first << "-" << last;
  }
  // With kPDAllPages as the first page, the last page given as 0 does not cut the range short: the
  // result equals a walk from 0 to kPDLastPage.
  EXPECT_EQ(Reported(doc, kPDAllPages, 0), Reported(doc, 0, kPDLastPage));
}

TEST_F(DocFontsWalkTest, FormFontsStopAndMonitor) {
  if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 and poppler-utils needed)";
  PDDoc doc = OpenFixture();
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // Times-Roman (41) serves a field's DR; the form's own DR names none.
  CosObj form = CosNewDict(cos, 1);
  CosObj field = CosNewDict(cos, 1);
  CosObj dr = CosNewDict(cos, 0);
  CosObj drFonts = CosNewDict(cos, 0);
  CosDictPut(drFonts, A("TiRo"), CosDocGetObjByFileNumber(cos, 41));
  CosDictPut(dr, A("Font"), drFonts);
  CosDictPut(field, A("DR"), dr);
  CosObj fields = CosNewArray(cos, 1, 1);
  CosArrayInsert(fields, 0, field);
  // The Kids array is the same array that holds the field, so following it leads straight back to
  // the field. A walk without protection against cycles would not return.
  CosDictPut(field, A("Kids"), fields);  // a field that lists itself ends the walk too
  CosDictPut(form, A("Fields"), fields);
  CosDictPut(Catalog(doc), A("AcroForm"), form);

  // The callbacks below are lambdas without captures, as plain function pointers require, so the
  // log reaches them through the data pointer.
  struct Monitor {
    std::vector<std::string> calls;
  } log;
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.beginOperation = [](void* d) { static_cast<Monitor*>(d)->calls.push_back("begin"); };
  monitor.endOperation = [](void* d) { static_cast<Monitor*>(d)->calls.push_back("end"); };
  monitor.setDuration = [](ASInt32 n, void* d) {
    static_cast<Monitor*>(d)->calls.push_back("duration " + std::to_string(n));
  };
  monitor.setCurrValue = [](ASInt32 n, void* d) {
    static_cast<Monitor*>(d)->calls.push_back(std::to_string(n));
  };
  Seen seen;
  ASSERT_EQ(RaisedBy([&] { PDDocEnumFontsInRange(doc, 0, 2, &Collect, &seen, &monitor, &log); }),
            0u);
  ASSERT_EQ(seen.fonts.size(), 3u);
  // The form note has to be set for object 41, placed in the field's resources above, and clear
  // for the fonts found on the pages.
  for (auto& [font, inForm] : seen.fonts)
    EXPECT_EQ(inForm, CosObjGetFileNumber(font->fontDict) == 41);
  // Pages 0 to 2 make 2 - 0 + 1 = 3 steps, hence duration 3, then one value for each page counted
  // from 0.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"begin", "duration 3", "0", "1", "2", "end"}));

  // A false answer stops the walk at once; the monitor still ends.
  seen = Seen{};
  seen.stopAfter = 1;
  // Cleared so that the last entry checked below belongs to this walk and not to the end of the
  // previous one.
  log.calls.clear();
  ASSERT_EQ(RaisedBy([&] { PDDocEnumFontsInRange(doc, 0, 5, &Collect, &seen, &monitor, &log); }),
            0u);
  EXPECT_EQ(seen.fonts.size(), 1u);
  EXPECT_EQ(log.calls.back(), "end");

  // A walk error is raised after the monitor ended; a bad range raises before anything.
  PDDocSetFontWalkProcs(nullptr);
  log.calls.clear();
  // The same range worked above; with the walk procedures gone it raises the general error, yet
  // the monitor still gets its end call.
  EXPECT_EQ(RaisedBy([&] { PDDocEnumFontsInRange(doc, 0, 5, &Collect, &seen, &monitor, &log); }),
            kASErrGeneral);
  EXPECT_EQ(log.calls.back(), "end");
  // Page 9 lies past the end of the document. The walk procedures are still null here, so getting
  // kASErrBadParm instead of kASErrGeneral shows that the range is checked before the walk starts.
  EXPECT_EQ(RaisedBy([&] { PDDocEnumFontsInRange(doc, 4, 9, &Collect, &seen, nullptr, nullptr); }),
            kASErrBadParm);
}

}  // namespace

namespace {

// Without a monitor, for a procedure that learns only the font.
TEST_F(DocFontsWalkTest, PlainRangeWalk) {
  if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 and poppler-utils needed)";
  PDDoc doc = OpenFixture();
  ASSERT_NE(doc, nullptr);
  std::vector<int> ids;
  auto collect = [](PDFont font, void* data) -> ASBool {
    static_cast<std::vector<int>*>(data)->push_back(
        static_cast<int>(CosObjGetFileNumber(font->fontDict)));
    return true;
  };
  // First and last are both 4, so just the fifth page is walked, and it has to give objects 40 and
  // 43.
  ASSERT_EQ(RaisedBy([&] { PDDocEnumFontsRange(doc, 4, 4, collect, &ids, 0); }), 0u);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{40, 43}));
}

// The document's font records: descendants of composite fonts skipped, stopping on false.
class DocFontRecordsTest : public names_test::OneDocTest {};

ASBool CollectRecord(PDFont font, ASInt32 zero, void* data) {
  auto* seen = static_cast<std::vector<std::string>*>(data);
  EXPECT_EQ(zero, 0);
  seen->push_back(ASAtomGetString(PDFontGetSubtype(font)));
  // The third record makes this false, so it is still stored but ends the enumeration.
  return seen->size() < 3;
}

TEST_F(DocFontRecordsTest, FontsSkipDescendantsAndStopOnFalse) {
  ASSERT_EQ(RaisedBy([&] {
              DocResourcesRec* resources = PDDocGetResourcesRec(doc);
              // The order matters: a CIDFont record stands before and after Type0, so skipping is
              // tested between reported fonts, and Type3 comes last, behind the stop.
              for (const char* subtype :
                   {"Type1", "CIDFontType0", "Type0", "CIDFontType2", "TrueType", "Type3"}) {
                PDFontRec record{};
                record.subtype = A(subtype);
                record.doc = doc;
                DocResourcesAddFont(resources, &record, CosNewNull());
              }
            }),
            0u);
  std::vector<std::string> seen;
  ASSERT_EQ(RaisedBy([&] { PDDocEnumFonts(doc, CollectRecord, &seen); }), 0u);
  // Type1 and Type0 bring the count to 1 and 2, and TrueType brings it to 3, where CollectRecord
  // answers false. Type3 is absent because of that stop, while the two CIDFont records are absent
  // because they were skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{"Type1", "Type0", "TrueType"}));
}

}  // namespace
