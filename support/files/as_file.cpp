// Open files: one handle, path copy and 64-bit position over any file system.
#include <algorithm>
#include <cstring>

#include "support/core/as_memory.h"
#include "support/files/as_files_private.h"

namespace {

bool Valid(ASFile f) { return f && f->fileSys; }

// Used by the functions that raise on a bad file; those that answer a code or a default test Valid
// themselves.
ASFile Checked(ASFile f) {
  if (!Valid(f)) ASRaise(kASErrFileIO);
  return f;
}

void RaiseIf(ASErrorCode e) {
  if (e) ASRaise(e);
}

void Unlist(ASFile f) {
  std::vector<ASFile>& list = ASFilesThread().openFiles;
  list.erase(std::remove(list.begin(), list.end(), f), list.end());
}

// Nulling both pointers makes a second call harmless and sends later reads down the direct path,
// since ASFileRead chooses by rangeCache.
void FreeRangeState(ASFile f) {
  if (f->rangeCache) ASRangeCacheFree(f->rangeCache);
  if (f->pending) ASRangeRequestListsFree(f->pending);
  f->rangeCache = nullptr;
  f->pending = nullptr;
}

// Releases a record that never finished opening or has just been closed.
void Release(ASFile f) {
  // Does not close the handle; callers do that first. The path goes back through f->fileSys and
  // the record leaves the thread's list before it is freed, so the list never holds a dangling
  // pointer.
  FreeRangeState(f);
  if (f->path) {
    if (auto dispose = AS_FS_ENTRY(f->fileSys, disposePathName)) dispose(f->path);
  }
  Unlist(f);
  ASFree(f);
}

bool RangeServed(ASFileSys fs, ASMDFile h, ASUns32 need) {
  auto status = AS_FS_ENTRY(fs, getStatus);
  // All bits of need must be set, not just one of them.
  return AS_FS_ENTRY(fs, requestRanges) && status && AS_FS_ENTRY(fs, yield) &&
         (status(h) & need) == need;
}

// Makes the range cache and pending list of a read-only, range-served file.
ASErrorCode MakeRangeState(ASFile f) {
  // Returning 0 without a cache is a normal outcome: such a file is read directly through the file
  // system.
  if (f->mode != kASFileModeRead ||
      !RangeServed(f->fileSys, f->handle, kASFileStatusRangeDelivery | kASFileStatusNeedsCache)) {
    return 0;
  }
  ASErrorCode e = ASCatchToCode([&] {
    f->rangeCache = ASRangeCacheNew();
    f->pending = ASRangeRequestListsNew();
  });
  if (e || !f->rangeCache || !f->pending) {
    // Either allocation may have succeeded alone; freeing both keeps the rule that rangeCache and
    // pending exist together or not at all.
    FreeRangeState(f);
    return kASErrNoMemory;
  }
  f->fileSys->requestRanges(f->handle, f, nullptr, 0);
  return 0;
}

ASErrorCode Open(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile* out, bool wide) {
  fs = ASFileSysOrDefault(fs);
  auto open = wide && AS_FS_ENTRY(fs, open64) ? fs->open64 : AS_FS_REQUIRE(fs, open);
  auto copy = AS_FS_REQUIRE(fs, copyPathName);
  if (out) *out = nullptr;
  ASFileThreadState& t = ASFilesThread();
  // Reserving first means the push_back below cannot fail and lose the newly allocated record.
  t.openFiles.reserve(t.openFiles.size() + 1);
  auto* f = static_cast<ASFile>(ASCallocOrRaise(1, sizeof(_t_ASFileRec)));
  t.openFiles.push_back(f);
  f->fileSys = fs;
  f->mode = mode;
  f->path = copy(path);
  ASErrorCode e = open(f->path, mode, &f->handle);
  // A failed open leaves no handle to close, so only the record is released; later failures go
  // through closeAndRelease.
  if (e) {
    Release(f);
    return e;
  }
  auto closeAndRelease = [&](ASErrorCode code) {
    fs->close(f->handle);
    Release(f);
    return code;
  };
  if ((e = MakeRangeState(f)) != 0) return closeAndRelease(e);
  if (auto eof64 = AS_FS_ENTRY(fs, getEOF64)) {
    ASFilePos64 size = 0;
    if ((e = eof64(f->handle, &size)) != 0) return closeAndRelease(e);
    // 0x7FFFFFFF is the largest size the 32-bit calls handle; 0x80000000 already marks the file as
    // large.
    f->large = size > 0x7FFFFFFF;
  } else if (!wide && AS_FS_ENTRY(fs, getEOF)) {
    ASUns32 size = 0;
    ASErrorCode eofError = fs->getEOF(f->handle, &size);
    if (eofError == kASErrFileTooBig || (!eofError && size > 0x7FFFFFFF)) f->large = 1;
  }
  // The 32-bit open refuses what its callers could not address: a file of 0xC0000000 bytes fails
  // here but opens through ASFileSysOpenFile64.
  if (!wide && f->large) return closeAndRelease(kASErrFileTooBig);
  // Creation applies to this open only. ASFileReopen may open again with the stored mode, which
  // must not carry the create bit.
  f->mode &= ~kASFileModeCreate;
  if (out) {
    *out = f;
  } else {
    // Without a place to return the record nobody could close it, so it is closed again at once.
    return closeAndRelease(kASErrBadParm);
  }
  return 0;
}

// A zero mask selects no bits to change, which turns setMode into a query. A file system without
// the entry reads as having no mode bits set.
ASUns32 ModeBits(ASFile f) {
  auto setMode = AS_FS_ENTRY(f->fileSys, setMode);
  return setMode ? setMode(f->handle, 0, 0) : 0;
}

bool TransferStopped(ASFile f) {
  auto transfer = AS_FS_REQUIRE(f->fileSys, getTransferStatus);
  return (transfer(f->handle) & kASFileTransferStopped) != 0;
}

[[noreturn]] void RaiseStopped(ASFile f) {
  // The recorded bit lets a later ASFileRead raise before it asks the file system anything, unless
  // kASFileIgnoreStopped is set.
  f->status |= kASFileStatusStopped;
  ASRaise(kASErrFileStopped);
}

// Ranges through the range cache: asks only for what is neither cached nor pending.
ASErrorCode CachedRequest(ASFile f, ASByteRange* ranges, ASInt32 count) {
  if (!RangeServed(f->fileSys, f->handle, kASFileStatusRangeDelivery)) {
    ASRaise(kASErrNotImplemented);
  }
  ASFilePos64 size = ASFileGetEOF(f);
  for (ASInt32 i = 0; i < count; ++i) {
    ASByteRange& r = ranges[i];
    // Ranges are clipped in the caller's array. With a size of 1000, offset 1200 becomes offset
    // 999 with length 0, and offset 900 with length 200 keeps its offset but shrinks to 100.
    if (r.offset >= size) {
      r = {static_cast<ASInt32>(size - 1), 0};
    } else if (ASFilePos64{r.offset} + r.length > size) {
      r.length = static_cast<ASInt32>(size - r.offset);
    }
  }
  ASOffsetList asked = ASOffsetListNew();
  ASOffsetList missing = nullptr;
  ASOffsetList fresh = nullptr;
  ASErrorCode result = 0;
  // Raises are held as a code until the three lists are destroyed, then raised again by RaiseIf.
  ASErrorCode e = ASCatchToCode([&] {
    ASOffsetListAddArray(asked, ranges, count);
    missing = ASRangeCacheMissing(f->rangeCache, asked);
    fresh = ASOffsetListNew();
    ASOffsetListDifference(f->pending->pending, missing, fresh);
    ASInt32 n = ASOffsetListCount(fresh);
    // When everything is cached or already on its way, no request is sent and the timeout clock is
    // not restarted. With bytes 0-99 cached and 100-199 pending, asking for 50-249 requests only
    // 200-249.
    if (n > 0) {
      ASOffsetListDifference(f->pending->pending, fresh, f->pending->pending);
      result = f->fileSys->requestRanges(f->handle, f, ASOffsetListGetArray(fresh), n);
      f->requestTime = ASFilesNowSeconds();
      f->timeout = kASFileRangeTimeout;
    }
  });
  ASOffsetListDestroy(asked);
  ASOffsetListDestroy(missing);
  ASOffsetListDestroy(fresh);
  RaiseIf(e);
  return result;
}

// Keeps the file's and the thread's waiting counts raised for a scope.
class WaitingScope {
 public:
  // The counts drop in the destructor because the waiting code can leave by a raise as well as
  // normally. CachedRead tests f->waiting to detect a read nested in another one.
  explicit WaitingScope(ASFile f) : f_(f), t_(ASFilesThread()) {
    ++f_->waiting;
    ++t_.waitingReads;
  }
  ~WaitingScope() {
    --f_->waiting;
    --t_.waitingReads;
  }
  WaitingScope(const WaitingScope&) = delete;
  WaitingScope& operator=(const WaitingScope&) = delete;

