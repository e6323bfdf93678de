// The stages a stream passes on its way to the output. Each stage that changes something writes
// the new data into a memory file and hands on a reader over it with a copied dictionary; the
// stream object and its stored data stay as they are.
#include "cos/cos_save_transform.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "cos/cos_copy.h"
#include "cos/cos_streams_private.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Turns a stream's stored bytes and dictionary into what gets written. CosStreamPrepareForWrite
// opens the data, and TransformForWrite sends it through the optional ASCII85, plain compression
// and LZW stages, then through encryption. Each stage takes a COAndStream and answers the same one
// or a new one built by Staged, so the next stage tests the dictionary the last one left.
// WriteRamFile does the copying for all of them. Reading a record's data uses it up, so a stage
// that reads and then answers its input must start the data over. Encryption comes last because it
// covers the already filtered bytes.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

CosObj NameObj(const char* text) { return CosNewName(nullptr, 0, Key(text)); }

bool IsName(CosObj obj, const char* text) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Key(text);
}

// ---- Dictionary predicates -----------------------------------------------------------------

bool HasFilters(CosObj dict) {
  const CosObj filter = CosDictGet(dict, Key("Filter"));
  const CosType kind = CosObjGetType(filter);
  // A missing Filter and an empty array both count as unfiltered, so such streams still qualify
  // for compression.
  return kind == CosName || (kind == CosArray && CosArrayLength(filter) > 0);
}

bool IsMetadata(CosObj dict) { return IsName(CosDictGet(dict, Key("Type")), "Metadata"); }

// Only the outermost layer counts. Filters are listed in decoding order, so that is element 0:
// [ASCII85Decode FlateDecode] qualifies, [FlateDecode ASCII85Decode] does not.
bool FirstFilterIsASCII85(CosObj dict) {
  const CosObj filter = CosDictGet(dict, Key("Filter"));
  if (CosObjGetType(filter) == CosArray)
    return CosArrayLength(filter) > 0 && IsName(CosArrayGet(filter, 0), "ASCII85Decode");
  return IsName(filter, "ASCII85Decode");
}

// Unlike the ASCII85 test this looks at each layer, because LZWToFlate can also handle an LZW
// layer that lies below another one.
bool HasLZW(CosObj dict) {
  const CosObj filter = CosDictGet(dict, Key("Filter"));
  if (CosObjGetType(filter) != CosArray) return IsName(filter, "LZWDecode");
  const ASInt32 n = CosArrayLength(filter);
  for (ASInt32 i = 0; i < n; ++i)
    if (IsName(CosArrayGet(filter, i), "LZWDecode")) return true;
  return false;
}

// ---- Memory files ----------------------------------------------------------------------------

// Writes through `wrap` (which stacks encoders on the file's output; identity when null) into a
// new memory file and answers the file; `feed` copies the data in.
ASFileClasses::File WriteRamFile(const std::function<ASIOStm(const ASIOStm&)>& wrap,
                                 const std::function<void(const ASIOStm&)>& feed) {
  ASFileClasses::File file = CosNewRamTempFile();
  ASIOStm out = ASFileOStmNew(ASFileClassesGetHandle(file), 4096);
  {
    // The chain lives in its own block so that it is let go before the file stream's last flush.
    // Anything an encoder still emits when it closes then reaches the file.
    ASIOStm chain = wrap ? wrap(out) : out;
    feed(chain);
    chain->Flush();
  }
  out->Flush();
  // The status is tested after the last flush, so a failure while the remaining buffered bytes go
  // out is caught too. A truncated file is never handed on.
  if (out->status & kASIOStmFailed) ASRaise(CosError(kCosErrTempFileFull));
  return file;
}

ASInt64 FileSize(const ASFileClasses::File& file) {
  return ASFileGetEOF(ASFileClassesGetHandle(file));
}

// A reader from the file's beginning, its buffer the data's size up to 4096 bytes.
ASIOStm ReadRamFile(const ASFileClasses::File& file) {
  const ASInt64 size = FileSize(file);
  // An empty file gives 1, 100 bytes give 100 and 10000 bytes give 4096. The lower bound avoids a
  // zero-sized buffer, and the upper one keeps the value within 16 bits.
  const auto buffer = static_cast<uint16_t>(std::clamp<ASInt64>(size, 1, 4096));
  return ASFileIStmNew(ASFileClassesGetHandle(file), buffer);
}

// INT64_MAX sets no practical limit, so the copy runs until the source ends.
void CopyAll(const ASIOStm& from, const ASIOStm& to) { ASIOStmCopy(INT64_MAX, from, to); }

