// Embedded file streams: making them from a file or a stream with their filters, checksum, size
// and dates, and reading them back.
#include "document/pd_embedded_file.h"

#include <cstring>
#include <memory>

#include "cos/cos_copy.h"
#include "cos/cos_streams.h"
#include "document/date/pd_date.h"
#include "security/md5.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

constexpr ASInt32 kChecksumBlock = 1024;
constexpr ASInt32 kCopyBlock = 4096;
constexpr ASInt32 kProgressStep = 16383;
constexpr ASInt32 kDIPathBuffer = 1025;
// Leaves room for 16 characters and the terminator, the length of a PDF date down to the seconds
// (D:YYYYMMDDHHmmSS), so a time zone does not fit.
constexpr ASInt32 kCallerDateBuffer = 17;
// Also the size of the buffer in PutDate, so no limit passed to that function may be larger.
constexpr ASInt32 kFileDateBuffer = 28;

// Begins the operation and ends it on every path out.
class MonitorScope {
 public:
  MonitorScope(const ASProgressMonitorRec* monitor, void* clientData)
      : monitor_(monitor), clientData_(clientData) {
    // If the begin call raises, the object was never constructed, so its destructor does not run
    // and endOperation is not called.
    if (auto begin = AS_MONITOR_PROC(monitor_, beginOperation)) begin(clientData_);
  }
  ~MonitorScope() {
    if (auto end = AS_MONITOR_PROC(monitor_, endOperation))
      ASCatchToCode([&] { end(clientData_); });
  }
  MonitorScope(const MonitorScope&) = delete;
  MonitorScope& operator=(const MonitorScope&) = delete;

 private:
  const ASProgressMonitorRec* monitor_;
  void* clientData_;
};

using StmHolder = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

struct HeapFree {
  void operator()(void* block) const { ASFree(block); }
};
using HeapString = std::unique_ptr<char, HeapFree>;

// Refuses filter arguments that cannot describe the stream, before anything is made.
void CheckFilterArgs(const ASAtom* filters, ASInt32 count, CosObj params) {
  // Without filters the count and the parameters are not looked at.
  if (!filters) return;
  if (count <= 0) ASRaise(kASErrBadParm);
  switch (CosObjGetType(params)) {
    case CosNull:
      return;
    case CosDict:
      // A single dictionary can describe only one filter. Two filters need an array of exactly two
      // entries, where a null can stand for a filter without parameters.
      if (count != 1) ASRaise(kASErrBadParm);
      return;
    case CosArray:
      if (CosArrayLength(params) != count) ASRaise(kASErrBadParm);
      return;
    default:
      ASRaise(kASErrBadParm);
  }
}

// Destroys the file-spec dictionary and its embedded stream unless released.
class MadeSpec {
 public:
  explicit MadeSpec(CosObj spec) : spec_(spec) {}
  ~MadeSpec() {
    if (CosObjIsNull(spec_)) return;
    // The stream goes first because it is found through the dictionary's EF entry, which is out of
    // reach once the dictionary is destroyed.
    ASCatchToCode([&] {
      const CosObj stream = PDFileSpecGetEmbeddedStream(spec_);
      if (CosObjGetType(stream) == CosStream) CosObjDestroy(stream);
      CosObjDestroy(spec_);
    });
  }
  MadeSpec(const MadeSpec&) = delete;
  MadeSpec& operator=(const MadeSpec&) = delete;
  CosObj Get() const { return spec_; }
  CosObj Release() {
    const CosObj spec = spec_;
    // Setting the member to null is what disarms the destructor, so the caller must take the
    // returned object as its own.
    spec_ = CosNewNull();
    return spec;
  }

 private:
  CosObj spec_;
};

