// The library started with the test font engine behind the binder, the resource operations
// installed, a host locate procedure that logs its calls, and the current directory moved into a
// scratch folder; the font model's folder registration records what it is given.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/binder/tests/binder_env.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/frame_resources.h"
#include "imaging/tessel_binder_start.h"
#include "platform/kernova/testing/kernova_double.h"
#include "test_support.h"

// What the fake folder registration was given.
struct FolderCall {
  bool list;
  std::vector<std::string> paths;
  std::string second;
  ASInt32 flag;
};
std::vector<FolderCall>& FolderCalls();

struct LocateLog {
  std::vector<std::string> names;
  bool answer = true;
  std::string folder;             // the located files live here
  std::vector<ASPathName> paths;  // handed out, released at the end
};
LocateLog& Locates();

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The paths the locate procedure handed out live on the thread's heap: freed before a stop.
  static void ReleaseLocatedPaths();
  // Writes a file below the scratch folder (the current directory).
  void Write(const std::string& relative, const std::string& bytes);

  lark_testing::TempDir dir_;
  std::string oldCwd_;
  std::vector<const char*> dirNames_;
  std::vector<std::string> dirStorage_;
};
