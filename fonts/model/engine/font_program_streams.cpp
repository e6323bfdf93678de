// Font programs handed to the engine in blocks.
#include "fonts/model/engine/font_program_streams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_programs.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Loads an embedded font program on the first request and serves it to the engine in 512-byte
// blocks. PDFontExportProgram pushes the bytes through one of three writer tables, which put them
// in a memory buffer, a temporary file or a host resource, all held by one FontProgramRecord.
// FontProgramGetBlock then reads from the place the record's kind names. FontStmDataStoreAdaptor
// wraps the record for the engine and can drop and reload it while its PDF font lives. A
// per-thread cache keeps the engine fonts made this way and tells the adaptor, through Orphan,
// when that PDF font can no longer be used.
enum : ASInt32 { kSegmentText = 1, kSegmentBinary = 2 };

// ---- Memory writer ----
ASInt32 MemoryBegin(void*) { return 1; }
// Frees nothing even after a failed export: the buffer stays in the record until
// FontProgramRecordRelease.
void MemoryEnd(ASInt32, void*) {}
ASInt32 MemoryWrite(ASInt32 kind, const void* data, ASInt32 length, void* clientData) {
  auto* r = static_cast<FontProgramRecord*>(clientData);
  if (length < 0) return 0;
  if (!data) {
    // Null data only announces a length. Text counts as clear text until a binary length has come:
    // text 1000, binary 30000, text 500 gives clearText 1000, binary 30000, trailer 500.
    if (kind == kSegmentBinary) r->binary += static_cast<ASUns32>(length);
    if (kind == kSegmentText)
      (r->binary ? r->trailer : r->clearText) += static_cast<ASUns32>(length);
    return 1;
  }
  const ASUns32 n = static_cast<ASUns32>(length);
  // Tested as a subtraction because used + n could wrap past 32 bits and then pass the capacity
  // test below.
  if (n > 0xFFFFFFFFu - r->used) return 0;
  if (r->used + n > r->capacity) {
    // A minimum step keeps small writes from reallocating each time. With capacity 12288, used
    // 12000 and n 500, grow is 12288 and the capacity becomes 24576.
    const ASUns32 grow = std::max<ASUns32>(n, 0x3000);
    if (grow > 0xFFFFFFFFu - r->capacity) return 0;
    // The result is held apart until it is known not to be null, so a failed growth does not lose
    // the record's pointer.
    auto* bigger = static_cast<ASUns8*>(ASRealloc(r->buffer, r->capacity + grow));
    if (!bigger) return 0;
    r->buffer = bigger;
    r->capacity += grow;
  }
  std::memcpy(r->buffer + r->used, data, n);
  r->used += n;
  return 1;
}
const PDFontProgramWriterProcs kMemoryWriter = {sizeof(PDFontProgramWriterProcs), MemoryBegin,
                                                MemoryEnd, MemoryWrite};

// ---- Temporary-file writer ----
ASInt32 FileBegin(void* clientData) {
  auto* r = static_cast<FontProgramRecord*>(clientData);
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, nullptr);  // made exclusively
  if (!path) return 0;
  const ASErrorCode code = ASFileSysOpenFile(
      fs, path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate | kASFileModeTemporary,
      &r->file);
  ASFileSysReleasePathName(fs, path);
  // A failed open must leave null, because FileEnd, FileWrite and the release take any other value
  // as an open file.
  if (code != 0) r->file = nullptr;
  return r->file ? 1 : 0;
}
void FileEnd(ASInt32 ok, void* clientData) {
  auto* r = static_cast<FontProgramRecord*>(clientData);
  // After a good export the file stays open for FontProgramGetBlock. After a failed one it goes
  // here, and the null keeps the release from closing it twice.
  if (!ok && r->file) {
    ASFileCloseRemove(r->file);
    r->file = nullptr;
  }
}
ASInt32 FileWrite(ASInt32, const void* data, ASInt32 length, void* clientData) {
  auto* r = static_cast<FontProgramRecord*>(clientData);
  if (!data) return 1;
  if (!r->file || length < 0 || static_cast<ASUns32>(length) > 0xFFFFFFFFu - r->programLength)
    return 0;
  // A short write fails before programLength moves, so the length counts complete writes only.
  if (ASFileWrite(r->file, data, length) != length) return 0;
  r->programLength += static_cast<ASUns32>(length);
  return 1;
}
const PDFontProgramWriterProcs kFileWriter = {sizeof(PDFontProgramWriterProcs), FileBegin, FileEnd,
                                              FileWrite};

