/*
 * Runs a small stream server for tests. A listen call binds the socket and starts one accepting
 * thread, which gives each connection a worker that runs the handler. Open descriptors are listed
 * under the mutex, and a worker removes and closes its own when the handler returns. Stop ends the
 * accepting thread first, so no worker can appear while it wakes and joins the others.
 */
#include "devices/testing/socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devices_testing {

bool SocketServer::ListenUnix(const std::string& path, Handler handler) {
  sockaddr_un addr{};
  // The terminator must fit as well, so a path exactly as long as the field is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  // Binding fails on a path that already exists, hence the unlink before it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  // Stored only after a successful bind, so Stop never removes a file for a listen that failed.
  unixPath_ = path;
  return Start(fd, std::move(handler));
}

bool SocketServer::ListenLoopback(uint16_t port, Handler handler) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // Lets a fixed port be bound again while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  // getsockname has replaced the requested port in addr, so a request for 0 now yields the port
  // the system chose.
  port_ = ntohs(addr.sin_port);
  return Start(fd, std::move(handler));
}

bool SocketServer::Start(int fd, Handler handler) {
  // Set before the thread starts, which reads both members without a lock.
  listen_ = fd;
  handler_ = std::move(handler);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void SocketServer::AcceptLoop() {
  while (!stopping_) {
    pollfd pfd{listen_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_; a plain blocking accept would hold up the
    // join in Stop.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_) {
      ::close(c);
      break;
    }
    // Numbering starts at 1.
    int client = ++accepted_;
    open_.push_back(c);
    workers_.emplace_back([this, c, client] {
      handler_(c, client);
      std::lock_guard<std::mutex> g(mutex_);
      // Closed here unless Stop already shut it down.
      auto it = std::find(open_.begin(), open_.end(), c);
      // Erasing and closing under one lock keeps Stop from shutting down a descriptor number that
      // has since been reused.
      if (it != open_.end()) {
        open_.erase(it);
        ::close(c);
      }
    });
  }
}

void SocketServer::Stop() {
  if (listen_ < 0) return;
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Wakes handlers blocked in recv or send, which could otherwise keep the joins waiting for the
    // peer.
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    // Joined outside the lock, since a worker needs the mutex to finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  for (int c : open_) ::close(c);
  open_.clear();
  ::close(listen_);
  listen_ = -1;
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

bool SocketServer::ReadAll(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // End of stream counts as failure even if part of the data has arrived.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool SocketServer::WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace devices_testing
