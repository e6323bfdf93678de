// Stream objects: creation, data replacement, the length and position queries, opening the data
// in one of six modes, several content streams read as one, and the filter chains named by a
// stream's dictionary.
#pragma once

#include "cos/cos.h"
#include "support/streams/as_stm_class.h"

// Open modes: stored bytes, decrypted, decoded; 3 to 5 the same without external data.
enum : ASUns16 {
  kCosOpenRaw = 0,
  kCosOpenDecrypted = 1,
  kCosOpenDecoded = 2,
  kCosOpenRawNoExternal = 3,
  kCosOpenDecryptedNoExternal = 4,
  kCosOpenDecodedNoExternal = 5,
};

// ---- Creation and data -------------------------------------------------------------------------

CosObj CosNewStream(CosDoc doc, ASUns16 indirect, ASStm source, ASInt32 start, ASUns16 encode,
                    CosObj dict, CosObj encodeParams, ASInt32 length);
CosObj CosNewStream64(CosDoc doc, ASUns16 indirect, ASStm source, ASInt64 start, ASUns16 encode,
                      CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference);
CosObj CosNewStreamFromIOStm(CosDoc doc, const ASIOStm& source, ASInt64 start, ASUns16 encode,
                             CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference);
CosObj CosNewEmptyStream(CosDoc doc);
void CosStreamSetData(CosObj stream, const ASIOStm& source, ASInt64 start, ASUns16 encode,
                      CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference);
void CosStreamSetDataStm(CosObj stream, ASStm source, ASInt32 start, ASUns16 encode, CosObj dict,
                         CosObj encodeParams, ASInt32 length);

// ---- Queries
// -------------------------------------------------------------------------------------

ASInt32 CosStreamLength(CosObj stream);
ASInt64 CosStreamLength64(CosObj stream);
ASInt32 CosStreamPos(CosObj stream);
ASInt64 CosStreamPos64(CosObj stream);
ASBool CosStreamIsObjStm(CosObj obj);
ASUns8 CosStreamDataIsReferenced(CosObj stream);
ASInt64 CosStreamGetWrittenDataPos(CosObj stream);

// ---- Opening and reading ---------------------------------------------------------------------

ASIOStm CosStreamOpenIOStm(CosObj stream, ASUns16 mode);
// The caller closes the result.
ASStm CosStreamOpenStm(CosObj stream, ASUns16 mode);
ASInt32 CosStreamReadIntoBuffer(CosObj stream, void* buffer, ASInt32 count);
ASIOStm CosOpenContentsStream(CosObj contents);
void CosStreamWriteDataAsText(CosObj stream, ASStm out, ASInt32 level);

// ---- Filter chains ---------------------------------------------------------------------------

ASIOStm CosOpenDecodedStm(CosObj obj, CosObj params, ASUns16 decode, const ASIOStm& stream,
                          ASUns16 abbreviations);
ASIOStm CosOpenFDecodedStm(CosDoc doc, CosObj dict, const ASIOStm& source);
ASIOStm CosOpenFilterChain(CosDoc doc, CosObj filter, CosObj params, ASUns16 decode,
                           const ASIOStm& stream, ASInt64 length);
// The crypt filter name of a stream, Identity, or ASAtomNull (-1) when it names none.
ASAtom CosStreamGetCryptFilterName(CosObj obj);
CosObj CosNewFilterNameList(CosDoc doc, ASInt32 count, const ASAtom* names);

// Fixed-parameter openers for output and for the crypt filter.
struct CosLZWParams {
  ASInt16 predictor, columns, colors, bitsPerComponent, earlyChange;
};
struct CosFlateParams {
  ASInt16 predictor, columns, colors, bitsPerComponent;
};
struct CosCCITTParams {
  ASBool uncompressed;
  ASInt32 k;
  ASBool endOfLine, encodedByteAlign;
  ASInt32 columns, rows;
  ASBool endOfBlock, blackIs1;
  ASInt32 damagedRowsBeforeError;
};
ASStm CosASCIIHexEncodeOpen(ASStm target, ASUns16 omitEndMarker, ASUns16 closeSource);
ASStm CosASCII85EncodeOpen(ASStm target, ASUns16 omitEndMarker, ASUns16 closeSource);
ASStm CosASCII85DecodeOpen(ASStm source, ASUns16 closeSource);
ASStm CosLZWEncodeOpen(ASStm target, ASUns16 closeSource, const CosLZWParams* params);
ASStm CosCCITTFaxEncodeOpen(ASStm target, ASUns16 closeSource, const CosCCITTParams* params);
ASStm CosFlateEncodeOpen(ASStm target, ASUns16 closeSource, const CosFlateParams* params);
ASStm CosIdentityDecodeOpen(ASStm source, ASUns16 closeSource);
ASStm CosIdentityEncodeOpen(ASStm target, ASUns16 closeSource);
