/*
 * Reads the mechanism's own server list to check what a core start registers and what a stop
 * leaves. The helper keeps only names found in the frame's layouts, in list order, so other
 * servers do not disturb the comparison.
 */
#include <string>
#include <vector>

#include "frame/core/tests/core_test_env.h"
#include "frame/tables/frame_tables.h"
#include "support/core/as_functable_private.h"

namespace {

std::vector<std::string> RegisteredFrameServers() {
  std::vector<std::string> names;
  ASList* servers = ASExtensionState().servers;
  // The list pointer may be null, which then counts as no servers.
  for (ASInt32 i = 0; servers && i < ASListCount(servers); ++i) {
    auto* server = static_cast<ASFuncTableServer>(ASListGetItem(servers, i));
    const std::string name = ASAtomGetString(server->name);
    for (ASUns32 t = 0; t < kFrameTableCount; ++t)
      if (name == FrameTableLayoutOf(static_cast<FrameTable>(t)).name) names.push_back(name);
  }
  return names;
}

using CoreServersTest = CoreTest;

TEST_F(CoreServersTest, CoreStartMakesTheServersInOrderAndTheStopTakesThemAll) {
  EXPECT_EQ(
      RegisteredFrameServers(),
      (std::vector<std::string>{"PDModel", "CoreTool", "ASExtra", "PDMetadata", "LarkColorHFT",
                                "LarkColorPrivateHFT", "ExtPrint", "PDSRead", "PDSWrite"}));
  EXPECT_NE(ASFuncTableGet(ASAtomFromString("CoreTool"), 0x80070005), nullptr);
  EXPECT_NE(ASFuncTableGetCompanion(ASAtomFromString("PDModel"), 0x70005), nullptr);
  // The stop runs inside the test, so that the registry can be read again afterwards.
  ASSERT_EQ(RaisedBy([] { CoreStop(); }), 0u);
  EXPECT_TRUE(RegisteredFrameServers().empty());
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("CoreTool"), 0), nullptr);
}

}  // namespace
