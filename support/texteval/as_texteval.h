// Editing text objects (concatenation, replacement, line ends, whole-text transforms) and the
// template expander ASTextEval, which evaluates "%expression%" parts against a cabinet.
#pragma once

#include "support/cabinets/as_cabinet.h"
#include "support/text/as_text.h"

// Appends from to to; nothing when either is null.
void ASTextCat(ASText to, ASText from);
// Appends each text up to a null argument; raises 0x40000003 for a null to.
void ASTextCatMany(ASText to, ...);
// Replaces every occurrence of find, left to right; a null replacement deletes them.
void ASTextReplace(ASText text, ASText find, ASText replacement);
void ASTextReplaceASCII(ASText text, const char* findString, ASText replacement);
// Every CR LF, lone LF and lone CR becomes CR LF.
void ASTextNormalizeEndOfLine(ASText text);
// set: characters in ascending order; each one found in either form becomes replacementChar.
void ASTextReplaceChars(ASText text, const char* set, char replacementChar);

enum : ASInt32 {
  kASTextTransformNone = 0,
  kASTextTransformLineEnds = 1,
  kASTextTransformUpper = 2,
  kASTextTransformHideLetters = 3,
  kASTextTransformUpperKeepTokens = 4,
  kASTextTransformNoMnemonics = 5,
  kASTextTransformFoldFullWidth = 6,
  kASTextTransformLineEndsToBlank = 7,
  kASTextTransformPseudo = 1000,
};
// Raises 0x40000003 for an unknown kind.
void ASTextTransform(ASText text, ASInt32 kind);

// A function stored in the variables cabinet under the pointer type "ASTextEvalProc": takes the
// cabinet of arguments, returns a new text (or null).
using ASTextEvalProc = ASText (*)(ASCab args);
constexpr const char* kASTextEvalProcType = "ASTextEvalProc";

// Expands text in place; variables may be null. An expression that cannot be evaluated leaves
// its "%" in the output and expansion goes on after it.
void ASTextEval(ASText text, ASCab variables);

// The operation at a selector of the "ASExtra" table that this module provides, or null.
ASFuncTableProc ASTextEvalExtraEntry(ASUns32 selector);
