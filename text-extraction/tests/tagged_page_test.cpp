// Structure-aware reading of tagged pages: the pages of make_tagged_fixtures.py are played by the
// content machine for a version-4 finder, and every run the finder receives is recorded with the
// state it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_security.h"
#include "editing/pde_services.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/ip_services.h"
#include "imaging/tests/machine_env.h"
#include "optional-content/structure/pds_structure.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/wxe_alt_text.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_tagged_state.h"

namespace {

struct Seen {
  std::string text;  // the low byte of each unit
  PDWordAccessControl state;
  std::vector<ASFixed> x;
  std::u16string units;
  ASFixed y;  // the first glyph's
};
std::vector<Seen> gSeen;
WXEVersionEntry gTable[kWXEHighestVersion];
const WXEVersionEntry* gOriginal = nullptr;

void Record(PDWordFinder f, WXERunRec* run) {
  Seen s{{},
         run->state ? *run->state : WXEInitialState(),
         {},
         {},
         run->count > 0 ? run->glyphs[0].y : 0};
  for (ASInt32 i = 0; i < run->count; ++i) {
    s.text += static_cast<char>(run->glyphs[i].unit);
    s.x.push_back(run->glyphs[i].x);
    s.units += static_cast<char16_t>(run->glyphs[i].unit);
  }
  gSeen.push_back(s);
  gOriginal[f->version - 1].runProc(f, run);
}

ASInt32 gContentPlays = 0;
void CountingWalk(PDPage page, PDWalkTextProc text, void* data, ASInt32 parts, ASInt32 warn,
                  PDWalkMarkedContentProc marked) {
  ++gContentPlays;
  PDPageWalkText(page, text, data, parts, warn, marked);
}

class TaggedPageTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("text-extraction/tests/make_tagged_fixtures.py",
                                              "wxe-tagged");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(folder_.empty()) << "fixture script failed";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
    gSeen.clear();
    gContentPlays = 0;
    PDWordFinderSetPageWalk(&CountingWalk);
  }
  void TearDown() override {
    PDWordFinderSetPageWalk(nullptr);
    for (PDWordFinder f : finders_) EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(f); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    RaisedBy([] {
      PDSecurityHandlerRegistryTerm();
      PDSecurityThreadTerminate();
      PDSecurityRegistryFreeA();
      Notify_Terminate();
    });
    MachineTest::TearDown();
  }
  // Reads a page of the file (made by the fixture script, or a path below the source tree) with
  // a version-4 finder; the code raised. Runs are in gSeen.
  ASErrorCode Read(const std::string& file, ASInt32 page) {
    const std::string full = file.find('/') == std::string::npos
                                 ? folder_ + file
                                 : std::string(LARK_SOURCE_DIR "/") + file;
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    EXPECT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    PDWordFinderConfigRec config{};
    config.recSize = sizeof config;
    PDWordFinder f = nullptr;
    EXPECT_EQ(RaisedBy([&] { f = PDWordFinderNewWithConfig(doc_, 4, 1, &config); }), 0u);
    if (!f) return 1;
    finders_.push_back(f);
    gOriginal = f->versionTable;
    for (ASInt32 i = 0; i < kWXEHighestVersion; ++i) gTable[i] = {&Record, gOriginal[i].level};
    f->versionTable = gTable;
    PDWord first = nullptr;
    ASInt32 count = 0;
    return RaisedBy([&] {
      PDWordFinderAcquirePageWords(f, page, &first, nullptr, nullptr, &count);
      PDWordFinderReleasePageWords(f, page);
    });
  }
  static const Seen* Find(const std::string& text) {
    for (const Seen& s : gSeen)
      if (s.text == text) return &s;
    return nullptr;
  }

  static inline std::string folder_;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  std::vector<PDWordFinder> finders_;
};

TEST_F(TaggedPageTest, UntaggedFileTakesTheContentPath) {
  ASSERT_EQ(Read("flat.pdf", 0), 0u);
  EXPECT_EQ(gContentPlays, 1);
  ASSERT_NE(Find("One"), nullptr);
  EXPECT_EQ(Find("One")->state.structType, static_cast<ASAtom>(-1));
}

