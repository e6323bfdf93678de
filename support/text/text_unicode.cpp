// Decoding and encoding the Unicode formats of text objects.
#include <cstring>

#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

// Turns text of five Unicode formats into UTF-16 and back, one code point at a time.
// ASUniDecodeStep picks the decoder for a format; it advances the caller's cursor and reports a
// character, a malformed piece or the end, and the code point is written only for a character.
// ASUniToUTF16 runs these steps twice, first to size its buffer and then to fill it, while
// ASUniFromUTF16 allocates for the worst case and runs them once. Both loops drop malformed pieces
// without putting anything in their place.
bool IsSurrogate(ASUns32 v) { return v >= 0xD800 && v <= 0xDFFF; }

// A zero byte ends the text and is consumed here, whereas the UTF-16 and UTF-32 decoders leave the
// cursor on their zero unit.
ASUniStep DecodeUTF8(ASUniCursor& c, ASUns32* cp) {
  if (c.remain == 0) return ASUniStep::kEnd;
  const ASUns8 lead = c.p[0];
  if (lead == 0) {
    ++c.p;
    --c.remain;
    return ASUniStep::kEnd;
  }
  if (lead < 0x80) {
    *cp = lead;
    ++c.p;
    --c.remain;
    return ASUniStep::kChar;
  }
  int extra;
  ASUns32 v, min;
  // min is the smallest value that needs this length, so longer spellings are refused: C0 80 gives
  // v = 0, below 0x80. A good example is E2 82 AC: v goes 0x02, 0x82, 0x20AC.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, v = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, v = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, v = lead & 0x07, min = 0x10000;
  } else {
    ++c.p;
    --c.remain;
    return ASUniStep::kInvalid;
  }
  for (int k = 1; k <= extra; ++k) {
    // A byte past the end counts as 0, which is no continuation byte.
    const ASUns8 b = static_cast<ASSize>(k) < c.remain ? c.p[k] : 0;
    if ((b & 0xC0) != 0x80) {
      // Skips only the bytes before the offending one, which may start a character itself: E2 41
      // yields one invalid step, then 'A'. In a cut-off sequence k equals remain, so the cursor
      // lands exactly on the end.
      c.p += k;
      c.remain -= k;
      return ASUniStep::kInvalid;
    }
    v = (v << 6) | (b & 0x3F);
  }
  c.p += extra + 1;
  c.remain -= extra + 1;
  // Tested after the cursor has moved, so a complete but forbidden sequence counts as one invalid
  // step.
  if (v < min || IsSurrogate(v) || v > 0x10FFFF) return ASUniStep::kInvalid;
  *cp = v;
  return ASUniStep::kChar;
}

ASUns16 Unit16(const ASUns8* p, bool bigEndian) {
  ASUns16 u;
  // Copied rather than read through a cast pointer, as text bytes need not be aligned.
  std::memcpy(&u, p, 2);
  return bigEndian ? ASBEToHost16(u) : u;
}

ASUniStep DecodeUTF16(ASUniCursor& c, ASUns32* cp, bool bigEndian) {
  if (c.remain < 2) return ASUniStep::kEnd;
  const ASUns16 u = Unit16(c.p, bigEndian);
  if (u == 0) return ASUniStep::kEnd;
  // A pair such as D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600. Without a low surrogate
  // behind it, the high one alone is skipped as invalid and the next unit is decoded on its own.
  if (u >= 0xD800 && u <= 0xDBFF && c.remain >= 4) {
    const ASUns16 low = Unit16(c.p + 2, bigEndian);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *cp = ((u - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
      c.p += 4;
      c.remain -= 4;
      return ASUniStep::kChar;
    }
  }
  c.p += 2;
  c.remain -= 2;
  if (IsSurrogate(u)) return ASUniStep::kInvalid;
  *cp = u;
  return ASUniStep::kChar;
}

ASUniStep DecodeUTF32(ASUniCursor& c, ASUns32* cp, bool bigEndian) {
  // One to three leftover bytes make no unit and end the text.
  if (c.remain < 4) return ASUniStep::kEnd;
  ASUns32 v;
  std::memcpy(&v, c.p, 4);
  if (bigEndian) v = ASHostToBE32(v);
  if (v == 0) return ASUniStep::kEnd;
  c.p += 4;
  c.remain -= 4;
  if (IsSurrogate(v) || v > 0x10FFFF) return ASUniStep::kInvalid;
  *cp = v;
  return ASUniStep::kChar;
}

}  // namespace

ASUniStep ASUniDecodeStep(ASInt32 format, ASUniCursor& c, ASUns32* cp) {
  switch (format) {
    case kUTF16BigEndian:
      return DecodeUTF16(c, cp, true);
    case kUTF16HostEndian:
      return DecodeUTF16(c, cp, false);
    case kUTF8:
      return DecodeUTF8(c, cp);
    case kUTF32BigEndian:
      return DecodeUTF32(c, cp, true);
    case kUTF32HostEndian:
      return DecodeUTF32(c, cp, false);
    default:
      // An unknown format reads as empty text, so ASUniToUTF16 returns just a terminator for it.
      return ASUniStep::kEnd;
  }
}

