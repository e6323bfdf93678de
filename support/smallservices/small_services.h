// Small services for the content machine, the image producer and the word extraction.
#pragma once

#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_types.h"

// True when the current context's armed limit equals its glyphs shown in the page's own content.
ASBool IPMachineGlyphLimitReached(const IPMachine* machine);
// Same count and the same elements in order.
ASBool ImageInstanceKeyEqual(const ImageInstanceKey* key, const ImageInstanceKey* other);
// 0 for a null context, else PDOCContextGetVisNode.
ASUns32 PDOCContextGetVisNodeOrZero(PDOCContext context);
