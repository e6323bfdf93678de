// Glyph collection, runs and line assembly, and break decisions, read through the line hook: the
// pages of make_glyph_fixtures.py are walked by the content machine for a version-3 finder, and
// each test looks at the line after an admission or after the final call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_security.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/tests/machine_env.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Plain copies of the glyph fields the tests read. They are taken while the hook runs, so flags
// that a later admission changes can still be seen as they stood at each step.
struct GlyphDump {
  ASUns16 unit;
  ASUns32 cls;
  ASUns16 flags;
  ASUns16 offset;
  // Bytes of the code behind this glyph. Further units of the same code carry 0: a one-byte code
  // that gives "fi" has length 1 on the f and 0 on the i.
  ASUns8 codeLength;
  // 16.16 fixed-point numbers, where 0x10000 is one unit; tests compare them with multiples of
  // kOne or divide by 65536.
  ASFixed advance, linePosition, x, y;
};
// DumpRun fills this by position in a brace list, so a field added, removed or moved here needs
// the same change there.
struct RunDump {
  ASUns16 flags, hint;
  float angle;
  ASFixed crossBottom, crossTop;
  ASInt32 styleIndex;
  ASUns16 colourKind;
  ASFixed colour[4];
  ASAtom annotSubtype;
  std::vector<GlyphDump> glyphs;
  // Adds one unit for each glyph without looking at its flags, so a glyph marked as merged (0x8)
  // still shows up in the text.
  std::u16string Text() const {
    std::u16string s;
    for (const GlyphDump& g : glyphs) s += static_cast<char16_t>(g.unit);
    return s;
  }
};
// The state after one hook event. Admissions come first in gDumps and the final call last, so
// gDumps[i] is the line after admission i + 1.
struct LineDump {
  bool final;
  std::vector<RunDump> runs;
  // The finder's word count when the hook ran. It shows at which admission the first words were
  // cut.
  ASInt32 words;
  ASUns16 bidiStopped;
  ASUns16 bidiPending;
};

std::vector<LineDump> gDumps;
std::vector<RunDump> gLeft;  // runs that left the line, in order

RunDump DumpRun(const WXERunRec* r) {
  RunDump rd{r->flags, r->hintFlags, r->angle, r->crossExtent.bottom, r->crossExtent.top,
             r->styleIndex, r->style.colourKind, {}, r->annotSubtype, {}};
  // An array member cannot be set from another array in the brace list above, so it starts as
  // zeros there and its four components are copied here.
  std::copy(r->style.colour, r->style.colour + 4, rd.colour);
  for (ASInt32 i = 0; i < r->count; ++i) {
    const WXEGlyphRec& g = r->glyphs[i];
    rd.glyphs.push_back({g.unit, g.charClass, g.flags, g.contentOffset, g.codeLength, g.advance,
                         g.linePosition, g.x, g.y});
  }
  return rd;
}

// The final dump holds the runs that left the line before the runs still in it.
void Hook(PDWordFinder f, ASInt32 event, const WXERunRec* run) {
  // Event 2 hands over a run that is leaving the line. It is saved at once and adds no entry to
  // gDumps, so the number of dumps stays the number of admissions plus the final call.
  if (event == 2) {
    gLeft.push_back(DumpRun(run));
    return;
  }
  // From here on only the line is read; the run argument matters for event 2 alone.
  const WXELineState* line = f->lineState;
  LineDump d{event == 1, {}, PDWordFinderWordCount(f), line->bidiStopped, f->bidiPending};
  // A copy, not a move: gLeft keeps its runs after the final dump, and one test reads them from
  // there.
  if (event == 1) d.runs = gLeft;
  // A long page's admissions keep only what the tests read: the last run.
  const bool full = event == 1 || line->runCount <= 30;
  // With 31 runs or more an admission starts at the last run, whose next is null, so one run is
  // copied. Copying the whole line each time would grow with the square of its length. The final
  // dump starts at the first run whatever the length.
  for (const WXERunRec* r = full ? line->firstRun : line->lastRun; r; r = r->next)
    d.runs.push_back(DumpRun(r));
  gDumps.push_back(std::move(d));
}

// One unit in 16.16 fixed point: 5 * kOne is 0x50000.
constexpr ASFixed kOne = 0x10000;

// The base of the tests that read pages. The folder and the page names are made once for a suite,
// while the document, the finders and the hook belong to a single test. Finders depend on the
// document and the dumps on the hook, which fixes the order in SetUp and TearDown.
class GlyphTest : public MachineTest {
 protected:
  // Googletest calls this once for each suite, so the fixtures derived from this class run it
  // again on the same static members.
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("text-extraction/tests/make_glyph_fixtures.py",
                                              "wxe-glyphs");
    std::ifstream names(folder_ + "pages.txt");
    // One page name a line. The place of a name in this list is the zero-based page number that
    // Page hands out.
    for (std::string name; std::getline(names, name);) pages_.push_back(name);
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    MachineTest::SetUp();
    // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still runs.
    // That is why TearDown tests doc_ and path_ for null.
    ASSERT_FALSE(folder_.empty()) << "fixture script failed (python3 and Ghostscript's profiles)";
    // RaisedBy runs the block and gives the code it raised, 0 for none, so a failure in any of
    // these steps shows as a number rather than ending the program.
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
    const std::string file = folder_ + "glyphs.pdf";
    // The path name is kept as a member because it has to be released by hand, after the document
    // is closed.
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    // The dumps are globals and outlive a test. Read clears them again, but a test may go through
    // the hook without Read.
    gDumps.clear();
    WXESetLineHook(&Hook);
  }
  // Takes things down in the reverse of their dependence: the hook and the clock first, so that
  // disposing finders cannot reach them, then finders, document, path name, the security and
  // notification parts, and the base environment last.
  void TearDown() override {
    WXESetLineHook(nullptr);
    // Reset here rather than in the test that sets it, so that a failed ASSERT in that test cannot
    // leave the ticking clock behind.
    WXESetClock(nullptr);
    // Finders were made on doc_ and go before it is closed. A test must not dispose a finder
    // listed here itself, or it would be disposed twice.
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

  // Makes a version-3 finder that gives Unicode text. The record size is filled in here, so a
  // caller sets only the options it wants and passes the record by value.
  PDWordFinder Finder(PDWordFinderConfigRec config = {}) {
    config.recSize = sizeof config;
    PDWordFinder f = nullptr;
    EXPECT_EQ(RaisedBy([&] { f = PDWordFinderNewWithConfig(doc_, 3, 1, &config); }), 0u);
    // Registered so that TearDown disposes it; a finder that could not be made is left out.
    if (f) finders_.push_back(f);
    return f;
  }
  // The first match wins, so a name that is listed again keeps its first index. An unknown name
  // fails the test without stopping it and answers page 0, which gives the caller a valid number
  // to go on with.
  static ASInt32 Page(const std::string& name) {
    for (size_t i = 0; i < pages_.size(); ++i)
      if (pages_[i] == name) return static_cast<ASInt32>(i);
    ADD_FAILURE() << "no page " << name;
    return 0;
  }
  // Reads the page; the code raised. The dumps of the read are in gDumps.
  ASErrorCode Read(PDWordFinder f, const std::string& name) {
    // Both lists are cleared, so after several reads in one test only the last one can be
    // inspected.
    gDumps.clear();
    gLeft.clear();
    PDWord first = nullptr;
    ASInt32 count = 0;
    const ASInt32 page = Page(name);
    // The words are released in the same guarded call, so a test that uses Read can look at the
    // dumps but not at the words. If acquiring raises, the release is not reached.
    return RaisedBy([&] {
      PDWordFinderAcquirePageWords(f, page, &first, nullptr, nullptr, &count);
      PDWordFinderReleasePageWords(f, page);
    });
  }
  // The line after the final call.
  static const LineDump& Final() {
    // Stands in when there is no final dump, so a caller gets an empty line next to the recorded
    // failure instead of a bad reference.
    static const LineDump none{};
    if (gDumps.empty() || !gDumps.back().final) {
      ADD_FAILURE() << "no final dump";
      return none;
    }
    // A reference into gDumps: it holds until the next Read clears the list, so take a copy of
    // what has to last longer.
    return gDumps.back();
  }
  // All glyphs of the final line, in line order.
  static std::vector<GlyphDump> FinalGlyphs() {
    std::vector<GlyphDump> all;
    for (const RunDump& r : Final().runs) all.insert(all.end(), r.glyphs.begin(), r.glyphs.end());
    return all;
  }
  // The answer points into the vector passed in, which must therefore be a named one that outlives
  // the pointer. Null means there are not enough matches.
  static const GlyphDump* FindUnit(const std::vector<GlyphDump>& glyphs, char16_t unit,
                                   int nth = 0) {
    // The count goes down only on glyphs with the right unit, because the second test runs only if
    // the first holds. For nth 1 the first match lowers it to 0 and the second is returned.
    for (const GlyphDump& g : glyphs)
      if (g.unit == unit && nth-- == 0) return &g;
    return nullptr;
  }

  static inline std::string folder_;
  static inline std::vector<std::string> pages_;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  // Owned by the test and disposed by TearDown in the order they were made.
  std::vector<PDWordFinder> finders_;
};

// ---- Collection ----

TEST_F(GlyphTest, CharacterSpacingMovesTheNextGlyphInPositionAndLinePosition) {
  ASSERT_EQ(Read(Finder(), "spacing"), 0u);
  ASSERT_EQ(Final().runs.size(), 1u);
  const RunDump& run = Final().runs[0];
  ASSERT_EQ(run.Text(), u"AB");
  const GlyphDump& a = run.glyphs[0];
  const GlyphDump& b = run.glyphs[1];
  EXPECT_EQ(a.x, 20 * kOne);
  EXPECT_EQ(a.y, 100 * kOne);
  // The glyph's own width without the spacing. The next two checks find the spacing in the
  // distance instead: 5 + 1 = 6.
  EXPECT_EQ(a.advance, 5 * kOne);
  EXPECT_EQ(b.x - a.x, 6 * kOne);
  EXPECT_EQ(b.linePosition - a.linePosition, 6 * kOne);
  EXPECT_EQ(b.y, a.y);
  EXPECT_EQ(a.codeLength, 1);
  // One-byte codes, so neighbouring glyphs are one content byte apart.
  EXPECT_EQ(b.offset, a.offset + 1);
}

TEST_F(GlyphTest, StringsOverTenThousandBytesAreSkippedWithoutCountingTheirBytes) {
  ASSERT_EQ(Read(Finder(), "cap"), 0u);
  const std::vector<RunDump>& runs = Final().runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Text(), u"XY");
  EXPECT_EQ(runs[0].glyphs[0].offset, 0);
  EXPECT_EQ(runs[1].glyphs.size(), 10000u);
  // "XY" takes bytes 0 and 1. The next string that is read starts at 2, which shows that the
  // skipped one moved no offset; its 10000 glyphs then end at 2 + 9999 = 10001.
  EXPECT_EQ(runs[1].glyphs[0].offset, 2);
  EXPECT_EQ(runs[1].glyphs.back().offset, 10001);
}

