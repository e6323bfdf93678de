// The CFF reader over programs assembled by mini_cff.py and fontTools: its errors and messages,
// the PostScript string and sfnt rules, the range checks, charsets and encodings, a CID-keyed
// fixture and the client's decisions during glyph iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/cff_std_data.h"
#include "fonts/programs/toolkit/tests/cff_harness.h"
#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "test_support.h"

namespace {

using cff_harness::Assemble;
using cff_harness::MiniCFF;
using cff_harness::Reader;
using cff_harness::SeenGlyph;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Name-keyed, with the ROS of a CID-keyed font, and CID-keyed with two FDs.
const char kROS[] = "top=[([391, 392, 0], (12, 30))], strings=['Adobe', 'Identity'], ";
// Complete but for its FDSelect, which tests append as a further argument; used as it stands it is
// the missing-FDSelect case. Its three glyphs are CID 0, 5 and 9, from a format 0 charset, and
// each FD has its own BlueValues.
const char kCIDFont[] =
    "top=[([391, 392, 0], (12, 30))], strings=['Adobe', 'Identity'], private=None, "
    "charstrings=[['endchar']] * 3, charset=bytes([0, 0, 5, 0, 9]), "
    "fdarray=[([], [([-20, 20], 6)], None), ([], [([-10, 10], 6)], None)]";

// One row: the build arguments, the code Begin must return and a text expected in the messages,
// where null means that no text is checked. With messages off the reader is opened without a
// message stream, which changes the result itself: reserved DICT operator 22 is ignored with a
// stream and gives code 19 without one.
struct ErrorCase {
  const char* what;
  std::string kwargs;
  int32_t code;
  bool messages = true;
  const char* message = nullptr;  // written to the message stream
};

TEST(CFFReader, ErrorsOfAssembledPrograms) {
  // DICT entries are (operands, operator), with (12, n) for a two-byte operator. Limits are tried
  // at the edge: 17 XUID values fail and 16 pass. The bytes 1e 1c 3f are a real made of nibbles,
  // 1, E-, 3 and the end mark, so 0.001. A FontMatrix scale of 2 gives 0.5 units per em, which
  // counts as 1, while 2.5 gives 0.4, which leaves none. An FDSelect range for glyphs 0 and 1
  // leaves glyph 2 of the three without an FD.
  const std::vector<ErrorCase> cases = {
      {"header major version 2", "header=(2, 0, 4, 4)", 28},
      {"two names", "names=('A', 'B')", 22, true, "multiple-font FontSet (unsupported)"},
      {"no name", "names=()", 22},
      {"16 BlueValues", "private=[([1] * 16, 6)]", 15},
      {"empty BlueValues", "private=[([], 6)]", 15},
      {"11 OtherBlues", "private=[([1] * 11, 7)]", 15},
      {"17 XUID values", "top=[([1] * 17, 14)]", 15},
      {"16 BaseFontBlend values", "top=[([1] * 16, (12, 23))]", 15},
      {"16 XUID values pass", "top=[([1] * 16, 14)]", 0},
      {"Top DICT 12 20", "top=[([1], (12, 20))]", 18, true, "unsupported font technology"},
      {"Top DICT 12 39", "top=[([1], (12, 39))]", 18},
      {"offset size 5", "strings=['x'], indexes={'strings': {'off_size': 5}}", 10, true,
       "bad INDEX header"},
      {"offset size 0", "strings=['x'], indexes={'strings': {'off_size': 0}}", 10},
      {"a first offset of 2", "strings=['x'], indexes={'strings': {'first': 2}}", 9},
      {"an empty charstring", "charstrings=[['endchar'], b'']", 9},
      {"ROS without FDArray", std::string(kROS) + "private=None", 21, true, "FDArray missing"},
      {"CID-keyed without FDSelect", kCIDFont, 26, true, "FDSelect missing"},
      {"charset format 3", "charset=bytes([3])", 23, true, "invalid charset format"},
      {"CharstringType 1", "top=[([1], (12, 6))]", 16, true, "invalid charstring type"},
      {"CharstringType 2", "top=[([2], (12, 6))]", 0},
      {"CIDFontType 1", "top=[([1], (12, 33))]", 17},
      {"no Private DICT", "private=None", 20, true, "Private DICT missing"},
      {"a string id beyond the strings", "top=[([391], 0)]", 13},
      {"a string id that is a custom string", "top=[([391], 0)], strings=['v1']", 0},
      {"a DICT stack overflow", "top=[([1] * 49, 14)]", 7},
      {"a DICT stack underflow", "top=[([1, 2, 3], 5)]", 6},
      {"nibble 13 in a real", "top=[([b'\\x1e\\x1d\\xff'], (12, 2))]", 12},
      {"a real the conversion does not consume", "top=[([b'\\x1e\\xaa\\xff'], (12, 2))]", 12},
      {"a real of 63 characters", "top=[([b'\\x1e' + b'\\x11' * 32 + b'\\xff'], (12, 2))]", 12},
      {"an empty real", "top=[([b'\\x1e\\xff'], (12, 2))]", 12},
      {"a real with exponent", "top=[([b'\\x1e\\x1c\\x3f'], (12, 2))]", 0},
      {"a FontMatrix of fewer than six", "top=[([1, 0, 0, 1, 0], (12, 7))]", 6},
      {"a zero FontMatrix", "top=[([0, 0, 0, 0, 1, 1], (12, 7))]", 11, true, "invalid FontMatrix"},
      {"units per em beyond 32 bits", "top=[([1e-12, 0.0, 0.0, 1e-12, 0, 0], (12, 7))]", 11},
      {"a FontMatrix scaling beyond 2 (no units per em)", "top=[([2.5, 0, 0, 1, 0, 0], (12, 7))]",
       11},
      {"a FontMatrix of 2 gives one unit per em", "top=[([2, 0, 0, 1, 0, 0], (12, 7))]", 0},
      {"no CharStrings", "charstrings=None", 29, true, "CharStrings INDEX missing"},
      {"no glyphs", "charstrings=[]", 0},
      {"Encoding format 2", "encoding=bytes([2])", 24, true, "invalid Encoding format"},
      {"a supplement naming no glyph", "encoding=bytes([0x80, 0, 1, 65, 0, 34])", 25, true,
       "invalid supplementary encoding"},
      {"an FD index at the FDArray count", std::string(kCIDFont) + ", fdselect=bytes([0, 0, 1, 2])",
       27},
      {"a glyph no FDSelect range covers",
       std::string(kCIDFont) + ", fdselect=bytes([3, 0, 1, 0, 0, 0, 0, 2])", 27},
      {"a range not starting at glyph 0",
       std::string(kCIDFont) + ", fdselect=bytes([3, 0, 1, 0, 1, 0, 0, 3])", 27},
      {"FDSelect format 1", std::string(kCIDFont) + ", fdselect=bytes([1])", 27, true,
       "invalid FDSelect format"},
      {"reserved operator 22 with a message stream", "top=[([1, 2], 22)]", 0, true,
       "Invalid DICT op 22 (ignored)"},
      {"reserved operator ESC 40 with a message stream", "top=[([1], (12, 40))]", 0, true,
       "Invalid DICT op ESC40 (ignored)"},
      {"reserved operator 22 without one", "top=[([1, 2], 22)]", 19, false},
      {"reserved operator 255 without one", "top=[([], 255)]", 19, false},
      {"lenIV -1", "top=[([-1], (12, 16))]", 0, true, "defunct /lenIV operator (ignored)"},
      {"lenIV 0", "top=[([0], (12, 16))]", 19, true, "invalid DICT operator"},
      {"ForceBoldThreshold", "private=[([-20, 20], 6), ([0.5], (12, 15))]", 0, true,
       "defunct /ForceBoldThreshold operator (ignored)"},
      {"MultipleMaster", "top=[([1], (12, 24))]", 19, true, "defunct /MultipleMaster operator"},
      {"a Private DICT without BlueValues", "private=[([80], 10)]", 0, true,
       "/BlueValues missing: FD[0]"},
      {"an empty Private DICT counts as having BlueValues", "private=[]", 0},
      {"a checker finding", "top=[([10], (12, 3))]", 0, true,
       "/UnderlinePosition positive (ignored)"},
  };
  std::vector<std::string> kwargs;
  for (const ErrorCase& c : cases) kwargs.push_back(c.kwargs);
  // One Python run assembles all the programs, and programs[i] belongs to cases[i]. MiniCFFs
  // reports a wrong number of results and then resizes the vector to the number asked for, so the
  // index stays in range.
  const std::vector<std::string> programs = cff_harness::MiniCFFs(kwargs);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ErrorCase& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + ": " + c.kwargs);
    Reader r(programs[i], c.messages);
    EXPECT_EQ(r.Begin(), c.code);
    if (c.message) {
      EXPECT_TRUE(Contains(r.Messages(), c.message)) << r.Messages();
    }
    if (c.code == 0) {
      EXPECT_NE(r.desc, nullptr);
    }
  }
  // An empty Private DICT: nothing about missing BlueValues.
  Reader empty(MiniCFF("private=[]"));
  EXPECT_EQ(empty.Begin(), 0);
  EXPECT_FALSE(Contains(empty.Messages(), "/BlueValues missing"));
}