TEST_F(TaggedPageTest, StatesFollowTheMarkedContentAndStructure) {
  ASSERT_EQ(Read("tagged.pdf", 0), 0u);
  EXPECT_EQ(gContentPlays, 0);
  const ASAtom p = ASAtomFromString("P");
  std::vector<std::string> order;
  for (const Seen& s : gSeen) order.push_back(s.text);
  // Sequences whose element's ActualText was delivered make no run; the ActualText arrives
  // once, before the first of them.
  EXPECT_EQ(order, (std::vector<std::string>{"One", "Two", "Art", "Whole", "Xb", "Xc", "Loose", "A",
                                             "B", "T U"}));
  struct Row {
    const char* text;
    ASInt32 mcid;
    ASUns32 flags;
    ASInt32 breakKind;
    ASAtom type;
  };
  const Row rows[] = {
      {"One", 0, 0x8, 1, p},  // first sequence of the page starts a block
      {"Two", 1, 0, 0, p},    // same paragraph: no new block
      {"Art", -1, 0x10, 0, ASAtomNull},
      {"Whole", -1, 0x2, 0, p},  // a copy of the enclosing state
      {"Xb", 3, 0, 0, p},
      {"Xc", 4, 0, 0, p},
      {"Loose", -1, 0x2, 0, ASAtomFromString("Span")},
      {"A", 5, 0x8, 1, p},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Seen* s = Find(row.text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state.mcid, row.mcid);
    EXPECT_EQ(s->state.flags, row.flags);
    EXPECT_EQ(s->state.breakKind, row.breakKind);
    EXPECT_EQ(s->state.structType, row.type);
  }
  // B starts at A's advance (Helvetica A: 0.667) plus 0.5, at 12 points.
  const Seen* a = Find("A");
  const Seen* b = Find("B");
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(ASFixedToFloat(b->x[0] - a->x[0]), (0.667 + 0.5) * 12, 0.05);
  // The second string of the array no longer carries the block mark.
  EXPECT_EQ(b->state.flags & 0x8, 0u);
}

// Sequences of tags the compiled content keeps no properties for: their MCIDs, from an inline
// property list or a Properties resource, tie them to the structure; an artifact of Type
// Printing counts as delivered, so its text is not collected.
TEST_F(TaggedPageTest, EveryTagReachesTheWalkWithItsProperties) {
  ASSERT_EQ(Read("tagged.pdf", 2), 0u);
  EXPECT_EQ(gContentPlays, 0);
  std::vector<std::string> order;
  for (const Seen& s : gSeen) order.push_back(s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"Gen", "Pag", "Named"}));
  const ASAtom p = ASAtomFromString("P");
  const Seen* gen = Find("Gen");
  const Seen* pag = Find("Pag");
  const Seen* named = Find("Named");
  ASSERT_TRUE(gen && pag && named);
  EXPECT_EQ(gen->state.mcid, 0);
  EXPECT_EQ(gen->state.structType, p);
  EXPECT_EQ(gen->state.flags, 0x8u);
  EXPECT_EQ(pag->state.flags, 0x10u);
  EXPECT_EQ(pag->state.structType, ASAtomNull);
  EXPECT_EQ(named->state.mcid, 1);
  EXPECT_EQ(named->state.structType, p);
  EXPECT_EQ(named->state.breakKind, 1);
}

// A form's own sequence is looked up in the form's StructParents, not the page's: its MCID 0
// names the Span that an MCR with Stm holds, inside the paragraph the page's sequences belong to.
TEST_F(TaggedPageTest, AFormsSequencesAreMatchedThroughTheFormsParentTree) {
  ASSERT_EQ(Read("tagged.pdf", 5), 0u);
  EXPECT_EQ(gContentPlays, 0);
  std::vector<std::string> order;
  for (const Seen& s : gSeen) order.push_back(s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"Before", "Inside", "After"}));
  const Seen* inside = Find("Inside");
  const Seen* after = Find("After");
  ASSERT_TRUE(inside && after && Find("Before"));
  EXPECT_EQ(Find("Before")->state.flags, 0x8u);
  EXPECT_EQ(inside->state.mcid, 0);
  EXPECT_EQ(inside->state.structType, ASAtomFromString("Span"));
  EXPECT_EQ(inside->state.flags, 0u);  // the same paragraph
  EXPECT_EQ(after->state.mcid, 2);
  EXPECT_EQ(after->state.flags, 0u);
}

