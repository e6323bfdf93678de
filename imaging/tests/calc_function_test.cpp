// Calculator functions: the procedure tree of a program, the programs refused, and evaluation by
// the graphics-manager stand-in checked against Ghostscript running the same programs.
#include <cmath>
#include <string>

#include "imaging/resources/ie_calc_function.h"
#include "imaging/tests/function_env.h"
#include "testing/test_support.h"

namespace {

// Two routes lead to the calculator code here. ParseBody hands text straight to the parser and
// exposes the element tree, while Program wraps text in a FunctionType 4 stream that Build turns
// into a Function and Apply then runs. A parse failure shows as an empty holder on the first route
// and as this error code on the second. Faults that depend on the operands, such as stack
// underflow, get past Build and appear only as an empty result from Apply.
constexpr ASErrorCode kBad = 0x2007003C;

// Parses a program text that starts after its opening brace.
CalculatorProcedureHolder ParseBody(const std::string& body) {
  // Stays empty when the parser returns null. Malformed text is therefore seen by the caller as a
  // false holder, while a raised error already fails the expectation below.
  CalculatorProcedureHolder procedure;
  const ASErrorCode code = RaisedBy([&] {
    ASIOStm stream = ASIOMemRdStmNew(body.data(), static_cast<int32_t>(body.size()));
    procedure.reset(CalculatorParseProcedure(stream));
  });
  EXPECT_EQ(code, 0u) << body;
  return procedure;
}

class CalcFunctionTest : public FunctionTest {
 protected:
  // A calculator function of one input over (-100, 100) and one output over (-1000, 1000).
  CosObj Program(const std::string& text, const char* domain = "[-100 100]",
                 const char* range = "[-1000 1000]") {
    return StreamObj(
        std::string("<< /FunctionType 4 /Domain ") + domain + " /Range " + range + " >>", text);
  }
};

// The kind tags checked here are 0 for an integer, 1 for a real, 2 for a boolean, 3 for a nested
// procedure and 4 for an operator.
TEST_F(CalcFunctionTest, ProgramsBecomeProcedureTrees) {
  CalculatorProcedureHolder simple = ParseBody(" 2 mul }");
  ASSERT_TRUE(simple);
  ASSERT_EQ(simple->count, 2);
  EXPECT_EQ(simple->elements[0].kind, 0);
  EXPECT_EQ(simple->elements[0].value.integer, 2);
  EXPECT_EQ(simple->elements[1].kind, 4);
  EXPECT_EQ(simple->elements[1].value.op, 27);
  // Pins the operator numbering at a second point besides the 27 of mul, so a shift in the
  // enumeration shows up here.
  EXPECT_EQ(kCalcXor, 39);

  CalculatorProcedureHolder branches = ParseBody(" dup 0.5 gt { pop 1 } { pop 0 } ifelse }");
  ASSERT_TRUE(branches);
  ASSERT_EQ(branches->count, 6);
  const int kinds[] = {4, 1, 4, 3, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(branches->elements[i].kind, kinds[i]) << i;
  EXPECT_FLOAT_EQ(branches->elements[1].value.real, 0.5f);
  EXPECT_EQ(branches->elements[5].value.op, kCalcIfelse);
  // Both branches precede ifelse as ordinary elements: index 3 is { pop 1 }, taken when the test
  // is true, and index 4 is { pop 0 }.
  for (int i : {3, 4}) {
    const CalculatorProcedure* nested = branches->elements[i].value.procedure;
    ASSERT_EQ(nested->count, 2);
    EXPECT_EQ(nested->elements[0].value.op, kCalcPop);
    EXPECT_EQ(nested->elements[1].value.integer, i == 3 ? 1 : 0);
  }

  CalculatorProcedureHolder booleans = ParseBody("true false 3000000000 }");
  ASSERT_TRUE(booleans);
  ASSERT_EQ(booleans->count, 3);
  EXPECT_EQ(booleans->elements[0].kind, 2);
  EXPECT_EQ(booleans->elements[0].value.boolean, 1);
  EXPECT_EQ(booleans->elements[1].value.boolean, 0);
  EXPECT_EQ(booleans->elements[2].kind, 1);  // too large for an integer
  EXPECT_FLOAT_EQ(booleans->elements[2].value.real, 3e9f);

  // A stray token ends the parse with nothing (what was parsed is freed).
  EXPECT_FALSE(ParseBody("{ 1 { 2 } /name } }"));
  // The body is already one level deep, so this text ends with two braces still open. Running out
  // of input gives an empty holder, just as a stray token does.
  EXPECT_FALSE(ParseBody("{ 1 { 2 }"));
}

TEST_F(CalcFunctionTest, MalformedProgramsAreInvalidFunctions) {
  // Only one complete braced procedure, with at most white space after it, is accepted. The list
  // covers trailing text or a comment, the operators exit and loop, a missing brace at either end,
  // strings, arrays and an empty stream.
  const char* const programs[] = {
      "{ 2 mul } extra", "{ 1 exit }", "{ { 1 } loop }", "{ 2 mul", "2 mul }",
      "{ (string) }",    "{ [ 1 ] }",  "{ 1 } %comment", "",
  };
  for (const char* text : programs) EXPECT_EQ(Build(Program(text)), kBad) << text;
  // A real beyond the range of float, about 3.4e38, reports its own code and not the one for
  // malformed programs.
  EXPECT_EQ(Build(Program("{ 400000000000000000000000000000000000000.0 }")), 0x4000000Cu);
  // Nesting is bounded rather than recursing until the stack runs out.
  EXPECT_EQ(Build(Program(std::string(5000, '{') + std::string(5000, '}'))), kBad);
  // Sixty levels still build and 5000 do not, so the limit lies between them.
  EXPECT_EQ(Build(Program(std::string(60, '{') + std::string(60, '}'))), 0u);
  // Trailing white space is allowed.
  EXPECT_EQ(Build(Program("{ 2 mul }\r\n\t ")), 0u);
}

TEST_F(CalcFunctionTest, TheProgramStreamIsKeptAndTheResourceShared) {
  const CosObj program = Program("{ 2 mul }");
  Resource<Function> f;
  ASSERT_EQ(Build(program, &f), 0u);
  auto* calc = static_cast<PostScriptCalculatorFunction*>(f.get());
  // The function must hold the very Stream that a lookup of the same object returns, not a second
  // copy.
  EXPECT_EQ(calc->program.get(), Resource<Stream>(program).get());
  EXPECT_EQ(Resource<Function>(program).get(), f.get());
}

// The operands are stored twice, as text for Ghostscript and as floats for Apply, and the two must
// agree in value and order. The first is the deepest on the stack: "1 -1" before atan means
// numerator 1 and denominator -1, hence 135 degrees. The program has no outer braces because each
// side adds its own.
struct GsCase {
  const char* program;
  const char* inputs;  // as Ghostscript reads them
  std::vector<float> in;
  float expected;
};

TEST_F(CalcFunctionTest, EvaluationMatchesGhostscript) {
  // For example, inputs 3 and 1 run through "exch 2 copy add 3 1 roll sub mul" as 1 3, then 1 3 1
  // 3, 1 3 4, 4 1 3, 4 -2 and finally -8. The log case leaves its first input, 2, beneath the
  // result, so it also shows that the single output is taken from the top of the stack.
  const GsCase cases[] = {
      {"dup 0.5 gt {pop 1} {pop 0} ifelse", "0.7", {0.7f}, 1.0f},
      {"dup 0.5 gt {pop 1} {pop 0} ifelse", "0.3", {0.3f}, 0.0f},
      {"360 mul sin", "0.6", {0.6f}, -0.587785f},
      {"round", "-2.5", {-2.5f}, -2.0f},
      {"3 idiv", "5", {5.0f}, 1.0f},
      {"2 mod", "-7", {-7.0f}, -1.0f},
      {"5 bitshift", "1", {1.0f}, 32.0f},
      {"exch 2 copy add 3 1 roll sub mul", "3 1", {3.0f, 1.0f}, -8.0f},
      {"dup mul exch dup mul add sqrt", "3 4", {3.0f, 4.0f}, 5.0f},
      {"atan", "1 -1", {1.0f, -1.0f}, 135.0f},
      {"1 index add exch pop", "1.5 2", {1.5f, 2.0f}, 3.5f},
      {"truncate exch ceiling add", "1.2 -2.7", {1.2f, -2.7f}, 0.0f},
      {"10 exp log neg abs", "2 0.5", {2.0f, 0.5f}, 3.0103f},
      {"cvi exch cvi xor cvr 2 div", "6 3", {6.0f, 3.0f}, 2.5f},
      {"gt {1} {0 1 eq {2} {3} ifelse} ifelse", "1 2", {1.0f, 2.0f}, 3.0f},
  };
  const bool haveGs = lark_testing::HaveProgram("gs");
  for (const GsCase& c : cases) {
    // The domain needs one pair per input. Only one or two inputs are catered for, so a case with
    // three needs another branch here.
    const char* domain = c.in.size() == 1 ? "[-100 100]" : "[-100 100 -100 100]";
    Resource<Function> f;
    ASSERT_EQ(Build(Program(std::string("{ ") + c.program + " }", domain), &f), 0u) << c.program;
    const std::vector<float> out = Apply(f, c.in, 1);
    ASSERT_EQ(out.size(), 1u) << c.program;
    EXPECT_NEAR(out[0], c.expected, 1e-5) << c.program;
    if (!haveGs) continue;
    std::string printed;
    ASSERT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-c",
                                        std::string(c.inputs) + " {" + c.program + "} exec = quit"},
                                       "", &printed),
              0)
        << c.program;
    EXPECT_NEAR(out[0], std::stof(printed), 1e-5) << c.program << " printed " << printed;
  }
  // Skipping only after the loop means every case has already been checked against its expected
  // value, with or without the interpreter.
  if (!haveGs) GTEST_SKIP() << "Ghostscript is not installed; checked against known values only";
}

