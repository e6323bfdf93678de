// Per-thread registries of the font binding.
#include "document/pd_font_binding.h"

#include <cstring>
#include <new>

#include "document/pd_doc.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Keeps the font binding's working data separately for each thread: a table of font objects, a
// list of font-stream records, a list of named font records and one temporary file. Functions that
// add something go through State, which creates the data on first use, while lookups, counts and
// removals go through StateIfAny and treat a thread without data as empty. The lists own their
// records until these are removed or the thread's data is freed. The named list also drives a
// memory purge proc, registered while the list has records. The temporary file is opened, written
// and closed in that order, then taken over by the caller or removed.
ASUns16 KeyHash(const void* key, ASUns16, ASUns16 bucketCount) {
  return FontObjKeyBucket(*static_cast<const FontObjKey*>(key), bucketCount);
}

// Non-zero when the keys are equal.
ASInt32 KeyCompare(const void* key, const void* stored, ASUns16) {
  const auto* a = static_cast<const FontObjKey*>(key);
  const auto* b = static_cast<const FontObjKey*>(stored);
  // The two cheap numbers are compared first, so the object comparison runs just for keys that
  // already agree on them.
  return a->serial == b->serial && a->hash == b->hash && CosObjEqual(a->fontDict, b->fontDict);
}

// Raises when the thread has no context or the data cannot be created, so callers need no null
// check.
DocFontEmitterThreadState& State() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.docFontEmitter) return PDFontBindingThreadStart();
  return *context.docFontEmitter;
}

// Does not raise or create anything, which lets lookups and cleanup run on a thread that has not
// used the binding.
DocFontEmitterThreadState* StateIfAny() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->docFontEmitter : nullptr;
}

// The owner's release proc runs on the handle before the block holding both goes away. Data
// without procs is simply deleted.
void FreeData(NamedFontData* data) {
  if (!data) return;
  if (data->procs && data->procs->release) data->procs->release(data->handle);
  delete data;
}

// The state forgets the file before closing it, so an error from the close cannot leave a stale
// handle to be closed twice.
void DropFile(DocFontEmitterThreadState& s, bool remove) {
  ASFile file = s.file;
  s.file = nullptr;
  if (!file) return;
  if (remove)
    ASFileCloseRemove(file);
  else
    ASFileClose(file);
}

void FreeState(ASThreadContext* context) {
  DocFontEmitterThreadState* s = context->docFontEmitter;
  if (!s) return;
  // Detached first, so a release proc that calls back into the binding finds no state instead of a
  // half-freed one.
  context->docFontEmitter = nullptr;
  // The containers are tested one by one because a failed PDFontBindingThreadStart comes through
  // here with some of them not yet created.
  if (s->namedRecs) {
    // The purge proc is registered exactly while this list has records, so an empty list has
    // nothing to unregister.
    if (ASListCount(s->namedRecs) > 0) ASMemUnregisterPurgeProc(NamedFontRecPurge, nullptr);
    for (ASInt32 i = 0; i < ASListCount(s->namedRecs); ++i)
      NamedFontRecFree(static_cast<NamedFontRec*>(ASListGetItem(s->namedRecs, i)));
    ASListDestroy(s->namedRecs);
  }
  if (s->streamRecs) {
    for (ASInt32 i = 0; i < ASListCount(s->streamRecs); ++i)
      delete static_cast<PDFontStreamRec*>(ASListGetItem(s->streamRecs, i));
    ASListDestroy(s->streamRecs);
  }
  if (s->objects) ASHashTableDestroy(s->objects);
  DropFile(*s, true);
  delete s;
}

void ThreadStop(ASThreadContext* context) {
  // An error during cleanup is swallowed here, so it does not escape into the thread's shutdown.
  ASCatchToCode([context] { FreeState(context); });
}

const ASThreadModule kFontBindingThreadModule = {"pdfontbinding", 0, nullptr, 85, ThreadStop};
AS_REGISTER_THREAD_MODULE(kFontBindingThreadModule);

}  // namespace

// May be called again on the same thread; later calls return the existing data.
DocFontEmitterThreadState& PDFontBindingThreadStart() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.docFontEmitter) return *context.docFontEmitter;
  auto* s = new (std::nothrow) DocFontEmitterThreadState();
  if (!s) ASRaise(kASErrNoMemory);
  // Stored in the context before the containers exist, because FreeState finds the data through
  // the context if creating one of them fails.
  context.docFontEmitter = s;
  ASErrorCode error = ASCatchToCode([s] {
    s->objects = ASHashTableNew(kFontObjTableBuckets, sizeof(FontObjKey), sizeof(FontObjValue),
                                KeyHash, KeyCompare);
    s->streamRecs = ASListNew(4);
    s->namedRecs = ASListNew(4);
  });
  if (error) {
    FreeState(&context);
    ASRaise(error);
  }
  return *s;
}