 private:
  ASFile f_;
  ASFileThreadState& t_;
};

// Measures from the last request or arrival, because ASFileRangeArrived restarts requestTime: a
// slow transfer that keeps delivering does not time out.
bool TimedOut(ASFile f) { return ASFilesNowSeconds() - f->requestTime >= f->timeout; }

// Expects the caller to have found the bytes in the cache. The position moves only after the copy
// succeeds, so a failed read can be repeated from the same place.
ASInt32 CopyOut(ASFile f, void* buf, ASInt32 n) {
  if (!ASRangeCacheCopy(f->rangeCache, static_cast<ASUns32>(f->position), n, buf)) {
    ASRaise(kASErrFileGeneral);
  }
  f->position += n;
  return n;
}

// Serves cached bytes at once; otherwise requests them and either raises "not ready" for the
// caller to retry (non-blocking) or yields until they arrive. The 32-bit size check keeps the
// later casts of the position in range when a nonzero size is known.
ASInt32 CachedRead(ASFile f, void* buf, ASInt32 count, ASUns32 modeBits) {
  if (TransferStopped(f)) {
    f->status |= kASFileStatusStopped;
    // With kASFileIgnoreStopped a stopped file still delivers what is cached; the status test
    // after the cache lookup refuses the rest.
    if (!(modeBits & kASFileIgnoreStopped)) ASRaise(kASErrFileStopped);
  }
  ASUns32 size = ASFileGetEOF32(f);
  if (size != 0 && f->position >= size) {
    f->position = size;
    return 0;
  }
  ASInt32 n = count;
  // A read across the end is shortened: size 1000, position 990 and count 50 give n = 10. A size
  // of 0 sets no limit.
  if (size != 0 && f->position + count > size) n = static_cast<ASInt32>(size - f->position);
  ASUns32 pos = static_cast<ASUns32>(f->position);
  if (ASRangeCacheHas(f->rangeCache, pos, n)) return CopyOut(f, buf, n);
  if (f->status & kASFileStatusStopped) ASRaise(kASErrFileStopped);
  // Both bits together mean failing before any request is sent; kASFileNonBlocking alone still
  // sends the request below.
  if ((modeBits & kASFileNonBlocking) && (modeBits & kASFileFailFast)) {
    ASRaise(kASErrFileBytesNotReady);
  }
  ASByteRange range{static_cast<ASInt32>(pos), n};
  RaiseIf(CachedRequest(f, &range, 1));
  auto yield = AS_FS_REQUIRE(f->fileSys, yield);
  if (modeBits & kASFileNonBlocking) {
    if (TransferStopped(f)) RaiseStopped(f);
    if (TimedOut(f)) {
      f->status |= kASFileStatusTimedOut;
      ASRaise(kASErrFileTimeout);
    }
    // One yield gives the file system a chance to work. Even if the bytes arrive during it this
    // call raises, and the repeated read finds them in the cache.
    if (!(modeBits & kASFileNoYield)) {
      WaitingScope waiting(f);
      yield(f->handle);
    }
    ASRaise(kASErrFileBytesNotReady);
  }
  // A read started from within another read's yield on the same file must not wait inside that
  // wait. Its range has been requested by now, so a later attempt may succeed.
  if (f->waiting > 0) ASRaise(kASErrFileBlocked);
  {
    WaitingScope waiting(f);
    // The loop ends when ASFileRangeArrived has stored the whole range; nothing here fills the
    // cache, so progress depends on yield.
    while (!ASRangeCacheHas(f->rangeCache, pos, n)) {
      if (TimedOut(f)) {
        f->status |= kASFileStatusTimedOut;
        ASRaise(kASErrFileTimeout);
      }
      if (TransferStopped(f)) RaiseStopped(f);
      yield(f->handle);
    }
  }
  return CopyOut(f, buf, n);
}

}  // namespace

