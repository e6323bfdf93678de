// Text elements: run and character addressing, the forwarding accessors, the element's methods,
// and editing: inserting with a cut and its undo, removing, splitting, adding text by font kind
// and adding glyphs with their checks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "document/pd_page.h"
#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/tests/pde_text_env.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace pdetext_test {
namespace {

// Checks text elements against glyph widths and positions worked out by hand, and against
// pdftotext for a page read from a file. A test builds an element from strings, one run per
// string, calls the text functions and compares the runs' bytes, matrices and reference counts.
// Characters are numbered straight across run borders, so many calls take a flag that chooses
// characters or runs, and an index of that kind. Expected failures go through RaisedBy, which
// yields the raised code or 0, and the editing tests then compare the runs again to show that a
// refused call changed nothing.
class PDETextElementTest : public TextTest {};

TEST_F(PDETextElementTest, RunsAndCharactersAreAddressed) {
  PDEText text = Text({"abc", "defg"});
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(PDETextGetNumRuns(text), 2);
  EXPECT_EQ(PDETextGetNumChars(text), 7);
  // With "abc" and "defg", character 3 is the first of run 1 and character 6 the last of all, so 7
  // is refused although it equals the count. Flags naming neither a character nor a run are
  // refused too.
  const struct {
    ASUns32 flags;
    ASInt32 index;
    ASErrorCode code;
    ASInt32 run, offset;
  } cases[] = {
      {kPDETextChar, 0, 0, 0, 0},
      {kPDETextChar, 2, 0, 0, 2},
      {kPDETextChar, 3, 0, 1, 0},
      {kPDETextChar, 6, 0, 1, 3},
      {kPDETextChar, 7, kBadParm, -1, -1},
      {kPDETextChar, -1, kBadParm, -1, -1},
      {kPDETextRun, 1, 0, 1, -1},
      {kPDETextRun, 2, kBadParm, -1, -1},
      {kPDETextRun, -1, kBadParm, -1, -1},
      {0, 0, kBadParm, -1, -1},
      {kPDETextFontBox, 0, kBadParm, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.index);
    PDETextItem run = nullptr;
    // Both start at -1, the value expected for the offset of a run lookup, since a run index has
    // no character offset to report.
    ASInt32 runIndex = -1, offset = -1;
    EXPECT_EQ(RaisedBy([&] { PDETextLocate(text, c.flags, c.index, &run, &runIndex, &offset); }),
              c.code);
    // After a raise the outputs mean nothing, so they are compared for successful lookups alone.
    if (c.code) continue;
    EXPECT_EQ(runIndex, c.run);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(run, PDETextGetRun(text, c.run));
  }
  // Nothing is asked, nothing is checked.
  EXPECT_EQ(RaisedBy([&] { PDETextLocate(text, 0, -5, nullptr, nullptr, nullptr); }), 0u);
  EXPECT_EQ(PDETextGetFirstCharOfRun(text, 1), 3);
  EXPECT_EQ(PDETextGetRunOfChar(text, 6), 1);
  EXPECT_EQ(PDETextRunGetNumChars(text, 1), 4);
  // The two nearest indices outside 0..1, one on each side.
  for (ASInt32 bad : {-1, 2}) {
    EXPECT_EQ(RaisedBy([&] { PDETextGetFirstCharOfRun(text, bad); }), kBadParm);
    EXPECT_EQ(RaisedBy([&] { PDETextGetRun(text, bad); }), kBadParm);
  }
  // Bytes of a run or of one character.
  ASUns8 buffer[8] = {};
  // Character 4 is offset 1 of "defg", so one byte, 'e', is copied.
  EXPECT_EQ(PDETextGetText(text, kPDETextChar, 4, buffer), 1);
  EXPECT_EQ(buffer[0], 'e');
  EXPECT_EQ(PDETextGetTextLength(text, kPDETextRun, 1), 4);
  // The same addressing writes back into the run: "defg" becomes "dEfg" and the other run stays as
  // it was.
  PDETextReplaceText(text, kPDETextChar, 4, reinterpret_cast<const ASUns8*>("E"), 1);
  EXPECT_EQ(Strings(text), (std::vector<std::string>{"abc", "dEfg"}));
  ASFixedMatrix m{};
  PDETextGetElemMatrix(text, kPDETextRun, 0, &m);
  EXPECT_TRUE(ASFixedMatrixIsIdentity(&m));
  EXPECT_EQ(RaisedBy([&] { PDETextGetElemMatrix(text, kPDETextRun, 0, nullptr); }), kBadParm);
  // A run is an object of its own type, so its header passed as an element must raise rather than
  // be read as one.
  EXPECT_EQ(RaisedBy([&] { PDETextGetNumRuns(&PDETextGetRun(text, 0)->header); }),
            editing_test::kWrongType);
  // Matrices belong to the runs; the element as a whole takes none and raises.
  EXPECT_EQ(RaisedBy([&] { PDEElementSetMatrix(text, &m); }), editing_test::kWrongType);
}

TEST_F(PDETextElementTest, AccessorsForwardToTheRun) {
  // Size 10, widths scaled to 50 percent and a character spacing of 2. In Helvetica A and B are
  // 0.667 wide, so at this size "AB" takes 13.34 plus two spacings of 2, halved: 8.67.
  const PDETextState state = State(10, kPDETextStateScaledWidths, 50, 2);
  PDEText text = Text({"AB", "C"}, &state);
  ASSERT_NE(text, nullptr);
  // The advance with and without size and scaling.
  ASFixedPoint p{};
  PDETextGetAdvance(text, kPDETextRun, 0, &p);
  // Here the size and the scaling are divided out again: 8.67 / (10 * 0.5) = 1.734.
  EXPECT_NEAR(D(p.h), (13.34 + 4) * 0.5 / 5, 1e-4);
  PDETextGetAdvanceScaled(text, kPDETextRun, 0, &p);
  EXPECT_NEAR(D(p.h), (13.34 + 4) * 0.5, 1e-4);
  // One character carries one spacing: (6.67 + 2) * 0.5 = 4.335.
  PDETextGetAdvanceScaled(text, kPDETextChar, 1, &p);
  EXPECT_NEAR(D(p.h), (6.67 + 2) * 0.5, 1e-4);
  // Through the run's matrix.
  const ASFixedMatrix turned = {0, fixedOne, -fixedOne, 0, 0, 0};
  PDETextRunSetMatrix(text, 0, &turned);
  PDETextGetAdvanceScaled(text, kPDETextRun | kPDETextPageSpace, 0, &p);
  EXPECT_EQ(p.h, 0);
  EXPECT_NEAR(D(p.v), (13.34 + 4) * 0.5, 1e-4);
  // The text state for size 1, and as stored.
  PDETextState unit{}, stored{};
  // Character 2 is the "C" of run 1, so this also goes through the character-to-run lookup. For
  // size 1 the spacing is divided by the font size: 2 / 10 = 0.2.
  PDETextGetTextState(text, kPDETextChar, 2, &unit, sizeof unit);
  PDETextGetTextStateRecord(text, kPDETextChar, 2, &stored, sizeof stored);
  EXPECT_NEAR(D(unit.charSpacing), 0.2, 1e-4);
  EXPECT_EQ(D(unit.fontSize), 1.0);
  EXPECT_EQ(D(stored.fontSize), 10.0);
  EXPECT_EQ(PDETextGetFont(text, kPDETextChar, 2), helvetica_);
  // The matrix of a character is where it is drawn.
  ASFixedMatrix m{};
  PDETextGetMatrix(text, kPDETextChar, 1, &m);
  // B starts one character advance after A, and the turned run carries that advance upwards: 8.67
  // / 2 = 4.335 in v.
  EXPECT_NEAR(D(m.v), (13.34 + 4) * 0.5 / 2 * 1, 1e-3);
  PDETextRunSetMatrixOnly(text, 1, &turned);
  PDETextGetStrokeMatrix(text, kPDETextRun, 1, &m);
  EXPECT_TRUE(ASFixedMatrixEqual(&m, &turned));
  // Hit tests on the boxes, edges included.
  ASFixedRect box{};
  PDETextGetBBox(text, kPDETextRun, 1, &box);
  EXPECT_TRUE(PDETextIsAtPoint(text, kPDETextRun, 1, box.left, box.top));
  // One unit of a fixed number is 1/65536, the smallest step that leaves the box.
  EXPECT_FALSE(PDETextIsAtPoint(text, kPDETextRun, 1, box.left - 1, box.top));
  // Shares a single point with the box, its right top corner, and must still count as a hit.
  const ASFixedRect touching = {box.right, box.top + fixedOne, box.right + fixedOne, box.top};
  EXPECT_TRUE(PDETextIsAtRect(text, kPDETextRun, 1, &touching));
  // Starts one fixed unit to the right of the box, so even the shared edge is gone.
  const ASFixedRect apart = {box.right + 1, box.top, box.right + fixedOne, box.bottom};
  EXPECT_FALSE(PDETextIsAtRect(text, kPDETextRun, 1, &apart));
  // Fonts and records are checked.
  EXPECT_EQ(RaisedBy([&] { PDETextRunSetFont(text, 0, reinterpret_cast<PDEFont>(text)); }),
            editing_test::kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDETextGetGState(text, kPDETextRun, 0, nullptr, 0); }), kBadParm);
}

