// The document and image-cache preferences: a change reaches every open document, or replaces
// the thread's image cache.
#include "fonts/model/pd_font_services.h"
#include "frame/start/start_private.h"
#include "images/model/image_cache.h"

namespace {

using DocProc = ASInt32 (*)(PDDoc doc);
// Calls proc for each open document in list order until one answers 0 in its low 16 bits.
void ForEachOpenDoc(CoreThreadGlobals& globals, DocProc proc) {
  for (ASDLListNode* link = ASDLListNext(&globals.openDocs, &globals.openDocs); link;
       link = ASDLListNext(&globals.openDocs, link)) {
    auto* node = reinterpret_cast<CoreOpenDocNode*>(link);
    if ((proc(node->doc) & 0xFFFF) == 0) break;
  }
}

}  // namespace

void CoreSetImageCacheSize(ASInt32 bytes) { ImageCacheReplace(bytes); }

void CoreSetDocPreferenceA(ASUns16 value) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (globals.docPrefA == value) return;
  globals.docPrefA = value;
  ForEachOpenDoc(globals, &CoreDocPrefAUpdate);
}

void CoreSetDocPreferenceB(ASUns16 value) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (globals.docPrefB == value) return;
  globals.docPrefB = value;
  ForEachOpenDoc(globals, &CoreDocPrefBRedraw);
}

ASInt32 CoreDocPrefAUpdate(PDDoc doc) {
  PDDocRefreshFonts(doc);
  return 1;
}

ASInt32 CoreDocPrefBRedraw(PDDoc doc) {
  const ASAtom defaultBox = ASAtomFromString("CropBox");
  ASInt32 bits = 0;
  for (ASInt32 use = 0; use < 2; ++use)
    if (PDDocGetBoxUseAtom(doc, use) != defaultBox) bits |= 1 << use;
  if (bits) Notify_DocPagesNeedRedraw(doc, bits, 0, PDDocGetNumPages(doc) - 1);
  return 1;
}
