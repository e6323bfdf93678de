// Evaluation of a PDF function given as a Cos object (a tint transform), through the thread's
// cached function resources.
#pragma once

#include "cos/cos.h"

// Evaluates the function at the inputs (missing inputs read 0) and writes up to outCount outputs
// (outputs the function does not give read 0). A function that cannot be built or evaluated
// raises its code (0x2007003C for a malformed one).
void PDEEvalTintTransform(CosObj function, const float* in, ASInt32 inCount, float* out,
                          ASInt32 outCount);
