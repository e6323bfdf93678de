// Count-prefixed arrays of engine font references.
#include "fonts/programs/kv_font_ref_array.h"

#include <cstdint>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

// Builds, counts and frees a reference array whose slot 0 holds the count itself, cast to a
// pointer. Three references take four slots, with the references at indexes 1 to 3, null until
// filled. The destroy function trusts slot 0 for its loop bound, so callers must leave that slot
// alone.
KVObject* KVFontRefArrayNew(ASInt32 count) {
  if (count < 0) ASRaise(kASErrBadParm);
  auto* array = static_cast<KVObject*>(
      ASCallocOrRaise(static_cast<ASSize>(count) + 1, sizeof(KVObject)));
  array[0] = reinterpret_cast<KVObject>(static_cast<intptr_t>(count));
  return array;
}

ASInt32 KVFontRefArrayCount(const KVObject* array) {
  return array ? static_cast<ASInt32>(reinterpret_cast<intptr_t>(array[0])) : 0;
}

void KVFontRefArrayDestroy(KVObject* array) {
  if (!array) return;
  for (ASInt32 i = KVFontRefArrayCount(array); i >= 1; --i) {
    CKVObjectRef reference(array[i], true);  // dropped here
    array[i] = nullptr;
  }
  ASFree(array);
}
