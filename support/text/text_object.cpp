// Text objects: one text held as a Unicode form and/or a host-encoded form.
#include <cstdio>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

// Opens and closes the language code that may follow a byte-order mark; FromMarkedUTF16 reads it
// and ASTextGetPDFTextCopy writes it.
constexpr ASUns16 kEscape = 0x001B;

void CheckText(ASText text) {
  if (!text) ASRaise(kASErrBadParm);
}

ASInt32 UnitCount(const ASUns16* s) {
  ASInt32 n = 0;
  while (s[n]) ++n;
  return n;
}

// The null pointer is what marks a form as absent for EnsureUnicode and ASTextIsEmpty, so it must
// be cleared along with the length. Language and country are left alone.
void FreeUnicode(ASText t) {
  ASFree(t->unicode);
  t->unicode = nullptr;
  t->unicodeLength = 0;
}

void FreeHost(ASText t) {
  ASFree(t->host);
  t->host = nullptr;
  t->hostLength = 0;
}

// Takes ownership of units (zero-terminated, host order); the length is recounted.
void AdoptUnicodeUnits(ASText t, ASUns16* units) {
  FreeUnicode(t);
  t->unicode = units;
  // Lengths are in bytes without the terminator, so "AB" gives 4. A zero unit inside the data ends
  // the text there.
  t->unicodeLength = 2 * UnitCount(units);
}

// Takes ownership of bytes, which must be NUL-terminated. The length is measured again, so the
// bytes "ab", NUL, "c" give a hostLength of 2.
void AdoptHostBytes(ASText t, char* bytes, ASInt32 charSet) {
  FreeHost(t);
  t->host = bytes;
  t->hostLength = static_cast<ASInt32>(std::strlen(bytes));
  t->hostEncoding = charSet;
}

char* CopyBytes(const char* bytes, ASInt32 length) {
  auto* copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1));
  // With length 0 the source may be null, so it is not touched; the result is then an empty
  // string.
  if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}

// byteLength counts bytes, not units, and leaves out the terminator, for which two more bytes are
// allocated.
ASUns16* CopyUnits(const ASUns16* units, ASInt32 byteLength) {
  auto* copy = static_cast<ASUns16*>(ASMallocOrRaise(static_cast<ASSize>(byteLength) + 2));
  std::memcpy(copy, units, static_cast<size_t>(byteLength));
  copy[byteLength / 2] = 0;
  return copy;
}

// Frees a text being built when a later step raises.
class TextBuilder {
 public:
  TextBuilder() : text_(ASTextNew()) {}
  ~TextBuilder() { ASTextDestroy(text_); }
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  ASText get() const { return text_; }
  // Hands the text to the caller; the destructor then passes null to ASTextDestroy, which ignores
  // it.
  ASText release() {
    ASText t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  ASText text_;
};

// The text's Unicode form swapped to big-endian for a conversion, restored
// on every exit.
class BigEndianScope {
 public:
  // The text must already have a Unicode form. Until the scope ends its units are not in host
  // order, and neither the pointer nor the length may change, or the destructor would swap the
  // wrong data back.
  explicit BigEndianScope(ASText t) : t_(t) {
    ASUCS2SwapInPlace(t_->unicode, t_->unicodeLength / 2);
  }
  ~BigEndianScope() { ASUCS2SwapInPlace(t_->unicode, t_->unicodeLength / 2); }
  BigEndianScope(const BigEndianScope&) = delete;
  BigEndianScope& operator=(const BigEndianScope&) = delete;

