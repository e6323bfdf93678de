// Number trees over the tree engine.
#include "document/pd_name_tree_private.h"

namespace {

// Adapts the shared tree engine to integer keys. Lookups and removals hand it a PDTreeKey marked
// as a number, while a put hands it an integer object made in the tree's own document. Puts and
// removals notify listeners after the engine call returns, so one that raises there is not
// announced.
PDTreeKey NumberKey(ASInt32 key) {
  PDTreeKey k;
  k.number = true;
  k.value = key;
  return k;
}

}  // namespace

PDNumTree PDNumTreeNew(PDDoc doc) { return CosNewDict(PDDocGetCosDoc(doc), 1); }
ASBool PDNumTreeIsValid(PDNumTree tree) { return CosObjGetType(tree) == CosDict; }
ASBool PDNumTreeEqual(PDNumTree a, PDNumTree b) { return a == b; }

ASBool PDNumTreeGet(PDNumTree tree, ASInt32 key, CosObj* value) {
  return PDTreeGetKey(tree, NumberKey(key), value);
}

void PDNumTreePut(PDNumTree tree, ASInt32 key, CosObj value) {
  PDTreePut(tree, CosNewInteger(CosObjGetDoc(tree), 0, key), value, kPDTreeReplace);
  Notify_NumberTreeDidPut(tree, key, value);
}

// The entry-removed notification goes out whether or not the key was there.
void PDNumTreeRemove(PDNumTree tree, ASInt32 key) {
  PDTreeRemoveKey(tree, NumberKey(key), kPDTreeRemoveIfPresent, nullptr);
  Notify_NumberTreeDidRemoveEntry(tree, key);
}

void PDNumTreeEnum(PDNumTree tree, PDTreeEnumProc proc, void* clientData) {
  PDTreeEnum(tree, proc, clientData);
}
