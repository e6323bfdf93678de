// Calculator programs (the graphics manager's procedure trees) written back as PostScript
// procedures.
#pragma once

#include "platform/grafon/grafon.h"

class PDPSPrintPortImpl;

// Writes the program in braces, at most 15 tokens a line, nested procedures on lines of their
// own.  A token of unknown kind, an operator code out of the table or nesting deeper than the
// program can mean raises 0x2007003C; what was written stays written.
void WriteCalculatorProcedure(const GrafonCalcProcedure* program, PDPSPrintPortImpl* port);
