/*
 * Puts a name into a form's PieceInfo as private data, building the nested dictionaries where they
 * are missing and dating both the entry and the form.
 */
#include "optional-content/pd_artwork_mark.h"

#include "document/pd_last_modified.h"

namespace {

// The dictionary under the key, made direct when missing or not a dictionary.
CosObj DictEntry(CosObj holder, ASAtom key) {
  CosObj dict = CosDictGet(holder, key);
  if (CosObjGetType(dict) != CosDict) {
    dict = CosNewDict(CosObjGetDoc(holder), 0);
    CosDictPut(holder, key, dict);
  }
  return dict;
}

}  // namespace

void PDFormWriteArtworkMark(CosObj form, const char* markName) {
  const CosDoc doc = CosObjGetDoc(form);
  // Read before the first write, because the puts below can set the flag; the last statement puts
  // this value back.
  const ASBool dirty = CosDocIsDirty(doc);
  const CosObj pieceInfo = DictEntry(form, ASAtomFromString("PieceInfo"));
  const CosObj entry = DictEntry(pieceInfo, ASAtomFromString("MRVA_CompoundType"));
  CosDictPut(entry, ASAtomFromString("Private"), CosNewName(doc, 0, ASAtomFromString(markName)));
  CosDictSetLastModified(entry);
  CosDictSetLastModified(form);
  CosDocSetDirty(doc, dirty);
}
