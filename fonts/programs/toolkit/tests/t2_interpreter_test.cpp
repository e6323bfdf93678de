// The Type 2 interpreter over charstrings assembled by fontTools: limits and error codes,
// subroutines, widths, stems with hint and counter groups, flex, seac, the operators of the
// arithmetic family and the random generator.
#include <gtest/gtest.h>

#include <set>

#include "fonts/programs/toolkit/tests/t2_harness.h"

namespace {

using t2_harness::Assemble;
using t2_harness::Num;
using t2_harness::Recorder;
using t2_harness::RunCharstring;
using t2_harness::Source;
using Calls = std::vector<std::string>;

const std::string kEndchar = "\x0e";
// GenOp's third argument, the operand array, is how these tests see the stack: the Recorder copies
// it into genOpArgs, one entry for each time these two bytes run.
const std::string kCounterControl = "\x0c\x26";  // 12 38: hands the operands to GenOp

// Joins n copies of a list item with commas for use inside a Python list; n = 0 gives an empty
// string. The item may itself hold several entries, so Repeat("10, 5", 24) yields 48 operands, or
// 24 stem pairs.
std::string Repeat(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Program text with Python lists joined.
std::string P(const std::string& body) { return "[" + body + "]"; }

// Checks only the return code of each run. For the limits, the accepted maximum stands next to the
// first value past it: 48 and 49 operands, 96 and 97 stems.
TEST(T2InterpreterTest, LimitsAndErrorCodes) {
  struct Case {
    const char* what;
    std::string program;  // a Python list for fontTools
    // Carries byte sequences that are spelled out by hand, such as unassigned operators or a mask
    // operator with chosen mask bits. Where it is used, the Python program leaves out endchar and
    // these bytes supply it if one is wanted.
    std::string raw;      // bytes appended after it
    int32_t code;
  };
  // 48 operands fill the stack exactly and declare 24 stems, so four hstemhm in a row reach the
  // limit of 96 stems without overflowing the stack. One further pair, 10 and 5, then makes the
  // 97th.
  const std::string pairs24 = Repeat("10, 5", 24);
  // Some rows turn on a count. In "hintmask bit beyond the last stem" one stem exists and mask
  // 0x40 sets the second bit. In "index at the count" two values remain under the index 2, so 0
  // and 1 are the valid choices. In "roll beyond the stack" a count of 3 meets only two values.
  // Operator 0 is built with an explicit length because a plain literal would end at its null
  // byte.
  const std::vector<Case> cases = {
      {"48 operands pass", P("0, 0, 'rmoveto', " + Repeat("1", 48) + ", 'rlineto', 'endchar'"), "",
       0},
      {"a 49th operand", P("0, 0, 'rmoveto', " + Repeat("1", 49) + ", 'rlineto', 'endchar'"), "",
       3},
      {"96 stems pass", P(Repeat(pairs24 + ", 'hstemhm'", 4) + ", 0, 0, 'rmoveto', 'endchar'"), "",
       0},
      {"a 97th stem", P(Repeat(pairs24 + ", 'hstemhm'", 4) + ", 10, 5, 'vstemhm', 'endchar'"), "",
       7},
      {"hintmask with no stem", P("0, 0, 'rmoveto'"), "\x13" + kEndchar, 8},
      {"hintmask bit beyond the last stem", P("10, 20, 'hstem'"), "\x13\x40" + kEndchar, 8},
      {"put at 32", P("1, 32, 'put', 'endchar'"), "", 10},
      {"put below 0", P("1, -1, 'put', 'endchar'"), "", 10},
      {"get at 32", P("32, 'get', 'endchar'"), "", 11},
      {"index at the count", P("1, 2, 2, 'index', 'endchar'"), "", 12},
      {"index of an empty stack", P("-1, 'index', 'endchar'"), "", 12},
      {"roll beyond the stack", P("1, 2, 3, 1, 'roll', 'endchar'"), "", 13},
      {"roll with a negative count", P("1, 2, -1, 1, 'roll', 'endchar'"), "", 13},
      {"sqrt of -1", P("-1, 'sqrt', 'endchar'"), "", 14},
      {"operator 0", P("0, 0, 'rmoveto'"), std::string("\x00", 1) + kEndchar, 4},
      {"operator 12 39", P("0, 0, 'rmoveto'"), "\x0c\x27" + kEndchar, 4},
      {"operator 12 8 (store)", P("0, 0, 'rmoveto'"), "\x0c\x08" + kEndchar, 4},
      {"operator 16 (blend)", P("0, 0, 'rmoveto'"), "\x10" + kEndchar, 4},
      {"rlineto with one operand", P("0, 0, 'rmoveto', 5, 'rlineto', 'endchar'"), "", 2},
      {"rrcurveto with five", P("0, 0, 'rmoveto', 1, 2, 3, 4, 5, 'rrcurveto', 'endchar'"), "", 2},
      {"flex with twelve", P("0, 0, 'rmoveto', " + Repeat("1", 12) + ", 'flex', 'endchar'"), "", 2},
      {"add with one", P("1, 'add', 'endchar'"), "", 2},
      {"dup overflowing", P(Repeat("1", 48) + ", 'dup', 'endchar'"), "", 3},
      {"data ending before endchar", P("0, 0, 'rmoveto', 5, 5, 'rlineto'"), "", 1},
      {"a cut fixed-point number", P("0, 0, 'rmoveto'"), "\xff\x00\x01", 1},
  };
  // All programs go to Python in a single process; bytes[i] belongs to cases[i] only because both
  // vectors keep the same order.
  std::vector<std::string> programs;
  for (const Case& c : cases) programs.push_back(c.program);
  const std::vector<std::string> bytes = Assemble(programs);
  // Each case gets a new Recorder and, inside RunCharstring, a new Source, so no stack, stem or
  // subroutine state passes from one case to the next.
  for (size_t i = 0; i < cases.size(); ++i) {
    Recorder r;
    EXPECT_EQ(RunCharstring(bytes[i] + cases[i].raw, r), cases[i].code) << cases[i].what;
  }
}

// Code 14 is the last one here with a text of its own; numbers past either end of the range, 15
// and -1, must fall back to "unknown error" rather than index outside a table.
TEST(T2InterpreterTest, ErrorTexts) {
  EXPECT_STREQ(T2ErrorText(0), "no error");
  EXPECT_STREQ(T2ErrorText(3), "operand stack overflow");
  EXPECT_STREQ(T2ErrorText(9), "invalid or missing seac component");
  EXPECT_STREQ(T2ErrorText(14), "domain error (sqrt)");
  EXPECT_STREQ(T2ErrorText(15), "unknown error");
  EXPECT_STREQ(T2ErrorText(-1), "unknown error");
}

// The operand stack after the program, as 12 38 hands it to GenOp.
TEST(T2InterpreterTest, ArithmeticAndStackOperators) {
  struct Case {
    const char* program;
    // Expected operands from the bottom of the stack to the top, in the order GenOp receives them.
    std::vector<float> stack;
  };
  // For ifelse the last two operands are compared: 1 <= 2 keeps 10, while 3 > 2 keeps 20. A roll
  // by 7 over three values equals a roll by 1, since 7 mod 3 is 1, and the 9 below them stays put.
  // A roll of zero values is allowed and changes nothing. A negative index copies the top value.
  // Slot 31, the highest, reads 0 when nothing was put there.
  const std::vector<Case> cases = {
      {"7, 2, 'sub'", {5}},
      {"7, 2, 'div'", {3.5f}},
      {"3, 4, 'mul'", {12}},
      {"3, 4, 'add'", {7}},
      {"3, 'neg'", {-3}},
      {"-3, 'abs'", {3}},
      {"1, 0, 'and'", {0}},
      {"1, 2, 'and'", {1}},
      {"1, 0, 'or'", {1}},
      {"0, 'not'", {1}},
      {"2, 2, 'eq'", {1}},
      {"2, 3, 'eq'", {0}},
      {"1, 2, 'drop'", {1}},
      {"4, 'dup'", {4, 4}},
      {"1, 2, 'exch'", {2, 1}},
      {"10, 20, 1, 2, 'ifelse'", {10}},
      {"10, 20, 3, 2, 'ifelse'", {20}},
      {"5, 3, 'put', 3, 'get', 31, 'get'", {5, 0}},
      {"16, 'sqrt'", {4}},
      {"1, 2, 3, 1, 'index'", {1, 2, 3, 2}},
      {"1, 2, 3, -1, 'index'", {1, 2, 3, 3}},
      {"1, 2, 3, 3, 1, 'roll'", {3, 1, 2}},
      {"1, 2, 3, 3, -1, 'roll'", {2, 3, 1}},
      {"9, 1, 2, 3, 3, 7, 'roll'", {9, 3, 1, 2}},
      {"1, 2, 0, 5, 'roll'", {1, 2}},
      {"1.5, 0.25, 'add'", {1.75f}},
      {"-1000, 1000, 'sub'", {-2000}},
  };
  std::vector<std::string> programs;
  for (const Case& c : cases) programs.push_back(P(c.program));
  const std::vector<std::string> bytes = Assemble(programs);
  for (size_t i = 0; i < cases.size(); ++i) {
    Recorder r;
    ASSERT_EQ(RunCharstring(bytes[i] + kCounterControl + kEndchar, r), 0) << cases[i].program;
    // Exactly one GenOp call is required before its arguments are indexed; ASSERT stops the test
    // instead of reading an empty vector.
    ASSERT_EQ(r.genOpArgs.size(), 1u) << cases[i].program;
    // Exact float comparison works because the expected values, such as 3.5 and 1.75, are exactly
    // representable in binary.
    EXPECT_EQ(r.genOpArgs[0], cases[i].stack) << cases[i].program;
  }
}

TEST(T2InterpreterTest, RandomStaysInTheUnitIntervalAndRepeats) {
  const int draws = 100000;
  std::string program;
  // The bytes are written directly, so no Python process is involved. Every draw is followed by 12
  // 38, which reports the number and leaves the stack empty for the next one; otherwise the 49th
  // draw would overflow.
  for (int i = 0; i < draws; ++i) program += "\x0c\x17" + kCounterControl;  // random, 12 38
  program += kEndchar;
  Recorder first, second;
  ASSERT_EQ(RunCharstring(program, first), 0);
  ASSERT_EQ(first.genOpArgs.size(), static_cast<size_t>(draws));
  std::set<float> seen;
  for (const std::vector<float>& args : first.genOpArgs) {
    ASSERT_EQ(args.size(), 1u);
    // The interval is open at 0 and closed at 1: a draw may equal 1 but must not equal 0.
    EXPECT_GT(args[0], 0);
    EXPECT_LE(args[0], 1);
    seen.insert(args[0]);
  }
  // Requiring over 30,000 distinct values in 100,000 draws catches a generator that falls into a
  // short cycle, which the range checks alone would let through.
  EXPECT_GT(seen.size(), 30000u);
  // The second run uses a new Source with the same parameters and must yield the same sequence, so
  // the generator's state may not survive from one T2Parse call to the next.
  ASSERT_EQ(RunCharstring(program, second), 0);
  EXPECT_EQ(first.genOpArgs, second.genOpArgs);
}

// ---- Subroutines -------------------------------------------------------------------------------

// A subroutine that pushes its own number (two 16-bit operands added) and returns.
std::string NumberedSubr(int i) {
  // A 16-bit operand is signed and ends at 32767, but the tables here go up to subroutine 33899.
  // Halving avoids that: 33899 becomes 16949 + 16950, and an odd number leaves the larger half in
  // low.
  const int high = i / 2, low = i - high;
  // Byte 28 introduces a 16-bit operand, high byte first; 12 10 is add and 11 is return.
  return std::string{'\x1c',    char(high >> 8), char(high), '\x1c', char(low >> 8),
                     char(low), '\x0c',          '\x0a',     '\x0b'};
}

// Which subroutine a call (bytes) reaches in a table of `count`: its number, or -1 with the code.
int32_t CalledSubr(int count, const std::string& call, bool global, int32_t* code) {
  // The glyph goes in first, at offset 0 where Parse starts, and the subroutines follow it. After
  // the call returns, 12 38 hands over the number that the subroutine left on the stack.
  Source s;
  s.Add(call + kCounterControl + kEndchar);
  // Only one of the two tables is filled, so a call that looked in the wrong table would find it
  // empty and be refused.
  for (int i = 0; i < count; ++i) (global ? s.gsubrs : s.subrs).push_back(s.Add(NumberedSubr(i)));
  Recorder r;
  *code = s.Parse(0, r);
  // A refused call ends the run before 12 38, leaving genOpArgs empty and the answer -1. Numbers
  // up to 33899 pass through float without loss.
  return r.genOpArgs.size() == 1 && r.genOpArgs[0].size() == 1 ? int(r.genOpArgs[0][0]) : -1;
}

TEST(T2InterpreterTest, SubroutineBias) {
  struct Case {
    // The operand as written in the charstring; the interpreter adds a bias that depends on count
    // to get the table index.
    int count, operand;
    bool global;
    int subr;  // -1: refused
  };
  // The rows sit on the borders of the bias: 107 below 1240 subroutines, 1131 from 1240, 32768
  // from 33900. With 1300 entries, 168 + 1131 is 1299, the last one, and 169 falls just outside.
  // With 1239 entries, 1131 + 107 is 1238. With 33900 entries, 1131 + 32768 is 33899. An empty
  // table refuses the call whatever the operand.
  const Case cases[] = {
      {1300, -1131, false, 0},  {1300, 168, false, 1299},  {1300, 169, false, -1},
      {1300, -1132, false, -1}, {1239, -107, false, 0},    {1239, 1131, false, 1238},
      {1240, -1131, false, 0},  {33900, -32768, false, 0}, {33900, 1131, false, 33899},
      {33900, 1132, false, -1}, {3, -106, true, 1},        {3, -104, true, -1},
      {0, 0, true, -1},         {0, 0, false, -1},
  };
  std::vector<std::string> programs;
  for (const Case& c : cases)
    programs.push_back(
        P(std::to_string(c.operand) + (c.global ? ", 'callgsubr'" : ", 'callsubr'")));
  const std::vector<std::string> calls = Assemble(programs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Starts at -1, which is neither success nor one of the expected errors, so a code that was
    // not written would show up.
    int32_t code = -1;
    const int32_t subr = CalledSubr(c.count, calls[i], c.global, &code);
    EXPECT_EQ(subr, c.subr) << c.count << " " << c.operand;
    // A bad index gives 5 for a local call and 6 for a global one.
    EXPECT_EQ(code, c.subr >= 0 ? 0 : (c.global ? 6 : 5)) << c.count << " " << c.operand;
  }
}

// Subroutine i calls i + 1 up to `deepest`, which draws a line; the top level calls 0.
int32_t NestedCalls(int deepest, bool global, Recorder& r, int* seeks) {
  Source s;
  // These tables have far fewer than 1240 entries, so the bias is 107 and operand -107 means
  // subroutine 0. The hlineto after the call shows whether the caller resumes where it left off.
  std::vector<std::string> programs = {P(std::string("0, 0, 'rmoveto', -107, ") +
                                         (global ? "'callgsubr'" : "'callsubr'") +
                                         ", 3, 'hlineto', 'endchar'")};
  // Subroutine i pushes i + 1 - 107, which the bias turns back into i + 1. With deepest = 9,
  // subroutines 0 to 9 make ten nested levels.
  for (int i = 0; i < deepest; ++i)
    programs.push_back(P(std::to_string(i + 1 - 107) +
                         (global ? ", 'callgsubr', 'return'" : ", 'callsubr', 'return'")));
  programs.push_back(P("5, 'vlineto', 'return'"));
  const std::vector<std::string> bytes = Assemble(programs);
  s.Add(bytes[0]);
  // bytes[0] is the glyph, so bytes[i] becomes subroutine i - 1.
  for (size_t i = 1; i < bytes.size(); ++i)
    (global ? s.gsubrs : s.subrs).push_back(s.Add(bytes[i]));
  const int32_t code = s.Parse(0, r);
  *seeks = s.streams.seeks;
  return code;
}

TEST(T2InterpreterTest, SubroutinesNestTenDeep) {
  for (bool global : {false, true}) {
    Recorder ten;
    int seeks = 0;
    ASSERT_EQ(NestedCalls(9, global, ten, &seeks), 0);
    EXPECT_EQ(ten.calls, (Calls{"width 0", "move 0 0", "line 0 5", "line 3 5"}));
    // The total is 21. Crossing from one piece of the stream to the next must not add a seek, even
    // though the source is read in small pieces.
    EXPECT_EQ(seeks, 1 + 2 * 10);  // one seek to each subroutine and one back

    Recorder eleven;
    // The eleventh level is refused with the same code as a bad index in that table. Neither line
    // is drawn, as the vlineto sits in the refused subroutine and the hlineto comes after it.
    EXPECT_EQ(NestedCalls(10, global, eleven, &seeks), global ? 6 : 5);
    EXPECT_EQ(eleven.calls, (Calls{"width 0", "move 0 0"}));
  }
}

// Subroutines 0 to 7 each call the next `fanOut` times; 8 draws a line. Nested ten deep at most,
// calls still multiply; the run refuses the call past its budget of calls in all.
TEST(T2InterpreterTest, SubroutineCallsAreBoundedInAll) {
  // The chain is nine subroutines deep, within the nesting limit of ten, so only the limit on the
  // total number of calls can stop a run.
  for (int fanOut : {2, 3}) {
    Source s;
    std::vector<std::string> programs = {P("0, 0, 'rmoveto', -107, 'callsubr', 'endchar'")};
    for (int i = 0; i < 8; ++i)
      programs.push_back(
          P(Repeat(std::to_string(i + 1 - 107) + ", 'callsubr'", fanOut) + ", 'return'"));
    programs.push_back(P("1, 'hlineto', 'return'"));
    const std::vector<std::string> bytes = Assemble(programs);
    s.Add(bytes[0]);
    for (size_t i = 1; i < bytes.size(); ++i) s.AddSubr(bytes[i]);
    Recorder r;
    const int32_t code = s.Parse(0, r);
    // Subroutine 8 runs fanOut to the eighth power times, once per line: 256 for a fan-out of 2
    // and 6,561 for 3.
    int lines = 1;
    for (int i = 0; i < 8; ++i) lines *= fanOut;
    if (fanOut == 2) {  // 511 calls
      EXPECT_EQ(code, 0);
      // Width and move account for the 2, so 258 calls are expected. The subroutine calls add up
      // as 1 + 2 + 4 + ... + 256 = 511.
      EXPECT_EQ(r.calls.size(), 2u + lines);
    } else {  // 9,841 calls
      EXPECT_EQ(code, kT2ErrSubr);
      // Every line costs a subroutine call of its own, and the calls leading to it use up the
      // budget too, so fewer lines than kT2MaxSubrCalls can come out before the refusal.
      EXPECT_LT(r.calls.size(), 2u + kT2MaxSubrCalls);
    }
  }
}

TEST(T2InterpreterTest, EndcharInsideASubroutineEndsTheGlyph) {
  Source s;
  const std::vector<std::string> bytes = Assemble(
      {P("0, 0, 'rmoveto', -107, 'callsubr', 9, 'hlineto'"), P("4, 'vlineto', 'endchar'")});
  s.Add(bytes[0]);
  s.AddSubr(bytes[1]);
  Recorder r;
  ASSERT_EQ(s.Parse(0, r), 0);
  EXPECT_EQ(r.calls, (Calls{"width 0", "move 0 0", "line 0 4"}));
}

TEST(T2InterpreterTest, SubroutineOffsetsOutsideTheSourceFail) {
  Source s;
  s.Add(Assemble({P("0, 0, 'rmoveto', -107, 'callsubr', 'endchar'")})[0]);
  // Far past the end, exactly at the end where no byte is left, and negative. Each must give code
  // 1, the same as data that runs out before endchar.
  for (int32_t offset : {1 << 20, static_cast<int32_t>(s.stream->data.size()), -5}) {
    // The table keeps one entry, so the index itself is valid and only the offset is at fault.
    s.subrs = {offset};
    Recorder r;
    EXPECT_EQ(s.Parse(0, r), 1) << offset;
  }
}

// ---- Width -------------------------------------------------------------------------------------

TEST(T2InterpreterTest, WidthComesFromTheFirstStemMaskMoveOrEndchar) {
  // A width is present when the first of these operators has one operand more than it needs: an
  // odd count for stems and masks, three for rmoveto, two for hmoveto or vmoveto, one for a plain
  // endchar. It is a difference from nominalWidthX, so 30 gives 530 and -30 gives 470. With no
  // extra operand the width is defaultWidthX, 700.
  struct Case {
    const char* program;
    float width;
  };
  // nominalWidthX 500, defaultWidthX 700
  const Case cases[] = {
      {"30, 10, 20, 'hstem', 0, 0, 'rmoveto', 'endchar'", 530},
      {"10, 20, 'hstem', 0, 0, 'rmoveto', 'endchar'", 700},
      {"-30, 10, 20, 'vstemhm', 0, 0, 'rmoveto', 'endchar'", 470},
      {"30, 10, 20, 'hstemhm', 0, 'hmoveto', 'endchar'", 530},
      {"40, 5, 5, 'rmoveto', 'endchar'", 540},
      {"5, 5, 'rmoveto', 'endchar'", 700},
      {"40, 5, 'hmoveto', 'endchar'", 540},
      {"5, 'vmoveto', 'endchar'", 700},
      {"40, 'endchar'", 540},
      {"'endchar'", 700},
      {"40, 10, 20, 'hintmask', b'\\x80', 'endchar'", 540},
      {"10, 20, 'cntrmask', b'\\x80', 'endchar'", 700},
      {"10, 20, 'hstem', 40, 0, 0, 'rmoveto', 'endchar'", 700},  // only the first counts
  };
  std::vector<std::string> programs;
  for (const Case& c : cases) programs.push_back(P(c.program));
  const std::vector<std::string> bytes = Assemble(programs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Source s;
    s.Add(bytes[i]);
    // The two values differ so that a result shows which one was used; a missed operand reads as
    // 700 instead of 540.
    s.params.nominalWidthX = 500;
    s.params.defaultWidthX = 700;
    Recorder r(false);
    EXPECT_EQ(s.Parse(0, r), 0) << cases[i].program;
    ASSERT_FALSE(r.calls.empty()) << cases[i].program;
    EXPECT_EQ(r.calls[0], "width " + Num(cases[i].width)) << cases[i].program;
    // The width must be reported exactly once. In the last row hstem has already settled it at
    // 700, and the extra 40 before rmoveto must not produce a second call.
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(),
                            [](const std::string& c) { return c.rfind("width", 0) == 0; }),
              1)
        << cases[i].program;
  }
}