 private:
  ASText t_;
};

// Makes the Unicode form from the host bytes and keeps both. A text with neither form gets a lone
// zero unit, so afterwards the pointer is not null.
void EnsureUnicode(ASText t) {
  if (t->unicode) return;
  if (!t->host) {
    AdoptUnicodeUnits(t, static_cast<ASUns16*>(ASCallocOrRaise(1, sizeof(ASUns16))));
    return;
  }
  ASInt32 status = 0;
  // A call without a buffer measures the result in bytes; the second call below converts.
  ASInt32 size = ASHostEncodingToUCS2(t->hostEncoding, t->host, t->hostLength, nullptr, 0, &status);
  // A converter reports 4 when a measuring call had no room; the size is still right.
  if (status != 0 && status != 2 && status != 3 && status != 4) size = 0;
  if (size < 0) size = 0;
  // Two zeroed bytes beyond the measured size keep room for the terminator.
  auto* units = static_cast<ASUns16*>(ASCallocOrRaise(static_cast<ASSize>(size) + 2, 1));
  ASInt32 n = ASHostEncodingToUCS2(t->hostEncoding, t->host, t->hostLength, units, size, &status);
  // Keeps the terminator inside the buffer: with size 6 the highest index is 3, the last of its
  // four units.
  if (n < 0 || n > size) n = size;
  units[n / 2] = 0;
  // The converter delivers big-endian units, while the record holds host order.
  ASUCS2SwapInPlace(units, n / 2);
  AdoptUnicodeUnits(t, units);
}

// Host bytes read the same in another character set.
bool ReadsSameIn(ASText t, ASInt32 charSet) {
  if (t->hostEncoding == charSet) return true;
  const bool roman = ASWinCharSetToScript(t->hostEncoding) == 0;
  for (ASInt32 i = 0; i < t->hostLength; ++i) {
    const char b = t->host[i];
    // Bytes from 0x80 up are refused whether char is signed or not: they are either below 0x20 or
    // above 0x7E. Control characters are refused too.
    if (b < 0x20 || b > 0x7E) return false;
    // These three ASCII positions can show other characters in non-Roman sets, as the backslash
    // does in Japanese ones. Only t's own set is looked at, so Identical asks in both directions.
    if (!roman && (b == '$' || b == '\\' || b == '~')) return false;
  }
  return true;
}

// A shortcut that converts nothing. True means equal, but false only means not known to be equal,
// as when one text has only host bytes and the other only Unicode. Language and country are not
// compared.
bool Identical(ASText a, ASText b) {
  if (a == b) return true;
  if (a->host && b->host && !a->unicode && !b->unicode)
    return ReadsSameIn(a, b->hostEncoding) && ReadsSameIn(b, a->hostEncoding) &&
           a->hostLength == b->hostLength && std::memcmp(a->host, b->host, a->hostLength) == 0;
  return a->unicode && b->unicode && a->unicodeLength == b->unicodeLength &&
         std::memcmp(a->unicode, b->unicode, static_cast<size_t>(a->unicodeLength)) == 0;
}

// Replaces target's forms with those of a freshly built text.
void MoveInto(ASText target, ASText fresh) {
  // The record copy below overwrites the target's pointers, so its old buffers must be freed
  // first. Language and country are replaced as well.
  FreeUnicode(target);
  FreeHost(target);
  *target = *fresh;
  // Frees the record only: its buffers now belong to target, and ASTextDestroy would free them
  // too.
  ASFree(fresh);
}

bool IsAsciiLetter(ASUns8 b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

ASText FromBigEndianUTF16(const ASUns8* p, ASSize length) {
  TextBuilder t;
  AdoptUnicodeUnits(t.get(), ASUniToUTF16(p, length, kUTF16BigEndian));
  return t.release();
}

// Expects big-endian data that starts with its mark, so length is at least 2. For FE FF 00 1B 65
// 6E 55 53 00 1B 00 41 it reads language 0x656E and country 0x5553, skips the closing escape and
// keeps "A" as the text.
ASText FromMarkedUTF16(const ASUns8* bytes, ASSize length) {
  // Drops an odd last byte, so 7 becomes 6 and unitAt cannot read past the end.
  length &= ~ASSize(1);
  ASSize at = 2;
  ASUns16 language = 0, country = 0;
  auto unitAt = [&](ASSize i) { return static_cast<ASUns16>((bytes[i] << 8) | bytes[i + 1]); };
  if (length - at >= 2 && unitAt(at) == kEscape) {
    at += 2;
    if (length - at >= 2 && IsAsciiLetter(bytes[at]) && IsAsciiLetter(bytes[at + 1])) {
      language = unitAt(at);
      at += 2;
      if (length - at >= 2 && IsAsciiLetter(bytes[at]) && IsAsciiLetter(bytes[at + 1])) {
        country = unitAt(at);
        at += 2;
      }
    }
    // The closing escape is optional; without it the text starts right after the codes.
    if (length - at >= 2 && unitAt(at) == kEscape) at += 2;
  }
  ASText t = FromBigEndianUTF16(bytes + at, length - at);
  t->language = language;
  t->country = country;
  return t;
}

}  // namespace

// The zeroed record is a valid empty text: no forms, no language and no country.
ASText ASTextNew() { return static_cast<ASText>(ASCallocOrRaise(1, sizeof(ASTextRec))); }

void ASTextDestroy(ASText text) {
  if (!text) return;
  ASFree(text->unicode);
  ASFree(text->host);
  ASFree(text);
}

ASText ASTextFromSizedUnicode(const void* data, ASInt32 byteLength, ASTextUnicodeForm format) {
  if (byteLength < 0 || (byteLength > 0 && !data)) ASRaise(kASErrBadParm);
  if (format < kUTF16BigEndian || format > kUTF32HostEndian) ASRaise(kASErrBadParm);
  TextBuilder t;
  AdoptUnicodeUnits(t.get(), ASUniToUTF16(data, static_cast<ASSize>(byteLength), format));
  return t.release();
}

// Measures up to a terminator as wide as the format's unit, byte by byte, so neither alignment nor
// byte order matters. Null units count as empty.
ASText ASTextFromUnicode(const void* units, ASTextUnicodeForm format) {
  ASInt32 length = 0;
  if (units) {
    const auto* p = static_cast<const ASUns8*>(units);
    switch (format) {
      case kUTF8:
        length = static_cast<ASInt32>(std::strlen(static_cast<const char*>(units)));
        break;
      case kUTF16BigEndian:
      case kUTF16HostEndian:
        while (p[length] || p[length + 1]) length += 2;
        break;
      case kUTF32BigEndian:
      case kUTF32HostEndian:
        while (p[length] || p[length + 1] || p[length + 2] || p[length + 3]) length += 4;
        break;
      default:
        ASRaise(kASErrBadParm);
    }
  }
  return ASTextFromSizedUnicode(units, length, format);
}

// Only stores the bytes with their character set; conversion waits until another form is asked
// for.
ASText ASTextFromSizedEncoded(const char* bytes, ASInt32 length, ASHostEncoding charSet) {
  if (length < 0 || (length > 0 && !bytes)) ASRaise(kASErrBadParm);
  TextBuilder t;
  AdoptHostBytes(t.get(), CopyBytes(bytes, length), charSet);
  return t.release();
}

ASText ASTextFromEncoded(const char* bytes, ASHostEncoding charSet) {
  return ASTextFromSizedEncoded(bytes, bytes ? static_cast<ASInt32>(std::strlen(bytes)) : 0,
                                charSet);
}

ASText ASTextFromScriptText(const char* bytes, ASScript script) {
  return ASTextFromEncoded(bytes, ASScriptToWinCharSet(script));
}

ASText ASTextFromSizedScriptText(const char* bytes, ASInt32 length, ASScript script) {
  return ASTextFromSizedEncoded(bytes, length, ASScriptToWinCharSet(script));
}

// A string with a byte-order mark must end with a zero unit; any other with
// a NUL.  (A little-endian text measured to its first NUL would lose all but
// its mark, so both marks count units.)
ASText ASTextFromPDFTextStr(const char* bytes) {
  if (!bytes) return ASTextNew();
  const auto* p = reinterpret_cast<const ASUns8*>(bytes);
  ASInt32 length = 0;
  if ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)) {
    while (p[length] || p[length + 1]) length += 2;
  } else {
    length = static_cast<ASInt32>(std::strlen(bytes));
  }
  return ASTextFromPDFText(bytes, length);
}

