// Calculator programs back to PostScript text.  The program's tokens are written as they come;
// the only layout is a line feed after every 15 tokens and around nested procedures, which keeps
// lines short for printers that limit them.
#include "postscript/port/ps_calculator_ps.h"

#include "postscript/port/ps_function.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"

namespace {

constexpr const char* kOperatorNames[] = {
    "abs",    "add",   "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi",      "cvr",
    "div",    "dup",   "eq",  "exch", "exp",      "floor",   "ge",   "gt",  "idiv",     "if",
    "ifelse", "index", "le",  "lt",   "ln",       "log",     "mod",  "mul", "ne",       "neg",
    "not",    "or",    "pop", "roll", "round",    "sin",     "sqrt", "sub", "truncate", "xor"};
constexpr int32_t kOperatorCount = sizeof kOperatorNames / sizeof kOperatorNames[0];
static_assert(kOperatorCount == 40);
// Deeper nesting than this is no program a PDF function can carry; stop before the stack goes.
constexpr int32_t kMaxNesting = 100;
constexpr int32_t kTokensPerLine = 15;

void Write(const GrafonCalcProcedure* program, PDPSPrintPortImpl* port, int32_t depth) {
  if (!program || depth > kMaxNesting || program->count < 0 ||
      (program->count > 0 && !program->elements))
    ASRaise(kPSErrBadFunction);
  port->printf(port->stream, "{");
  int32_t counter = 0;
  for (int32_t i = 0; i < program->count; ++i) {
    const GrafonCalcElement& token = program->elements[i];
    switch (token.kind) {
      case 0:
        port->printf(port->stream, "%d ", token.value.integer);
        break;
      case 1:
        port->printf(port->stream, "%F ", static_cast<double>(token.value.real));
        break;
      case 2:
        port->printf(port->stream, "%s ", token.value.boolean ? "true" : "false");
        break;
      case 3:
        if (counter != 0) port->printf(port->stream, "\n");
        Write(token.value.procedure, port, depth + 1);
        port->printf(port->stream, "\n");
        counter = 0;
        break;
      case 4:
        if (token.value.op < 0 || token.value.op >= kOperatorCount) ASRaise(kPSErrBadFunction);
        port->printf(port->stream, "%s ", kOperatorNames[token.value.op]);
        break;
      default:
        ASRaise(kPSErrBadFunction);
    }
    counter = (counter + 1) % kTokensPerLine;
    if (counter == 0) port->printf(port->stream, "\n");
  }
  port->printf(port->stream, "}");
}

}  // namespace

void WriteCalculatorProcedure(const GrafonCalcProcedure* program, PDPSPrintPortImpl* port) {
  Write(program, port, 0);
}