// ---- Host-resource writer ----
ASInt32 HostBegin(void* clientData) {
  HostFontResourceBegin(&static_cast<FontProgramRecord*>(clientData)->host);
  return 1;
}
void HostEnd(ASInt32, void* clientData) {
  HostFontResourceEnd(&static_cast<FontProgramRecord*>(clientData)->host);
}
ASInt32 HostWrite(ASInt32, const void* data, ASInt32 length, void* clientData) {
  if (!data) return 1;
  return length >= 0 && HostFontResourceWrite(&static_cast<FontProgramRecord*>(clientData)->host,
                                              data, static_cast<ASUns32>(length));
}
const PDFontProgramWriterProcs kHostWriter = {sizeof(PDFontProgramWriterProcs), HostBegin, HostEnd,
                                              HostWrite};

// Leaves the state alone: a position past the end fails that one read, and a loaded program can
// still be read elsewhere.
ASInt32 Fail(FontProgramRecord* r, ASErrorCode code) {
  r->error = code;
  return 0;
}

}  // namespace

ASInt32 FontProgramKindFor(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  if (font->subtype == a.type0) return kFontProgramTempFile;
  if (font->subtype == a.trueType)
    return HostFontContextActive() ? kFontProgramMemory : kFontProgramHostResource;
  return kFontProgramMemory;
}

void FontProgramRecordLoad(FontProgramRecord* r) {
  // Lets a record be loaded a second time. The release does not touch state or kind, so both are
  // set after it.
  FontProgramRecordRelease(r);
  r->state = kFontProgramNotLoaded;
  r->kind = FontProgramKindFor(r->font);
  const bool active = HostFontContextActive();
  const bool host = r->kind == kFontProgramHostResource || r->kind == kFontProgramHostData;
  const PDFontProgramWriterProcs* procs = r->kind == kFontProgramTempFile ? &kFileWriter
                                          : host && !active               ? &kHostWriter
                                                                          : &kMemoryWriter;
  // The error is caught only to mark the state failed before it is raised again.
  const ASErrorCode code = ASCatchToCode([&] { PDFontExportProgram(r->font, 1, procs, r); });
  if (code != 0) {
    r->state = kFontProgramFailed;
    ASRaise(code);
  }
  // A refused registration raises nothing and sets no error; the state alone shows it.
  if (host && !active && !HostFontRegisterResource(&r->host, r->kind)) {
    r->state = kFontProgramFailed;
    return;
  }
  r->state = kFontProgramLoaded;
}

ASInt32 FontProgramGetBlock(FontProgramRecord* r, ASUns32 position, const ASUns8** data) {
  *data = r->block;
  // Only a record that was never loaded is loaded here. A failed one stays failed and answers 0
  // without another attempt.
  if (r->state == kFontProgramNotLoaded) {
    const ASErrorCode code = ASCatchToCode([&] { FontProgramRecordLoad(r); });
    if (code != 0) {
      r->state = kFontProgramFailed;
      r->error = code;
      return 0;
    }
  }
  if (r->state != kFontProgramLoaded) return 0;
  if (r->kind == kFontProgramTempFile) {
    if (!r->prefixTried) {
      // Set before the attempt, so a failed allocation or read is not repeated for each block; the
      // blocks then come from the file.
      r->prefixTried = true;
      const ASInt32 want =
          static_cast<ASInt32>(std::min<ASUns32>(r->programLength, kFontProgramPrefixLimit));
      r->prefixLength = -1;
      if (want > 0 && r->file) {
        r->prefix = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(want)));
        ASInt32 got = 0;
        if (r->prefix)
          ASCatchToCode([&] {
            ASFileSetPos(r->file, 0);
            got = ASFileRead(r->file, r->prefix, want);
          });
        // A raised error leaves got at 0, which cannot equal want here, so an incomplete prefix is
        // never kept.
        if (got == want) {
          r->prefixLength = want;
        } else {
          ASFree(r->prefix);
          r->prefix = nullptr;
        }
      }
    }
    if (position > r->programLength) return Fail(r, kPDErrCannotExtractFont);
    // The last block may be short: with 1300 bytes, position 1024 gives 276. Position 1300 gives
    // 0, which is the end and not an error.
    const ASUns32 n = std::min<ASUns32>(kFontProgramBlockSize, r->programLength - position);
    ASInt32 got = 0;
    // The prefix serves full blocks only. Of a 4096-byte prefix the last block used is the one at
    // 3584; in a 1300-byte program the tail at 1024 is read from the file.
    if (r->prefixLength >= 0 &&
        position + kFontProgramBlockSize <= static_cast<ASUns32>(r->prefixLength)) {
      std::memcpy(r->block, r->prefix + position, n);
      got = static_cast<ASInt32>(n);
    } else if (r->file && n > 0) {
      ASCatchToCode([&] {
        ASFileSetPos(r->file, static_cast<ASInt32>(position));
        got = ASFileRead(r->file, r->block, static_cast<ASInt32>(n));
      });
    }
    r->position = position + static_cast<ASUns32>(std::max(got, 0));
    return std::max(got, 0);
  }
  // Host data (kind 4) is a face GDI holds of its own, read whatever the switch says.
  if (r->kind == kFontProgramHostData) {
    ASUns32 count = kFontProgramBlockSize;
    r->hostPosition = position;
    HostFontSystemData(r->block, &count, &r->host.logFont, &r->hostSize, &r->hostPosition);
    return static_cast<ASInt32>(count);
  }
  if (r->kind == kFontProgramHostResource && !HostFontContextActive()) {
    ASUns32 count = kFontProgramBlockSize;
    r->hostPosition = position;
    HostFontGetData(r->block, &count, &r->host.logFont, &r->hostFont, &r->hostSize,
                    &r->hostPosition);
    return static_cast<ASInt32>(count);
  }
  if (position > r->used) return Fail(r, kPDErrCannotExtractFont);
  const ASUns32 n = std::min<ASUns32>(kFontProgramBlockSize, r->used - position);
  // An empty program may have no buffer at all, so nothing is copied for zero bytes.
  if (n) std::memcpy(r->block, r->buffer + position, n);
  r->position = position + n;
  return static_cast<ASInt32>(n);
}

