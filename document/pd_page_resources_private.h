// Small readers shared by the resource walks and detectors of the document model.
#pragma once

#include "cos/cos.h"

bool PDResIsDictLike(CosObj obj);
// The entry of a dictionary or stream; null for anything else.
CosObj PDResGet(CosObj dict, const char* key);
bool PDResNameIs(CosObj obj, const char* text);
// The integer value, fallback for any other kind.
ASInt32 PDResIntOr(CosObj obj, ASInt32 fallback);
