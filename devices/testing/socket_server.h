// A listening socket that hands each accepted connection to a handler on its
// own thread. Stop (or destruction) closes everything and joins the threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devices_testing {

class SocketServer {
 public:
  // handler(connection, client number); it owns nothing: the server closes.
  using Handler = std::function<void(int fd, int client)>;

  SocketServer() = default;
  ~SocketServer() { Stop(); }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  bool ListenUnix(const std::string& path, Handler handler);
  // Binds 127.0.0.1 on the given port (0: any free one); port() tells which.
  bool ListenLoopback(uint16_t port, Handler handler);
  uint16_t port() const { return port_; }
  void Stop();
  int connections() const { return accepted_; }

  // Helpers for handlers: whole reads and writes; false at end or error.
  static bool ReadAll(int fd, void* data, size_t n);
  static bool WriteAll(int fd, const void* data, size_t n);

 private:
  bool Start(int fd, Handler handler);
  void AcceptLoop();

  int listen_ = -1;
  uint16_t port_ = 0;
  std::string unixPath_;
  Handler handler_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

}  // namespace devices_testing
