// The object layer's client stream for the interface binder.
#include "cos/cos_tessel_stream.h"

#include "cos/cos_stream_classes.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Stops raised errors at the binder's boundary: code 0 becomes the default error value, any other
// code is carried inside the result.
template <class Body>
Tessel_NT_MT::CTesselError Guarded(Body&& body) {
  const ASErrorCode code = ASCatchToCode(std::forward<Body>(body));
  return code == 0 ? Tessel_NT_MT::CTesselError()
                   : Tessel_NT_MT::CTesselError(static_cast<int32_t>(code));
}

}  // namespace

// The count is zeroed first, so a failed call reports none. Bytes that arrived before a failure
// are returned as success; only a failure with no bytes raises, and a plain end gives success with
// 0.
Tessel_NT_MT::CTesselError CosTesselStream::Read(int32_t* outCount, void* buffer, int32_t count) {
  if (outCount) *outCount = 0;
  return Guarded([&] {
    const int32_t n = count > 0 ? stream_->Read(buffer, count)->lastCount : 0;
    if (outCount) *outCount = n;
    if (n == 0 && (stream_->status & kASIOStmFailed)) ASRaise(kASErrStmIO);
  });
}

Tessel_NT_MT::CTesselError CosTesselStream::Write(const void* buffer, int32_t count) {
  return Guarded([&] {
    if ((stream_->Write(buffer, count)->status & kASIOStmFailed) != 0) ASRaise(kASErrStmIO);
  });
}

Tessel_NT_MT::CTesselError CosTesselStream::CreateIndependentlyRewindableStream(
    TesselContainer* out) {
  return CreateIndependentlyPositionableStream(out);
}

Tessel_NT_MT::CTesselError CosTesselStream::Rewind() { return Seek(0, 0); }

Tessel_NT_MT::CTesselError CosTesselStream::CreateIndependentlyPositionableStream(
    TesselContainer* out) {
  // Cleared first, so the caller holds null if anything below raises.
  if (out) *out = nullptr;
  return Guarded([&] {
    ASIOStm reader(new TellingStreamRec(stream_));
    // Positions the new reader only; stream_ stays where it is.
    reader->SetPos(stream_->Tell());
    auto* object = new CosTesselStream(reader);
    TesselContainer made = TesselNewClientPositionableStream(object);
    if (!made) ASRaise(kASErrNoMemory);
    if (out) *out = made;
  });
}

// The stream's origins are numbered from 1, so 0, 1 and 2 are passed on as 1, 2 and 3. Other
// values are refused.
Tessel_NT_MT::CTesselError CosTesselStream::Seek(int64_t offset, int32_t origin) {
  return Guarded([&] {
    if (origin < 0 || origin > 2) ASRaise(kASErrBadParm);
    stream_->Seek(offset, origin + 1);
    if ((stream_->status & (kASIOStmFailed | kASIOStmBadSeek)) != 0) ASRaise(kASErrStmIO);
  });
}

Tessel_NT_MT::CTesselError CosTesselStream::Mark(int64_t* out) {
  return Guarded([&] {
    const int64_t position = stream_->Tell();
    if (out) *out = position;
  });
}

void CosStreamOperation(ASStm stream, CosStreamOperationProc operation, void* clientData) {
  if (!stream || !operation) ASRaise(kASErrBadParm);
  // The holder lives until the operation returns or raises, so the operation must not keep the
  // reference it is given.
  const ASIOStm holder = ASIOStmFromASStm(stream, 1);
  operation(holder, clientData);
}
