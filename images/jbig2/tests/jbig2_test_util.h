// Shared set-up of the JBIG2 tests: a thread context without the small-block heap, so the
// sanitizer sees every block, and the fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/core/tests/thread_env.h"

class JBIG2ThreadTest : public ::testing::Test {
 protected:
  JBIG2ThreadTest() : env_(false, 0, false) {}

 private:
  ThreadEnv env_;
};

// Bytes of a file under tests/fixtures.
std::vector<uint8_t> JBIG2Fixture(const std::string& name);
