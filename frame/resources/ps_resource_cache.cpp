// The PostScript resource lookup: resource files opened through the host's file system, read once
// into a persist copy that the font engine makes a font dictionary of, cached per thread.
#include <cstring>

#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_error.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/resources_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"
#include "support/core/as_thread.h"

namespace {

// Only handed to ASListNew; CacheAdd itself drops no entry when the count reaches it.
constexpr ASInt32 kCacheCapacity = 5;
constexpr const char kFontsPrefix[] = "fonts/";
constexpr const char kCIDFontPrefix[] = "Resource/CIDFont/";
constexpr const char kCMapPrefix[] = "Resource/CMap/";

bool StartsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Names of fonts and CID fonts lose a dictionary made despite a read error.
bool IsFontResource(const char* name) {
  return StartsWith(name, kFontsPrefix) || StartsWith(name, kCIDFontPrefix);
}

// The name reaches the file system as a path: its part after a known folder must stay in that
// folder, and any other name must be relative and free of "..".
bool NameStaysInFolders(const char* name) {
  // The rest after a known prefix must be a single name: "fonts/../x" leaves "../x", which is
  // refused for its slash.
  for (const char* prefix : {kFontsPrefix, kCIDFontPrefix, kCMapPrefix})
    if (StartsWith(name, prefix)) return ResourceNameIsSafe(name + std::strlen(prefix));
  // A leading separator or a colon could make the path absolute or name a drive.
  if (!*name || *name == '/' || *name == '\\' || std::strchr(name, ':')) return false;
  // Walks the parts between separators: "a/../b" is refused at its second part, while "a..b" is
  // one part of length 4 and passes.
  for (const char* p = name; *p;) {
    const size_t n = std::strcspn(p, "/\\");
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    p += n;
    if (*p) ++p;
  }
  return true;
}

// The state hangs on the thread context. Lookups pass false and so allocate nothing; only CacheAdd
// makes it, which may raise.
ClientThreadState* ThreadState(bool make) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) return nullptr;
  if (!context->client && make) {
    context->client =
        static_cast<ClientThreadState*>(ASCallocOrRaise(1, sizeof(ClientThreadState)));
  }
  return context->client;
}

ASList* CacheList() {
  ClientThreadState* state = ThreadState(false);
  return state ? state->psResourceCache : nullptr;
}

void CloseFile(PSResourceReader* reader) {
  if (reader->file && reader->fileSys && reader->fileSys->close)
    reader->fileSys->close(reader->file);
  // Cleared so that a second close does nothing and GetBlock answers with no bytes from then on.
  reader->file = nullptr;
}

// The reader belongs to the cache only once this returns; when it raises, the caller still has to
// free it.
void CacheAdd(const char* name, PSResourceReader* reader) {
  ClientThreadState* state = ThreadState(true);
  if (!state->psResourceCache) state->psResourceCache = ASListNew(kCacheCapacity);
  auto* entry =
      static_cast<PSResourceCacheEntry*>(ASCallocOrRaise(1, sizeof(PSResourceCacheEntry)));
  ASStrLCopy(entry->name, name, sizeof entry->name);
  entry->useCount = 1;
  entry->reader = reader;
  // The purge procedure is registered with the first entry and withdrawn with the last, in
  // CacheRemoveAt, so it is in place just while the list has entries.
  if (ASListCount(state->psResourceCache) == 0)
    ASMemRegisterPurgeProc(&PSResourceCachePurge, nullptr, kPSResourceCachePurgePriority);
  try {
    ASListInsertAt(state->psResourceCache, 0, entry);
  } catch (...) {
    // A count of 0 means the registration above was made for this entry, so it is undone.
    if (ASListCount(state->psResourceCache) == 0)
      ASMemUnregisterPurgeProc(&PSResourceCachePurge, nullptr);
    ASFree(entry);
    throw;
  }
}

void CacheRemoveAt(ASInt32 index, bool freeEntry) {
  ASList* list = CacheList();
  if (!list || index < 0 || index >= ASListCount(list)) return;
  // Fetched before the removal, since the list would no longer give the pointer afterwards.
  void* entry = ASListGetItem(list, index);
  ASListRemoveAt(list, index);
  if (freeEntry) ASFree(entry);
  if (ASListCount(list) == 0) ASMemUnregisterPurgeProc(&PSResourceCachePurge, nullptr);
}

// The file system the host's locate procedure names for a resource, else the default one.
ASFileSys ResourceFileSys(const char* name) {
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  if (dirs && dirs->locate) {
    void* fs = nullptr;
    void* path = nullptr;  // not used: the name itself is the path
    // The answer is not read: a file system left null makes Load give up.
    dirs->locate(name, &fs, &path, dirs->clientData);
    return static_cast<ASFileSys>(fs);
  }
  return FrameDefaultFileSys();
}

