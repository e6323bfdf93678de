/*
 * Runs a UsbPrinterDevice against a modelled cutter behind the queue "Cutter" and checks how
 * commands and replies are coded, timed and bounded. Each test first puts answers or faults into
 * model_, then opens the device and compares decoded values, request counts or elapsed time.
 * Waiting advances only the fake clock, so time-outs of several seconds are measured without real
 * delay. Settings may change while the device is open and act on the next request.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "device_fixture.h"
#include "devices/channels/usb_printer_device.h"

using devices::UsbPrinterDevice;
using namespace device_tests;

namespace {

class CommandLayerTest : public UsbCutterTest {
 protected:
  // Opens the device on the queue; the device runs on the fake clock.
  bool Open() {
    device_.SetClock(&clock_);
    return device_.OpenDevice("Cutter");
  }
  // Counts the logged requests that match both kind and code.
  size_t Requests(char kind, uint16_t code) {
    size_t n = 0;
    for (const auto& e : model_.Log()) n += e.kind == kind && e.code == code;
    return n;
  }
  FakeClock clock_;
  UsbPrinterDevice device_{"Tarvel TQ", "Tarvel KQ-37", "Tarvel KQ-37"};
};

// 01 00 34 12 selects little-endian and 01 00 12 34 big-endian, since both spell 0x1234 in their
// own order. Other leading bytes or a missing byte fail the open.
TEST_F(CommandLayerTest, ProtocolAnswerDecidesByteOrderOrFailsTheOpen) {
  struct Case {
    std::string answer;
    bool opens, bigEndian;
  } cases[] = {{std::string("\x01\x00\x34\x12", 4), true, false},
               {std::string("\x01\x00\x12\x34", 4), true, true},
               {std::string("\x00\x01\x12\x34", 4), false, false},
               {std::string("\x01\x00\x34", 3), false, false}};
  for (const auto& c : cases) {
    model_.settings().protocolAnswer = c.answer;
    EXPECT_EQ(Open(), c.opens);
    if (c.opens) {
      EXPECT_EQ(device_.bigEndian(), c.bigEndian);
    }
    auto& usb = device_.usbChannel();
    // A refused open must also give the USB handle back.
    EXPECT_EQ(usb.deviceHandle() != devices::kNoDevice, c.opens);
    device_.CloseDevice();
  }
}

// Runs the same values through both byte orders, with negative numbers to check sign extension.
// The byte parameter FF must come back as 255, not -1.
TEST_F(CommandLayerTest, RepliesAreDecodedInTheDevicesByteOrder) {
  for (bool big : {false, true}) {
    model_.settings().bigEndian = big;
    model_.SetReply16(0x4004, -200);
    model_.SetReply32(0x025B, {10, -20, 3000, 400000});
    model_.SetReply32(0x4FF8, {300, 77});
    model_.SetReply(0x4204, "\xFF");
    model_.SetReply(0x4000, "\xFF\xFF");
    ASSERT_TRUE(Open());
    EXPECT_EQ(device_.bigEndian(), big);
    EXPECT_EQ(device_.ReadWordParameter(0x4004), -200);
    EXPECT_EQ(device_.ReadByteParameter(0x4204), 255);
    EXPECT_EQ(device_.ReadWordParameter(0x4000), -1);  // 0xFFFF is -1 as well
    int32_t bounds[4];
    ASSERT_TRUE(device_.ReadWorkBounds(bounds));
    EXPECT_EQ(bounds[0], 10);
    EXPECT_EQ(bounds[1], -20);
    EXPECT_EQ(bounds[3], 400000);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(device_.ReadWorkSize(&w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 77);
    model_.settings().state = 0x109;
    devices::StatusWords s = device_.LockedStatus();
    EXPECT_EQ(s.word0, 0x109u);
    device_.CloseDevice();
  }
  // Bytes as a big-endian device sends them: FF 38 and 00 00 01 2C.
  model_.settings().bigEndian = true;
  // These replies are spelled out byte by byte, so an error shared by the model's encoder and the
  // device's decoder cannot cancel out. FF 38 is -200 and 00 00 01 2C is 300.
  model_.SetReply(0x4002, "\xFF\x38");
  model_.SetReply(0x4FF8, std::string("\x00\x00\x01\x2C\x00\x00\x00\x01", 8));
  ASSERT_TRUE(Open());
  EXPECT_EQ(device_.ReadWordParameter(0x4002), -200);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(device_.ReadWorkSize(&w, &h));
  EXPECT_EQ(w, 300);
}

// Separates three endings: a reply that is not announced gives up after about 3 seconds, a busy
// device after more than 10, and a reported failure almost at once.
TEST_F(CommandLayerTest, WaitsEndOnTheirTimeOutsOrAtOnceOnFailure) {
  model_.SetReply16(0x4004, 5);
  ASSERT_TRUE(Open());

  model_.settings().silentPolls = 1000000;  // never announces the reply
  uint32_t before = clock_.now;
  EXPECT_EQ(device_.ReadWordParameter(0x4004), -1);
  EXPECT_GT(clock_.now - before, 3000u);
  EXPECT_LT(clock_.now - before, 3100u);

  model_.settings().silentPolls = 0;
  model_.settings().busyPolls = 1000000;  // busy for good
  before = clock_.now;
  std::string text;
  EXPECT_FALSE(device_.ReadIdentificationText(&text));
  EXPECT_GT(clock_.now - before, 10000u);

  model_.settings().busyPolls = 0;
  model_.settings().failureBit = true;
  before = clock_.now;
  EXPECT_FALSE(device_.ReadIdentificationText(&text));
  EXPECT_EQ(device_.ReadWordParameter(0x4004), -1);
  // The 20 ms cover both calls above together.
  EXPECT_LE(clock_.now - before, 20u);  // no polling past the first status

  model_.settings().failureBit = false;
  // A short busy spell and small pieces must not spoil the result: the 13 characters need at least
  // three pieces of 5.
  model_.settings().busyPolls = 3;
  model_.settings().idPieceSize = 5;
  EXPECT_TRUE(device_.ReadIdentificationText(&text));
  EXPECT_EQ(text, "Tarvel TQ-160");
  EXPECT_EQ(model_.Interleavings(), 0);
}

// Text ends at the first zero byte, so "junk" is dropped, while a full 255-byte reply without a
// terminator is kept whole.
TEST_F(CommandLayerTest, TextsAreBoundedAndTerminated) {
  model_.SetReply(0x0101, std::string("2.10\0junk", 9));
  model_.SetReply(0x0200, std::string(255, 'S'));  // the reply count cannot pass 255
  ASSERT_TRUE(Open());
  std::string text;
  ASSERT_TRUE(device_.ReadFirmwareText(0, &text));
  EXPECT_EQ(text, "2.10");
  ASSERT_TRUE(device_.ReadSerialText(&text));
  EXPECT_EQ(text, std::string(255, 'S'));

  // Indexes 255 and -1 are refused before any request, which the unchanged log size proves.
  size_t sent = model_.Log().size();
  EXPECT_FALSE(device_.ReadFirmwareText(255, &text));
  EXPECT_FALSE(device_.ReadFirmwareText(-1, &text));
  EXPECT_EQ(model_.Log().size(), sent);  // nothing went to the device

  // The longest identification accepted is 2047 characters; one more fails the read instead of
  // being cut.
  model_.settings().identification = std::string(2047, 'i');
  EXPECT_TRUE(device_.ReadIdentificationText(&text));
  EXPECT_EQ(text.size(), 2047u);
  model_.settings().identification = std::string(2048, 'i');
  EXPECT_FALSE(device_.ReadIdentificationText(&text));
}

TEST_F(CommandLayerTest, ShortRepliesFailExactReadsAndLongOnesAreCut) {
  model_.SetReply32(0x025B, {1, 2, 3, 4});
  model_.SetReply(0x0200, std::string(40, 'x'));
  ASSERT_TRUE(Open());
  // One byte is held back, leaving 15 of the 16 that four bounds need, so the read must fail.
  model_.settings().shortBy = 1;
  int32_t bounds[4] = {9, 9, 9, 9};
  EXPECT_FALSE(device_.ReadWorkBounds(bounds));
  model_.settings().shortBy = 0;
  char small[8];
  // A plain command reply may be longer than the buffer: 40 bytes are cut to 8, and the count says
  // 8.
  EXPECT_EQ(device_.ReadCommandReply(0x0200, small, sizeof small), 8);

  model_.settings().rawReply = std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x09", 9);
  uint8_t raw[16];
  ASSERT_EQ(device_.ReadRawReply(raw, sizeof raw), 9);
  uint32_t first;
  std::memcpy(&first, raw, 4);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(Requests('G', 0x0100), 1u);
}

// By default "tarvel kq-37" is passed over because the comparison minds case. With the caller's
// test the result turns round: only "Kq" matches, and it takes index 0 because each enumeration
// replaces the last list.
TEST_F(CommandLayerTest, EnumerationUsesThePrefixesOrTheCallersTest) {
  Registry(UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_) +
           "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Kq]\n"
           "\"Port\"=sz:USB002\n\"Printer Driver\"=sz:tarvel kq-37\n");
  EXPECT_EQ(device_.EnumerateDevices(), 1);
  EXPECT_STREQ(device_.GetEnumeratedName(0), "Cutter");
  EXPECT_EQ(device_.GetEnumeratedName(1), nullptr);
  // A whole-name test without regard to case, as a single-model library uses.
  device_.SetDriverMatch([](const char* d) { return strcasecmp(d, "Tarvel KQ-37") == 0; });
  EXPECT_EQ(device_.EnumerateDevices(), 1);
  EXPECT_STREQ(device_.GetEnumeratedName(0), "Kq");
}

}  // namespace
