// The page's structure points as the hit-test set takes them. Compiled alone: tests replace it.
#include "imaging/ip_struct_placement.h"
#include "optional-content/structure/pds_points.h"

void PDSPageCollectElementPoints(PDPage page, std::vector<const CPointData*>* points) {
  PDSPageCollectPoints(
      page,
      [](ASFixed x, ASFixed y, CosObj element, void* data) {
        static_cast<std::vector<const CPointData*>*>(data)->push_back(
            new CPDSElementPoint(x, y, element));
      },
      points);
}