TEST(T2InterpreterTest, WidthOnlyModeStopsAfterTheWidth) {
  // The first program settles the width at a stem operator and the second at a move. In both, the
  // operator that carried the width must not be reported itself.
  const std::vector<std::string> bytes =
      Assemble({P("30, 10, 20, 'hstem', 0, 0, 'rmoveto', 5, 5, 'rlineto', 'endchar'"),
                P("30, 5, 5, 'rmoveto', 5, 5, 'rlineto', 'endchar'")});
  for (const std::string& b : bytes) {
    Source s;
    s.Add(b);  // no endchar is needed after the width: the run stops before
    s.params.flags = kT2WidthOnly;
    s.params.nominalWidthX = 500;
    Recorder r;
    ASSERT_EQ(s.Parse(0, r), 0);
    EXPECT_EQ(r.calls, (Calls{"width 530"}));
  }
}

TEST(T2InterpreterTest, MatrixModeTransformsWidthPointsAndStems) {
  Source s;
  s.Add(
      Assemble({P("30, 10, 20, 'hstem', 1, 2, 'vstem', 5, 6, 'rmoveto', 1, 1, 'rlineto', "
                  "1, 0, 1, 1, 0, 1, 'rrcurveto', 'endchar'")})[0]);
  s.params.flags = kT2UseMatrix;
  s.params.nominalWidthX = 500;
  // The order is a, b, c, d, tx, ty: x is doubled and moved by 10, y is tripled and moved by 20.
  const float matrix[6] = {2, 0, 0, 3, 10, 20};
  std::copy(matrix, matrix + 6, s.params.matrix);
  Recorder r;
  ASSERT_EQ(s.Parse(0, r), 0);
  // Widths and stem edges are scaled but not moved: 530 * 2 = 1060, and the horizontal stem 10..30
  // becomes 30..90 through the y scale. Points take the offset as well: (5, 6) becomes (2 * 5 +
  // 10, 3 * 6 + 20) = (20, 38).
  EXPECT_EQ(r.calls, (Calls{"width 1060", "stem 0 30 90", "stem 1 2 6", "move 20 38", "line 22 41",
                            "curve 24 41 26 44 26 47"}));
}

