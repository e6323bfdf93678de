// File systems, path names, open files, byte-range lists and the range cache.
//
// A file system is a table of procedures (ASFileSysProcs); a path is an opaque
// handle that only the file system that made it can read.  "DOS" (the host's
// own files, the default) and "Ram" (whole files in memory) are built in.
// Every operation that takes a file system treats null as the default one.
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_dates.h"
#include "support/core/as_errors.h"
#include "support/core/as_types.h"
#include "support/text/as_text.h"

using ASCab = struct _t_ASCabinetRec*;

using ASPathName = struct _t_ASPathNameRec*;
// A file system's own handle on an open file.
using ASMDFile = struct _t_ASMDFileRec*;
using ASFile = struct _t_ASFileRec*;
using ASFolderIterator = struct _t_ASFolderIteratorRec*;
using ASPlatformPath = struct _t_ASPlatformPathRec*;
using ASFilePos64 = ASInt64;

// Named ahead of its definition because entry 30 of the table takes an ASFileSys, which is a
// pointer to the table itself.
struct ASFileSysProcs;
using ASFileSys = ASFileSysProcs*;

// One (offset, length) pair of a range request.
struct ASByteRange {
  // Offset and length are signed 32-bit, so a range cannot begin at or past 2 GiB, even in a file
  // opened through the 64-bit calls.
  ASInt32 offset;
  ASInt32 length;
};

// Filled by getItemProps and folder enumeration.  The caller sets size (1 to
// sizeof); only the members the size covers are written.
struct ASFileSysItemPropsRec {
  // Must hold a value before each call that fills the record. The wrappers zero that many bytes
  // and then put the size back, so one record can be reused from item to item without setting it
  // again; 0 or more than sizeof is refused.
  ASUns32 size;
  // A missing item is reported here, with a result of 0 from getItemProps. ASFileSysCreateFolder
  // depends on this: it reads an error code as a failure and stops, and only a clear isThere as
  // leave to create.
  ASBool isThere;
  // Preset to -1 before the file system's entry runs, provided the size covers this member, so an
  // entry that leaves it alone reports "unknown" and not "file", which is 0.
  ASInt16 type;  // 0 file, 1 folder, -1 unknown
  ASBool isHidden;
  ASBool isReadOnly;
  ASBool creationDateKnown;
  ASTimeRec creationDate;
  ASBool modDateKnown;
  ASTimeRec modDate;
  ASUns32 fileSize;
  ASUns32 fileSizeHigh;
  // The wrappers leave 0 here when they prepare the record; the -1 has to come from the file
  // system's own entry.
  ASInt32 folderSize;  // -1 when unknown
  ASUns32 creatorCode;
  ASUns32 typeCode;
};
// The underlying type is fixed to match the type member of ASFileSysItemPropsRec and must stay
// signed for the -1.
enum : ASInt16 { kASFileSysFile = 0, kASFileSysFolder = 1, kASFileSysUnknown = -1 };

// Open modes.
enum : ASUns16 {
  // Modes are bits joined with |. ASFileSysConvertPath reads its source with 0x1 | 0x8 = 0x9 and
  // writes its target with 0x2 | 0x4 = 0x6; the probe in ASSetTempFolder uses 0x1 | 0x2 | 0x4 =
  // 0x7.
  kASFileModeRead = 0x1,
  kASFileModeWrite = 0x2,
  kASFileModeCreate = 0x4,
  kASFileModeSequential = 0x8,
  kASFileModeTemporary = 0x40,
};
// Mode bits of setMode (host file systems with range delivery).
enum : ASUns32 {
  // Each value is one separate bit, so several can travel in a single value and mask pair.
  kASFileNoYield = 0x1,
  kASFileNoRangeRequests = 0x2,
  kASFileNonBlocking = 0x4,
  kASFileFailFast = 0x8,
  kASFileIgnoreStopped = 0x1000,
};
// getStatus bits and getTransferStatus bits.
enum : ASUns32 {
  // The two getStatus bits, 0x4 and 0x8, do not overlap the open file's own status bits 0x1 and
  // 0x2. kASFileTransferStopped does share the value 0x1 with kASFileStatusStopped, so test it
  // only against the result of getTransferStatus.
  kASFileStatusRangeDelivery = 0x4,
  kASFileStatusNeedsCache = 0x8,
  kASFileTransferStopped = 0x1,
};

