// Calculator programs: the reader, whole program texts, the graphics manager's records and the
// writer.
#include <string>
#include <vector>

#include "editing/wrappers/pdf_calculator.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

using WrapperCalculatorTest = WrapperTest;

ASIOStm Text(const std::string& text) {
  // The stream reads the caller's bytes: keep them for the test's length.
  static std::vector<std::string> kept;
  kept.push_back(text);
  return ASIOMemRdStmNew(kept.back().data(), static_cast<int32_t>(kept.back().size()));
}

// The items as text: i1 b1 o<name> r0.5 (...).
std::string Describe(const PDFPCItemList& items) {
  std::string out;
  for (PDFPCItemIter it(items); it.HasMore();) {
    const PDFPCItem item = it.Next();
    if (!out.empty()) out += ' ';
    switch (item.GetKind()) {
      case kPDFPCInteger:
        out += "i" + std::to_string(item.GetInt());
        break;
      case kPDFPCBoolean:
        out += "b" + std::to_string(item.GetBool());
        break;
      case kPDFPCOperator:
        // An operator item carries its name's atom in the integer field, so the cast only undoes
        // the storing.
        out += std::string("o") + ASAtomGetString(static_cast<ASAtom>(item.GetInt()));
        break;
      case kPDFPCReal: {
        char word[32];
        std::snprintf(word, sizeof word, "r%g", item.GetReal());
        out += word;
        break;
      }
      // What remains is a nested procedure, described by recursion: { pop 1 } becomes (opop i1).
      default:
        out += "(" + Describe(item.GetList()) + ")";
    }
  }
  return out;
}

// Takes the items the whole way through the graphics manager's records to text. The records are
// freed once the text is in the buffer, and the string is built from the buffer's length, not from
// a terminator.
std::string Written(const PDFPCItemList& items) {
  GrafonPCProgram* program = PCProgramFromItems(items);
  PDFBuffer text;
  WritePCProgram(program, text, 0);
  FreePCProgram(program);
  return std::string(reinterpret_cast<const char*>(text.Data()),
                     static_cast<size_t>(text.Length()));
}