ASText ASTextFromPDFText(const char* bytes, ASInt32 length) {
  // Null or a negative length gives an empty text here, where ASTextFromSizedEncoded raises.
  if (!bytes || length < 0) return ASTextNew();
  const auto* p = reinterpret_cast<const ASUns8*>(bytes);
  const auto n = static_cast<ASSize>(length);
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    auto* copy = static_cast<ASUns8*>(ASMallocOrRaise(n));
    std::memcpy(copy, p, n);
    // Swapping turns the mark FF FE into FE FF, so the big-endian reader serves both orders. An
    // odd last byte stays in place and is dropped there.
    for (ASSize i = 0; i + 1 < n; i += 2) std::swap(copy[i], copy[i + 1]);
    ASText t = nullptr;
    try {
      t = FromMarkedUTF16(copy, n);
    } catch (...) {
      // Building the text can raise, and nothing else owns the copy.
      ASFree(copy);
      throw;
    }
    ASFree(copy);
    return t;
  }
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return FromMarkedUTF16(p, n);
  // Without a buffer the call returns the needed size in bytes as a negative number: "abc" gives
  // -6, so need is 6.
  const ASInt32 need = -ASPDFDocToUCS2(p, length, nullptr, 0);
  auto* units = static_cast<ASUns16*>(ASMallocOrRaise(static_cast<ASSize>(need) + 2));
  ASText t = nullptr;
  try {
    ASPDFDocToUCS2(p, length, units, need);
    t = FromBigEndianUTF16(reinterpret_cast<const ASUns8*>(units), static_cast<ASSize>(need));
  } catch (...) {
    ASFree(units);
    throw;
  }
  ASFree(units);
  return t;
}

