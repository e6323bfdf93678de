// The CFF writer on small fonts fed through its glyph callbacks, read back by fontTools: glyph
// order, widths, charsets, encodings, FDSelects, DICT entries and numbers, the PostScript entry,
// duplicate glyphs, limits, failures and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "fonts/programs/toolkit/cff_std_data.h"
#include "fonts/programs/toolkit/cff_writer_private.h"
#include "fonts/programs/toolkit/tests/cff_writer_harness.h"

namespace {

using cff_writer_harness::Describe;
using cff_writer_harness::Feed;
using cff_writer_harness::Glyphs;
using cff_writer_harness::Has;
using cff_writer_harness::MiniFont;
using cff_writer_harness::Writer;

// A writer with one set begun and one font open.
struct OneFont {
  Writer w;
  MiniFont font;
  Glyphs glyphs;
  // Opens the set and the font here, so a test can feed glyphs at once. Tests that need a
  // notifier, two fonts or their own memory build a Writer or a context by hand instead.
  explicit OneFont(uint32_t flags = 0, bool cid = false) : font(cid) {
    EXPECT_EQ(CFFWriterBeginSet(w.writer, flags), 0);
    EXPECT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
  }
  GlyphCallbacks* cb() { return w.cb(); }
  // A code of -1 leaves the glyph unencoded. The result is Feed's and tells only whether the glyph
  // was taken, parsed or refused; what goes wrong while it is drawn shows in CFFWriterGetError.
  int Add(const std::string& name, int32_t code = -1, float width = 500) {
    return Feed(cb(), glyphs.Named(name, code), width);
  }
  int AddCID(uint16_t cid, uint8_t fd = 0, float width = 1000) {
    return Feed(cb(), glyphs.CID(cid, fd), width);
  }
  // Closes the font and then the set, in the order the writer needs, and hands back the bytes
  // written. Tests that expect CFFWriterEndFont to fail call it themselves, since any code but 0
  // fails the test here.
  std::string End() {
    EXPECT_EQ(CFFWriterEndFont(w.writer, font.Desc()), 0) << w.Messages();
    return w.EndSet();
  }
};

// The first line that starts with the prefix, or an empty string when there is none. Tests use the
// empty result to show that a DICT entry was left out, so a misspelt prefix would pass such a
// check unnoticed.
std::string Line(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  // No line matched; callers read the empty string as "entry absent".
  return {};
}

// "top " and the blank after the key make 5 characters, so for "top CharStrings 40" the number
// starts at 5 + 11 = 16. An absent entry gives -1, which no offset or count can be; std::stoi
// throws if the value is not a number.
int32_t TopValue(const std::string& described, const std::string& key) {
  const std::string line = Line(described, "top " + key + " ");
  return line.empty() ? -1 : std::stoi(line.substr(5 + key.size()));
}

// Builds the string byte by byte, because a literal made into a std::string would end at the first
// zero, and the expected data often holds zeros.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

// Both sides print five lines in the same order: standard strings, the three predefined charsets,
// the Standard encoding. A blank follows each name, the last one too, so the texts can be compared
// as they are.
TEST(CFFWriterTables, StandardDataEqualsFontTools) {
  std::string ours;
  for (int32_t sid = 0; sid < kCFFStandardStringCount; ++sid)
    ours += std::string(CFFStandardString(sid)) + " ";
  ours += "\n";
  for (int32_t which = 0; which < 3; ++which) {
    const CFFCharsetTable t = CFFPredefinedCharset(which);
    for (int32_t g = 0; g < t.count; ++g) ours += std::string(CFFStandardString(t.sids[g])) + " ";
    ours += "\n";
  }
  // The encoding table holds string ids, not names; a code without a glyph has id 0, which prints
  // as .notdef just as in the fontTools table.
  for (int32_t code = 0; code < 256; ++code)
    ours += std::string(CFFStandardString(CFFStandardEncoding()[code])) + " ";
  ours += "\n";
  const std::string theirs = t2_harness::Python(R"(
from fontTools import cffLib
from fontTools.encodings.StandardEncoding import StandardEncoding
for table in (cffLib.cffStandardStrings, cffLib.cffISOAdobeStrings, cffLib.cffIExpertStrings,
              cffLib.cffExpertSubsetStrings, StandardEncoding):
    print(''.join(n + ' ' for n in table))
)");
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(CFFPredefinedCharset(0).count, 229);
  EXPECT_EQ(CFFPredefinedCharset(1).count, 166);
  EXPECT_EQ(CFFPredefinedCharset(2).count, 87);
}

// Type sizes that differ from TOOLKIT_TYPE_SIZES, or the reader's version number in place of the
// writer's, must be turned down before memory is touched, hence the check on calls.
TEST(CFFWriter, InterfaceCheckAndMissingTemporaryStream) {
  FakeMemory mem;
  FakeStreams stm;
  stm.Add(kToolkitStreamCFFTemporary);
  EXPECT_EQ(CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFWriterVersion, 2, 4, 4, 4, 8, 16),
            nullptr);
  EXPECT_EQ(CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES),
            nullptr);
  EXPECT_EQ(mem.calls, 0);
  // With the interface accepted but no temporary stream to open, memory may already have been
  // asked for. So the check is on blocks still held, not on calls made.
  FakeStreams none;
  EXPECT_EQ(CFFWriterNew(&mem.procs, &none.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES),
            nullptr);
  EXPECT_EQ(mem.allocations, 0);
  // Freeing a null writer must do nothing, so a caller can free whatever CFFWriterNew returned.
  CFFWriterFree(nullptr);
}

