// Rendering intents by name, as the graphics state and images record them.
#pragma once

#include <cstdint>

// Perceptual 0, RelativeColorimetric 1, Saturation 2, AbsoluteColorimetric 3; any other name
// (or none) 1.
int32_t RenderingIntentCode(const char* name);
