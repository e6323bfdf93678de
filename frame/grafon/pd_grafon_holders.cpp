// Holders of graphics-manager ports, functions, colour profiles, spot-colour spaces and
// dictionaries that the document model and the library frame share.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_dictionary.h"
#include "frame/grafon/grafon_tables.h"

// Binds ports, functions, profiles, data sources, spot-colour spaces and dictionaries to holders,
// and queries colour spaces through their tables. Borrowed objects are shared and new ones
// adopted. A spot colour is built in steps: sample data becomes a data source, that becomes a
// sampled function, and the function serves as the tint transform of a separation space. The
// colour-space queries return empty, null or false when the holder has no object or table. A
// dictionary needs two tables and is dropped unless both are found.
void CTesselContainerRef::InitGrafonPort(TesselContainer port) {
  CTesselContainerRef previous;
  // The pointer is copied without adding a reference, so previous gives up the old port only when
  // the method ends, after the new one is attached. Passing the port already held therefore does
  // not destroy it halfway.
  previous.container_ = container_;
  Attach(port, false);
  // The result can be ignored because a port without a table leaves the holder empty, which
  // callers can test.
  BindGrafonPortProcs(*this);
}

void CTesselContainerRef::InitGrafonFunction(TesselContainer function) {
  InitWithTable(function, false, function ? GetGrafonFunctionProcs() : nullptr);
}

void CTesselContainerRef::InitGrafonColorProfile(TesselContainer profile) {
  InitWithTable(profile, false, profile ? GetGrafonColorProfileProcs() : nullptr);
}

CTesselContainerRef& CTesselContainerRef::ColorSpaceGetProfile(CTesselContainerRef& out) const {
  out.Release();
  if (!container_ || !procs_) return out;
  auto getProfile = TesselSlot<GrafonGetObjectProc>(procs_, GrafonColorSpaceSlot::GetProfile);
  out.InitGrafonColorProfile(getProfile(container_));
  return out;
}

// ---- Spot colours ----

void CTesselContainerRef::NewGrafonDataSource(const void* data, size_t size) {
  // The creator takes the address of this block as an integer. The block is a local, so it is
  // valid only until the call returns.
  const GrafonSampleBlock block = {data, size};
  InitWithTable(GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)),
                true, GetGrafonDataSourceProcs());
}

void CTesselContainerRef::NewGrafonFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                            const float* range, const int32_t* samples,
                                            int32_t bitsPerSample,
                                            const CTesselContainerRef& dataSource) {
  // The data source is lent through this local struct, and the caller's holder keeps its own
  // reference to it.
  const GrafonSampledParams params = {dataSource.Get(), samples, bitsPerSample};
  InitWithTable(GrafonNewSampledFunction(dimIn, domain, dimOut, range, &params, 0), true,
                GetGrafonFunctionProcs());
}

void CTesselContainerRef::NewGrafonColorSpace(const char* name,
                                              const CTesselContainerRef& alternate,
                                              const CTesselContainerRef& tint, bool b1, bool b2,
                                              float value) {
  // The name is needed as an atom only while the space is created, so it is deleted right after.
  // If no atom could be made, the creator is skipped and the holder ends up empty.
  const TesselAtom atom = TesselStringAtomNew(name);
  TesselContainer space = atom ? GrafonNewSeparation2ColorSpace(reinterpret_cast<intptr_t>(atom),
                                                                alternate.Get(), tint.Get(), b1,
                                                                b2, value)
                               : nullptr;
  TesselStringAtomDelete(atom);
  InitWithTable(space, true, GetGrafonColorSpaceProcs());
}

CTesselContainerRef& CTesselContainerRef::ColorSpaceGetBaseCs(CTesselContainerRef& out) const {
  out.Release();
  if (!container_ || !procs_) return out;
  auto getBase = TesselSlot<GrafonGetObjectProc>(procs_, GrafonColorSpaceSlot::GetBaseCs);
  // A missing slot leaves out empty, the same result as for a holder without a colour space.
  if (getBase) out.InitGrafonColorSpace(getBase(container_));
  return out;
}

CTesselContainerRef& CTesselContainerRef::ColorSpaceGetTintTransform(
    CTesselContainerRef& out) const {
  out.Release();
  if (!container_ || !procs_) return out;
  auto getTint = TesselSlot<GrafonGetObjectProc>(procs_, GrafonColorSpaceSlot::GetTintTransform);
  if (getTint) out.InitGrafonFunction(getTint(container_));
  return out;
}

bool CTesselContainerRef::ColorSpaceConvertOneColor(const float* values,
                                                    const CTesselContainerRef& destination,
                                                    float* out,
                                                    const CTesselContainerRef& options) const {
  if (!container_ || !procs_ || destination.Empty()) return false;
  auto convert = TesselSlot<GrafonColorSpaceConvertOneColorProc>(
      procs_, GrafonColorSpaceSlot::ConvertOneColor);
  if (!convert) return false;
  // False has two meanings: a failed conversion notes an error, while an empty holder, an empty
  // destination or a missing slot returns false without one. Use the output values only after
  // true.
  if (TesselErr error = convert(container_, values, destination.Get(), out, options.Get())) {
    TesselErrorNote(error);
    return false;
  }
  return true;
}

const char* CTesselContainerRef::ColorSpaceGetColorantName(int32_t index) const {
  if (!container_ || !procs_) return nullptr;
  auto colorant = TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      procs_, GrafonColorSpaceSlot::GetDeviceNColorant);
  // The index is passed on unchecked, and the returned text is not copied here.
  return colorant ? colorant(container_, index) : nullptr;
}

int32_t CTesselContainerRef::DropRef() {
  Release();
  // The result is 0 whatever other references remain, so it is not a reference count.
  return 0;
}

void CTesselContainerRef::InitGrafonDictionary(const GrafonDictionaryRef& dictionary) {
  InitWithTable(dictionary.Get(), false, dictionary.Empty() ? nullptr : dictionary.GetProcs());
}

GrafonDictionaryRef::GrafonDictionaryRef(TesselContainer dictionary) { Bind(dictionary, false); }

GrafonDictionaryRef GrafonDictionaryRef::NewEmpty() {
  GrafonDictionaryRef made;
  // Adopts the creation's reference; when creation or binding fails, the returned object is empty.
  made.Bind(GrafonNewDictionary(), true);
  return made;
}

void GrafonDictionaryRef::Bind(TesselContainer dictionary, bool adopt) {
  // Cleared first so that a failed rebind cannot leave the previous dictionary's table behind.
  setProcs_ = nullptr;
  holder_.InitFromVTabList(dictionary, adopt, TesselCaches::DorvelConstDictionary);
  if (holder_.Empty()) return;
  setProcs_ = TesselCaches::DorvelDictionary.GetVTab(holder_.Get());
  // Without the second table the dictionary is released too, so a non-empty holder guarantees that
  // setProcs_ is set.
  if (!setProcs_) holder_.Release();
}
