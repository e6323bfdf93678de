/*
 * Puts the Windows socket calls' start count, error codes and switches on top of POSIX. The start
 * count is one atomic shared by the process, while errors go through the thread's last error, so
 * any later SetLastError replaces them.
 */
#include "platform/win32/win32_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

namespace win32 {

namespace {
std::atomic<int> gStarts{0};
}  // namespace

int WSAStartup(uint16_t version, WSADATA* data) {
  // The major version is the low byte: 0x0202 and 0x0102 pass, 0x0101 does not.
  if ((version & 0xFF) != 2) return WSAVERNOTSUPPORTED;
  if (data) *data = WSADATA{0x0202, 0x0202};
  ++gStarts;
  return 0;
}

int WSACleanup() {
  int n = gStarts.load();
  // A plain decrement could take the count below zero when two cleanups race; a failed exchange
  // reloads n and tests it again.
  while (n > 0 && !gStarts.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return -1;
  }
  return 0;
}

bool WSAStarted() { return gStarts.load() > 0; }

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

int WSASetLastErrorFromErrno(int error) {
  int code;
  switch (error) {
    case EWOULDBLOCK:
      code = WSAEWOULDBLOCK;
      break;
    case EINPROGRESS:
      code = WSAEINPROGRESS;
      break;
    case ENOTSOCK:
    case EBADF:
      code = WSAENOTSOCK;
      break;
    case ECONNRESET:
    case EPIPE:
      code = WSAECONNRESET;
      break;
    case ETIMEDOUT:
      code = WSAETIMEDOUT;
      break;
    case ECONNREFUSED:
      code = WSAECONNREFUSED;
      break;
    case EHOSTUNREACH:
    case ENETUNREACH:
      code = WSAEHOSTUNREACH;
      break;
    default:
      // Other errno values are kept recognisable by an offset: 13 becomes 10013.
      code = 10000 + error;
  }
  WSASetLastError(code);
  return code;
}

bool SetSocketBlocking(SOCKET socket, bool blocking) {
  int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(socket, F_SETFL, flags) == 0;
}

bool SetSocketTimeouts(SOCKET socket, uint32_t milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  // 1500 ms gives 1 s and 500000 us; tv_usec must stay below one million.
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace win32
