/*
 * Builds text objects from PDF strings, host bytes and Unicode, reads them back in these forms and
 * checks the results, the errors raised and the state left in the object. A text can hold a host
 * form and a Unicode form at once, and reading one may create it from the other, so the order of
 * checks inside a test matters. The Text wrapper destroys the objects, while copies and taken
 * buffers are freed or handed on explicitly. The last test takes Python's codecs as its reference.
 */
#include <random>
#include <sstream>

#include "platform/win32/win32_fonts.h"
#include "support/text/tests/text_fixture.h"
#include "testing/test_support.h"

namespace {

using TextObjectTest = TextThreadTest;

// Owns a text object for the length of a test.
struct Text {
  explicit Text(ASText t = ASTextNew()) : t(t) {}
  ~Text() { ASTextDestroy(t); }
  // A copy would hold the same pointer and destroy the text a second time.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  operator ASText() const { return t; }
  ASText t;
};

// Stops at the first zero unit. On a text with only a host form the call also creates the Unicode
// form, so a check that unicode is null has to come before it.
std::u16string Units(ASText t) {
  const ASUns16* u = ASTextGetUnicode(t);
  return std::u16string(reinterpret_cast<const char16_t*>(u));
}

// Exactly sized heap copy, so a read past the end is caught.
std::vector<ASUns8> Bytes(std::initializer_list<int> v) {
  std::vector<ASUns8> out;
  for (int b : v) out.push_back(static_cast<ASUns8>(b));
  return out;
}

ASText FromPDF(const std::vector<ASUns8>& b) {
  return ASTextFromPDFText(reinterpret_cast<const char*>(b.data()), static_cast<ASInt32>(b.size()));
}

// The length comes from the call and not from a terminator, because UTF-16 output contains zero
// bytes.
std::string PDFCopy(ASText t) {
  ASInt32 n = -1;
  char* s = ASTextGetPDFTextCopy(t, &n);
  std::string out(s, static_cast<size_t>(n));
  ASFree(s);
  return out;
}

constexpr ASUns16 Code(char a, char b) { return static_cast<ASUns16>((a << 8) | b); }

TEST_F(TextObjectTest, PDFTextWithLanguageEscape) {
  // The byte-order mark, the escape unit 00 1B, en and US as single bytes, the closing 00 1B, then
  // A as one unit.
  const auto in = Bytes({0xFE, 0xFF, 0x00, 0x1B, 0x65, 0x6E, 0x55, 0x53, 0x00, 0x1B, 0x00, 0x41});
  Text t(FromPDF(in));
  EXPECT_EQ(Units(t), u"A");
  EXPECT_EQ(ASTextGetLanguage(t), Code('e', 'n'));
  EXPECT_EQ(ASTextGetCountry(t), Code('U', 'S'));
  EXPECT_EQ(PDFCopy(t), std::string(in.begin(), in.end()));

  // Setting a language switches even plain ASCII to UTF-16 with the escape.
  Text plain(ASTextFromPDFTextStr("Hi"));
  EXPECT_EQ(PDFCopy(plain), "Hi");
  ASTextSetLanguage(plain, Code('d', 'e'));
  // The 12 bytes are mark, escape, de, escape and two units: 2 + 2 + 2 + 2 + 4. The literal is
  // split after \x1B because d and e would be read as further hex digits.
  EXPECT_EQ(PDFCopy(plain), std::string("\xFE\xFF\0\x1B"
                                        "de\0\x1B\0H\0i",
                                        12));
  // A country alone is not written and adds nothing to the length.
  ASTextSetLanguage(plain, 0);
  ASTextSetCountry(plain, Code('U', 'S'));
  ASTextSetUnicode(plain, u"\u4E00", kUTF16HostEndian);
  EXPECT_EQ(PDFCopy(plain), std::string("\xFE\xFF\x4E\x00", 4));
}

TEST_F(TextObjectTest, PDFTextForms) {
  // In the second case 31 32 after the escape are not letters, so they are read as the unit U+3132
  // and no language is set. A zero ends the text in either encoding, as 41 00 42 giving A shows.
  // Without a mark the bytes are PDFDoc, where 0x93 becomes the two letters f and i.
  const struct {
    std::vector<ASUns8> in;
    std::u16string text;
    ASUns16 language;
  } cases[] = {
      {Bytes({0xFF, 0xFE, 0x41, 0x00}), u"A", 0},
      {Bytes({0xFE, 0xFF, 0x00, 0x1B, 0x31, 0x32, 0x00, 0x41}), u"\u3132A", 0},
      {Bytes({0xFE, 0xFF, 0x00, 0x1B, 0x6A, 0x61, 0x00, 0x42}), u"B",
       Code('j', 'a')},  // no closing escape
      {Bytes({0xFE, 0xFF, 0x00, 0x1B, 0x6A}), u"", 0},
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), u"A", 0},  // odd length truncated
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42}), u"A", 0},
      {Bytes({0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}), u"A", 0},  // unpaired high surrogate dropped
      {Bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), u"\U0001F600", 0},
      {Bytes({0xFE, 0xFF, 0xDC, 0x00}), u"", 0},
      {Bytes({0x93, 0x41, 0x1E, 0x80}), u"fiA\u00B0\u2022", 0},
      {Bytes({0x41, 0x00, 0x42}), u"A", 0},
      {Bytes({}), u"", 0},
  };
  for (const auto& c : cases) {
    Text t(FromPDF(c.in));
    EXPECT_EQ(Units(t), c.text);
    EXPECT_EQ(ASTextGetLanguage(t), c.language);
  }
  // Without a length, UTF-16 text ends at a zero unit and not at a zero byte. The literal's own
  // terminator supplies the second byte of that unit.
  Text le(
      ASTextFromPDFTextStr("\xFF\xFE"
                           "A\0B\0\0"));
  EXPECT_EQ(Units(le), u"AB");
  Text be(ASTextFromPDFTextStr("\xFE\xFF\0A\0B\0"));
  EXPECT_EQ(Units(be), u"AB");
  Text none(ASTextFromPDFText(nullptr, 5));
  EXPECT_TRUE(ASTextIsEmpty(none));
  Text negative(ASTextFromPDFText("abc", -1));
  EXPECT_TRUE(ASTextIsEmpty(negative));
}