// The record that OnProgress writes and the tests read. It is global because the procedure is a
// plain function, so each test resets it before use.
struct Progress {
  int calls = 0;
  int stopAt = 0;  // the call that answers 0; 0 never
  std::vector<ASUns32> times;
};
Progress gProgress;
ASUns32 gNow = 0;
// Moves on by one at each reading, so an interval is counted in clock readings and the test does
// not depend on real time.
ASUns32 TickingClock() { return gNow++; }
ASBool OnProgress(ASUns32, void*) {
  ++gProgress.calls;
  // The clock hands out gNow and then adds one, so gNow - 1 is the value the finder read last.
  gProgress.times.push_back(gNow - 1);
  // The count is at least 1 by now, so a stopAt of 0 never matches and the answer stays nonzero.
  return gProgress.calls != gProgress.stopAt;
}

TEST_F(GlyphTest, AProgressProcedureAnsweringZeroStopsThePage) {
  PDWordFinder f = Finder();
  gProgress = Progress{};
  gProgress.stopAt = 3;
  // With interval 0 no time has to pass between calls. The procedure is asked ahead of a string,
  // so the third call, which answers 0, leaves exactly two strings read.
  PDWordFinderSetProgressProc(f, 0, &OnProgress, nullptr);
  ASSERT_EQ(Read(f, "progress"), 0u);
  EXPECT_EQ(gProgress.calls, 3);
  // The strings before the stop were read, the one it was asked about and the rest were not.
  EXPECT_EQ(Final().runs.size(), 2u);
}

TEST_F(GlyphTest, AProgressIntervalCallsTheProcedureAtMostOncePerInterval) {
  PDWordFinder f = Finder();
  gProgress = Progress{};
  // Starts well above zero, so the recorded times cannot be confused with an unset value.
  gNow = 100;
  WXESetClock(&TickingClock);
  PDWordFinderSetProgressProc(f, 2, &OnProgress, nullptr);
  ASSERT_EQ(Read(f, "progress"), 0u);
  // The procedure never stops the page here, so the ten strings are read in full however seldom it
  // is called.
  EXPECT_EQ(Final().runs.size(), 10u);
  ASSERT_GE(gProgress.times.size(), 2u);
  // The upper bound shows that calls are held back: ten strings give at most four calls, and the
  // loop below checks that two clock readings lie between them.
  EXPECT_LE(gProgress.times.size(), 4u);
  for (size_t i = 1; i < gProgress.times.size(); ++i)
    EXPECT_GE(gProgress.times[i] - gProgress.times[i - 1], 2u);
}

TEST_F(GlyphTest, TheStatusLayerOfASignatureAppearanceIsSkippedOtherN4FormsAreRead) {
  ASSERT_EQ(Read(Finder(), "signature"), 0u);
  std::u16string text;
  for (const RunDump& r : Final().runs) text += r.Text();
  // Text of the skipped layer would appear as extra letters here, and a missing T or U would mean
  // that a form which should be read was dropped.
  EXPECT_EQ(text, u"TU");
}

TEST_F(GlyphTest, AnActualTextSpanGivesOneRunOfItsTextOverTheWholeSpan) {
  ASSERT_EQ(Read(Finder(), "actualtext"), 0u);
  ASSERT_EQ(Final().runs.size(), 1u);
  const RunDump& run = Final().runs[0];
  EXPECT_EQ(run.Text(), u"ab");
  // Hint bit 0x200 is expected on a run whose text comes from the span and not from the codes
  // drawn.
  EXPECT_TRUE(run.hint & 0x200);
  EXPECT_EQ(run.glyphs[0].offset, 0);
  // The first glyph takes the bytes of the whole span, 2 + 1 = 3, and the second takes none, so
  // the lengths still add up to the bytes that were drawn.
  EXPECT_EQ(run.glyphs[0].codeLength, 3);  // "XY" and "Z"
  EXPECT_EQ(run.glyphs[1].codeLength, 0);
}

TEST_F(GlyphTest, InvisibleTextIsExtractedWithTheStrokeColour) {
  ASSERT_EQ(Read(Finder(), "render3"), 0u);
  ASSERT_EQ(Final().runs.size(), 1u);
  const RunDump& run = Final().runs[0];
  EXPECT_EQ(run.Text(), u"A");
  // Kind 1 has three components. Full, 0, 0 is red, the stroke colour, although this render mode
  // paints nothing.
  EXPECT_EQ(run.colourKind, 1);
  EXPECT_EQ(run.colour[0], kOne);
  EXPECT_EQ(run.colour[1], 0);
  EXPECT_EQ(run.colour[2], 0);
}

TEST_F(GlyphTest, FillColourKindsFollowTheColourSpace) {
  struct Case {
    ASUns16 kind;
    std::vector<double> components;
  };
  // Components that a kind does not use are expected to be 0, as the fourth one of kind 1 is; kind
  // 2 fills all four.
  const Case cases[] = {{1, {0.2, 0.4, 0.6, 0}}, {2, {0.1, 0.2, 0.3, 0.4}}, {0, {0, 0, 0, 0}}};
  ASSERT_EQ(Read(Finder(), "colours"), 0u);
  ASSERT_EQ(Final().runs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const RunDump& run = Final().runs[i];
    EXPECT_EQ(run.colourKind, cases[i].kind) << i;
    // 0.2 has no exact 16.16 value (13107.2 steps of 1/65536), so the components are compared with
    // a tolerance.
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(run.colour[c] / 65536.0, cases[i].components[c], 1e-4) << i << " " << c;
  }
  // Without styles every run is gray 0 with style 0.
  PDWordFinderConfigRec config{};
  config.noStyles = 1;
  ASSERT_EQ(Read(Finder(config), "colours"), 0u);
  for (const RunDump& run : Final().runs) {
    EXPECT_EQ(run.colourKind, 0);
    EXPECT_EQ(run.colour[0], 0);
    EXPECT_EQ(run.styleIndex, 0);
  }
}

TEST_F(GlyphTest, TheStyleTableHoldsAtMost2320Styles) {
  ASSERT_EQ(Read(Finder(), "styles"), 0u);
  const std::vector<RunDump>& runs = Final().runs;
  // One run more than the table can hold. The final dump is complete whatever its length, so runs
  // that left the line early are counted too.
  ASSERT_EQ(runs.size(), 2321u);
  EXPECT_EQ(runs[0].styleIndex, 0);
  EXPECT_EQ(runs[1].styleIndex, 1);
  EXPECT_EQ(runs[2319].styleIndex, 2319);
  // Indexes 0 to 2319 fill the table. The next style finds no room, and its run falls back to
  // style 0 instead of failing.
  EXPECT_EQ(runs[2320].styleIndex, 0);
}

TEST_F(GlyphTest, ToUnicodeValuesPassTheFixedReplacementsAndSubstitutions) {
  ASSERT_EQ(Read(Finder(), "tounicode"), 0u);
  ASSERT_EQ(Final().runs.size(), 1u);
  const RunDump& run = Final().runs[0];
  // Three units from two codes: the second code alone gives both f and i.
  ASSERT_EQ(run.Text(), u"\u03BCfi");
  EXPECT_EQ(run.glyphs[0].codeLength, 1);
  EXPECT_EQ(run.glyphs[1].codeLength, 1);
  EXPECT_EQ(run.glyphs[2].codeLength, 0);
  // Units of one code share its content offset and, as checked below, its position. Only the first
  // of them has a code length.
  EXPECT_EQ(run.glyphs[1].offset, 1);
  EXPECT_EQ(run.glyphs[2].offset, 1);
  EXPECT_EQ(run.glyphs[1].x, run.glyphs[2].x);
}

TEST_F(GlyphTest, TextAtFontSizeZeroIsCollectedWithoutFaults) {
  ASSERT_EQ(Read(Finder(), "zerosize"), 0u);
  // Only the text is compared. At size zero the glyphs have no extent, so nothing is said here
  // about positions or about how the runs are split.
  std::u16string text;
  for (const RunDump& r : Final().runs) text += r.Text();
  EXPECT_EQ(text, u"abcdefg");
}

TEST_F(GlyphTest, AnnotationTextIsPlacedByItsAppearanceAndKnowsItsSubtype) {
  ASSERT_EQ(Read(Finder(), "annotation"), 0u);
  ASSERT_EQ(Final().runs.size(), 1u);
  const RunDump& run = Final().runs[0];
  EXPECT_EQ(run.Text(), u"x");
  // The 200-unit box of the appearance is fitted to the 20-point rectangle at (50, 60).
  EXPECT_NEAR(run.glyphs[0].x / 65536.0, 50.2, 1e-3);
  EXPECT_NEAR(run.glyphs[0].y / 65536.0, 60.2, 1e-3);
  EXPECT_NEAR(run.glyphs[0].advance / 65536.0, 0.5, 1e-3);
  // Atoms stand for equal strings by equal numbers, so the subtype can be compared directly.
  EXPECT_EQ(run.annotSubtype, ASAtomFromString("Square"));
}

// ---- Runs ----

TEST_F(GlyphTest, TheTextMatrixGivesTheRunsFlagsAndAngle) {
  struct Case {
    ASUns16 flags;
    float angle;
  };
  // The angles are in radians: 1.5707963 is a quarter turn. 0.7853 is expected just so, with four
  // digits; pi/4 in full float precision would lie outside the few rounding steps that
  // EXPECT_FLOAT_EQ allows.
  const Case cases[] = {{0x44, 0}, {0x28, 1.5707963f}, {0x45, 0}, {0x102, 0.7853f}};
  ASSERT_EQ(Read(Finder(), "matrices"), 0u);
  ASSERT_EQ(Final().runs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Final().runs[i].flags, cases[i].flags) << i;
    EXPECT_FLOAT_EQ(Final().runs[i].angle, cases[i].angle) << i;
  }
}

TEST_F(GlyphTest, TheLineTestComparesCrossExtents) {
  struct Case {
    const char* page;
    ASFixed bottom, top;  // of the second run
    ASUns16 previousLast;  // flags of the first run's glyph after the second's admission
    bool oneLine;
  };
  // The first run spans 0 to 20. A second run at 5..15 leaves no break on it; 12..18 also lies
  // inside but sets 0x101; 21..27 lies clear of it and adds 0x80. With oneLine set even the last
  // case gives no break, only the 0x2000 that the four share.
  const Case cases[] = {
      {"nested", 5 * kOne, 15 * kOne, 0x2000, false},
      {"overlap", 12 * kOne, 18 * kOne, 0x2101, false},
      {"above", 21 * kOne, 27 * kOne, 0x2181, false},
      {"above", 21 * kOne, 27 * kOne, 0x2000, true},
  };
  for (const Case& c : cases) {
    PDWordFinderConfigRec config{};
    config.oneLine = c.oneLine ? 1 : 0;
    ASSERT_EQ(Read(Finder(config), c.page), 0u) << c.page;
    ASSERT_GE(gDumps.size(), 2u);
    // Index 1 is the line just after the second admission. The flags are read there because later
    // steps may change them again.
    const LineDump& second = gDumps[1];
    ASSERT_EQ(second.runs.size(), 2u);
    EXPECT_EQ(second.runs[0].crossBottom, 0) << c.page;
    EXPECT_EQ(second.runs[0].crossTop, 20 * kOne) << c.page;
    EXPECT_EQ(second.runs[1].crossBottom, c.bottom) << c.page;
    EXPECT_EQ(second.runs[1].crossTop, c.top) << c.page;
    // The verdict is written to the last glyph of the run before, not to the run being admitted,
    // so the first run is the one to look at.
    EXPECT_EQ(second.runs[0].glyphs.back().flags, c.previousLast) << c.page << c.oneLine;
  }
}

