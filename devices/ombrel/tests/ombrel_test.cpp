/*
 * Drives Ombrel's API object against an emulated USB cutter and simulated converter and controller
 * libraries, and then the built library as a host would use it. Environment variables choose the
 * folder the libraries load from, the version text and a converter that stalls. The job tests
 * follow bytes from Send through the converter to what the cutter received, and read the
 * simulation's counters to see which calls were made.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "devices/calder/tests/library_exports.h"
#include "devices/channels/tests/device_fixture.h"
#include "devices/ombrel/ombrel_api.h"
#include "platform/vl12/vl12_simulation.h"

using ombrel::COmbrelAPI;
using namespace device_tests;

namespace {

const std::string kConverterPath = std::string(VL12_DIR) + "/libVL12Converter.so";
const std::string kControllerPath = std::string(VL12_DIR) + "/libVL12Controller.so";

// RTLD_NOLOAD gives a handle only if the library is already in the process. That handle counts as
// a reference, so it is closed at once to keep the check from holding the library loaded.
bool Loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Replaces the 50 ms pause that CheckConnection makes before a reconnect.
void NoSleep(uint32_t) {}

class OmbrelTest : public UsbCutterTest {
 protected:
  void SetUp() override {
    UsbCutterTest::SetUp();
    setenv("LARK_VL12_DIR", VL12_DIR, 1);
    api_.SetSleep(NoSleep);
  }
  void TearDown() override {
    // Close may still write the end of a running job to the cutter, so it runs before the base
    // fixture is torn down.
    api_.Close();
    unsetenv("LARK_VL12_DIR");
    unsetenv("LARK_VL12_VERSION");
    unsetenv("LARK_VL12_STUCK");
    UsbCutterTest::TearDown();
  }
  COmbrelAPI api_;
};

// Tests that look at the simulation's settings and records hold the libraries
// themselves, so Ombrel's loads find the same instances.
class OmbrelJobTest : public OmbrelTest {
 protected:
  void SetUp() override {
    OmbrelTest::SetUp();
    converter_ = dlopen(kConverterPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    controller_ = dlopen(kControllerPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(converter_ && controller_) << dlerror();
    // Counters and settings live inside the libraries, so they are reset before Open and the test
    // counts from zero.
    reinterpret_cast<void (*)()>(dlsym(converter_, "VL12SimConverterReset"))();
    reinterpret_cast<void (*)()>(dlsym(controller_, "VL12SimControllerReset"))();
    conv_ = reinterpret_cast<VL12SimConverter* (*)()>(dlsym(converter_, "VL12SimConverterState"))();
    ctrl_ =
        reinterpret_cast<VL12SimController* (*)()>(dlsym(controller_, "VL12SimControllerState"))();
    ASSERT_TRUE(api_.Open("Cutter", false));
  }
  void TearDown() override {
    // The API object lets go of the libraries first, then the test drops its own handles.
    OmbrelTest::TearDown();
    if (converter_) dlclose(converter_);
    if (controller_) dlclose(controller_);
  }
  // The sizes offered to the converter since the last reset, one for each write, in order.
  std::vector<int> Offers() const { return {conv_->offered, conv_->offered + conv_->writes}; }

  void* converter_ = nullptr;
  void* controller_ = nullptr;
  VL12SimConverter* conv_ = nullptr;
  VL12SimController* ctrl_ = nullptr;
};

// The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST_F(OmbrelTest, OpenFailsWithBothLibrariesUnloaded) {
  struct Case {
    const char* version;  // null: the converter lacks IsFinished
  } cases[] = {{"V1410"}, {"V14"}, {""}, {"v141"}, {nullptr}};
  for (const auto& c : cases) {
    if (c.version) {
      setenv("LARK_VL12_VERSION", c.version, 1);
    } else {
      // This case has to stay last, because it leaves the folder variable pointing at the other
      // converter.
      unsetenv("LARK_VL12_VERSION");
      setenv("LARK_VL12_DIR", VL12_NO_FINISH_DIR, 1);
    }
    EXPECT_FALSE(api_.Open("Cutter", false)) << (c.version ? c.version : "no IsFinished");
    // The converter is bound before the controller, so a wrong version has to undo a load that had
    // succeeded.
    EXPECT_FALSE(api_.librariesLoaded());
    EXPECT_FALSE(api_.device().isOpen());
    EXPECT_FALSE(Loaded(kConverterPath));
    EXPECT_FALSE(Loaded(kControllerPath));
    EXPECT_FALSE(Loaded(std::string(VL12_NO_FINISH_DIR) + "/libVL12Converter.so"));
  }
  setenv("LARK_VL12_DIR", (dir_ / "nowhere").c_str(), 1);
  EXPECT_FALSE(api_.Open("Cutter", false));
}

TEST_F(OmbrelTest, OpenBindsTheLibrariesAndTheDeviceAndCloseLetsGo) {
  EXPECT_FALSE(api_.Open("NoSuchQueue", false));  // no device: nothing stays loaded
  EXPECT_FALSE(api_.librariesLoaded());
  ASSERT_TRUE(api_.Open("Cutter", true));
  EXPECT_TRUE(api_.librariesLoaded());
  EXPECT_TRUE(api_.device().overlapped());
  EXPECT_EQ(api_.device().queueName(), "Cutter");
  EXPECT_STREQ(api_.GetDeviceID(), "MFG:Tarvel;MDL:VL-12;SN:V0001;");
  EXPECT_STREQ(api_.GetFirmwareVersion(), "3.04");
  EXPECT_TRUE(api_.CheckConnection());
  EXPECT_TRUE(api_.Close());
  EXPECT_FALSE(api_.librariesLoaded());
  EXPECT_FALSE(api_.device().isOpen());
  EXPECT_TRUE(api_.device().queueName().empty());
  EXPECT_FALSE(Loaded(kConverterPath));
  EXPECT_EQ(api_.GetStatus(), -1);
  EXPECT_EQ(api_.Send("x", 1, nullptr), -1);
  EXPECT_TRUE(api_.Close());
}

TEST_F(OmbrelJobTest, StatusAndWorkBoundsComeFromTheController) {
  // 0x1D is 11101 in binary, and masking it with 7 leaves 101, which is 5.
  ctrl_->status = 0x1D;
  EXPECT_EQ(api_.GetStatus(), 5);  // only the low three bits
  // The nines show that GetWorkBounds writes the two zeros itself.
  ombrel::WorkBounds b{9, 9, 9, 9};
  ASSERT_TRUE(api_.GetWorkBounds(&b));
  EXPECT_EQ(b.x0 | b.y0, 0);
  EXPECT_EQ(b.x1, 12000);
  EXPECT_EQ(b.y1, 9000);
  ctrl_->workSizeOk = 0;
  EXPECT_FALSE(api_.GetWorkBounds(&b));

  ctrl_->deviceOpen = 0;
  EXPECT_EQ(api_.GetStatus(), -1);
  EXPECT_EQ(api_.GetDeviceID(), nullptr);
  EXPECT_EQ(api_.Send("x", 1, nullptr), -1);
  ctrl_->reconnectOk = 0;
  EXPECT_FALSE(api_.CheckConnection());
  ctrl_->reconnectOk = 1;
  EXPECT_TRUE(api_.CheckConnection());
  // Each CheckConnection tries once, and the failed attempt counts too.
  EXPECT_EQ(ctrl_->reconnects, 2);
}

TEST_F(OmbrelJobTest, SendOffersThePortionsAndPumpsEveryConvertedBlock) {
  struct Case {
    int writeLimit;
    // 5000 bytes split into portions of 2048, 2048 and 904. When the converter takes at most 1000
    // at a time, a portion of 2048 is offered again as 1048 and then as 48, while 904 fits in one
    // write. A limit of 0 means no limit.
    std::vector<int> offers;
  } cases[] = {{0, {2048, 2048, 904}}, {1000, {2048, 1048, 48, 2048, 1048, 48, 904}}};
  for (const auto& c : cases) {
    reinterpret_cast<void (*)()>(dlsym(converter_, "VL12SimConverterReset"))();
    conv_->writeLimit = c.writeLimit;
    // The cutter keeps what the earlier case sent, so that part is cut off before comparing.
    const std::string before = model_.Received();
    ASSERT_TRUE(api_.BeginPrint());
    const std::string job = Pattern(5000);
    EXPECT_EQ(api_.Send(job.data(), 5000, nullptr), 5000);
    EXPECT_EQ(Offers(), c.offers);
    ASSERT_TRUE(api_.EndPrint(nullptr));
    const std::string sent = model_.Received().substr(before.size());
    // The converter adds 16 bytes before the job and 8 after it, and passes the job itself through
    // unchanged.
    ASSERT_EQ(sent.size(), 16u + 5000 + 8);
    EXPECT_EQ(sent.substr(0, 4), "VL12");
    EXPECT_EQ(sent.substr(16, 5000), job);
    EXPECT_EQ(sent.substr(5016), std::string("VL12END\0", 8));
    EXPECT_EQ(conv_->closes, 1);
  }
  for (const auto& e : model_.Log()) {
    if (e.kind == 'W') {
      EXPECT_LE(e.length, 2048u);
    }
  }
}

TEST_F(OmbrelJobTest, EndPrintWithoutAJobTouchesNoConverter) {
  EXPECT_TRUE(api_.EndPrint(nullptr));
  EXPECT_EQ(conv_->opens + conv_->flushes + conv_->closes + conv_->writes, 0);

  // BeginPrint calls GetStatus first, which is how the media value and work size reach the
  // converter's open. The second BeginPrint finds the job running and opens nothing.
  ctrl_->media = 3;
  ASSERT_TRUE(api_.BeginPrint());
  ASSERT_TRUE(api_.BeginPrint());
  EXPECT_EQ(conv_->opens, 1);
  EXPECT_EQ(conv_->openMedia, 3);
  EXPECT_EQ(conv_->openWidth, 12000);
  EXPECT_EQ(conv_->openHeight, 9000);
}

TEST_F(OmbrelJobTest, CloseInTheMiddleOfAJobFlushesIt) {
  ASSERT_TRUE(api_.BeginPrint());
  ASSERT_EQ(api_.Send("0123456789", 10, nullptr), 10);
  EXPECT_TRUE(api_.Close());
  // The counters can still be read after Close because the test's own handle keeps the converter
  // loaded.
  EXPECT_EQ(conv_->flushes, 1);
  EXPECT_EQ(conv_->closes, 1);
  EXPECT_FALSE(api_.jobRunning());
  const std::string sent = model_.Received();
  // The last 18 bytes are the 10 of the job and the converter's 8-byte ending.
  EXPECT_EQ(sent.substr(sent.size() - 18), std::string("0123456789VL12END\0", 18));
}

TEST_F(OmbrelJobTest, AStuckConverterFailsInsteadOfHanging) {
  ASSERT_TRUE(api_.BeginPrint());
  // Set after BeginPrint, so the job opens normally and only Send and EndPrint meet the stall.
  setenv("LARK_VL12_STUCK", "1", 1);
  EXPECT_EQ(api_.Send("abc", 3, nullptr), -1);
  EXPECT_FALSE(api_.EndPrint(nullptr));
  EXPECT_FALSE(api_.jobRunning());  // the job ended all the same
  EXPECT_EQ(conv_->closes, 1);
  unsetenv("LARK_VL12_STUCK");
  EXPECT_TRUE(api_.BeginPrint());  // and a new one can start
}

TEST_F(OmbrelJobTest, PendingWritesOnAnOverlappedDeviceCountAsDone) {
  // Open closes the device that SetUp opened and opens it again, this time overlapped.
  ASSERT_TRUE(api_.Open("Cutter", true));
  ASSERT_TRUE(api_.BeginPrint());
  win32::OVERLAPPED ov{};
  const std::string job = Pattern(3000);
  EXPECT_EQ(api_.Send(job.data(), 3000, &ov), 3000);
  EXPECT_TRUE(api_.EndPrint(&ov));
  EXPECT_EQ(model_.Received().substr(16, 3000), job);
}

TEST_F(OmbrelJobTest, AFailedDeviceWriteFailsTheSend) {
  ASSERT_TRUE(api_.BeginPrint());
  // The converter still works here; the failing device write makes Drain return -1, which Send
  // passes on.
  emulator_.DisconnectAfter(0);
  EXPECT_EQ(api_.Send("abc", 3, nullptr), -1);
}

TEST(OmbrelLibrary, ExportsExactlyItsNames) {
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  // Comparing whole sets also catches a symbol exported by accident.
  EXPECT_EQ(device_library_tests::DefinedExports(OMBREL_LIBRARY),
            (std::set<std::string>{"GetAPIVersion", "Open", "Close", "CheckConnection",
                                   "GetDeviceID", "GetFirmwareVersion", "GetWorkBounds",
                                   "GetStatus", "Send", "BeginPrint", "EndPrint", "OmbrelAPI"}));
}

// Loaded as a host loads it, the library finds the maker's libraries beside itself.
TEST_F(OmbrelTest, TheDeliverableFindsTheControllerBesideItself) {
  unsetenv("LARK_VL12_DIR");
  void* lib = dlopen(OMBREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_STREQ(reinterpret_cast<const char* (*)()>(dlsym(lib, "GetAPIVersion"))(), "V101");
  void* api = reinterpret_cast<void* (*)()>(dlsym(lib, "OmbrelAPI"))();
  auto open = reinterpret_cast<uint8_t (*)(const char*, int)>(dlsym(lib, "Open"));
  ASSERT_TRUE(api && open);
  using device_library_tests::CallSlot;
  // Slots count from 0 in the order IOmbrel declares its methods, so reordering them there breaks
  // these numbers.
  EXPECT_EQ(CallSlot<int>(api, 6), -1);  // GetStatus before Open
  EXPECT_EQ(open("Cutter", 0), 1);
  EXPECT_STREQ(CallSlot<const char*>(api, 4), "3.04");  // GetFirmwareVersion
  EXPECT_EQ(CallSlot<uint8_t>(api, 9, static_cast<win32::OVERLAPPED*>(nullptr)), 1);  // EndPrint
  EXPECT_EQ(CallSlot<uint8_t>(api, 1), 1);                                            // Close
  dlclose(lib);
}

}  // namespace
