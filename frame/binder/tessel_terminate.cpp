// The terminate list, the per-object method caches and the static objects of the binder client.
#include "frame/binder/tessel_terminate.h"

#include <cstring>
#include <new>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"

// Constant-initialised, so the record is ready before constructors in other source files start
// linking members into it.
constinit TesselTerminateListRec TesselTerminateList{nullptr, 0};

using namespace Tessel_NT_MT;

// Runs from the head, so the member constructed last is initialised first. On failure only the
// members ahead of the failing one are terminated: with C, B, A linked and B failing, C is
// terminated, while B and A get no Terminate call.
bool TesselTerminateListInit() {
  for (LazyTerminate* m = TesselTerminateList.first; m; m = m->Next()) {
    if (m->Initialize()) continue;
    for (LazyTerminate* done = TesselTerminateList.first; done != m; done = done->Next())
      done->Terminate();
    return false;
  }
  return true;
}

// Members stay linked, so a later binding can initialise the same list again; only a destructor
// takes a member out.
void TesselTerminateListTerminate() {
  for (LazyTerminate* m = TesselTerminateList.first; m; m = m->Next()) m->Terminate();
}

// The header sits at a fixed distance from the handle, and the text comes straight out of it
// without a copy. GetVTab relies on that, since it compares signatures by address.
const char* ContainerGetSignature(TesselContainer object) {
  if (!object) return nullptr;
  const auto* header = reinterpret_cast<const TesselPrimaryInstance*>(
      static_cast<const char*>(object) + TesselPrimaryInstanceOffset());
  return header->signature;
}

