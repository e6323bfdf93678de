// One glyph of a word into output bytes of the finder's output mode, with the escape forms of
// glyphs without a Unicode value, and the word's flags that its bytes imply.
#include <algorithm>

#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Encodes one glyph into a local buffer, then stores each byte in the word's charInfo together
// with a type, an escape kind, a position and an advance. WXEGlyphEncode first settles the type
// and then picks one encoder: the raw code path for a glyph flagged as having no Unicode value,
// otherwise the path of the finder's output mode. The encoders write only to the buffer, so
// nothing reaches the word until the result is known to fit. The caller's byte count moves on by
// the bytes stored.
constexpr ASInt32 kMaxGlyphBytes = 256;
constexpr ASUns16 kTypeHyphen = 0x20;
constexpr ASUns16 kTypeSoftHyphen = 0x40;
constexpr ASUns16 kTypeUnmapped = 0x1000;
constexpr ASUns32 kClassTatweel = 0x1000000;
constexpr ASInt32 kHostCharSet = 0;  // the host's ANSI character set

struct Bytes {
  ASUns8 data[kMaxGlyphBytes];
  ASInt32 count = 0;
  ASUns16 type = 0;
  ASUns8 escape = 0;
  void Add(ASUns8 b) {
    // Bytes past the 256th are dropped silently, so count never exceeds the array.
    if (count < kMaxGlyphBytes) data[count++] = b;
  }
  // Stands in for a glyph that gave no usable byte; kind is added to the escape bits already set.
  void Space(ASUns8 kind) {
    Add(0x20);
    type |= kTypeUnmapped;
    escape |= kind;
  }
};

// The escape forms: raw codes become bytes that cannot be mistaken for text.
void EncodeRawCode(const WXERunRec* run, ASInt32 index, ASUns32 mode, Bytes& out) {
  const WXEGlyphRec& g = run->glyphs[index];
  out.escape = kWXEEscapeForm;
  out.type |= kTypeUnmapped;
  const ASUns8 low = static_cast<ASUns8>(g.unit);
  if (mode != kWXEOutputUnicode) {
    out.Add(low);
    return;
  }
  switch (g.codeLength) {
    // A glyph of code length 0 adds nothing, and the space fallback in WXEGlyphEncode leaves it
    // empty because that asks for a positive length.
    case 0:
      return;
    case 1:
      if (g.unit != 0) {
        out.Add(0x00);
        out.Add(low);
      } else {
        for (ASUns8 b : {0xDB, 0xC0, 0xDC, 0x00}) out.Add(b);  // U+100000
      }
      return;
    case 2: {
      // U+100000 + H * 256 + N as its surrogate pair; N is the code's second byte.
      const ASUns8 next = index + 1 < run->count ? static_cast<ASUns8>(run->glyphs[index + 1].unit) : 0;
      // For H = 0x41 and N = 0x42 the bytes are DB D0 DD 42, the surrogate pair of U+104142.
      for (ASUns8 b : {ASUns8{0xDB}, static_cast<ASUns8>(0xC0 | (low >> 2)),
                       static_cast<ASUns8>(0xDC | (low & 3)), next})
        out.Add(b);
      return;
    }
    default:
      out.Add(0x00);
      out.Add(0x20);
  }
}

// The letters of a ligature, each through the code the font shows it with.
void EncodeLigature(PDWordFinder f, const WXEFontEncRec* record, ASUns8 code, Bytes& out) {
  const ASInt32 slot = record->ligatureIndex[code];
  // Slots count from 1, so slot 1 reads ligatures[0]; any slot outside 1..16 leaves name null and
  // the loop below does not run.
  const char* name = slot > 0 && slot <= 16 && f->ligatures ? f->ligatures[slot - 1] : nullptr;
  const ASInt32 before = out.count;
  for (const char* c = name; c && *c; ++c) {
    const auto letter = static_cast<ASUns8>(*c);
    // The letter's own code is tried first, then the lowest code that the font maps to the letter.
    ASInt32 found = record->codeToUnicode[letter] == letter ? letter : -1;
    for (ASInt32 k = 0; found < 0 && k < 256; ++k)
      if (record->codeToUnicode[k] == letter) found = k;
    if (found < 0) continue;
    const ASInt16 byte = record->codeToOutput[found];
    if (byte >= 0) out.Add(static_cast<ASUns8>(byte));
  }
  // Letters without an output byte are skipped one by one; the space comes only when none of them
  // gave a byte.
  if (out.count == before) out.Space(kWXEEscapeReplaced);
}