// A copy of the dictionary within its document, with Length the file's size.
CosObj CopyDictFor(CosDoc doc, CosObj dict, const ASFileClasses::File& file) {
  const CosObj copy = CosObjCopy(dict, doc, 0);
  CosDictPut(copy, Key("Length"), CosNewInteger64(doc, 0, FileSize(file)));
  return copy;
}

// The record takes a share of the file along with the reader over it, so the memory file lasts as
// long as the data can still be read. The stream pointer is passed on unchanged.
COAndStream Staged(const COAndStream& in, CosObj dict, const ASFileClasses::File& file) {
  return std::make_shared<COAndStreamRec>(in->stream, ReadRamFile(file), dict, file);
}

// The 0 before the output opens the chain for encoding; the decoding callers pass 1 there.
ASIOStm FlateEncoder(CosDoc doc, const ASIOStm& out) {
  return CosOpenFilterChain(doc, NameObj("FlateDecode"), CosNewNull(), 0, out, 0);
}

// Elements 1 to n - 1 of an array: the element itself for n = 2, else a new direct array.
CosObj TailOf(CosDoc doc, CosObj array) {
  // Callers make sure that n is at least 2. [A B] gives B alone, and [A B C] gives the array [B
  // C]. Filter and DecodeParms go through here with equal lengths, so both come out as single
  // values or both as arrays and still match.
  const ASInt32 n = CosArrayLength(array);
  if (n == 2) return CosObjCopy(CosArrayGet(array, 1), doc, 0);
  const CosObj tail = CosNewArray(doc, 0, n - 1);
  for (ASInt32 i = 1; i < n; ++i)
    CosArrayPut(tail, i - 1, CosObjCopy(CosArrayGet(array, i), doc, 0));
  return tail;
}

CosDoc DocOf(const COAndStream& x) { return x->stream->doc; }

}  // namespace