TEST(CFFReader, CharstringErrorsNameTheGlyph) {
  // The operand 0 of callsubr has the bias 107 added, so it asks for a subroutine this font does
  // not have. Begin still succeeds, since the fault shows up when the charstring is run; there the
  // interpreter's kT2ErrSubr becomes the reader's code 3.
  Reader r(
      MiniCFF("charstrings=[['endchar'], [0, 'callsubr', 'endchar']], charset=bytes([0, 0, 34])"));
  ASSERT_EQ(r.Begin(), 0);
  std::vector<SeenGlyph> seen;
  EXPECT_EQ(r.Iterate(&seen), 3);
  EXPECT_TRUE(Contains(r.Messages(),
                       std::string(" ") + T2ErrorText(kT2ErrSubr) + " <A>charstring parse error"))
      << r.Messages();

  Reader bad(
      MiniCFF("top=[([391, 392, 0], (12, 30))], strings=['Adobe', 'Identity'], private=None, "
              "charstrings=[['endchar'], [0, 'callgsubr', 'endchar']], charset=bytes([0, 0, 7]), "
              "fdarray=[([], [([-20, 20], 6)], None)], fdselect=bytes([0, 0, 0])"));
  ASSERT_EQ(bad.Begin(), 0);
  seen.clear();
  // In a CID-keyed font the glyph has no name, so the message uses its CID, 7 from the charset,
  // not the glyph index 1.
  EXPECT_EQ(bad.Iterate(&seen), 3);
  EXPECT_TRUE(
      Contains(bad.Messages(), std::string(" ") + T2ErrorText(kT2ErrGlobalSubr) + " <cid-7>"))
      << bad.Messages();
}

