// Writers of data inside a PostScript program: one string (literal, ASCII85 or, below level 2,
// hexadecimal), data through a chain of encoders matching a PDF filter list, and a procedure that
// hands out one string per call. Small holders of a stream, a counting stream and a buffer.
#pragma once

#include <cstdint>
#include <functional>

#include "cos/cos.h"
#include "platform/tessel/tessel.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_record.h"

class PDPSPrintPortImpl;

constexpr ASErrorCode kPSErrStringTooLong = 0x20070003;
constexpr uint32_t kPSMaxStringBytes = 65535;

// A PDF-style filter list: names in decode order; Columns and Rows for CCITT fax.
struct PSFilterList {
  int32_t count = 0;
  ASAtom names[8] = {};
  int32_t columns = 0;
  int32_t rows = 0;
};

class Writer : public LarkStdBase {
 public:
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Takes length bytes; returns the count taken.
  virtual int32_t Write(const void* data, int32_t length) = 0;
  // Once: closes the write stream when it is not the output (an encoder chain writes its end).
  virtual void Close();
  // Where data may also be written as to any stream.
  ASStm WriteStream() const { return write_; }

 protected:
  explicit Writer(ASStm output) : output_(output), write_(output) {}
  // Opens a write-procedure stream whose bytes reach Write; a raise inside it is kept for Close.
  void OpenProcStream();
  void CloseWriteStream();
  // Subclasses call this first in their destructors, so that their own Close runs.
  void CloseQuietly();
  void RaisePending();
  ASStm output_;
  ASStm write_;
  bool closed_ = false;
  ASErrorCode pending_ = 0;

 private:
  static void ProcWrite(const uint8_t* bytes, int32_t count, void* clientData);
};

class ASCIIstringWriter : public Writer {
 public:
  enum Mode { kLiteral, kASCII85, kHex };
  // Below level 2 an encoded string is hexadecimal: level 1 interpreters know no ASCII85 string.
  ASCIIstringWriter(ASStm output, bool literal, int32_t level = 2);
  ~ASCIIstringWriter() override;
  int32_t Write(const void* data, int32_t length) override;
  void Close() override;

 private:
  Mode mode_;
  uint32_t total_ = 0;
  ASStm encoder_ = nullptr;
  int32_t column_ = 0;
};

class EncodingWriter : public Writer {
 public:
  EncodingWriter(ASStm output, const PSFilterList& filters);
  ~EncodingWriter() override;
  int32_t Write(const void* data, int32_t length) override;
};

class ImageStringsWriter : public Writer {
 public:
  ImageStringsWriter(PDPSPrintPortImpl* port, const PSFilterList& filters);
  ~ImageStringsWriter() override;
  int32_t Write(const void* data, int32_t length) override;
  void Close() override;
  int32_t Count() const { return count_; }

 private:
  int32_t level_;
  PSFilterList filters_;
  bool allowBinary_;
  int32_t count_ = 0;
};

// Closes its stream when destroyed.
class OpenASStream {
 public:
  explicit OpenASStream(ASStm stream) : stream_(stream) {}
  ~OpenASStream();
  OpenASStream(const OpenASStream&) = delete;
  OpenASStream& operator=(const OpenASStream&) = delete;
  ASStm Get() const { return stream_; }

 private:
  ASStm stream_;
};

// A counting stream: measures what would be written.
class CountingWriter {
 public:
  CountingWriter();
  ~CountingWriter();
  CountingWriter(const CountingWriter&) = delete;
  CountingWriter& operator=(const CountingWriter&) = delete;
  ASStm Get() const { return stream_; }
  int32_t Count() const;

 private:
  ASStm stream_;
};

// One zero-filled buffer of a size.
class ByteArray {
 public:
  explicit ByteArray(uint32_t size);
  ~ByteArray();
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  uint8_t* data_;
  uint32_t size_;
};

// A binder stream (a graphics-manager data source's data) read from its start in pieces of at
// most 16,384 bytes, each handed to fn. A failed read is noted and raises 0x40000002.
void PSForEachDataSourcePiece(TesselContainer stream,
                              const std::function<void(const uint8_t*, int32_t)>& fn);
// Such a stream as one string; literal when the job allows 8-bit data.
void PSEmitDataSourceAsString(TesselContainer stream, PDPSPrintPortImpl* port);
// The first count bytes of a PDF stream's decoded data as one string and a blank; literal when
// the job allows 8-bit data.
void PSEmitStreamAsString(CosObj stream, uint32_t count, PDPSPrintPortImpl* port);
// Copies source into destination through a buffer of the size until the source is exhausted.
void PSCopyStream(ASStm source, ASStm destination, uint32_t bufferSize);
// The decoded length of a PDF stream, read through once (no further than limit bytes when it is
// not negative); a read error raises 0x40000002.
uint32_t PSDecodedStreamLength(CosObj stream, int64_t limit = -1);
