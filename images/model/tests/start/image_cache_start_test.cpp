// The library start sizes the thread's image cache: 256 MiB, 32 MiB for a memory-limited host,
// else the "ImageCache" preference in MiB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame/lifecycle/tests/outside_log.h"
#include "images/model/image_cache.h"

namespace {

// Runs three start and shutdown rounds on one thread and reads the image cache's capacity after
// each start. Each round changes one input: nothing, the memory procs, then the preferences. The
// first round also checks that the shutdown removes the cache, so a later size cannot be left over
// from an earlier round.
TEST_F(LifecycleTest, TheLibraryStartSizesTheThreadsImageCache) {
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  ASSERT_NE(ImageCacheGet(), nullptr);
  EXPECT_EQ(ImageCacheGet()->Capacity(), 268435456u);
  FrameShutdown();
  EXPECT_EQ(ImageCacheGet(), nullptr);

  SorvexMemProcs limited{};
  limited.size = sizeof limited;
  limited.alloc = [](size_t size, void*) { return std::malloc(size); };
  limited.realloc = [](void* block, size_t size, void*) { return std::realloc(block, size); };
  limited.free = [](void* block, void*) { std::free(block); };
  limited.memoryLimited = 1;
  ASSERT_EQ(FrameInitialize(&limited, nullptr, nullptr), 0u);
  EXPECT_EQ(ImageCacheGet()->Capacity(), 33554432u);
  FrameShutdown();

  SorvexPrefProcs prefs{};
  prefs.getInteger = [](const char* key, int32_t* value, void*) {
    // Any other key leaves the value as the caller set it.
    if (!std::strcmp(key, "ImageCache")) *value = 64;
  };
  SorvexPrivParams params{};
  params.prefs = &prefs;
  // The preferences go in before the start that reads them; 64 * 1048576 = 67108864.
  FramePrivInitialize(&params);
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ImageCacheGet()->Capacity(), 67108864u);
  FrameShutdown();
  FramePrivInitialize(nullptr);
}

}  // namespace
