// sorvex-convert's malloc, calloc, realloc and free: the C library's, with freed pictures handed
// to the block keeper and the next picture taken from it. Sanitizer builds bring their own
// allocator and keep it.
#include "tools/heap_keeper.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_KEEPER_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_KEEPER_OFF 1
#endif

#ifndef HEAP_KEEPER_OFF

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

using heapkeeper::BlockKeeper;
using heapkeeper::kOwnMapping;

constinit BlockKeeper keeper{{__libc_free, __libc_realloc}};
constinit std::atomic_flag busy = ATOMIC_FLAG_INIT;

class Lock {
 public:
  Lock() {
    while (busy.test_and_set(std::memory_order_acquire)) sched_yield();
  }
  ~Lock() { busy.clear(std::memory_order_release); }
};

// The heap's extent, counted from an address of its own: only differences matter.
size_t HeapBytes() { return reinterpret_cast<size_t>(sbrk(0)); }

void Watch() {
  const size_t heap = HeapBytes();
  if (!keeper.NeedsWatch(heap)) return;
  Lock lock;
  keeper.Watch(heap);
}

// Requests this much smaller than a mapping of their own never get one.
constexpr size_t kSurelyHeap = kOwnMapping - 4096;

void* Allocated(void* block, size_t asked) {
  if (block && asked >= kSurelyHeap) {
    const size_t size = malloc_usable_size(block);
    if (size >= kOwnMapping) {
      Lock lock;
      keeper.Allocated(size);
    }
  }
  Watch();
  return block;
}

void* TakeKept(size_t size) {
  if (size < kOwnMapping) return nullptr;
  {
    Lock lock;
    if (void* block = keeper.Take(size)) return block;
  }
  // A new mapping raises the process's resident peak: the free pages inside the heap go back
  // first, so that the peak holds the picture and not also the holes earlier ones left.
  malloc_trim(0);
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* block = TakeKept(size);
  return Allocated(block ? block : __libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return __libc_calloc(count, size);
  if (void* block = TakeKept(bytes)) {
    std::memset(block, 0, bytes);
    return Allocated(block, bytes);
  }
  return Allocated(__libc_calloc(count, size), bytes);
}

void* realloc(void* block, size_t size) {
  const size_t old = block ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (old >= kOwnMapping && (moved || size == 0)) {
    Lock lock;
    keeper.Released(old);
  }
  return Allocated(moved, size);
}

void free(void* block) {
  if (!block) return;
  const size_t size = malloc_usable_size(block);
  if (size >= kOwnMapping) {
    Lock lock;
    if (keeper.Freed(block, size, HeapBytes())) return;
  }
  __libc_free(block);
}

}  // extern "C"

#endif  // HEAP_KEEPER_OFF
