#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern char** environ;

namespace lark_testing {

namespace {

// A child that exits before reading all its input must not end the test
// process with SIGPIPE: the write fails with EPIPE instead.
ssize_t WriteWithoutSigPipe(int fd, const void* data, size_t size) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

// Folders this process made and has not removed yet. A suite that keeps one for the whole run in
// an object it never destroys (a leaked static, a suite set-up without a tear-down) still gets it
// removed when the process exits. Only the process that made a folder removes it: a forked child
// that exits must not take its parent's folders.
struct MadeFolders {
  std::mutex lock;
  std::map<std::string, pid_t> makers;
};

// Never destroyed, so it outlives every static that removes its folder from it.
MadeFolders& Made() {
  static MadeFolders* made = [] {
    auto* list = new MadeFolders;
    std::atexit([] {
      MadeFolders& m = Made();
      std::lock_guard<std::mutex> hold(m.lock);
      const pid_t self = getpid();
      for (const auto& [path, maker] : m.makers) {
        std::error_code ec;
        if (maker == self) std::filesystem::remove_all(path, ec);
      }
      m.makers.clear();
    });
    return list;
  }();
  return *made;
}

void NoteMade(const std::string& path) {
  MadeFolders& m = Made();
  std::lock_guard<std::mutex> hold(m.lock);
  m.makers[path] = getpid();
}

// A forked child ending with exit() runs the destructors of its parent's statics: their folders
// stay for the parent.
void RemoveMade(const std::string& path) {
  MadeFolders& m = Made();
  std::lock_guard<std::mutex> hold(m.lock);
  const auto it = m.makers.find(path);
  if (it != m.makers.end() && it->second != getpid()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (it != m.makers.end()) m.makers.erase(it);
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "lark-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  NoteMade(templ);
}

TempDir::~TempDir() { RemoveMade(path_.string()); }

int RunProcess(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return -1;
  }
  // Interleave writing and reading so large inputs and outputs cannot deadlock.
  size_t written = 0;
  bool in_open = true;
  if (input.empty()) {
    close(in_pipe[1]);
    in_open = false;
  } else {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  std::string result;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_open ? in_pipe[1] : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_open && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = WriteWithoutSigPipe(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in_pipe[1]);
        in_open = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n <= 0) break;
      result.append(buf, static_cast<size_t>(n));
    }
  }
  if (in_open) close(in_pipe[1]);
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = std::move(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProcessWithErrors(const std::vector<std::string>& argv, std::string* out) {
  std::vector<std::string> merged = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  merged.insert(merged.end(), argv.begin(), argv.end());
  return RunProcess(merged, "", out);
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string RunPython(const std::string& script, const std::string& input) {
  TempDir dir;
  auto file = dir / "script.py";
  WriteFile(file, script);
  std::string out;
  int rc = RunProcess({"python3", file.string()}, input, &out);
  EXPECT_EQ(rc, 0) << "python3 script failed:\n" << script;
  return out;
}

std::set<std::string> DefinedExports(const std::string& library) {
  std::string out;
  if (RunProcess({"nm", "-D", "--defined-only", library}, "", &out) != 0) return {};
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "A" || type == "W" || type == "w") continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

size_t Occurrences(const std::string& text, const std::string& what) {
  if (what.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string MakeFixtureFolder(const std::string& script, const std::string& prefix) {
  std::string folder = ::testing::TempDir() + prefix + "-XXXXXX";
  if (!mkdtemp(folder.data())) return {};
  NoteMade(folder);
  const std::string command =
      "python3 " LARK_SOURCE_DIR "/" + script + " " + folder + " > " + folder + "/log.txt 2>&1";
  if (std::system(command.c_str()) == 0) return folder + "/";
  RemoveMade(folder);
  return {};
}

void RemoveFixtureFolder(std::string& folder) {
  // The name carries a trailing slash; the list holds it without.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!path.empty()) RemoveMade(path);
  folder.clear();
}

}  // namespace lark_testing