// File error codes (error system 0x0A) and other codes of this layer.
constexpr ASErrorCode kASErrFileGeneral = 0x400A0001;
constexpr ASErrorCode kASErrFileNoMemory = 0x400A0002;
constexpr ASErrorCode kASErrFileDiskFull = 0x400A0004;
constexpr ASErrorCode kASErrFileIO = 0x400A0006;
constexpr ASErrorCode kASErrFileWrite = 0x400A0008;
constexpr ASErrorCode kASErrFileEOF = 0x400A0009;
constexpr ASErrorCode kASErrFileLocked = 0x400A000B;
constexpr ASErrorCode kASErrFileExists = 0x400A000D;
constexpr ASErrorCode kASErrFileInUse = 0x400A000E;
constexpr ASErrorCode kASErrFileNoPermission = 0x400A0010;
constexpr ASErrorCode kASErrFileNotFound = 0x400A0011;
constexpr ASErrorCode kASErrFileBytesNotReady = 0x400A0013;
// Starts with 3 where the other codes in this list start with 4, so code that sorts errors by
// their high bits sees this one apart.
constexpr ASErrorCode kASErrFileStopped = 0x300A0014;
constexpr ASErrorCode kASErrFileTimeout = 0x400A0015;
constexpr ASErrorCode kASErrFileBlocked = 0x400A0016;
constexpr ASErrorCode kASErrFileNotFolder = 0x400A0017;
constexpr ASErrorCode kASErrFileTooBig = 0x400A0019;
// What the wrappers return or raise when a table lacks an entry that has no substitute. Its system
// byte is 00 and not 0A, so it is not one of the file codes.
constexpr ASErrorCode kASErrNotImplemented = 0x40000009;

