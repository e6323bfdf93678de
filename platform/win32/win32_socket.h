// Windows Sockets over POSIX sockets: the socket library's start and stop, the
// socket error of the calling thread, and the blocking and time-out switches.
// Sockets are plain POSIX descriptors (-1 is the invalid socket).
#pragma once

#include <cstdint>

#include "platform/win32/win32_error.h"

namespace win32 {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
};

// Only major version 2 is offered; starts nest and each needs its cleanup.
int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
bool WSAStarted();

// The thread's socket error (kept with the thread's last error).
int WSAGetLastError();
void WSASetLastError(int error);
// Sets the thread's socket error from errno and returns it.
int WSASetLastErrorFromErrno(int error);

bool SetSocketBlocking(SOCKET socket, bool blocking);
// Receive and send time-outs in milliseconds (0: wait without end).
bool SetSocketTimeouts(SOCKET socket, uint32_t milliseconds);

}  // namespace win32
