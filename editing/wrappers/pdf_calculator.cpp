// Calculator programs: items, the reader, the graphics manager's records and the writer.
#include "editing/wrappers/pdf_calculator.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cos/cos_lexer.h"
#include "support/core/as_memory.h"

namespace {

// The count is also the number given to a name that is not in the table, one past the last valid
// index. PCOperatorNumber returns it, and WriteLevel refuses it before indexing the names.
constexpr ASInt32 kOperatorCount = kCalculatorOperatorCount;
const char* const* const kOperatorNames = kCalculatorOperatorNames;

// Kinds of the graphics manager's elements.
enum : int32_t { kElemInteger, kElemReal, kElemBoolean, kElemProcedure, kElemOperator };

// Frees a half-built record tree when something throws inside PCProgramFromItems. The holder gives
// up ownership only at the final release().
struct ProgramDeleter {
  void operator()(GrafonPCProgram* program) const { FreePCProgram(program); }
};
using ProgramHolder = std::unique_ptr<GrafonPCProgram, ProgramDeleter>;

void* AllocateOrThrow(ASSize size) {
  void* block = ASMalloc(size);
  if (!block) throw PDFError(kASErrNoMemory);
  return block;
}

bool IsProgramSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

}  // namespace

// The kind is tested in the initializer because the body has to exist before the base is
// constructed. A kind outside 1 to 3 yields a null body, which the first statement turns into the
// exception, so reals and procedures must use their own constructors.
PDFPCItem::PDFPCItem(ASInt32 value, ASInt32 kind)
    : PDFSmartObj(kind >= kPDFPCInteger && kind <= kPDFPCOperator ? new PDFPCItemObj(kind)
                                                                  : nullptr) {
  if (!body_) throw PDFError(kASErrBadParm);
  // Booleans go through the 16-bit member because GetBool reads that member back from the union.
  if (kind == kPDFPCBoolean)
    Body()->value.boolean = static_cast<ASUns16>(value);
  else
    Body()->value.integer = value;
}

PDFPCItem::PDFPCItem(float value) : PDFSmartObj(new PDFPCItemObj(kPDFPCReal)) {
  Body()->value.real = value;
}

PDFPCItem::PDFPCItem(const PDFPCItemList& items)
    : PDFSmartObj(new PDFPCItemObj(kPDFPCProcedure, items)) {}

// The getters below do not compare the kind with the member they read, so callers must branch on
// GetKind first, as PCProgramFromItems does. The 0 returned for an empty handle matches none of
// the kinds, which start at 1.
ASInt32 PDFPCItem::GetKind() const { return Body() ? Body()->kind : 0; }
ASInt32 PDFPCItem::GetInt() const { return Body() ? Body()->value.integer : 0; }
ASUns16 PDFPCItem::GetBool() const { return Body() ? Body()->value.boolean : 0; }
float PDFPCItem::GetReal() const { return Body() ? Body()->value.real : 0.0f; }
PDFPCItemList PDFPCItem::GetList() const { return Body() ? Body()->list : PDFPCItemList(); }

// The caller has already consumed the opening brace, and this call consumes the matching closing
// one. For "{2 {pop} if}" the outer list becomes integer 2, a procedure holding pop, and operator
// if.
PDFPCItemList ReadPCProgram(const ASIOStm& stream, ASInt32 depth) {
  // Depth 0 is the outermost level, so depth 64 is still read and 65 throws. This bounds the
  // recursion on deeply nested input.
  if (depth > kPDFPCMaxNesting) throw PDFError(kPDFErrBadProgram);
  PDFPCItemList items;
  const ASAtom open = ASAtomFromString("{");
  const ASAtom close = ASAtomFromString("}");
  const ASAtom yes = ASAtomFromString("true");
  const ASAtom no = ASAtomFromString("false");
  for (;;) {
    ASInt32 kind = 0;
    ASInt32 integer = 0;
    ASAtom atom = ASAtomNull;
    float real = 0;
    PDFFramed([&] { CosReadCalcToken(stream, &kind, &integer, &atom, &real); });
    switch (kind) {
      case kCosTokenInteger:
        items.Append(PDFPCItem(integer, kPDFPCInteger));
        continue;
      case kCosTokenReal:
        items.Append(PDFPCItem(real));
        continue;
      case kCosTokenText:
        break;
      default:  // the end of the data before the closing brace, or a string
        throw PDFError(kPDFErrBadProgram);
    }
    if (atom == close) return items;
    // Words other than braces and the two booleans are kept as operators without looking them up.
    // An unknown name therefore passes the reader and only gets its out-of-table number in
    // PCOperatorNumber.
    if (atom == open)
      items.Append(PDFPCItem(ReadPCProgram(stream, depth + 1)));
    else if (atom == yes || atom == no)
      items.Append(PDFPCItem(atom == yes ? 1 : 0, kPDFPCBoolean));
    else
      items.Append(PDFPCItem(static_cast<ASInt32>(atom), kPDFPCOperator));
  }
}