// Creates the stream with its filters, fills in its parameters and only then attaches it as EF/F
// of the specification. The source must stay open until this returns.
void BuildEmbeddedStream(CosObj spec, ASStm source, const ASAtom* filters, ASInt32 count,
                         CosObj params, const ASProgressMonitorRec* monitor, void* clientData) {
  if (CosObjGetType(spec) != CosDict) return;
  CosDoc doc = CosObjGetDoc(spec);
  CosObj attrs = CosNewNull();
  if (filters && count > 0) {
    attrs = CosNewDict(doc, 0);
    // Filter is a plain name for one filter and an array for more, the two forms that the crypt
    // filter code also tells apart.
    CosDictPut(attrs, Atom("Filter"), count == 1 ? CosNewName(doc, 0, filters[0])
                                                 : CosNewFilterNameList(doc, count, filters));
    const CosType kind = CosObjGetType(params);
    if (kind == CosDict || kind == CosArray) CosDictPut(attrs, Atom("DecodeParms"), params);
  }
  const CosObj stream = CosNewStream(doc, 1, source, 0, 1, attrs, params, -1);
  try {
    PDEmbeddedFileStreamSetParams(stream, monitor, clientData);
    const CosObj ef = CosNewDict(doc, 0);
    CosDictPut(ef, Atom("F"), stream);
    CosDictPut(spec, Atom("EF"), ef);
  } catch (...) {
    // Until EF is attached, MadeSpec cannot reach the stream, so a failure here has to destroy it.
    // A raise during the clean-up is swallowed so that the first error is the one passed on.
    ASCatchToCode([&] { CosObjDestroy(stream); });
    throw;
  }
}

// For reading: yields null when the stream or its Params dictionary is missing and creates
// nothing. ParamsForWrite is the counterpart that adds the dictionary.
CosObj ParamsOf(CosObj spec) {
  const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
  if (CosObjGetType(stream) != CosStream) return CosNewNull();
  const CosObj params = CosDictGet(stream, Atom("Params"));
  return CosObjGetType(params) == CosDict ? params : CosNewNull();
}

// Params of the stream, made when missing.
CosObj ParamsForWrite(CosObj stream) {
  CosObj params = CosDictGet(stream, Atom("Params"));
  if (CosObjGetType(params) != CosDict) {
    params = CosNewDict(CosObjGetDoc(stream), 0);
    CosDictPut(stream, Atom("Params"), params);
  }
  return params;
}

void PutDate(CosObj params, const char* key, const ASTimeRec& date, ASInt32 bufferSize) {
  // The buffer starts zeroed, and bufferSize, which must not exceed 28, limits how much of it is
  // used. The stored string ends at the first zero byte.
  char text[kFileDateBuffer] = {};
  PDDate_Format(&date, text, bufferSize);
  CosDictPut(params, Atom(key),
             CosNewString(CosObjGetDoc(params), 0, text, static_cast<ASInt32>(std::strlen(text))));
}

ASBool GetDate(PDFileSpec spec, const char* key, ASTimeRec* date) {
  PDFileSpecReadAheadEmbedded(spec);
  const CosObj value = CosDictGet(ParamsOf(spec), Atom(key));
  if (CosObjGetType(value) != CosString || !date) return 0;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  // A Cos string comes with a length and need not end in a zero byte, while the parser takes a C
  // string, so the bytes are copied into a terminated one.
  const std::string text(bytes, static_cast<size_t>(length));
  return PDDate_Parse(text.c_str(), date);
}

// Reads the file for the encoder and reports each block as progress.
struct FileProgressReader {
  ASFile file;
  const ASProgressMonitorRec* monitor;
  void* clientData;
  ASInt32 value;
};

int32_t ReadFileWithProgress(void* buffer, uint32_t size, void* data) {
  auto* reader = static_cast<FileProgressReader*>(data);
  // The request size is unsigned but the file call takes a signed count, so larger requests are
  // cut to 0x7FFFFFFF to keep them from turning negative.
  const ASInt32 want = static_cast<ASInt32>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
  const ASInt32 got = ASFileRead(reader->file, buffer, want);
  // Nothing is added at the end of the file or on a negative result, which goes back to the stream
  // as it is.
  if (got > 0) {
    reader->value += got;
    if (auto set = AS_MONITOR_PROC(reader->monitor, setCurrValue)) set(reader->value, reader->clientData);
  }
  return got;
}

// The device-independent form of the path; longer ones than the buffer are taken whole.
HeapString DIPathOf(ASFileSys fs, ASPathName path) {
  char buffer[kDIPathBuffer];
  // A result of 0 means the path fitted into the stack buffer and is copied to the heap. Otherwise
  // the allocating call is used, so in both cases the holder has a block to release with ASFree.
  if (ASFileSysDIPathFromPathToBuffer(fs, path, buffer, kDIPathBuffer) == 0) {
    const size_t length = std::strlen(buffer) + 1;
    HeapString copy(static_cast<char*>(ASMallocOrRaise(length)));
    std::memcpy(copy.get(), buffer, length);
    return copy;
  }
  return HeapString(ASFileSysDIPathFromPath(fs, path, nullptr));
}

}  // namespace

