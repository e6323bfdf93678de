// What the colour set-up of a content run takes from a resources' ColorSpace dictionary.
#pragma once

#include "cos/cos.h"
#include "imaging/ie_resource.h"

// The document default of a family (0 gray, 1 RGB, 2 CMYK) in a ColorSpace dictionary: built
// with every error swallowed, and empty unless it has a graphics-manager space with the family's
// component count and is of a kind allowed to stand for that family.
Resource<ColorSpace> IPDocumentDefaultSpace(CosObj spaces, ASInt32 family);