TEST_F(GlyphTest, WhiteSpaceGlyphsAreMarkedAtAdmission) {
  ASSERT_EQ(Read(Finder(), "white"), 0u);
  ASSERT_GE(gDumps.size(), 2u);
  // Read after the second admission and before the final call, so the marks seen come from
  // admitting the runs and not from the later break decisions.
  const LineDump& admitted = gDumps[1];
  ASSERT_EQ(admitted.runs.size(), 2u);
  EXPECT_EQ(admitted.runs[0].glyphs[1].unit, 0x20);
  // The space and the carriage return share 0x501. The return also has 0x80, the bit that a run
  // clear of its line sets on the glyph before it.
  EXPECT_EQ(admitted.runs[0].glyphs[1].flags, 0xD01);
  EXPECT_EQ(admitted.runs[1].glyphs[1].unit, 0x0D);
  // 0x781 is 0x400, 0x200, 0x100, 0x80 and 0x1 together; compare the 0xD01 of the space above,
  // which has 0x800 in place of 0x200 and 0x80.
  EXPECT_EQ(admitted.runs[1].glyphs[1].flags, 0x781);
}

TEST_F(GlyphTest, ALineOf1001RightToLeftRunsStopsBidirectionalProcessing) {
  ASSERT_EQ(Read(Finder(), "hebrew"), 0u);
  ASSERT_EQ(gDumps.size(), 1002u);  // 1001 admissions and the final call
  EXPECT_EQ(gDumps[0].bidiPending, 1);
  // Index 999 is the line after the 1000th run, which is still processed. The 1001st run, at index
  // 1000, sets the stop mark and clears the pending one.
  EXPECT_EQ(gDumps[999].bidiStopped, 0);
  EXPECT_EQ(gDumps[999].bidiPending, 1);
  EXPECT_EQ(gDumps[1000].bidiStopped, 1);
  EXPECT_EQ(gDumps[1000].bidiPending, 0);
}

TEST_F(GlyphTest, WordsWaitForTwentyRunsOfLookAhead) {
  ASSERT_EQ(Read(Finder(), "runs20"), 0u);
  // Twenty admissions and the final call. No word is cut during the admissions, so the 20 words
  // all appear with the last dump.
  ASSERT_EQ(gDumps.size(), 21u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(gDumps[i].words, 0) << i;
  EXPECT_EQ(gDumps[20].words, 20);
  ASSERT_EQ(Read(Finder(), "runs22"), 0u);
  ASSERT_EQ(gDumps.size(), 23u);
  // Index 20 is the state after the 21st admission: still no words. The first ones appear with the
  // 22nd, at index 21.
  EXPECT_EQ(gDumps[20].words, 0);
  EXPECT_GT(gDumps[21].words, 0);
}

// ---- Runs made without content ----

class RunsTest : public GlyphTest {
 protected:
  // A run of text in a rectangle (or without one), admitted to the finder's line.
  static WXERunRec* Admit(PDWordFinder f, const char16_t* text, const ASFixedRect* box,
                          ASUns32 stateFlags) {
    PDWordAccessControl state{24, -1, stateFlags, 0, 0, 0};
    // The text object is needed only while the run is being made. It is destroyed below, and the
    // tests read the run's glyphs after that.
    ASText t = ASTextFromUnicode(text, kUTF16HostEndian);
    WXERunRec* run = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                // The run starts at the line's current content offset, so runs admitted one after
                // another follow on from each other.
                run = WXERunFromText(f, t, box, &state, f->lineState->contentOffset, nullptr);
                // After this the run belongs to the line, so callers may look at the pointer but
                // must not release it.
                WXERunAdmit(f, run);
              }),
              0u);
    ASTextDestroy(t);
    return run;
  }
  // These tests never read a page, so the runs they admitted are still in the lines and are
  // cleared before the base class disposes the finders.
  void TearDown() override {
    for (PDWordFinder f : finders_) PDWordFinderClearLineState(f);
    GlyphTest::TearDown();
  }
};

TEST_F(RunsTest, ARunInAnUnorderedRectangleHasNoGeometry) {
  PDWordFinder f = Finder();
  const ASFixedRect good{10 * kOne, 20 * kOne, 30 * kOne, 10 * kOne};
  // The members go left, top, right, bottom. Here left is 30 and right is 10, which makes the
  // rectangle unordered.
  const ASFixedRect bad{30 * kOne, 20 * kOne, 10 * kOne, 10 * kOne};
  WXERunRec* first = Admit(f, u"ab", &good, 0x2);
  EXPECT_EQ(first->flags, 0x44);
  EXPECT_EQ(first->glyphs[0].advance, 20 * kOne);
  // The box is 30 - 10 = 20 wide and a glyph takes that whole width, so a starts at 10 and b at 10
  // + 20 = 30.
  EXPECT_EQ(first->glyphs[0].linePosition, 10 * kOne);
  EXPECT_EQ(first->glyphs[1].linePosition, 30 * kOne);
  WXERunRec* second = Admit(f, u"cd", &bad, 0x2);
  // 0x8000 in the run's flags says that it has no geometry.
  EXPECT_TRUE(second->flags & 0x8000);
  // Admitting the second run marks the last glyph of the first. With no extents to compare, no
  // break bits are set: neither 0x1 nor 0x100.
  EXPECT_EQ(first->glyphs[1].flags, 0x2010);
}

// A run without geometry has no place to test against the page: its word is kept wherever its
// rectangle says it is; a run with geometry as far out is dropped.
TEST_F(RunsTest, AWordOfARunWithoutGeometryIsKeptOutsideThePage) {
  const ASFixedRect unordered{530 * kOne, 20 * kOne, 510 * kOne, 10 * kOne};
  const ASFixedRect outside{510 * kOne, 20 * kOne, 530 * kOne, 10 * kOne};
  const struct {
    const ASFixedRect* box;
    ASInt32 words;
  } cases[] = {{&unordered, 1}, {&outside, 0}};
  for (const auto& c : cases) {
    PDWordFinder f = Finder();
    // Reading a page would normally set these up. No page is read here, so the stores, the word
    // list and the page box have to be in place before the words are cut.
    f->charStore = ASSegStoreNew(kWXEStoreChunk);
    f->offsetStore = ASSegStoreNew(kWXEStoreChunk);
    f->words = ASPtrArrayNew(sizeof(PDWordRec), 16);
    f->pageBox = {0, 200 * kOne, 200 * kOne, 0};
    Admit(f, u"far", c.box, 0x2);
    // The true asks for the cut of the end of the line, so the word does not wait for runs of
    // look-ahead.
    ASSERT_EQ(RaisedBy([&] { WXEWordsCut(f, true); }), 0u);
    ASSERT_EQ(PDWordFinderWordCount(f), c.words);
    if (c.words) {
      char text[8] = {};
      const ASInt32 n =
          PDWordGetUnmaskedText(static_cast<PDWord>(ASPtrArrayGet(f->words, 0)), text, 8, 0);
      // The text has two bytes a character with the high byte first, so it contains zeros. The
      // explicit length of 6 keeps the string from ending at the first one.
      EXPECT_EQ(std::string(text, static_cast<size_t>(n)), std::string("\0f\0a\0r", 6));
    }
  }
}

TEST_F(RunsTest, AStateRecordWithFlag1ReversesTheRun) {
  PDWordFinder f = Finder();
  const ASFixedRect box{10 * kOne, 20 * kOne, 30 * kOne, 10 * kOne};
  WXERunRec* run = Admit(f, u"abc", &box, 0x1);
  EXPECT_EQ(run->hintFlags & 0x2, 0x2);
  // The glyphs are turned round in the run itself: "abc" is stored as c, b, a.
  EXPECT_EQ(run->glyphs[0].unit, 'c');
  EXPECT_EQ(run->glyphs[2].unit, 'a');
  // The middle bits change from the 0x40 of a forward run in such a box to 0x80.
  EXPECT_EQ(run->flags & 0xF0, 0x80);
}

// A text element of the editing layer, as its table would give it: "ab" without a font, size
// 10, red.
const ASUns8 kEditBytes[] = {'a', 'b'};
// The entries are matched by position, so their order must follow the type. The lambdas capture
// nothing, which lets them become plain function pointers, and they ignore the element and index
// they are given.
const WXEEditTextAccess kFakeEditText = {
    [](void*, ASInt32, ASFixed* cs, ASFixed* ws, ASFixed* size) {
      *cs = 0;
      *ws = 0;
      *size = 10 * kOne;
    },
    [](void*, ASInt32, ASInt32* length) -> const ASUns8* {
      *length = 2;
      // Points to static bytes, so the pointer stays good after the call returns.
      return kEditBytes;
    },
    [](void*, ASInt32) -> PDFontRec* { return nullptr; },
    [](void*, ASInt32, ASFixedMatrix* m) { *m = {kOne, 0, 0, kOne, 20 * kOne, 30 * kOne}; },
    [](void*, ASInt32) -> ASFixed { return kOne; },
    [](void*, ASInt32, ASFixed rgb[3]) {
      rgb[0] = kOne;
      rgb[1] = 0;
      rgb[2] = 0;
    },
};

