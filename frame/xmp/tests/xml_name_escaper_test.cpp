/*
 * Checks the escaper in two ways: fixed texts through escaping and unescaping, and a sweep over
 * the 16-bit code units that compares the characters it keeps with those Python's XML parser
 * accepts. The sweep needs python3 on the path and a shell to start it.
 */
#include "frame/xmp/xml_name_escaper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/core/tests/thread_env.h"

namespace {

const std::string kEsc = "\xE2\x86\x82";  // the escape character in UTF-8

// Encodes one code point in one to four bytes; U+2182 becomes E2 86 82. Surrogates are not
// rejected, so callers leave them out.
std::string UTF8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

class EscaperTest : public ::testing::Test {
 protected:
  ThreadEnv env_{true};
};

}  // namespace

TEST_F(EscaperTest, NamesValuesAndUnescaping) {
  struct Case {
    std::string input, name, value, unescaped;
  };
  // The unescaped column is read back from the escaped name, not from the value. The escape
  // character is itself escaped, which keeps the names reversible. U+1D400 is the pair D835 DC00,
  // so a name needs two escapes while a value keeps the character.
  const Case cases[] = {
      {"My Key", "My" + kEsc + "0020Key", "My Key", "My Key"},
      {"1a", kEsc + "0031a", "1a", "1a"},
      {"a" + kEsc + "b", "a" + kEsc + "2182b", "a" + kEsc + "2182b", "a" + kEsc + "b"},
      {kEsc, kEsc + "2182", kEsc + "2182", kEsc},
      {UTF8Of(0x1D400), kEsc + "D835" + kEsc + "DC00", UTF8Of(0x1D400), UTF8Of(0x1D400)},
      {"Title", "Title", "Title", "Title"},
      {"", "", "", ""},
      {"a:b", "a" + kEsc + "003Ab", "a:b", "a:b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XMLNameEscaper(c.input.c_str()).EscapedName(), c.name) << c.input;
    EXPECT_EQ(XMLNameEscaper(c.input.c_str()).EscapedValue(), c.value) << c.input;
    EXPECT_EQ(XMLNameEscaper(c.name.c_str()).Unescaped(), c.unescaped) << c.input;
  }
  // Escapes read either case; a short escape leaves the whole text unchanged.
  EXPECT_EQ(XMLNameEscaper(("x" + kEsc + "003a").c_str()).Unescaped(), "x:");
  // In the second text the valid 0020 escape also stays as it is, because the short one before it
  // rejects the whole text.
  for (const std::string& text : {"ab" + kEsc + "3A", kEsc + "00" + kEsc + "0020", "z" + kEsc}) {
    EXPECT_EQ(XMLNameEscaper(text.c_str()).Unescaped(), text);
  }
}

// What the XML parser of Python's standard library accepts as a name's first and later
// character, for every BMP code unit but surrogates, against what the escaper keeps.
TEST_F(EscaperTest, KeptCharactersAgreeWithAnIndependentXMLParser) {
  // Prints two digits per code unit, first position then later position; surrogates print 00 so
  // that unit u stays at index 2u. The x after the tested character matters: "<x />" would parse
  // with a space, "<x x/>" does not.
  const char* script =
      "python3 -c \""
      "import sys, xml.etree.ElementTree as E\n"
      "def ok(s):\n"
      "  try:\n"
      "    E.fromstring(s); return '1'\n"
      "  except Exception: return '0'\n"
      "out=[]\n"
      "for u in range(65536):\n"
      "  if 0xD800 <= u <= 0xDFFF: out.append('00'); continue\n"
      "  c=chr(u); out.append(ok('<'+c+'x/>')+ok('<x'+c+'x/>'))\n"
      "sys.stdout.write(''.join(out))\"";
  FILE* pipe = popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  std::string answers;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) answers.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(answers.size(), 2u * 65536);
  int mismatches = 0;
  // Starts at 1 because a zero would end the C string. The escape character is skipped since the
  // escaper replaces it whatever a parser accepts.
  for (char32_t u = 1; u < 0x10000; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || u == kXMLNameEscapeChar) continue;
    const std::string c = UTF8Of(u);
    const bool keptFirst = XMLNameEscaper(c.c_str()).EscapedName() == c;
    const bool keptLater = XMLNameEscaper(("x" + c).c_str()).EscapedName() == "x" + c;
    const bool first = answers[2 * u] == '1', later = answers[2 * u + 1] == '1';
    if (keptFirst != first || keptLater != later) {
      // Names only the first nine differing units; the total is checked after the loop.
      if (++mismatches < 10) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(u);
    }
  }
  EXPECT_EQ(mismatches, 0);
}
