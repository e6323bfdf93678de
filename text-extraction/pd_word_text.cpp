// Word text helpers: a word's clean text, spaces put between words that punctuation joins, and
// punctuation stripped from the edges of words. In a host encoding of two-byte characters those
// characters are copied whole and count as word characters.
#include <cstring>

#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Trims, spaces and strips text by the 16-bit type of each character. PDWordGetCleanText uses the
// types stored with a word, while the two PDText functions look bytes up through Types, in the
// caller's table or in a default one loaded for the call. On multi-byte hosts those two recognise
// the host's own characters before they use a byte's type. PDWordGetNthBoxUpright stands apart and
// only exchanges the axes of a box.
constexpr ASInt32 kEncInfoResource = 25;
constexpr ASInt32 kTableBytes = 512;
constexpr ASErrorCode kNoResource = 0x40000007;

// The caller's table, or the default one for the scope.
class Types {
 public:
  explicit Types(const ASUns16* given) : table_(given) {
    if (table_) return;
    ASInt32 length = 0;
    char* data = ASLoadModuleResource(kEncInfoResource, &length);
    if (!data || length < kTableBytes) {
      // A destructor does not run for an object whose constructor raises, so a resource that is
      // too short has to be freed here.
      ASFree(data);
      ASRaise(kNoResource);
    }
    owned_ = data;
    table_ = reinterpret_cast<const ASUns16*>(data);
  }
  ~Types() { ASFree(owned_); }
  // A copy would free the loaded table a second time.
  Types(const Types&) = delete;
  Types& operator=(const Types&) = delete;
  // Where char is signed, byte 0xE9 would index entry -23 without the cast.
  ASUns16 operator[](char c) const { return table_[static_cast<ASUns8>(c)]; }

 private:
  const ASUns16* table_;
  // Stays null when the caller gave a table, so the destructor frees only what was loaded here.
  char* owned_ = nullptr;
};

bool PlainDigit(ASUns8 b) { return b >= '0' && b <= '9'; }
bool PlainAlnum(ASUns8 b) {
  return PlainDigit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

}  // namespace

ASUns16 PDWordGetNthBoxUpright(PDWord w, ASInt16 index, ASFixedRect* out) {
  ASFixedRect b;
  if (index < 0 || !out || !PDWordGetNthBox(w, index, &b)) return false;
  if (!(w->flags & 0x2000)) {
    *out = b;
    return true;
  }
  out->top = b.right;
  out->bottom = b.left;
  if (b.right > b.left) {
    out->left = b.top;
    out->right = b.bottom;
  } else {
    out->left = b.bottom;
    out->right = b.top;
  }
  return true;
}