void PDFontBindingThreadStop() {
  if (ASThreadContext* context = ASGetThreadContext()) FreeState(context);
}

// ---- Object table ----

void FontObjKeyMake(FontObjKey* key, PDFont font) {
  // Clears the padding as well as the fields, so equal keys are equal byte for byte.
  std::memset(key, 0, sizeof *key);
  key->serial = PDDocGetSerial(font->doc);
  key->hash = CosObjHash(font->fontDict);
  key->fontDict = font->fontDict;
}

// A hash of 100 and a serial of 3 in 64 buckets give 100 + 24 = 124, and 124 % 64 = bucket 60. The
// sum is unsigned, so overflow just wraps, and a bucket count of 0 is answered before it could
// divide.
ASUns16 FontObjKeyBucket(const FontObjKey& key, ASUns16 bucketCount) {
  if (!bucketCount) return 0;
  const ASUns32 sum = key.hash + 8u * static_cast<ASUns32>(key.serial);
  return static_cast<ASUns16>(sum % bucketCount);
}

FontObjValue* FontObjTableAdd(const FontObjKey& key, void* object) {
  DocFontEmitterThreadState& s = State();
  const FontObjValue value = {1, object};
  ASHashTableAdd(s.objects, &key, &value);
  // Looked up again because the caller needs the table's own entry; the local value ends with this
  // call.
  return static_cast<FontObjValue*>(ASHashTableFind(s.objects, &key));
}

FontObjValue* FontObjTableFind(const FontObjKey& key) {
  DocFontEmitterThreadState* s = StateIfAny();
  return s && s->objects ? static_cast<FontObjValue*>(ASHashTableFind(s->objects, &key)) : nullptr;
}

void FontObjTableRemove(const FontObjKey& key) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (s && s->objects) ASHashTableRemove(s->objects, &key);
}

// ---- Font-stream records ----

void FontStreamRecAdd(PDFontStreamRec* record) {
  if (!record) ASRaise(kASErrBadParm);
  DocFontEmitterThreadState& s = State();
  // Appended at the end, so index 0 is the oldest record. The list takes ownership, and a failed
  // insertion deletes the record before raising, so the caller must not delete it again.
  ASErrorCode error =
      ASCatchToCode([&] { ASListInsertAt(s.streamRecs, ASListCount(s.streamRecs), record); });
  if (error) {
    delete record;
    ASRaise(error);
  }
}

ASInt32 FontStreamRecCount() {
  DocFontEmitterThreadState* s = StateIfAny();
  return s && s->streamRecs ? ASListCount(s->streamRecs) : 0;
}

// An index out of range is ignored. Later records move down by one, so a loop that removes while
// walking must go backwards or stay on the same index. Without freeRecord the caller becomes the
// owner and must already hold the pointer.
void FontStreamRecRemove(ASInt32 index, ASBool freeRecord) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s || !s->streamRecs || index < 0 || index >= ASListCount(s->streamRecs)) return;
  auto* record = static_cast<PDFontStreamRec*>(ASListGetItem(s->streamRecs, index));
  ASListRemoveAt(s->streamRecs, index);
  if (freeRecord) delete record;
}

// ---- Named font records ----

NamedFontRec* NamedFontRecFind(const char* name) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s || !s->namedRecs || !name) return nullptr;
  // New records go in at index 0, so if a name was added twice the newer record is found.
  for (ASInt32 i = 0; i < ASListCount(s->namedRecs); ++i) {
    auto* record = static_cast<NamedFontRec*>(ASListGetItem(s->namedRecs, i));
    if (std::strcmp(record->name, name) == 0) return record;
  }
  return nullptr;
}

NamedFontRec* NamedFontRecAdd(const char* name, NamedFontData* data) {
  DocFontEmitterThreadState& s = State();
  // Allocated with ASMalloc to match the ASFree in NamedFontRecFree. From here on the data belongs
  // to this function, which frees it on failure.
  auto* record = static_cast<NamedFontRec*>(ASMalloc(sizeof(NamedFontRec)));
  if (!record) {
    FreeData(data);
    ASRaise(kASErrNoMemory);
  }
  std::memset(record->name, 0, sizeof record->name);
  // A null name leaves the empty string from the clearing above; a longer one is cut at
  // kNamedFontNameMax bytes.
  if (name) std::strncpy(record->name, name, kNamedFontNameMax);
  record->useCount = 1;
  record->data = data;
  // Must be read before the insertion: the purge proc is registered on the step from no records to
  // one, and a count taken afterwards would miss it.
  const bool first = ASListCount(s.namedRecs) == 0;
  ASErrorCode error = ASCatchToCode([&] { ASListInsertAt(s.namedRecs, 0, record); });
  if (error) {
    NamedFontRecFree(record);
    ASRaise(error);
  }
  if (first) {
    ASMemRegisterPurgeProc(NamedFontRecPurge, nullptr, kNamedFontPurgePriority);
    ++s.purgeRegistrations;
  }
  return record;
}

