// Compound holders of graphics-manager objects.
#include "frame/grafon_client/grafon_objects.h"

#include "frame/binder/tessel_error.h"

namespace {

// Reaches graphics-manager and binder objects through tables of member slots and keeps the results
// in counted holders. The getters empty their output holders, stop when the source object is
// empty, let a slot fill raw pointers that start as null, and then load the holders from them.
// Creators hand the new object's own reference to a holder that adopts it, while getter results
// are held without adoption. Errors are noted here and seldom returned, so callers judge success
// by whether a holder is empty.
template <class Proc, class... Args>
void Call(TesselProcs table, uint32_t slot, Args... args) {
  // With no table nothing is called, so the caller's raw outputs keep the null they started with.
  if (!table) return;
  // A nonzero error is noted and then dropped. Code that must react to the error itself, as
  // ShowPageB and NextTile do, calls TesselSlot directly.
  if (TesselErr error = TesselSlot<Proc>(table, slot)(args...)) TesselErrorNote(error);
}

}  // namespace

TesselStreamRef TesselNewMemoryStreamRef() {
  TesselProcs factory = GetTesselStreamFactoryProcs();
  if (!factory) return TesselStreamRef();
  TesselContainer stream = nullptr;
  // A failure is noted but does not return early; the holder below is built from whatever stream
  // then contains, which is null unless the member wrote it.
  if (TesselErr error = TesselSlot<TesselNewPositionableMemoryStreamProc>(
          factory, TesselStreamFactorySlot::NewPositionableMemoryStream)(&stream, 0))
    TesselErrorNote(error);
  // True adopts the reference that came with creation. The overload below passes false because its
  // stream belongs to someone else and needs a reference added.
  TesselStreamRef held(stream, true);
  TesselStreamRefBindPositionable(held);
  return held;
}

TesselStreamRef TesselNewMemoryStreamRef(TesselContainer copy) {
  TesselStreamRef held(copy, false);
  TesselStreamRefBindPositionable(held);
  return held;
}

// Shared end of InitNew and InitExisting. It keeps one rule: a port that is not empty has its
// display-list table too, so both members are cleared first and set together.
void GrafonDisplayListPortRef::Hold(TesselContainer port, bool adopt) {
  port_.Release();
  procs_ = nullptr;
  // A temporary holder for the incoming reference. With adopt set, the creation reference goes
  // when this goes out of scope, after port_ has been set from it.
  CTesselContainerRef attached;
  attached.Attach(port, adopt);
  port_.InitGrafonPort(attached.Get());
  if (port_.Empty()) return;
  procs_ = GetGrafonDisplayListPortProcs();
  // Without the display-list table the port is given up again, so Empty() alone tells callers
  // whether Procs() can be used.
  if (!procs_) port_.Release();
}

void GrafonDisplayListPortRef::InitNew(const CTesselContainerRef& port, bool first, bool second) {
  port_.Release();
  procs_ = nullptr;
  TesselProcs table = GetGrafonDisplayListPortProcs();
  if (!table) return;
  TesselContainer made = nullptr;
  // Both flags give 14 + 1 = 15, second alone gives 1, and neither gives 0.
  Call<GrafonDisplayListPortNewPortProc>(table, GrafonDisplayListPortSlot::NewPort, &made,
                                         port.Get(), (first ? 14 : 0) + (second ? 1 : 0));
  Hold(made, true);
}

void GrafonDisplayListPortRef::InitExisting(TesselContainer port) { Hold(port, false); }

void GrafonNewRasterImagePort(CGrafonPortRef& record, const CTesselContainerRef& image,
                              bool erase) {
  // The creation reference goes with this holder; the record takes references of its own.
  CTesselContainerRef creation;
  creation.Attach(GrafonNewImagePort(image.Get()), true);
  CTesselContainerRef port;
  // The plain port is bound first because the raster record is initialised from a bound holder,
  // not from a raw pointer.
  port.InitGrafonPort(creation.Get());
  record.InitRasterPort(port);
  // Erasing needs the raster-port table, which is taken from the record, so it happens only once
  // the record has accepted the port.
  if (erase && !record.Empty())
    Call<GrafonRasterPortEraseProc>(record.ExtraProcs(), GrafonRasterPortSlot::Erase, record.Get());
}

// When function is empty, bounds and encode are not written, so the caller must set them
// beforehand or test list first.
void GrafonFunctionGetStitchData(const CTesselContainerRef& function, CTesselContainerRef& list,
                                 const float** bounds, const float** encode) {
  list.Release();
  if (function.Empty()) return;
  TesselContainer made = nullptr;
  Call<GrafonFunctionGetStitchFunctionDataProc>(function.Procs(),
                                                GrafonFunctionSlot::GetStitchFunctionData,
                                                function.Get(), &made, bounds, encode);
  list.InitGrafonFunctionList(made);
}

