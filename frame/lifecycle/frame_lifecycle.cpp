// The library's process-wide lifecycle: the start count under one re-entrant lock, the copies of
// the host's records, the outside libraries started in order and stopped in reverse, the hand-over
// to the per-thread start, and the cache sizes.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "cos/cos.h"
#include "frame/core/core_globals.h"
#include "frame/lifecycle/frame_lifecycle_private.h"
#include "frame/memory/frame_memstat.h"
#include "frame/start/core_start.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jpeg/dct_codec.h"
#include "platform/zep16expat/zep16expat.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

constexpr SorvexAPIVersion kAcceptedVersions[] = {0x370000, 0x3C0000, 0x460071,
                                                  0x460075, 0x4E0078, 0x13880000};
constexpr int32_t kGrafonOptions = 0x40E2F;
constexpr int32_t kKernovaCacheOption = 240;
constexpr int32_t kMegabyte = 1 << 20;
constexpr char kFontListName[] = "MorvaFnt09.lst";
const char* const kDefaultDirs[] = {"fonts", "Resource\\CIDFont", "Resource\\CMap",
                                    "Resource\\Mapping"};

// Guarded by the start lock.
struct Lifecycle {
  // Counts the successful starts of all threads together, so two starts on one thread and one on
  // another give 3. The outside libraries start on the step from 0 to 1 and stop on the step back
  // to 0.
  int32_t startCount = 0;
  bool running = true;
  TesselGetProcFn getProc = nullptr;
  SorvexMemProcs memProcsStore{};
  const SorvexMemProcs* memProcs = nullptr;
  SorvexResourceDirs dirsStore{};
  const SorvexResourceDirs* dirs = nullptr;
  char** dirStrings = nullptr;  // the copy's own strings
  int32_t dirStringCount = 0;
  SorvexStartOptions* startOptions = nullptr;
  // Borrowed from FramePrivInitialize without a copy: the host's record must outlive every read of
  // it, and FreeCopies leaves it alone.
  const SorvexPrivParams* priv = nullptr;
  // Set by a statistics version or by a private record with memStat. A stop does not clear it, so
  // later starts keep the mode.
  bool statistics = false;
  bool jpxStarted = false;
  FrameCacheSizes cacheSizes{};
};
Lifecycle gState;
std::atomic<SorvexAPIVersion> gVersion{kSorvexAPIVersionDefault};
void* gModuleHandle = nullptr;

// The library's own handle, stored as the library is loaded.
const bool gModuleEntered = [] {
  Dl_info info{};
  // dladdr finds the image that holds the given address, so asking for a function of this library
  // yields its own load base. The handle stays null when the lookup fails.
  if (dladdr(reinterpret_cast<void*>(&FrameModuleHandle), &info)) gModuleHandle = info.dli_fbase;
  return true;
}();

bool IsStatisticsVersion(SorvexAPIVersion v) { return v == 0x370000 || v == 0x13880000; }

// Works after a partial copy as well: dirStringCount covers only strings already made, and the
// pointers and the count are reset, so a second call frees none of them again. It leaves memProcs
// as it is; CopyRecords resets that at the next first start.
void FreeCopies() {
  Lifecycle& s = gState;
  for (int32_t i = 0; i < s.dirStringCount; ++i) ASProcessFree(s.dirStrings[i]);
  ASProcessFree(s.dirStrings);
  s.dirStrings = nullptr;
  s.dirStringCount = 0;
  s.dirs = nullptr;
  s.dirsStore = SorvexResourceDirs{};
  ASProcessFree(s.startOptions);
  s.startOptions = nullptr;
  FrameMemSetStartOptions(nullptr);
}

