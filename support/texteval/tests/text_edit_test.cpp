// Text editing: concatenation, replacement, line ends, character sets and the transforms.
#include <string>

#include "support/core/tests/thread_env.h"
#include "support/texteval/as_texteval.h"

namespace {

class TextEditTest : public SupportThreadTest {
 protected:
  ASText Make(const std::u16string& s) {
    ASText t =
        ASTextFromSizedUnicode(s.data(), static_cast<ASInt32>(s.size() * 2), kUTF16HostEndian);
    owned_.push_back(t);
    return t;
  }
  static std::u16string Units(ASText t) {
    return std::u16string(reinterpret_cast<const char16_t*>(ASTextGetUnicode(t)));
  }
  void TearDown() override {
    for (ASText t : owned_) ASTextDestroy(t);
    SupportThreadTest::TearDown();
  }
  std::u16string Transformed(const std::u16string& s, ASInt32 kind) {
    ASText t = Make(s);
    ASTextTransform(t, kind);
    return Units(t);
  }
  std::vector<ASText> owned_;
};

TEST_F(TextEditTest, ReplaceGrowingAndInPlace) {
  struct Case {
    std::u16string text, find, repl, expected;
  };
  const Case cases[] = {
      {u"aaa", u"a", u"bb", u"bbbbbb"},     {u"aaa", u"aa", u"b", u"ba"},
      {u"xax", u"a", u"", u"xx"},           {u"abcabc", u"bc", u"BC", u"aBCaBC"},
      {u"none", u"zz", u"longer", u"none"}, {u"", u"a", u"b", u""},
  };
  for (const Case& c : cases) {
    ASText t = Make(c.text);
    ASTextReplace(t, Make(c.find), Make(c.repl));
    EXPECT_EQ(Units(t), c.expected);
  }
  ASText t = Make(u"a-b-c");
  ASTextReplace(t, Make(u"-"), nullptr);
  EXPECT_EQ(Units(t), u"abc");
  ASTextReplace(t, Make(u""), Make(u"x"));
  EXPECT_EQ(Units(t), u"abc");
  ASTextReplaceASCII(t, "b", Make(u"BB"));
  EXPECT_EQ(Units(t), u"aBBc");
  EXPECT_EQ(RaisedBy([&] { ASTextReplace(t, nullptr, nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASTextReplaceASCII(t, nullptr, nullptr); }), kASErrBadParm);
}

TEST_F(TextEditTest, CatKeepsLanguageRules) {
  ASText to = Make(u"ab");
  ASText from = Make(u"cd");
  ASTextSetLanguage(from, 0x656E);
  ASTextCat(to, from);
  EXPECT_EQ(Units(to), u"abcd");
  EXPECT_EQ(ASTextGetLanguage(to), 0x656E);
  ASText empty = ASTextNew();
  owned_.push_back(empty);
  ASTextCatMany(empty, from, to, static_cast<ASText>(nullptr));
  EXPECT_EQ(Units(empty), u"cdabcd");
  EXPECT_EQ(RaisedBy([&] { ASTextCatMany(nullptr, static_cast<ASText>(nullptr)); }), kASErrBadParm);
}

TEST_F(TextEditTest, LineEnds) {
  ASText t = Make(u"a\rb\nc\r\nd");
  ASTextNormalizeEndOfLine(t);
  EXPECT_EQ(Units(t), u"a\r\nb\r\nc\r\nd");
  EXPECT_EQ(Transformed(u"a\r\nb", 7), u"a b");
  EXPECT_EQ(Transformed(u"a\n\rb\r", 7), u"a  b ");
  EXPECT_EQ(Transformed(u"x\ny", 1), u"x\r\ny");
}

TEST_F(TextEditTest, ReplaceCharsInBothForms) {
  ASText t = ASTextFromScriptText("a:b\\c", 0);
  owned_.push_back(t);
  ASTextGetUnicode(t);  // both forms present
  ASTextReplaceChars(t, ":\\", '_');
  EXPECT_STREQ(t->host, "a_b_c");
  EXPECT_EQ(Units(t), u"a_b_c");
  EXPECT_EQ(RaisedBy([&] { ASTextReplaceChars(t, nullptr, '_'); }), kASErrBadParm);
}

TEST_F(TextEditTest, Transforms) {
  EXPECT_EQ(Transformed(u"Save (&S)...", 5), u"Save ...");
  EXPECT_EQ(Transformed(u"Fish && Chips", 5), u"Fish & Chips");
  EXPECT_EQ(Transformed(u"&File & x&", 5), u"File & x");
  EXPECT_EQ(Transformed(u"Page %d of $total$", 3), u"Xxxx %d xx $total$");
  EXPECT_EQ(Transformed(u"%-5.2lf %% %name% 100%", 3), u"%-5.2lf %% %name% 100%");
  EXPECT_EQ(Transformed(u"%--d", 3), u"%--x");  // a repeated flag ends the token test
  EXPECT_EQ(Transformed(u"size %s ok", 4), u"SIZE %s OK");
  EXPECT_EQ(Transformed(u"abc", 2), u"ABC");
  EXPECT_EQ(Transformed(u"\uFF21\uFF42!", 6), u"Ab!");
  EXPECT_EQ(Transformed(u"the window", 1000), u"zee weendoo");
  EXPECT_EQ(Transformed(u"An apple often", 1000), u"Un epple-a oofften");
  EXPECT_EQ(Transformed(u"", 1000), u"");
  EXPECT_EQ(Transformed(u"same", 0), u"same");
  ASText t = Make(u"x");
  EXPECT_EQ(RaisedBy([&] { ASTextTransform(t, 8); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASTextTransform(nullptr, 0); }), kASErrBadParm);
}

}  // namespace
