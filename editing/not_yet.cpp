// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing; operations whose answer a caller needs raise 0x40000001.
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"

// The function-table servers and editable fonts.
void PDFEditReadServerNew() {}
void PDFEditWriteServerNew() {}
void PDEFontInit() {}
void PDEFontTerm() {}

// Editable fonts and graphic-state dictionaries: none can exist yet.
ASBool PDEFontIsType0(PDEFont) { ASRaise(kASErrGeneral); }
ASUns32 PDEFontGetFlags(PDEFont) { ASRaise(kASErrGeneral); }
ASInt32 PDEFontGetNextCodeLength(PDEFont, const ASUns8*, ASInt32) { ASRaise(kASErrGeneral); }
void PDEFontRearmPendingWrites(PDEFont) {}

// Editing-layer fonts come with the content editing layer: until then no font or system font
// exists, so nothing can name one.
#include "editing/pde_font_attrs.h"
void PDEFontGetAttrRecord(PDEFont, PDEFontAttrsRec*, ASUns32) {
  ASRaise(kASErrGeneral);
}
CosObj PDEFontGetCosObj(PDEFont) { ASRaise(kASErrGeneral); }
PDESysFont PDEFontGetSysFont(PDEFont, ASInt32) { return nullptr; }
// The "PDSysFont" table comes with the function tables; fonts made from system fonts and the CID
// widths of a system font come with editable fonts.
#include "editing/fonts/pde_sys_font_catalogue.h"
void PDESysFontServerNew() {}
void PDESysFontServerTableDestroy() {}
void PDEFontTakeEmbeddedFromSysFont(PDEFont, PDESysFont, ASUns32) { ASRaise(kASErrGeneral); }
#include "editing/fonts/pde_sys_font_cid_widths.h"
void PDESysFontGetCIDWidths(PDESysFont, void*, ASInt16*, ASInt32*, CosObj*, ASInt16*, void*,
                            CosObj*) {
  ASRaise(kASErrGeneral);
}

// The content writer comes later: nothing can be written yet.
#include "editing/pde_content.h"
void PDEContentToCosObj(PDEContent, ASUns32, void*, ASUns32, CosDoc,
                                              const PDEFilterArray*, CosObj*, CosObj*) {
  ASRaise(kASErrGeneral);
}

// The exact path hit tests come later.
ASBool PDEPathHitPoint(PDEObject, ASFixed, ASFixed) { ASRaise(kASErrGeneral); }
ASBool PDEPathHitRect(PDEObject, const ASFixedRect*) { ASRaise(kASErrGeneral); }

// Soft masks come later.
#include "editing/images/pde_ext_gstate.h"
PDEObject PDESoftMaskCreateFromCosObj(CosObj) { ASRaise(kASErrGeneral); }
CosObj PDESoftMaskGetCosObj(PDEObject) { ASRaise(kASErrGeneral); }

// Entries of the private editing table whose operations are not built yet.
[[noreturn]] void PDEPrivateEntryNotYet() { ASRaise(kASErrGeneral); }