TEST(CFFWriter, GlyphOrderNotdefEncodedByCodeThenUnencoded) {
  OneFont f;
  f.Add("B", 66);
  f.Add("space", 32);
  f.Add("unencodedglyph");
  f.Add(".notdef");
  const std::string d = Describe(f.End());
  EXPECT_TRUE(Has(d, "charset .notdef space B unencodedglyph")) << d;
  // space and B are where the Standard encoding puts them: no Encoding entry.
  EXPECT_EQ(TopValue(d, "Encoding"), -1) << d;
  EXPECT_TRUE(Has(d, "encoding 66 B")) << d;
}

TEST(CFFWriter, CustomEncodingWithSupplementsAndKeptOrder) {
  for (uint32_t flags : {0u, uint32_t(kCFFWriteKeepOrder)}) {
    SCOPED_TRACE(flags);
    OneFont f(flags);
    f.Add(".notdef");
    f.Add("loose");  // unencoded before encoded ones: under 0x40 it keeps its place
    // The glyph's first code is 200; 201 and 65 are further codes. The sort goes by the first
    // code, so A comes before B at 202 because 200 is lower, not because of 65.
    Feed(f.cb(), f.glyphs.Named("A", 200, {201, 65}), 500);
    f.Add("B", 202);
    // fontTools reads no supplements; our reader does.
    cff_harness::Reader r(f.End());
    ASSERT_EQ(r.Begin(), 0) << r.Messages();
    std::vector<cff_harness::SeenGlyph> seen;
    // Returning kGlyphSkip keeps the reader from parsing the outlines; names and codes are
    // collected all the same.
    ASSERT_EQ(r.Iterate(&seen, [](int32_t) { return int(kGlyphSkip); }), 0);
    std::string got;
    for (cff_harness::SeenGlyph& g : seen) {
      // Sorted because the test is about which codes a glyph has, not the order in which the
      // reader reports them.
      std::sort(g.codes.begin(), g.codes.end());
      got += g.name;
      for (int32_t c : g.codes) got += " " + std::to_string(c);
      got += ";";
    }
    EXPECT_EQ(got, flags ? ".notdef;loose;A 65 200 201;B 202;" : ".notdef;A 65 200 201;B 202;loose;");
    EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
  }
}

// By first code alone, space at 32 and A at 65 fit the Standard encoding. Code 160 does not, so
// choosing the predefined encoding would lose it; reading back both 32 and 160 proves that an
// encoding of its own was written.
TEST(CFFWriter, FurtherCodesKeepAGlyphOutOfThePredefinedEncodings) {
  OneFont f;
  f.Add(".notdef");
  Feed(f.cb(), f.glyphs.Named("space", 32, {160}), 500);
  f.Add("A", 65);
  cff_harness::Reader r(f.End());
  ASSERT_EQ(r.Begin(), 0) << r.Messages();
  std::vector<cff_harness::SeenGlyph> seen;
  ASSERT_EQ(r.Iterate(&seen, [](int32_t) { return int(kGlyphSkip); }), 0);
  ASSERT_EQ(seen.size(), 3u);
  std::sort(seen[1].codes.begin(), seen[1].codes.end());
  EXPECT_EQ(seen[1].name, "space");
  EXPECT_EQ(seen[1].codes, (std::vector<int32_t>{32, 160}));
  EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
}

