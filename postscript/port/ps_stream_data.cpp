// Stream data as PostScript data sources.
#include "postscript/port/ps_stream_data.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_streams.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes a stream's data as something PostScript can read from: a string, a reusable stream, or a
// procedure of strings. WriteStreamDataSource picks the form from the data's length, the language
// level, and whether the data goes inline, in place or into a resource. PSConvertDataForm then
// adapts that form to those the caller accepts. For resources and in-place reusable streams the
// resulting form is recorded on the resource node, where WriteDataSourceFromResource reads it back
// to convert the found object.
constexpr int64_t kMaxInlineString = 65534;
constexpr uint32_t kStringPiece = 10240;
constexpr uint32_t kReadPiece = 16384;
constexpr int32_t kStreamResourceKind = 2;

void Put(PDPSPrintPortImpl* port, const char* text) { ASStmPutString(port->stream, text); }

// The result is null when the port has no resource tree, so users of the node must allow for that.
CPDRes* NodeOf(CosObj stream, PDPSPrintPortImpl* port) {
  return port->resTree ? port->resTree->FindRes(stream, kStreamResourceKind) : nullptr;
}

// Stream nodes are written in place by the tree's rule unless the stream was defined as a
// resource, which its recorded form tells.
bool InPlace(const CPDRes* node, PDPSPrintPortImpl* port) {
  // A null node counts as in place. Callers may therefore use the node without a check once this
  // has answered false.
  return !node || (node->EmitInPlace(port->level) && node->dataSourceNote == 0);
}

void Record(CPDRes* node, int32_t form) {
  if (node) node->dataSourceNote = form;
}

// "[ currentfile", the filters, the reusable-stream lines and the data. With 8-bit data the
// file ends at the end text unless the encoded data holds that text: then it ends by count.
void WriteReusableBlock(PSStreamData& data, int32_t endCount, bool withPassFilters,
                        PDPSPrintPortImpl* port) {
  const PSImageEncoding& enc = data.Encoding();
  if (port->Params().allowBinary) {
    bool holds = false;
    const int64_t bytes = PSEncodedDataBytes(data.Stream(), enc, "%%EndData", &holds);
    // The length is printed as a 32-bit integer, so a larger one cannot be written and raises
    // instead.
    if (holds && bytes > INT32_MAX) ASRaise(kASErrNoMemory);
    // The dup leaves one copy of the subfile filter in the open array and gives the other to the
    // next filter as its source. The doubled percent signs are printf escapes: the output holds
    // the same %%EndData that was searched for.
    if (holds)
      port->printf(port->stream, "[ currentfile %d () /SubFileDecode filter dup\n",
                   static_cast<int32_t>(bytes));
    else
      port->printf(port->stream, "[ currentfile %d (%%%%EndData) /SubFileDecode filter dup\n",
                   endCount);
  } else {
    Put(port, "[ currentfile\n");
  }
  PSWriteFilterList(enc, true, true, false, withPassFilters, port, false);
  // This keeps the array on the stack and fetches its last element, the end of the filter chain,
  // as the source of the reusable stream. The procedure written next creates that stream, then
  // swaps the array to the top for pdf_flushfilters.
  port->printf(port->stream, "] dup dup length 1 sub get <</Intent %d>>\n", data.Kind());
  Put(port, "/ReusableStreamDecode {filter exch pdf_flushfilters}\n");
  // The data must come last: the filters read from currentfile, so the bytes have to follow the
  // exec that starts the reading.
  PSWriteBeginData(data.Stream(), "exec", enc, port);
}

// A resource's data read into one string of size bytes; only the job's encodings are undone, so
// a later use decodes the PDF's own filters.
int32_t WriteStringResource(PSStreamData& data, int64_t size, PDPSPrintPortImpl* port) {
  // The size must not exceed the string limit and must match the bytes left once the job's
  // encodings are undone; the callers pass the stored or the decoded length accordingly.
  Put(port, "[currentfile ");
  PSWriteFilterList(data.Encoding(), true, true, false, false, port, false);
  port->printf(port->stream, "] %d string\n", static_cast<int32_t>(size));
  PSWriteBeginData(data.Stream(), "pdf_readstring", data.Encoding(), port);
  return PSConvertDataForm(kPSFormString, kPSFormString, size, port, false);
}

