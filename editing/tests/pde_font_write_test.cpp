// Writing fonts: W and W2 compaction, the ToUnicode CMap text with overrides, and glyph runs
// mapped back to character ranges.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_write.h"
#include "cos/cos_streams.h"
#include "editing/pde_doc_records.h"
#include "editing/tests/pde_font_env.h"

namespace pdefont_test {
namespace {

using Buffer = std::unique_ptr<PEDataBufferRec, PEDataBufferCloser>;

// Integers and nested arrays as "[1 [500 600] 3 4 700]"; "null" for anything else at the top.
std::string Ints(CosObj o) {
  // Integers end the recursion; array elements come back through this function, so a list inside W
  // prints as a nested bracket.
  if (CosObjGetType(o) == CosInteger) return std::to_string(CosIntegerValue(o));
  if (CosObjGetType(o) != CosArray) return "null";
  std::string out = "[";
  for (ASInt32 i = 0; i < CosArrayLength(o); ++i)
    out += (i ? " " : "") + Ints(CosArrayGet(o, i));
  return out + "]";
}

// Copies the whole buffer into a string. The seek to 0 is needed because reading goes on from the
// current position, which the writer may have left at the end.
std::string Text(PEDataBuffer b) {
  std::string out(static_cast<size_t>(PEDataBufferGetLength(b)), '\0');
  PEDataBufferSeek(b, 0);
  PEDataBufferRead(b, out.data(), static_cast<ASInt32>(out.size()));
  return out;
}

// Builds a code list of four-byte entries in the order given. The order matters where a Unicode
// list goes with it, since the two are matched by position.
Buffer Codes(const std::vector<ASUns32>& codes) {
  Buffer b(PEDataBufferNew());
  for (ASUns32 c : codes) PDEFontListAppend(b.get(), c);
  return b;
}

// One Unicode list entry per text (UTF-16BE bytes; "" unknown).
Buffer UnicodeList(const std::vector<std::string>& texts) {
  // Each entry is one length byte and then that many text bytes: A is 02 00 41, and an unknown
  // text is a single 00. The length must fit in a byte, so a text may have at most 255 bytes.
  Buffer b(PEDataBufferNew());
  for (const std::string& t : texts) {
    const auto n = static_cast<ASUns8>(t.size());
    PEDataBufferWrite(b.get(), &n, 1);
    PEDataBufferWrite(b.get(), t.data(), n);
  }
  return b;
}

// Gives each test a simple and a Type0 font from one document. The font pointers are borrowed: the
// base fixture's list holds the counts and releases them at tear-down.
class PDEFontWriteTest : public FontTest {
 protected:
  // 3: a simple font; 4: a descriptor; 5: an Identity-H Type0 font.
  void SetUp() override {
    FontTest::SetUp();
    // A skip or fatal failure in the base set-up does not leave this function by itself, so it is
    // checked before a document is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    doc_ = Doc({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 0 0] "
                "/Ascent 700 /Descent -200 /CapHeight 650 /ItalicAngle 0 /StemV 80 >>",
                "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
                "/FontDescriptor 4 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering "
                "(Identity) /Supplement 0 >> >>] >>"});
    // A fatal failure during set-up keeps the test body from running, so tests can use these
    // members without checking them again.
    ASSERT_TRUE(doc_);
    simple_ = Font(doc_, 3);
    type0_ = Font(doc_, 5);
    ASSERT_TRUE(simple_ && type0_);
  }
  CosDoc Cos() { return PDDocGetCosDoc(doc_); }
  // Returns the CMap as text and frees the buffer. An error is reported as a test failure and
  // gives an empty string, so callers can search the result without a null check.
  std::string CMap(PDEFont font, PEDataBuffer unicode, PEDataBuffer codes) {
    PEDataBuffer out = nullptr;
    EXPECT_EQ(RaisedBy([&] { out = PDEFontWriteToUnicodeCMap(unicode, font, codes); }), 0u);
    Buffer owner(out);
    return out ? Text(out) : "";
  }
  PDDoc doc_ = nullptr;
  PDEFont simple_ = nullptr;
  PDEFont type0_ = nullptr;
};