// Elements whose P and K links run in cycles, and a page whose ParentTree lookups fail: the walk
// ends and reads the whole page itself.
TEST_F(TaggedPageTest, CyclesAndFailingLookupsKeepThePage) {
  ASSERT_EQ(Read("tagged.pdf", 3), 0u);
  EXPECT_EQ(gContentPlays, 0);
  const Seen* loop = Find("Loop");
  ASSERT_TRUE(Find("Cyc") && loop);
  EXPECT_EQ(Find("Cyc")->state.structType, ASAtomFromString("Span"));
  EXPECT_EQ(loop->state.breakKind, 1);  // its P's first reference on the page
  for (PDWordFinder f : finders_) EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(f); }), 0u);
  finders_.clear();
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
  doc_ = nullptr;
  ASFileSysReleasePathName(nullptr, path_);
  path_ = nullptr;

  gSeen.clear();
  ASSERT_EQ(Read("tagged.pdf", 4), 0u);
  EXPECT_EQ(gContentPlays, 0);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].text, "Loop");
  EXPECT_EQ(gSeen[1].state.mcid, -1);
}

// ---- A word processor's tagged export (data/README.md) ----

constexpr const char* kExport = "text-extraction/tests/data/tagged_export.pdf";

// The MCIDs of page 0 in structure order: K arrays depth first, integer kids and MCRs.
void StructureOrder(CosObj element, CosObj page, std::set<CosObj, CosObjLess>* seen,
                    std::vector<ASInt32>* out) {
  if (CosObjGetType(element) != CosDict || !seen->insert(element).second) return;
  const CosObj k = CosDictGetByString(element, "K");
  const bool isArray = CosObjGetType(k) == CosArray;
  const ASInt32 n = isArray ? CosArrayLength(k) : 1;
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj kid = isArray ? CosArrayGet(k, i) : k;
    if (CosObjGetType(kid) == CosInteger) {
      if (CosObjEqual(CosDictGetByString(element, "Pg"), page))
        out->push_back(CosIntegerValue(kid));
    } else if (CosObjGetType(kid) == CosDict) {
      const CosObj mcid = CosDictGetByString(kid, "MCID");
      if (CosObjGetType(mcid) == CosInteger)
        out->push_back(CosIntegerValue(mcid));
      else
        StructureOrder(kid, page, seen, out);
    }
  }
}

// The MCID of the first element of this type in the page's ParentTree array; -1 when none.
ASInt32 MCIDOfType(CosObj page, const char* type) {
  const CosObj array = PDSParentTreeLookup(page, ASAtomFromString("StructParents"));
  for (ASInt32 i = 0; CosObjGetType(array) == CosArray && i < CosArrayLength(array); ++i) {
    const CosObj s = CosDictGetByString(CosArrayGet(array, i), "S");
    if (CosObjGetType(s) == CosName && CosNameValue(s) == ASAtomFromString(type)) return i;
  }
  return -1;
}

TEST_F(TaggedPageTest, AWordProcessorsTaggedExportIsReadThroughItsStructure) {
  ASSERT_EQ(Read(kExport, 0), 0u);
  EXPECT_EQ(gContentPlays, 0);
  CosObj page = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              PDPage p = PDDocAcquirePage(doc_, 0);
              page = PDPageGetCosObj(p);
              PDPageRelease(p);
            }),
            0u);
  CosObj root = CosNewNull();
  ASSERT_TRUE(PDDocGetStructTreeRoot(doc_, &root));
  std::set<CosObj, CosObjLess> seen;
  std::vector<ASInt32> expected;
  StructureOrder(root, page, &seen, &expected);
  // The figure shows no text.
  const ASInt32 figure = MCIDOfType(page, "Figure");
  ASSERT_GE(figure, 0);
  expected.erase(std::remove(expected.begin(), expected.end(), figure), expected.end());
  ASSERT_GE(expected.size(), 10u);

  std::vector<ASInt32> order;
  std::map<ASInt32, const Seen*> first;
  for (const Seen& s : gSeen) {
    if (s.state.mcid < 0) {
      // Header and footer are artifacts; they lie in the page's top and bottom margins.
      EXPECT_EQ(s.state.flags, 0x10u) << s.text;
      EXPECT_EQ(s.state.structType, ASAtomNull) << s.text;
      const float y = ASFixedToFloat(s.y);
      EXPECT_TRUE(y > 370 || y < 45) << s.text << " at " << y;
      continue;
    }
    EXPECT_EQ(s.state.flags & 0x10, 0u) << s.text;
    if (order.empty() || order.back() != s.state.mcid) order.push_back(s.state.mcid);
    first.emplace(s.state.mcid, &s);
  }
  EXPECT_EQ(order, expected);

  // Each paragraph, heading and table cell starts a block; the last paragraph's inline Span and
  // the sequence after it belong to that paragraph's block.
  const ASInt32 span = MCIDOfType(page, "Span");
  ASSERT_GE(span, 0);
  for (const auto& [mcid, s] : first) {
    SCOPED_TRACE(mcid);
    const CosObj element =
        CosArrayGet(PDSParentTreeLookup(page, ASAtomFromString("StructParents")), mcid);
    EXPECT_EQ(s->state.structType, CosNameValue(CosDictGetByString(element, "S")));
    const bool starts = mcid < span;
    EXPECT_EQ((s->state.flags & 0x8) != 0, starts);
    EXPECT_EQ(s->state.breakKind, starts ? 1 : 0);
  }
  EXPECT_EQ(first[1]->state.structType, ASAtomFromString("H1"));

  // The conjunct's two ActualText spans arrive as text of their own, once each, in the Span's
  // sequence; the glyphs they replace are not collected.
  std::vector<std::u16string> actual;
  for (const Seen& s : gSeen)
    if (s.state.flags & 0x2) {
      actual.push_back(s.units);
      EXPECT_EQ(s.state.mcid, span);
    }
  EXPECT_EQ(actual, (std::vector<std::u16string>{u"\u094D", u"\u0937"}));
}

