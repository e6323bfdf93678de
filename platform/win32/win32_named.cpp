// Handles and views of named objects, and the calls that make and open them.
#include "platform/win32/win32_named.h"

#include <sys/mman.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/win32_named_private.h"

namespace win32 {

namespace detail {

namespace {

// The reference to the backing keeps the object alive while a view exists, even after its mapping
// handle is closed. The size is kept because munmap needs the length and the caller passes only an
// address.
struct View {
  std::shared_ptr<Backing> backing;
  std::size_t size = 0;
};

// Guards the handle counter, both tables and the retired list below.
std::mutex g_table_mutex;
// Advanced by 4 before use, so the first handle is 0x104; null is left to mean failure.
std::uintptr_t g_next_handle = 0x100;
std::unordered_map<std::uintptr_t, std::shared_ptr<Backing>> g_handles;
// Keyed by the exact start address of the view; a pointer into its middle is not found.
std::map<std::uintptr_t, View> g_views;
// Mutexes closed while a thread here still owned them: unmapping the mutex would
// leave that thread's robust-mutex list pointing at freed memory.
std::vector<std::shared_ptr<Backing>> g_retired;

}  // namespace

HANDLE AddHandle(std::shared_ptr<Backing> backing) {
  return NoThrow(HANDLE{nullptr}, [&] {
    std::lock_guard<std::mutex> guard(g_table_mutex);
    // Values are never reused, so a stale handle cannot reach a newer object.
    g_next_handle += 4;
    g_handles.emplace(g_next_handle, std::move(backing));
    return reinterpret_cast<HANDLE>(g_next_handle);
  });
}

// Returns a shared reference, so the object outlives the table lock and stays usable even if
// another thread closes the handle meanwhile.
std::shared_ptr<Backing> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// A live handle of the wrong kind fails with the same error as an unknown handle.
std::shared_ptr<Backing> LookupHandle(HANDLE handle, ObjectKind kind) {
  auto b = LookupHandle(handle);
  if (b && b->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return b;
}

}  // namespace detail

using detail::ObjectKind;
using detail::ObjectParams;

namespace {

// The last error is set after the handle is stored, so a successful create overwrites whatever
// earlier calls left there.
HANDLE Finish(std::shared_ptr<detail::Backing> b, bool existed) {
  if (!b) return nullptr;
  HANDLE h = detail::AddHandle(std::move(b));
  if (!h) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Creates the named object, or joins the one that exists (last error 183).
HANDLE CreateKind(const char* name, const ObjectParams& params) {
  bool existed = false;
  auto b = detail::CreateObject(name, params, &existed);
  return Finish(std::move(b), existed);
}

HANDLE OpenKind(const char* name, ObjectKind kind) {
  auto b = detail::OpenObject(name, kind);
  if (!b) return nullptr;
  return detail::AddHandle(std::move(b));
}

}  // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, const char* name) {
  ObjectParams p;
  p.kind = ObjectKind::kEvent;
  p.manual_reset = manual_reset != 0;
  p.initial_state = initial_state != 0;
  return CreateKind(name, p);
}

HANDLE OpenEventA(DWORD, BOOL, const char* name) { return OpenKind(name, ObjectKind::kEvent); }

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initial_owner, const char* name) {
  ObjectParams p;
  p.kind = ObjectKind::kMutex;
  bool existed = false;
  auto b = detail::CreateObject(name, p, &existed);
  // Passes a copy, not a move, because the backing is still needed below to take the lock.
  HANDLE h = Finish(b, existed);
  // Taken only once the handle exists, so a failure cannot leave it owned.
  if (h && initial_owner && !existed) {
    pthread_mutex_lock(&b->header->mutex);
    // CloseHandle reads this count to decide whether the backing must be retired.
    ++b->owned;
  }
  return h;
}

HANDLE OpenMutexA(DWORD, BOOL, const char* name) { return OpenKind(name, ObjectKind::kMutex); }

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initial_count, LONG maximum_count,
                        const char* name) {
  // Checked before the name is looked up, so bad counts fail even when the semaphore already
  // exists: initial 3 with maximum 2 gives error 87.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ObjectParams p;
  p.kind = ObjectKind::kSemaphore;
  p.initial = initial_count;
  p.maximum = maximum_count;
  return CreateKind(name, p);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, const char* name) {
  return OpenKind(name, ObjectKind::kSemaphore);
}

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD size_high,
                          DWORD size_low, const char* name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);  // only paging-file-backed mappings here
    return nullptr;
  }
  // Only SEC_COMMIT is masked off, so 0x8000004 is accepted as PAGE_READWRITE while any other
  // extra flag fails the test below.
  const DWORD access = protect & ~SEC_COMMIT;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 0
  // give 4 GiB.
  const std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
  if ((access != PAGE_READONLY && access != PAGE_READWRITE) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ObjectParams p;
  p.kind = ObjectKind::kMapping;
  p.data_size = size;
  p.protect = access;
  return CreateKind(name, p);
}