TEST_F(CalcFunctionTest, OutputsAreClippedToTheRangeAndBadRunsAnswerErrors) {
  Resource<Function> f;
  // 0.9 gives 9, which is clipped to the upper bound 5. An input of -3 becomes 0 before the
  // program runs, so the result is 0.
  ASSERT_EQ(Build(Program("{ 10 mul }", "[0 1]", "[0 5]"), &f), 0u);
  EXPECT_EQ(Apply(f, {0.9f}, 1), std::vector<float>{5.0f});
  EXPECT_EQ(Apply(f, {-3.0f}, 1), std::vector<float>{0.0f});  // input clipped to the domain
  EXPECT_TRUE(Apply(f, {std::nanf("")}, 1).empty());
  // Build succeeds although one input cannot feed two pops, because stack use is not checked until
  // the program runs.
  ASSERT_EQ(Build(Program("{ pop pop }"), &f), 0u);
  EXPECT_TRUE(Apply(f, {1.0f}, 1).empty());  // stack underflow
  ASSERT_EQ(Build(Program("{ 0 div }"), &f), 0u);
  EXPECT_TRUE(Apply(f, {1.0f}, 1).empty());
}

TEST_F(CalcFunctionTest, SpotFunctionsComeFromProgramTextAfterTheBrace) {
  const std::string body = "dup mul exch dup mul add 1 exch sub }";
  ASStm stream = ASMemStmOpenRead(body.data(), static_cast<int32_t>(body.size()));
  CTesselContainerRef spot;
  EXPECT_EQ(RaisedBy([&] { spot = CalculatorSpotFunctionFromText(stream); }), 0u);
  ASStmClose(stream);
  ASSERT_FALSE(spot.Empty());
  // The spot function is called through the slot in its container's procedure table, and a null
  // return means success. With 0.5 and -0.5 the program computes 1 - (0.25 + 0.25) = 0.5.
  auto apply =
      TesselSlot<GrafonFunctionApplyFunctionProc>(spot.Procs(), GrafonFunctionSlot::ApplyFunction);
  const float in[2] = {0.5f, -0.5f};
  float out = 0;
  ASSERT_EQ(apply(spot.Get(), in, &out), nullptr);
  EXPECT_FLOAT_EQ(out, 0.5f);
  const std::string bad = "dup loop }";
  stream = ASMemStmOpenRead(bad.data(), static_cast<int32_t>(bad.size()));
  EXPECT_EQ(RaisedBy([&] { spot = CalculatorSpotFunctionFromText(stream); }), kBad);
  // The caller closes the stream after a refused program just as after a good one.
  ASStmClose(stream);
}

}  // namespace
