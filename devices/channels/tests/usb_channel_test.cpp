/*
 * Runs UsbPrinterChannel against an emulated USB printer driver, registry and spooler. Requests
 * sent through the channel reach the emulator, which logs each control with its raw input, and the
 * cutter model takes the written bytes and supplies replies. The registry text decides which
 * queues exist and which port leads to a device, so a test that swaps it changes what the next
 * lookup finds. Lock state is checked from a second thread, because the owning thread could take
 * the mutex again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "devices/channels/named_device_mutex.h"
#include "devices/channels/usb_printer_channel.h"
#include "platform/win32/win32_usb.h"

using devices::UsbPrinterChannel;
using namespace device_tests;

namespace {

// Tries the device mutex from another thread (the mutex is recursive for its owner).
bool HeldElsewhere(const std::string& deviceName) {
  bool taken = false;
  std::thread([&] {
    devices::NamedDeviceMutex m;
    // A zero timeout tries once without waiting. A mutex that cannot be created also leaves taken
    // false and so reads as held.
    taken = m.Create(deviceName) && m.Acquire(0);
    // Given back before the thread ends, or the mutex would be left abandoned and this probe would
    // change what later ones find.
    if (taken) m.Release();
  }).join();
  return !taken;
}

using UsbChannelTest = UsbCutterTest;

TEST_F(UsbChannelTest, VendorRequestsGoOutAsTheDriverControls) {
  model_.settings().rawReply = "\x2A\x00\x00";
  UsbPrinterChannel ch;
  ch.SetName("Cutter");
  ASSERT_TRUE(ch.Open());

  uint8_t one = 0;
  EXPECT_EQ(ch.VendorGet(0x0100, &one, 1), 1);
  EXPECT_EQ(one, 0x2A);
  auto controls = emulator_.Controls();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].ioctl, win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND);
  // Request 1, then the code 0x0100 with its high byte first. The explicit length keeps the
  // trailing zero in the string.
  EXPECT_EQ(controls[0].input, std::string("\x01\x01\x00", 3));
  EXPECT_EQ(controls[0].outputCapacity, 3u);

  // 4089 bytes is the largest data block accepted; with the four header bytes it makes 4093. One
  // byte more is refused below.
  std::string big(4089, 'd');
  EXPECT_TRUE(ch.VendorSet(0x4ABC, big.data(), 4089));
  controls = emulator_.Controls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].ioctl, win32::IOCTL_USBPRINT_VENDOR_SET_COMMAND);
  EXPECT_EQ(controls[1].input, std::string("\x01\x4A\xBC\x00", 4) + big);

  big.push_back('d');
  EXPECT_FALSE(ch.VendorSet(0x4ABC, big.data(), 4090));
  EXPECT_EQ(emulator_.Controls().size(), 2u);  // nothing sent

  // Writes and reads go to the device as they are.
  EXPECT_TRUE(ch.Write("PU;PD;", 6));
  EXPECT_EQ(model_.Received(), "PU;PD;");
  model_.VendorSet(9, 0x020C, "");
  char text[64];
  int n = ch.Read(text, sizeof text);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(text, "Tarvel TQ-160");
}

TEST_F(UsbChannelTest, OpenFindsThePathOnceAndMovesHeldLocksToANewName) {
  Registry(UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_) +
           "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Second]\n"
           "\"Port\"=sz:USB001\n\"Printer Driver\"=sz:Tarvel TQ 160\n");
  UsbPrinterChannel ch;
  EXPECT_FALSE(ch.Open());   // no name yet
  EXPECT_FALSE(ch.Lock(0));  // no mutex before the first open
  ch.SetName("Cutter");
  ASSERT_TRUE(ch.Open());
  EXPECT_EQ(ch.devicePath(), kDevicePath);
  devices::DeviceHandle first = ch.deviceHandle();
  Registry("");  // a second lookup would now fail
  ASSERT_TRUE(ch.Open());
  EXPECT_EQ(ch.deviceHandle(), first);
  Registry(UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_) +
           "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Second]\n"
           "\"Port\"=sz:USB001\n\"Printer Driver\"=sz:Tarvel TQ 160\n");

  ASSERT_TRUE(ch.Lock(1000));
  ASSERT_TRUE(ch.Lock(1000));
  EXPECT_TRUE(HeldElsewhere("Cutter"));
  // Renaming clears the path but leaves the old handle and both holds on Cutter in place; the Open
  // that follows moves them.
  ch.SetName("Second");
  EXPECT_TRUE(ch.devicePath().empty());
  ASSERT_TRUE(ch.Open());
  EXPECT_EQ(ch.lockCount(), 2u);
  EXPECT_FALSE(HeldElsewhere("Cutter"));
  EXPECT_TRUE(HeldElsewhere("Second"));
  ch.Unlock();
  ch.Unlock();
  ch.Unlock();  // one too many changes nothing
  EXPECT_EQ(ch.lockCount(), 0u);
  EXPECT_FALSE(HeldElsewhere("Second"));

  // Close forgets the name and path but keeps the mutex.
  EXPECT_TRUE(ch.Close());
  EXPECT_EQ(ch.deviceHandle(), devices::kNoDevice);
  EXPECT_STREQ(ch.GetDeviceName(), "");
  EXPECT_TRUE(ch.Lock(0));
  ch.Unlock();
}

TEST_F(UsbChannelTest, FailedIdentifierQueryClosesTheDeviceAndReconnectReopensIt) {
  UsbPrinterChannel ch;
  EXPECT_FALSE(ch.IsConnected());
  ch.SetName("Cutter");
  ASSERT_TRUE(ch.Open());
  EXPECT_TRUE(ch.IsConnected());
  // Makes the identifier query fail while the handle is still open, so the closing seen below is
  // the doing of IsConnected.
  emulator_.FailControls(31);
  EXPECT_FALSE(ch.IsConnected());
  EXPECT_EQ(ch.deviceHandle(), devices::kNoDevice);
  EXPECT_EQ(ch.devicePath(), kDevicePath);  // kept for the next open
  emulator_.FailControls(0);
  EXPECT_TRUE(ch.Reconnect());
  EXPECT_NE(ch.deviceHandle(), devices::kNoDevice);

  // A device that goes away mid-way fails the request instead of hanging.
  emulator_.DisconnectAfter(0);
  UsbPrinterChannel other;
  other.SetName("Cutter");
  ASSERT_TRUE(other.Open());
  uint8_t words[8];
  EXPECT_EQ(other.VendorGet(0x0001, words, 8), -1);
}

TEST_F(UsbChannelTest, AbandonedLockCountsAsTakenAndIsGivenBack) {
  std::string out;
  // RunProcess returns after the helper has ended, so the mutex it took has lost its owner by the
  // time of Lock.
  ASSERT_EQ(lark_testing::RunProcess({DEVICE_TEST_HELPER, "hold-mutex", "Cutter"}, "", &out), 0);
  UsbPrinterChannel ch;
  ch.SetName("Cutter");
  ASSERT_TRUE(ch.Open());
  ASSERT_TRUE(ch.Lock(1000));
  // An abandoned mutex is a normal hold for the new owner: it counts once, and one Unlock frees
  // it.
  EXPECT_EQ(ch.lockCount(), 1u);
  ch.Unlock();
  EXPECT_FALSE(HeldElsewhere("Cutter"));
}

TEST_F(UsbChannelTest, JobFilesGoThroughTheSpooler) {
  // 100000 bytes make three spool pieces of 32768 and a rest of 1696, so the copy loop meets both
  // full and partial reads.
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  lark_testing::WriteFile(dir_ / "job.bin", data);

  UsbPrinterChannel ch;
  ch.SetName("Cutter");
  std::FILE* f = std::fopen((dir_ / "job.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  devices::ChannelFile file{f, (dir_ / "job.bin").string()};
  // No Open comes before this: the spooler is reached by queue name, without the device path or
  // handle.
  ASSERT_TRUE(ch.SendFile(file, nullptr));
  std::fclose(f);

  win32::HPRINTER p = nullptr;
  ASSERT_TRUE(win32::OpenPrinterA("Cutter", &p, nullptr));
  std::vector<uint8_t> buf(4096);
  win32::DWORD needed = 0, count = 0;
  ASSERT_TRUE(win32::EnumJobsA(p, 0, 10, 1, buf.data(), 4096, &needed, &count));
  ASSERT_EQ(count, 1u);
  auto* job = reinterpret_cast<win32::JOB_INFO_1A*>(buf.data());
  EXPECT_STREQ(job->pDocument, "RemoteController");
  EXPECT_STREQ(job->pDatatype, "RAW");
  EXPECT_EQ(lark_testing::ReadFile(win32::Win32SpoolerQueueFolder("Cutter") + "/" +
                                   std::to_string(job->JobId) + ".data"),
            data);
  win32::ClosePrinter(p);

  // A stream that cannot be read is a failure, not an empty job.
  f = std::fopen((dir_ / "unreadable.bin").c_str(), "wb");
  devices::ChannelFile unreadable{f, ""};
  EXPECT_FALSE(ch.SendFile(unreadable, "x"));
  std::fclose(f);

  UsbPrinterChannel unknown;
  unknown.SetName("Nobody");
  f = std::fopen((dir_ / "job.bin").c_str(), "rb");
  devices::ChannelFile again{f, ""};
  EXPECT_FALSE(unknown.SendFile(again, "named"));
  std::fclose(f);
}

TEST_F(UsbChannelTest, EnumerationMatchesDriverPrefixesExactly) {
  std::string reg = UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_);
  // With the prefixes below, Generic fails because the text is not at the start, Lower because of
  // its case, and Plain passes because a driver name equal to the prefix counts.
  const char* queues[][2] = {{"Kq", "Tarvel KQ-37"},
                             {"Generic", "Generic Tarvel TQ"},
                             {"Lower", "tarvel tq 160"},
                             {"Plain", "Tarvel TQ"}};
  for (auto& q : queues)
    reg += std::string("[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + q[0] +
           "]\n\"Port\"=sz:USB009\n\"Printer Driver\"=sz:" + q[1] + "\n";
  Registry(reg);

  UsbPrinterChannel ch;
  auto names = [&] {
    std::vector<std::string> out;
    for (int i = 0; ch.GetEnumeratedName(i); ++i) out.push_back(ch.GetEnumeratedName(i));
    return out;
  };
  EXPECT_EQ(ch.EnumeratePrinters("Tarvel TQ", "Tarvel KQ-37", false), 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cutter", "Kq", "Plain"}));
  EXPECT_EQ(ch.GetEnumeratedName(3), nullptr);
  EXPECT_EQ(ch.GetEnumeratedName(-1), nullptr);
  // Two null prefixes switch the filter off, so all five queues are listed.
  EXPECT_EQ(ch.EnumeratePrinters(nullptr, nullptr, false), 5);
  // With the open test only the queue whose device answers stays.
  EXPECT_EQ(ch.EnumeratePrinters("Tarvel TQ", "Tarvel KQ-37", true), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cutter"}));
  // No printer at all is an empty list, not a failure.
  Registry("");
  EXPECT_EQ(ch.EnumeratePrinters("Tarvel TQ", "Tarvel KQ-37", false), 0);
  EXPECT_EQ(ch.EnumeratePrinters(nullptr, nullptr, false), 0);
  EXPECT_EQ(ch.GetEnumeratedName(0), nullptr);
}

}  // namespace