ASFileClasses::File CosNewRamTempFile() {
  ASFileClasses::TempPathName path(ASGetRamFileSys(), ASFileClasses::PathName());
  return ASFileClasses::File(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
}

void CosDictDropFirstFilter(CosDoc doc, CosObj source, CosObj target) {
  const CosObj filter = CosDictGet(source, Key("Filter"));
  // With one layer or none nothing remains after the drop, so the target loses both entries and
  // counts as unfiltered from then on.
  if (CosObjGetType(filter) != CosArray || CosArrayLength(filter) <= 1) {
    CosDictRemove(target, Key("Filter"));
    CosDictRemove(target, Key("DecodeParms"));
    return;
  }
  const ASInt32 n = CosArrayLength(filter);
  const CosObj parms = CosDictGet(source, Key("DecodeParms"));
  const bool hasParms = !CosObjIsNull(parms);
  // Parameters are paired with filters by position, so dropping the first of each is only
  // meaningful when the lengths agree. The test comes before the first change to the target.
  if (hasParms && (CosObjGetType(parms) != CosArray || CosArrayLength(parms) != n))
    ASRaise(CosRecoverable(kCosErrArrayBounds));
  CosDictPut(target, Key("Filter"), TailOf(doc, filter));
  if (hasParms) CosDictPut(target, Key("DecodeParms"), TailOf(doc, parms));
}

COAndStream StreamBody::StripASCII85(COAndStream in) {
  CosDoc doc = DocOf(in);
  // Only the ASCII85 layer is decoded. With [ASCII85Decode FlateDecode] the file receives the
  // Flate data still compressed, and the copied dictionary says FlateDecode.
  const ASFileClasses::File file = WriteRamFile(nullptr, [&](const ASIOStm& out) {
    CopyAll(CosOpenFilterChain(doc, NameObj("ASCII85Decode"), CosNewNull(), 1, in->data, 0), out);
  });
  const CosObj copy = CopyDictFor(doc, in->dictionary, file);
  // The filters are read from the input's dictionary and changed in the copy, so the stream's own
  // dictionary keeps its ASCII85 entry.
  CosDictDropFirstFilter(doc, in->dictionary, copy);
  return Staged(in, copy, file);
}

COAndStream StreamBody::CompressPlain(COAndStream in) {
  CosDoc doc = DocOf(in);
  const CosObj lengthObj = CosDictGet(in->dictionary, Key("Length"));
  // A Length that is missing or not an integer counts as 0, and the stream is then passed on
  // uncompressed.
  const ASInt64 length = CosObjGetType(lengthObj) == CosInteger ? CosInteger64Value(lengthObj) : 0;
  // This return comes before the data is read, so the input can go on without being rewound.
  if (length <= 19) return in;
  const ASFileClasses::File file =
      WriteRamFile([&](const ASIOStm& out) { return FlateEncoder(doc, out); },
                   [&](const ASIOStm& out) { CopyAll(in->data, out); });
  // The compressed copy is used only when it is strictly smaller. For a Length of 500, 499 bytes
  // are taken while 500 are dropped and the plain data is kept.
  if (FileSize(file) < length) {
    const CosObj copy = CopyDictFor(doc, in->dictionary, file);
    CosDictPut(copy, Key("Filter"), NameObj("FlateDecode"));
    CosDictRemove(copy, Key("DecodeParms"));
    return Staged(in, copy, file);
  }
  // Not smaller: the stored data goes out after all, from its beginning.
  if (in->data->GetCaps() & kASIOStmCanSeek) {
    in->data->SetPos(0);
  } else {
    CosObj stream = in->stream->master->GetCosObj();
    in->data = CosStreamOpenIOStm(stream, kCosOpenDecryptedNoExternal);
  }
  return in;
}

COAndStream StreamBody::LZWToFlate(COAndStream in) {
  CosDoc doc = DocOf(in);
  const CosObj filter = CosDictGet(in->dictionary, Key("Filter"));
  const bool filterArray = CosObjGetType(filter) == CosArray;
  const ASInt32 n = filterArray ? CosArrayLength(filter) : 1;
  const CosObj parms = CosDictGet(in->dictionary, Key("DecodeParms"));
  const bool hasParms = !CosObjIsNull(parms);
  if (hasParms) {
    // An array of filters needs an array of parameters with the same length, and a single filter
    // name needs one dictionary. Mismatches raise before any data is read.
    if (filterArray) {
      if (CosObjGetType(parms) != CosArray) ASRaise(CosSyntaxError(kCosSynErrExpectedArray));
      if (CosArrayLength(parms) != n) ASRaise(CosSyntaxError(kCosSynErrUnexpectedArrayEnd));
    } else if (CosObjGetType(parms) != CosDict) {
      ASRaise(CosSyntaxError(kCosSynErrExpectedDict));
    }
  }
  const CosObj copy = CosObjCopy(in->dictionary, doc, 0);
  ASFileClasses::File file;
  // When LZW is the outermost of several layers, only that layer is removed and the inner encoding
  // stays: [LZWDecode DCTDecode] becomes DCTDecode with the image data untouched. Other cases,
  // such as [ASCII85Decode LZWDecode] or LZW alone, are decoded through all their filters and
  // encoded again as Flate.
  if (filterArray && n >= 2 && IsName(CosArrayGet(filter, 0), "LZWDecode")) {
    // A null element is allowed in the parameter array and means the filter's defaults; anything
    // else must be a dictionary.
    const CosObj first = hasParms ? CosArrayGet(parms, 0) : CosNewNull();
    const CosType kind = CosObjGetType(first);
    if (kind != CosNull && kind != CosDict) ASRaise(CosSyntaxError(kCosSynErrExpectedDict));
    file = WriteRamFile(nullptr, [&](const ASIOStm& out) {
      CopyAll(CosOpenFilterChain(doc, NameObj("LZWDecode"), first, 1, in->data, 0), out);
    });
    CosDictPut(copy, Key("Filter"), TailOf(doc, filter));
    if (hasParms) CosDictPut(copy, Key("DecodeParms"), TailOf(doc, parms));
  } else {
    file = WriteRamFile([&](const ASIOStm& out) { return FlateEncoder(doc, out); },
                        [&](const ASIOStm& out) {
                          CopyAll(CosOpenDecodedStm(in->dictionary, CosNewNull(), 1, in->data, 0),
                                  out);
                        });
    CosDictPut(copy, Key("Filter"), NameObj("FlateDecode"));
    // The old parameters described the filters just removed, and the new Flate data is made
    // without any.
    CosDictRemove(copy, Key("DecodeParms"));
  }
  // Length can be set only now, since the dictionary was copied before the file was written.
  CosDictPut(copy, Key("Length"), CosNewInteger64(doc, 0, FileSize(file)));
  return Staged(in, copy, file);
}

COAndStream StreamBody::EncryptForWrite(COAndStream in, ASUns16 currentOutput) {
  if (!in->stream) return in;
  CosDoc doc = DocOf(in);
  // Leaves the data alone when the document's flag exempts it, or when there is no current key and
  // the write does not go to the document's current output.
  if (doc->decryptFlags[0] || (doc->currentKey.method == 0 && !currentOutput)) return in;
  // The key of the object being written is made from its number.
  DecryptContext context(doc, in->stream->master, true, 0);
  const CryptFilterDataCacheRec& filters = *doc->cryptFilters;
  // A save without encryption data of its own keeps the file's: writing its streams plain
  // under the trailer's Encrypt entry would leave them unreadable.
  const bool pending = currentOutput && doc->pendingKey.method != 0;
  // Pending settings belong to the encryption this save introduces, current ones to the encryption
  // the file already has. The same choice is passed on to the key and filter lookups below.
  ASAtom name = pending ? filters.pendingStmF : filters.currentStmF;
  AS_vector<ASUns8> key;
  CosCryptObjectKeyForWrite(doc, pending, &key);
  const auto plainFilter = [](ASAtom n) { return n == ASAtomNull || n == Key("Identity"); };
  if (key.empty() && plainFilter(name)) return in;

  const ASAtom own = CosStreamGetCryptFilterName(in->dictionary);
  // A crypt filter named by the stream itself takes precedence over the document's default for
  // streams.
  if (own != ASAtomNull) name = own;
  const CosObj lengthObj = CosDictGet(in->dictionary, Key("Length"));
  const ASInt64 length = CosObjIsNull(lengthObj) ? 0 : CosInteger64Value(lengthObj);
  const ASFileClasses::File file = WriteRamFile(
      [&](const ASIOStm& out) -> ASIOStm {
        // A non-empty object key decides alone; the filter name matters only without one.
        if (!key.empty()) return CosCryptEncryptStmNew(out, key, 2);
        if (plainFilter(name)) return out;
        CosCryptFilterInfoRec rec{};
        if (!CosDocGetCryptFilterData(doc, name, &rec, pending))
          ASRaise(CosError(kCosErrUnknownFilter));
        if (rec.method > 0) {
          AS_vector<ASUns8> filterKey;
          CosCryptFilterKeyForWrite(rec, doc, &filterKey);
          // Having no key is an error here, so data meant to be encrypted does not go out plain.
          if (filterKey.empty()) ASRaise(CosError(kCosErrUnknownFilter));
          return CosCryptEncryptStmNew(out, filterKey, rec.method);
        }
        // A crypt filter without a built-in method is left to the encode procedure registered for
        // Crypt.
        const CosFilterRec* crypt = CosFilterLookup(Key("Crypt"));
        if (!crypt || !crypt->encode) ASRaise(CosRecoverable(kCosErrNoEncodeFilter));
        ASStm face = ASStmFromASIOStm(out);
        ASStm encoder = crypt->encode(doc, face, 1, CosNewName(doc, 0, name), 0);
        if (!encoder) {
          // On failure the wrapper stream is closed here only if the procedure does not take over
          // its source; otherwise it would be closed twice.
          if (!CosFilterProcTakesSource(crypt->encode)) ASStmClose(face);
          ASRaise(kASErrNoMemory);
        }
        return ASIOStmFromASStm(encoder, 0);
      },
      [&](const ASIOStm& out) {
        const ASUns8 exempt = doc->decryptFlags[0];
        doc->decryptFlags[0] = 0;
        struct Restore {
          CosDoc doc;
          ASUns8 exempt;
          ~Restore() { doc->decryptFlags[0] = exempt; }
        } restore{doc, exempt};
        ASIOStmCopy(length, in->data, out);
      });
  return Staged(in, CopyDictFor(doc, in->dictionary, file), file);
}

COAndStream StreamBody::TransformForWrite(COAndStream in, ASUns16 currentOutput) {
  // The order matters, as each test sees the result of the stage before. A stream whose only
  // filter is ASCII85Decode is plain after the strip and can then be compressed, and
  // [ASCII85Decode LZWDecode] reaches the LZW stage as LZWDecode.
  COAndStream x = std::move(in);
  if (currentOutput && x->stream) {
    const ASUns32 flags = DocOf(x)->saveFlags;
    if ((flags & kCosSaveStripASCII85) && FirstFilterIsASCII85(x->dictionary)) x = StripASCII85(x);
    if ((flags & kCosSaveCompressPlain) && !HasFilters(x->dictionary) && !IsMetadata(x->dictionary))
      x = CompressPlain(x);
    if ((flags & kCosSaveLZWToFlate) && HasLZW(x->dictionary)) x = LZWToFlate(x);
  }
  return EncryptForWrite(x, currentOutput);
}

COAndStream CosStreamPrepareForWrite(const CosObjectRec& view, ASUns16 currentOutput) {
  auto* body = static_cast<StreamBody*>(view.master->GetBody());
  const ASIOStm data = body->OpenData(view, kCosOpenDecryptedNoExternal);
  // The record keeps a pointer to the view, so the caller's view must outlive the result.
  return StreamBody::TransformForWrite(std::make_shared<COAndStreamRec>(&view, data, body->dict),
                                       currentOutput);
}
