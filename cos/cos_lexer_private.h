// Number conversion of the lexer, shared by its token reader and its tests.
#pragma once

#include "cos/cos_lexer.h"

// Converts the token's text (signs and digits only) into kind 1, or kind 9 with the wide flag
// when the value needs 64 bits. Digits past the 64-bit range wrap in unsigned arithmetic.
void CosConvertInteger(CosToken& token);
// Converts the token's text (signs, digits and '.') into kind 10 with the wide flag; raises
// 0x2002000B for more than 308 integer digits or a stray byte after the digits.
void CosConvertReal(CosToken& token);