void AppendUtf8(std::string* out, ASUns32 u) {
  if (u < 0x80) {
    *out += static_cast<char>(u);
    return;
  }
  const int extra = u < 0x800 ? 1 : u < 0x10000 ? 2 : 3;
  static const ASUns32 kLead[] = {0, 0xC0, 0xE0, 0xF0};
  *out += static_cast<char>(kLead[extra] | (u >> (6 * extra)));
  for (int i = extra - 1; i >= 0; --i) *out += static_cast<char>(0x80 | ((u >> (6 * i)) & 0x3F));
}

// The words of the export's page as UTF-8, separated by spaces, from a version-4 Unicode finder
// that reads the structure or, with noStructure, the plain content.
std::string ExportWords(PDDoc doc, bool noStructure) {
  PDWordFinderConfigRec config{};
  config.recSize = sizeof config;
  config.noStructure = noStructure ? 1 : 0;
  std::string out;
  EXPECT_EQ(
      RaisedBy([&] {
        PDWordFinder f = PDWordFinderNewWithConfig(doc, 4, 1, &config);
        PDWord first = nullptr;
        ASInt32 count = 0;
        PDWordFinderAcquirePageWords(f, 0, &first, nullptr, nullptr, &count);
        for (ASInt32 i = 0; i < count; ++i) {
          char bytes[512] = {};
          const ASInt32 n =
              PDWordGetUnmaskedText(PDWordFinderGetWordAt(f, i), bytes, sizeof bytes, -1);
          for (ASInt32 j = 0; j + 1 < n; j += 2) {
            ASUns32 u = static_cast<ASUns8>(bytes[j]) << 8 | static_cast<ASUns8>(bytes[j + 1]);
            if (u >= 0xD800 && u < 0xDC00 && j + 3 < n) {
              u = 0x10000 + ((u - 0xD800) << 10) +
                  ((static_cast<ASUns8>(bytes[j + 2]) << 8 | static_cast<ASUns8>(bytes[j + 3])) -
                   0xDC00);
              j += 2;
            }
            AppendUtf8(&out, u);
          }
          out += ' ';
        }
        PDWordFinderReleasePageWords(f, 0);
        PDWordFinderDispose(f);
      }),
      0u);
  return out;
}

// The recall and precision of ours against theirs, as testing/pdftotext_compare.py counts them.
std::pair<double, double> Recall(const std::string& ours, const std::string& theirs) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "ours.txt", ours);
  lark_testing::WriteFile(dir / "theirs.txt", theirs);
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdftotext_compare.py",
                                      (dir / "ours.txt").string(), (dir / "theirs.txt").string()},
                                     "", &out),
            0);
  double recall = 0, precision = 0;
  const size_t at = out.find("recall ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos)
    std::sscanf(out.c_str() + at, "recall %lf precision %lf", &recall, &precision);
  return {recall, precision};
}