TEST(CFFReader, PostScriptStringGivesFSTypeAndOrigFontType) {
  {
    Reader r(
        MiniCFF("top=[([391], (12, 21))], "
                "strings=['/FSType 8 def /OrigFontType /TrueType def']"));
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->PostScript.ptr, nullptr);
    EXPECT_EQ(r.desc->FSType, 8);
    EXPECT_EQ(r.desc->OrigFontType, 2);
  }
  {
    Reader r(
        MiniCFF("top=[([391], (12, 21))], "
                "strings=['/Extra true def /FSType 4 def /OrigFontType /CID def']"));
    ASSERT_EQ(r.Begin(), 0);
    ASSERT_NE(r.desc->PostScript.ptr, nullptr);
    // Only the two known definitions are cut out. The space before each stays, which makes two at
    // the end.
    EXPECT_STREQ(r.desc->PostScript.ptr, "/Extra true def  ");
    EXPECT_EQ(r.desc->FSType, 4);
    EXPECT_EQ(r.desc->OrigFontType, 1);
  }
  // Code 33 is for FSType: a number beyond 16 bits, a missing number and a missing def. Code 34 is
  // for OrigFontType: a type that is not known and a value after two spaces.
  const std::vector<std::pair<std::string, int32_t>> bad = {
      {"/FSType 70000 def", 33},
      {"/FSType def", 33},
      {"/FSType 8", 33},
      {"/OrigFontType /Type3 def", 34},
      {"/OrigFontType  /OCF def", 34},
  };
  for (const auto& [text, code] : bad) {
    SCOPED_TRACE(text);
    Reader r(MiniCFF("top=[([391], (12, 21))], strings=['" + text + "']"));
    EXPECT_EQ(r.Begin(), code);
  }
}

// An OTTO font around an assembled CFF, with further tables given as Python bytes.
std::string Otto(const std::string& kwargs, const std::string& tables,
                 const std::string& version = "b'OTTO'") {
  return Assemble("data = otto(build(" + kwargs + "), {" + tables + "}, " + version + ")");
}