ASErrorCode ASFileSysOpenFile(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile* out) {
  return Open(fs, path, mode, out, false);
}

ASErrorCode ASFileSysOpenFile64(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile* out) {
  return Open(fs, path, mode, out, true);
}

void ASFileSetPos(ASFile f, ASInt32 pos) {
  Checked(f);
  // Once a file is marked large its position may not fit 32 bits, so callers must use the 64-bit
  // functions.
  if (f->large) ASRaise(kASErrFileGeneral);
  if (pos == f->position) return;
  RaiseIf(AS_FS_REQUIRE(f->fileSys, setPos)(f->handle, pos));
  f->position = pos;
}

ASInt32 ASFileGetPos(ASFile f) {
  Checked(f);
  if (f->large) ASRaise(kASErrFileGeneral);
  return static_cast<ASInt32>(f->position & 0xFFFFFFFF);
}

void ASFileSetPos64(ASFile f, ASFilePos64 pos) {
  Checked(f);
  if (pos == f->position) return;
  if (auto setPos64 = AS_FS_ENTRY(f->fileSys, setPos64)) {
    RaiseIf(setPos64(f->handle, pos));
  } else {
    // Without a 64-bit entry only positions 0 to 0x7FFFFFFF can be passed on; anything else would
    // be cut by the cast.
    if (pos > 0x7FFFFFFF || pos < 0) ASRaise(kASErrFileIO);
    RaiseIf(AS_FS_REQUIRE(f->fileSys, setPos)(f->handle, static_cast<ASInt32>(pos)));
  }
  f->position = pos;
  // Moving back to a low position does not clear the mark; ASFileGetEOF32 and the functions that
  // set the end can.
  if (pos > 0x7FFFFFFF) f->large = 1;
}

