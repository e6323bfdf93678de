// A second process for the device tests:
//   simulate <name> <max packet>   runs a simulator until standard input closes
//   sequences <queue> <count>      runs command sequences on a USB cutter
//   hold-mutex <device name>       takes the device mutex and ends holding it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/channels/named_device_mutex.h"
#include "devices/channels/usb_printer_device.h"
#include "devices/testing/cutter_model.h"
#include "devices/testing/simulator_peer.h"
#include "platform/win32/win32_sync.h"

namespace {

int Simulate(const char* name, int maxPacket) {
  devices_testing::CutterModel model;
  model.SetReply16(0x4004, 1234);
  devices_testing::SimulatorPeer::Options options;
  options.name = name;
  options.maxPacket = static_cast<uint16_t>(maxPacket);
  devices_testing::SimulatorPeer peer(model, options);
  if (!peer.Start()) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[64];
  while (std::fgets(buf, sizeof buf, stdin)) {
  }
  peer.Stop();
  return 0;
}

int Sequences(const char* queue, int count) {
  devices::UsbPrinterDevice device(nullptr, nullptr, "none");
  if (!device.OpenDevice(queue)) return 3;
  int wrong = 0;
  for (int i = 0; i < count; ++i) {
    uint16_t code = static_cast<uint16_t>(0x4000 + i % 16);
    if (device.ReadWordParameter(code) != devices_testing::CutterModel::SequenceReply(code))
      ++wrong;
  }
  device.CloseDevice();
  std::printf("%d\n", wrong);
  return wrong ? 1 : 0;
}

int HoldMutex(const char* deviceName) {
  devices::NamedDeviceMutex mutex;
  if (!mutex.Create(deviceName) || !mutex.Acquire(5000)) return 4;
  std::_Exit(0);  // ends owning it
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "simulate") == 0)
    return Simulate(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "sequences") == 0)
    return Sequences(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "hold-mutex") == 0) return HoldMutex(argv[2]);
  std::fprintf(stderr, "usage: %s simulate|sequences|hold-mutex ...\n", argv[0]);
  return 64;
}
