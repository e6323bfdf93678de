// Word selections over pages whose words a scripted walk lays down: makers, the chain, readers,
// quads and text with their separators.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "frame/tables/frame_tables.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/tests/finder_env.h"

// Defined in the global namespace, beside the type, so that argument-dependent lookup finds it
// when vectors of ranges are compared inside the standard library and gtest.
inline bool operator==(const PDWordSelectionRange& a, const PDWordSelectionRange& b) {
  return a.firstWord == b.firstWord && a.endWord == b.endWord && a.startChar == b.startChar &&
         a.endChars == b.endChars;
}
inline void PrintTo(const PDWordSelectionRange& r, std::ostream* os) {
  *os << "{" << r.firstWord << ", " << r.endWord << ", " << r.startChar << ", " << r.endChars
      << "}";
}

namespace finder_test {
namespace selection_cases {
namespace {

// A word of the scripted page, in points.
struct Laid {
  std::string text;
  double left, bottom, right, top;
  ASUns16 flags = 0;
  // The order matters to the brace lists below: flags, then flags3, then flags2. A list ending in
  // 0x2000, 0, 0x200 therefore sets flags and flags2, and one ending in 0, 0x4000 sets flags3.
  ASUns16 flags3 = 0;
  ASUns16 flags2 = 0;
};
std::vector<Laid> gPage;
// Owns the character records that word.charInfo points into. A new page's arrays are added at the
// end and leave the earlier ones in place; they are cleared only once the selections and the base
// fixture are gone.
std::deque<std::vector<PDWordCharInfo>> gChars;

// Points to 16.16 fixed point, cut toward zero: 81.5 becomes 5341184. Values such as 81.5 are
// exact, so the tests can compare with EXPECT_EQ.
ASFixed Fx(double v) { return static_cast<ASFixed>(v * 65536.0); }

// Every page shows gPage; each character is one content byte; UTF-16 finders get two bytes.
void LaidWalk(PDPage, PDWalkTextProc, void* clientData, ASInt32, ASInt32,
              PDWalkMarkedContentProc) {
  auto* finder = static_cast<PDWordFinder>(clientData);
  const bool wide = finder->outputMode == kWXEOutputUnicode;
  ASUns16 offset = 0;
  for (size_t i = 0; i < gPage.size(); ++i) {
    const Laid& l = gPage[i];
    // The word's width is shared out evenly: "w3" from 70 to 82 has a step of 6, so its characters
    // start at 70 and 76. The text must not be empty, since its size is the divisor.
    const double step = (l.right - l.left) / static_cast<double>(l.text.size());
    std::vector<PDWordCharInfo>& chars = gChars.emplace_back();
    for (size_t c = 0; c < l.text.size(); ++c) {
      const ASFixed at = Fx(l.left + step * static_cast<double>(c));
      // The high byte of a two-byte character comes first and carries the whole width; the low
      // byte follows at the same position with width 0. The widths of a word thus still add up to
      // its box.
      if (wide) chars.push_back({0, 0, 0, at, Fx(step)});
      chars.push_back({0, static_cast<ASUns8>(l.text[c]), 0, wide ? at : at,
                       wide ? 0 : Fx(step)});
    }
    PDWordRec word{};
    // The rectangle is filled in the order left, top, right, bottom, unlike Laid, which has the
    // bottom before the top. The rectangles written out in the tests follow the same order as this
    // one.
    word.box = {Fx(l.left), Fx(l.top), Fx(l.right), Fx(l.bottom)};
    word.charInfo = chars.data();
    // Counts records, not characters: "A" has length 1 in host output and 2 in UTF-16 output. The
    // field has 8 bits, so a scripted word must stay within 255 records.
    word.length = static_cast<ASUns8>(chars.size());
    word.flags = l.flags;
    word.flags2 = static_cast<ASUns16>(0x10 | (wide ? 0x2000 : 0) | l.flags2);
    word.flags3 = l.flags3;
    word.firstContentOffset = offset;
    word.wordNumber = static_cast<ASUns16>(i);
    word.viewIndex = -1;
    // Advances by the text's size and not by the number of records, so content offsets are the
    // same for both kinds of finder: w0 starts at 0, w1 at 2, w2 at 4.
    offset = static_cast<ASUns16>(offset + l.text.size());
    ASPtrArrayAddNew(finder->words, &word);
  }
}

// n words "w0".. on one line, 20 points apart, each followed by a gap.
std::vector<Laid> Line(int n) {
  std::vector<Laid> words;
  for (int i = 0; i < n; ++i) {
    // Word i covers 10 + 20i to 22 + 20i, with 8 points free before the next: w0 is 10 to 22, w3
    // is 70 to 82, w4 starts at 90. The rectangle tests rely on these numbers.
    const double x = 10.0 + 20.0 * i;
    words.push_back({"w" + std::to_string(i), x, 100, x + 12, 110, 0x800});
  }
  return words;
}

struct Text {
  std::string bytes;
  int calls = 0;
  int stopAt = -1;
};
ASUns16 Collect(void* data, PDFontRec*, ASFixed, const void*, const char* bytes, ASInt32 length) {
  auto* t = static_cast<Text*>(data);
  t->bytes.append(bytes, static_cast<size_t>(length));
  // The bytes are appended before this answer, so the call that stops the walk still leaves its
  // text. With stopAt 1 the first call answers 0; the default -1 never equals the rising count, so
  // the walk runs to its end.
  return ++t->calls != t->stopAt;
}

std::vector<ASFixedQuad> gQuads;
ASUns16 KeepQuad(void*, ASInt32, ASFixedQuad* q) {
  gQuads.push_back(*q);
  return 1;
}

class SelectionTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    if (IsSkipped()) return;
    // From here on the words come from gPage and not from the content of the opened file, which
    // only supplies the pages. Tests that change gPage midway take another page number for the new
    // words.
    PDWordFinderSetPageWalk(&LaidWalk);
    gPage = Line(10);
    gQuads.clear();
    doc_ = Open("six.pdf");
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override {
    // Pages and the kept selection are let go before the base fixture's tear-down, and the
    // character arrays after it, because word records point into them. Tests that keep no
    // selection pass null to the destroy call.
    for (PDPage page : pages_) PDPageRelease(page);
    PDWordSelectionDestroy(owned_);
    FinderTest::TearDown();
    gChars.clear();
  }
  PDPage Page(ASInt32 n) {
    PDPage page = PDDocAcquirePage(doc_, n);
    // One entry is kept per acquire, even for a page number asked for before, so that the releases
    // in TearDown match the acquires one to one.
    pages_.push_back(page);
    return page;
  }
  std::vector<PDWordSelectionRange> Ranges(PDWordSelection s) {
    std::vector<PDWordSelectionRange> out(static_cast<size_t>(PDWordSelectionGetRangeCount(s)));
    for (size_t i = 0; i < out.size(); ++i)
      PDWordSelectionGetRange(s, static_cast<ASInt32>(i), &out[i]);
    return out;
  }
  std::string Host(PDWordSelection s, int stopAt = -1) {
    Text t;
    t.stopAt = stopAt;
    EXPECT_EQ(RaisedBy([&] { PDWordSelectionEnumTextHost(s, &Collect, &t); }), 0u);
    return t.bytes;
  }

