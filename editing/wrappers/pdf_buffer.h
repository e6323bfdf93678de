// A growable byte buffer that collects stream data before it becomes a stream object.
#pragma once

#include "editing/wrappers/pdf_object.h"
#include "support/streams/as_stm_record.h"

class PDFBufferObj : public PDFObject {
 public:
  ~PDFBufferObj() override;
  ASInt32 capacity = 0;  // bytes allocated
  ASInt32 length = 0;    // bytes of valid data
  ASInt32 position = 0;  // where the next byte goes; equal to length after a write
  ASUns8* data = nullptr;
};

class PDFBuffer : public PDFSmartObj {
 public:
  PDFBuffer();
  // Allocates capacity bytes when it is above 0.
  explicit PDFBuffer(ASInt32 capacity);
  // Reads count bytes of the stream (all of it for a negative count).
  PDFBuffer(ASStm stream, ASInt32 count);

  // Returns the bytes stored. Growth that cannot be allocated throws PDFError 0x40000002 and
  // keeps what the buffer held.
  ASInt32 Write(const void* bytes, ASInt32 count);
  // Without the terminator; a null string writes nothing.
  ASInt32 WriteString(const char* text);
  // Reads up to count bytes at the position, or to the end in 512-byte reads for a negative count;
  // returns the bytes read.
  ASInt32 ReadFromStream(ASStm stream, ASInt32 count);

  ASInt32 Length() const;
  ASInt32 Capacity() const;
  // Borrowed: valid until the buffer grows or its last handle goes.
  ASUns8* Data() const;

 private:
  PDFBufferObj* Body() const { return PDFBodyOf<PDFBufferObj>(body_); }
  void Grow(ASInt32 count);
};
