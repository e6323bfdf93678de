/*
 * Carries control commands and raw data as checksummed frames, and job files as a plain byte
 * stream on a second connection. Open only proves that the host answers: it connects, closes again
 * and sets connected_. The working control connection is made by the first Lock level and closed
 * by the last Unlock, so what runs in between shares one connection. Vendor calls pass through
 * Control, ControlExchange and Transact and lock per attempt, while Write and Read lock through
 * EnsureLocked. After a failed transfer the connection is dropped, and later frames under the same
 * lock fail until Reconnect or a fresh Lock.
 */
#include "devices/channels/tcp_channel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace devices {

namespace {

// Zero selects the built-in ports, 9500 for control and 9100 for data.
std::atomic<uint16_t> gControlPort{0}, gDataPort{0};

uint16_t ControlPort() {
  uint16_t p = gControlPort;
  return p ? p : TcpChannel::kControlPort;
}
uint16_t DataPort() {
  uint16_t p = gDataPort;
  return p ? p : TcpChannel::kDataPort;
}

// send may take fewer bytes than offered, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into an error return instead of a SIGPIPE that would end the
// process.
bool SendAll(win32::SOCKET s, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n) {
    ssize_t k = ::send(s, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      win32::WSASetLastErrorFromErrno(k < 0 ? errno : ECONNRESET);
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The mutex shared by the TCP channels is created under this name too, so channels built with a
// different string would no longer exclude each other.
constexpr const char* kDeviceName = "KIPO";

}  // namespace

// The checksum is the complement of the sum of the bytes before it, which brings the whole frame
// to 0xFF. A payload of 01 gives 03 00 01 01, sum 05, checksum FA.
std::string TcpFrameOf(const std::string& payload) {
  std::string f;
  f += '\x03';
  f += static_cast<char>(payload.size() >> 8);
  f += static_cast<char>(payload.size());
  f += payload;
  uint8_t sum = 0;
  for (char c : f) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  f += static_cast<char>(~sum);
  return f;
}

// The smallest frame has 4 bytes, an empty payload between header and checksum. The size is tested
// first so that the length bytes can be read.
bool TcpFrameValid(const std::string& frame) {
  if (frame.size() < 4) return false;
  size_t n = size_t(static_cast<uint8_t>(frame[1])) << 8 | static_cast<uint8_t>(frame[2]);
  if (frame.size() != n + 4) return false;
  uint8_t sum = 0;
  for (char c : frame) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum == 0xFF;
}

void TcpChannel::SetPortsForTesting(uint16_t controlPort, uint16_t dataPort) {
  gControlPort = controlPort;
  gDataPort = dataPort;
}

TcpChannel::TcpChannel(std::string host, uint32_t timeoutMs)
    : host_(std::move(host)), timeoutMs_(timeoutMs) {
  win32::WSADATA data{};
  socketLibrary_ = win32::WSAStartup(0x0002, &data) == 0;
}

TcpChannel::~TcpChannel() {
  Close();
  DropControl();
  if (socketLibrary_) win32::WSACleanup();
}

// Leaves the socket open on failure; the caller closes it. The socket is non-blocking only during
// the connect, so that select can limit the wait to timeoutMs_, and it is blocking again on
// return.
bool TcpChannel::Connect(win32::SOCKET socket, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  bool ok = false;
  if (!host_.empty() && getaddrinfo(host_.c_str(), nullptr, &hints, &found) == 0 && found) {
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    addr.sin_port = htons(port);
    freeaddrinfo(found);
    win32::SetSocketBlocking(socket, false);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket, &writable);
      FD_SET(socket, &failed);
      // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
      timeval tv{static_cast<time_t>(timeoutMs_ / 1000),
                 static_cast<suseconds_t>((timeoutMs_ % 1000) * 1000)};
      int r = ::select(socket + 1, nullptr, &writable, &failed, &tv);
      int error = 0;
      socklen_t len = sizeof error;
      // A refused connect also makes the socket writable, so SO_ERROR has to tell success from
      // failure.
      if (r > 0) getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len);
      if (r > 0 && error == 0 && FD_ISSET(socket, &writable)) {
        ok = true;
      } else {
        win32::WSASetLastErrorFromErrno(r == 0 ? ETIMEDOUT : error ? error : errno);
      }
    } else {
      win32::WSASetLastErrorFromErrno(errno);
    }
  } else {
    if (found) freeaddrinfo(found);
    win32::WSASetLastError(win32::WSAHOST_NOT_FOUND);
  }
  win32::SetSocketBlocking(socket, true);
  win32::SetSocketTimeouts(socket, timeoutMs_);
  return ok;
}