TEST_F(TextObjectTest, PDFTextOutPicksTheEncoding) {
  // reread has its own column because the fi ligature is written as the one byte 0x93 but comes
  // back as two letters.
  const struct {
    std::u16string text;
    std::string pdf;
    std::u16string reread;
  } cases[] = {
      {u"caf\u00E9 \u2022 \uFB01", "caf\xE9 \x80 \x93", u"caf\u00E9 \u2022 fi"},
      {u"\u4E00", std::string("\xFE\xFF\x4E\x00", 4), u"\u4E00"},
      {u"", "", u""},
      // PDFDoc bytes that would read back as a byte-order mark.
      {u"\u00FE\u00FFx", std::string("\xFE\xFF\0\xFE\0\xFF\0x", 8), u"\u00FE\u00FFx"},
  };
  for (const auto& c : cases) {
    Text t(ASTextFromUnicode(c.text.c_str(), kUTF16HostEndian));
    const std::string pdf = PDFCopy(t);
    EXPECT_EQ(pdf, c.pdf);
    Text back(ASTextFromPDFText(pdf.data(), static_cast<ASInt32>(pdf.size())));
    EXPECT_EQ(Units(back), c.reread);
    EXPECT_EQ(Units(t), c.text) << "Unicode form left big-endian";
  }
}

