// Stream bodies: creation, replacing the data (copied to the spill file or referenced), and the
// length and position queries.
#include "cos/cos_streams_private.h"

namespace {

// Creates stream objects, replaces their data and answers queries about them. Creation first makes
// a master with an empty body, then uses ObjMasterSetStreamData, as replacing does. That function
// either refers to the caller's stream or copies the data to the end of the document's spill file,
// records the choice in a CosStreamDataSource, and rewrites Length to match. The new body is
// complete before the old one is dropped. Dictionary, length and position queries reach the body
// through CosStreamBodyOf.
ASAtom LengthKey() { return ASAtomFromString("Length"); }

ObjMaster* StreamMasterOf(const CosObjectRec& view) {
  if (!view.master || view.Kind() != CosStream) CosRaiseKindMismatch(CosStream);
  return view.master;
}

}  // namespace

// The byte is static because the stream may outlive this call; with length 0 it is never
// delivered.
ASIOStm CosEmptyStream() {
  static const char kNothing = 0;
  return ASIOMemRdStmNew(&kNothing, 0);
}

// ---- Bodies ------------------------------------------------------------------------------------

ASIOStm CosStreamDataSource::Open(bool repair) const {
  // Each open of a shared source gets a reader with its own position, so several can be open at
  // once. The repair flag has an effect only on a file window.
  if (source) return ASIOStm(new TellingStreamRec(source));
  return CosFileIStmNew(file, bufferSize, start, length, repair ? 1 : 0);
}

StreamBody::StreamBody(CosDoc owner, const CosStreamDataSource& source, ASInt64 dataStart,
                       CosObj dictionary, bool objectStream, bool encode, CosObj params,
                       bool isReferenced)
    : CosBody(owner),
      start(dataStart),
      objStm(objectStream ? 1 : 0),
      encodeOnRead(encode ? 1 : 0),
      referenced(isReferenced ? 1 : 0),
      encodeParams(params),
      data(source),
      dict(dictionary) {
  Charge();
}

// The dictionary outlives the body, so its container link is cleared. An empty body holds a direct
// null, which has no link to clear.
void StreamBody::DetachChildren() {
  CosObj old = dict;
  dict = CosNewNull();
  if (!CosObjIsDirectScalar(old)) CosObjSetContainer(old, CosNewNull(), 0);
}

ObjectStreamBody::~ObjectStreamBody() {
  objects.clear();
  header.clear();
}

// The class and the flag are chosen together, so a body whose objStm is set is an
// ObjectStreamBody.
StreamBody* StreamBodyNew(CosDoc doc, const CosStreamDataSource& data, ASInt64 start, CosObj dict,
                          bool objStm, bool encodeOnRead, CosObj encodeParams, bool referenced) {
  if (objStm)
    return new ObjectStreamBody(doc, data, start, dict, true, encodeOnRead, encodeParams,
                                referenced);
  return new StreamBody(doc, data, start, dict, false, encodeOnRead, encodeParams, referenced);
}

// The returned pointer is good only until the stream's data is next replaced, since
// ObjMasterSetStreamData deletes the old body.
StreamBody* CosStreamBodyOf(CosObj stream, ObjMaster** master) {
  CosObjectRec view(&stream, CosStream, true);
  ObjMaster* m = StreamMasterOf(view);
  if (master) *master = m;
  auto* body = static_cast<StreamBody*>(m->GetBody());
  if (!body) ASRaise(CosError(kCosErrMemoryManager));
  return body;
}

// Does not load anything: a stream that is not in memory answers false, so CosStreamIsObjStm loads
// it first.
bool ObjMasterIsObjStm(ObjMaster* master) {
  if (master->Kind() != CosStream || !master->InMemory() || !master->body) return false;
  return static_cast<StreamBody*>(master->body)->objStm != 0;
}

// Makes the bodies in memory independent of `file` by copying their data to the spill file. A
// raise partway leaves the streams already moved on the spill file and the rest on `file`.
void CosDocMoveStreamDataOffFile(CosDoc doc, ASFile file) {
  if (!file) return;
  ASIOStm spill;
  for (ASUns32 i = 0; i < doc->indirectCount; ++i) {
    IndirectMaster* master = CosDocIndirectMaster(doc, i);
    if (master->Kind() != CosStream || !master->body) continue;
    auto* body = static_cast<StreamBody*>(master->body);
    // A body with a shared source never reads through its file field. A body already moved names
    // the spill file, so it is not copied twice.
    if (body->data.source || body->data.file != file) continue;
    if (!spill) {
      spill = CosDocGetSpillOutStream(doc);
      spill->Flush();
    }
    const ASInt64 t = ASIOStmGetSize(spill);
    if (spill->Tell() != t) spill->Seek(t, kASIOStmFromStart);
    const ASIOStm from = body->data.Open(false);
    const ASInt64 copied = ASIOStmCopy(body->data.length, from, spill);
    spill->Flush();
    if ((spill->status & kASIOStmFailed) != 0) ASRaise(CosError(kCosErrWrite));
    // The window changes only after the copy, because the open above still reads through the old
    // file, start and length. The new length is what was really copied.
    body->data.file = CosDocGetSpillInStream(doc)->GetASFile();
    body->data.start = t;
    body->data.length = copied;
  }
}

