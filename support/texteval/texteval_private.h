// Per-thread state of the text editing and evaluation module.
#pragma once

#include "support/texteval/as_texteval.h"

struct ASTextEvalThreadState {
  // Replacement texts of the line-end operations, made on first use.
  ASText blank = nullptr;
  ASText cr = nullptr;
  ASText crlf = nullptr;
  // The running evaluation (all null when none runs).
  void* parseContext = nullptr;
  void* reader = nullptr;
  ASCab variables = nullptr;
};

// The calling thread's state, made on first use.
ASTextEvalThreadState& ASTextEvalState();
// Null when a cached text cannot be made.
ASText ASTextCachedBlank();
ASText ASTextCachedCR();
ASText ASTextCachedCRLF();

// Kind 7 of ASTextTransform: CR LF, then LF, then CR each become one blank.
void ASTextLineEndsToBlank(ASText text);
// Length of the format token ("$name$", "%name%" or a printf conversion) at units[at], or 0.
ASInt32 ASTextFormatTokenLength(const ASUns16* units, ASInt32 count, ASInt32 at);

// Host-order units of a text (its Unicode form ensured).
const ASUns16* ASTextUnits(ASText text, ASInt32* countOut);
// Replaces the Unicode form with count units, dropping the host form; language stays.
void ASTextPutUnits(ASText text, const ASUns16* units, ASInt32 count);