TEST(CFFReader, SfntWrappersAndTheirFSType) {
  const std::string ps = "top=[([391], (12, 21))], strings=['/FSType 8 def']";
  // fsType is the big-endian word at byte 8 of OS/2, so 0, 4 means 4, against the 8 in the CFF
  // string.
  const std::string os2 = "'OS/2': bytes(8) + bytes([0, 4, 0, 0])";
  {
    Reader r(Otto(ps, os2));
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->FSType, 4);
    // The CFF definition is removed even though its value lost, and as it was the whole string
    // nothing remains.
    EXPECT_EQ(r.desc->PostScript.ptr, nullptr);
    EXPECT_TRUE(Contains(r.Messages(), "two FSTypes (OS/2 value retained, CFF value removed)"));
  }
  {
    Reader r(Otto("", "'OS/2': bytes(9)"));  // too short to hold fsType
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->FSType, -1);
  }
  {
    // In a SING table the value is the word at byte 6, and the table marks the font as holding a
    // single glyph.
    Reader r(Otto("", "'SING': bytes(6) + bytes([0, 8])"));
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->FSType, 8);
    EXPECT_NE(r.desc->flags & kFontDescSingleGlyph, 0u);
  }
  {
    Reader r(Otto("", "'SING': bytes(7)"));
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->FSType, -1);
  }
  {
    // With a name table beside it the SING table no longer counts: neither its FSType nor the
    // single-glyph flag is taken.
    Reader r(Otto("", "'SING': bytes(6) + bytes([0, 8]), 'name': bytes(6)"));
    ASSERT_EQ(r.Begin(), 0);
    EXPECT_EQ(r.desc->FSType, -1);
    EXPECT_EQ(r.desc->flags & kFontDescSingleGlyph, 0u);
  }
  {
    Reader r(Assemble("data = otto(None, {" + os2 + "})"));
    EXPECT_EQ(r.Begin(), 32);
    EXPECT_TRUE(Contains(r.Messages(), "CFF table missing"));
  }
  {
    // An sfnt version of 'true' is not accepted as a wrapper, and the code is the same as for a
    // program of major version 2.
    Reader r(Otto("", os2, "b'true'"));
    EXPECT_EQ(r.Begin(), 28);
  }
  {
    Reader r(std::string("OTT"));  // too short to tell
    EXPECT_EQ(r.Begin(), 31);
  }
  {
    // A bare program at an origin inside a larger source.
    Reader r(std::string(10, 'x') + MiniCFF(ps));
    // The offsets in a Top DICT count from the start of the program, so Begin can succeed only if
    // the origin 10 is added to them.
    ASSERT_EQ(r.Begin(0, 10), 0);
    EXPECT_EQ(r.desc->FSType, 8);
  }
}

TEST(CFFReader, DescriptionValuesAndFontMatrix) {
  // The values differ from the format's defaults, such as BlueFuzz 0 for 1 and BlueShift 2 for 7,
  // so a default cannot pass for a value that was read.
  Reader r(MiniCFF(
      "top=[([391], 0), ([392], 1), ([1], (12, 1)), ([-12.5], (12, 2)), ([-5, -10, 900, 800], 5),"
      " ([0.002, 0.0, 0.0, 0.002, 0, 0], (12, 7)), ([1, 2, 3], 14), ([3], (12, 5))], "
      "strings=['1.0', 'Notice text'], "
      "private=[([-20, 20, 680, 20], 6), ([-250, 10], 7), ([70], 10), ([80], 11), "
      "([70, 20], (12, 12)), ([0.05], (12, 9)), ([2], (12, 10)), ([0], (12, 11)), "
      "([1], (12, 14)), ([1], (12, 17))]"));
  ASSERT_EQ(r.Begin(), 0);
  const FontDesc* d = r.desc;
  EXPECT_STREQ(d->version.ptr, "1.0");
  EXPECT_EQ(d->version.sid, 391);
  EXPECT_STREQ(d->Notice.ptr, "Notice text");
  EXPECT_EQ(d->isFixedPitch, 1);
  EXPECT_EQ(d->ItalicAngle, -12.5f);
  EXPECT_EQ(d->FontBBox[2], 900);
  EXPECT_EQ(d->XUID.cnt, 3);
  EXPECT_EQ(d->XUID.array[2], 3);
  EXPECT_EQ(d->unitsPerEm, 500);
  EXPECT_EQ(d->sourceKind, 2);
  ASSERT_EQ(d->fdCount, 1);
  // A name-keyed font has one FD, filled from the font as a whole: PaintType and FontMatrix were
  // given in the Top DICT, and FontName is the name of the font.
  const FontDictRec& fd = d->fdArray[0];
  EXPECT_STREQ(fd.FontName.ptr, "Test");
  EXPECT_EQ(fd.PaintType, 3);
  EXPECT_EQ(fd.FontMatrix.cnt, 6);
  EXPECT_EQ(fd.FontMatrix.array[0], 0.002f);
  const PrivateDict& p = fd.Private;
  // BlueValues are stored as differences and come out absolute: -20, 20, 680, 20 adds up to -20,
  // 0, 680, 700. OtherBlues and StemSnapH below follow the same rule, -250 + 10 = -240 and 70 + 20
  // = 90.
  EXPECT_EQ(std::vector<float>(p.BlueValues.array, p.BlueValues.array + p.BlueValues.cnt),
            (std::vector<float>{-20, 0, 680, 700}));
  EXPECT_EQ(p.OtherBlues.cnt, 2);
  EXPECT_EQ(p.OtherBlues.array[1], -240);
  EXPECT_EQ(p.StdHW, 70);
  EXPECT_EQ(p.StdVW, 80);
  EXPECT_EQ(p.StemSnapH.array[1], 90);
  EXPECT_EQ(p.BlueScale, 0.05f);
  EXPECT_EQ(p.BlueShift, 2);
  EXPECT_EQ(p.BlueFuzz, 0);
  EXPECT_EQ(p.ForceBold, 1);
  EXPECT_EQ(p.LanguageGroup, 1);

  Reader plain(MiniCFF("top=[([0.001, 0.0, 0.0, 0.001, 0, 0], (12, 7))]"));
  ASSERT_EQ(plain.Begin(), 0);
  EXPECT_EQ(plain.desc->fdArray[0].FontMatrix.cnt, 0) << "the usual matrix is not kept";
  EXPECT_EQ(plain.desc->unitsPerEm, 1000);
}