ASText ASTextFromInt32(ASInt32 value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(value));
  return ASTextFromPDFTextStr(buf);
}

ASText ASTextFromUns32(ASUns32 value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(value));
  return ASTextFromPDFTextStr(buf);
}

void ASTextSetUnicode(ASText text, const void* units, ASTextUnicodeForm format) {
  CheckText(text);
  // The new text is complete before the old one is touched, so a raise leaves text as it was. The
  // other setters that use MoveInto rely on the same order.
  MoveInto(text, ASTextFromUnicode(units, format));
}

void ASTextSetSizedUnicode(ASText text, const void* data, ASInt32 byteLength,
                           ASTextUnicodeForm format) {
  CheckText(text);
  MoveInto(text, ASTextFromSizedUnicode(data, byteLength, format));
}

void ASTextSetEncoded(ASText text, const char* bytes, ASHostEncoding charSet) {
  ASTextSetSizedEncoded(text, bytes, bytes ? static_cast<ASInt32>(std::strlen(bytes)) : 0, charSet);
}

void ASTextSetSizedEncoded(ASText text, const char* bytes, ASInt32 length, ASHostEncoding charSet) {
  // Null bytes raise here, although ASTextFromSizedEncoded accepts them with length 0.
  if (!text || !bytes) ASRaise(kASErrBadParm);
  if (length < 0) length = 0;
  // Setting the same bytes again changes nothing, so a pointer from ASTextGetEncoded stays valid.
  if (text->host && !text->unicode && text->hostEncoding == charSet && text->hostLength == length &&
      std::memcmp(text->host, bytes, static_cast<size_t>(length)) == 0)
    return;
  // The copy is made before the old buffer is freed, so bytes may point into this text. The
  // Unicode form goes next because it would describe the old content; language and country stay.
  AdoptHostBytes(text, CopyBytes(bytes, length), charSet);
  FreeUnicode(text);
}

void ASTextSetScriptText(ASText text, const char* bytes, ASScript script) {
  ASTextSetEncoded(text, bytes, ASScriptToWinCharSet(script));
}

void ASTextSetSizedScriptText(ASText text, const char* bytes, ASInt32 length, ASScript script) {
  ASTextSetSizedEncoded(text, bytes, length, ASScriptToWinCharSet(script));
}

void ASTextSetPDFTextStr(ASText text, const char* bytes) {
  CheckText(text);
  MoveInto(text, ASTextFromPDFTextStr(bytes));
}

