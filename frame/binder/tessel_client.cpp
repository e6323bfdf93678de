// Client streams and progress objects served to the binder, and binder stream and progress
// holders.
#include "frame/binder/tessel_client.h"

#include "frame/binder/tessel_catalogue.h"

using namespace Tessel_NT_MT;

namespace {

// Hands an operation's result to the binder: one reference for it, or null.  No exception
// crosses back into the binder; one becomes core error 1.
template <class Operation>
TesselErr ToBinder(Operation&& operation) noexcept {
  try {
    // The local result releases its own reference when it leaves this scope, so the binder must be
    // given one added beforehand. An empty result passes through as null, which the binder reads
    // as success.
    CTesselError result = operation();
    return TesselErrorAddRef(result.Get());
  } catch (...) {
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
}

// Deletes a client object unless the binder took it.
class TesselClientObjectGuard {
 public:
  // A null object is accepted, since deleting null does nothing.
  explicit TesselClientObjectGuard(CTesselVirtualClientBase* object) : object_(object) {}
  ~TesselClientObjectGuard() { delete object_; }
  void Clear() { object_ = nullptr; }

 private:
  CTesselVirtualClientBase* object_;
};

// The binder hands back the pointer it was given as a CTesselVirtualClientBase, so the void
// pointer must first return to that type before the downcast. The downcast is unchecked: the
// object has to be a positionable stream.
TesselClientPositionableStream* Positionable(void* object) {
  return static_cast<TesselClientPositionableStream*>(
      static_cast<CTesselVirtualClientBase*>(object));
}

}  // namespace

TesselErr TesselClientStreamRead(void* object, int32_t* outCount, void* buffer, int32_t count) {
  // Cleared before the client runs, so a Read that fails or throws early leaves a count of 0 and
  // not an unset value.
  if (outCount) *outCount = 0;
  return ToBinder([&] {
    return static_cast<TesselClientSimpleStream*>(static_cast<CTesselVirtualClientBase*>(object))
        ->Read(outCount, buffer, count);
  });
}

TesselErr TesselClientStreamWrite(void* object, const void* buffer, int32_t count) {
  return ToBinder([&] {
    return static_cast<TesselClientSimpleStream*>(static_cast<CTesselVirtualClientBase*>(object))
        ->Write(buffer, count);
  });
}

TesselErr TesselClientStreamCreateRewindable(void* object, void** out) {
  return ToBinder([&] {
    return static_cast<TesselClientRewindableStream*>(
               static_cast<CTesselVirtualClientBase*>(object))
        ->CreateIndependentlyRewindableStream(reinterpret_cast<TesselContainer*>(out));
  });
}

TesselErr TesselClientStreamRewind(void* object) {
  return ToBinder([&] {
    return static_cast<TesselClientRewindableStream*>(
               static_cast<CTesselVirtualClientBase*>(object))
        ->Rewind();
  });
}

TesselErr TesselClientStreamCreatePositionable(void* object, void** out) {
  return ToBinder([&] {
    return Positionable(object)->CreateIndependentlyPositionableStream(
        reinterpret_cast<TesselContainer*>(out));
  });
}

TesselErr TesselClientStreamMark(void* object, int64_t* out) {
  if (out) *out = 0;
  return ToBinder([&] { return Positionable(object)->Mark(out); });
}

TesselErr TesselClientStreamSeek(void* object, int64_t offset, int32_t origin) {
  return ToBinder([&] { return Positionable(object)->Seek(offset, origin); });
}

// There is no error result here, so an exception is reported with the same 0 as an Update that
// returns false.
uint8_t TesselClientProgressUpdate(void* object, float fraction, int32_t value1, int32_t value2) {
  try {
    return static_cast<TesselClientProgress*>(static_cast<CTesselVirtualClientBase*>(object))
                   ->Update(fraction, value1, value2)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

namespace {

// Asks the stream factory for a client stream; the binder owns the object from the call on, and
// without the factory the object is deleted.
template <class MakeProc, class... Callbacks>
TesselContainer NewClientStream(CTesselVirtualClientBase* object, uint32_t slot,
                                Callbacks... callbacks) {
  // Set up before the checks, so that the early return below deletes the object.
  TesselClientObjectGuard guard(object);
  TesselProcs factory = GetTesselStreamFactoryProcs();
  if (!factory || !object) return nullptr;
  TesselContainer stream = nullptr;
  // Must come before the call: the binder owns the object even if the call fails, and it has
  // TesselClientObjectDelete to destroy it. A guard still armed would delete it a second time.
  guard.Clear();
  // An error arrives with a reference, which TesselErrorNote takes over while making the error
  // pending for this thread. The caller sees only the returned stream.
  if (TesselErr error = TesselSlot<MakeProc>(factory, slot)(&stream, object, callbacks...,
                                                            &TesselClientObjectDelete))
    TesselErrorNote(error);
  return stream;
}

}  // namespace

TesselContainer TesselNewClientSimpleStream(TesselClientSimpleStream* object) {
  return NewClientStream<TesselNewClientSimpleStreamProc>(
      object, TesselStreamFactorySlot::NewClientSimpleStream, &TesselClientStreamRead,
      &TesselClientStreamWrite);
}

// The callbacks are passed on in the order written, so it must match the parameters of the factory
// method. Mark comes before Seek here, although the class declares them the other way round.
TesselContainer TesselNewClientPositionableStream(TesselClientPositionableStream* object) {
  return NewClientStream<TesselNewClientPositionableStreamProc>(
      object, TesselStreamFactorySlot::NewClientPositionableStream, &TesselClientStreamRead,
      &TesselClientStreamWrite, &TesselClientStreamCreateRewindable, &TesselClientStreamRewind,
      &TesselClientStreamCreatePositionable, &TesselClientStreamMark, &TesselClientStreamSeek);
}

// The method tables were looked up for this stream, so they are dropped together with it.
void TesselStreamRef::Release() {
  stream_.Release();
  simple_ = rewindable_ = positionable_ = nullptr;
}

namespace {

// A missing level costs the holder everything, including levels bound earlier. If the simple and
// rewindable levels bind but the positionable one has no table, the stream is released and all
// three tables end up null.
TesselProcs BindLevel(TesselStreamRef& holder, TesselVTabListGeneric& cache, TesselFillProc fill) {
  TesselProcs procs = holder.Empty() ? nullptr : cache.GetVTab(holder.Get(), fill);
  if (!procs) holder.Release();
  return procs;
}

}  // namespace

bool TesselStreamRefBindSimple(TesselStreamRef& holder) {
  holder.simple_ =
      BindLevel(holder, TesselCaches::SimpleStream, &TesselFillTesselSimpleStreamMethods);
  return holder.simple_ != nullptr;
}

bool TesselStreamRefBindRewindable(TesselStreamRef& holder) {
  holder.rewindable_ =
      BindLevel(holder, TesselCaches::RewindableStream, &TesselFillTesselRewindableStreamMethods);
  return holder.rewindable_ != nullptr;
}

bool TesselStreamRefBindPositionable(TesselStreamRef& holder) {
  // Stops at the first level that fails; BindLevel has by then emptied the holder, so nothing is
  // left to undo.
  if (!TesselStreamRefBindSimple(holder) || !TesselStreamRefBindRewindable(holder)) return false;
  holder.positionable_ = BindLevel(holder, TesselCaches::PositionableStream,
                                   &TesselFillTesselPositionableStreamMethods);
  return holder.positionable_ != nullptr;
}

TesselProgress TesselNewClientProgress(TesselClientProgress* object) {
  TesselClientObjectGuard guard(object);
  TesselProcs progress = GetTesselProgressProcs();
  if (!progress || !object) return nullptr;
  // From here the binder owns the object, as with client streams, so the guard must let go before
  // the call.
  guard.Clear();
  return TesselSlot<TesselProgressNewClientProgressProc>(progress,
                                                         TesselProgressSlot::NewClientProgress)(
      static_cast<CTesselVirtualClientBase*>(object), &TesselClientProgressUpdate,
      &TesselClientObjectDelete);
}

// Whatever was held is released first, even if the new progress is null or the interface is
// unavailable; the holder is then empty. With adopt the caller's reference is taken over, without
// it one is added, so Release has exactly one to give back either way.
void TesselProgressRef::Attach(TesselProgress progress, bool adopt) {
  Release();
  TesselProcs p = GetTesselProgressProcs();
  if (!p || !progress) return;
  if (!adopt) TesselSlot<TesselProgressAddRefProc>(p, TesselProgressSlot::AddRef)(progress);
  progress_ = progress;
}

void TesselProgressRef::Release() {
  // The field is cleared before the binder is called, so a repeated Release, such as the one from
  // the destructor, finds null and does nothing.
  TesselProgress old = progress_;
  progress_ = nullptr;
  if (!old) return;
  if (TesselProcs p = GetTesselProgressProcs())
    TesselSlot<TesselProgressReleaseProc>(p, TesselProgressSlot::Release)(old);
}
