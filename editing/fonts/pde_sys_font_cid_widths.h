// CID widths of a system font: the W array of an editable font made from it (first flag 1,
// default width 1000, second flag 0, second object null). The second and seventh arguments are
// not read.
#pragma once

#include "cos/cos.h"
#include "editing/pde_font_attrs.h"

void PDESysFontGetCIDWidths(PDESysFont font, void* unused1, ASInt16* firstFlag,
                            ASInt32* defaultWidth, CosObj* w, ASInt16* secondFlag, void* unused2,
                            CosObj* second);
