// Holders of new and existing graphics-manager objects with the interface table that works on
// them; a holder is either empty or complete.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"

// Fills holders with an object and the method table that works on it. The InitNew methods create
// an object and adopt its reference, while the InitGrafon methods take an existing object and add
// a reference. Both kinds end in InitWithTable, which swaps in the new pair and gives up the
// object if no table came with it.
void CTesselContainerRef::InitEmpty() {
  container_ = nullptr;
  procs_ = nullptr;
}

void CTesselContainerRef::InitWithTable(TesselContainer object, bool adopt, TesselProcs table) {
  // The old object goes last, so a holder may be built again over its own object.
  CTesselContainerRef previous;
  // Takes over the old pointer without adding a reference, so the holder's existing reference is
  // dropped when previous goes out of scope.
  previous.container_ = container_;
  Attach(object, adopt);
  if (!container_) return;
  procs_ = table;
  // An object without its table could not be called, so it is let go and the holder ends up empty.
  if (!procs_) Release();
}

void CTesselContainerRef::InitNewGrafonColorProfile(const void* params, intptr_t p1, bool flag,
                                                    intptr_t p2) {
  // Both arguments are evaluated before InitWithTable starts, so the table is looked up even when
  // the creator returns null.
  InitWithTable(GrafonNewRGBProfile(params, p1, flag, p2), true, GetGrafonColorProfileProcs());
}

void CTesselContainerRef::InitNewGrafonGrayProfile(const void* params, intptr_t p1, bool flag,
                                                   intptr_t p2) {
  InitWithTable(GrafonNewGrayProfile(params, p1, flag, p2), true, GetGrafonColorProfileProcs());
}

void CTesselContainerRef::InitNewGrafonCMYKProfile(const void* params, intptr_t p1, bool flag,
                                                   intptr_t p2) {
  InitWithTable(GrafonNewCMYKProfile(params, p1, flag, p2), true, GetGrafonColorProfileProcs());
}

void CTesselContainerRef::InitNewGrafonFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                                const float* range, const void* params) {
  InitWithTable(GrafonNewInterpFunction(dimIn, domain, dimOut, range, params), true,
                GetGrafonFunctionProcs());
}

void CTesselContainerRef::InitNewGrafonColorSpace(const CTesselContainerRef& profile, bool b1,
                                                  bool b2, bool b3, bool b4, bool b5) {
  // profile may be this same holder: its object is read and used before InitWithTable drops it.
  InitWithTable(GrafonNewCalColorSpace(profile.Get(), b1, b2, b3, b4, b5), true,
                GetGrafonColorSpaceProcs());
}

void CTesselContainerRef::InitNewGrafonColorSpaceFrom(const CTesselContainerRef& base,
                                                      const void* lookup, int32_t high,
                                                      int32_t bytesPerEntry, int32_t flags) {
  InitWithTable(GrafonNewIndexedColorSpace(base.Get(), lookup, high, bytesPerEntry, flags), true,
                GetGrafonColorSpaceProcs());
}

void CTesselContainerRef::InitGrafonColorSpace(TesselContainer colorSpace) {
  // Adds a reference to the caller's object. Given the object already held with a count of 1, the
  // count goes to 2 and back to 1, never reaching 0. Null skips the table lookup and empties the
  // holder.
  InitWithTable(colorSpace, false, colorSpace ? GetGrafonColorSpaceProcs() : nullptr);
}

void CTesselContainerRef::InitGrafonOPI(TesselContainer opi) {
  InitWithTable(opi, false, opi ? GetGrafonOPIProcs() : nullptr);
}

void CTesselContainerRef::InitGrafonHalftoneList(TesselContainer list) {
  InitWithTable(list, false, list ? GetGrafonHalftoneListProcs() : nullptr);
}
