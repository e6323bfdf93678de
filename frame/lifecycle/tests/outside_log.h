// Outside-library entries that log each call and can be told to fail a start, over the binder's
// own start and stop, for tests of the library start and stop.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "frame/lifecycle/frame_lifecycle.h"

// The entries in the table below carry no state, so they and the tests meet in this one
// process-wide object. A single lock covers both the entries and the name of the start to fail.
class OutsideLog {
 public:
  static OutsideLog& Get() {
    static OutsideLog log;
    return log;
  }
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back(entry);
  }
  // Hands over the entries and leaves the log empty in one locked step, so a check sees just the
  // calls made since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(entries_, {});
  }
  // The named library's next start fails ("" for none).
  void FailStart(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    fail_ = name;
  }
  // A match clears the name, so a failure is used once: after FailStart("Grafon") the first Grafon
  // start gives 0 and a second one gives 1.
  bool StartFails(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    if (fail_ != name) return false;
    fail_.clear();
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
  std::string fail_;
};

// Logs before it asks for the failure, so a start that fails still shows in the log.
inline int32_t LoggedStart(const char* name) {
  OutsideLog::Get().Add(std::string(name) + " start");
  return OutsideLog::Get().StartFails(name) ? 0 : 1;
}
inline int32_t LoggedStop(const char* name) {
  OutsideLog::Get().Add(std::string(name) + " stop");
  return 1;
}

// Entries are matched to FrameOutsideLibs by position, so their order must follow its members. The
// binder's pair goes on to the default entries after logging; the others log and check their
// arguments.
inline const FrameOutsideLibs kLoggedLibs = {
    [](const TesselBinderStartValues& v) -> TesselGetProcFn {
      // The binder reports failure by a null pointer, where the other starts return 0.
      if (!LoggedStart("Tessel")) return nullptr;
      return FrameOutsideLibsDefault().binderStart(v);
    },
    [] {
      LoggedStop("Tessel");
      return FrameOutsideLibsDefault().binderStop();
    },
    [](TesselGetProcFn getProc, int32_t flags) {
      EXPECT_NE(getProc, nullptr);
      EXPECT_EQ(flags, 0);
      return LoggedStart("Hueko");
    },
    [] { return LoggedStop("Hueko"); },
    [](TesselGetProcFn getProc, int32_t options) {
      EXPECT_NE(getProc, nullptr);
      EXPECT_EQ(options, 0x40E2F);
      return LoggedStart("Grafon");
    },
    [] { return LoggedStop("Grafon"); },
    [](TesselGetProcFn getProc) {
      EXPECT_NE(getProc, nullptr);
      return LoggedStart("Blitra");
    },
    [] { return LoggedStop("Blitra"); },
    [](TesselGetProcFn getProc) {
      EXPECT_NE(getProc, nullptr);
      return LoggedStart("TesselUtils");
    },
    [] { return LoggedStop("TesselUtils"); },
    [](TesselGetProcFn getProc, int32_t cache, int32_t a, int32_t b) {
      EXPECT_NE(getProc, nullptr);
      EXPECT_EQ(cache, 240);
      EXPECT_EQ(a | b, 0);
      return LoggedStart("Kernova");
    },
    [] { return LoggedStop("Kernova"); },
};

inline const std::vector<std::string> kAllStarts = {"Tessel start",      "Hueko start",
                                                    "Grafon start",      "Blitra start",
                                                    "TesselUtils start", "Kernova start"};
// The reverse of the start order: the binder starts first and stops last.
inline const std::vector<std::string> kAllStops = {
    "Kernova stop", "TesselUtils stop", "Blitra stop", "Grafon stop", "Hueko stop", "Tessel stop"};

inline std::vector<std::string> Joined(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Installs the logging entries and checks that each test leaves the library stopped.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameOutsideLibsInstall(&kLoggedLibs);
    OutsideLog::Get().Take();
  }
  // Shuts down once for each start this thread still holds, while the logging entries are still
  // installed; the default entries come back last.
  void TearDown() override {
    while (FrameThreadStartCount() > 0) FrameShutdown();
    EXPECT_EQ(FrameStartCount(), 0);
    EXPECT_EQ(FrameClientCount(), 0);
    OutsideLog::Get().FailStart("");
    FrameOutsideLibsInstall(nullptr);
  }
};
