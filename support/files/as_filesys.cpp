// Path-level operations over any file system's procedure table.
#include <cstring>
#include <vector>

#include "support/core/as_memory.h"
#include "support/files/as_files_private.h"

namespace {

ASFileSys Fs(ASFileSys fs) { return ASFileSysOrDefault(fs); }

// The item-properties record arguments: size 1..sizeof, zeroed up to its size, type unknown.
bool PrepareProps(ASFileSysItemPropsRec* props) {
  // A null record is accepted for folder enumeration without properties; ASFileSysGetItemProps,
  // which needs one, tests for null itself.
  if (!props) return true;
  // Kept aside because the memset below clears the size member too.
  ASUns32 size = props->size;
  if (size < 1 || size > sizeof(ASFileSysItemPropsRec)) return false;
  std::memset(props, 0, size);
  props->size = size;
  // Written only if the caller's size covers the whole member; otherwise the store would land
  // beyond the record the caller promised.
  if (size >= offsetof(ASFileSysItemPropsRec, type) + sizeof(ASInt16)) {
    props->type = kASFileSysUnknown;
  }
  return true;
}

// Copies a text's host form (UTF-8 on this host) into a heap string; null for an empty text.
char* HeapStringFromText(ASText text) {
  // An empty text gives null and not "", so a caller that needs a string must supply the empty
  // one, as ASFileSysPathFromDIPathText does.
  if (ASTextIsEmpty(text)) return nullptr;
  char* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
  return utf8;
}

}  // namespace

ASAtom ASFileSysGetName(ASFileSys fs) {
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, getFileSysName)();
}

ASPathName ASFileSysCreatePathName(ASFileSys fs, ASAtom specType, const void* data,
                                   const void* relative) {
  fs = Fs(fs);
  if (!data) ASRaise(kASErrBadParm);
  return AS_FS_REQUIRE(fs, createPathName)(specType, data, relative);
}

ASPathName ASFileSysCopyPathName(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, copyPathName)(path);
}

void ASFileSysReleasePathName(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  AS_FS_REQUIRE(fs, disposePathName)(path);
}

ASPathName ASFileSysGetTempPathName(ASFileSys fs, ASPathName near) {
  fs = Fs(fs);
  auto entry = AS_FS_REQUIRE(fs, getTempPathName);
  // A null near becomes the thread's temporary folder. If none is set either, the entry receives
  // null.
  if (!near) near = ASFilesThread().tempFolder;
  return entry(near);
}

ASErrorCode ASFileSysRemoveFile(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, remove)(path);
}

ASErrorCode ASFileSysFlushVolume(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, flushVolume);
  return entry ? entry(path) : 0;
}

ASUns32 ASFileSysGetStorageFreeSpace(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, getStorageFreeSpace)(path);
}

ASErrorCode ASFileSysGetNameFromPath(ASFileSys fs, ASPathName path, char* buf, ASUns32 size) {
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, getName)(path, buf, size);
}

ASErrorCode ASFileSysGetNameFromPathAsText(ASFileSys fs, ASPathName path, ASText text) {
  if (!text) return kASErrBadParm;
  fs = Fs(fs);
  // The text entry is preferred; the byte-buffer entry is the fallback.
  if (auto entry = AS_FS_ENTRY(fs, getNameAsText)) return entry(path, text);
  auto getName = AS_FS_ENTRY(fs, getName);
  if (!getName) return kASErrNotImplemented;
  std::vector<char> buf(4096, 0);
  ASErrorCode result = getName(path, buf.data(), static_cast<ASUns32>(buf.size()));
  // Ends the string even if the entry filled the whole buffer, so at most 4095 bytes of a name are
  // used.
  buf.back() = 0;
  // The text is set even when getName failed; the zeroed buffer makes it empty if nothing was
  // written. The catch lets getName's own error take precedence over one from setting the text.
  ASErrorCode setError = ASCatchToCode([&] { ASTextSetUnicode(text, buf.data(), kUTF8); });
  return result ? result : setError;
}

ASErrorCode ASFileSysGetDisplayNameAsText(ASFileSys fs, ASPathName path, ASText text) {
  if (!text) return kASErrBadParm;
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, getDisplayNameAsText)) return entry(path, text);
  return ASFileSysGetNameFromPathAsText(fs, path, text);
}

char* ASFileSysDIPathFromPath(ASFileSys fs, ASPathName path, ASPathName relative) {
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, diPathFromPath)) return entry(path, relative);
  auto textEntry = AS_FS_ENTRY(fs, diPathTextFromPath);
  if (!textEntry) return nullptr;
  ASText text = ASTextNew();
  char* result = nullptr;
  // Anything raised is held as a code until the temporary text has been destroyed, then raised
  // again. An error code returned by the entry is not raised; it leaves the result null.
  ASErrorCode e = ASCatchToCode([&] {
    if (textEntry(path, relative, text) == 0) result = HeapStringFromText(text);
  });
  ASTextDestroy(text);
  if (e) ASRaise(e);
  return result;
}