CosObj PDFileSpecGetEmbeddedStream(PDFileSpec spec) {
  if (CosObjGetType(spec) != CosDict) return CosNewNull();
  const CosObj ef = CosDictGet(spec, Atom("EF"));
  if (CosObjGetType(ef) != CosDict) return CosNewNull();
  // F is returned without a type check and may be null, so callers that need data test for
  // CosStream themselves.
  return CosDictGet(ef, Atom("F"));
}

// Only prepares the data for reading, so errors are swallowed here; the read that follows reports
// its own. A direct or missing stream is skipped.
void PDFileSpecReadAheadEmbedded(PDFileSpec spec) {
  ASCatchToCode([&] {
    const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
    if (CosObjIsNull(stream) || !CosObjIsIndirect(stream)) return;
    PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(stream));
    if (doc) PDDocReadAheadEmbeddedFile(doc, spec);
  });
}

// Reads the whole decoded stream once to get its MD5 digest and size, then writes them with the
// encoded length. The stream must therefore already hold its final data and filters, and changing
// either later calls for another run.
void PDEmbeddedFileStreamSetParams(CosObj stream, const ASProgressMonitorRec* monitor,
                                   void* clientData) {
  StmHolder data(CosStreamOpenStm(stream, kCosOpenDecoded));
  auto setValue = AS_MONITOR_PROC(monitor, setCurrValue);
  auto getValue = AS_MONITOR_PROC(monitor, getCurrValue);
  // Progress continues from the monitor's current value, because encoding a file has already
  // advanced it by the size of the file. Without both procedures counting starts at 0.
  ASInt32 value = setValue && getValue ? getValue(clientData) : 0;
  ASMD5Context md5;
  ASMD5Init(&md5, true);
  ASInt64 total = 0;
  ASInt32 pending = 0;
  char block[kChecksumBlock];
  for (;;) {
    const uint32_t got = ASStmRead(block, 1, kChecksumBlock, data.get());
    if (got == 0) break;
    ASMD5Update(&md5, block, got);
    total += got;
    if (setValue) {
      pending += static_cast<ASInt32>(got);
      // With full blocks of 1024 bytes, pending reaches 16384 at the sixteenth block and passes
      // the limit of 16383, so the monitor is called about once per 16 KB and not for each block.
      if (pending > kProgressStep) {
        setValue(value, clientData);
        pending = 0;
      }
      value += static_cast<ASInt32>(got);
    }
  }
  data.reset();
  ASMD5Final(&md5);
  // Size and DL are written as 32-bit integers, so a total that does not fit raises before any
  // entry of the stream is changed.
  if (total > 0x7FFFFFFF) ASRaise(kASErrOverflow);
  CosDoc doc = CosObjGetDoc(stream);
  const CosObj checksum =
      CosNewString(doc, 0, reinterpret_cast<const char*>(md5.digest), sizeof md5.digest);
  CosStringSetHexFlag(checksum, 1);
  const CosObj old = CosDictGet(stream, Atom("Params"));
  // An existing Params dictionary is copied so that entries such as the dates survive, while the
  // old dictionary, which another stream may still use, stays unchanged.
  const CosObj params = CosObjGetType(old) == CosDict ? CosObjCopy(old, doc, 0) : CosNewDict(doc, 0);
  CosDictPut(params, Atom("CheckSum"), checksum);
  CosDictPut(params, Atom("Size"), CosNewInteger(doc, 0, static_cast<ASInt32>(total)));
  CosDictPut(stream, Atom("Params"), params);
  // Length is the size of the encoded data, whereas DL and Params/Size give the decoded size. For
  // a 1000-byte file compressed to 400 bytes, Length is 400 and the other two are 1000.
  CosDictPut(stream, Atom("Length"), CosNewInteger(doc, 0, CosStreamLength(stream)));
  CosDictPut(stream, Atom("DL"), CosNewInteger(doc, 0, static_cast<ASInt32>(total)));
}

