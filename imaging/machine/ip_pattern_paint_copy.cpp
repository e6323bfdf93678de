// Paint-server copies: the parameters of a server read through the paint interface and a new
// server of the same kind made from them.
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_shading.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASInt32 kPatternKind = 3;

ASInt32 PaintKind(const CTesselContainerRef& paint) {
  if (paint.Empty() || !paint.Procs()) return -1;
  auto getType = TesselSlot<int32_t (*)(TesselContainer)>(paint.Procs(), GrafonPaintSlot::GetType);
  return getType ? getType(paint.Get()) : -1;
}

void CopyPattern(CTesselContainerRef& result, const CTesselContainerRef& source,
                 const CTesselContainerRef& replacement, ASInt32 replacementCount) {
  auto get = TesselSlot<GrafonPaintGetPatternParametersProc>(source.Procs(),
                                                             GrafonPaintSlot::GetPatternParameters);
  if (!get) ASRaise(kIEErrBadShading);
  TesselContainer space = nullptr, port = nullptr, paints = nullptr, function = nullptr;
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  GrafonPatternGeometry geometry{};
  if (TesselErr error = get(source.Get(), &space, &port, &paints, &function, matrix, &geometry)) {
    TesselErrorNote(error);
    return;
  }
  // The getter's objects are borrowed: the holders keep them while the new server is made.
  const CTesselContainerRef cell(port ? port : space);
  const CTesselContainerRef own(paints ? paints : function);
  const bool replace = !replacement.Empty();
  const CTesselContainerRef& paint = replace ? replacement : own;
  const intptr_t count = replace ? replacementCount : (own.Empty() ? 0 : geometry.paintCount);
  result.InitNewGrafonPatternServer(cell.Get(), reinterpret_cast<intptr_t>(geometry.box),
                                    reinterpret_cast<intptr_t>(geometry.steps),
                                    reinterpret_cast<intptr_t>(matrix), paint.Get(), count,
                                    geometry.serial, geometry.flags);
}

}  // namespace

CTesselContainerRef& GrafonPaintCopy(CTesselContainerRef& result, const CTesselContainerRef& source,
                                     const CTesselContainerRef& replacement,
                                     ASInt32 replacementCount) {
  result.Release();
  const ASInt32 kind = PaintKind(source);
  if (kind == kPatternKind) {
    CopyPattern(result, source, replacement, replacementCount);
    return result;
  }
  // Shadings (kinds 4 to 8) are read and made again; any other kind raises kIEErrBadShading.
  IPCopyShadingServer(result, source);
  return result;
}
