#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "device_fixture.h"

using namespace device_tests;

namespace {

using TwoProcessTest = UsbCutterTest;

// Each process sends a command, waits for the reply count and fetches the
// reply under the device mutex; the cutter counts every request that comes
// between another client's command and its fetch.
TEST_F(TwoProcessTest, CommandSequencesOfTwoProcessesDoNotInterleave) {
  for (uint16_t code = 0x4000; code < 0x4010; ++code)
    model_.SetReply16(code, devices_testing::CutterModel::SequenceReply(code));
  int status[2] = {-1, -1};
  std::string out[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i)
    runs[i] = std::thread([&, i] {
      status[i] =
          lark_testing::RunProcess({DEVICE_TEST_HELPER, "sequences", "Cutter", "200"}, "", &out[i]);
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(status[0], 0) << out[0];
  EXPECT_EQ(status[1], 0) << out[1];
  size_t commands = 0;
  for (const auto& e : model_.Log()) commands += e.kind == 'S';
  EXPECT_EQ(commands, 400u);
  EXPECT_EQ(model_.Interleavings(), 0);
}

}  // namespace