void ASTextSetPDFText(ASText text, const char* bytes, ASInt32 length) {
  CheckText(text);
  MoveInto(text, ASTextFromPDFText(bytes, length));
}

// The result belongs to the text and lasts until its Unicode form is replaced or freed.
const ASUns16* ASTextGetUnicode(ASText text) {
  CheckText(text);
  EnsureUnicode(text);
  return text->unicode;
}

void* ASTextGetUnicodeCopy(ASText text, ASTextUnicodeForm format) {
  CheckText(text);
  EnsureUnicode(text);
  return ASUniFromUTF16(text->unicode, static_cast<ASSize>(text->unicodeLength / 2), format);
}

// Converts from Unicode unless the host form is already in charSet. The result replaces the host
// form, so a pointer returned earlier for another character set is no longer valid.
const char* ASTextGetEncoded(ASText text, ASHostEncoding charSet) {
  CheckText(text);
  if (text->host && text->hostEncoding == charSet) return text->host;
  EnsureUnicode(text);
  BigEndianScope be(text);
  ASInt32 status = 0;
  ASInt32 size =
      ASUCS2ToHostEncoding(charSet, text->unicode, text->unicodeLength, nullptr, 0, &status);
  if ((status != 0 && status != 2 && status != 3) || size < 0) size = 0;
  auto* bytes = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(size) + 1));
  ASInt32 n =
      ASUCS2ToHostEncoding(charSet, text->unicode, text->unicodeLength, bytes, size, &status);
  bytes[(n >= 0 && n <= size) ? n : size] = 0;
  // The Unicode form is kept, so a later request for another set starts from it and not from these
  // bytes.
  AdoptHostBytes(text, bytes, charSet);
  return text->host;
}

char* ASTextGetEncodedCopy(ASText text, ASHostEncoding charSet) {
  const char* s = ASTextGetEncoded(text, charSet);
  if (!s) return nullptr;
  // ASTextGetEncoded has just left the returned string as the host form, so hostLength is its
  // length.
  return CopyBytes(s, text->hostLength);
}

const char* ASTextGetScriptText(ASText text, ASScript script) {
  return ASTextGetEncoded(text, ASScriptToWinCharSet(script));
}

char* ASTextGetScriptTextCopy(ASText text, ASScript script) {
  return ASTextGetEncodedCopy(text, ASScriptToWinCharSet(script));
}

// Tries one byte per character first and falls back to big-endian UTF-16 with a mark. The caller
// owns the result.
char* ASTextGetPDFTextCopy(ASText text, ASInt32* lengthOut) {
  CheckText(text);
  EnsureUnicode(text);
  BigEndianScope be(text);
  const ASInt32 n = text->unicodeLength / 2;
  // A language can only be written in the UTF-16 form, so the short form is not tried when there
  // is one.
  if (text->language == 0) {
    // Adds some slack and keeps one byte for the NUL: 10 units allocate 12 bytes and offer 11,
    // while an empty text allocates 1 and offers 0.
    ASInt32 m = n / 4;
    if (m < 2) m = 1;
    auto* bytes = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(n) + m));
    ASBool unmappable = 0;
    const ASInt32 count =
        ASUCS2ToPDFDoc(text->unicode, text->unicodeLength, bytes, n + m - 1, &unmappable);
    // Bytes that begin like a byte-order mark would read back as UTF-16.
    const bool looksMarked = count >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                                            (bytes[0] == 0xFF && bytes[1] == 0xFE));
    if (!unmappable && count >= 0 && !looksMarked) {
      bytes[count] = 0;
      if (lengthOut) *lengthOut = count;
      return reinterpret_cast<char*>(bytes);
    }
    ASFree(bytes);
  }
  // The country is written only inside the language escape.
  const bool hasLanguage = text->language != 0;
  const bool hasCountry = hasLanguage && text->country != 0;
  // One unit for the mark, three for the two escapes and the language, one for the country. Two
  // characters with both codes take 7 units, or 14 bytes, in a buffer of 16 that ends with a zero
  // unit.
  const ASInt32 units = n + 1 + (hasLanguage ? 3 : 0) + (hasCountry ? 1 : 0);
  auto* out = static_cast<ASUns8*>(ASCallocOrRaise(static_cast<ASSize>(units) * 2 + 2, 1));
  ASUns8* w = out;
  auto put = [&w](ASUns16 u) {
    *w++ = static_cast<ASUns8>(u >> 8);
    *w++ = static_cast<ASUns8>(u);
  };
  put(0xFEFF);
  if (hasLanguage) {
    put(kEscape);
    put(text->language);
    if (hasCountry) put(text->country);
    put(kEscape);
  }
  std::memcpy(w, text->unicode, static_cast<size_t>(n) * 2);  // already big-endian here
  // Counts the mark and the escape sequence but not the terminator.
  if (lengthOut) *lengthOut = units * 2;
  return reinterpret_cast<char*>(out);
}

