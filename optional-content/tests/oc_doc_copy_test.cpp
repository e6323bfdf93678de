// Optional content carried along when pages are inserted from another document (read back by
// qpdf, drawn by pdftoppm), configuration matching, and group replacement.
#include <regex>

#include "document/pd_doc_save.h"
#include "document/pd_insert_pages.h"
#include "optional-content/pd_oc_doc_copy.h"
#include "optional-content/tests/oc_env.h"

namespace oc_test {
namespace {

// Length is worked out from the data and leaves out the line break before endstream, so a content
// string can be edited without counting its bytes.
std::string ContentStream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Black squares drawn in sections of groups a (left) and b (right).
const char kSquares[] = "/OC /a BDC 0 g 10 10 40 40 re f EMC /OC /b BDC 0 g 110 10 40 40 re f EMC";

class OCDocCopyTest : public OCTest {
 protected:
  // A one-page document whose page names groups 5, 6 and 7 (named after `names`) in its
  // Properties; D holds `d`, the OCProperties dictionary `extra`, objects are numbered from 8.
  PDDoc Layered(const std::string& file, const char* const (&names)[3], const std::string& d,
                const std::string& extra = "", std::vector<std::string> more = {}) {
    // The position in this list is the object number: 1 the catalog, 2 the page tree, 3 the page,
    // 4 its content, then the groups. References in the tests rely on this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << " + d +
            " >> " + extra + " >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
        "/Properties << /a 5 0 R /b 6 0 R /c 7 0 R >> >> >>",
        ContentStream(kSquares)};
    // The names differ between source and target, so a summary shows which document a group came
    // from.
    for (const char* name : names)
      objects.push_back(std::string("<< /Type /OCG /Name (") + name + ") >>");
    objects.insert(objects.end(), more.begin(), more.end());
    return OpenBytes(file, docsave_test::BuildPdf(objects));
  }
  // Has no OCProperties, so whatever optional content appears after an insertion was brought by
  // the source.
  PDDoc Plain(const std::string& file) {
    return OpenBytes(file, docsave_test::BuildPdf(
                               {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  }
  void Insert(PDDoc target, PDDoc source, ASUns16 flags = 0) {
    ASSERT_EQ(RaisedBy([&] {
                PDDocInsertPages(target, -2, source, 0, -3, flags, nullptr, nullptr, nullptr,
                                 nullptr);
              }),
              0u);
  }
  // The optional-content properties of the document saved under `file`, as qpdf reads them.
  std::string SavedSummary(PDDoc doc, const std::string& file) {
    EXPECT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path(file), nullptr, nullptr, nullptr); }),
              0u);
    std::string check;
    EXPECT_TRUE(QpdfCheck(File(file), &check)) << check;
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/optional-content/tests/oc_summary.py",
                                        File(file).string()},
                                       "", &out),
              0)
        << out;
    return out;
  }
  void SetUp() override {
    OCTest::SetUp();
    // A missing tool fails the test instead of skipping it.
    for (const char* tool : {"python3", "qpdf", "pdftoppm"})
      ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool;
  }
};

constexpr const char* kABC[3] = {"A", "B", "C"};
constexpr const char* kXYZ[3] = {"X", "Y", "Z"};

// Gray levels at the centres of the two squares of a page drawn at 72 dpi.
std::pair<int, int> Squares(const std::filesystem::path& pdf, int page, const std::string& stem) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", "-singlefile", "-f",
                                      std::to_string(page), "-l", std::to_string(page),
                                      pdf.string(), stem},
                                     "", &out),
            0)
      << out;
  const std::string pgm = docsave_test::ReadBytes(stem + ".pgm");
  const std::string header = "P5\n200 200\n255\n";
  // An unexpected header or too little data gives a pair that no gray level can equal, so the
  // comparison fails without reading past the end.
  if (pgm.rfind(header, 0) != 0 || pgm.size() < header.size() + 200 * 200) return {-1, -1};
  auto pixel = [&](int x, int y) {
    // Rows in the image run from the top and PDF coordinates from the bottom, so height 30 is row
    // 199 - 30 = 169. The cast keeps 255 from turning negative where char is signed.
    return static_cast<unsigned char>(pgm[header.size() + static_cast<size_t>((199 - y) * 200 + x)]);
  };
  return {pixel(30, 30), pixel(130, 30)};
}

