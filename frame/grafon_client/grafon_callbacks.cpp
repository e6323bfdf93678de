// Client objects of the graphics manager and the callbacks that reach them.
#include "frame/grafon_client/grafon_callbacks.h"

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"

using namespace Tessel_NT_MT;

namespace {

// The void pointer must have come from AsClient. Casting it back to this base first, and then down
// to the concrete class, keeps the pointer right even if a client class has several bases.
CTesselVirtualClientBase* Client(void* client) {
  return static_cast<CTesselVirtualClientBase*>(client);
}
// Converting to the base before the pointer becomes void fixes one common form for registered
// clients, which is what Client relies on.
void* AsClient(CTesselVirtualClientBase* object) { return object; }

// An object leaves its holder to the receiver: the holder's reference goes without deleting.
TesselContainer HandBack(CTesselContainerRef& holder) { return holder.Detach(true); }

// The callback's local CTesselError gives up its reference when the callback ends, so the receiver
// needs one of its own; null stands for success.
TesselErr HandBackError(const CTesselError& error) {
  return error.Empty() ? nullptr : TesselErrorAddRef(error.Get());
}

// Nothing thrown by a client object reaches the graphics manager: it gets an error object or 0.
template <class Body>
TesselErr Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return CTesselError("client object failed", "VKT", 0, 0, 0).Detach();
  }
}
// For callbacks that have no error result. An exception becomes the zero value of Result: 0, false
// or null, the same answer that the events callbacks give when there is no handler.
template <class Result, class Body>
Result GuardedValue(Body body) {
  try {
    return body();
  } catch (...) {
    return Result{};
  }
}

}  // namespace

namespace Tessel_NT_MT {

// Having no parameters is a normal answer: error is left alone, so the callback reports success
// with an empty output. The stream getter below reports an error instead.
void GrafonVirtualImageProducer::GetExistingCompressionParameters(CTesselError&,
                                                              CTesselContainerRef& out) {
  out.Release();
}

void GrafonVirtualImageProducer::GetExistingCompressionStream(CTesselError& error,
                                                              CTesselContainerRef& out) {
  out.Release();
  error = CTesselError("Unimplemented GetExistingCompressionStream", "VKT", 0, 0, 0);
}

// These defaults answer false or empty the output, so a subclass overrides just the questions it
// wants to answer.
bool CGrafonFlattenerEvents::ImageTest(const CTesselContainerRef&) { return false; }
bool CGrafonFlattenerEvents::ValueTest(intptr_t) { return false; }
void CGrafonFlattenerEvents::Object(CTesselContainerRef& out) { out.Release(); }
void CGrafonFlattenerEvents::ObjectWithValue(CTesselContainerRef& out, intptr_t) { out.Release(); }
void CGrafonFlattenerEvents::Paint(CTesselContainerRef& out, intptr_t, const CTesselContainerRef&) {
  out.Release();
}

// If the interface is missing, the creator has already deleted iterator and returns null. Hold
// then attaches null, and GetTile and GetTileImage return empty holders.
CGrafonVirtualImageIterator::CGrafonVirtualImageIterator(GrafonVirtualImageIterator* iterator) {
  Hold(GrafonNewVirtualImageIterator(iterator), true);
}

void CGrafonVirtualImageIterator::Hold(TesselContainer container, bool adopt) {
  container_.Release();
  container_.Attach(container, adopt);
  // The table belongs to the container just attached, so it is looked up again with each Hold; a
  // table left from the previous container could be the wrong one.
  procs_ = BindGrafonVirtualImageIteratorProcs(container_.Get());
}

CTesselContainerRef CGrafonVirtualImageIterator::GetTile(TesselProcs* tileProcs) {
  CTesselContainerRef tile;
  // Cleared before the first return, so the caller never reads a stale table when no tile comes
  // back.
  if (tileProcs) *tileProcs = nullptr;
  if (container_.Empty() || !procs_) return tile;
  TesselContainer made = nullptr;
  // A non-null result is an error, which is noted and not returned; made then stays null unless
  // the procedure wrote to it.
  if (TesselErr error = TesselSlot<GrafonObjectOutProc>(
          procs_, GrafonVirtualImageIteratorMethod::GetTile)(container_.Get(), &made))
    TesselErrorNote(error);
  // The tile arrives with a reference for the caller, so it is adopted without adding another.
  tile.Attach(made, true);
  if (tileProcs && made) *tileProcs = BindGrafonVirtualImageTileProcs(made);
  return tile;
}

CTesselContainerRef CGrafonVirtualImageIterator::GetTileImage() {
  CTesselContainerRef image;
  if (container_.Empty() || !procs_) return image;
  TesselContainer made = nullptr;
  if (TesselErr error = TesselSlot<GrafonObjectOutProc>(
          procs_, GrafonVirtualImageIteratorMethod::GetTileImage)(container_.Get(), &made))
    TesselErrorNote(error);
  image.InitGrafonImage(made);
  return image;
}

}  // namespace Tessel_NT_MT

