// A started support layer on the calling thread for a test's life.
#pragma once

#include <gtest/gtest.h>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"

struct FilesEnv {
  FilesEnv() {
    static const bool tls = ASTlsInit() == 0;
    EXPECT_TRUE(tls);
    EXPECT_EQ(ASThreadContextCreate(), 0u);
    ASThreadHeapCreate();
    ASSupportInit(0);
  }
  ~FilesEnv() {
    ASSupportTerm();
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
  FilesEnv(const FilesEnv&) = delete;
  FilesEnv& operator=(const FilesEnv&) = delete;
};

// Runs body and returns the code it raised, or 0.
template <class Body>
ASErrorCode Raised(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

inline const char* Str(ASPathName p) { return reinterpret_cast<const char*>(p); }
inline ASPathName Path(const char* s) { return reinterpret_cast<ASPathName>(const_cast<char*>(s)); }