// Each case is a list of CID and width pairs with the exact array expected for it, written in the
// notation of Ints.
TEST_F(PDEFontWriteTest, WArraysCompactRunsAndDropRepeatedCIDs) {
  // In the first case CIDs 1 and 2 differ in width and go into a list, while 3 and 4 share 700 and
  // become the range "3 4 700". In the second, 10 and 12 have equal widths but are not joined,
  // since that would also give a width to 11. When a CID comes twice, as 5 does, the first width
  // stays.
  struct Case {
    std::vector<PDEFontCIDWidthEntry> entries;
    const char* expected;
  } cases[] = {
      {{{1, 500}, {2, 600}, {3, 700}, {4, 700}}, "[1 [500 600] 3 4 700]"},
      {{{10, 500}, {12, 500}}, "[10 [500] 12 [500]]"},
      {{{5, 300}, {5, 400}}, "[5 [300]]"},
      {{{4, 700}, {3, 700}, {1, 500}, {2, 600}}, "[1 [500 600] 3 4 700]"},  // unsorted input
      {{{1, 100}, {2, 200}, {3, 300}}, "[1 [100 200 300]]"},
      {{}, "null"},
  };
  for (const Case& c : cases) {
    Buffer list(PEDataBufferNew());
    // The list holds the raw records one after another, so its length is a multiple of the entry
    // size.
    for (const auto& e : c.entries) PEDataBufferWrite(list.get(), &e, sizeof e);
    CosObj w = CosNewNull();
    ASSERT_EQ(RaisedBy([&] { w = PDEFontBuildWArray(Cos(), list.get()); }), 0u);
    // An empty list gives a null object rather than an empty array.
    EXPECT_EQ(Ints(w), c.expected);
  }
}

// Entries are CID, origin x and origin y. The result uses the range form: first CID, last CID, the
// advance of -1000, and then the origin.
TEST_F(PDEFontWriteTest, W2ArraysJoinNeighboursWithEqualOrigins) {
  // In the first case 3, 1, 2 are put in order and share one origin, so they become the single
  // range 1 to 3. In the second, 1 and 7 are neither adjacent nor alike and stay two ranges of one
  // CID each.
  struct Case {
    std::vector<PDEFontVerticalEntry> entries;
    const char* expected;
  } cases[] = {
      {{{3, 250, 880}, {1, 250, 880}, {2, 250, 880}}, "[1 3 -1000 250 880]"},
      {{{1, 250, 880}, {7, 300, 880}}, "[1 1 -1000 250 880 7 7 -1000 300 880]"},
      {{}, "null"},
  };
  for (const Case& c : cases) {
    Buffer list(PEDataBufferNew());
    for (const auto& e : c.entries) PEDataBufferWrite(list.get(), &e, sizeof e);
    CosObj w2 = CosNewNull();
    // The buffer comes before the document here, the reverse of PDEFontBuildWArray.
    ASSERT_EQ(RaisedBy([&] { w2 = PDEFontBuildW2Array(list.get(), Cos()); }), 0u);
    EXPECT_EQ(Ints(w2), c.expected);
  }
}

// Compares the complete text, so a change in the header, the spacing or the line ends shows here.
// A simple font's codes are written with two hex digits, although the codespace line names four.
TEST_F(PDEFontWriteTest, ToUnicodeTextForTwoCodes) {
  Buffer codes = Codes({0x41, 0x42});
  Buffer uni = UnicodeList({std::string("\0A", 2), std::string("\0B", 2)});
  EXPECT_EQ(CMap(simple_, uni.get(), codes.get()),
            "/CIDInit /ProcSet findresource begin\n"
            "12 dict begin\n"
            "begincmap\n"
            "CIDSystemInfo\n"
            "<< /Registry (Adobe)\n"
            "/Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n"
            "/CMapType 2 def\n"
            "1 begincodespacerange\n"
            "<0000> <FFFF>\n"
            "endcodespacerange\n"
            "2 beginbfchar\n"
            "<41> <0041>\n"
            "<42> <0042>\n"
            "endbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n");
}

