// The editing layer's slots in the tables of the layers below it: the document layer's
// neighbours, the font attribute records' editing-layer fonts and the page content cache.
#include "document/pd_neighbours.h"
#include "editing/pde_content.h"
#include "editing/pde_font_attrs.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_attributes.h"
#include "imaging/page_content_cache.h"

void PDEFillStructureProcs();

void PDEFillLowerTables() {
  PDEFillStructureProcs();
  static const PDEditNeighbours kEditing = {&PDEContainerGetDict, &PDEContainerSetDict};
  PDSetEditNeighbours(&kEditing);
  static const PDFontEditingProcs kFonts = {&PDEFontGetAttrRecord, &PDESysFontGetAttrRecord,
                                            &PDEFontGetCosObj, &PDEFontGetSysFont,
                                            &PDESysFontGetEngineFont};
  PDFontSetEditingProcs(&kFonts);
  static const PageContentEditingProcs kContent = {&PDEContentFromPage, &PDEContentToCosObj,
                                                   &PDERelease, &PDEContentNotifyOwner};
  PageContentSetEditingProcs(&kContent);
}