ASFilePos64 ASFileGetPos64(ASFile f) { return Checked(f)->position; }

ASUns32 ASFileGetEOF32(ASFile f) {
  Checked(f);
  ASUns32 size = 0;
  if (auto eof64 = AS_FS_ENTRY(f->fileSys, getEOF64)) {
    ASFilePos64 s = 0;
    RaiseIf(eof64(f->handle, &s));
    if (s > 0x7FFFFFFF) ASRaise(kASErrFileIO);
    size = static_cast<ASUns32>(s);
  } else {
    RaiseIf(AS_FS_REQUIRE(f->fileSys, getEOF)(f->handle, &size));
  }
  // Getting here also lifts the large mark, so asking for the size can make the 32-bit position
  // calls usable again.
  f->large = 0;
  return size;
}

ASFilePos64 ASFileGetEOF(ASFile f) {
  Checked(f);
  if (auto eof64 = AS_FS_ENTRY(f->fileSys, getEOF64)) {
    ASFilePos64 s = 0;
    RaiseIf(eof64(f->handle, &s));
    return s;
  }
  ASUns32 size = 0;
  RaiseIf(AS_FS_REQUIRE(f->fileSys, getEOF)(f->handle, &size));
  return size;
}

void ASFileSetEOF32(ASFile f, ASUns32 size) {
  Checked(f);
  if (f->large) ASRaise(kASErrFileGeneral);
  RaiseIf(AS_FS_REQUIRE(f->fileSys, setEOF)(f->handle, size));
  // Changing the end may move the file system's position, so it is read back rather than assumed.
  ASInt32 pos = 0;
  RaiseIf(AS_FS_REQUIRE(f->fileSys, getPos)(f->handle, &pos));
  f->position = static_cast<ASUns32>(pos);
  // Cached bytes and pending ranges describe the old extent. After this, reads bypass the cache
  // until a reopen builds a new one.
  FreeRangeState(f);
}