// The procedure table.  Entry k (1-based) exists only when the size word covers
// it whole and it is not null (ASFileSysHasEntry).
struct ASFileSysProcs {
  // Bytes of the table that are valid, counted from the start of this word. It must be tested
  // before any entry is read, because a table may end early. An entry's number fixes its offset,
  // so new entries can only go at the end; moving or removing one would shift those behind it.
  ASUns32 size;
  ASErrorCode (*open)(ASPathName path, ASUns16 mode, ASMDFile* out);                      // 1
  ASErrorCode (*close)(ASMDFile f);                                                       // 2
  ASErrorCode (*flush)(ASMDFile f);                                                       // 3
  ASErrorCode (*setPos)(ASMDFile f, ASInt32 pos);                                         // 4
  ASErrorCode (*getPos)(ASMDFile f, ASInt32* pos);                                        // 5
  ASErrorCode (*setEOF)(ASMDFile f, ASUns32 size);                                        // 6
  ASErrorCode (*getEOF)(ASMDFile f, ASUns32* size);                                       // 7
  // The first four arguments follow the order of the C library's fread; the error code goes
  // through the last pointer because the return value is already in use.
  ASUns32 (*read)(void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err);  // 8
  ASUns32 (*write)(const void* buf, ASUns32 size, ASUns32 count, ASMDFile f,
                   ASErrorCode* err);                                          // 9
  ASErrorCode (*remove)(ASPathName path);                                      // 10
  ASErrorCode (*rename)(ASMDFile* f, ASPathName oldPath, ASPathName newPath);  // 11
  // ASFileSysIsOpenFile passes the handle of an open file, a copy of that file's own path, and the
  // path being looked for, in this order.
  ASBool (*isSameFile)(ASMDFile f, ASPathName path, ASPathName other);         // 12
  ASErrorCode (*getName)(ASPathName path, char* buf, ASUns32 size);            // 13
  // The result is a new path that the caller gives back through disposePathName. The wrapper
  // replaces a null near with the thread's temporary folder before it calls this.
  ASPathName (*getTempPathName)(ASPathName near);                              // 14
  ASPathName (*copyPathName)(ASPathName path);                                 // 15
  // The string must come from the allocator that ASFree serves, since wrappers and their callers
  // free it that way. Null means the path has no such form.
  char* (*diPathFromPath)(ASPathName path, ASPathName relative);               // 16
  // Twin of entry 57. A table needs only one of the two, because each wrapper converts between
  // text and string and falls back on the other.
  ASPathName (*pathFromDIPath)(const char* diPath, ASPathName relative);       // 17
  void (*disposePathName)(ASPathName path);                                    // 18
  ASAtom (*getFileSysName)();                                                  // 19
  ASUns32 (*getStorageFreeSpace)(ASPathName path);                             // 20
  ASErrorCode (*flushVolume)(ASPathName path);                                 // 21
  ASUns32 (*getStatus)(ASMDFile f);                                            // 22
  // The reserved slots keep later entries in place: with 8-byte pointers, entry 26 sits at 8 + 25
  // * 8 = 208. They should be null, since ASFileSysHasEntry reports any filled slot as present.
  void* reserved23;
  void* reserved24;
  void* reserved25;
  void (*yield)(ASMDFile f);  // 26
  ASErrorCode (*requestRanges)(ASMDFile f, ASFile file, ASByteRange* ranges,
                               ASInt32 count);                                            // 27
  ASUns32 (*getTransferStatus)(ASMDFile f);                                               // 28
  ASPathName (*createPathName)(ASAtom specType, const void* data, const void* relative);  // 29
  // Null is not an error here. ASFileSysConvertPath then copies the file's contents into a
  // temporary file of the target file system.
  ASPathName (*convertPathToFileSys)(ASPathName path, ASFileSys target);                  // 30
  void (*clearRangeRequests)(ASMDFile f);                                                 // 31
  // Receives a record already zeroed, with type preset to -1, and may write only the members that
  // props->size covers.
  ASErrorCode (*getItemProps)(ASPathName path, ASFileSysItemPropsRec* props);             // 32
  // The wrapper lets both props and item be null, so an implementation has to check each before it
  // writes. A non-null item has already been set to null.
  ASFolderIterator (*firstFolderItem)(ASPathName folder, ASFileSysItemPropsRec* props,
                                      ASPathName* item);  // 33
  ASBool (*nextFolderItem)(ASFolderIterator it, ASFileSysItemPropsRec* props,
                           ASPathName* item);                                             // 34
  void (*destroyFolderIterator)(ASFolderIterator it);                                     // 35
  ASUns32 (*setMode)(ASMDFile f, ASUns32 value, ASUns32 mask);                            // 36
  char* (*urlFromPath)(ASPathName path);                                                  // 37
  ASPathName (*getParent)(ASPathName path);                                               // 38
  // Makes one folder. Missing parents are the wrapper's work: ASFileSysCreateFolder goes up
  // through getParent and calls this from the outermost missing folder inward.
  ASErrorCode (*createFolder)(ASPathName path);                                           // 39
  ASErrorCode (*removeFolder)(ASPathName path);                                           // 40
  char* (*displayStringFromPath)(ASPathName path);                                        // 41
  void (*setTypeCodes)(ASPathName path, ASUns32 creator, ASUns32 type);                   // 42
  void (*getTypeCodes)(ASPathName path, ASUns32* creator, ASUns32* type);                 // 43
  ASMDFile (*reopen)(ASMDFile f, ASUns16 mode, ASErrorCode* err);                         // 44
  ASErrorCode (*hardFlush)(ASMDFile f);                                                   // 45
  char* (*getPathCopy)(ASPathName path, ASAtom type);                                     // 46
  ASErrorCode (*getItemPropsAsCabinet)(ASPathName path, ASCab cab);                       // 47
  ASInt32 (*canPerformItemOp)(ASPathName path, ASAtom op);                                // 48
  ASInt32 (*performItemOp)(ASPathName path, ASAtom op, ASCab arg);                        // 49
  ASErrorCode (*acquirePlatformPath)(ASPathName path, ASAtom type, ASPlatformPath* out);  // 50
  void (*releasePlatformPath)(ASPlatformPath platformPath);                               // 51
  ASErrorCode (*getNameAsText)(ASPathName path, ASText text);                             // 52
  ASErrorCode (*displayTextFromPath)(ASPathName path, ASText text);                       // 53
  void (*rangeArrived)(ASInt32 offset, ASInt32 length, ASUns32 reserved);                 // 54
  ASBool (*canSetEOF)(ASMDFile f, ASUns32 size);                                          // 55
  ASErrorCode (*diPathTextFromPath)(ASPathName path, ASPathName relative, ASText text);   // 56
  ASPathName (*pathFromDIPathText)(ASText diPath, ASPathName relative);                   // 57
  // The wrapper presets the limit to 0x7FFFFFFF, so an entry that writes nothing leaves the
  // largest signed 32-bit position in force.
  void (*getPosLimit)(ASFilePos64* limit);                                                // 58
  // Entries 59 to 63 repeat open, setPos, getPos, setEOF and getEOF with signed 64-bit positions
  // and sizes.
  ASErrorCode (*open64)(ASPathName path, ASUns16 mode, ASMDFile* out);                    // 59
  ASErrorCode (*setPos64)(ASMDFile f, ASFilePos64 pos);                                   // 60
  ASErrorCode (*getPos64)(ASMDFile f, ASFilePos64* pos);                                  // 61
  ASErrorCode (*setEOF64)(ASMDFile f, ASFilePos64 size);                                  // 62
  ASErrorCode (*getEOF64)(ASMDFile f, ASFilePos64* size);                                 // 63
  ASErrorCode (*getDisplayNameAsText)(ASPathName path, ASText text);                      // 64
};
// Must equal the number of the last entry. ASFileSysHasEntry refuses anything above it, so an
// entry added at the end stays invisible there until this is raised.
constexpr ASUns32 kASFileSysEntryCount = 64;

