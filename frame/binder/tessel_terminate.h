// The process-wide terminate list of static objects that hold binder resources, the per-object
// method caches, the cached string atoms and the served-interface registrations.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_string_atom.h"

namespace Tessel_NT_MT {
class LazyTerminate;
}

struct TesselTerminateListRec {
  Tessel_NT_MT::LazyTerminate* first;
  uint32_t count;
};
// Changed only by static construction and destruction and walked under the start lock.
extern constinit TesselTerminateListRec TesselTerminateList;

bool TesselTerminateListInit();
void TesselTerminateListTerminate();

// Resolves the methods of one object into procs; nonzero when every method was found.
using TesselFillProc = int32_t (*)(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

// The signature of a binder object (borrowed; one text per signature), null for null.
const char* ContainerGetSignature(TesselContainer object);

namespace Tessel_NT_MT {

// A member of the terminate list: linked at the head when constructed, unlinked when destroyed,
// initialised when the binder is bound and terminated when it is unbound.
class LazyTerminate {
 public:
  LazyTerminate();
  virtual ~LazyTerminate();
  LazyTerminate(const LazyTerminate&) = delete;
  LazyTerminate& operator=(const LazyTerminate&) = delete;
  virtual bool Initialize() { return true; }
  virtual void Terminate() {}
  virtual void Abandon() {}
  LazyTerminate* Next() const { return next_; }

 private:
  LazyTerminate* next_ = nullptr;
  LazyTerminate* previous_ = nullptr;
  TesselTerminateListRec* list_ = nullptr;
};

// One cached proc table of a signature.  Lives in binder memory.
struct TesselVTabGeneric {
  TesselVTabGeneric* next;
  TesselVTabGeneric* previous;
  class TesselVTabListGeneric* owner;
  CTesselStringAtom signature;
  uint32_t stamp;
  uint8_t valid;
  TesselProcs Procs() { return reinterpret_cast<TesselProcs>(this + 1); }
};

// Proc tables of one interface's objects, one per signature, refilled after the binder's
// unregister count changes.
class TesselVTabListGeneric {
 public:
  explicit TesselVTabListGeneric(uint32_t procCount) : procCount_(procCount) {}
  ~TesselVTabListGeneric() = default;
  TesselVTabListGeneric(const TesselVTabListGeneric&) = delete;
  TesselVTabListGeneric& operator=(const TesselVTabListGeneric&) = delete;
  // The object's proc table, or null (null signature, no binder memory, a method missing).
  TesselProcs GetVTab(TesselContainer object, TesselFillProc fill);
  // Deletes every entry.
  void DeleteAll();
  // Forgets the entries without deleting them.
  void Forget();
  uint32_t Count() const { return count_; }
  uint32_t ProcCount() const { return procCount_; }

 private:
  void Unlink(TesselVTabGeneric* entry);
  TesselVTabGeneric* first_ = nullptr;
  uint32_t count_ = 0;
  std::mutex lock_;
  uint32_t procCount_;
};

// A cache with its fill function, itself a member of the terminate list.
class DelVTabListGeneric : public LazyTerminate, public TesselVTabListGeneric {
 public:
  DelVTabListGeneric(uint32_t procCount, TesselFillProc fill)
      : TesselVTabListGeneric(procCount), fill_(fill) {}
  TesselProcs GetVTab(TesselContainer object) {
    return TesselVTabListGeneric::GetVTab(object, fill_);
  }
  TesselFillProc Fill() const { return fill_; }
  void Terminate() override { DeleteAll(); }
  void Abandon() override { Forget(); }

 private:
  TesselFillProc fill_;
};

// The terminate object of a cache whose fill function is passed at each lookup.
class TesselCacheTerminate : public LazyTerminate {
 public:
  explicit TesselCacheTerminate(TesselVTabListGeneric& cache) : cache_(cache) {}
  void Terminate() override { cache_.DeleteAll(); }
  void Abandon() override { cache_.Forget(); }

 private:
  TesselVTabListGeneric& cache_;
};

// A string atom of a static text, made on first use and dropped when the binder is unbound.
class CachedTesselStringAtom : public LazyTerminate {
 public:
  explicit CachedTesselStringAtom(const char* text) : text_(text) {}
  ~CachedTesselStringAtom() override = default;
  const CTesselStringAtom& Get();
  bool Created() const { return created_.load(std::memory_order_acquire); }
  const char* StaticText() const { return text_; }
  void Terminate() override;
  void Abandon() override;

 private:
  // Set once the atom is made; texts shown on several threads ask for the same atoms.
  std::atomic<bool> created_{false};
  const char* text_;
  CTesselStringAtom atom_;
};

// Registers served procs under a process-unique name (the hex form of its name holder's address)
// while the binder is bound.
class TTesselAutoRegister : public LazyTerminate {
 public:
  TTesselAutoRegister(const TesselServedProc* procs, uint32_t count)
      : procs_(procs), count_(count) {}
  bool Initialize() override;
  void Terminate() override;
  // Forgets the name without releasing it: the binder is already gone.
  void Abandon() override;
  const CTesselStringAtom& Name() const { return name_; }

 private:
  CTesselStringAtom name_;
  const TesselServedProc* procs_;
  uint32_t count_;
};

}  // namespace Tessel_NT_MT

// The per-object method caches.
namespace TesselCaches {
extern Tessel_NT_MT::DelVTabListGeneric KVText, KVTextList, KVTextWithCTMList, KVPSEmitter,
    TesselDataStore, TesselSizedDataStore, TesselDataBlockStream, DorvelConstDictionary,
    DorvelDictionary;
// Stand-alone caches; their fill functions come with each lookup.
extern Tessel_NT_MT::TesselVTabListGeneric SimpleStream, RewindableStream, PositionableStream,
    GrafonGStatePort, GrafonVirtualImageProducer, GrafonVirtualImageIterator,
    GrafonVirtualImageTile, GrafonPort, GrafonEPSClient, GrafonPrintDeviceController,
    GrafonPrintPSResInfoClient, POSObject, MorvaMeta, MorvaIterator;
}  // namespace TesselCaches

// The 46 cached atoms of the library's fixed texts.
constexpr uint32_t kTesselCachedAtomCount = 46;
Tessel_NT_MT::CachedTesselStringAtom& TesselCachedAtom(uint32_t index);
// The cached atom of a fixed text; null when the text is not one of them.
Tessel_NT_MT::CachedTesselStringAtom* TesselCachedAtomFor(const char* text);

// The served data-store procs ("GetBlock", "GetSize") that the imaging layer provides when it
// starts the binder; until then the two registrations only make their names.
void TesselSetDataStoreServedProcs(void* getBlock, void* getSize);
// Process-unique interface names of the two data-store interfaces (empty while unbound).
const Tessel_NT_MT::CTesselStringAtom& TesselDataStoreInterfaceName();
const Tessel_NT_MT::CTesselStringAtom& TesselSizedDataStoreInterfaceName();
