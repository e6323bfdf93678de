// Whether a double lies in the range that 16.16 fixed point covers.
#include "support/core/as_fixed.h"

ASBool ASDoubleFitsFixed(double x) { return x >= -32768.0 && x <= 32768.0 ? 1 : 0; }
