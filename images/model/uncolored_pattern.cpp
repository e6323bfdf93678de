// Uncoloured tiling patterns painted in a colour: the pattern server copied with a constant
// server of that colour as its paint.
#include "images/model/uncolored_pattern.h"

#include "imaging/resources/ie_pattern.h"

void NewUncoloredPatternServer(CTesselContainerRef& out, const CTesselContainerRef& tilingServer,
                               const CTesselContainerRef& colorSpace, const float* components) {
  out.Release();
  if (tilingServer.Empty() || colorSpace.Empty() || !components) return;
  CTesselContainerRef paint;
  paint.InitNewGrafonConstantServer(colorSpace, components);
  if (paint.Empty()) return;
  GrafonPaintCopy(out, tilingServer, paint, 1);
}