// ---- Stems -------------------------------------------------------------------------------------

// Stems: h0 = 10..30, h1 = 80..90, v0 = 100..130.
const char kThreeStems[] = "10, 20, 50, 10, 'hstem', 100, 30, 'vstem'";

Calls RunStems(const std::string& program, uint32_t mode = 0, bool stems = true,
               uint16_t glyphFlags = 0, const std::string& raw = {}) {
  // The glyph flags are set before the run because the interpreter reads them through cb.info
  // while it decides how to deliver counter masks.
  Recorder r(stems);
  r.info.flags = glyphFlags;
  EXPECT_EQ(RunCharstring(raw + Assemble({P(program)})[0], r, mode), 0) << program;
  return r.calls;
}

TEST(T2InterpreterTest, HintmaskDeliversOnlyItsStemsBeforeTheMove) {
  // Mask bits run from the highest down in order of declaration: 0x80 is h0, 0x40 is h1, 0x20 is
  // v0. So 0xa0 selects h0 and v0, and 0x60 selects h1 and v0. In the recorded flags 1 means
  // vertical and 8 marks the first stem of a later group, hence 9 for v0 when it opens one. In the
  // last program the operands 100 and 30 before hintmask declare a vertical stem, which 0x40 then
  // selects.
  const std::string s = kThreeStems;
  EXPECT_EQ(RunStems(s + ", 'hintmask', b'\\xa0', 0, 0, 'rmoveto', 'endchar'"),
            (Calls{"width 0", "stem 0 10 30", "stem 1 100 130", "move 0 0"}));
  // a later group's first stem starts a new group; the first group's does not
  EXPECT_EQ(RunStems(s + ", 'hintmask', b'\\xa0', 0, 0, 'rmoveto', 10, 'hlineto', "
                         "'hintmask', b'\\x60', 10, 'vlineto', 'endchar'"),
            (Calls{"width 0", "stem 0 10 30", "stem 1 100 130", "move 0 0", "line 10 0",
                   "stem 8 80 90", "stem 1 100 130", "line 10 10"}));
  // without a hintmask every stem goes out at the first move
  EXPECT_EQ(RunStems(s + ", 0, 0, 'rmoveto', 10, 'hlineto', 'hintmask', b'\\x20', 'endchar'"),
            (Calls{"width 0", "stem 0 10 30", "stem 0 80 90", "stem 1 100 130", "move 0 0",
                   "line 10 0", "stem 9 100 130"}));
  // the implicit vstem of a hintmask
  EXPECT_EQ(RunStems("10, 20, 'hstemhm', 100, 30, 'hintmask', b'\\x40', 0, 0, 'rmoveto', "
                     "'endchar'"),
            (Calls{"width 0", "stem 1 100 130", "move 0 0"}));
}

