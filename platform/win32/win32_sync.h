// Waiting on events, mutexes and semaphores (see win32_named.h for making them).
#pragma once

#include "platform/win32/win32_error.h"

namespace win32 {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;  // a mutex whose owner ended while holding it; now ours
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0 when the object was signalled (and, for an auto-reset event, a
// semaphore or a mutex, taken), WAIT_ABANDONED for an abandoned mutex, WAIT_TIMEOUT,
// or WAIT_FAILED with the last error set (6 for a bad handle).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until any one of the handles is signalled and returns WAIT_OBJECT_0 + its
// index (the lowest index wins when several are). Events and semaphores only;
// waiting for all of them is not supported (WAIT_FAILED, last error 87).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

}  // namespace win32