// Uses 150 codes, 0x100 to 0x195, to force a second block, since one bfchar block may hold at most
// 100 entries. The entry at index 7, code 0x107, has no text.
TEST_F(PDEFontWriteTest, ToUnicodeBlocksOfAHundredUnknownTextAndWideCodes) {
  std::vector<ASUns32> many;
  std::vector<std::string> texts;
  for (ASUns32 i = 0; i < 150; ++i) {
    many.push_back(0x100 + i);
    texts.push_back(i == 7 ? std::string() : std::string("\0a", 2));
  }
  Buffer codes = Codes(many);
  Buffer uni = UnicodeList(texts);
  const std::string text = CMap(type0_, uni.get(), codes.get());
  const size_t first = text.find("100 beginbfchar\n");
  // The first block must close right before a header that counts the remaining 50.
  const size_t end = text.find("endbfchar\n50 beginbfchar\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // Counts line ends between two positions, which gives the number of entries plus the header
  // line.
  auto lines = [&](size_t from, size_t to) {
    size_t n = 0;
    for (size_t at = from; at < to; ++at) n += text[at] == '\n';
    return n;
  };
  EXPECT_EQ(lines(first, end), 101u);  // header and 100 entries
  // Skips the end marker of the first block, so that the second count starts at the header of the
  // second block.
  const size_t second = end + std::strlen("endbfchar\n");
  EXPECT_EQ(lines(second, text.find("endbfchar\nendcmap")), 51u);
  EXPECT_NE(text.find("<0100> <0061>\n"), std::string::npos);
  EXPECT_NE(text.find("<0107> <FFFD>\n"), std::string::npos);  // no text known
  // The entry without text must not be split off into a block of its own; it stays in sequence
  // with FFFD as its value.
  EXPECT_EQ(text.find("1 beginbfchar"), std::string::npos);
}

// Records characters for two codes through glyph runs, then writes a CMap from a list that
// contains only one of them.
TEST_F(PDEFontWriteTest, OverridesWinAndTheRestFollowTheList) {
  ASUns32 values[] = {0x66, 0x69, 0x1F600};
  // The indices point into the value array: code 41 takes values 0 and 1, "fi", and code 43 takes
  // value 2, which lies outside the 16-bit range.
  ASInt16 i0[] = {0, 1}, i1[] = {2};
  PDEGlyphRun runs[] = {{0x41, i0, 2, 0, 0}, {0x43, i1, 1, 0, 0}};
  PDEGlyphRunsRec rec{runs, 2, values, 3};
  PDEUnicodeRangeList* ranges = nullptr;
  ASSERT_EQ(RaisedBy([&] { ranges = PDEFontAddGlyphRunsUnicode(simple_, &rec); }), 0u);
  EXPECT_EQ(ranges, nullptr);  // both codes map to exactly their characters
  // Recording the characters marks the map as still to be written.
  EXPECT_TRUE(PDEFontGetPendingWrites(simple_) & kPDEFontToUnicodePending);

  Buffer codes = Codes({0x41, 0x42});
  Buffer uni = UnicodeList({std::string("\0A", 2), std::string("\0B", 2)});
  const std::string text = CMap(simple_, uni.get(), codes.get());
  // Code 41 has the override 0066 0069 instead of the list's A, and 42 follows the list. Code 43
  // is not in the list and is added after it, with four digits and its character as a surrogate
  // pair, which brings the count to 3.
  EXPECT_NE(text.find("3 beginbfchar\n<41> <00660069>\n<42> <0042>\n<0043> <D83DDE00>\n"
                      "endbfchar\n"),
            std::string::npos)
      << text;
  // The override of a written code is used up; the one outside the list stays.
  const std::string again = CMap(simple_, uni.get(), codes.get());
  EXPECT_NE(again.find("3 beginbfchar\n<41> <0041>\n<42> <0042>\n<0043> <D83DDE00>\n"),
            std::string::npos)
      << again;
}

// A plain copy of one range. The defaulted comparison lets whole vectors be compared in a single
// expectation.
struct RangeRec {
  ASInt32 firstRun, runCount, firstChar, charCount;
  bool operator==(const RangeRec&) const = default;
};

// Copies the records out and then frees the list, so the caller must not touch the list again. A
// null list, meaning nothing to report, becomes an empty vector; tests also wrap calls in this
// function only to have the result freed.
std::vector<RangeRec> Ranges(PDEUnicodeRangeList* list) {
  std::vector<RangeRec> out;
  if (!list) return out;
  for (ASInt32 i = 0; i < list->count; ++i) {
    const PDEUnicodeRange& r = list->records[i];
    out.push_back({r.firstRun, r.runCount, r.firstChar, r.charCount});
  }
  PDEFreeBlockPair(list);
  return out;
}

// A range is reported where a mapping from one code to its characters cannot express the text.
// Each block uses codes of its own, because what is recorded stays with the font for the whole
// test.
TEST_F(PDEFontWriteTest, GlyphRunsGiveRangesForWhatOneCodeCannotSay) {
  ASUns32 values[] = {0x66, 0x69, 0x78};
  ASInt16 both[] = {0, 1}, first[] = {0}, third[] = {2};
  {
    // A ligature split over two glyphs: one group, one record.
    PDEGlyphRun runs[] = {{0x50, both, 2, 0, 0}, {0x51, both, 2, 0, 0}};
    PDEGlyphRunsRec rec{runs, 2, values, 2};
    PDEUnicodeRangeList* list = nullptr;
    ASSERT_EQ(RaisedBy([&] { list = PDEFontAddGlyphRunsUnicode(simple_, &rec); }), 0u);
    // Both glyphs name both characters, so neither code alone stands for "f" or "i". The record
    // covers 2 runs from run 0 and 2 characters from character 0.
    EXPECT_EQ(Ranges(list), (std::vector<RangeRec>{{0, 2, 0, 2}}));
  }
  {
    // 0x41 already says "f"; now it is asked to say "fi": reported back. 0x52 is new.
    PDEGlyphRun setup[] = {{0x41, first, 1, 0, 0}};
    PDEGlyphRunsRec once{setup, 1, values, 1};
    // The first recording gives code 41 the single character "f", which later requests for this
    // code are compared with.
    ASSERT_EQ(RaisedBy([&] { Ranges(PDEFontAddGlyphRunsUnicode(simple_, &once)); }), 0u);
    PDEGlyphRun runs[] = {{0x41, both, 2, 0, 0}, {0x52, third, 1, 0, 0}};
    PDEGlyphRunsRec rec{runs, 2, values, 3};
    PDEUnicodeRangeList* list = nullptr;
    ASSERT_EQ(RaisedBy([&] { list = PDEFontAddGlyphRunsUnicode(simple_, &rec); }), 0u);
    // Only run 0 is reported, with characters 0 and 1. Run 1 gives the new code 52 the character
    // "x" and needs no record.
    EXPECT_EQ(Ranges(list), (std::vector<RangeRec>{{0, 1, 0, 2}}));
  }
  {
    // Characters no glyph names, and a glyph naming none.
    PDEGlyphRun runs[] = {{0x53, nullptr, 0, 0, 0}, {0x54, third, 1, 0, 0}};
    PDEGlyphRunsRec rec{runs, 2, values, 3};
    PDEUnicodeRangeList* list = nullptr;
    ASSERT_EQ(RaisedBy([&] { list = PDEFontAddGlyphRunsUnicode(simple_, &rec); }), 0u);
    // Run 0 names no character, and characters 0 and 1 are named by no run, so they are paired in
    // one record. Run 1 maps to character 2 and is left out.
    EXPECT_EQ(Ranges(list), (std::vector<RangeRec>{{0, 1, 0, 2}}));
  }
}

// Each case breaks one rule for a single run and must raise kBadParm; null arrays are tried
// separately after the loop.
TEST_F(PDEFontWriteTest, GlyphRunsRefuseBadParameters) {
  // The second value is the first one above the limit of 0x1FFFFF. It counts only when a case
  // passes a value count of 2, so the cases with a count of 1 fail for their own reason.
  ASUns32 values[] = {0x41, 0x200000};
  ASInt16 one[] = {0}, out[] = {5}, negative[] = {-1};
  struct Case {
    const char* what;
    // Points at the fixture's member, which lets a case pick the simple or the Type0 font.
    PDEFont* font;
    PDEGlyphRun run;
    ASInt32 valueCount;
  } cases[] = {
      {"code 0x100 under a one-byte encoding", &simple_, {0x100, one, 1, 0, 0}, 1},
      {"code above 16 bits", &type0_, {0x10000, one, 1, 0, 0}, 1},
      {"value above 0x1FFFFF", &simple_, {0x41, one, 1, 0, 0}, 2},
      {"index past the values", &simple_, {0x41, out, 1, 0, 0}, 1},
      {"negative index", &simple_, {0x41, negative, 1, 0, 0}, 1},
      {"indices without a pointer", &simple_, {0x41, nullptr, 1, 0, 0}, 1},
  };
  for (Case& c : cases) {
    PDEGlyphRunsRec rec{&c.run, 1, values, c.valueCount};
    // Should a call succeed against expectation, Ranges still frees the list it returned.
    EXPECT_EQ(RaisedBy([&] { Ranges(PDEFontAddGlyphRunsUnicode(*c.font, &rec)); }), kBadParm)
        << c.what;
  }
  PDEGlyphRunsRec noValues{nullptr, 1, nullptr, 1};
  EXPECT_EQ(RaisedBy([&] { PDEFontAddGlyphRunsUnicode(simple_, &noValues); }), kBadParm);
  // Null arrays are accepted when both counts are 0, and there is nothing to report.
  PDEGlyphRunsRec none{nullptr, 0, nullptr, 0};
  EXPECT_EQ(PDEFontAddGlyphRunsUnicode(simple_, &none), nullptr);
}

// Asks first with nothing recorded, then again after glyph runs have named two codes.
TEST_F(PDEFontWriteTest, UsedCodesJoinTheDocumentAndTheFont) {
  // No codes anywhere: a simple font lists all 256, a Type0 font cannot.
  PEDataBuffer list = nullptr;
  ASSERT_EQ(RaisedBy([&] { list = PDEFontGetUsedCodes(simple_, Cos()); }), 0u);
  Buffer owner(list);
  // The second argument is the size of an entry in bytes, so this counts codes and not bytes.
  EXPECT_EQ(PDEFontListCount(list, 4), 256);
  EXPECT_EQ(PDEFontListGet(list, 255), 255u);
  // With two-byte codes there is no short full list to fall back on, so the request raises. The
  // Buffer would free a list if one came back after all.
  EXPECT_EQ(RaisedBy([&] { Buffer b(PDEFontGetUsedCodes(type0_, Cos())); }), kBadParm);

  ASUns32 values[] = {0x41};
  ASInt16 one[] = {0};
  // Code 42 names no character but still counts as used.
  PDEGlyphRun runs[] = {{0x41, one, 1, 0, 0}, {0x42, nullptr, 0, 0, 0}};
  PDEGlyphRunsRec rec{runs, 2, values, 1};
  ASSERT_EQ(RaisedBy([&] { Ranges(PDEFontAddGlyphRunsUnicode(simple_, &rec)); }), 0u);
  Buffer used(PDEFontGetUsedCodes(simple_, Cos()));
  ASSERT_EQ(PDEFontListCount(used.get(), 4), 2);
  std::vector<ASUns32> got{PDEFontListGet(used.get(), 0), PDEFontListGet(used.get(), 1)};
  // Sorted so that the test does not depend on the order in which the codes are listed.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<ASUns32>{0x41, 0x42}));
}

// The value is built up glyph by glyph, starting from 0, and ends as the shared y origin or as -1
// when the glyphs cannot share one.
TEST_F(PDEFontWriteTest, CommonVerticalOriginBecomesDW2) {
  // In the first case each x is half the width, with 501 halved to 250, and each y is 880. In the
  // second the y values 880 and 870 disagree. In the last an origin of 0, 0 leaves the value at 0
  // and is not treated as a mismatch, although 0 is not half of 1000.
  struct Case {
    std::vector<std::array<ASInt32, 3>> glyphs;  // width, vx, vy
    ASInt32 expected;
  } cases[] = {
      {{{1000, 500, 880}, {600, 300, 880}, {501, 250, 880}}, 880},
      {{{1000, 500, 880}, {600, 300, 870}}, -1},
      {{{1000, 400, 880}}, -1},  // x is not half the width
      {{{1000, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    ASInt32 value = 0;
    for (const auto& g : c.glyphs) PDEFontVerticalCommonValue(&value, g[0], g[1], g[2]);
    EXPECT_EQ(value, c.expected);
  }
}

// Follows the pending flag through its cycle: a refused write, a write for two codes, a call that
// does nothing, and a third write after a new code is recorded.
TEST_F(PDEFontWriteTest, SimpleWidthsForUsedCodesOnceUntilANewCodeIsRecorded) {
  PDEFont font = simple_;
  // Without an engine instance nothing can be measured.
  font->flags |= kPDEFontWidthsPending;
  EXPECT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), kBadParm);
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  // Cleared before attaching, because a font with pending widths refuses a system font.
  font->flags &= ~kPDEFontWidthsPending;
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  PDERelease(sys);
  const ASUns32 pending = kPDEFontWidthsPending | kPDEFontUsedWidthsOnly | kPDEFontSubset;
  font->flags |= pending;
  // The saved flags are what a newly recorded code brings back after a write has cleared the
  // working flags; without them the C further down would not lead to another write.
  font->savedFlags |= pending;
  CosObj dict = Obj(doc_, 3);
  PDEDocFontUsageAdd(dict, font);
  // Only recorded codes are measured, so the array will run from A to B instead of over all 256
  // codes.
  PDEDocFontUsageRecordCodes(Cos(), font, reinterpret_cast<const ASUns8*>("AB"), 2);

  // A null document stands for the font's own; the entries appear in the dictionary it was read
  // from.
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), 0u);
  EXPECT_EQ(Ints(CosDictGet(dict, A("FirstChar"))), "65");
  EXPECT_EQ(Ints(CosDictGet(dict, A("LastChar"))), "66");
  EXPECT_EQ(Ints(CosDictGet(dict, A("Widths"))), "[684 686]");
  EXPECT_FALSE(PDEFontGetPendingWrites(font) & kPDEFontWidthsPending);

  // Taking the array away makes a second write visible: if the call did anything, Widths would be
  // back.
  CosDictRemove(dict, A("Widths"));
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDictGet(dict, A("Widths"))), CosNull);  // written once

  // Recording C makes the widths pending again, and the next write covers all three codes, not
  // just the new one.
  PDEDocFontUsageRecordCodes(Cos(), font, reinterpret_cast<const ASUns8*>("C"), 1);
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), 0u);
  EXPECT_EQ(Ints(CosDictGet(dict, A("Widths"))), "[684 686 698]");
}