TEST(T2InterpreterTest, WithoutAStemCallbackNoStemArrives) {
  // The mask bytes must still be read past, or they would be taken for operators. The empty
  // cntrmask and the dotsection ('ignore') stay silent as well, though both would reach GenOp if
  // there were a stem callback.
  const std::string s = kThreeStems;
  EXPECT_EQ(RunStems(s + ", 'cntrmask', b'\\x00', 'cntrmask', b'\\x20', 'hintmask', b'\\xa0', "
                         "0, 0, 'rmoveto', 'ignore', 'endchar'",
                     0, false),
            (Calls{"width 0", "move 0 0"}));
}

TEST(T2InterpreterTest, CounterMasksDeliverCounterGroups) {
  // Counter stems carry flag 2, and the first of each counter group also 16: 18 is a horizontal
  // opener and 19 a vertical one. All counter groups come out before the ordinary stems, which
  // follow with flags 0 and 1. In the last program one mask covers both directions, so it is a
  // single group and v0 has 3, not 19.
  const std::string s = kThreeStems;
  EXPECT_EQ(RunStems(s + ", 'cntrmask', b'\\xc0', 'cntrmask', b'\\x20', 'hintmask', b'\\xe0', "
                         "0, 0, 'rmoveto', 'endchar'"),
            (Calls{"width 0", "stem 18 10 30", "stem 2 80 90", "stem 19 100 130", "stem 0 10 30",
                   "stem 0 80 90", "stem 1 100 130", "move 0 0"}));
  // one selecting nothing is a marker through GenOp
  EXPECT_EQ(RunStems(s + ", 'cntrmask', b'\\x00', 'cntrmask', b'\\x20', 0, 0, 'rmoveto', "
                         "'endchar'"),
            (Calls{"width 0", "genop 0xC21 0", "stem 19 100 130", "stem 0 10 30", "stem 0 80 90",
                   "stem 1 100 130", "move 0 0"}));
  // a lone held mask that is not three stems of one direction is a counter group
  EXPECT_EQ(RunStems(s + ", 'cntrmask', b'\\xe0', 0, 0, 'rmoveto', 'endchar'"),
            (Calls{"width 0", "stem 18 10 30", "stem 2 80 90", "stem 3 100 130", "stem 0 10 30",
                   "stem 0 80 90", "stem 1 100 130", "move 0 0"}));
}