ASPathName ASFileSysPathFromDIPath(ASFileSys fs, const char* diPath, ASPathName relative) {
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, pathFromDIPath)) return entry(diPath, relative);
  auto textEntry = AS_FS_ENTRY(fs, pathFromDIPathText);
  // Null is turned away only on this fallback route, which has to build a text from it; the direct
  // entry above gets the pointer as it came.
  if (!textEntry || !diPath) return nullptr;
  ASText text = ASTextFromUnicode(diPath, kUTF8);
  ASPathName result = nullptr;
  ASErrorCode e = ASCatchToCode([&] { result = textEntry(text, relative); });
  ASTextDestroy(text);
  if (e) ASRaise(e);
  return result;
}

ASErrorCode ASFileSysDIPathTextFromPath(ASFileSys fs, ASPathName path, ASPathName relative,
                                        ASText text) {
  if (!text) return kASErrBadParm;
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, diPathTextFromPath)) return entry(path, relative, text);
  char* s = nullptr;
  if (auto entry = AS_FS_ENTRY(fs, diPathFromPath)) s = entry(path, relative);
  if (!s) {
    // The text is emptied so that the caller does not mistake its earlier contents for this path.
    ASTextMakeEmpty(text);
    return kASErrFileGeneral;
  }
  ASErrorCode e = ASCatchToCode([&] { ASTextSetUnicode(text, s, kUTF8); });
  ASFree(s);
  return e;
}

ASPathName ASFileSysPathFromDIPathText(ASFileSys fs, ASText diPath, ASPathName relative) {
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, pathFromDIPathText)) return entry(diPath, relative);
  auto entry = AS_FS_ENTRY(fs, pathFromDIPath);
  if (!entry || !diPath) return nullptr;
  char* s = HeapStringFromText(diPath);
  ASPathName result = nullptr;
  // An empty diPath has a null heap string, so the entry is given "" instead.
  ASErrorCode e = ASCatchToCode([&] { result = entry(s ? s : "", relative); });
  ASFree(s);
  if (e) ASRaise(e);
  return result;
}

char* ASFileSysDisplayStringFromPath(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, displayStringFromPath);
  return entry ? entry(path) : nullptr;
}

ASErrorCode ASFileSysDisplayTextFromPath(ASFileSys fs, ASPathName path, ASText text) {
  if (!text) return kASErrBadParm;
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, displayTextFromPath)) return entry(path, text);
  auto entry = AS_FS_ENTRY(fs, displayStringFromPath);
  if (!entry) return kASErrNotImplemented;
  char* s = entry(path);
  // A null string from an existing entry gives the general error, which keeps it apart from the
  // missing entry reported above.
  if (!s) return kASErrGeneral;
  ASErrorCode e = ASCatchToCode([&] { ASTextSetUnicode(text, s, kUTF8); });
  ASFree(s);
  return e;
}

char* ASFileSysURLFromPath(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, urlFromPath);
  return entry ? entry(path) : nullptr;
}

ASPathName ASFileSysGetParent(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, getParent);
  return entry ? entry(path) : nullptr;
}

ASErrorCode ASFileSysGetItemProps(ASFileSys fs, ASPathName path, ASFileSysItemPropsRec* props) {
  // Null needs its own test because PrepareProps lets it pass.
  if (!props || !PrepareProps(props)) return kASErrBadParm;
  fs = Fs(fs);
  return AS_FS_REQUIRE(fs, getItemProps)(path, props);
}

ASFolderIterator ASFileSysFirstFolderItem(ASFileSys fs, ASPathName folder,
                                          ASFileSysItemPropsRec* props, ASPathName* item) {
  if (!PrepareProps(props)) ASRaise(kASErrBadParm);
  // Cleared before the entry is looked up, so the caller finds null here even if the file system
  // cannot enumerate.
  if (item) *item = nullptr;
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, firstFolderItem);
  return entry ? entry(folder, props, item) : nullptr;
}

ASBool ASFileSysNextFolderItem(ASFileSys fs, ASFolderIterator it, ASFileSysItemPropsRec* props,
                               ASPathName* item) {
  // Prepared afresh at every step, so nothing from the previous item remains and type is -1 again.
  if (!PrepareProps(props)) ASRaise(kASErrBadParm);
  if (item) *item = nullptr;
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, nextFolderItem);
  return entry ? entry(it, props, item) : 0;
}