// 300 glyphs are 500 wide, 10 are 600 and 5 are 250. The commonest width becomes the default and
// costs nothing in a charstring; the others are stored as their difference from the nominal width.
TEST(CFFWriter, WidthDefaultsAndNominal) {
  OneFont f;
  f.Add(".notdef", -1, 500);
  for (int i = 0; i < 299; ++i) f.Add("a" + std::to_string(i), -1, 500);
  f.Add("wide", -1, 600);
  for (int i = 0; i < 9; ++i) f.Add("w" + std::to_string(i), -1, 600);
  f.Add("narrow", -1, 250);
  for (int i = 0; i < 4; ++i) f.Add("n" + std::to_string(i), -1, 250);
  const std::string d = Describe(f.End());
  EXPECT_TRUE(Has(d, "private 0 defaultWidthX 500")) << d;
  // A one-byte number reaches from -107 to 107, so a nominal width of 607 covers 500 to 714 in one
  // byte. Width 600 becomes 600 - 607 = -7, one byte; 250 becomes -357, two bytes.
  EXPECT_TRUE(Has(d, "private 0 nominalWidthX 607")) << d;
  EXPECT_EQ(Line(d, "glyph wide "), "glyph wide 600 -7 0 vmoveto 100 100 -100 hlineto endchar");
  EXPECT_EQ(Line(d, "glyph narrow "),
            "glyph narrow 250 -357 0 vmoveto 100 100 -100 hlineto endchar");
  // A glyph of the default width has no width operand: its charstring starts directly with the
  // move.
  EXPECT_EQ(Line(d, "glyph a0 "), "glyph a0 500 0 vmoveto 100 100 -100 hlineto endchar");

  // Both Private entries have 0 as their default in CFF, so a font whose widths are 0 needs
  // neither of them.
  OneFont zero;
  zero.Add(".notdef", -1, 0);
  zero.Add("a", -1, 0);
  const std::string z = Describe(zero.End());
  EXPECT_EQ(Line(z, "private 0 defaultWidthX"), "");
  EXPECT_EQ(Line(z, "private 0 nominalWidthX"), "");
}

// Each block takes a new writer, so that a code left by one failure can't show up in the next.
TEST(CFFWriter, EndOfFontFailures) {
  {
    OneFont f;
    f.Add("A", 65);
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteNoNotdef);
  }
  {
    OneFont f(0, true);
    f.AddCID(1);
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteNoCID0);
  }
  {
    OneFont f(0, true);
    // A CID-keyed font names its character collection in the Top DICT; without the Ordering string
    // that entry can't be written.
    f.font.desc.cid_Ordering.ptr = nullptr;
    f.AddCID(0);
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteBadDict);
  }
  {
    // A name-keyed glyph in a CID-keyed font.
    OneFont f(0, true);
    // CID 0 is there, so the missing-CID-0 code can't hide the mixed glyph kinds this block is
    // about.
    f.AddCID(0);
    f.Add("A");
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteGlyphKind);
  }
  {
    // An abandoned font leaves a set that writes nothing.
    OneFont f;
    f.Add(".notdef");
    // A null description gives the font up and counts as success, not as an error.
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, nullptr), 0);
    EXPECT_EQ(f.w.EndSet(), "");
  }
}

// It isn't enough that no bytes arrive: the destination must not be opened at all, or a client
// would be left with an empty file.
TEST(CFFWriter, EmptySetWritesNothing) {
  Writer w;
  EXPECT_EQ(CFFWriterBeginSet(w.writer, 0), 0);
  EXPECT_EQ(CFFWriterEndSet(w.writer), 0);
  EXPECT_EQ(std::count(w.stm.opened.begin(), w.stm.opened.end(), kToolkitStreamCFFDestination), 0);
  EXPECT_TRUE(w.destination->data.empty());
}

TEST(CFFWriter, DuplicateGlyphsUnderFlag80) {
  OneFont f(kCFFWriteDuplicates);
  f.Add(".notdef");
  EXPECT_EQ(f.Add("A", 65), kGlyphParse);
  // Feed still answers kGlyphParse, because a repeat can only be told from a clash once the
  // outline has been drawn and compared. The verdict is read from the writer afterwards.
  EXPECT_EQ(f.Add("A", 65), kGlyphParse);
  EXPECT_EQ(CFFWriterGetError(f.w.writer), kCFFWriteSameCharstring);
  EXPECT_NE(f.w.Messages().find("glyph skipped - duplicate of glyph in font <A>"),
            std::string::npos);
  // The duplicate codes do not stop the next glyph; another drawing is code 10.
  EXPECT_EQ(Feed(f.cb(), f.glyphs.Named("A", 65), 500, [](GlyphCallbacks* cb) {
              cb->Move(cb, 0, 0);
              cb->Line(cb, 5, 5);
            }),
            kGlyphParse);
  EXPECT_EQ(CFFWriterGetStatus(f.w.writer), kCFFWriteOtherCharstring);
  EXPECT_NE(f.w.Messages().find(
                "glyph skipped - same name, different charstring as glyph in font <A>"),
            std::string::npos);
  EXPECT_EQ(f.Add("B", 66), kGlyphParse);
  const std::string d = Describe(f.End());
  EXPECT_TRUE(Has(d, "charset .notdef A B")) << d;
  // The first drawing of A is the one that stays; neither the identical copy nor the different one
  // replaces it.
  EXPECT_TRUE(Has(d, "glyph A 500 0 vmoveto 100 100 -100 hlineto endchar")) << d;
}

