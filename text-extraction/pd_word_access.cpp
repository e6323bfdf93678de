// The word accessors: what clients read of a word of an acquired list.
#include <algorithm>
#include <cstdint>

#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Reads one word record without changing it, apart from PDWordSetFlags: its bytes and their types,
// where those bytes came from in the page content, and the boxes or quads that cover them. Content
// positions come from per-byte tables when Irregular holds, and otherwise from firstContentOffset
// with W and T as shifts. Geometry is either the word's box followed by a list of piece boxes or,
// under flag 0x1000, a list of quads alone. Some readers treat a null word as empty and others
// raise kASErrBadParm.
constexpr ASInt32 kAllMasked = 0x1000040;

// Needs both the flag and the table, because callers then index contentOffsets and codeLengths by
// output byte.
bool Irregular(const PDWordRec* w) { return (w->flags2 & 0x800) && w->contentOffsets; }
// Shift from output bytes to codes: 1 when a code gave two output bytes, so byte 5 belongs to code
// 5 >> 1 = 2.
ASInt32 W(const PDWordRec* w) { return (w->flags2 & 0x2000) ? 1 : 0; }
// Shift from codes to content bytes: 1 for two-byte codes, so code 2 starts 2 << 1 = 4 bytes after
// the first.
ASInt32 T(const PDWordRec* w) { return (w->flags2 & 0x1000) ? 1 : 0; }

// A box as a quad by the word's vertical and reversed flags.
void BoxToQuad(const PDWordRec* w, const ASFixedRect& b, ASFixedQuad* q) {
  // The corners are reordered to follow the text: vertical text starts at the bottom of the box
  // and runs up, and each reversed case is its plain case turned by half a circle. Exactly one of
  // the four assignments runs.
  const bool vertical = (w->flags & 0x2000) != 0, reversed = (w->flags2 & 0x4) != 0;
  const ASFixedPoint lt{b.left, b.top}, rt{b.right, b.top}, lb{b.left, b.bottom},
      rb{b.right, b.bottom};
  if (!vertical && !reversed) *q = {lt, rt, lb, rb};
  if (!vertical && reversed) *q = {rb, lb, rt, lt};
  if (vertical && !reversed) *q = {lb, lt, rb, rt};
  if (vertical && reversed) *q = {rt, rb, lt, lb};
}

// Null when the list ends before node k, which callers use as their range test. A negative k would
// give the head, so they reject it first.
const WXEPieceNode* Node(const PDWordRec* w, ASInt32 k) {
  const WXEPieceNode* n = w->pieces;
  while (n && k-- > 0) n = n->next;
  return n;
}
ASInt32 NodeCount(const PDWordRec* w) {
  ASInt32 n = 0;
  for (const WXEPieceNode* p = w->pieces; p; p = p->next) ++n;
  return n;
}

// Two zero bytes end UTF-16 text as well as 8-bit text; each is written only where it fits.
void Terminate(char* buffer, ASInt32 size, ASInt32 at) {
  if (at < size) buffer[at] = 0;
  if (at + 1 < size) buffer[at + 1] = 0;
}

}  // namespace

ASUns8 PDWordGetLength(PDWord w) { return w ? w->length : 0; }

ASInt32 PDWordGetText(PDWord w, char* buffer, ASInt32 size) {
  if (!w || !buffer) ASRaise(kASErrBadParm);
  const ASInt32 n = std::max(0, std::min<ASInt32>(w->length, size));
  for (ASInt32 i = 0; i < n; ++i) buffer[i] = static_cast<char>(w->charInfo[i].byte);
  Terminate(buffer, size, n);
  // Five bytes with size 10 answer 6; with size 5 no terminator fits and the answer is 5.
  return n < size ? n + 1 : n;
}

ASUns16 PDWordGetFlags(PDWord w) { return w ? w->flags : 0; }
ASUns16 PDWordGetFlags2(PDWord w) { return w ? w->flags2 : 0; }
void PDWordSetFlags(PDWord w, ASUns16 flags) {
  if (w) w->flags = flags;
}
ASInt8 PDWordGetExtraCount(PDWord w) { return w ? w->extraCount : 0; }
ASUns16 PDWordHasQuadList(PDWord w) { return w ? w->flags & 0x1000 : 0; }

