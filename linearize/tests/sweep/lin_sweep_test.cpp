// Every PDF of the documentation packages of the conversion sweep saves linearized in the three
// cross-reference forms and passes qpdf's checks (lin_sweep.py; the linearize test program saves
// the files). Slow: hours in the sanitizer build.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "test_support.h"

namespace {

TEST(LinSweepSlow, EveryDocumentOfTheDocumentationPackagesPassesTheLinearizationCheck) {
  for (const char* tool : {"python3", "qpdf", "dpkg"})
    ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool << " is not installed";
  std::string out;
  const int status = lark_testing::RunProcess(
      {"python3", LARK_SOURCE_DIR "/linearize/tests/lin_sweep.py", LINEARIZE_TESTS}, "", &out);
  // The last line counts the outputs; the lines before it name each failing one.
  EXPECT_EQ(status, 0) << out;
  const size_t last = out.rfind("\noutputs ");
  std::cout << out.substr(last == std::string::npos ? 0 : last + 1) << "\n";
}

}  // namespace
