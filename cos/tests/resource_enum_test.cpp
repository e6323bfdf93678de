// The resource walk over documents written as PDF text: each object reported once, inherited
// resources, the usage codes of functions, the stop flag, loops in the page tree, and the kinds
// of the PostScript resource tree.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_resource_enum.h"
#include "cos/tests/cos_open_env.h"

namespace {

// Records every object entered, as "Kind number" (number 0 for a direct object), once each.
class Recorder : public CosResourceEnumerator {
 public:
  void OnExtGState(CosObj o) override {
    Note("ExtGState", o), CosResourceEnumerator::OnExtGState(o);
  }
  void OnColorSpace(CosObj k, CosObj o) override {
    Note("ColorSpace", o);
    CosResourceEnumerator::OnColorSpace(k, o);
  }
  void OnPattern(CosObj o) override { Note("Pattern", o), CosResourceEnumerator::OnPattern(o); }
  void OnShading(CosObj o) override { Note("Shading", o), CosResourceEnumerator::OnShading(o); }
  void OnImage(CosObj o) override {
    Note("Image", o);
    CosResourceEnumerator::OnImage(o);
    if (stopAtImage) stop = 1;
  }
  void OnForm(CosObj o) override { Note("Form", o), CosResourceEnumerator::OnForm(o); }
  void OnFont(CosObj k, CosObj o) override { Note("Font", o), CosResourceEnumerator::OnFont(k, o); }
  void OnTransparencyGroup(CosObj o) override {
    Note("Group", o);
    CosResourceEnumerator::OnTransparencyGroup(o);
  }
  void OnHalftone(CosObj o) override { Note("Halftone", o), CosResourceEnumerator::OnHalftone(o); }
  void OnFunction(CosObj o, ASInt32 usage) override {
    if (CosObjIsIndirect(o) && !WasVisited(o)) usages[CosObjGetFileNumber(o)] = usage;
    Note("Function", o);
    CosResourceEnumerator::OnFunction(o, usage);
  }
  void OnPage(CosObj o) override { Note("Page", o), CosResourceEnumerator::OnPage(o); }

  std::vector<std::string> seen;
  std::map<ASUns32, ASInt32> usages;  // function object number -> usage code
  bool stopAtImage = false;

 private:
  void Note(const char* what, CosObj o) {
    if (CosObjIsNull(o) || WasVisited(o)) return;
    const ASUns32 number = CosObjIsIndirect(o) ? CosObjGetFileNumber(o) : 0;
    seen.push_back(std::string(what) + " " + std::to_string(number));
  }
};

using Seen = std::vector<std::string>;

class ResourceEnumTest : public CosOpenTest {
 protected:
  // Catalog 1, page tree root 2 with the given Kids and extra entries, then the objects given.
  CosDoc Doc(const std::string& kids, const std::map<int, std::string>& objects,
             const std::string& rootExtra = "") {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [" + kids + "] " + rootExtra + " >>");
    for (const auto& [number, body] : objects) {
      if (body.rfind("STREAM", 0) == 0)
        w.Stream(number, body.substr(6), "q Q");
      else
        w.Object(number, body);
    }
    w.Finish();
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(w.text, &doc), 0u);
    return doc;
  }
  static Seen Walk(CosDoc doc, Recorder& r) {
    EXPECT_EQ(RaisedBy([&] { r.EnumDocument(doc); }), 0u);
    return r.seen;
  }
};