namespace {
// Entries of out past the word's length are left as they were, and a negative count copies
// nothing.
template <class T, class Field>
void CopyEntries(PDWord w, T* out, ASInt32 count, Field field) {
  if (!w || !out || !w->charInfo) return;
  const ASInt32 n = std::min<ASInt32>(count, w->length);
  for (ASInt32 i = 0; i < n; ++i) out[i] = static_cast<T>(field(w->charInfo[i]));
}
}  // namespace

void PDWordGetCharTypes(PDWord w, ASUns16* types, ASInt32 count) {
  CopyEntries(w, types, count, [](const PDWordCharInfo& c) { return c.type; });
}
void PDWordGetEscapeBytes(PDWord w, ASUns8* kinds, ASInt32 count) {
  CopyEntries(w, kinds, count, [](const PDWordCharInfo& c) { return c.escape; });
}
void PDWordGetEscapeKinds(PDWord w, ASUns32* kinds, ASInt32 count) {
  // Raised here because CopyEntries would return silently.
  if (!w || !kinds) ASRaise(kASErrBadParm);
  CopyEntries(w, kinds, count, [](const PDWordCharInfo& c) { return c.escape; });
}

// The answer describes the whole word: index is tested for its sign but selects nothing.
void PDWordGetStructInfo(PDWord w, ASInt32 index, PDWordStructPair* pair) {
  if (index < 0) ASRaise(kASErrBadParm);
  if (!pair) return;
  *pair = w ? PDWordStructPair{w->structTag, (w->flags2 & 0x4000) ? 1 : 0}
            : PDWordStructPair{-1, 0};
}

void PDWordToText(PDWord w, ASInt32 mask, ASText text) {
  if (!w || !text) ASRaise(kASErrBadParm);
  char bytes[256 + 2];
  const ASInt32 n = PDWordGetUnmaskedText(w, bytes, 256 + 2, mask);
  // Flag 0x8 marks bytes that are already big-endian UTF-16; other words hold host-encoded text.
  if (w->flags2 & 0x8)
    ASTextSetSizedUnicode(text, bytes, n, kUTF16BigEndian);
  else
    ASTextSetSizedEncoded(text, bytes, n, CoreGetHostEncoding());
}

ASUns16 PDWordGetFlagWord(PDWord w, ASInt32 selector) {
  if (!w) ASRaise(kASErrBadParm);
  switch (selector) {
    case 0:
      return w->flags;
    case 1:
      return w->flags2;
    case 2:
      return w->flags3;
    default:
      return 0;
  }
}

ASUns16 PDWordGetContentOffset(PDWord w) { return w ? w->firstContentOffset : 0; }

ASUns16 PDWordGetNumQuads(PDWord w) {
  if (!w) return 0;
  // In a quad word the nodes are the whole geometry. Otherwise the word's box comes first, so two
  // nodes make three quads.
  if (w->flags & 0x1000) return static_cast<ASUns16>(NodeCount(w));
  return static_cast<ASUns16>(NodeCount(w) + 1);
}

ASUns16 PDWordGetNthQuad(PDWord w, ASInt16 k, ASFixedQuad* q) {
  if (!w || !q || k < 0) return false;
  if (w->flags & 0x1000) {
    const WXEPieceNode* n = Node(w, k);
    if (!n) return false;
    *q = n->quad;
    return true;
  }
  if (k == 0) {
    BoxToQuad(w, w->box, q);
    return true;
  }
  // Index 0 was the word's own box, so piece k sits at node k - 1.
  const WXEPieceNode* n = Node(w, k - 1);
  if (!n) return false;
  BoxToQuad(w, n->box, q);
  return true;
}

ASUns16 PDWordGetNumBoxes(PDWord w) {
  if (!w || (w->flags & 0x1000)) return 0;
  return static_cast<ASUns16>(NodeCount(w) + 1);
}

ASUns16 PDWordGetNthBox(PDWord w, ASInt16 k, ASFixedRect* box) {
  if (!w || !box || k < 0 || (w->flags & 0x1000)) return false;
  if (k == 0) {
    *box = w->box;
    return true;
  }
  const WXEPieceNode* n = Node(w, k - 1);
  if (!n) return false;
  *box = n->box;
  return true;
}

