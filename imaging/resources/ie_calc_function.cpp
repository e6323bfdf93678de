// Calculator functions: the program read token by token into a procedure tree that the graphics
// manager copies, and the stream kept for the emitter.
#include "imaging/resources/ie_calc_function.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cos/cos_streams.h"
#include "imaging/resources/ie_containers.h"
#include "support/core/as_fixed.h"

namespace {

// Procedures nest by recursion: deeper programs are refused before the stack runs out.
constexpr int32_t kMaxProcedureNesting = 64;

static_assert(kCalcOperatorCount == kCalculatorOperatorCount);

ASInt32 OperatorCode(const char* text) {
  for (ASInt32 i = 0; i < kCalcOperatorCount; ++i)
    if (std::strcmp(kCalculatorOperatorNames[i], text) == 0) return i;
  return -1;
}

bool IsKeyword(const CosToken& token, const char* text) {
  return token.kind == kCosTokenText && std::strcmp(token.Text(), text) == 0;
}

using ProcedureHolder = CalculatorProcedureHolder;

// Elements parsed so far; the nested procedures among them are freed unless handed out.
class ElementList {
 public:
  ElementList() = default;
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;
  ~ElementList() {
    for (CalculatorElement& e : elements_)
      if (e.kind == 3) CalculatorFreeProcedure(const_cast<CalculatorProcedure*>(e.value.procedure));
  }
  void Add(ASInt32 kind, auto set) {
    CalculatorElement e{};
    e.kind = kind;
    set(e);
    elements_.push_back(e);
  }
  void AddProcedure(ProcedureHolder nested) {
    CalculatorElement e{};
    e.kind = 3;
    e.value.procedure = nested.get();
    elements_.push_back(e);
    nested.release();
  }
  // The procedure record of the elements in order; the list keeps nothing afterwards.
  CalculatorProcedure* Build() {
    auto* procedure =
        static_cast<CalculatorProcedure*>(ASMallocOrRaise(sizeof(CalculatorProcedure)));
    procedure->count = 0;
    procedure->elements = nullptr;
    if (!elements_.empty()) {
      const ASSize bytes = ASMulSizeOrRaise(elements_.size(), sizeof(CalculatorElement));
      procedure->elements = static_cast<CalculatorElement*>(ASMalloc(bytes));
      if (!procedure->elements) {
        ASFree(procedure);
        ASRaise(kASErrNoMemory);
      }
      std::memcpy(procedure->elements, elements_.data(), bytes);
      procedure->count = static_cast<int32_t>(elements_.size());
    }
    elements_.clear();
    return procedure;
  }

 private:
  std::vector<CalculatorElement> elements_;
};

CalculatorProcedure* ParseProcedure(ASIOStm stream, int32_t depth) {
  if (depth > kMaxProcedureNesting) ASRaise(kIEErrBadFunction);
  ElementList list;
  CosToken token;
  for (;;) {
    ASAtom atom = ASAtomNull;
    CalculatorReadToken(stream, token, &atom);
    switch (token.kind) {
      case kCosTokenInteger:
        list.Add(0, [&](CalculatorElement& e) { e.value.integer = token.value.i32; });
        continue;
      case kCosTokenInteger64: {
        // Too large for an integer: PostScript reads it as a real.
        const float v = ASDoubleToFloatChecked(static_cast<double>(token.value.i64));
        list.Add(1, [&](CalculatorElement& e) { e.value.real = v; });
        continue;
      }
      case kCosTokenReal: {
        const float v = ASDoubleToFloatChecked(token.value.real);
        list.Add(1, [&](CalculatorElement& e) { e.value.real = v; });
        continue;
      }
      case kCosTokenText:
        break;
      default:
        return nullptr;
    }
    const char* text = token.Text();
    if (std::strcmp(text, "}") == 0) return list.Build();
    if (std::strcmp(text, "{") == 0) {
      ProcedureHolder nested(ParseProcedure(stream, depth + 1));
      if (!nested) return nullptr;
      list.AddProcedure(std::move(nested));
    } else if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
      const int32_t value = text[0] == 't' ? 1 : 0;
      list.Add(2, [&](CalculatorElement& e) { e.value.boolean = value; });
    } else if (const ASInt32 code = OperatorCode(text); code >= 0) {
      list.Add(4, [&](CalculatorElement& e) { e.value.op = code; });
    } else {
      return nullptr;
    }
  }
}

// Parses a program whose opening brace was read and checks that only white space follows;
// null when the program is malformed.
ProcedureHolder ParseWholeProgram(ASIOStm stream) {
  ProcedureHolder procedure(CalculatorParseProcedure(stream));
  if (!procedure) return procedure;
  char byte = 0;
  for (;;) {
    stream->Read(&byte, 1);
    if (stream->lastCount <= 0) break;
    if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return nullptr;
  }
  return procedure;
}

}  // namespace

void CalculatorReadToken(ASIOStm stream, CosToken& token, ASAtom* atom) {
  CosReadKeywordAtom(stream, 1, token, atom);
}

CalculatorProcedure* CalculatorParseProcedure(ASIOStm stream) { return ParseProcedure(stream, 0); }

void CalculatorFunctionBuild(const CacheKey& key, Resource<Function>& out, ASInt32 m,
                             const float* domain, ASInt32 n, const float* range) {
  if (CosObjGetType(key.obj) != CosStream) ASRaise(kIEErrBadFunction);
  ProcedureHolder procedure;
  {
    ASIOStm stream = CosStreamOpenIOStm(key.obj, kCosOpenDecoded);
    CosToken first;
    ASAtom atom = ASAtomNull;
    CalculatorReadToken(stream, first, &atom);
    if (!IsKeyword(first, "{")) ASRaise(kIEErrBadFunction);
    procedure = ParseWholeProgram(stream);
  }
  if (!procedure) ASRaise(kIEErrBadFunction);
  CTesselContainerRef function;
  function.InitNewGrafonPCFunction(m, domain, n, range, procedure.get());
  if (function.Empty()) ASRaise(kIEErrBadFunction);
  procedure.reset();  // the graphics manager keeps its own copy
  const Resource<Stream> program(key.obj);
  IEHandOut(new PostScriptCalculatorFunction(key, function, program), out);
}
