// Character classes of PDF syntax: which bytes are white space, which end a token, which may
// make up numbers. One table serves the lexer that reads PDF and the writers that escape names.
#pragma once

#include "support/core/as_types.h"

enum : ASUns8 {
  kASPDFCharTerminator = 0x01,  // ends a regular token
  kASPDFCharWhite = 0x02,       // skipped before a token
  kASPDFCharHex = 0x04,
  kASPDFCharOctal = 0x08,
  kASPDFCharEndOfLine = 0x10,  // ends a comment
  kASPDFCharInteger = 0x20,
  kASPDFCharReal = 0x40,
  kASPDFCharDelimiter = 0x80,  // forms a token of one byte
};

namespace as_pdf_chars_detail {
struct Table {
  ASUns8 classes[257];
};
constexpr Table MakeTable() {
  Table t{};
  auto set = [&t](int byte, ASUns8 value) { t.classes[byte + 1] = value; };
  set(-1, 0x91);  // end of input
  set(0x00, 0x93);
  for (int b : {0x09, 0x0C, 0x20}) set(b, 0x03);
  for (int b : {0x0A, 0x0D}) set(b, 0x13);
  for (int b : {'%', '/'}) set(b, 0x01);
  for (int b : {'(', ')', '<', '>', '[', ']', '{', '}'}) set(b, 0x81);
  for (int b : {'+', '-'}) set(b, 0x60);
  set('.', 0x40);
  for (int b = '0'; b <= '7'; ++b) set(b, 0x6C);
  for (int b : {'8', '9'}) set(b, 0x64);
  for (int b = 0; b < 6; ++b) {
    set('A' + b, 0x04);
    set('a' + b, 0x04);
  }
  return t;
}
}  // namespace as_pdf_chars_detail

// Indexed by byte value + 1; entry 0 is the class of end of input (-1).
inline constexpr as_pdf_chars_detail::Table kASPDFCharClasses = as_pdf_chars_detail::MakeTable();

// The class of a byte 0..255 or of end of input (-1).
constexpr ASUns8 ASPDFCharClass(int byte) { return kASPDFCharClasses.classes[byte + 1]; }
