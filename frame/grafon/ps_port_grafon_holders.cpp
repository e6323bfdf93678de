// Holders of the graphics manager's paint servers and halftones.
#include "frame/grafon/grafon_tables.h"

void CTesselContainerRef::InitGrafonPaint(TesselContainer paint) {
  InitWithTable(paint, false, paint ? GetGrafonPaintProcs() : nullptr);
}

void CTesselContainerRef::InitGrafonHalftone(TesselContainer halftone) {
  InitWithTable(halftone, false, halftone ? GetGrafonHalftoneProcs() : nullptr);
}