TEST_F(RunsTest, EditingLayerTextNeedsItsTableAndThenMakesARun) {
  PDWordFinder f = Finder();
  // Without a table the call must raise before it touches its arguments, most of which are null
  // here.
  WXESetEditTextAccess(nullptr);
  EXPECT_EQ(RaisedBy([&] {
              WXERunFromEditText(f, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
            }),
            0x40000001u);
  WXESetEditTextAccess(&kFakeEditText);
  WXERunRec* run = nullptr;
  ASInt32 count = 0;
  ASSERT_EQ(RaisedBy([&] {
              // The 7 is the content offset of the first byte, which comes back on the first
              // glyph. The matrix of the table places that glyph at x 20.
              run = WXERunFromEditText(f, nullptr, 0, nullptr, nullptr, 7, nullptr, &count);
            }),
            0u);
  WXESetEditTextAccess(nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(run->glyphs[0].unit, 'a');
  EXPECT_EQ(run->glyphs[1].unit, 'b');
  EXPECT_EQ(run->glyphs[0].contentOffset, 7);
  EXPECT_EQ(run->glyphs[0].x, 20 * kOne);
  EXPECT_EQ(run->flags & 0xFC, 0x44);
  EXPECT_EQ(run->style.colourKind, 1);
  EXPECT_EQ(run->style.colour[0], kOne);
  // This run was never admitted, so clearing the line in TearDown would not reach it and it is
  // released here.
  WXERunRelease(f, run);
}

// ---- Breaks ----

TEST_F(GlyphTest, BreakDecisionsAfterTheFinalCall) {
  struct Case {
    const char* page;
    char16_t unit;
    int nth;
    ASUns16 set;    // flags that must be set
    ASUns16 clear;  // flags that must be clear
    bool noJoin;
  };
  // 0x101 marks a break after the glyph and 0x4 a hyphen that joins. The same hyphen page gives
  // one or the other depending on breakOption22. On the numbers page the first full stop stays
  // inside 3.5 while the second, in "end.Next", breaks; version 2 reads that as one word.
  const Case cases[] = {
      {"hyphen", u'-', 0, 0x4, 0x1, false},
      {"hyphen-upper-after", u'-', 0, 0x101, 0x4, false},
      {"hyphen-upper", u'-', 0, 0x4, 0x1, false},
      {"hyphen", u'-', 0, 0x101, 0x4, true},
      {"apostrophe", u'\u2019', 0, 0, 0x1, false},
      {"apostrophe", u'\u2019', 1, 0x101, 0, false},
      {"numbers", u'.', 0, 0, 0x1, false},
      {"numbers", u',', 0, 0, 0x1, false},
      {"numbers", u'.', 1, 0x101, 0, false},
  };
  for (const Case& c : cases) {
    PDWordFinderConfigRec config{};
    config.breakOption22 = c.noJoin ? 1 : 0;
    ASSERT_EQ(Read(Finder(config), c.page), 0u) << c.page;
    // Kept in a named vector because g points into it until the end of the loop body.
    const std::vector<GlyphDump> glyphs = FinalGlyphs();
    const GlyphDump* g = FindUnit(glyphs, c.unit, c.nth);
    ASSERT_NE(g, nullptr) << c.page;
    // Only the bits named in the case are tested; other flags may be set without failing it.
    EXPECT_EQ(g->flags & c.set, c.set) << c.page << " " << c.nth << " " << std::hex << g->flags;
    EXPECT_EQ(g->flags & c.clear, 0) << c.page << " " << c.nth << " " << std::hex << g->flags;
  }
}

TEST_F(GlyphTest, AGlyphDrawnTwiceOverItselfIsKeptOnce) {
  ASSERT_EQ(Read(Finder(), "fakebold"), 0u);
  const std::vector<GlyphDump> glyphs = FinalGlyphs();
  // Both drawings are still in the line. The first is marked 0x8 and loses its class, and the
  // second is the one that counts.
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[0].flags & 0x8, 0x8);
  EXPECT_EQ(glyphs[0].cls, 0u);
  EXPECT_EQ(glyphs[1].flags & 0x8, 0);
}

// A code known only by its place in the host name vector reads through that vector's ANSI
// character set: 0x93 is the left double quote there, a ligature in PDFDocEncoding.
TEST_F(GlyphTest, AHostVectorPlaceDecodesThroughTheHostCharacterSet) {
  PDWordFinder f = Finder();
  // The record is taken from the heap as zeros, so the one code set below is the only place with a
  // mapping.
  auto* record = static_cast<WXEFontEncRec*>(std::calloc(1, sizeof(WXEFontEncRec)));
  ASSERT_NE(record, nullptr);
  // The value -2 sends the decoder to codeToHost, where 0x93 is then read in the host character
  // set.
  record->codeToUnicode[0x41] = -2;
  record->codeToHost[0x41] = 0x93;
  const ASUns8 code = 0x41;
  ASUns16 units[4] = {};
  ASUns32 cls = 0;
  ASUns16 flags = 0;
  ASInt32 n = 0;
  EXPECT_EQ(RaisedBy([&] { n = WXEDecodeCode(f, record, &code, 1, units, 4, &cls, &flags); }), 0u);
  // Freed before the first ASSERT, which would leave the test and lose the record.
  std::free(record);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(units[0], 0x201C);
}

TEST_F(GlyphTest, ThaiNikhahitAndSaraAaBecomeSaraAm) {
  ASSERT_EQ(Read(Finder(), "thai"), 0u);
  const std::vector<GlyphDump> glyphs = FinalGlyphs();
  // Both glyphs stay in the line. The first turns into the combined letter, takes both bytes from
  // offset 0 and the advance of 10, and the second is marked as merged.
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[0].unit, 0x0E33);
  EXPECT_EQ(glyphs[0].advance, 10 * kOne);
  EXPECT_EQ(glyphs[0].offset, 0);
  EXPECT_EQ(glyphs[0].codeLength, 2);
  EXPECT_EQ(glyphs[1].flags & 0x8, 0x8);
}

TEST_F(GlyphTest, ASpaceSqueezedByNegativeCharacterSpacingIsMerged) {
  ASSERT_EQ(Read(Finder(), "squeeze"), 0u);
  const std::vector<GlyphDump> glyphs = FinalGlyphs();
  // Letters a and b, the space, then c and d. The space remains in the list but is marked 0x8, and
  // the b before it has no break bit, so the letters on both sides form one word.
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[2].unit, 0x20);
  EXPECT_EQ(glyphs[2].flags & 0x8, 0x8);
  EXPECT_EQ(glyphs[1].flags & 0x1, 0);
}

// ---- Words ----

class WordsTest : public GlyphTest {
 protected:
  // The page's words through the finder, held until the next read or tear-down.
  std::vector<PDWord> Words(PDWordFinder f, const std::string& name) {
    // The words belong to the finder that was read, which need not be the one passed now, so that
    // earlier page is released before the next is acquired. A caller must not use words from an
    // earlier call.
    if (held_) PDWordFinderReleasePageWords(held_, heldPage_);
    held_ = nullptr;
    PDWord first = nullptr;
    ASInt32 count = 0;
    heldPage_ = Page(name);
    EXPECT_EQ(RaisedBy([&] {
                PDWordFinderAcquirePageWords(f, heldPage_, &first, nullptr, nullptr, &count);
              }),
              0u);
    held_ = f;
    std::vector<PDWord> words;
    // The count stays 0 if the read raises, and the answer is then an empty list.
    for (ASInt32 i = 0; i < count; ++i) words.push_back(PDWordFinderGetWordAt(f, i));
    return words;
  }
  // Version 3 again, but with text in the host encoding, so a Latin letter takes one byte where
  // Finder uses two.
  PDWordFinder HostFinder() {
    PDWordFinder f = nullptr;
    EXPECT_EQ(RaisedBy([&] { f = PDWordFinderNew(doc_, nullptr, nullptr, nullptr, 3, 0, nullptr); }),
              0u);
    if (f) finders_.push_back(f);
    return f;
  }
  static std::string Text(PDWord w) {
    // Larger than the 255 bytes at which words are cut, so a word fits. The string is built from
    // the returned length because Unicode text contains zero bytes.
    char buffer[300] = {};
    const ASInt32 n = PDWordGetUnmaskedText(w, buffer, sizeof buffer, 0);
    return std::string(buffer, static_cast<size_t>(n));
  }
  void TearDown() override {
    // Released before the base class disposes the finders, since the page must be given back to a
    // finder that still exists.
    if (held_) PDWordFinderReleasePageWords(held_, heldPage_);
    GlyphTest::TearDown();
  }
  PDWordFinder held_ = nullptr;
  ASInt32 heldPage_ = 0;
};

TEST_F(WordsTest, LongWordsAreCutAt255Bytes) {
  std::vector<PDWord> words = Words(HostFinder(), "long");
  ASSERT_EQ(words.size(), 2u);
  // 300 letters of one byte each give 255 + 45, and the second word starts at content byte 255.
  EXPECT_EQ(PDWordGetLength(words[0]), 255);
  EXPECT_EQ(PDWordGetLength(words[1]), 45);
  EXPECT_EQ(PDWordGetContentOffset(words[1]), 255);
  words = Words(Finder(), "long");
  ASSERT_EQ(words.size(), 3u);
  // In Unicode the 300 letters take 600 bytes. 255 is odd and would split a character, so a word
  // ends at 254, that is 127 letters: 254 + 254 + 92 = 600.
  EXPECT_EQ(PDWordGetLength(words[0]), 254);
  EXPECT_EQ(PDWordGetLength(words[1]), 254);
  EXPECT_EQ(PDWordGetLength(words[2]), 92);
  EXPECT_EQ(PDWordGetFlagWord(words[0], 1) & 0x8, 0x8);
}

TEST_F(WordsTest, WordsOutsideTheCropBoxAreDroppedOnesTouchingItKept) {
  const std::vector<PDWord> words = Words(HostFinder(), "crop");
  std::vector<std::string> texts;
  for (PDWord w : words) texts.push_back(Text(w));
  // Words wholly outside the box are missing from the list, and "edge", which lies across its
  // border, is kept whole.
  EXPECT_EQ(texts, (std::vector<std::string>{"edge", "in"}));
}

TEST_F(WordsTest, OffsetArraysAreKeptOnlyForIrregularWords) {
  std::vector<PDWord> words = Words(HostFinder(), "ligature");
  ASSERT_EQ(words.size(), 2u);
  // z, then the three letters of one code.
  EXPECT_EQ(Text(words[0]), "zffi");
  EXPECT_EQ(PDWordGetFlagWord(words[0], 1) & 0x810, 0x810);
  ASInt32 count = 0, length = -1;
  // Pairs of offset and length, one for each letter. z is code 0; the three letters of the
  // ligature all name offset 1, and only the first of them has its length of 1.
  const ASInt32 expected[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, 0}};
  for (ASInt32 i = 0; i < 4; ++i) {
    EXPECT_EQ(PDWordGetCharContentOffset(words[0], i, &count, &length), expected[i][0]) << i;
    EXPECT_EQ(length, expected[i][1]) << i;
  }
  // The count is of codes, not letters: four letters here come from two codes.
  EXPECT_EQ(PDWordGetNumCodes(words[0]), 2);
  // Leading white space never starts a word; consecutive one-byte codes keep no arrays.
  EXPECT_EQ(Text(words[1]), "abc");
  EXPECT_EQ(PDWordGetFlagWord(words[1], 1) & 0x800, 0);
  // z is byte 0, the ligature byte 1 and the white space byte 2, so "abc" starts at 3. Its offsets
  // can be worked out from that start alone.
  EXPECT_EQ(PDWordGetContentOffset(words[1]), 3);

  PDWordFinderConfigRec config{};
  // With this option the word keeps no offset arrays even though its codes are irregular, and the
  // bits for them stay clear.
  config.noOffsetCopies = 1;
  words = Words(Finder(config), "ligature");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(PDWordGetFlagWord(words[0], 1) & 0x810, 0);
}

TEST_F(WordsTest, TextCopiesStopAtTheBufferAndEndWithZerosWhenThereIsRoom) {
  const std::vector<PDWord> words = Words(HostFinder(), "ligature");
  ASSERT_EQ(words.size(), 2u);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // A buffer of just the word's length gets no closing zero, so the fourth byte keeps its x.
  EXPECT_EQ(PDWordGetText(words[1], buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 4), "abcx");
  std::memset(buffer, 'x', sizeof buffer);
  // The answer is the number of bytes filled, closing zero included, and not the length of the
  // word: 4 for "abc".
  EXPECT_EQ(PDWordGetText(words[1], buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
  EXPECT_EQ(RaisedBy([&] { PDWordGetText(words[1], nullptr, 4); }), 0x40000003u);
}

TEST_F(WordsTest, ToTextGivesUnicodeOrHostText) {
  ASText text = ASTextNew();
  std::vector<PDWord> words = Words(Finder(), "ligature");
  ASSERT_EQ(words.size(), 2u);
  PDWordToText(words[0], -1, text);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ASTextGetUnicode(text))),
            u"zffi");
  // This read releases the words of the finder above, which is fine because their text has already
  // been copied into the text object.
  words = Words(HostFinder(), "ligature");
  ASSERT_EQ(words.size(), 2u);
  PDWordToText(words[1], -1, text);
  EXPECT_STREQ(ASTextGetEncoded(text, CoreGetHostEncoding()), "abc");
  EXPECT_EQ(RaisedBy([&] { PDWordToText(words[1], 0, nullptr); }), 0x40000003u);
  ASTextDestroy(text);
}