TEST_F(TextObjectTest, UTF8Decoding) {
  // Bad sequences are dropped and decoding goes on: C3 lacks its continuation byte, so only the 28
  // after it survives. An encoded surrogate (ED A0 80) and an overlong zero (C0 80) vanish whole.
  // A zero ends the text, and it is valid as the last byte but not with more bytes behind it.
  const struct {
    std::vector<ASUns8> in;
    std::u16string text;
    bool valid;
  } cases[] = {
      {Bytes({0xC3, 0x28}), u"(", false},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600", true},
      {Bytes({0xED, 0xA0, 0x80, 0x41}), u"A", false},
      {Bytes({0xC0, 0x80, 0x41}), u"A", false},
      {Bytes({0xE2, 0x82}), u"", false},  // truncated at the end of the input
      {Bytes({0xF0, 0x9F, 0x98}), u"", false},
      {Bytes({0x80, 0xFF, 0x42}), u"B", false},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"", false},  // above U+10FFFF
      {Bytes({0x61, 0x00, 0x62}), u"a", false},
      {Bytes({0x61, 0x00}), u"a", true},
      {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC", true},
  };
  for (const auto& c : cases) {
    Text t(ASTextFromSizedUnicode(c.in.data(), static_cast<ASInt32>(c.in.size()), kUTF8));
    EXPECT_EQ(Units(t), c.text);
    EXPECT_EQ(ASIsValidUTF8(reinterpret_cast<const char*>(c.in.data()),
                            static_cast<ASInt32>(c.in.size())),
              c.valid);
  }
  const auto be = Bytes({0xD8, 0x00, 0x00, 0x41});
  Text t(ASTextFromSizedUnicode(be.data(), 4, kUTF16BigEndian));
  EXPECT_EQ(Units(t), u"A");
  // The first unit is a surrogate and is dropped, and the ninth byte does not make up a whole
  // unit, which leaves only A.
  const auto odd32 = Bytes({0x00, 0x00, 0xD8, 0x00, 0x00, 0x00, 0x00, 0x41, 0x00});
  Text t32(ASTextFromSizedUnicode(odd32.data(), 9, kUTF32BigEndian));
  EXPECT_EQ(Units(t32), u"A");
}

