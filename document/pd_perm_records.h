// The per-document permission records the document record holds: the two answer caches and the
// list of Perms entries.
#pragma once

#include "cos/cos.h"

// Bit n of a mask stands for operation n; bit 22 of `allowed` means some operation is allowed.
struct PDPermCacheEntryRec {
  ASUns32 allowed;
  ASUns32 decided;
  ASUns32 spare;
};
// One entry per object type 0..9.
struct PDPermCacheRec {
  PDPermCacheEntryRec entries[10];
};

constexpr ASInt32 kPDPermEntryMax = 10;
struct PDPermEntryRec {
  ASAtom name;
  CosObj value;
  ASUns16 done;
};