// ---- Setting the data ------------------------------------------------------------------------

void ObjMasterSetStreamData(ObjMaster* master, CosDoc doc, const ASIOStm& givenSource,
                            ASInt64 start, ASUns16 encode, CosObj dict, CosObj encodeParams,
                            ASInt64 length, ASUns16 reference) {
  // A lock means that someone is using the current body, which is deleted below. The test comes
  // before this function takes its own lock, which would otherwise count.
  if (master->lockCount != 0) ASRaise(CosError(kCosErrCannotPerform));
  MasterLock lock(master);
  if (CosObjIsNull(dict)) {
    dict = CosNewDict(doc, 0);
  } else {
    if (CosObjGetRawType(dict) != CosDict) ASRaise(CosRecoverable(kCosErrExpectedDict));
    // The dictionary becomes part of the stream object, so it must be direct and belong to the
    // same document.
    if (CosObjIsIndirect(dict)) ASRaise(CosError(kCosErrExpectedDirect));
    if (CosObjGetDoc(dict) != doc) ASRaise(CosError(kCosErrAlreadyContained));
  }
  const ASIOStm source = givenSource ? givenSource : CosEmptyStream();
  // The given length counts only for data to be encoded. With `encode` 0, a length of 100 is
  // ignored and the source is taken to its end.
  const ASInt64 expected = encode && length >= 0 ? length : -1;
  // Taken from the old body, so replacing the data of an object stream leaves it an object stream.
  const bool objStm = ObjMasterIsObjStm(master);
  // Owns the new body until the swap, so a raise before that frees it and leaves the old body in
  // place.
  std::unique_ptr<StreamBody> fresh;

  // Referenced data is read by repositioning the source, so a source that cannot seek is copied
  // even when a reference was asked for.
  if (reference && (source->GetCaps() & kASIOStmCanSeek)) {
    // A negative start means the source's current position. With a source of 1000 bytes and a
    // start of 200, the length is 800.
    const ASInt64 effective = start >= 0 ? start : source->Tell();
    const ASInt64 size = expected >= 0 ? expected : ASIOStmGetSize(source) - effective;
    CosDictPut(dict, LengthKey(), CosNewInteger64(doc, 0, size));
    CosStreamDataSource data;
    data.source = source;
    // Encoding is put off until the data is opened, so `encode` is passed on to the body. The
    // copying branch encodes at once and passes false.
    fresh.reset(StreamBodyNew(doc, data, effective, dict, objStm, encode != 0, encodeParams, true));
  } else {
    const ASIOStm spill = CosDocGetSpillOutStream(doc);
    // Bytes still buffered would be missing from the size taken next, and the new data would then
    // start at the wrong offset.
    spill->Flush();
    // The spill file only grows: new data goes to its end.
    const ASInt64 t = ASIOStmGetSize(spill);
    if (spill->Tell() != t) spill->Seek(t, kASIOStmFromStart);
    {
      ASIOStm writer = spill;
      if (encode && CosDictKnown(dict, ASAtomFromString("Filter")))
        writer = CosOpenDecodedStm(dict, encodeParams, 0, spill, 0);
      ASInt64 copied;
      const ASInt64 count = expected >= 0 ? expected : INT64_MAX;
      if (start >= 0 && (source->GetCaps() & kASIOStmCanSeek)) {
        ASIOStmPositionGuard from(source, start);
        copied = ASIOStmCopy(count, source, writer);
      } else {
        copied = ASIOStmCopy(count, source, writer);
      }
      if (expected >= 0 && copied < expected) ASRaise(CosError(kCosErrStreamTooShort));
      writer->Flush();
      if (writer->status & kASIOStmFailed) ASRaise(CosError(kCosErrWrite));
      // Releasing an encoder chain finishes it, so its last bytes reach the spill file.
      writer = ASIOStm();
      spill->Flush();
      if (spill->status & kASIOStmFailed) ASRaise(CosError(kCosErrWrite));
    }
    // Measured by the growth of the spill file, not by `copied`, because encoding changes the
    // count: 1000 source bytes may add only 300.
    const ASInt64 n = ASIOStmGetSize(spill) - t;
    CosDictPut(dict, LengthKey(), CosNewInteger64(doc, 0, n));
    CosStreamDataSource data;
    data.file = CosDocGetSpillInStream(doc)->GetASFile();
    data.bufferSize = 4096;
    data.start = t;
    data.length = n;
    fresh.reset(StreamBodyNew(doc, data, t, dict, objStm, false, CosNewNull(), false));
  }

  const CosObj self = master->GetCosObj();
  CosObjSetContainer(dict, self, 0);
  fresh->dict = dict;
  if (auto* old = static_cast<StreamBody*>(master->body)) {
    // The caller may pass the stream's own dictionary back. Its container link was just set again,
    // and DetachChildren would clear it, so the old body only lets go of the handle.
    if (old->dict == dict)
      old->dict = CosNewNull();
    else
      old->DetachChildren();
    master->body = nullptr;
    delete old;
  }
  master->body = fresh.release();
  master->MarkModified();
}

