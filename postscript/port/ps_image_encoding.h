// How sample data goes into the job: which of the PDF's filters the printer decodes, which the
// host decodes, and which encodings the job adds (LZW or Flate compression, ASCII85 for 7-bit
// jobs, JBIG2 recoded as CCITT). Writers of the matching filter lists, of data counted by
// "%%BeginData", of data read inline from currentfile, and of data-source form conversions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cos/cos.h"
#include "platform/tessel/tessel.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_record.h"

class PDPSPrintPortImpl;

constexpr ASErrorCode kPSErrNumberRange = 0x2001000C;

// Data forms of a data source.
enum : int32_t { kPSFormString = 1, kPSFormFile = 4, kPSFormProcedure = 8, kPSFormReusable = 16 };

// What a block of data is once encoded: ASCII text, binary bytes, or raw samples.
enum : int32_t { kPSDataText = 0, kPSDataBinary = 1, kPSDataRaw = 2 };

struct PSImageEncoding {
  int32_t mustDecode = 0;
  int32_t encodeCount = 0;
  ASAtom encodeFilters[2] = {ASAtomNull, ASAtomNull};
  // Copies share the parameter texts.
  std::shared_ptr<const std::string> encodeParams[2];
  int32_t passCount = 0;
  ASAtom passFilters[7] = {};
  CosObj passParams[7] = {};
  uint8_t external = 0;
  uint8_t dctTransform2 = 0;
  uint8_t jpxOnly = 0;
  CosObj filterObj{};
  CosObj fileSpec{};
  int32_t jbig2Width = 0;
  int32_t jbig2Height = 0;
  // The form the filter analysis left the data in.
  int32_t dataForm = kPSDataRaw;
  // Decoded bytes past this many are not read (an image's samples end there); -1 reads all.
  int64_t dataLength = -1;

  // True when the bytes written into the job are ASCII text.
  bool WritesText() const;
  // The added encodings as a filter list for the encoding writer.
  PSFilterList Encodings() const;
};

void PSImageEncodingInit(PSImageEncoding* record, CosObj stream, PDPSPrintPortImpl* port,
                         int32_t decodeNeeded, uint8_t grafonImage);
// True when the host must decode the filter; turns an abbreviated name into the full one and
// sets the data form a filter the printer decodes leaves.
bool PSFilterPassesThrough(ASAtom* filter, int32_t* dataForm, CosObj params, int32_t level);
bool PSJPEGHasTransform2(uint8_t grafonImage, CosObj stream, CosObj filter);
bool PSFilterIsOnlyJPX(uint8_t grafonImage, CosObj stream, CosObj filter);

void PSWriteFilterList(const PSImageEncoding& record, bool asChain, bool dupAfterEach,
                       bool skipEncodings, bool withPassFilters, PDPSPrintPortImpl* port,
                       bool withPassFilters2);
// The data of stream (decoded when the record says so) through the record's encodings, after
// the name line, preceded by its "%%BeginData" count and followed by "%%EndData". Data whose
// count passes INT32_MAX raises kASErrNoMemory as soon as the count does.
void PSWriteBeginData(CosObj stream, const char* name, const PSImageEncoding& record,
                      PDPSPrintPortImpl* port);
// The bytes the encodings make of stream's data, and whether they hold text (may be null).
// Raises kASErrNoMemory, without reading on, once the bytes pass INT32_MAX: no count line can
// hold them.
int64_t PSEncodedDataBytes(CosObj stream, const PSImageEncoding& record, const char* text,
                           bool* holdsText);
// Graphics-manager data (a binder data store) inline after "[currentfile ...] text ".
void PSWriteCurrentFileData(PDPSPrintPortImpl* port, TesselContainer dataStore, const char* text,
                            bool useEndMarker);
// Writes what turns the data source on the stack from form have into one of the accepted forms;
// returns the form reached, 0 when none can be. A string of more than 65,535 bytes raises
// 0x20070003.
int32_t PSConvertDataForm(int32_t have, int32_t accepted, int64_t length, PDPSPrintPortImpl* port,
                          bool stringReady);
