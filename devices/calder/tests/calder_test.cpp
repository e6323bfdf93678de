/*
 * Exercises the API object against a modelled cutter, then the built library as a host would load
 * it. The fixture's model_ supplies replies by command code and logs what arrives, so tests can
 * check a result and also that a command was never sent. The same model answers behind the
 * emulated USB queue and, in CalderNetworkTest, behind a TCP peer. The simulator test uses a
 * second model to show which side replied. The last two tests go through CALDER_LIBRARY and see
 * only its exported names and virtual slots.
 */
#include "devices/calder/calder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devices/calder/remote_control_api.h"
#include "devices/calder/tests/library_exports.h"
#include "devices/channels/tests/device_fixture.h"
#include "devices/testing/simulator_peer.h"
#include "devices/testing/tcp_cutter_peer.h"

using calder::RemoteControlApi;
using calder::WorkBounds;
using namespace device_tests;

namespace {

// Gives each test a fresh API object with no device chosen, and a model that already knows a
// serial and a firmware text. Tests call Open themselves, because the state before it is tested
// too.
class CalderTest : public UsbCutterTest {
 protected:
  void SetUp() override {
    UsbCutterTest::SetUp();
    // Built after the folders are set: the simulator's named events are made with it.
    api_ = std::make_unique<RemoteControlApi>();
    // Both devices get the clock, since the name passed to Open decides later which one is used.
    api_->usbDevice().SetClock(&clock_);
    api_->networkDevice().SetClock(&clock_);
    // The explicit length 6 keeps the closing zero byte in the reply; building the string from the
    // literal alone would stop before it.
    model_.SetReply(0x0200, std::string("SN-77\0", 6));
    model_.SetReply(0x0101, std::string("2.31\0", 5));
  }
  // Counts the log entries of kind 'S' with this code; the comparison adds 0 or 1 for each entry.
  // A count of 0 shows that a request was skipped, which a return value alone cannot.
  size_t Commands(uint16_t code) {
    size_t n = 0;
    for (const auto& e : model_.Log()) n += e.kind == 'S' && e.code == code;
    return n;
  }
  void TearDown() override {
    // The object goes first, in reverse of SetUp, while the base fixture it was built on is still
    // in place.
    api_.reset();
    UsbCutterTest::TearDown();
  }
  // Declared before api_ so that it is destroyed after it; the devices were given a pointer to
  // this clock.
  FakeClock clock_;
  std::unique_ptr<RemoteControlApi> api_;
};

using Getter = int (RemoteControlApi::*)();
// One getter with the command it should send and the width of its reply.
struct GetterCase {
  Getter getter;
  uint16_t code;
  bool byteWide;
};
// Written out separately from the library's own table, so a wrong code, width or row order there
// makes a test fail. A new parameter getter needs a row here as well.
const GetterCase kGetters[] = {
    {&RemoteControlApi::GetPenForce, 0x4004, false},
    {&RemoteControlApi::GetMoveSpeed, 0x4000, false},
    {&RemoteControlApi::GetJumpSpeed, 0x4002, false},
    {&RemoteControlApi::GetCutterOffset, 0x4200, false},
    {&RemoteControlApi::GetCutQuality, 0x4204, true},
    {&RemoteControlApi::GetCurrentPenForce, 0x402A, false},
    {&RemoteControlApi::GetCurrentMoveSpeed, 0x4028, false},
    {&RemoteControlApi::GetCurrentJumpSpeed, 0x4029, false},
    {&RemoteControlApi::GetCurrentCutterOffset, 0x420C, false},
    {&RemoteControlApi::GetCurrentCutQuality, 0x420D, true},
    {&RemoteControlApi::GetEnablePerforation, 0x4FF3, true},
    {&RemoteControlApi::GetPerforationHalfLength, 0x4FF2, false},
    {&RemoteControlApi::GetPerforationHalfForce, 0x4FF1, false},
    {&RemoteControlApi::GetPerforationDeepLength, 0x4FF0, false},
    {&RemoteControlApi::GetCurrentEnablePerforation, 0x4FE9, true},
    {&RemoteControlApi::GetCurrentPerforationHalfLength, 0x4FE8, false},
    {&RemoteControlApi::GetCurrentPerforationHalfForce, 0x4FE7, false},
    {&RemoteControlApi::GetCurrentPerforationDeepLength, 0x4FE6, false},
    {&RemoteControlApi::GetCropmarkType, 0x4016, true},
    {&RemoteControlApi::GetOverlapCutCount, 0x4206, true},
};

TEST_F(CalderTest, BeforeOpenNothingReachesADevice) {
  // A unique_ptr has no ->* operator, so the object is dereferenced before the member pointer is
  // applied.
  for (const auto& g : kGetters) EXPECT_EQ(((*api_).*g.getter)(), -1);
  EXPECT_EQ(api_->GetStatus(), -1);
  EXPECT_EQ(api_->Send("ab", 2, nullptr), -1);
  EXPECT_TRUE(api_->Close());
  // The order of these three calls matters: the buffer is empty first, GetDeviceID then fills it,
  // and the last call returns what was left there.
  EXPECT_STREQ(api_->GetFirmwareVersion(), "");
  EXPECT_STREQ(api_->GetDeviceID(), "SN:;VER:;");
  EXPECT_STREQ(api_->GetFirmwareVersion(), "SN:;VER:;");  // the buffer as it stands
  WorkBounds b{1, 2, 3, 4};
  EXPECT_TRUE(api_->GetWorkBounds(&b));
  // The OR of the four fields is zero only if each one is zero.
  EXPECT_EQ(b.x0 | b.y0 | b.x1 | b.y1, 0);
  int32_t w = 5, h = 6;
  EXPECT_FALSE(api_->GetWorkSize(&w, &h));
  EXPECT_FALSE(api_->OutputFile("/dev/null", nullptr));
  EXPECT_FALSE(api_->CheckConnection());
  EXPECT_EQ(api_->mode(), RemoteControlApi::kNoDevice);
  EXPECT_TRUE(model_.Log().empty());
  EXPECT_EQ(emulator_.connections(), 0);
}

TEST_F(CalderTest, OnlyAnUpperCaseUsbPortMeansTheUsbDevice) {
  // Three queues with the same driver differ only in their port, so the port name alone must
  // decide the mode.
  Registry(UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_) +
           "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Lower]\n"
           "\"Port\"=sz:usb001\n\"Printer Driver\"=sz:Tarvel TQ 160\n"
           "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Lpt]\n"
           "\"Port\"=sz:LPT1:\n\"Printer Driver\"=sz:Tarvel TQ 160\n");
  struct Case {
    const char* name;
    RemoteControlApi::Mode mode;
  } cases[] = {{"Cutter", RemoteControlApi::kUsbMode},
               {"cutter", RemoteControlApi::kUsbMode},  // queue names ignore case
               {"Lower", RemoteControlApi::kNetworkMode},
               {"Lpt", RemoteControlApi::kNetworkMode},
               {"192.0.2.1", RemoteControlApi::kNetworkMode},
               {"", RemoteControlApi::kNetworkMode},
               {nullptr, RemoteControlApi::kNetworkMode}};
  for (const auto& c : cases)
    EXPECT_EQ(RemoteControlApi::ModeForName(c.name), c.mode) << (c.name ? c.name : "(null)");
}