TEST(T2InterpreterTest, AHeldMaskOfThreeStemsOnlyMarksThem) {
  // The pairs are distances from the previous edge, so the stems are 10..20, 40..50 and 70..80.
  const std::string three = "10, 10, 20, 10, 20, 10, 'hstem'";
  const std::string program = three +
                              ", 'cntrmask', b'\\xe0', 'hintmask', b'\\xe0', 0, 0, "
                              "'rmoveto', 'endchar'";
  // A single cntrmask over exactly three stems of a direction adds no stems of its own. It sets
  // flag 4 on the ordinary ones, giving 4 for horizontal and 5 for vertical. In the second program
  // mask 0xfc selects all six stems, three each way.
  EXPECT_EQ(RunStems(program),
            (Calls{"width 0", "stem 4 10 20", "stem 4 40 50", "stem 4 70 80", "move 0 0"}));
  // three horizontal and three vertical are marked too
  EXPECT_EQ(RunStems(three + ", 0, 5, 10, 5, 10, 5, 'vstem', 'cntrmask', b'\\xfc', 0, 0, "
                             "'rmoveto', 'endchar'"),
            (Calls{"width 0", "stem 4 10 20", "stem 4 40 50", "stem 4 70 80", "stem 5 0 5",
                   "stem 5 15 20", "stem 5 30 35", "move 0 0"}));
  // The same three stems delivered twice: first as a counter group with flags 18, 2, 2, then as
  // plain hint stems without flag 4.
  const Calls counters = {"width 0",      "stem 18 10 20", "stem 2 40 50", "stem 2 70 80",
                          "stem 0 10 20", "stem 0 40 50",  "stem 0 70 80", "move 0 0"};
  // a glyph with counter control gets the counter group (LanguageGroup 1, or 12 38)
  EXPECT_EQ(RunStems(program, 0, true, kGlyphLanguageGroup1), counters);
  Recorder r;
  // The program is assembled in two halves so that 12 38 falls after the stems but before the
  // cntrmask, whose handling it changes.
  const std::string bytes = Assemble({P(three)})[0] + kCounterControl +
                            Assemble({P("'cntrmask', b'\\xe0', 'hintmask', b'\\xe0', 0, 0, "
                                        "'rmoveto', 'endchar'")})[0];
  ASSERT_EQ(RunCharstring(bytes, r), 0);
  Calls expected = counters;
  // The marker goes second: hstem has already reported the width, while the stems themselves wait
  // until the move.
  expected.insert(expected.begin() + 1, "genop 0xC26 0");
  EXPECT_EQ(r.calls, expected);
}

