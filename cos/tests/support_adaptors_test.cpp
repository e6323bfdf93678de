// The support layer's conversions under the object layer's names.
#include "cos/cos_support.h"
#include "support/core/tests/thread_env.h"

namespace {

// Checks the limits, rounding and digit output of the numeric conversions: out-of-range input
// raises 0x4000000C, and halves round away from zero.
TEST(CosSupportNames, ForwardToTheSupportConversions) {
  ThreadEnv env(true);
  ASExceptionScope scope;
  // -32768 * 65536 is exactly the lowest 32-bit value, while +32768 has no 16.16 form.
  EXPECT_EQ(ASInt32ToFixedChecked(-32768), static_cast<ASFixed>(0x80000000u));
  EXPECT_EQ(RaisedBy([] { ASInt32ToFixedChecked(32768); }), 0x4000000Cu);
  EXPECT_EQ(RaisedBy([] { ASInt64ToFixedChecked(1ll << 40); }), 0x4000000Cu);
  EXPECT_EQ(ASInt64ToFloatChecked(1ll << 40), 1099511627776.0f);
  EXPECT_EQ(ASDoubleToInt32Checked(2.5), 3);
  EXPECT_EQ(ASDoubleToInt32Checked(-2.5), -3);
  EXPECT_EQ(ASDoubleToInt32Checked(2147483647.4), 2147483647);
  EXPECT_EQ(RaisedBy([] { ASDoubleToInt32Checked(2147483648.0); }), 0x4000000Cu);
  EXPECT_EQ(ASDoubleToInt64Checked(-7.5), -8);
  char digits[8];
  ASInt32 exponent = 0;
  bool negative = false;
  ASRealDigits(digits, sizeof digits, -0.0123456789, 6, &exponent, &negative);
  EXPECT_STREQ(digits, "123457");
  EXPECT_EQ(exponent, -2);
  EXPECT_TRUE(negative);
  ASRealDigits(digits, 4, 98765.0, 6, &exponent, &negative);
  // Four bytes hold three digits and the terminator, so 98765 is rounded to 988 although six
  // digits are asked for.
  EXPECT_STREQ(digits, "988");
}

}  // namespace