TEST_F(PDEFontWriteTest, CIDWidthsForUsedCodes) {
  PDEFont font = type0_;
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  // The result is kept so that the system font can be released before the assertion, which would
  // otherwise leave the test early with the count still held.
  const ASErrorCode attached = RaisedBy([&] { PDEFontAttachSysFont(font, sys); });
  PDERelease(sys);
  ASSERT_EQ(attached, 0u);
  // Set only after the attachment, which would be refused while widths are pending.
  font->flags |= kPDEFontWidthsPending;
  PDEDocFontUsageAdd(Obj(doc_, 5), font);
  // Glyphs 36, 37 and 38 are A, B and C; 3 is the space.
  const ASUns8 codes[] = {0, 36, 0, 37, 0, 3, 0, 36, 0, 38};
  // Codes are two bytes each, high byte first. Code 36 occurs twice, and the codes are not in
  // ascending order, so the written array also shows sorting and the removal of duplicates.
  PDEDocFontUsageRecordCodes(Cos(), font, codes, sizeof codes);
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), 0u);
  // The widths of a Type0 font belong in its descendant, not in the font dictionary.
  CosObj descendant = CosArrayGet(CosDictGet(Obj(doc_, 5), A("DescendantFonts")), 0);
  EXPECT_EQ(Ints(CosDictGet(descendant, A("DW"))), "1000");
  // CID 3 stands alone, while 36 to 38 are consecutive with different widths and share one list.
  EXPECT_EQ(Ints(CosDictGet(descendant, A("W"))), "[3 [318] 36 [684 686 698]]");
  EXPECT_FALSE(PDEFontGetPendingWrites(font) & kPDEFontWidthsPending);
}