// Copies the host's records at the first start; 0 or 0x400E0006 with every copy freed again.
ASErrorCode CopyRecords(const SorvexMemProcs* memProcs, const SorvexResourceDirs* dirs,
                        const SorvexStartOptions* options) {
  Lifecycle& s = gState;
  FreeCopies();
  s.memProcs = nullptr;
  FrameMemClearStats();

  s.memProcsStore = SorvexMemProcs{};
  // A record too short to reach memoryLimited is ignored: memProcs stays null, and StartLocked
  // then behaves as if the host had given none.
  if (memProcs && memProcs->size >= offsetof(SorvexMemProcs, memoryLimited)) {
    // A record without the last field is copied without it.
    const size_t bytes = memProcs->size >= sizeof(SorvexMemProcs)
                             ? sizeof(SorvexMemProcs)
                             : offsetof(SorvexMemProcs, memoryLimited);
    std::memcpy(&s.memProcsStore, memProcs, bytes);
    s.memProcs = &s.memProcsStore;
  }

  if (IsStatisticsVersion(gVersion.load())) {
    s.statistics = true;
    if (options) {
      s.startOptions =
          static_cast<SorvexStartOptions*>(ASProcessMalloc(sizeof(SorvexStartOptions)));
      if (!s.startOptions) return FreeCopies(), kFrameErrNoMemory;
      *s.startOptions = SorvexStartOptions{};
      std::memcpy(s.startOptions, options,
                  std::min<size_t>(options->size, sizeof(SorvexStartOptions)));
      FrameMemSetStartOptions(s.startOptions);
      if (s.startOptions->flags & 2) FrameMemClearStats();
    }
  }

  if (dirs && dirs->size >= sizeof(SorvexResourceDirs)) {
    s.dirsStore = *dirs;
    s.dirsStore.dirs = nullptr;
    const int32_t count = dirs->dirs ? std::max<int32_t>(dirs->count, 0) : 0;
    s.dirsStore.count = static_cast<int16_t>(count);
    if (count > 0) {
      s.dirStrings = static_cast<char**>(ASProcessMalloc(sizeof(char*) * count));
      if (!s.dirStrings) return FreeCopies(), kFrameErrNoMemory;
      for (int32_t i = 0; i < count; ++i) {
        const char* dir = dirs->dirs[i] ? dirs->dirs[i] : "";
        const size_t length = std::strlen(dir);
        char* copy = static_cast<char*>(ASProcessMalloc(length + 1));
        if (!copy) return FreeCopies(), kFrameErrNoMemory;
        std::memcpy(copy, dir, length + 1);
        // Counting up only after the copy is complete lets FreeCopies free exactly the strings
        // made when a later allocation fails.
        s.dirStrings[s.dirStringCount++] = copy;
      }
    }
    s.dirsStore.dirs = s.dirStrings;
    // Set even for a count of 0, and StartLocked then hands on an empty list rather than
    // kDefaultDirs.
    s.dirs = &s.dirsStore;
  }
  return 0;
}

// The directories of the start record, each byte widened to 16 bits.
struct WidenedDirs {
  ASUns16** list = nullptr;
  int32_t count = 0;
  ~WidenedDirs() {
    for (int32_t i = 0; i < count; ++i) ASProcessFree(list[i]);
    ASProcessFree(list);
  }
  // On failure the strings made so far are already included in count, and the destructor frees
  // them.
  bool Make(const char* const* dirs, int32_t n) {
    if (n <= 0) return true;
    list = static_cast<ASUns16**>(ASProcessMalloc(sizeof(ASUns16*) * n));
    if (!list) return false;
    for (int32_t i = 0; i < n; ++i) {
      // Read as unsigned so that a byte of 0xE9 widens to 0x00E9; a signed char would give 0xFFE9.
      const auto* bytes = reinterpret_cast<const unsigned char*>(dirs[i] ? dirs[i] : "");
      const size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
      auto* wide = static_cast<ASUns16*>(ASProcessMalloc(sizeof(ASUns16) * (length + 1)));
      if (!wide) return false;
      for (size_t k = 0; k <= length; ++k) wide[k] = bytes[k];
      list[count++] = wide;
    }
    return true;
  }
};

// The XML parser was started with the binder's procedure, so it stops before the binder does. The
// stored procedure is cleared last.
void DestroyBinder() {
  ZEP16SharedExpatStop();
  FrameOutsideLibsCurrent().binderStop();
  gState.getProc = nullptr;
}

// Stops the outside libraries after the binder, from the last one started back to the first.
void StopOutsideLibraries(int started) {
  const FrameOutsideLibs& libs = FrameOutsideLibsCurrent();
  // The argument counts the libraries in start order, without the binder. With 2, kernova, utils
  // and blitra are skipped, then grafon and hueko stop and the binder follows.
  if (started >= 5) libs.kernovaStop();
  if (started >= 4) libs.utilsStop();
  if (started >= 3) libs.blitraStop();
  if (started >= 2) libs.grafonStop();
  if (started >= 1) libs.huekoStop();
  DestroyBinder();
}

