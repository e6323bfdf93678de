/*
 * Checks Fennel's API object against an emulated USB cutter and a simulator peer, and then the
 * built shared library through its exports. The fixture gives each test a new API object with a
 * fake clock, made once the base fixture is set up. The library tests need no fixture: they load
 * the binaries with dlopen and call them by export name or by slot number.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "devices/calder/tests/library_exports.h"
#include "devices/channels/tests/device_fixture.h"
#include "devices/fennel/fennel_api.h"
#include "devices/testing/simulator_peer.h"

using fennel::RemoteControlApi;
using namespace device_tests;

namespace {

// Registry text for a queue with a port and a driver name but no socket, which is enough for a
// listing that opens no device.
std::string Queue(const std::string& name, const std::string& driver) {
  return "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name + "]\n" +
         "\"Port\"=sz:USB002\n\"Printer Driver\"=sz:" + driver + "\n";
}

class FennelTest : public UsbCutterTest {
 protected:
  void SetUp() override {
    UsbCutterTest::SetUp();
    // Built after the folders are set: the simulator's named events are made with it.
    api_ = std::make_unique<RemoteControlApi>();
    api_->device().SetClock(&clock_);
  }
  void TearDown() override {
    // The object goes before the base fixture is torn down, in the reverse order of SetUp.
    api_.reset();
    UsbCutterTest::TearDown();
  }
  // Declared before api_, which is given its address, so the clock is destroyed after the object.
  FakeClock clock_;
  std::unique_ptr<RemoteControlApi> api_;
};

TEST_F(FennelTest, ListsOnlyPrintersWhoseDriverIsTheModel) {
  // Cutter matches exactly and Lower matches because letter case is ignored. Longer would pass a
  // prefix test, so its absence shows that the whole driver name is compared.
  Registry(UsbQueueRegistry("Cutter", "Tarvel KQ-37", socket_) + Queue("Lower", "tarvel kq-37") +
           Queue("Longer", "Tarvel KQ-37 Plus") + Queue("Shorter", "Tarvel KQ-3") +
           Queue("Other", "Tarvel TQ 160"));
  auto& device = api_->device();
  ASSERT_EQ(device.EnumerateDevices(), 2);
  std::set<std::string> names{device.GetEnumeratedName(0), device.GetEnumeratedName(1)};
  EXPECT_EQ(names, (std::set<std::string>{"Cutter", "Lower"}));
  EXPECT_EQ(device.GetEnumeratedName(2), nullptr);
}

TEST_F(FennelTest, ServesTheCutterBehindItsQueue) {
  // The explicit length keeps the final zero byte in the reply; a string built from the bare
  // literal would stop before it.
  model_.SetReply(0x0200, std::string("K1\0", 3));
  model_.SetReply(0x0101, std::string("1.0\0", 4));
  model_.SetReply16(0x4FF2, -3);
  model_.SetReply32(0x025B, {1, 2, 3, 4});
  EXPECT_EQ(api_->GetStatus(), -1);  // never opened: the channel has no device
  ASSERT_TRUE(api_->Open("Cutter", false));
  EXPECT_TRUE(api_->CheckConnection());
  EXPECT_STREQ(api_->GetDeviceID(), "Tarvel TQ-160SN:K1;VER:1.0;");
  EXPECT_EQ(api_->GetPerforationHalfLength(), -3);
  fennel::WorkBounds b{};
  ASSERT_TRUE(api_->GetWorkBounds(&b));
  // The third of the four values in the reply set above.
  EXPECT_EQ(b.x1, 3);
  model_.settings().state = 1;
  EXPECT_EQ(api_->GetStatus(), 5);
  EXPECT_EQ(api_->Send("abc", 3, nullptr), 3);
  EXPECT_EQ(model_.Received(), "abc");
  EXPECT_TRUE(api_->Close());
  EXPECT_FALSE(api_->CheckConnection());
  // A second Close still returns true, because Close ignores the channel's result.
  EXPECT_TRUE(api_->Close());
}

TEST_F(FennelTest, OpenSimulatorReachesTheSimulatorNamedAfterTheModel) {
  // A static setting that outlives the test, so it is put back to 0 at the end.
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(5000);
  devices_testing::CutterModel simulated;
  simulated.SetReply(0x4204, "\x2A");
  devices_testing::SimulatorPeer peer(simulated, {});
  ASSERT_TRUE(peer.Start());
  ASSERT_TRUE(api_->OpenSimulator(0));
  EXPECT_EQ(api_->GetCutQuality(), 42);
  EXPECT_TRUE(model_.Log().empty());  // the USB cutter is not asked
  EXPECT_TRUE(api_->Close());
  // Closing the simulator also makes the USB channel current again.
  EXPECT_EQ(api_->device().currentChannel(), &api_->device().usbChannel());
  peer.Stop();
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(0);
}

TEST(FennelLibrary, ExportsThirtyOneNames) {
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  std::set<std::string> expected = device_library_tests::CutterExportNames();
  expected.insert("OpenSimulator");
  // A set drops duplicates, so 31 also proves that OpenSimulator is not already among the shared
  // names.
  EXPECT_EQ(expected.size(), 31u);
  EXPECT_EQ(device_library_tests::DefinedExports(FENNEL_LIBRARY), expected);
}

// Calder and Fennel export the same names; each library keeps to its own.
TEST(FennelLibrary, LoadsBesideCalderWithoutClashing) {
  device_library_tests::HostFolders folders;
  // RTLD_LOCAL keeps each library's names out of the other's symbol lookup, so both can export the
  // same ones.
  void* calder = dlopen(CALDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  void* fennel = dlopen(FENNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(calder && fennel) << dlerror();
  using Text = const char* (*)();
  using Object = void* (*)();
  EXPECT_STREQ(reinterpret_cast<Text>(dlsym(calder, "GetAPIVersion"))(), "V0102");
  EXPECT_STREQ(reinterpret_cast<Text>(dlsym(fennel, "GetAPIVersion"))(), "V101");
  void* api = reinterpret_cast<Object>(dlsym(fennel, "Fennel"))();
  EXPECT_NE(api, reinterpret_cast<Object>(dlsym(calder, "Fennel"))());
  using device_library_tests::CallSlot;
  EXPECT_STREQ(CallSlot<const char*>(api, 0), "V101");
  EXPECT_EQ(CallSlot<int>(api, 28), -1);                  // GetCropmarkType, no device
  EXPECT_EQ(CallSlot<uint8_t>(api, 29, uint32_t{0}), 0);  // OpenSimulator, no simulator
  EXPECT_EQ(reinterpret_cast<uint8_t (*)()>(dlsym(fennel, "Close"))(), 1);
  dlclose(fennel);
  dlclose(calder);
}

}  // namespace