TEST_F(WordsTest, StyleRunsFollowTheColourOfEachRun) {
  PDWordFinder f = HostFinder();
  const std::vector<PDWord> words = Words(f, "styled");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(Text(words[0]), "Hello");
  ASUns16 starts[4] = {};
  ASSERT_EQ(PDWordGetStyleStarts(words[0], starts, 4), 2);
  // The word's first three letters are red and the last two blue, so the second style starts at
  // letter 3.
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 3);
  const ASFixed expect[2][3] = {{kOne, 0, 0}, {0, 0, kOne}};
  for (int i = 0; i < 2; ++i) {
    PDStyleColorRec colour{};
    ASSERT_NE(PDStyleGetColor(PDWordGetStyleAt(f, words[0], starts[i]), &colour), nullptr);
    EXPECT_EQ(colour.kind, 1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(colour.components[c], expect[i][c]) << i << c;
  }
  // The word has letters 0 to 4. An index equal to its length answers null rather than raising.
  EXPECT_EQ(PDWordGetStyleAt(f, words[0], 5), nullptr);
  EXPECT_NE(PDStyleGetFont(PDWordGetStyleAt(f, words[0], 0)), nullptr);
  EXPECT_EQ(PDStyleGetTextScale(PDWordGetStyleAt(f, words[0], 0)), 10 * kOne);
}

TEST_F(WordsTest, AType0FontUsedOnlyInAFormCounts) {
  const std::string file = folder_ + "type0.pdf";
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
  // Each starts as the opposite of what is expected, so a loop that stopped early could not pass
  // the checks.
  ASBool found[2] = {false, true};
  EXPECT_EQ(RaisedBy([&] {
              for (ASInt32 i = 0; i < 2; ++i) {
                PDPage page = PDDocAcquirePage(doc, i);
                found[i] = PDPageHasType0Font(page);
                PDPageRelease(page);
              }
            }),
            0u);
  EXPECT_TRUE(found[0]);
  EXPECT_FALSE(found[1]);
  // This document is opened by the test itself and is not known to TearDown, so it is closed and
  // its path name released here.
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  ASFileSysReleasePathName(nullptr, path);
}

TEST_F(GlyphTest, HebrewDrawnInVisualOrderComesOutInLogicalOrderWithMirroredBrackets) {
  ASSERT_EQ(Read(Finder(), "hebrew-visual"), 0u);
  std::u16string text;
  for (const RunDump& r : Final().runs) text += r.Text();
  // Logical order, as the word is read: opening bracket, alef, bet, gimel, closing bracket. Visual
  // order lists what lies from left to right, with gimel before alef.
  EXPECT_EQ(text, u"(\u05D0\u05D1\u05D2)");
}

TEST_F(GlyphTest, BidirectionalClassesMatchUnicodeData) {
  // Python's unicodedata gives each code point's category; ours must map onto it.
  const std::string script =
      "import unicodedata as u\n"
      "cps = list(range(0x5D0, 0x5EB)) + list(range(0x621, 0x63B)) + list(range(0x641, 0x64B))"
      " + list(range(0x30, 0x3A)) + list(range(0x660, 0x66A)) + [ord(c) for c in '#$%,.:()[]{}<>']\n"
      "print(' '.join('%x:%s' % (c, u.bidirectional(chr(c))) for c in cps))\n";
  // The script is passed inside double quotes, so it must not contain a double quote, a backquote
  // or a dollar sign before a name; the one it has stands before a percent sign, which the shell
  // leaves alone.
  FILE* pipe = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[512];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // A nonzero status means that Python is missing or failed. The test stops there rather than
  // comparing partial output.
  ASSERT_EQ(pclose(pipe), 0);
  // The abbreviations are Unicode's, the numbers are the classes of WXEBidiClass. A category that
  // is not listed stops the test by name below.
  const std::map<std::string, ASInt32> expected = {{"R", 12}, {"AL", 11}, {"EN", 7}, {"AN", 8},
                                                   {"ET", 4},  {"CS", 5},  {"ON", 1}};
  PDWordFinder f = Finder();
  std::istringstream items(out);
  int checked = 0;
  for (std::string item; items >> item; ++checked) {
    // Items look like 5d0:R, a hexadecimal code point and its category, so this one becomes 0x5D0
    // and class 12.
    const size_t colon = item.find(':');
    const ASUns32 cp = static_cast<ASUns32>(std::stoul(item.substr(0, colon), nullptr, 16));
    const std::string category = item.substr(colon + 1);
    ASSERT_TRUE(expected.count(category)) << item;
    EXPECT_EQ(WXEBidiClass(WXEGlyphClassify(f, cp), cp, 0), expected.at(category)) << item;
  }
  // The lengths of the ranges in the script: 27 Hebrew and 26 + 10 Arabic letters, two sets of 10
  // digits and 14 marks. Output that was cut short would fail here.
  EXPECT_EQ(checked, 27 + 26 + 10 + 10 + 10 + 14);
}

TEST_F(GlyphTest, DigitsAfterArabicLettersFollowThemDigitsAfterLatinOnesStay) {
  // Digits whose strong neighbour is Arabic are Arabic numbers: they go after the letter in
  // logical order; next to Hebrew they are European numbers after the Latin letter.
  const struct {
    const char* page;
    std::u16string text;
  } cases[] = {{"arabic-digits", u"a\u062812"}, {"hebrew-digits", u"a12\u05D1"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Finder(), c.page), 0u);
    std::u16string text;
    for (const RunDump& r : Final().runs) text += r.Text();
    EXPECT_EQ(text, c.text) << c.page;
  }
}

TEST_F(GlyphTest, AHebrewPointJoinsTheLetterItLiesOverAHolamOverNeitherStaysAlone) {
  ASSERT_EQ(Read(Finder(), "hebrew-point"), 0u);
  std::vector<std::u16string> runs;
  for (const RunDump& r : Final().runs) runs.push_back(r.Text());
  // One run that holds both the letter and the point after it, although they were drawn apart. A
  // point left unjoined would make a second run.
  EXPECT_EQ(runs, std::vector<std::u16string>{u"\u05D1\u05B4"});
  ASSERT_EQ(Read(Finder(), "hebrew-holam"), 0u);
  runs.clear();
  for (const RunDump& r : Final().runs) runs.push_back(r.Text());
  EXPECT_NE(std::find(runs.begin(), runs.end(), u"\u05B9"), runs.end());
  // The holam is a run of its own between or beside two others, so the count would be 2 if it had
  // been joined to a letter.
  EXPECT_EQ(runs.size(), 3u);
}

TEST_F(GlyphTest, LatinDrawnBackwardsIsSortedByPosition) {
  ASSERT_EQ(Read(Finder(), "backwards"), 0u);
  std::u16string text;
  for (const RunDump& r : Final().runs) text += r.Text();
  // The drawing order is the reverse of this. Sorting by position must also leave the letters
  // whole and drop none.
  EXPECT_EQ(text, u"abc");
}

// Words of skewed or rotated runs are lists of quads, one per character, cut from their runs'
// quads; an upright start of such a word is cut into character quads from its box.
TEST_F(WordsTest, SkewedAndRotatedWordsHaveAQuadPerCharacter) {
  struct Case {
    const char* page;
    const char* text;
    std::vector<std::array<double, 8>> quads;  // tl, tr, bl, br
    ASFixedRect box;
  };
  // Traced for the letter a of "rotated": it starts at (50, 50), ends at (50 + 4, 50 + 3), and its
  // top corners lie (-6, 8) away, at (44, 58) and (48, 61). In "skew-join" the first two letters
  // are upright and the last two have their top edge 3 units to the right.
  const Case cases[] = {
      // Advance 5 along (0.8, 0.6); the top edge 10 along (-0.6, 0.8).
      {"rotated",
       "abc",
       {{44, 58, 48, 61, 50, 50, 54, 53},
        {48, 61, 52, 64, 54, 53, 58, 56},
        {52, 64, 56, 67, 58, 56, 62, 59}},
       {ASFixed(44 << 16), ASFixed(67 << 16), ASFixed(62 << 16), ASFixed(50 << 16)}},
      {"skew-join",
       "abcd",
       {{20, 110, 25, 110, 20, 100, 25, 100},
        {25, 110, 30, 110, 25, 100, 30, 100},
        {33, 110, 38, 110, 30, 100, 35, 100},
        {38, 110, 43, 110, 35, 100, 40, 100}},
       {ASFixed(20 << 16), ASFixed(110 << 16), ASFixed(43 << 16), ASFixed(100 << 16)}},
  };
  PDWordFinder f = HostFinder();
  for (const Case& c : cases) {
    const std::vector<PDWord> words = Words(f, c.page);
    ASSERT_EQ(words.size(), 1u) << c.page;
    PDWord w = words[0];
    EXPECT_EQ(Text(w), c.text);
    // The answer is the flag bit itself, 0x1000, and not 1, so callers should test it for nonzero.
    EXPECT_EQ(PDWordHasQuadList(w), 0x1000) << c.page;
    // A word has either boxes or quads. One with a quad list counts no boxes.
    EXPECT_EQ(PDWordGetNumBoxes(w), 0) << c.page;
    ASSERT_EQ(PDWordGetNumQuads(w), c.quads.size()) << c.page;
    for (size_t k = 0; k < c.quads.size(); ++k) {
      ASFixedQuad q{};
      ASSERT_TRUE(PDWordGetNthQuad(w, static_cast<ASInt16>(k), &q));
      const ASFixed got[8] = {q.tl.h, q.tl.v, q.tr.h, q.tr.v, q.bl.h, q.bl.v, q.br.h, q.br.v};
      for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(got[i] / 65536.0, c.quads[k][i], 0.001) << c.page << " quad " << k << " " << i;
      // Each character's quad is also its character quad.
      ASFixedQuad cq{};
      EXPECT_TRUE(PDWordGetCharQuad(w, static_cast<ASInt32>(k), &cq));
      // Compared byte by byte, which works because both records start as zeros and hold only
      // coordinates.
      EXPECT_EQ(std::memcmp(&cq, &q, sizeof q), 0) << c.page << " " << k;
    }
    ASFixedQuad none{};
    // The first index past the end is refused. The loop above has covered the indexes before it.
    EXPECT_FALSE(PDWordGetNthQuad(w, static_cast<ASInt16>(c.quads.size()), &none));
    // The stored box encloses the quads: for "rotated" it runs from the leftmost top corner at 44
    // to the last bottom corner at 62.
    const ASFixedRect box = w->box;
    const ASFixed got[4] = {box.left, box.top, box.right, box.bottom};
    const ASFixed want[4] = {c.box.left, c.box.top, c.box.right, c.box.bottom};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i] / 65536.0, want[i] / 65536.0, 0.001) << c.page;
  }
}

TEST_F(WordsTest, AFakeBoldWordKeepsTheDuplicatesBytesAsMergedRange) {
  const std::vector<PDWord> words = Words(HostFinder(), "fakebold");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(Text(words[0]), "A");
  // Of the two drawings the second survives, so the word starts at byte 1 and the first drawing's
  // byte 0 is kept as a merged range.
  EXPECT_EQ(PDWordGetContentOffset(words[0]), 1);
  ASSERT_NE(words[0]->mergedRanges, nullptr);
  EXPECT_EQ(words[0]->mergedRanges->first, 0);
  EXPECT_EQ(words[0]->mergedRanges->last, 0);
}

