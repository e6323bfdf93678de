// Glyphs into output bytes: the escape forms of raw codes in Unicode output, a simple font's
// codes through a caller's 8-bit vector (ligatures as their letters, accents dropped, synonyms),
// and the word flags and character entries the bytes leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

// A word's bytes and their entries, written glyph after glyph.
struct Written {
  std::vector<ASUns8> bytes;
  std::vector<PDWordCharInfo> infos;
  // After Encode returns, charInfo still points to that function's shared static array, which the
  // next call overwrites; use infos for entries that must last.
  PDWordRec word{};
};

// Writes the glyphs of a run one after another, with count carrying the write position from glyph
// to glyph. The entries are copied out because the array is shared between calls. A capacity above
// 64 would overrun it.
Written Encode(PDWordFinder f, WXERunRec* run, ASInt32 capacity = 64) {
  Written w;
  static PDWordCharInfo infos[64];
  w.word.charInfo = infos;
  ASInt32 count = 0;
  for (ASInt32 i = 0; i < run->count; ++i) {
    // A new cursor for each index, so every glyph is offered in turn, including the trailing
    // glyphs of a code of several bytes.
    WXEGlyphCursor cursor{run, i};
    if (!WXEGlyphEncode(&cursor, &count, f, &w.word, capacity)) break;
  }
  for (ASInt32 i = 0; i < count; ++i) {
    w.bytes.push_back(infos[i].byte);
    w.infos.push_back(infos[i]);
  }
  return w;
}

// Builds a glyph with a fixed x, which must reappear as the position of its entries. The source
// stays -2 for glyphs that are not a whole one-byte code.
WXEGlyphRec Glyph(ASUns16 unit, ASUns8 codeLength, ASUns16 flags, ASInt16 source = -2) {
  WXEGlyphRec g{};
  g.unit = unit;
  g.codeLength = codeLength;
  g.flags = flags;
  g.sourceCode = source;
  g.x = 0x50000;
  return g;
}

TEST_F(FinderTest, RawCodesTakeTheirEscapeFormsInUnicodeOutput) {
  PDWordFinder f = New(nullptr, 4);
  f->outputMode = kWXEOutputUnicode;
  // The bytes are big-endian UTF-16. Raw 0x41 is written as that unit, but raw 0 becomes DBC0
  // DC00, which is U+100000. The two-byte code 81 40 becomes DBE0 DD40, which is U+108140, or
  // 0x100000 + 0x8140. Its second glyph, of length 0, adds no bytes. A three-byte code leaves one
  // space, and a glyph without flag 0x40 writes its unit whatever its source code.
  const struct {
    std::vector<WXEGlyphRec> glyphs;
    std::vector<ASUns8> bytes;
  } cases[] = {
      {{Glyph(0x41, 1, 0x40, 0x41)}, {0x00, 0x41}},
      {{Glyph(0x00, 1, 0x40, 0x00)}, {0xDB, 0xC0, 0xDC, 0x00}},
      {{Glyph(0x81, 2, 0x40), Glyph(0x40, 0, 0x40)}, {0xDB, 0xE0, 0xDD, 0x40}},
      {{Glyph(0x01, 3, 0x40), Glyph(0x02, 0, 0x40), Glyph(0x03, 0, 0x40)}, {0x00, 0x20}},
      {{Glyph(0x20AC, 1, 0, 0x80)}, {0x20, 0xAC}},
  };
  for (const auto& c : cases) {
    std::vector<WXEGlyphRec> glyphs = c.glyphs;
    WXERunRec run{};
    run.glyphs = glyphs.data();
    run.count = static_cast<ASInt32>(glyphs.size());
    const Written w = Encode(f, &run);
    EXPECT_EQ(w.bytes, c.bytes) << glyphs.size();
    // The glyphs of a case agree on flag 0x40, so the first one decides what all its entries and
    // the word's flags must show.
    const bool raw = glyphs[0].flags & 0x40;
    for (const PDWordCharInfo& info : w.infos) {
      EXPECT_EQ(info.escape, raw ? 5 : 0);
      EXPECT_EQ((info.type & 0x1000) != 0, raw);
    }
    EXPECT_EQ((w.word.flags2 & 0x2) != 0, raw);
    EXPECT_EQ(w.infos[0].advance, 1) << "a zero advance is stored as 1";
    EXPECT_EQ(w.infos[0].position, 0x50000);
  }
}