// Byte offset of entry k (1-based) inside the table.
constexpr ASUns32 ASFileSysEntryOffset(ASUns32 k) {
  // The middle term is the padding that brings the first pointer to its boundary. With 8-byte
  // pointers entry 1 is at 4 + 4 = 8 and entry 3 at 24; with 4-byte pointers the padding is 0 and
  // entry 1 is at 4. A full table of 64 entries therefore has the size 8 + 64 * 8 = 520 on a
  // 64-bit host.
  return static_cast<ASUns32>(sizeof(ASUns32) + (sizeof(void*) - sizeof(ASUns32)) +
                              (k - 1) * sizeof(void*));
}
// The size word of a table that holds entries 1..n.
constexpr ASUns32 ASFileSysSizeFor(ASUns32 n) { return ASFileSysEntryOffset(n + 1); }

// True when entry k lies whole within fs's size word and is filled.
bool ASFileSysHasEntry(const ASFileSysProcs* fs, ASUns32 k);

// Built-in file systems.
ASFileSys ASGetDefaultFileSys();
ASFileSys ASGetRamFileSys();

// Path-level operations (null fs = default).
ASAtom ASFileSysGetName(ASFileSys fs);
// Null data raises kASErrBadParm. The path belongs to the caller, who must release it through the
// same file system, since no other can read the handle.
ASPathName ASFileSysCreatePathName(ASFileSys fs, ASAtom specType, const void* data,
                                   const void* relative);
ASPathName ASFileSysCopyPathName(ASFileSys fs, ASPathName path);
void ASFileSysReleasePathName(ASFileSys fs, ASPathName path);
ASPathName ASFileSysGetTempPathName(ASFileSys fs, ASPathName near);
ASErrorCode ASFileSysRemoveFile(ASFileSys fs, ASPathName path);
// Returns 0 when the file system has no flushVolume entry, so success does not prove that anything
// was flushed.
ASErrorCode ASFileSysFlushVolume(ASFileSys fs, ASPathName path);
ASUns32 ASFileSysGetStorageFreeSpace(ASFileSys fs, ASPathName path);
ASErrorCode ASFileSysGetNameFromPath(ASFileSys fs, ASPathName path, char* buf, ASUns32 size);
ASErrorCode ASFileSysGetNameFromPathAsText(ASFileSys fs, ASPathName path, ASText text);
ASErrorCode ASFileSysGetDisplayNameAsText(ASFileSys fs, ASPathName path, ASText text);
// Heap strings below are freed by the caller with ASFree.
char* ASFileSysDIPathFromPath(ASFileSys fs, ASPathName path, ASPathName relative);
ASPathName ASFileSysPathFromDIPath(ASFileSys fs, const char* diPath, ASPathName relative);
ASErrorCode ASFileSysDIPathTextFromPath(ASFileSys fs, ASPathName path, ASPathName relative,
                                        ASText text);
ASPathName ASFileSysPathFromDIPathText(ASFileSys fs, ASText diPath, ASPathName relative);
// The device-independent path written into the buffer: 0, or an error code when it has none or
// does not fit; raises 0x40000009 when the file system cannot make one.
ASErrorCode ASFileSysDIPathFromPathToBuffer(ASFileSys fs, ASPathName path, char* buffer,
                                            ASInt32 size);