// Two kinds of refusal are set apart here. A glyph already parsed or without a name is turned away
// alone and the next one is taken; an error met while drawing sticks and makes later glyphs fail.
TEST(CFFWriter, ParsedGlyphSkippedAndErrorStopsLaterGlyphs) {
  OneFont f;
  GlyphInfo* parsed = f.glyphs.Named("A", 65);
  parsed->flags |= kGlyphParsed;
  EXPECT_EQ(Feed(f.cb(), parsed, 500), kGlyphSkip);
  GlyphInfo* nameless = f.glyphs.Named("", 66);
  EXPECT_EQ(Feed(f.cb(), nameless, 500), kGlyphFail);
  // An operand no charstring number holds: the glyph is not added and later glyphs fail.
  EXPECT_EQ(f.Add(".notdef"), kGlyphParse);
  // Charstring numbers are 16 bits with a sign, or 16.16 fixed point, so they end just below 32768
  // and a step of 40000 has no encoding.
  EXPECT_EQ(Feed(f.cb(), f.glyphs.Named("long"), 500,
                 [](GlyphCallbacks* cb) {
                   cb->Move(cb, 0, 0);
                   cb->Line(cb, 40000, 0);
                 }),
            kGlyphParse);
  EXPECT_EQ(CFFWriterGetError(f.w.writer), kCFFWriteUnimplemented);
  EXPECT_EQ(f.Add("B"), kGlyphFail);
  // End expects 0 from CFFWriterEndFont, so the sticking error stops further glyphs but not the
  // font: what was added before it is still written. A client that wants to know must ask
  // CFFWriterGetError.
  EXPECT_TRUE(Has(Describe(f.End()), "charset .notdef"));
}

// The error is there as soon as the glyph has been fed, before CFFWriterEndFont settles the
// default and nominal widths.
TEST(CFFWriter, WidthOutsideNumbersIsNotWritten) {
  OneFont f;
  EXPECT_EQ(f.Add("wide", -1, 40000), kGlyphParse);
  EXPECT_EQ(CFFWriterGetError(f.w.writer), kCFFWriteUnimplemented);
}

// .notdef, space, exclam and quotedbl are string ids 0 to 3, the start of the ISOAdobe charset,
// and their codes are the Standard ones. Charset and Encoding then keep their default of 0 and
// take no entry and no data.
TEST(CFFWriter, PredefinedCharsetNeedsNoData) {
  OneFont f;
  f.Add(".notdef");
  f.Add("space", 32);
  f.Add("exclam", 33);
  f.Add("quotedbl", 34);
  const std::string out = f.End();
  const std::string d = Describe(out);
  EXPECT_EQ(TopValue(d, "charset"), -1) << d;
  EXPECT_EQ(TopValue(d, "Encoding"), -1) << d;
  // Header, Name, Top DICT, String (empty) and Global Subr INDEXes, then the charstrings.
  const int32_t names = 2 + 1 + 2 + 4;      // "Mini"
  // The Top DICT INDEX starts at 4 + 9 = 13: count in two bytes, offset size in one, then one-byte
  // offsets at 16 and 17. Offsets count from 1, so the second one less 1 is the length of the
  // DICT.
  const int32_t top = uint8_t(out[4 + names + 4]) - 1;  // second offset of the Top DICT INDEX
  // An empty INDEX is just its two-byte count, hence the two 2s. The sum is 22 + top, and the
  // charstrings starting exactly there show that no charset or encoding data lies in between.
  EXPECT_EQ(TopValue(d, "CharStrings"), 4 + names + (2 + 1 + 2 + top) + 2 + 2) << d;
}

