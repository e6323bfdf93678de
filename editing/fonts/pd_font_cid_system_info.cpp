/*
 * Rewrites the ordering, registry and supplement in a font's CIDSystemInfo dictionary, then in its
 * DescendantFonts, given as one dictionary or an array of them. Objects that are not dictionaries
 * are passed over, and a null text leaves its entry as it was.
 */
#include "editing/fonts/pd_font_cid_system_info.h"

#include "support/core/as_memory.h"

namespace {

void PutText(CosObj dict, const char* key, ASText text) {
  if (!text) return;
  ASInt32 length = 0;
  char* bytes = ASTextGetPDFTextCopy(text, &length);
  if (!bytes) return;
  // A raise while the string is made or stored is held back until the copied bytes are freed, then
  // passed on to the caller.
  const ASErrorCode code = ASCatchToCode([&] {
    CosDictPut(dict, ASAtomFromString(key), CosNewString(CosObjGetDoc(dict), 0, bytes, length));
  });
  ASFree(bytes);
  if (code) ASRaise(code);
}

void SetOne(CosObj font, ASText ordering, ASText registry, ASInt32 supplement) {
  if (CosObjGetType(font) != CosDict) return;
  const CosObj info = CosDictGet(font, ASAtomFromString("CIDSystemInfo"));
  if (CosObjGetType(info) != CosDict) return;
  PutText(info, "Ordering", ordering);
  PutText(info, "Registry", registry);
  CosDictPut(info, ASAtomFromString("Supplement"),
             CosNewInteger(CosObjGetDoc(info), 0, supplement));
}

}  // namespace

void PDFontSetCIDSystemInfo(CosObj font, ASText ordering, ASText registry, ASInt32 supplement) {
  SetOne(font, ordering, registry, supplement);
  if (CosObjGetType(font) != CosDict) return;
  const CosObj descendants = CosDictGet(font, ASAtomFromString("DescendantFonts"));
  if (CosObjGetType(descendants) == CosDict) {
    SetOne(descendants, ordering, registry, supplement);
  } else if (CosObjGetType(descendants) == CosArray) {
    for (ASInt32 i = 0; i < CosArrayLength(descendants); ++i)
      SetOne(CosArrayGet(descendants, i), ordering, registry, supplement);
  }
}
