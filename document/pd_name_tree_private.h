// The tree engine's key form, for the name- and number-tree entries over it.
#pragma once

#include "document/pd_name_tree.h"

// A search key: the bytes of a string, or an integer.
struct PDTreeKey {
  bool number = false;
  ASInt32 value = 0;
  const char* bytes = nullptr;
  ASInt32 length = 0;
};

// Raises 0x40000003 unless the object is a string or an integer.
PDTreeKey PDTreeKeyOf(CosObj key);
ASBool PDTreeGetKey(CosObj root, const PDTreeKey& key, CosObj* value);
// The removed key (a detached object that stays valid) goes to removedKey.
ASBool PDTreeRemoveKey(CosObj root, const PDTreeKey& key, PDTreeRemoveMode mode,
                       CosObj* removedKey);
