// Count-prefixed arrays of engine font references: slot 0 holds the count, slots 1 to count one
// reference each.
#pragma once

#include "platform/kernova/kernova.h"
#include "support/core/as_types.h"

// A zeroed array of count slots (count at least 0) with the count stored; raises 0x40000002.
KVObject* KVFontRefArrayNew(ASInt32 count);
ASInt32 KVFontRefArrayCount(const KVObject* array);
// Releases every reference, last first, then frees the array. Null is ignored.
void KVFontRefArrayDestroy(KVObject* array);
