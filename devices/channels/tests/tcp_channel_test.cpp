/*
 * Drives TcpChannel over loopback against a fake cutter: frames go to the peer's control port and
 * job data to its data port, while the peer records what arrives and a model supplies the replies.
 * Tests take the frame or connection count before and after a call, so the difference shows the
 * traffic it caused. The port override is static and shared by the channels of the process, so the
 * fixture sets it after the peer has started and before a channel opens. Faults such as busy
 * replies are armed on the peer ahead of the call that meets them.
 */
#include "devices/channels/tcp_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/channels/network_device.h"
#include "devices/testing/tcp_cutter_peer.h"

using devices::TcpChannel;
using namespace device_tests;

namespace {

// Takes ints so that values above 0x7F, such as 0xFA, can stand in the braces without a narrowing
// error where char is signed. Zero bytes are kept because the string grows one char at a time.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Member order matters: peer_ is built from model_, so model_ has to be declared first and is
// destroyed after it.
class TcpChannelTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    TcpChannel::SetPortsForTesting(peer_.controlPort(), peer_.dataPort());
    channel_.SetClock(&clock_);
  }
  void TearDown() override {
    channel_.Close();
    peer_.Stop();
    // The override is static and outlives channel_, so it is put back to 0 lest a later test
    // inherit the ports of a stopped peer.
    TcpChannel::SetPortsForTesting(0, 0);
  }
  size_t FramesSince(size_t start) { return peer_.Frames().size() - start; }

  devices_testing::CutterModel model_;
  devices_testing::TcpCutterPeer peer_{model_};
  FakeClock clock_;
  TcpChannel channel_{"127.0.0.1", 5000};
};

TEST_F(TcpChannelTest, FramesAreByteExact) {
  // The frame is 0x03, a two-byte length with the high byte first, the payload and a checksum. The
  // checksum is the inverted low byte of the sum of the bytes before it: 03+00+01+01 is 05, which
  // inverts to FA.
  EXPECT_EQ(devices::TcpFrameOf(Bytes({1})), Bytes({0x03, 0x00, 0x01, 0x01, 0xFA}));
  ASSERT_TRUE(channel_.Open());
  model_.SetReply16(0x4004, 0x1234);
  model_.VendorSet(1, 0x4004, "");
  ASSERT_TRUE(channel_.Lock(1000));
  uint8_t reply[2];
  ASSERT_EQ(channel_.VendorGet(0x0003, reply, 2), 2);
  // The payload is 00, the code as 00 03, 01 for a get and the wanted length as 00 02. The bytes
  // before the checksum add up to 0F, so it is F0.
  EXPECT_EQ(peer_.Frames().back(),
            Bytes({0x03, 0x00, 0x06, 0x00, 0x00, 0x03, 0x01, 0x00, 0x02, 0xF0}));
  ASSERT_EQ(channel_.VendorGet(0x4004, reply, 2), -1);  // refused: no such request
  EXPECT_EQ(peer_.Frames().back(),
            Bytes({0x03, 0x00, 0x06, 0x00, 0x40, 0x04, 0x01, 0x00, 0x02, 0xAF}));
  EXPECT_TRUE(channel_.VendorSet(0x4004, "\x07", 1));
  EXPECT_EQ(peer_.Frames().back(), devices::TcpFrameOf(Bytes({0, 0x40, 0x04, 0, 7})));
  char data[16];
  model_.VendorSet(1, 0x020C, "");
  int n = channel_.Read(data, sizeof data);
  EXPECT_EQ(peer_.Frames().back(), Bytes({0x03, 0x00, 0x01, 0x01, 0xFA}));
  // The 13 characters of the name plus the terminating zero, which the string comparison below
  // relies on.
  ASSERT_EQ(n, 14);
  EXPECT_STREQ(data, "Tarvel TQ-160");
  channel_.Unlock();
}

