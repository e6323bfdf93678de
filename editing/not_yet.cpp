// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing.
#include "editing/pde_services.h"

void PDEInit() {}
void PDETerminate() {}
void PDEScratchDocClose() {}
void PDSysFontSetFontSet(void*) {}

// Per-document entry of the document record's freeing.
#include "document/pd_make_free.h"
void PDEDocForget(PDDoc) {}

// Containers come from the editing layer's content, which is not built: nothing can name one.
// Weak, so tests link a container of their own.
__attribute__((weak)) ASBool PDEContainerGetDict(PDEContainer, CosObj*, ASBool*) {
  ASRaise(kASErrGeneral);
}
__attribute__((weak)) void PDEContainerSetDict(PDEContainer, CosDoc, CosObj, ASBool) {
  ASRaise(kASErrGeneral);
}

// Editing-layer fonts come with the content editing layer: until then no font or system font
// exists, so nothing can name one. Weak, so tests link fonts of their own.
#include "editing/pde_font_attrs.h"
__attribute__((weak)) void PDEFontGetAttrRecord(PDEFont, PDEFontAttrsRec*, ASUns32) {
  ASRaise(kASErrGeneral);
}
__attribute__((weak)) void PDESysFontGetAttrRecord(PDESysFont, PDEFontAttrsRec*, ASUns32) {
  ASRaise(kASErrGeneral);
}
__attribute__((weak)) CosObj PDEFontGetCosObj(PDEFont) { ASRaise(kASErrGeneral); }
__attribute__((weak)) PDESysFont PDEFontGetSysFont(PDEFont, ASInt32) { return nullptr; }
__attribute__((weak)) KVObject PDESysFontGetEngineFont(PDESysFont) { return nullptr; }

// Editable content comes with the content editing layer: nothing can be built or written yet.
// Weak, so tests link a content of their own.
#include "editing/pde_content.h"
__attribute__((weak)) PDEContent PDEContentFromPage(CosObj, CosObj, void*) {
  ASRaise(kASErrGeneral);
}
__attribute__((weak)) void PDEContentToCosObj(PDEContent, ASUns32, void*, ASUns32, CosDoc,
                                              const PDEFilterArray*, CosObj*, CosObj*) {
  ASRaise(kASErrGeneral);
}
__attribute__((weak)) void PDERelease(void*) {}
__attribute__((weak)) void PDEContentNotifyOwner(PDEContent, PDPage) {}
