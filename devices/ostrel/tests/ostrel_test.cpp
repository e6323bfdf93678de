/*
 * Runs the Ostrel API object against an imitation cutter on a Unix socket, then checks the built
 * libraries through their exports. The fixture registers queue "PZ" for that socket, so Open("PZ")
 * leads to the imitation, whose fields set the answers and record what was asked. The library
 * tests use no cutter: they compare export names, load four libraries together and call virtual
 * functions by slot number.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/calder/tests/library_exports.h"
#include "devices/channels/tests/device_fixture.h"
#include "devices/ostrel/ostrel_api.h"
#include "devices/testing/socket_server.h"

using namespace device_tests;

namespace {

// Little-endian read, taking the highest byte first so that each step shifts the earlier ones up:
// 05 00 00 80 gives 0x80000005.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::string PutU32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// A PZ cutter on the USB endpoint socket: a device identifier, a state block
// behind vendor get 0xF0, and a sink for written data.
class PzDevice {
 public:
  bool Start(const std::string& socket) {
    return server_.ListenUnix(socket, [this](int fd, int) { Serve(fd); });
  }
  void Stop() { server_.Stop(); }
  void SetValue(size_t offset, uint32_t v) {
    std::lock_guard<std::mutex> g(mutex_);
    // Replaces four bytes with four, so the block stays 256 bytes and later offsets do not move.
    state.replace(offset, 4, PutU32(v));
  }

  // Held while a request is answered and while SetValue changes the state block.
  std::mutex mutex_;
  std::string deviceId = "MFG:Tarvel;CMD:PZL;VER:2.10;SN:P42;";
  bool lengthField = true;  // the identifier starts with its 1284 length
  std::string state = std::string(256, '\0');
  std::atomic<bool> failIdQuery{false};
  std::vector<std::string> vendorInputs;
  std::vector<uint32_t> capacities;
  std::string received;

 private:
  uint32_t Control(const std::string& payload, std::string* reply) {
    // A control payload is a 4-byte code, a 4-byte reply capacity, and the request's input from
    // byte 8 on.
    const uint32_t code = U32(payload, 0), capacity = U32(payload, 4);
    std::lock_guard<std::mutex> g(mutex_);
    // Recorded before the code is examined, so failed requests show up too.
    capacities.push_back(capacity);
    if (code == win32::IOCTL_PAR_QUERY_DEVICE_ID) {
      if (failIdQuery) return win32::ERROR_GEN_FAILURE;
      std::string id = deviceId;
      if (lengthField) {
        // The length counts its own two bytes and goes high byte first: 35 characters give 37,
        // sent as 00 25. QueryText strips the field only when it equals the returned count.
        const size_t n = id.size() + 2;
        id = std::string{static_cast<char>(n >> 8), static_cast<char>(n)} + id;
      }
      // An identifier that does not fit fails the query instead of being cut short.
      if (id.size() > capacity) return win32::ERROR_GEN_FAILURE;
      *reply = id;
      return 0;
    }
    if (code == win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND) {
      vendorInputs.push_back(payload.substr(8));
      // The explicit length 3 is needed because the header contains zero bytes, where a plain C
      // string would end.
      if (payload.substr(8) != std::string("\xF0\x00\x00", 3)) return win32::ERROR_GEN_FAILURE;
      *reply = state.substr(0, capacity);
      return 0;
    }
    return 87;
  }
  // Answers requests on one connection until a read or write fails. A request is a 4-byte kind, a
  // 4-byte payload length and the payload; kind 1 is control and kind 2 is written data. The
  // answer is a 4-byte error, a 4-byte reply length and the reply.
  void Serve(int fd) {
    for (;;) {
      char head[8];
      if (!devices_testing::SocketServer::ReadAll(fd, head, 8)) return;
      const std::string h(head, 8);
      std::string payload(U32(h, 4), '\0');
      if (!payload.empty() &&
          !devices_testing::SocketServer::ReadAll(fd, payload.data(), payload.size()))
        return;
      std::string reply;
      uint32_t error = 87;
      if (U32(h, 0) == 1) {
        error = Control(payload, &reply);
      } else if (U32(h, 0) == 2) {
        std::lock_guard<std::mutex> g(mutex_);
        received += payload;
        // A write is answered with the number of bytes taken, itself sent as four bytes.
        reply = PutU32(static_cast<uint32_t>(payload.size()));
        error = 0;
      }
      // An error goes out with reply length 0.
      if (error) reply.clear();
      const std::string out = PutU32(error) + PutU32(static_cast<uint32_t>(reply.size())) + reply;
      if (!devices_testing::SocketServer::WriteAll(fd, out.data(), out.size())) return;
    }
  }
  devices_testing::SocketServer server_;
};

class OstrelTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    const std::string socket = (dir_ / "pz.sock").string();
    ASSERT_TRUE(pz_.Start(socket));
    Registry(UsbQueueRegistry("PZ", "Tarvel PZ 60", socket));
  }
  void TearDown() override {
    api_.Close();
    pz_.Stop();
  }
  PzDevice pz_;
  ostrel::COstrelAPI api_;
};

TEST_F(OstrelTest, BeforeOpenNothingIsRead) {
  ostrel::WorkBounds b{};
  EXPECT_FALSE(api_.GetWorkBounds(&b));
  EXPECT_EQ(api_.GetStatus(), -1);
  EXPECT_EQ(api_.GetDeviceID(), nullptr);
  EXPECT_FALSE(api_.CheckConnection());
  EXPECT_EQ(api_.Send("x", 1, nullptr), -1);
  EXPECT_TRUE(api_.Close());
  // Every control request records its capacity, so an empty list shows that none reached the
  // device.
  EXPECT_TRUE(pz_.capacities.empty());
}

TEST_F(OstrelTest, FirmwareComesFromTheIdentifier) {
  ASSERT_TRUE(api_.Open("PZ", false));
  struct Case {
    std::string id;
    bool lengthField;
    const char* firmware;  // null: none
  } cases[] = {{"MFG:Tarvel;CMD:PZL;VER:2.10;SN:P42;", true, "2.10"},
               {"MFG:Tarvel;CMD:PZL;VER:2.10;SN:P42;", false, "2.10"},
               {"MFG:Tarvel;VER:3.0", true, "3.0"},  // no semicolon after it
               {"MFG:Tarvel;CMD:PZL;SN:P42;", true, nullptr}};
  for (const auto& c : cases) {
    // The imitation builds its answer per query, so the identifier can change while the device
    // stays open.
    pz_.deviceId = c.id;
    pz_.lengthField = c.lengthField;
    // Compared before the firmware call, which refills the same buffer and may cut it at a
    // semicolon.
    EXPECT_EQ(std::string(api_.GetDeviceID()), c.id);
    const char* firmware = api_.GetFirmwareVersion();
    if (c.firmware) {
      EXPECT_STREQ(firmware, c.firmware);
    } else {
      EXPECT_EQ(firmware, nullptr);
    }
  }
  EXPECT_EQ(pz_.capacities.back(), 4093u);  // room kept for the terminator
}

TEST_F(OstrelTest, AnIdentifierFillingTheBufferStaysTerminated) {
  ASSERT_TRUE(api_.Open("PZ", false));
  pz_.lengthField = false;
  // Two leading 'A' bytes read as a length give 0x4141, or 16705, not 4093, so nothing is stripped
  // and the text fills the buffer up to its terminator.
  pz_.deviceId = std::string(4093, 'A');
  const char* id = api_.GetDeviceID();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(id).size(), 4093u);
  pz_.deviceId = std::string(4094, 'A');  // more than asked for: the query fails
  EXPECT_EQ(api_.GetDeviceID(), nullptr);
}

TEST_F(OstrelTest, StateBlockGivesWorkBoundsAndStatus) {
  ASSERT_TRUE(api_.Open("PZ", false));
  // The first two words hold patterns that would appear in the bounds if reading began before
  // offset 8.
  pz_.SetValue(0, 0xAAAAAAAA);
  pz_.SetValue(4, 0xBBBBBBBB);
  pz_.SetValue(8, 10);
  pz_.SetValue(12, static_cast<uint32_t>(-20));
  pz_.SetValue(16, 30000);
  pz_.SetValue(20, 40000);
  pz_.SetValue(24, 0x80000005);  // bytes 05 00 00 80: negative, not masked
  ostrel::WorkBounds b{};
  ASSERT_TRUE(api_.GetWorkBounds(&b));
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.y0, -20);
  EXPECT_EQ(b.x1, 30000);
  EXPECT_EQ(b.y1, 40000);
  EXPECT_EQ(api_.GetStatus(), static_cast<int32_t>(0x80000005));
  EXPECT_EQ(pz_.vendorInputs.back(), std::string("\xF0\x00\x00", 3));
  EXPECT_EQ(pz_.capacities.back(), 256u);
}

TEST_F(OstrelTest, SendWritesStraightToTheDevice) {
  ASSERT_TRUE(api_.Open("PZ", false));
  EXPECT_EQ(api_.Send("PZJOB", 5, nullptr), 5);
  // Refused by the argument check, so nothing is added to the received data.
  EXPECT_EQ(api_.Send(nullptr, 3, nullptr), -1);
  ASSERT_TRUE(api_.Open("PZ", true));  // overlapped: the write is pending
  win32::OVERLAPPED ov{};
  EXPECT_EQ(api_.Send("more", 4, &ov), 0);
  EXPECT_EQ(pz_.received, "PZJOBmore");
  EXPECT_TRUE(api_.device().overlapped());
}

TEST_F(OstrelTest, CheckConnectionReopensTheStoredPath) {
  // The path lookup fails here, so no path is stored.
  EXPECT_FALSE(api_.Open("Missing", false));
  ASSERT_TRUE(api_.Open("PZ", false));
  EXPECT_TRUE(api_.CheckConnection());
  pz_.failIdQuery = true;
  // Only the identifier query fails; the socket still listens, so opening the stored path again
  // succeeds.
  EXPECT_TRUE(api_.CheckConnection());  // reopened
  EXPECT_EQ(api_.device().devicePath(), kDevicePath);
  pz_.Stop();
  EXPECT_FALSE(api_.CheckConnection());  // nothing to reopen to
}

TEST(OstrelLibrary, ExportsExactlyItsNames) {
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  // Sets are compared for equality, so an extra export fails the test just as a missing one does.
  EXPECT_EQ(device_library_tests::DefinedExports(OSTREL_LIBRARY),
            (std::set<std::string>{"GetAPIVersion", "Open", "Close", "CheckConnection",
                                   "GetDeviceID", "GetFirmwareVersion", "GetWorkBounds",
                                   "GetStatus", "Send", "OstrelAPI"}));
}

// A host may load all four libraries at once; each answers with its own code.
TEST(OstrelLibrary, AllFourDeviceLibrariesLoadSideBySide) {
  device_library_tests::HostFolders folders;
  struct Lib {
    const char* path;
    const char* version;
  } libs[] = {{CALDER_LIBRARY, "V0102"},
              {FENNEL_LIBRARY, "V101"},
              {OMBREL_LIBRARY, "V101"},
              {OSTREL_LIBRARY, "V001"}};
  std::vector<void*> handles;
  // The libraries export the same names, so RTLD_LOCAL keeps their symbols out of the global scope
  // and each lookup goes through its own handle.
  for (const auto& l : libs) handles.push_back(dlopen(l.path, RTLD_NOW | RTLD_LOCAL));
  for (size_t i = 0; i < handles.size(); ++i) {
    ASSERT_NE(handles[i], nullptr) << dlerror();
    auto version = reinterpret_cast<const char* (*)()>(dlsym(handles[i], "GetAPIVersion"));
    EXPECT_STREQ(version(), libs[i].version);
  }
  // Calder's Close is true without a device; Ostrel's works on its own object.
  auto ostrelBounds =
      reinterpret_cast<uint8_t (*)(ostrel::WorkBounds*)>(dlsym(handles[3], "GetWorkBounds"));
  ostrel::WorkBounds b{};
  // The boolean result is read as one byte, where 0 is false.
  EXPECT_EQ(ostrelBounds(&b), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t (*)()>(dlsym(handles[0], "Close"))(), 1);
  void* api = reinterpret_cast<void* (*)()>(dlsym(handles[3], "OstrelAPI"))();
  using device_library_tests::CallSlot;
  // Slots count the virtual functions in declaration order from 0: Open is 0, Close 1,
  // GetWorkBounds 5, GetStatus 6 and Send 7. The destructor is not virtual and takes no slot, so
  // reordering the class or making it virtual breaks these calls.
  EXPECT_EQ(CallSlot<int>(api, 6), -1);                                       // GetStatus
  EXPECT_EQ(CallSlot<uint8_t>(api, 5, &b), 0);                                // GetWorkBounds
  EXPECT_EQ(CallSlot<int>(api, 7, "x", 1, static_cast<void*>(nullptr)), -1);  // Send
  EXPECT_EQ(CallSlot<uint8_t>(api, 1), 1);                                    // Close
  // Unloaded only after the last call, since the object and its functions live in the library.
  for (void* h : handles) dlclose(h);
}

}  // namespace