TEST_F(OCDocCopyTest, InsertedPagesBringTheirGroupsStatesAndOrder) {
  PDDoc source = Layered("s.pdf", kABC, "/OFF [6 0 R] /Order [5 0 R 6 0 R]");
  PDDoc target = Plain("t.pdf");
  ASSERT_TRUE(source && target);
  Insert(target, source);
  OCProperties* props = PDDocGetOCProperties(target);
  ASSERT_NE(props, nullptr);
  ASSERT_EQ(props->GetOCGCount(), 3);
  // The target's own context follows the source's: B is off, A on.
  PDOCContext context = PDDocGetOCContext(target);
  // One digit per group in document order: A on, B off, C on.
  std::string states;
  for (_t_PDOCG* ocg : props->OCGs()) states += PDOCGGetCurrentState(ocg, context) ? '1' : '0';
  EXPECT_EQ(states, "101");
  EXPECT_EQ(SavedSummary(target, "out.pdf"), "OCGs [A B C]\nD OFF=[B] Order=[A B] RBGroups=[]\n");
  // The inserted page is the second one. The left square belongs to A and is black; the right one
  // belongs to B and stays white.
  EXPECT_EQ(Squares(File("out.pdf"), 2, File("out").string()), std::make_pair(0, 255));
  // The source page drawn on its own gives the same picture, so the insertion did not change how
  // the page looks.
  EXPECT_EQ(Squares(File("s.pdf"), 1, File("s").string()), std::make_pair(0, 255));
}