// Names and codes of every glyph.
std::vector<SeenGlyph> Glyphs(Reader& r) {
  // Skipping each glyph is enough here: name and codes are handed over in Begin, before the
  // charstring would be interpreted, so the charstrings have no part in the result.
  std::vector<SeenGlyph> seen;
  EXPECT_EQ(r.Iterate(&seen, [](int32_t) { return int(kGlyphSkip); }), 0);
  return seen;
}

TEST(CFFReader, CharsetsAndEncodings) {
  // Predefined Expert charset, Expert encoding.
  {
    Reader r(MiniCFF("charstrings=[['endchar']] * 4, charset=1, encoding=1"));
    ASSERT_EQ(r.Begin(), 0);
    const auto g = Glyphs(r);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[1].name, "space");
    EXPECT_EQ(g[2].name, "exclamsmall");
    EXPECT_EQ(g[3].name, "Hungarumlautsmall");
    EXPECT_EQ(g[2].codes, (std::vector<int32_t>{33}));
    EXPECT_EQ(g[0].codes, (std::vector<int32_t>{}));
  }
  // Format 2 ranges stop at the last glyph; format 1 Encoding ranges with a supplement.
  {
    // The charset range starts at SID 34, A, and claims 200 more, but only three glyphs follow
    // .notdef. The Encoding has one range from 65 with one more, for glyphs 1 and 2; the
    // supplement adds code 97 to SID 34, so A ends up with 65 and 97.
    Reader r(
        MiniCFF("charstrings=[['endchar']] * 4, "
                "charset=bytes([2, 0, 34, 0, 200]), "
                "encoding=bytes([0x81, 1, 65, 1, 1, 97, 0, 34])"));
    ASSERT_EQ(r.Begin(), 0);
    const auto g = Glyphs(r);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[1].name, "A");
    EXPECT_EQ(g[3].name, "C");
    EXPECT_EQ(g[1].codes, (std::vector<int32_t>{65, 97}));
    EXPECT_EQ(g[2].codes, (std::vector<int32_t>{66}));
    EXPECT_EQ(g[3].codes, (std::vector<int32_t>{}));
  }
  // Format 0 codes and format 1 ranges stop at the last glyph (the supplement after them is still
  // found); a range running past code 255 gives its later glyphs no code.
  {
    // Four codes are declared for two glyphs, so 67 and 68 go unused but still have to be stepped
    // over to reach the supplement, which adds 70 to SID 35, B.
    Reader r(
        MiniCFF("charstrings=[['endchar']] * 3, charset=bytes([0, 0, 34, 0, 35]), "
                "encoding=bytes([0x80, 4, 65, 66, 67, 68, 1, 70, 0, 35])"));
    ASSERT_EQ(r.Begin(), 0);
    const auto g = Glyphs(r);
    EXPECT_EQ(g[1].codes, (std::vector<int32_t>{65}));
    EXPECT_EQ(g[2].codes, (std::vector<int32_t>{66, 70}));
  }
  {
    // The first range asks for codes 254, 255 and 256. The last one does not exist, yet it uses up
    // glyph 3, so the second range's 32 is not given to that glyph instead.
    Reader r(
        MiniCFF("charstrings=[['endchar']] * 4, charset=bytes([0, 0, 34, 0, 35, 0, 36]), "
                "encoding=bytes([1, 2, 254, 2, 32, 0])"));
    ASSERT_EQ(r.Begin(), 0);
    const auto g = Glyphs(r);
    EXPECT_EQ(g[1].codes, (std::vector<int32_t>{254}));
    EXPECT_EQ(g[2].codes, (std::vector<int32_t>{255}));
    EXPECT_EQ(g[3].codes, (std::vector<int32_t>{}));
  }
  // A code list goes back to the free list at the end of the font; a new font reuses it.
  {
    Reader r(
        MiniCFF("charstrings=[['endchar']] * 2, charset=bytes([0, 0, 34]), "
                "encoding=bytes([0x80, 1, 65, 2, 66, 0, 34, 67, 0, 34])"));
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(r.Begin(), 0);
      const auto g = Glyphs(r);
      EXPECT_EQ(g[1].codes, (std::vector<int32_t>{65, 66, 67}));
      EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
    }
  }
}