void EncodeMode0(PDWordFinder f, const WXEFontEncRec* record, const WXEGlyphRec& g, Bytes& out) {
  const ASUns16 u = g.unit;
  // Without any output table the low units pass through unchanged and the rest become a space,
  // both marked unmapped.
  if (!record || (!record->codeToOutput && !record->unitToOutput)) {
    out.Add(u < 256 ? static_cast<ASUns8>(u) : 0x20);
    out.type |= kTypeUnmapped;
    out.escape |= kWXEEscapeCopied;
    return;
  }
  if (!record->codeToOutput) {
    if (u >= 256) return out.Space(kWXEEscapeReplaced);
    const ASInt16 v = record->unitToOutput[u];
    if (v >= 0) return out.Add(static_cast<ASUns8>(v));
    out.Add(static_cast<ASUns8>(u));
    out.type |= kTypeUnmapped;
    out.escape |= kWXEEscapeReplaced;
    return;
  }
  if (g.codeLength == 0) return;
  if (g.codeLength >= 2 || g.sourceCode < 0) return out.Space(kWXEEscapeReplaced);
  const auto code = static_cast<ASUns8>(g.sourceCode);
  const ASInt16 v = record->codeToOutput[code];
  // The table holds a byte value, -1 for a ligature to be spelled out, or -2 for no output.
  if (v == -2) return out.Space(kWXEEscapeReplaced);
  if (v == -1) return EncodeLigature(f, record, code, out);
  out.Add(static_cast<ASUns8>(v));
}

void EncodeMode1(const WXEFontEncRec* record, const WXEGlyphRec& g, Bytes& out) {
  ASInt16 v = -2;
  if (record && record->codeToOutput && g.codeLength == 1 && g.sourceCode >= 0)
    v = record->codeToOutput[g.sourceCode & 0xFF];
  else if (record && record->unitToOutput && g.unit < 256)
    v = record->unitToOutput[g.unit];
  if (v >= 0) return out.Add(static_cast<ASUns8>(v));
  // The swap puts the high byte first in memory on a little-endian machine.
  ASUns16 unitBE = static_cast<ASUns16>((g.unit >> 8) | (g.unit << 8));
  char host[4] = {};
  const ASInt32 n = ASUCS2ToHostEncoding(kHostCharSet, &unitBE, 2, host, 2, nullptr);
  // A zero or negative result adds no bytes, which leaves the space fallback of WXEGlyphEncode to
  // act.
  for (ASInt32 i = 0; i < std::min(n, 2); ++i) out.Add(static_cast<ASUns8>(host[i]));
}

}  // namespace

ASInt32 WXEGlyphEncode(const WXEGlyphCursor* cursor, ASInt32* byteCount, PDWordFinder f,
                       PDWordRec* word, ASInt32 capacity) {
  const WXERunRec* run = cursor->run;
  const WXEGlyphRec& g = run->glyphs[cursor->index];
  Bytes out;
  out.type = static_cast<ASUns16>(g.charClass);
  // Units below 256 take their type from the finder's table, which replaces the glyph's class
  // entirely.
  if (!(f->stateFlags & kWXEStateOwnsCharTypeTable) && f->charTypeTable && g.unit < 256)
    out.type = f->charTypeTable[g.unit];
  if ((g.flags & kWXEGlyphLineEndHyphen) && (out.type & kTypeHyphen))
    out.type = static_cast<ASUns16>((out.type & ~kTypeHyphen) | kTypeSoftHyphen);

  if (g.flags & kWXEGlyphNoUnicode)
    EncodeRawCode(run, cursor->index, f->outputMode, out);
  else if (f->outputMode == kWXEOutputUnicode) {
    out.Add(static_cast<ASUns8>(g.unit >> 8));
    out.Add(static_cast<ASUns8>(g.unit));
  } else if (f->outputMode == kWXEOutputHost)
    EncodeMode1(run->fontEncoding, g, out);
  else
    EncodeMode0(f, run->fontEncoding, g, out);
  if (g.codeLength > 0 && out.count == 0) out.Space(kWXEEscapeReplaced);

  const ASInt32 n = std::min(out.count, capacity);
  // This return comes before any write, so the word and the byte count are unchanged when the
  // glyph does not fit.
  if (*byteCount < 0 || *byteCount + n > capacity) return 0;
  // The tatweel bit lies above the 16 bits kept in out.type, so it is read from the glyph's full
  // class.
  const ASUns16 tatweel = (g.charClass & kClassTatweel) ? 0x40 : 0;
  const bool vertical = (run->flags & kWXERunVerticalBaseline) != 0;
  for (ASInt32 i = 0; i < n; ++i) {
    const ASInt32 at = *byteCount + i;
    const bool first = at == 0;
    const ASUns16 t = out.type;
    // Each byte's type is folded into the word's flags, with extra bits for the word's first byte.
    // A type of 0x1010 there gives 0x1, 0x110 and 0x500, together 0x511.
    ASUns16 summary = t & 0x2E;
    if (!(t & 0xE)) summary |= 0x1;
    if (t & 0x10) summary |= first ? 0x110 : 0x10;
    if (t & kTypeSoftHyphen) summary |= 0x8040;
    if (t & kTypeUnmapped) summary |= first ? 0x500 : 0x400;
    word->flags |= summary;
    PDWordCharInfo& info = word->charInfo[at];
    info.type = static_cast<ASUns16>(t | tatweel);
    info.escape = out.escape;
    info.byte = out.data[i];
    info.position = vertical ? g.y : g.x;
    // Only the glyph's first byte carries the advance, raised from 0 to 1 so that it differs from
    // the 0 of the bytes that follow.
    info.advance = i == 0 ? (g.advance ? g.advance : 1) : 0;
  }
  if (out.escape) word->flags2 |= 0x2;
  *byteCount += n;
  return 1;
}