// Checks the arguments, authorises the crypt filter, encodes the file into a new stream and then
// adds the name, dates and MIME type. The guard owns the new dictionary until the last line, so a
// raise on the way destroys both it and the stream.
PDFileSpec PDFileSpecNewEmbeddedFromFile(CosDoc doc, ASFile file, const ASAtom* filters,
                                         ASInt32 filterCount, CosObj decodeParms,
                                         const ASProgressMonitorRec* monitor, ASText progressText,
                                         void* clientData) {
  if (!doc || !file) ASRaise(kASErrBadParm);
  CheckFilterArgs(filters, filterCount, decodeParms);
  MonitorScope scope(monitor, clientData);
  const ASFilePos64 size = ASFileGetEOF(file);
  // The file is passed over twice, once to encode it and once for the checksum, so the duration is
  // twice its size. Above 0x3FFFFFFF doubling would not fit in 32 bits, and the largest value is
  // reported instead.
  if (auto duration = AS_MONITOR_PROC(monitor, setDuration))
    duration(size > 0x3FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(2 * size), clientData);
  if (progressText)
    if (auto text = AS_MONITOR_PROC(monitor, setText)) text(progressText, clientData);
  // Must come before the stream is made, so that the key of the EFF filter is in place or the call
  // fails with nothing created.
  PDDocAuthorizeEmbeddedFileCryptFilter(doc);

  ASFileSys fs = ASFileGetFileSys(file);
  ASPathName path = ASFileCopyPathName(file);
  struct PathRelease {
    ASFileSys fs;
    ASPathName path;
    ~PathRelease() {
      if (path) ASFileSysReleasePathName(fs, path);
    }
  } pathHolder{fs, path};
  // The F text comes first so a path without a device-independent form makes nothing.
  HeapString diPath = path ? DIPathOf(fs, path) : HeapString();

  MadeSpec guard(CosNewDict(doc, 1));
  const CosObj dict = guard.Get();
  // The caller may have left the file position anywhere, and the whole file is to be embedded.
  ASFileSetPos(file, 0);
  {
    // Declared before the stream that reads through it, so the stream is closed first and never
    // holds a pointer to a dead reader.
    FileProgressReader reader{file, monitor, clientData, 0};
    if (auto get = AS_MONITOR_PROC(monitor, getCurrValue)) reader.value = get(clientData);
    StmHolder source;
    // Progress needs a stream over the reading procedure above; without a monitor the plain file
    // stream does the same work.
    if (monitor) {
      ASProcStmRec procs{};
      procs.size = sizeof procs;
      procs.read = &ReadFileWithProgress;
      procs.bufferSize = kCopyBlock;
      source.reset(ASStmOpenOnProcRec(&procs, &reader));
    } else {
      source.reset(ASFileStmOpenRead(file, kCopyBlock));
    }
    BuildEmbeddedStream(dict, source.get(), filters, filterCount, decodeParms, monitor,
                        clientData);
  }
  if (diPath) {
    CosDictPut(dict, Atom("F"), CosNewString(doc, 0, diPath.get(),
                                             static_cast<ASInt32>(std::strlen(diPath.get()))));
    CosDictPut(dict, Atom("Type"), CosNewName(doc, 0, Atom("Filespec")));
  }
  if (path) {
    ASFileSysItemPropsRec props{};
    props.size = sizeof props;
    // File properties are optional. A raise gives a non-zero code, and a failing return is marked
    // by setting props.size to 0; either way the dates are left out and the file is still
    // embedded.
    if (ASCatchToCode([&] {
          if (ASFileSysGetItemProps(fs, path, &props) != 0) props.size = 0;
        }) == 0 &&
        props.size != 0) {
      const CosObj stream = PDFileSpecGetEmbeddedStream(dict);
      if (props.creationDateKnown)
        PutDate(ParamsForWrite(stream), "CreationDate", props.creationDate, kFileDateBuffer);
      if (props.modDateKnown)
        PutDate(ParamsForWrite(stream), "ModDate", props.modDate, kFileDateBuffer);
    }
    const ASAtom mime = PDFileSysPathGetMIMEType(fs, path);
    if (mime != ASAtomNull)
      CosDictPut(PDFileSpecGetEmbeddedStream(dict), Atom("Subtype"), CosNewName(doc, 0, mime));
  }
  return guard.Release();
}