TEST(CFFWriter, FontsOfOneSetShareCharsetAndStrings) {
  Writer w;
  ASSERT_EQ(CFFWriterBeginSet(w.writer, 0), 0);
  Glyphs glyphs;
  MiniFont a, b;
  b.names[0] = "Other";
  // The name pointer has to be set again, since assigning to the string may move its characters.
  b.fds[0].FontName.ptr = b.names[0].c_str();
  for (MiniFont* font : {&a, &b}) {
    ASSERT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
    for (const char* name : {".notdef", "Alpha1", "Beta1"}) Feed(w.cb(), glyphs.Named(name), 500);
    ASSERT_EQ(CFFWriterEndFont(w.writer, font->Desc()), 0);
  }
  const std::string out = w.EndSet();
  const std::string d = Describe(out);
  size_t count = 0;
  // Searches the raw file rather than the description, which would show the name for both fonts
  // even if it were stored twice.
  for (size_t at = out.find("Alpha1"); at != std::string::npos; at = out.find("Alpha1", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
  std::istringstream lines(d);
  std::vector<std::string> charsets;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("top charset ", 0) == 0) charsets.push_back(line);
  ASSERT_EQ(charsets.size(), 2u) << d;
  // The values are file offsets, so equal lines mean that both Top DICTs point at the same charset
  // data.
  EXPECT_EQ(charsets[0], charsets[1]);
  EXPECT_TRUE(Has(d, "font Other")) << d;
}

TEST(CFFWriter, CIDFontFDSelectCIDCountAndUnusedDictionaries) {
  OneFont f(0, true);
  f.font = MiniFont(true, 3);
  // All 300 glyphs use dictionary 1 of three, so only that one is written and it is renumbered to
  // 0.
  for (uint16_t cid = 0; cid < 300; ++cid) f.AddCID(cid, 1);
  const std::string out = f.End();
  const std::string d = Describe(out);
  const int32_t at = TopValue(d, "FDSelect");
  ASSERT_GT(at, 0) << d;
  // Format 3, one range, first glyph 0, dictionary 0, then the end mark 0x012C = 300, the number
  // of glyphs.
  EXPECT_EQ(out.substr(size_t(at), 8), Bytes({3, 0, 1, 0, 0, 0, 0x01, 0x2C}));
  EXPECT_TRUE(Has(d, "top CIDCount 300")) << d;
  EXPECT_TRUE(Has(d, "top ROS Adobe Identity 0")) << d;
  // Dictionaries 0 and 2 serve no glyph and are gone.
  EXPECT_EQ(Line(d, "private 1 "), "") << d;

  // CIDCount is the highest CID plus 1: 300 above, 8719 + 1 = 8720 here. As 8720 is the default in
  // CFF, the entry is left out, even though the font has only two glyphs.
  OneFont full(0, true);
  full.AddCID(0);
  full.AddCID(8719);
  const std::string e = Describe(full.End());
  EXPECT_EQ(TopValue(e, "CIDCount"), -1) << e;
  EXPECT_TRUE(Has(e, "charset .notdef cid08719")) << e;
}

TEST(CFFWriter, PrivateDefaultsLeftOutAndRealNumbers) {
  OneFont f;
  PrivateDict& p = f.font.fds[0].Private;
  p.BlueScale = 0.05f;
  p.BlueValues.cnt = 4;
  const float blues[4] = {-12, 0, 500, 512.5f};
  std::memcpy(p.BlueValues.array, blues, sizeof blues);
  p.FamilyBlues = {4, {-12, 0, 500, 512.5f}};  // repeats BlueValues: dropped
  p.StdHW = 50;
  p.StemSnapH = {1, {50}};  // only StdHW: dropped
  f.Add(".notdef");
  const std::string out = f.End();
  // 0x1E opens a real number, the nibbles A 0 5 F spell ".05" and the end, and 12 9 is the
  // BlueScale operator. The raw bytes prove the short form without a leading zero, which the
  // parsed value can't show.
  EXPECT_NE(out.find(Bytes({0x1E, 0xA0, 0x5F, 0x0C, 0x09})), std::string::npos);
  const std::string d = Describe(out);
  EXPECT_TRUE(Has(d, "private 0 BlueScale 0.05")) << d;
  EXPECT_TRUE(Has(d, "private 0 BlueValues -12 0 500 512.5")) << d;
  EXPECT_EQ(Line(d, "private 0 FamilyBlues"), "");
  EXPECT_EQ(Line(d, "private 0 StemSnapH"), "");

  // The other side of the rule: a BlueScale the test leaves alone gets no entry, while these
  // FamilyBlues are written.
  OneFont dflt(kCFFWriteFamilyBlues);
  dflt.font.fds[0].Private.FamilyBlues = {2, {-10, 0}};
  dflt.Add(".notdef");
  const std::string e = Describe(dflt.End());
  EXPECT_EQ(Line(e, "private 0 BlueScale"), "") << e;
  EXPECT_TRUE(Has(e, "private 0 FamilyBlues -10 0")) << e;
}

TEST(CFFWriter, DictNumbers) {
  // Integers in every width, reals in their shortest text, exponents.
  const struct {
    float value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({139})},
      {-107, Bytes({32})},
      {108, Bytes({247, 0})},
      {-1131, Bytes({254, 255})},
      {1132, Bytes({28, 0x04, 0x6C})},
      {-32768, Bytes({28, 0x80, 0x00})},
      {40000, Bytes({29, 0, 0, 0x9C, 0x40})},
      {0.05f, Bytes({30, 0xA0, 0x5F})},
      {-2.25f, Bytes({30, 0xE2, 0xA2, 0x5F})},
      {0.001f, Bytes({30, 0xA0, 0x01, 0xFF})},
      {1e-5f, Bytes({30, 0x1C, 0x05, 0xFF})},
  };
  Writer w;
  for (const auto& c : cases) {
    // A new context and array for each case, so that out holds the bytes of one number only.
    GrowArrayCtx* ctx = GrowArrayCtxNew(&w.mem.procs, kToolkitGrowArrayVersion, TOOLKIT_TYPE_SIZES);
    GrowArray out;
    GrowArrayInit(ctx, &out, 16, 16, false);
    // Two-byte forms: 247 0 is (247 - 247) * 256 + 0 + 108 = 108, and 254 255 is -(254 - 251) *
    // 256 - 255 - 108 = -1131; 1132 is the first to need three. In reals nibble A is the point, C
    // is "E-", E the minus sign and F the end, doubled when needed to fill the byte.
    CFFDictNumber(&out, c.value);
    // The count is passed on because the data isn't a C string: 108, for one, is 247 followed by a
    // zero byte.
    EXPECT_EQ(std::string(static_cast<const char*>(out.data), size_t(out.count)), c.bytes)
        << c.value;
    GrowArrayFree(&out);
    GrowArrayCtxFree(ctx);
  }
}

