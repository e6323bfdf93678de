// The check that a host's calibrated-RGB record describes a usable colour space.
#pragma once

#include "support/core/as_fixed.h"

// 16.16 values in this order: white point, then the red, green and blue primaries (x, y each),
// then the three gammas.
struct PDCalRGBRec {
  ASFixed whiteX, whiteY;
  ASFixed redX, redY;
  ASFixed greenX, greenY;
  ASFixed blueX, blueY;
  ASFixed redGamma, greenGamma, blueGamma;
};

ASBool PDCalRGBIsValid(const PDCalRGBRec* cal);
// Inverts the row-major matrix in place; false, leaving it unchanged, when it is singular.
ASBool RealMatrix3x3Invert(float matrix[9]);
