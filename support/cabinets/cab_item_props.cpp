// File-system item properties exchanged with cabinets, and the forwarded item operations.
#include <cstddef>
#include <cstring>

#include "document/date/pd_date.h"
#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Converts file-system item properties between the fixed record and a cabinet with eleven named
// keys, and forwards item operations to a file system. Writing goes through PutKey, which picks
// the record member by the key's index; reading builds a local record first and copies it out at
// the end. Dates travel as PDF date strings, and a missing key means the date is not known. The
// file-system calls fall back to the default file system when given null, and check that an
// optional entry exists before calling it.
constexpr ASInt32 kNoEntry = 9;
constexpr ASUns32 kPropsSize = sizeof(ASFileSysItemPropsRec);

// The order is fixed: PutKey switches on the index, and the loops count to 11. A new key needs a
// change in all of these places.
const char* const kKeys[] = {"isThere",      "type",        "isHidden", "isReadOnly",
                             "creationDate", "modDate",     "fileSize", "fileSizeHigh",
                             "folderSize",   "creatorCode", "typeCode"};

void PutDate(ASCab cab, const char* key, const ASTimeRec& date) {
  char text[64];
  PDDate_Format(&date, text, sizeof text);
  // The length includes the terminator, and the block is handed over to the cabinet, so it must
  // come from the ASMalloc family.
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(ASMallocOrRaise(n));
  std::memcpy(copy, text, n);
  ASCab_PutString(cab, key, copy);
}

// Stores the record's value of one of the eleven keys (dates only when present).
void PutKey(ASCab cab, int which, const ASFileSysItemPropsRec* r) {
  const char* key = kKeys[which];
  switch (which) {
    case 0:
      ASCab_PutBool(cab, key, r->isThere);
      break;
    case 1:
      ASCab_PutInt(cab, key, r->type);
      break;
    case 2:
      ASCab_PutBool(cab, key, r->isHidden);
      break;
    case 3:
      ASCab_PutBool(cab, key, r->isReadOnly);
      break;
    case 4:
      // A date that is not known leaves no key at all, which ReadDate later turns back into "not
      // known".
      if (r->creationDateKnown) PutDate(cab, key, r->creationDate);
      break;
    case 5:
      if (r->modDateKnown) PutDate(cab, key, r->modDate);
      break;
    case 6:
      ASCab_PutUns(cab, key, r->fileSize);
      break;
    case 7:
      ASCab_PutUns(cab, key, r->fileSizeHigh);
      break;
    case 8:
      ASCab_PutInt(cab, key, r->folderSize);
      break;
    case 9:
      ASCab_PutUns(cab, key, r->creatorCode);
      break;
    case 10:
      ASCab_PutUns(cab, key, r->typeCode);
      break;
    default:
      break;
  }
}

int KeyIndex(const char* name) {
  const std::size_t length = std::strlen(name);
  for (int i = 0; i < 11; ++i) {
    if (std::strlen(kKeys[i]) == length && std::memcmp(kKeys[i], name, length) == 0) return i;
  }
  return -1;
}

// The size word may be smaller than the full record, for a caller that has fewer members, but not
// zero or larger.
bool BadRecord(const ASFileSysItemPropsRec* props) {
  return !props || props->size == 0 || props->size > kPropsSize;
}

// False when the key holds something that is not a PDF date string.
bool ReadDate(ASCab cab, const char* key, ASBool* known, ASTimeRec* date) {
  *known = ASCab_KeyExists(cab, key);
  // A missing date is a success with known set to false; only a key that is there but does not
  // parse fails.
  if (!*known) return true;
  const char* text = ASCab_GetString(cab, key);
  return text && PDDate_Parse(text, date);
}

}  // namespace

