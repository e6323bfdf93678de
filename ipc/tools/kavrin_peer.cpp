// Test peer: opens one end of a named Kavrin channel and acts on it as the mode
// says, driven by lines on stdin and answering on stdout.
//
//   kavrin_peer <name> <server|client> <size> <mode> [count seed-send seed-receive]
//
// Modes: exchange (send `count` seeded messages after "go", check the seeded
// messages received, report), echo (send every message back), sink (count what
// arrives; "count" reports it), flood (send without pause after "go"), hold.
// pipe-echo and pipe-sink do the same as echo and sink over stdin/stdout with
// 4-byte length prefixes, for comparison with a plain pipe.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/kavrin.h"
#include "ipc/tools/kavrin_peer_messages.h"

namespace {

// Main reads these fields while messages may still arrive, so both callbacks and the reports in
// main take the mutex.
struct Observer final : IKavrinunicateObserver {
  void OnReceive(const char* data, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++received;
    bytes += static_cast<std::uint64_t>(length);
    // The comparison binds before +=, so a nonzero result from Send adds one. The mutex is held
    // during the send.
    if (echo_to) echo_failures += echo_to->Send(data, length, 5000) != 0;
    // Each arrival is compared with the front entry, which is dropped whether it matched or not.
    // If A, B, C are expected and A, C arrive, C is compared with B: one mismatch, and one entry
    // stays as missing.
    if (!expected.empty()) {
      if (expected.front() != std::string(data, static_cast<std::size_t>(length))) ++mismatches;
      expected.pop_front();
    } else if (checking) {
      ++mismatches;  // more than was sent
    }
    cv.notify_all();
  }
  void OnError(std::int32_t) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++errors;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t received = 0, bytes = 0, mismatches = 0, errors = 0, echo_failures = 0;
  std::deque<std::string> expected;
  bool checking = false;
  IKavrinunication* echo_to = nullptr;
};

// A pipe may hand over fewer bytes than asked for, so the loop goes on until n bytes are in. False
// means end of input or an error, even if some bytes were stored; n of 0 succeeds without reading.
bool ReadAll(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* p, std::size_t n) {
  auto* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t r = write(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Framed messages on stdin; echo writes each back, sink answers "count" frames (length -1).
int PipeMode(bool echo) {
  std::vector<char> buffer;
  std::uint64_t received = 0, bytes = 0;
  for (;;) {
    std::int32_t n = 0;
    // End of input at a length prefix is the normal way to stop and gives 0, while end of input
    // inside a body gives 1 below.
    if (!ReadAll(0, &n, sizeof n)) return 0;
    if (n < 0) {
      char reply[64];
      int len = std::snprintf(reply, sizeof reply, "count %llu %llu\n",
                              static_cast<unsigned long long>(received),
                              static_cast<unsigned long long>(bytes));
      if (!WriteAll(1, reply, static_cast<std::size_t>(len))) return 1;
      continue;
    }
    // A length of 0 is a valid frame: nothing is read, and it still counts as received.
    buffer.resize(static_cast<std::size_t>(n));
    if (!ReadAll(0, buffer.data(), buffer.size())) return 1;
    ++received;
    bytes += static_cast<std::uint64_t>(n);
    if (echo && (!WriteAll(1, &n, sizeof n) || !WriteAll(1, buffer.data(), buffer.size())))
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: kavrin_peer name server|client size mode [count seeds]\n");
    return 2;
  }
  const std::string name = argv[1];
  const bool server = std::strcmp(argv[2], "server") == 0;
  const int size = std::atoi(argv[3]);
  const std::string mode = argv[4];
  // The pipe modes leave here, before a channel is made and before stdout buffering is set;
  // PipeMode writes straight to descriptor 1.
  if (mode == "pipe-echo" || mode == "pipe-sink") return PipeMode(mode == "pipe-echo");
  const int count = argc > 5 ? std::atoi(argv[5]) : 0;
  const std::uint64_t seed_send = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1;
  const std::uint64_t seed_receive = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 2;
  // stdout on a pipe is fully buffered by default; with line buffering, a parent waiting for an
  // answer gets each line as soon as it ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  IKavrinunication* channel = CreateKavrinunication();
  if (!channel) return 3;
  Observer observer;
  if (mode == "echo") observer.echo_to = channel;
  if (mode == "exchange") {
    kavrin_peer::MessageSource source(seed_receive);
    for (int i = 0; i < count; ++i) {
      std::string m = source.Message(size);
      // Empty messages are not expected to arrive, though the sending loop still passes them to
      // Send. Queueing one here would put the comparison out of step with what comes in.
      if (!m.empty()) observer.expected.push_back(std::move(m));
    }
    observer.checking = true;
  }
  // The expected list and the checking flag are complete before the observer is attached, so the
  // first message already finds them.
  channel->AddObserver(&observer);
  const int opened = channel->Open(server, name.c_str(), size);
  std::printf("open %d\n", opened);
  if (opened != 0) {
    channel->Release();
    return 1;
  }
  std::printf("ready\n");

  std::atomic<bool> quit{false};
  std::thread sender;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "count") {
      std::lock_guard<std::mutex> guard(observer.mutex);
      std::printf("count %llu %llu errors %llu\n",
                  static_cast<unsigned long long>(observer.received),
                  static_cast<unsigned long long>(observer.bytes),
                  static_cast<unsigned long long>(observer.errors));
    } else if (line == "go" && mode == "exchange") {
      // The source starts afresh from the seed, so a second "go" sends the same sequence. The
      // other end must have this seed as its receive seed, with the same count and size.
      kavrin_peer::MessageSource source(seed_send);
      int sent_ok = 0;
      for (int i = 0; i < count; ++i) {
        const std::string m = source.Message(size);
        sent_ok += channel->Send(m.data(), static_cast<std::int32_t>(m.size()), 5000) == 0;
      }
      std::unique_lock<std::mutex> lock(observer.mutex);
      // Ends when the last expected message has arrived, or after 20 seconds. The lock is held
      // again afterwards, so the figures in the report belong together.
      observer.cv.wait_for(lock, std::chrono::seconds(20),
                           [&] { return observer.expected.empty(); });
      std::printf("result sent %d received %llu missing %zu mismatches %llu errors %llu\n", sent_ok,
                  static_cast<unsigned long long>(observer.received), observer.expected.size(),
                  static_cast<unsigned long long>(observer.mismatches),
                  static_cast<unsigned long long>(observer.errors));
    } else if (line == "go" && mode == "flood" && !sender.joinable()) {
      // The joinable test above ignores a second "go": assigning to a thread object that still has
      // a running thread ends the program.
      sender = std::thread([&] {
        const char message[] = "flood";
        while (!quit) channel->Send(message, sizeof message, 20);
      });
    }
  }
  // Reached by "quit" and by end of input alike. The sender uses the channel, so it must be told
  // to stop and be joined before Release.
  quit = true;
  if (sender.joinable()) sender.join();
  channel->Release();
  std::printf("closed\n");
  return 0;
}
