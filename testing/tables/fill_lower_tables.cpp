// Compiled into test programs that link the layers above the one they test: the procedure tables
// through which lower layers call higher ones are filled before main, as the core start fills
// them, so the code under test reaches the same neighbours as in the library.
#include "frame/start/core_start.h"

namespace {

const bool gFilled = [] {
  CoreFillLowerTables();
  return true;
}();

}  // namespace
