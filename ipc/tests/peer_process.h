// Starts the test peer program as a child process and talks to it by lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts `program args...` with pipes on stdin and stdout. False when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  bool WriteLine(const std::string& line);
  // The next line without its newline; empty when none came within the time-out.
  std::string ReadLine(int timeout_ms = 10000);
  // Closes stdin and waits; returns the exit status (128 + signal when killed).
  int Finish();
  void Kill();
  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};