// Tries the write while the program is still pending, then with that flag cleared, and last for a
// document that does not know the font.
TEST_F(PDEFontWriteTest, ToUnicodeOfUsedCodesThroughTheEngineWrittenOnce) {
  PDEFont font = simple_;
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  PDERelease(sys);
  CosObj dict = Obj(doc_, 3);
  PDEDocFontUsageAdd(dict, font);
  PDEDocFontUsageRecordCodes(Cos(), font, reinterpret_cast<const ASUns8*>("AB"), 2);
  // A font still waiting for its program gets its map when it is embedded.
  font->flags |= kPDEFontToUnicodePending | kPDEFontProgramPending;
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteToUnicode(font, nullptr); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDictGet(dict, A("ToUnicode"))), CosNull);

  font->flags &= ~kPDEFontProgramPending;
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteToUnicode(font, nullptr); }), 0u);
  CosObj stream = CosDictGet(dict, A("ToUnicode"));
  ASSERT_EQ(CosObjGetType(stream), CosStream);
  // PDF requires streams to be indirect objects, so the dictionary must hold a reference.
  EXPECT_TRUE(CosObjIsIndirect(stream));
  EXPECT_EQ(T(CosNameValue(CosDictGet(CosStreamDict(stream), A("Filter")))), "FlateDecode");
  _t_ASStmRec* in = CosStreamOpenStm(stream, kCosOpenDecoded);
  std::string text;
  char block[4096];
  // Reads until a call returns 0 bytes, since the decoded length is not known beforehand.
  for (uint32_t got; (got = ASStmRead(block, 1, sizeof block, in)) > 0;) text.append(block, got);
  ASStmClose(in);
  EXPECT_NE(text.find("2 beginbfchar\n<41> <0041>\n<42> <0042>\nendbfchar\n"), std::string::npos)
      << text;
  EXPECT_FALSE(PDEFontGetPendingWrites(font) & kPDEFontToUnicodePending);

  // Another document without a copy of the font.
  PDDoc other = NewDoc();
  ASSERT_NE(other, nullptr);
  // Marked pending again, because the write above cleared the flag and the refusal should be
  // tested with a map still to write.
  font->flags |= kPDEFontToUnicodePending;
  EXPECT_EQ(RaisedBy([&] { PDEFontWriteToUnicode(font, PDDocGetCosDoc(other)); }), kBadParm);
}

