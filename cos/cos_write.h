// Objects written as PDF syntax to an output stream: complete indirect objects, values, single
// tokens, trailers and the closing startxref lines. The separator flag belongs to the caller:
// it is set when the last token written would run into a following number or keyword.
#pragma once

#include "cos/cos.h"
#include "support/streams/as_stm_class.h"
#include "support/streams/as_stm_record.h"

// Told where each object whose master carries the write-report flag was written.
class ObjOffsetFunction {
 public:
  virtual ~ObjOffsetFunction() = default;
  virtual void operator()(CosObj obj, ASInt64 start, ASInt64 length) = 0;
};

using CosObjOffsetProc = void (*)(CosObj obj, ASInt64 start, ASInt64 length, void* clientData);
using CosObjOffsetProc32 = void (*)(CosObj obj, ASInt32 start, ASInt32 length, void* clientData);

// Wraps a client procedure: the 64-bit one when set, else the 32-bit one, which is never given
// an offset it cannot hold (0x400A0019 instead).
class ObjOffsetFnFromProc : public ObjOffsetFunction {
 public:
  ObjOffsetFnFromProc(CosObjOffsetProc proc, CosObjOffsetProc32 proc32, void* clientData)
      : proc_(proc), proc32_(proc32), data_(clientData) {}
  void operator()(CosObj obj, ASInt64 start, ASInt64 length) override;

 private:
  CosObjOffsetProc proc_;
  CosObjOffsetProc32 proc32_;
  void* data_;
};

// Direct objects nested deeper than this stop the writer with 0x4001000A.
constexpr ASUns32 kCosWriteMaxDepth = 1000;

// With the header flag an indirect object becomes "n g obj ... endobj"; else its value only.
void CosObjWrite(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16 header,
                 ASUns16* flag);
// A value inside a container or trailer: null, a reference, or the object itself.
void CosObjWriteValue(CosObj obj, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag);
void CosWriteSeparator(const ASIOStm& out, ASUns16* flag);
void CosWriteInt(const ASIOStm& out, ASInt32 value, ASUns16* flag);
void CosWriteKeyword(const ASIOStm& out, const char* text, ASUns16* flag);
// Hexadecimal or literal by the string's written-form flag; clears the flag.
void CosWriteStringBytes(const ASUns8* bytes, ASUns32 length, CosObj string, const ASIOStm& out,
                         ASUns16* flag);
void CosWriteHexBytes(const ASIOStm& out, const ASUns8* bytes, ASUns32 length);
// Trailer modes: 1 Encrypt only, 2 a blank Prev to patch later, 3 Prev with the offset.
enum : ASUns8 { kCosTrailerEncryptOnly = 1, kCosTrailerPrevBlank = 2, kCosTrailerPrev = 3 };
void CosWriteTrailer(const ASIOStm& out, CosDoc doc, ASUns8 withSize, ASUns8 mode,
                     ASInt64 prevOffset);
void CosWriteTrailerEntries(const ASIOStm& out, CosDoc doc, ASUns8 idAndInfo, ASUns8 encryptOnly,
                            ASUns16* flag);
// "startxref", the offset and "%%EOF", each ending in a line feed; flushes the stream.
void CosWriteStartXref(const ASIOStm& out, ASInt64 offset);
ASBool CosObjIsXRefStream(CosObj obj);

// A stream object: its dictionary, "stream", CR LF, the data, LF, "endstream".
void CosStreamWrite(CosObj stream, const ASIOStm& out, ObjOffsetFunction* offsets, ASUns16* flag);

// The object in PostScript syntax on a procedure-table stream; `context` is handed to the
// writer of stream data as text.
void CosObjWritePS(CosObj obj, ASStm out, ASInt32 context, ASUns16 raw);
