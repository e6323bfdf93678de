// Byte strings that tolerate null pointers, numbers as text, byte searching and the fatal stop.
// Strings are 8-bit and NUL-terminated; comparisons treat bytes as unsigned.
#pragma once

#include <cstdarg>

#include "support/core/as_errors.h"
#include "support/core/as_types.h"

constexpr ASErrorCode kASErrAtofDomain = 0x00000204;
constexpr ASErrorCode kASErrAtofOther = 0x00000207;

ASSize ASStrLen(const char* s);  // 0 for null
char* ASStrCopy(char* dst, const char* src);
// Copies at most n bytes; adds no terminator when src is that long.
char* ASStrNCopy(char* dst, const char* src, ASSize n);
// Copies at most size - 1 bytes and terminates; returns the length of src (0 for null).
ASSize ASStrLCopy(char* dst, const char* src, ASSize size);
char* ASStrCat(char* dst, const char* src);
// Appends at most n bytes and terminates.
char* ASStrNCat(char* dst, const char* src, ASSize n);
// Appends within a buffer of total size, always terminating; returns the length it tried to make.
ASSize ASStrLCat(char* dst, const char* src, ASSize size);

// -1, 0 or 1. A null a gives 0; a null b with a non-null a gives 1.
ASInt32 ASStrCmp(const char* a, const char* b);
ASInt32 ASStrNCmp(const char* a, const char* b, ASSize n);
ASBool ASStrEqual(const char* a, const char* b);  // two nulls are equal
// Upper-case folding; a null operand gives (a != null), else the difference of the first differing
// folded bytes.
ASInt32 ASStrICmp(const char* a, const char* b);
ASInt32 ASStrNICmp(const char* a, const char* b, ASSize n);
ASInt32 ASMemCmp(const void* a, const void* b, ASSize n);

const void* ASMemChr(const void* p, int byte, ASSize n);
const char* ASStrChr(const char* s, int byte);
const char* ASStrRChr(const char* s, int byte);
const char* ASStrStr(const char* s, const char* find);

// Copies made with ASMalloc (null when out of memory) or ASMallocOrRaise; null s copies as "".
char* ASStrDup(const char* s);
char* ASStrDupOrRaise(const char* s);
void ASStrUpper(char* s);

bool ASIsSpace(int c);
bool ASIsDigit(int c);
bool ASIsAlpha(int c);
bool ASIsAlnum(int c);
int ASToLower(int c);

// The caller sizes the buffer for whatever the format can produce.
ASInt32 ASSprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Always terminates within size; returns the length of the text stored.
ASInt32 ASSnprintf(char* buffer, ASSize size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ASInt32 ASVsnprintf(char* buffer, ASSize size, const char* format, va_list args);

char* ASIntToDecString(ASInt32 value, char* buffer, ASSize size);
char* ASUnsToDecString(ASUns32 value, char* buffer, ASSize size);
// White space, an optional sign, white space, decimal digits (wrapping, no overflow check).
// Stores the value and returns the position after the digits.
const char* ASParseInt(const char* text, ASInt32* result);
ASInt32 ASParseIntValue(const char* text);
// System text-to-double; range errors pass, a domain error raises 0x204, any other 0x207.
double ASAtof(const char* text);

// First / last occurrence of a pattern, null when absent; an empty pattern finds the buffer start.
const void* ASMemFind(const void* buffer, ASSize length, const void* pattern, ASSize patternLength);
const void* ASMemFindLast(const void* buffer, ASSize length, const void* pattern,
                          ASSize patternLength);

// The thread's fatal-error hook (a context member the library itself never sets).
struct ASFatalErrorHook {
  void (*proc)(ASInt32, ASInt32);
};
// Calls the hook with two zeros, reports, and stops the process. Does not return.
[[noreturn]] void ASFatal();
