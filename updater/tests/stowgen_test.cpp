#include "updater/stowgen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/win32_debug.h"
#include "platform/win32/win32_registry.h"
#include "test_support.h"

namespace fs = std::filesystem;
using lark_testing::ReadFile;
using lark_testing::WriteFile;

namespace {

const char kDeviceSeries[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DeviceSeries strVersion=\"6.6.10.3\"/>\r\n";

// The product key with its installer key (a key's parents exist with it).
std::string InstallerKey(const std::string& path, bool company = true) {
  std::string text = "[Software\\Tarvel\\Tarvel Vantric Dual\\Installer]\n";
  if (company) text += "\"CompanyName\"=sz:Tarvel\n";
  return text + "\"InstallPath\"=sz:" + path + "\n";
}

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(log.substr(at));
      break;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class StowgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::Win32RegistrySetFolder(dir_.path().string());
    win32::SetDebugSink([this](const std::string& t) { log_ += t; });
  }
  void TearDown() override { win32::SetDebugSink(nullptr); }
  // An installation folder with the host's two folders in it.
  std::string Install(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::create_directories(p / "Vantric" / "Device");
    return p.string() + "/";
  }
  lark_testing::TempDir dir_;
  std::string log_;
};

const uint8_t kSmall[] = {1, 2, 3};
stowgen::Resource SmallResource(int id) { return {id, kSmall, sizeof kSmall}; }

TEST_F(StowgenTest, LocalMachineWinsOverCurrentUser) {
  const std::string machine = Install("machine"), user = Install("user");
  WriteFile(dir_ / "HKLM.reg", InstallerKey(machine));
  WriteFile(dir_ / "HKCU.reg", InstallerKey(user));
  stowgen::InstallerRecord r;
  ASSERT_TRUE(stowgen::ReadInstaller(&r));
  EXPECT_EQ(r.installPath, machine);
  EXPECT_EQ(r.companyName, "Tarvel");

  // Without the product key under the local machine, the current user's counts.
  WriteFile(dir_ / "HKLM.reg", "[Software\\Tarvel\\Other]\n");
  ASSERT_TRUE(stowgen::ReadInstaller(&r));
  EXPECT_EQ(r.installPath, user);
}

TEST_F(StowgenTest, InstallerReadFailsOnMissingOrNonTextValues) {
  const std::string product = "[Software\\Tarvel\\Tarvel Vantric Dual]\n";
  const std::string key = "[Software\\Tarvel\\Tarvel Vantric Dual\\Installer]\n";
  const std::string cases[] = {
      "",                                                                 // no product key
      product,                                                            // no installer key
      product + key + "\"InstallPath\"=sz:/x/\n",                         // no company name
      product + key + "\"CompanyName\"=sz:T\n\"InstallPath\"=dword:5\n",  // not text
      product + key + "\"CompanyName\"=sz:T\n\"InstallPath\"=sz:" + std::string(1100, 'p') + "\n",
  };
  for (const auto& text : cases) {
    WriteFile(dir_ / "HKLM.reg", text);
    stowgen::InstallerRecord r{"kept", "kept"};
    EXPECT_FALSE(stowgen::ReadInstaller(&r)) << text.substr(0, 80);
    EXPECT_EQ(r.installPath, "kept");
  }
}

TEST_F(StowgenTest, WithoutCompanyNameFilesGoBelowTheCurrentFolder) {
  WriteFile(dir_ / "HKLM.reg", InstallerKey("/elsewhere/", false));
  fs::create_directories(dir_ / "cwd" / "Vantric" / "Device");
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "cwd");
  stowgen::Resource resources[] = {SmallResource(129), SmallResource(133)};
  stowgen::Updater(resources).Run();
  fs::current_path(before);
  EXPECT_EQ(ReadFile(dir_ / "cwd" / "Vantric" / "Calder.dll"), "\x01\x02\x03");
  const auto lines = Lines(log_);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[01] Vantric\\Calder.dll ( 3 Bytes ) successfly updated!");
  EXPECT_EQ(lines[1], "[02] Vantric\\Kavrin.dll error: resource not found.");
  EXPECT_EQ(lines[7], "[08] Vantric\\Device\\_Stowgen ( 3 Bytes ) successfly updated!");
}

