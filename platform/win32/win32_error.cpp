/*
 * Keeps the last error in a thread-local variable that starts as success.
 */
#include "platform/win32/win32_error.h"

namespace win32 {

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

}  // namespace win32