// The charset ranges place the letters: SID 150 with 240 more fills glyphs 1 to 241, a second run
// from 150 with 54 more fills 242 to 296, and single entries then put A at 297 and acute at 298.
// The last glyph names its parts by the standard codes 65 and 194, so the lookup has to reach
// glyph indices that do not fit in a byte.
TEST(CFFReader, SeacFindsGlyphsAboveIndex255) {
  // 300 glyphs; A and acute sit at 297 and 298, the accented glyph at 299.
  Reader r(MiniCFF(
      "charstrings=[['endchar']] * 297 + [[100, 0, 'rmoveto', 10, 10, 'rlineto', 'endchar'], "
      "[0, 500, 'rmoveto', 5, 5, 'rlineto', 'endchar'], [0, 0, 65, 194, 'endchar']], "
      "charset=bytes([2, 0, 150, 0, 240, 0, 150, 0, 54, 0, 34, 0, 0, 0, 125, 0, 0, 0, 174, 0, "
      "0])"));
  ASSERT_EQ(r.Begin(kCFFReadFlatten), 0);
  std::vector<SeenGlyph> seen;
  ASSERT_EQ(r.Iterate(&seen), 0) << r.Messages();
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen[297].name, "A");
  EXPECT_EQ(seen[298].name, "acute");
  const auto& calls = seen[299].calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "move 100 0"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "move 0 500"), 1);
}

TEST(CFFReader, ClientDecisionsDuringIteration) {
  // Private operator 20 is defaultWidthX, 500, and 21 is nominalWidthX, 100. Glyph 1 has an extra
  // first operand, so its width is 100 + 120 = 220; glyph 2 has none and gets 500.
  const std::string font = MiniCFF(
      "charstrings=[['endchar'], [120, 10, 20, 'rmoveto', 'endchar'], "
      "[30, 40, 'rmoveto', 'endchar']], charset=bytes([0, 0, 34, 0, 35]), "
      "private=[([-20, 20], 6), ([500], 20), ([100], 21)]");
  struct Decision {
    int decide;
    int32_t code;
    std::vector<std::string> glyph1;  // calls on glyph 1 (absent: not seen or not ended)
    size_t seen;
  };
  // Width-only still delivers the width but no outline, and a skipped glyph gives no calls. Quit
  // and fail stop at glyph 1, so glyph 2 is never seen and the count is 2.
  const std::vector<Decision> decisions = {
      {kGlyphParse, 0, {"width 220", "move 10 20"}, 3},
      {kGlyphWidthOnly, 0, {"width 220"}, 3},
      {kGlyphSkip, 0, {}, 3},
      {kGlyphQuit, 1, {}, 2},
      {kGlyphFail, 2, {}, 2},
  };
  // Iterate takes a plain function pointer, and a lambda with captures does not convert to one, so
  // the answer is passed through a static.
  static int decide;
  for (const Decision& d : decisions) {
    SCOPED_TRACE(d.decide);
    Reader r(font);
    ASSERT_EQ(r.Begin(), 0);
    decide = d.decide;
    std::vector<SeenGlyph> seen;
    EXPECT_EQ(r.Iterate(&seen, [](int32_t gid) { return gid == 1 ? decide : int(kGlyphParse); }),
              d.code);
    ASSERT_EQ(seen.size(), d.seen);
    if (d.code == 0) {
      EXPECT_EQ(seen[1].calls, d.glyph1);
      // The decision holds for one glyph: after a width-only or skipped glyph 1, glyph 2 must be
      // interpreted in full again.
      EXPECT_EQ(seen[2].calls, (std::vector<std::string>{"width 500", "move 30 40"}));
    }
  }
}

TEST(CFFReader, ASecondFontOnTheSameReaderAndFreeAfterFailure) {
  Reader r(MiniCFF("charstrings=[['endchar']] * 2"));
  ASSERT_EQ(r.Begin(), 0);
  EXPECT_EQ(Glyphs(r).size(), 2u);
  EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
  r.source->data = MiniCFF("charstrings=[['endchar']] * 5, names=('Other',)");
  ASSERT_EQ(r.Begin(), 0);
  EXPECT_EQ(Glyphs(r).size(), 5u);
  EXPECT_STREQ(r.desc->fdArray[0].FontName.ptr, "Other");
  // A second begin without an end in between closes the source first.
  ASSERT_EQ(r.Begin(), 0);
  // The font is open from the Begin above, so EndFont has a source to close. It reports the failed
  // close as 5, the code that a missing source stream gets below.
  r.stm.failClose = true;
  EXPECT_EQ(CFFReaderEndFont(r.reader), 5);
  r.stm.failClose = false;

  r.source->data = MiniCFF("header=(2, 0, 4, 4)");
  EXPECT_EQ(r.Begin(), 28);
  std::vector<SeenGlyph> seen;
  EXPECT_EQ(r.Iterate(&seen), 0);
  EXPECT_TRUE(seen.empty()) << "nothing to iterate after a failed begin";

  Reader unreadable{std::string()};
  unreadable.stm.byId.erase(kToolkitStreamCFFSource);
  EXPECT_EQ(unreadable.Begin(), 5);
}