TEST(CFFWriter, PostScriptTakesFSTypeOrOrigFontType) {
  OneFont f(kCFFWriteFSType);
  f.font.desc.FSType = 4;
  f.font.desc.version.ptr = "1.0";
  f.font.desc.Notice.ptr = "Notice";
  f.font.desc.Copyright.ptr = "Copyright";
  f.Add(".notdef");
  const std::string d = Describe(f.End());
  EXPECT_TRUE(Has(d, "top PostScript /FSType 4 def")) << d;
  EXPECT_EQ(Line(d, "top version"), "") << "reduced Top DICT";
  EXPECT_EQ(Line(d, "top Copyright"), "") << "Notice is there";
  EXPECT_TRUE(Has(d, "top Notice Notice")) << d;

  // For a CID-keyed font with sourceKind 2 the PostScript entry records the original font type
  // under the same flag.
  OneFont c(kCFFWriteFSType, true);
  c.font.desc.sourceKind = 2;
  c.AddCID(0);
  const std::string e = Describe(c.End());
  EXPECT_TRUE(Has(e, "top PostScript /OrigFontType /Type1 def")) << e;

  // A PostScript string given by the client wins: FSType 8 is neither added to it nor put in its
  // place.
  OneFont kept(kCFFWriteFSType);
  kept.font.desc.FSType = 8;
  kept.font.desc.PostScript.ptr = "/FSType 0 def";
  kept.Add(".notdef");
  EXPECT_TRUE(Has(Describe(kept.End()), "top PostScript /FSType 0 def"));
}

TEST(CFFWriter, FontDictionaryLimitsAndSharing) {
  Writer w;
  ASSERT_EQ(CFFWriterBeginSet(w.writer, kCFFWriteDuplicates), 0);
  ASSERT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
  MiniFont many(true, 257);
  // Filled with 99, a value the checks don't expect, so an index the call left alone would be
  // noticed.
  std::vector<int32_t> indices(257, 99);
  // FDSelect stores a dictionary number in one byte, so 256 is the limit. The call fails on the
  // 257th, yet the first 256 still get their indices and the one too many gets -1.
  EXPECT_EQ(CFFWriterAddFontDicts(w.writer, many.Desc(), indices.data()), kCFFWriteBadDict);
  EXPECT_EQ(indices[0], 0);
  EXPECT_EQ(indices[255], 255);
  EXPECT_EQ(indices[256], -1);

  Writer v;
  ASSERT_EQ(CFFWriterBeginSet(v.writer, kCFFWriteDuplicates), 0);
  ASSERT_EQ(CFFWriterBeginFont(v.writer, nullptr), 0);
  MiniFont two(true, 2);
  int32_t first[2], again[2];
  EXPECT_EQ(CFFWriterAddFontDicts(v.writer, two.Desc(), first), 0);
  EXPECT_EQ(CFFWriterFontDictConflict(v.writer, two.Desc()), 0);
  // From here on the dictionary differs from the one already added. CFFWriterFontDictConflict
  // reports that, while adding it again finds the earlier entry and returns its index; a client
  // that cares has to ask about the conflict first.
  two.fds[1].Private.BlueShift = 9;
  EXPECT_EQ(CFFWriterFontDictConflict(v.writer, two.Desc()), 1);
  EXPECT_EQ(CFFWriterAddFontDicts(v.writer, two.Desc(), again), 0);
  EXPECT_EQ(again[0], first[0]);
  EXPECT_EQ(again[1], first[1]);
  Glyphs glyphs;
  Feed(v.cb(), glyphs.CID(0, 0), 1000);
  Feed(v.cb(), glyphs.CID(5, 1), 1000);
  ASSERT_EQ(CFFWriterEndFont(v.writer, two.Desc()), 0);
  const std::string d = Describe(v.EndSet());
  // With two glyphs either FDSelect format will do; what counts is that the glyphs map to
  // dictionaries 0 and 1.
  EXPECT_TRUE(Has(d, "fdselect 0 0 1") || Has(d, "fdselect 3 0 1")) << d;
  EXPECT_EQ(Line(d, "private 1 BlueShift"), "") << "the dictionary added first is kept";
}

TEST(CFFWriter, GlyphCountAndStringIdLimits) {
  {
    OneFont f(0, true);
    // CIDs 0 to 65535 make 65536 glyphs, one more than a 16-bit count holds. The counter is 32
    // bits wide, since a uint16_t would wrap and the loop would not end.
    for (int32_t cid = 0; cid <= 65535; ++cid) f.AddCID(uint16_t(cid));
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteUnimplemented);
  }
  {
    OneFont f;
    f.Add(".notdef");
    // Strings of the font's own are numbered from 391, after the standard ones, so these 65145
    // names alone use up the ids to 65535. With .notdef that makes 65146 glyphs, still within a
    // 16-bit count, so it is the string ids that run out.
    for (int32_t i = 0; i < 65535 - 391 + 1; ++i) f.Add("g" + std::to_string(i));
    EXPECT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), kCFFWriteUnimplemented);
  }
}

