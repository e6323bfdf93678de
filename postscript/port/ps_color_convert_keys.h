// The print port's own instance of the graphics manager's colour-conversion option keys.
#pragma once

#include "frame/grafon/grafon_option_keys.h"

const Tessel_NT_MT::Grafon_CCO_keys& PSPortColorConvertOptionKeys();