// A page drawn twice: each word is listed once, and its merged ranges hold the content bytes of
// its copy (a word of one-byte codes is stored by its first content offset alone).
TEST_F(WordsTest, APageDrawnTwiceKeepsEachCopysBytesOnItsSurvivor) {
  const std::vector<PDWord> words = Words(HostFinder(), "fakebold-page");
  ASSERT_EQ(words.size(), 4u);
  // The strings' bytes: "bold words" 0..9, "second line" 10..20, then the copies 21..41.
  const struct {
    const char* text;
    ASInt32 first, last;
  } want[] = {{"bold", 0, 3}, {"words", 5, 9}, {"second", 10, 15}, {"line", 17, 20}};
  for (size_t i = 0; i < 4; ++i) {
    PDWord w = words[i];
    EXPECT_EQ(Text(w), want[i].text);
    ASInt32 first = 0, last = 0;
    // Both ends belong to the range: "bold" is 0 and 3, four bytes.
    PDWordGetContentRange(w, &first, &last);
    EXPECT_EQ(first, want[i].first) << want[i].text;
    EXPECT_EQ(last, want[i].last) << want[i].text;
    std::vector<std::pair<ASInt32, ASInt32>> merged;
    for (const WXERangeNode* n = w->mergedRanges; n; n = n->next)
      merged.emplace_back(n->first, n->last);
    // The two strings take 10 + 11 = 21 bytes, so the copy of a word lies 21 bytes further on:
    // "bold" at 0..3 has its copy at 21..24. Unlike the single letter of the fakebold page, the
    // first drawing survives here.
    EXPECT_EQ(merged,
              (std::vector<std::pair<ASInt32, ASInt32>>{{want[i].first + 21, want[i].last + 21}}))
        << want[i].text;
  }
}

}  // namespace

namespace {

// ---- Accessors and text helpers on words made here ----

class WordRecordTest : public SupportThreadTest {
 protected:
  // A word of the given 8-bit text whose character types come from the default table.
  PDWordRec Word(const std::string& text, ASUns16 flags = 0, ASUns16 flags2 = 0x10) {
    static const ASUns16 types[256] = {};
    (void)types;
    // The word only points into info_, so it must not outlive the fixture, and a second call
    // overwrites the character data of the word made before it.
    info_.assign(text.size(), PDWordCharInfo{});
    PDWordRec w{};
    for (size_t i = 0; i < text.size(); ++i) {
      info_[i].byte = static_cast<ASUns8>(text[i]);
      info_[i].type = Type(static_cast<ASUns8>(text[i]));
      // The type bits 0x2, 0x4, 0x8 and 0x20 are gathered from the characters into the word's
      // flags: "a-1" gets 0x2, 0x20 and 0x8, together 0x2A.
      w.flags |= info_[i].type & 0x2E;
    }
    w.charInfo = info_.data();
    w.length = static_cast<ASUns8>(text.size());
    w.flags |= flags;
    w.flags2 = flags2;
    return w;
  }
  // The character types the tests work with. Anything but a letter or digit has 0x10, and the
  // apostrophe is the one mark without 0x8000, so it does not part a word such as "don't".
  static ASUns16 Type(ASUns8 c) {
    if (c >= '0' && c <= '9') return 0x8;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 0x2;
    switch (c) {
      case ' ':
        return 0x8110;
      case ',':
        return 0xA210;
      case '.':
        return 0xA410;
      case '-':
        return 0x8030;
      case '\'':
        return 0x10;
      case '!':
      case ':':
      case ';':
      case '?':
        return 0xA010;
      default:
        return 0x8010;
    }
  }
  // Has a static table filled with the same values at each call, so pointers from earlier calls
  // stay good.
  static const ASUns16* Table() {
    static ASUns16 table[256];
    for (int i = 0; i < 256; ++i) table[i] = Type(static_cast<ASUns8>(i));
    return table;
  }
  std::vector<PDWordCharInfo> info_;
};

TEST_F(WordRecordTest, ARegularWordMapsItsBytesToContentOffsets) {
  PDWordRec w = Word("abcd", 0, 0x3010);
  w.firstContentOffset = 10;
  ASInt32 first = 0, last = 0, count = 0, length = 0;
  PDWordGetContentRange(&w, &first, &last);
  // Without offset arrays the range is worked out from the start and the length: 10 to 10 + 4 - 1
  // = 13.
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 13);
  // The four bytes are two codes of two bytes, so code 1 starts at byte 2.
  EXPECT_EQ(PDWordGetNumCodes(&w), 2);
  EXPECT_EQ(PDWordGetCodeStart(&w, 1), 2);
  // Byte 1 is the second half of the first code. It answers that code's offset with length 0,
  // while byte 2 starts the next code at offset 12 with length 2.
  EXPECT_EQ(PDWordGetCharContentOffset(&w, 1, &count, &length), 10);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(PDWordGetCharContentOffset(&w, 2, &count, &length), 12);
  EXPECT_EQ(length, 2);
}

TEST_F(WordRecordTest, BoxesBecomeQuadsByTheVerticalAndReversedFlags) {
  struct Case {
    // 0x2000 in flags makes the word vertical and 0x4 in flags2 makes it reversed. The reversed
    // horizontal word starts at the right and has its top edge at B: first corner (3, 2).
    ASUns16 flags, flags2;
    ASFixed expect[8];  // start-top, end-top, start-bottom, end-bottom
  };
  // L 1, T 4, R 3, B 2.
  const Case cases[] = {
      {0, 0x10, {1, 4, 3, 4, 1, 2, 3, 2}},
      {0, 0x14, {3, 2, 1, 2, 3, 4, 1, 4}},
      {0x2000, 0x10, {1, 2, 1, 4, 3, 2, 3, 4}},
      {0x2000, 0x14, {3, 4, 3, 2, 1, 4, 1, 2}},
  };
  for (const Case& c : cases) {
    PDWordRec w = Word("ab", c.flags, c.flags2);
    // Small raw numbers and not multiples of kOne: the corners are only moved from place to place,
    // so the scale does not matter.
    w.box = {1, 4, 3, 2};
    ASFixedQuad q{};
    ASSERT_TRUE(PDWordGetNthQuad(&w, 0, &q));
    const ASFixed got[8] = {q.tl.h, q.tl.v, q.tr.h, q.tr.v, q.bl.h, q.bl.v, q.br.h, q.br.v};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.expect[i]) << c.flags << " " << c.flags2;
  }
  // For a vertical word the upright box trades the axes: top and bottom come from R 3 and L 1,
  // left and right from T 4 and B 2.
  PDWordRec w = Word("ab", 0x2000);
  w.box = {1, 4, 3, 2};
  ASFixedRect upright{};
  ASSERT_TRUE(PDWordGetNthBoxUpright(&w, 0, &upright));
  EXPECT_EQ(upright.top, 3);
  EXPECT_EQ(upright.bottom, 1);
  EXPECT_EQ(upright.left, 4);
  EXPECT_EQ(upright.right, 2);
  // A word without further pieces has only box 0, so the indexes on either side of it are refused.
  EXPECT_FALSE(PDWordGetNthBoxUpright(&w, -1, &upright));
  EXPECT_FALSE(PDWordGetNthBoxUpright(&w, 1, &upright));
}

TEST_F(WordRecordTest, CharacterQuadsNarrowTheirPieceToTheGlyph) {
  // "abc" from x 10 with advances 2, 3 and a second byte of "b" without one; a second piece
  // starts at byte 2.
  PDWordRec w = Word("abxc", 0, 0x10);
  // The third byte repeats the position behind b and has no advance, which marks it as a
  // continuation of the letter before.
  const ASFixed positions[4] = {10, 12, 12, 15}, advances[4] = {2, 3, 0, 4};
  for (int i = 0; i < 4; ++i) {
    info_[i].position = positions[i];
    info_[i].advance = advances[i];
  }
  w.box = {10, 8, 15, 0};
  WXEPieceNode piece{{15, 9, 19, 1}, {}, nullptr, 3};
  w.pieces = &piece;
  struct Case {
    ASInt32 index;
    ASUns16 flags, flags2;
    // The value expected back: 1 when the byte starts a character, 0 for a later byte of one. The
    // quad is filled in both cases.
    ASUns16 starts;
    ASFixed expect[8];
  };
  const Case cases[] = {
      {0, 0, 0x10, true, {10, 8, 12, 8, 10, 0, 12, 0}},
      {2, 0, 0x10, false, {12, 8, 15, 8, 12, 0, 15, 0}},  // the glyph's second byte
      {3, 0, 0x10, true, {15, 9, 19, 9, 15, 1, 19, 1}},   // in the second piece
      {1, 0, 0x14, true, {12, 0, 9, 0, 12, 8, 9, 8}},     // reversed: right is the position
      {1, 0x2000, 0x10, true, {10, 12, 10, 15, 15, 12, 15, 15}},
      {1, 0, 0, true, {15, 9, 19, 9, 15, 1, 19, 1}},      // no kept text: the last piece
      {0, 0, 0, true, {10, 8, 15, 8, 10, 0, 15, 0}},
  };
  for (const Case& c : cases) {
    // Assigned outright, which also drops the type flags that Word gathered, so that only the bits
    // of the case are at work.
    w.flags = c.flags;
    w.flags2 = c.flags2;
    ASFixedQuad q{};
    // For byte 0 the box 10..15 is narrowed to the glyph, 10 to 10 + 2. With flags2 at 0 there are
    // no character positions to use, and the answer is the whole piece, 10..15.
    EXPECT_EQ(PDWordGetCharQuad(&w, c.index, &q), c.starts) << c.index << " " << c.flags2;
    const ASFixed got[8] = {q.tl.h, q.tl.v, q.tr.h, q.tr.v, q.bl.h, q.bl.v, q.br.h, q.br.v};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.expect[i]) << c.index << " " << c.flags2;
  }
  w.flags2 = 0x10;
  // A null quad is accepted when only the answer is wanted. Byte 4 lies past the end and byte 2 is
  // not the start of a character, so both answer false.
  EXPECT_FALSE(PDWordGetCharQuad(&w, 4, nullptr));
  EXPECT_FALSE(PDWordGetCharQuad(&w, 2, nullptr));
  EXPECT_EQ(RaisedBy([] { PDWordGetCharQuad(nullptr, 0, nullptr); }), 0x40000003u);
}

TEST_F(WordRecordTest, ContentCoverageOfRegularAndIrregularWords) {
  PDWordRec regular = Word("abcd", 0, 0x3010);
  regular.firstContentOffset = 10;  // 10..13
  // The last two letters share the code at 30, whose two bytes are counted once through the
  // lengths 2 and 0.
  ASUns16 offsets[3] = {20, 30, 30};
  ASUns8 lengths[3] = {1, 2, 0};
  PDWordRec irregular = Word("abc", 0, 0x810);  // 20, and 30..31
  irregular.contentOffsets = offsets;
  irregular.codeLengths = lengths;
  // The ranges include both ends, so 5..10 touches the word at 10 while 5..9 does not. 21..29 lies
  // in the gap between two codes of the irregular word and is not covered, even though the word
  // has bytes on both sides.
  const struct {
    PDWordRec* word;
    ASInt32 first, last;
    bool covered;
  } cases[] = {{&regular, 5, 9, false},    {&regular, 5, 10, true},    {&regular, 13, 20, true},
               {&regular, 14, 20, false},  {&irregular, 21, 29, false}, {&irregular, 20, 20, true},
               {&irregular, 31, 40, true}, {&irregular, 32, 40, false}};
  for (const auto& c : cases)
    EXPECT_EQ(PDWordCoversContent(c.word, c.first, c.last) != 0, c.covered)
        << c.first << ".." << c.last;
  EXPECT_TRUE(PDWordCoversOffset(&irregular, 31));
  // A null word answers false here, whereas PDWordGetCharQuad raises for one.
  EXPECT_FALSE(PDWordCoversOffset(nullptr, 0));
}

