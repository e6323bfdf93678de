/*
 * Checks how a printer queue's name is traced through the registry to a USB device path. Registry
 * builds a registry text with a matching device and decoys, Use writes it to the folder the
 * registry layer reads from, and the finder is then run on it. The cases cover both sources of the
 * final path, both sources of the interface class, lookups that must fail and the older key
 * layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/usblookup/usb_printer_path_finder.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_spooler.h"
#include "test_support.h"

using devices::UsbPrinterPathFinder;
using lark_testing::TempDir;
using lark_testing::WriteFile;

namespace {

// Differs from kUsbClass so that the resulting path reveals which class the finder used.
const std::string kPrinterClass = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kUsbClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The defaults describe a complete registry; clearing a flag removes one value and forces one
// fallback.
struct Fixture {
  bool symbolicName = true;  // Device Parameters has SymbolicName
  bool symbolicLink = true;  // the interface entry's "#" has SymbolicLink
};

// Queue "Cutter" on USB001; a second instance of the same driver on USB002
// belongs to another device, which must not be taken.
std::string Registry(const Fixture& f) {
  // Without SymbolicName the finder assumes the USB class, so the interface entries have to be
  // filed under that one.
  const std::string cls = f.symbolicName ? kPrinterClass : kUsbClass;
  // Letter case differs on purpose: the description "tarvel tq" against the driver "Tarvel TQ",
  // and the instance prefix 7&2f3a&0 against ParentIdPrefix 7&2F3A&0. Both pairs must match
  // regardless of case.
  std::string t =
      "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Cutter]\n"
      "\"Port\"=sz:USB001\n\"Printer Driver\"=sz:Tarvel TQ\n"
      "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office]\n"
      "\"Port\"=sz:LPT1:\n\"Printer Driver\"=sz:Tarvel TQ\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\TarvelTQ\\7&aa&0&USB002]\n"
      "\"DeviceDesc\"=sz:Tarvel TQ\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\TarvelTQ\\7&2f3a&0&USB001]\n"
      "\"DeviceDesc\"=sz:tarvel tq\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_0001\\OTHER]\n"
      "\"ParentIdPrefix\"=sz:7&aa&0\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_0001\\OTHER\\Device Parameters]\n"
      "\"SymbolicName\"=sz:\\??\\USB#VID_0B4D&PID_0001#OTHER#" +
      cls +
      "\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_110A\\SN123]\n"
      "\"ParentIdPrefix\"=sz:7&2F3A&0\n"
      "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_110A\\SN123\\Device Parameters]\n";
  // If this is left out, the Device Parameters key still exists but is empty, which is not the
  // same as a missing key.
  if (f.symbolicName) t += "\"SymbolicName\"=sz:\\??\\USB#VID_0B4D&PID_110A#SN123#" + cls + "\n";
  const std::string base = "[SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + cls + "\\";
  // The decoy comes first, so taking the first entry would give the wrong path. The wanted entry
  // is in lower case while its Enum key is in upper case.
  for (const char* dev : {"VID_0B4D&PID_0001#OTHER", "vid_0b4d&pid_110a#SN123"}) {
    std::string entry = std::string("##?#USB#") + dev + "#" + cls;
    // The "#" subkey is written in either case, so only the value inside it can be absent.
    t += base + entry + "\\#]\n";
    if (f.symbolicLink)
      t += "\"SymbolicLink\"=sz:\\\\?\\USB#" + std::string(dev) + "#" + cls + "\n";
  }
  return t;
}

class PathFinderTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so no test sees another's registry folder.
  void SetUp() override { win32::Win32RegistrySetFolder(dir_.path().string()); }
  void Use(const std::string& text) { WriteFile(dir_ / "HKLM.reg", text); }
  TempDir dir_;
};

TEST_F(PathFinderTest, DerivesThePathOfTheQueuesDevice) {
  struct Case {
    const char* what;
    Fixture fixture;
    std::string expected;
  } cases[] = {
      {"symbolic link value", {true, true}, "\\\\?\\USB#vid_0b4d&pid_110a#SN123#" + kPrinterClass},
      {"fallback from the key name",
       {true, false},
       "\\\\?\\USB#vid_0b4d&pid_110a#SN123#" + kPrinterClass},
      {"default class without SymbolicName",
       {false, true},
       "\\\\?\\USB#vid_0b4d&pid_110a#SN123#" + kUsbClass},
  };
  for (const auto& c : cases) {
    Use(Registry(c.fixture));
    // A leftover value shows that the result replaces the string instead of being added to it.
    std::string path = "stale";
    EXPECT_TRUE(UsbPrinterPathFinder::FindDevicePath("Cutter", &path)) << c.what;
    // The first two cases expect the same text because the key name, with three characters turned
    // into backslashes, equals the link. The lower-case IDs show that the path is copied from the
    // entry and not from the upper-cased form used for matching.
    EXPECT_EQ(path, c.expected) << c.what;
  }
}

TEST_F(PathFinderTest, QueuesThatLeadNowhereFail) {
  Use(Registry({}));
  std::string path;
  EXPECT_FALSE(UsbPrinterPathFinder::FindDevicePath("No Such Queue", &path));
  EXPECT_FALSE(UsbPrinterPathFinder::FindDevicePath("Office", &path));  // LPT1: port
  EXPECT_FALSE(UsbPrinterPathFinder::FindDevicePath(nullptr, &path));
  // A failed lookup must leave the path empty, whatever step it stopped at.
  EXPECT_TRUE(path.empty());

  // The matching device has no "Device Parameters" key.
  std::string t = Registry({});
  // Cutting here keeps the device and its ParentIdPrefix but drops its parameters key and the
  // interface entries after it.
  size_t at = t.find("[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_110A\\SN123\\Device");
  Use(t.substr(0, at));
  EXPECT_FALSE(UsbPrinterPathFinder::FindDevicePath("Cutter", &path));

  std::string driver, port;
  Use(Registry({}));
  // An assertion, because the comparisons below mean nothing if the read failed.
  ASSERT_TRUE(UsbPrinterPathFinder::ReadQueueDriverAndPort("Cutter", &driver, &port));
  EXPECT_EQ(driver, "Tarvel TQ");
  EXPECT_EQ(port, "USB001");
}

TEST_F(PathFinderTest, OlderFamilyFollowsTheDosDeviceName) {
  // The instance name splits into VID_0B4D&PID_110A and SN123&USB001, which together name the key
  // under Enum\USB. Its SymbolicName then yields the device usb0001 and the class {guid-9x}, the
  // two parts looked for among the interface entries. Instance x has no description and cannot
  // match.
  Use("[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Cutter]\n"
      "\"Port\"=sz:USB001\n\"Printer Driver\"=sz:Tarvel TQ\n"
      "[Enum\\USBPRINT\\TarvelTQ\\VID_0B4D&PID_110A&SN123&USB001]\n"
      "\"DeviceDesc\"=sz:Tarvel TQ\n"
      "[Enum\\USBPRINT\\TarvelTQ\\x]\n"
      "[Enum\\USB\\VID_0B4D&PID_110A\\SN123&USB001]\n"
      "\"SymbolicName\"=sz:\\DosDevices\\usb0001#{guid-9x}\n"
      "[SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{guid-9x}\\##.#usb0001#{guid-9x}\\#]\n"
      "\"SymbolicLink\"=sz:\\\\.\\usb0001#{guid-9x}\n");
  std::string path;
  // The platform is named explicitly since the shorter overload takes the NT chain.
  ASSERT_TRUE(
      UsbPrinterPathFinder::FindDevicePath(UsbPrinterPathFinder::Platform::k9x, "Cutter", &path));
  EXPECT_EQ(path, "\\\\.\\usb0001#{guid-9x}");
}

}  // namespace