// controlCreated_ is set once a socket exists, even if the connect then fails, and is not cleared
// again. SendFile tests it.
bool TcpChannel::ConnectControl() {
  DropControl();
  control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (control_ == win32::INVALID_SOCKET) return false;
  controlCreated_ = true;
  if (Connect(control_, ControlPort())) return true;
  DropControl();
  return false;
}

// Ends the sending side first and reads until the peer closes or recv fails. Closing with unread
// bytes could reset the connection and lose data still on its way to the peer.
void TcpChannel::CloseControl() {
  if (control_ == win32::INVALID_SOCKET) return;
  if (::shutdown(control_, SHUT_WR) == 0) {
    char sink[kFrameBuffer];
    while (::recv(control_, sink, sizeof sink, 0) > 0) {
    }
  }
  DropControl();
}

void TcpChannel::DropControl() {
  if (control_ != win32::INVALID_SOCKET) ::close(control_);
  control_ = win32::INVALID_SOCKET;
}

bool TcpChannel::Open() {
  if (connected_) return true;
  if (!mutex_.exists()) mutex_.Create(kDeviceName);
  if (ConnectControl()) {
    CloseControl();
    connected_ = true;
  }
  return connected_;
}

// The window is told after each successful call, also when the channel was already connected.
bool LocalTcpChannel::Open() {
  if (!TcpChannel::Open()) return false;
  PostDeviceChange(window_);
  return true;
}

// Gives back every lock level this channel holds; the last one also closes the control connection.
bool TcpChannel::Close() {
  while (mutex_.count()) Unlock();
  connected_ = false;
  return true;
}

// Locks nest. Only the first level connects, and if that fails the level is given back, so false
// means that nothing was gained.
bool TcpChannel::Lock(uint32_t milliseconds) {
  if (!connected_ || !mutex_.Acquire(milliseconds)) return false;
  if (mutex_.count() == 1 && !ConnectControl()) {
    mutex_.Release();
    return false;
  }
  return true;
}

void TcpChannel::Unlock() {
  if (mutex_.count() == 0) return;
  // The connection is closed before the mutex is released, so the next holder does not connect
  // while this one is still open.
  if (mutex_.count() == 1) CloseControl();
  mutex_.Release();
}

// Asks the device instead of looking at connected_; it must return exactly 8 bytes.
bool TcpChannel::IsConnected() {
  uint8_t words[8];
  return VendorGet(0x0001, words, sizeof words) == 8;
}

// A new connection is made only under a held lock, since without one there would be no Unlock to
// close it.
bool TcpChannel::Reconnect() {
  if (!connected_) return false;
  if (IsConnected()) return true;
  return mutex_.count() > 0 && ConnectControl();
}

// Sends a frame and receives the reply frame, which may arrive in pieces.
bool TcpChannel::Transact(const std::string& frame, std::string* reply) {
  if (control_ == win32::INVALID_SOCKET || !SendAll(control_, frame.data(), frame.size())) {
    DropControl();
    return false;
  }
  char buf[kFrameBuffer];
  // Three bytes are enough to know the length; the total is then that length plus 4, so 00 08
  // means 12 bytes. A reply announced as longer than the buffer is cut at 1024 bytes and then
  // fails TcpFrameValid.
  size_t have = 0, want = 3;
  while (have < want) {
    ssize_t k = ::recv(control_, buf + have, sizeof buf - have, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      win32::WSASetLastErrorFromErrno(k < 0 ? errno : ECONNRESET);
      DropControl();
      return false;
    }
    have += static_cast<size_t>(k);
    if (have >= 3 && want == 3) {
      want = (size_t(static_cast<uint8_t>(buf[1])) << 8 | static_cast<uint8_t>(buf[2])) + 4;
      if (want > sizeof buf) want = sizeof buf;
    }
  }
  reply->assign(buf, have);
  return true;
}

