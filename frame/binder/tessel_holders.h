// Holders of binder containers and shared buffers, and client objects that become binder
// objects (client data stores).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"

namespace Tessel_NT_MT {

// Objects handed to the binder live in binder memory; the binder deletes them through
// TesselClientObjectDelete.
class CTesselClientBase {
 public:
  static void* operator new(size_t size);  // throws std::bad_alloc without binder memory
  static void operator delete(void* block);
};

class CTesselVirtualClientBase : public CTesselClientBase {
 public:
  virtual ~CTesselVirtualClientBase() = default;
};

class TesselContainerImpl : public CTesselVirtualClientBase {};

// A data store served to the binder: blocks of bytes read in order, and its size.  Its
// container answers to the data-store and the sized data-store interface.
class TesselDataStoreImpl : public TesselContainerImpl {
 public:
  // The block at index (null and 0 past the end); the bytes stay valid while the store lives.
  virtual void GetBlock(uint32_t index, const void** data, uint32_t* size) = 0;
  virtual uint64_t GetSize() = 0;
};

}  // namespace Tessel_NT_MT

class GrafonDictionaryRef;

// One counted reference to a binder container, with the proc table of its interface or method
// set in the variants that use one.
class CTesselContainerRef {
 public:
  CTesselContainerRef() = default;
  explicit CTesselContainerRef(TesselContainer container);  // adds a reference
  CTesselContainerRef(const CTesselContainerRef& other);
  CTesselContainerRef& operator=(const CTesselContainerRef& other);
  ~CTesselContainerRef();

  // Takes the container; unless adopting, adds a reference.  Empty when AddRef refuses.
  void Attach(TesselContainer container, bool adopt);
  void Assign(const CTesselContainerRef& other) { *this = other; }
  void Release();
  // Hands the container out; with lower, drops this holder's reference without deleting.
  TesselContainer Detach(bool lower);
  // Attaches and takes the object's table from a method cache; empty when there is none.
  void InitFromVTabList(TesselContainer container, bool adopt,
                        Tessel_NT_MT::DelVTabListGeneric& cache);
  void InitFromVTabList(TesselContainer container, bool adopt,
                        Tessel_NT_MT::TesselVTabListGeneric& cache, TesselFillProc fill);

  // Attaches with a new reference and takes the graphics manager's image table; empty when the
  // table is unavailable.
  void InitGrafonImage(TesselContainer image);

  TesselContainer Get() const { return container_; }
  TesselProcs Procs() const { return procs_; }
  bool Empty() const { return container_ == nullptr; }

