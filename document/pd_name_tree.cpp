// Name trees over the tree engine, the document's trees in the catalog's Names dictionary, and
// the document model's per-thread state that the engine keeps its boundary flag in.
#include "document/pd_name_tree_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Treats a name tree as a plain dictionary handle and adds byte-string keys and change
// notifications to the tree engine. PDDocGetNameTree finds a tree under the catalog's Names and
// PDDocCreateNameTree makes it when needed; the handle then goes to the get, put, remove and
// enumerate functions. Separately, PDModelGetThreadState lends a record per thread, which the
// registered thread module frees.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

void PDModelThreadStop(ASThreadContext* context) {
  ASFree(context->pdModel);
  // Cleared so that a later PDModelGetThreadState on this context makes a new record instead of
  // returning freed memory.
  context->pdModel = nullptr;
}

const ASThreadModule kPDModelThreadModule = {"pdmodel", 0, nullptr, 90, PDModelThreadStop};
AS_REGISTER_THREAD_MODULE(kPDModelThreadModule);

PDTreeKey BytesKey(const char* key, ASInt32 length) {
  // A length of 0 is accepted as an empty key, but a null pointer is refused even then.
  if (!key || length < 0) ASRaise(kASErrBadParm);
  PDTreeKey k;
  k.bytes = key;
  k.length = length;
  return k;
}

CosObj Catalog(PDDoc doc) {
  PDDocValidate(doc);
  // The root kept in the document is preferred, with the Cos document's own root as fallback. That
  // one may not be a dictionary either, so callers test the type.
  return CosObjGetType(doc->root) == CosDict ? doc->root : CosDocGetRoot(doc->cosDoc);
}

}  // namespace

PDModelThreadState* PDModelGetThreadState() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) ASRaise(kASErrBadParm);
  // Made on a thread's first call and zero-filled, so every field starts at zero. If the
  // allocation raises, the pointer stays null and the next call tries again.
  if (!context->pdModel)
    context->pdModel =
        static_cast<PDModelThreadState*>(ASCallocOrRaise(1, sizeof(PDModelThreadState)));
  return context->pdModel;
}

PDNameTree PDNameTreeNew(PDDoc doc) { return CosNewDict(PDDocGetCosDoc(doc), 1); }
ASBool PDNameTreeIsValid(PDNameTree tree) { return CosObjGetType(tree) == CosDict; }
ASBool PDNameTreeEqual(PDNameTree a, PDNameTree b) { return a == b; }

ASBool PDNameTreeGet(PDNameTree tree, const char* key, ASInt32 length, CosObj* value) {
  return PDTreeGetKey(tree, BytesKey(key, length), value);
}

void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value) {
  PDTreePut(tree, key, value, kPDTreeReplace);
  // Sent only when the put did not raise. A raise from the notification itself reaches the caller,
  // with the entry already stored.
  Notify_NameTreeDidPut(tree, key, value);
}

void PDNameTreeRemove(PDNameTree tree, const char* key, ASInt32 length) {
  // The key is checked before the first notification, so a bad key raises without announcing a
  // removal.
  const PDTreeKey k = BytesKey(key, length);
  Notify_NameTreeWillRemoveKey(tree, key, length);
  CosObj removed;
  // Removing an absent key is no error. The will-remove notification has gone out by then, but the
  // did-remove one follows only when an entry was really taken out.
  if (PDTreeRemoveKey(tree, k, kPDTreeRemoveIfPresent, &removed))
    Notify_NameTreeDidRemoveEntry(tree, removed);
}

void PDNameTreeEnum(PDNameTree tree, PDTreeEnumProc proc, void* clientData) {
  PDTreeEnum(tree, proc, clientData);
}

void PDNameTreeNotifyDidPut(PDNameTree tree, CosObj key, CosObj value) {
  // Here a raise from the notification is swallowed, whereas PDNameTreePut lets it through.
  ASCatchToCode([&] { Notify_NameTreeDidPut(tree, key, value); });
}

void PDNameTreeNotifyEntryRemoved(PDNameTree tree, CosObj key) {
  ASCatchToCode([&] { Notify_NameTreeDidRemoveEntry(tree, key); });
}

PDNameTree PDDocGetNameTree(PDDoc doc, ASAtom name) {
  CosObj catalog = Catalog(doc);
  if (CosObjGetType(catalog) != CosDict) return CosNewNull();
  CosObj names = CosDictGet(catalog, Atom("Names"));
  if (CosObjGetType(names) != CosDict) return CosNewNull();
  // The entry is returned without a type check, so it may be null or no dictionary;
  // PDNameTreeIsValid tells.
  return CosDictGet(names, name);
}

PDNameTree PDDocCreateNameTree(PDDoc doc, ASAtom name) {
  CosObj catalog = Catalog(doc);
  if (CosObjGetType(catalog) != CosDict) ASRaise(kPDErrBadRoot);
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  CosObj names = CosDictGet(catalog, Atom("Names"));
  // An existing dictionary is reused; a missing entry, or one of another type, is replaced by a
  // new indirect dictionary. The tree below follows the same rule, so a second call with the same
  // name finds the first call's tree.
  if (CosObjGetType(names) != CosDict) {
    names = CosNewDict(cosDoc, 1);
    CosDictPut(catalog, Atom("Names"), names);
  }
  CosObj tree = CosDictGet(names, name);
  if (CosObjGetType(tree) != CosDict) {
    tree = CosNewDict(cosDoc, 1);
    CosDictPut(names, name, tree);
  }
  return tree;
}

void PDDocRemoveNameTree(PDDoc doc, ASAtom name) {
  CosObj catalog = Catalog(doc);
  if (CosObjGetType(catalog) != CosDict) return;
  CosObj names = CosDictGet(catalog, Atom("Names"));
  // Only the named entry goes; the Names dictionary stays, even if that leaves it empty.
  if (CosObjGetType(names) == CosDict && CosDictKnown(names, name)) CosDictRemove(names, name);
}