TEST_F(PDETextElementTest, BoxCopyResourcesAndDump) {
  PDEText empty = Text({});
  ASSERT_NE(empty, nullptr);
  // Filled with ones so that the zeros expected for an element without runs must have been written
  // by the call.
  ASFixedRect box{1, 1, 1, 1};
  PDEElementGetBBox(empty, &box);
  EXPECT_EQ(box.left | box.top | box.right | box.bottom, 0);

  PDEText text = Text({"AB", "C"});
  const ASFixedMatrix moved = {fixedOne, 0, 0, fixedOne, 10 * fixedOne, 0};
  // Moves the second run away from the first, so that the two sides of the element's box come from
  // different runs.
  PDETextRunSetMatrix(text, 1, &moved);
  PDEElementGetBBox(text, &box);
  // The box joins the font boxes of the runs, not the outlines of the letters: Helvetica's font
  // box begins at -0.166, which run 0 gives, and ends at 1.0, which the run moved by 10 turns into
  // 11.
  EXPECT_NEAR(D(box.left), -0.166, 1e-4);
  EXPECT_NEAR(D(box.right), 10 + 1.0, 1e-4);
  EXPECT_NEAR(D(box.top), 0.931, 1e-4);

  PDEClip clip = PDEClipCreate();
  PDEElementSetClip(text, clip);
  // The element holds a reference of its own, so the clip outlives this release and its count can
  // still be read.
  PDERelease(clip);
  const ASInt32 clipRefs = PDEObjectGetRefCount(clip);
  // Without the clipping flag the copy has no clip. Its runs have equal bytes but are new objects,
  // so they can be edited apart from the source.
  PDEText bare = PDEElementCopy(text, 0);
  Keep(bare);
  EXPECT_EQ(PDEElementGetClip(bare), nullptr);
  EXPECT_EQ(Strings(bare), Strings(text));
  EXPECT_NE(PDETextGetRun(bare, 0), PDETextGetRun(text, 0));
  PDEText clipped = PDEElementCopy(text, kPDEElementCopyClipping);
  Keep(clipped);
  EXPECT_EQ(PDEElementGetClip(clipped), clip);
  // The clip itself is shared, not copied, and the second element adds one reference to it.
  EXPECT_EQ(PDEObjectGetRefCount(clip), clipRefs + 1);

  // Resources: each run's font in order.
  std::vector<PDEObject> seen;
  // A font used by two runs is reported twice: the enumeration goes run by run and does not drop
  // duplicates.
  PDEElementEnumResources(
      text,
      [](PDEObject resource, PDEObject, void* data) -> ASBool {
        static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
        return 1;
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<PDEObject>{&helvetica_->header, &helvetica_->header}));

  std::vector<std::string> lines;
  PDEObjectDump(
      text, 1,
      [](PDEObject, char* line, void* data) -> ASBool {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
        return 1;
      },
      &lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Num elems: 2 {"), lines.end());
  EXPECT_EQ(lines.back(), "}");
}

// A page's text read into text elements sits where pdftotext finds its words.
TEST_F(PDETextElementTest, APagesTextIsReadWherePdftotextPlacesItsWords) {
  // The script writes a one-page PDF whose text uses character and word spacing, horizontal
  // scaling, kerning and a doubled text matrix, then lets pdftotext place the words. It prints the
  // file's path first and then a line with word and left edge for each word found.
  const std::string out = lark_testing::RunPython(
      "import os, re, subprocess, sys, tempfile\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR
      "/testing')\n"
      "import pdfgen\n"
      "content = (b'BT /F1 12 Tf 1 Tc 3 Tw 80 Tz 10 50 Td (Hello World) Tj 0 -20 Td '\n"
      "           b'[(Kerned) -1000 (Text)] TJ 2 0 0 2 30 100 Tm 0 Tc 0 Tw 100 Tz (Big) Tj ET')\n"
      "page = {'width': 300, 'height': 200, 'content': content, 'resources': b'<< /Font << /F1 '\n"
      "        b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>'}\n"
      "path = os.path.join(tempfile.mkdtemp(), 'words.pdf')\n"
      "pdfgen.write_pdf(path, [page])\n"
      "html = subprocess.run(['pdftotext', '-bbox', path, '-'], capture_output=True, "
      "check=True).stdout.decode()\n"
      "print(path)\n"
      "for x, word in re.findall(r'xMin=\"([0-9.]+)\"[^>]*>([^<]*)<', html):\n"
      "    print(word, x)\n");
  std::istringstream lines(out);
  std::string path;
  // The path takes the whole first line; what follows is read as pairs of word and number.
  ASSERT_TRUE(std::getline(lines, path)) << out;
  std::map<std::string, double> found;
  for (std::string word; lines >> word;) {
    double x = 0;
    ASSERT_TRUE(lines >> x) << out;
    found[word] = x;
  }
  // The map is keyed by word, so the five words must differ, and a word that was split or joined
  // would change the count.
  ASSERT_EQ(found.size(), 5u) << out;
  std::ifstream file(path, std::ios::binary);
  PDDoc doc = OpenBytes("words.pdf", std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_NE(doc, nullptr);
  PDPage page = PDDocAcquirePage(doc, 0);
  const CosObj dict = PDPageGetCosObj(page);
  const CosObj contents = CosDictGet(dict, ASAtomFromString("Contents"));
  const CosObj resources = CosDictGet(dict, ASAtomFromString("Resources"));
  PDEContent content = nullptr;
  ASSERT_EQ(RaisedBy([&] { content = PDEContentCreateFromCosObj(&contents, &resources); }), 0u);
  PDPageRelease(page);
  // Releases the content on leaving the test, also when a failed ASSERT returns early.
  struct Release {
    PDEContent content;
    ~Release() { PDERelease(content); }
  } release{content};
  ASSERT_EQ(PDEContentGetNumElems(content), 1);
  PDEText text = PDEContentGetElem(content, 0);
  // One BT..ET gives one element. "Hello World" and "Big" are a run each, and the TJ array gives
  // two, "Kerned" and "Text", parted by the -1000 adjustment.
  ASSERT_EQ(PDETextGetNumRuns(text), 4);
  // Indices run on through all the runs: "Hello World" fills 0 to 10, space included, "Kerned" 11
  // to 16 and "Text" 17 to 20, so "Big" starts at 21.
  const struct {
    const char* word;
    ASInt32 charIndex;
  } words[] = {{"Hello", 0}, {"World", 6}, {"Kerned", 11}, {"Text", 17}, {"Big", 21}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    ASFixedMatrix m{};
    PDETextGetMatrix(text, kPDETextChar, w.charIndex, &m);
    EXPECT_NEAR(D(m.h), found[w.word], 0.01);
  }
}

class PDETextEditTest : public TextTest {
 protected:
  PDETextItem NewRun(const std::string& s) { return Run(s); }
  // Passing a code expects the insertion to raise it; the default 0 expects success.
  void InsertAt(PDEText text, ASUns32 flags, ASInt32 index, const std::string& s,
                ASErrorCode code = 0) {
    PDETextItem run = NewRun(s);
    EXPECT_EQ(RaisedBy([&] { PDETextInsertRunAtIndex(text, flags, index, run); }), code);
  }
};

using Runs = std::vector<std::string>;

TEST_F(PDETextEditTest, InsertingAtACharacterCutsTheRunThere) {
  // Character indices are clamped at both ends, run indices at the upper end alone. Character 5 is
  // offset 2 of "defg" and cuts it into "de" and "fg", while 3 falls on a run border, so nothing
  // is cut.
  const struct {
    ASUns32 flags;
    ASInt32 index;
    Runs expected;
  } cases[] = {
      {kPDETextChar, 0, {"X", "abc", "defg"}},         {kPDETextChar, -3, {"X", "abc", "defg"}},
      {kPDETextChar, 7, {"abc", "defg", "X"}},         {kPDETextChar, 99, {"abc", "defg", "X"}},
      {kPDETextChar, 5, {"abc", "de", "X", "fg"}},     {kPDETextChar, 3, {"abc", "X", "defg"}},
      {kPDETextRun, 1, {"abc", "X", "defg"}},          {kPDETextRun, 2, {"abc", "defg", "X"}},
      {kPDETextRun, 0x7FFFFFFE, {"abc", "defg", "X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.index);
    // Insertion changes the element, so each case starts from a new one.
    PDEText text = Text({"abc", "defg"});
    InsertAt(text, c.flags, c.index, "X");
    EXPECT_EQ(Strings(text), c.expected);
  }
  PDEText text = Text({"abc", "defg"});
  InsertAt(text, 0, 1, "X", kBadParm);
  // Unlike a negative character index, a negative run index is refused.
  InsertAt(text, kPDETextRun, -1, "X", kBadParm);
  EXPECT_EQ(Strings(text), (Runs{"abc", "defg"}));
  // The tail of a cut is drawn where its first character was.
  InsertAt(text, kPDETextChar, 5, "X");
  ASFixedMatrix tail{};
  PDETextGetMatrix(text, kPDETextRun, 3, &tail);
  EXPECT_NEAR(D(tail.h), 0.556 + 0.556, 1e-4);  // "de"
}

// Large blocks are refused, so the run list cannot grow past a capacity of 8192.
void* RefuseLarge(void*, ASSize size) {
  return size > kASHeapMaxSmall + 256 ? nullptr : std::malloc(size);
}
// Must match the malloc above, because blocks obtained while these procedures are set are freed
// through them.
void FreeLarge(void*, void* block) { std::free(block); }

TEST_F(PDETextEditTest, AFailureAfterTheCutLeavesTheRunsAsTheyWere) {
  PDEText text = Text({});
  // Gives access to the run list, whose count and capacity have to be exact for the failure to hit
  // the second insertion.
  PDETextRec* rec = PDETextCheck(text);
  PDETextItem shared = Run("ab");
  // 8191 runs: the tail of the cut fills the list, the new run would grow it.
  for (int i = 0; i < 8190; ++i) PDETextInsertRunAt(text, kASListAppend, shared);
  PDETextItem cut = Run("wxyz");
  PDETextInsertRunAt(text, 0, cut);
  ASSERT_EQ(rec->runs->count, 8191);
  // The cut of "wxyz" brings the count to 8192, which still fits; the new run would be number 8193
  // and needs a larger block.
  ASSERT_EQ(rec->runs->capacity, 8192);
  PDETextItem added = Run("X");
  // Starts as non-zero so that the 0 checked below must have come from the call.
  ASErrorCode result = 1;
  ASProcessMemSetProcs(RefuseLarge, nullptr, FreeLarge, nullptr, nullptr, &result);
  ASSERT_EQ(result, 0u);
  // The code is stored and not checked at once, because the normal allocator has to be back before
  // an assertion can return or allocate.
  const ASErrorCode raised =
      RaisedBy([&] { PDETextInsertRunAtIndex(text, kPDETextChar, 2, added); });
  ASProcessMemResetProcs();
  EXPECT_EQ(raised, 0x40000002u);
  ASSERT_EQ(PDETextGetNumRuns(text), 8191);
  // The cut is undone: "wx" has its "yz" again, and the run after it is the shared one, not a
  // left-over tail.
  EXPECT_EQ(Bytes(PDETextGetRun(text, 0)), "wxyz");
  EXPECT_EQ(Bytes(PDETextGetRun(text, 1)), "ab");
  EXPECT_EQ(PDETextGetNumChars(text), 4 + 2 * 8190);
  EXPECT_EQ(PDEObjectGetRefCount(&added->header), 1) << "the element holds no reference";
  // One reference from its creation and one for each of its 8190 places in the list.
  EXPECT_EQ(PDEObjectGetRefCount(&shared->header), 8191);
}

TEST_F(PDETextEditTest, RemovingSplittingAndReplacing) {
  // Removing characters 1 to 5 trims both runs to "a" and "g". A range that is exactly one run
  // takes that run away, but one that empties two runs leaves both in place, empty. Characters
  // past the end are refused, while a run count that is too large is cut to the runs there are.
  const struct {
    ASUns32 flags;
    ASInt32 index, count;
    Runs expected;
    ASErrorCode code;
  } cases[] = {
      {kPDETextChar, 1, 5, {"a", "g"}, 0},
      {kPDETextChar, 0, 3, {"defg"}, 0},
      {kPDETextChar, 3, 4, {"abc"}, 0},
      {kPDETextChar, 1, 1, {"ac", "defg"}, 0},
      {kPDETextChar, 0, 7, {"", ""}, 0},
      {kPDETextChar, 0, 0, {"abc", "defg"}, 0},
      {kPDETextChar, 5, 3, {"abc", "defg"}, kBadParm},
      {kPDETextChar, 1, -1, {"abc", "defg"}, kBadParm},
      {kPDETextRun, 0, 1, {"defg"}, 0},
      {kPDETextRun, 1, 5, {"abc"}, 0},
      {kPDETextRun, 0, -1, {"abc", "defg"}, kBadParm},
      {0, 0, 1, {"abc", "defg"}, kBadParm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.index << " " << c.count);
    PDEText text = Text({"abc", "defg"});
    // The runs are compared for refused calls as well, so a range must be checked before anything
    // is removed.
    EXPECT_EQ(RaisedBy([&] { PDETextRemove(text, c.flags, c.index, c.count); }), c.code);
    EXPECT_EQ(Strings(text), c.expected);
  }
  // Runs strictly between the ends go.
  PDEText text = Text({"ab", "cd", "ef", "gh"});
  // Characters 1 to 6 reach from "b" to "g": the ends keep "a" and "h", and "cd" and "ef" lie
  // wholly inside.
  PDETextRemove(text, kPDETextChar, 1, 6);
  EXPECT_EQ(Strings(text), (Runs{"a", "h"}));

  text = Text({"abc", "defg"});
  PDETextSplitRun(text, 5);
  PDETextSplitRun(text, 3);  // starts its run already
  EXPECT_EQ(Strings(text), (Runs{"abc", "de", "fg"}));
  // The count itself is no valid place to split, since no character starts there.
  EXPECT_EQ(RaisedBy([&] { PDETextSplitRun(text, 7); }), kBadParm);

  PDETextItem other = Run("Z");
  PDETextItem first = PDETextGetRun(text, 0);
  // Keeps the run alive past its replacement, so that its count can still be read.
  PDEAddRef(first);
  // The element's reference passes to the caller with the returned run, which is why there is a
  // release for it below.
  PDETextItem old = PDETextReplaceRun(other, 0, text);
  EXPECT_EQ(old, first);
  // Ours, the fixture's and the element's, which comes back with it.
  EXPECT_EQ(PDEObjectGetRefCount(&first->header), 3);
  PDERelease(old);
  PDERelease(first);
  // Putting in the run that is already at that place gives nothing back, so there is no reference
  // to release.
  EXPECT_EQ(PDETextReplaceRun(other, 0, text), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDETextReplaceRun(other, 3, text); }), kBadParm);
  EXPECT_EQ(Strings(text), (Runs{"Z", "de", "fg"}));
  // A count of 99 stops at the last run.
  PDETextRemoveRuns(text, 1, 99);
  EXPECT_EQ(Strings(text), (Runs{"Z"}));
}

TEST_F(PDETextEditTest, AddingTextByFontKind) {
  PDEText text = Text({"abc"});
  const PDEDoubleMatrix t = {1, 0, 0, 1, 100, 200};
  // One run for a plain font, inserted at the character given.
  ASSERT_EQ(RaisedBy([&] {
              // Index 1 lies inside "abc", so adding text cuts a run just as inserting one does.
              PDETextAdd(text, kPDETextChar, 1, reinterpret_cast<const ASUns8*>("XY"), 2,
                         helvetica_, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            0u);
  EXPECT_EQ(Strings(text), (Runs{"a", "XY", "bc"}));
  ASFixedMatrix m{};
  PDETextGetMatrix(text, kPDETextRun, 1, &m);
  EXPECT_EQ(m.h, 100 * fixedOne);

  // A vertical font over a horizontal encoding: one run per character, each centred on its
  // width and lowered by the vertical origin.
  horizontal_->wMode = 1;
  PDEText vertical = Text({});
  // The length is given because the codes contain zero bytes; they are the two-byte codes 2 and 1.
  const std::string codes("\0\2\0\1", 4);
  ASSERT_EQ(RaisedBy([&] {
              PDETextAdd(vertical, kPDETextRun, 0, reinterpret_cast<const ASUns8*>(codes.data()), 4,
                         horizontal_, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            0u);
  horizontal_->wMode = 0;
  ASSERT_EQ(PDETextGetNumRuns(vertical), 2);
  const double v = PDEFontGetVerticalOriginY(horizontal_);
  EXPECT_NEAR(v, 0.88, 1e-9);
  // The codes are 1.0 and 0.5 wide, so centring moves x from 100 to 99.5 and 99.75. The second
  // character stands one unit below the first.
  const struct { double x, y; } places[] = {{100 - 0.5, 200 + v}, {100 - 0.25, 200 - 1 + v}};
  for (ASInt32 i = 0; i < 2; ++i) {
    PDETextItem run = PDETextGetRun(vertical, i);
    EXPECT_NEAR(run->matrix.e, places[i].x, 1e-9) << i;
    EXPECT_NEAR(run->matrix.f, places[i].y, 1e-9) << i;
    EXPECT_EQ(run->length, 2);
  }
  // Three bytes cannot be divided into two-byte codes; the call is refused and adds no run for the
  // part that could be read.
  const std::string odd("\0\1\0", 3);
  horizontal_->wMode = 1;
  EXPECT_EQ(RaisedBy([&] {
              PDETextAdd(vertical, kPDETextRun, 0, reinterpret_cast<const ASUns8*>(odd.data()), 3,
                         horizontal_, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            kBadParm);
  horizontal_->wMode = 0;
  EXPECT_EQ(PDETextGetNumRuns(vertical), 2);
  // A vertical font over a vertical encoding makes one run.
  ASSERT_EQ(RaisedBy([&] {
              // With a vertical encoding the font lays the characters out itself, so the four
              // bytes stay together. Run index 2 appends after the two runs made above.
              PDETextAdd(vertical, kPDETextRun, 2, reinterpret_cast<const ASUns8*>(codes.data()), 4,
                         vertical_, nullptr, 0, nullptr, 0, &t, nullptr);
            }),
            0u);
  EXPECT_EQ(PDETextGetNumRuns(vertical), 3);
  // A missing text with a length, and a text with no length, are both refused.
  for (const std::pair<const char*, ASInt32>& given :
       {std::pair<const char*, ASInt32>{nullptr, 1}, {"A", 0}})
    EXPECT_EQ(RaisedBy([&] {
                PDETextAdd(text, kPDETextChar, 0, reinterpret_cast<const ASUns8*>(given.first),
                           given.second, helvetica_, nullptr, 0, nullptr, 0, &t, nullptr);
              }),
              kBadParm);
}

TEST_F(PDETextEditTest, GlyphsAreCheckedBeforeAnythingChanges) {
  const PDEDoubleMatrix t = {1, 0, 0, 1, 0, 0};
  // 0x1FFFFF is the largest value accepted; 0x200000, one more, is among the refused cases.
  const ASUns32 values[] = {5, 0x1FFFFF};
  const ASUns32 tooBig[] = {0x200000};
  // Each case breaks one rule. The highest code allowed depends on the font: 0xFFFF for a simple
  // font, 0xFF with a one-byte encoding and 0xFFFFFF for a composite font.
  const struct {
    const char* name;
    PDEFont* font;
    std::vector<PDEGlyphRecord> glyphs;
    const ASUns32* values;
    ASInt32 valueCount;
  } refused[] = {
      {"values counted without an array", &helvetica_, {{65, 0, 0, 0, 0}}, nullptr, 2},
      {"third word without the second", &helvetica_, {{65, 0, 1, 0, 0}}, nullptr, 0},
      {"code above 16 bits, simple font", &helvetica_, {{0x10000, 0, 0, 0, 0}}, nullptr, 0},
      {"code above 8 bits, one-byte encoding", &winAnsi_, {{0x100, 0, 0, 0, 0}}, nullptr, 0},
      {"code above 24 bits, composite font", &horizontal_, {{0x1000000, 0, 0, 0, 0}}, nullptr, 0},
      {"value of 0x200000", &helvetica_, {{65, 0, 0, 0, 0}}, tooBig, 1},
  };
  PDEText text = Text({"abc"});
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const PDEGlyphList list{
        c.glyphs.data(), static_cast<ASInt32>(c.glyphs.size()), c.values, c.valueCount, nullptr, 0};
    EXPECT_EQ(RaisedBy([&] {
                PDETextAddGlyphs(text, kPDETextChar, 1, *c.font, &list, nullptr, 0, nullptr, 0, &t);
              }),
              kBadParm);
    EXPECT_EQ(Strings(text), (Runs{"abc"}));
  }
  // One glyph is counted but no array is given.
  const PDEGlyphList noGlyphs{nullptr, 1, nullptr, 0, nullptr, 0};
  EXPECT_EQ(RaisedBy([&] {
              PDETextAddGlyphs(text, kPDETextRun, 0, helvetica_, &noGlyphs, nullptr, 0, nullptr, 0,
                               &t);
            }),
            kBadParm);

  // Accepted: a positioned run of two glyphs between plain ones, the index clamped.
  const std::vector<PDEGlyphRecord> glyphs = {{'H', 0, 0, 0, 0},
                                              {'i', 1, 1, 0, 0},
                                              {'!', 0, 0, 5, 6},
                                              {'?', 0, 0, 7, 8},
                                              {'.', 0, 0, 0, 0}};
  // The first two numbers pick the glyphs from index 2 on, two of them: "!" and "?". The plain
  // glyphs before and after become runs of their own, so five glyphs make three runs.
  const PDEGlyphPositionRun positioned[] = {{2, 2, 0, 1}};
  const PDEGlyphList list{glyphs.data(), 5, values, 2, positioned, 1};
  ASSERT_EQ(RaisedBy([&] {
              PDETextAddGlyphs(text, kPDETextChar, 99, helvetica_, &list, nullptr, 0, nullptr, 0,
                               &t);
            }),
            0u);
  EXPECT_EQ(Strings(text), (Runs{"abc", "Hi", "!?", "."}));
  PDETextItem run = PDETextGetRun(text, 2);
  ASSERT_EQ(run->glyphCount, 2);
  // Positions are counted within the run, so entry 1 belongs to "?", whose record holds 7 and 8.
  EXPECT_EQ(run->glyphPositions[1].x, 7);
  // There is one offset more than there are glyphs; the last is the run's length in bytes.
  EXPECT_EQ(run->glyphOffsets[2], 2);
  // Each run starts where the one before it ends.
  EXPECT_NEAR(run->matrix.e, 0.722 + 0.222, 1e-9);
  // The positioned run still advances by its widths, 0.278 and 0.556, and not by the positions in
  // its glyphs, so "." starts at 1.778.
  EXPECT_NEAR(PDETextGetRun(text, 3)->matrix.e, 0.722 + 0.222 + 0.278 + 0.556, 1e-9);
  // Two-byte codes of a Type0 font.
  const std::vector<PDEGlyphRecord> cids = {{1, 0, 0, 0, 0}, {0x0102, 0, 0, 0, 0}};
  const PDEGlyphList cidList{cids.data(), 2, nullptr, 0, nullptr, 0};
  // Codes are written high byte first and always as two bytes: 1 becomes 00 01 and 0x0102 becomes
  // 01 02.
  PDETextAddGlyphs(text, kPDETextRun, 0, horizontal_, &cidList, nullptr, 0, nullptr, 0, &t);
  EXPECT_EQ(Bytes(PDETextGetRun(text, 0)), std::string("\0\1\1\2", 4));
}

}  // namespace
}  // namespace pdetext_test
