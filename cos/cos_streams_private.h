// Inside the object layer: stream bodies, where their bytes live, opening them in the six modes,
// the filter chains and the decrypting stream. No other module includes this header.
#pragma once

#include <memory>
#include <set>

#include "cos/cos_bodies_private.h"
#include "cos/cos_stream_classes.h"
#include "cos/cos_streams.h"
#include "support/streams/as_filter_dct.h"

// Where a stream's bytes are: a caller's stream (the other fields unused), else a file window.
struct CosStreamDataSource {
  ASIOStm source;
  ASFile file = nullptr;
  ASInt32 bufferSize = 4096;
  ASInt64 start = 0;  // absolute position in the file
  ASInt64 length = 0;
  // A reader of its own: a telling reader over the caller's stream, else a window (repair set
  // only for decoded opens).
  ASIOStm Open(bool repair) const;
};

struct COAndStreamRec;
using COAndStream = std::shared_ptr<COAndStreamRec>;

class StreamBody : public CosBody {
 public:
  StreamBody(CosDoc owner, const CosStreamDataSource& data, ASInt64 start, CosObj dict, bool objStm,
             bool encodeOnRead, CosObj encodeParams, bool referenced);
  ASUns32 Footprint() const override { return sizeof(StreamBody); }
  void DetachChildren() override;
  void SpillWrite(const ASIOStm&) override {}
  void SpillRead(const ASIOStm&) override {}
  virtual void WriteDataAsText(const CosObjectRec& view, ASStm out, ASInt32 level);
  virtual ASIOStm OpenData(const CosObjectRec& view, ASUns16 mode);

  // The pipeline a stream's data and dictionary pass through on their way to the output, and
  // its stages; each answers its input when it changes nothing (cos_save_transform.h).
  static COAndStream TransformForWrite(COAndStream in, ASUns16 currentOutput);
  static COAndStream StripASCII85(COAndStream in);
  static COAndStream CompressPlain(COAndStream in);
  static COAndStream LZWToFlate(COAndStream in);
  static COAndStream EncryptForWrite(COAndStream in, ASUns16 currentOutput);

  ASInt64 start;
  ASUns8 objStm;
  ASInt64 writtenPos = 0;
  ASUns16 encodeOnRead;
  ASUns8 referenced;
  CosObj encodeParams;
  CosStreamDataSource data;
  CosObj dict;

 private:
  ASIOStm OpenExternalData(ASUns16 mode);
  ASIOStm Decrypt(const ASIOStm& stored, ASInt64 length);
};

class ObjectStreamBody : public StreamBody {
 public:
  using StreamBody::StreamBody;
  ~ObjectStreamBody() override;
  ASUns32 Footprint() const override { return sizeof(ObjectStreamBody); }

  // The parsed header by ascending offset, one entry per offset: a sorted array rather than a
  // map, since a document keeps one for each of its object streams (about 8 bytes an object
  // against 64).
  struct HeaderEntry {
    ASUns32 offset;
    ASUns32 number;
  };
  AS_vector<HeaderEntry> header;
  std::set<CosObj, CosObjLess, CosAllocator<CosObj>> objects;
};

// An empty read stream that can be positioned (a memory stream over no block cannot).
ASIOStm CosEmptyStream();

StreamBody* StreamBodyNew(CosDoc doc, const CosStreamDataSource& data, ASInt64 start, CosObj dict,
                          bool objStm, bool encodeOnRead, CosObj encodeParams, bool referenced);
// The body of a stream handle (loaded); raises 0x20010014 for another kind.
StreamBody* CosStreamBodyOf(CosObj stream, ObjMaster** master);
bool ObjMasterIsObjStm(ObjMaster* master);
// The loaded streams whose bytes lie in `file` take a copy of them in the spill file, so that
// they outlive the document's move to another file.
void CosDocMoveStreamDataOffFile(CosDoc doc, ASFile file);
void ObjMasterSetStreamData(ObjMaster* master, CosDoc doc, const ASIOStm& source, ASInt64 start,
                            ASUns16 encode, CosObj dict, CosObj encodeParams, ASInt64 length,
                            ASUns16 reference);

// The encoded form of a source, in a memory file.
ASIOStm CosEncodeToRamFile(const ASIOStm& source, CosObj dict, CosObj encodeParams);

// The image codec records the DCT filters are given for a parameters dictionary.
DCTDecodeParams CosDCTDecodeParamsFrom(CosObj params, ASUns16 closeSource);
DCTEncodeParams CosDCTEncodeParamsFrom(CosObj params, ASUns16 closeSource);
// True for openers that close their source even when they answer null.
bool CosFilterProcTakesSource(CosFilterProc proc);

// ---- Decryption ------------------------------------------------------------------------------

// A stream delivering up to length bytes of the source decrypted: AES methods 5 to 7, RC4 for
// any other; without a key it reads as empty.
ASIOStm CosOpenDecryptStm(const ASIOStm& source, ASInt64 length, const ASUns8* key,
                          ASInt32 keyLength, ASInt32 method);
// The same with the key in a byte string.
ASIOStm CosCryptDecryptStmNew(const ASIOStm& source, ASInt64 length, const AS_vector<ASUns8>& key,
                              ASInt32 method);
ASIOStm CosAESDecryptStmNew(const ASIOStm& source, ASInt64 length, const AS_vector<ASUns8>& key,
                            ASInt32 method);
