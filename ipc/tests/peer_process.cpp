/*
 * Runs a helper program whose stdin and stdout are pipes held by the test, so a test can write
 * lines to it and read its answers under a time limit. Start must succeed before lines can pass;
 * Finish then closes stdin and reaps the child. Bytes read past a newline wait in pending_ for the
 * next ReadLine. The destructor kills and reaps a child that was not finished.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    Kill();
    Finish();
  }
}

bool PeerProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 onto a different number gives a descriptor without close-on-exec, so the pipe ends
  // survive the exec as 0 and 1 while the originals close.
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here, or read on out_ would never report end of file after the
  // child exits.
  close(to_child[0]);
  close(from_child[1]);
  if (r != 0) {
    pid_ = -1;
    close(to_child[1]);
    close(from_child[0]);
    return false;
  }
  in_ = to_child[1];
  out_ = from_child[0];
  return true;
}

bool PeerProcess::WriteLine(const std::string& line) {
  const std::string l = line + "\n";
  return in_ >= 0 && write(in_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

std::string PeerProcess::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    // End of file or an error returns empty at once; an unfinished line stays in pending_.
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

int PeerProcess::Finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (out_ >= 0) close(out_);
  out_ = -1;
  pid_ = -1;
  if (r < 0) return -1;
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PeerProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}
