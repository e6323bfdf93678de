// Splitting texts into lines at CR LF, CR and LF, tried in that order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text/as_text_lines.h"
#include "support/text/tests/text_fixture.h"

namespace {

using TextLinesTest = TextThreadTest;

// CR LF has to come before CR in the list: with CR first, "A\r\nB" would split into A, an empty
// line and B. The lines belong to the caller, so each is destroyed once its bytes are copied out.
std::vector<std::string> Split(const std::string& text) {
  std::vector<ASText> separators = {ASTextFromPDFTextStr("\r\n"), ASTextFromPDFTextStr("\r"),
                                    ASTextFromPDFTextStr("\n")};
  ASText whole = ASTextFromPDFTextStr(text.c_str());
  std::vector<ASText> lines;
  EXPECT_EQ(RaisedBy([&] { ASTextSplitLines(whole, separators, &lines); }), 0u);
  std::vector<std::string> out;
  for (ASText line : lines) {
    out.push_back(ASTextGetEncoded(line, 0));
    ASTextDestroy(line);
  }
  ASTextDestroy(whole);
  for (ASText s : separators) ASTextDestroy(s);
  return out;
}

TEST_F(TextLinesTest, LinesBreakAtTheFirstSeparatorThatMatches) {
  // Each separator adds one line: one at the end leaves an empty last line, and empty text is a
  // single empty line.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"A\r\nB", {"A", "B"}},     {"A\r\rB", {"A", "", "B"}}, {"A\n", {"A", ""}}, {"", {""}},
      {"one line", {"one line"}}, {"\n\r\nx", {"", "", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text), c.lines) << c.text;
}

TEST_F(TextLinesTest, SeparatorsMatchWholeAndInListOrder) {
  const ASUns16 text[] = {'a', '\r', '\n', 0};
  const ASUns16 crlf[] = {'\r', '\n', 0}, cr[] = {'\r', 0}, longer[] = {'\r', '\n', 'x', 0};
  // The result is in bytes, 2 for each unit matched, and 0 means no match. At text + 1 stand CR
  // and LF, so CR first gives 2 and CR LF first gives 4.
  EXPECT_EQ(ASTextMatchSeparatorAt(text + 1, {cr, crlf}), 2);
  EXPECT_EQ(ASTextMatchSeparatorAt(text + 1, {crlf, cr}), 4);
  EXPECT_EQ(ASTextMatchSeparatorAt(text + 1, {longer}), 0);
  EXPECT_EQ(ASTextMatchSeparatorAt(text, {crlf, cr}), 0);
}

}  // namespace
