// Named kernel objects shared between processes: events (auto and manual reset),
// mutexes, semaphores and paging-file-backed file mappings.
//
// Names meet across all processes of the user. "Local\" is dropped from the front
// of a name; every other character is kept, so "Global\X" and "X" are different
// objects. A name may have at most 260 characters (longer: null, error 206). A
// null or empty name makes a private, unnamed object.
//
// Create* returns the existing object when the name exists, with last error 183
// (its size, counts and state are kept); otherwise last error is 0. A name that
// exists as another kind of object fails with 6. Open* fails with 2 when no
// object has the name. An object disappears when its last handle or view in any
// process is closed, or when the processes holding it have ended.
#pragma once

#include <string>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_sync.h"

namespace win32 {

struct SECURITY_ATTRIBUTES;  // accepted and ignored: objects are private to the user

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_COMMIT = 0x8000000;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    const char* name);
HANDLE OpenEventA(DWORD access, BOOL inherit, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex is owned by a thread and may be taken again by its owner (counted).
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initial_owner, const char* name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
// Fails with 288 when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* attributes, LONG initial_count, LONG maximum_count,
                        const char* name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, const char* name);
// Fails with 87 for a count below 1 and with 298 when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous_count);

// Only paging-file-backed mappings (file == INVALID_HANDLE_VALUE); a new mapping is
// zero-filled. A size of 0 fails with 87.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                          DWORD size_high, DWORD size_low, const char* name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name);
// bytes 0 maps from the offset to the end. The offset must be a multiple of 65536.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    SIZE_T bytes);
BOOL UnmapViewOfFile(const void* base);
// Size in bytes of the view starting at base; 0 (last error 487) if base is no view.
SIZE_T GetViewSize(const void* base);

// Closes a handle of any object made here.
BOOL CloseHandle(HANDLE handle);

// The folder that holds the named objects of this user (created 0700 when missing):
// $LARK_WIN32_OBJECTS, else $XDG_RUNTIME_DIR/lark-win32, else /dev/shm/lark-win32-<uid>.
// Empty when no safe folder can be made.
std::string NamedObjectFolder();

// Removes objects whose holders have all ended (done once per process on first use).
void SweepNamedObjects();

}  // namespace win32
