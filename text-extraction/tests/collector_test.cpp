// Words of given text, the word collector, selections made from words and content offsets, and
// the region list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace collector_cases {
namespace {

// The cases call the text entry points directly and compare what their callbacks hand back with
// expected words. A callback stores its results in a struct the test passes as client data, but
// the line hook takes no such pointer and writes to the global gAdmitted, so SetUp clears that
// list and TearDown removes the hook. The selection test replaces the page walk with a function
// that builds word records by hand, and the region test calls the closing step on an array it
// supplies. Pages taken through Page() stay in pages_ until TearDown releases them.
struct Admitted {
  ASInt32 glyphs;
  ASInt32 firstOffset;
};
std::vector<Admitted> gAdmitted;

// Reacts to event 0 alone and notes the line's last run. A run without glyphs gets the offset -1,
// because glyphs[0] may not be read then.
void OnLine(PDWordFinder f, ASInt32 event, const WXERunRec*) {
  if (event != 0 || !f->lineState->lastRun) return;
  const WXERunRec* run = f->lineState->lastRun;
  gAdmitted.push_back({run->count, run->count > 0 ? run->glyphs[0].contentOffset : -1});
}

// stopAt is compared with the number of words kept so far, so -1 matches no count and lets the
// reading go on to its end.
struct Seen {
  std::vector<std::string> words;  // big-endian bytes
  int stopAt = -1;
};
// Given text belongs to no page, hence the expected page -1. The bytes are kept with an explicit
// length, since UTF-16 text of ASCII letters holds a zero in every pair and a C string would end
// at the first.
ASBool KeepWord(PDWordFinder, PDWord word, ASInt32 page, void* data) {
  EXPECT_EQ(page, -1);
  auto* s = static_cast<Seen*>(data);
  char bytes[260];
  const ASInt32 n = PDWordGetUnmaskedText(word, bytes, sizeof bytes, -1);
  s->words.emplace_back(bytes, static_cast<size_t>(n));
  return static_cast<int>(s->words.size()) != s->stopAt;
}

// Widens one char to one unit, which holds for ASCII only. The calls below take a length in bytes,
// twice the number of units: "one two" has 7 units and is passed as 14.
std::vector<ASUns16> Units(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

class CollectorTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be asked for here
    // before a document is opened.
    if (IsSkipped()) return;
    gAdmitted.clear();
    doc_ = Open("plain.pdf");
    ASSERT_NE(doc_, nullptr);
  }
  // Runs after a skipped SetUp too, when pages_ is empty. The pages are released before the base
  // fixture's own teardown.
  void TearDown() override {
    WXESetLineHook(nullptr);
    for (PDPage page : pages_) PDPageRelease(page);
    FinderTest::TearDown();
  }
  // Each call acquires the page again and adds an entry, so a page asked for twice is also
  // released twice. Callers must not release it themselves.
  PDPage Page(ASInt32 n) {
    PDPage page = PDDocAcquirePage(doc_, n);
    pages_.push_back(page);
    return page;
  }
  PDDoc doc_ = nullptr;
  std::vector<PDPage> pages_;
};

TEST_F(CollectorTest, GivenTextIsReadInChunksOfAThousandBytes) {
  PDWordFinder finder = New(doc_, 3);
  // Five characters a round give 250 words, 1250 units and 2500 bytes. A chunk of 500 units holds
  // exactly 100 rounds, so no cut splits a word.
  std::string text;
  while (text.size() < 1250) text += "abcd ";
  const std::vector<ASUns16> units = Units(text);
  WXESetLineHook(&OnLine);
  Seen seen;
  ASUns16 result = 0;
  ASSERT_EQ(RaisedBy([&] {
              result = PDWordFinderWordsOfText(finder, units.data(), 2500, 7, &KeepWord, &seen);
            }),
            0u);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(gAdmitted.size(), 3u);
  // Content offsets count bytes from the given start 7: the second chunk starts at 7 + 1000 and
  // the third, with the 250 units left, at 7 + 2000.
  const Admitted want[] = {{500, 7}, {500, 1007}, {250, 2007}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gAdmitted[i].glyphs, want[i].glyphs) << i;
    EXPECT_EQ(gAdmitted[i].firstOffset, want[i].firstOffset) << i;
  }
  ASSERT_EQ(seen.words.size(), 250u);
  EXPECT_EQ(seen.words[0], std::string("\0a\0b\0c\0d", 8));
  // The words arrive as UTF-16 bytes, yet the finder reads as 8-bit once the call is over, and its
  // use count is back at zero.
  EXPECT_EQ(finder->outputMode, kWXEOutput8Bit);
  EXPECT_EQ(finder->useCount, 0);
}