// ---- Creation ----------------------------------------------------------------------------------

CosObj CosNewStreamFromIOStm(CosDoc doc, const ASIOStm& source, ASInt64 start, ASUns16 encode,
                             CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference) {
  if (!doc) ASRaise(kASErrBadParm);
  // An empty body until the data is set, so a failed set destroys a whole object. The body
  // comes first: a master without one would stop every later walk that reaches it.
  ObjMaster* master = CosDocNewMasterWithBody(
      doc, 1,
      StreamBodyNew(doc, CosStreamDataSource(), 0, CosNewNull(), false, false, CosNewNull(), false),
      CosStream);
  // The PDF format does not allow a stream inside an object stream.
  master->SetCompressible(false);
  const CosObj stream = master->GetCosObj();
  try {
    ObjMasterSetStreamData(master, doc, source, start, encode, dict, encodeParams, length,
                           reference);
  } catch (...) {
    // A stream without data would read as damaged: the new object goes again.
    CosDropErrors([&] { CosObjDestroy(stream); });
    throw;
  }
  return stream;
}

CosObj CosNewStream64(CosDoc doc, ASUns16 indirect, ASStm source, ASInt64 start, ASUns16 encode,
                      CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference) {
  // In PDF a stream is always an indirect object, so a request for a direct one is an error.
  if (!indirect) ASRaise(CosError(kCosErrExpectedIndirect));
  const ASIOStm wrapped = source ? ASIOStmFromASStm(source, 1) : ASIOStm();
  return CosNewStreamFromIOStm(doc, wrapped, start, encode, dict, encodeParams, length, reference);
}

CosObj CosNewStream(CosDoc doc, ASUns16 indirect, ASStm source, ASInt32 start, ASUns16 encode,
                    CosObj dict, CosObj encodeParams, ASInt32 length) {
  // This form always copies. A negative length stays negative when widened and still means the
  // rest of the source.
  return CosNewStream64(doc, indirect, source, start, encode, dict, encodeParams, length, 0);
}

CosObj CosNewEmptyStream(CosDoc doc) {
  return CosNewStreamFromIOStm(doc, ASIOStm(), 0, 0, CosNewNull(), CosNewNull(), 0, 0);
}

void CosStreamSetData(CosObj stream, const ASIOStm& source, ASInt64 start, ASUns16 encode,
                      CosObj dict, CosObj encodeParams, ASInt64 length, ASUns16 reference) {
  CosObjectRec view(&stream, CosStream, true);
  ObjMaster* master = StreamMasterOf(view);
  ObjMasterSetStreamData(master, view.doc, source, start, encode, dict, encodeParams, length,
                         reference);
}

void CosStreamSetDataStm(CosObj stream, ASStm source, ASInt32 start, ASUns16 encode, CosObj dict,
                         CosObj encodeParams, ASInt32 length) {
  const ASIOStm wrapped = source ? ASIOStmFromASStm(source, 1) : ASIOStm();
  CosStreamSetData(stream, wrapped, start, encode, dict, encodeParams, length, 0);
}

// ---- Queries -----------------------------------------------------------------------------------

CosObj CosStreamDict(CosObj stream) { return CosStreamBodyOf(stream, nullptr)->dict; }

// Length is the count of bytes as kept: the encoded size for data encoded while copying, the plain
// size for data that is encoded on read.
ASInt64 CosStreamLength64(CosObj stream) {
  return CosInteger64Value(CosDictGet(CosStreamDict(stream), LengthKey()));
}

ASInt32 CosStreamLength(CosObj stream) {
  const ASInt64 length = CosStreamLength64(stream);
  // Raises instead of cutting the value: 3000000000 would otherwise come back as -1294967296.
  if (length < 0 || length > 0x7FFFFFFF) ASRaise(kASErrOverflow);
  return static_cast<ASInt32>(length);
}

// For copied data this is an offset in the spill file, for referenced data one in the caller's
// source.
ASInt64 CosStreamPos64(CosObj stream) { return CosStreamBodyOf(stream, nullptr)->start; }

ASInt32 CosStreamPos(CosObj stream) {
  const ASInt64 start = CosStreamPos64(stream);
  if (start < 0 || start > 0x7FFFFFFF) ASRaise(kASErrFileTooBig);
  return static_cast<ASInt32>(start);
}

// Answers 0 for scalars and other kinds where CosStreamBodyOf would raise. The kind is tested
// first, so only streams are loaded for the question.
ASBool CosStreamIsObjStm(CosObj obj) {
  if (CosObjIsDirectScalar(obj)) return 0;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  if (!master || master->Kind() != CosStream) return 0;
  if (!master->InMemory()) master->Load();
  return ObjMasterIsObjStm(master) ? 1 : 0;
}

ASUns8 CosStreamDataIsReferenced(CosObj stream) {
  return CosStreamBodyOf(stream, nullptr)->referenced;
}

ASInt64 CosStreamGetWrittenDataPos(CosObj stream) {
  return CosStreamBodyOf(stream, nullptr)->writtenPos;
}
