/*
 * Drives a SimulatorChannel against a peer that serves the shared block, in this process for most
 * tests and in a child process for the last. The peer's options set packet and buffer sizes, and
 * its records show how each transfer was split. Some tests alter the block through the peer's
 * view, to see that an open link checks it again at each transfer. Window notices are collected in
 * notices_, so tests can count what open and close announce.
 */
#include "devices/channels/simulator_channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/channels/simulator_layout.h"
#include "devices/channels/usb_printer_device.h"
#include "devices/testing/simulator_peer.h"

using devices::SimulatorChannel;
using devices_testing::SimulatorPeer;
using namespace device_tests;

namespace {

// The handshake time-out and the message sink belong to the process, not to a channel, so TearDown
// has to restore both.
class SimulatorTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    devices::SimulatorLink::SetHandshakeTimeoutForTesting(5000);
    // The sink captures this fixture and must be removed before the fixture is destroyed.
    devices::SetWindowMessageSink([this](devices::WindowHandle w, uint32_t m, uintptr_t, intptr_t) {
      if (m == devices::kDeviceChangeMessage) notices_.push_back(w);
    });
  }
  void TearDown() override {
    devices::SetWindowMessageSink(nullptr);
    devices::SimulatorLink::SetHandshakeTimeoutForTesting(0);
  }

  // Starts a simulator in this process and opens a channel to it.
  void StartPeer(SimulatorPeer::Options options) {
    peer_ = std::make_unique<SimulatorPeer>(model_, options);
    ASSERT_TRUE(peer_->Start());
  }

  devices_testing::CutterModel model_;
  // Declared after model_ and so destroyed before it, because the peer works on that model.
  std::unique_ptr<SimulatorPeer> peer_;
  std::vector<devices::WindowHandle> notices_;
};

// Covers a missing block and a block whose simulator is marked absent. Neither attempt may leave
// the link open, post a notice or signal a disconnect.
TEST_F(SimulatorTest, AbsentSimulatorFailsTheOpenCleanly) {
  SimulatorChannel ch;
  ch.SetWindow(5);
  ch.SetName("Tarvel KQ-37");
  EXPECT_FALSE(ch.Open());  // no shared block at all
  EXPECT_FALSE(ch.link().isOpen());

  SimulatorPeer::Options options;
  options.present = false;
  StartPeer(options);
  EXPECT_FALSE(ch.Open());  // the block is there but nobody is home
  EXPECT_FALSE(ch.link().isOpen());
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(peer_->Disconnects(), 0);
  uint8_t b[8];
  // A transfer on a link that is not open returns -1.
  EXPECT_EQ(ch.link().ControlIn(0xC1, 1, 1, b, 8), -1);
}

TEST_F(SimulatorTest, ControlTransfersSplitIntoPackets) {
  SimulatorPeer::Options options;
  options.maxPacket = 64;
  options.controlCapacity = 64;
  StartPeer(options);
  SimulatorChannel ch;
  ch.SetWindow(9);
  ch.SetName("Tarvel KQ-37");
  ASSERT_TRUE(ch.Open());
  EXPECT_EQ(notices_, (std::vector<devices::WindowHandle>{9}));
  namespace L = devices::simulator_layout;
  // The window goes into the block too, where the simulator can read it.
  EXPECT_EQ(L::Get32(peer_->view(), L::kNotifyWindow), 9u);

  model_.settings().rawReply = std::string(138, 'r');
  std::vector<uint8_t> buf(200);
  // The caller allows 200 bytes but the device has 138. They arrive as 64, 64 and 10, and the
  // short packet ends the transfer.
  EXPECT_EQ(ch.VendorGet(0x0100, buf.data(), 200), 138);
  EXPECT_EQ(peer_->ControlInPackets(), (std::vector<uint16_t>{64, 64, 10}));

  std::string data(150, 'w');
  EXPECT_TRUE(ch.VendorSet(0x4ABC, data.data(), 150));
  // 4 header bytes and 60 data bytes, then 64 and 26.
  EXPECT_EQ(peer_->ControlOutPackets(), (std::vector<uint16_t>{64, 64, 26}));
  auto log = model_.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().code, 0x4ABC);
  EXPECT_EQ(log.back().data, data);

  char id[64];
  EXPECT_TRUE(ch.QueryDeviceId(ch.deviceHandle(), id, sizeof id));
  EXPECT_STREQ(id, "MFG:Tarvel;CMD:KPL;MDL:TQ;");
  EXPECT_TRUE(ch.IsConnected());
}

