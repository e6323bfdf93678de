// Per-thread record pools of the containers.
#pragma once

#include "support/core/as_containers.h"

struct ASContainerThreadState {
  ASPool* listPool;
  ASUns32 liveLists;
  ASPool* arrayPool;
  ASUns32 liveArrays;
  ASPool* smallArrayPool;
  ASUns32 liveSmallArrays;
  ASPool* livePools;  // every live block pool of the thread
};

// The calling thread's container state, made on first use (raises without a context).
ASContainerThreadState& ASContainerState();
