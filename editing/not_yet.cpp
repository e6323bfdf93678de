// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing; operations whose answer a caller needs raise 0x40000001.
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"

// The function-table servers.
void PDFEditReadServerNew() {}
void PDFEditWriteServerNew() {}

// The "PDSysFont" table comes with the function tables; fonts made from system fonts and the CID
// widths of a system font come with fonts made for writing.
#include "editing/fonts/pde_sys_font_catalogue.h"
void PDESysFontServerNew() {}
void PDESysFontServerTableDestroy() {}
void PDEFontTakeEmbeddedFromSysFont(PDEFont, PDESysFont, ASUns32) { ASRaise(kASErrGeneral); }
#include "editing/fonts/pde_sys_font_cid_widths.h"
void PDESysFontGetCIDWidths(PDESysFont, void*, ASInt16*, ASInt32*, CosObj*, ASInt16*, void*,
                            CosObj*) {
  ASRaise(kASErrGeneral);
}

// The exact path hit tests come later.
ASBool PDEPathHitPoint(PDEObject, ASFixed, ASFixed) { ASRaise(kASErrGeneral); }
ASBool PDEPathHitRect(PDEObject, const ASFixedRect*) { ASRaise(kASErrGeneral); }

// Entries of the private editing table whose operations are not built yet.
[[noreturn]] void PDEPrivateEntryNotYet() { ASRaise(kASErrGeneral); }

// The typed image data objects come with the image data classes of the print path.
#include "editing/images/pde_image.h"
PDEObject PDEImageFlateFromCosObj(CosObj) { ASRaise(kASErrGeneral); }
PDEObject PDEImageJPXFromCosObj(CosObj) { ASRaise(kASErrGeneral); }