TEST(CFFReader, RefusedMemoryAtEveryStepLeavesNothingBehind) {
  const std::string font = MiniCFF(std::string(kCIDFont) + ", fdselect=bytes([0, 0, 1, 1])");
  bool finished = false;
  // Each round allows one more allocation than the last, so the refusal moves on through the steps
  // of Begin until one round gets by without it. The limit of 200 only ends the loop should Begin
  // not succeed by then, and the check of finished reports that.
  for (int allowed = 0; !finished && allowed < 200; ++allowed) {
    SCOPED_TRACE(allowed);
    Reader r(font);
    if (r.reader == nullptr) continue;
    // Counted from the calls CFFReaderNew has already made, so that the refusal falls into Begin.
    r.mem.refuseAfter = r.mem.calls + allowed;
    const int32_t code = r.Begin();
    // A refused block may give code 4 and no other. That nothing is left behind is checked by the
    // destructor of Reader, which expects zero open allocations at the end of each round.
    EXPECT_TRUE(code == 0 || code == 4) << code;
    finished = code == 0;
  }
  EXPECT_TRUE(finished);
  FakeMemory none;
  none.refuse = true;
  FakeStreams stm;
  EXPECT_EQ(CFFReaderNew(&none.procs, &stm.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES),
            nullptr);
  EXPECT_EQ(CFFReaderNew(&none.procs, &stm.procs, kToolkitCFFReaderVersion + 1, TOOLKIT_TYPE_SIZES),
            nullptr);
  // Reader's destructor calls CFFReaderFree whether or not the reader was made, so null has to be
  // accepted with code 0.
  EXPECT_EQ(CFFReaderFree(nullptr), 0);
}

// fontTools makes the CID-keyed fixture from cairo's CID subset: its first eight glyphs, a second
// FD with LanguageGroup 1 and its own BlueValues, FDSelect format 3 (FDs 0 0 0 0 1 1 1 1).
const char kCIDFixture[] = R"(
import copy, io, sys
from types import SimpleNamespace
from fontTools.cffLib import CFFFontSet, FDSelect, CharStrings
cff = CFFFontSet()
cff.decompile(io.BytesIO(open(sys.argv[1], 'rb').read()), None)
top = cff.topDictIndex[0]
old = top.CharStrings
names = top.charset[:8]
glyphs = {n: old[n] for n in names}
fd1 = copy.deepcopy(top.FDArray[0])
fd1.Private.LanguageGroup = 1
fd1.Private.BlueValues = [-20, 0, 600, 620]
top.FDArray.append(fd1)
for i, n in enumerate(names):
    glyphs[n].private = top.FDArray[0 if i < 4 else 1].Private
top.charset = ['.notdef'] + ['cid%05d' % i for i in range(1, 8)]
select = FDSelect()
select.format = 3
select.gidArray = [0, 0, 0, 0, 1, 1, 1, 1]
top.FDSelect = select
cs = CharStrings(None, top.charset, top.GlobalSubrs, None, top.FDSelect, top.FDArray)
for i, n in enumerate(names):
    cs[top.charset[i]] = glyphs[n]
top.CharStrings = cs
top.CIDCount = 8
out = io.BytesIO()
cff.compile(out, SimpleNamespace(recalcBBoxes=False))
print(out.getvalue().hex())
print(*top.FDArray[0].Private.BlueValues)
)";

