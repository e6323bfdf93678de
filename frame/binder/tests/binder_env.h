// A started binder stand-in bound through a get-proc function that records what it is asked and
// can leave names out; the thread has a context for its pending binder error.  At the end the
// binding is undone, the stand-in stopped and its audit must show nothing alive.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

struct AskRecord {
  std::vector<std::string> asked;  // "interface/member"
  std::set<std::string> missing;   // "interface/member" answered with null
  int calls = 0;
};
inline AskRecord gAsks;

inline void* RecordingGetProc(const char* interfaceName, const char* member, const char* procType) {
  const std::string key = std::string(interfaceName) + "/" + member;
  ++gAsks.calls;
  gAsks.asked.push_back(key);
  if (gAsks.missing.count(key)) return nullptr;
  return TesselGetProcAddress(interfaceName, member, procType);
}

inline size_t AskedCount(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& a : gAsks.asked) n += a.rfind(prefix, 0) == 0;
  return n;
}

// Stops the binder the way the library does: unbind, no-op releases, stop.
inline void StopBinderForTest() {
  TesselErrorRelease(TesselTakePendingError());
  TesselBindEndWithNoOps();
  while (TesselStop() != 0 && TesselGetGetProc()) {
  }
}

class BinderTest : public ::testing::Test {
 protected:
  explicit BinderTest(bool bind = true) : bind_(bind) {}
  void SetUp() override {
    gAsks = AskRecord{};
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    if (bind_) {
      ASSERT_TRUE(TesselBindStart(&RecordingGetProc));
    }
  }
  void TearDown() override {
    StopBinderForTest();
    TesselTestClearHooks();
    const TesselAuditRec a = TesselAudit();
    EXPECT_TRUE(TesselAuditEmpty())
        << "atoms " << a.atoms << " errors " << a.errors << " containers " << a.containers
        << " buffers " << a.sharedBuffers << " progress " << a.progress << " blocks " << a.blocks;
  }

 private:
  ThreadEnv env_{true};
  bool bind_;
};