// The 8 bytes asked for fill one packet exactly. The transfer must stop there, without asking for
// a further packet to mark the end.
TEST_F(SimulatorTest, ExactPacketEndsTheDataStage) {
  SimulatorPeer::Options options;
  options.maxPacket = 8;
  options.controlCapacity = 8;
  StartPeer(options);
  SimulatorChannel ch;
  ch.SetName("Tarvel KQ-37");
  ASSERT_TRUE(ch.Open());
  uint8_t words[8];
  EXPECT_EQ(ch.VendorGet(0x0001, words, 8), 8);
  EXPECT_EQ(peer_->ControlInPackets(), (std::vector<uint16_t>{8}));
}

TEST_F(SimulatorTest, BulkTransfersAndOutputFile) {
  SimulatorPeer::Options options;
  options.bulkCapacity = 512;
  StartPeer(options);
  SimulatorChannel ch;
  ch.SetWindow(3);
  ch.SetName("Tarvel KQ-37");
  ASSERT_TRUE(ch.Open());
  std::string data(1000, 'b');
  ASSERT_TRUE(ch.Write(data.data(), 1000));
  // 1000 bytes through a 512-byte buffer make 512 and 488.
  EXPECT_EQ(peer_->BulkOutPackets(), (std::vector<uint16_t>{512, 488}));
  EXPECT_EQ(model_.Received(), data);

  // Puts the command straight into the model, so that the reply is waiting for the bulk read. The
  // 14 bytes are 13 characters and the terminating zero.
  model_.VendorSet(1, 0x020C, "");
  char text[64];
  EXPECT_EQ(ch.Read(text, sizeof text), 14);
  EXPECT_STREQ(text, "Tarvel TQ-160");

  // The stream may be null here: the simulator is given the path, not the contents.
  devices::ChannelFile file{nullptr, "/tmp/job one.plt"};
  EXPECT_TRUE(ch.SendFile(file, "not used"));
  EXPECT_EQ(peer_->OutputFiles(), (std::vector<std::string>{"/tmp/job one.plt"}));
  devices::ChannelFile huge{nullptr, std::string(300, 'p')};
  EXPECT_FALSE(ch.SendFile(huge, nullptr));  // would run into the endpoint records

  // Opening again closes the link first: disconnect, notice, then a fresh map.
  notices_.clear();
  ASSERT_TRUE(ch.Open());
  // The peer may notice the disconnect event only after Open has returned, so the count is waited
  // for.
  EXPECT_TRUE(Eventually([&] { return peer_->Disconnects() == 1; }));
  // One notice comes from closing the old link and one from opening the new one.
  EXPECT_EQ(notices_, (std::vector<devices::WindowHandle>{3, 3}));
  EXPECT_TRUE(ch.Close());
  EXPECT_TRUE(Eventually([&] { return peer_->Disconnects() == 2; }));
}