// ReadPCProgram expects the opening brace to be consumed already and stops right after the
// matching closing one: "1 2 add }9" leaves "9". Inner braces become a nested list, a slash before
// a name makes no difference, and a brace inside a comment does not end the level.
TEST_F(WrapperCalculatorTest, ReaderReadsOneLevel) {
  struct Case {
    const char* text;
    const char* items;
    const char* rest;  // what the stream still holds
  };
  for (const Case& c : std::vector<Case>{
           {"1 2 add }9", "i1 i2 oadd", "9"},
           {"{ true false } }x", "(b1 b0)", "x"},
           {"/exch }", "oexch", ""},
           {"0.5 -3 % comment }\n }", "r0.5 i-3", ""},
           {"[ << }", "o[ o<<", ""},
       }) {
    const ASIOStm stream = Text(c.text);
    EXPECT_EQ(Describe(ReadPCProgram(stream)), c.items) << c.text;
    std::string rest(64, '\0');
    rest.resize(static_cast<size_t>(stream->Read(rest.data(), 64)->lastCount));
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  // Two codes are told apart: numbers out of range (2147483648 is one past the largest 32-bit
  // integer, and the real is too large for a float), and text that ends before its brace or holds
  // something other than a program item.
  for (const auto& failing : std::vector<std::pair<const char*, ASErrorCode>>{
           {"2147483648 }", 0x4000000C},
           {"400000000000000000000000000000000000000.0 }", 0x4000000C},
           {"1 2", 0x2007003C},
           {"(text) }", 0x2007003C},
       }) {
    EXPECT_PDF_ERROR([&] { ReadPCProgram(Text(failing.first)); }, failing.second);
  }
  EXPECT_EQ(PCOperatorNumber(Atom("loop")), 40);
  EXPECT_EQ(PCOperatorNumber(Atom("if")), 19);
  EXPECT_EQ(PCOperatorNumber(Atom("mul")), 27);
  EXPECT_EQ(PCOperatorNumber(Atom("xor")), 39);
  // Zero is the number of abs, not a sign of a failed lookup: the round trip in RecordsAndText
  // writes abs and reads it back.
  EXPECT_EQ(PCOperatorNumber(Atom("abs")), 0);
}

TEST_F(WrapperCalculatorTest, WholeProgramTexts) {
  const PDFPCItemList items =
      ReadPCProgramText(Text("{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }\n"));
  // Only the top level is counted, each procedure as one item: dup, 0.5, gt, two procedures and
  // ifelse make 6.
  EXPECT_EQ(items.Count(), 6);
  EXPECT_EQ(Describe(items), "odup r0.5 ogt (opop i1) (opop i0) oifelse");
  // In turn: text after the program, no opening brace, no text, one closing brace too many, and
  // one too few. Only white space may follow the program, as the next check shows.
  for (const char* bad : {"{ 1 } x", "1 { }", "", "{ 1 }}", "{ 1"})
    EXPECT_PDF_ERROR([&] { ReadPCProgramText(Text(bad)); }, 0x2007003C);
  EXPECT_EQ(ReadPCProgramText(Text("{}\r\n\t ")).Count(), 0);

  // Nesting is bounded, not by the stack.
  const std::string deep = std::string(10000, '{') + std::string(10000, '}');
  EXPECT_PDF_ERROR([&] { ReadPCProgramText(Text(deep)); }, 0x2007003C);
  // 65 levels are still accepted. The count is 1 because the outermost program holds a single
  // nested procedure.
  const std::string allowed = std::string(65, '{') + std::string(65, '}');
  EXPECT_EQ(ReadPCProgramText(Text(allowed)).Count(), 1);
}

TEST_F(WrapperCalculatorTest, RecordsAndText) {
  EXPECT_EQ(sizeof(GrafonCalcElement), 16u);  // a 32-bit kind and a pointer-wide value
  EXPECT_EQ(Written(PDFPCItemList()), "{}");

  PDFPCItemList inner;
  inner.Append(PDFPCItem(2, kPDFPCInteger));
  inner.Append(PDFPCItem(3, kPDFPCInteger));
  PDFPCItemList outer;
  outer.Append(PDFPCItem(1, kPDFPCInteger));
  outer.Append(PDFPCItem(inner));
  outer.Append(PDFPCItem(4, kPDFPCInteger));
  // Each number is followed by a space but a closing brace is not, hence "}4" without a gap.
  EXPECT_EQ(Written(outer), "{1 {2 3 }4 }");

  PDFPCItemList sixteen;
  for (int i = 0; i < 16; ++i) sixteen.Append(PDFPCItem(i, kPDFPCInteger));
  // The line breaks after 15 items, so 0 to 14 fill the first line and 15 starts the second.
  EXPECT_EQ(Written(sixteen), "{0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n15 }");
  EXPECT_EQ(Written(PDFPCItemList(PDFList<PDFPCItem>(PDFPCItem(0.5f)))), "{0.500000 }");

  // Written and read back, a program keeps its items.
  const std::string source =
      "{ 1 true false exch 0.5 { 2 -7 { abs } if } ifelse 3 4 5 6 7 8 9 10 11 12 13 xor }";
  const PDFPCItemList read = ReadPCProgramText(Text(source));
  const std::string text = Written(read);
  // The source has 19 items at its top level, more than the 15 of one line, so the text read back
  // below is sure to contain a line break.
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(Describe(ReadPCProgramText(Text(text))), Describe(read));

  // Operators without a number and element kinds above 4 cannot be written.
  GrafonCalcElement element{};
  // Kind 4 is tried with operator 40, which PCOperatorNumber gives for loop but the writer
  // refuses; kind 5 then fails whatever its value.
  element.kind = 4;
  element.value.op = 40;
  GrafonCalcProcedure program{1, &element};
  PDFBuffer buffer;
  EXPECT_PDF_ERROR([&] { WritePCProgram(&program, buffer, 0); }, 0x40000001);
  element.kind = 5;
  EXPECT_PDF_ERROR([&] { WritePCProgram(&program, buffer, 0); }, 0x40000001);
  // The integer constructor does not take the real kind; reals are made from a float, as with 0.5f
  // above.
  EXPECT_PDF_ERROR([&] { PDFPCItem(1, kPDFPCReal); }, 0x40000003);
}

}  // namespace