// Makes a reader of the named resource and its font dictionary; the result holds the dictionary
// (empty when none). *cached receives the reader when it is to be kept.
CKVObjectRef Load(const char* name, PSResourceReader** cached) {
  *cached = nullptr;
  ASFileSys fs = ResourceFileSys(name);
  if (!fs || !fs->open || !ASFileSysHasEntry(fs, 1)) return {};
  ASMDFile file = nullptr;
  ASErrorCode openCode = 0;
  // An error code, a raised error and a null file all end as an empty result.
  if (ASCatchToCode([&] {
        openCode = fs->open(reinterpret_cast<ASPathName>(const_cast<char*>(name)), 1, &file);
      }) ||
      openCode || !file)
    return {};
  // From here the reader owns the file, and PSResourceReaderFree closes it.
  auto* reader = new PSResourceReader;
  reader->fileSys = fs;
  reader->file = file;

  CKVObjectRef result;
  const ASErrorCode made = ASCatchToCode([&] {
    Tessel_NT_MT::CTesselVirtualClientBase* adaptor = nullptr;
    try {
      adaptor = new PSDevResStmDataStoreAdaptor(reader);
    } catch (const std::bad_alloc&) {
      ASRaise(kASErrNoMemory);
    }
    CTesselContainerRef holder;
    TesselDataStoreNew(holder, static_cast<PSDevResStmDataStoreAdaptor*>(adaptor), 0);
    CTesselContainerRef persist;
    // The copy goes through the served interface, so while that cannot be bound persist stays
    // empty and no dictionary is made.
    if (TesselProcs procs = GetPersistDataStoreProcs(); procs && !holder.Empty()) {
      TesselContainer copy = nullptr;
      auto makeCopy = TesselSlot<QorlTesselNewPersistDataStoreProc>(procs, 0);
      if (TesselErr error = makeCopy(&copy, holder.Get())) TesselErrorNote(error);
      persist.Attach(copy, true);
    }
    // Both references of the adaptor go, which ends it; the file was read whole by now.
    CTesselContainerRef creation;
    creation.Attach(holder.Detach(true), true);
    creation.Release();
    if (persist.Empty()) return;
    // The font set is held only while the dictionary is made, so it is released on the raising
    // path as well.
    void* fontSet = PDThreadFontSetGet();
    KVObject dict = nullptr;
    try {
      dict = KVFontDictNewFont(persist.Get(), nullptr, fontSet, 0);
    } catch (...) {
      PDThreadFontSetRelease(fontSet);
      throw;
    }
    PDThreadFontSetRelease(fontSet);
    result = CKVObjectRef(dict, true);
  });
  // A read error noted by the adaptor came first and is kept; the caught code is stored only when
  // there is none.
  if (made && !reader->error) reader->error = made;

  // With no error the reader is kept together with its dictionary, and its file stays open until
  // the reader is freed. After a read error the reader is freed: a font or CID font gives an empty
  // result, while a CMap dictionary is still returned but not cached, so the next lookup loads it
  // again.
  if (result.IsSet() && reader->error == 0) {
    reader->fontDict = result;
    *cached = reader;
    return result;
  }
  if (result.IsSet() && IsFontResource(name)) result.Reset();
  PSResourceReaderFree(reader);
  return result;
}

}  // namespace

