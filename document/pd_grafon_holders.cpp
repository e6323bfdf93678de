// Holders of graphics-manager ports, functions and colour profiles that the document model and
// the library frame share.
#include "frame/grafon/grafon_tables.h"

// Puts graphics-manager objects into holders together with the procedure table for their kind, so
// that later calls can go through the table's slots. A null function or profile gets no table, and
// a colour space's profile is fetched through its own table.
void CTesselContainerRef::InitGrafonPort(TesselContainer port) {
  CTesselContainerRef previous;
  previous.container_ = container_;
  Attach(port, false);
  BindGrafonPortProcs(*this);
}

void CTesselContainerRef::InitGrafonFunction(TesselContainer function) {
  InitWithTable(function, false, function ? GetGrafonFunctionProcs() : nullptr);
}

void CTesselContainerRef::InitGrafonColorProfile(TesselContainer profile) {
  InitWithTable(profile, false, profile ? GetGrafonColorProfileProcs() : nullptr);
}

CTesselContainerRef& CTesselContainerRef::ColorSpaceGetProfile(CTesselContainerRef& out) const {
  // Released first, so the early return hands back an empty holder instead of its old content.
  out.Release();
  if (!container_ || !procs_) return out;
  auto getProfile = TesselSlot<GrafonGetObjectProc>(procs_, GrafonColorSpaceSlot::GetProfile);
  out.InitGrafonColorProfile(getProfile(container_));
  return out;
}