ASErrorCode StartBinderAndLibraries(const TesselBinderStartValues& binder) {
  const FrameOutsideLibs& libs = FrameOutsideLibsCurrent();
  TesselGetProcFn getProc = libs.binderStart(binder);
  if (!getProc) return kFrameErrBinder;
  gState.getProc = getProc;
  // The XML parser has no failure to report: without it XML only reads as unreadable.
  ZEP16SharedExpatStart(getProc);
  // Each failure passes the number of libraries already running: if blitra fails, hueko and grafon
  // are up, so 2 is passed and both stop before the binder.
  if (!libs.huekoStart(getProc, 0)) return StopOutsideLibraries(0), kFrameErrHueko;
  if (!libs.grafonStart(getProc, kGrafonOptions)) return StopOutsideLibraries(1), kFrameErrGrafon;
  if (!libs.blitraStart(getProc)) return StopOutsideLibraries(2), kFrameErrBlitra;
  if (!libs.utilsStart(getProc)) return StopOutsideLibraries(3), kFrameErrTesselUtils;
  if (!libs.kernovaStart(getProc, kKernovaCacheOption, 0, 0))
    return StopOutsideLibraries(4), kFrameErrKernova;
  return 0;
}

// Removes the stale font list of each given directory; a missing file is no failure.
void DeleteFontLists() {
  Lifecycle& s = gState;
  ASFileSys fs = ASGetDefaultFileSys();
  for (int32_t i = 0; i < s.dirStringCount; ++i) {
    std::string path = s.dirStrings[i];
    if (path.empty()) continue;
    if (path.back() != '/') path += '/';
    path += kFontListName;
    // Caught for each directory on its own, so an error raised for one does not keep the others
    // from being handled.
    ASCatchToCode([&] {
      ASPathName name =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path.c_str(), nullptr);
      if (!name) return;
      ASFileSysRemoveFile(fs, name);
      ASFileSysReleasePathName(fs, name);
    });
  }
}

// Steps 3 to 8 of a start; the count rises on success.
ASErrorCode StartLocked() {
  Lifecycle& s = gState;
  const bool first = s.startCount == 0;
  LibraryStartRec record{};
  record.size = sizeof(LibraryStartRec);
  // Lives only for this call. FrameThreadStart passes the procedures on one by one and keeps just
  // clientData in the thread's state, not the address of this table.
  LibraryMemProcs libraryProcs{&FrameLibraryAlloc, &FrameLibraryRealloc, &FrameLibraryFree,
                               &FrameLibraryAvailable, nullptr};
  TesselBinderStartValues binder{};
  binder.log = &FrameBinderLog;
  const SorvexMemStatProcs* settings = s.priv ? s.priv->memStat : nullptr;
  // Statistics take precedence over the host's procedures. With neither, record.memProcs stays
  // null and the binder's allocation entries are left as initialised.
  if (s.statistics) {
    record.memProcs = &libraryProcs;
    if (settings && settings->fullProcs) {
      binder.fullAlloc = &FrameBinderAlloc;
      binder.fullRealloc = &FrameBinderRealloc;
      binder.fullFree = &FrameBinderFree;
      binder.blockSize = &FrameBinderBlockSize;
    } else {
      binder.simpleAlloc = &FrameBinderAlloc;
      binder.simpleFree = &FrameBinderFree;
    }
    if (settings && settings->purge) binder.purge = &FrameBinderPurge;
  } else if (s.memProcs) {
    libraryProcs.clientData = s.memProcs->clientData;
    record.memProcs = &libraryProcs;
    binder.simpleAlloc = &FrameBinderAlloc;
    binder.simpleFree = &FrameBinderFree;
  }
  if (first) {
    // Modes change only while nothing runs, so no thread allocates across a switch.
    if (s.statistics) {
      FrameMemSetStatisticsMode(settings);
      ASHashTableSetSingleBucketMode(true);
    } else {
      FrameMemSetHostMode(s.memProcs);
    }
  }

  // Must stay alive until FrameThreadStart returns; a thread's first start makes its own copies of
  // the strings.
  WidenedDirs dirs;
  const bool made = s.dirs ? dirs.Make(s.dirStrings, s.dirStringCount) : dirs.Make(kDefaultDirs, 4);
  if (!made) return kFrameErrNoMemory;
  record.dirs = dirs.list;
  record.count = dirs.count;

  if (first) {
    if (const ASErrorCode code = StartBinderAndLibraries(binder)) return code;
  }

  FrameStartPair pair{s.getProc, nullptr};
  const ASErrorCode code = FrameThreadStart(&record, &pair);
  if (code) {
    // The libraries stop only when no other start relies on them; with a count of 2 they stay up
    // and only this start fails.
    if (s.startCount == 0) StopOutsideLibraries(5);
    return code;
  }
  ++s.startCount;
  s.running = false;

  // The start is already counted, so a code raised here is dropped. It skips the remaining steps
  // of this block but does not fail the start.
  ASCatchToCode([&] {
    CoreSetDocPreferenceA(1);
    if (!s.jpxStarted) {
      KodrixStart();
      JPXRegisterBuiltInProcs();
      s.jpxStarted = true;
    }
    // Called here so the codecs' archive members are linked into the library.
    DCTFiltersInstall();
    JBIG2FiltersInstall();
    if (s.startCount == 1 && s.dirs) DeleteFontLists();
  });
  // With the flag set, FrameFontSetup returns at once on this thread until StopLocked or
  // FrameFontSetRelease clears it.
  if (FrameThreadState* t = FrameThread()) t->fontSetupDone = 1;
  return 0;
}