TEST(CFFWriter, NotifierSeesFinalOrder) {
  // The writer hands back only the base pointer, so the list lives in a derived struct and the
  // callback casts down to reach it. seen must outlive the fonts that use it.
  struct Seen : CFFWriterNotifier {
    std::vector<std::pair<int32_t, std::string>> calls;
  } seen;
  seen.Notify = [](CFFWriterNotifier* n, int32_t index, GlyphInfo* info) {
    static_cast<Seen*>(n)->calls.push_back({index, info->gname.ptr});
  };
  for (uint32_t flags : {0u, uint32_t(kCFFWriteKeepOrder)}) {
    seen.calls.clear();
    Writer w;
    ASSERT_EQ(CFFWriterBeginSet(w.writer, flags), 0);
    ASSERT_EQ(CFFWriterBeginFont(w.writer, &seen), 0);
    Glyphs glyphs;
    MiniFont font;
    Feed(w.cb(), glyphs.Named("B", 66), 500);
    Feed(w.cb(), glyphs.Named(".notdef"), 500);
    Feed(w.cb(), glyphs.Named("A", 65), 500);
    ASSERT_EQ(CFFWriterEndFont(w.writer, font.Desc()), 0);
    using Calls = std::vector<std::pair<int32_t, std::string>>;
    // With the order kept the calls follow the feeding, but B, fed first, is already given index
    // 1, because 0 is reserved for .notdef. Without the flag the calls follow the sorted order.
    if (flags)
      EXPECT_EQ(seen.calls, (Calls{{1, "B"}, {0, ".notdef"}, {2, "A"}}));
    else
      EXPECT_EQ(seen.calls, (Calls{{0, ".notdef"}, {1, "A"}, {2, "B"}}));
    w.EndSet();
  }
}

TEST(CFFWriter, StreamFailures) {
  {
    // The destination refuses a write.
    OneFont f;
    f.Add(".notdef");
    ASSERT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), 0);
    // Set to the number of writes made so far, which makes the very next one fail. By now the
    // glyphs are in the temporary stream, so the next write goes to the destination.
    f.w.stm.failWriteAt = f.w.stm.writes;
    EXPECT_EQ(CFFWriterEndSet(f.w.writer), kCFFWriteDestination);
    // The writer starts over cleanly.
    f.w.stm.failWriteAt = -1;
    ASSERT_EQ(CFFWriterBeginSet(f.w.writer, 0), 0);
    ASSERT_EQ(CFFWriterBeginFont(f.w.writer, nullptr), 0);
    f.Add(".notdef");
    ASSERT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), 0);
    EXPECT_TRUE(Has(Describe(f.w.EndSet()), "charset .notdef"));
  }
  {
    OneFont f;
    // The same trick before the first glyph hits the temporary stream, which is written while
    // glyphs are being fed.
    f.w.stm.failWriteAt = f.w.stm.writes;
    f.Add(".notdef");
    EXPECT_EQ(CFFWriterGetError(f.w.writer), kCFFWriteTemporary);
  }
  {
    OneFont f;
    f.Add(".notdef");
    ASSERT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), 0);
    // Data may reach its place only on closing, so a failed close has to count as a failed
    // destination even when each write went through.
    f.w.stm.failClose = true;
    EXPECT_EQ(CFFWriterEndSet(f.w.writer), kCFFWriteDestination);
    f.w.stm.failClose = false;
  }
}

TEST(CFFWriter, RefusedMemoryAnywhereLeavesNothingBehind) {
  // Each round lets one more memory request through than the last, so the refusal moves step by
  // step through the whole job. The first round that finishes with code 0 met no refusal and ends
  // the loop.
  for (int refuse = 0;; ++refuse) {
    FakeMemory mem;
    mem.refuseAfter = refuse;
    FakeStreams stm;
    stm.Add(kToolkitStreamCFFTemporary)->chunk = 4096;
    stm.Add(kToolkitStreamCFFDestination);
    CFFWriterCtx* w =
        CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
    // Without a writer nothing can be fed or freed; what counts is that the failed start gave its
    // blocks back.
    if (w == nullptr) {
      EXPECT_EQ(mem.allocations, 0);
      continue;
    }
    Glyphs glyphs;
    MiniFont font;
    int32_t code = CFFWriterBeginSet(w, 0);
    if (code == 0) code = CFFWriterBeginFont(w, nullptr);
    if (code == 0) {
      Feed(CFFWriterGlyphCallbacks(w), glyphs.Named(".notdef"), 500);
      // A name outside the standard strings and a second width make the writer store more than
      // .notdef alone would.
      Feed(CFFWriterGlyphCallbacks(w), glyphs.Named("Custom", 65), 400);
      // The glyph callbacks don't return a memory failure to this code, so it has to be fetched
      // before going on.
      code = CFFWriterGetError(w);
    }
    if (code == 0) code = CFFWriterEndFont(w, font.Desc());
    if (code == 0) code = CFFWriterEndSet(w);
    // Freed after failure and success alike: the writer must release its blocks from whatever
    // state the refusal left it in.
    CFFWriterFree(w);
    EXPECT_EQ(mem.allocations, 0) << refuse;
    if (code == 0) break;
    EXPECT_EQ(code, kCFFWriteNoMemory) << refuse;
    ASSERT_LT(refuse, 1000);
  }
}

