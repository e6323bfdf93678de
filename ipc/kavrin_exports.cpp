// The exports of libkavrin.so.
#include <new>

#include "ipc/kavrin.h"
#include "ipc/kavrinunication_private.h"

// Returns null when construction throws, so no exception crosses the C interface.
extern "C" IKavrinunication* CreateKavrinunication() {
  try {
    return new kavrin::Kavrinunication();
  } catch (...) {
    return nullptr;
  }
}
