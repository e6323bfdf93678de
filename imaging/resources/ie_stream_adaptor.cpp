// The decoded-data client stream of stream objects and the scoped stream opener.
#include "imaging/resources/ie_stream_adaptor.h"

#include <algorithm>
#include <utility>

#include "cos/cos_streams.h"
#include "support/core/as_errors.h"

namespace {

constexpr int32_t kSkipChunk = 4096;

// Runs the body under the support library's catcher and turns a raise into the binder error. The
// raised code itself is dropped, so the binder sees the same answer for a missing stream, short
// data or lack of memory.
template <class Body>
Tessel_NT_MT::CTesselError Guarded(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body)) == 0 ? Tessel_NT_MT::CTesselError()
                                                      : TesselClientStreamUnsupported();
}

}  // namespace

Tessel_NT_MT::CTesselError TesselClientStreamUnsupported() {
  return Tessel_NT_MT::CTesselError(static_cast<int32_t>(0));
}

CosDUVStream::~CosDUVStream() { Close(); }

// The handle is cleared as it is handed to the close call, so a second Close, or the destructor
// after one, finds null and does nothing.
void CosDUVStream::Close() {
  if (open_) ASStmClose(std::exchange(open_, nullptr));
  position_ = 0;
}

// Closing first puts position_ back to 0, which matches the fresh data. A null open raises, so
// callers run this inside Guarded.
void CosDUVStream::Open() {
  Close();
  open_ = CosStreamOpenStm(stream_, kCosOpenDecoded);
  if (!open_) ASRaise(kASErrGeneral);
}

Tessel_NT_MT::CTesselError CosDUVStream::Read(int32_t* outCount, void* buffer, int32_t count) {
  if (outCount) *outCount = 0;
  return Guarded([&] {
    // The open comes before the count check, so even a read of zero bytes reports data that cannot
    // be opened.
    if (!open_) Open();
    if (count <= 0 || !buffer) return;
    const uint32_t n = ASStmRead(buffer, 1, static_cast<uint32_t>(count), open_);
    position_ += n;
    if (outCount) *outCount = static_cast<int32_t>(n);
  });
}

Tessel_NT_MT::CTesselError CosDUVStream::Write(const void*, int32_t) {
  return TesselClientStreamUnsupported();
}

Tessel_NT_MT::CTesselError CosDUVStream::CreateIndependentlyRewindableStream(TesselContainer* out) {
  return CreateIndependentlyPositionableStream(out);
}

Tessel_NT_MT::CTesselError CosDUVStream::Rewind() { return Seek(0, 0); }

Tessel_NT_MT::CTesselError CosDUVStream::CreateIndependentlyPositionableStream(
    TesselContainer* out) {
  if (out) *out = nullptr;
  return Guarded([&] {
    // The clone shares only the stream object: it starts unopened at position 0, wherever this
    // stream stands.
    TesselContainer made = TesselNewClientPositionableStream(new CosDUVStream(stream_));
    if (!made) ASRaise(kASErrNoMemory);
    if (out) *out = made;
  });
}

Tessel_NT_MT::CTesselError CosDUVStream::Seek(int64_t offset, int32_t origin) {
  if (origin != 0 || offset < 0) return TesselClientStreamUnsupported();
  const uint64_t target = static_cast<uint64_t>(offset);
  return Guarded([&] {
    Open();
    char scratch[kSkipChunk];
    // Skips forward by reading and discarding. A seek to 10000 reads 4096, 4096 and 1808 bytes; a
    // seek to 0, as Rewind makes, only reopens.
    while (position_ < target) {
      const uint64_t want = std::min<uint64_t>(target - position_, sizeof scratch);
      const uint32_t n = ASStmRead(scratch, 1, static_cast<uint32_t>(want), open_);
      if (n == 0) ASRaise(kASErrGeneral);  // the data ends before the position
      position_ += n;
    }
  });
}

Tessel_NT_MT::CTesselError CosDUVStream::Mark(int64_t* out) {
  if (out) *out = static_cast<int64_t>(position_);
  return Tessel_NT_MT::CTesselError();
}

void CosDUVStreamWrap(const Resource<Stream>& stream, TesselStreamRef& out) {
  // Released first, so both early returns below leave the caller with an empty holder.
  out.Release();
  if (!stream) return;
  TesselContainer made = TesselNewClientPositionableStream(new CosDUVStream(stream.get()->key.obj));
  if (!made) return;
  out = TesselStreamRef(made, true);
  TesselStreamRefBindPositionable(out);
}

OpenCosStream::OpenCosStream(CosObj stream, ASUns16 mode) : stm_(CosStreamOpenStm(stream, mode)) {}

OpenCosStream::~OpenCosStream() {
  if (stm_) ASStmClose(stm_);
}