void ASFileSetEOF(ASFile f, ASFilePos64 size) {
  Checked(f);
  auto setEOF64 = AS_FS_ENTRY(f->fileSys, setEOF64);
  auto getPos64 = AS_FS_ENTRY(f->fileSys, getPos64);
  // Both 64-bit entries are needed, since the position must be read back at full width; having
  // just one falls to the 32-bit branch.
  if (setEOF64 && getPos64) {
    RaiseIf(setEOF64(f->handle, size));
    ASFilePos64 pos = 0;
    RaiseIf(getPos64(f->handle, &pos));
    f->position = pos;
    f->large = pos > 0x7FFFFFFF;
  } else {
    if (size > 0x7FFFFFFF || size < 0) ASRaise(kASErrFileIO);
    RaiseIf(AS_FS_REQUIRE(f->fileSys, setEOF)(f->handle, static_cast<ASUns32>(size)));
    ASInt32 pos = 0;
    RaiseIf(AS_FS_REQUIRE(f->fileSys, getPos)(f->handle, &pos));
    f->position = static_cast<ASUns32>(pos);
    f->large = 0;
  }
  FreeRangeState(f);
}

ASBool ASFileCanSetEOF(ASFile f, ASUns32 size) {
  Checked(f);
  auto entry = AS_FS_ENTRY(f->fileSys, canSetEOF);
  return entry ? entry(f->handle, size) : 0;
}

ASInt32 ASFileRead(ASFile f, void* buf, ASInt32 count) {
  Checked(f);
  if (count < 1) return 0;
  ASUns32 modeBits = ModeBits(f);
  if ((f->status & kASFileStatusStopped) && !(modeBits & kASFileIgnoreStopped)) {
    ASRaise(kASErrFileStopped);
  }
  if (f->rangeCache) return CachedRead(f, buf, count, modeBits);
  ASErrorCode err = 0;
  ASUns32 got =
      AS_FS_REQUIRE(f->fileSys, read)(buf, 1, static_cast<ASUns32>(count), f->handle, &err);
  // Clamped so that a count reported too high can neither advance the position past the request
  // nor reach the caller.
  got = std::min<ASUns32>(got, static_cast<ASUns32>(count));
  // Moved before the error is raised, so that bytes transferred ahead of a failure stay counted.
  f->position += got;
  RaiseIf(err);
  return static_cast<ASInt32>(got);
}

ASInt32 ASFileWrite(ASFile f, const void* buf, ASInt32 count) {
  Checked(f);
  if (count < 1) return 0;
  ASErrorCode err = 0;
  ASUns32 done =
      AS_FS_REQUIRE(f->fileSys, write)(buf, 1, static_cast<ASUns32>(count), f->handle, &err);
  done = std::min<ASUns32>(done, static_cast<ASUns32>(count));
  f->position += done;
  if (f->position > 0x7FFFFFFF) f->large = 1;
  RaiseIf(err);
  // A short write without an error code still fails: 60 of 100 bytes written advance the position
  // by 60 and then raise.
  if (done < static_cast<ASUns32>(count)) ASRaise(kASErrFileWrite);
  return static_cast<ASInt32>(done);
}