namespace Tessel_NT_MT {

LazyTerminate::LazyTerminate() : next_(TesselTerminateList.first), list_(&TesselTerminateList) {
  if (next_) next_->previous_ = this;
  TesselTerminateList.first = this;
  ++TesselTerminateList.count;
}

LazyTerminate::~LazyTerminate() {
  if (next_) next_->previous_ = previous_;
  if (previous_)
    previous_->next_ = next_;
  else
    list_->first = next_;
  --list_->count;
}

// The caller holds lock_. The entry is only taken out of the chain; destroying it and freeing its
// block is left to DeleteAll.
void TesselVTabListGeneric::Unlink(TesselVTabGeneric* entry) {
  if (entry->next) entry->next->previous = entry->previous;
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    first_ = entry->next;
  --count_;
}

// Finds or makes the entry for the object's signature and refills it when its stamp is out of
// date. The lock is held through the fill, so a fill function must not look up the same cache:
// std::mutex is not recursive. The table is used after the lock is released and must not outlive
// DeleteAll.
TesselProcs TesselVTabListGeneric::GetVTab(TesselContainer object, TesselFillProc fill) {
  const char* signature = ContainerGetSignature(object);
  if (!signature) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  // Compares addresses, not characters, which works because equal signatures share one text.
  TesselVTabGeneric* entry = first_;
  while (entry && entry->signature.Text() != signature) entry = entry->next;
  // Read before the fill: if an unregister happens while methods are being resolved, the stamp is
  // already behind and the next lookup fills again.
  const uint32_t now = TesselUnregisterCount();
  if (!entry) {
    // One block holds the entry and, right behind it, its slots, which is where Procs() looks.
    // With procCount_ 4, four atomic pointers follow the entry.
    const size_t size = sizeof(TesselVTabGeneric) + procCount_ * sizeof(std::atomic<void*>);
    void* block = TesselMemAlloc(size);
    if (!block) return nullptr;
    // Stamp 0 on a new entry is never compared: this branch goes straight to the fill. Otherwise a
    // count still at 0 would make the unfilled entry look current.
    entry = new (block) TesselVTabGeneric{first_, nullptr, this, CTesselStringAtom(), 0, 0};
    for (uint32_t i = 0; i < procCount_; ++i) new (&entry->Procs()[i]) std::atomic<void*>(nullptr);
    if (first_) first_->previous = entry;
    first_ = entry;
    ++count_;
  } else if (entry->stamp == now) {
    // A failed fill is remembered too: until the count moves, the lookup answers null without
    // calling fill again.
    return entry->valid ? entry->Procs() : nullptr;
  }
  entry->stamp = now;
  // The entry's own reference keeps the text alive, so the address compared in later lookups stays
  // good.
  entry->signature = CTesselStringAtom(signature);
  entry->valid = fill && fill(object, 1, entry->Procs()) ? 1 : 0;
  return entry->valid ? entry->Procs() : nullptr;
}

// Needs a live binder, because the atoms and blocks go back to it. The explicit destructor call
// matches the placement new in GetVTab; the memory is not from operator new. Tables handed out
// earlier are invalid afterwards.
void TesselVTabListGeneric::DeleteAll() {
  std::lock_guard<std::mutex> hold(lock_);
  while (TesselVTabGeneric* entry = first_) {
    Unlink(entry);
    entry->~TesselVTabGeneric();  // drops the signature atom
    TesselMemFree(entry);
  }
}

// For when the binder is gone: the entries lived in its memory, so they may not be touched, even
// to drop their atoms.
void TesselVTabListGeneric::Forget() {
  std::lock_guard<std::mutex> hold(lock_);
  first_ = nullptr;
  count_ = 0;
}

namespace {
std::mutex gCachedAtomMaking;  // makes the first atom of every cached text, one at a time
}  // namespace

// Double-checked creation. The acquire load pairs with the release store, so a thread that sees
// created_ set also sees the finished atom_. The second check can be relaxed because the mutex
// already orders it.
const CTesselStringAtom& CachedTesselStringAtom::Get() {
  if (!created_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(gCachedAtomMaking);
    if (!created_.load(std::memory_order_relaxed)) {
      atom_ = CTesselStringAtom(text_);
      created_.store(true, std::memory_order_release);
    }
  }
  return atom_;
}

// Get hands out a reference to atom_ itself, so callers still holding one see it become empty
// here. The next Get makes the atom afresh.
void CachedTesselStringAtom::Terminate() {
  atom_ = CTesselStringAtom();
  created_.store(false, std::memory_order_release);
}

// Constructing over the member runs neither destructor nor assignment on the old value, so no call
// reaches the binder.
void CachedTesselStringAtom::Abandon() {
  // Forgets the atom without releasing it: the binder is gone.
  new (&atom_) CTesselStringAtom();
  created_.store(false, std::memory_order_release);
}

// The name is the low 32 bits of the address of name_: an address ending in 12345678 (hex) gives
// "0x12345678". It is made before the procs are looked at, so it exists even when nothing is
// registered.
bool TTesselAutoRegister::Initialize() {
  name_ = TesselHexName(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&name_)));
  if (name_.Empty()) return false;
  // One null proc puts off the whole registration but still reports success, as a failure here
  // would undo the initialisation of the list.
  for (uint32_t i = 0; i < count_; ++i)
    if (!procs_[i].proc) return true;  // the serving layer has not started
  return TesselRegisterServedProcs(procs_, count_, name_.Text());
}

// An empty name means there is nothing to undo, so a second call does nothing. The name is dropped
// last because unregistering needs its text.
void TTesselAutoRegister::Terminate() {
  if (name_.Empty()) return;
  TesselUnregisterInterface(name_.Text());
  name_ = CTesselStringAtom();
}

void TTesselAutoRegister::Abandon() { new (&name_) CTesselStringAtom(); }

}  // namespace Tessel_NT_MT