TEST(T2InterpreterTest, DotsectionReachesGenOpOnlyWithStemsAndWithoutFlatten) {
  // 'ignore' assembles to 12 0, which GenOp sees as 0xC00: the escape byte 12 in the high part and
  // the second byte in the low part, as with 0xC26 for 12 38.
  const std::string program = "0, 0, 'rmoveto', 'ignore', 'endchar'";
  EXPECT_EQ(RunStems(program), (Calls{"width 0", "move 0 0", "genop 0xC00 0"}));
  EXPECT_EQ(RunStems(program, kT2Flatten), (Calls{"width 0", "move 0 0"}));
  EXPECT_EQ(RunStems(program, 0, false), (Calls{"width 0", "move 0 0"}));
  // 12 38 reaches GenOp always, with its operands
  Recorder r(false);
  // Bytes 0x8e and 0x8f are the one-byte operands 3 and 4, each being the byte value less 139.
  ASSERT_EQ(RunCharstring(
                Assemble({P("0, 0, 'rmoveto'")})[0] + "\x8e\x8f" + kCounterControl + kEndchar, r),
            0);
  EXPECT_EQ(r.calls, (Calls{"width 0", "move 0 0", "genop 0xC26 2"}));
  EXPECT_EQ(r.genOpArgs.back(), (std::vector<float>{3, 4}));
}

