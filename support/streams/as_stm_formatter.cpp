/*
 * Writes numbers, strings, names and printf-style text to an ASStm. The ASFormat functions build
 * text in the caller's buffer and return its length; the matching Put functions call them with a
 * local buffer and send the result through StmSink, which raises when the stream takes fewer bytes
 * than given. Escaping and format parsing are left to the shared formatter code, which gets a
 * StmSink as its target.
 */
#include "support/streams/as_stm_formatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/streams/as_stm_formatter_private.h"

using formatter::Run;

int ASFormatUInt64(uint64_t value, char* text) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. The loop runs at least once, so 0 gives
  // one digit; the largest value needs 20 of the 24 places.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  return n;
}

int ASFormatInt64(int64_t value, char* text) {
  if (value >= 0) return ASFormatUInt64(static_cast<uint64_t>(value), text);
  text[0] = '-';
  // Through unsigned negation, so the most negative value needs no special case.
  return 1 + ASFormatUInt64(0 - static_cast<uint64_t>(value), text + 1);
}

int ASFormatFixed(ASFixed value, char* text) {
  ASFixedToCString(value, text, kASNumberTextMax, 5);
  return static_cast<int>(std::strlen(text));
}

int ASFormatReal(double value, char* text) {
  if (!std::isfinite(value)) ASRaise(kASErrNumberRange);
  // Negative zero compares equal to 0 as well, so it is written without a sign.
  if (value == 0) return std::snprintf(text, kASRealTextMax, "0.0");
  // The exact decimal digits of the magnitude, rounded half up to six significant digits.
  char exact[64];
  // The text has the form d.ddd...e-03: index 0 is the first digit, 2 to 6 the next five, and 7
  // the digit that decides the rounding. For 0.00123456789 that gives 123456 and a 7, so the
  // digits become 123457.
  std::snprintf(exact, sizeof exact, "%.40e", std::fabs(value));
  char digits[7];
  digits[0] = exact[0];
  std::memcpy(digits + 1, exact + 2, 5);
  int exponent = std::atoi(std::strchr(exact, 'e') + 1);
  // A carry runs left through nines. 999999.7 turns all six into zeros, so the first becomes 1 and
  // the exponent goes from 5 to 6, giving 1000000.0.
  if (exact[7] >= '5') {
    int i = 5;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  int kept = 6;
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  const int point = exponent + 1;  // digits before the decimal point
  int n = 0;
  if (value < 0) text[n++] = '-';
  if (point < 1) text[n++] = '0';
  // A negative point starts the loop early to write the zeros after the decimal point: 123457 with
  // point -2 gives 0.00123457. Running on to j == point pads whole numbers and leaves one digit
  // after the point, so 1500 gives 1500.0.
  for (int j = point < 0 ? point : 0; j < kept || j <= point; ++j) {
    if (j == point) text[n++] = '.';
    text[n++] = j >= 0 && j < kept ? digits[j] : '0';
  }
  text[n] = 0;
  return n;
}

namespace {

struct StmSink {
  ASStm stm;
  void Write(const char* bytes, size_t n) {
    if (ASStmWrite(bytes, 1, static_cast<uint32_t>(n), stm) != n) ASRaise(kASErrStmWrite);
  }
};

void PutText(ASStm stm, const char* text, int n) {
  StmSink sink{stm};
  sink.Write(text, static_cast<size_t>(n));
}

}  // namespace

void ASStmPutBytes(ASStm stm, const void* bytes, uint32_t count) {
  StmSink sink{stm};
  if (count > 0) sink.Write(static_cast<const char*>(bytes), count);
}

void ASStmPutString(ASStm stm, const char* text) {
  ASStmPutBytes(stm, text, static_cast<uint32_t>(std::strlen(text)));
}

void ASStmPutChar(ASStm stm, int byte) {
  // The stream returns the stored byte as 0 to 255, so only the low eight bits of the argument are
  // compared.
  if (ASStmPutByte(byte, stm) != (byte & 0xFF)) ASRaise(kASErrStmWrite);
}

void ASStmPutNewline(ASStm stm) { ASStmPutBytes(stm, "\n", 1); }
// The result is not checked here or in ASStmPutSpaceChar, whereas ASStmPutNewline raises on a
// short write.
void ASStmPutNewlineChar(ASStm stm) { ASStmPutByte('\n', stm); }
void ASStmPutSpaceChar(ASStm stm) { ASStmPutByte(' ', stm); }

void ASStmPutInt(ASStm stm, int32_t value) { ASStmPutInt64(stm, value); }
void ASStmPutUInt(ASStm stm, uint32_t value) { ASStmPutUInt64(stm, value); }

void ASStmPutInt64(ASStm stm, int64_t value) {
  char text[kASNumberTextMax];
  PutText(stm, text, ASFormatInt64(value, text));
}

void ASStmPutUInt64(ASStm stm, uint64_t value) {
  char text[kASNumberTextMax];
  PutText(stm, text, ASFormatUInt64(value, text));
}

void ASStmPutFixed(ASStm stm, ASFixed value) {
  char text[kASNumberTextMax];
  PutText(stm, text, ASFormatFixed(value, text));
}

void ASStmPutReal(ASStm stm, double value) {
  char text[kASRealTextMax];
  PutText(stm, text, ASFormatReal(value, text));
}

void ASStmPutAtom(ASStm stm, ASAtom atom) {
  const char* name = ASAtomGetString(atom);
  if (name != nullptr) ASStmPutString(stm, name);
}

void ASStmPutOctalEscape(ASStm stm, int byte) {
  StmSink sink{stm};
  formatter::PutOctalEscape(sink, byte);
}

void ASStmPutStringLiteral(ASStm stm, const void* bytes, uint32_t count, bool raw,
                           uint32_t maxLine) {
  StmSink sink{stm};
  formatter::PutStringLiteral(sink, bytes, count, raw, maxLine);
}

void ASStmPutPSString(ASStm stm, const void* bytes, uint32_t count, bool raw) {
  ASStmPutStringLiteral(stm, bytes, count, raw, 72);
}

// Writes a parenthesized string with escapes, split over continuation lines. column counts the
// escaped characters since the last break, without the parentheses.
void ASStmPutDSCText(ASStm stm, const void* bytes, uint32_t count) {
  StmSink sink{stm};
  Run<StmSink> out(sink);
  const auto* p = static_cast<const uint8_t*>(bytes);
  out.Put('(');
  uint32_t column = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = p[i];
    if (const char e = formatter::ControlEscape(c)) {
      out.Put('\\');
      out.Put(e);
      column += 2;
    } else if (c == '(' || c == ')' || c == '\\') {
      out.Put('\\');
      out.Put(static_cast<char>(c));
      column += 2;
    } else if (c >= 32 && c <= 126) {
      out.Put(static_cast<char>(c));
      column += 1;
    } else {
      formatter::PutOctal(out, c);
      column += 4;
    }
    // Tested after a whole character, so an escape is not split: from 229 a four-column octal
    // escape reaches 233 and then breaks. The break closes the string and reopens it on a "%%+"
    // line.
    if (column > 229) {
      out.Put(")\n%%+ (", 7);
      column = 0;
    }
  }
  out.Put(')');
  out.Flush();
}

