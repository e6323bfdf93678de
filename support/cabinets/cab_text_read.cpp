// Reading a cabinet from its text form. Any fault gives null; nothing is raised to the caller.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Parses the text form of a cabinet from a stream by recursive descent. The lexer turns bytes into
// tokens, holding a few bytes of read-ahead, and the reader pulls tokens one at a time, storing a
// value for a "/key [/code value]" entry and calling itself for nested cabinets. A fault raises,
// handlers on the way out free what was partly built, and the public entry point turns the raise
// into null. Read-ahead goes back to the stream when the reader is destroyed, so text after the
// closing ">>" stays unread.
constexpr std::size_t kMaxToken = 511;
// Deeper nesting is refused rather than recursing without bound on hostile input.
constexpr int kMaxDepth = 256;

// Name also covers brackets, "<<", ">>" and bare words such as true; a leading "/" in the text
// marks a real name.
enum class Kind { End, Name, String, Integer, Real };

struct Token {
  Kind kind = Kind::End;
  std::string text;
  double number = 0;
};

bool IsWhite(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDelimiter(int c) {
  // End of stream counts as a delimiter, so the token loops stop there without a test of their
  // own.
  return c < 0 || c == 0 || IsWhite(c) || std::strchr("%/()<>[]{}", c) != nullptr;
}
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
[[noreturn]] void Bad() { ASRaise(kASErrGeneral); }

class Lexer {
 public:
  explicit Lexer(ASStm stm) : stm_(stm) {}

  // Gives any byte read ahead back to the stream.
  void Finish() {
    while (pending_ > 0) ASStmUnGetc(back_[--pending_], stm_);
  }

  Token Next() {
    Token t;
    int c;
    for (;;) {
      c = Get();
      if (c < 0) return t;
      if (IsWhite(c)) continue;
      if (c == '%') {
        while (c >= 0 && c != '\r' && c != '\n') c = Get();
        continue;
      }
      break;
    }
    t.kind = Kind::Name;
    switch (c) {
      case 0:
        // A zero byte becomes a token that matches no expected word, so the reader refuses it.
        t.text.assign(1, '\0');
        return t;
      case '(':
        t.kind = Kind::String;
        LiteralString(&t.text);
        return t;
      case '<': {
        const int d = Get();
        if (d == '<') {
          t.text = "<<";
          return t;
        }
        // The byte after "<" was only needed to rule out "<<"; it is the string's first digit, or
        // the ">" of an empty one.
        Unget(d);
        t.kind = Kind::String;
        HexString(&t.text);
        return t;
      }
      case '>': {
        const int d = Get();
        if (d == '>') {
          t.text = ">>";
          return t;
        }
        Unget(d);
        t.text.assign(1, '>');
        return t;
      }
      case '[':
      case ']':
      case '{':
      case '}':
      case ')':
        t.text.assign(1, static_cast<char>(c));
        return t;
      case '/':
        t.text.assign(1, '/');
        NameRest(&t.text);
        return t;
      default:
        break;
    }
    t.text.assign(1, static_cast<char>(c));
    for (;;) {
      c = Get();
      if (IsDelimiter(c)) break;
      t.text.push_back(static_cast<char>(c));
      // The test follows the append, so the longest token accepted is 510 bytes.
      if (t.text.size() >= kMaxToken) Bad();
    }
    EndToken(c);
    Classify(&t);
    return t;
  }

 private:
  int Get() {
    if (pending_ > 0) return back_[--pending_];
    return ASStmGetc(stm_);
  }
  void Unget(int c) {
    // End of stream is not kept, so callers may hand back whatever Get returned.
    if (c >= 0) back_[pending_++] = c;
  }
  // The delimiter after a token is read again unless it is white space.
  void EndToken(int c) {
    if (c >= 0 && !IsWhite(c)) Unget(c);
  }

  void NameRest(std::string* text) {
    int c;
    for (;;) {
      c = Get();
      if (IsDelimiter(c)) break;
      if (c == '#') {
        const int h1 = Get();
        if (HexValue(h1) >= 0) {
          const int h2 = Get();
          if (HexValue(h2) >= 0) {
            // "#2F" gives 2 * 16 + 15 = 47, a "/". The decoded byte skips the delimiter test,
            // which lets a name contain one.
            c = HexValue(h1) * 16 + HexValue(h2);
            // Names are passed on as C strings, which a zero byte would cut short.
            if (c == 0) Bad();
          } else {
            // Returned in reverse, because the last byte given back is the first read again. The
            // "#" itself then stays in the name as plain text.
            Unget(h2);
            Unget(h1);
          }
        } else {
          Unget(h1);
        }
      }
      text->push_back(static_cast<char>(c));
      if (text->size() >= kMaxToken) Bad();
    }
    EndToken(c);
  }

  void LiteralString(std::string* out) {
    int depth = 0;
    for (;;) {
      int c = Get();
      if (c < 0) Bad();
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // Balanced inner parentheses belong to the string: in "(a(b)c)" the first ")" finds depth
        // 1 and is kept, the second finds 0 and ends it.
        if (depth-- == 0) return;
      } else if (c == '\r') {
        const int d = Get();
        if (d != '\n') Unget(d);
        // A bare carriage return or a CR LF pair becomes one line feed; a carriage return survives
        // only as an escape.
        c = '\n';
      } else if (c == '\\') {
        c = Get();
        if (c < 0) Bad();
        switch (c) {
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
          case '\r': {
            const int d = Get();
            if (d != '\n') Unget(d);
            // A backslash before a line end joins the lines and adds nothing to the string.
            continue;
          }
          case '\n':
            continue;
          default:
            // Up to three octal digits: "\101" gives 65, and "\777" gives 511, masked to 255.
            // Other characters stand for themselves, which is how "\(" and "\\" lose their
            // backslash.
            if (c >= '0' && c <= '7') {
              int value = c - '0';
              for (int i = 0; i < 2; ++i) {
                const int d = Get();
                if (d < '0' || d > '7') {
                  Unget(d);
                  break;
                }
                value = value * 8 + (d - '0');
              }
              c = value & 0xFF;
            }
            break;
        }
      }
      out->push_back(static_cast<char>(c));
    }
  }

  void HexString(std::string* out) {
    int high = -1;
    for (;;) {
      const int c = Get();
      if (c == '>') return;
      if (IsWhite(c)) continue;
      const int v = HexValue(c);
      // End of stream has no hex value either, so an unclosed string faults here instead of
      // looping.
      if (v < 0) Bad();
      if (high < 0) {
        high = v;
      } else {
        out->push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
  }

  static void Classify(Token* t) {
    const std::string& s = t->text;
    const bool integral = s.find_first_not_of("+-0123456789") == std::string::npos;
    const bool real = s.find_first_not_of("+-.0123456789") == std::string::npos;
    // Words such as true or null leave here still as names; so does "1e5", since exponents are not
    // accepted.
    if (!real) return;
    t->number = std::strtod(s.c_str(), nullptr);
    // Out of the double range: no number the writer could give back.
    if (!std::isfinite(t->number)) return;
    // Digits beyond the signed 32-bit range become Real: 3000000000 is read that way, while 12 is
    // an Integer and 12.0 a Real.
    t->kind = integral && t->number >= -2147483648.0 && t->number <= 2147483647.0 ? Kind::Integer
                                                                                  : Kind::Real;
  }

  ASStm stm_;
  // Bytes given back, last in first out. At most two wait at once, after a "#" followed by one hex
  // digit and a byte that is not one.
  int back_[4] = {};
  int pending_ = 0;
};

class Reader {
 public:
  explicit Reader(ASStm stm) : lex_(stm) {}
  // Runs during a raise as well, so the stream gets its read-ahead back on failure too.
  ~Reader() { lex_.Finish(); }

  // Null when the first token is not "<<".
  ASCab Cabinet(int depth) {
    Token t = lex_.Next();
    if (t.kind != Kind::Name || t.text != "<<") return nullptr;
    if (depth > kMaxDepth) Bad();
    ASCab cab = ASCab_New();
    try {
      while (Entry(cab, depth)) {
      }
    } catch (...) {
      // The catch keeps a raise from the cleanup from replacing the original one.
      ASCatchToCode([&] { ASCab_Destroy(cab); });
      throw;
    }
    return cab;
  }

 private:
  Token Expect(Kind kind) {
    Token t = lex_.Next();
    // No caller asks for End, so text that stops early faults here.
    if (t.kind != kind) Bad();
    return t;
  }
  void ExpectName(const char* text) {
    if (Expect(Kind::Name).text != text) Bad();
  }

  // False at ">>".
  bool Entry(ASCab cab, int depth) {
    const Token keyToken = Expect(Kind::Name);
    // The closing mark has the same kind as a key, so it must be tested before the "/" check.
    if (keyToken.text == ">>") return false;
    if (keyToken.text[0] != '/') Bad();
    const std::string key = keyToken.text.substr(1);
    ASCabCheckKey(key.c_str());
    ExpectName("[");
    const Token code = Expect(Kind::Name);
    if (code.text.size() != 2 || code.text[0] != '/') Bad();
    const char* k = key.c_str();
    switch (code.text[1]) {
      case 'a': {
        const Token name = Expect(Kind::Name);
        if (name.text[0] != '/') Bad();
        ASCab_PutAtom(cab, k, ASAtomFromString(name.text.c_str() + 1));
        break;
      }
      case 'b': {
        const std::string word = Expect(Kind::Name).text;
        if (word != "true" && word != "false") Bad();
        ASCab_PutBool(cab, k, word == "true");
        break;
      }
      case 'c': {
        ASCab nested = Cabinet(depth + 1);
        if (nested) {
          try {
            ASCab_PutCab(cab, k, nested);
          } catch (...) {
            // An owner means the outer cabinet already holds the nested one and will destroy it;
            // destroying it here too would free it twice.
            if (!nested->owner) ASCatchToCode([&] { ASCab_Destroy(nested); });
            throw;
          }
        }
        break;
      }
      case 'd':
        // Only a Real will do: "1.000000" is accepted and "1" is refused.
        ASCab_PutDouble(cab, k, Expect(Kind::Real).number);
        break;
      case 'i':
        ASCab_PutInt(cab, k, static_cast<ASInt32>(Expect(Kind::Integer).number));
        break;
      case 'n':
        ExpectName("null");
        ASCab_PutNull(cab, k);
        break;
      case 's':
      case 't':
      case 'r':
        Bytes(cab, k, code.text[1], Expect(Kind::String).text);
        break;
      case 'u': {
        const Token t = lex_.Next();
        if (t.kind == Kind::Integer) {
          // A negative number wraps round: -1 is stored as 4294967295.
          ASCab_PutUns(cab, k, static_cast<ASUns32>(static_cast<ASInt32>(t.number)));
        } else if (t.kind == Kind::Real) {
          // Values above 2147483647 arrive as Real. The low 32 bits are kept, so 4294967297 would
          // become 1.
          ASCab_PutUns(cab, k, static_cast<ASUns32>(ASCabTruncToInt64(t.number) & 0xFFFFFFFF));
        } else {
          Bad();
        }
        break;
      }
      default:
        Bad();
    }
    ExpectName("]");
    return true;
  }

  static void Bytes(ASCab cab, const char* key, char code, const std::string& bytes) {
    // Leaves room for the terminator: the largest accepted length plus one still fits a signed
    // 32-bit size.
    if (bytes.size() >= 0x7FFFFFFF) ASRaise(kASErrTooBig);
    const auto size = static_cast<ASInt32>(bytes.size());
    if (code == 't') {
      ASText text = ASTextFromSizedUnicode(bytes.data(), size, kUTF8);
      try {
        ASCab_PutText(cab, key, text);
      } catch (...) {
        // The cabinet takes over the text only when the store succeeds.
        ASTextDestroy(text);
        throw;
      }
      return;
    }
    // An empty binary still gets a block of the cabinet's own.
    auto* copy = static_cast<char*>(ASMallocOrRaise(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    try {
      if (code == 's') {
        ASCab_PutString(cab, key, copy);
      } else {
        ASCab_PutBinary(cab, key, copy, size);
      }
    } catch (...) {
      ASFree(copy);
      throw;
    }
  }

  Lexer lex_;
};

}  // namespace

ASCab ASCab_ReadText(ASStm stm) {
  if (!stm) return nullptr;
  ASCab cab = nullptr;
  ASCatchToCode([&] {
    Reader reader(stm);
    // A raise skips this assignment, so the result stays null.
    cab = reader.Cabinet(0);
  });
  return cab;
}
