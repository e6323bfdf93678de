// Stream data of the object layer handed to the interface binder as a positionable client
// stream, and operations that take a procedure-table stream through a counted holder.
#pragma once

#include "frame/binder/tessel_client.h"
#include "support/streams/as_stm_class.h"

// Reads and positions a stream object for the binder; failures become binder errors of the
// raised code.
class CosTesselStream : public Tessel_NT_MT::TesselClientPositionableStream {
 public:
  explicit CosTesselStream(const ASIOStm& stream) : stream_(stream) {}
  ~CosTesselStream() override = default;
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override;
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override;
  // Answered by CreateIndependentlyPositionableStream.
  Tessel_NT_MT::CTesselError CreateIndependentlyRewindableStream(TesselContainer* out) override;
  Tessel_NT_MT::CTesselError Rewind() override;
  // A new binder stream with its own position, starting where this one stands.
  Tessel_NT_MT::CTesselError CreateIndependentlyPositionableStream(TesselContainer* out) override;
  // Origins 0 start, 1 current, 2 end.
  Tessel_NT_MT::CTesselError Seek(int64_t offset, int32_t origin) override;
  Tessel_NT_MT::CTesselError Mark(int64_t* out) override;

 private:
  ASIOStm stream_;
};

// Runs an operation over a procedure-table stream wrapped in a counted holder that leaves the
// stream open.
using CosStreamOperationProc = void (*)(const ASIOStm& stream, void* clientData);
void CosStreamOperation(ASStm stream, CosStreamOperationProc operation, void* clientData);