void ASFileSysDestroyFolderIterator(ASFileSys fs, ASFolderIterator it) {
  fs = Fs(fs);
  AS_FS_REQUIRE(fs, destroyFolderIterator)(it);
}

ASErrorCode ASFileSysCreateFolder(ASFileSys fs, ASPathName path, ASBool recursive) {
  fs = Fs(fs);
  // Looked up before anything else, so a file system that cannot create folders returns here
  // before any parent is touched.
  auto create = AS_FS_ENTRY(fs, createFolder);
  if (!create) return kASErrNotImplemented;
  ASFileSysItemPropsRec props{};
  props.size = sizeof props;
  ASErrorCode e = ASFileSysGetItemProps(fs, path, &props);
  if (e) return e;
  // Only an existing folder ends the work early; if a file has the name, the call goes on and the
  // file system's createFolder decides.
  if (props.isThere && props.type == kASFileSysFolder) return 0;
  if (recursive) {
    // A null parent ends the climb. For a/b/c where only a exists, the call for c finds b missing
    // and calls itself for b; that call finds a in place and creates b, and then c is created.
    if (ASPathName parent = ASFileSysGetParent(fs, path)) {
      ASFileSysItemPropsRec pp{};
      pp.size = sizeof pp;
      e = ASFileSysGetItemProps(fs, parent, &pp);
      if (!e) {
        if (!pp.isThere) {
          e = ASFileSysCreateFolder(fs, parent, recursive);
        } else if (pp.type != kASFileSysFolder) {
          e = kASErrFileNotFound;
        }
      }
      // Released before the error is tested, so the parent path is given back on the failing route
      // as well.
      ASFileSysReleasePathName(fs, parent);
      if (e) return e;
    }
  }
  return create(path);
}

ASErrorCode ASFileSysRemoveFolder(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, removeFolder);
  return entry ? entry(path) : kASErrNotImplemented;
}

void ASFileSysSetTypeCodes(ASFileSys fs, ASPathName path, ASUns32 creator, ASUns32 type) {
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, setTypeCodes)) entry(path, creator, type);
}

void ASFileSysGetTypeCodes(ASFileSys fs, ASPathName path, ASUns32* creator, ASUns32* type) {
  fs = Fs(fs);
  if (auto entry = AS_FS_ENTRY(fs, getTypeCodes)) return entry(path, creator, type);
  // Without the entry both codes read as 0, and either pointer may be null.
  if (creator) *creator = 0;
  if (type) *type = 0;
}

ASErrorCode ASFileSysAcquirePlatformPath(ASFileSys fs, ASPathName path, ASAtom type,
                                         ASPlatformPath* out) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, acquirePlatformPath);
  return entry ? entry(path, type, out) : kASErrNotImplemented;
}

void ASFileSysReleasePlatformPath(ASFileSys fs, ASPlatformPath platformPath) {
  fs = Fs(fs);
  AS_FS_REQUIRE(fs, releasePlatformPath)(platformPath);
}

ASFilePos64 ASFileSysGetPosLimit(ASFileSys fs) {
  fs = Fs(fs);
  auto entry = AS_FS_ENTRY(fs, getPosLimit);
  if (!entry) return 0x7FFFFFFF;
  ASFilePos64 limit = 0x7FFFFFFF;
  entry(&limit);
  return limit;
}

ASBool ASFileSysIsOpenFile(ASFileSys fs, ASPathName path) {
  fs = Fs(fs);
  auto same = AS_FS_ENTRY(fs, isSameFile);
  if (!same) return 0;
  for (ASFile f : ASFilesThread().openFiles) {
    // Both sides have null replaced by the default file system, so a file recorded with null still
    // matches. Files of other file systems are skipped because their handles and paths mean
    // nothing to this table.
    if (ASFileSysOrDefault(ASFileGetFileSys(f)) != fs) continue;
    ASMDFile handle = nullptr;
    ASFileGetHandle(f, &handle, nullptr);
    // A new copy for each file examined, released before the match is tested so that the early
    // return does not leak it.
    ASPathName own = ASFileCopyPathName(f);
    ASBool match = same(handle, own, path);
    ASFileSysReleasePathName(fs, own);
    if (match) return 1;
  }
  return 0;
}

