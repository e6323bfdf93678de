// The binder stand-in started and bound with the font engine registered in it, host fonts taken
// from a temporary folder of fixtures, data stores over bytes, and the facts python3-fonttools
// reads from the same files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/fontengine/kv_client.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

namespace kernova_test {

namespace fs = std::filesystem;

// Runs a command; its standard output, or nothing when it failed.
inline bool Run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out) *out = text;
  return status == 0;
}

inline bool HaveFontTools() { return Run("/usr/bin/python3 -c 'import fontTools' 2>/dev/null"); }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using kernova_store::NewStore;
using kernova_store::ReleaseStore;

template <class Proc>
Proc Dict(uint32_t slot) {
  return TesselSlot<Proc>(GetKVFontDictProcs(), slot);
}

// A font set over the host's fonts and one folder of its own; an empty set when the folder cannot
// be added.
inline CKVFontSet SetWithFolder(const std::string& folder) {
  CKVFontSet set = KVFontSetNew(1);
  const char* paths[1] = {folder.c_str()};
  TesselErr error = TesselSlot<KVFontSetAddDirectoriesProc>(
      GetKVFontSetProcs(), KVFontSetSlot::AddDirectories)(set.Get(), 1, paths, nullptr, 1, 0);
  EXPECT_EQ(error, nullptr) << folder;
  if (!error) return set;
  TesselErrorRelease(error);
  return CKVFontSet();
}

// XDG_CACHE_HOME as the test found it, to put back when it ends.
class SavedCacheHome {
 public:
  SavedCacheHome() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_ = cache;
  }
  void Restore() const {
    if (saved_)
      setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }

 private:
  std::optional<std::string> saved_;
};

// The fixture folder: the Debian font files the tests read, linked into a temporary folder.
inline const std::string& FixtureFolder() {
  // Kept past static destruction: the exit handler removes the folder.
  static const std::string* folder = new std::string([] {
    fs::path dir = fs::temp_directory_path() / ("kernova-fixtures-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const char* const files[] = {
        "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
        "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
        "/usr/share/fonts/type1/urw-base35/D050000L.t1",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};
    for (const char* f : files) {
      std::error_code ec;
      if (fs::exists(f)) fs::create_symlink(f, dir / fs::path(f).filename(), ec);
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(FixtureFolder(), ec);
    });
    return dir.string();
  }());
  return *folder;
}

// The glyph of a code under an encoding.
inline int32_t GlyphOf(KVObject font, KVObject encoding, uint32_t code) {
  auto procs = GetKVFontInstanceProcs();
  KVObject instance = nullptr;
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(
      TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
          &instance, font, matrix, encoding, nullptr),
      nullptr);
  int32_t glyph = -1;
  EXPECT_EQ(TesselSlot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID)(
                instance, code, &glyph),
            nullptr);
  CKVObjectRef{instance, true};
  return glyph;
}

// Collects what the engine writes to a stream.
class Collector : public Tessel_NT_MT::TesselClientSimpleStream {
 public:
  explicit Collector(std::string* out) : out_(out) {}
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void*, int32_t) override {
    if (outCount) *outCount = 0;
    return {};
  }
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override {
    out_->append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return {};
  }

 private:
  std::string* out_;
};

class EngineTest : public ::testing::Test {
 protected:
  // Host fonts come from the fixture folder, made once per test program.
  static void SetUpTestSuite() { setenv("LARK_FONT_DIRS", Fixtures().c_str(), 1); }

  void SetUp() override {
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(KernovaStart(g, 240, 0, 0), 1);
    ASSERT_TRUE(TesselBindStart(g));
  }
  void TearDown() override {
    TakeError();
    KernovaStop();
    EXPECT_EQ(KernovaTestLive(), 0) << KernovaTestAudit();
    KernovaTestClearHooks();
    StopBinderForTest();
    EXPECT_TRUE(TesselAuditEmpty());
  }
  static bool TakeError() {
    TesselErr error = TesselTakePendingError();
    TesselErrorRelease(error);
    return error != nullptr;
  }

  static const std::string& Fixtures() { return FixtureFolder(); }
  static std::string Fixture(const char* name) { return Fixtures() + "/" + name; }

  ThreadEnv env_{true};
};

}  // namespace kernova_test