// The structure path gives the words the content path gives, and pdftotext agrees with both.
// The export's subset fonts draw a letter or the space with code 9: a tab becomes a space only
// in a font flagged non-symbolic, or another glyph takes its place.
TEST_F(TaggedPageTest, TheExportsWordsAgreeWithTheContentPathAndPdftotext) {
  ASSERT_EQ(Read(kExport, 0), 0u);
  const std::string tagged = ExportWords(doc_, false);
  const std::string content = ExportWords(doc_, true);
  std::string theirs;
  ASSERT_EQ(lark_testing::RunProcess(
                {"pdftotext", "-enc", "UTF-8", std::string(LARK_SOURCE_DIR "/") + kExport, "-"}, "",
                &theirs),
            0);
  // Structure order: the table row by row, the header before and the footer after the body.
  EXPECT_EQ(tagged,
            "Quarterly Ledger Header Harvest Report Orchards along the river yielded apples, pears "
            "and plums this autumn. Yield Table Fruit Tonnes Apples 42 Pears 17 Closing words "
            "follow the chart. Sanskrit \u0915\u094D\u0937 ends here. Footer Note ");
  const auto [recall, precision] = Recall(tagged, content);
  EXPECT_GE(recall, 0.99) << tagged << "\n" << content;
  EXPECT_GE(precision, 0.99) << tagged << "\n" << content;
  EXPECT_GE(Recall(tagged, theirs).first, 0.97) << tagged << "\n" << theirs;
  EXPECT_GE(Recall(content, theirs).first, 0.97) << content << "\n" << theirs;
}

// The image (drawn by "85 0 0 56.65 56.7 218.855 cm") answers its Figure's Alt inside and on its
// edge, nothing beside it.
TEST_F(TaggedPageTest, TheExportsImageAnswersItsAlternateText) {
  // The structure walk reads the page through the editing layer and its page content cache (the
  // structure layer's table of it refilled: other suites put fakes there).
  ASSERT_EQ(RaisedBy([] {
              PDEFillLowerTables();
              PDEInit();
              PageContentCacheInit();
            }),
            0u);
  ASSERT_EQ(Read(kExport, 0), 0u);
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc_, 0); }), 0u);
  const struct {
    float h, v;
    const char* text;
  } points[] = {{100, 245, "Chart"},
                {56.7f, 245, "Chart"},
                {100, 275.5f, "Chart"},
                {300, 245, nullptr},
                {100, 290, nullptr}};
  for (const auto& point : points) {
    SCOPED_TRACE(testing::Message() << point.h << " " << point.v);
    std::string out = "(null)";
    EXPECT_EQ(RaisedBy([&] {
                ASText text =
                    PDPageGetAltTextAtPoint(page, ASFloatToFixed(point.h), ASFloatToFixed(point.v));
                if (text) out = ASTextGetEncoded(text, 0);
                ASTextDestroy(text);
              }),
              0u);
    EXPECT_EQ(out, point.text ? point.text : "(null)");
  }
  PDPageRelease(page);
  EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u);
  // The document closes before the editing layer ends.
  for (PDWordFinder f : finders_) EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(f); }), 0u);
  finders_.clear();
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
  doc_ = nullptr;
  EXPECT_EQ(RaisedBy([] { PDETerm(); }), 0u);
}

// The depth bookkeeping: the first text under a state carries its first-use marks; after an
// EMC of a sequence that showed no text the enclosing state keeps them one text longer.
TEST(StateMapTest, FirstUseMarksAreClearedByConsuming) {
  WXEStateMap map(nullptr, nullptr, nullptr, nullptr);
  map.Push(WXEInitialState());
  PDWordAccessControl block = WXEInitialState();
  block.flags = 0x8 | 0x10;
  block.breakKind = 1;
  map.Push(block);
  PDWordAccessControl out{};
  map.ConsumeTop(&out);
  EXPECT_EQ(out.flags, 0x10u);
  EXPECT_EQ(out.breakKind, 0);
  EXPECT_EQ(map.Top().flags, 0x10u);

  map.Push(block);  // an inner sequence ending without text
  map.Push(block);
  map.Pop(&out);
  map.ConsumeTop(&out);
  EXPECT_EQ(out.flags, 0x18u);
  map.ConsumeTop(&out);
  EXPECT_EQ(out.flags, 0x10u);

  map.Clear();
  EXPECT_EQ(RaisedBy([&] { map.Pop(&out); }), 0x40110001u);
}

}  // namespace