TEST_F(CalderTest, OpenOnAUsbQueueDrivesTheCutter) {
  ASSERT_TRUE(api_->Open("Cutter", true));
  EXPECT_EQ(api_->mode(), RemoteControlApi::kUsbMode);
  EXPECT_TRUE(api_->CheckConnection());
  // The serial itself begins with "SN-", so "SN:" followed by "SN-77" is the expected text and not
  // a doubled label.
  EXPECT_STREQ(api_->GetDeviceID(), "Tarvel TQ-160SN:SN-77;VER:2.31;");
  const char* version = api_->GetFirmwareVersion();
  EXPECT_STREQ(version, "2.31");

  EXPECT_EQ(api_->Send("job-bytes", 9, nullptr), 9);
  EXPECT_EQ(model_.Received(), "job-bytes");
  // Null data with a positive length and a negative length are both turned down in SendData before
  // the channel is asked to write.
  EXPECT_EQ(api_->Send(nullptr, 4, nullptr), -1);
  EXPECT_EQ(api_->Send("x", -1, nullptr), -1);

  const auto job = dir_ / "job.plt";
  lark_testing::WriteFile(job, "PU0,0;PD10,10;");
  EXPECT_TRUE(api_->OutputFile(job.c_str(), nullptr));
  EXPECT_FALSE(api_->OutputFile((dir_ / "missing").c_str(), "doc"));
  // Checked while the queue holds a single job, because the loop keeps only the last .data file it
  // meets. The second OutputFile has to come after this.
  std::string spooled;
  for (const auto& e :
       std::filesystem::directory_iterator(win32::Win32SpoolerQueueFolder("Cutter")))
    if (e.path().extension() == ".data") spooled = lark_testing::ReadFile(e.path());
  EXPECT_EQ(spooled, "PU0,0;PD10,10;");
  // Each file is a RAW job of its own, named by the caller or by the library.
  EXPECT_TRUE(api_->OutputFile(job.c_str(), "Plan 7"));
  win32::HPRINTER printer = nullptr;
  ASSERT_TRUE(win32::OpenPrinterA("Cutter", &printer, nullptr));
  std::vector<uint8_t> jobs(4096);
  win32::DWORD needed = 0, count = 0;
  ASSERT_TRUE(win32::EnumJobsA(printer, 0, 10, 1, jobs.data(), 4096, &needed, &count));
  win32::ClosePrinter(printer);
  // Two jobs for three OutputFile calls: the missing file left none behind.
  ASSERT_EQ(count, 2u);
  const auto* info = reinterpret_cast<const win32::JOB_INFO_1A*>(jobs.data());
  EXPECT_STREQ(info[0].pDocument, "RemoteController");
  EXPECT_STREQ(info[1].pDocument, "Plan 7");
  EXPECT_STREQ(info[1].pDatatype, "RAW");

  EXPECT_TRUE(api_->Close());
  EXPECT_EQ(api_->mode(), RemoteControlApi::kUsbMode);  // Close keeps the mode
  EXPECT_FALSE(api_->CheckConnection());
  // The device is still chosen after Close, so this -1 comes from a failed read and not from the
  // null check in Parameter.
  EXPECT_EQ(api_->GetPenForce(), -1);
}

