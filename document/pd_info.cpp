// Reading an entry of the Info dictionary, with the two-digit-year repair of creation dates and
// the metadata side's precedence.
#include <cstring>

#include "document/date/pd_date.h"
#include "document/pd_catalog.h"
#include "document/pd_utils.h"

ASInt32 PDDocGetInfo(PDDoc doc, const char* key, char* buffer, ASInt32 size) {
  PDDocValidate(doc);
  if (!key) ASRaise(kASErrBadParm);
  PDDocReadAheadInfoDict(doc);
  if (!buffer || size < 0) size = 0;
  CosObj info = CosDocGetInfoDict(doc->cosDoc);
  ASInt32 length = 0;
  ASBool hasValue = 0;
  if (CosObjGetType(info) == CosDict) {
    hasValue = CosObjGetType(CosDictGetByString(info, key)) == CosString;
    length = PDDictGetStringKey(info, key, size > 0 ? buffer : nullptr, size);
  }
  // Only a buffer that holds the whole date can be repaired.
  if (length == 17 && buffer && size > 17 && std::strcmp(key, "CreationDate") == 0 &&
      PDDateRepairTwoDigitYear(buffer))
    length = static_cast<ASInt32>(std::strlen(buffer));
  const ASInt32 fromXMP = PDDocGetInfoFromXMP(doc, key, hasValue, buffer, size);
  if (fromXMP <= 0) return length;
  return buffer && size > 0 && fromXMP > size - 1 ? size - 1 : fromXMP;
}