// ---- Flex --------------------------------------------------------------------------------------

TEST(T2InterpreterTest, FlexFormsGiveFlexOrTwoCurves) {
  // The number beside each program is the expected flex depth. Only 'flex' carries its own, the
  // final 40; the other forms have none and use 50. In both flex1 rows the y distances add up to
  // more than the x distances, 300 and 480 against 250, so the last operand 110 is a y distance
  // and the curve ends at the x where it began, 7.
  const std::vector<std::pair<std::string, float>> forms = {
      {"10, 20, 30, 40, 50, 60, 70, -80, 90, -20, 110, -30, 40, 'flex'", 40},
      {"10, 20, 30, 40, 50, 60, 70, 'hflex'", 50},
      {"10, 20, 30, 40, 50, 60, 70, -80, 90, 'hflex1'", 50},
      {"10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 'flex1'", 50},
      {"10, 200, 30, 40, 50, 60, 70, 80, 90, 100, 110, 'flex1'", 50},
  };
  // fontTools draws the same charstrings: two curveTo per flex
  std::string script =
      "from fontTools.misc.psCharStrings import T2CharString\n"
      "from fontTools.pens.recordingPen import RecordingPen\n"
      "class P: nominalWidthX = 0; defaultWidthX = 0\n"
      "for p in [\n";
  // The same program texts go to Assemble and to the drawing script in the same order, so output
  // line i describes forms[i].
  std::vector<std::string> programs;
  for (const auto& f : forms) {
    programs.push_back(P("7, 9, 'rmoveto', " + f.first + ", 'endchar'"));
    script += "  " + programs.back() + ",\n";
  }
  // The points are printed with %g, the format Num uses, so the expected call can be compared as
  // text without parsing numbers.
  script +=
      "]:\n"
      "  c = T2CharString(program=p, private=P())\n"
      "  pen = RecordingPen(); c.draw(pen)\n"
      "  print(' '.join('%g %g' % pt for op, pts in pen.value if op == 'curveTo' for pt in pts))\n";
  std::istringstream lines(t2_harness::Python(script));
  const std::vector<std::string> bytes = Assemble(programs);
  for (size_t i = 0; i < forms.size(); ++i) {
    std::string points;
    std::getline(lines, points);
    std::istringstream in(points);
    std::vector<std::string> v;
    for (std::string n; in >> n;) v.push_back(n);
    // Two curves of three points make 12 numbers; ASSERT guards the indexing up to v[11] below.
    // The starting point 7 9 is not among them.
    ASSERT_EQ(v.size(), 12u) << forms[i].first;

    // With a Flex callback the whole flex arrives as one call, and no curves are reported beside
    // it.
    Recorder flex;
    ASSERT_EQ(RunCharstring(bytes[i], flex), 0);
    std::string expected = "flex " + Num(forms[i].second);
    for (const std::string& n : v) expected += " " + n;
    EXPECT_EQ(flex.calls, (Calls{"width 0", "move 7 9", expected})) << forms[i].first;

    // Without a Flex callback the same 12 numbers must arrive as two ordinary curves, split after
    // the third point.
    Recorder curves(true, false);
    ASSERT_EQ(RunCharstring(bytes[i], curves), 0);
    EXPECT_EQ(
        curves.calls,
        (Calls{"width 0", "move 7 9",
               "curve " + v[0] + " " + v[1] + " " + v[2] + " " + v[3] + " " + v[4] + " " + v[5],
               "curve " + v[6] + " " + v[7] + " " + v[8] + " " + v[9] + " " + v[10] + " " + v[11]}))
        << forms[i].first;
  }
}