TEST_F(CalderTest, DeviceIdNeedsAllThreeTexts) {
  ASSERT_TRUE(api_->Open("Cutter", false));
  model_.SetReply(0x0200, "");  // no reply announced: the serial read times out
  model_.settings().silentPolls = 1000000;
  // Null, not a text with an empty serial: one failed part fails the whole identification.
  EXPECT_EQ(api_->GetDeviceID(), nullptr);
  EXPECT_EQ(Commands(0x020C), 1u);
  EXPECT_EQ(Commands(0x0101), 0u);  // stops at the failed serial
}

TEST_F(CalderTest, StatusWordsMapToStatusCodes) {
  ASSERT_TRUE(api_->Open("Cutter", false));
  struct Case {
    uint32_t word;
    int code;
  } cases[] = {{0, 1}, {1, 5}, {2, 2}, {3, 3}, {4, 4}, {5, -1}, {6, -1}, {7, -1}, {0x109, 5}};
  // The word 0x109 has low bits 1 and so must give the same code as the word 1, which shows that
  // higher bits are ignored.
  for (const auto& c : cases) {
    model_.settings().state = c.word;
    EXPECT_EQ(api_->GetStatus(), c.code) << c.word;
  }
  // The model's last state, 0x109, would give 5, so the -1 below can only come from the failed
  // request.
  emulator_.FailControls(31);
  EXPECT_EQ(api_->GetStatus(), -1);
}

TEST_F(CalderTest, WorkAreaIsZeroWithoutARequestWhileTheStatusSaysSo) {
  model_.SetReply32(0x025B, {10, -20, 3000, 400000});
  model_.SetReply32(0x4FF8, {300, 77});
  ASSERT_TRUE(api_->Open("Cutter", false));
  // States 0 and 1 map to codes 1 and 5, the two that mean no work area. The outputs start
  // non-zero, so the zeros must have been written by the calls.
  for (uint32_t state : {0u, 1u}) {
    model_.settings().state = state;
    WorkBounds b{1, 1, 1, 1};
    int32_t w = 9, h = 9;
    EXPECT_TRUE(api_->GetWorkBounds(&b));
    EXPECT_TRUE(api_->GetWorkSize(&w, &h));
    EXPECT_EQ(b.x0 | b.y0 | b.x1 | b.y1 | w | h, 0);
  }
  // Replies for both requests were prepared above, so zeros alone would not prove much; the log
  // shows that neither was requested.
  EXPECT_EQ(Commands(0x025B) + Commands(0x4FF8), 0u);

  // State 3 maps to code 3, so now the device is asked. The negative and the large value show that
  // the bounds are signed and wider than 16 bits.
  model_.settings().state = 3;
  WorkBounds b{};
  ASSERT_TRUE(api_->GetWorkBounds(&b));
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.y0, -20);
  EXPECT_EQ(b.x1, 3000);
  EXPECT_EQ(b.y1, 400000);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(api_->GetWorkSize(&w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 77);

  model_.SetReply(0x025B, "\x01\x02");  // short reply
  // Two bytes cannot fill four 32-bit values, so the read fails and the caller's struct must keep
  // its sevens.
  WorkBounds kept{7, 7, 7, 7};
  EXPECT_FALSE(api_->GetWorkBounds(&kept));
  EXPECT_EQ(kept.x0, 7);
}