TEST_F(ResourceEnumTest, FormNamingItselfAndSharedResourcesAreEnteredOnce) {
  CosDoc doc = Doc("3 0 R 4 0 R",
                   {{3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>"},
                    {4, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>"},
                    {5, "<< /XObject << /Fm 6 0 R >> /Font << /F1 7 0 R /F2 7 0 R >> >>"},
                    {6,
                     "STREAM/Type /XObject /Subtype /Form /Resources << /XObject << /Me 6 0 R "
                     ">> /Font << /F 7 0 R >> >>"},
                    {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  ASSERT_TRUE(doc);
  Recorder r;
  EXPECT_EQ(Walk(doc, r), (Seen{"Page 3", "Form 6", "Font 7", "Page 4"}));
}

TEST_F(ResourceEnumTest, ChainsOfFormsDeeperThanTheLimitAreRefusedNotOverflowed) {
  // Each form names the next one: the walk would nest once per form.
  const auto chain = [&](int forms) {
    std::map<int, std::string> objects{
        {3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /F 10 0 R >> >> >>"}};
    for (int i = 0; i < forms; ++i)
      objects[10 + i] = "STREAM/Subtype /Form /Resources << /XObject << /F " +
                        std::to_string(11 + i) + " 0 R >> >>";
    return Doc("3 0 R", objects);
  };
  CosDoc shallow = chain(200);
  ASSERT_TRUE(shallow);
  Recorder fits;
  EXPECT_EQ(Walk(shallow, fits).size(), 201u);
  CosDoc deep = chain(50000);
  ASSERT_TRUE(deep);
  CosResourceEnumerator walker;
  EXPECT_EQ(RaisedBy([&] { walker.EnumDocument(deep); }), kASErrTooBig);
  // The count unwinds with the raise: a later walk on the thread starts from the top again.
  Recorder again;
  EXPECT_EQ(Walk(shallow, again).size(), 201u);
}

TEST_F(ResourceEnumTest, PageWithoutResourcesUsesItsNearestAncestors) {
  CosDoc doc = Doc("3 0 R 4 0 R",
                   {{3,
                     "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Resources << /Font << /F2 "
                     "11 0 R >> >> >>"},
                    {4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F3 12 0 R >> >> >>"},
                    {5, "<< /Type /Page /Parent 3 0 R >>"},
                    {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
                    {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                    {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"}},
                   "/Resources << /Font << /F1 10 0 R >> >>");
  ASSERT_TRUE(doc);
  Recorder r;
  // Pages in document order; the root's font 10 belongs to no page that has nearer resources.
  EXPECT_EQ(Walk(doc, r), (Seen{"Page 5", "Font 11", "Page 4", "Font 12"}));
}

TEST_F(ResourceEnumTest, FunctionsAreReportedWithTheirUsage) {
  CosDoc doc =
      Doc("3 0 R",
          {{3,
            "<< /Type /Page /Parent 2 0 R /Resources << /ExtGState << /G 4 0 R >> /ColorSpace << "
            "/Cs 5 0 R >> /Shading << /Sh 6 0 R >> >> >>"},
           // TR2 wins over TR; BG over nothing; UCR2 over UCR; a type 1 halftone with a transfer.
           {4, "<< /TR2 20 0 R /TR 21 0 R /BG 22 0 R /UCR2 23 0 R /UCR 24 0 R /HT 7 0 R >>"},
           {5, "[/Separation /Spot /DeviceCMYK 25 0 R]"},
           {6, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function [26 0 R 27 0 R] >>"},
           {7, "<< /HalftoneType 1 /SpotFunction 28 0 R /TransferFunction 29 0 R >>"},
           {20, "<< /FunctionType 3 /Functions [30 0 R] >>"},
           {21, "<< /FunctionType 2 >>"},
           {22, "<< /FunctionType 2 >>"},
           {23, "<< /FunctionType 2 >>"},
           {24, "<< /FunctionType 2 >>"},
           {25, "<< /FunctionType 2 >>"},
           {26, "<< /FunctionType 2 >>"},
           {27, "<< /FunctionType 0 >>"},
           {28, "<< /FunctionType 2 >>"},
           {29, "<< /FunctionType 2 >>"},
           {30, "<< /FunctionType 2 >>"}});
  ASSERT_TRUE(doc);
  Recorder r;
  Walk(doc, r);
  EXPECT_EQ(
      r.usages,
      (std::map<ASUns32, ASInt32>{
          {20, 20}, {22, 0}, {23, 21}, {25, 19}, {26, 6}, {27, 6}, {28, 18}, {29, 20}, {30, 20}}));
}

TEST_F(ResourceEnumTest, StopInTheFirstImageEndsTheDocumentWalk) {
  CosDoc doc = Doc("3 0 R 4 0 R",
                   {{3,
                     "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im 5 0 R >> "
                     "/Font << /F 7 0 R >> >> >>"},
                    {4,
                     "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im2 6 0 R >> >> "
                     ">>"},
                    {5, "STREAM/Subtype /Image /ColorSpace 8 0 R"},
                    {6, "STREAM/Subtype /Image"},
                    {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                    {8, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"}});
  ASSERT_TRUE(doc);
  Recorder r;
  r.stopAtImage = true;
  // The image's own walk step completes; the page's fonts and the second page are not entered.
  EXPECT_EQ(Walk(doc, r), (Seen{"Page 3", "Image 5", "ColorSpace 8", "ColorSpace 0"}));
  const CosObj page = CosArrayGet(Get(Get(CosDocGetRoot(doc), "Pages"), "Kids"), 0);
  EXPECT_TRUE(r.WasVisited(Get(Get(Get(page, "Resources"), "XObject"), "Im")));
  EXPECT_FALSE(r.WasVisited(Get(Get(Get(page, "Resources"), "Font"), "F")));
}

TEST_F(ResourceEnumTest, SecondWalkWithTheSameEnumeratorReportsNothing) {
  CosDoc doc = Doc("3 0 R", {{3,
                              "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 4 0 R "
                              ">> >> >>"},
                             {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  ASSERT_TRUE(doc);
  Recorder r;
  EXPECT_EQ(Walk(doc, r).size(), 2u);
  r.seen.clear();
  EXPECT_TRUE(Walk(doc, r).empty());
}

// Thousands of handles, which grow the visited table several times: each is new once and known
// after, handles that differ in any byte are told apart, and the null handle is known from the
// start.
TEST_F(ResourceEnumTest, VisitedHandlesAreKnownAfterTheTableGrows) {
  Recorder r;
  EXPECT_TRUE(r.WasVisited(CosNewNull()));
  auto handle = [](ASUns32 number, ASUns16 generation) {
    return CosObj{CosDict, 1, generation, CosMakeIdentifier(number, true, 3)};
  };
  for (ASUns32 n = 1; n <= 5000; ++n) {
    ASSERT_FALSE(r.WasVisited(handle(n, 0))) << n;
    r.MarkVisited(handle(n, 0));
  }
  for (ASUns32 n = 1; n <= 5000; ++n) {
    ASSERT_TRUE(r.WasVisited(handle(n, 0))) << n;
    ASSERT_FALSE(r.WasVisited(handle(n, 1))) << n;
    ASSERT_FALSE(r.WasVisited(handle(n + 5000, 0))) << n;
  }
}

// Kids leading back to an inner node and a Parent chain that loops end their branch.
TEST_F(ResourceEnumTest, KidsCyclesAndParentLoopsTerminate) {
  CosDoc doc = Doc("3 0 R 5 0 R 2 0 R",
                   {{3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R 4 0 R] >>"},
                    {4, "<< /Type /Page /Parent 6 0 R >>"},
                    {5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 8 0 R >> >> >>"},
                    {6, "<< /Type /Pages /Parent 7 0 R /Kids [4 0 R] >>"},
                    {7, "<< /Type /Pages /Parent 6 0 R /Kids [6 0 R] >>"},
                    {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  ASSERT_TRUE(doc);
  Recorder r;
  EXPECT_EQ(Walk(doc, r), (Seen{"Page 4", "Page 5", "Font 8"}));
}

// Form-field resources first, then annotations' appearances and widget icons, Type 3 glyph
// resources, DeviceN colorants, both pattern types, type 5 halftones, property lists and groups.
TEST_F(ResourceEnumTest, EveryResourcePathIsEntered) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /DR << /Font << /Z 30 0 R >> >> >> >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /Group << /S /Transparency /CS 40 0 R >> /Annots [null "
           "4 0 R 5 0 R] /Resources << /Font << /T3 31 0 R >> /ColorSpace << /N 41 0 R >> "
           "/Pattern << /P1 50 0 R /P2 51 0 R >> /Properties << /MC << /Name (x) >> >> /ExtGState "
           "<< /G << /HT 60 0 R >> >> >> >>");
  w.Object(4, "<< /Subtype /Square /AP << /N 10 0 R /D << /On 11 0 R /Off 12 0 R >> >> >>");
  w.Object(5, "<< /Subtype /Widget /MK << /I 13 0 R /IX 14 0 R >> >>");
  for (int n : {10, 11, 12, 13, 14, 52}) w.Stream(n, "/Subtype /Form", "q Q");
  w.Object(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  w.Object(31, "<< /Type /Font /Subtype /Type3 /CharProcs << /a 32 0 R >> >>");
  w.Stream(32, "/Resources << /XObject << /Im 33 0 R >> >>", "0 0 d0");
  w.Stream(33, "/Subtype /Image /Alternates [<< /Image 34 0 R >>] /SMask 35 0 R", "x");
  w.Stream(34, "/Subtype /Image", "x");
  w.Stream(35, "/Subtype /Image", "x");
  w.Object(40, "[/ICCBased 42 0 R]");
  w.Object(41, "[/DeviceN [/A /B] /DeviceCMYK 43 0 R << /Colorants << /A 44 0 R >> >>]");
  w.Stream(42, "/N 3", "x");
  w.Object(43, "<< /FunctionType 2 >>");
  w.Object(44, "[/Separation /A /DeviceGray 43 0 R]");
  w.Object(50, "<< /PatternType 1 /Resources << /XObject << /F 52 0 R >> >> >>");
  w.Object(51, "<< /PatternType 2 /Shading 53 0 R /ExtGState 54 0 R >>");
  w.Object(53, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 43 0 R >>");
  w.Object(54, "<< /SMask << /G 52 0 R >> >>");
  w.Object(60, "<< /HalftoneType 5 /Type /Halftone /Gray 61 0 R /Default 62 0 R >>");
  w.Object(61, "<< /HalftoneType 1 /SpotFunction /Round >>");
  w.Object(62, "<< /HalftoneType 6 >>");
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  Recorder r;
  const Seen seen = Walk(doc, r);
  const std::set<std::string> got(seen.begin(), seen.end());
  EXPECT_EQ(seen.front(), "Font 30");
  for (const char* want :
       {"Font 31",       "Image 33",      "Image 34",      "Image 35",     "Group 0",
        "ColorSpace 40", "ColorSpace 41", "ColorSpace 44", "Function 43",  "Pattern 50",
        "Pattern 51",    "Form 52",       "Shading 53",    "ExtGState 54", "Halftone 60",
        "Halftone 61",   "Halftone 62",   "Form 10",       "Form 11",      "Form 12",
        "Form 13",       "Form 14"})
    EXPECT_TRUE(got.count(want)) << want;
  // No indirect object twice (direct ones all read as number 0).
  std::set<std::string> indirect;
  for (const std::string& entry : seen) {
    if (entry.substr(entry.size() - 2) != " 0") {
      EXPECT_TRUE(indirect.insert(entry).second) << entry;
    }
  }
}

TEST_F(ResourceEnumTest, EntriesNamingFreeOrNullObjectsAreSkipped) {
  // 9 is never defined: references to it read as null, as missing optional entries do.
  CosDoc doc = Doc("3 0 R", {{3,
                              "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R] /Resources << "
                              "/ExtGState << /G << /SMask << /G 9 0 R >> >> >> >> >>"},
                             {4, "<< /Subtype /Widget /MK << /I 9 0 R /RI null /IX 6 0 R >> >>"},
                             {5, "<< /Subtype /Widget /AP << /N 9 0 R /D << /On 9 0 R >> >> >>"},
                             {6, "STREAM/Subtype /Form"}});
  ASSERT_TRUE(doc);
  Recorder r;
  EXPECT_EQ(Walk(doc, r), (Seen{"Page 3", "ExtGState 0", "Form 6"}));
}

TEST_F(ResourceEnumTest, MistypedEntriesRaiseTheAccessorsKindError) {
  const std::pair<std::string, ASErrorCode> cases[] = {
      {"/Resources 5", 0x2001000E},
      {"/Resources << /XObject << /X 4 0 R >> >> /Annots 5", 0x2001000F},
      {"/Resources << /Pattern << /P << /PatternType /One >> >> >>", 0x20010010},
  };
  for (const auto& [entries, code] : cases) {
    CosDoc doc = Doc("3 0 R", {{3, "<< /Type /Page /Parent 2 0 R " + entries + " >>"},
                               {4, "STREAM/Subtype /Form"}});
    ASSERT_TRUE(doc);
    Recorder r;
    EXPECT_EQ(RaisedBy([&] { r.EnumDocument(doc); }), code) << entries;
  }
}

TEST_F(ResourceEnumTest, ResourceKindsOfKeysAndTheirCategories) {
  CosDoc doc = CosDocNew(0);
  CosObj ps = CosNewDict(doc, 1);
  CosDictPut(ps, ASAtomFromString("Subtype"), CosNewNameFromString(doc, 0, "Form"));
  CosDictPut(ps, ASAtomFromString("Subtype2"), CosNewNameFromString(doc, 0, "PS"));
  CosObj image = CosNewDict(doc, 1);
  CosDictPut(image, ASAtomFromString("Subtype"), CosNewNameFromString(doc, 0, "Image"));
  const CosObj none = CosNewNull();
  const struct {
    const char* key;
    CosObj resource;
    ASInt32 kind;
  } cases[] = {
      {"XObject", ps, 16}, {"XObject", none, 22},  {"XObject", image, 8}, {"TR2", none, 20},
      {"TR", image, 20},   {"ExtGState", none, 3}, {"null", none, 10},    {"HT", none, 7},
      {"UCR2", none, 21},  {"BG2", none, 0},       {"Font", none, 4},     {"Anything", none, 22},
  };
  for (const auto& c : cases) {
    ASInt32 kind = -1;
    EXPECT_EQ(RaisedBy([&] { kind = ResKindOfKey(ASAtomFromString(c.key), c.resource); }), 0u);
    EXPECT_EQ(kind, c.kind) << c.key;
  }
  EXPECT_EQ(ResKindCategory(11), nullptr);
  EXPECT_STREQ(ResKindCategory(9), "Image");
  EXPECT_STREQ(ResKindCategory(10), "MadePattern");
  EXPECT_EQ(ResKindCategory(23), nullptr);
  EXPECT_EQ(ResKindAtom(22), ASAtomFromString("null"));
  CosDocClose(doc);
}

// The fonts a collecting subclass finds are those a script finds from each page's inherited
// Resources in qpdf's JSON form of the same file (object streams and all).
class FontCollector : public CosResourceEnumerator {
 public:
  void OnFont(CosObj key, CosObj font) override {
    if (CosObjIsIndirect(font)) numbers.insert(CosObjGetFileNumber(font));
    CosResourceEnumerator::OnFont(key, font);
  }
  std::set<ASUns32> numbers;
};

TEST_F(ResourceEnumTest, FontsCollectedMatchQpdfsInheritedResources) {
  std::string folder = ::testing::TempDir() + "cos-resources-XXXXXX";
  if (!mkdtemp(folder.data())) GTEST_SKIP() << "no temporary folder";
  const std::string command = "python3 " LARK_SOURCE_DIR "/cos/tests/make_resource_fixture.py " +
                              folder + " > " + folder + "/log.txt 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "the fixture script needs python3 and qpdf";
  }
  auto read = [&](const char* name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string pdf = read("fonts.pdf");
  std::set<ASUns32> expected;
  std::istringstream lines(read("fonts.txt"));
  for (ASUns32 n; lines >> n;) expected.insert(n);
  std::filesystem::remove_all(folder);
  ASSERT_EQ(expected.size(), 6u);

  CosDoc doc = nullptr;
  ASSERT_EQ(Open(pdf, &doc, false), 0u);
  FontCollector collector;
  EXPECT_EQ(RaisedBy([&] { collector.EnumDocument(doc); }), 0u);
  EXPECT_EQ(collector.numbers, expected);
}

}  // namespace