char* ASFileSysDisplayStringFromPath(ASFileSys fs, ASPathName path);
ASErrorCode ASFileSysDisplayTextFromPath(ASFileSys fs, ASPathName path, ASText text);
char* ASFileSysURLFromPath(ASFileSys fs, ASPathName path);
ASPathName ASFileSysGetParent(ASFileSys fs, ASPathName path);
ASErrorCode ASFileSysGetItemProps(ASFileSys fs, ASPathName path, ASFileSysItemPropsRec* props);
// Walk a folder with this call, then ASFileSysNextFolderItem until it returns 0, then
// ASFileSysDestroyFolderIterator, with the same file system throughout. A bad props size is
// raised, not returned, because the result is the iterator.
ASFolderIterator ASFileSysFirstFolderItem(ASFileSys fs, ASPathName folder,
                                          ASFileSysItemPropsRec* props, ASPathName* item);
ASBool ASFileSysNextFolderItem(ASFileSys fs, ASFolderIterator it, ASFileSysItemPropsRec* props,
                               ASPathName* item);
void ASFileSysDestroyFolderIterator(ASFileSys fs, ASFolderIterator it);
// An existing folder counts as success. Without recursive, the parent is not looked at and the
// outcome is left to the file system.
ASErrorCode ASFileSysCreateFolder(ASFileSys fs, ASPathName path, ASBool recursive);
ASErrorCode ASFileSysRemoveFolder(ASFileSys fs, ASPathName path);
void ASFileSysSetTypeCodes(ASFileSys fs, ASPathName path, ASUns32 creator, ASUns32 type);
void ASFileSysGetTypeCodes(ASFileSys fs, ASPathName path, ASUns32* creator, ASUns32* type);
// A missing entry is returned as an error code here, while the matching release raises.
ASErrorCode ASFileSysAcquirePlatformPath(ASFileSys fs, ASPathName path, ASAtom type,
                                         ASPlatformPath* out);
void ASFileSysReleasePlatformPath(ASFileSys fs, ASPlatformPath platformPath);
ASFilePos64 ASFileSysGetPosLimit(ASFileSys fs);
// Looks only at files opened on the calling thread; a file that another thread holds open is not
// found.
ASBool ASFileSysIsOpenFile(ASFileSys fs, ASPathName path);
// The result is a new path of the target file system, which the caller releases there. It may name
// a temporary file holding a copy of the contents, so later changes to the source need not show in
// it.
ASPathName ASFileSysConvertPath(ASFileSys source, ASPathName path, ASFileSys target);
// The temporary file system and folder are kept per thread, so setting them on one thread leaves
// the others as they were.
ASFileSys ASGetTempFileSys();
void ASSetTempFileSys(ASFileSys fs);
ASBool ASSetTempFolder(ASFileSys fs, ASPathName folder);
void ASThreadFlagSet();

// The platform path record of the default file system's acquirePlatformPath.
struct ASPlatformPathRec {
  ASAtom type;
  char* path;
};

// The default file system's own operations.
char* ASFileSysDOSFullPath(const char* path);
char* ASFileSysDOSPathFromString(const char* path, ASFileSys* fs);
// Run by the "DOS file system" thread module: Init at thread start, after the support entries are
// published, and Term at thread stop.
void ASDOSThreadInit();
void ASDOSThreadTerm();

// The in-memory file system.
void ASRamFileSysSetLimit(ASInt32 kilobytes);
void ASRamFileSysTerminate();