TEST_F(CalderTest, ParameterGettersDecodeTheirReplyWidths) {
  ASSERT_TRUE(api_->Open("Cutter", false));
  for (const auto& g : kGetters) {
    // 0xFF80 as a word is -128; as a byte only 0x80 (or 0xFF) is sent.
    model_.SetReply(g.code, g.byteWide ? std::string("\xFF") : std::string("\x80\xFF"));
    // The word arrives low byte first: 0x80, 0xFF is 0xFF80, and 0xFF80 - 0x10000 is -128. A byte
    // reply is unsigned, so 0xFF gives 255 and cannot be mistaken for the failure value -1.
    EXPECT_EQ(((*api_).*g.getter)(), g.byteWide ? 255 : -128) << std::hex << g.code;
  }
  model_.SetReply(0x4004, "\xFF\xFF");
  EXPECT_EQ(api_->GetPenForce(), -1);  // indistinguishable from a failure
  model_.SetReply(0x4204, "\x07");
  EXPECT_EQ(api_->GetCutQuality(), 7);
  model_.SetReply(0x4004, "\x05");  // a word parameter answered with one byte
  EXPECT_EQ(api_->GetPenForce(), -1);
}

TEST_F(CalderTest, OpenSimulatorOnAUsbQueueReachesTheSimulatorOfTheModel) {
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(5000);
  // A model apart from model_, and the only one given a reply for 0x4206. The 3 read below must
  // therefore come from the simulator, and the empty log of model_ shows that the printer path was
  // not used.
  devices_testing::CutterModel simulated;
  simulated.SetReply(0x4206, "\x03");
  devices_testing::SimulatorPeer peer(simulated, {});  // named "Tarvel KQ-37"
  ASSERT_TRUE(peer.Start());
  ASSERT_TRUE(api_->OpenSimulator("Cutter", 0));
  EXPECT_EQ(api_->mode(), RemoteControlApi::kUsbMode);
  EXPECT_EQ(api_->GetOverlapCutCount(), 3);
  EXPECT_TRUE(model_.Log().empty());
  // The simulator is given the job file's full path, not the caller's spelling of it.
  std::filesystem::create_directories(dir_ / "jobs");
  lark_testing::WriteFile(dir_ / "jobs" / "job.plt", "PU;");
  // The path goes into jobs, up and back again, so it differs from the canonical one that the peer
  // must receive.
  EXPECT_TRUE(api_->OutputFile((dir_ / "jobs" / ".." / "jobs" / "job.plt").c_str(), "doc"));
  EXPECT_EQ(peer.OutputFiles(),
            (std::vector<std::string>{std::filesystem::canonical(dir_ / "jobs" / "job.plt")}));
  // Closed while the peer is still running, then the peer is stopped.
  api_->Close();
  peer.Stop();
  // The timeout is a static setting and would otherwise carry over into later tests.
  devices::SimulatorLink::SetHandshakeTimeoutForTesting(0);
}

// Adds a TCP peer that answers from the same model_, so the replies and command log set up for USB
// tests serve the network path too.
class CalderNetworkTest : public CalderTest {
 protected:
  void SetUp() override {
    CalderTest::SetUp();
    // The peer is started before its ports are read and given to TcpChannel.
    ASSERT_TRUE(peer_.Start());
    devices::TcpChannel::SetPortsForTesting(peer_.controlPort(), peer_.dataPort());
  }
  void TearDown() override {
    // The connection is closed while the peer still runs. The ports are static settings and are
    // put back for other tests, and the base goes last because the peer uses its model_.
    api_->Close();
    devices::TcpChannel::SetPortsForTesting(0, 0);
    peer_.Stop();
    CalderTest::TearDown();
  }
  devices_testing::TcpCutterPeer peer_{model_};
};

