/*
 * Loads the simulated VL-12 libraries with dlopen and drives them through entry points looked up
 * by name, so the exported names and the slot layout are tested along with the answers. The
 * controller test and the pass-through test reset the simulator's state before using it, because
 * that state lives as long as the loaded library. Environment switches are read on each call, so a
 * test can set one midway and has to unset it before it ends.
 */
#include "platform/vl12/vl12_simulation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/vl12/vl12_controller.h"

namespace {

// Owns one dlopen handle. Pointers from Get must not be used once the Library leaves scope, since
// dlclose may unload the code behind them.
class Library {
 public:
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
  // common names such as Open and Read out of the lookups of other libraries.
  explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  template <class F>
  F Get(const char* name) const {
    return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

TEST(VL12Controller, SlotsSitWhereTheDeviceLibraryCallsThem) {
  Library lib(VL12_CONTROLLER);
  ASSERT_TRUE(lib);
  auto state = lib.Get<VL12SimController* (*)()>("VL12SimControllerState")();
  lib.Get<void (*)()>("VL12SimControllerReset")();
  state->media = 31;
  state->status = 0x1D;
  void* object = lib.Get<vl12::ControllerApiFn>("VL12ControllerAPI")();
  ASSERT_NE(object, nullptr);
  // Called through raw slot numbers, independent of the header's declaration.
  void** table = *static_cast<void***>(object);
  // The object begins with its table pointer and this travels as a plain first argument, so a slot
  // can be called as a free function.
  EXPECT_TRUE(reinterpret_cast<bool (*)(void*)>(table[0])(object));
  EXPECT_TRUE(reinterpret_cast<bool (*)(void*)>(table[4])(object));
  EXPECT_EQ(reinterpret_cast<int (*)(void*)>(table[10])(object), 0x1D);
  EXPECT_EQ(reinterpret_cast<int (*)(void*)>(table[80])(object), 31);
  int32_t size[2] = {};
  EXPECT_TRUE(reinterpret_cast<bool (*)(void*, int32_t*)>(table[82])(object, size));
  EXPECT_EQ(size[0], 12000);
  EXPECT_EQ(size[1], 9000);
  char text[8];
  EXPECT_NE(reinterpret_cast<int (*)(void*, char*, int)>(table[8])(object, text, 8), 0);
  EXPECT_STREQ(text, "3.04");
  EXPECT_EQ(reinterpret_cast<int (*)(void*, char*, int)>(table[9])(object, text, 8),
            0);  // too long
  reinterpret_cast<void (*)(void*)>(table[7])(object);
  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(state->releases, 1);

  auto version = lib.Get<vl12::GetAPIVersionFn>("GetAPIVersion");
  EXPECT_STREQ(version(), "V141");
  setenv("LARK_VL12_VERSION", "V1410", 1);
  EXPECT_STREQ(version(), "V1410");
  unsetenv("LARK_VL12_VERSION");
}

TEST(VL12Converter, PassesTheJobThroughBetweenHeaderAndTrailer) {
  Library lib(VL12_CONVERTER);
  ASSERT_TRUE(lib);
  lib.Get<void (*)()>("VL12SimConverterReset")();
  auto open = lib.Get<vl12::ConverterOpenFn>("Open");
  auto write = lib.Get<vl12::ConverterWriteFn>("Write");
  auto read = lib.Get<vl12::ConverterReadFn>("Read");
  auto flush = lib.Get<vl12::ConverterFlushFn>("Flush");
  auto finished = lib.Get<vl12::ConverterIsFinishedFn>("IsFinished");
  auto close = lib.Get<vl12::ConverterCloseFn>("Close");
  ASSERT_TRUE(open && write && read && flush && finished && close);

  EXPECT_EQ(write("x", 1), -1);  // no job
  ASSERT_EQ(open(7, 100, 200), 1);
  EXPECT_EQ(write("hello", 5), 5);
  flush();
  std::string out;
  char buf[6];
  // The 29 queued bytes leave in reads of 6, 6, 6, 6 and 5; the next read gives 0 and ends the
  // loop.
  for (int n; (n = read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(finished());
  ASSERT_EQ(out.size(), 16u + 5 + 8);
  EXPECT_EQ(out.substr(0, 8), std::string("VL12\x07\x00\x00\x00", 8));
  EXPECT_EQ(out.substr(16, 5), "hello");
  // The length is given because the trailer's eighth byte is a NUL, which a plain C string would
  // drop.
  EXPECT_EQ(out.substr(21), std::string("VL12END\0", 8));
  close();

  setenv("LARK_VL12_STUCK", "1", 1);
  open(0, 0, 0);
  EXPECT_EQ(write("abc", 3), 0);
  flush();
  // Open queued its header even while stuck, so the 0 comes from the switch and not from an empty
  // queue.
  EXPECT_EQ(read(buf, sizeof buf), 0);
  EXPECT_FALSE(finished());
  unsetenv("LARK_VL12_STUCK");
  close();
}

TEST(VL12Converter, TheVariantLacksOnlyIsFinished) {
  Library lib(VL12_CONVERTER_NO_FINISH);
  ASSERT_TRUE(lib);
  // Finding Flush shows that the null for IsFinished means a missing export, not a failed load.
  EXPECT_NE(lib.Get<void*>("Flush"), nullptr);
  EXPECT_EQ(lib.Get<void*>("IsFinished"), nullptr);
}

}  // namespace
