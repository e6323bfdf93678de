// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing; operations whose answer a caller needs raise 0x40000001.
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"

// Fonts made from system fonts and the CID widths of a system font come with fonts made for
// writing.
#include "editing/fonts/pde_sys_font_catalogue.h"
void PDEFontTakeEmbeddedFromSysFont(PDEFont, PDESysFont, ASUns32) { ASRaise(kASErrGeneral); }
#include "editing/fonts/pde_sys_font_cid_widths.h"
void PDESysFontGetCIDWidths(PDESysFont, void*, ASInt16*, ASInt32*, CosObj*, ASInt16*, void*,
                            CosObj*) {
  ASRaise(kASErrGeneral);
}

// The exact path hit tests come later.
ASBool PDEPathHitPoint(PDEObject, ASFixed, ASFixed) { ASRaise(kASErrGeneral); }
ASBool PDEPathHitRect(PDEObject, const ASFixedRect*) { ASRaise(kASErrGeneral); }

// Soft masks come later.
#include "editing/images/pde_ext_gstate.h"
PDEObject PDESoftMaskCreateFromCosObj(CosObj) { ASRaise(kASErrGeneral); }
CosObj PDESoftMaskGetCosObj(PDEObject) { ASRaise(kASErrGeneral); }

// The typed image data objects come with the image data classes of the print path.
#include "editing/images/pde_image.h"
PDEObject PDEImageFlateFromCosObj(CosObj) { ASRaise(kASErrGeneral); }
PDEObject PDEImageJPXFromCosObj(CosObj) { ASRaise(kASErrGeneral); }

// Function-table entries of operations not built yet.
#include "editing/pde_table_not_yet.h"
void PDEContentEnumResourceNames() { ASRaise(kASErrGeneral); }
void PDEShadingGetCosObj() { ASRaise(kASErrGeneral); }
void PDESoftMaskGetGroup() { ASRaise(kASErrGeneral); }
void PDESoftMaskGetBackdrop() { ASRaise(kASErrGeneral); }
void PDESoftMaskGetTransferFunction() { ASRaise(kASErrGeneral); }
void PDESoftMaskGetName() { ASRaise(kASErrGeneral); }
void PDEFontGetSysFontEntry() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetCosObj() { ASRaise(kASErrGeneral); }
void PDEImageFlateGetCosObj() { ASRaise(kASErrGeneral); }
void PDEImageFlateGetAttrs() { ASRaise(kASErrGeneral); }
void PDEImageFlateGetColorSpace() { ASRaise(kASErrGeneral); }
void PDEImageFlateOpenStream() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetData() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetColorSpace() { ASRaise(kASErrGeneral); }
void PDEImageJPXOpenStream() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetAttrs() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetSMask() { ASRaise(kASErrGeneral); }
void PDEImageJPXHasPalette() { ASRaise(kASErrGeneral); }
void PDEImageJPXGetPalette() { ASRaise(kASErrGeneral); }
void PDEPaletteJPXGetColorSpace() { ASRaise(kASErrGeneral); }
void PDEPaletteJPXGetBitDepths() { ASRaise(kASErrGeneral); }
void PDEPaletteJPXGetNumComponents() { ASRaise(kASErrGeneral); }
void PDEPaletteJPXOpenStream() { ASRaise(kASErrGeneral); }
void PDEPSGetStream() { ASRaise(kASErrGeneral); }
void PDEPSGetAttrs() { ASRaise(kASErrGeneral); }
void PDEPSGetData() { ASRaise(kASErrGeneral); }
void PDEPSCreateFromCosObj() { ASRaise(kASErrGeneral); }
void PDEFontNewFromArgs() { ASRaise(kASErrGeneral); }
void PDEFontNewFromSysFont() { ASRaise(kASErrGeneral); }
void PDECopyResourcesInto() { ASRaise(kASErrGeneral); }
void PDEPlaceSetTag() { ASRaise(kASErrGeneral); }
void PDEPlaceSetDict() { ASRaise(kASErrGeneral); }
void PDEFontEmbedChecked() { ASRaise(kASErrGeneral); }
void PDEFontCreateRec() { ASRaise(kASErrGeneral); }
void PDEShadingCreateFromCosObj() { ASRaise(kASErrGeneral); }
void PDEFontNewFromSysFontEx() { ASRaise(kASErrGeneral); }
void PDEContentAddPageAsForms() { ASRaise(kASErrGeneral); }
void PDEFontEmbedRecheckSubset() { ASRaise(kASErrGeneral); }
void PDEFontWriteWidthsChecked() { ASRaise(kASErrGeneral); }
void PDESoftMaskCreate() { ASRaise(kASErrGeneral); }
void PDESoftMaskSetGroup() { ASRaise(kASErrGeneral); }
void PDESoftMaskSetBackdrop() { ASRaise(kASErrGeneral); }
void PDESoftMaskSetTransferFunction() { ASRaise(kASErrGeneral); }
void PDEFontSysFontParams() { ASRaise(kASErrGeneral); }
void PDEFontNewFromSysFontAndEncoding() { ASRaise(kASErrGeneral); }
void PDEFontEmbed() { ASRaise(kASErrGeneral); }
void PDESoftMaskCreateNone() { ASRaise(kASErrGeneral); }
void PDEFontNewFromEngineFont() { ASRaise(kASErrGeneral); }
void PDEPDFObjectToCosObj() { ASRaise(kASErrGeneral); }
void PDEShadingFromPDFObject() { ASRaise(kASErrGeneral); }
void PDEFontGetEngineEncodingRef() { ASRaise(kASErrGeneral); }
void PDEFontReleaseEncodingHandle() { ASRaise(kASErrGeneral); }
void PDEReaderCreateFromPage() { ASRaise(kASErrGeneral); }
void PDEReaderCreate() { ASRaise(kASErrGeneral); }
void PDEReaderNextElement() { ASRaise(kASErrGeneral); }
void PDEReaderReadMore() { ASRaise(kASErrGeneral); }
void PDEReaderDestroy() { ASRaise(kASErrGeneral); }
void PDEWriterCreateForPage() { ASRaise(kASErrGeneral); }
void PDEWriterCreate() { ASRaise(kASErrGeneral); }
void PDEWriterCreateWithAttrs() { ASRaise(kASErrGeneral); }
void PDEWriterAddElement() { ASRaise(kASErrGeneral); }
void PDEWriterFinish() { ASRaise(kASErrGeneral); }
void PDEWriterDestroy() { ASRaise(kASErrGeneral); }
