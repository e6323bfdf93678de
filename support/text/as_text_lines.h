// Splitting a text into lines at the first of several separators that matches, in list order.
#pragma once

#include <vector>

#include "support/text/as_text.h"

// The byte length of the first non-empty separator (UTF-16 units, NUL-terminated) whose units
// stand at `position`; 0 when none does.
ASInt32 ASTextMatchSeparatorAt(const ASUns16* position,
                               const std::vector<const ASUns16*>& separators);

// New texts, one per line, appended to `lines` for the caller to destroy; separators are not
// kept. An empty text is one line, and so is what follows the last separator, empty or not.
void ASTextSplitLines(ASText text, const std::vector<ASText>& separators,
                      std::vector<ASText>* lines);