PDFileSpec PDFileSpecNewEmbeddedFromStream(CosDoc doc, ASStm source, const char* fText,
                                           const char* mimeType, const ASTimeRec* creationDate,
                                           const ASTimeRec* modDate, const ASAtom* filters,
                                           ASInt32 filterCount, CosObj decodeParms,
                                           const ASProgressMonitorRec* monitor,
                                           ASText progressText, void* clientData) {
  // A specification without its name is refused before anything is made.
  if (!doc || !source || !fText) ASRaise(kASErrBadParm);
  CheckFilterArgs(filters, filterCount, decodeParms);
  MonitorScope scope(monitor, clientData);
  // The length of a caller's stream is not known in advance, which -1 reports. For the same reason
  // BuildEmbeddedStream gets no monitor below.
  if (auto duration = AS_MONITOR_PROC(monitor, setDuration)) duration(-1, clientData);
  if (progressText)
    if (auto text = AS_MONITOR_PROC(monitor, setText)) text(progressText, clientData);
  PDDocAuthorizeEmbeddedFileCryptFilter(doc);

  MadeSpec owner(CosNewDict(doc, 1));
  const CosObj dict = owner.Get();
  BuildEmbeddedStream(dict, source, filters, filterCount, decodeParms, nullptr, nullptr);
  CosDictPut(dict, Atom("F"),
             CosNewString(doc, 0, fText, static_cast<ASInt32>(std::strlen(fText))));
  CosDictPut(dict, Atom("Type"), CosNewName(doc, 0, Atom("Filespec")));
  const CosObj stream = PDFileSpecGetEmbeddedStream(dict);
  if (mimeType) CosDictPut(stream, Atom("Subtype"), CosNewNameFromString(doc, 0, mimeType));
  // Each date is optional and written only if given. Both go in after the stream was built, since
  // Params belongs to the stream and not to the file specification.
  if (creationDate)
    PutDate(ParamsForWrite(stream), "CreationDate", *creationDate, kCallerDateBuffer);
  if (modDate) PutDate(ParamsForWrite(stream), "ModDate", *modDate, kCallerDateBuffer);
  return owner.Release();
}

// Returns the object itself so that calls can be chained, and raises for anything else. Type may
// be missing, but if present it must be one of three names; a Type that is not a name becomes
// ASAtomNull and fails the comparison.
CosObj PDFileSpecValidateDict(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) ASRaise(kASErrBadParm);
  const CosObj type = CosDictGet(obj, Atom("Type"));
  if (!CosObjIsNull(type)) {
    const ASAtom name = CosObjGetType(type) == CosName ? CosNameValue(type) : ASAtomNull;
    if (name != Atom("F") && name != Atom("Filespec") && name != Atom("FileSpec"))
      ASRaise(kASErrBadParm);
  }
  // One of the four file name keys is enough. A dictionary with only UF is refused.
  for (const char* key : {"F", "Mac", "DOS", "Unix"})
    if (CosDictKnown(obj, Atom(key))) return obj;
  ASRaise(kASErrBadParm);
}

ASBool PDFileSpecHasEmbeddedFile(PDFileSpec spec) {
  const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
  // Tests only that EF/F is an indirect object. It neither checks that it is a stream nor whether
  // its data can be decrypted.
  return !CosObjIsNull(stream) && CosObjIsIndirect(stream);
}

ASBool PDFileSpecIsDict(PDFileSpec spec) { return CosObjGetType(spec) == CosDict; }

ASStm PDFileSpecOpenEmbeddedStm(PDFileSpec spec) {
  PDFileSpecReadAheadEmbedded(spec);
  const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
  if (CosObjGetType(stream) != CosStream) ASRaise(kASErrBadParm);
  return CosStreamOpenStm(stream, kCosOpenDecoded);
}

void PDFileSpecCopyEmbeddedToFile(PDFileSpec spec, ASFile file) {
  // Authorisation comes first, so a refused file raises before anything is written to the target.
  if (!PDFileSpecCanOpenEmbedded(spec)) ASRaise(kPDErrEmbeddedDecryptAuth);
  StmHolder data(PDFileSpecOpenEmbeddedStm(spec));
  char block[kCopyBlock];
  for (;;) {
    const uint32_t got = ASStmRead(block, 1, kCopyBlock, data.get());
    if (got == 0) break;
    // A write may take fewer bytes than asked. If 4096 bytes are pending and 1000 are written, the
    // next turn writes 3096 from offset 1000. A result of 0 or less raises, which also keeps the
    // loop from running forever.
    for (uint32_t done = 0; done < got;) {
      const ASInt32 wrote =
          ASFileWrite(file, block + done, static_cast<ASInt32>(got - done));
      if (wrote <= 0) ASRaise(kASErrFileWrite);
      done += static_cast<uint32_t>(wrote);
    }
  }
}