TEST_F(TextObjectTest, BadArgumentsRaise) {
  EXPECT_EQ(RaisedBy([] { ASTextFromSizedUnicode(nullptr, 2, kUTF8); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASTextFromSizedUnicode("a", -1, kUTF8); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASTextFromSizedUnicode("a", 1, static_cast<ASTextUnicodeForm>(5)); }),
            kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASTextFromSizedEncoded(nullptr, 1, 0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASTextGetUnicode(nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASTextSetEncoded(nullptr, "a", 0); }), kASErrBadParm);
  Text t;
  EXPECT_EQ(RaisedBy([&] { ASTextSetSizedEncoded(t, nullptr, 0, 0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASTextCompare(t, nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASTextCopy(nullptr, t); }), kASErrBadParm);
  // Null is accepted by these calls, so nothing is raised.
  EXPECT_EQ(RaisedBy([] {
              Text empty(ASTextFromUnicode(nullptr, kUTF8));
              EXPECT_TRUE(ASTextIsEmpty(empty));
              ASTextDestroy(nullptr);
              ASTextMakeEmpty(nullptr);
            }),
            0u);
  EXPECT_EQ(ASTextGetUnicodeCopy(t, static_cast<ASTextUnicodeForm>(9)), nullptr);
}

TEST_F(TextObjectTest, HostAndUnicodeForms) {
  Text t(ASTextFromEncoded("caf\xE9", 0));
  EXPECT_EQ(t.t->unicode, nullptr);
  EXPECT_EQ(Units(t), u"caf\u00E9");
  EXPECT_STREQ(t.t->host, "caf\xE9") << "making the Unicode form keeps the host form";

  // Another character set replaces the cached host form.
  ASTextSetUnicode(t, u"\u03B1a", kUTF16HostEndian);
  ASTextSetLanguage(t, Code('e', 'l'));
  EXPECT_STREQ(ASTextGetEncoded(t, 161),
               "\xE1"
               "a");
  // Set 0 has no alpha, so a dot stands in for it. The host form for 161 is replaced by this one,
  // yet asking for 161 again brings E1 back, because the Unicode form still holds the character.
  EXPECT_STREQ(ASTextGetEncoded(t, 0), ".a");
  EXPECT_EQ(t.t->hostEncoding, 0);
  EXPECT_STREQ(ASTextGetEncoded(t, 161),
               "\xE1"
               "a");
  EXPECT_STREQ(ASTextGetEncoded(t, 255),
               "\x95"
               "a");
  EXPECT_EQ(Units(t), u"\u03B1a");

  // Host setters keep the language, Unicode setters clear it.
  ASTextSetEncoded(t, "x", 0);
  EXPECT_EQ(t.t->unicode, nullptr);
  EXPECT_EQ(ASTextGetLanguage(t), Code('e', 'l'));
  ASTextSetUnicode(t, u"y", kUTF16HostEndian);
  EXPECT_EQ(ASTextGetLanguage(t), 0);
  EXPECT_EQ(t.t->host, nullptr);

  // The given length is 5, but the text ends at the zero after ab.
  Text cut(ASTextFromSizedEncoded("ab\0cd", 5, 0));
  EXPECT_EQ(cut.t->hostLength, 2);
  Text script(ASTextFromScriptText("\x93\xFA", 1));
  EXPECT_EQ(Units(script), u"\u65E5");
  char* copy = ASTextGetScriptTextCopy(script, 1);
  EXPECT_STREQ(copy, "\x93\xFA");
  ASFree(copy);

  // Non-empty text whose host form in a set without its characters is empty.
  Text greek(ASTextFromUnicode(u"\u0416", kUTF16HostEndian));
  EXPECT_FALSE(ASTextIsEmpty(greek));
  // The result is ignored: the call only puts the empty host form in place, so that the next check
  // shows emptiness is not judged by it alone.
  ASTextGetEncoded(greek, 255);
  EXPECT_FALSE(ASTextIsEmpty(greek));

  char buf[4];
  Text longer(ASTextFromEncoded("abcdef", 0));
  // Four bytes hold three characters and the terminator. The second call asks for a set other than
  // the text's own and must cut in the same way.
  ASTextGetEncodedToBuffer(longer, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
  ASTextGetEncodedToBuffer(longer, 161, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(TextObjectTest, CJKTextWithoutFontsKeepsItsCharacters) {
  // Only character set 0 is declared as installed, so the conversion from 128 to 134 must manage
  // without a font for either.
  const int ansiOnly[] = {0};
  Win32SetInstalledFontCharSets(ansiOnly, 1);
  Text t(ASTextFromEncoded("\x93\xFA\x96\x7B", 128));
  EXPECT_EQ(Units(t), u"\u65E5\u672C");
  EXPECT_STREQ(ASTextGetEncoded(t, 134), "\xC8\xD5\xB1\xBE");
  Win32ResetInstalledFontCharSets();
}

TEST_F(TextObjectTest, CopyCompareAndEmpty) {
  Text a(ASTextFromPDFTextStr("abc"));
  ASTextSetLanguage(a, Code('f', 'r'));
  Text b(ASTextDup(a));
  EXPECT_EQ(ASTextGetLanguage(b), Code('f', 'r'));
  EXPECT_EQ(ASTextCompare(a, b), 0);
  EXPECT_EQ(ASTextCompareOrdinal(a, b), 0);

  Text prefix(ASTextFromPDFTextStr("ab"));
  EXPECT_LT(ASTextCompareOrdinal(prefix, a), 0);
  Text upper(ASTextFromUnicode(u"\u00E9", kUTF16HostEndian)), lower(ASTextFromPDFTextStr("f"));
  // The ordinal comparison returns the difference of the first units that differ, 233 - 102 = 131,
  // while the collating one gives -1 or 1.
  EXPECT_EQ(ASTextCompareOrdinal(upper, lower), 0xE9 - 'f');
  EXPECT_EQ(ASTextCompare(upper, lower), -1) << "collation puts e-acute before f";
  EXPECT_EQ(ASTextCompare(lower, upper), 1);

  // Host-only texts that read the same in each other's sets are identical.
  Text h1(ASTextFromEncoded("plain", 0)), h2(ASTextFromEncoded("plain", 161));
  EXPECT_EQ(ASTextCompareOrdinal(h1, h2), 0);
  EXPECT_EQ(h1.t->unicode, nullptr);

  // The second argument is only a preference: plain text takes 161 as asked, but the backslash
  // text stays in 128 and alpha goes to 161 although 0 was asked for.
  EXPECT_EQ(ASTextGetBestEncoding(h1, 161), 161);
  Text yen(ASTextFromEncoded("a\\b", 128));
  EXPECT_EQ(ASTextGetBestEncoding(yen, 0), 128);
  Text alpha(ASTextFromUnicode(u"\u03B1", kUTF16HostEndian));
  EXPECT_EQ(ASTextGetBestEncoding(alpha, 0), 161);
  EXPECT_EQ(ASTextGetBestScript(alpha, 0), 6);

  ASTextSecureMakeEmpty(a);
  EXPECT_TRUE(ASTextIsEmpty(a));
  EXPECT_EQ(ASTextGetLanguage(a), Code('f', 'r'));

  Text num(ASTextFromInt32(-42)), uns(ASTextFromUns32(4000000000u));
  EXPECT_EQ(Units(num), u"-42");
  EXPECT_EQ(Units(uns), u"4000000000");

  ASInt32 len = -1;
  // The length is in bytes, 3 units of 2. Taking leaves num empty and passes the buffer to the
  // caller, and adopting hands it on to b, so it is not freed here.
  ASUns16* taken = ASTextTakeUnicode(num, &len);
  EXPECT_EQ(len, 6);
  EXPECT_TRUE(ASTextIsEmpty(num));
  ASTextAdoptUnicode(b, taken, len);
  EXPECT_EQ(Units(b), u"-42");
}

// Random code points through the three formats against Python's codecs.
TEST_F(TextObjectTest, UnicodeFormsRoundTripAgainstPython) {
  std::mt19937 rng(1234);
  // Starts at 1 because a zero would end the text.
  std::uniform_int_distribution<ASUns32> any(1, 0x10FFFF);
  std::vector<ASUns32> cps;
  while (cps.size() < 400) {
    ASUns32 cp = any(rng);
    // Surrogates are not characters of their own: Python refuses to encode them and the text
    // object drops them.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    cps.push_back(cp);
  }
  // The edges where UTF-8 grows from one to two, three and four bytes and UTF-16 starts to use
  // pairs, and the last code point.
  for (ASUns32 cp : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) cps.push_back(cp);
  std::ostringstream in;
  for (ASUns32 cp : cps) in << cp << ' ';
  const std::string script = R"(
import sys
s = ''.join(chr(int(x)) for x in sys.stdin.read().split())
for enc in ('utf-8', 'utf-16-be', 'utf-32-be'):
    print(s.encode(enc).hex())
)";
  std::istringstream out(lark_testing::RunPython(script, in.str()));
  std::string hex[3];
  for (auto& h : hex) ASSERT_TRUE(static_cast<bool>(out >> h));
  auto unhex = [](const std::string& h) {
    std::vector<ASUns8> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      v.push_back(static_cast<ASUns8>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
  };
  // Same order as the encodings in the script, since one index selects the hex line, the form and
  // the terminator width.
  const ASTextUnicodeForm forms[3] = {kUTF8, kUTF16BigEndian, kUTF32BigEndian};
  const size_t terminator[3] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    const std::vector<ASUns8> want = unhex(hex[i]);
    Text t(ASTextFromSizedUnicode(want.data(), static_cast<ASInt32>(want.size()), forms[i]));
    for (int j = 0; j < 3; ++j) {
      const std::vector<ASUns8> other = unhex(hex[j]);
      auto* copy = static_cast<ASUns8*>(ASTextGetUnicodeCopy(t, forms[j]));
      ASSERT_NE(copy, nullptr);
      // The copy comes without a length, so Python's length is used, and the zeros checked next
      // show that the text ends exactly there.
      EXPECT_EQ(std::vector<ASUns8>(copy, copy + other.size()), other) << i << "->" << j;
      EXPECT_EQ(std::vector<ASUns8>(copy + other.size(), copy + other.size() + terminator[j]),
                std::vector<ASUns8>(terminator[j], 0));
      ASFree(copy);
    }
  }
}

}  // namespace