  // Graphics-manager holders, defined by the modules that own them (frame/grafon, document,
  // fonts/model, imaging, postscript/job, postscript/port).  Each builds this holder in place and
  // leaves it either empty or with its object and the table that works on it.
  void InitEmpty();
  // Holds the object (a reference added unless adopting) with table; without a table the object
  // is released and the holder left empty.
  void InitWithTable(TesselContainer object, bool adopt, TesselProcs table);
  void InitNewGrafonColorProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
  void InitNewGrafonGrayProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
  void InitNewGrafonCMYKProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
  void InitNewGrafonFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                             const void* params);
  void InitNewGrafonColorSpace(const CTesselContainerRef& profile, bool b1, bool b2, bool b3,
                               bool b4, bool b5);
  void InitNewGrafonColorSpaceFrom(const CTesselContainerRef& base, const void* lookup,
                                   int32_t high, int32_t bytesPerEntry, int32_t flags);
  void InitNewGrafonBaseColorSpace(int32_t family, bool b1, bool b2, bool b3, bool b4, bool b5);
  void InitNewGrafonICCColorProfile(intptr_t option, void* engineProfile, intptr_t a, bool b);
  // Existing objects, a reference added.
  void InitGrafonColorSpace(TesselContainer colorSpace);
  void InitGrafonOPI(TesselContainer opi);
  void InitGrafonHalftoneList(TesselContainer list);
  void InitGrafonPort(TesselContainer port);
  void InitGrafonFunction(TesselContainer function);
  void InitGrafonFunctionList(TesselContainer list);
  void InitGrafonColorProfile(TesselContainer profile);
  void InitGrafonPaint(TesselContainer paint);
  void InitGrafonHalftone(TesselContainer halftone);
  // Binds the held port's GState-port method table into table; without one the object is
  // released and the holder emptied.
  void InitFromDictVTab(TesselProcs& table);
  // Parts of held graphics-manager objects, each held in out (emptied first); returns out.
  CTesselContainerRef& ColorSpaceGetProfile(CTesselContainerRef& out) const;
  CTesselContainerRef& GrafonImageGetColorSpace(CTesselContainerRef& out) const;
  // The content machine's own kinds (imaging).  New objects are adopted, others attached.
  void InitNewGrafonFunctionList();
  void InitNewGrafonPCFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                               const float* range, const void* program);
  void InitGrafonDataSource(TesselContainer source);
  void InitNewGrafonUcrBgColorSpace(intptr_t family, const CTesselContainerRef& blackGeneration,
                                    const CTesselContainerRef& underColorRemoval, bool flag4,
                                    bool flag8);
  void InitNewGrafonImageAlloc(const CTesselContainerRef& colorSpace, intptr_t bounds,
                               intptr_t rowBytes, intptr_t options, intptr_t matte,
                               intptr_t decode);
  void InitNewGrafonImageList(const CTesselContainerRef& image);
  void InitGrafonImageList(TesselContainer list);
  // Shading servers keep the paint table even when the creating call made nothing.
  void InitNewGrafonAxialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                       TesselContainer functions, intptr_t p2, intptr_t p3,
                                       intptr_t p4, bool b);
  void InitNewGrafonRadialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                        TesselContainer functions, intptr_t p2, intptr_t p3,
                                        intptr_t p4, bool b);
  void InitNewGrafonFunctionShadingServer(TesselContainer colorSpace, intptr_t p1,
                                          TesselContainer functions, intptr_t p2, intptr_t p3,
                                          intptr_t p4, bool b);
  void InitNewGrafonMeshShadingServer(TesselContainer o1, intptr_t p1, TesselContainer o2,
                                      intptr_t p2, TesselContainer o3, intptr_t p3, intptr_t p4,
                                      bool b1, bool b2);
  void InitNewGrafonLatticeShadingServer(TesselContainer o1, TesselContainer o2, intptr_t p1,
                                         intptr_t p2, TesselContainer o3, intptr_t p3, intptr_t p4,
                                         bool b1, bool b2);
  // Readers of shading paint servers: outputs as the paint member fills them, with the colour
  // space, function list and (meshes) data source attached to the holders; errors are noted.
  // Axial and radial servers also give their domain (two values) and anti-alias flag.
  void GrafonPaintGetAxialShadingParameters(CTesselContainerRef& colorSpace,
                                            CTesselContainerRef& functions, float* coords,
                                            float* matrix, uint8_t* extend, float* background,
                                            uint8_t* hasBackground, float* domain = nullptr,
                                            uint8_t* antiAlias = nullptr) const;
  void GrafonPaintGetRadialShadingParameters(CTesselContainerRef& colorSpace,
                                             CTesselContainerRef& functions, float* coords,
                                             float* matrix, uint8_t* extend, float* background,
                                             uint8_t* hasBackground, float* domain = nullptr,
                                             uint8_t* antiAlias = nullptr) const;
  void GrafonPaintGetFunctionShadingParameters(CTesselContainerRef& colorSpace,
                                               CTesselContainerRef& functions, float* domain,
                                               float* matrix, uint8_t* extend, float* background,
                                               uint8_t* hasBackground,
                                               uint8_t* antiAlias = nullptr) const;
  void GrafonPaintGetTriangleShadingParameters(CTesselContainerRef& colorSpace,
                                               CTesselContainerRef& functions,
                                               CTesselContainerRef& dataSource, float* matrix,
                                               float* background, uint8_t* hasBackground,
                                               int32_t* count, uint8_t* flag) const;
  void GrafonPaintGetLatticeShadingParameters(CTesselContainerRef& colorSpace,
                                              CTesselContainerRef& functions,
                                              CTesselContainerRef& dataSource, float* matrix,
                                              float* background, uint8_t* hasBackground,
                                              int32_t* count, uint8_t* flag) const;
  // Spot colours (defined by document): a data source over bytes (copied), a sampled function
  // over one, a Separation space from a colourant name, an alternate space or profile and a tint
  // function; the base space and tint transform of a held space; one colour converted into
  // another space (false when the graphics manager answered an error, which is noted); the
  // colourant at an index (borrowed while the space lives); the held object released through the
  // binder, answering what its release answered.
  void NewGrafonDataSource(const void* data, size_t size);
  void NewGrafonFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                         const int32_t* samples, int32_t bitsPerSample,
                         const CTesselContainerRef& dataSource);
  void NewGrafonColorSpace(const char* name, const CTesselContainerRef& alternate,
                           const CTesselContainerRef& tint, bool b1, bool b2, float value);
  CTesselContainerRef& ColorSpaceGetBaseCs(CTesselContainerRef& out) const;
  CTesselContainerRef& ColorSpaceGetTintTransform(CTesselContainerRef& out) const;
  bool ColorSpaceConvertOneColor(const float* values, const CTesselContainerRef& destination,
                                 float* out, const CTesselContainerRef& options) const;
  const char* ColorSpaceGetColorantName(int32_t index = 0) const;
  int32_t DropRef();
  // The dictionary of the holder (a reference added) with only its get interface bound.
  void InitGrafonDictionary(const GrafonDictionaryRef& dictionary);
  // The resource builders' makers (imaging): the maker's error is noted and leaves the holder
  // empty, as does a missing creation or object interface (the object is then released).
  void InitNewGrafonLabProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
  void InitNewGrafonStreamMeshDataSource(TesselContainer stream, intptr_t p1, intptr_t p2,
                                         intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6);
  void InitNewGrafonStitchFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                   const float* range, const void* params);
  void InitNewGrafonSeparation3ColorSpace(TesselContainer alternate, intptr_t p1, bool b);
  void InitNewGrafonDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                      TesselContainer function, bool b);
  void InitNewGrafonDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                      TesselContainer function, TesselContainer list, bool b);
  void InitNewGrafonNChannelColorSpace(TesselContainer list, bool b);
  void InitNewGrafonColorSpaceList(intptr_t p1);
  void InitNewGrafonHalftoneType1(float frequency, float angle, TesselContainer spot, bool b,
                                  TesselContainer transfer, intptr_t p1);
  void InitNewGrafonHalftoneType5(TesselContainer halftone, TesselContainer list, intptr_t p1);
  void InitNewGrafonHalftoneType6(intptr_t p1, intptr_t p2, TesselContainer stream,
                                  TesselContainer transfer, intptr_t p3);
  void InitNewGrafonHalftoneType10(intptr_t p1, intptr_t p2, TesselContainer stream,
                                   TesselContainer transfer, intptr_t p3);
  void InitNewGrafonHalftoneType16(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                                   TesselContainer stream, TesselContainer transfer, intptr_t p5);
  void InitNewGrafonHalftoneList(intptr_t p1, intptr_t p2);
  void InitNewGrafonPatternServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                  TesselContainer o2, intptr_t p4, intptr_t p5, intptr_t p6);
  void InitNewGrafonSoftMaskServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                   TesselContainer o2, intptr_t p4, TesselContainer o3);
  void InitNewGrafonConstantServer(const CTesselContainerRef& colorSpace, const float* values);
  // An image of the caller's record (colour space, bounds, bit depth, data and the rest as given),
  // held with the image procedures.
  void InitNewGrafonImage(TesselContainer colorSpace, intptr_t bounds, intptr_t bitsPerPixel,
                          void* buffer, intptr_t bytesPerRow, intptr_t encoding, intptr_t decode,
                          intptr_t chromaKey, TesselContainer opi, intptr_t matte);
  void InitNewGrafonImageServer(TesselContainer image, intptr_t matrix, intptr_t options);
  void InitNewGrafonCompositeServer(TesselContainer servers, intptr_t count);

 private:
  TesselContainer container_ = nullptr;
  TesselProcs procs_ = nullptr;
};