ASErrorCode ASFileSysItemPropsToCab(ASCab cab, const ASFileSysItemPropsRec* props) {
  if (BadRecord(props) || !cab) return kASErrBadParm;
  // An empty cabinet asks for everything; one with keys acts as a list of the wanted properties.
  if (ASCabNumEntries(cab) == 0) {
    for (int i = 0; i < 11; ++i) PutKey(cab, i, props);
    return 0;
  }
  // Refresh: only the keys the cabinet already has, with the record's current values.
  return ASCatchToCode([&] {
    ASInt32* ids = nullptr;
    ASInt32 count = 0;
    // The ids are a snapshot, needed because the loop removes and adds keys as it goes.
    ASCabSortedIds(cab, &ids, &count);
    try {
      for (ASInt32 i = 0; i < count; ++i) {
        char name[kASCabMaxComponent];
        std::strncpy(name, ASCabKeyName(ids[i]), sizeof name - 1);
        name[sizeof name - 1] = '\0';
        // The key goes first and comes back only if PutKey stores it, so a date the record does
        // not know is dropped instead of staying stale.
        ASCab_RemoveKey(cab, name);
        const int which = KeyIndex(name);
        if (which >= 0) PutKey(cab, which, props);
      }
    } catch (...) {
      // The id array belongs to this function and must be freed on the error path as well as the
      // normal one.
      ASFree(ids);
      throw;
    }
    ASFree(ids);
  });
}

ASErrorCode ASFileSysItemPropsFromCab(ASFileSysItemPropsRec* props, ASCab cab) {
  if (BadRecord(props) || !cab) return kASErrBadParm;
  // Values are gathered in a local record, so a bad date returns an error with the caller's record
  // untouched.
  ASFileSysItemPropsRec r{};
  r.isThere = ASCab_GetBool(cab, "isThere", false);
  r.type = static_cast<ASInt16>(ASCab_GetInt(cab, "type", -1));
  r.isHidden = ASCab_GetBool(cab, "isHidden", false);
  r.isReadOnly = ASCab_GetBool(cab, "isReadOnly", false);
  if (!ReadDate(cab, "creationDate", &r.creationDateKnown, &r.creationDate) ||
      !ReadDate(cab, "modDate", &r.modDateKnown, &r.modDate)) {
    return kASErrBadParm;
  }
  r.fileSize = ASCab_GetUns(cab, "fileSize", 0);
  r.fileSizeHigh = ASCab_GetUns(cab, "fileSizeHigh", 0);
  r.folderSize = ASCab_GetInt(cab, "folderSize", 0);
  r.creatorCode = ASCab_GetUns(cab, "creatorCode", 0);
  r.typeCode = ASCab_GetUns(cab, "typeCode", 0);
  // Only the members within the caller's size word are written.
  const std::size_t size = props->size;
  // Copying starts after the size word, which keeps the caller's value. A size of the size word
  // plus 8 bytes gets exactly 8 bytes.
  std::memcpy(reinterpret_cast<char*>(props) + sizeof props->size,
              reinterpret_cast<const char*>(&r) + sizeof r.size, size - sizeof props->size);
  return 0;
}

ASErrorCode ASFileSysGetItemPropsAsCab(ASFileSys fileSys, ASPathName path, ASCab cab) {
  ASFileSys fs = fileSys ? fileSys : ASGetDefaultFileSys();
  // A file system with its own cabinet entry answers directly; the others go through the record.
  if (fs && ASFileSysHasEntry(fs, 47)) return fs->getItemPropsAsCabinet(path, cab);
  ASFileSysItemPropsRec props{};
  props.size = kPropsSize;
  const ASErrorCode result = ASFileSysGetItemProps(fs, path, &props);
  // Code 17 is let through like 0: the record, zeroed before the call, is still stored and the
  // result is 0.
  if (result != 0 && result != 17) return result;
  const ASErrorCode stored = ASFileSysItemPropsToCab(cab, &props);
  return stored ? stored : 0;
}

ASInt32 ASFileSysCanPerformItemOp(ASFileSys fileSys, ASPathName path, ASAtom operation) {
  ASFileSys fs = fileSys ? fileSys : ASGetDefaultFileSys();
  // The same code is returned when there is no file system at all, not even a default one.
  if (!fs || !ASFileSysHasEntry(fs, 48)) return kNoEntry;
  return fs->canPerformItemOp(path, operation);
}

ASInt32 ASFileSysPerformItemOp(ASFileSys fileSys, ASPathName path, ASAtom operation, ASCab arg) {
  ASFileSys fs = fileSys ? fileSys : ASGetDefaultFileSys();
  if (!fs || !ASFileSysHasEntry(fs, 49)) return kNoEntry;
  return fs->performItemOp(path, operation, arg);
}
