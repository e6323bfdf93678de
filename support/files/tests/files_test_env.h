// A started support layer on the calling thread for a test's life.
#pragma once

#include "support/core/tests/thread_env.h"
#include "support/files/as_files.h"

struct FilesEnv : ThreadEnv {
  explicit FilesEnv(bool heap = true) : ThreadEnv(true, 0, heap) {}
  ~FilesEnv() { StopLeavingNothing(); }
};

inline const char* Str(ASPathName p) { return reinterpret_cast<const char*>(p); }
inline ASPathName Path(const char* s) { return reinterpret_cast<ASPathName>(const_cast<char*>(s)); }