// Served procs of the data-store method sets.
using TesselDataStoreGetBlockProcV2 = TesselErr (*)(TesselContainer store, uint32_t index,
                                                    const void** data, uint32_t* size);
using TesselSizedDataStoreGetSizeProc = TesselErr (*)(TesselContainer store, uint64_t* size);

// Container "NGetInstance"; null when none (errors are noted).
void* TesselContainerGetInstance(TesselContainer container, TesselAtom id);
// Container "NewContainer" into the holder (adopted).
void TesselContainerNew(CTesselContainerRef& holder);
// Makes a container of a client object; from then on the binder owns the object.
TesselContainer TesselNewFullContainer(Tessel_NT_MT::CTesselVirtualClientBase* object,
                                       TesselAtom interfaceName, TesselAtom signature,
                                       intptr_t value1, intptr_t value2, intptr_t value3);
// Makes the container of a client data store under the data-store interface name; the holder
// takes a reference of its own and the creation reference goes out with holder.Detach(true).
void TesselDataStoreNew(CTesselContainerRef& holder, Tessel_NT_MT::TesselDataStoreImpl* store,
                        intptr_t value);
// The binder's delete callback of client objects.
void TesselClientObjectDelete(void* object);

// Shared buffers.
// A buffer that owns data, or 0; the data is freed (once) whenever no buffer takes it.
TesselSharedBuff TesselSharedBuffNew(size_t size, void* data, TesselDataFreeProc freeProc,
                                     int32_t flags);

class CTesselSharedBuffer {
 public:
  CTesselSharedBuffer() = default;
  // Adopts a buffer reference.
  explicit CTesselSharedBuffer(TesselSharedBuff buffer);
  // A new buffer over data (TesselSharedBuffNew); empty when none results.  Defined by
  // postscript/job.
  CTesselSharedBuffer(size_t size, void* data, TesselDataFreeProc freeProc, int32_t flags);
  CTesselSharedBuffer(const CTesselSharedBuffer&) = delete;
  // Takes a reference to the other's buffer and drops its own.  Defined by postscript/job.
  CTesselSharedBuffer& operator=(const CTesselSharedBuffer& other);
  ~CTesselSharedBuffer();
  TesselSharedBuff Get() const { return buffer_; }
  void* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  TesselSharedBuff buffer_ = nullptr;
  void* data_ = nullptr;
  size_t size_ = 0;
};