char* PDFileSpecCopyFString(PDFileSpec spec, ASInt32* length) {
  // Set first, so the caller gets length 0 on each path that returns null.
  if (length) *length = 0;
  if (CosObjGetType(spec) != CosDict) return nullptr;
  const CosObj f = CosDictGet(spec, Atom("F"));
  if (CosObjGetType(f) != CosString) return nullptr;
  ASInt32 n = 0;
  const char* bytes = CosStringValue(f, &n);
  // One byte more than the string for the terminator, which the reported length leaves out. The
  // string may hold zero bytes itself, so the length is the dependable measure.
  auto* copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(n) + 1));
  std::memcpy(copy, bytes, static_cast<size_t>(n));
  copy[n] = '\0';
  if (length) *length = n;
  return copy;
}

ASText PDFileSpecGetFileNameText(PDFileSpec spec) {
  ASInt32 length = 0;
  HeapString f(PDFileSpecCopyFString(spec, &length));
  if (!f) return nullptr;
  ASInt32 start = 0;
  for (ASInt32 i = 0; i < length; ++i)
    if (f.get()[i] == '/' || f.get()[i] == ':' || f.get()[i] == '\\') start = i + 1;
  return ASTextFromSizedEncoded(f.get() + start, length - start, CoreGetHostEncoding());
}

ASInt32 PDFileSpecGetEmbeddedSize(PDFileSpec spec) {
  PDFileSpecReadAheadEmbedded(spec);
  // Reports the Size recorded in Params and does not read or count the data, so it is only as
  // accurate as that entry.
  return CosIntegerValue(CosDictGet(ParamsOf(spec), Atom("Size")));
}

ASBool PDFileSpecGetCreationDate(PDFileSpec spec, ASTimeRec* date) {
  return GetDate(spec, "CreationDate", date);
}

ASBool PDFileSpecGetModDate(PDFileSpec spec, ASTimeRec* date) {
  return GetDate(spec, "ModDate", date);
}

namespace {

struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

template <class Fn>
Entry E(ASUns32 selector, Fn* fn) {
  // Storing the functions under one common pointer type loses their signatures, so whoever fetches
  // an entry must call it with the exact signature of the function listed.
  return {selector, ASFuncTableProcOf(fn)};
}

// Callers reach these functions by number, so an existing selector must keep its function and
// signature. The numbers have gaps, which is why each entry carries its own selector and is not
// found by position.
const Entry kCoreToolEntries[] = {
    E(138, &PDFileSpecNewEmbeddedFromFile),
    E(139, &PDFileSpecValidateDict),
    E(141, &PDFileSpecOpenEmbeddedStm),
    E(142, &PDFileSpecCopyEmbeddedToFile),
    E(143, &PDFileSpecCopyFString),
    E(144, &PDFileSpecGetMIMEType),
    E(145, &PDFileSpecGetMacTypeCreator),
    E(146, &PDFileSpecGetEmbeddedSize),
    E(147, &PDFileSpecGetCreationDate),
    E(148, &PDFileSpecGetModDate),
    E(158, &PDFileSpecNewEmbeddedFromStream),
    E(159, &PDFileSpecHasEmbeddedFile),
    E(160, &PDFileSpecCanOpenEmbedded),
    E(161, &PDFileSpecGetExtension),
    E(278, &PDFileSpecFromAttachmentOpenParams),
    E(302, &PDFileSpecIsDict),
    E(323, &PDFileSpecGetFileNameText),
};

}  // namespace

// Searches the table from the start and returns null for a selector that is not in it, so callers
// have to test the result before calling it.
ASFuncTableProc PDEmbeddedFileCoreToolEntry(ASUns32 selector) {
  for (const Entry& entry : kCoreToolEntries)
    if (entry.selector == selector) return entry.proc;
  return nullptr;
}