  PDDoc doc_ = nullptr;
  std::vector<PDPage> pages_;
  PDWordSelection owned_ = nullptr;  // destroyed at tear-down
};

TEST_F(SelectionTest, WordSpansJoinWhenTheyMeetAndStopAtTheLastWord) {
  // A span is a first word and a count; a range has an exclusive end. {3, 2} covers words 3 and 4
  // and ends at 5, so {5, 1} joins it to make 3 to 6, while {6, 1} leaves word 5 out and stays
  // apart. {8, 50} is cut at the page's 10 words. {4, 0} still takes word 4, and {12, 1}, which
  // begins past the end, is dropped.
  const struct {
    std::vector<PDWordSelectionSpan> spans;
    std::vector<PDWordSelectionRange> ranges;
  } cases[] = {
      {{{3, 2}, {5, 1}}, {{3, 6, 0, 0}}},
      {{{3, 2}, {6, 1}}, {{3, 5, 0, 0}, {6, 7, 0, 0}}},
      {{{8, 50}}, {{8, 10, 0, 0}}},
      {{{4, 0}, {12, 1}}, {{4, 5, 0, 0}}},
  };
  for (const auto& c : cases) {
    PDWordSelection s = PDWordSelectionNewFromWordSpans(Page(2), c.spans.data(),
                                                        static_cast<ASInt32>(c.spans.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Ranges(s), c.ranges);
    EXPECT_EQ(PDWordSelectionGetPageNum(s), 2);
    EXPECT_EQ(PDWordSelectionGetVersion(s), 3);
    PDWordSelectionDestroy(s);
  }
  // With ten words the last index is 9, so a span starting at 10 finds nothing. When no span
  // yields a word the maker answers null and not an empty selection; a span count of 0 does the
  // same.
  const PDWordSelectionSpan outside{10, 1};
  EXPECT_EQ(PDWordSelectionNewFromWordSpans(Page(2), &outside, 1), nullptr);
  EXPECT_EQ(PDWordSelectionNewFromWordSpans(Page(2), &outside, 0), nullptr);
}

TEST_F(SelectionTest, ARectangleTouchingOneCharacterSelectsTheWholeWord) {
  // w3 spans 70..82; a sliver over its last character and one between words.
  const ASFixedRect sliver{Fx(81), Fx(105), Fx(81.5), Fx(104)};
  owned_ = PDWordSelectionNewFromRect(doc_, 1, &sliver);
  ASSERT_NE(owned_, nullptr);
  EXPECT_EQ(Ranges(owned_), (std::vector<PDWordSelectionRange>{{3, 4, 0, 0}}));
  EXPECT_EQ(Host(owned_), "w3");
  // w3 ends at 82 and w4 starts at 90, so a rectangle from 84 to 88 touches neither, and no
  // selection is made.
  const ASFixedRect between{Fx(84), Fx(105), Fx(88), Fx(104)};
  EXPECT_EQ(PDWordSelectionNewFromRect(doc_, 1, &between), nullptr);
  // Left equals right, and the top of 104 lies below the bottom of 105: a rectangle without area
  // gives null.
  const ASFixedRect empty{Fx(84), Fx(104), Fx(84), Fx(105)};
  EXPECT_EQ(PDWordSelectionNewFromRect(doc_, 1, &empty), nullptr);
  // The right edge at 75 cuts through the first character of w3, which runs from 70 to 76. The
  // whole word is taken, so the bounding box below reaches 82 and not 75.
  const ASFixedRect wide{Fx(0), Fx(200), Fx(75), Fx(0)};
  PDWordSelection four = PDWordSelectionNewFromRect(doc_, 1, &wide);
  EXPECT_EQ(Ranges(four), (std::vector<PDWordSelectionRange>{{0, 4, 0, 0}}));
  ASFixedRect box;
  PDWordSelectionGetBBox(four, &box);
  EXPECT_EQ(box.left, Fx(10));
  EXPECT_EQ(box.right, Fx(82));
  EXPECT_EQ(box.bottom, Fx(100));
  EXPECT_EQ(box.top, Fx(110));
  PDWordSelectionDestroy(four);
}

TEST_F(SelectionTest, RangesAreReadWithTheirOpenEndAndClippedToThePage) {
  gPage = Line(40);
  const PDWordSelectionRange open{0, kPDWordSelectionOpenEnd, 0, 0};
  owned_ = PDWordSelectionNewFromRanges(Page(0), &open, 1);
  PDWordSelectionRange read{};
  PDWordSelectionGetRange(owned_, 0, &read);
  EXPECT_EQ(read.endWord, 40);
  // The selection has one range, so index 1 is already out of bounds and raises, as does a null
  // selection. The count and the page number do not raise for null: they answer 0 and -1.
  EXPECT_EQ(RaisedBy([&] { PDWordSelectionGetRange(owned_, 1, &read); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDWordSelectionGetRange(nullptr, 0, &read); }), 0x40000003u);
  EXPECT_EQ(PDWordSelectionGetRangeCount(nullptr), 0);
  EXPECT_EQ(PDWordSelectionGetPageNum(nullptr), -1);

  gPage = Line(10);
  // On ten words {8, 50} becomes words 8 and 9, and {-5, 2} becomes words 0 and 1. The text comes
  // out in page order although the ranges are given the other way round.
  const PDWordSelectionRange outside[] = {{8, 50, 0, 0}, {-5, 2, 0, 0}};
  PDWordSelection clipped = PDWordSelectionNewFromRanges(Page(1), outside, 2);
  EXPECT_EQ(Host(clipped), "w0 w1 w8 w9");
  gQuads.clear();
  PDWordSelectionEnumQuads(clipped, &KeepQuad, nullptr);
  EXPECT_EQ(gQuads.size(), 5u);  // four words and the gap after w1; w9's range ends off the page
  PDWordSelectionDestroy(clipped);
}

TEST_F(SelectionTest, MergingJoinsTheMemberOfTheSamePageOrAppends) {
  const PDWordSelectionSpan a{1, 1}, b{5, 2};
  owned_ = PDWordSelectionNewFromWordSpans(Page(3), &a, 1);
  PDWordSelection four = PDWordSelectionNewFromWordSpans(Page(4), &a, 1);
  // The merge links the page-4 selection behind the head. From then on it belongs to the chain, so
  // the test does not destroy it itself: TearDown destroys only the head, owned_.
  PDWordSelectionMerge(owned_, four);
  ASSERT_EQ(PDWordSelectionGetNext(owned_), four);
  // The second page-3 selection joins the head and is freed (ASan sees a double free or a leak).
  PDWordSelectionMerge(owned_, PDWordSelectionNewFromWordSpans(Page(3), &b, 1));
  EXPECT_EQ(Ranges(owned_), (std::vector<PDWordSelectionRange>{{1, 2, 0, 0}, {5, 7, 0, 0}}));
  EXPECT_EQ(PDWordSelectionGetNext(owned_), four);
  EXPECT_EQ(PDWordSelectionGetNext(four), nullptr);
  EXPECT_EQ(PDWordSelectionFindPage(owned_, 4), four);
  EXPECT_EQ(PDWordSelectionFindPage(owned_, 5), nullptr);
  EXPECT_EQ(PDWordSelectionGetDoc(four), doc_);
  // Merging null changes nothing, as the chain's text below shows.
  PDWordSelectionMerge(owned_, nullptr);
  // Text over the chain: a line end between pages; the chain walk can stop after the head.
  EXPECT_EQ(Host(owned_), "w1 w5 w6\nw1");
  PDWordSelectionSetChainWalk(owned_, false);
  EXPECT_EQ(Host(owned_), "w1 w5 w6");
}

TEST_F(SelectionTest, TextSeparatorsFollowLinesAndTheFinder) {
  // Only the first word carries 0x800, which gives the space in "A B". The last word of the text
  // adds no separator after itself.
  gPage = {{"A", 10, 100, 20, 110, 0x800}, {"B", 30, 100, 40, 110}};
  const PDWordSelectionRange all{0, 2, 0, 0};
  owned_ = PDWordSelectionNewFromRanges(Page(0), &all, 1);
  EXPECT_EQ(Host(owned_), "A B");
  // Destroyed by hand because owned_ is about to be overwritten, and TearDown frees only the
  // selection it holds at the end.
  PDWordSelectionDestroy(owned_);
  // A ends its line.
  gPage = {{"A", 10, 100, 20, 110, 0x8800}, {"B", 10, 80, 20, 90}};
  owned_ = PDWordSelectionNewFromRanges(Page(1), &all, 1);
  EXPECT_EQ(Host(owned_), "A\nB");
  // A procedure answering 0 ends the walk quietly.
  EXPECT_EQ(Host(owned_, 1), "A\n");

  // The UTF-16 finder's separators.
  const ASFixedRect page{Fx(0), Fx(200), Fx(200), Fx(0)};
  PDWordSelection wide = PDWordSelectionNewFromRectUnicode(doc_, 1, &page);
  ASSERT_NE(wide, nullptr);
  Text t;
  PDWordSelectionEnumTextUCS2(wide, &Collect, &t);
  // The length is given because the text holds zero bytes, and a plain literal would end at the
  // first. A line end is CR LF here, each as two bytes with the high one first, where the host
  // text has a single "\n".
  EXPECT_EQ(t.bytes, std::string("\0A\0\r\0\n\0B", 8));
  PDWordSelectionDestroy(wide);
  gPage = {{"A", 10, 100, 20, 110, 0x800}, {"B", 30, 100, 40, 110}};
  wide = PDWordSelectionNewFromRectUnicode(doc_, 2, &page);
  t = Text{};
  PDWordSelectionEnumTextUCS2(wide, &Collect, &t);
  EXPECT_EQ(t.bytes, std::string("\0A\0 \0B", 6));
  PDWordSelectionDestroy(wide);
  EXPECT_EQ(RaisedBy([&] { PDWordSelectionEnumTextUCS2(owned_, nullptr, nullptr); }),
            0x40000003u);
}

// Two columns of characters written downwards, right column first, their boxes overlapping
// down the column as a word processor sets them: a line end between the columns only.
TEST_F(SelectionTest, AVerticalPagesTextHasALinePerColumn) {
  // A spans 146 to 160 and B 134 to 148, so the boxes overlap by 2 points. A and C carry 0x2000; B
  // and D carry 0xA000, which adds the 0x8000 that ended a line in the test above. D is last, so
  // no line end follows it.
  gPage = {{"A", 100, 146, 110, 160, 0x2000, 0, 0x200},
           {"B", 100, 134, 110, 148, 0xA000, 0, 0x200},
           {"C", 88, 146, 98, 160, 0x2000, 0, 0x200},
           {"D", 88, 134, 98, 148, 0xA000, 0, 0x200}};
  const PDWordSelectionRange all{0, 4, 0, 0};
  owned_ = PDWordSelectionNewFromRanges(Page(0), &all, 1);
  std::string text = Host(owned_);
  // Spaces are taken out before comparing, so the test holds only the line ends fixed and does not
  // depend on spaces between characters.
  std::erase(text, ' ');
  EXPECT_EQ(text, "AB\nCD");
}

TEST_F(SelectionTest, CharacterOffsetsSelectTheWordsTheyTouch) {
  // Content bytes: w0 0-1, w1 2-3, w2 4-5, ...; spans inside w2 and across w5/w6.
  const PDWordSelectionSpan spans[] = {{5, 1}, {11, 2}, {16, 0}};
  owned_ = PDWordSelectionNewFromCharOffsets(Page(0), spans, 3);
  ASSERT_NE(owned_, nullptr);
  // These ranges differ from those made of word spans: with endChars 255 the end word is included,
  // so {2, 2, 0, 255} is w2 alone. Bytes 11 and 12 are the last of w5 and the first of w6, which
  // gives {5, 6}. The span {16, 0} has no length but still selects w8, the word holding byte 16.
  EXPECT_EQ(Ranges(owned_),
            (std::vector<PDWordSelectionRange>{{2, 2, 0, 255}, {5, 6, 0, 255}, {8, 8, 0, 255}}));
  EXPECT_EQ(Host(owned_), "w2 w5 w6 w8");
  // Ten words of two bytes fill offsets 0 to 19, so a span at 200 touches no word and the answer
  // is null.
  const PDWordSelectionSpan none{200, 3};
  EXPECT_EQ(PDWordSelectionNewFromCharOffsets(Page(0), &none, 1), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDWordSelectionNewFromCharOffsets(nullptr, spans, 1); }), 0x40000003u);
}

TEST_F(SelectionTest, QuadsTurnForVerticalAndRightToLeftWordsAndCoverGaps) {
  gPage = {{"ab", 10, 100, 20, 110, 0x800}, {"cd", 30, 100, 40, 110, 0, 0x4000},
           {"ef", 50, 100, 60, 110, 0, 0x8000}};
  const PDWordSelectionRange range{0, 1, 0, 0};
  owned_ = PDWordSelectionNewFromRanges(Page(0), &range, 1);
  PDWordSelectionEnumQuads(owned_, &KeepQuad, nullptr);
  // Word 0, then the gap from its right edge to word 1's left edge.
  ASSERT_EQ(gQuads.size(), 2u);
  EXPECT_EQ(gQuads[1].tl.h, Fx(20));
  EXPECT_EQ(gQuads[1].tr.h, Fx(30));
  EXPECT_EQ(gQuads[1].bl.v, Fx(100));
  EXPECT_EQ(gQuads[1].tl.v, Fx(110));

  gQuads.clear();
  // Words 1 and 2, "cd" with flags3 0x4000 and "ef" with 0x8000. Neither has 0x800 and no word
  // follows the range, so there is one quad per word and none for a gap.
  const PDWordSelectionRange turned{1, 3, 0, 0};
  PDWordSelection both = PDWordSelectionNewFromRanges(Page(1), &turned, 1);
  PDWordSelectionEnumQuads(both, &KeepQuad, nullptr);
  ASSERT_EQ(gQuads.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Left edges are 30 and 50. For "cd", boxed 30 to 40 by 100 to 110, the quad's tl is at 40,
    // 100 and its br at 30, 110: a half turn of the upright quad.
    const double left = 30 + 20.0 * static_cast<double>(i);
    // Corners 1 and 4, 2 and 3 exchanged.
    EXPECT_EQ(gQuads[i].tl.h, Fx(left + 10));
    EXPECT_EQ(gQuads[i].tl.v, Fx(100));
    EXPECT_EQ(gQuads[i].br.h, Fx(left));
    EXPECT_EQ(gQuads[i].br.v, Fx(110));
    EXPECT_EQ(gQuads[i].tr.h, Fx(left));
    EXPECT_EQ(gQuads[i].bl.h, Fx(left + 10));
  }
  PDWordSelectionDestroy(both);
  EXPECT_EQ(RaisedBy([&] { PDWordSelectionEnumQuads(owned_, nullptr, nullptr); }), 0x40000003u);
}

using EnumFn = void (*)(PDWordSelection, PDWordSelectionTextProc, void*);

TEST_F(SelectionTest, TheClientTableRefusesTextOfAFileThatForbidsExtraction) {
  PDDoc locked = Open("locked.pdf", "");
  ASSERT_NE(locked, nullptr);
  PDPage page = PDDocAcquirePage(locked, 0);
  pages_.push_back(page);
  const PDWordSelectionRange all{0, 2, 0, 0};
  owned_ = PDWordSelectionNewFromRanges(page, &all, 1);
  // The selection itself is made without an error; the refusal comes when the text is asked for
  // through the client entries. The call count of 0 shows that it comes before the procedure gets
  // any text.
  for (ASUns32 selector : {223u, 370u}) {
    const auto client = reinterpret_cast<EnumFn>(FrameTableEntry(FrameTable::kPDModel, selector, false));
    ASSERT_NE(client, nullptr);
    Text t;
    EXPECT_EQ(RaisedBy([&] { client(owned_, &Collect, &t); }), 0x40030028u) << selector;
    EXPECT_EQ(t.calls, 0);
  }
  // With true as the last argument the same selector yields the plain function itself, so the
  // refusal belongs to the entry that clients get and not to the enumeration.
  EXPECT_EQ(reinterpret_cast<EnumFn>(FrameTableEntry(FrameTable::kPDModel, 370, true)),
            &PDWordSelectionEnumTextUCS2);
}

}  // namespace
}  // namespace selection_cases
}  // namespace finder_test