ASUns8 PDWordCountUnmasked(PDWord w, ASInt32 mask) {
  if (!w || !w->charInfo) return 0;
  if (mask == 0) return w->length;
  if (mask == -1) mask = kAllMasked;
  ASInt32 n = w->length;
  for (ASInt32 i = 0; i < w->length; ++i)
    if (w->charInfo[i].type & mask) --n;
  return static_cast<ASUns8>(n);
}

ASUns8 PDWordGetUnmaskedText(PDWord w, char* buffer, ASInt32 size, ASInt32 mask) {
  // Without a usable buffer the call only measures, giving the number of bytes that would pass the
  // mask.
  if (!buffer || size < 1) return PDWordCountUnmasked(w, mask);
  if (!w || !w->charInfo) {
    buffer[0] = 0;
    return 0;
  }
  if (mask == -1) mask = kAllMasked;
  ASInt32 n = 0;
  for (ASInt32 i = 0; i < w->length && n < size; ++i)
    if (!(w->charInfo[i].type & mask)) buffer[n++] = static_cast<char>(w->charInfo[i].byte);
  Terminate(buffer, size, n);
  return static_cast<ASUns8>(n);
}

ASUns16 PDWordGetCharContentOffset(PDWord w, ASInt32 i, ASInt32* byteCount, ASInt32* codeLength) {
  if (!w) ASRaise(kASErrBadParm);
  ASInt32 count = 0, length = 0, offset = w->firstContentOffset;
  // Without flag 0x10 bytes have no content position of their own: the offset is the word's first,
  // and the count runs to the word's end, so byte 2 of 5 gives 3.
  if (!(w->flags2 & 0x10)) {
    count = w->length - i;
    length = 1;
  } else if (i < 0 || i >= w->length) {
    length = 0;
  } else if (Irregular(w)) {
    offset = w->contentOffsets[i];
    length = w->codeLengths[i];
    count = 1;
    // A code length of 0 marks a byte that continues the code before it: lengths 1, 0, 0, 2 give a
    // count of 3 at byte 0.
    for (ASInt32 k = i + 1; k < w->length && w->codeLengths[k] == 0; ++k) ++count;
  } else {
    // With both shifts 1 and a first offset of 100, byte 5 gives 100 + ((5 >> 1) << 1) = 104.
    offset = w->firstContentOffset + ((i >> W(w)) << T(w));
    length = (W(w) && (i & 1)) ? 0 : T(w) + 1;
    count = W(w) + 1;
  }
  if (byteCount) *byteCount = count;
  if (codeLength) *codeLength = length;
  return static_cast<ASUns16>(offset);
}

ASInt32 PDWordGetNumCodes(PDWord w) {
  if (!w) ASRaise(kASErrBadParm);
  if (!(w->flags2 & 0x10)) return 1;
  if (Irregular(w)) {
    ASInt32 n = 0;
    for (ASInt32 i = 0; i < w->length; ++i)
      if (w->codeLengths[i]) ++n;
    return n;
  }
  return w->length >> W(w);
}

ASInt32 PDWordGetCodeStart(PDWord w, ASInt32 code) {
  if (!w) ASRaise(kASErrBadParm);
  if (!(w->flags2 & 0x10) || code <= 0) return 0;
  if (Irregular(w)) {
    // Counts only bytes that start a code: with lengths 1, 0, 2, code 1 starts at byte 2. A code
    // past the end gives 0.
    for (ASInt32 i = 0, seen = 0; i < w->length; ++i)
      if (w->codeLengths[i] && seen++ == code) return i;
    return 0;
  }
  const ASInt32 at = code << W(w);
  return at < w->length ? at : 0;
}

void PDWordGetContentRange(PDWord w, ASInt32* first, ASInt32* last) {
  if (!w || !first || !last) ASRaise(kASErrBadParm);
  // Both ends are inclusive: six output bytes with both shifts 1 and first offset 100 give
  // 100..105. An empty word is treated as having one byte, which keeps the shifted value from
  // being negative.
  if (!Irregular(w)) {
    *first = w->firstContentOffset;
    *last = w->firstContentOffset + T(w) + (((std::max<ASInt32>(w->length, 1) - 1) >> W(w)) << T(w));
    return;
  }
  *first = 0xFFFF;
  *last = 0;
  // The table need not ascend, so each entry is looked at. An empty word keeps the inverted range
  // 0xFFFF..0.
  for (ASInt32 i = 0; i < w->length; ++i) {
    *first = std::min<ASInt32>(*first, w->contentOffsets[i]);
    *last = std::max<ASInt32>(*last, w->contentOffsets[i] + w->codeLengths[i] - 1);
  }
}

