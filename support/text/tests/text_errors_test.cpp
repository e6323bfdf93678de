// Errors raised with a text message reuse one code per (severity, message).
#include <gtest/gtest.h>

#include "support/core/tests/thread_env.h"
#include "support/text/as_text_errors.h"

namespace {

ASHostEncoding WesternHost() { return 0; }

class TextErrorsTest : public SupportThreadTest {
 protected:
  void SetUp() override { ASSetMessageErrorEncodingProc(WesternHost); }
  // The stop's check that no block is left shows that every text passed in was destroyed.
  void TearDown() override {
    ASFreeRegisteredErrorStrings();
    ASSetMessageErrorEncodingProc(nullptr);
    SupportThreadTest::TearDown();
  }
  static ASErrorCode Raise(ASInt16 severity, const char* message) {
    ASText text = ASTextFromEncoded(message, 0);
    return RaisedBy([&] { ASRaiseWithText(severity, text); });
  }
};

TEST_F(TextErrorsTest, SameMessageSameCodeOtherSeverityOtherCode) {
  const ASErrorCode first = Raise(4, "Disk full");
  EXPECT_EQ(first & 0xFFFF0000u, 0x400C0000u);
  EXPECT_EQ(Raise(4, "Disk full"), first);
  const ASErrorCode severe = Raise(2, "Disk full");
  EXPECT_NE(severe, first);
  EXPECT_EQ(severe & 0xFFFF0000u, 0x200C0000u);
  EXPECT_NE(Raise(4, "Disk nearly full"), first);
  EXPECT_STREQ(ASGetRegisteredErrorString(first), "Disk full");

  // After the registry was emptied, the message gets a fresh code that names it again.
  ASFreeRegisteredErrorStrings();
  const ASErrorCode again = Raise(4, "Disk full");
  EXPECT_STREQ(ASGetRegisteredErrorString(again), "Disk full");
}

TEST_F(TextErrorsTest, WithoutTheHostEncodingTheRaiseIsGeneral) {
  ASSetMessageErrorEncodingProc(nullptr);
  EXPECT_EQ(Raise(4, "Disk full"), 0x40000001u);
}

}  // namespace
