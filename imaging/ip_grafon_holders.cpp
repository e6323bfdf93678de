// Holders of graphics-manager function lists and of the colour space of an image.
#include "frame/grafon/grafon_tables.h"

void CTesselContainerRef::InitGrafonFunctionList(TesselContainer list) {
  InitWithTable(list, false, list ? GetGrafonFunctionListProcs() : nullptr);
}

CTesselContainerRef& CTesselContainerRef::GrafonImageGetColorSpace(CTesselContainerRef& out) const {
  out.Release();
  if (!container_ || !procs_) return out;
  out.InitGrafonColorSpace(
      TesselSlot<GrafonGetObjectProc>(procs_, GrafonImageSlot::GetColorSpace)(container_));
  return out;
}
