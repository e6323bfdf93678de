// The simulated VL-12 converter library: the job passes through unchanged
// between a header and a trailer, through a bounded output queue.
#include <cstdlib>
#include <cstring>

#include "platform/vl12/vl12_simulation.h"

#define VL12_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kQueueSize = 8192;

VL12SimConverter g_state;
// Waiting bytes always occupy the front, from 0 up to g_queued; Queue appends behind them and Read
// takes from the start.
unsigned char g_queue[kQueueSize];
int g_queued = 0;
bool g_flushed = false;

bool Stuck() { return std::getenv("LARK_VL12_STUCK") != nullptr; }

// Takes at most what fits; the count taken.
int Queue(const void* data, int count) {
  // With 8190 bytes waiting, an offer of 5 takes 2.
  const int n = count < kQueueSize - g_queued ? count : kQueueSize - g_queued;
  std::memcpy(g_queue + g_queued, data, static_cast<size_t>(n));
  g_queued += n;
  return n;
}

// Writes the low byte first whatever the host's byte order: 200 becomes C8 00 00 00. The cast to
// unsigned keeps the shift well defined for negative values.
void PutLe32(unsigned char* p, int v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(static_cast<unsigned>(v) >> (8 * i));
}

}  // namespace

VL12_EXPORT uint8_t Open(int media, int width, int height) {
  ++g_state.opens;
  g_state.openMedia = media;
  g_state.openWidth = width;
  g_state.openHeight = height;
  g_state.jobOpen = 1;
  // Output left from an earlier job is dropped before the header goes in, so the header always
  // fits.
  g_queued = 0;
  g_flushed = false;
  unsigned char header[kVL12SimHeaderSize] = {'V', 'L', '1', '2'};
  PutLe32(header + 4, media);
  PutLe32(header + 8, width);
  PutLe32(header + 12, height);
  Queue(header, sizeof header);
  return 1;
}

VL12_EXPORT void Close() {
  ++g_state.closes;
  g_state.jobOpen = 0;
  g_queued = 0;
}

VL12_EXPORT int Write(const void* data, int count) {
  // Recorded before the checks below, so refused offers appear too. Past the array's end calls are
  // still counted but their sizes are not kept.
  if (g_state.writes < kVL12SimMaxWrites) g_state.offered[g_state.writes] = count;
  ++g_state.writes;
  if (!g_state.jobOpen || count < 0 || (count > 0 && !data)) return -1;
  if (Stuck()) return 0;
  if (g_state.writeLimit > 0 && count > g_state.writeLimit) count = g_state.writeLimit;
  // May be less than was offered, down to 0 with a full queue; the caller has to read some output
  // and offer the rest again.
  return Queue(data, count);
}

VL12_EXPORT int Read(void* buffer, int capacity) {
  if (Stuck() || !buffer || capacity <= 0 || g_queued == 0) return 0;
  const int n = capacity < g_queued ? capacity : g_queued;
  std::memcpy(buffer, g_queue, static_cast<size_t>(n));
  // Source and target overlap, hence memmove.
  std::memmove(g_queue, g_queue + n, static_cast<size_t>(g_queued - n));
  g_queued -= n;
  return n;
}

VL12_EXPORT void Flush() {
  ++g_state.flushes;
  // The flag allows one trailer per Open; a repeated Flush is only counted.
  if (g_state.jobOpen && !g_flushed && !Stuck()) {
    Queue(kVL12SimTrailer, sizeof kVL12SimTrailer);
    g_flushed = true;
  }
}

#ifndef VL12_SIM_WITHOUT_IS_FINISHED
// Stays 0 after Flush until Read has drained the queue, trailer included.
VL12_EXPORT uint8_t IsFinished() { return !Stuck() && g_flushed && g_queued == 0; }
#endif

VL12_EXPORT VL12SimConverter* VL12SimConverterState() { return &g_state; }

VL12_EXPORT void VL12SimConverterReset() {
  std::memset(&g_state, 0, sizeof g_state);
  g_queued = 0;
  g_flushed = false;
}