void ASFileFlush(ASFile f) {
  Checked(f);
  RaiseIf(AS_FS_REQUIRE(f->fileSys, flush)(f->handle));
  // The position is taken anew from the file system after the flush, at 64 bits where possible;
  // having neither entry raises although the flush itself was done.
  if (auto getPos64 = AS_FS_ENTRY(f->fileSys, getPos64)) {
    ASFilePos64 pos = 0;
    RaiseIf(getPos64(f->handle, &pos));
    f->position = pos;
  } else if (auto getPos = AS_FS_ENTRY(f->fileSys, getPos)) {
    ASInt32 pos = 0;
    RaiseIf(getPos(f->handle, &pos));
    f->position = static_cast<ASUns32>(pos);
  } else {
    ASRaise(kASErrNotImplemented);
  }
}

ASErrorCode ASFileHardFlush(ASFile f) {
  Checked(f);
  auto entry = AS_FS_ENTRY(f->fileSys, hardFlush);
  return entry ? entry(f->handle) : 0;
}

ASErrorCode ASFileClose(ASFile f) {
  if (!Valid(f)) return 1;
  auto close = AS_FS_ENTRY(f->fileSys, close);
  ASErrorCode e = close ? close(f->handle) : kASErrNotImplemented;
  // The record is freed even when closing failed, so f must not be used again whatever code comes
  // back. Only an invalid f, answered with 1, frees nothing.
  Release(f);
  return e;
}

ASErrorCode ASFileCloseRemove(ASFile f) {
  if (!Valid(f)) return 1;
  ASErrorCode first = 0;
  ASErrorCode raised = ASCatchToCode([&] {
    // Closing frees the record together with its path, so the file system and a path copy are
    // taken beforehand. The file is removed only if the close succeeded.
    ASFileSys fs = f->fileSys;
    ASPathName copy = ASFileSysCopyPathName(fs, f->path);
    first = ASFileClose(f);
    if (!first) first = ASFileSysRemoveFile(fs, copy);
    ASFileSysReleasePathName(fs, copy);
  });
  return raised ? kASErrFileNotFound : first;
}

ASErrorCode ASFileReopen(ASFile f, ASUns16 mode) {
  if (!Valid(f)) return 1;
  ASFileSys fs = f->fileSys;
  // Needs f->handle and f->mode already set to the new values, because MakeRangeState decides from
  // them.
  auto resetState = [&] {
    FreeRangeState(f);
    f->position = 0;
    return MakeRangeState(f);
  };
  if (auto reopen = AS_FS_ENTRY(fs, reopen)) {
    ASErrorCode err = 0;
    ASMDFile h = reopen(f->handle, mode, &err);
    // The file system refused the new mode; the record keeps its previous handle, mode and
    // position.
    if (err) return err;
    // A null handle without an error falls through to closing and opening by path.
    if (h) {
      f->handle = h;
      f->mode = mode;
      ASErrorCode e = resetState();
      f->mode &= ~kASFileModeCreate;
      return e;
    }
  }
  auto close = AS_FS_ENTRY(fs, close);
  auto open = AS_FS_ENTRY(fs, open);
  if (!close || !open) return kASErrNotImplemented;
  close(f->handle);
  f->handle = nullptr;
  ASUns16 oldMode = f->mode;
  f->mode = mode;
  ASErrorCode e = open(f->path, mode, &f->handle);
  if (!e) e = resetState();
  // The previous mode is tried again by path, but the error returned is the one from the new mode.
  if (e) {
    f->mode = oldMode;
    if (f->handle) close(f->handle);
    f->handle = nullptr;
    open(f->path, oldMode, &f->handle);
    return e;
  }
  f->mode &= ~kASFileModeCreate;
  return 0;
}