TEST_F(StowgenTest, EachFailureIsReportedAndTheRunGoesOn) {
  const std::string base = Install("inst");
  WriteFile(dir_ / "HKLM.reg", InstallerKey(base));
  fs::remove_all(dir_ / "inst" / "Vantric" / "Device");  // the device folder is missing
  stowgen::Resource resources[] = {SmallResource(129),
                                   {137, nullptr, 10},  // cannot be loaded
                                   {138, kSmall, 0},    // empty
                                   /* 168 missing */ SmallResource(169),
                                   SmallResource(171),
                                   SmallResource(172),
                                   SmallResource(133)};
  stowgen::Updater updater(resources);
  updater.Run();
  EXPECT_EQ(updater.counter(), 8);
  const std::string v = base + "Vantric\\";
  const std::vector<std::string> expected = {
      "[01] " + v + "Calder.dll ( 3 Bytes ) successfly updated!",
      "[02] " + v + "Kavrin.dll error: resource data cannot loaded.",
      "[03] " + v + "Gravlet.dll error: resource size is zero.",
      "[04] " + v + "EyeOne_iSis.dll error: resource not found.",
      "[05] " + v + "Ostrel.dll ( 3 Bytes ) successfly updated!",
      "[06] " + v + "Fennel.dll ( 3 Bytes ) successfly updated!",
      "[07] " + v + "Sequora.dll ( 3 Bytes ) successfly updated!",
      "[08] " + v + "Device\\_Stowgen error: file cannot opened.",
  };
  EXPECT_EQ(Lines(log_), expected);
  EXPECT_EQ(log_.substr(log_.size() - 2), "\r\n");
  EXPECT_TRUE(fs::exists(dir_ / "inst" / "Vantric" / "Fennel.dll"));
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "Vantric" / "Kavrin.dll"));
}

// A write that stops short deletes the partial file. The file size limit
// makes it stop; it runs in a child so the limit stays there.
TEST_F(StowgenTest, APartlyWrittenFileIsDeleted) {
  const std::string base = Install("inst");
  const std::string path = base + "Vantric\\Calder.dll";
  auto child = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    static const std::vector<uint8_t> big(1000, 7);
    const stowgen::Resource r[] = {{129, big.data(), big.size()}};
    stowgen::Updater u(r);
    const bool wrote = u.WriteResource(path, 129);
    const bool gone = !fs::exists(dir_ / "inst" / "Vantric" / "Calder.dll");
    const bool logged = log_ == "[01] error: " + path + " file io failed.\r\n";
    _exit(!wrote && gone && logged ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The program itself, with the built libraries it carries.
TEST_F(StowgenTest, ProgramWritesTheBuiltLibrariesAndTheDeviceSeriesFile) {
  const std::string machine = Install("machine"), user = Install("user");
  WriteFile(dir_ / "HKLM.reg", InstallerKey(machine));
  WriteFile(dir_ / "HKCU.reg", InstallerKey(user));
  const fs::path calder = dir_ / "machine" / "Vantric" / "Calder.dll";
  WriteFile(calder, "old");
  fs::permissions(calder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path log = dir_ / "debug.log";
  setenv("LARK_REGISTRY_DIR", dir_.path().c_str(), 1);
  setenv("LARK_DEBUG_OUTPUT", log.c_str(), 1);
  std::string out;
  const int status = lark_testing::RunProcess({STOWGEN_PROGRAM}, "", &out);
  unsetenv("LARK_DEBUG_OUTPUT");
  ASSERT_EQ(status, 0);

  const fs::path lib = STOWGEN_LIB_DIR;
  const std::pair<const char*, const char*> built[] = {{"Calder.dll", "libcalder.so"},
                                                       {"Kavrin.dll", "libkavrin.so"},
                                                       {"Ostrel.dll", "libostrel.so"},
                                                       {"Fennel.dll", "libfennel.so"},
                                                       {"Sequora.dll", "libsequora.so"}};
  for (const auto& [file, so] : built) {
    const std::string written = ReadFile(dir_ / "machine" / "Vantric" / file);
    EXPECT_FALSE(written.empty()) << file;
    EXPECT_TRUE(written == ReadFile(lib / so)) << file << " differs from " << so;
  }
  EXPECT_EQ(ReadFile(dir_ / "machine" / "Vantric" / "Device" / "_Stowgen"), kDeviceSeries);
  EXPECT_EQ(sizeof kDeviceSeries - 1, 79u);
  EXPECT_TRUE((fs::status(calder).permissions() & fs::perms::owner_write) != fs::perms::none);
  EXPECT_FALSE(fs::exists(dir_ / "user" / "Vantric" / "Calder.dll"));

  const auto lines = Lines(ReadFile(log));
  ASSERT_EQ(lines.size(), 8u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string number = std::string("[0") + std::to_string(i + 1) + "] ";
    EXPECT_EQ(lines[i].rfind(number, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" Bytes ) successfly updated!"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[0].rfind("[01] " + machine + "Vantric\\Calder.dll ( ", 0), 0u);
  EXPECT_EQ(lines[7],
            "[08] " + machine + "Vantric\\Device\\_Stowgen ( 79 Bytes ) successfly updated!");
  EXPECT_EQ(ReadFile(dir_ / "machine" / "Vantric" / "Gravlet.dll").rfind("Placeholder", 0), 0u);
}

}  // namespace