// One release procedure serves producers and iterators because both are registered as base
// pointers. Deleting through the base needs a virtual destructor there for the concrete class to
// be cleaned up.
void GrafonClientRelease(void* client) {
  if (client) delete Client(client);
}

TesselContainer GrafonNewVirtualImageProducer(GrafonVirtualImageProducer* client) {
  TesselProcs table = GrafonCreatorTable(GrafonInterfaceId::NewVirtualImage);
  if (!table) {
    // The client is gone after this branch, so a caller must not use its pointer again once it
    // gets null for this reason.
    delete client;
    return nullptr;
  }
  TesselContainer out = nullptr;
  // The client pointer is registered together with its callbacks and comes back as their first
  // argument. The three callbacks cast it to GrafonVirtualImageProducer, so this slot must not be
  // given another kind of client.
  if (TesselErr error = TesselSlot<GrafonNewVirtualImageProducerProc>(
          table, GrafonNewVirtualImageSlot::NewVirtualImageProducer)(
          &out, AsClient(client), &GrafonProducerNewIteratorCallback, &GrafonProducerParamsCallback,
          &GrafonProducerStreamCallback, &GrafonClientRelease))
    TesselErrorNote(error);
  return out;
}

TesselContainer GrafonNewVirtualImageIterator(GrafonVirtualImageIterator* client) {
  TesselProcs table = GrafonCreatorTable(GrafonInterfaceId::NewVirtualImage);
  if (!table) {
    delete client;
    return nullptr;
  }
  TesselContainer out = nullptr;
  // GrafonIteratorNextCallback casts the client to GrafonVirtualImageIterator, so the client and
  // callback have to be registered as a pair.
  if (TesselErr error = TesselSlot<GrafonNewVirtualImageIteratorProc>(
          table, GrafonNewVirtualImageSlot::NewVirtualImageIterator)(
          &out, AsClient(client), &GrafonIteratorNextCallback, &GrafonClientRelease))
    TesselErrorNote(error);
  return out;
}

// No client object is involved here, so a missing table leaves nothing to delete.
TesselContainer GrafonNewVirtualImageTile(const CTesselContainerRef& image, intptr_t p1,
                                          intptr_t p2) {
  TesselProcs table = GrafonCreatorTable(GrafonInterfaceId::NewVirtualImage);
  if (!table) return nullptr;
  TesselContainer out = nullptr;
  if (TesselErr error = TesselSlot<GrafonNewVirtualImageTileProc>(
          table, GrafonNewVirtualImageSlot::NewVirtualImageTile)(&out, image.Get(), p1, p2))
    TesselErrorNote(error);
  return out;
}

void GrafonVirtualImageRef::Hold(TesselContainer image, bool adopt) {
  image_.Release();
  image_.Attach(image, adopt);
  // The image stays held even if no table is found; GetProducer then returns null.
  procs_ = BindGrafonVirtualImageProcs(image_.Get());
}

GrafonVirtualImageProducer* GrafonVirtualImageRef::GetProducer() const {
  if (image_.Empty() || !procs_) return nullptr;
  // The query passes the same release procedure that registration hands over. The returned pointer
  // is read as a client base and cast down without a check, so it must stem from
  // GrafonNewVirtualImageProducer.
  void* client = TesselSlot<GrafonVirtualImageGetProducerProc>(
      procs_, GrafonVirtualImageTileMethod::GetProducer)(image_.Get(), &GrafonClientRelease);
  return client ? static_cast<GrafonVirtualImageProducer*>(Client(client)) : nullptr;
}

const GrafonFlattenerEventsRec& GrafonFlattenerEventsRecord() {
  // A function-local static is built once, on first use, and keeps its address until the program
  // ends, so the pointer passed to SetFlattenerEventsHandler20 does not dangle.
  static const GrafonFlattenerEventsRec record = [] {
    // The braces zero the record, so words 0 to 3 stay null.
    GrafonFlattenerEventsRec r{};
    // Casting to void pointers drops the function types, so the compiler cannot notice a callback
    // in the wrong word or with a changed signature; keep both in step with the record.
    r.words[4] = reinterpret_cast<void*>(&GrafonEventsImageTestCallback);
    r.words[5] = reinterpret_cast<void*>(&GrafonEventsValueTestCallback);
    r.words[6] = reinterpret_cast<void*>(&GrafonEventsObjectCallback);
    r.words[7] = reinterpret_cast<void*>(&GrafonEventsObjectValueCallback);
    r.words[8] = reinterpret_cast<void*>(&GrafonEventsPaintCallback);
    return r;
  }();
  return record;
}

void GrafonFlatSettingsSetEventsHandler(const CTesselContainerRef& settings,
                                        CGrafonFlattenerEvents* events) {
  if (settings.Empty() || !settings.Procs()) return;
  // A null events is passed on as a null client, which the events callbacks answer with 0 or null.
  if (TesselErr error = TesselSlot<GrafonFlatSettingsSetEventsHandlerProc>(
          settings.Procs(), GrafonFlatSettingsSlot::SetFlattenerEventsHandler20)(
          settings.Get(), &GrafonFlattenerEventsRecord(), AsClient(events)))
    TesselErrorNote(error);
}

