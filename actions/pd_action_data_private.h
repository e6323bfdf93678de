// Helpers the readers and writers of action copies share.
#pragma once

#include <memory>

#include "actions/pd_action_data.h"
#include "support/core/as_errors.h"

inline ASAtom ActionKey(const char* name) { return ASAtomFromString(name); }

inline CosObj ActionEntry(CosObj dict, const char* key) { return CosDictGet(dict, ActionKey(key)); }

// -1 when absent, else 0 or 1; raises the object layer's error for another kind.
inline ASInt32 ReadActionFlag(CosObj dict, const char* key) {
  const CosObj value = ActionEntry(dict, key);
  if (CosObjGetType(value) == CosNull) return -1;
  return CosBooleanValue(value) ? 1 : 0;
}

inline void PutActionFlag(CosObj dict, const char* key, ASInt32 flag) {
  if (flag < 0) return;
  CosDictPut(dict, ActionKey(key), CosNewBoolean(CosObjGetDoc(dict), 0, flag ? 1 : 0));
}

// Runs a reader that may raise (the bare code 3 for a malformed action): any error deletes the
// partial copy and answers null.
template <class Data>
Data* ReadActionGuarded(void (*read)(Data& data, PDAction action), PDAction action) {
  std::unique_ptr<Data> data;
  const ASErrorCode code = ASCatchToCode([&] {
    data.reset(new Data);
    read(*data, action);
  });
  return code ? nullptr : data.release();
}
