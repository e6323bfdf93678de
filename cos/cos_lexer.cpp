// Reading tokens of PDF syntax from an input stream.
#include "cos/cos_lexer.h"

#include <cstring>

#include "cos/cos_errors.h"
#include "cos/cos_lexer_private.h"
#include "support/core/as_pdf_chars.h"

namespace {

// Bytes straight from the stream's buffer; a call into the stream only to refill.
class ByteSource {
 public:
  explicit ByteSource(ASIOStmRec* stream) : s_(stream) {}
  int Get() {
    if (s_->cnt > 0) {
      --s_->cnt;
      return *s_->ptr++;
    }
    // Fill is asked only once the buffer is empty. Any negative result becomes -1, the single end
    // mark the readers test for.
    const int c = s_->Fill(false);
    return c < 0 ? -1 : c;
  }
  // Puts back the last byte read; end of input is never put back.
  void Unget(int c) {
    if (c >= 0) s_->Unget();
  }

 private:
  ASIOStmRec* s_;
};

// Collects token bytes in a small scratch area that is appended to the token as it fills.
class TextCollector {
 public:
  // Clears the token's old text at once, so a collector must not be made until that text is no
  // longer needed.
  explicit TextCollector(CosToken& token) : token_(token) { token_.ClearText(); }
  // Does not flush. Every successful path has to call Flush itself, or up to 100 trailing bytes
  // are lost.
  ~TextCollector() = default;
  void Add(int c) {
    // A text of 250 bytes reaches the token as 100, 100 and, through the caller's final Flush, 50.
    if (used_ == sizeof scratch_) Flush();
    scratch_[used_++] = static_cast<char>(c);
  }
  void Flush() {
    token_.AppendText(scratch_, used_);
    used_ = 0;
  }

 private:
  CosToken& token_;
  char scratch_[100];
  ASUns32 used_ = 0;
};

// May be given -1. The loops that run to a terminator or a line end have no other test for the end
// of input, so they rely on the class of -1 to stop.
bool Is(int c, ASUns8 bits) { return (ASPDFCharClass(c) & bits) != 0; }

// Valid only for hexadecimal digits. Letters of either case have 1 to 6 in their low four bits, so
// adding 9 gives 10 to 15: 'A' is 0x41, plus 9 is 0x4A, which leaves 10.
int Nibble(int c) { return (c <= '9' ? c : c + 9) & 0x0F; }

[[noreturn]] void RaiseSyntax(ASUns32 number) { ASRaise(CosSyntaxError(number)); }

void ReadLiteralString(ByteSource& in, CosToken& token) {
  token.kind = kCosTokenString;
  TextCollector text(token);
  // The opening parenthesis was read by the caller, hence the 1. Balanced inner pairs are kept as
  // text, so (a(b)c) yields a(b)c.
  ASUns32 depth = 1;
  for (;;) {
    int c = in.Get();
    switch (c) {
      case -1:
        RaiseSyntax(kCosSynErrUnterminatedString);
      case '(':
        ++depth;
        break;
      case ')':
        if (--depth == 0) {
          text.Flush();
          return;
        }
        break;
      case '\r': {
        // A lone carriage return and a carriage return with line feed both become one line feed.
        const int next = in.Get();
        if (next != '\n') in.Unget(next);
        c = '\n';
        break;
      }
      case '\\': {
        const int e = in.Get();
        switch (e) {
          case -1:
            RaiseSyntax(kCosSynErrUnterminatedString);
          case '\r': {
            const int next = in.Get();
            if (next != '\n') in.Unget(next);
            // A backslash before a line end joins the lines: continue goes on with the outer loop
            // and skips the Add below.
            continue;
          }
          case '\n':
            continue;
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          default:
            if (Is(e, kASPDFCharOctal)) {
              ASUns32 value = static_cast<ASUns32>(e - '0');
              int d = in.Get();
              // Takes at most three octal digits and puts back the byte after them. \053 gives 43,
              // and \777, which is 511, is cut to 255.
              for (int digits = 1; digits < 3 && Is(d, kASPDFCharOctal); ++digits) {
                value = value * 8 + static_cast<ASUns32>(d - '0');
                d = in.Get();
              }
              in.Unget(d);
              c = static_cast<int>(value & 0xFF);
            } else {
              // For any other byte the backslash is dropped and the byte kept. This covers escaped
              // parentheses, which therefore leave depth unchanged.
              c = e;
            }
            break;
        }
        break;
      }
      default:
        break;
    }
    text.Add(c);
  }
}

// After '<': "<<" or a hexadecimal string.
void ReadHexOrDictOpen(ByteSource& in, CosToken& token) {
  TextCollector text(token);
  int d = in.Get();
  if (d == '<') {
    token.kind = kCosTokenText;
    text.Add('<');
    text.Add('<');
    text.Flush();
    return;
  }
  token.kind = kCosTokenString;
  token.flags = kCosTokenHex;
  int high = -1;
  for (; d != '>'; d = in.Get()) {
    if (Is(d, kASPDFCharWhite)) continue;
    if (!Is(d, kASPDFCharHex)) RaiseSyntax(kCosSynErrBadHexChar);
    if (high < 0) {
      high = Nibble(d);
    } else {
      text.Add((high << 4) | Nibble(d));
      high = -1;
    }
  }
  // An odd last digit is taken as followed by 0, so <ABC> gives the bytes AB and C0.
  if (high >= 0) text.Add(high << 4);
  text.Flush();
}

// A keyword, name, number, delimiter or (comments not skipped) comment starting with c.
void ReadRegular(ByteSource& in, int c, CosToken& token) {
  TextCollector text(token);
  text.Add(c);
  int c2 = in.Get();
  // Holds the number classes that all bytes so far have in common. Each further byte can only
  // remove bits, so what remains at the end says whether the whole token reads as an integer or a
  // real.
  ASUns8 numeric = ASPDFCharClass(c) & (kASPDFCharHex | kASPDFCharInteger | kASPDFCharReal);
  token.kind = kCosTokenText;
  if (c == '>' && c2 == '>') {
    text.Add(c2);
    text.Flush();
    return;
  }
  if (c == '%') {
    // A percent sign inside the comment must not end it, though the terminator test alone would
    // stop there.
    while (!Is(c2, kASPDFCharTerminator) || c2 == '%') {
      text.Add(c2);
      c2 = in.Get();
    }
    numeric = 0;
  } else if (!Is(c, kASPDFCharDelimiter)) {
    bool literalNext = false;  // a byte after a failed '#' escape is taken as it is
    while (!Is(c2, kASPDFCharTerminator)) {
      // Escapes are decoded in names only: /A#42 becomes /AB.
      if (c == '/' && c2 == '#' && !literalNext) {
        numeric = 0;
        const int h1 = in.Get();
        if (Is(h1, kASPDFCharHex)) {
          const int h2 = in.Get();
          if (Is(h2, kASPDFCharHex)) {
            const int byte = (Nibble(h1) << 4) | Nibble(h2);
            if (byte == 0) RaiseSyntax(kCosSynErrBadNameChar);
            text.Add(byte);
            c2 = in.Get();
          } else {
            text.Add('#');
            text.Add(h1);
            // The second byte was no digit and may end the name, so it goes back through the loop
            // test. /A#4G is kept as written.
            c2 = h2;
            literalNext = true;
          }
        } else {
          text.Add('#');
          c2 = h1;
          literalNext = true;
        }
        continue;
      }
      literalNext = false;
      text.Add(c2);
      numeric &= ASPDFCharClass(c2);
      c2 = in.Get();
    }
  }
  // The text must be complete in the token before the conversions below work on it.
  text.Flush();

  if (c != '/') {
    // Integer is tried before real, so a token that fits both classes becomes an integer.
    if (numeric & kASPDFCharInteger) {
      CosConvertInteger(token);
    } else if (numeric & kASPDFCharReal) {
      CosConvertReal(token);
    }
  }

  // The byte after the token: white space is consumed, except after "stream" whose line end
  // the parser checks; any other byte starts the next token.
  if (c2 < 0) return;
  if (Is(c2, kASPDFCharWhite) && !(token.kind == kCosTokenText && token.TextLength() == 6 &&
                                   std::memcmp(token.Text(), "stream", 6) == 0))
    return;
  in.Unget(c2);
}

}  // namespace