TEST_F(CollectorTest, ASurrogatePairAtTheCutStaysOneCharacter) {
  PDWordFinder finder = New(doc_, 3);
  // U+1F600 at bytes 998 to 1001.
  std::vector<ASUns16> units(499, 'a');
  // The 499 letters fill bytes 0 to 997, so the high half ends at byte 999 and a plain cut at 1000
  // would part it from the low half.
  units.push_back(0xD83D);
  units.push_back(0xDE00);
  units.push_back(' ');
  units.push_back('z');
  Seen seen;
  PDWordFinderWordsOfText(finder, units.data(), static_cast<ASInt32>(units.size() * 2), 0,
                          &KeepWord, &seen);
  // The words are joined first, so the check does not depend on where they are divided, only on
  // the pair's four bytes staying together.
  std::string all;
  for (const std::string& w : seen.words) all += w;
  EXPECT_NE(all.find(std::string("\xD8\x3D\xDE\x00", 4)), std::string::npos);
}

TEST_F(CollectorTest, GivenTextRefusesOlderVersionsAndBusyFinders) {
  const std::vector<ASUns16> units = Units("one two");
  PDWordFinder v2 = New(doc_, 2);
  Seen seen;
  EXPECT_EQ(RaisedBy([&] { PDWordFinderWordsOfText(v2, units.data(), 14, 0, &KeepWord, &seen); }),
            0x40000003u);
  PDWordFinder finder = New(doc_, 3);
  EXPECT_EQ(RaisedBy([&] { PDWordFinderWordsOfText(finder, units.data(), 14, 0, nullptr, &seen); }),
            0x40000003u);
  // An empty text succeeds without a callback, while a finder in use answers 0 without raising.
  // The words are checked to be still empty after both.
  EXPECT_EQ(PDWordFinderWordsOfText(finder, units.data(), 0, 0, &KeepWord, &seen), 1);
  finder->useCount = 1;
  EXPECT_EQ(PDWordFinderWordsOfText(finder, units.data(), 14, 0, &KeepWord, &seen), 0);
  finder->useCount = 0;
  EXPECT_TRUE(seen.words.empty());
  // With stopAt 1 the callback answers false at the first word, which ends the reading and makes
  // the result 0.
  seen.stopAt = 1;
  EXPECT_EQ(PDWordFinderWordsOfText(finder, units.data(), 14, 0, &KeepWord, &seen), 0);
  EXPECT_EQ(seen.words.size(), 1u);
}

struct Forwarded {
  PDWordCollector collector = nullptr;
  int words = 0;
};
// Words of given text reach the procedure as the word alone, with null text and length 0, unlike
// the fed text that KeepFed checks.
ASUns16 Forward(PDWordCollector c, const char* text, ASInt32 length, PDWord word, void* data) {
  auto* f = static_cast<Forwarded*>(data);
  EXPECT_EQ(c, f->collector);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_NE(word, nullptr);
  ++f->words;
  return 1;
}

