// Optional content end to end: documents whose printed page depends on group states, Print usage
// rules, OC entries of forms, images and annotations, converted by the conversion host and
// compared with twins whose default configuration already holds the printed states (a viewer
// shows a document's View states, so the job document itself is no reference).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(OCPrintRoadTest, JobsPrintWhatTheirPrintRulesSay) {
  for (const char* tool : {"python3", "gs", "pdftoppm"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/testing/pdfgen.py", "layers", dir.path().string()},
                "", &out),
            0)
      << out;
  auto convert = [&](const std::string& name) {
    const std::string pdf = (dir / (name + ".pdf")).string();
    const std::string ps = (dir / (name + ".ps")).string();
    std::string messages;
    EXPECT_EQ(
        lark_testing::RunProcess(
            {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, pdf, ps}, "", &messages),
        0)
        << messages;
    return ps;
  };
  auto check = [&](const std::string& reference, const std::string& job) {
    std::string text;
    const int status = lark_testing::RunProcess(
        {"python3", LARK_SOURCE_DIR "/tools/render_check.py", (dir / reference).string(), job}, "",
        &text);
    return std::make_pair(status, text);
  };
  // B off; A and B swapped (image and annotation drawn); both on (the any-off form absent).
  for (const std::string name : {"layers", "swapped", "allon"}) {
    const std::string job = convert(name);
    const auto [status, text] = check(name + "-print.pdf", job);
    EXPECT_EQ(status, 0) << name << "\n" << text;
  }
  // The job document as a viewer shows it is not what prints: P1 and P2 trade places.
  const auto [status, text] = check("layers.pdf", (dir / "layers.ps").string());
  EXPECT_EQ(status, 1) << text;
  // Without the rule the page prints as it shows.
  const auto [plain, plainText] = check("noas.pdf", convert("noas"));
  EXPECT_EQ(plain, 0) << plainText;
}

}  // namespace