TEST_F(CalderNetworkTest, OpenOnAnAddressDrivesTheNetworkPeer) {
  model_.SetReply16(0x4000, 1234);
  ASSERT_TRUE(api_->Open("127.0.0.1", false));
  EXPECT_EQ(api_->mode(), RemoteControlApi::kNetworkMode);
  EXPECT_EQ(api_->GetMoveSpeed(), 1234);
  // No connection to the USB emulator, while the peer saw frames: the value 1234 came over the
  // network.
  EXPECT_EQ(emulator_.connections(), 0);
  EXPECT_FALSE(peer_.Frames().empty());
  EXPECT_TRUE(api_->CheckConnection());
  EXPECT_EQ(api_->Send("net", 3, nullptr), 3);
  EXPECT_EQ(model_.Received(), "net");
  // Job files go unframed over the data connection.
  lark_testing::WriteFile(dir_ / "job.plt", "PU0,0;PD5,5;");
  EXPECT_TRUE(api_->OutputFile((dir_ / "job.plt").c_str(), "ignored"));
  // The peer records the data connection on its own time, so the test waits for it before reading
  // the contents.
  ASSERT_TRUE(Eventually([&] { return peer_.DataConnections().size() == 1; }));
  EXPECT_EQ(peer_.DataConnections()[0], "PU0,0;PD5,5;");
}

TEST_F(CalderNetworkTest, OpenSimulatorOnAnAddressUsesTheLocalPeer) {
  model_.SetReply16(0x4028, 77);
  ASSERT_TRUE(api_->OpenSimulator("192.0.2.9", 0));  // only the choice of device uses the name
  EXPECT_EQ(api_->mode(), RemoteControlApi::kNetworkMode);
  EXPECT_EQ(api_->GetCurrentMoveSpeed(), 77);
  // Both sides are compared as base-class pointers: after OpenSimulator the current channel must
  // be the local one, not the TCP channel that Open would use.
  EXPECT_EQ(&api_->networkDevice().localChannel(),
            static_cast<devices::DeviceChannel*>(api_->networkDevice().currentChannel()));
}

// The deliverable itself, loaded as a host loads it.
TEST(CalderLibrary, ExportsExactlyTheFlatFunctionsAndTheApiObject) {
  // The export list is read with nm, so without that program the test is skipped, not failed.
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  std::set<std::string> expected = device_library_tests::CutterExportNames();
  expected.insert({"OpenSimulator", "OutputFile", "GetOverlapCutCount"});
  // Compares whole sets, so an extra exported symbol fails the test just as a missing one does. A
  // new export has to be added to the expected names.
  EXPECT_EQ(device_library_tests::DefinedExports(CALDER_LIBRARY), expected);
}

TEST(CalderLibrary, ExportsForwardToTheApiObjectsSlots) {
  // Set up before any export is called, because the library builds its API object on the first
  // call and picks up the folders then.
  device_library_tests::HostFolders folders;
  void* lib = dlopen(CALDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto version = reinterpret_cast<const char* (*)()>(dlsym(lib, "GetAPIVersion"));
  auto object = reinterpret_cast<void* (*)()>(dlsym(lib, "Fennel"));
  auto close = reinterpret_cast<uint8_t (*)()>(dlsym(lib, "Close"));
  auto penForce = reinterpret_cast<int (*)()>(dlsym(lib, "GetPenForce"));
  ASSERT_TRUE(version && object && close && penForce);
  EXPECT_STREQ(version(), "V0102");
  EXPECT_EQ(close(), 1);
  EXPECT_EQ(penForce(), -1);
  void* api = object();
  ASSERT_NE(api, nullptr);
  // A second call must return the same address, since a host may keep the pointer and mix slot
  // calls with the flat exports.
  EXPECT_EQ(object(), api);
  using device_library_tests::CallSlot;
  // The numbers are positions in the virtual table, counted from 0 in declaration order. Adding,
  // removing or moving a virtual in CutterControl or RemoteControlApi shifts them and breaks hosts
  // that call by slot, even though the flat exports still work.
  EXPECT_STREQ(CallSlot<const char*>(api, 0), "V0102");
  EXPECT_STREQ(CallSlot<const char*>(api, 4), "SN:;VER:;");  // GetDeviceID without a device
  // Null outputs are fine here: with no device the call returns false before looking at them.
  EXPECT_EQ(
      CallSlot<uint8_t>(api, 7, static_cast<int32_t*>(nullptr), static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(CallSlot<int>(api, 9, "x", 1, static_cast<void*>(nullptr)), -1);  // Send
  EXPECT_EQ(CallSlot<uint8_t>(api, 30, "/nonexistent", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(CallSlot<int>(api, 31), -1);  // GetOverlapCutCount
  // Comes last, because the API object and the texts it returned belong to the library.
  dlclose(lib);
}

}  // namespace
