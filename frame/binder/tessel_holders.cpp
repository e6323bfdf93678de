// Holders of binder containers and shared buffers, client containers and data stores.
#include "frame/binder/tessel_holders.h"

#include <new>
#include <utility>

#include "frame/binder/tessel_catalogue.h"

namespace Tessel_NT_MT {

// Keeps reference counts in step between the library and the binder: containers and shared buffers
// sit in holders that give their reference back on destruction, and client objects are wrapped in
// containers so that the binder deletes them. Container holders are filled through Attach, which
// overwrites the fields without releasing, so a holder already in use is released first. Errors
// that binder calls answer go to TesselErrorNote instead of being returned, so callers test for
// null or an empty holder.
void* CTesselClientBase::operator new(size_t size) {
  void* block = TesselMemAlloc(size);
  if (!block) throw std::bad_alloc();
  return block;
}

// Pairs with operator new above: the block came from TesselMemAlloc, so the ordinary heap must not
// free it.
void CTesselClientBase::operator delete(void* block) { TesselMemFree(block); }

}  // namespace Tessel_NT_MT

namespace {

// Container "AddRef"; false when refused or unavailable.
bool ContainerAddRef(TesselContainer container) {
  TesselProcs c = GetTesselContainerProcs();
  return c && TesselSlot<TesselAddRefContainerV2Proc>(c, TesselContainerSlot::AddRef)(container);
}

// Container "Release" through the fixed slot (a no-op while unbound); null is accepted.
void ContainerRelease(TesselContainer container) {
  if (auto release = TesselSlot<TesselReleaseContainerProc>(TesselContainerTable,
                                                            TesselContainerSlot::Release))
    release(container);
}

}  // namespace

CTesselContainerRef::CTesselContainerRef(TesselContainer container) { Attach(container, false); }

CTesselContainerRef::CTesselContainerRef(const CTesselContainerRef& other) {
  Attach(other.container_, false);
  // The table is copied only once the reference is granted; a refused AddRef leaves both fields
  // null.
  if (container_) procs_ = other.procs_;
}

CTesselContainerRef& CTesselContainerRef::operator=(const CTesselContainerRef& other) {
  if (this == &other) return *this;
  // The old container is released last, after other has been read, because that release may
  // destroy whatever keeps other alive.
  TesselContainer old = container_;
  container_ = nullptr;
  procs_ = nullptr;
  Attach(other.container_, false);
  if (container_) procs_ = other.procs_;
  ContainerRelease(old);
  return *this;
}

CTesselContainerRef::~CTesselContainerRef() { ContainerRelease(container_); }

void CTesselContainerRef::Attach(TesselContainer container, bool adopt) {
  // Nothing is released here, so a reference still held at this point would be lost; callers
  // release or save it beforehand.
  container_ = nullptr;
  procs_ = nullptr;
  if (container && !adopt && !ContainerAddRef(container)) return;
  container_ = container;
}

void CTesselContainerRef::Release() {
  // The fields are cleared before the binder is called, so code run by the release finds an empty
  // holder and a second Release passes only null.
  TesselContainer old = container_;
  container_ = nullptr;
  procs_ = nullptr;
  ContainerRelease(old);
}

// Without lower, the caller receives the holder's reference and must release it. With lower, the
// count drops by one and the pointer goes out on a reference held elsewhere: after
// TesselDataStoreNew there are two, the creation one and the holder's, and Detach(true) leaves one
// for the receiver.
TesselContainer CTesselContainerRef::Detach(bool lower) {
  TesselContainer container = container_;
  container_ = nullptr;
  procs_ = nullptr;
  if (lower && container) {
    if (TesselProcs c = GetTesselContainerProcs())
      TesselSlot<TesselDecrementWithoutDeleteProc>(
          c, TesselContainerSlot::DecrementWithoutDelete)(container);
  }
  return container;
}

void CTesselContainerRef::InitFromVTabList(TesselContainer container, bool adopt,
                                           Tessel_NT_MT::DelVTabListGeneric& cache) {
  InitFromVTabList(container, adopt, cache, cache.Fill());
}

void CTesselContainerRef::InitFromVTabList(TesselContainer container, bool adopt,
                                           Tessel_NT_MT::TesselVTabListGeneric& cache,
                                           TesselFillProc fill) {
  // The holder's own reference goes first, so a container passed in again needs another reference
  // to survive until Attach.
  Release();
  Attach(container, adopt);
  if (!container_) return;
  procs_ = cache.GetVTab(container_, fill);
  // Also gives back an adopted reference, so the caller must not release the container after a
  // failed lookup.
  if (!procs_) Release();
}

void CTesselContainerRef::InitGrafonImage(TesselContainer image) {
  Release();
  Attach(image, false);
  if (!container_) return;
  procs_ = GetGrafonImageProcs();
  if (!procs_) Release();
}