// Both outputs are nulled before client code runs, so an exception from ProduceImage leaves null
// there. word is passed through untouched, and value and the iterator change places in the virtual
// call. An error set by the producer does not stop the hand-back: the outputs are filled and the
// error is returned as well.
TesselErr GrafonProducerNewIteratorCallback(void* client, TesselContainer image, intptr_t v1,
                                            intptr_t v2, intptr_t v3, intptr_t v4, intptr_t value,
                                            TesselContainer* outImage, TesselContainer* outIterator,
                                            intptr_t* word) {
  *outImage = nullptr;
  *outIterator = nullptr;
  return Guarded([&] {
    CTesselError error;
    CTesselContainerRef held;
    // held starts out with the image passed in, so a producer that leaves its image argument alone
    // hands that same image back.
    held.InitGrafonImage(image);
    CGrafonVirtualImageIterator iterator;
    static_cast<GrafonVirtualImageProducer*>(Client(client))
        ->ProduceImage(error, held, v1, v2, v3, v4, iterator, value, word);
    *outImage = HandBack(held);
    *outIterator = HandBack(iterator.Container());
    return HandBackError(error);
  });
}

namespace {

// Shared body of the two optional getters. Calling through a pointer to a virtual member still
// reaches the subclass's override.
template <class Member>
TesselErr ProducerGet(void* client, TesselContainer* out, Member member) {
  *out = nullptr;
  return Guarded([&] {
    CTesselError error;
    CTesselContainerRef held;
    (static_cast<GrafonVirtualImageProducer*>(Client(client))->*member)(error, held);
    *out = HandBack(held);
    return HandBackError(error);
  });
}

// Null is allowed because the handler can be set to null; callers test the result before using it.
CGrafonFlattenerEvents* Events(void* client) {
  return client ? static_cast<CGrafonFlattenerEvents*>(Client(client)) : nullptr;
}

}  // namespace

TesselErr GrafonProducerParamsCallback(void* client, TesselContainer* out) {
  return ProducerGet(client, out, &GrafonVirtualImageProducer::GetExistingCompressionParameters);
}

TesselErr GrafonProducerStreamCallback(void* client, TesselContainer* out) {
  return ProducerGet(client, out, &GrafonVirtualImageProducer::GetExistingCompressionStream);
}

TesselErr GrafonIteratorNextCallback(void* client, TesselContainer* out) {
  *out = nullptr;
  return Guarded([&] {
    CTesselError error;
    CTesselContainerRef held;
    static_cast<GrafonVirtualImageIterator*>(Client(client))->NextTile(error, held);
    *out = HandBack(held);
    return HandBackError(error);
  });
}

uint8_t GrafonEventsImageTestCallback(void* client, TesselContainer image) {
  CGrafonFlattenerEvents* events = Events(client);
  if (!events) return 0;
  return GuardedValue<uint8_t>([&]() -> uint8_t {
    CTesselContainerRef held;
    held.InitGrafonImage(image);
    return events->ImageTest(held) ? 1 : 0;
  });
}

uint8_t GrafonEventsValueTestCallback(void* client, intptr_t value) {
  CGrafonFlattenerEvents* events = Events(client);
  // The condition groups as (events && result) ? 1 : 0, so a null handler, a false answer and an
  // exception all give 0.
  return events && GuardedValue<bool>([&] { return events->ValueTest(value); }) ? 1 : 0;
}

TesselContainer GrafonEventsObjectCallback(void* client) {
  CGrafonFlattenerEvents* events = Events(client);
  if (!events) return nullptr;
  return GuardedValue<TesselContainer>([&] {
    CTesselContainerRef out;
    events->Object(out);
    // The reference moves out of the local holder to the receiver; without that, the object would
    // be released as the lambda returns.
    return HandBack(out);
  });
}

TesselContainer GrafonEventsObjectValueCallback(void* client, intptr_t value) {
  CGrafonFlattenerEvents* events = Events(client);
  if (!events) return nullptr;
  return GuardedValue<TesselContainer>([&] {
    CTesselContainerRef out;
    events->ObjectWithValue(out, value);
    return HandBack(out);
  });
}

TesselContainer GrafonEventsPaintCallback(void* client, intptr_t value, TesselContainer paint) {
  CGrafonFlattenerEvents* events = Events(client);
  if (!events) return nullptr;
  return GuardedValue<TesselContainer>([&] {
    CTesselContainerRef out;
    CTesselContainerRef server;
    // The raw paint is bound to the paint table first, so the handler can use it as a ready
    // holder.
    server.InitGrafonPaint(paint);
    events->Paint(out, value, server);
    return HandBack(out);
  });
}