// Frequency and angle are left as they were when the halftone is empty. The result depends on the
// spot function only; a missing transfer function does not make it false.
bool GrafonHalftoneGetType1Params(const CTesselContainerRef& halftone, float* frequency,
                                  float* angle, CTesselContainerRef& spot,
                                  CTesselContainerRef& transfer) {
  spot.Release();
  transfer.Release();
  if (halftone.Empty()) return false;
  TesselContainer s = nullptr, t = nullptr;
  // The last two outputs are not wanted. They are written as nullptr because Call deduces its
  // argument types, and a plain 0 would arrive as an int that does not convert to a pointer.
  Call<GrafonHalftoneGetParametersType1Proc>(halftone.Procs(),
                                             GrafonHalftoneSlot::GetParametersType1, halftone.Get(),
                                             frequency, angle, &s, &t, nullptr, nullptr);
  spot.InitGrafonFunction(s);
  transfer.InitGrafonFunction(t);
  return !spot.Empty();
}

void GrafonHalftoneGetType5Params(const CTesselContainerRef& halftone, CTesselContainerRef& first,
                                  CTesselContainerRef& list) {
  // The outputs are emptied before halftone is read, so neither may be the same holder as
  // halftone.
  first.Release();
  list.Release();
  if (halftone.Empty()) return;
  TesselContainer h = nullptr, l = nullptr;
  Call<GrafonHalftoneGetParametersType5Proc>(
      halftone.Procs(), GrafonHalftoneSlot::GetParametersType5, halftone.Get(), &h, &l, nullptr);
  first.InitGrafonHalftone(h);
  list.InitGrafonHalftoneList(l);
}

namespace {

// The threshold getters: the stream is held as it came, or a new empty one when none came.
void GetThreshold(const CTesselContainerRef& halftone, uint32_t slot, int32_t* sizes,
                  TesselStreamRef& stream, int32_t* values, CTesselContainerRef& transfer) {
  transfer.Release();
  TesselContainer s = nullptr, t = nullptr;
  // For an empty halftone the call is skipped, and sizes and values keep what the caller put
  // there.
  if (!halftone.Empty())
    Call<GrafonHalftoneGetThresholdProc>(halftone.Procs(), slot, halftone.Get(), sizes, &s, values,
                                         &t);
  // Either way the holder ends up with a reference of its own: one added to the halftone's stream,
  // or the creation reference of a new stream.
  stream = s ? TesselNewMemoryStreamRef(s) : TesselNewMemoryStreamRef();
  transfer.InitGrafonFunction(t);
}

}  // namespace

namespace {

// Serves types 6 and 10, which report two sizes and differ only in the slot.
void GetSizedThreshold(const CTesselContainerRef& halftone, uint32_t slot,
                       GrafonThresholdParams& params, CTesselContainerRef& transfer) {
  // Starting from zeros means an empty halftone gives width and height 0 instead of leftovers from
  // an earlier use of params; params.values has no such reset.
  int32_t sizes[2] = {};
  GetThreshold(halftone, slot, sizes, params.stream, params.values, transfer);
  params.width = sizes[0];
  params.height = sizes[1];
}

}  // namespace

void GrafonHalftoneGetType6Params(const CTesselContainerRef& halftone,
                                  GrafonThresholdParams& params, CTesselContainerRef& transfer) {
  GetSizedThreshold(halftone, GrafonHalftoneSlot::GetParametersType6, params, transfer);
}

void GrafonHalftoneGetType10Params(const CTesselContainerRef& halftone,
                                   GrafonThresholdParams& params, CTesselContainerRef& transfer) {
  GetSizedThreshold(halftone, GrafonHalftoneSlot::GetParametersType10, params, transfer);
}

void GrafonHalftoneGetType16Params(const CTesselContainerRef& halftone,
                                   GrafonThreshold16Params& params, CTesselContainerRef& transfer) {
  // The four sizes are written straight into params, so for an empty halftone they keep their
  // earlier contents, unlike the width and height of the other types.
  GetThreshold(halftone, GrafonHalftoneSlot::GetParametersType16, params.sizes, params.stream,
               params.values, transfer);
}