// Puts the storage fields back to their starting values, so a second call finds nothing to free.
// The kind, state, font and error are kept.
void FontProgramRecordRelease(FontProgramRecord* r) {
  ASFree(r->buffer);
  r->buffer = nullptr;
  r->used = r->capacity = r->clearText = r->binary = r->trailer = 0;
  ASFree(r->prefix);
  r->prefix = nullptr;
  r->prefixLength = 0;
  r->prefixTried = false;
  // An error from closing is swallowed so that the host resource below is still released.
  if (r->file) ASCatchToCode([&] { ASFileCloseRemove(r->file); });
  r->file = nullptr;
  r->programLength = r->position = 0;
  if (r->host.trueTypePath[0] || r->host.resourcePath[0] || r->host.file)
    ASCatchToCode([&] { HostFontResourceRelease(&r->host, kFontProgramHostResource); });
  r->host = HostFontResource{};
  r->hostSize = r->hostPosition = 0;
  r->hostFont = nullptr;
}

namespace {

// A record to load the font's program into; null without memory.
FontProgramRecord* NewRecordFor(PDFont font) {
  auto* record = new (std::nothrow) FontProgramRecord();
  if (record) record->font = font;
  return record;
}

// The record has no destructor that frees its buffers, so the release must come before the delete.
void DeleteRecord(FontProgramRecord* record) {
  if (!record) return;
  FontProgramRecordRelease(record);
  delete record;
}

}  // namespace

FontStmDataStoreAdaptor::~FontStmDataStoreAdaptor() {
  // Without this the entry's destructor would later call Orphan on a store that is gone.
  if (entry_) entry_->adaptor = nullptr;
  DeleteRecord(record_);
}

void FontStmDataStoreAdaptor::GetBlock(uint32_t index, const void** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  // Multiplied in 64 bits so that a large index cannot wrap to a valid position: index 8388608
  // gives 4294967296, which is answered as empty.
  const ASUns64 position = ASUns64{index} * kFontProgramBlockSize;
  if (position > 0xFFFFFFFFu) return;
  if (!record_ && (!font_ || !(record_ = NewRecordFor(font_)))) return;
  // The engine reads until an empty block: the end is not a failed read.
  const bool memoryOrFile =
      record_->kind == kFontProgramMemory || record_->kind == kFontProgramTempFile;
  // Host kinds are left out because their writer counts no bytes, so GetSize is 0 for them and
  // each read would look like the end.
  if (record_->state == kFontProgramLoaded && memoryOrFile && position >= GetSize()) {
    // The block buffer goes with the record, so bytes handed out by earlier calls end here too.
    if (giveBack_ && record_->kind == kFontProgramMemory) {
      DeleteRecord(record_);
      record_ = nullptr;
    }
    return;
  }
  if (record_->state == kFontProgramNotLoaded && !record_->font) return;  // orphaned
  const ASUns8* bytes = nullptr;
  const ASInt32 n = FontProgramGetBlock(record_, static_cast<ASUns32>(position), &bytes);
  if (n <= 0) return;
  *data = bytes;
  *size = static_cast<uint32_t>(n);
}

