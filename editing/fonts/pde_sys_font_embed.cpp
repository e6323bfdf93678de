// Editable fonts made from system fonts for the system font's own sake: the program, widths and
// descriptor of an installed font given to a font that only names it, and the CID widths of a
// system font.
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_cid_widths.h"
#include "editing/pde_doc_records.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASErrorCode kNoWidths = 0x40100008;

struct FontHolder {
  PDEObject object = nullptr;
  ~FontHolder() {
    if (object) PDERelease(object);
  }
};

}  // namespace

void PDEFontTakeEmbeddedFromSysFont(PDEFont font, PDESysFont sysFont, ASUns32 /*flags*/) {
  PDEFont f = FontChecked(font);
  // The caller's flags are the catalogue's search flags: the new font is embedded whole.
  FontHolder made;
  PDEFont n = PDEFontNewFromSysFont(sysFont, kPDEFontCreateEmbedded);
  made.object = &n->header;
  if (f->stdFlags & 1) PDEFontCopyNameAndSubtype(f, n);
  ASInt32 first = 0, last = 0;
  CosObj widths = PDEFontReadWidthsEntries(n, &first, &last);
  if (CosObjGetType(widths) == CosArray) PDEFontWriteWidthsEntries(f, widths, first, last);
  PDEFontSetDescriptor(f, PDEFontGetDescriptorCosObj(n));
}

void PDESysFontGetCIDWidths(PDESysFont font, void*, ASInt16* firstFlag, ASInt32* defaultWidth,
                            CosObj* w, ASInt16* secondFlag, void*, CosObj* second) {
  PDECheckSysFont(font);
  if (PDESysFontGetKind(font) == kPDESysFontComposite) ASRaise(kASErrBadParm);
  const ASAtom encodingName = PDESysFontDefaultEncoding(font);
  if (encodingName == static_cast<ASAtom>(-1)) ASRaise(kASErrBadParm);
  FontHolder encoding, made;
  CosObj taken = CosNewNull();
  const ASErrorCode code = ASCatchToCode([&] {
    PDESysEncoding e = PDESysEncodingNewFromCMapName(encodingName);
    encoding.object = &e->header;
    PDEFont n = PDEFontNewFromSysFontAndEncoding(font, e, static_cast<ASAtom>(-1),
                                                 kPDEFontCreateWidthsLater);
    made.object = &n->header;
    const CosDoc scratch = PDEGetScratchCosDoc();
    PDEFontWriteCIDWidths(n, scratch, n->dict, nullptr, nullptr, 1);
    CosObj descendant = PDEFontGetDescendantCosObj(n);
    if (CosObjGetType(descendant) != CosDict) ASRaise(kNoWidths);
    taken = CosDictGet(descendant, FontAtom("W"));
    CosDictRemove(descendant, FontAtom("W"));
  });
  if (code) ASRaise(kNoWidths);
  if (firstFlag) *firstFlag = 1;
  if (defaultWidth) *defaultWidth = 1000;
  if (w) *w = taken;
  if (secondFlag) *secondFlag = 0;
  if (second) *second = CosNewNull();
}
