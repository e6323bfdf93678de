// Base colour spaces of the graphics manager, as the font model and the colour settings make them.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"

void CTesselContainerRef::InitNewGrafonBaseColorSpace(int32_t family, bool b1, bool b2, bool b3,
                                                      bool b4, bool b5) {
  InitWithTable(GrafonNewBaseColorSpace(family, b1, b2, b3, b4, b5), true,
                GetGrafonColorSpaceProcs());
}
