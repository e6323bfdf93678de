// Every PDF of a fixed list of Debian documentation packages converts at level 3, runs in
// Ghostscript without an error, and its first pages render as Ghostscript renders the document
// (real_documents_sweep.py says which packages and why). Slow: hours in the sanitizer build.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "test_support.h"

namespace {

TEST(RealDocumentsSlow, EveryDocumentOfTheDocumentationPackagesConvertsRunsAndRenders) {
  for (const char* tool : {"python3", "gs", "pdfinfo", "dpkg"})
    ASSERT_TRUE(lark_testing::HaveProgram(tool)) << tool << " is not installed";
  std::string out;
  const int status = lark_testing::RunProcess(
      {"python3", LARK_SOURCE_DIR "/postscript/job/tests/real_documents_sweep.py", SORVEX_CONVERT},
      "", &out);
  // The last line counts files and pages; the lines before it name each failing document.
  EXPECT_EQ(status, 0) << out;
  std::cout << out.substr(out.rfind("\nfiles ") == std::string::npos ? 0 : out.rfind("\nfiles "))
            << "\n";
}

}  // namespace
