// Path names stored as cabinet values: a live bundle plus the portable "FS", "DI" and "DIText".
#include "support/cabinets/cab_private.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"

namespace {

// Keeps a path name in a cabinet as a nested cabinet holding two forms of one path: a "Bundle"
// pointer to the live path, and portable entries beside it. Storing writes the bundle and what
// portable entries the file system can supply. Looking up tries the bundle first, then rebuilds
// the path from "FS" with "DIText" or "DI" and stores a new bundle for later lookups. The text
// form of a cabinet leaves pointers out, so a cabinet read back from text takes the rebuilding
// route. The bundle owns its path, and lookups normally hand out copies.
constexpr const char* kBundleType = "PathNameBundle";

struct PathBundle {
  ASFileSys fileSys;
  ASPathName path;
};

void DestroyBundle(void* data) {
  auto* bundle = static_cast<PathBundle*>(data);
  if (!bundle) return;
  // An unregistered file system may be gone; its path cannot be released safely.
  if (bundle->path && ASFileSysIsRegistered(bundle->fileSys)) {
    ASFileSysReleasePathName(bundle->fileSys, bundle->path);
  }
  ASFree(bundle);
}

ASFileSys Resolve(ASFileSys fileSys) { return fileSys ? fileSys : ASGetDefaultFileSys(); }

void PutBundle(ASCab cab, ASFileSys fileSys, ASPathName path) {
  auto* bundle = static_cast<PathBundle*>(ASMallocOrRaise(sizeof(PathBundle)));
  *bundle = PathBundle{fileSys, path};
  try {
    ASCab_PutPointer(cab, "Bundle", kBundleType, bundle, DestroyBundle);
  } catch (...) {
    // Only the bundle's memory is freed here; after a failed store the path still belongs to the
    // caller.
    ASFree(bundle);
    throw;
  }
}

void GetPath(ASCab cab, const char* key, ASFileSys* fileSysOut, ASPathName* pathOut) {
  if (fileSysOut) *fileSysOut = nullptr;
  if (pathOut) *pathOut = nullptr;
  ASCab value = ASCab_GetCab(cab, key);
  if (!value) return;
  auto* bundle = static_cast<PathBundle*>(ASCab_GetPointer(value, "Bundle", kBundleType));
  if (bundle && ASFileSysIsRegistered(bundle->fileSys)) {
    if (fileSysOut) *fileSysOut = bundle->fileSys;
    if (pathOut) *pathOut = ASFileSysCopyPathName(bundle->fileSys, bundle->path);
    return;
  }
  const ASAtom name = ASCab_GetAtom(value, "FS", ASAtomNull);
  if (name == ASAtomNull) return;
  ASFileSys fileSys = ASFileSysFromName(name);
  if (!fileSys) return;
  // Set before the path is rebuilt, so a caller can receive a file system together with a null
  // path.
  if (fileSysOut) *fileSysOut = fileSys;
  const char* di = ASCab_GetString(value, "DI");
  ASText diText = ASCab_GetText(value, "DIText");
  if (!di && !diText) return;
  ASPathName path = diText ? ASFileSysPathFromDIPathText(fileSys, diText, nullptr)
                           : ASFileSysPathFromDIPath(fileSys, di, nullptr);
  if (!path) return;
  auto* fresh = static_cast<PathBundle*>(ASMalloc(sizeof(PathBundle)));
  // Without memory for a bundle the lookup still succeeds: the rebuilt path goes straight to the
  // caller, or is released when no output was asked for.
  if (!fresh) {
    if (pathOut) {
      *pathOut = path;
    } else {
      ASFileSysReleasePathName(fileSys, path);
    }
    return;
  }
  *fresh = PathBundle{fileSys, path};
  try {
    ASCab_PutPointer(value, "Bundle", kBundleType, fresh, DestroyBundle);
  } catch (...) {
    ASFree(fresh);
    ASFileSysReleasePathName(fileSys, path);
    throw;
  }
  if (pathOut) *pathOut = ASFileSysCopyPathName(fileSys, path);
}

}  // namespace

void ASCab_PutPathName(ASCab cab, const char* key, ASFileSys fileSys, ASPathName path) {
  if (!cab) ASRaise(kASErrBadParm);
  if (!path) {
    ASCabCheckKey(key);
    if (key) ASCab_RemoveKey(cab, key);
    return;
  }
  fileSys = Resolve(fileSys);
  ASCab value = ASCab_New();
  char* di = nullptr;
  ASText diText = nullptr;
  try {
    PutBundle(value, fileSys, path);
    ASCab_PutAtom(value, "FS", ASFileSysGetName(fileSys));
    di = ASFileSysDIPathFromPath(fileSys, path, nullptr);
    if (di) {
      ASCab_PutString(value, "DI", di);
      // The cabinet owns the string now; clearing the pointer keeps the handler below from freeing
      // it a second time.
      di = nullptr;
    }
    diText = ASTextNew();
    if (ASFileSysDIPathTextFromPath(fileSys, path, nullptr, diText) == 0) {
      ASCab_PutText(value, "DIText", diText);
    } else {
      ASTextDestroy(diText);
    }
    diText = nullptr;
    ASCab_PutCab(cab, key, value);
  } catch (...) {
    ASFree(di);
    if (diText) ASTextDestroy(diText);
    // The bundle owns the path once stored; before that the caller's path stays untouched.
    if (!value->owner) ASCatchToCode([&] { ASCab_Destroy(value); });
    throw;
  }
}

void ASCab_GetPathName(ASCab cab, const char* key, ASFileSys* fileSysOut, ASPathName* pathOut) {
  if (!cab || !key) ASRaise(kASErrBadParm);
  GetPath(cab, key, fileSysOut, pathOut);
}

void ASCab_DetachPathName(ASCab cab, const char* key, ASFileSys* fileSysOut, ASPathName* pathOut) {
  if (!cab || !key) ASRaise(kASErrBadParm);
  // The path is copied out before the key is removed, since removal can destroy the bundle and the
  // path in it.
  GetPath(cab, key, fileSysOut, pathOut);
  ASCab_RemoveKey(cab, key);
}