namespace {

// Load-time state: the binder's own release slots hold the no-op procedure until binding, and
// the marker tells binding that the static objects exist.  Defined before the list members so
// that it runs first in this file.
const bool gStaticInit = [] {
  TesselResetErrorProcs();
  TesselResetContainerProcs();  // as TesselMarkStaticInit does
  // Binding fails while this marker is not set.
  TesselStaticMarker.store(kTesselStaticMarkerSet);
  return true;
}();

// Not const: the null procs are filled in later by TesselSetDataStoreServedProcs, and the
// registrations below see the change because they keep pointers to these arrays.
TesselServedProc gDataStoreProcs[] = {{"GetBlock", "TesselDataStoreGetBlockProcV2", nullptr}};
TesselServedProc gSizedDataStoreProcs[] = {{"GetSize", "TesselSizedDataStoreGetSizeProc", nullptr}};

TTesselAutoRegister gDataStoreRegister(gDataStoreProcs, 1);
TTesselAutoRegister gSizedDataStoreRegister(gSizedDataStoreProcs, 1);

// The position is the index taken by TesselCachedAtom, so the order matters: index 5 is
// "BitsPerComponent". The last entry also answers indexes out of range. Elements are built in
// place, which they must be, since each links its own address into the terminate list.
CachedTesselStringAtom gCachedAtoms[kTesselCachedAtomCount] = {
    CachedTesselStringAtom("PDPSPrintPortImpl"),
    CachedTesselStringAtom("LARKTXT"),
    CachedTesselStringAtom("AbsoluteColorimetric"),
    CachedTesselStringAtom("MorvaPiStd"),
    CachedTesselStringAtom("ZORTransparencyTrappingData"),
    CachedTesselStringAtom("BitsPerComponent"),
    CachedTesselStringAtom("Colors"),
    CachedTesselStringAtom("ColorSpace"),
    CachedTesselStringAtom("Columns"),
    CachedTesselStringAtom("DecodeParms"),
    CachedTesselStringAtom("DeviceCMYK"),
    CachedTesselStringAtom("DeviceGray"),
    CachedTesselStringAtom("DeviceRGB"),
    CachedTesselStringAtom("ExtGState"),
    CachedTesselStringAtom("F"),
    CachedTesselStringAtom("FlateDecode"),
    CachedTesselStringAtom("Filter"),
    CachedTesselStringAtom("Font"),
    CachedTesselStringAtom("GenericBDCTag"),
    CachedTesselStringAtom("GenericBMCTag"),
    CachedTesselStringAtom("ObjStm"),
    CachedTesselStringAtom("OC"),
    CachedTesselStringAtom("Pattern"),
    CachedTesselStringAtom("Qorl_FontObjA"),
    CachedTesselStringAtom("Qorl_FontObjB"),
    CachedTesselStringAtom("QorlTXT"),
    CachedTesselStringAtom("Perceptual"),
    CachedTesselStringAtom("Predictor"),
    CachedTesselStringAtom("Printing"),
    CachedTesselStringAtom("Properties"),
    CachedTesselStringAtom("RelativeColorimetric"),
    CachedTesselStringAtom("Saturation"),
    CachedTesselStringAtom("Shading"),
    CachedTesselStringAtom("Span"),
    CachedTesselStringAtom("TrueType"),
    CachedTesselStringAtom("Type"),
    CachedTesselStringAtom("Type1"),
    CachedTesselStringAtom("Watermark"),
    CachedTesselStringAtom("XObject"),
    CachedTesselStringAtom("XRef"),
    CachedTesselStringAtom(".notdef"),
    CachedTesselStringAtom("__WorkingCMYK"),
    CachedTesselStringAtom("__WorkingGray"),
    CachedTesselStringAtom("__WorkingRGB"),
    CachedTesselStringAtom("InvolvedInTransparency"),
    CachedTesselStringAtom(""),
};

}  // namespace