ASUns16 PDWordCoversContent(PDWord w, ASInt32 a, ASInt32 b) {
  if (!w) return false;
  if (!Irregular(w)) {
    ASInt32 first = 0, last = 0;
    PDWordGetContentRange(w, &first, &last);
    return b >= first && a <= last;
  }
  // Tested byte by byte because the codes may have gaps: one-byte codes at 10 and 50 do not cover
  // offset 30, though it lies within their range.
  for (ASInt32 i = 0; i < w->length; ++i)
    if (w->contentOffsets[i] <= b && a < w->contentOffsets[i] + w->codeLengths[i]) return true;
  return false;
}
ASUns16 PDWordCoversOffset(PDWord w, ASInt32 offset) { return PDWordCoversContent(w, offset, offset); }

ASUns16 PDWordGetCharQuad(PDWord w, ASInt32 i, ASFixedQuad* quad) {
  if (!w) ASRaise(kASErrBadParm);
  if (i < 0 || i >= w->length || !w->charInfo) return false;
  // Here single characters have no geometry, so byte 0 takes the first quad and later bytes the
  // last. The scratch quad lets the call answer when the caller passes none.
  if (!(w->flags2 & 0x10)) {
    ASFixedQuad scratch;
    const ASInt32 pieces = PDWordGetNumQuads(w);
    return PDWordGetNthQuad(w, static_cast<ASInt16>(i > 0 && pieces > 0 ? pieces - 1 : 0),
                            quad ? quad : &scratch);
  }
  // A zero advance marks a byte that continues the glyph before it.
  const bool starts = w->charInfo[i].advance != 0;
  if (!quad) return starts;
  // A quad word keeps one quad per character already.
  if (w->flags & 0x1000) {
    const WXEPieceNode* found = w->pieces;
    // Relies on nodes in ascending charIndex order: the last one at or before i wins.
    for (const WXEPieceNode* n = w->pieces; n && n->charIndex <= i; n = n->next) found = n;
    if (found) {
      *quad = found->quad;
      return starts;
    }
  }
  ASFixedRect box = w->box;
  // The piece holding the byte supplies the extent across the line; the extent along it is
  // replaced below.
  for (const WXEPieceNode* n = w->pieces; n && n->charIndex <= i; n = n->next) box = n->box;
  // Steps back to the byte that starts the glyph: with advances 5, 0, 3, byte 1 uses the place of
  // byte 0.
  ASInt32 k = i;
  while (k > 0 && w->charInfo[k].advance == 0) --k;
  const ASFixed p = w->charInfo[k].position, a = w->charInfo[k].advance;
  // Places at the ends of the fixed range (extreme matrices) saturate instead of wrapping.
  const auto along = [p, a](int sign) {
    return static_cast<ASFixed>(
        std::clamp<int64_t>(int64_t{p} + sign * int64_t{a}, INT32_MIN, INT32_MAX));
  };
  // The position is the edge where the glyph starts. For position 100 and advance 20, plain
  // horizontal text spans 100..120 and reversed text 80..100.
  const bool reversed = (w->flags2 & 0x4) != 0;
  if (w->flags & 0x2000) {
    if (reversed) {
      box.top = p;
      box.bottom = along(-1);
    } else {
      box.bottom = p;
      box.top = along(1);
    }
  } else if (reversed) {
    box.right = p;
    box.left = along(-1);
  } else {
    box.left = p;
    box.right = along(1);
  }
  BoxToQuad(w, box, quad);
  return starts;
}

// The same bit value, 0x8000, is read from flags2 here and from flags in PDWordEndsWithBreak.
ASBool PDWordEndsLine(PDWord w) { return w && (w->flags2 & 0x8000); }
ASBool PDWordEndsWithBreak(PDWord w) { return w && (w->flags & 0x8000); }

ASUns16 PDWordGetNumber(PDWordFinder f, PDWord w) {
  if (!f || !w) ASRaise(kASErrBadParm);
  return w->wordNumber;
}
