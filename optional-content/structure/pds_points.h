// The points of structure elements on a page: one per text run and one per other drawn element
// of marked content that belongs to an element, in page space, for the page's hit-test set.
#pragma once

#include "cos/cos.h"
#include "support/core/as_fixed.h"

struct _t_PDPage;

using PDSElementPointProc = void (*)(ASFixed x, ASFixed y, CosObj element, void* data);
// Walks the page's editable content; raises 0x40000001 while the editing layer gives none.
void PDSPageCollectPoints(_t_PDPage* page, PDSElementPointProc proc, void* data);