void GrafonPaintGetPatternParameters(const CTesselContainerRef& paint,
                                     CTesselContainerRef& colorSpace,
                                     GrafonDisplayListPortRef& port, CTesselContainerRef& paintList,
                                     CTesselContainerRef& function, float matrix[6]) {
  colorSpace.Release();
  paintList.Release();
  function.Release();
  // The display-list holder has no public release, so holding null is the way to empty it.
  port.InitExisting(nullptr);
  // From here an empty paint leaves matrix unwritten.
  if (paint.Empty()) return;
  TesselContainer cs = nullptr, dl = nullptr, list = nullptr, fn = nullptr;
  Call<GrafonPaintGetPatternParametersProc>(paint.Procs(), GrafonPaintSlot::GetPatternParameters,
                                            paint.Get(), &cs, &dl, &list, &fn, matrix, nullptr);
  colorSpace.InitGrafonColorSpace(cs);
  // The port is taken only when a colour space came back too. If cs is null and dl is not, port
  // stays empty.
  if (cs) port.InitExisting(dl);
  // The list is held with the paint table, which is fetched only when there is a list. False means
  // the reference is not adopted.
  paintList.InitWithTable(list, false, list ? GetGrafonPaintProcs() : nullptr);
  function.InitGrafonFunction(fn);
}

TesselContainer GrafonNewImageFromPixelRecord(const GrafonPixelRecord& record,
                                              const CTesselContainerRef& profile,
                                              const TesselContainer* last) {
  // The mask skips bit 2. Flags 0x0112 give family 2, bit4 true and options 0x0100; flags 0x0009
  // give family 9, which is refused below.
  const int32_t family = record.flags & 0x0B;
  if (family > 3) return nullptr;
  const bool bit4 = (record.flags & 0x10) != 0;
  int32_t options = record.flags & 0xFF00;
  CTesselContainerRef space;
  // A profile takes precedence over the family, which then still decides the refusal above and the
  // palette argument below.
  if (!profile.Empty())
    space.InitNewGrafonColorSpace(profile, bit4, false, false, false, false);
  else
    space.InitNewGrafonBaseColorSpace(family, bit4, true, false, false, false);
  // Both a nonzero paletteHigh and a palette pointer are needed; otherwise the record is treated
  // as having no palette.
  if (record.paletteHigh != 0 && record.paletteData) {
    CTesselContainerRef indexed;
    indexed.InitNewGrafonColorSpaceFrom(space, record.paletteData, record.paletteHigh,
                                        family == 0 ? 1 : 4, options);
    space = indexed;
    // The options have gone into the indexed space, so the image itself gets 0. Without a palette
    // they go to the image instead.
    options = 0;
  }
  CTesselSharedBuffer buffer;
  // A record without data still goes on to image creation, with a default buffer.
  if (record.data) buffer = CTesselSharedBuffer(0, record.data, nullptr, 0);
  // The 16-bit bounds are widened into a local array, since the creator receives the address of
  // 32-bit values. The array has to live until that call returns.
  const int32_t bounds[4] = {record.bounds[0], record.bounds[1], record.bounds[2],
                             record.bounds[3]};
  return GrafonNewImage(space.Get(), reinterpret_cast<intptr_t>(bounds), record.value18,
                        buffer.Get(), record.value12, options, record.value20, 0,
                        last ? *last : nullptr, 0);
}

// Reads exactly five values from reals and passes them on one by one.
void GrafonFlatSettingsRef::InitNew(intptr_t p1, const float reals[5], intptr_t p2) {
  settings_.Release();
  TesselProcs table = GetGrafonFlatSettingsProcs();
  if (!table) return;
  TesselContainer made = nullptr;
  Call<GrafonFlatSettingsNewProc>(table, GrafonFlatSettingsSlot::NewSettings, p1, reals[0],
                                  reals[1], reals[2], reals[3], reals[4], p2, &made);
  // The new object is adopted together with its table, which the setters below fetch back through
  // settings_.Procs().
  settings_.InitWithTable(made, true, table);
}

void GrafonFlatSettingsRef::SetUseComplexRegions(bool b1, intptr_t value, bool b2) {
  if (settings_.Empty()) return;
  // The booleans are passed on as one-byte values, 0 or 1.
  Call<GrafonFlatSettingsSetUseComplexRegionsProc>(
      settings_.Procs(), GrafonFlatSettingsSlot::SetUseComplexRegions, settings_.Get(), uint8_t{b1},
      value, uint8_t{b2});
}

void GrafonFlatSettingsRef::SetMaxImageSize(intptr_t value) {
  if (settings_.Empty()) return;
  // This setter and the next share one procedure type, so only the slot tells them apart and the
  // compiler would not notice a swap.
  Call<GrafonFlatSettingsSetValueProc>(settings_.Procs(), GrafonFlatSettingsSlot::SetMaxImageSize,
                                       settings_.Get(), value);
}

