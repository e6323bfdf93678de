// Publishes the file layer's entries of the "LarkSupport" table and lets the
// file-system registry name tables and find the built-in one.
#include "support/core/as_functable.h"
#include "support/files/as_files_private.h"

namespace {

// A table's name atom without raising: no atom when it has no name entry.
ASAtom NameOf(ASFileSysProcs* fs) {
  // The null test must come first because AS_FS_ENTRY reads the size word through fs. The registry
  // can therefore ask about a table that has no name entry, where ASFileSysGetName would raise.
  auto entry = fs ? AS_FS_ENTRY(fs, getFileSysName) : nullptr;
  return entry ? entry() : ASAtomNull;
}

ASFileSysProcs* BuiltIn() { return ASGetDefaultFileSys(); }

// Filled by position, so the order must match the members of ASFileSysRegistryHooks. Static
// storage keeps the address handed to the registry valid while the program runs.
const ASFileSysRegistryHooks kHooks = {NameOf, BuiltIn};

struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

// Deduces each function's own type, so functions of different signatures fit into one array. The
// signature is lost in the conversion: whoever fetches a selector must call it with the right one,
// and changing a listed function's parameters changes what its selector means.
template <class Fn>
Entry E(ASUns32 selector, Fn* fn) {
  return {selector, ASFuncTableProcOf(fn)};
}

bool Publish() {
  // The selector identifies an entry, not its place in this list, and the numbers have gaps, as
  // from 38 to 47. Selectors 30 to 33 are the 32-bit position and end-of-file calls, and 114 to
  // 117 their 64-bit counterparts, so the two groups must not be exchanged.
  const Entry entries[] = {
      E(20, &ASFileSysDOSFullPath),
      E(21, &ASGetDefaultFileSys),
      E(22, &ASFileSysDIPathFromPath),
      E(23, &ASFileSysPathFromDIPath),
      E(24, &ASFileSysCopyPathName),
      E(25, &ASFileSysReleasePathName),
      E(26, &ASFileSysOpenFile),
      E(27, &ASFileSysRemoveFile),
      E(28, &ASFileReopen),
      E(29, &ASFileClose),
      E(30, &ASFileSetPos),
      E(31, &ASFileGetPos),
      E(32, &ASFileSetEOF32),
      E(33, &ASFileGetEOF32),
      E(34, &ASFileRead),
      E(35, &ASFileWrite),
      E(36, &ASFileFlush),
      E(37, &ASFileCopyPathName),
      E(38, &ASFileGetFileSys),
      E(47, &ASFileRangeArrived),
      E(50, &ASFileFromHandle),
      E(51, &ASFileGetHandle),
      E(52, &ASFileSysCreatePathName),
      E(53, &ASFileSysConvertPath),
      E(54, &ASFileSetMode),
      E(58, &ASFileSysGetItemProps),
      E(59, &ASFileSysFirstFolderItem),
      E(60, &ASFileSysNextFolderItem),
      E(61, &ASFileSysDestroyFolderIterator),
      E(62, &ASFileSysGetParent),
      E(63, &ASFileIsSamePath),
      E(64, &ASFileSysGetNameFromPath),
      E(65, &ASFileSysGetTempPathName),
      E(66, &ASFileSysGetStorageFreeSpace),
      E(67, &ASFileSysFlushVolume),
      E(68, &ASFileRequestRanges),
      E(69, &ASFileClearRangeRequests),
      E(70, &ASFileSysURLFromPath),
      E(71, &ASFileGetURL),
      E(72, &ASFileSysCreateFolder),
      E(73, &ASFileSysRemoveFolder),
      E(74, &ASFileGetMode),
      E(75, &ASFileSysDisplayStringFromPath),
      E(77, &ASFileSysSetTypeCodes),
      E(78, &ASFileSysGetTypeCodes),
      E(80, &ASFileHardFlush),
      E(90, &ASFileSysAcquirePlatformPath),
      E(91, &ASFileSysReleasePlatformPath),
      E(98, &ASFileSysGetNameFromPathAsText),
      E(99, &ASFileSysDisplayTextFromPath),
      E(101, &ASFileHasPendingRequests),
      E(102, &ASFileCanSetEOF),
      E(105, &ASFileSysDIPathTextFromPath),
      E(106, &ASFileSysPathFromDIPathText),
      E(107, &ASGetTempFileSys),
      E(108, &ASSetTempFileSys),
      E(109, &ASGetRamFileSys),
      E(112, &ASFileSysOpenFile64),
      E(113, &ASFileSysGetPosLimit),
      E(114, &ASFileSetPos64),
      E(115, &ASFileGetPos64),
      E(116, &ASFileSetEOF),
      E(117, &ASFileGetEOF),
      E(118, &ASRamFileSysSetLimit),
      E(119, &ASFileSysGetDisplayNameAsText),
  };
  for (const Entry& e : entries) ASLarkSupportSetProc(e.selector, e.proc);
  ASFileSysSetRegistryHooks(&kHooks);
  // The value carries no result; it only gives the static in ASFilesPublishSupportEntries
  // something to be initialized from.
  return true;
}

}  // namespace

// Referenced from the thread module so that this object is always linked.
bool ASFilesPublishSupportEntries() {
  // A local static is initialized once, even with several threads arriving together. Whichever
  // call comes first, from static initialization or from a thread start, does the work.
  static const bool published = Publish();
  return published;
}