// Offsets and capacities come from memory the other process can write, so a record reaching
// outside the view must fail the transfer. Once the fields are valid again the same link works,
// without a new open.
TEST_F(SimulatorTest, DamagedBlockIsRefusedNotFollowed) {
  StartPeer({});
  SimulatorChannel ch;
  ch.SetName("Tarvel KQ-37");
  ASSERT_TRUE(ch.Open());
  namespace L = devices::simulator_layout;
  uint8_t* view = peer_->view();
  uint16_t good = L::Get16(view, L::kControlEndpoint);
  uint8_t b[8];
  L::Put16(view, L::kControlEndpoint, 0xFFF0);  // past the end of the block
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), -1);
  L::Put16(view, L::kControlEndpoint, good);
  L::Put16(view, good + L::kCapacity, 0xFFFF);  // capacity beyond the block
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), -1);
  L::Put16(view, good + L::kCapacity, 64);
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), 8);
}

TEST_F(SimulatorTest, UnansweredHandshakeFailsTheStep) {
  StartPeer({});
  SimulatorChannel ch;
  ch.SetName("Tarvel KQ-37");
  ASSERT_TRUE(ch.Open());
  // Acts on the link that is already open and lets the four failing calls below end quickly.
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(20);
  peer_->Mute(true);
  uint8_t b[8];
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), -1);
  EXPECT_FALSE(ch.VendorSet(0x4000, nullptr, 0));
  EXPECT_FALSE(ch.Write("x", 1));
  EXPECT_EQ(ch.Read(b, 8), -1);
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(5000);
  peer_->Mute(false);
  // Missed handshakes do not close the link; it works again as soon as the peer answers.
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), 8);

  // A simulator that says it has gone gets no transfer at all.
  namespace L = devices::simulator_layout;
  // Presence is looked at before each transfer, not just at open. The peer still answers here, so
  // the cleared byte alone causes the failures.
  peer_->view()[L::kPresence] = 0;
  EXPECT_EQ(ch.VendorGet(0x0001, b, 8), -1);
  EXPECT_FALSE(ch.VendorSet(0x4000, nullptr, 0));
  EXPECT_FALSE(ch.Write("x", 1));
  EXPECT_EQ(ch.Read(b, 8), -1);
  devices::ChannelFile file{nullptr, "/tmp/job.plt"};
  EXPECT_FALSE(ch.SendFile(file, nullptr));
  EXPECT_TRUE(peer_->OutputFiles().empty());
}

TEST_F(SimulatorTest, DeviceTalksToASimulatorProcess) {
  // The child inherits the environment set in SetUp, including the folder of the named objects,
  // and so both processes meet at the same block.
  std::string cmd = std::string(DEVICE_TEST_HELPER) + " simulate 'Tarvel KQ-37' 64";
  std::FILE* child = popen(cmd.c_str(), "w");
  ASSERT_NE(child, nullptr);
  devices::UsbPrinterDevice device("Tarvel TQ", "Tarvel KQ-37", "Tarvel KQ-37");
  // The child needs time to create its block, so the open is repeated for up to 5 seconds.
  ASSERT_TRUE(Eventually([&] { return device.OpenSimulator(0); }));
  EXPECT_EQ(device.currentChannel(), &device.simulatorChannel());
  EXPECT_EQ(device.ReadWordParameter(0x4004), 1234);
  EXPECT_STREQ(device.GetDeviceName(), "Tarvel KQ-37");
  EXPECT_TRUE(device.CloseDevice());
  EXPECT_EQ(device.currentChannel(), &device.usbChannel());
  // Closes the child's standard input and waits for it to exit, so the simulator is gone before
  // the next open.
  pclose(child);
  // Once the simulator has gone, the open fails and the device stays as it was.
  EXPECT_FALSE(device.OpenSimulator(0));
  EXPECT_EQ(device.currentChannel(), &device.usbChannel());
  // With a window to tell, the device stays on the simulator channel until it is closed.
  EXPECT_FALSE(device.OpenSimulator(7));
  EXPECT_EQ(device.currentChannel(), &device.simulatorChannel());
  EXPECT_TRUE(device.CloseDevice());
  EXPECT_EQ(device.currentChannel(), &device.usbChannel());
}

}  // namespace