// The source has a group listed in OFF and in Order, but its page does not name it. Only groups
// that the inserted pages name are carried along, so the target gets no OCProperties.
TEST_F(OCDocCopyTest, PagesThatNameNoGroupLeaveTheTargetWithoutOptionalContent) {
  PDDoc source = OpenBytes(
      "lone.pdf", docsave_test::BuildPdf(
                      {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R] /D << /OFF "
                       "[4 0 R] /Order [4 0 R] >> >> >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                       "<< /Type /OCG /Name (A) >>"}));
  PDDoc target = Plain("t.pdf");
  ASSERT_TRUE(source && target);
  Insert(target, source);
  EXPECT_EQ(PDDocGetNumPages(target), 2);
  EXPECT_EQ(SavedSummary(target, "out.pdf"), "none\n");
}

// A page copied within its document names copies of the groups, which join the document with
// the states of the originals; the rules read while they grow are copied once.
TEST_F(OCDocCopyTest, PagesCopiedWithinADocumentBringCopiesOfTheirGroups) {
  PDDoc doc = Layered("self.pdf", kABC,
                      "/OFF [6 0 R] /Order [5 0 R 6 0 R] /AS [<< /Event /View /OCGs [5 0 R] "
                      "/Category [/Zoom] >>]");
  ASSERT_NE(doc, nullptr);
  // The document is source and target at once, so the lists being read are also the ones being
  // extended. Three groups become six and each list doubles once: OFF goes from [B] to [B B].
  Insert(doc, doc);
  EXPECT_EQ(SavedSummary(doc, "self-out.pdf"),
            "OCGs [A B C A B C]\nD OFF=[B B] Order=[A B A B] RBGroups=[] "
            "AS=/View:[A]:[/Zoom] /View:[A]:[/Zoom]\n");
  EXPECT_EQ(Squares(File("self-out.pdf"), 2, File("self").string()), std::make_pair(0, 255));
}

// Each row: the source's D and OCProperties entries and objects (from 8), the target (null: a
// document without optional content) likewise, the insertion flags, and the target as saved.
struct MergeCase {
  const char* what;
  const char* sourceD;
  const char* sourceExtra;
  std::vector<std::string> sourceObjects;
  const char* targetD;  // null: no optional content
  const char* targetExtra;
  std::vector<std::string> targetObjects;
  ASUns16 flags;
  const char* expected;  // a regular expression over the summary
};

// In the first row B and C are off only through the source's base state. The target's base is ON,
// so both must be listed in OFF, while A needs no entry. In the second row the target becomes
// Unchanged, which no longer turns anything on by itself. X and Z are therefore written to ON
// beside A, Y and B stand in OFF, and C, which the source lists nowhere, stays unlisted.
TEST_F(OCDocCopyTest, ConfigurationsMergeIntoTheTarget) {
  // The row without a matching configuration keeps [(L) B] in the order but drops [(E)], which has
  // only a label, and the empty array. Its ON list keeps A and drops the nested array with B. In
  // the radio button row [A] alone is dropped and [B C] kept, and the Print rule, which names no
  // groups, does not arrive.
  const MergeCase cases[] = {
      {"source base OFF into target base ON: unlisted groups go to OFF, ON stays",
       "/BaseState /OFF /ON [5 0 R]", "", {}, "", "", {}, 0,
       R"(OCGs \[X Y Z A B C\]\nD OFF=\[B C\] Order=\[\] RBGroups=\[\]\n)"},
      {"source Unchanged into a non-default ON target: its ON groups written out", "",
       "/Configs [8 0 R]", {"<< /Name (v) /Creator (c) /BaseState /Unchanged /ON [5 0 R] /OFF [6 0 R] >>"}, "",
       "/Configs [8 0 R]", {"<< /Name (v) /Creator (c) /OFF [6 0 R] >>"}, 0,
       R"(\nC0 Name=v BaseState=/Unchanged ON=\[X Z A\] OFF=\[Y B\] Order=\[\] RBGroups=\[\]\n)"},
      {"no matching configuration: a new one, nested and lone-label arrays filtered", "",
       "/Configs [8 0 R]",
       {"<< /Name (p) /Creator (me) /Intent [/Design] /Order [5 0 R [(L) 6 0 R] [(E)] []] "
        "/ON [5 0 R [6 0 R]] >>"},
       "", "/Configs [8 0 R]", {"<< /Name (q) /Creator (me) >>"}, 0,
       R"(\nC0 Name=q Order=\[\] RBGroups=\[\]\nC1 Name=p Intent=\[/Design\] ON=\[A\] Order=\[A \[\(L\) B\]\]\n)"},
      {"a target that binds documents labels a copied configuration's order", "",
       "/Configs [8 0 R]", {"<< /Name (p) /Creator (me) /Order [5 0 R] >>"}, "",
       "/MultiDocBinder true", {}, 0, R"(\nC0 Name=p Order=\[\[\(s\d+\.pdf\) A\]\]\n)"},
      {"nesting: each document's order behind a label", "/Order [5 0 R 6 0 R]", "", {},
       "/Order [5 0 R 6 0 R]", "", {}, kPDInsertWholeDocument,
       R"(\nD .*Order=\[\[\(t\d+\.pdf\) X Y\] \[\(s\d+\.pdf\) A B\]\])"},
      {"radio buttons of one member dropped; rules re-made", "/RBGroups [[5 0 R] [6 0 R 7 0 R]] "
       "/AS [<< /Event /View /OCGs [5 0 R] /Category [/Zoom] >> << /Event /Print /Category [] >>]",
       "", {}, nullptr, "", {}, 0,
       R"(\nD OFF=\[\] Order=\[\] RBGroups=\[\[B C\]\] AS=/View:\[A\]:\[/Zoom\]\n)"},
      {"an order holding itself is copied once", "/Order 8 0 R", "", {"[5 0 R 8 0 R 6 0 R]"},
       nullptr, "", {}, 0, R"(\nD OFF=\[\] Order=\[A B\] RBGroups=\[\]\n)"},
  };
  int n = 0;
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The row number goes into each file name. Labels in the expected orders are file names, which
    // is why the patterns contain s\d+ and t\d+.
    const std::string tag = std::to_string(n++);
    PDDoc source = Layered("s" + tag + ".pdf", kABC, c.sourceD, c.sourceExtra, c.sourceObjects);
    // A null and an empty targetD differ: null gives a target without optional content, an empty
    // string one with X, Y and Z and an empty D.
    PDDoc target = c.targetD ? Layered("t" + tag + ".pdf", kXYZ, c.targetD, c.targetExtra,
                                       c.targetObjects)
                             : Plain("t" + tag + ".pdf");
    ASSERT_TRUE(source && target);
    Insert(target, source, c.flags);
    const std::string summary = SavedSummary(target, "out" + tag + ".pdf");
    // The pattern may match anywhere in the summary, so a row states only the part it is about.
    EXPECT_TRUE(std::regex_search(summary, std::regex(c.expected))) << summary;
  }
}

TEST_F(OCDocCopyTest, ConfigurationsMatchByNameCreatorAndIntents) {
  struct Row {
    const char* a;
    const char* b;
    bool match;
  };
  // A missing Intent counts as View, and a single name equals an array holding just that name.
  // Order does not matter, but repeats do: Design twice and View once does not match Design once
  // and View twice, although both name the same two intents. Two configurations with neither Name
  // nor Creator can match on their intents alone.
  const Row rows[] = {
      {"/Name (n) /Creator (c) /Intent [/View /Design]", "/Name (n) /Creator (c) /Intent [/Design /View]", true},
      {"/Intent [/View]", "", true},
      {"/Intent /View", "/Intent /Design", false},
      {"/Intent [/Design]", "/Intent /Design", true},
      {"/Intent [/Design /Design /View]", "/Intent [/Design /View /View]", false},
      {"/Name (n) /Creator (c)", "/Name (n) /Creator (d)", false},
      {"/Name (n)", "/Name (n)", false},  // a Name without a Creator cannot match
      {"/Name (n) /Creator (c) /Intent /Foo", "/Name (n) /Creator (c) /Intent [/Foo]", true},
  };
  std::string objects = "/Configs [";
  std::vector<std::string> more;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Each row takes two object numbers from 8 on: row 0 has 8 and 9, row 7 has 22 and 23. The
    // lookups below use the same sums, so the two places must change together.
    objects += std::to_string(8 + 2 * i) + " 0 R " + std::to_string(9 + 2 * i) + " 0 R ";
    more.push_back(std::string("<< ") + rows[i].a + " >>");
    more.push_back(std::string("<< ") + rows[i].b + " >>");
  }
  // Stored in the fixture's doc_, because Props and Obj work on that document.
  doc_ = Layered("m.pdf", kABC, "", objects + "]", more);
  ASSERT_NE(doc_, nullptr);
  for (size_t i = 0; i < std::size(rows); ++i) {
    PDOCConfig a = Props()->FindConfig(Obj(static_cast<int>(8 + 2 * i)));
    PDOCConfig b = Props()->FindConfig(Obj(static_cast<int>(9 + 2 * i)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(PDOCConfigsMatch(a, b), rows[i].match) << rows[i].a << " | " << rows[i].b;
    // Asked both ways round, since a match must not depend on which configuration comes first.
    EXPECT_EQ(PDOCConfigsMatch(b, a), rows[i].match) << rows[i].b << " | " << rows[i].a;
  }
}

TEST_F(OCDocCopyTest, ReplacingAGroupRewritesEntriesAndMemberships) {
  // The page's Properties name A directly (a) and through an OCMD with VE [/Not A] (m).
  doc_ = OpenBytes(
      "r.pdf",
      docsave_test::BuildPdf(
          {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R] /D << /OFF [5 0 R] "
           ">> >> >>",
           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /a "
           "4 0 R /m 6 0 R >> >> >>",
           "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
           "<< /Type /OCMD /OCGs [4 0 R] /VE [/Not 4 0 R] >>"}));
  ASSERT_NE(doc_, nullptr);
  PDOCG a = OCG(4), b = OCG(5);
  ASSERT_TRUE(a && b);
  PDOCMD m = PDOCMDFromCosObj(Obj(6));
  PDOCContext context = PDDocGetOCContext(doc_);
  // The expression decides and not the list: OCGs [A] alone would be visible while A is on.
  ASSERT_FALSE(PDOCMDIsCurrentlyVisible(m, context));  // A on, so Not A is hidden
  PDDoc other = Layered("o.pdf", kXYZ, "");
  // Object 5 there is group X of another document. The replacement is refused, and the checks that
  // follow start from unchanged groups.
  EXPECT_EQ(RaisedBy([&] { PDOCGReplace(a, PDDocGetOCProperties(other)->FindOCG(
                                               CosDocGetObjByID(PDDocGetCosDoc(other), 5))); }),
            kPDOCErrOtherDoc);
  // References to A in the page's Properties and in the membership are turned into B. The group
  // list of the document is left alone.
  ASSERT_EQ(RaisedBy([&] { PDOCGReplace(a, b); }), 0u);
  const CosObj properties =
      CosDictGet(CosDictGet(CosDictGet(Obj(3), A("Resources")), A("Properties")), A("a"));
  EXPECT_TRUE(CosObjEqual(properties, Obj(5)));
  const CosObj ve = CosDictGet(Obj(6), A("VE"));
  // Index 0 holds the operator Not, so the operand to be replaced is at index 1.
  EXPECT_TRUE(CosObjEqual(CosArrayGet(ve, 1), Obj(5)));
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosDictGet(Obj(6), A("OCGs")), 0), Obj(5)));
  // B is off, so Not B is now visible; A is still a group of the document.
  EXPECT_TRUE(PDOCMDIsCurrentlyVisible(m, context));
  EXPECT_EQ(Props()->GetOCGCount(), 2);
  // The result is a position: A is still the first entry of OCGs.
  EXPECT_EQ(OCArrayFind(Obj(4), OCDictGetArray(Props()->GetOCPropertiesDict(0), A("OCGs")), 0), 0);
}

}  // namespace
}  // namespace oc_test