TEST_F(WordRecordTest, PerByteArraysFlagsAndStructureInfo) {
  PDWordRec w = Word("a-1", 0, 0x4010);
  const ASUns8 escapes[3] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) info_[i].escape = escapes[i];
  w.structTag = 7;
  w.extraCount = -2;
  // Filled with 9 so that an entry which was never written can be told from one that was.
  ASUns16 types[4] = {9, 9, 9, 9};
  PDWordGetCharTypes(&w, types, 4);  // at most the length
  EXPECT_EQ(types[0], 0x2);
  EXPECT_EQ(types[2], 0x8);
  // Asked for four entries on a word of three letters, the call leaves the fourth alone.
  EXPECT_EQ(types[3], 9);
  ASUns8 bytes[2] = {};
  PDWordGetEscapeBytes(&w, bytes, 2);
  EXPECT_EQ(bytes[1], 2);
  ASUns32 kinds[3] = {};
  PDWordGetEscapeKinds(&w, kinds, 3);
  EXPECT_EQ(kinds[2], 5u);
  EXPECT_EQ(RaisedBy([&] { PDWordGetEscapeKinds(&w, nullptr, 3); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDWordGetEscapeKinds(nullptr, kinds, 3); }), 0x40000003u);
  PDWordStructPair pair{};
  PDWordGetStructInfo(&w, 0, &pair);
  EXPECT_EQ(pair.structTag, 7);
  EXPECT_EQ(pair.fromBlock, 1);
  EXPECT_EQ(RaisedBy([&] { PDWordGetStructInfo(&w, -1, &pair); }), 0x40000003u);
  EXPECT_EQ(PDWordGetExtraCount(&w), -2);
  EXPECT_EQ(PDWordGetFlags2(&w), 0x4010);
  // Replaces the flags as a whole. 0x1234 contains 0x1000, so the word then reports a quad list,
  // though it was never given one: the answer comes from the flag alone.
  PDWordSetFlags(&w, 0x1234);
  EXPECT_EQ(PDWordGetFlags(&w), 0x1234);
  EXPECT_EQ(PDWordHasQuadList(&w), 0x1000);
}

TEST_F(WordRecordTest, CleanTextDropsEdgePunctuation) {
  struct Case {
    const char* word;
    const char* clean;
    bool changed;
  };
  // The sign and the decimal point of "(-3.5)," are kept because they belong to the number; the
  // brackets and the comma go. The text is the same either way for "hello", which reports no
  // change.
  const Case cases[] = {{"(-3.5),", "-3.5", true}, {"hello!!", "hello", true},
                        {"hello", "hello", false}};
  for (const Case& c : cases) {
    PDWordRec w = Word(c.word);
    char buffer[32] = {};
    ASUns16 count = 0;
    EXPECT_EQ(PDWordGetCleanText(&w, buffer, sizeof buffer, &count) != 0, c.changed) << c.word;
    EXPECT_EQ(std::string(buffer), c.clean) << c.word;
  }
}

TEST_F(WordRecordTest, WordSpacesGoAfterPunctuationThatJoinsWords) {
  char out[32];
  // Returns the number of spaces put in, not a length. The full stop of "end.Next" stands between
  // letters and gets one, that of 3.5 stands between digits and gets none.
  EXPECT_EQ(PDTextInsertWordSpaces(Table(), out, "end.Next", sizeof out), 1);
  EXPECT_EQ(std::string(out), "end. Next");
  EXPECT_EQ(PDTextInsertWordSpaces(Table(), out, "3.5", sizeof out), 0);
  EXPECT_EQ(std::string(out), "3.5");
  std::memset(out, 'x', sizeof out);
  // The size counts the closing zero, so a buffer of two bytes holds one letter and the text still
  // ends properly.
  PDTextInsertWordSpaces(Table(), out, "abc", 2);
  EXPECT_EQ(std::string(out, 2), std::string("a\0", 2));
}

