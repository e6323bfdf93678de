// The stream formatter: the tokens of PostScript and PDF text (numbers, names, strings, atoms,
// lines) and a printf-like writer with its own small set of directives. Its number forms and
// escapes fix the bytes of every generated job and saved object.
//
// ASStm family: every write that does not take all its bytes raises 0x40010002.
// ASIOStm family: failures are reported by the stream's own status and raise mask.
// Both raise 0x40010002 for an unknown directive and 0x4000000C for a real that is infinite or
// not a number. Printf directives: %% %d %u %B (int64) %U (uint64) %f (16.16 fixed) %F (double)
// %s (string) %S (string literal) %a (atom); no widths, precisions or flags.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_class.h"
#include "support/streams/as_stm_record.h"

constexpr ASErrorCode kASErrStmWrite = 0x40010002;     // "Write error."
constexpr ASErrorCode kASErrNumberRange = 0x4000000C;  // "A number is out of range."

// Longest text of an integer or fixed number, with its NUL.
constexpr int kASNumberTextMax = 40;
// Longest text of a real: without an exponent, the extreme doubles take over 300 digits.
constexpr int kASRealTextMax = 340;

// Number texts, NUL-terminated, into buffers of kASNumberTextMax bytes (kASRealTextMax for
// reals); they return the length.
int ASFormatInt64(int64_t value, char* text);
int ASFormatUInt64(uint64_t value, char* text);
int ASFormatFixed(ASFixed value, char* text);
// Six significant digits, rounded half up, never an exponent, always a point and a digit after
// it. Raises 0x4000000C for an infinite or not-a-number value.
int ASFormatReal(double value, char* text);

void ASStmPutBytes(ASStm stm, const void* bytes, uint32_t count);
void ASStmPutString(ASStm stm, const char* text);
void ASStmPutChar(ASStm stm, int byte);
void ASStmPutNewline(ASStm stm);      // a one-byte write
void ASStmPutNewlineChar(ASStm stm);  // through putc, unchecked
void ASStmPutSpaceChar(ASStm stm);    // through putc, unchecked
void ASStmPutInt(ASStm stm, int32_t value);
void ASStmPutUInt(ASStm stm, uint32_t value);
void ASStmPutInt64(ASStm stm, int64_t value);
void ASStmPutUInt64(ASStm stm, uint64_t value);
void ASStmPutFixed(ASStm stm, ASFixed value);
void ASStmPutReal(ASStm stm, double value);
void ASStmPutAtom(ASStm stm, ASAtom atom);
void ASStmPutOctalEscape(ASStm stm, int byte);
// "(...)" with escapes; raw leaves control and 8-bit bytes (but for 10 and 13) unescaped; a
// backslash-newline continuation follows every maxLine columns.
void ASStmPutStringLiteral(ASStm stm, const void* bytes, uint32_t count, bool raw,
                           uint32_t maxLine);
void ASStmPutPSString(ASStm stm, const void* bytes, uint32_t count, bool raw);
// A string literal for a document structuring comment, continued on "%%+ (" lines.
void ASStmPutDSCText(ASStm stm, const void* bytes, uint32_t count);
// "/name" for a regular name, else a string literal and " cvn cvlit" (unless noCvn); then a space.
void ASStmPutPSName(ASStm stm, const void* bytes, uint32_t count, bool raw, bool noCvn);
void ASStmPutPSNameAtom(ASStm stm, ASAtom atom, bool raw, bool noCvn);
// The characters of a PDF name, without the "/", with # escapes.
void ASStmPutPDFNameAtom(ASStm stm, ASAtom atom);
void ASStmPrintf(ASStm stm, const char* format, ...);
void ASStmVPrintf(ASStm stm, const char* format, va_list args);
// As ASStmPrintf, but %F writes a binary token (a 32-bit IEEE real) and swallows one following
// space.
void ASStmPrintfBinary(ASStm stm, const char* format, ...);

void ASIOStmPutByte(const ASIOStm& stm, int byte);
void ASIOStmWrite(const ASIOStm& stm, const void* bytes, int32_t count);
void ASIOStmPutString(const ASIOStm& stm, const char* text);
void ASIOStmPutLine(const ASIOStm& stm, const char* text);
void ASIOStmPutNewline(const ASIOStm& stm);
void ASIOStmPutNewlineChar(const ASIOStm& stm);
void ASIOStmPutSpace(const ASIOStm& stm);
void ASIOStmPutInt(const ASIOStm& stm, int32_t value);
void ASIOStmPutUInt(const ASIOStm& stm, uint32_t value);
void ASIOStmPutInt64(const ASIOStm& stm, int64_t value);
void ASIOStmPutUInt64(const ASIOStm& stm, uint64_t value);
void ASIOStmPutFixed(const ASIOStm& stm, ASFixed value);
void ASIOStmPutReal(const ASIOStm& stm, double value);
void ASIOStmPutAtom(const ASIOStm& stm, ASAtom atom);
void ASIOStmPutOctalEscape(const ASIOStm& stm, int byte);
void ASIOStmPutStringLiteral(const ASIOStm& stm, const void* bytes, uint32_t count, bool raw,
                             uint32_t maxLine);
// Two upper-case hex digits per byte, no line breaks; the string form adds "<" and ">".
void ASIOStmPutHexBytes(const ASIOStm& stm, const void* bytes, uint32_t count);
void ASIOStmPutHexString(const ASIOStm& stm, const void* bytes, uint32_t count);
void ASIOStmPutPDFNameAtom(const ASIOStm& stm, ASAtom atom);
// The bytes of a PDF name, without the "/": regular bytes but "#" as they are, others as #XX.
void ASIOStmPutNameText(const ASIOStm& stm, const void* bytes, uint32_t count);
void ASIOStmPrintf(const ASIOStm& stm, const char* format, ...);
