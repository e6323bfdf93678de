// The lexer: PDF syntax read token by token from any input stream (a whole file, a decoded
// content stream, a CMap, an inline image's dictionary).
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_class.h"

// Token kinds; kinds 2, 3, 6, 7 and 8 are never produced.
enum : ASInt32 {
  kCosTokenEnd = 0,      // end of input
  kCosTokenInteger = 1,  // fits 32 bits
  kCosTokenText = 4,     // keyword, name (with its '/') or delimiter
  kCosTokenString = 5,   // decoded string bytes
  kCosTokenInteger64 = 9,
  kCosTokenReal = 10,
};

// Token flags.
enum : ASUns32 {
  kCosTokenHex = 0x1,   // the string was written in hexadecimal
  kCosTokenWide = 0x2,  // the number's value is 8 bytes wide (kinds 9 and 10)
};

class CosToken : public ASAlloc {
 public:
  CosToken() = default;
  // Copies kind and flags, then only the member the kind uses.
  CosToken(const CosToken& other);
  CosToken& operator=(const CosToken& other);
  ~CosToken() override;

  // The token's bytes (kinds 4 and 5), always followed by a NUL that the length does not count.
  // Borrowed: valid until the token changes. Not meaningful for other kinds.
  const char* Text() const { return text_ ? text_ : ""; }
  ASUns32 TextLength() const { return length_; }
  void SetText(const void* bytes, ASUns32 length);
  // Raises 0x20020010 (0x2002000F for a string) when the text would pass kCosTokenMaxText bytes.
  void AppendText(const void* bytes, ASUns32 length);
  void ClearText() {
    length_ = 0;
    if (text_) text_[0] = 0;
  }

  ASInt32 kind = kCosTokenEnd;
  union {
    ASInt32 i32;  // kind 1
    ASInt64 i64;  // kind 9
    double real;  // kind 10
  } value{.i64 = 0};
  ASUns32 flags = 0;

 private:
  // Most tokens (numbers, names, keywords) are short: their text stays in the token, and only a
  // longer one takes a block. Parsing makes a token for every number and name it reads.
  static constexpr ASUns32 kInlineText = 31;
  bool Inline() const { return text_ == inline_; }

  char* text_ = nullptr;  // inline_ or an ASMalloc block of capacity_ + 1 bytes
  ASUns32 length_ = 0;
  ASUns32 capacity_ = 0;
  char inline_[kInlineText + 1];
};

// Largest token text in bytes.
constexpr ASUns32 kCosTokenMaxText = 0x7FFFFFF0;

// A token with the stream position of its first byte (filled by the token stream, not here).
class Token : public CosToken {
 public:
  Token() = default;
  Token(const Token& other) = default;
  Token& operator=(const Token& other) = default;
  ~Token() override = default;

  ASInt64 position = 0;
};

// Reads the next token. skipComments non-zero treats '%' comments as white space; zero makes
// '%' start a token. Returns the number of bytes consumed before the token's first byte; at end
// of input the token has kind 0 and the count covers everything consumed. Syntax errors raise
// 0x2002000E, 0x20020011, 0x2002001D or 0x2002000B.
ASUns32 CosReadToken(ASIOStm stream, ASUns16 skipComments, CosToken& token);

// CosReadToken, then the atom of a kind-4 token's text (without a leading '/') through atom,
// created when new; -1 for a token of any other kind.
ASUns32 CosReadKeywordAtom(ASIOStm stream, ASUns16 skipComments, CosToken& token, ASAtom* atom);

// CosReadKeywordAtom with errors of the object layer and of syntax dropped: the token then reads
// as end of input and atom keeps what it held. Other errors are raised again.
void CosReadKeywordAtomQuiet(ASIOStm stream, ASUns16 skipComments, CosToken& token, ASAtom* atom);

// One token of a calculator (type 4 function) program, comments skipped. Kinds: 0 end of data;
// 1 an integer (through *integer); 4 a name, keyword or delimiter (through *atom, a leading '/'
// dropped); 5 a string (no value); 10 a real (through *real, as a float). An integer beyond 32
// bits or a real beyond the float range raises 0x4000000C. Returns the bytes skipped before the
// token. Outputs may be null; *atom is -1 for kinds other than 4.
ASUns32 CosReadCalcToken(ASIOStm stream, ASInt32* kind, ASInt32* integer, ASAtom* atom,
                         float* real);
