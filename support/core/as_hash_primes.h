// The bucket counts that the support layer's atom table and the object layer's dictionaries
// grow through. Both orders of walking depend on these exact values.
#pragma once

#include "support/core/as_types.h"

inline constexpr ASUns32 kASHashPrimes[] = {
    53,        97,        193,       389,       769,        1543,       3079,        6151,
    12289,     24593,     49157,     98317,     196613,     393241,     786433,      1572869,
    3145739,   6291469,   12582917,  25165843,  50331653,   100663319,  201326611,   402653189,
    805306457, 1610612741, 3221225473u, 4294967291u};
inline constexpr ASUns32 kASHashInitialBuckets = 193;  // smallest listed prime not below 100
