// Fonts named as instances of multiple-master fonts: the base font's name, "_", then each
// design coordinate followed by a non-numeric character ("Base_367_400_").
#pragma once

#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"

// The font to use for the name and its design vector. On entry *count is the room in vector; on
// return it is the number of values (the room needed when that is more, with no font). The font
// is empty when the name names no usable instance.
void KVFindFontByInstanceName(Tessel_NT_MT::CKVFontDict* font, float* vector, ASInt32* count,
                              const CKVFontSet& set, const char* name, ASInt32 options);
