// The template expander: operators, variables, members, calls, assignment and parser limits.
#include <cstring>
#include <string>

#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"
#include "support/texteval/as_texteval.h"

namespace {

class TextEvalTest : public SupportThreadTest {
 protected:
  void SetUp() override { vars_ = ASCab_New(); }
  void TearDown() override {
    ASCab_Destroy(vars_);
    SupportThreadTest::TearDown();
  }
  std::string Eval(const std::string& templ, ASCab vars) {
    ASText t = ASTextFromScriptText(templ.c_str(), 0);
    const ASErrorCode code = RaisedBy([&] { ASTextEval(t, vars); });
    std::string out = code ? "error " + std::to_string(code) : ASTextGetScriptText(t, 0);
    ASTextDestroy(t);
    return out;
  }
  std::string Eval(const std::string& templ) { return Eval(templ, vars_); }
  ASCab vars_ = nullptr;
};

TEST_F(TextEvalTest, Operators) {
  ASCab_PutInt(vars_, "count", 3);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%%b", "a%b"},
      {"%count * 2% items", "6 items"},
      {"%count . 'x'%", "3x"},
      {"%1 / 3%", "0.333333"},
      {"%7 mod 3%", "1"},
      {"%-7 mod 3%", "-1"},
      {"%1 << 33%", "2"},
      {"%-8 >> 1%", "-4"},
      {"%6 & 3% %6 | 3% %6 ^ 3%", "2 7 5"},
      {"%2 < 10%", "1"},
      {"%'2' lt '10'%", "0"},
      {"%'b' gt 'a'% %'a' eq 'a'% %'a' ne 'a'%", "1 1 0"},
      {"%1 + 2 * 3%", "7"},
      {"%(1 + 2) * 3%", "9"},
      {"%!0% %!'x'% %-'2.5e1abc'%", "1 1 -25"},
      {"%1 && 0% %1 || 0% %2 == 2.0% %2 != 2%", "0 1 1 0"},
      {"%0 ? 'y' : 'n'% %1 ? 'y' : 'n'%", "n y"},
      {"%'a\\'b\\n'%", "a'b\n"},
      {"%nothing%|", "|"},
      {"50%", "50%"},
      {"%equal%", "%equal%"},
      {"%a, b, c%", "%a, b, c%"},
      {"%1 +%x", "%1 +%x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.in), c.out) << c.in;
}

TEST_F(TextEvalTest, VariablesAndAssignment) {
  char* ann = static_cast<char*>(ASMallocOrRaise(4));
  std::memcpy(ann, "Ann", 4);
  ASCab_PutString(vars_, "name", ann);
  ASCab_PutBool(vars_, "yes", true);
  ASCab_PutDouble(vars_, "half", 0.5);
  ASCab_PutInt(vars_, "a", 1);
  ASCab_PutInt(vars_, "b", 2);
  EXPECT_EQ(Eval("%name% %yes% %half%"), "Ann 1 0.5");
  EXPECT_EQ(Eval("%a, b%"), "2");
  EXPECT_EQ(Eval("%x = 'hi'%"), "hi");
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(vars_, "x"), 0), "hi");
  EXPECT_EQ(Eval("%x = y = 1%"), "1");
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(vars_, "x"), 0), "1");
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(vars_, "y"), 0), "1");
  // Assigning to something that is not a variable is an error of the expansion.
  EXPECT_EQ(Eval("%1 = 2%"), "error " + std::to_string(kASErrBadParm));
  EXPECT_EQ(Eval("%x = 1%", nullptr), "error " + std::to_string(kASErrBadParm));
  EXPECT_EQ(Eval("%count%", nullptr), "");
}

TEST_F(TextEvalTest, MembersAndIndexes) {
  ASCab_PutInt(vars_, "s:t", 42);
  ASCab_PutString(vars_, "k", nullptr);
  EXPECT_EQ(Eval("%s->t% %s['t']% %s['missing']% %q->t%"), "42 42  ");
}

ASCab gArgs;
ASText Greet(ASCab args) {
  gArgs = ASCab_Dup(args);
  return ASTextFromScriptText("called", 0);
}
ASText Reenter(ASCab) {
  ASText inner = ASTextFromScriptText("%1 + 1%", 0);
  ASTextEval(inner, nullptr);
  return inner;
}
ASText Fails(ASCab) { ASRaise(0x40000777); }

TEST_F(TextEvalTest, Calls) {
  ASCab_PutPointer(vars_, "f", kASTextEvalProcType, reinterpret_cast<void*>(&Greet), nullptr);
  ASCab_PutPointer(vars_, "g", kASTextEvalProcType, reinterpret_cast<void*>(&Reenter), nullptr);
  ASCab_PutPointer(vars_, "h", kASTextEvalProcType, reinterpret_cast<void*>(&Fails), nullptr);
  EXPECT_EQ(Eval("%f(a: 1, b: 'z')%"), "called");
  ASSERT_NE(gArgs, nullptr);
  EXPECT_EQ(ASCabNumEntries(gArgs), 2);
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(gArgs, "a"), 0), "1");
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(gArgs, "b"), 0), "z");
  ASCab_Destroy(gArgs);
  gArgs = nullptr;
  EXPECT_EQ(Eval("[%f()%]"), "[]");
  // The inner evaluation is refused, so its "%" stays.
  EXPECT_EQ(Eval("%g(x: 1)%"), "%1 + 1%");
  EXPECT_EQ(Eval("<%h(x: 1)%>"), "<>");
  EXPECT_EQ(Eval("%f('bad-key': 1)%"), "error " + std::to_string(kASErrBadParm));
}

TEST_F(TextEvalTest, ParserStackLimit) {
  const std::string ok = "%" + std::string(9000, '(') + "5" + std::string(9000, ')') + "%";
  EXPECT_EQ(Eval(ok), "5");
  const std::string deep = "%" + std::string(10000, '(') + "5" + std::string(10000, ')') + "%";
  EXPECT_EQ(Eval(deep), deep);
  const std::string minus = "%" + std::string(12000, '-') + "1%";
  EXPECT_EQ(Eval(minus), minus);
}

TEST_F(TextEvalTest, SelectorsAndLanguage) {
  EXPECT_EQ(ASTextEvalExtraEntry(131), ASFuncTableProcOf(&ASTextEval));
  EXPECT_EQ(ASTextEvalExtraEntry(141), ASFuncTableProcOf(&ASTextTransform));
  ASText t = ASTextFromScriptText("%1+1%", 0);
  ASTextSetLanguage(t, 0x6465);
  ASTextEval(t, nullptr);
  EXPECT_STREQ(ASTextGetScriptText(t, 0), "2");
  EXPECT_EQ(ASTextGetLanguage(t), 0);
  ASTextDestroy(t);
}

}  // namespace
