// Resource folders, the PostScript resource lookup with its per-thread cache, the CMap locator
// procedures and the persist data store served to the binder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"
#include "support/files/as_files.h"
#include "support/text/as_progress.h"

// Puts this module's operations behind the lifecycle's and the core's entries (font folders,
// persist data store, cache release). Called before the library starts; repeating it is harmless.
void FrameResourcesInstall();
// After the calling thread's start: when the host gave a locate procedure, the thread's named
// resources (CMaps) are looked for through it first.
void FrameResourcesThreadStart();

// ---- Font folders ----
// Registers the font folders of the current directory and of the thread's resource directories.
void RegisterFontFolders();
// The same over given folders: cwd (null: none) and count 8-bit directory names with optional
// second names (null, or count entries each of which may be null).
void RegisterFontFolderList(const char* cwd, const char* const* dirs, const char* const* secondDirs,
                            int32_t count);
constexpr int32_t kFontFolderListMax = 256;

// ---- PostScript resources ----
struct PSResourceReader;
struct PSResourceCacheEntry {
  char name[128];
  int32_t useCount;
  PSResourceReader* reader;  // null once the purge released it
};

// A holder on the font dictionary made from the named resource ("fonts/", "Resource/CIDFont/" or
// "Resource/CMap/" and a name); empty when it cannot be found or made. Nothing is raised.
CKVObjectRef PSResourceFind(const char* name);
// Drops one use of an entry; the last takes it out of the cache.
void PSResourceRelease(PSResourceCacheEntry* entry);
// Borrowed: the thread's entry of that name, or null.
PSResourceCacheEntry* PSResourceCacheFind(const char* name);
ASInt32 PSResourceCacheCount();
// Borrowed: the entry at index (0 the newest), or null.
PSResourceCacheEntry* PSResourceCacheAt(ASInt32 index);
// The memory purge procedure of the cache (priority 180): releases the oldest reader but the
// newest entry's; 1 when it released one.
ASInt32 PSResourceCachePurge(ASSize amount, void* clientData);
constexpr ASUns32 kPSResourceCachePurgePriority = 180;
// Releases every entry, last to first, and the list.
void PSResourceCacheReleaseAll();

// ---- CMap locator (the procedures of ResourceLocatorProcs) ----
// Refuses (null) a non-zero flag and CMap names that could leave the CMap folder.
void* ResourceLocateCMap(const char* name, ASInt32 flag, ASInt32 reserved, ASInt32* size,
                         void* clientData, _t_ASStmRec** stream);
void ResourceReleaseCMap(_t_ASStmRec* stream, void* file, void* clientData);
// The process's locator record over the two procedures.
const ResourceLocatorProcs* ResourceCMapLocator();

// ---- Persist data store ----
constexpr const char* kPersistDataStoreInterface = "QorlTesselPersistDataStoreInterface";
bool PersistDataStoreServe();
int32_t PersistDataStoreWithdraw();
// The served interface as bound back (null when it cannot be bound); slot 0 is "New".
TesselProcs GetPersistDataStoreProcs();
using QorlTesselNewPersistDataStoreProc = TesselErr (*)(TesselContainer* out,
                                                        TesselContainer source);
// The served "New": a new persist copy of source into *out (null for a null source); core error 1
// when it cannot be made.
TesselErr PersistDataStoreNew(TesselContainer* out, TesselContainer source);

// One shared block of a source data store's bytes, readable after the source is gone.
class QorlTesselPersistDataStore : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  // Reads every block of source; valid when the shared buffer was made.
  explicit QorlTesselPersistDataStore(TesselContainer source);
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override;
  uint64_t GetSize() override { return buffer_.Size(); }
  bool IsValid() const { return valid_; }
  // The bytes from position on: owner (one more buffer reference), its release procedure, data
  // and length; all 0 at or past the end.
  using BlockReleaseProc = void (*)(TesselSharedBuff buffer, ASBool addRef);
  void GetBlockAt(size_t position, TesselSharedBuff* owner, BlockReleaseProc* release,
                  const void** data, size_t* length);

 private:
  CTesselSharedBuffer buffer_;
  bool valid_ = false;
};
// A set flag adds a reference to the buffer, a clear one releases one.
void PersistBlockRelease(TesselSharedBuff buffer, ASBool addRef);