ASUns16 PDWordGetCleanText(PDWord w, char* buffer, ASUns16 size, ASUns16* count) {
  if (!w || !buffer || size < 1 || !count) ASRaise(kASErrBadParm);
  const ASInt32 n = std::min<ASInt32>(w->length, size);
  *count = 0;
  buffer[0] = 0;
  // Words with flag 0x8 and none of 0x86 are trimmed as numbers: letters then do not stop the
  // trimming at the front.
  const bool numeric = (w->flags & 0x8) && !(w->flags & 0x86);
  const bool eightBit = !(w->flags2 & 0x8);
  auto type = [&](ASInt32 i) { return w->charInfo[i].type; };
  auto byte = [&](ASInt32 i) { return w->charInfo[i].byte; };
  auto unmapped = [&](ASInt32 i) { return eightBit && (type(i) & 0x1000); };
  auto digitAt = [&](ASInt32 i) { return i < n && (type(i) & 0x8); };
  ASInt32 start = 0;
  for (; start < n; ++start) {
    const ASUns16 t = type(start);
    if (numeric) {
      if (t & 0x8) break;
      if (unmapped(start) && PlainDigit(byte(start))) break;
      // A leading character of type 0x600 or 0x20 is kept when a digit follows it or when it is
      // the last one, so a sign or point stays with its number.
      if ((t & (0x600 | 0x20)) && (start + 1 >= n || digitAt(start + 1))) break;
    } else {
      if (t & (0x8E | 0x800)) break;
      if (unmapped(start) && PlainAlnum(byte(start))) break;
    }
  }
  ASInt32 end = n - 1;
  // Trimming from the end stops at index 1 at the latest. If the front loop found nothing to keep,
  // start is n, the copy below does not run and the text is empty.
  for (; end >= 1 && end >= start; --end) {
    const ASUns16 t = type(end);
    if ((t & 0x20) || ((t & 0x10) && !(t & 0x4000))) continue;
    if (unmapped(end) && !(numeric ? PlainDigit(byte(end)) : PlainAlnum(byte(end)))) continue;
    break;
  }
  ASInt32 k = 0;
  for (ASInt32 i = start; i <= end && i < n; ++i) {
    if (type(i) & 0x40) continue;
    if (unmapped(i) && !PlainAlnum(byte(i))) continue;
    buffer[k++] = static_cast<char>(byte(i));
  }
  *count = static_cast<ASUns16>(k);
  // One or two zero bytes follow the text if they fit. A text that fills the buffer has none, so
  // callers must go by count.
  if (k < size) buffer[k] = 0;
  if (k + 1 < size) buffer[k + 1] = 0;
  return *count < w->length;
}

namespace {
// Full-width digits and Latin letters of the two-byte host encoding: 0x82 0x4F..0x58, 0x60..0x79
// and 0x81..0x9A.
bool FullWidthAlnum(const char* c) {
  const auto lead = static_cast<ASUns8>(c[0]), trail = static_cast<ASUns8>(c[1]);
  return lead == 0x82 && ((trail >= 0x4F && trail <= 0x58) || (trail >= 0x60 && trail <= 0x79) ||
                          (trail >= 0x81 && trail <= 0x9A));
}
}  // namespace

ASUns16 PDTextInsertWordSpaces(const ASUns16* given, char* dst, const char* src, ASUns16 size) {
  if (!dst || !src || size == 0) ASRaise(kASErrBadParm);
  const Types types(given);
  const bool multiByte = CoreHostIsMultiByte();
  ASInt32 out = 0, spaces = 0;
  // b says that a word character has been seen, a that punctuation came after it or stands first.
  // A space goes in only when a word character finds both set: with the full stop typed as
  // punctuation, "end.Next" becomes "end. Next", while "(word" is left alone because b is still
  // false.
  bool a = false, b = false;
  // The character copied last since the start or the last space (multi-byte hosts only), and
  // whether it was one of the host's own (high bit set).
  const char* previous = nullptr;
  ASInt32 previousLength = 0;
  bool previousHigh = false;
  const ASInt32 room = size - 1;  // the last byte is the 0's
  auto put = [&](char c) {
    if (out >= room) return false;
    dst[out++] = c;
    return true;
  };
  auto space = [&] {
    if (!put(' ')) return false;
    ++spaces;
    return true;
  };
  for (ASInt32 i = 0; src[i] && out < room;) {
    const char c = src[i];
    if (multiByte && (static_cast<ASUns8>(c) & 0x80)) {
      const ASInt32 length = HostCharTrailBytes(reinterpret_cast<const ASUns8*>(src + i)) + 1;
      // Each multi-byte character is set off by a space from the one before it, except within a
      // run of full-width digits and letters. Three other two-byte characters in a row therefore
      // get two spaces.
      const bool bothFullWidth = previousLength == 2 && length == 2 && FullWidthAlnum(previous) &&
                                 FullWidthAlnum(src + i);
      if (previous && !bothFullWidth && !space()) break;
      // A character that does not fit whole is left out rather than cut.
      if (out + length > room) break;
      for (ASInt32 k = 0; k < length; ++k) dst[out++] = src[i + k];
      previous = src + i;
      previousLength = length;
      previousHigh = true;
      i += length;
      continue;
    }
    const ASUns16 t = types[c];
    if (multiByte) {
      if (previousHigh && !(t & 0x100) && !space()) break;
      previous = src + i;
      previousLength = 1;
      previousHigh = false;
    }
    if (t & 0x100) {
      if (!put(c)) break;
      a = b = false;
      previous = nullptr;
      previousLength = 0;
    } else if ((t & 0x8000) && !(t & 0x4000)) {
      // Punctuation of type 0x600 between two digits does not set a, which keeps a number such as
      // "3.14" in one piece.
      const bool betweenDigits = (t & 0x600) && i > 0 && (types[src[i - 1]] & 0x8) &&
                                 src[i + 1] && (types[src[i + 1]] & 0x8) && b;
      if (!put(c)) break;
      if (!betweenDigits) a = true;
    } else if (a && b) {
      if (!space()) break;
      a = false;
      if (!put(c)) break;
    } else {
      b = true;
      a = false;
      if (!put(c)) break;
    }
    ++i;
  }
  dst[out] = 0;
  return static_cast<ASUns16>(spaces);
}

