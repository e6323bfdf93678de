// The annotation layer's slots in the document layer's table of neighbours.
#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_neighbours.h"

void PDAnnotFillDocNeighbours() {
  static const PDAnnotNeighbours kAnnots = {
      &PDPageFindAnnotByName,
      &PDAnnotHandlerAllowsPrint,
      static_cast<ASBool (*)(PDAnnot, ASInt32, CosObj*)>(&PDAnnotGetDrawAppearance),
      &PDAnnotGetAppearanceStream,
  };
  PDSetAnnotNeighbours(&kAnnots);
}