// Starts without a system font, where the number of glyphs is unknown and the request raises, and
// then repeats it with one attached.
TEST_F(PDEFontWriteTest, AllGlyphWidthsAndTheirRefusals) {
  PDEFont font = type0_;
  PEDataBuffer codes = nullptr, glyphs = nullptr;
  EXPECT_EQ(RaisedBy([&] { PDEFontGetAllCodes(font, &codes, &glyphs); }), 0x40100008u);
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  PDERelease(sys);
  ASSERT_EQ(RaisedBy([&] { PDEFontGetAllCodes(font, &codes, &glyphs); }), 0u);
  // Both lists belong to the caller, so they are put under owners before the first check on them.
  Buffer ownCodes(codes), ownGlyphs(glyphs);
  EXPECT_EQ(PDEFontListCount(codes, 4), 6253);
  // The font has 6253 glyphs, numbered from 0, so the last entry of the list is glyph 6252.
  EXPECT_EQ(PDEFontListGet(glyphs, 6252), 6252u);

  font->flags |= kPDEFontWidthsPending | kPDEFontAllGlyphWidths;
  // Set in both flag words so that the check at the end can show that the write cleared the saved
  // one too.
  font->savedFlags |= kPDEFontWidthsPending | kPDEFontAllGlyphWidths;
  ASSERT_EQ(RaisedBy([&] { PDEFontWriteWidths(font, nullptr); }), 0u);
  CosObj descendant = CosArrayGet(CosDictGet(Obj(doc_, 5), A("DescendantFonts")), 0);
  const std::string w = Ints(CosDictGet(descendant, A("W")));
  // The spaces on both sides require the three widths to stand inside a longer list, with
  // neighbours before and after.
  EXPECT_NE(w.find(" 684 686 698 "), std::string::npos);  // A, B, C among the runs
  // Written for every glyph: a later code does not ask for them again.
  EXPECT_FALSE(font->savedFlags & kPDEFontWidthsPending);
}