ASPathName ASFileSysConvertPath(ASFileSys source, ASPathName path, ASFileSys target) {
  source = Fs(source);
  target = Fs(target);
  if (source == target) {
    ASPathName copy = ASFileSysCopyPathName(source, path);
    // Callers never see a null result: each route returns a path or raises.
    if (!copy) ASRaise(kASErrGeneral);
    return copy;
  }
  if (auto convert = AS_FS_ENTRY(source, convertPathToFileSys)) {
    // Null here means "not directly", and the contents are copied instead.
    if (ASPathName converted = convert(path, target)) return converted;
  }
  ASPathName dest = ASFileSysGetTempPathName(target, ASFilesThread().tempFolder);
  if (!dest) ASRaise(kASErrFileGeneral);
  ASFile in = nullptr;
  ASFile out = nullptr;
  ASErrorCode e = ASFileSysOpenFile(source, path, kASFileModeRead | kASFileModeSequential, &in);
  if (!e) e = ASFileSysOpenFile(target, dest, kASFileModeWrite | kASFileModeCreate, &out);
  if (!e) {
    // Raised errors are caught as a code so that both files can be closed and the temporary path
    // released before the error goes on to the caller.
    e = ASCatchToCode([&] {
      std::vector<char> block(4096);
      for (;;) {
        ASInt32 got = ASFileRead(in, block.data(), static_cast<ASInt32>(block.size()));
        // A count below 1 ends the copy. A 10000-byte file arrives as 4096, 4096 and 1808 bytes,
        // then 0.
        if (got < 1) break;
        if (ASFileWrite(out, block.data(), got) != got) ASRaise(kASErrFileWrite);
      }
    });
  }
  // Closed on success and failure alike, and it is null if the source could not be opened.
  if (in) ASFileClose(in);
  if (e) {
    if (out) {
      // Once open, the target holds at most a partial copy and is closed and deleted together. If
      // it never opened, the file is removed by path and the result ignored, because there may be
      // nothing there.
      ASFileCloseRemove(out);
    } else {
      ASFileSysRemoveFile(target, dest);
    }
    ASFileSysReleasePathName(target, dest);
    ASRaise(e);
  }
  ASFileClose(out);
  // The path, and the temporary file it names, pass to the caller.
  return dest;
}

ASFileSys ASGetTempFileSys() {
  ASFileSys fs = ASFilesThread().tempFileSys;
  return fs ? fs : ASGetDefaultFileSys();
}

void ASSetTempFileSys(ASFileSys fs) { ASFilesThread().tempFileSys = fs; }

ASBool ASSetTempFolder(ASFileSys fs, ASPathName folder) {
  ASFileThreadState& t = ASFilesThread();
  ASFileSys dflt = ASGetDefaultFileSys();
  // A null folder clears the setting and counts as success; fs is not used in this case.
  if (!folder) {
    if (t.tempFolder) ASFileSysReleasePathName(dflt, t.tempFolder);
    t.tempFolder = nullptr;
    return 1;
  }
  fs = Fs(fs);
  auto getTemp = AS_FS_ENTRY(fs, getTempPathName);
  if (!getTemp) return 0;
  // The folder is tried out first: a temporary file is created in it, opened for reading and
  // writing, and removed. If any of this fails, the result is 0 and the previous folder stays set.
  ASPathName probe = getTemp(folder);
  if (!probe) return 0;
  ASFile f = nullptr;
  ASErrorCode e =
      ASFileSysOpenFile(fs, probe, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &f);
  if (!e) e = ASFileCloseRemove(f);
  ASFileSysReleasePathName(fs, probe);
  if (e) return 0;
  // Copied before the old folder is released, so a failed copy keeps the old setting, and passing
  // the current folder handle in again works too.
  ASPathName copy = ASFileSysCopyPathName(fs, folder);
  if (!copy) return 0;
  if (t.tempFolder) ASFileSysReleasePathName(dflt, t.tempFolder);
  t.tempFolder = copy;
  return 1;
}

ASErrorCode ASFileSysDIPathFromPathToBuffer(ASFileSys fs, ASPathName path, char* buffer,
                                            ASInt32 size) {
  fs = Fs(fs);
  // This case is raised while the others are returned, so it is tested before the buffer
  // arguments; a bad buffer with such a file system raises too.
  if (!AS_FS_ENTRY(fs, diPathFromPath) && !AS_FS_ENTRY(fs, diPathTextFromPath))
    ASRaise(kASErrNotImplemented);
  if (!buffer || size <= 0) return kASErrBadParm;
  char* diPath = ASFileSysDIPathFromPath(fs, path, nullptr);
  if (!diPath) return kASErrGeneral;
  const size_t length = std::strlen(diPath);
  // Strictly less, to leave room for the closing zero: a path of 7 bytes needs a size of 8. When
  // it does not fit, the buffer is left untouched rather than cut short.
  const ASErrorCode result = length < static_cast<size_t>(size) ? 0 : kASErrTooBig;
  if (result == 0) std::memcpy(buffer, diPath, length + 1);
  ASFree(diPath);
  return result;
}