namespace TesselCaches {
// These caches are list members themselves. The count sizes each table, so it must cover every
// slot the fill function writes.
DelVTabListGeneric KVText(KVTextMethod::kCount, &TesselFillKVTextMethods);
DelVTabListGeneric KVTextList(KVTextListMethod::kCount, &TesselFillKVTextListMethods);
DelVTabListGeneric KVTextWithCTMList(KVTextWithCTMListMethod::kCount,
                                     &TesselFillKVTextWithCTMListMethods);
DelVTabListGeneric KVPSEmitter(KVPSEmitterMethod::kCount, &TesselFillKVPSEmitterMethods);
DelVTabListGeneric TesselDataStore(TesselDataStoreMethod::kCount,
                                   &TesselFillTesselDataStoreMethods);
DelVTabListGeneric TesselSizedDataStore(TesselSizedDataStoreMethod::kCount,
                                        &TesselFillTesselSizedDataStoreMethods);
DelVTabListGeneric TesselDataBlockStream(TesselDataBlockStreamMethod::kCount,
                                         &TesselFillTesselDataBlockStreamMethods);
DelVTabListGeneric DorvelConstDictionary(DorvelConstDictionaryMethod::kCount,
                                         &TesselFillDorvelConstDictionaryMethods);
DelVTabListGeneric DorvelDictionary(DorvelDictionaryMethod::kCount,
                                    &TesselFillDorvelDictionaryMethods);

// These are not list members; each needs an entry in gCacheTerminates to be emptied when the
// binder is unbound.
TesselVTabListGeneric SimpleStream(TesselSimpleStreamMethod::kCount);
TesselVTabListGeneric RewindableStream(TesselRewindableStreamMethod::kCount);
TesselVTabListGeneric PositionableStream(TesselPositionableStreamMethod::kCount);
TesselVTabListGeneric GrafonGStatePort(GrafonGStatePortMethod::kCount);
TesselVTabListGeneric GrafonVirtualImageProducer(4);
TesselVTabListGeneric GrafonVirtualImageIterator(GrafonVirtualImageIteratorMethod::kCount);
TesselVTabListGeneric GrafonVirtualImageTile(GrafonVirtualImageTileMethod::kCount);
TesselVTabListGeneric GrafonPort(GrafonPortMethod::kCount);
TesselVTabListGeneric GrafonEPSClient(8);
TesselVTabListGeneric GrafonPrintDeviceController(17);
TesselVTabListGeneric GrafonPrintPSResInfoClient(11);
TesselVTabListGeneric POSObject(POSObjectMethod::kCount);
TesselVTabListGeneric MorvaMeta(MorvaMetaMethod::kCount);
TesselVTabListGeneric MorvaIterator(MorvaIteratorMethod::kCount);
}  // namespace TesselCaches

namespace {
// One entry for each stand-alone cache, defined after them because each keeps a reference to its
// cache.
TesselCacheTerminate gCacheTerminates[] = {
    TesselCacheTerminate(TesselCaches::SimpleStream),
    TesselCacheTerminate(TesselCaches::RewindableStream),
    TesselCacheTerminate(TesselCaches::PositionableStream),
    TesselCacheTerminate(TesselCaches::GrafonGStatePort),
    TesselCacheTerminate(TesselCaches::GrafonVirtualImageProducer),
    TesselCacheTerminate(TesselCaches::GrafonVirtualImageIterator),
    TesselCacheTerminate(TesselCaches::GrafonVirtualImageTile),
    TesselCacheTerminate(TesselCaches::GrafonPort),
    TesselCacheTerminate(TesselCaches::GrafonEPSClient),
    TesselCacheTerminate(TesselCaches::GrafonPrintDeviceController),
    TesselCacheTerminate(TesselCaches::GrafonPrintPSResInfoClient),
    TesselCacheTerminate(TesselCaches::POSObject),
    TesselCacheTerminate(TesselCaches::MorvaMeta),
    TesselCacheTerminate(TesselCaches::MorvaIterator),
};
}  // namespace

// An index of 46 or more gives the last entry, 45, instead of reading past the array.
CachedTesselStringAtom& TesselCachedAtom(uint32_t index) {
  return gCachedAtoms[index < kTesselCachedAtomCount ? index : kTesselCachedAtomCount - 1];
}

// Compares characters, with case, and does not make the atom; that waits for Get.
CachedTesselStringAtom* TesselCachedAtomFor(const char* text) {
  if (!text) return nullptr;
  for (CachedTesselStringAtom& atom : gCachedAtoms)
    if (std::strcmp(atom.StaticText(), text) == 0) return &atom;
  return nullptr;
}

// Takes effect at the next Initialize, so call it before binding; procs already registered are not
// replaced.
void TesselSetDataStoreServedProcs(void* getBlock, void* getSize) {
  gDataStoreProcs[0].proc = getBlock;
  gSizedDataStoreProcs[0].proc = getSize;
}

const CTesselStringAtom& TesselDataStoreInterfaceName() { return gDataStoreRegister.Name(); }
const CTesselStringAtom& TesselSizedDataStoreInterfaceName() {
  return gSizedDataStoreRegister.Name();
}