TEST_F(CollectorTest, CollectorsAreMadeForOlderVersionsWithAProcedure) {
  const struct {
    ASInt16 version;
    bool proc;
    ASUns8 status;
  } cases[] = {{2, true, 3}, {5, true, 3}, {1, true, 0}, {0, true, 0}, {-1, true, 0},
               {0, false, 2}};
  for (const auto& c : cases) {
    // The preset 0xEE is no expected status, so a call that left the status unwritten would show.
    ASUns8 status = 0xEE;
    PDWordCollector made =
        PDWordCollectorNew(Page(0), c.version, c.proc ? &Forward : nullptr, 9, &status, nullptr);
    EXPECT_EQ(status, c.status) << c.version;
    EXPECT_EQ(made != nullptr, c.status == 0) << c.version;
    if (made) {
      EXPECT_EQ(made->clientValue, 9u);
      EXPECT_EQ(made->finder->cachedPage, 0);
    }
    // Made is null in the rows that were refused, so Dispose is also called with null here.
    PDWordCollectorDispose(made);
  }
  Forwarded f;
  f.collector = PDWordCollectorNew(Page(1), 0, &Forward, 0, nullptr, &f);
  ASSERT_NE(f.collector, nullptr);
  const std::vector<ASUns16> units = Units("alpha beta gamma");
  EXPECT_EQ(PDWordCollectorWordsOfText(f.collector, units.data(), 32, 0, &Forward, &f), 1);
  EXPECT_EQ(f.words, 3);
  EXPECT_EQ(PDWordCollectorWordsOfText(nullptr, units.data(), 32, 0, &Forward, &f), 0);
  EXPECT_EQ(PDWordCollectorAddText(nullptr, nullptr, 1, nullptr, nullptr), 1);
  PDWordCollectorDispose(f.collector);
}

struct Fed {
  std::vector<std::string> texts;
};
// The length is in bytes and equals the word's own length. Two zero bytes follow it, one whole
// UTF-16 unit, so the text is also terminated for a reader of units.
ASUns16 KeepFed(PDWordCollector, const char* text, ASInt32 length, PDWord word, void* data) {
  EXPECT_EQ(length, PDWordGetLength(word));
  EXPECT_EQ(text[length], 0);
  EXPECT_EQ(text[length + 1], 0);
  static_cast<Fed*>(data)->texts.emplace_back(text, static_cast<size_t>(length));
  return 1;
}

TEST_F(CollectorTest, TextFedToACollectorComesBackAsWordsAtTheLineEnd) {
  Fed fed;
  PDWordCollector c = PDWordCollectorNew(Page(0), 0, &KeepFed, 0, nullptr, &fed);
  ASSERT_NE(c, nullptr);
  const ASUns16 units[] = {'o', 'n', 'e', ' ', 't', 'w', 'o', 0};
  ASText text = ASTextFromUnicode(units, kUTF16HostEndian);
  PDWordAccessControl hint{static_cast<ASInt32>(sizeof hint), -1, 0, 0, 0, ASAtomNull};
  EXPECT_EQ(PDWordCollectorAddText(c, text, 1, nullptr, &hint), 1);
  // The hint is written to as well as read: the call sets bit 0x20 in the caller's record.
  EXPECT_EQ(hint.flags & 0x20, 0x20u);
  // The line's end hands over what is left.
  hint.breakKind = 4;
  EXPECT_EQ(PDWordCollectorAddText(c, nullptr, 1, nullptr, &hint), 1);
  ASTextDestroy(text);
  EXPECT_EQ(fed.texts, (std::vector<std::string>{std::string("\0o\0n\0e", 6),
                                                 std::string("\0t\0w\0o", 6)}));
  PDWordCollectorDispose(c);
}

