// Info on page insertion into an empty document: the entries that describe the source document,
// and new creation and modification dates.
#include <cstring>
#include <vector>

#include "document/date/pd_date.h"
#include "document/pd_catalog.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_metadata.h"
#include "support/core/as_dates.h"

// Fills the Info entries of a target that started empty. Five descriptive entries are carried over
// from the source, if it has an Info dictionary, and both dates are then set to the present local
// time whatever the source held. PDDocInsertPages saves the old entries first, so that a failure
// can put them back.
void PDInsertCopyInfo(PDDoc target, PDDoc source) {
  CosDoc sourceCos = PDDocGetCosDoc(source);
  if (CosObjGetType(CosDocGetInfoDict(sourceCos)) == CosDict) {
    CosDoc cos = PDDocGetCosDoc(target);
    if (CosObjGetType(CosDocGetInfoDict(cos)) != CosDict)
      CosDocSetInfoDict(cos, CosNewDict(cos, 1));
    for (const char* key : {"Title", "Subject", "Author", "Creator", "Producer"}) {
      const ASInt32 length = PDDocGetInfo(source, key, nullptr, 0);
      // An entry that is absent or empty in the source leaves the target's own entry as it is.
      if (length <= 0) continue;
      std::vector<char> value(static_cast<size_t>(length) + 2);
      PDDocGetInfo(source, key, value.data(), length + 2);
      PDDocSetInfo(target, key, value.data(), length);
    }
  }
  ASTimeRec now{};
  ASGetLocalTimeRec(&now);
  char text[64] = {};
  PDDate_Format(&now, text, sizeof text);
  const ASInt32 length = static_cast<ASInt32>(std::strlen(text));
  PDDocSetInfo(target, "CreationDate", text, length);
  PDDocSetInfo(target, "ModDate", text, length);
}
