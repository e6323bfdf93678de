// The conversion host reaches the print job: a document that refuses printing fails with the
// permission code and leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

TEST(PrintJobRoad, ConversionOfAPrintRefusedDocumentFailsWithThePermissionCode) {
  lark_testing::TempDir dir;
  std::string out;
  const std::string plain = (dir / "in.pdf").string();
  const std::string locked = (dir / "locked.pdf").string();
  if (lark_testing::RunProcess(
          {"python3", LARK_SOURCE_DIR "/testing/pdfgen.py", "rects", "2", plain}, "", &out) != 0 ||
      lark_testing::RunProcess({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128",
                                "--use-aes=n", "--print=none", "--", plain, locked},
                               "", &out) != 0)
    GTEST_SKIP() << "fixtures not made (python3 and qpdf needed)";
  const std::string ps = (dir / "out.ps").string();
  const int status = lark_testing::RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", SORVEX_CONVERT, locked, ps}, "", &out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("0x40030028"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(ps));
}

}  // namespace