// Every page read shows "w0 w1 w2" as three words of two content bytes each, unless empty.
bool gEmptyPage = false;
void ThreeWords(PDPage, PDWalkTextProc, void* clientData, ASInt32, ASInt32,
                PDWalkMarkedContentProc) {
  if (gEmptyPage) return;
  // The client data is the finder being filled. The character table is static because each record
  // keeps a pointer to it after this function has returned.
  auto* f = static_cast<PDWordFinder>(clientData);
  static PDWordCharInfo chars[4] = {{0, 0, 0, 0, 1}, {0, 'w', 0, 0, 0}, {0, 0, 0, 0, 1},
                                    {0, '1', 0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    PDWordRec word{};
    word.box = {i * 0x100000, 0x100000, i * 0x100000 + 0x80000, 0};
    word.charInfo = chars;
    word.length = 4;
    word.flags2 = 0x2000 | 0x8;
    // Word 0 starts at offset 0, word 1 at 2 and word 2 at 4, so offset 3 falls in word 1 and
    // offset 5 in word 2.
    word.firstContentOffset = static_cast<ASUns16>(2 * i);
    word.wordNumber = static_cast<ASUns16>(i);
    word.viewIndex = -1;
    ASPtrArrayAddNew(f->words, &word);
  }
}

TEST_F(CollectorTest, OffsetsAndWordsBecomeSelections) {
  PDWordFinderSetPageWalk(&ThreeWords);
  gEmptyPage = false;
  // Two offsets inside word 1 and one inside word 2 (after a search back to the start).
  const ASUns16 offsets[] = {2, 3, 5, 0, 4000};
  PDWordSelection s = nullptr;
  ASSERT_EQ(RaisedBy([&] { s = PDWordSelectionFromOffsets(Page(0), nullptr, offsets, 5); }), 0u);
  ASSERT_NE(s, nullptr);
  // Offsets 2 and 3 fall in word 1, 5 in word 2 and 0 in word 0, so the three neighbours form one
  // range though 0 comes late. Offset 4000 lies past the last word and adds nothing.
  ASSERT_EQ(PDWordSelectionGetRangeCount(s), 1);
  PDWordSelectionRange r{};
  PDWordSelectionGetRange(s, 0, &r);
  EXPECT_EQ(r.firstWord, 0);
  EXPECT_EQ(r.endWord, 2);
  EXPECT_EQ(r.endChars, 255);
  PDWordFinder shared = PDDocGetSharedUnicodeWordFinder(doc_, 0);
  EXPECT_EQ(shared->useCount, 0);
  PDWordSelectionDestroy(s);

  // Two descending offsets in the same word give one range that starts and ends at word 1.
  const ASUns16 one[] = {3, 2};
  s = PDWordSelectionFromOffsets(Page(0), nullptr, one, 2);
  ASSERT_EQ(PDWordSelectionGetRangeCount(s), 1);
  PDWordSelectionGetRange(s, 0, &r);
  EXPECT_EQ(r.firstWord, 1);
  EXPECT_EQ(r.endWord, 1);
  PDWordSelectionDestroy(s);

  EXPECT_EQ(RaisedBy([&] { PDWordsToSelection(Page(0), nullptr, 1); }), 0x40000003u);
  EXPECT_EQ(PDWordSelectionFromOffsets(Page(0), nullptr, one, 0), nullptr);

  // Page 0 has been read with words in this test, so page 1 is used for the empty case. Without
  // words there is no selection, and the shared finder must still be given back.
  gEmptyPage = true;
  EXPECT_EQ(PDWordSelectionFromOffsets(Page(1), nullptr, one, 2), nullptr);
  EXPECT_EQ(shared->useCount, 0);
}

TEST_F(CollectorTest, TouchingRegionsOfOneOrientationJoin) {
  PDWordFinder finder = New(doc_, 3);
  finder->regions = ASPtrArrayNew(sizeof(WXERegionRec), 8);
  // The first region holds words 0 to 2. The second overlaps it and brings two more, so the joined
  // one ends at word 3 + 2 - 1 = 4 and its box grows to hold both.
  WXERegionClose(finder, 0, 20 << 16, 100 << 16, 0, 3);
  WXERegionClose(finder, 50 << 16, 30 << 16, 200 << 16, 10 << 16, 2);
  ASSERT_EQ(finder->regions->count, 1u);
  auto* joined = static_cast<WXERegionRec*>(ASPtrArrayGet(finder->regions, 0));
  EXPECT_EQ(joined->firstWord, 0);
  EXPECT_EQ(joined->lastWord, 4);
  EXPECT_EQ(joined->box.right, 200 << 16);
  EXPECT_EQ(joined->box.top, 30 << 16);
  // Taller than wide: another orientation, so a region of its own.
  WXERegionClose(finder, 150 << 16, 300 << 16, 160 << 16, 0, 2);
  ASSERT_EQ(finder->regions->count, 2u);
  auto* tall = static_cast<WXERegionRec*>(ASPtrArrayGet(finder->regions, 1));
  EXPECT_EQ(tall->firstWord, 5);
  EXPECT_EQ(tall->lastWord, 6);
  EXPECT_EQ(tall->orientation, 2);
  // The test made this array itself, so it destroys it and clears the pointer before the finder
  // goes.
  ASPtrArrayDestroy(finder->regions);
  finder->regions = nullptr;
}

}  // namespace
}  // namespace collector_cases
}  // namespace finder_test