ASUns16 PDTextStripWordPunctuation(const ASUns16* given, char* dst, const char* src) {
  if (!dst || !src) ASRaise(kASErrBadParm);
  const Types types(given);
  // The output never grows beyond the input, so dst needs room for this length and the final 0.
  const size_t sourceLength = std::strlen(src);
  ASInt32 out = 0;
  ASInt32 run = -1;    // start of the open punctuation run
  ASInt32 space = 0;   // where the last space was written; the text begins as after one
  const bool multiByte = CoreHostIsMultiByte();
  for (size_t i = 0; i < sourceLength; ++i) {
    const char c = src[i];
    const ASUns16 t = types[c];
    const ASInt32 trail =
        multiByte ? HostCharTrailBytes(reinterpret_cast<const ASUns8*>(src + i)) : 0;
    if (trail) {
      // The host's own character is a word character whatever its bytes' types.
      if (run >= 0 && space >= 0) out = run;
      run = -1;
      space = -1;
      for (ASInt32 k = 0; k <= trail; ++k) dst[out++] = src[i + static_cast<size_t>(k)];
      i += static_cast<size_t>(trail);
    } else if (t & 0x100) {
      // Going back to the last space drops a token of bare punctuation and merges repeated spaces:
      // "a - b" becomes "a b". Going back to run cuts punctuation from the end of a word.
      if (space >= 0)
        out = space;
      else if (run >= 0)
        out = run;
      run = -1;
      space = out;
      dst[out++] = c;
    } else if ((t & 0x10) && !(t & 0x4000)) {
      const bool afterSpace = i == 0 || (types[src[i - 1]] & 0x100);
      // A sign or point at the start of a word and right before a digit is part of the number, so
      // it ends the state after a space and is not stripped.
      const bool signOrPoint = (t & (0x600 | 0x20)) && afterSpace && i + 1 < sourceLength &&
                               (types[src[i + 1]] & 0x8);
      if (!signOrPoint && run < 0) run = out;
      if (signOrPoint) run = -1, space = -1;
      dst[out++] = c;
    } else {
      // Punctuation is dropped only if a space or the start came before it. In "(hi), ok" the
      // bracket goes, giving "hi ok", while an apostrophe inside a word stays.
      if (run >= 0 && space >= 0) out = run;
      run = -1;
      space = -1;
      dst[out++] = c;
    }
  }
  if (space >= 0)
    out = space;
  else if (run >= 0)
    out = run;
  // A space at the start of the input is still written to dst, so it is removed here; the ranges
  // overlap, hence memmove.
  ASInt32 lead = 0;
  while (lead < out && (types[dst[lead]] & 0x100)) ++lead;
  if (lead) std::memmove(dst, dst + lead, static_cast<size_t>(out - lead));
  out -= lead;
  dst[out] = 0;
  return static_cast<size_t>(out) != sourceLength;
}
