// The text of each procset the job writes, from its resource line to its end line.
#pragma once

#include <string>

#include "support/core/as_types.h"

// Borrowed, valid for the process: procset number's text; empty for a number without one.
// The encoding difference lists 101 and 102 have no resource lines.
const std::string& PSProcsetBody(ASInt32 number);