// The stream's bytes (decoded or as stored) as the strings of a procedure, pieces of at most
// piece bytes; the writer is closed.
void WriteAsStrings(CosObj stream, uint16_t mode, uint32_t piece, PDPSPrintPortImpl* port,
                    int64_t limit = -1) {
  ImageStringsWriter writer(port, PSFilterList{});
  OpenASStream in(CosStreamOpenStm(stream, mode));
  if (!in.Get()) ASRaise(kASErrNoMemory);
  ByteArray buffer(piece);
  // A negative limit means reading to the end of the stream. With a limit of 25000 and pieces of
  // 10240, the reads ask for 10240, 10240 and 4520 bytes.
  uint64_t left = limit >= 0 ? static_cast<uint64_t>(limit) : UINT64_MAX;
  while (left > 0) {
    const uint32_t got =
        ASStmRead(buffer.Data(), 1, static_cast<uint32_t>(std::min<uint64_t>(piece, left)), in.Get());
    // A stream that ends before the limit simply ends the procedure early, without an error.
    if (got == 0) break;
    left -= got;
    writer.Write(buffer.Data(), static_cast<int32_t>(got));
  }
  writer.Close();
}

}  // namespace

PSStreamData::PSStreamData(CosObj stream, int32_t dataKind, PDPSPrintPortImpl* port,
                           int32_t decodeNeeded)
    : stream_(stream), kind_(dataKind) {
  PSImageEncodingInit(&encoding_, stream, port, decodeNeeded, 0);
}

int64_t PSStreamData::DecodedLength() {
  // A positive override wins over the measured length; otherwise the stream is measured on first
  // use and the result kept, with a negative length_ meaning not yet measured.
  if (override_ > 0) return override_;
  if (length_ < 0) length_ = PSDecodedStreamLength(stream_, encoding_.dataLength);
  return length_;
}

int64_t PSStreamData::EncodedLength() const { return CosStreamLength64(stream_); }

