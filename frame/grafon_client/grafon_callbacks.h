// Library objects that the graphics manager calls back: image producers and iterators of virtual
// images, and the flattener's events handler; their registration, the plain callbacks that turn
// each call into a virtual call, and the adaptor over the graphics manager's own iterators.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "platform/grafon/grafon.h"

namespace Tessel_NT_MT {

class CGrafonVirtualImageIterator;

// Base of the image producers of the image code.
class GrafonVirtualImageProducer : public CTesselVirtualClientBase {
 public:
  // Leaves the image to hand back in image and the iterator's container in iterator.
  virtual void ProduceImage(CTesselError& error, CTesselContainerRef& image, intptr_t v1,
                           intptr_t v2, intptr_t v3, intptr_t v4,
                           CGrafonVirtualImageIterator& iterator, intptr_t value,
                           intptr_t* word) = 0;
  virtual void GetExistingCompressionParameters(CTesselError& error, CTesselContainerRef& out);
  // Reports "Unimplemented GetExistingCompressionStream" unless overridden.
  virtual void GetExistingCompressionStream(CTesselError& error, CTesselContainerRef& out);
};

// Base of the image iterators of the image code.
class GrafonVirtualImageIterator : public CTesselVirtualClientBase {
 public:
  virtual void NextTile(CTesselError& error, CTesselContainerRef& out) = 0;
};

// The print port's flattener events handler; by default it asks for nothing.
class CGrafonFlattenerEvents : public CTesselVirtualClientBase {
 public:
  virtual bool ImageTest(const CTesselContainerRef& image);
  virtual bool ValueTest(intptr_t value);
  virtual void Object(CTesselContainerRef& out);
  virtual void ObjectWithValue(CTesselContainerRef& out, intptr_t value);
  virtual void Paint(CTesselContainerRef& out, intptr_t value, const CTesselContainerRef& paint);
};

// A held iterator container of the graphics manager with its method table.
class CGrafonVirtualImageIterator {
 public:
  CGrafonVirtualImageIterator() = default;
  // Registers a library iterator (owned by the graphics manager from then on) and holds it.
  explicit CGrafonVirtualImageIterator(GrafonVirtualImageIterator* iterator);
  virtual ~CGrafonVirtualImageIterator() = default;
  // Holds a container (adopting its reference or adding one) and binds its table.
  void Hold(TesselContainer container, bool adopt);
  // The next tile held with the virtual-image table, or an empty holder.
  virtual CTesselContainerRef GetTile(TesselProcs* tileProcs);
  // The current tile's image held with the image table.
  virtual CTesselContainerRef GetTileImage();
  CTesselContainerRef& Container() { return container_; }
  TesselProcs Procs() const { return procs_; }

 private:
  CTesselContainerRef container_;
  TesselProcs procs_ = nullptr;
};

}  // namespace Tessel_NT_MT

// Registration creators: the new graphics-manager object, or 0.  Without the virtual-image
// interface the client is deleted at once; once accepted it belongs to the graphics manager.
TesselContainer GrafonNewVirtualImageProducer(Tessel_NT_MT::GrafonVirtualImageProducer* client);
TesselContainer GrafonNewVirtualImageIterator(Tessel_NT_MT::GrafonVirtualImageIterator* client);
TesselContainer GrafonNewVirtualImageTile(const CTesselContainerRef& image, intptr_t p1,
                                          intptr_t p2);

// A held virtual image with its four-proc table (null when it has none).
class GrafonVirtualImageRef {
 public:
  void Hold(TesselContainer image, bool adopt);
  // The library producer the graphics manager keeps for the image (borrowed), or null.
  Tessel_NT_MT::GrafonVirtualImageProducer* GetProducer() const;
  const CTesselContainerRef& Image() const { return image_; }
  TesselProcs Procs() const { return procs_; }

 private:
  CTesselContainerRef image_;
  TesselProcs procs_ = nullptr;
};

// Gives the settings the events handler (kept by the caller); errors are noted.
void GrafonFlatSettingsSetEventsHandler(const CTesselContainerRef& settings,
                                        Tessel_NT_MT::CGrafonFlattenerEvents* events);

// The callbacks, as the graphics manager calls them.
TesselErr GrafonProducerNewIteratorCallback(void* client, TesselContainer image, intptr_t v1,
                                            intptr_t v2, intptr_t v3, intptr_t v4, intptr_t value,
                                            TesselContainer* outImage, TesselContainer* outIterator,
                                            intptr_t* word);
TesselErr GrafonProducerParamsCallback(void* client, TesselContainer* out);
TesselErr GrafonProducerStreamCallback(void* client, TesselContainer* out);
TesselErr GrafonIteratorNextCallback(void* client, TesselContainer* out);
uint8_t GrafonEventsImageTestCallback(void* client, TesselContainer image);
uint8_t GrafonEventsValueTestCallback(void* client, intptr_t value);
TesselContainer GrafonEventsObjectCallback(void* client);
TesselContainer GrafonEventsObjectValueCallback(void* client, intptr_t value);
TesselContainer GrafonEventsPaintCallback(void* client, intptr_t value, TesselContainer paint);
// The release procedure of every registration.
void GrafonClientRelease(void* client);
// The flattener events record handed to the graphics manager.
const GrafonFlattenerEventsRec& GrafonFlattenerEventsRecord();