// A get for code 0x0001 and 8 bytes sends the payload 00 00 01 01 00 08. In the reply frame byte 3
// is 0, bytes 4 and 5 repeat the code, byte 6 is the status and data starts at byte 7. The
// 1016-byte limit keeps a set frame within 1024.
TcpChannel::Outcome TcpChannel::ControlExchange(uint16_t code, bool get, const void* data,
                                                uint32_t length, void* buffer, int* received) {
  if (length > kFrameBuffer - 8) return Outcome::kFailure;
  std::string payload = {'\0', static_cast<char>(code >> 8), static_cast<char>(code),
                         get ? '\x01' : '\0'};
  if (get) {
    payload += static_cast<char>(length >> 8);
    payload += static_cast<char>(length);
  } else if (length) {
    payload.append(static_cast<const char*>(data), length);
  }
  if (!Lock(kAttemptPauseMs)) return Outcome::kFailure;
  std::string reply;
  bool sent = Transact(TcpFrameOf(payload), &reply);
  // Unlocked before the reply is judged, so a busy device can serve other channels during the
  // pause in Control, unless the caller holds an outer lock.
  Unlock();
  if (!sent || !TcpFrameValid(reply) || reply.size() < 8 || reply[3] != 0 ||
      reply.substr(4, 2) != payload.substr(1, 2))
    return Outcome::kFailure;
  if (!get && reply.size() != 8) return Outcome::kFailure;
  uint8_t status = static_cast<uint8_t>(reply[6]);
  if (status == 2) return Outcome::kBusy;
  if (status != 0) return Outcome::kFailure;
  if (!get) return Outcome::kDone;
  size_t n = reply.size() - 8;  // the data between status and checksum
  if (n == 0) return Outcome::kFailure;
  // Never more than the caller asked for.
  if (n > length) n = length;
  std::memcpy(buffer, reply.data() + 7, n);
  *received = static_cast<int>(n);
  return Outcome::kDone;
}

// Only a busy answer is retried: at most 12 attempts with 11 pauses of 100 ms. A successful set
// returns 0, so callers test for a negative result.
int TcpChannel::Control(uint16_t code, bool get, const void* data, uint32_t length, void* buffer) {
  if (!connected_) return -1;
  for (int attempt = 1;; ++attempt) {
    int received = 0;
    Outcome o = ControlExchange(code, get, data, length, buffer, &received);
    if (o == Outcome::kDone) return received;
    if (o == Outcome::kFailure || attempt == kAttempts) return -1;
    clock_->Sleep(kAttemptPauseMs);
  }
}

bool TcpChannel::VendorSet(uint16_t code, const void* data, uint32_t length) {
  if (length && !data) return false;
  return Control(code, false, data, length, nullptr) >= 0;
}

int TcpChannel::VendorGet(uint16_t code, void* buffer, uint32_t length) {
  if (length && !buffer) return -1;
  return Control(code, true, nullptr, length, buffer);
}

bool TcpChannel::EnsureLocked(bool* took) {
  *took = false;
  if (mutex_.count() > 0) return true;
  if (!Lock(kChannelLockTimeoutMs)) return false;
  *took = true;
  return true;
}

// Each piece must be acknowledged by a 5-byte frame with payload 02 before the next goes out. 2500
// bytes travel as 1019, 1019 and 462; type byte and framing fill the largest frame to exactly
// 1024. On failure, earlier pieces have already been sent.
bool TcpChannel::Write(const void* data, uint32_t length) {
  if (!connected_ || (length && !data)) return false;
  bool took = false;
  if (!EnsureLocked(&took)) return false;
  const auto* p = static_cast<const char*>(data);
  bool ok = true;
  for (uint32_t done = 0; ok && done < length;) {
    uint32_t n = length - done < kMaxWritePiece ? length - done : kMaxWritePiece;
    std::string request(1, '\x02'), reply;
    request.append(p + done, n);
    ok = Transact(TcpFrameOf(request), &reply) && reply.size() == 5 && TcpFrameValid(reply) &&
         reply[3] == 2;
    done += n;
  }
  if (took) Unlock();
  return ok;
}

// Sends the one-byte request 01. The reply has 5 bytes around its data, so a 5-byte reply returns
// 0. Data beyond capacity is discarded.
int TcpChannel::Read(void* buffer, uint32_t capacity) {
  if (!connected_ || (capacity && !buffer)) return -1;
  bool took = false;
  if (!EnsureLocked(&took)) return -1;
  std::string reply;
  bool ok = Transact(TcpFrameOf(std::string(1, '\x01')), &reply) && reply.size() > 4 &&
            TcpFrameValid(reply) && reply[3] == 1;
  if (took) Unlock();
  if (!ok) return -1;
  size_t n = reply.size() - 5;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(buffer, reply.data() + 4, n);
  return static_cast<int>(n);
}

// Works without the lock and sends from the stream's current position. Closing the socket marks
// the end of the job; no answer is awaited, so true means only that the bytes were handed to the
// socket.
bool TcpChannel::SendFile(ChannelFile& file, const char*) {
  if (!controlCreated_ || !file.stream) return false;
  win32::SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == win32::INVALID_SOCKET) return false;
  bool ok = Connect(s, DataPort());
  std::vector<char> piece(32768);
  while (ok) {
    size_t n = std::fread(piece.data(), 1, piece.size(), file.stream);
    if (n == 0) break;
    ok = SendAll(s, piece.data(), n);
  }
  if (std::ferror(file.stream)) ok = false;  // a read error is not the end of the file
  ::close(s);
  return ok;
}

const char* TcpChannel::GetDeviceName() { return kDeviceName; }

}  // namespace devices