ASErrorCode ASFileRename(ASFile f, ASPathName newPath) {
  if (!Valid(f)) return 1;
  auto rename = AS_FS_ENTRY(f->fileSys, rename);
  if (!rename) return kASErrNotImplemented;
  // Gets the address of the handle, so the file system may replace it.
  ASErrorCode e = rename(&f->handle, f->path, newPath);
  if (e) return e;
  ASPathName copy = nullptr;
  // The new path is copied before the old one is released, so f->path never points at a released
  // path.
  e = ASCatchToCode([&] { copy = ASFileSysCopyPathName(f->fileSys, newPath); });
  if (e) return e;
  ASFileSysReleasePathName(f->fileSys, f->path);
  f->path = copy;
  return 0;
}

ASFileSys ASFileGetFileSys(ASFile f) { return Valid(f) ? f->fileSys : nullptr; }

ASPathName ASFileCopyPathName(ASFile f) {
  return Valid(f) ? ASFileSysCopyPathName(f->fileSys, f->path) : nullptr;
}

char* ASFileGetURL(ASFile f) {
  if (!Valid(f)) return nullptr;
  auto url = AS_FS_ENTRY(f->fileSys, urlFromPath);
  if (!url) return nullptr;
  ASPathName copy = ASFileSysCopyPathName(f->fileSys, f->path);
  char* result = nullptr;
  // Caught so that the path copy is released before the error is raised again.
  ASErrorCode e = ASCatchToCode([&] { result = url(copy); });
  ASFileSysReleasePathName(f->fileSys, copy);
  RaiseIf(e);
  return result;
}

ASUns16 ASFileGetMode(ASFile f) { return Valid(f) ? f->mode : 0; }

ASUns32 ASFileGetStatus(ASFile f) {
  if (!Valid(f)) return 0;
  auto entry = AS_FS_ENTRY(f->fileSys, getStatus);
  return entry ? entry(f->handle) : 0;
}

ASUns32 ASFileGetTransferStatus(ASFile f) {
  if (!Valid(f)) return 0;
  auto entry = AS_FS_ENTRY(f->fileSys, getTransferStatus);
  return entry ? entry(f->handle) : 0;
}

ASUns32 ASFileSetMode(ASFile f, ASUns32 value, ASUns32 mask) {
  if (!Valid(f)) return 0;
  auto entry = AS_FS_ENTRY(f->fileSys, setMode);
  return entry ? entry(f->handle, value, mask) : 0;
}

ASBool ASFileSetModeFlag(ASFile f, ASBool on) {
  // Reduces the answer of setMode to the one bit; ASFileModeScope keeps it as the state to
  // restore.
  return (ASFileSetMode(f, on ? ASUns32{kASFileNonBlocking} : 0u, kASFileNonBlocking) &
          kASFileNonBlocking) != 0;
}

ASBool ASFileGetHandle(ASFile f, ASMDFile* handle, ASFileSys* fs) {
  if (!Valid(f)) return 0;
  if (handle) *handle = f->handle;
  if (fs) *fs = f->fileSys;
  return 1;
}

ASBool ASFileFromHandle(ASMDFile handle, ASFileSys fs, ASFile* out) {
  for (ASFile f : ASFilesThread().openFiles) {
    // Handle values may coincide between file systems, so both must match. Only files on the
    // calling thread's list are found.
    if (f->handle == handle && f->fileSys == fs) {
      if (out) *out = f;
      return 1;
    }
  }
  return 0;
}

ASBool ASFileIsSamePath(ASFile f, ASPathName path, ASFileSys fs) {
  // Both sides are resolved, so a null file system compares equal to the default one.
  if (!Valid(f) || ASFileSysOrDefault(f->fileSys) != ASFileSysOrDefault(fs)) return 0;
  auto same = AS_FS_ENTRY(f->fileSys, isSameFile);
  return same ? same(f->handle, f->path, path) : 0;
}

