// The library's text decoders live in the document's decoder cache and go with the document;
// the fixture has nothing of its own to free.
#include "fonts/model/tests/font_test_env.h"

void FreeTestDecoders() {}
