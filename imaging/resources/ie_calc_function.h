// Calculator (type 4) functions: the program text parsed into the graphics manager's procedure
// tree, and spot functions given as program text.
#pragma once

#include <memory>

#include "cos/cos_lexer.h"
#include "frame/grafon/grafon_calc_procedure.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon.h"
#include "support/streams/as_stm_record.h"

using CalculatorProcedure = GrafonCalcProcedure;
using CalculatorElement = GrafonCalcElement;

// Operator codes in the order the graphics manager numbers them.
enum CalculatorOperator : ASInt32 {
  kCalcAbs,
  kCalcAdd,
  kCalcAnd,
  kCalcAtan,
  kCalcBitshift,
  kCalcCeiling,
  kCalcCopy,
  kCalcCos,
  kCalcCvi,
  kCalcCvr,
  kCalcDiv,
  kCalcDup,
  kCalcEq,
  kCalcExch,
  kCalcExp,
  kCalcFloor,
  kCalcGe,
  kCalcGt,
  kCalcIdiv,
  kCalcIf,
  kCalcIfelse,
  kCalcIndex,
  kCalcLe,
  kCalcLt,
  kCalcLn,
  kCalcLog,
  kCalcMod,
  kCalcMul,
  kCalcNe,
  kCalcNeg,
  kCalcNot,
  kCalcOr,
  kCalcPop,
  kCalcRoll,
  kCalcRound,
  kCalcSin,
  kCalcSqrt,
  kCalcSub,
  kCalcTruncate,
  kCalcXor,
  kCalcOperatorCount
};

void CalculatorFunctionBuild(const CacheKey& key, Resource<Function>& out, ASInt32 m,
                             const float* domain, ASInt32 n, const float* range);

// The next token of a program; for names and keywords atom is the text's atom, else -1.
void CalculatorReadToken(ASIOStm stream, CosToken& token, ASAtom* atom);
// Parses up to the brace that closes the procedure whose opening brace was just read; null on a
// syntax error (what was parsed is freed).  The caller frees the result.
CalculatorProcedure* CalculatorParseProcedure(ASIOStm stream);

struct CalculatorProcedureDeleter {
  void operator()(CalculatorProcedure* procedure) const { CalculatorFreeProcedure(procedure); }
};
using CalculatorProcedureHolder = std::unique_ptr<CalculatorProcedure, CalculatorProcedureDeleter>;

// A spot function of two inputs over (-1, 1) from program text positioned after its opening
// brace; the holder is empty when the graphics manager made nothing.  Raises kIEErrBadFunction
// on a syntax error.  (In a file of its own, so that a program linking its own spot-function
// reader does not get this one as well.)
CTesselContainerRef CalculatorSpotFunctionFromText(ASStm stream);
