// PDF stream data (function samples, mesh data, image samples) as a PostScript data source: a
// string, a file read from currentfile, a procedure of strings or a reusable stream, chosen by
// language level, size, the page resource tree and the forms the consumer accepts. The form a
// stream resource ends up in is kept on its tree node for later uses.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "postscript/port/ps_image_encoding.h"

class PDPSPrintPortImpl;

constexpr ASErrorCode kPSErrNeedsLevel3 = 0x20070041;  // "A feature requires PostScript 3."

// Kinds of data, as the reusable stream's Intent names them.
enum : int32_t {
  kPSDataImageMask = 1,
  kPSDataMeshShading = 2,
  kPSDataSampledFunction = 3,
  kPSDataOther = -1
};

// A PDF stream as a data source: its decoded length (counted once; a positive override replaces
// it), the kind of its data and its encoding record for the port it is written to.
class PSStreamData {
 public:
  PSStreamData(CosObj stream, int32_t dataKind, PDPSPrintPortImpl* port, int32_t decodeNeeded = 0);
  CosObj Stream() const { return stream_; }
  int32_t Kind() const { return kind_; }
  const PSImageEncoding& Encoding() const { return encoding_; }
  int64_t DecodedLength();
  int64_t EncodedLength() const;
  void SetLengthOverride(int64_t length) { override_ = length; }
  // Set while the page resource tree defines the stream as a resource.
  void SetDefining(bool defining) { defining_ = defining; }
  bool Defining() const { return defining_; }

 private:
  CosObj stream_;
  int32_t kind_;
  PSImageEncoding encoding_;
  int64_t length_ = -1;
  int64_t override_ = 0;
  bool defining_ = false;
};

// Writes one data source; a stream the tree holds as a resource (its form recorded on its node)
// or one being defined goes into the resource's form, any other is written in place. With
// inlineData, the consumer's operator (or none) follows the data.
void WriteStreamDataSource(PSStreamData& data, bool inlineData, int32_t accepted, const char* op,
                           PDPSPrintPortImpl* port);
// Pushes the data source of a stream that may already be a page resource, in an accepted form.
void WriteDataSourceFromResource(PSStreamData& data, int32_t accepted, PDPSPrintPortImpl* port);
// The whole decoded stream as a procedure of strings, read from its start.
void WriteStreamAsImageStrings(CosObj stream, PDPSPrintPortImpl* port);
