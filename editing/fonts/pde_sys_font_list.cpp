// The thread's system font set and the catalogue's hold on the fonts it lists.
#include "editing/fonts/pde_sys_font_list.h"

#include "editing/fonts/pde_sys_font.h"
#include "editing/pde_private.h"
#include "editing/pde_services.h"
#include "support/core/as_memory.h"

namespace {

thread_local PDESysFontList* tList = nullptr;
thread_local CKVFontSet* tFontSet = nullptr;

// The set is allocated once and never deleted, so the reference stays valid even while statics are
// being destroyed.
const CKVFontSet& EmptySet() {
  static const CKVFontSet* empty = new CKVFontSet();
  return *empty;
}

}  // namespace

PDESysFontList* PDESysFontListOfThread() { return tList; }

void PDESysFontInit() {
  if (!tList) tList = static_cast<PDESysFontList*>(ASCalloc(1, sizeof(PDESysFontList)));
}

// The tables go before the record, which holds the pointers to them.
void PDESysFontTerm() {
  PDESysFontListDestroy();
  ASFree(tList);
  tList = nullptr;
  delete tFontSet;
  tFontSet = nullptr;
}

const CKVFontSet& PDESysFontGetFontSet() { return tFontSet ? *tFontSet : EmptySet(); }

// Answers 1 and changes nothing during an enumeration, because replacing the set destroys the
// listed fonts being walked.
ASInt16 PDESysFontSetFontSet(void* fontSet) {
  if (tList && tList->enumerating) return 1;
  if (tFontSet) PDESysFontListDestroy();
  delete tFontSet;
  tFontSet = nullptr;
  if (fontSet) tFontSet = new CKVFontSet(fontSet, false);
  return 0;
}

// While a rebuild runs the answer is false without a look into the tables.
ASBool PDESysFontListKeeps(PDESysFont font) {
  PDESysFontList* list = tList;
  if (!list || list->rebuilding || !font) return false;
  return PDESysFontListHolds(list, font);
}
