// What the security layer asks of the object layer around a change of key: every loaded object
// marked for writing again, the marks cleared after a save, the cross-reference stream filter and
// the saver's default crypt settings.
#include "cos/cos_crypt.h"
#include "cos/cos_private.h"
#include "cos/cos_savers.h"

void CosDocMarkAllObjectsChanged(CosDoc doc) {
  if (!doc) ASRaise(kASErrBadParm);
  for (ASUns32 i = 0; i < doc->indirectCount; ++i) {
    IndirectMaster* master = CosDocIndirectMaster(doc, i);
    if (master->state == kCosMasterUninit || master->state == kCosMasterFree) continue;
    // Objects inside object streams are written with their stream; a record of no known kind
    // is the layer's own.
    if (master->IsCompressed() || (master->kindByte & kCosKindMask) == kCosKindAny) continue;
    master->MarkModified();
  }
}

void CosDocClearObjectMarks(CosDoc doc) {
  if (!doc) ASRaise(kASErrBadParm);
  CosDocClearModifiedMarks(doc);
}

void CosSetXRefStreamFilter(CosObj stream, ASInt32 columns) {
  CosXRefStmSetFlateParams(CosStreamDict(stream), columns);
}

void CosCryptDefaultSettings(CosCryptSettings* out) {
  static const CosCryptSettings kDefaults{2, 0, 0, 0};
  if (!out) ASRaise(kASErrBadParm);
  *out = kDefaults;
}
