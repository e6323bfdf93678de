// The binder's view of a stream object's decoded data.
#include "editing/wrappers/pdf_client_stream.h"

#include <cstdint>

#include "frame/binder/tessel_error.h"

using Tessel_NT_MT::CTesselError;

namespace {

CTesselError SeekFailed() { return CTesselError(TesselCoreError(0)); }

}  // namespace

PDFClientStream::PDFClientStream(const PDFStream& stream) : stream_(stream) { Reopen(); }

void PDFClientStream::Reopen() {
  reader_ = stream_.OpenStm();
  position_ = 0;
}

CTesselError PDFClientStream::Read(int32_t* outCount, void* buffer, int32_t count) {
  ASUns32 n = 0;
  if (buffer && count > 0 && reader_.GetStm())
    n = ASStmRead(buffer, 1, static_cast<ASUns32>(count), reader_.GetStm());
  if (outCount) *outCount = static_cast<int32_t>(n);
  position_ += n;
  return CTesselError();
}

CTesselError PDFClientStream::Write(const void*, int32_t) { return CTesselError(); }

CTesselError PDFClientStream::CreateIndependentlyRewindableStream(TesselContainer* out) {
  TesselContainer made = nullptr;
  CTesselError error = CreateIndependentlyPositionableStream(&made);
  if (out) *out = made;
  return error;
}

CTesselError PDFClientStream::Rewind() { return Seek(0, 0); }

CTesselError PDFClientStream::CreateIndependentlyPositionableStream(TesselContainer*) {
  return CTesselError();
}

CTesselError PDFClientStream::Seek(int64_t offset, int32_t origin) {
  if (offset < 0 || origin == 2) return SeekFailed();
  int64_t target = offset;
  // Past any data there is: the reads below end at the data's end.
  if (origin == 1 && __builtin_add_overflow(int64_t{position_}, offset, &target)) target = INT64_MAX;
  if (target < int64_t{position_}) {
    // The binder's core errors are only 0 and 1: the code travels as the id of an error of ours.
    const ASErrorCode code = ASCatchToCode([&] { Reopen(); });
    if (code != 0)
      return CTesselError("the stream data cannot be opened again", kTesselClientComponent,
                          static_cast<int32_t>(code), 0, 0);
  }
  ASStm stm = reader_.GetStm();
  while (int64_t{position_} < target) {
    if (!stm || ASStmGetc(stm) < 0) return SeekFailed();
    ++position_;
  }
  return CTesselError();
}

CTesselError PDFClientStream::Mark(int64_t* out) {
  if (out) *out = position_;
  return CTesselError();
}