// Runs the chain of code list, glyph list and Unicode list and writes the CMap from its ends. The
// lists must stay parallel, as entry n of one belongs to entry n of the next.
TEST_F(PDEFontWriteTest, ToUnicodeOfAnIdentityFontMapsGlyphCodes) {
  PDEFont font = type0_;
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  PDERelease(sys);
  // Deliberately not in ascending order: the CMap below lists 0024 before 0003, so the order of
  // the list is kept.
  Buffer codes = Codes({36, 3});  // A and the space
  PEDataBuffer glyphs = nullptr, unicode = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              glyphs = PDEFontCodesToGlyphs(font, codes.get());
              unicode = PDEFontGlyphsToUnicode(font, glyphs);
            }),
            0u);
  Buffer ownGlyphs(glyphs), ownUnicode(unicode);
  ASSERT_NE(unicode, nullptr);
  EXPECT_NE(CMap(font, unicode, codes.get()).find("2 beginbfchar\n<0024> <0041>\n<0003> <0020>\n"),
            std::string::npos);
  Buffer none(PEDataBufferNew());
  // An empty glyph list gives null, not an empty buffer, so callers must test for it.
  EXPECT_EQ(PDEFontGlyphsToUnicode(font, none.get()), nullptr);
}

// The table entries of the write and private tables that reach widths and engine encodings.
TEST_F(PDEFontWriteTest, TableEntriesWriteWidthsAndLendEngineEncodings) {
  using WriteWidths = void(PDEFont, CosDoc);
  using GetEncoding = KVObject(PDEFont);
  using ReleaseEncoding = void(PDEFont, KVObject);
  // Entries are called by slot number with a type supplied by the caller. The aliases above must
  // therefore match the entry's real parameters, as the slot number alone does not tell the
  // compiler what they are.
  ASFuncTable write = ASFuncTableGet(A("PDFEditWrite"), 0x70005);
  ASFuncTable priv = ASFuncTableGet(A("PDFEditPrivate"), 0x70000);
  ASSERT_TRUE(write && priv);
  PDEFont font = simple_;
  PDESysFont sys = NewSysFont("DejaVuSans");
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  PDERelease(sys);
  // What is not a font is refused before anything is read from it.
  PDEFont notAFont = reinterpret_cast<PDEFont>(font->encoding);
  // The encoding object is a live record of another kind, so its type can be read and rejected
  // without touching invalid memory.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<WriteWidths>(write, 68, notAFont, nullptr); }),
            0x40100002u);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<GetEncoding>(priv, 12, notAFont); }), 0x40100002u);
  // Both the working and the saved flag are set before the call, and the check after it reads the
  // pending state back.
  font->flags |= kPDEFontWidthsPending;
  font->savedFlags |= kPDEFontWidthsPending;
  ASSERT_EQ(RaisedBy([&] { ASFuncTableCall<WriteWidths>(write, 68, font, nullptr); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDictGet(Obj(doc_, 3), A("Widths"))), CosArray);
  EXPECT_FALSE(PDEFontGetPendingWrites(font) & kPDEFontWidthsPending);

  // An engine encoding lent through the private table counts one use of the encoding object
  // until it comes back.
  ASSERT_NE(font->encoding, nullptr);
  // Kept as a starting value, since the encoding may already be in use elsewhere; only the change
  // by one is checked.
  const ASInt32 uses = font->encoding->useCount;
  KVObject handle = nullptr;
  ASSERT_EQ(RaisedBy([&] { handle = ASFuncTableCall<GetEncoding>(priv, 12, font); }), 0u);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(font->encoding->useCount, uses + 1);
  // The handle goes back together with the font it was borrowed from, and the count must return to
  // where it started.
  ASSERT_EQ(RaisedBy([&] { ASFuncTableCall<ReleaseEncoding>(priv, 13, font, handle); }), 0u);
  EXPECT_EQ(font->encoding->useCount, uses);
}

}  // namespace
}  // namespace pdefont_test