TEST(CFFReader, CIDKeyedFixtureFromCairosSubset) {
  lark_testing::TempDir dir;
  const std::vector<std::filesystem::path> programs = real_fonts::CorpusPrograms(dir, {".cidcff"});
  ASSERT_EQ(programs.size(), 1u);
  const std::filesystem::path& cid = programs.front();
  // The script prints two lines: the font in hex and the BlueValues of its first FD. Those come
  // from the corpus font, so the reader is compared with what fontTools found there and not with
  // constants.
  std::istringstream lines(t2_harness::Python(kCIDFixture, {cid.string()}));
  std::string hex, blues;
  std::getline(lines, hex);
  std::getline(lines, blues);
  std::vector<float> firstBlues;
  std::istringstream words(blues);
  for (float v; words >> v;) firstBlues.push_back(v);

  Reader r(cff_harness::Unhex(hex));
  ASSERT_EQ(r.Begin(), 0) << r.Messages();
  ASSERT_EQ(r.desc->fdCount, 2);
  EXPECT_NE(r.desc->flags & kFontDescCID, 0u);
  EXPECT_EQ(r.desc->sourceKind, 3);
  EXPECT_STREQ(r.desc->cid_Registry.ptr, "Adobe");
  const PrivateDict& p0 = r.desc->fdArray[0].Private;
  const PrivateDict& p1 = r.desc->fdArray[1].Private;
  EXPECT_EQ(std::vector<float>(p0.BlueValues.array, p0.BlueValues.array + p0.BlueValues.cnt),
            firstBlues);
  EXPECT_EQ(std::vector<float>(p1.BlueValues.array, p1.BlueValues.array + p1.BlueValues.cnt),
            (std::vector<float>{-20, 0, 600, 620}));
  EXPECT_EQ(p0.LanguageGroup, 0);
  EXPECT_EQ(p1.LanguageGroup, 1);
  std::vector<SeenGlyph> seen;
  ASSERT_EQ(r.Iterate(&seen), 0) << r.Messages();
  ASSERT_EQ(seen.size(), 8u);
  // The script rebuilt the charset so that CID and glyph index agree. FDSelect puts glyphs 0 to 3
  // in FD 0 and 4 to 7 in FD 1, and the language group flag of a glyph follows the LanguageGroup
  // of its FD.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].info.cid, i);
    EXPECT_EQ(seen[i].info.iFD, i < 4 ? 0 : 1);
    EXPECT_NE(seen[i].info.flags & kGlyphByCID, 0);
    EXPECT_EQ((seen[i].info.flags & kGlyphLanguageGroup1) != 0, i >= 4);
  }

  // Flag bit 1 applies the FD's matrix: the default one leaves font units as they were.
  Reader scaled(cff_harness::Unhex(hex));
  ASSERT_EQ(scaled.Begin(kCFFReadCIDMatrix), 0);
  std::vector<SeenGlyph> again;
  ASSERT_EQ(scaled.Iterate(&again), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(again[i].calls, seen[i].calls);
}

TEST(CFFReader, CIDMatrixFlagScalesByTheFontDictMatrix) {
  // FD 0 keeps the usual matrix, FD 1 has 2000 units per em: with flag bit 1, FD 0's glyphs are
  // scaled to 2000 units too.
  const std::string font = MiniCFF(
      "top=[([391, 392, 0], (12, 30))], strings=['Adobe', 'Identity'], private=None, "
      "charstrings=[[100, 10, 20, 'rmoveto', 'endchar']] * 2, charset=bytes([0, 0, 1]), "
      "fdarray=[([], [([-20, 20], 6)], None), "
      "([([0.0005, 0.0, 0.0, 0.0005, 0, 0], (12, 7))], [([-20, 20], 6)], None)], "
      "fdselect=bytes([0, 0, 1])");
  const std::vector<std::string> unscaled = {"width 100", "move 10 20"};
  Reader plain(font);
  ASSERT_EQ(plain.Begin(), 0);
  EXPECT_EQ(plain.desc->unitsPerEm, 2000);
  std::vector<SeenGlyph> seen;
  ASSERT_EQ(plain.Iterate(&seen), 0);
  EXPECT_EQ(seen[0].calls, unscaled);
  EXPECT_EQ(seen[1].calls, unscaled);
  Reader scaled(font);
  ASSERT_EQ(scaled.Begin(kCFFReadCIDMatrix), 0);
  seen.clear();
  ASSERT_EQ(scaled.Iterate(&seen), 0);
  // FD 0 has 1000 units per em, so its factor is 2000 / 1000 = 2, for the width as for the points.
  // FD 1 already has 2000 and keeps its numbers.
  EXPECT_EQ(seen[0].calls, (std::vector<std::string>{"width 200", "move 20 40"}));
  EXPECT_EQ(seen[1].calls, unscaled);
}

// The standard strings are SIDs 0 to 390, which is why the programs above use 391 for their first
// custom string. The charset counts include .notdef. The code lookups go from a SID to its code,
// such as 34, A, to 65, with -1 where there is none.
TEST(CFFReader, StandardData) {
  EXPECT_STREQ(CFFStandardString(0), ".notdef");
  EXPECT_STREQ(CFFStandardString(390), "Semibold");
  EXPECT_EQ(CFFStandardString(391), nullptr);
  EXPECT_EQ(CFFPredefinedCharset(0).count, 229);
  EXPECT_EQ(CFFPredefinedCharset(1).count, 166);
  EXPECT_EQ(CFFPredefinedCharset(2).count, 87);
  EXPECT_EQ(CFFStandardCode(34), 65);
  EXPECT_EQ(CFFExpertCode(229), 33);
  EXPECT_EQ(CFFExpertCode(378), 255);
  EXPECT_EQ(CFFStandardCode(0), -1);
}

}  // namespace