// Accepts a single path part only: "Identity-H" passes, "a/b", "C:x" and ".." do not.
bool ResourceNameIsSafe(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

void PSResourceReaderFree(PSResourceReader* reader) {
  if (!reader) return;
  CloseFile(reader);
  delete reader;
}

// Seeks to index times the block size on each call, so a source can be read again from block 0, as
// the persist copy does to measure and then to fill. A size of 0 ends that reading. Errors go to
// the reader, where Load looks at them. The bytes last until the next call, which fills the same
// block.
void PSDevResStmDataStoreAdaptor::GetBlock(uint32_t index, const void** data, uint32_t* size) {
  *data = block_;
  *size = 0;
  if (!reader_ || !reader_->file) return;
  ASFileSys fs = reader_->fileSys;
  const uint64_t position = uint64_t{index} * kBlockSize;
  // setPos takes a signed 32-bit position, so anything beyond it counts as the end.
  if (position > 0x7FFFFFFF) return;
  if (ASErrorCode e = fs->setPos(reader_->file, static_cast<ASInt32>(position))) {
    reader_->error = e;
    return;
  }
  ASErrorCode e = 0;
  const ASUns32 got = fs->read(block_, 1, kBlockSize, reader_->file, &e);
  // The bytes already read are still handed out, which is how a dictionary can exist despite a
  // read error.
  if (e) reader_->error = e;
  *size = got > kBlockSize ? kBlockSize : got;
}

uint64_t PSDevResStmDataStoreAdaptor::GetSize() {
  // 0 stands for a size that cannot be told as well as for an empty file.
  if (!reader_ || !reader_->file || !ASFileSysHasEntry(reader_->fileSys, 7)) return 0;
  ASUns32 size = 0;
  return reader_->fileSys->getEOF(reader_->file, &size) ? 0 : size;
}

// Looks in the thread's cache first and loads on a miss. The code of a raised error is dropped, so
// callers see just a set or an empty holder.
CKVObjectRef PSResourceFind(const char* name) {
  if (!name || !NameStaysInFolders(name)) return {};
  CKVObjectRef result;
  ASCatchToCode([&] {
    if (PSResourceCacheEntry* entry = PSResourceCacheFind(name)) {
      if (entry->reader) {
        // Each find served from the cache counts as one more use, to be matched by a
        // PSResourceRelease.
        ++entry->useCount;
        result = entry->reader->fontDict;
        return;
      }
      // The purge took its reader: load it again into the same entry.
      PSResourceReader* reader = nullptr;
      CKVObjectRef loaded = Load(name, &reader);
      if (!reader) return;
      // The entry kept its name, place and use count through the purge, so pointers to it stay
      // good.
      entry->reader = reader;
      ++entry->useCount;
      result = loaded;
      return;
    }
    PSResourceReader* reader = nullptr;
    result = Load(name, &reader);
    if (!reader) return;
    // The result is already set, so when caching fails the caller still gets the dictionary and
    // only the reader is freed.
    try {
      CacheAdd(name, reader);
    } catch (...) {
      PSResourceReaderFree(reader);
      throw;
    }
  });
  return result;
}

// Compares names from the newest entry on. It also returns entries whose reader was purged, so
// callers check reader before using it.
PSResourceCacheEntry* PSResourceCacheFind(const char* name) {
  ASList* list = CacheList();
  if (!list || !name) return nullptr;
  for (ASInt32 i = 0, n = ASListCount(list); i < n; ++i) {
    auto* entry = static_cast<PSResourceCacheEntry*>(ASListGetItem(list, i));
    if (std::strcmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

ASInt32 PSResourceCacheCount() {
  ASList* list = CacheList();
  return list ? ASListCount(list) : 0;
}

PSResourceCacheEntry* PSResourceCacheAt(ASInt32 index) {
  ASList* list = CacheList();
  if (!list || index < 0 || index >= ASListCount(list)) return nullptr;
  return static_cast<PSResourceCacheEntry*>(ASListGetItem(list, index));
}

void PSResourceRelease(PSResourceCacheEntry* entry) {
  if (!entry) return;
  // A count of 2 drops to 1 and the entry stays; a count of 1 drops to 0 and goes on to the
  // release.
  if (entry->useCount-- != 1) return;
  PSResourceReaderFree(entry->reader);
  entry->reader = nullptr;
  // This frees the entry, so the caller's pointer must not be used after the last release.
  if (ASList* list = CacheList()) CacheRemoveAt(ASListIndexOf(list, entry), true);
}

ASInt32 PSResourceCachePurge(ASSize, void*) {
  ASList* list = CacheList();
  if (!list) return 0;
  // New entries go in at index 0, so the walk from the end meets the oldest first and stops before
  // the newest. With a single entry nothing is released.
  for (ASInt32 i = ASListCount(list) - 1; i >= 1; --i) {
    auto* entry = static_cast<PSResourceCacheEntry*>(ASListGetItem(list, i));
    if (!entry->reader) continue;
    PSResourceReaderFree(entry->reader);
    // Only the reader goes; the entry stays listed, and the next PSResourceFind of its name fills
    // it again.
    entry->reader = nullptr;
    return 1;
  }
  return 0;
}

void PSResourceCacheReleaseAll() {
  ClientThreadState* state = ThreadState(false);
  if (!state) return;
  if (ASList* list = state->psResourceCache) {
    // Each release takes its entry out of the list, so going backwards leaves the remaining
    // indexes valid.
    for (ASInt32 i = ASListCount(list) - 1; i >= 0; --i) {
      auto* entry = static_cast<PSResourceCacheEntry*>(ASListGetItem(list, i));
      // Forces the release below to be the last one, however many uses are still counted.
      entry->useCount = 1;
      PSResourceRelease(entry);
    }
    ASListDestroy(list);
  }
  ASThreadContext* context = ASGetThreadContext();
  // Done after the loop, because PSResourceRelease finds the list through this pointer, and before
  // the free, so that a later lookup sees no state and CacheAdd can make a new one.
  context->client = nullptr;
  ASFree(state);
}
