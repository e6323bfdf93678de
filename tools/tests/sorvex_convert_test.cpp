#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(SorvexConvert, UsageErrors) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT}, "", &out), 2);
  EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "a", "b", "c"}, "", &out), 2);
  // Flags are checked before the library starts: a missing or bad level and unknown flags.
  for (const char* bad : {"--level", "--level=2", "--bogus"})
    EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, bad, "in.pdf"}, "", &out), 2) << bad;
  for (const char* level : {"0", "4", "x"})
    EXPECT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "--level", level, "in.pdf"}, "", &out), 2)
        << level;
}

// A missing input is reported with status 1 and nothing on standard output.
TEST(SorvexConvert, ReportsLibraryErrorsWithNonZeroStatus) {
  lark_testing::TempDir dir;
  std::string out;
  const int status = lark_testing::RunProcess(
      {SORVEX_CONVERT, (dir / "missing.pdf").string(), (dir / "out.ps").string()}, "", &out);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.empty());
  // The message names the file and why it cannot be read, not the library's internal error.
  EXPECT_EQ(lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                      (dir / "missing.pdf").string(), (dir / "out.ps").string()},
                                     "", &out),
            1);
  EXPECT_NE(out.find("missing.pdf: No such file or directory"), std::string::npos) << out;
}

}  // namespace