ASInt32 NamedFontRecCount() {
  DocFontEmitterThreadState* s = StateIfAny();
  return s && s->namedRecs ? ASListCount(s->namedRecs) : 0;
}

void NamedFontRecRemove(ASInt32 index, ASBool freeRecord) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s || !s->namedRecs || index < 0 || index >= ASListCount(s->namedRecs)) return;
  auto* record = static_cast<NamedFontRec*>(ASListGetItem(s->namedRecs, index));
  ASListRemoveAt(s->namedRecs, index);
  if (freeRecord) NamedFontRecFree(record);
  // The last record is gone, so the purge proc goes too; the next NamedFontRecAdd registers it
  // again. The range check above keeps an already empty list from getting here.
  if (ASListCount(s->namedRecs) == 0) {
    ASMemUnregisterPurgeProc(NamedFontRecPurge, nullptr);
    --s->purgeRegistrations;
  }
}

// The data may already be null after a purge, which FreeData accepts.
void NamedFontRecFree(NamedFontRec* record) {
  if (!record) return;
  FreeData(record->data);
  ASFree(record);
}

// Gives back the data of one record per call and returns 1, or 0 when nothing is left to give.
// With three records the order is index 2, then 1, and index 0 keeps its data. Purged records stay
// in the list, so a record found by name can have null data.
ASInt32 NamedFontRecPurge(ASSize, void*) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s || !s->namedRecs) return 0;
  // The newest record (index 0) is in use now; the oldest gives back first.
  for (ASInt32 i = ASListCount(s->namedRecs) - 1; i >= 1; --i) {
    auto* record = static_cast<NamedFontRec*>(ASListGetItem(s->namedRecs, i));
    if (!record->data) continue;
    NamedFontData* data = record->data;
    // Cleared before the release, so a purge triggered from inside it skips this record.
    record->data = nullptr;
    FreeData(data);
    return 1;
  }
  return 0;
}

// ---- The temporary-file writer ----

ASBool FontTempWriterOpen() {
  DocFontEmitterThreadState& s = State();
  s.written = 0;
  // A file left from an earlier run that nobody took is removed before a new one is started.
  DropFile(s, true);
  ASFileSys fs = ASGetRamFileSys();
  ASPathName path = nullptr;
  if (ASCatchToCode([&] { path = ASFileSysGetTempPathName(fs, nullptr); }) || !path) return false;
  ASFile file = nullptr;
  ASErrorCode opened = 0;
  // Opening can fail in two ways, by raising or by returning a code; both are merged into one
  // error. The path is released in either case.
  ASErrorCode error = ASCatchToCode([&] { opened = ASFileSysOpenFile(fs, path, 7, &file); });
  if (!error) error = opened;
  ASFileSysReleasePathName(fs, path);
  if (error || !file) {
    if (file) ASFileCloseRemove(file);
    return false;
  }
  s.file = file;
  ASFileSetPos(file, 0);
  return true;
}

// Null data or a length of 0 succeeds without writing. A short write counts as a failure and
// leaves the byte count unchanged.
ASBool FontTempWriterWrite(const void* data, ASInt32 length) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s || !s->file || length < 0) return false;
  if (data && length > 0) {
    ASInt32 done = 0;
    if (ASCatchToCode([&] { done = ASFileWrite(s->file, data, length); }) || done != length)
      return false;
    s->written += length;
  }
  return true;
}

// After success the file stays open in the state, waiting for FontTempWriterTakeFile; after
// failure it is removed.
ASBool FontTempWriterClose(ASBool success) {
  DocFontEmitterThreadState* s = StateIfAny();
  if (s && !success) DropFile(*s, true);
  return true;
}

const FontTempWriterProcs& FontTempWriterGetProcs() {
  static const FontTempWriterProcs procs = {FontTempWriterOpen, FontTempWriterWrite,
                                            FontTempWriterClose};
  return procs;
}

// Ownership passes to the caller, who must close the file. The state no longer knows it, so
// neither the next open nor the thread's end removes it, and a second call returns null.
ASFile FontTempWriterTakeFile() {
  DocFontEmitterThreadState* s = StateIfAny();
  if (!s) return nullptr;
  ASFile file = s->file;
  s->file = nullptr;
  return file;
}

// The count survives taking the file and is reset by the next open.
ASInt32 FontTempWriterBytes() {
  DocFontEmitterThreadState* s = StateIfAny();
  return s ? s->written : 0;
}
