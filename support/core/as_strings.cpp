/*
 * Wraps the C library's string, character, formatting and memory-search routines, with set answers
 * for null pointers in the copy, compare and search calls. The three-way comparisons reduce their
 * result through Sign, except the case-folding pair, which returns the byte difference. Bounded
 * formatting, including the integer-to-text helpers, passes through ASVsnprintf, which settles
 * truncation and failure in one place. Duplicated strings belong to the caller. ASFatal alone uses
 * the thread context, and ends the process.
 */
#include "support/core/as_strings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {
inline int Sign(int v) { return (v > 0) - (v < 0); }
// The inner cast matters: toupper is undefined for negative values other than EOF, which bytes
// above 0x7F would give where char is signed.
inline unsigned char Upper(char c) {
  return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}
}  // namespace

ASSize ASStrLen(const char* s) { return s ? std::strlen(s) : 0; }

char* ASStrCopy(char* dst, const char* src) {
  if (dst && src) std::strcpy(dst, src);
  return dst;
}

char* ASStrNCopy(char* dst, const char* src, ASSize n) {
  if (dst && src) {
    ASSize i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    // Writes a single NUL and no padding: with n 5, "abc" stores 4 bytes; with n 3 it stores 3 and
    // no terminator.
    if (i < n) dst[i] = '\0';
  }
  return dst;
}

ASSize ASStrLCopy(char* dst, const char* src, ASSize size) {
  if (!dst || !src || size == 0) return ASStrLen(src);
  ASSize length = std::strlen(src);
  // With size 4, "hello" is stored as "hel" and 5 is returned, so a result of size or more tells
  // the caller the text was cut.
  ASSize n = length < size - 1 ? length : size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return length;
}

char* ASStrCat(char* dst, const char* src) {
  if (dst && src) std::strcat(dst, src);
  return dst;
}

char* ASStrNCat(char* dst, const char* src, ASSize n) {
  // dst needs room for n + 1 bytes past its present end, as the terminator is not counted in n.
  if (dst && src && n) std::strncat(dst, src, n);
  return dst;
}

ASSize ASStrLCat(char* dst, const char* src, ASSize size) {
  if (!dst || !src || size == 0) return ASStrLen(dst) + ASStrLen(src);
  ASSize used = strnlen(dst, size);
  if (used == size) return size + std::strlen(src);  // not terminated within size: leave it
  // With size 8, "abc" in dst and "defghi" to add, 5 bytes remain: "defg" and the NUL go in, and 9
  // is returned.
  ASStrLCopy(dst + used, src, size - used);
  return used + std::strlen(src);
}

ASInt32 ASStrCmp(const char* a, const char* b) {
  if (!a) return 0;
  if (!b) return 1;
  return Sign(std::strcmp(a, b));
}

ASInt32 ASStrNCmp(const char* a, const char* b, ASSize n) {
  if (!a) return 0;
  if (!b) return 1;
  return Sign(std::strncmp(a, b, n));
}

ASBool ASStrEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

ASInt32 ASStrNICmp(const char* a, const char* b, ASSize n) {
  if (!a || !b) return a != nullptr;
  for (ASSize i = 0; i < n; ++i) {
    int d = Upper(a[i]) - Upper(b[i]);
    // When the folded bytes match and a has ended, b has ended too, so neither string is read past
    // its terminator.
    if (d != 0 || !a[i]) return d;
  }
  return 0;
}

ASInt32 ASStrICmp(const char* a, const char* b) {
  // The cast gives the largest ASSize, leaving a difference or the terminator to end the loop.
  return ASStrNICmp(a, b, static_cast<ASSize>(-1));
}

ASInt32 ASMemCmp(const void* a, const void* b, ASSize n) {
  if (!a) return 0;
  if (!b) return 1;
  return Sign(std::memcmp(a, b, n));
}

const void* ASMemChr(const void* p, int byte, ASSize n) {
  return p ? std::memchr(p, byte, n) : nullptr;
}
const char* ASStrChr(const char* s, int byte) { return s ? std::strchr(s, byte) : nullptr; }
const char* ASStrRChr(const char* s, int byte) { return s ? std::strrchr(s, byte) : nullptr; }
const char* ASStrStr(const char* s, const char* find) {
  return s && find ? std::strstr(s, find) : nullptr;
}