// Returns the number of bytes skipped before the token, not the token's length. Two spaces, the
// comment %ab, a line feed and then 7 give 6.
ASUns32 CosReadToken(ASIOStm stream, ASUns16 skipComments, CosToken& token) {
  ByteSource in(stream.get());
  ASUns32 count = 0;
  // Cleared here because only the hexadecimal reader sets a flag, and a reused token would
  // otherwise keep it.
  token.flags = 0;
  int c = in.Get();
  for (;;) {
    if (Is(c, kASPDFCharWhite)) {
      ++count;
      c = in.Get();
    } else if (c == '%' && skipComments) {
      do {
        ++count;
        // The loop stops with the line end in c, uncounted, and leaves it to the next turn of the
        // outer loop.
        c = in.Get();
      } while (!Is(c, kASPDFCharEndOfLine));
    } else {
      break;
    }
  }
  if (c < 0) {
    // The token's earlier text is not cleared on this path, so callers must look at kind before
    // the text.
    token.kind = kCosTokenEnd;
    return count;
  }
  if (c == '(') {
    ReadLiteralString(in, token);
  } else if (c == '<') {
    ReadHexOrDictOpen(in, token);
  } else {
    ReadRegular(in, c, token);
  }
  return count;
}

ASUns32 CosReadKeywordAtom(ASIOStm stream, ASUns16 skipComments, CosToken& token, ASAtom* atom) {
  const ASUns32 count = CosReadToken(std::move(stream), skipComments, token);
  ASAtom result = ASAtomNull;
  if (token.kind == kCosTokenText) {
    const char* text = token.Text();
    // The slash is left out, so /Type and Type give the same atom; the token's text still tells
    // them apart.
    result = ASAtomFromString(text[0] == '/' ? text + 1 : text);
  }
  if (atom) *atom = result;
  return count;
}

void CosReadKeywordAtomQuiet(ASIOStm stream, ASUns16 skipComments, CosToken& token, ASAtom* atom) {
  try {
    ASExceptionScope frame;
    CosReadKeywordAtom(std::move(stream), skipComments, token, atom);
  } catch (const _ASExceptionInfo& e) {
    const ASUns32 system = ASErrorSystem(e.code);
    // Only errors of the object layer and of syntax are turned into an end token; others, such as
    // those of other subsystems, pass through. The atom is left unwritten when reading the token
    // fails.
    if (system != kCosErrorSystem && system != kCosSyntaxSystem) throw;
    token.kind = kCosTokenEnd;
  }
}