void* TesselContainerGetInstance(TesselContainer container, TesselAtom id) {
  TesselProcs c = GetTesselContainerProcs();
  if (!c) return nullptr;
  void* instance = nullptr;
  if (TesselErr error = TesselSlot<TesselNGetInstanceProc>(c, TesselContainerSlot::NGetInstance)(
          &instance, container, id))
    TesselErrorNote(error);
  return instance;
}

void TesselContainerNew(CTesselContainerRef& holder) {
  // Released before the table is checked, so the holder ends up empty, not with its former
  // container, when the interface is unavailable.
  holder.Release();
  TesselProcs c = GetTesselContainerProcs();
  if (!c) return;
  TesselContainer container = nullptr;
  if (TesselErr error =
          TesselSlot<TesselNewContainerV2Proc>(c, TesselContainerSlot::NewContainer)(&container))
    TesselErrorNote(error);
  holder.Attach(container, true);
}

void TesselClientObjectDelete(void* object) {
  // The void pointer must have started as a CTesselVirtualClientBase pointer, as in
  // TesselNewFullContainer; the virtual destructor then reaches the derived class and the block
  // returns to binder memory.
  delete static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(object);
}

TesselContainer TesselNewFullContainer(Tessel_NT_MT::CTesselVirtualClientBase* object,
                                       TesselAtom interfaceName, TesselAtom signature,
                                       intptr_t value1, intptr_t value2, intptr_t value3) {
  TesselProcs c = GetTesselContainerProcs();
  if (!c) {
    delete object;  // nobody else will
    return nullptr;
  }
  TesselContainer container = nullptr;
  if (TesselErr error =
          TesselSlot<TesselNewFullContainerV5Proc>(c, TesselContainerSlot::NewFullContainer)(
              &container, object, interfaceName, &TesselClientObjectDelete, signature, value1,
              value2, value3))
    TesselErrorNote(error);
  return container;
}

void TesselDataStoreNew(CTesselContainerRef& holder, Tessel_NT_MT::TesselDataStoreImpl* store,
                        intptr_t value) {
  holder.Release();
  TesselAtom name = TesselDataStoreInterfaceName().Atom();
  if (!name) {
    // No container will be made to own the store, so it is deleted here; the caller gives it up on
    // every path.
    delete store;
    return;
  }
  // The creation reference stays outstanding for Detach(lower), which hands it to the receiver.
  TesselContainer container = TesselNewFullContainer(store, name, name, value, 0, 0);
  holder.Attach(container, false);
  TesselAtom sized = TesselSizedDataStoreInterfaceName().Atom();
  TesselProcs c = GetTesselContainerProcs();
  // A null container can mean that TesselNewFullContainer has already deleted the store, so store
  // must not be touched after it.
  if (!container || !sized || !c) return;
  if (TesselErr error =
          TesselSlot<TesselRegisterInstanceV2Proc>(c, TesselContainerSlot::RegisterInstance)(
              container, sized, static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(store)))
    TesselErrorNote(error);
}

namespace {

// Frees the data when an exception passes before the binder takes it.
class TesselDataFreeGuard {
 public:
  TesselDataFreeGuard(void* data, TesselDataFreeProc freeProc) : data_(data), free_(freeProc) {}
  ~TesselDataFreeGuard() {
    // Without a free procedure the data is left alone and stays the caller's concern.
    if (data_ && free_) free_(data_);
  }
  void Clear() { data_ = nullptr; }

 private:
  void* data_;
  TesselDataFreeProc free_;
};

}  // namespace

TesselSharedBuff TesselSharedBuffNew(size_t size, void* data, TesselDataFreeProc freeProc,
                                     int32_t flags) {
  // Set up before the interface lookup, so a missing table, a null buffer and an exception all
  // free the data.
  TesselDataFreeGuard guard(data, freeProc);
  TesselProcs s = GetTesselSharedBuffProcs();
  if (!s) return nullptr;  // the guard frees the data
  TesselSharedBuff buffer = TesselSlot<TesselSharedBuffNewBufferV2Proc>(
      s, TesselSharedBuffSlot::NewBuffer)(size, data, freeProc, flags);
  if (buffer) guard.Clear();  // the buffer owns the data now
  return buffer;
}

CTesselSharedBuffer::CTesselSharedBuffer(TesselSharedBuff buffer) : buffer_(buffer) {
  TesselProcs s = buffer ? GetTesselSharedBuffProcs() : nullptr;
  // The buffer stays adopted even without the interface: data and size read as null and 0, and the
  // destructor still releases it.
  if (!s) return;
  data_ = TesselSlot<TesselSharedBuffGetBufferProc>(s, TesselSharedBuffSlot::GetBuffer)(buffer);
  size_ = TesselSlot<TesselSharedBuffGetSizeProc>(s, TesselSharedBuffSlot::GetSize)(buffer);
}

CTesselSharedBuffer::~CTesselSharedBuffer() {
  if (!buffer_) return;
  if (auto release = TesselSlot<TesselSharedBuffReleaseProc>(TesselSharedBuffTable,
                                                             TesselSharedBuffSlot::Release))
    release(buffer_);
}
