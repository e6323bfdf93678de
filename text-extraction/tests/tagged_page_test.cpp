// Structure-aware reading of tagged pages: the pages of make_tagged_fixtures.py are played by the
// content machine for a version-4 finder, and every run the finder receives is recorded with the
// state it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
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
