// Decoded stream data of PDF objects handed to the graphics manager (a binder client stream that
// opens its data only when first read) and a scoped opener of a stream's data.
#pragma once

#include "cos/cos.h"
#include "frame/binder/tessel_client.h"
#include "imaging/resources/ie_stream_res.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_record.h"

// The answer of a read-only client stream to an operation it does not support: the binder error
// of core code 0.
Tessel_NT_MT::CTesselError TesselClientStreamUnsupported();

// A stream object's decoded data as a positionable client stream.  Nothing is decoded before
// the first read; a seek reopens the data and reads up to the position.  No operation raises:
// a failure answers the binder error of core code 0.
class CosDUVStream : public Tessel_NT_MT::TesselClientPositionableStream {
 public:
  explicit CosDUVStream(CosObj stream) : stream_(stream) {}
  ~CosDUVStream() override;
  CosDUVStream(const CosDUVStream&) = delete;
  CosDUVStream& operator=(const CosDUVStream&) = delete;

  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override;
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override;
  // A new stream over the same object, not yet opened (as the positionable clone).
  Tessel_NT_MT::CTesselError CreateIndependentlyRewindableStream(TesselContainer* out) override;
  Tessel_NT_MT::CTesselError Rewind() override;
  Tessel_NT_MT::CTesselError CreateIndependentlyPositionableStream(TesselContainer* out) override;
  // From the start only (origin 0); the whole 64-bit position is used.
  Tessel_NT_MT::CTesselError Seek(int64_t offset, int32_t origin) override;
  Tessel_NT_MT::CTesselError Mark(int64_t* out) override;

  bool IsOpen() const { return open_ != nullptr; }

 private:
  void Close();
  void Open();

  ASStm open_ = nullptr;
  CosObj stream_;
  uint64_t position_ = 0;
};

// A binder positionable stream over the resource's stream object; empty when the binder made
// none (the error is noted).
void CosDUVStreamWrap(const Resource<Stream>& stream, TesselStreamRef& out);

// One open stream record over a stream object's data, closed with the opener.
class OpenCosStream : public LarkStdBase {
 public:
  OpenCosStream(CosObj stream, ASUns16 mode);
  ~OpenCosStream() override;
  OpenCosStream(const OpenCosStream&) = delete;
  OpenCosStream& operator=(const OpenCosStream&) = delete;
  // Borrowed while the opener lives.
  ASStm Get() const { return stm_; }

 private:
  ASStm stm_ = nullptr;
};