TEST_F(TcpChannelTest, WritesAreSplitIntoAcknowledgedPieces) {
  ASSERT_TRUE(channel_.Open());
  std::string data(2500, '\0');
  // The pattern repeats after 251 bytes, which does not divide the piece size of 1019, so a piece
  // that is repeated or out of place changes the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  size_t start = peer_.Frames().size();
  ASSERT_TRUE(channel_.Write(data.data(), static_cast<uint32_t>(data.size())));
  auto frames = peer_.Frames();
  ASSERT_EQ(frames.size() - start, 3u);
  // A full piece of 1019 bytes and 5 bytes of framing make a frame of 1024; 2500 - 2 * 1019 leaves
  // 462 for the last piece.
  const size_t pieces[] = {1019, 1019, 462};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[start + i].size(), pieces[i] + 5);
  EXPECT_EQ(model_.Received(), data);
  EXPECT_TRUE(channel_.Write(nullptr, 0));
  EXPECT_EQ(channel_.lockCount(), 0u);  // the write's own hold is given back
}

TEST_F(TcpChannelTest, BusyIsAskedAgainAndBadChecksumsAreNot) {
  ASSERT_TRUE(channel_.Open());
  size_t start = peer_.Frames().size();
  peer_.BusyReplies(11);
  EXPECT_TRUE(channel_.VendorSet(0x4000, nullptr, 0));
  EXPECT_EQ(FramesSince(start), 12u);

  start = peer_.Frames().size();
  clock_.slept = 0;
  peer_.BusyReplies(12);
  EXPECT_FALSE(channel_.VendorSet(0x4000, nullptr, 0));
  EXPECT_EQ(FramesSince(start), 12u);
  // Twelve tries have eleven gaps between them, so 1100 is eleven pauses of 100, with none after
  // the last try.
  EXPECT_EQ(clock_.slept, 1100u);

  start = peer_.Frames().size();
  peer_.BusyReplies(0);
  peer_.BadChecksums(1);
  EXPECT_FALSE(channel_.VendorSet(0x4000, nullptr, 0));
  EXPECT_EQ(FramesSince(start), 1u);
  EXPECT_TRUE(channel_.VendorSet(0x4000, nullptr, 0));

  // Replies longer than asked for fill only the caller's buffer.
  peer_.ExtraReplyBytes(40);
  uint8_t buf[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(channel_.VendorGet(0x0002, buf, 3), 3);
  EXPECT_EQ(buf[3], 0xEE);
  // A request that does not fit a frame is refused without traffic.
  start = peer_.Frames().size();
  // 1017 data bytes with 4 bytes of request header and 4 of framing come to 1025, one more than
  // the 1024 of a full write frame.
  std::vector<uint8_t> large(1017);
  EXPECT_FALSE(channel_.VendorSet(0x4000, large.data(), 1017));
  EXPECT_EQ(FramesSince(start), 0u);
}

TEST_F(TcpChannelTest, ControlConnectionExistsOnlyWhileLocked) {
  EXPECT_FALSE(channel_.Lock(0));  // not open
  uint8_t words[8];
  EXPECT_EQ(channel_.VendorGet(1, words, 8), -1);
  ASSERT_TRUE(channel_.Open());
  EXPECT_EQ(peer_.controlConnections(), 1);  // the test connection of Open
  // The peer notices the closing in its own time, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return peer_.openControlConnections() == 0; }));
  ASSERT_TRUE(channel_.Lock(1000));
  ASSERT_TRUE(channel_.Lock(1000));
  EXPECT_TRUE(channel_.hasControlConnection());
  EXPECT_TRUE(channel_.IsConnected());
  EXPECT_TRUE(channel_.IsConnected());
  EXPECT_EQ(peer_.controlConnections(), 2);  // one connection for the whole hold
  channel_.Unlock();
  EXPECT_TRUE(channel_.hasControlConnection());
  channel_.Unlock();
  EXPECT_FALSE(channel_.hasControlConnection());
  EXPECT_EQ(peer_.openControlConnections(), 0);
  EXPECT_TRUE(channel_.IsConnected());  // a lone exchange connects for itself
  EXPECT_EQ(peer_.controlConnections(), 3);
  EXPECT_STREQ(channel_.GetDeviceName(), "KIPO");
}

TEST_F(TcpChannelTest, ReconnectMakesANewControlConnectionOnlyWhileLocked) {
  EXPECT_FALSE(channel_.Reconnect());  // never opened
  ASSERT_TRUE(channel_.Open());
  EXPECT_TRUE(channel_.Reconnect());  // the device answers
  peer_.BadChecksums(1);
  EXPECT_FALSE(channel_.Reconnect());  // no answer and no hold to reconnect for

  ASSERT_TRUE(channel_.Lock(1000));
  uint8_t words[8];
  ASSERT_EQ(channel_.VendorGet(0x0001, words, 8), 8);  // the peer has taken the connection
  const int before = peer_.controlConnections();
  peer_.BadChecksums(1);
  // The bad checksum spoils the probe that Reconnect sends first; with a hold in place it then
  // connects anew and reports success.
  EXPECT_TRUE(channel_.Reconnect());
  EXPECT_EQ(channel_.VendorGet(0x0001, words, 8), 8);  // over the new connection
  EXPECT_EQ(peer_.controlConnections(), before + 1);
  channel_.Unlock();
}

TEST_F(TcpChannelTest, JobDataArrivesIntactOnTheDataConnection) {
  std::string data(300000, '\0');
  uint32_t x = 12345;
  for (auto& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  lark_testing::WriteFile(dir_ / "job.bin", data);
  ASSERT_TRUE(channel_.Open());
  std::FILE* f = std::fopen((dir_ / "job.bin").c_str(), "rb");
  devices::ChannelFile file{f, ""};
  ASSERT_TRUE(channel_.SendFile(file, "ignored"));
  std::fclose(f);
  ASSERT_TRUE(Eventually([&] { return peer_.DataConnections().size() == 1; }));
  const char* digest =
      "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())";
  EXPECT_EQ(lark_testing::RunPython(digest, peer_.DataConnections()[0]),
            lark_testing::RunPython(digest, data));
}

TEST_F(TcpChannelTest, OpenFailsWithoutAListener) {
  TcpChannel::SetPortsForTesting(1, 1);  // nothing listens on port 1
  TcpChannel ch("127.0.0.1", 5000);
  EXPECT_FALSE(ch.Open());
  TcpChannel nowhere("", 5000);
  EXPECT_FALSE(nowhere.Open());
  std::FILE* f = std::tmpfile();
  devices::ChannelFile file{f, ""};
  EXPECT_FALSE(ch.SendFile(file, nullptr));  // never connected
  std::fclose(f);
}

TEST_F(TcpChannelTest, ConnectGivesUpAfterItsTimeOut) {
  // A listener whose queue is full leaves further connections pending.
  int full = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(full, 0), 0);
  getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so that a filler left pending does not hold up the test itself.
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  TcpChannel::SetPortsForTesting(ntohs(addr.sin_port), 1);
  TcpChannel ch("127.0.0.1", 200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ch.Open());
  // The channel was given 200, and three seconds leave slack for a slow machine while still
  // catching a connect that waits for the system's own limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  for (int c : fillers) close(c);
  close(full);
}

TEST_F(TcpChannelTest, NetworkDeviceRunsCommandsOverTheChannel) {
  devices::NetworkDevice device(5000);
  device.SetClock(&clock_);
  model_.SetReply16(0x4004, 321);
  ASSERT_TRUE(device.OpenDevice("127.0.0.1"));
  EXPECT_STREQ(device.GetDeviceName(), "127.0.0.1");
  EXPECT_EQ(device.EnumerateDevices(), 0);
  EXPECT_EQ(device.ReadWordParameter(0x4004), 321);
  std::vector<std::pair<uint32_t, uintptr_t>> notices;
  devices::SetWindowMessageSink([&](devices::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t) {
    notices.push_back({m, wp});
    EXPECT_EQ(w, 77u);
  });
  ASSERT_TRUE(device.OpenSimulator(77));
  EXPECT_EQ(device.currentChannel(), &device.localChannel());
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_TRUE(device.CloseDevice());
  EXPECT_EQ(device.currentChannel(), &device.tcpChannel());
  EXPECT_FALSE(device.tcpChannel().connected());
  // A local simulator that does not answer leaves the device on its main channel.
  TcpChannel::SetPortsForTesting(1, 1);
  EXPECT_FALSE(device.OpenSimulator(77));
  EXPECT_EQ(device.currentChannel(), &device.tcpChannel());
  EXPECT_EQ(notices.size(), 1u);
  // The sink refers to the local notices vector, so it must be gone before the test returns.
  devices::SetWindowMessageSink(nullptr);
}

}  // namespace
