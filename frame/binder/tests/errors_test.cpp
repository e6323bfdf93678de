#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tests/binder_env.h"

using Tessel_NT_MT::CTesselError;

namespace {

// A failing outside call made through a wrapper: the binder answers with an error object.
void FailingCall() { EXPECT_EQ(TesselContainerGetInstance(nullptr, nullptr), nullptr); }

TEST_F(BinderTest, PendingErrorKeepsTheFirstAndATrapTheLatest) {
  EXPECT_FALSE(CoreHasPendingTesselError());
  EXPECT_EQ(TesselTakePendingError(), nullptr);
  EXPECT_FALSE(CoreHasPendingTesselError());

  FailingCall();
  ASSERT_TRUE(CoreHasPendingTesselError());
  CTesselError trap;
  TesselSetErrorTrap(&trap);
  TesselErrorNote(CTesselError("second failure", "VKT", 12, 0, 0).Detach());
  TesselSetErrorTrap(nullptr);
  EXPECT_TRUE(trap.IsComponentError("VKT", 12));
  EXPECT_STREQ(trap.what(), "second failure");

  CTesselError pending(TesselTakePendingError());
  EXPECT_STREQ(pending.what(), "invalid container");
  EXPECT_TRUE(pending.IsComponentError("Tessel", 4));
  EXPECT_FALSE(CoreHasPendingTesselError());
  // The next error becomes the pending one again.
  TesselErrorNote(CTesselError("third", "VKT", 3, 0, 0).Detach());
  CTesselError next(TesselTakePendingError());
  EXPECT_TRUE(next.IsComponentError("VKT", 3));
}

TEST_F(BinderTest, HoldersShareErrorsAndEmptyHoldersAnswerSafely) {
  CTesselError empty;
  EXPECT_STREQ(empty.what(), "Invalid CTesselError");
  EXPECT_STREQ(empty.GetMessage().Text(), "Invalid CTesselError");
  EXPECT_STREQ(empty.GetComponent().Text(), "");
  EXPECT_EQ(empty.GetID(), 0);
  EXPECT_TRUE(empty.IsComponentError("", 0));
  {
    CTesselError made("message", "Part", 5, 0, 0);
    {
      CTesselError copy(made);
      CTesselError assigned;
      assigned = copy;
      EXPECT_EQ(assigned.Get(), made.Get());
      EXPECT_EQ(TesselAudit().errors, 3);  // with the two core errors
    }
    // Copies gave back their references: the object dies with its last holder.
  }
  EXPECT_EQ(TesselAudit().errors, 2);
  EXPECT_FALSE(TesselCoreError(0).Empty());
  EXPECT_FALSE(TesselCoreError(1).Empty());
}

}  // namespace
