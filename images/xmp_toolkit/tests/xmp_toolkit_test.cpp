#include "images/xmp_toolkit/xmp_toolkit.h"

#include "frame/binder/tests/binder_env.h"
#include "platform/morvaxmp/morvaxmp.h"

namespace {

// Whether the toolkit's interfaces are registered with the binder now.
bool Registered() {
  return TesselGetProcAddress(kMorvaMetaStaticName, "NewWithBuffer",
                              "MorvaMeta_NewWithBuffer_Ctor") != nullptr;
}

}  // namespace

TEST_F(BinderTest, StartAndStopAnswerTheToolkitsResult) {
  EXPECT_FALSE(XMPToolkitStart(nullptr));
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(XMPToolkitStart(&TesselGetProcAddress));
  EXPECT_TRUE(Registered());
  EXPECT_TRUE(XMPToolkitStop());
  EXPECT_FALSE(Registered());
  // A stop without a start is refused.
  EXPECT_FALSE(XMPToolkitStop());
}

TEST_F(BinderTest, MetadataStartHappensOncePerProcessUntilTheStop) {
  PDMetadataToolkitStart();
  PDMetadataToolkitStart();
  EXPECT_TRUE(Registered());
  PDMetadataToolkitTerminate();
  // One stop undid the one start the guard made.
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(XMPToolkitStop());
  PDMetadataToolkitTerminate();
  PDMetadataToolkitStart();
  EXPECT_TRUE(Registered());
  PDMetadataToolkitTerminate();
}
