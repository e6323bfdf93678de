// Kavrin between two processes against a plain pipe between the same two
// processes: round trip of a 64-byte message, and throughput of S-byte messages.
// The other process is the test peer program in each case.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/kavrin.h"
#include "ipc/tests/peer_process.h"

namespace {

// Measures message latency and throughput between this process and a peer program, once over the
// channel and once over the peer's standard input and output. Channel benchmarks open their end
// first, start the peer and wait for its ready lines; at the end they send quit, wait for the peer
// and release the channel. The pipe benchmarks frame each message with a 4-byte length instead.
// Counter turns receive callbacks into a running total, guarded by a mutex, on which the
// round-trip loop waits.
class Counter final : public IKavrinunicateObserver {
 public:
  void OnReceive(const char*, std::int32_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void OnError(std::int32_t) override {}
  // Waits until `n` messages have arrived in all; false after 5 s.
  bool WaitFor(long n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The total is never reset and is tested before sleeping, so an echo that arrives before the
    // wait begins is not missed.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
};

std::string ChannelName(const char* what) {
  // The process id keeps simultaneous runs apart: process 1234 with "rt" gives
  // kavrin_bench_rt_1234.
  return std::string("kavrin_bench_") + what + "_" + std::to_string(getpid());
}

bool StartPeer(PeerProcess& peer, const std::string& name, int size, const char* mode) {
  if (!peer.Start(KAVRIN_PEER, {name, "client", std::to_string(size), mode})) return false;
  // In the pipe modes the peer's output belongs to the benchmark itself, so no greeting is read
  // from it.
  if (std::string(mode).rfind("pipe-", 0) == 0) return true;
  return peer.ReadLine() == "open 0" && peer.ReadLine() == "ready";
}

bool WriteAll(int fd, const void* p, std::size_t n) {
  auto* c = static_cast<const char*>(p);
  while (n > 0) {
    // write may take only part of the data, so the pointer and the remaining count advance by what
    // was taken.
    const ssize_t r = write(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool ReadAll(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = read(fd, c, n);
    // Zero means the other end closed before n bytes arrived, which counts as failure just like an
    // error.
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void BM_KavrinRoundTrip64(benchmark::State& state) {
  const std::string name = ChannelName("rt");
  Counter echoes;
  IKavrinunication* channel = CreateKavrinunication();
  channel->AddObserver(&echoes);
  PeerProcess peer;
  // Open comes first and the peer is started only if it succeeds, since the peer joins as the
  // client.
  if (channel->Open(true, name.c_str(), 64) != 0 || !StartPeer(peer, name, 64, "echo")) {
    state.SkipWithError("channel or peer did not open");
    channel->Release();
    return;
  }
  char message[64];
  std::memset(message, 'r', sizeof message);
  long sent = 0;
  for (auto _ : state) {
    // One message is in flight at a time: the first pass waits for a total of 1 echo, the second
    // for 2. A failed Send skips the wait.
    if (channel->Send(message, 64, 5000) != 0 || !echoes.WaitFor(++sent)) {
      state.SkipWithError("message lost");
      break;
    }
  }
  peer.WriteLine("quit");
  peer.Finish();
  channel->Release();
}
// Wall-clock time is used because much of a round trip is spent waiting for the other process,
// which this process's CPU time would leave out.
BENCHMARK(BM_KavrinRoundTrip64)->UseRealTime();

void BM_PipeRoundTrip64(benchmark::State& state) {
  PeerProcess peer;
  if (!StartPeer(peer, "-", 64, "pipe-echo")) {
    state.SkipWithError("peer did not start");
    return;
  }
  // The length is in native byte order, as both ends run on one machine; the echo is read back as
  // the same 68 bytes.
  char frame[4 + 64];
  const std::int32_t n = 64;
  std::memcpy(frame, &n, 4);
  std::memset(frame + 4, 'r', 64);
  char back[sizeof frame];
  for (auto _ : state) {
    if (!WriteAll(peer.stdin_fd(), frame, sizeof frame) ||
        !ReadAll(peer.stdout_fd(), back, sizeof back)) {
      state.SkipWithError("pipe broke");
      break;
    }
  }
  peer.Finish();
}
BENCHMARK(BM_PipeRoundTrip64)->UseRealTime();

void BM_KavrinThroughput(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string name = ChannelName("tp");
  IKavrinunication* channel = CreateKavrinunication();
  PeerProcess peer;
  if (channel->Open(true, name.c_str(), size) != 0 || !StartPeer(peer, name, size, "sink")) {
    state.SkipWithError("channel or peer did not open");
    channel->Release();
    return;
  }
  std::vector<char> message(static_cast<std::size_t>(size), 't');
  for (auto _ : state) {
    // Send returns once the peer has taken the message.
    if (channel->Send(message.data(), size, 5000) != 0) {
      state.SkipWithError("message not taken");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  peer.WriteLine("quit");
  peer.Finish();
  channel->Release();
}
BENCHMARK(BM_KavrinThroughput)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_PipeThroughput(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  PeerProcess peer;
  if (!StartPeer(peer, "-", size, "pipe-sink")) {
    state.SkipWithError("peer did not start");
    return;
  }
  std::vector<char> frame(4 + static_cast<std::size_t>(size), 't');
  const std::int32_t n = size;
  std::memcpy(frame.data(), &n, 4);
  for (auto _ : state) {
    if (!WriteAll(peer.stdin_fd(), frame.data(), frame.size())) {
      state.SkipWithError("pipe broke");
      break;
    }
  }
  // Count only what the peer has read: ask it and wait for the answer.
  const std::int32_t ask = -1;
  // A length of -1 marks a request rather than a message. The pipe keeps order, so the peer meets
  // it after all the frames sent before it.
  WriteAll(peer.stdin_fd(), &ask, 4);
  if (peer.ReadLine().rfind("count ", 0) != 0) state.SkipWithError("peer lost data");
  // Only the payload counts, as in the channel benchmark: a 4096-byte message travels as 4100
  // bytes but adds 4096.
  state.SetBytesProcessed(state.iterations() * size);
  peer.Finish();
}
BENCHMARK(BM_PipeThroughput)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
