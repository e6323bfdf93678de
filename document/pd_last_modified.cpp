#include "document/pd_last_modified.h"

#include <cstring>

#include "document/date/pd_date.h"
#include "support/core/as_dates.h"

void CosDictSetLastModified(CosObj dict) {
  const CosType kind = CosObjGetType(dict);
  if (kind != CosDict && kind != CosStream) return;
  ASTimeRec now{};
  ASGetLocalTimeRec(&now);
  char text[100] = {};
  PDDate_Format(&now, text, sizeof text);
  const CosDoc doc = CosObjGetDoc(dict);
  // A date stamp is bookkeeping, not a change the user has to save.
  const ASBool dirty = CosDocIsDirty(doc);
  CosDictPut(dict, ASAtomFromString("LastModified"),
             CosNewString(doc, 0, text, static_cast<ASInt32>(std::strlen(text))));
  CosDocSetDirty(doc, dirty);
}
