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

#include <atomic>
#include <cstring>

extern "C" {
// The C library's record of the heap's end, which sbrk(0) returns: read at every allocation, and
// the call cost more than the rest of the watch.
extern void* __curbrk;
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
size_t HeapBytes() { return reinterpret_cast<size_t>(__curbrk); }

// No block whose chunk (the C library's size word before it, flag bits aside) is smaller than a
// mapping of its own can be one: most frees need not ask the library for the usable size.
bool SurelySmall(const void* block) {
  size_t word;
  std::memcpy(&word, static_cast<const char*>(block) - sizeof word, sizeof word);
  return (word & ~size_t{7}) < kOwnMapping;
}

// The heap's end when the keeper last had nothing to do for it; 0 once the keeper's counts have
// changed since. Most allocations leave the heap's end where it was.
std::atomic<size_t> idleAt{0};

void Watch() {
  const size_t heap = HeapBytes();
  if (heap == idleAt.load(std::memory_order_relaxed)) return;
  if (!keeper.NeedsWatch(heap)) {
    idleAt.store(heap, std::memory_order_relaxed);
    return;
  }
  Lock lock;
  keeper.Watch(heap);
  idleAt.store(0, std::memory_order_relaxed);
}

// Under the lock, after the keeper's counts changed.
void Changed() { idleAt.store(0, std::memory_order_relaxed); }

// Requests this much smaller than a mapping of their own never get one.
constexpr size_t kSurelyHeap = kOwnMapping - 4096;

void* Allocated(void* block, size_t asked) {
  if (block && asked >= kSurelyHeap) {
    const size_t size = malloc_usable_size(block);
    if (size >= kOwnMapping) {
      Lock lock;
      keeper.Allocated(size);
      Changed();
    }
  }
  Watch();
  return block;
}

void* TakeKept(size_t size) {
  if (size < kOwnMapping) return nullptr;
  {
    Lock lock;
    void* block = keeper.Take(size);
    Changed();
    if (block) return block;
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
  const size_t old = block && !SurelySmall(block) ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (old >= kOwnMapping && (moved || size == 0)) {
    Lock lock;
    keeper.Released(old);
    Changed();
  }
  return Allocated(moved, size);
}

void free(void* block) {
  if (!block) return;
  if (SurelySmall(block)) {
    __libc_free(block);
    return;
  }
  const size_t size = malloc_usable_size(block);
  if (size >= kOwnMapping) {
    Lock lock;
    const bool kept = keeper.Freed(block, size, HeapBytes());
    Changed();
    if (kept) return;
  }
  __libc_free(block);
}

}  // extern "C"

#endif  // HEAP_KEEPER_OFF
