// The page comment that opens each page of a job and the undefinition of a tree resource after
// its last use.
#pragma once

#include "support/core/as_types.h"

struct CPDRes;
class _t_PDPrintController;

// "%%Page: label ordinal" on the controller's stream; a text label is written as a string literal.
void WritePageComment(_t_PDPrintController* controller, const char* label, ASBool labelIsText);
// The resource's name and "/Category undefineRes"; 0 without writing when the category has no
// PostScript name.
ASInt32 UndefineResource(CPDRes* node, _t_PDPrintController* controller);
