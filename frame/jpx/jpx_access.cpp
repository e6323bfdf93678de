// The work of the JPX exports: the registered procs, the memory limit and the stream access that
// host procs use. None raises.
#include <atomic>
#include <cstdint>

#include "frame/jpx/jpx_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"
#include "support/streams/as_filter.h"

namespace {

// Zero means that no limit has been set, and JPXGetMemoryLimit then reports the available memory
// instead.
std::atomic<uint32_t> gMemoryLimit{0};
constexpr ASErrorCode kSeekFailed = 0x400A0006;

// Seeks the source to the handle's base offset plus position; raises when it cannot.
void SeekSource(ASStm source, int32_t base, int32_t position) {
  // Added in 64 bits so that the sum cannot overflow: base 2147483000 plus position 1000 gives
  // 2147484000, which is above INT32_MAX and raises.
  const int64_t at = int64_t{base} + position;
  if (position < 0 || at > INT32_MAX ||
      ASStmSeek(source, static_cast<int32_t>(at), kASStmSeekStart) != 0) {
    ASRaise(kSeekFailed);
  }
}

// Kept per thread; it tells a read that stopped because data has not arrived from one that ended
// or failed, which the byte count alone cannot do.
void SetNotYetFlag(ASBool value) {
  if (ASThreadContext* context = ASGetThreadContext()) context->jpxRaiseFlag = value;
}

}  // namespace

// A decode filter keeps this pointer until it closes, so the record must stay valid that long.
const SorvexJPXProcs* JPXRegisteredProcs() {
  return reinterpret_cast<const SorvexJPXProcs*>(JPXGetProcs());
}

void JPXSetMemoryLimit(uint32_t bytes) { gMemoryLimit.store(bytes); }

const SorvexJPXProcs* JPXRegisterProcs(const SorvexJPXProcs* procs) {
  JPXSetProcs(reinterpret_cast<const JPXProcs*>(procs));
  return procs;
}

uint32_t JPXGetMemoryLimit(void) {
  const uint32_t limit = gMemoryLimit.load();
  if (limit != 0) return limit;
  uint32_t available = 0;
  // If the query raises, the result stays 0; a size beyond 32 bits is cut to UINT32_MAX.
  ASCatchToCode([&] {
    const ASSize bytes = ASMemAvailable();
    available = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
  });
  return available;
}

int32_t JPXStmRead(SorvexJPXStream* s, void* buffer, int32_t count) {
  if (s == nullptr || s->stream == nullptr || buffer == nullptr || count <= 0) return 0;
  // A failed seek leaves nothing to read from, and so does a position at the limit.
  if (s->position < 0) return 0;
  // The limit counts from the base offset, and 0 means none. With limit 100 and position 90, a
  // request for 50 bytes is cut to 10.
  if (s->limit != 0) {
    if (static_cast<uint32_t>(s->position) >= s->limit) return 0;
    const uint32_t room = s->limit - static_cast<uint32_t>(s->position);
    if (static_cast<uint32_t>(count) > room) count = static_cast<int32_t>(room);
  }
  auto* source = static_cast<ASStm>(s->stream);
  // Cleared before the source is touched, so that an earlier read's state does not carry over into
  // this one.
  SetNotYetFlag(0);
  uint32_t got = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    if ((source->flags & kASStmSeekable) != 0) SeekSource(source, s->baseOffset, s->position);
    got = ASStmRead(buffer, 1, static_cast<uint32_t>(count), source);
  });
  // The position has not moved, so the same read can be tried again once the data is there.
  if (code != 0) {
    if (code == kASErrFileBytesNotReady) SetNotYetFlag(1);
    return 0;
  }
  // A short read that flagged neither the end nor a failure: the rest has not arrived.
  if (got < static_cast<uint32_t>(count) && ASFilterSourceWaiting(source)) SetNotYetFlag(1);
  s->position += static_cast<int32_t>(got);
  return static_cast<int32_t>(got);
}

SorvexBool JPXStmIsSeekable(SorvexJPXStream* s) {
  if (s == nullptr || s->stream == nullptr) return 0;
  return (static_cast<ASStm>(s->stream)->flags & kASStmSeekable) != 0 ? 1 : 0;
}

int32_t JPXStmSeek(SorvexJPXStream* s, int32_t, int32_t position) {
  if (s == nullptr || s->stream == nullptr) return -1;
  // A target past the limit becomes the limit itself, where the next read returns 0.
  if (s->limit != 0 && position >= 0 && static_cast<uint32_t>(position) > s->limit) {
    position = static_cast<int32_t>(s->limit);
  }
  auto* source = static_cast<ASStm>(s->stream);
  const ASErrorCode code = ASCatchToCode([&] {
    SeekSource(source, s->baseOffset, position);
    const int32_t at = ASStmTell(source);
    if (at < 0) ASRaise(kSeekFailed);
    // Taken from where the source really stands: with base 500, a seek to 20 lands at 520 and is
    // stored as 20.
    s->position = at - s->baseOffset;
  });
  if (code != 0) {
    // Makes later reads return 0 until a seek succeeds.
    s->position = -1;
    return -1;
  }
  return s->position;
}

// Writes at the source's own current place; the handle's position and limit play no part. A raise
// gives 0.
int32_t JPXStmWrite(SorvexJPXStream* s, const void* buffer, int32_t count) {
  if (s == nullptr || s->stream == nullptr || buffer == nullptr || count <= 0) return 0;
  uint32_t put = 0;
  if (ASCatchToCode([&] {
        put = ASStmWrite(buffer, 1, static_cast<uint32_t>(count), static_cast<ASStm>(s->stream));
      }) != 0) {
    return 0;
  }
  return static_cast<int32_t>(put);
}
