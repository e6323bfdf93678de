// Named resources of a job at the print port: the definition of one node of the page resource
// tree (its body by category, then "defineRes"), the reference-or-inline rule that other
// emitters ask, and the text that a procedure could not show because its font was not there yet.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/cos.h"
#include "document/pd_page.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/resources/ie_ref_xobject.h"  // PDFormPrepareRefTarget
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_print_port.h"

struct CPDRes;

// Categories of the page resource tree that the port treats apart.
enum : int32_t {
  kPSCategoryStream = 2,
  kPSCategoryFont = 4,
  kPSCategoryForm = 5,
  kPSCategoryShadingFunction = 6,
  kPSCategoryHalftone = 7,
  kPSCategoryPattern = 12,
  kPSCategoryShading = 17,
  kPSCategorySpotFunction = 18,
};

// The node's resource: for a font the Type 3 font writer; otherwise, when the job's level and
// parameters allow the category, its name, its body and "/Category defineRes pop". Nothing for a
// category without a PostScript name.
void PSDefineResource(PDPSPrintPortImpl* port, CPDRes* node);
// The body of a resource of the category, as the definition writes it.
void PSWriteResourceBody(int32_t category, PDPSPrintPortImpl* port, CosObj object);
// True when the object is written at each use: the page resource tree has no node for it in the
// category, or its node says so at the port's level.
bool PSResourceInPlace(int32_t category, CosObj object, PDPSPrintPortImpl* port);

// The queued text objects of a list: at page level each is shown now (its font downloaded when
// needed, its codes mapped in pieces of 1,024 bytes) and the list is emptied; below the page level
// they are moved to the port's pending list when it has one, and otherwise stay where they are for
// the next flush at page level.
void PSFlushPendingText(IEPrTextList* list, PDPSPrintPortImpl* port);
// The text objects queued for a form or pattern node of the tree, made on first use.
IEPrTextList* PSNodePendingText(CPDRes* node);

// ---- Writers of other emitters that the definitions call ----
// A PDF function object written inline for a category.
void FunctionWriteInline(CosObj function, int32_t category, PDPSPrintPortImpl* port);
// A form object's dictionary with its PaintProc; page is the page whose resources it may use.
void WriteFormResource(PDPSPrintPortImpl* port, CosObj form, PDPage page);
// A shading paint server; paint 1 paints it now with "sh".
void WriteShading(const CTesselContainerRef& shading, bool inProcedure, int32_t paint,
                  PDPSPrintPortImpl* port);
// The pattern dictionary of a tiling pattern server (xuid 0: no resource).
void WriteTilingPattern(PDPSPrintPortImpl* port, const CTesselContainerRef& pattern, uint32_t xuid);
// True for an axial shading whose two points coincide.
bool NeedsShadingEmulation(const CTesselContainerRef& shading);
