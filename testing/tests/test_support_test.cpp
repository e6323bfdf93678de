#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunProcess, PassesInputAndOutputThroughAndReportsTheStatus) {
  const std::string big(1 << 20, 'x');  // more than a pipe holds, both ways
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"cat"}, big, &out), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(lark_testing::RunProcess({"sh", "-c", "exit 3"}, "", &out), 3);
  EXPECT_EQ(lark_testing::RunProcess({"/nonexistent/program"}, "", &out), -1);
}

// A child that leaves its input unread ends; the test process goes on.
TEST(RunProcess, ChildThatStopsReadingEarly) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"head", "-c", "3"}, std::string(4 << 20, 'y'), &out), 0);
  EXPECT_EQ(out, "yyy");
}

}  // namespace