void ASFileRequestRanges(ASFile f, ASByteRange* ranges, ASInt32 count) {
  Checked(f);
  // Acts as a hint: where ranges are not served or are switched off it returns quietly, whereas
  // CachedRequest raises.
  if (!RangeServed(f->fileSys, f->handle, kASFileStatusRangeDelivery)) return;
  if ((f->status & kASFileStatusStopped) || (ModeBits(f) & kASFileNoRangeRequests)) return;
  if (f->rangeCache) {
    RaiseIf(CachedRequest(f, ranges, count));
    return;
  }
  // Without a cache the ranges go on as given, neither clipped to the size nor compared with
  // pending ones.
  ASErrorCode e = f->fileSys->requestRanges(f->handle, f, ranges, count);
  f->requestTime = ASFilesNowSeconds();
  f->timeout = kASFileRangeTimeout;
  RaiseIf(e);
}

ASBool ASFileRequestWholeFile(ASFile f) {
  ASFilePos64 size = ASFileGetEOF(Checked(f));
  if (size < 1) return 0;
  // A range length is 32-bit, so at most the first 0x7FFFFFFF bytes of a larger file are
  // requested.
  ASByteRange whole{0, static_cast<ASInt32>(std::min<ASFilePos64>(size, 0x7FFFFFFF))};
  ASFileRequestRanges(f, &whole, 1);
  return 1;
}

void ASFileRangeArrived(ASFile f, const void* bytes, ASInt32 offset, ASInt32 length) {
  Checked(f);
  // Bytes for a file without a cache have nowhere to go and are dropped.
  if (!f->rangeCache || offset < 0 || length < 1) return;
  ASFilePos64 size = ASFileGetEOF(f);
  ASRangeCacheStore(f->rangeCache, static_cast<ASUns32>(offset), static_cast<ASUns32>(length),
                    bytes, static_cast<ASUns32>(std::min<ASFilePos64>(size, 0xFFFFFFFF)));
  // pending needs no null test, because it exists whenever rangeCache does. Removing the range
  // lets a later request ask for it again if the cache lacks it.
  ASOffsetListRemove(f->pending->pending, offset, length);
  f->requestTime = ASFilesNowSeconds();
  if (auto arrived = AS_FS_ENTRY(f->fileSys, rangeArrived)) arrived(offset, length, f->reserved);
}

ASBool ASFileHasPendingRequests(ASFile f) {
  if (!Valid(f) || !f->pending) return 0;
  // Requests older than the timeout no longer count as pending, though they stay in the list.
  return ASOffsetListCount(f->pending->pending) > 0 &&
         ASFilesNowSeconds() - f->requestTime < f->timeout;
}

void ASFileClearRangeRequests(ASFile f) {
  Checked(f);
  if (f->pending) {
    // The replacement list is made first, so a failed allocation leaves the old one in place.
    ASOffsetList fresh = nullptr;
    if (ASCatchToCode([&] { fresh = ASOffsetListNew(); })) ASRaise(kASErrFileIO);
    ASOffsetListDestroy(f->pending->pending);
    f->pending->pending = fresh;
  }
  if (auto clear = AS_FS_ENTRY(f->fileSys, clearRangeRequests)) clear(f->handle);
}

void ASFileThreadInit() { ASFilesThread().openFiles.clear(); }

void ASFileThreadCleanup() {
  ASFileThreadState& t = ASFilesThread();
  // Files left open are closed too, so that their handles do not outlive the thread.
  while (!t.openFiles.empty()) {
    ASFile f = t.openFiles.back();
    if (auto close = AS_FS_ENTRY(f->fileSys, close)) close(f->handle);
    // Release takes the file off the list, which is what brings this loop to its end.
    Release(f);
  }
  if (t.tempFolder) ASFileSysReleasePathName(ASGetDefaultFileSys(), t.tempFolder);
  t.tempFolder = nullptr;
}