// Writes at most size - 1 bytes and a NUL. Unlike ASTextGetEncoded it leaves the stored host form
// as it is.
void ASTextGetEncodedToBuffer(ASText text, ASHostEncoding charSet, char* buffer, ASInt32 size) {
  CheckText(text);
  if (!buffer || size <= 0) return;
  if (text->host && text->hostEncoding == charSet) {
    const ASInt32 n = text->hostLength < size - 1 ? text->hostLength : size - 1;
    std::memcpy(buffer, text->host, static_cast<size_t>(n));
    buffer[n] = 0;
    return;
  }
  // Set before the steps that can raise, so the buffer holds a terminated string even then.
  buffer[0] = 0;
  EnsureUnicode(text);
  BigEndianScope be(text);
  ASInt32 status = 0;
  ASInt32 n =
      ASUCS2ToHostEncoding(charSet, text->unicode, text->unicodeLength, buffer, size - 1, &status);
  if (n < 0) n = 0;
  buffer[n < size - 1 ? n : size - 1] = 0;
}

// The host form decides when there is one: the preferred set is returned only if the bytes read
// the same in it. A text with no form gives 0.
ASHostEncoding ASTextGetBestEncoding(ASText text, ASHostEncoding preferredCharSet) {
  CheckText(text);
  if (text->host)
    return ReadsSameIn(text, preferredCharSet) ? preferredCharSet : text->hostEncoding;
  if (!text->unicode) return 0;
  // This call gets the units in host order, unlike the converters that need BigEndianScope.
  return ASUCS2BestCharSetFor(text->unicode, text->unicodeLength, preferredCharSet);
}

ASScript ASTextGetBestScript(ASText text, ASScript preferredScript) {
  return ASWinCharSetToScript(ASTextGetBestEncoding(text, ASScriptToWinCharSet(preferredScript)));
}

ASUns16 ASTextGetCountry(ASText text) {
  CheckText(text);
  return text->country;
}

void ASTextSetCountry(ASText text, ASUns16 code) {
  CheckText(text);
  text->country = code;
}

ASUns16 ASTextGetLanguage(ASText text) {
  CheckText(text);
  return text->language;
}

void ASTextSetLanguage(ASText text, ASUns16 code) {
  CheckText(text);
  text->language = code;
}

void ASTextCopy(ASText dst, ASText src) {
  if (!dst || !src) ASRaise(kASErrBadParm);
  if (dst == src) return;
  // Both copies are made before dst is changed, so a raise leaves it intact; the units are freed
  // if copying the host bytes fails.
  ASUns16* units = src->unicode ? CopyUnits(src->unicode, src->unicodeLength) : nullptr;
  char* host = nullptr;
  try {
    host = src->host ? CopyBytes(src->host, src->hostLength) : nullptr;
  } catch (...) {
    ASFree(units);
    throw;
  }
  FreeUnicode(dst);
  FreeHost(dst);
  if (units) AdoptUnicodeUnits(dst, units);
  if (host) AdoptHostBytes(dst, host, src->hostEncoding);
  dst->language = src->language;
  dst->country = src->country;
}