void GrafonFlatSettingsRef::SetAdaptiveThreshold(intptr_t value) {
  if (settings_.Empty()) return;
  Call<GrafonFlatSettingsSetValueProc>(
      settings_.Procs(), GrafonFlatSettingsSlot::SetAdaptiveThreshold, settings_.Get(), value);
}

void GrafonFlatteningPortRef::InitNew(intptr_t p1, intptr_t p2, intptr_t p3) {
  TesselContainer made = GrafonNewFlatPort(p1, p2, p3);
  // The port has just been created as a flattening port, so the IsFlatteningPort check is skipped.
  InitExisting(made, false);
  CTesselContainerRef creation;
  // The creation reference is dropped at the end of the function, after InitExisting has taken its
  // own. If InitExisting gave the port up, this still returns the reference.
  creation.Attach(made, true);
}

void GrafonFlatteningPortRef::InitExisting(TesselContainer port, bool verify) {
  // Only the base part is replaced, which rebinds the port and its port table; the flattening
  // table is added at the end.
  static_cast<CGrafonPortRef&>(*this) = CGrafonPortRef(port);
  if (Empty()) return;
  TesselProcs table = GetGrafonFlatteningPortProcs();
  // The table is tested before the slot is read. A missing table or a refused port leaves the
  // holder empty, not half set.
  if (!table || (verify && !TesselSlot<GrafonIsProc>(
                               table, GrafonFlatteningPortSlot::IsFlatteningPort)(Get())))
    return Release();
  SetExtra(table);
}

bool GrafonFlatteningPortRef::ShowPageB(intptr_t p1, intptr_t p2) {
  if (Empty() || !ExtraProcs()) return false;
  // Calls the slot directly because the error decides the result.
  TesselErr error = TesselSlot<GrafonFlatteningPortShowPageBProc>(
      ExtraProcs(), GrafonFlatteningPortSlot::ShowPageB)(Get(), p1, p2);
  if (!error) return true;
  TesselErrorNote(error);
  return false;
}

// Returns out itself so the call can be used inside an expression; out is empty when the port or
// its table is missing.
CTesselContainerRef& GrafonFlatteningPortRef::GetCompositeColorSpace(
    CTesselContainerRef& out) const {
  out.Release();
  if (Empty() || !ExtraProcs()) return out;
  TesselContainer cs = nullptr;
  Call<GrafonObjectOutProc>(ExtraProcs(), GrafonFlatteningPortSlot::GetCompositeColorSpace, Get(),
                            &cs);
  out.InitGrafonColorSpace(cs);
  return out;
}

// The port and settings are not checked here; their raw pointers go to the manager as they are,
// even when empty.
void GrafonFlatteningPortManagerRef::InitNew(const CTesselContainerRef& port,
                                             const GrafonFlatSettingsRef& settings, intptr_t p1,
                                             intptr_t p2, float r1, float r2) {
  manager_.Release();
  TesselProcs table = GetGrafonFlatteningPortManagerProcs();
  if (!table) return;
  TesselContainer made = nullptr;
  Call<GrafonFlattenerManagerNewProc>(table, GrafonFlatteningPortManagerSlot::NewManager,
                                      port.Get(), settings.Settings().Get(), p1, p2, r1, r2, &made);
  manager_.InitWithTable(made, true, table);
}

// Moves the manager on by one tile, so it is called before GetPortForCurrentTile in each round of
// the loop.
bool GrafonFlatteningPortManagerRef::NextTile() {
  if (manager_.Empty()) return false;
  uint8_t more = 0;
  TesselErr error = TesselSlot<GrafonFlattenerManagerNextTileProc>(
      manager_.Procs(), GrafonFlatteningPortManagerSlot::NextTile)(manager_.Get(), &more);
  if (error) TesselErrorNote(error);
  // An error counts as the end, so a loop on this result stops instead of repeating a failing
  // call.
  return !error && more;
}

void GrafonFlatteningPortManagerRef::GetPortForCurrentTile(GrafonFlatteningPortRef& out) {
  out.Release();
  if (manager_.Empty()) return;
  TesselContainer port = nullptr;
  Call<GrafonObjectOutProc>(manager_.Procs(),
                            GrafonFlatteningPortManagerSlot::GetFlatteningPortForCurrentTile,
                            manager_.Get(), &port);
  // The port is held without taking over the manager's reference, and without the IsFlatteningPort
  // check.
  out.InitExisting(port, false);
}
