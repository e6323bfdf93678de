// Tokens of calculator programs.
#include "cos/cos_lexer.h"

#include "support/core/as_fixed.h"

// Reads one token through CosReadKeywordAtom and hands its value to the output that fits its kind;
// both range checks come before the first output is written, so a raise leaves the caller's
// variables as they were.
ASUns32 CosReadCalcToken(ASIOStm stream, ASInt32* kind, ASInt32* integer, ASAtom* atom,
                         float* real) {
  CosToken token;
  ASAtom name = ASAtomNull;
  const ASUns32 skipped = CosReadKeywordAtom(stream, 1, token, &name);
  if (token.kind == kCosTokenInteger64) ASRaise(kASErrOverflow);
  const float value = token.kind == kCosTokenReal ? ASDoubleToFloatChecked(token.value.real) : 0;
  if (kind) *kind = token.kind;
  if (atom) *atom = token.kind == kCosTokenText ? name : ASAtomNull;
  if (integer && token.kind == kCosTokenInteger) *integer = token.value.i32;
  if (real && token.kind == kCosTokenReal) *real = value;
  return skipped;
}
