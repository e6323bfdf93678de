// Optional content's and logical structure's slots in the document layer's table of neighbours.
#include "document/pd_neighbours.h"
#include "optional-content/pd_oc_services.h"
#include "optional-content/structure/pds_structure.h"

void OCFillDocNeighbours() {
  static const PDOCNeighbours kOC = {&PDDocCreateOCProperties, &PDDocFreeOCProperties,
                                     &PDDocCopyOC,           &PDSMarkInfoHasUserProperties,
                                     &PDInsertCopyStructure, &PDSStructDetachPages,
                                     &PDSPageClearStructure};
  PDSetOCNeighbours(&kOC);
  PDSFillCosProcs();
}
