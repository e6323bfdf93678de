// One colour of an editable colour space converted to RGB through the colour engine.
#pragma once

#include "editing/pde_element.h"

struct EditLayerThreadState;

// Fixed results in 0..1. Nothing happens when an out pointer is null; otherwise all three start
// at 0 and keep what was reached when the colour engine fails. Without the engine, CMYK, the
// calibrated families and ICC-based spaces give back their first three values.
void PDEColorSpaceConvertToRGB(PDEObject space, const PDEColorValueRec* value, ASFixed* r,
                               ASFixed* g, ASFixed* b);
// Releases the thread's working RGB profile and CMYK-to-RGB transform (the layer's end).
void PDEColorReleaseEngineObjects(EditLayerThreadState& state);

// ICC data larger than this is not used.
constexpr ASUns32 kPDEMaxICCProfileSize = 2000000;
