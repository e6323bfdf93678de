// PDF tokens appended to a data buffer in the forms the content writer uses.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "editing/reader/pe_data_buffer.h"

namespace {

// Formats numbers, names, strings and single bytes as PDF syntax and appends them to a data
// buffer. Everything goes through Put to PEDataBufferWrite, so tokens land at the buffer's current
// position and its raises pass straight to the caller. Each writer returns the bytes it added, and
// the composite ones sum these counts. Separators are the caller's business except in the Sp
// forms, PEWriteReal, PEWriteFloat and PEWriteMatrix, which end each value with a space.
constexpr ASInt32 kLineBreakAfter = 72;
// Only sets how much is converted per write and does not show in the output: 100 bytes go out as
// 39, 39 and 22, with no break between them.
constexpr ASInt32 kHexPieceBytes = 39;

ASInt32 Put(PEDataBuffer b, const void* bytes, size_t count) {
  return PEDataBufferWrite(b, bytes, static_cast<ASInt32>(count));
}
ASInt32 Put(PEDataBuffer b, const char* text) { return Put(b, text, std::strlen(text)); }

bool IsNameDelimiter(unsigned char c) {
  // strchr also matches the string's terminator, so 0 has to be excluded separately. "#" is in the
  // list because it starts an escape in a name.
  return std::strchr("%()/<>[]{}#", c) != nullptr && c != 0;
}

}  // namespace

ASInt32 PEWriteByte(PEDataBuffer buffer, ASUns8 byte) { return Put(buffer, &byte, 1); }
ASInt32 PEWriteSpace(PEDataBuffer buffer) { return PEWriteByte(buffer, ' '); }
ASInt32 PEWriteCR(PEDataBuffer buffer) { return PEWriteByte(buffer, 0x0D); }
ASInt32 PEWriteLF(PEDataBuffer buffer) { return PEWriteByte(buffer, 0x0A); }
ASInt32 PEWriteNewline(PEDataBuffer buffer) { return PEWriteByte(buffer, 0x0A); }

ASInt32 PEWriteOctalEscape(PEDataBuffer buffer, ASUns8 byte) {
  char text[5];
  // Always three digits, so a digit that follows in the string is not taken into the escape: byte
  // 5 gives \005, 255 gives \377.
  std::snprintf(text, sizeof text, "\\%03o", static_cast<unsigned>(byte));
  return Put(buffer, text);
}

ASInt32 PEWriteInt(PEDataBuffer buffer, ASInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return Put(buffer, text);
}

ASInt32 PEWriteIntSp(PEDataBuffer buffer, ASInt32 value) {
  // Kept as its own statement: in a single sum the compiler could write the space before the
  // number.
  const ASInt32 n = PEWriteInt(buffer, value);
  return n + PEWriteSpace(buffer);
}

ASInt32 PEWriteFixed(PEDataBuffer buffer, ASFixed value, ASInt32 digits) {
  char text[32] = {};
  ASFixedToCString(value, text, sizeof text, digits < 0 ? 0 : digits > 9 ? 9 : digits);
  return Put(buffer, text);
}

ASInt32 PEWriteFixedSp(PEDataBuffer buffer, ASFixed value, ASInt32 digits) {
  const ASInt32 n = PEWriteFixed(buffer, value, digits);
  return n + PEWriteSpace(buffer);
}

ASInt32 PEWriteDoubleAsFixed(PEDataBuffer buffer, double value, ASInt32 digits) {
  // The value passes through 16.16 fixed point, so it keeps steps of 1/65536 however many digits
  // are asked for.
  return PEWriteFixed(buffer, ASDoubleToFixedRound(value), digits);
}

ASInt32 PEWriteReal(PEDataBuffer buffer, double value, ASInt32 digits) {
  if (digits < 0) digits = 2;
  if (digits > 16) digits = 16;
  // Not a number a PDF reader accepts: written as 0.
  if (!std::isfinite(value)) value = 0;
  // Enough for the largest double: 309 integer digits, a sign, a point, 16 fraction digits and the
  // space.
  char text[400];
  size_t at = 0;
  if (value < 0) {
    text[at++] = '-';
    value = -value;
  }
  // Half a unit of the last digit is added to the magnitude, so the truncation below rounds,
  // halves going away from zero. With 2 digits, 2.999 becomes 3.004, yields "3.00" and is trimmed
  // to "3 ".
  value += 0.5 * std::pow(10.0, -digits);
  // The integer part's digits come from the double itself: no conversion that can overflow.
  const double whole = std::trunc(value);
  at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%.0f", whole));
  // Trimming happens only in this branch; with 0 digits there is no point to stop at, and 100
  // would lose its zeros.
  if (digits > 0) {
    double fraction = value - whole;
    text[at++] = '.';
    for (ASInt32 i = 0; i < digits; ++i) {
      fraction *= 10;
      int digit = static_cast<int>(std::trunc(fraction));
      // Binary rounding could push the digit just outside 0 to 9, which would put a non-digit
      // character into the token.
      digit = digit < 0 ? 0 : digit > 9 ? 9 : digit;
      fraction -= digit;
      text[at++] = static_cast<char>('0' + digit);
    }
    while (text[at - 1] == '0') --at;
    if (text[at - 1] == '.') --at;
  }
  text[at++] = ' ';
  return Put(buffer, text, at);
}

