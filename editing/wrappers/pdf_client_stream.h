// A stream object's decoded data handed to the interface binder as a positionable client stream.
#pragma once

#include "editing/wrappers/pdf_stream.h"
#include "frame/binder/tessel_client.h"

// Allocated in binder memory; the binder owns it once handed over with
// TesselNewClientPositionableStream. Seeking backwards reopens the data and decodes it again from
// the start; seeking forwards reads and drops bytes.
class PDFClientStream : public Tessel_NT_MT::TesselClientPositionableStream {
 public:
  // Opens the reader: object-layer errors come out as PDFError.
  explicit PDFClientStream(const PDFStream& stream);
  ~PDFClientStream() override = default;

  // Never fails: a short count is the end of the data.
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override;
  // Accepts and drops the bytes.
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override;
  // Hands out no stream (*out null).
  Tessel_NT_MT::CTesselError CreateIndependentlyRewindableStream(TesselContainer* out) override;
  Tessel_NT_MT::CTesselError Rewind() override;
  // Succeeds and leaves *out as it was.
  Tessel_NT_MT::CTesselError CreateIndependentlyPositionableStream(TesselContainer* out) override;
  // Origins 0 (start) and 1 (current); a negative offset, origin 2 and a target past the end of
  // the data answer the binder's core error 0, the last with the position at the end. When the
  // data cannot be opened again the error's id is the raised code and nothing changes.
  Tessel_NT_MT::CTesselError Seek(int64_t offset, int32_t origin) override;
  Tessel_NT_MT::CTesselError Mark(int64_t* out) override;

  ASUns32 Position() const { return position_; }
  // The reader open now (borrowed): a reopen replaces it.
  ASStm Reader() const { return reader_.GetStm(); }

 private:
  void Reopen();

  PDFStream stream_;
  PDFStm reader_;
  ASUns32 position_ = 0;  // decoded bytes delivered since the reader was opened
};
