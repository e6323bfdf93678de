#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(SorvexConvert, UsageErrors) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT}, "", &out), 2);
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "a", "b", "c"}, "", &out), 2);
}

// A missing input is reported with status 1 and nothing on standard output.
TEST(SorvexConvert, ReportsLibraryErrorsWithNonZeroStatus) {
  lark_testing::TempDir dir;
  std::string out;
  const int status = lark_testing::RunProcess(
      {SORVEX_CONVERT, (dir / "missing.pdf").string(), (dir / "out.ps").string()}, "", &out);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