ASText ASTextDup(ASText src) {
  CheckText(src);
  TextBuilder t;
  ASTextCopy(t.get(), src);
  return t.release();
}

// Orders by the root collation. Both texts may gain a Unicode form on the way, although neither
// changes its content.
ASInt32 ASTextCompare(ASText a, ASText b) {
  if (!a || !b) ASRaise(kASErrBadParm);
  if (Identical(a, b)) return 0;
  EnsureUnicode(a);
  EnsureUnicode(b);
  return ASTextCollateUTF16(a->unicode, b->unicode);
}

// Compares unit by unit and returns the difference, so only the sign and zero have meaning: "A"
// against "a" gives -32. Surrogates sort below 0xE000.
ASInt32 ASTextCompareOrdinal(ASText a, ASText b) {
  if (!a || !b) ASRaise(kASErrBadParm);
  if (Identical(a, b)) return 0;
  EnsureUnicode(a);
  EnsureUnicode(b);
  for (ASInt32 i = 0;; ++i) {
    const ASInt32 x = a->unicode[i], y = b->unicode[i];
    if (x != y) return x - y;
    // Both texts ended together. A shorter text meets its zero first and sorts first: "ab" against
    // "abc" gives -99.
    if (x == 0) return 0;
  }
}

ASBool ASTextIsEmpty(ASText text) {
  CheckText(text);
  if (!text->unicode && !text->host) return 1;
  // Either form with length 0 is enough, since both forms stand for the same text.
  return (text->unicode && text->unicodeLength == 0) || (text->host && text->hostLength == 0);
}

// Language and country survive; only the two forms are dropped.
void ASTextMakeEmpty(ASText text) {
  if (!text) return;
  FreeUnicode(text);
  FreeHost(text);
}

void ASTextSecureMakeEmpty(ASText text) {
  if (!text) return;
  if (text->unicode) {
    // Writes through volatile may not be dropped by the compiler, which could otherwise see them
    // as useless just before the free.
    volatile ASUns16* u = text->unicode;
    for (ASInt32 i = 0; i < text->unicodeLength / 2; ++i) u[i] = 0;
  }
  if (text->host) {
    volatile char* h = text->host;
    for (ASInt32 i = 0; i < text->hostLength; ++i) h[i] = 0;
  }
  ASTextMakeEmpty(text);
}

ASBool ASIsValidUTF8(const char* bytes, ASInt32 length) {
  if (length < 0 || (length > 0 && !bytes)) return 0;
  ASUniCursor c{reinterpret_cast<const ASUns8*>(bytes), static_cast<ASSize>(length)};
  ASUns32 cp = 0;
  for (;;) {
    switch (ASUniDecodeStep(kUTF8, c, &cp)) {
      case ASUniStep::kInvalid:
        return 0;
      case ASUniStep::kEnd:
        // Reaching the end counts as valid only if no bytes are left over.
        return c.remain == 0;
      case ASUniStep::kChar:
        break;
    }
  }
}

// Passes ownership of the host-order units to the caller and leaves the text without forms. Only a
// null text gives null, since EnsureUnicode makes at least a zero unit.
ASUns16* ASTextTakeUnicode(ASText text, ASInt32* lengthOut) {
  if (!text) {
    if (lengthOut) *lengthOut = 0;
    return nullptr;
  }
  EnsureUnicode(text);
  ASUns16* units = text->unicode;
  if (lengthOut) *lengthOut = text->unicodeLength;
  // Without this the text would still free units that the caller now owns.
  text->unicode = nullptr;
  text->unicodeLength = 0;
  FreeHost(text);
  return units;
}

// Takes ownership without copying or recounting: units must be in host order, zero-terminated and
// from the library allocator, and byteLength must leave out the terminator. With a null text
// nothing is taken, so the caller still owns units.
void ASTextAdoptUnicode(ASText text, ASUns16* units, ASInt32 byteLength) {
  if (!text) return;
  FreeUnicode(text);
  FreeHost(text);
  text->unicode = units;
  text->unicodeLength = units ? byteLength : 0;
}