void WriteStreamDataSource(PSStreamData& data, bool inlineData, int32_t accepted, const char* op,
                           PDPSPrintPortImpl* port) {
  const int64_t decoded = data.DecodedLength();
  const PSImageEncoding& enc = data.Encoding();
  const CosObj stream = data.Stream();
  if (inlineData) {
    if (decoded <= kMaxInlineString) {
      PSEmitStreamAsString(stream, static_cast<uint32_t>(decoded), port);
      // The conversion must precede the operator, which expects the data on the stack in an
      // accepted form.
      PSConvertDataForm(kPSFormString, accepted, decoded, port, false);
      port->printf(port->stream, "%s\n", op ? op : "");
      return;
    }
    Put(port, "[currentfile ");
    // The marker is used only for data not written as text, and only when the port asks for it. If
    // the data itself contains the marker, the filter is given a byte count instead.
    const bool marker = !enc.WritesText() && port->Params().passThroughMarkers;
    if (marker) {
      bool holds = false;
      const int64_t bytes = PSEncodedDataBytes(stream, enc, "%%EndOfPassThruData", &holds);
      if (holds && bytes > INT32_MAX) ASRaise(kASErrNoMemory);
      if (holds)
        port->printf(port->stream, "%d ()/SubFileDecode filter dup ", static_cast<int32_t>(bytes));
      else
        Put(port, "0(%%EndOfPassThruData)/SubFileDecode filter dup ");
    }
    PSWriteFilterList(enc, true, true, false, true, port, false);
    Put(port, "]\n");
    // For operators other than pdf_shfill this closes a dictionary before the operator, so its
    // data source entry must already be open in the output.
    if (!op || std::strcmp(op, "pdf_shfill") != 0) Put(port, ">> ");
    PSWriteBeginData(stream, op ? op : "", enc, port);
    // The end marker can only follow the data, as it is the text at which the filter above stops.
    if (marker) Put(port, "%%EndOfPassThruData\n");
    return;
  }
  CPDRes* node = NodeOf(stream, port);
  if (!data.Defining() && InPlace(node, port)) {
    if (decoded <= kMaxInlineString) {
      PSEmitStreamAsString(stream, static_cast<uint32_t>(decoded), port);
      PSConvertDataForm(kPSFormString, accepted, decoded, port, false);
      return;
    }
    // Above the string limit only a reusable stream will do in place, and that needs level 3.
    if (port->level < 3) ASRaise(kPSErrNeedsLevel3);
    WriteReusableBlock(data, 0, true, port);
    Record(node, PSConvertDataForm(kPSFormReusable, accepted, decoded, port, false));
    return;
  }
  const int64_t encoded = data.EncodedLength();
  // The length that counts is the one the string will hold: stored bytes if the PDF's filters can
  // stay, decoded bytes if they must be undone. A stream of 20000 stored and 70000 decoded bytes
  // fits a string only in the first case; in the second it becomes a reusable stream at level 3 or
  // a procedure below it.
  if (port->level >= 2 && !enc.mustDecode && encoded <= kMaxInlineString) {
    Record(node, WriteStringResource(data, encoded, port));
  } else if (port->level >= 2 && enc.mustDecode && decoded <= kMaxInlineString) {
    Record(node, WriteStringResource(data, decoded, port));
  } else if (port->level >= 3) {
    WriteReusableBlock(data, 1, false, port);
    Record(node, PSConvertDataForm(kPSFormReusable, accepted, decoded, port, false));
  } else {
    // The procedure ends before the form is converted: conversion text inside it would run as
    // part of the procedure.
    const uint32_t piece = encoded > 0
                               ? static_cast<uint32_t>(std::min<int64_t>(encoded, kStringPiece))
                               : kStringPiece;
    // An encoded length of 0 falls back to the full piece size, since a piece of 0 bytes would
    // read nothing. Only decoded data is held to the encoding's data length.
    WriteAsStrings(stream, enc.mustDecode ? kCosOpenDecoded : kCosOpenDecrypted, piece, port,
                   enc.mustDecode ? enc.dataLength : -1);
    Record(node, PSConvertDataForm(kPSFormProcedure, accepted, decoded, port, false));
  }
}

void WriteDataSourceFromResource(PSStreamData& data, int32_t accepted, PDPSPrintPortImpl* port) {
  CPDRes* node = NodeOf(data.Stream(), port);
  // Data written in place has no resource to look up, so it is written out again at each use.
  if (InPlace(node, port)) {
    WriteStreamDataSource(data, false, accepted, nullptr, port);
    return;
  }
  PSEmitCosObjName(data.Stream(), port);
  Put(port, "/DataSource findRes ");
  int32_t form = node->dataSourceNote;
  // A reusable stream keeps its position between uses, so it is rewound before it is read again.
  if (form == kPSFormReusable) Put(port, "dup resetfile ");
  const int64_t length = data.DecodedLength();
  // The resource still carries the PDF's own filters. They need a file to read from, so the found
  // object is converted to one first, and the final conversion then starts from the file form the
  // filters leave.
  if (data.Encoding().passCount > 0) {
    PSConvertDataForm(form, kPSFormFile | kPSFormReusable, length, port, false);
    PSWriteFilterList(data.Encoding(), true, false, true, true, port, false);
    form = kPSFormFile;
  }
  PSConvertDataForm(form, accepted, length, port, false);
}

// The whole decoded stream is written, with no limit on its length.
void WriteStreamAsImageStrings(CosObj stream, PDPSPrintPortImpl* port) {
  WriteAsStrings(stream, kCosOpenDecoded, kReadPiece, port);
}