ASInt32 PEWriteFloat(PEDataBuffer buffer, float value, ASInt32 digits) {
  return PEWriteReal(buffer, value, digits);
}

ASInt32 PEWriteMatrix(PEDataBuffer buffer, double a, double b, double c, double d, double e,
                      double f, ASInt32 digits) {
  ASInt32 n = 0;
  const double values[6] = {a, b, c, d, e, f};
  for (int i = 0; i < 6; ++i) {
    const bool diagonal = i == 0 || i == 3;
    // These shortcuts write the same bytes as PEWriteReal would, without the formatting work. The
    // identity matrix comes out as "1 0 0 1 0 0 ".
    if (diagonal && values[i] == 1)
      n += Put(buffer, "1 ");
    else if (!diagonal && values[i] == 0)
      n += Put(buffer, "0 ");
    else
      n += PEWriteReal(buffer, values[i], digits);
  }
  return n;
}

ASInt32 PEWriteCString(PEDataBuffer buffer, const char* text) {
  if (!text) return 0;
  return Put(buffer, text);
}

ASInt32 PEWriteLiteralString(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length,
                             ASBool raw) {
  if (length < 0 || (length > 0 && !bytes)) ASRaise(kASErrBadParm);
  ASInt32 n = Put(buffer, "(");
  ASInt32 sinceBreak = 0;
  for (ASInt32 i = 0; i < length; ++i) {
    const ASUns8 c = bytes[i];
    ASInt32 wrote = 0;
    switch (c) {
      case '\n':
        wrote = Put(buffer, "\\n");
        break;
      case '\r':
        wrote = Put(buffer, "\\r");
        break;
      case '(':
        wrote = Put(buffer, "\\(");
        break;
      case ')':
        wrote = Put(buffer, "\\)");
        break;
      case '\\':
        wrote = Put(buffer, "\\\\");
        break;
      default:
        // With raw set, control bytes and those above 0x7F go out unchanged, but the five cases
        // above are still escaped, since they would alter how the string is read.
        if (raw || (c >= 0x20 && c <= 0x7F))
          wrote = PEWriteByte(buffer, c);
        else if (c == 0x08)
          wrote = Put(buffer, "\\b");
        else if (c == 0x09)
          wrote = Put(buffer, "\\t");
        else if (c == 0x0C)
          wrote = Put(buffer, "\\f");
        else
          wrote = PEWriteOctalEscape(buffer, c);
    }
    n += wrote;
    sinceBreak += wrote;
    // Counts bytes written, not source bytes: 18 octal escapes fill a line. The test comes after a
    // whole escape, so none is split and a line can reach 75 bytes.
    if (sinceBreak >= kLineBreakAfter) {
      // A reader drops the backslash and the line end. A source line feed is written as an escape,
      // so it can never join this CR into a CR LF pair.
      n += Put(buffer, "\\\r");
      sinceBreak = 0;
    }
  }
  return n + Put(buffer, ")");
}

ASInt32 PEWriteHex(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length) {
  // Null is accepted with length 0, which writes nothing.
  if (length < 0 || (length > 0 && !bytes)) ASRaise(kASErrBadParm);
  static const char kDigits[] = "0123456789ABCDEF";
  char piece[2 * kHexPieceBytes];
  ASInt32 n = 0;
  for (ASInt32 at = 0; at < length; at += kHexPieceBytes) {
    const ASInt32 count = length - at < kHexPieceBytes ? length - at : kHexPieceBytes;
    for (ASInt32 i = 0; i < count; ++i) {
      piece[2 * i] = kDigits[bytes[at + i] >> 4];
      piece[2 * i + 1] = kDigits[bytes[at + i] & 0xF];
    }
    n += Put(buffer, piece, static_cast<size_t>(2 * count));
  }
  return n;
}

ASInt32 PEWriteHexString(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length) {
  ASInt32 n = Put(buffer, "<");
  n += PEWriteHex(buffer, bytes, length);
  return n + Put(buffer, ">");
}

ASInt32 PEWriteNameText(PEDataBuffer buffer, ASAtom name) {
  const char* text = ASAtomGetString(name);
  if (!text) ASRaise(kASErrBadParm);
  static const char kDigits[] = "0123456789ABCDEF";
  ASInt32 n = 0;
  for (const char* p = text; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into the digit table: 0xE9 becomes
    // #E9. A space becomes #20 and "#" itself #23.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= '!' && c <= '~' && !IsNameDelimiter(c)) {
      n += PEWriteByte(buffer, c);
    } else {
      const char escaped[3] = {'#', kDigits[c >> 4], kDigits[c & 0xF]};
      // The array has no terminator, so the count must be passed.
      n += Put(buffer, escaped, 3);
    }
  }
  return n;
}

ASInt32 PEWriteName(PEDataBuffer buffer, ASAtom name) {
  // The slash is written even when the name is empty, which leaves "/" alone.
  const ASInt32 n = Put(buffer, "/");
  return n + PEWriteNameText(buffer, name);
}

ASInt32 PEWriteNameSp(PEDataBuffer buffer, ASAtom name) {
  const ASInt32 n = PEWriteName(buffer, name);
  return n + PEWriteSpace(buffer);
}
