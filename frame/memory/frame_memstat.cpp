// Memory accounting of the library and binder families.
#include "frame/memory/frame_memstat.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/binder/tessel_catalogue.h"

namespace {

// The values index the counter arrays and are passed as they are to the watch and trace
// procedures, so renumbering them changes what those procedures see.
enum Family : int32_t { kLibrary = 0, kBinder = 1 };
// A realloc of an existing block is told in two steps, release of the old block (3) and then the
// new block (2). A realloc of null is told as an allocation (0).
enum Op : int32_t { kOpAlloc = 0, kOpFree = 1, kOpRealloc = 2, kOpReallocRelease = 3 };

// Counters shared by every allocating thread without a lock.
struct Counters {
  std::atomic<int32_t> current[2];  // by family
  std::atomic<int32_t> peak[2];
  std::atomic<int32_t> fontCurrent, fontPeak;  // reported; nothing counts into them
  std::atomic<int32_t> totalPeak;
  std::atomic<int32_t> count;
};
constinit Counters gCounters{};

// Settings, replaced only by a library start (under its start lock).
std::atomic<bool> gStatistics{false};
// This flag and gHaveHost each guard the plain struct declared after them: cleared before the
// struct is rewritten, set with release once it is whole, and read with acquire before the struct
// is used.
std::atomic<bool> gHaveSettings{false};
SorvexMemStatProcs gSettings{};
std::atomic<bool> gHaveHost{false};
SorvexMemProcs gHost{};
std::mutex gOptionsLock;
bool gHaveOptions = false;
SorvexStartOptions gOptions{};

int32_t Load(const std::atomic<int32_t>& v) { return v.load(std::memory_order_relaxed); }

// Block sizes beyond the 32-bit counters saturate.
int32_t Clamp(int64_t v) {
  // For example, 2147483000 plus a block of 1000 is held at 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
void AddCurrent(Family f, int64_t delta) {
  gCounters.current[f].store(Clamp(Load(gCounters.current[f]) + delta), std::memory_order_relaxed);
}
// The first term is widened, which makes the whole sum 64-bit; three 32-bit counters could
// overflow otherwise.
int64_t CurrentSum() {
  return int64_t{Load(gCounters.current[kBinder])} + Load(gCounters.fontCurrent) +
         Load(gCounters.current[kLibrary]);
}
// Runs after AddCurrent, since both peaks are taken from currents that must already hold the new
// block.
void RaisePeaks(Family f) {
  const int32_t now = Load(gCounters.current[f]);
  if (now > Load(gCounters.peak[f])) gCounters.peak[f].store(now, std::memory_order_relaxed);
  const int32_t total = Clamp(CurrentSum());
  if (total > Load(gCounters.totalPeak))
    gCounters.totalPeak.store(total, std::memory_order_relaxed);
}

const SorvexMemStatProcs* Settings() {
  return gHaveSettings.load(std::memory_order_acquire) ? &gSettings : nullptr;
}

// A limit of 0 or less means no limit, and reaching it exactly is allowed: with 900 held and a
// limit of 1000, 100 more bytes pass and 101 are refused. The size is capped at INT64_MAX / 2 so
// that the sum can't overflow.
bool OverLimit(size_t n) {
  const SorvexMemStatProcs* s = Settings();
  return s && s->limit > 0 &&
         CurrentSum() + static_cast<int64_t>(std::min<size_t>(n, INT64_MAX / 2)) > s->limit;
}

// The size argument is the block's usable size, asked is the size requested; releases pass the
// usable size for both.
void Notify(Op op, Family f, void* block, size_t size, size_t asked) {
  const SorvexMemStatProcs* s = Settings();
  if (!s) return;
  const int32_t current = Load(gCounters.current[f]), peak = Load(gCounters.peak[f]);
  const int32_t count = Load(gCounters.count);
  // Without a watched block the asked size alone decides; with one, a watchSize of 0 accepts any
  // size. The release half of a realloc goes to the trace alone.
  if (op != kOpReallocRelease && s->watch) {
    const bool bySize = !s->watchBlock && asked == s->watchSize;
    const bool byBlock =
        s->watchBlock && block == s->watchBlock && (s->watchSize == 0 || asked == s->watchSize);
    if (bySize || byBlock) s->watch(op, f, block, size, current, peak, count, s->clientData);
  }
  if (s->traceOn && s->trace) s->trace(op, f, block, size, current, peak, count, s->clientData);
}

bool KeepBlocks() {
  const SorvexMemStatProcs* s = Settings();
  return s && s->keepBlocks;
}

void* CountedAlloc(Family f, size_t n) {
  // Counted before the limit check, so refused and failed calls are in the count too.
  gCounters.count.fetch_add(1, std::memory_order_relaxed);
  if (OverLimit(n)) return nullptr;
  void* block = std::malloc(n);
  if (!block) return nullptr;
  // The heap may round a request up. The same usable size is read again on free, so what is added
  // here is what is later taken off.
  const size_t s = malloc_usable_size(block);
  AddCurrent(f, static_cast<int64_t>(s));
  RaisePeaks(f);
  Notify(kOpAlloc, f, block, s, n);
  return block;
}

void* CountedRealloc(Family f, void* b, size_t n) {
  const size_t s0 = b ? malloc_usable_size(b) : 0;
  if (b) {
    // The old block comes off before the limit check, so with nothing else held a realloc is
    // judged by its new size alone: 900 held, limit 1000, growing to 950 passes. Both failure
    // paths put s0 back, as the caller still owns the old block.
    AddCurrent(f, -static_cast<int64_t>(s0));
    Notify(kOpReallocRelease, f, b, s0, s0);
  }
  gCounters.count.fetch_add(1, std::memory_order_relaxed);
  if (OverLimit(n)) {
    AddCurrent(f, static_cast<int64_t>(s0));
    return nullptr;
  }
  void* block;
  if (b && KeepBlocks()) {
    // Freed blocks are never given back: the old one stays, uncounted.
    block = std::malloc(n);
    // The smaller of both sizes, so that shrinking doesn't write past the new block and growing
    // doesn't read past the old one.
    if (block) std::memcpy(block, b, std::min(s0, n));
  } else {
    block = b ? std::realloc(b, n) : std::malloc(n);
  }
  if (!block) {
    AddCurrent(f, static_cast<int64_t>(s0));
    return nullptr;
  }
  const size_t s = malloc_usable_size(block);
  AddCurrent(f, static_cast<int64_t>(s));
  RaisePeaks(f);
  Notify(b ? kOpRealloc : kOpAlloc, f, block, s, n);
  return block;
}

void CountedFree(Family f, void* b) {
  if (!b) return;
  const size_t s = malloc_usable_size(b);
  AddCurrent(f, -static_cast<int64_t>(s));
  // Notified after the count has dropped but while the block is still allocated.
  Notify(kOpFree, f, b, s, s);
  if (!KeepBlocks()) std::free(b);
}

void* HostData() { return gHost.clientData; }

void* HostAlloc(size_t size) {
  if (gHaveHost.load(std::memory_order_acquire) && gHost.alloc)
    return gHost.alloc(size, HostData());
  return std::malloc(size);
}

void HostFree(void* block) {
  if (gHaveHost.load(std::memory_order_acquire) && gHost.free)
    gHost.free(block, HostData());
  else
    std::free(block);
}

// Peaks restart from what is held now, not from 0.
void ResetPeaks() {
  for (Family f : {kLibrary, kBinder})
    gCounters.peak[f].store(Load(gCounters.current[f]), std::memory_order_relaxed);
  gCounters.fontPeak.store(Load(gCounters.fontCurrent), std::memory_order_relaxed);
  gCounters.totalPeak.store(Clamp(CurrentSum()), std::memory_order_relaxed);
}

}  // namespace

void FrameMemSetHostMode(const SorvexMemProcs* procs) {
  // Counting goes off first, then the host record is withdrawn, rewritten and published again.
  // With null procs it stays withdrawn and the C heap serves.
  gStatistics.store(false);
  gHaveHost.store(false, std::memory_order_release);
  // Members past the end of the host's own record stay zero, and the forwarding functions test
  // each procedure for null before they call it.
  gHost = SorvexMemProcs{};
  if (procs) {
    // The host record carries its size: read the smaller of the two.
    std::memcpy(&gHost, procs, std::min<size_t>(procs->size, sizeof gHost));
    gHaveHost.store(true, std::memory_order_release);
  }
}

void FrameMemSetStatisticsMode(const SorvexMemStatProcs* settings) {
  gHaveSettings.store(false, std::memory_order_release);
  gSettings = settings ? *settings : SorvexMemStatProcs{};
  if (!gSettings.watch) gSettings.watchBlock = nullptr;  // kept only with a watch procedure
  gHaveSettings.store(settings != nullptr, std::memory_order_release);
  // Turned on last, when the settings are in place.
  gStatistics.store(true);
}

bool FrameMemStatisticsMode() { return gStatistics.load(); }

void FrameMemSetStartOptions(const SorvexStartOptions* options) {
  std::lock_guard<std::mutex> hold(gOptionsLock);
  gHaveOptions = options != nullptr;
  gOptions = SorvexStartOptions{};
  if (options) std::memcpy(&gOptions, options, std::min<size_t>(options->size, sizeof gOptions));
}

// A block held across this call is forgotten by the counters, so freeing it later takes its
// family's current below 0.
void FrameMemClearStats() {
  for (Family f : {kLibrary, kBinder}) {
    gCounters.current[f].store(0, std::memory_order_relaxed);
    gCounters.peak[f].store(0, std::memory_order_relaxed);
  }
  gCounters.fontCurrent.store(0, std::memory_order_relaxed);
  gCounters.fontPeak.store(0, std::memory_order_relaxed);
  gCounters.totalPeak.store(0, std::memory_order_relaxed);
}

void* FrameBinderAlloc(size_t size) {
  return FrameMemStatisticsMode() ? CountedAlloc(kBinder, size) : HostAlloc(size);
}

void FrameBinderFree(void* block) {
  if (FrameMemStatisticsMode())
    CountedFree(kBinder, block);
  else if (block)
    HostFree(block);
}

void* FrameBinderRealloc(void* block, size_t size) { return CountedRealloc(kBinder, block, size); }

size_t FrameBinderBlockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void FrameBinderLog(const char* text) {
  const SorvexMemStatProcs* s = Settings();
  if (s && s->log && text) s->log(text, static_cast<int32_t>(std::strlen(text)), s->clientData);
}

// A missing purge procedure or a 0 answer to the first question returns 0 with the cache
// untouched. The loop then asks again with the amount, and after each purged block with the size
// the cache still has.
int32_t FrameBinderPurge(int32_t amount) {
  const SorvexMemStatProcs* s = Settings();
  if (!s || !s->purge || !s->purge(amount, s->clientData)) return 0;
  TesselProcs cache = GetTesselCacheProcs();
  if (!cache) return 1;
  auto open = TesselSlot<TesselCacheNewCachePurgeProc>(cache, TesselCacheSlot::NewCachePurge);
  auto next = TesselSlot<TesselCachePurgeNextBlockProc>(cache, TesselCacheSlot::PurgeNextBlock);
  auto size = TesselSlot<TesselCurrentCacheSizeProc>(cache, TesselCacheSlot::CurrentCacheSize);
  auto close =
      TesselSlot<TesselCacheDeleteCachePurgeProc>(cache, TesselCacheSlot::DeleteCachePurge);
  TesselCachePurge purge = open();
  int32_t a = amount;
  while (s->purge(a, s->clientData)) {
    next(purge);
    const int32_t now = size();
    if (now == a) break;  // nothing more came free
    a = now;
  }
  close(purge);
  return 1;
}

void* FrameLibraryAlloc(void*, size_t size) {
  return FrameMemStatisticsMode() ? CountedAlloc(kLibrary, size) : HostAlloc(size);
}

void* FrameLibraryRealloc(void*, void* block, size_t size) {
  if (FrameMemStatisticsMode()) return CountedRealloc(kLibrary, block, size);
  // A null block has nothing to resize and takes the allocation path, so the host's realloc isn't
  // handed a null block.
  if (!block) return HostAlloc(size);
  if (gHaveHost.load(std::memory_order_acquire) && gHost.realloc)
    return gHost.realloc(block, size, HostData());
  return std::realloc(block, size);
}

void FrameLibraryFree(void*, void* block) {
  if (FrameMemStatisticsMode())
    CountedFree(kLibrary, block);
  else if (block)
    HostFree(block);
}

size_t FrameLibraryAvailable(void*) {
  if (!FrameMemStatisticsMode() && gHaveHost.load(std::memory_order_acquire) && gHost.available)
    return gHost.available(HostData());
  // The largest signed 32-bit value, given in statistics mode and when the host has no procedure
  // for this.
  return 0x7FFFFFFF;
}

void FrameMemStat(uint32_t reset) {
  char line[256];
  // Seven numbers of at most 11 characters each keep the line within 256 bytes, so length covers
  // the whole text.
  const int length = std::snprintf(
      line, sizeof line,
      "Memory Usage (Curr:Peak) Tessel %d : %d Kernova %d : %d Qorl %d : %d Total Peak %d\n",
      Load(gCounters.current[kBinder]), Load(gCounters.peak[kBinder]), Load(gCounters.fontCurrent),
      Load(gCounters.fontPeak), Load(gCounters.current[kLibrary]), Load(gCounters.peak[kLibrary]),
      Load(gCounters.totalPeak));
  SorvexStartOptions options{};
  bool haveOptions;
  {
    // The options are copied out under the lock and the report runs after it is released, so a
    // report procedure may itself set new start options.
    std::lock_guard<std::mutex> hold(gOptionsLock);
    haveOptions = gHaveOptions;
    options = gOptions;
  }
  if (haveOptions && options.report && length > 0) options.report(line, length, options.clientData);
  if (reset) ResetPeaks();
}

void FramePrivMemStat(uint32_t reset, SorvexPrivMemStatRec* out) {
  if (out) {
    const SorvexMemStatProcs* s = Settings();
    *out = SorvexPrivMemStatRec{Load(gCounters.current[kBinder]),
                                Load(gCounters.peak[kBinder]),
                                Load(gCounters.fontCurrent),
                                Load(gCounters.fontPeak),
                                Load(gCounters.current[kLibrary]),
                                Load(gCounters.peak[kLibrary]),
                                Clamp(CurrentSum()),
                                Load(gCounters.totalPeak),
                                s ? s->limit : 0,
                                Load(gCounters.count)};
  }
  // Comes after the record is filled, so a caller that resets still gets the old peaks.
  if (reset) ResetPeaks();
}