// Steps 10 to 12 of a stop.
void StopLocked() {
  Lifecycle& s = gState;
  FrameThreadState* t = FrameThread();
  if (s.startCount == 1) {
    ASCatchToCode([] { ASFreeRegisteredErrorStrings(); });
    if (t && !t->fontSetupDone) ASCatchToCode([] { FrameFontSetup(); });
  }
  if (t) {
    // Must come before FrameThreadStop, which on the thread's last stop frees the state that holds
    // this cache pointer.
    ASCatchToCode([&] { PSResourceCacheRelease(t->psResourceCache); });
    t->psResourceCache = nullptr;
    t->fontSetHolder = nullptr;
    t->fontSetupDone = 0;
  }
  // May free the state behind t, so t must not be used below.
  FrameThreadStop();
  if (--s.startCount > 0) return;
  s.startCount = 0;
  s.running = true;
  if (s.jpxStarted) {
    ASCatchToCode([] { KodrixStop(); });
    s.jpxStarted = false;
  }
  StopOutsideLibraries(5);
}

// Answer of the host's integer preference in megabytes, as bytes within limit.
int64_t PreferenceBytes(const SorvexPrefProcs* prefs, const char* key, int32_t megabytes,
                        int64_t limit) {
  int32_t value = megabytes;
  if (prefs && prefs->getInteger) prefs->getInteger(key, &value, prefs->clientData);
  // Multiplied in 64 bits before the limit applies: 2048 megabytes are 2147483648 bytes, one more
  // than INT32_MAX, and come back as 2147483647 under that limit; -1 comes back as 0.
  return std::clamp<int64_t>(int64_t{value} * kMegabyte, 0, limit);
}

bool ThreadHasStart() { return FrameThreadStartCount() > 0; }

}  // namespace

// Re-entrancy is needed: FrameInitialize holds the lock while FrameThreadStart takes it again on
// the same thread. The local static is built at first use, so static initialisation order does not
// matter.
std::recursive_mutex& FrameStartLock() {
  static std::recursive_mutex lock;
  return lock;
}

void* FrameModuleHandle() { return gModuleHandle; }