char* ASStrDup(const char* s) {
  if (!s) s = "";
  ASSize n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(ASMalloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

char* ASStrDupOrRaise(const char* s) {
  if (!s) s = "";
  ASSize n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(ASMallocOrRaise(n));
  std::memcpy(copy, s, n);
  return copy;
}

void ASStrUpper(char* s) {
  for (; s && *s; ++s) *s = static_cast<char>(Upper(*s));
}

// The mask brings a sign-extended char back into the range the C functions accept: -23 becomes
// 233.
bool ASIsSpace(int c) { return std::isspace(c & 0xFF); }
bool ASIsDigit(int c) { return std::isdigit(c & 0xFF); }
bool ASIsAlpha(int c) { return std::isalpha(c & 0xFF); }
bool ASIsAlnum(int c) { return std::isalnum(c & 0xFF); }
int ASToLower(int c) { return std::tolower(c & 0xFF); }

ASInt32 ASSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

ASInt32 ASVsnprintf(char* buffer, ASSize size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  int n = std::vsnprintf(buffer, size, format, args);
  buffer[size - 1] = '\0';
  // A formatting failure leaves an empty string, so the buffer is readable either way.
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the full length wanted: 12 characters in a buffer of 8 make it return 12,
  // and this returns the 7 stored.
  return static_cast<ASSize>(n) < size ? n : static_cast<ASInt32>(size - 1);
}

ASInt32 ASSnprintf(char* buffer, ASSize size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ASInt32 n = ASVsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

char* ASIntToDecString(ASInt32 value, char* buffer, ASSize size) {
  // The cast matches %ld whatever type ASInt32 is. 12 bytes hold the longest result, "-2147483648"
  // and its NUL.
  ASSnprintf(buffer, size, "%ld", static_cast<long>(value));
  return buffer;
}

char* ASUnsToDecString(ASUns32 value, char* buffer, ASSize size) {
  ASSnprintf(buffer, size, "%lu", static_cast<unsigned long>(value));
  return buffer;
}

const char* ASParseInt(const char* text, ASInt32* result) {
  const char* p = text;
  while (ASIsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (ASIsSpace(*p)) ++p;
  // Unsigned arithmetic makes overflow wrap in a defined way: "4294967297" gives 1. Without digits
  // the value is 0.
  ASUns32 value = 0;
  while (ASIsDigit(*p)) value = value * 10 + static_cast<ASUns32>(*p++ - '0');
  if (negative) value = 0u - value;
  if (result) *result = static_cast<ASInt32>(value);
  return p;
}

ASInt32 ASParseIntValue(const char* text) {
  ASInt32 value = 0;
  ASParseInt(text, &value);
  return value;
}

double ASAtof(const char* text) {
  if (!text) ASRaise(kASErrBadParm);
  // strtod sets errno only on failure, so an old value must be cleared first.
  errno = 0;
  double value = std::strtod(text, nullptr);
  if (errno == EDOM) ASRaise(kASErrAtofDomain);
  if (errno != 0 && errno != ERANGE) ASRaise(kASErrAtofOther);
  return value;
}

const void* ASMemFind(const void* buffer, ASSize length, const void* pattern,
                      ASSize patternLength) {
  if (patternLength == 0) return buffer;
  if (!buffer || !pattern || patternLength > length) return nullptr;
  return memmem(buffer, length, pattern, patternLength);
}

const void* ASMemFindLast(const void* buffer, ASSize length, const void* pattern,
                          ASSize patternLength) {
  if (!buffer || !pattern || patternLength > length) return nullptr;
  const unsigned char* base = static_cast<const unsigned char*>(buffer);
  // An empty pattern matches at the end of the buffer here, whereas ASMemFind gives its start.
  if (patternLength == 0) return base + length;
  // Starts one past the last possible position and steps down inside the test, so offset 0 is
  // tried without the unsigned counter wrapping first. Length 10 and pattern 3 try 7 down to 0.
  for (ASSize at = length - patternLength + 1; at-- > 0;) {
    if (std::memcmp(base + at, pattern, patternLength) == 0) return base + at;
  }
  return nullptr;
}

void ASFatal() {
  if (ASThreadContext* context = ASGetThreadContext()) {
    if (context->fatalErrorHook && context->fatalErrorHook->proc) {
      // A hook that returns does not prevent the stop; the message and abort still follow.
      context->fatalErrorHook->proc(0, 0);
    }
  }
  std::fputs("fatal error: inconsistent internal state, stopping\n", stderr);
  std::abort();
}