ASUns16* ASUniToUTF16(const void* data, ASSize byteLength, ASInt32 format) {
  const ASUns8* bytes = static_cast<const ASUns8*>(data);
  if (!bytes) byteLength = 0;
  ASSize units = 0;
  ASUns32 cp = 0;
  ASUniStep step;
  ASUniCursor c{bytes, byteLength};
  while ((step = ASUniDecodeStep(format, c, &cp)) != ASUniStep::kEnd)
    if (step == ASUniStep::kChar) units += cp > 0xFFFF ? 2 : 1;
  // A text keeps its length in bytes in 32 bits (UTF-8 input of over 1 GiB could pass that).
  if (units > 0x3FFFFFFE) ASRaise(kASErrNoMemory);
  // At the limit, 0x3FFFFFFE units and the terminator take 0x7FFFFFFE bytes, still within a signed
  // 32-bit length.
  auto* out = static_cast<ASUns16*>(ASCallocOrRaise(units + 1, sizeof(ASUns16)));
  ASSize at = 0;
  // Starts again from the same bytes; the second pass must take the same steps as the first, or
  // the writes would not match the counted units.
  c = {bytes, byteLength};
  while ((step = ASUniDecodeStep(format, c, &cp)) != ASUniStep::kEnd) {
    if (step != ASUniStep::kChar) continue;
    if (cp > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600, giving D83D and DE00. The subtraction leaves the low ten
      // bits alone, so the next line can take them from cp directly.
      out[at++] = static_cast<ASUns16>(0xD800 | ((cp - 0x10000) >> 10));
      out[at++] = static_cast<ASUns16>(0xDC00 | (cp & 0x3FF));
    } else {
      out[at++] = static_cast<ASUns16>(cp);
    }
  }
  out[at] = 0;
  return out;
}

void* ASUniFromUTF16(const ASUns16* units, ASSize count, ASInt32 format) {
  const ASSize bytes = count * 2;
  if (format == kUTF16BigEndian || format == kUTF16HostEndian) {
    auto* out = static_cast<ASUns16*>(ASMallocOrRaise(bytes + 2));
    // UTF-16 output copies all count units, lone surrogates and zeros included; the other formats
    // stop at the first zero unit and drop lone surrogates.
    for (ASSize i = 0; i < count; ++i)
      out[i] = format == kUTF16BigEndian ? ASHostToBE16(units[i]) : units[i];
    out[count] = 0;
    return out;
  }
  if (format != kUTF8 && format != kUTF32BigEndian && format != kUTF32HostEndian) return nullptr;
  // At most 3 UTF-8 bytes per unit (a pair gives 4 for 2 units), 4 per code point in UTF-32.
  const ASSize size = format == kUTF8 ? count * 3 + 1 : count * 4 + 4;
  auto* out = static_cast<ASUns8*>(ASMallocOrRaise(size));
  ASSize at = 0;
  ASUniCursor c{reinterpret_cast<const ASUns8*>(units), bytes};
  ASUns32 cp = 0;
  ASUniStep step;
  while ((step = ASUniDecodeStep(kUTF16HostEndian, c, &cp)) != ASUniStep::kEnd) {
    if (step != ASUniStep::kChar) continue;
    if (format == kUTF8) {
      if (cp < 0x80) {
        out[at++] = static_cast<ASUns8>(cp);
      } else if (cp < 0x800) {
        out[at++] = static_cast<ASUns8>(0xC0 | (cp >> 6));
        out[at++] = static_cast<ASUns8>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out[at++] = static_cast<ASUns8>(0xE0 | (cp >> 12));
        out[at++] = static_cast<ASUns8>(0x80 | ((cp >> 6) & 0x3F));
        out[at++] = static_cast<ASUns8>(0x80 | (cp & 0x3F));
      } else {
        out[at++] = static_cast<ASUns8>(0xF0 | (cp >> 18));
        out[at++] = static_cast<ASUns8>(0x80 | ((cp >> 12) & 0x3F));
        out[at++] = static_cast<ASUns8>(0x80 | ((cp >> 6) & 0x3F));
        out[at++] = static_cast<ASUns8>(0x80 | (cp & 0x3F));
      }
    } else {
      const ASUns32 w = format == kUTF32BigEndian ? ASHostToBE32(cp) : cp;
      std::memcpy(out + at, &w, 4);
      at += 4;
    }
  }
  if (format == kUTF8) {
    out[at] = 0;
  } else {
    // The four spare bytes in size hold this terminator even when every unit became its own code
    // point.
    std::memset(out + at, 0, 4);
  }
  return out;
}