// Zero before the first load, since the load fills the counts, and zero again while the program is
// given back.
uint64_t FontStmDataStoreAdaptor::GetSize() {
  if (!record_) return 0;
  return record_->kind == kFontProgramTempFile ? record_->programLength : record_->used;
}

void FontStmDataStoreAdaptor::Tie(EmbeddedFontCacheEntry* entry) {
  if (entry_) entry_->adaptor = nullptr;
  entry_ = entry;
  if (entry) entry->adaptor = this;
}

void FontStmDataStoreAdaptor::Orphan(bool keep) {
  if (entry_) entry_->adaptor = nullptr;
  entry_ = nullptr;
  // The program loaded below must stay, as there will be no font to load it from again.
  giveBack_ = false;
  // This has to run before font_ is cleared, since the load goes through it. If it fails, the
  // record stays in the failed state and later reads are empty.
  if (keep && font_ && !record_ && (record_ = NewRecordFor(font_)))
    ASCatchToCode([&] { FontProgramRecordLoad(record_); });
  font_ = nullptr;
  if (record_) record_->font = nullptr;
}

FontStmDataStoreAdaptor* FontProgramAdaptorNew(FontProgramRecord* record) {
  try {
    return new FontStmDataStoreAdaptor(record);
  } catch (const std::bad_alloc&) {
    delete record;
    ASRaise(kASErrNoMemory);
  }
}

Tessel_NT_MT::CKVFontDict EngineFontFromStore(Tessel_NT_MT::TesselDataStoreImpl* adaptor,
                                              KVObject values) {
  CTesselContainerRef holder;
  TesselDataStoreNew(holder, adaptor, 0);
  CTesselContainerRef store;
  store.Attach(holder.Detach(true), true);
  if (store.Empty()) return {};
  void* set = PDThreadFontSetGet();
  KVObject made = nullptr;
  // Caught so that the font set is released before the error goes on.
  const ASErrorCode code =
      ASCatchToCode([&] { made = KVFontDictNewFont(store.Get(), values, set, 0); });
  PDThreadFontSetRelease(set);
  if (code) ASRaise(code);
  return Tessel_NT_MT::CKVFontDict(made, true);
}

EmbeddedFontCacheEntry* EmbeddedFontCacheFind(ASInt32 serial, CosObj descriptor) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return nullptr;
  ASUns32 hash = 0;
  if (ASCatchToCode([&] { hash = CosObjHash(descriptor); }) != 0) return nullptr;
  for (EmbeddedFontCacheEntry* entry : state->embeddedFonts) {
    // Serial and hash are cheap screens; different descriptors can share a hash, so CosObjEqual
    // decides.
    if (entry->serial != serial || entry->hash != hash) continue;
    // An exception while comparing counts as not equal.
    ASBool equal = false;
    if (ASCatchToCode([&] { equal = CosObjEqual(entry->descriptor, descriptor); }) == 0 && equal)
      return entry;
  }
  return nullptr;
}

EmbeddedFontCacheEntry* EmbeddedFontCacheAdd(ASInt32 serial, CosObj descriptor,
                                             const Tessel_NT_MT::CKVFontDict& font) {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  auto* entry = new (std::nothrow)
      EmbeddedFontCacheEntry{serial, CosObjHash(descriptor), descriptor, 1, font};
  if (!entry) ASRaise(kASErrNoMemory);
  // Duplicates are not looked for: a second entry for one descriptor would hide the older one, as
  // the search runs from the front.
  state.embeddedFonts.insert(state.embeddedFonts.begin(), entry);
  return entry;
}

void PDFontReleaseCachedEngineFont(EmbeddedFontCacheEntry* entry) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !entry || --entry->useCount > 0) return;
  auto it = std::find(state->embeddedFonts.begin(), state->embeddedFonts.end(), entry);
  if (it != state->embeddedFonts.end()) state->embeddedFonts.erase(it);
  // Most often the entry's font is the face's last holder, and the store ends with it; a face
  // held elsewhere reads on without the font the program was loaded through.
  entry->font = Tessel_NT_MT::CKVFontDict();
  // Read only after the font is released: a store that ended with it has already set this pointer
  // to null. Orphan clears it as well, so the delete below does not orphan the store twice.
  if (FontStmDataStoreAdaptor* adaptor = entry->adaptor) adaptor->Orphan(true);
  delete entry;
}