void ASStmPutPSName(ASStm stm, const void* bytes, uint32_t count, bool raw, bool noCvn) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // An empty name, or one with an irregular byte, cannot follow a slash here. It goes out as a
  // string that cvn and cvlit turn into a literal name, or stays a plain string when noCvn is set.
  bool regular = count > 0;
  for (uint32_t i = 0; i < count && regular; ++i) regular = formatter::IsRegular(p[i]);
  if (regular) {
    ASStmPutBytes(stm, "/", 1);
    ASStmPutBytes(stm, bytes, count);
  } else {
    ASStmPutStringLiteral(stm, bytes, count, raw, 72);
    if (!noCvn) ASStmPutString(stm, " cvn cvlit");
  }
  ASStmPutBytes(stm, " ", 1);
}

void ASStmPutPSNameAtom(ASStm stm, ASAtom atom, bool raw, bool noCvn) {
  const char* name = ASAtomGetString(atom);
  // A missing name is treated as empty and so takes the string form; ASStmPutPDFNameAtom writes
  // nothing in that case.
  if (name == nullptr) name = "";
  ASStmPutPSName(stm, name, static_cast<uint32_t>(std::strlen(name)), raw, noCvn);
}

void ASStmPutPDFNameAtom(ASStm stm, ASAtom atom) {
  const char* name = ASAtomGetString(atom);
  if (name == nullptr) return;
  StmSink sink{stm};
  formatter::PutPDFNameChars(sink, name);
}

void ASStmVPrintf(ASStm stm, const char* format, va_list args) {
  StmSink sink{stm};
  formatter::VPrintf(sink, format, args, false);
}

void ASStmPrintf(ASStm stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A raise passes through as a C++ exception, and va_end has to run on that way out too.
  try {
    ASStmVPrintf(stm, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void ASStmPrintfBinary(ASStm stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StmSink sink{stm};
  try {
    formatter::VPrintf(sink, format, args, true);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}