void FrameApplyCacheSizes() {
  Lifecycle& s = gState;
  FrameCacheSizes sizes{256 * kMegabyte, 2 * kMegabyte, 0};
  if (s.memProcs && s.memProcs->memoryLimited) {
    sizes.imageCache = 32 * kMegabyte;
    sizes.jpxMemoryLimit = 32u * kMegabyte;
  }
  // A preference record replaces all three sizes, including the 32 megabyte values of a
  // memory-limited host. Where it gives no answer, 256, 2 and 0 megabytes apply.
  if (const SorvexPrefProcs* prefs = s.priv ? s.priv->prefs : nullptr) {
    // Answers beyond what the sizes can hold are capped, negative ones taken as 0.
    sizes.imageCache = static_cast<int32_t>(PreferenceBytes(prefs, "ImageCache", 256, INT32_MAX));
    sizes.objectBodyBudget = static_cast<int32_t>(PreferenceBytes(prefs, "CosCache", 2, INT32_MAX));
    sizes.objectBodyBudget = std::max(sizes.objectBodyBudget, 2 * kMegabyte);
    sizes.jpxMemoryLimit =
        static_cast<uint32_t>(PreferenceBytes(prefs, "JPXMemoryLimit", 0, UINT32_MAX));
  }
  s.cacheSizes = sizes;
  ASCatchToCode([&] { CoreSetImageCacheSize(sizes.imageCache); });
  ASCatchToCode([&] { CosRaiseCacheBudget(sizes.objectBodyBudget); });
  ASCatchToCode([&] { JPXSetMemoryLimit(sizes.jpxMemoryLimit); });
}

// The three records are read only when the count is 0. A later start, from whatever thread,
// ignores them and runs with the copies already held.
SorvexError FrameInitialize(const SorvexMemProcs* memProcs, const SorvexResourceDirs* dirs,
                            const SorvexStartOptions* options) {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  Lifecycle& s = gState;
  if (s.startCount < 0) s.startCount = 0;
  if (s.startCount == 0) {
    if (const ASErrorCode code = CopyRecords(memProcs, dirs, options)) return code;
  }
  const ASErrorCode code = StartLocked();
  if (code) {
    // A failed first start keeps nothing it copied.
    if (s.startCount == 0) FreeCopies();
    return code;
  }
  FrameClientFileSysReset();
  if (s.startCount == 1) FrameApplyCacheSizes();
  return 0;
}

void FrameShutdown() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  Lifecycle& s = gState;
  if (s.startCount < 0) s.startCount = 0;
  // A thread without a start of its own has nothing to stop.
  if (s.startCount == 0 || !ThreadHasStart()) return;
  StopLocked();
  if (s.startCount == 0) FreeCopies();
}

// Stops and restarts one start of the calling thread under a single hold of the lock, so no other
// start slips in between. StopLocked keeps the copies and StartLocked builds from them. With a
// count of 1 the outside libraries go down and come up again.
SorvexError FrameIdle() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  Lifecycle& s = gState;
  if (s.startCount < 0) s.startCount = 0;
  if (s.startCount == 0 || !ThreadHasStart()) return 0;
  StopLocked();
  const ASErrorCode code = StartLocked();
  if (code) {
    if (s.startCount == 0) FreeCopies();
    return code;
  }
  if (s.startCount == 1) FrameApplyCacheSizes();
  return 0;
}

// A version that is not in the accepted list changes nothing; the caller learns this by comparing
// the result with what it asked for.
SorvexAPIVersion FrameSetVersion(SorvexAPIVersion version) {
  if (std::find(std::begin(kAcceptedVersions), std::end(kAcceptedVersions), version) !=
      std::end(kAcceptedVersions))
    gVersion.store(version);
  return gVersion.load();
}

void FramePrivInitialize(const SorvexPrivParams* params) {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  Lifecycle& s = gState;
  if (s.startCount < 0) s.startCount = 0;
  // Ignored once a start exists, because the running libraries and the memory mode were set up
  // from the earlier record.
  if (s.startCount != 0) return;
  s.priv = params;
  if (params && params->memStat) {
    s.statistics = true;
    FrameMemSetStatisticsMode(params->memStat);
  }
}

int32_t FrameStartCount() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  return gState.startCount;
}

bool FrameRunningFlag() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  return gState.running;
}

SorvexAPIVersion FrameAPIVersion() { return gVersion.load(); }
// This reader and the three below take no lock. Their values change only while the count is 0, so
// a caller inside a start sees them steady.
const SorvexMemProcs* FrameStoredMemProcs() { return gState.memProcs; }
const SorvexResourceDirs* FrameStoredResourceDirs() { return gState.dirs; }
const SorvexStartOptions* FrameStoredStartOptions() { return gState.startOptions; }
const SorvexPrivParams* FramePrivParams() { return gState.priv; }

FrameCacheSizes FrameCurrentCacheSizes() {
  std::lock_guard<std::recursive_mutex> hold(FrameStartLock());
  return gState.cacheSizes;
}
