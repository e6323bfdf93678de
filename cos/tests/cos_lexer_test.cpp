/*
 * Runs short PDF inputs through the token reader and compares kinds, values, flags, skipped-byte
 * counts, stream positions and raised codes. The table tests turn a whole input into one line of
 * text, and repeat it over a stream that refills in tiny pieces, so that results cannot depend on
 * where a buffer ends. Further tests cover the readers that return atoms, the stricter calculator
 * reader, the token's own text storage and copying, and the character class table beneath the
 * syntax. A stream only borrows its input, which must stay alive while tokens are read.
 */
#include "cos/cos_lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_errors.h"
#include "support/core/as_pdf_chars.h"
#include "support/core/tests/thread_env.h"

namespace {

using std::string_literals::operator""s;

using CosLexerTest = SupportThreadTest;

// A client stream handing out its text `piece` bytes per refill, so tokens cross buffer ends.
struct Pieces {
  std::string text;
  size_t at = 0;
};
ASIOStm PieceStream(Pieces& source, uint32_t piece) {
  // Static, so the address handed to the stream stays valid after this function returns. Each call
  // overwrites the record, and Lex works with one such stream at a time.
  static ASProcStmRec procs;
  procs = {};
  procs.size = sizeof procs;
  procs.bufferSize = piece;
  procs.read = [](void* buffer, uint32_t size, void* data) -> int32_t {
    auto* s = static_cast<Pieces*>(data);
    // Once everything is handed out n is 0, and the returned 0 tells the stream that its data has
    // ended.
    const size_t n = std::min<size_t>(size, s->text.size() - s->at);
    std::memcpy(buffer, s->text.data() + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
  };
  return ASProcIStmNew(&procs, &source);
}

// One token as the tests compare it: kind, flags, value or text.
std::string Describe(const CosToken& t) {
  switch (t.kind) {
    case kCosTokenEnd:
      return "end";
    case kCosTokenInteger:
      return "int " + std::to_string(t.value.i32) + (t.flags & kCosTokenWide ? " wide" : "");
    case kCosTokenInteger64:
      return "int64 " + std::to_string(t.value.i64) + (t.flags & kCosTokenWide ? " wide" : "");
    case kCosTokenReal: {
      char buffer[64];
      // Seventeen significant digits tell any two doubles apart. The reals expected below are
      // exact in binary, so they still print short, as 2.5.
      std::snprintf(buffer, sizeof buffer, "real %.17g", t.value.real);
      return buffer;
    }
    case kCosTokenText:
      // Built from the stored length, not up to a terminator, so a string holding a zero byte,
      // such as (\0a), is compared whole.
      return "text " + std::string(t.Text(), t.TextLength());
    case kCosTokenString:
      return (t.flags & kCosTokenHex ? "hex " : "string ") + std::string(t.Text(), t.TextLength());
    default:
      return "kind " + std::to_string(t.kind);
  }
}

// Every token of the input with its count, as "count:description" joined by " | ".
std::string Lex(const std::string& input, ASUns16 skipComments, uint32_t piece = 0) {
  Pieces source{input};
  ASIOStm stream = piece ? PieceStream(source, piece)
                         : ASIOMemRdStmNew(input.data(), static_cast<int32_t>(input.size()));
  std::string out;
  CosToken token;
  // Bounds the loop, so a reader that never reaches the end token fails the comparison instead of
  // hanging.
  for (int guard = 0; guard < 100; ++guard) {
    // The count is of the bytes skipped before the token: "%a comment\n7" gives 11 when comments
    // are skipped, ten for the comment and one for its line end.
    const ASUns32 count = CosReadToken(stream, skipComments, token);
    if (!out.empty()) out += " | ";
    out += std::to_string(count) + ":" + Describe(token);
    if (token.kind == kCosTokenEnd) break;
  }
  return out;
}

// The input is a std::string because some cases contain a zero byte, which a plain literal would
// cut short; such inputs need the s suffix.
struct Case {
  std::string input;
  ASUns16 skip;
  std::string tokens;
};

// Signs are treated differently in integers and reals. A lone sign reads as 0, 5-3 stops its value
// at 5 and drops the rest, and --5 gives 0, yet --2.5 gives -2.5. A value outside 32 bits becomes
// a 64-bit token with the wide flag.
TEST_F(CosLexerTest, TokensOfTheSyntax) {
  // An octal escape takes at most three digits and keeps the low eight bits: \1012 is A followed
  // by 2, and \777 is 0xFF. An odd hex digit at the end is padded with 0, so <414> gives 0x41
  // 0x40, or A@. In a name, a # without two hex digits after it stays as written.
  const Case cases[] = {
      // White space, comments and counts.
      {"  42 ", 1, "2:int 42 | 0:end"},
      {"%a comment\n7", 1, "11:int 7 | 0:end"},
      {"%a comment\n7", 0, "0:text %a | 0:text comment | 0:int 7 | 0:end"},
      {"%%EOF\n", 0, "0:text %%EOF | 0:end"},
      {"%PDF-1.4 x", 0, "0:text %PDF-1.4 | 0:text x | 0:end"},
      {"% x", 0, "0:text % | 0:text x | 0:end"},
      {" \t\r\n\f"s + '\0', 1, "6:end"},
      {"a\fb", 1, "0:text a | 0:text b | 0:end"},
      {"%c\r%d", 1, "5:end"},
      // Integers.
      {"2147483647 -2147483648", 1, "0:int 2147483647 | 0:int -2147483648 | 0:end"},
      {"2147483648 -2147483649", 1, "0:int64 2147483648 wide | 0:int64 -2147483649 wide | 0:end"},
      {"9223372036854775807 -9223372036854775808", 1,
       "0:int64 9223372036854775807 wide | 0:int64 -9223372036854775808 wide | 0:end"},
      {"007 +5 - 5-3 --5 +", 1,
       "0:int 7 | 0:int 5 | 0:int 0 | 0:int 5 | 0:int 0 | 0:int 0 | 0:end"},
      // Beyond 64 bits the digits wrap: 2^64 + 5 reads as 5.
      {"18446744073709551621", 1, "0:int64 5 wide | 0:end"},
      // Reals.
      {"1.5 .5 -.5 5. --2.5", 1,
       "0:real 1.5 | 0:real 0.5 | 0:real -0.5 | 0:real 5 | 0:real -2.5 | 0:end"},
      {"1.5- 1.5-2", 1, "0:real 1.5 | 0:real 1.5 | 0:end"},
      {"1e5 +1 e", 1, "0:text 1e5 | 0:int 1 | 0:text e | 0:end"},
      // Literal strings.
      {"(a(b)c)", 1, "0:string a(b)c | 0:end"},
      {"(a\\)b)", 1, "0:string a)b | 0:end"},
      {"(\\101)(\\1012)(\\q)(\\\\)", 1,
       "0:string A | 0:string A2 | 0:string q | 0:string \\ | 0:end"},
      {"(\\777)", 1, "0:string \xFF | 0:end"},
      {"(\\0a)", 1, "0:string "s + '\0' + "a | 0:end"},
      {"(\\n\\r\\t\\b\\f)", 1, "0:string \n\r\t\b\f | 0:end"},
      {"(a\\\r\nb\\\nc\\\rd)", 1, "0:string abcd | 0:end"},
      {"(a\r\nb\rc\nd)", 1, "0:string a\nb\nc\nd | 0:end"},
      {"abc(def)", 1, "0:text abc | 0:string def | 0:end"},
      // Hexadecimal strings and dictionary brackets.
      {"<48656C6C6F> <48 65 6c 6c 6f>", 1, "0:hex Hello | 1:hex Hello | 0:end"},
      {"<414><>", 1, "0:hex A@ | 0:hex  | 0:end"},
      {"<<>>", 1, "0:text << | 0:text >> | 0:end"},
      // A token read into the token of a hex string or a real keeps none of its flags.
      {"<41>(a) 1.5 2", 1, "0:hex A | 0:string a | 1:real 1.5 | 0:int 2 | 0:end"},
      {"> >", 1, "0:text > | 0:text > | 0:end"},
      {"[1]{x}", 1, "0:text [ | 0:int 1 | 0:text ] | 0:text { | 0:text x | 0:text } | 0:end"},
      // Names.
      {"/A#20B /A#2G /a/b / x", 1,
       "0:text /A B | 0:text /A#2G | 0:text /a | 0:text /b | 0:text / | 0:text x | 0:end"},
      {"/A#G1 /A#", 1, "0:text /A#G1 | 0:text /A# | 0:end"},
      {"/12 /1.5", 1, "0:text /12 | 0:text /1.5 | 0:end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lex(c.input, c.skip), c.tokens) << c.input;
    // The same tokens when every refill brings one byte, or three.
    EXPECT_EQ(Lex(c.input, c.skip, 1), c.tokens) << c.input;
    // Pieces of three split /A#20B into /A# and 20B, so the digits of the escape arrive only after
    // a refill.
    EXPECT_EQ(Lex(c.input, c.skip, 3), c.tokens) << c.input;
  }
}

// Malformed numbers, hex strings, names and unterminated strings each have their own code. A hex
// string cut off by the end of input reports the same code as a bad digit. Near misses matter:
// 1.5- is accepted as 1.5 but 1.5+ raises, and 309 integer digits raise where 308 are still read.
TEST_F(CosLexerTest, SyntaxErrors) {
  const struct {
    std::string input;
    ASErrorCode code;
  } cases[] = {
      {"1.2.3", 0x2002000B},  {"+-1.5", 0x2002000B},
      {"1.5+", 0x2002000B},   {std::string(309, '7') + ".0", 0x2002000B},
      {"<4G>", 0x20020011},   {"<41", 0x20020011},
      {"/A#00", 0x2002001D},  {"(abc", 0x2002000E},
      {"(abc\\", 0x2002000E},
  };
  for (const auto& c : cases) {
    ASIOStm stream = ASIOMemRdStmNew(c.input.data(), static_cast<int32_t>(c.input.size()));
    CosToken token;
    EXPECT_EQ(RaisedBy([&] { CosReadToken(stream, 1, token); }), c.code) << c.input;
  }
  // 308 integer digits (after leading zeros) are still a number.
  EXPECT_EQ(Lex("000" + std::string(308, '1') + ".5", 1).substr(0, 7), "0:real ");
}

// Whoever reads raw data after a token depends on this position. Numbers and words take one
// white-space byte with them, so "42 x" stops at 3 and "streams\n" at 8. The exact word stream
// leaves its line end unread and stops at 6, and a literal string stops right after its
// parenthesis.
TEST_F(CosLexerTest, ByteAfterTheToken) {
  const struct {
    std::string input;
    int64_t position;  // of the stream after the first token
  } cases[] = {
      {"42 x", 3},         // white space consumed
      {"42/x", 2},         // a delimiter starts the next token
      {"stream\r\nx", 6},  // the parser checks the line end after "stream"
      {"stream\nx", 6},   {"endstream\nx", 10}, {"streams\nx", 8}, {"<<x", 2}, {">>x", 2},
      {"]x", 1},          {"] x", 2},           {"(a) x", 3},
  };
  for (const auto& c : cases) {
    ASIOStm stream = ASIOMemRdStmNew(c.input.data(), static_cast<int32_t>(c.input.size()));
    CosToken token;
    CosReadToken(stream, 1, token);
    EXPECT_EQ(stream->Tell(), c.position) << c.input;
  }
}

TEST_F(CosLexerTest, KeywordAtoms) {
  const std::string input = "/Type obj 12  (s)";
  ASIOStm stream = ASIOMemRdStmNew(input.data(), static_cast<int32_t>(input.size()));
  CosToken token;
  // Starts at a non-null value, so that a null atom later can only come from the reader.
  ASAtom atom = 7;
  CosReadKeywordAtom(stream, 1, token, &atom);
  EXPECT_STREQ(ASAtomGetString(atom), "Type");
  // The atom drops the slash of a name, while the token keeps it: /Type has five bytes.
  EXPECT_EQ(token.TextLength(), 5u);
  CosReadKeywordAtom(stream, 1, token, &atom);
  EXPECT_EQ(atom, ASAtomFromString("obj"));
  CosReadKeywordAtom(stream, 1, token, &atom);
  EXPECT_EQ(atom, ASAtomNull);
  atom = 7;
  // Two spaces follow 12. The first was consumed with the number, so only the second is counted
  // here.
  EXPECT_EQ(CosReadKeywordAtom(stream, 1, token, &atom), 1u);
  EXPECT_EQ(atom, ASAtomNull);
}

// This reader skips comments itself and reports names, words and braces alike as kind 4 with an
// atom, so /exch loses its slash. The string comes back as kind 5 with no value.
TEST_F(CosLexerTest, CalculatorTokens) {
  const std::string input = "  % note\n{ -7 /exch 2.5 (s) }";
  ASIOStm stream = ASIOMemRdStmNew(input.data(), static_cast<int32_t>(input.size()));
  struct Expect {
    ASInt32 kind;
    ASInt32 integer;
    const char* atom;  // null: -1
    float real;
  };
  for (const Expect& e : std::vector<Expect>{{4, 0, "{", 0},
                                             {1, -7, nullptr, 0},
                                             {4, 0, "exch", 0},
                                             {10, 0, nullptr, 2.5f},
                                             {5, 0, nullptr, 0},
                                             {4, 0, "}", 0},
                                             {0, 0, nullptr, 0}}) {
    // The starting kind and atom match no expected result, so a missed write shows. Integer and
    // real start at the 0 expected for other kinds.
    ASInt32 kind = -1, integer = 0;
    ASAtom atom = 7;
    float real = 0;
    // A failed read ends the test, since each later expectation depends on where the stream
    // stands.
    ASSERT_EQ(ASCatchToCode([&] { CosReadCalcToken(stream, &kind, &integer, &atom, &real); }), 0u);
    EXPECT_EQ(kind, e.kind);
    EXPECT_EQ(integer, e.integer);
    EXPECT_EQ(atom, e.atom ? ASAtomFromString(e.atom) : ASAtomNull);
    EXPECT_EQ(real, e.real);
  }
  // Numbers a 32-bit integer or a float cannot hold.
  for (const char* text : {"2147483648", "-2147483649", "999999999999999999999999999999999999999.0"}) {
    // The general reader returns 2147483648 as a 64-bit token; here it raises, as does a real
    // above the largest float, about 3.4e38.
    ASIOStm big = ASIOMemRdStmNew(text, static_cast<int32_t>(std::strlen(text)));
    EXPECT_EQ(ASCatchToCode([&] { CosReadCalcToken(big, nullptr, nullptr, nullptr, nullptr); }),
              0x4000000Cu)
        << text;
  }
}

TEST_F(CosLexerTest, QuietReadDropsOnlySyntaxAndObjectErrors) {
  const std::string bad = "(unterminated";
  ASIOStm stream = ASIOMemRdStmNew(bad.data(), static_cast<int32_t>(bad.size()));
  CosToken token;
  ASAtom atom = 7;
  EXPECT_EQ(RaisedBy([&] { CosReadKeywordAtomQuiet(stream, 1, token, &atom); }), 0u);
  EXPECT_EQ(token.kind, kCosTokenEnd);
  // A dropped error leaves the atom as it was, so callers must check the token's kind before using
  // the atom.
  EXPECT_EQ(atom, 7u);

  // A failing stream's own error (another system) passes through.
  static const ASProcStmRec procs = {sizeof(ASProcStmRec),
                                     [](void*, uint32_t, void*) -> int32_t { ASRaise(0x400A0011); },
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     0};
  ASIOStm failing = ASProcIStmNew(&procs, nullptr);
  EXPECT_EQ(RaisedBy([&] { CosReadKeywordAtomQuiet(failing, 1, token, &atom); }), 0x400A0011u);

  const std::string good = "endstream";
  ASIOStm ok = ASIOMemRdStmNew(good.data(), static_cast<int32_t>(good.size()));
  CosReadKeywordAtomQuiet(ok, 1, token, &atom);
  EXPECT_EQ(atom, ASAtomFromString("endstream"));
}

TEST_F(CosLexerTest, CopyTakesOnlyTheMemberOfTheKind) {
  CosToken name;
  name.kind = kCosTokenText;
  name.SetText("/Name", 5);
  Token copy;
  copy.position = 99;
  copy.SetText("old", 3);
  copy.value.i64 = 0x1122334455667788;

  CosToken integer;
  integer.kind = kCosTokenInteger;
  integer.value.i32 = -5;
  integer.flags = 0;
  // The cast selects the base class assignment, which leaves the position of the derived token at
  // 99. Only the value belonging to the source's kind is taken over.
  static_cast<CosToken&>(copy) = integer;
  EXPECT_EQ(copy.value.i32, -5);
  EXPECT_STREQ(copy.Text(), "old");  // the text is not a member of kind 1
  EXPECT_EQ(copy.position, 99);

  static_cast<CosToken&>(copy) = name;
  EXPECT_EQ(std::string(copy.Text(), copy.TextLength()), "/Name");

  // Copying the whole derived token, by contrast, carries the position along with the text.
  Token positioned(copy);
  EXPECT_EQ(positioned.position, 99);
  EXPECT_STREQ(positioned.Text(), "/Name");
  EXPECT_EQ(CosToken().kind, kCosTokenEnd);
}

TEST_F(CosLexerTest, LongTokensGrowThroughTheScratchArea) {
  const std::string body(1000, 'x');
  EXPECT_EQ(Lex("(" + body + ")", 1), "0:string " + body + " | 0:end");
  // With its slash the name is 1001 bytes, so it is gathered over 143 refills of seven.
  EXPECT_EQ(Lex("/" + body, 1, 7), "0:text /" + body + " | 0:end");
}

// Short texts live in the token, longer ones in a block: texts that cross that line by growing,
// by being set again shorter or longer, and by copying keep their bytes, and a copy owns its own.
TEST_F(CosLexerTest, TextsCrossingTheInTokenSizeKeepTheirBytes) {
  for (const size_t first : {0u, 1u, 30u, 31u, 32u, 200u}) {
    // The added lengths move the total across the limit in small steps, as 30 + 1 or 31 + 1, and
    // also in one jump, as 1 + 40.
    for (const size_t added : {0u, 1u, 2u, 40u}) {
      const std::string a(first, 'a'), b(added, 'b');
      Token token;
      token.kind = kCosTokenText;
      token.SetText(a.data(), static_cast<ASUns32>(a.size()));
      token.AppendText(b.data(), static_cast<ASUns32>(b.size()));
      EXPECT_EQ(std::string(token.Text(), token.TextLength()), a + b) << first << " " << added;
      // The text has no zero byte inside, so this holds only if the terminator is placed right
      // after the last appended byte.
      EXPECT_EQ(std::strlen(token.Text()), a.size() + b.size());
      Token copy(token);
      // Overwriting the source after the copy would show through if the two shared a block.
      token.SetText("z", 1);
      EXPECT_EQ(std::string(copy.Text(), copy.TextLength()), a + b) << first << " " << added;
      EXPECT_STREQ(token.Text(), "z");
      copy = token;
      EXPECT_STREQ(copy.Text(), "z");
    }
  }
  std::vector<Token> pushed(3);
  for (Token& t : pushed) {
    t.kind = kCosTokenText;
    t.SetText("/Short", 6);
  }
  pushed.resize(100);  // copies move the tokens to a new block
  // A text pointer still aimed at the old token's own bytes would read freed memory after the
  // move.
  EXPECT_STREQ(pushed[2].Text(), "/Short");
  // With the slash these names are 31 and 32 bytes long.
  EXPECT_EQ(Lex("/" + std::string(30, 'n') + " /" + std::string(31, 'm'), 1),
            "0:text /" + std::string(30, 'n') + " | 0:text /" + std::string(31, 'm') +
                " | 0:end");
}

// A class is a set of bits. End of input is passed as -1 and, like white space and delimiters, has
// an odd value, while the other bytes listed have even ones. Byte 0xFF is distinct from -1, so
// bytes must be passed unsigned; a signed char holding 0xFF would read as the end.
TEST(PDFCharClasses, TableOfTheSyntax) {
  EXPECT_EQ(ASPDFCharClass(-1), 0x91);
  EXPECT_EQ(ASPDFCharClass(0x00), 0x93);
  EXPECT_EQ(ASPDFCharClass('\n'), 0x13);
  EXPECT_EQ(ASPDFCharClass('\f'), 0x03);
  EXPECT_EQ(ASPDFCharClass('/'), 0x01);
  EXPECT_EQ(ASPDFCharClass('}'), 0x81);
  EXPECT_EQ(ASPDFCharClass('-'), 0x60);
  EXPECT_EQ(ASPDFCharClass('.'), 0x40);
  EXPECT_EQ(ASPDFCharClass('7'), 0x6C);
  EXPECT_EQ(ASPDFCharClass('9'), 0x64);
  EXPECT_EQ(ASPDFCharClass('f'), 0x04);
  EXPECT_EQ(ASPDFCharClass('g'), 0x00);
  EXPECT_EQ(ASPDFCharClass(0xFF), 0x00);
  int terminators = 0;
  // The loop covers the 256 byte values only, so the end marker -1 is not part of the count.
  for (int b = 0; b < 256; ++b) terminators += (ASPDFCharClass(b) & kASPDFCharTerminator) != 0;
  EXPECT_EQ(terminators, 16);  // six white-space bytes and ten delimiters
}

}  // namespace
