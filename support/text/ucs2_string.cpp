// Zero-terminated UCS-2 string operations.
#include "support/text/as_text.h"
#include "support/text/text_private.h"

// Works on zero-terminated arrays of 16-bit units; the functions ending in BE take units stored
// big-endian. Copying, filling and measuring need no byte swap, since zero looks the same in
// either order.
ASInt32 ASUCS2StrLen(const ASUns16* s) {
  if (!s) return 0;
  ASInt32 n = 0;
  while (s[n]) ++n;
  return n;
}

ASUns16* ASUCS2StrCpy(ASUns16* dst, const ASUns16* src) {
  ASUns16* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

ASUns16* ASUCS2StrNCpy(ASUns16* dst, const ASUns16* src, ASInt32 n) {
  for (ASInt32 i = 0; i < n; ++i) dst[i] = src[i];
  return dst;
}

ASUns16* ASUCS2StrCat(ASUns16* dst, const ASUns16* src) {
  ASUCS2StrCpy(dst + ASUCS2StrLen(dst), src);
  return dst;
}

ASInt32 ASUCS2StrNCmpBE(const ASUns16* a, const ASUns16* b, ASInt32 n) {
  for (ASInt32 i = 0; i < n; ++i) {
    // Swapped before comparing so that the sign follows the numeric order of the units.
    ASInt32 x = ASBEToHost16(a[i]), y = ASBEToHost16(b[i]);
    if (x != y) return x - y;
    if (x == 0) break;
  }
  return 0;
}

ASInt32 ASUCS2StrCmpBE(const ASUns16* a, const ASUns16* b) {
  for (ASInt32 i = 0;; ++i) {
    ASInt32 x = ASBEToHost16(a[i]), y = ASBEToHost16(b[i]);
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

ASInt32 ASUCS2StrFill(ASUns16* s, ASInt32 n, ASUns16 unit) {
  if (!s) return 0;
  ASInt32 i = 0;
  // Stops at the terminator even if n is larger, so the string keeps its length.
  for (; i < n && s[i]; ++i) s[i] = unit;
  return i;
}

const ASUns16* ASUCS2StrStrBE(const ASUns16* s, const ASUns16* find) {
  // An empty or null pattern matches at the start, and this comes first, so a null s is then
  // returned as is.
  if (!find || !*find) return s;
  if (!s) return nullptr;
  for (; *s; ++s) {
    ASInt32 i = 0;
    while (find[i] && s[i] == find[i]) ++i;
    if (!find[i]) return s;
  }
  return nullptr;
}

ASUns16* ASUCS2StrUpperBE(ASUns16* s) {
  if (!s) return s;
  for (ASUns16* p = s; *p; ++p) *p = ASUCS2ToUpperBE(*p);
  return s;
}
