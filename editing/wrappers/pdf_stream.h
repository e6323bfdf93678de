// Stream objects made from data and a filter chain and read back, and readers over procedure-table
// streams.
#pragma once

#include "editing/wrappers/pdf_buffer.h"
#include "editing/wrappers/pdf_filter.h"

class PDFStmObj : public PDFObject {
 public:
  ~PDFStmObj() override;
  PDFBuffer buffer;      // made empty, never filled
  ASStm stm = nullptr;   // owned; closed with the body
};

// An owned reader; every OpenStm gives an independent one.
class PDFStm : public PDFSmartObj {
 public:
  PDFStm();
  // Adopts the stream (it is closed at once when the body cannot be made).
  explicit PDFStm(ASStm stream);
  // Borrowed.
  ASStm GetStm() const;
  // A new buffer of count bytes of the stream (all that is left for a negative count).
  PDFBuffer ReadBuffer(ASInt32 count) const;
};

class PDFStreamObj : public PDFObject {
 public:
  PDFStreamObj(CosObj s, const PDFDoc& d) : stream(s), doc(d) {}
  CosObj stream;
  PDFDoc doc;
};

// Streams made here are indirect objects of the document and outlive their wrappers. Object-layer
// errors of making a stream or opening a reader come out as PDFError with their code.
class PDFStream : public PDFSmartObj {
 public:
  PDFStream() = default;
  PDFStream(const PDFDoc& doc, CosObj stream);
  // With encode 1 the source's plain data is encoded by the filters; with 0 it is stored as read.
  // The source stays open and the caller's.
  PDFStream(const PDFDoc& doc, const PDFStm& source, ASInt32 length, ASInt16 encode,
            const PDFFilterList& filters);
  PDFStream(const PDFDoc& doc, const ASUns8* data, ASInt32 length, ASInt16 encode,
            const ASAtom* filterNames, ASInt32 filterCount);
  PDFStream(const PDFDoc& doc, const ASUns8* data, ASInt32 length, ASInt16 encode,
            const PDFFilter& filter);

  CosObj GetCosObj() const;
  CosDoc GetCosDoc() const;
  // The decoded data.
  PDFStm OpenStm() const;
  PDFBuffer ReadBuffer(ASInt32 count) const;
  // From the stream's Filter and DecodeParms; empty without Filter.
  PDFFilterList GetFilters() const;

 private:
  PDFStreamObj* Body() const { return PDFBodyOf<PDFStreamObj>(body_); }
};