HANDLE OpenFileMappingA(DWORD, BOOL, const char* name) {
  return OpenKind(name, ObjectKind::kMapping);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    SIZE_T bytes) {
  auto b = detail::LookupHandle(mapping, ObjectKind::kMapping);
  if (!b) return nullptr;
  const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
  // The size stored with the object, which may differ from the one a joining CreateFileMappingA
  // asked for.
  const std::uint64_t size = b->header->data_size;
  if (offset % 65536 != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // FILE_MAP_ALL_ACCESS contains this bit and so maps writable; access without it maps read-only.
  const bool write = (access & FILE_MAP_WRITE) != 0;
  // The offset is tested first so that size - offset cannot wrap, and comparing with the remainder
  // avoids overflow in offset + bytes. With size 100000 and offset 65536, 34464 bytes remain: a
  // request for 40000 is denied, and 0 maps all 34464.
  if (offset >= size || bytes > size - offset || (write && b->header->protect != PAGE_READWRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::size_t length = bytes == 0 ? static_cast<std::size_t>(size - offset) : bytes;
  // The data follows the header in the backing file, hence the added kHeaderSize. The sum must
  // stay page-aligned for mmap.
  void* m = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, b->fd,
                 static_cast<off_t>(detail::kHeaderSize + offset));
  if (m == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool kept = detail::NoThrow(false, [&] {
    std::lock_guard<std::mutex> guard(detail::g_table_mutex);
    detail::g_views.emplace(reinterpret_cast<std::uintptr_t>(m), detail::View{b, length});
    return true;
  });
  // An unrecorded view could never be released through UnmapViewOfFile, so it is unmapped at once.
  if (!kept) {
    munmap(m, length);
    return nullptr;
  }
  return m;
}

BOOL UnmapViewOfFile(const void* base) {
  detail::View view;
  {
    std::lock_guard<std::mutex> guard(detail::g_table_mutex);
    auto it = detail::g_views.find(reinterpret_cast<std::uintptr_t>(base));
    if (it == detail::g_views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return 0;
    }
    view = std::move(it->second);
    // Erased before munmap: once the range is free, another thread's MapViewOfFile may receive the
    // same address, and its emplace would not replace a leftover entry.
    detail::g_views.erase(it);
  }
  munmap(const_cast<void*>(base), view.size);
  return 1;  // the backing goes when `view` does, outside the table lock
}

// Reports the length recorded at mapping time, not rounded up to whole pages.
SIZE_T GetViewSize(const void* base) {
  std::lock_guard<std::mutex> guard(detail::g_table_mutex);
  auto it = detail::g_views.find(reinterpret_cast<std::uintptr_t>(base));
  if (it == detail::g_views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  return it->second.size;
}

BOOL CloseHandle(HANDLE handle) {
  // Declared before the guard so that it is destroyed after it: if this is the last reference, the
  // backing is torn down with the table lock released.
  std::shared_ptr<detail::Backing> b;
  std::lock_guard<std::mutex> guard(detail::g_table_mutex);
  auto it = detail::g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == detail::g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  b = std::move(it->second);
  // Removes this handle only; other handles and views hold their own references to the object.
  detail::g_handles.erase(it);
  if (b->kind == ObjectKind::kMutex && b->owned.load() > 0)
    detail::NoThrow(0, [&] {
      detail::g_retired.push_back(b);
      return 0;
    });
  return 1;
}

}  // namespace win32