// With a two-byte host encoding (lead bytes 0x81..0x9F and 0xE0..0xFC) the host's characters are
// copied whole; their trail bytes are never read as punctuation.
TEST_F(WordRecordTest, TwoByteHostCharactersAreWordCharactersOfTheirOwn) {
  auto* lead = static_cast<ASUns8*>(ASCallocOrRaise(1, 256));
  // One entry for each byte value, nonzero where the byte opens a two-byte character.
  for (int b = 0; b < 256; ++b) lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  CoreSetHostScript(128, lead);
  // A space goes in between two kanji and between a kanji and a Latin letter, but not between
  // full-width digits, which form a number, and not where a space is already there. A lead byte at
  // the very end is copied alone, without reading past the end of the text.
  const struct {
    const char* in;
    const char* out;
    ASUns16 spaces;
  } spaced[] = {
      {"a\x8A\xBF", "a \x8A\xBF", 1},                 // a Latin letter, then a kanji
      {"\x82\x4F\x82\x50", "\x82\x4F\x82\x50", 0},  // two full-width digits
      {"\x8A\xBF\x8E\x9A", "\x8A\xBF \x8E\x9A", 1},   // two kanji
      {"\x8A\xBFx", "\x8A\xBF x", 1},
      {"\x8A\xBF x", "\x8A\xBF x", 0},                // a space is not doubled
      {"ab\x8A", "ab \x8A", 1},                        // a lead byte that ends the text
  };
  for (const auto& c : spaced) {
    char out[32];
    EXPECT_EQ(PDTextInsertWordSpaces(Table(), out, c.in, sizeof out), c.spaces) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  char out[32];
  // Four bytes would hold the letter, the space and one more byte besides the closing zero. Half a
  // kanji must not be written, so the text ends after the space.
  PDTextInsertWordSpaces(Table(), out, "a\x8A\xBF", 4);  // the kanji does not fit whole
  EXPECT_EQ(std::string(out), "a ");
  // 0x5C is the backslash when it stands alone, but here it is the trail byte of the character
  // 0x95 0x5C. Stripping it as a mark would destroy the character.
  const struct {
    const char* in;
    const char* out;
    bool changed;
  } stripped[] = {{"(\x8A\xBF)", "\x8A\xBF", true}, {"\x95\x5C", "\x95\x5C", false},
                  {"(\x95\x5C) x.", "\x95\x5C x", true}};
  for (const auto& c : stripped) {
    EXPECT_EQ(PDTextStripWordPunctuation(Table(), out, c.in) != 0, c.changed) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  // The two-byte script was set in the thread's globals. They are destroyed here so that it does
  // not carry over.
  CoreDestroyThreadGlobals();
}

TEST_F(WordRecordTest, StrippingPunctuationKeepsSignsAndInnerMarks) {
  struct Case {
    const char* in;
    const char* out;
    bool changed;
  };
  // A minus is kept at the start and after a space, where it can be a sign, and dropped after a
  // bracket: "x (-1" gives "x 1". PDWordGetCleanText does keep the sign of "(-3.5),". Repeated
  // spaces shrink to one, which counts as a change.
  const Case cases[] = {{"(yes) and no.", "yes and no", true},
                        {"a  -1", "a -1", true},
                        {"-1", "-1", false},
                        {"x (-1", "x 1", true},
                        {"don't", "don't", false}};
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(PDTextStripWordPunctuation(Table(), out, c.in) != 0, c.changed) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
}

// ---- Versions 1 and 2 ----

class CodeWordsTest : public WordsTest {
 protected:
  // A version-2 finder with Unicode or with host text. It is registered for disposal like the
  // finders of the base class.
  PDWordFinder V2(bool unicode) {
    PDWordFinder f = nullptr;
    PDWordFinderConfigRec config{};
    config.recSize = sizeof config;
    EXPECT_EQ(RaisedBy([&] {
                f = unicode ? PDWordFinderNewWithConfig(doc_, 2, 1, &config)
                            : PDWordFinderNew(doc_, nullptr, nullptr, nullptr, 2, 0, nullptr);
              }),
              0u);
    if (f) finders_.push_back(f);
    return f;
  }
  // The texts are copied out as strings, so they stay good after the words are released by the
  // next read.
  std::vector<std::string> Texts(PDWordFinder f, const std::string& page) {
    std::vector<std::string> out;
    for (PDWord w : Words(f, page)) out.push_back(Text(w));
    return out;
  }
};

TEST_F(CodeWordsTest, WordsAreCutBySpaceCodesGapsAndPunctuation) {
  const struct {
    const char* page;
    std::vector<std::string> words;
  } cases[] = {
      // One letter per string: gaps below half the line's spacing join, a word space does not.
      {"spaced", {"word", "gap"}},
      // A space squeezed under its neighbours by negative character spacing is no break.
      {"squeeze", {"abcd"}},
      // Separators between digits stay in the number; a full stop before a letter runs on.
      {"numbers", {"3.5", "1,000", "end.Next"}},
      {"cr", {"ab"}},
  };
  // One finder reads the pages in turn, so state that leaked from one page into the next would
  // show up as well.
  PDWordFinder f = V2(false);
  for (const auto& c : cases) EXPECT_EQ(Texts(f, c.page), c.words) << c.page;
}

TEST_F(CodeWordsTest, AWordOverRunsOfTwoColoursHasTwoStyles) {
  const std::vector<PDWord> words = Words(V2(false), "styled");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(Text(words[0]), "Hello");
  ASUns16 starts[4] = {};
  // The same page and result as for version 3: two styles, the second from letter 3.
  ASSERT_EQ(PDWordGetStyleStarts(words[0], starts, 4), 2);
  EXPECT_EQ(starts[1], 3);
}

TEST_F(CodeWordsTest, AWordOnATurnedBaselineHasAQuadPerCharacter) {
  const std::vector<PDWord> words = Words(V2(false), "rotated");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(Text(words[0]), "abc");
  // A turned word is stored as a list of quads, and 0x1000 says so.
  EXPECT_EQ(PDWordGetFlags(words[0]) & 0x1000, 0x1000);
  ASSERT_EQ(PDWordGetNumQuads(words[0]), 3);
  ASFixedQuad second{};
  ASSERT_TRUE(PDWordGetNthQuad(words[0], 1, &second));
  // The baseline turns by atan(3/4): the second letter starts 5 along it from (50, 50).
  EXPECT_NEAR(second.bl.h / 65536.0, 54.0, 0.01);
  EXPECT_NEAR(second.bl.v / 65536.0, 53.0, 0.01);
}

TEST_F(CodeWordsTest, ALineStartingWithALoneCRLeavesItOut) {
  PDWordFinder f = V2(false);
  // Words does not clear this list as Read does, and without that the runs of an earlier read
  // would be counted too.
  gLeft.clear();
  Words(f, "cr");
  // The lone carriage return makes no run of its own and does not appear in the text of the one
  // that left.
  ASSERT_EQ(gLeft.size(), 1u);
  EXPECT_EQ(gLeft[0].Text(), u"ab");
}

TEST_F(CodeWordsTest, WordsAreCutAfter255OutputBytesInEveryMode) {
  const struct {
    bool unicode;
    std::vector<int> lengths;
  } cases[] = {{false, {255, 45}}, {true, {254, 254, 92}}};
  // The same page and cuts as for version 3: 255 bytes in host text, 254 in Unicode, where a
  // character takes two bytes.
  for (const auto& c : cases) {
    std::vector<int> lengths;
    for (PDWord w : Words(V2(c.unicode), "long")) lengths.push_back(PDWordGetLength(w));
    EXPECT_EQ(lengths, c.lengths) << c.unicode;
  }
}

TEST_F(CodeWordsTest, AHyphenAtALineEndJoinsTheNextLinesFirstWordWithABoxOnEach) {
  PDWordFinder f = V2(false);
  std::vector<PDWord> words = Words(f, "hyphen");
  ASSERT_EQ(words.size(), 1u);
  // Both bits must be set, so the mask is compared as a whole and not just tested for nonzero.
  EXPECT_EQ(PDWordGetFlags(words[0]) & 0x8040, 0x8040);
  // The joined word keeps one box for each line it lies on, so a highlight would not cover the
  // space between them.
  EXPECT_EQ(PDWordGetNumQuads(words[0]), 2);
  EXPECT_EQ(words[0]->box.left, 20 * kOne);
  // Three characters of 5 units from x 20 end at 35, so the word's own box is its first part only.
  EXPECT_EQ(words[0]->box.right, 35 * kOne);  // "co-" on the first line
  // The join happens without the creator mark, so it does not depend on guessing which program
  // made the page.
  EXPECT_EQ((f->stateFlags & kWXEStateCreatorRoff), 0u);
}

TEST_F(CodeWordsTest, TheSecondRaisedSingleCharacterSetsTheCreatorMark) {
  PDWordFinder f = V2(false);
  // The raised characters stay words of their own; what the page leaves behind is the mark in the
  // finder's state.
  EXPECT_EQ(Texts(f, "raised"), (std::vector<std::string>{"x", "2", "y", "2"}));
  EXPECT_EQ(f->stateFlags & kWXEStateCreatorRoff, kWXEStateCreatorRoff);
  // Reading another page with the same finder clears the mark, so it holds for one page at a time.
  Words(f, "spaced");
  EXPECT_EQ(f->stateFlags & kWXEStateCreatorRoff, 0u);
}

// A word processor's subset font numbers its glyphs from 1, so code 13 may well be a letter.
TEST_F(CodeWordsTest, AStringOfCode13IsALetterWhenTheMapSaysSo) {
  // Two bytes a character with the high byte first: U+685C, U+6625 and U+306E, each a word of its
  // own.
  const std::vector<std::string> cjk = {"\x68\x5C", "\x66\x25", "\x30\x6E"};
  EXPECT_EQ(Texts(V2(true), "cr-letter"), cjk);
}

// Characters set one per string, one below the other, read as columns: right column first,
// each top to bottom, though the left one was drawn first.
TEST_F(CodeWordsTest, StackedCharactersReadAsVerticalColumns) {
  for (ASInt16 version : {1, 2}) {
    PDWordFinder f = nullptr;
    PDWordFinderConfigRec config{};
    config.recSize = sizeof config;
    ASSERT_EQ(RaisedBy([&] { f = PDWordFinderNewWithConfig(doc_, version, 1, &config); }), 0u);
    finders_.push_back(f);
    PDWord first = nullptr;
    // The list in reading order. PDWordFinderGetWordAt would follow the finder's own list, so the
    // order of the columns is checked through this one.
    PDWord* ordered = nullptr;
    ASInt32 count = 0;
    const ASInt32 page = Page("column");
    ASSERT_EQ(
        RaisedBy([&] { PDWordFinderAcquirePageWords(f, page, &first, &ordered, nullptr, &count); }),
        0u);
    std::vector<std::string> texts;
    for (ASInt32 i = 0; i < count; ++i) {
      char buffer[8] = {};
      const ASInt32 n = PDWordGetUnmaskedText(ordered[i], buffer, sizeof buffer, 0);
      texts.emplace_back(buffer, static_cast<size_t>(n));
      // 0x2000 marks a vertical word, the same bit that turns the corners in PDWordGetNthQuad.
      EXPECT_EQ(PDWordGetFlags(ordered[i]) & 0x2000, 0x2000) << version << " " << i;
    }
    // Released inside the loop, because this finder was read directly and the fixture's held page
    // knows nothing of it.
    PDWordFinderReleasePageWords(f, page);
    const std::string a = "\x66\x25", b = "\x30\x6E", c = "\x67\x1D";
    // The right column reads a, b, c and the left one c, a, b. Reading in the order of drawing
    // would put the left column first.
    EXPECT_EQ(texts, (std::vector<std::string>{a, b, c, c, a, b})) << version;
  }
}

// Latin turned in a vertical column does not cut the column into lines: only the last word
// ends one.
TEST_F(CodeWordsTest, ATurnedDigitStaysInItsColumn) {
  PDWordFinderConfigRec config{};
  config.recSize = sizeof config;
  for (ASInt16 version : {2, 3}) {
    PDWordFinder f = nullptr;
    ASSERT_EQ(RaisedBy([&] { f = PDWordFinderNewWithConfig(doc_, version, 1, &config); }), 0u);
    finders_.push_back(f);
    std::vector<ASUns16> lineEnds;
    // 0x8000 marks the last word of a line. A turned digit that cut the column would set it on an
    // earlier word too.
    for (PDWord w : Words(f, "turned-digit")) lineEnds.push_back(PDWordGetFlags(w) & 0x8000);
    EXPECT_EQ(lineEnds, (std::vector<ASUns16>{0, 0, 0x8000})) << version;
  }
}

// A groff -ms page: version 2 reads "un-" at a line end and "compromising" as two words and the
// creator mark's joining makes them one with a box on each line; version 3 joins them while it
// decides the breaks.
TEST_F(CodeWordsTest, ARoffHyphenationIsOneWordInBothFamilies) {
  const std::string file =
      std::string(LARK_SOURCE_DIR) + "/text-extraction/tests/data/roff_hyphenated.pdf";
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
  // These finders are not added to finders_: their document is closed before TearDown runs, so
  // they have to be disposed within the loop.
  for (ASInt16 version : {2, 3}) {
    PDWordFinder f = nullptr;
    ASSERT_EQ(
        RaisedBy([&] { f = PDWordFinderNew(doc, nullptr, nullptr, nullptr, version, 0, nullptr); }),
        0u);
    PDWord first = nullptr;
    ASInt32 count = 0;
    ASSERT_EQ(
        RaisedBy([&] { PDWordFinderAcquirePageWords(f, 0, &first, nullptr, nullptr, &count); }),
        0u);
    int found = 0;
    for (ASInt32 i = 0; i < count; ++i) {
      PDWord w = PDWordFinderGetWordAt(f, i);
      std::string text = Text(w);
      // The joined word may still contain its hyphen, as a plain one or as the soft hyphen 0xAD.
      // Both are removed, so the two versions can be compared with the same text.
      std::erase_if(text, [](char c) { return c == '-' || static_cast<unsigned char>(c) == 0xAD; });
      if (text != "uncompromising") continue;
      ++found;
      EXPECT_EQ(PDWordGetNumQuads(w), 2) << version;
      if (version != 2) continue;
      EXPECT_EQ(PDWordGetFlags(w) & 0x8040, 0x8040);
      // The joined-word list keeps both parts: "un-" and "compromising".
      ASSERT_NE(f->joinedWords, nullptr);
      bool listed = false;
      // The list may hold other joined words of the page, so the entry is found by its word
      // pointer.
      for (ASUns32 k = 0; k < f->joinedWords->count; ++k) {
        const auto* joined = static_cast<const WXEJoinedWord*>(ASArrayAt(f->joinedWords, k));
        if (joined->word != w) continue;
        listed = true;
        // The parts keep their own lengths: "un-" has 3 bytes and "compromising" 12. The first
        // part starts where the whole word does.
        EXPECT_EQ(joined->partLength[0], 3);
        EXPECT_EQ(joined->partLength[1], 12);
        EXPECT_EQ(joined->partOffset[0], PDWordGetContentOffset(w));
      }
      EXPECT_TRUE(listed);
    }
    // Exactly one match: none would mean that the halves stayed apart, and two that the word was
    // listed again.
    EXPECT_EQ(found, 1) << version;
    EXPECT_EQ(RaisedBy([&] {
                // The page is given back before its finder is disposed, and both come before the
                // document is closed.
                PDWordFinderReleasePageWords(f, 0);
                PDWordFinderDispose(f);
              }),
              0u);
  }
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  ASFileSysReleasePathName(nullptr, path);
}

}  // namespace

namespace {

// Callers reach these operations by number, so a number that moved would send them to another
// function. Comparing addresses catches entries that were swapped as well as missing ones.
TEST(WordTableTest, TheWordOperationsSitAtTheirSelectors) {
  const struct {
    ASUns32 selector;
    ASFuncTableProc proc;
  } cases[] = {
      {102, reinterpret_cast<ASFuncTableProc>(&PDTextInsertWordSpaces)},
      {236, reinterpret_cast<ASFuncTableProc>(&PDWordGetLength)},
      {237, reinterpret_cast<ASFuncTableProc>(&PDWordGetText)},
      {238, reinterpret_cast<ASFuncTableProc>(&PDWordGetFlags)},
      {239, reinterpret_cast<ASFuncTableProc>(&PDWordGetCharTypes)},
      {240, reinterpret_cast<ASFuncTableProc>(&PDWordGetContentOffset)},
      {241, reinterpret_cast<ASFuncTableProc>(&PDWordGetExtraCount)},
      {242, reinterpret_cast<ASFuncTableProc>(&PDWordGetStyleStarts)},
      {243, reinterpret_cast<ASFuncTableProc>(&PDWordGetStyleAt)},
      {244, reinterpret_cast<ASFuncTableProc>(&PDWordGetNumQuads)},
      {245, reinterpret_cast<ASFuncTableProc>(&PDWordGetNthQuad)},
      {246, reinterpret_cast<ASFuncTableProc>(&PDWordHasQuadList)},
      {247, reinterpret_cast<ASFuncTableProc>(&PDTextStripWordPunctuation)},
      {248, reinterpret_cast<ASFuncTableProc>(&PDWordGetCleanText)},
      {249, reinterpret_cast<ASFuncTableProc>(&PDStyleGetFont)},
      {250, reinterpret_cast<ASFuncTableProc>(&PDStyleGetTextScale)},
      {251, reinterpret_cast<ASFuncTableProc>(&PDStyleGetColor)},
      {385, reinterpret_cast<ASFuncTableProc>(&PDWordGetCharContentOffset)},
      {386, reinterpret_cast<ASFuncTableProc>(&PDWordGetCharQuad)},
      {387, reinterpret_cast<ASFuncTableProc>(&PDWordGetNumCodes)},
      {388, reinterpret_cast<ASFuncTableProc>(&PDWordGetCodeStart)},
      {389, reinterpret_cast<ASFuncTableProc>(&PDWordToText)},
      {390, reinterpret_cast<ASFuncTableProc>(&PDWordGetEscapeKinds)},
      {391, reinterpret_cast<ASFuncTableProc>(&PDWordGetFlagWord)},
  };
  // The functions have different signatures and are cast to one pointer type only to be compared;
  // none is called through it here.
  for (const auto& c : cases) EXPECT_EQ(PDWordFinderPDModelEntry(c.selector), c.proc) << c.selector;
  // The second table has its own numbering and its own lookup function, so it is checked apart
  // from the first.
  const struct {
    ASUns32 selector;
    ASFuncTableProc proc;
  } tools[] = {
      {94, reinterpret_cast<ASFuncTableProc>(&PDWordGetFlags2)},
      {95, reinterpret_cast<ASFuncTableProc>(&PDWordGetEscapeBytes)},
      {210, reinterpret_cast<ASFuncTableProc>(&PDWordGetStructInfo)},
      {262, reinterpret_cast<ASFuncTableProc>(&PDWordSetFlags)},
  };
  for (const auto& c : tools) EXPECT_EQ(PDWordFinderCoreToolEntry(c.selector), c.proc) << c.selector;
}

}  // namespace
