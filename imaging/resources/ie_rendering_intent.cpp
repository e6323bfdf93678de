// Rendering intents by name.
#include "imaging/resources/ie_rendering_intent.h"

#include <cstring>

int32_t RenderingIntentCode(const char* name) {
  static const char* const kIntents[] = {"Perceptual", "RelativeColorimetric", "Saturation",
                                         "AbsoluteColorimetric"};
  // A null name skips the loop and gets the default. The match is exact, so "perceptual" in lower
  // case gives 1.
  for (int32_t i = 0; name && i < 4; ++i)
    if (std::strcmp(name, kIntents[i]) == 0) return i;
  return 1;
}