// Open files.
ASErrorCode ASFileSysOpenFile(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile* out);
ASErrorCode ASFileSysOpenFile64(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile* out);
void ASFileSetPos(ASFile f, ASInt32 pos);
ASInt32 ASFileGetPos(ASFile f);
void ASFileSetPos64(ASFile f, ASFilePos64 pos);
ASFilePos64 ASFileGetPos64(ASFile f);
// The suffixes do not follow one pattern: for positions the plain name is 32-bit and the 64-bit
// calls end in 64, while for the end of file the plain name is 64-bit and the 32-bit calls end in
// 32.
ASUns32 ASFileGetEOF32(ASFile f);
ASFilePos64 ASFileGetEOF(ASFile f);
void ASFileSetEOF32(ASFile f, ASUns32 size);
void ASFileSetEOF(ASFile f, ASFilePos64 size);
ASBool ASFileCanSetEOF(ASFile f, ASUns32 size);
ASInt32 ASFileRead(ASFile f, void* buf, ASInt32 count);
ASInt32 ASFileWrite(ASFile f, const void* buf, ASInt32 count);
void ASFileFlush(ASFile f);
ASErrorCode ASFileHardFlush(ASFile f);
ASErrorCode ASFileClose(ASFile f);
// Used where the file must not outlive its handle, as with the probe file of ASSetTempFolder and
// the partial copy of a failed ASFileSysConvertPath.
ASErrorCode ASFileCloseRemove(ASFile f);
ASErrorCode ASFileReopen(ASFile f, ASUns16 mode);
ASErrorCode ASFileRename(ASFile f, ASPathName newPath);
ASFileSys ASFileGetFileSys(ASFile f);
// A copy that the caller releases through the file's own file system.
ASPathName ASFileCopyPathName(ASFile f);
char* ASFileGetURL(ASFile f);
ASUns16 ASFileGetMode(ASFile f);
ASUns32 ASFileGetStatus(ASFile f);
ASUns32 ASFileGetTransferStatus(ASFile f);
ASUns32 ASFileSetMode(ASFile f, ASUns32 value, ASUns32 mask);
ASBool ASFileSetModeFlag(ASFile f, ASBool on);
// The fs pointer may be null when only the handle is wanted, as in ASFileSysIsOpenFile.
ASBool ASFileGetHandle(ASFile f, ASMDFile* handle, ASFileSys* fs);
ASBool ASFileFromHandle(ASMDFile handle, ASFileSys fs, ASFile* out);
ASBool ASFileIsSamePath(ASFile f, ASPathName path, ASFileSys fs);
void ASFileRequestRanges(ASFile f, ASByteRange* ranges, ASInt32 count);
ASBool ASFileRequestWholeFile(ASFile f);
void ASFileRangeArrived(ASFile f, const void* bytes, ASInt32 offset, ASInt32 length);
ASBool ASFileHasPendingRequests(ASFile f);
void ASFileClearRangeRequests(ASFile f);
// Called by the "open files" thread module. The cleanup runs before the thread's file state is
// deleted and so can still use it.
void ASFileThreadInit();
void ASFileThreadCleanup();

// Byte-range lists.
class OffsetListObj;
using ASOffsetList = OffsetListObj*;
ASOffsetList ASOffsetListNew();
void ASOffsetListDestroy(ASOffsetList list);
ASBool ASOffsetListAdd(ASOffsetList list, ASInt32 start, ASInt32 length);
ASBool ASOffsetListAddArray(ASOffsetList list, const ASByteRange* ranges, ASInt32 count);
ASBool ASOffsetListRemove(ASOffsetList list, ASInt32 start, ASInt32 length);
ASInt32 ASOffsetListCount(ASOffsetList list);
ASBool ASOffsetListGetRange(ASOffsetList list, ASInt32 index, ASInt32* start, ASInt32* length);
// Borrowed: belongs to the list and is rewritten by the next call.
ASByteRange* ASOffsetListGetArray(ASOffsetList list);
void ASOffsetListClear(ASOffsetList list);
void ASOffsetListDifference(ASOffsetList list, ASOffsetList other, ASOffsetList result);

// Range cache of progressively delivered files (one cache file per thread).
struct ASRangeCacheRec;
using ASRangeCache = ASRangeCacheRec*;
ASRangeCache ASRangeCacheNew();
void ASRangeCacheFree(ASRangeCache cache);
ASBool ASRangeCacheHas(ASRangeCache cache, ASUns32 position, ASUns32 count);
ASOffsetList ASRangeCacheMissing(ASRangeCache cache, ASOffsetList ranges);
ASBool ASRangeCacheCopy(ASRangeCache cache, ASUns32 position, ASUns32 count, void* buffer);
void ASRangeCacheStore(ASRangeCache cache, ASUns32 offset, ASUns32 length, const void* bytes,
                       ASUns32 fileSize);
void ASRangeCacheThreadTerm();
// The pair of pending-request lists of a file; first is the pending list.
struct ASRangeRequestLists {
  // Both lists live as long as the pair. An open file has a pair exactly when it has a range
  // cache, so the two must be made and freed together.
  ASOffsetList pending;
  ASOffsetList other;
};
ASRangeRequestLists* ASRangeRequestListsNew();
void ASRangeRequestListsFree(ASRangeRequestLists* lists);
// 16 ms ticks that never go backwards on a thread.
ASUns32 ASGetTicks();
