/*
 * Checks the texts behind error codes by starting the library on the test thread and reading
 * messages through FrameGetErrorString. The Text helper fills its buffer with a known pattern
 * first, so a test can tell an untouched buffer from an empty or shortened message. The cases
 * cover the generated table, the front end's own table, the composed missing-font message and
 * texts registered at run time. The last test uses no fixture, because it needs a thread without a
 * start.
 */
#include <cstring>
#include <string>

#include "frame/lifecycle/tests/outside_log.h"
#include "support/core/as_errors.h"

namespace {

#include "frame/lifecycle/tests/error_text_cases.inc"

class ErrorTextTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  }
  std::string Text(ASErrorCode code, int32_t length = 512) {
    char buffer[512];
    // The filler and the final zero make an untouched buffer read as 511 characters, while a
    // written empty text reads as 0.
    std::memset(buffer, 'x', sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    FrameGetErrorString(code, buffer, length);
    return buffer;
  }
};

TEST_F(ErrorTextTest, EveryMessageOfEverySystemComesBack) {
  for (const ErrorTextCase& c : kErrorTextCases) {
    // The 4 fills the top digit: system 3 with number 50 gives 0x40030032, the missing-font code
    // tested below.
    const ASErrorCode code = ASMakeErrorCode(4, c.system, c.number);
    // The document model's message 50 is composed with the missing font's name instead.
    if (c.system == 3 && c.number == 50) continue;
    EXPECT_EQ(Text(code), c.text) << std::hex << code;
  }
}

TEST_F(ErrorTextTest, FrontEndCodesHaveTheirOwnTable) {
  const struct {
    ASErrorCode code;
    const char* text;
  } cases[] = {
      {0x400E0001, "Tessel initialization failed."},
      {0x400E0004, "Grafon initialization failed."},
      {0x400E0006, "Out of Memory."},
      {0x400E0007, "TesselUtils initialization failed."},
      {0x400E0000, "Bad error code"},
      {0x400E0008, "Bad error code"},
      {0x400F0001, "Bad error code"},
      {0x40130000, "Bad error code"},
      {0x40000002, "Out of memory."},
      {0x400A0011, "This file cannot be found."},
      {0x20020001, "File does not begin with '%PDF-'."},  // the top bits play no part
      {0x400D0050, "File already exists."},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.code), c.text) << std::hex << c.code;
}

TEST_F(ErrorTextTest, MissingTextsLeaveTheBufferAndShortBuffersAreCut) {
  EXPECT_EQ(Text(0x40060003).size(), 511u);  // no texts for system 6: untouched
  EXPECT_EQ(Text(0x4000000B).size(), 511u);  // a number without a text
  // The length counts the terminator, so 10 leaves nine characters, exactly "This file".
  EXPECT_EQ(Text(0x400A0011, 10), "This file");
  EXPECT_EQ(Text(0x400E0004, 10), "Grafon in");
  // Without room for a terminator nothing is written.
  char one[2] = {'a', 'b'};
  EXPECT_EQ(FrameGetErrorString(0x400E0004, one, 0), one);
  EXPECT_EQ(FrameGetErrorString(0x40000002, nullptr, 10), nullptr);
  EXPECT_EQ(FrameErrorTextProc(0x40000002, one, 0), 0);
  EXPECT_EQ(one[0], 'a');
  // One byte holds just the terminator, so the buffer is written but the text is empty.
  EXPECT_EQ(Text(0x40000002, 1), "");
}

TEST_F(ErrorTextTest, MissingFontAndRegisteredTexts) {
  FrameSetMissingFontName("Minion-Italic");
  EXPECT_EQ(Text(0x40030032), "Unable to find the font 'Minion-Italic'.");
  EXPECT_EQ(Text(0x40030032, 12), "Unable to f");
  FrameSetMissingFontName(nullptr);
  EXPECT_EQ(Text(0x40030032), "Unable to find the font ''.");

  ASErrorCode first = 0, second = 0;
  ASSERT_EQ(ASCatchToCode([&] {
              first = ASRegisterErrorString(4, "First registered.");
              second = ASRegisterErrorString(4, "Second registered.");
            }),
            0u);
  EXPECT_EQ(Text(first), "First registered.");
  EXPECT_EQ(Text(second), "Second registered.");
  // A code past the last registered one yields an empty text, unlike 0x4000000B, which leaves the
  // buffer untouched.
  EXPECT_EQ(Text(second + 1), "");
}

TEST(ErrorTextNoStart, AThreadWithoutStartGetsAnEmptyTextExceptTheFrontEnds) {
  char buffer[64] = "junk";
  EXPECT_STREQ(FrameGetErrorString(0x40000002, buffer, sizeof buffer), "");
  EXPECT_STREQ(FrameGetErrorString(0x400E0002, buffer, sizeof buffer),
               "Hueko initialization failed.");
}

}  // namespace