TEST(CFFWriter, CharstringsComeBackThroughTheClientsBuffers) {
  OneFont f;
  // The 101 charstrings take about 7 bytes each, well under 4096, so a single buffer can bring
  // them all back.
  f.w.temporary->chunk = 4096;
  f.Add(".notdef");
  for (int i = 0; i < 100; ++i) f.Add("g" + std::to_string(1000 + i));
  ASSERT_EQ(CFFWriterEndFont(f.w.writer, f.font.Desc()), 0);
  // Counted from after CFFWriterEndFont, so that only the work of ending the set is measured.
  const int seeks = f.w.stm.seeks, reads = f.w.stm.reads;
  const std::string out = f.w.EndSet();
  // One seek to the first charstring, one back to the start for the next set; one read.
  EXPECT_EQ(f.w.stm.seeks - seeks, 2);
  EXPECT_EQ(f.w.stm.reads - reads, 1);
  EXPECT_TRUE(Has(Describe(out), "glyph g1099 500 0 vmoveto 100 100 -100 hlineto endchar"));
}

// Memory that tracks the live bytes and their peak.
struct PeakMemory {
  ToolkitMemProcs procs{this, &PeakMemory::Manage};
  size_t live = 0, peak = 0;
  // One function allocates, resizes and frees: a null block asks for new memory, size 0 frees.
  // Each block is preceded by two size_t, the first holding its size; two rather than one keep the
  // 16-byte alignment of malloc on 64-bit platforms.
  static void* Manage(ToolkitMemProcs* mem, void* block, size_t size) {
    auto* self = static_cast<PeakMemory*>(mem->clientData);
    size_t* head = block ? static_cast<size_t*>(block) - 2 : nullptr;
    if (head) self->live -= head[0];
    if (size == 0) {
      free(head);
      return nullptr;
    }
    auto* grown = static_cast<size_t*>(realloc(head, size + 2 * sizeof(size_t)));
    if (grown == nullptr) return nullptr;
    grown[0] = size;
    self->live += size;
    // Counts the sizes asked for, without the headers, so the limit in the test is on what the
    // writer itself requests.
    self->peak = std::max(self->peak, self->live);
    return grown + 2;
  }
};

TEST(CFFWriter, TenThousandGlyphsLiveInTheTemporaryStream) {
  PeakMemory mem;
  FakeStreams stm;
  // The streams get no PeakMemory, so the charstrings parked in them don't count towards the peak.
  stm.Add(kToolkitStreamCFFTemporary)->chunk = 65536;
  auto destination = stm.Add(kToolkitStreamCFFDestination);
  CFFWriterCtx* w =
      CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(CFFWriterBeginSet(w, 0), 0);
  ASSERT_EQ(CFFWriterBeginFont(w, nullptr), 0);
  Glyphs glyphs;
  MiniFont font;
  for (int i = 0; i < 10000; ++i) {
    GlyphInfo* g = glyphs.Named(i == 0 ? std::string(".notdef") : "g" + std::to_string(i));
    Feed(CFFWriterGlyphCallbacks(w), g, 500, [](GlyphCallbacks* cb) {
      cb->Move(cb, 0, 0);
      // The x values swing from side to side and grow from 200 / 7 = 28.57 to 7142.86, mostly with
      // fractions, so they can't shrink to one-byte numbers and each glyph stays large.
      for (int k = 0; k < 250; ++k) cb->Line(cb, float(200 * (k + 1)) * (k % 2 ? 1 : -1) / 7,
                                             float(300 + k));
    });
  }
  ASSERT_EQ(CFFWriterGetError(w), 0);
  ASSERT_EQ(CFFWriterEndFont(w, font.Desc()), 0);
  ASSERT_EQ(CFFWriterEndSet(w), 0);
  // Over 9,000,000 bytes come out while the peak stays under 2 << 20 = 2,097,152, which can't hold
  // if the charstrings are kept in memory. Only names, widths and the like may grow with the glyph
  // count.
  EXPECT_GT(destination->data.size(), 10000u * 900);
  EXPECT_LT(mem.peak, 2u << 20);
  CFFWriterFree(w);
  EXPECT_EQ(mem.live, 0u);
}

}  // namespace