PDFPCItemList ReadPCProgramText(const ASIOStm& stream) {
  ASInt32 kind = 0;
  ASAtom atom = ASAtomNull;
  PDFFramed([&] { CosReadCalcToken(stream, &kind, nullptr, &atom, nullptr); });
  if (kind != kCosTokenText || atom != ASAtomFromString("{")) throw PDFError(kPDFErrBadProgram);
  PDFPCItemList items = ReadPCProgram(stream, 0);
  // The program must be the last thing in the data: "{1} " followed by a line feed is accepted,
  // while "{1} 2" throws at the 2.
  PDFFramed([&] {
    char byte = 0;
    for (;;) {
      stream->Read(&byte, 1);
      if (stream->lastCount <= 0) break;
      if (!IsProgramSpace(byte)) throw PDFError(kPDFErrBadProgram);
    }
  });
  return items;
}

ASInt32 PCOperatorNumber(ASAtom name) {
  const char* text = ASAtomGetString(name);
  if (!text) return kOperatorCount;
  // The index found is the operator number itself, and WriteLevel uses the same table to turn it
  // back into a name, so the table's order defines the numbering.
  for (ASInt32 i = 0; i < kOperatorCount; ++i)
    if (std::strcmp(kOperatorNames[i], text) == 0) return i;
  return kOperatorCount;
}

GrafonPCProgram* PCProgramFromItems(const PDFPCItemList& items) {
  ProgramHolder program(static_cast<GrafonPCProgram*>(AllocateOrThrow(sizeof(GrafonPCProgram))));
  // Both fields are set before the next allocation can throw, because the holder's deleter would
  // otherwise walk uninitialized memory.
  program->count = 0;
  program->elements = nullptr;
  const ASInt32 count = items.Count();
  // An empty list keeps a null element pointer and a count of 0, which WriteLevel prints as "{}".
  if (count > 0) {
    program->elements = static_cast<GrafonCalcElement*>(
        AllocateOrThrow(static_cast<ASSize>(count) * sizeof(GrafonCalcElement)));
    std::memset(program->elements, 0, static_cast<ASSize>(count) * sizeof(GrafonCalcElement));
  }
  for (PDFPCItemIter it(items); it.HasMore() && program->count < count;) {
    const PDFPCItem item = it.Next();
    // The element is completed in a local and stored afterwards. If a nested call throws, count
    // still covers only finished elements, and those are what the deleter sees.
    GrafonCalcElement element{};
    switch (item.GetKind()) {
      case kPDFPCInteger:
        element.kind = kElemInteger;
        element.value.integer = item.GetInt();
        break;
      case kPDFPCBoolean:
        element.kind = kElemBoolean;
        element.value.boolean = item.GetBool();
        break;
      case kPDFPCOperator:
        element.kind = kElemOperator;
        element.value.op = PCOperatorNumber(static_cast<ASAtom>(item.GetInt()));
        break;
      case kPDFPCReal:
        element.kind = kElemReal;
        element.value.real = item.GetReal();
        break;
      case kPDFPCProcedure:
        element.kind = kElemProcedure;
        element.value.procedure = PCProgramFromItems(item.GetList());
        break;
      default:  // an empty item handle
        throw PDFError(kASErrGeneral);
    }
    program->elements[program->count++] = element;
  }
  return program.release();
}

namespace {

// The counter runs through nested levels: a procedure's items are counted first, then the
// procedure itself. "{1 {2} if}" is written as "{1 {2 }if }" and returns 4. The depth limit
// matches the reader's, so nesting that ReadPCProgram accepts can also be written.
ASInt32 WriteLevel(const GrafonPCProgram* program, PDFBuffer& text, ASInt32 counter,
                   ASInt32 depth) {
  if (depth > kPDFPCMaxNesting) throw PDFError(kPDFErrBadProgram);
  text.WriteString("{");
  const int32_t count = program ? program->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const GrafonCalcElement& element = program->elements[i];
    char word[64];
    switch (element.kind) {
      case kElemInteger:
        std::snprintf(word, sizeof word, "%d ", element.value.integer);
        text.WriteString(word);
        break;
      case kElemReal:
        // Fixed notation with six decimals, so 0.5 becomes "0.500000 ". The largest finite float
        // needs 39 digits before the point, which still fits the 64 bytes.
        std::snprintf(word, sizeof word, "%f ", static_cast<double>(element.value.real));
        text.WriteString(word);
        break;
      case kElemBoolean:
        text.WriteString(element.value.boolean != 0 ? "true " : "false ");
        break;
      case kElemProcedure:
        counter = WriteLevel(element.value.procedure, text, counter, depth + 1);
        break;
      case kElemOperator:
        if (element.value.op < 0 || element.value.op >= kOperatorCount)
          throw PDFError(kASErrGeneral);
        std::snprintf(word, sizeof word, "%s ", kOperatorNames[element.value.op]);
        text.WriteString(word);
        break;
      default:
        throw PDFError(kASErrGeneral);
    }
    // The counter stays within 0 to 14. The fifteenth item wraps it to 0 and triggers the line
    // break, so the value returned is a position in the line and not a total.
    counter = (counter + 1) % 15;
    if (counter == 0) text.WriteString("\n");
  }
  text.WriteString("}");
  return counter;
}

}  // namespace

ASInt32 WritePCProgram(const GrafonPCProgram* program, PDFBuffer text, ASInt32 counter) {
  return WriteLevel(program, text, counter, 0);
}
