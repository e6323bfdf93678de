// Points the named-object layer at a private folder for each test (inherited by
// child processes).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_named.h"
#include "test_support.h"

class NamedObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<lark_testing::TempDir>();
    folder_ = (dir_->path() / "objects").string();
    setenv("LARK_WIN32_OBJECTS", folder_.c_str(), 1);
  }
  void TearDown() override { unsetenv("LARK_WIN32_OBJECTS"); }

  // Object files currently in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
      if (e.path().filename().string()[0] != '.') out.push_back(e.path().filename().string());
    return out;
  }

  std::unique_ptr<lark_testing::TempDir> dir_;
  std::string folder_;
};