TEST_F(FinderTest, ASimpleFontsCodesReachACallersVectorThroughLigaturesAccentsAndSynonyms) {
  // The output vector holds only the names of 32 to 126, with 0x27 "quotesingle".
  static const char* out[256] = {};
  // Holds the one-letter names for as long as the static vector points into them.
  static std::string own[95];
  const char* const punctuation[] = {"space", "exclam", "quotedbl", "numbersign", "dollar",
                                     "percent", "ampersand", "quotesingle"};
  for (int c = 32; c < 40; ++c) out[c] = punctuation[c - 32];
  for (int c = 'a'; c <= 'z'; ++c) own[c - 32] = std::string(1, static_cast<char>(c));
  for (int c = 'A'; c <= 'Z'; ++c) own[c - 32] = std::string(1, static_cast<char>(c));
  // The six codes between Z and a have empty strings and stay null, as do 40 to 64, which nothing
  // fills.
  for (int c = 'A'; c <= 'z'; ++c)
    if (!own[c - 32].empty()) out[c] = own[c - 32].c_str();
  PDWordFinder f = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              f = PDWordFinderNew(nullptr, TestCharTypes(), out, nullptr, 4, 0, nullptr);
            }),
            0u);
  finders_.push_back(f);
  // The font's encoding: f, i, the fi ligature, Aacute and quoteright.
  const char* font[256] = {};
  font[0x66] = "f";
  font[0x69] = "i";
  font[0xAE] = "fi";
  font[0xC1] = "Aacute";
  font[0x92] = "quoteright";
  font[0x93] = "Euro";
  auto* record = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  WXEFontEncAdd(f, record);
  ASSERT_EQ(RaisedBy([&] { WXEFontEncFillSimple(f, record, font); }), 0u);
  EXPECT_EQ(record->codeToUnicode[0x66], 0x66);
  EXPECT_EQ(record->codeToUnicode[0xC1], 0xC1);
  EXPECT_EQ(record->codeToUnicode[0xAE], -1);
  EXPECT_EQ(record->ligatureIndex[0xAE], 1) << "fi leads the default ligature list";
  // fi is written as its two letters. Aacute is not in the vector and loses its accent to become A
  // (0x41), and quoteright is replaced by its synonym quotesingle (0x27). Euro has no such way
  // out, so a space is written and the entry's escape is 2.
  const struct {
    ASUns8 code;
    ASUns16 unit;
    std::vector<ASUns8> bytes;
    ASUns8 escape;
  } cases[] = {
      {0xAE, 0xFB01, {0x66, 0x69}, 0},
      {0xC1, 0xC1, {0x41}, 0},
      {0x92, 0x2019, {0x27}, 0},
      {0x93, 0x20AC, {0x20}, 2},
  };
  for (const auto& c : cases) {
    WXEGlyphRec glyph = Glyph(c.unit, 1, 0, static_cast<ASInt16>(c.code));
    glyph.charClass = 0x2;
    WXERunRec run{};
    run.glyphs = &glyph;
    run.count = 1;
    run.fontEncoding = record;
    const Written w = Encode(f, &run);
    EXPECT_EQ(w.bytes, c.bytes) << std::hex << int(c.code);
    ASSERT_FALSE(w.infos.empty());
    EXPECT_EQ(w.infos[0].escape, c.escape);
  }
  // Bytes that do not fit behind those already in the word leave the glyph out.
  WXEGlyphRec glyphs[2] = {Glyph(0xC1, 1, 0, 0xC1), Glyph(0xFB01, 1, 0, 0xAE)};
  WXERunRec run{};
  run.glyphs = glyphs;
  run.count = 2;
  run.fontEncoding = record;
  // The A takes one byte and the ligature needs two. With room for 2 the ligature is dropped
  // whole, not cut to its f; with room for 3 it fits exactly.
  EXPECT_EQ(Encode(f, &run, 2).bytes, std::vector<ASUns8>{0x41});
  EXPECT_EQ(Encode(f, &run, 3).bytes, (std::vector<ASUns8>{0x41, 0x66, 0x69}));
}

}  // namespace
}  // namespace finder_test
