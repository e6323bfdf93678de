// Logical structure on insertion is not built yet: the copies keep no structure references, so
// that keys of the source's parent tree cannot point into the target's.
#include "document/pd_insert_pages_private.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

}  // namespace

void PDInsertCopyStructure(InsertPagesContext* context, PDDoc) {
  PDDoc target = context->target;
  for (ASInt32 i = 0; i < context->count; ++i) {
    const CosObj page = PDDocGetPageObjByNum(target, context->insertAfter + 1 + i);
    CosDictRemove(page, Key("StructParents"));
    const CosObj annots = CosDictGet(page, Key("Annots"));
    if (CosObjGetType(annots) != CosArray) continue;
    for (ASInt32 j = 0; j < CosArrayLength(annots); ++j) {
      const CosObj annot = CosArrayGet(annots, j);
      if (CosObjGetType(annot) == CosDict) CosDictRemove(annot, Key("StructParent"));
    }
  }
}
