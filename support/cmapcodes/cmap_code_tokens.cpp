// CMap codes from hexadecimal-string tokens.
#include "support/cmapcodes/cmap_codes.h"

// Turns a string token of one to four bytes into a big-endian number and hands longer ones to the
// sink as raw bytes; an empty token takes the number path and raises there.
ASUns32 ASCMapTokenCode(const CosToken& token) {
  const ASUns32 length = token.TextLength();
  if (length < 1 || length > 4) ASRaise(kASErrCMapBadCode);
  const auto* bytes = reinterpret_cast<const ASUns8*>(token.Text());
  ASUns32 code = 0;
  for (ASUns32 i = 0; i < length; ++i) code = code << 8 | bytes[i];
  return code;
}

void ASCMapEmitCode(const CosToken& token, void* a, const ASCMapCodeSink* sink, void* p) {
  const ASUns32 length = token.TextLength();
  if (length > 4) {
    sink->bytes(a, a, p, token.Text(), length, 5);
  } else {
    sink->number(a, a, p, ASCMapTokenCode(token), length, 0);
  }
}