// ---- Seac --------------------------------------------------------------------------------------

struct SeacFont {
  Source s;
  int32_t composite;
  // The accent glyph is the same for every test: a stem at 5..15, a move to (10, 20) and a line up
  // to y = 70. Only the composite and the base vary.
  SeacFont(const std::string& compositeProgram, const std::string& baseProgram) {
    const std::vector<std::string> bytes =
        Assemble({P(compositeProgram), P(baseProgram),
                  P("5, 10, 'hstem', 10, 20, 'rmoveto', 50, 'vlineto', 'endchar'")});
    composite = s.Add(bytes[0]);
    // Source::Lookup finds components by these codes, 65 for the base and 97 for the accent; any
    // other code answers -1.
    s.standardCodes[65] = s.Add(bytes[1]);
    s.standardCodes[97] = s.Add(bytes[2]);
    s.params.defaultWidthX = 700;
    s.params.nominalWidthX = 500;
  }
};

// Its width operand of 30 would mean 530, a value that would betray the base glyph's width being
// reported in place of the composite's.
const char kBase[] = "30, 10, 20, 'hstem', 0, 0, 'rmoveto', 100, 'hlineto', 'endchar'";

TEST(T2InterpreterTest, SeacGoesToTheCallbackWithoutFlatten) {
  // An endchar with four operands is a seac: x offset, y offset, base code, accent code. A fifth
  // operand in front would be the width; there is none here, so the default of 700 applies.
  SeacFont f("100, 200, 65, 97, 'endchar'", kBase);
  Recorder r;
  ASSERT_EQ(f.s.Parse(f.composite, r), 0);
  EXPECT_EQ(r.calls, (Calls{"width 700", "seac 100 200 65 97"}));
  EXPECT_EQ(f.s.params.seacBase, 65);
  EXPECT_EQ(f.s.params.seacAccent, 97);

  // in matrix mode the offset is transformed as a distance
  f.s.params.flags = kT2UseMatrix;
  // The offset (100, 200) becomes (200, 600): it is scaled, but the translation of 10 and 20 is
  // not added. The width doubles from 700 to 1400.
  const float matrix[6] = {2, 0, 0, 3, 10, 20};
  std::copy(matrix, matrix + 6, f.s.params.matrix);
  Recorder m;
  ASSERT_EQ(f.s.Parse(f.composite, m), 0);
  EXPECT_EQ(m.calls, (Calls{"width 1400", "seac 200 600 65 97"}));

  Recorder noSeac;
  noSeac.cb.Seac = nullptr;
  // With neither kT2Flatten nor a Seac callback there is nowhere to send the composite, so the run
  // fails with the code for a seac component.
  EXPECT_EQ(f.s.Parse(f.composite, noSeac), 9);
}

TEST(T2InterpreterTest, FlattenedSeacDrawsBaseThenShiftedAccent) {
  // Five operands, so -20 is the composite's width: 500 - 20 = 480. The base's own width operand
  // produces no call.
  SeacFont f("-20, 100, 200, 65, 97, 'endchar'", kBase);
  f.s.params.flags = kT2Flatten;
  Recorder r;
  ASSERT_EQ(f.s.Parse(f.composite, r), 0);
  // The accent is shifted by (100, 200): its stem 5..15 becomes 205..215 and its move (10, 20)
  // becomes (110, 220). The stem has flag 8 because the accent's hints open a new group after
  // those of the base.
  EXPECT_EQ(r.calls, (Calls{"width 480", "stem 0 10 30", "move 0 0", "line 100 0", "stem 8 205 215",
                            "move 110 220", "line 110 270"}));
}

TEST(T2InterpreterTest, SeacWithoutAComponentOrInsideOneFails) {
  struct Case {
    const char* composite;
    const char* base;
  };
  const Case cases[] = {
      {"100, 200, 66, 97, 'endchar'", kBase},                      // no base glyph
      {"100, 200, 65, 98, 'endchar'", kBase},                      // no accent glyph
      {"100, 200, 321, 97, 'endchar'", kBase},                     // code above 255
      {"100, 200, -1, 97, 'endchar'", kBase},                      // code below 0
      {"100, 200, 65, 97, 'endchar'", "0, 0, 65, 97, 'endchar'"},  // seac within seac
  };
  for (const Case& c : cases) {
    SeacFont f(c.composite, c.base);
    f.s.params.flags = kT2Flatten;
    Recorder r;
    EXPECT_EQ(f.s.Parse(f.composite, r), 9) << c.composite << " / " << c.base;
  }
  SeacFont f("100, 200, 65, 97, 'endchar'", kBase);
  f.s.params.flags = kT2Flatten;
  f.s.params.getStdEncGlyphOffset = nullptr;
  Recorder r;
  // T2Parse is called directly because Source::Parse would put Lookup back into the parameters and
  // undo the null set above.
  EXPECT_EQ(T2Parse(f.composite, &f.s.params, &r.cb), 9);
}

}  // namespace
