// The default ("DOS") file system: the host's own files through POSIX calls.
// Paths are heap strings holding native absolute paths (UTF-8 on this host).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <vector>

#include "support/core/as_memory.h"
#include "support/files/as_files_private.h"
#include "support/files/dos_paths_private.h"
#include "support/files/dos_private.h"

namespace dos_fs {

// Translates a platform error number into an AS error code. WinErrorFromErrno produces the numbers
// this switch expects: ENOSPC becomes 112 there and kASErrFileDiskFull here. A number without a
// case keeps its low 16 bits, so 5 gives 0x400D0005.
ASErrorCode MapWinError(ASUns32 winError) {
  switch (winError) {
    case 2:
      return kASErrFileNotFound;
    case 32:
      return kASErrFileInUse;
    case 38:
      return kASErrFileEOF;
    case 39:
    case 112:
      return kASErrFileDiskFull;
    case 108:
      return kASErrFileLocked;
    case 183:
      return kASErrFileExists;
    default:
      return 0x400D0000 + (winError & 0xFFFF);
  }
}

// Several errno values share one result, so the mapping can't be reversed: EACCES, EPERM and
// EISDIR all give 5. MapWinError has no case for some of these results, such as 5 or 87, and
// passes them on as generic codes that still carry the number.
ASUns32 WinErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EROFS:
      return 19;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case EINVAL:
      return 87;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case ENOTEMPTY:
      return 145;
    case EEXIST:
      return 183;
    case ENAMETOOLONG:
      return 206;
    case EFBIG:
      return 223;
    default:
      return 31;  // a device error with no closer equivalent
  }
}

}  // namespace dos_fs

namespace {

using namespace dos_fs;

// What an ASMDFile points to. DosOpen allocates it and DosClose deletes it. While at is not -1 it
// must equal the kernel's offset, because DosSetPos64 skips the seek on the strength of it; code
// that moves the descriptor has to update at or set it to -1.
struct DosHandle {
  int fd;
  // Owned by the handle and freed in DosClose; null for files that stay on disk.
  char* removeOnClose;  // temporary files: the path unlinked at close
  // The descriptor's offset as this handle last left it, -1 when not known. A spill file is
  // written a body at a time, each after asking where it stands and placing itself there: the
  // kernel is asked only when the offset may have moved.
  int64_t at = 0;
};

DosHandle* H(ASMDFile f) { return reinterpret_cast<DosHandle*>(f); }
const char* P(ASPathName p) { return reinterpret_cast<const char*>(p); }
ASPathName AsPath(char* s) { return reinterpret_cast<ASPathName>(s); }

// Falls back to the root when getcwd fails, for example because the current folder was deleted or
// its path does not fit the buffer, so callers get an absolute path in either case.
std::string Cwd() {
  char buf[dos_paths::kHostPathBuffer];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// The length test leaves room for the terminator and comes before the copy, so nothing has been
// allocated when it raises.
ASPathName PathFromString(const std::string& s) {
  if (s.size() >= dos_paths::kHostPathBuffer) ASRaise(kASErrBadParm);
  return AsPath(ASFilesStrDupOrRaise(s));
}

// Raises on a null text but accepts an empty one, which gives an empty string without making a
// copy. The UTF-8 copy belongs to this function and is freed once the string holds its bytes.
std::string TextToString(ASText text) {
  if (!text) ASRaise(kASErrBadParm);
  if (ASTextIsEmpty(text)) return {};
  char* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
  std::string out = utf8 ? utf8 : "";
  ASFree(utf8);
  return out;
}

// stat follows symbolic links, so a link to a missing target does not exist here. For a regular
// file named as "/a/f/" the first stat fails, and the second one, on "/a/f", finds it. The size
// test keeps "/" from being cut to an empty path.
bool Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (path.size() > 1 && path.back() == '/') {
    return ::stat(path.substr(0, path.size() - 1).c_str(), &st) == 0;
  }
  return false;
}

// ---- entries

ASErrorCode DosOpen(ASPathName path, ASUns16 mode, ASMDFile* out) {
  // These checks come before the store to *out; past them, a failed open leaves *out null.
  if (!path) return kASErrFileGeneral;
  if (!out) return kASErrBadParm;
  *out = nullptr;
  std::string p = P(path);
  // The mode bits are tested in the order create, write, read, and the first match decides. Create
  // and write both open for reading as well. O_CLOEXEC keeps the descriptor out of programs the
  // process starts.
  int flags = O_CLOEXEC;
  if (mode & kASFileModeCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    // With O_NOFOLLOW the open fails if the last path component is a symbolic link, so O_TRUNC
    // can't empty the file such a link points to.
    if ((mode & kASFileModeTemporary) || IsReservedTempName(p)) flags |= O_NOFOLLOW;
  } else if (mode & kASFileModeWrite) {
    // Any failure of this test is reported as missing permission, including that of a file that
    // does not exist, because access fails for it too.
    if (::access(p.c_str(), W_OK) != 0) return kASErrFileNoPermission;
    flags |= O_RDWR;
  } else if (mode & kASFileModeRead) {
    flags |= O_RDONLY;
  } else {
    return kASErrBadParm;
  }
  int fd = ::open(p.c_str(), flags, 0666);
  if (fd < 0) return MapErrno(errno);
  // Opening a folder read-only succeeds in POSIX, so it has to be recognised and refused after the
  // open.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return MapErrno(EISDIR);
  }
  // Only a hint for read-ahead (length 0 means up to the end of the file), so its result does not
  // matter.
  if (mode & kASFileModeSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The entry reports errors as codes, hence the allocation that returns null instead of throwing.
  // The handle's at starts as 0, which is where a fresh descriptor stands.
  DosHandle* h = new (std::nothrow) DosHandle{fd, nullptr};
  // The path is recorded so that DosClose can unlink the file. If the copy fails, h goes back to
  // null and the test below handles both allocation failures, closing the descriptor.
  if (h && (mode & kASFileModeTemporary)) {
    h->removeOnClose = ASFilesStrDup(p);
    if (!h->removeOnClose) {
      delete h;
      h = nullptr;
    }
  }
  if (!h) {
    ::close(fd);
    return kASErrNoMemory;
  }
  *out = reinterpret_cast<ASMDFile>(h);
  return 0;
}

ASErrorCode DosClose(ASMDFile f) {
  if (!f) return kASErrFileNotFound;
  DosHandle* h = H(f);
  // The result of close is taken first, since the unlink below may change errno. Clean-up goes on
  // after a failed close, and the handle is gone whatever this returns.
  ASErrorCode e = ::close(h->fd) == 0 ? 0 : MapErrno(errno);
  if (h->removeOnClose) {
    ::unlink(h->removeOnClose);
    // Takes the same string that the next line frees, so the order matters.
    ForgetTempName(h->removeOnClose);
    ASFree(h->removeOnClose);
  }
  delete h;
  return e;
}

// Writes go straight to the descriptor and the handle has no buffer of its own, so there is
// nothing to push out. The file is not synced to disk.
ASErrorCode DosFlush(ASMDFile) { return 0; }

// Moves the descriptor to pos and notes where it stands.
ASErrorCode Place(DosHandle* h, ASFilePos64 pos) {
  // A negative position is refused by lseek itself. After a failure the offset counts as unknown,
  // and the next DosGetPos64 asks the kernel.
  if (::lseek(h->fd, pos, SEEK_SET) < 0) {
    h->at = -1;
    return MapErrno(errno);
  }
  h->at = pos;
  return 0;
}

ASErrorCode DosSetPos64(ASMDFile f, ASFilePos64 pos) {
  if (!f) return kASErrFileNotFound;
  DosHandle* h = H(f);
  // The sign test matters because at is -1 when unknown: without it, a request for position -1
  // would match and be reported as a success.
  if (pos >= 0 && h->at == pos) return 0;
  return Place(h, pos);
}

ASErrorCode DosGetPos64(ASMDFile f, ASFilePos64* pos) {
  if (!f) return kASErrFileNotFound;
  DosHandle* h = H(f);
  // Only an unknown offset costs a system call; the answer is kept for later calls.
  if (h->at < 0) {
    const off_t at = ::lseek(h->fd, 0, SEEK_CUR);
    if (at < 0) return MapErrno(errno);
    h->at = at;
  }
  *pos = h->at;
  return 0;
}

ASErrorCode DosSetEOF64(ASMDFile f, ASFilePos64 size) {
  if (!f) return kASErrFileNotFound;
  if (size < 0) return kASErrFileGeneral;
  // ftruncate cuts the file or extends it with zeros but leaves the offset alone. The Place call
  // then moves to the new end, so after setting a size of 100 the next write starts at byte 100.
  if (::ftruncate(H(f)->fd, size) != 0) return kASErrFileGeneral;
  return Place(H(f), size);
}

ASErrorCode DosGetEOF64(ASMDFile f, ASFilePos64* size) {
  if (!f) return kASErrFileNotFound;
  struct stat st;
  // The size comes from fstat and not from seeking to the end, so the offset and the handle's at
  // stay valid.
  if (::fstat(H(f)->fd, &st) != 0) return MapErrno(errno);
  *size = st.st_size;
  return 0;
}

// The widening keeps the sign, so a negative position still reaches lseek and fails there.
ASErrorCode DosSetPos(ASMDFile f, ASInt32 pos) { return DosSetPos64(f, pos); }

// The 32-bit getters report 1 when the value does not fit in 31 bits.
ASErrorCode DosGetPos(ASMDFile f, ASInt32* pos) {
  ASFilePos64 at = 0;
  ASErrorCode e = DosGetPos64(f, &at);
  if (e) return e;
  // The value 0x7FFFFFFF itself still fits. On any failure *pos is left as it was.
  if (at > 0x7FFFFFFF) return 1;
  *pos = static_cast<ASInt32>(at);
  return 0;
}

// The size is unsigned, so 0x80000000 widens to 2 GiB and not to a negative number.
ASErrorCode DosSetEOF(ASMDFile f, ASUns32 size) { return DosSetEOF64(f, size); }

ASErrorCode DosGetEOF(ASMDFile f, ASUns32* size) {
  ASFilePos64 s = 0;
  ASErrorCode e = DosGetEOF64(f, &s);
  if (e) return e;
  // The 31-bit limit holds although the output is unsigned: a file of 3,000,000,000 bytes gives 1
  // and leaves *size untouched.
  if (s > 0x7FFFFFFF) return 1;
  *size = static_cast<ASUns32>(s);
  return 0;
}

// Moves size * count bytes (at most 2 GiB) with `step`, a read or write of the
// handle's descriptor, until done, the end of data or an error.
template <class Step>
ASUns32 Transfer(ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err, Step step) {
  *err = 0;
  if (!f) {
    *err = kASErrFileNotFound;
    return 0;
  }
  DosHandle* h = H(f);
  // The product is formed in 64 bits before it is capped; in 32 bits 0x10000 * 0x10000 would wrap
  // to 0. The result of this function counts bytes, not items of the given size.
  uint64_t total = std::min<uint64_t>(uint64_t{size} * count, 0x7FFFFFFF);
  uint64_t done = 0;
  // One system call may move fewer bytes than asked, so the loop continues with the rest, passing
  // step the number already done.
  while (done < total) {
    ssize_t n = step(h->fd, done, total - done);
    // A call interrupted by a signal before it moved anything is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = MapErrno(errno);
      // After an error the kernel's offset is not relied on. Bytes moved by earlier rounds are
      // still counted in the result, so a caller can get both an error and a count above zero.
      h->at = -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    // An unknown offset stays unknown; adding to -1 would turn it into a position that looks
    // valid.
    if (h->at >= 0) h->at += n;
  }
  return static_cast<ASUns32>(done);
}

// Reaching the end of the file is not an error here: the count is short and *err stays 0. Callers
// have to compare the count.
ASUns32 DosRead(void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
  char* p = static_cast<char*>(buf);
  return Transfer(size, count, f, err,
                  [p](int fd, uint64_t at, uint64_t n) { return ::read(fd, p + at, n); });
}

ASUns32 DosWrite(const void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
  const char* p = static_cast<const char*>(buf);
  // Must use the same cap as Transfer. With the uncapped product, a complete 2 GiB transfer would
  // look short and be reported as a full disk.
  uint64_t want = std::min<uint64_t>(uint64_t{size} * count, 0x7FFFFFFF);
  ASUns32 done = Transfer(size, count, f, err,
                          [p](int fd, uint64_t at, uint64_t n) { return ::write(fd, p + at, n); });
  // A write that stops early without an errno is turned into the error for a full disk, so unlike
  // a read, a short write comes with a code.
  if (!*err && done < want) *err = MapErrno(ENOSPC);
  return done;
}

// The temporary name is forgotten only once the file is really gone; after a failed unlink it
// stays known.
ASErrorCode DosRemove(ASPathName path) {
  if (!path) return kASErrFileGeneral;
  if (::unlink(P(path)) != 0) return MapErrno(errno);
  ForgetTempName(P(path));
  return 0;
}

// Renames without replacing an existing file, as the platform rename does.
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  // With this flag the kernel checks for the target and renames in one step, and an existing
  // target gives EEXIST.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the file system or the kernel does not support the flagged rename.
  // Any other error is a real answer and is returned.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // link refuses an existing target as well, so the fallback keeps the no-replace rule. The old
  // name goes only after the new one exists, so the file has a name throughout.
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

// After a rename the handle is open read-only on the file's (new or old) name.
ASErrorCode DosRename(ASMDFile* f, ASPathName oldPath, ASPathName newPath) {
  if (!f || !*f || !oldPath || !newPath) return kASErrFileGeneral;
  DosHandle* h = H(*f);
  // The descriptor is closed before the rename and a new one opened afterwards. If close fails,
  // nothing is renamed and the handle is left without a descriptor.
  if (::close(h->fd) != 0) {
    h->fd = -1;
    return MapErrno(errno);
  }
  h->fd = -1;
  int err = RenameNoReplace(P(oldPath), P(newPath));
  if (err == 0) ForgetTempName(P(oldPath));
  // A failed rename leaves the file under its old name, so that one is reopened and the handle can
  // still be read.
  const char* reopen = err == 0 ? P(newPath) : P(oldPath);
  h->fd = ::open(reopen, O_RDONLY | O_CLOEXEC);
  // The new descriptor starts at 0. The earlier position is not restored, so callers that go on
  // reading must set it.
  h->at = 0;
  // The rename's error takes precedence over one from the reopen.
  if (err != 0) return MapErrno(err);
  return h->fd < 0 ? MapErrno(errno) : 0;
}

// Equal strings match without touching the disk, even if no such file exists. Otherwise device and
// inode decide, so hard links and symbolic links to one file also match. If either path can't be
// examined, the answer is 0.
ASBool DosIsSameFile(ASMDFile, ASPathName a, ASPathName b) {
  if (!a || !b) return 0;
  if (std::strcmp(P(a), P(b)) == 0) return 1;
  struct stat sa, sb;
  return ::stat(P(a), &sa) == 0 && ::stat(P(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

ASErrorCode DosGetName(ASPathName path, char* buf, ASUns32 size) {
  if (!path || !buf || size == 0) return kASErrFileGeneral;
  std::string name = dos_paths::HostGetName(P(path));
  // One byte is kept for the terminator: with size 4, "report" becomes "rep". A cut name is not
  // reported as an error.
  size_t n = std::min<size_t>(name.size(), size - 1);
  std::memcpy(buf, name.data(), n);
  buf[n] = 0;
  return 0;
}

ASPathName DosGetTempPathName(ASPathName near) { return AsPath(MakeTempName(P(near))); }

ASPathName DosCopyPathName(ASPathName path) { return AsPath(ASFilesStrDup(P(path))); }
char* DosDisplayStringFromPath(ASPathName path) { return ASFilesStrDup(P(path)); }

// Without a base a null pointer is passed on, not an empty string, because the path helpers treat
// any non-null pointer as a base.
char* DosDIPathFromPath(ASPathName path, ASPathName relative) {
  if (!path) return nullptr;
  std::string rel = relative ? P(relative) : "";
  return ASFilesStrDup(dos_paths::HostDIPathFromPath(P(path), relative ? &rel : nullptr));
}

ASPathName DosPathFromDIPath(const char* diPath, ASPathName relative) {
  if (!diPath) return nullptr;
  std::string rel = relative ? P(relative) : "";
  std::string p = dos_paths::HostPathFromDIPath(diPath, relative ? &rel : nullptr, Cwd());
  // Gives a path only for something that exists now. To name an item that is still to be created,
  // DosCreatePathName takes the same kind of path without this check.
  if (p.size() >= dos_paths::kHostPathBuffer || !Exists(p)) return nullptr;
  return AsPath(ASFilesStrDup(p));
}

void DosDisposePathName(ASPathName path) { ASFree(path); }

ASAtom DosGetFileSysName() { return ASAtomFromString("DOS"); }

ASUns32 DosGetStorageFreeSpace(ASPathName path) {
  // Without a path, the volume of the current folder is measured.
  std::string p = path ? P(path) : dos_paths::HostFullPath(".", Cwd());
  struct statvfs vs;
  // A path may name something not created yet, so the loop climbs to the nearest ancestor that can
  // be queried: "/a/b/new" is followed by "/a/b/", "/a/" and "/". The root has no parent, which
  // ends the loop with 0.
  while (::statvfs(p.c_str(), &vs) != 0) {
    std::optional<std::string> parent = dos_paths::HostGetParent(p);
    if (!parent) return 0;
    p = *parent;
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The product needs 64
  // bits; 4 GiB or more is reported as 0xFFFFFFFF.
  uint64_t bytes = uint64_t{vs.f_bavail} * vs.f_frsize;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ASUns32>(bytes);
}

// The type's name decides how data and relative are read, so a caller must pass pointers that
// match it. Failures are raised, not returned as codes.
ASPathName DosCreatePathName(ASAtom type, const void* data, const void* relative) {
  const char* name = ASAtomGetString(type);
  std::string t = name ? name : "";
  const char* s = static_cast<const char*>(data);
  // The relative argument plays no part for this type.
  if (t == "Cstring") return AsPath(ASFileSysDOSFullPath(s));
  if (t == "DIPath" || t == "DIPathWithASText") {
    std::string di =
        t == "DIPath" ? std::string(s) : TextToString(static_cast<ASText>(const_cast<void*>(data)));
    // The base is a plain C string for both DI path types; only data changes to an ASText in the
    // "WithASText" one.
    std::string rel = relative ? static_cast<const char*>(relative) : "";
    return PathFromString(dos_paths::HostPathFromDIPath(di, relative ? &rel : nullptr, Cwd()));
  }
  if (t == "FolderPathName" || t == "FolderPathNameWithASText") {
    std::string folder = std::string(s).substr(0, dos_paths::kHostPathBuffer - 1);
    std::string file;
    // For the folder types relative is the file name, and here it is this argument that becomes an
    // ASText while the folder stays a C string. Without it the result names the folder itself.
    if (relative) {
      file = t == "FolderPathName" ? std::string(static_cast<const char*>(relative))
                                   : TextToString(static_cast<ASText>(const_cast<void*>(relative)));
    }
    std::string joined = dos_paths::HostJoin(folder, file);
    // A joined path that is too long raises here, because ASFileSysDOSFullPath would silently cut
    // it and so name another file.
    if (joined.size() >= dos_paths::kHostPathBuffer) ASRaise(kASErrBadParm);
    return AsPath(ASFileSysDOSFullPath(joined.c_str()));
  }
  ASRaise(kASErrBadParm);
}

// Zero stands for an unknown time; FillProps passes it when there is no creation time. In that
// case only *known is written, so callers must test it before reading the record.
void FillTime(ASTimeRec* out, ASBool* known, time_t when) {
  struct tm local;
  if (when == 0 || !::localtime_r(&when, &local)) {
    *known = 0;
    return;
  }
  *known = 1;
  // struct tm counts years from 1900 and months from 0.
  out->year = static_cast<ASInt16>(local.tm_year + 1900);
  out->month = static_cast<ASInt16>(local.tm_mon + 1);
  out->date = static_cast<ASInt16>(local.tm_mday);
  out->hour = static_cast<ASInt16>(local.tm_hour);
  out->minute = static_cast<ASInt16>(local.tm_min);
  out->second = static_cast<ASInt16>(local.tm_sec);
  out->millisecond = 0;
  out->dayOfWeek = static_cast<ASInt16>(local.tm_wday);
  // The offset is stored in half hours: UTC+5:30 is 19800 seconds and gives 11.
  out->gmtOffset = static_cast<ASInt16>(local.tm_gmtoff / 1800);
}

// Writes `member` only when the record's size covers it.
#define AS_PROPS_SET(props, member, value)                                                  \
  do {                                                                                      \
    if ((props)->size >= offsetof(ASFileSysItemPropsRec, member) + sizeof((props)->member)) \
      (props)->member = (value);                                                            \
  } while (0)

void FillProps(std::string path, ASFileSysItemPropsRec* props) {
  // A folder path may end in '/'; a file named so is still found.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  // For a missing item only isThere is written. The other members keep what the caller had in
  // them.
  if (::stat(path.c_str(), &st) != 0) {
    AS_PROPS_SET(props, isThere, ASBool{0});
    return;
  }
  bool folder = S_ISDIR(st.st_mode);
  std::string name = dos_paths::HostGetName(path);
  AS_PROPS_SET(props, isThere, ASBool{1});
  AS_PROPS_SET(props, type, folder ? kASFileSysFolder : kASFileSysFile);
  // Follows the Unix convention that a leading dot hides an item.
  AS_PROPS_SET(props, isHidden, ASBool(!name.empty() && name[0] == '.'));
  AS_PROPS_SET(props, isReadOnly, ASBool(::access(path.c_str(), W_OK) != 0));
  ASFileSysItemPropsRec full = *props;
  struct statx sx;
  time_t born = 0;
  // Not every file system records a creation time, so the returned mask has to confirm it.
  // Otherwise born stays 0 and FillTime marks the date as unknown.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    born = sx.stx_btime.tv_sec;
  }
  FillTime(&full.creationDate, &full.creationDateKnown, born);
  FillTime(&full.modDate, &full.modDateKnown, st.st_mtime);
  AS_PROPS_SET(props, creationDateKnown, full.creationDateKnown);
  AS_PROPS_SET(props, creationDate, full.creationDate);
  AS_PROPS_SET(props, modDateKnown, full.modDateKnown);
  AS_PROPS_SET(props, modDate, full.modDate);
  if (!folder) {
    // The size is split into two 32-bit halves: 5 GiB, or 5368709120 bytes, gives 1073741824 here
    // and 1 in fileSizeHigh. For folders neither member is written.
    AS_PROPS_SET(props, fileSize, static_cast<ASUns32>(st.st_size));
    AS_PROPS_SET(props, fileSizeHigh, static_cast<ASUns32>(uint64_t(st.st_size) >> 32));
  }
  // The contents of a folder are not added up; -1 is stored for files too.
  AS_PROPS_SET(props, folderSize, ASInt32{-1});
}

// A missing item still returns 0, so callers learn of it from isThere and not from the error code.
ASErrorCode DosGetItemProps(ASPathName path, ASFileSysItemPropsRec* props) {
  if (!path || !props) return kASErrBadParm;
  FillProps(P(path), props);
  return 0;
}

// Holds all names read when the enumeration began. Items added later do not appear, and one
// removed meanwhile is still returned, with isThere 0 in its properties.
struct FolderIterator {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

bool NextItem(FolderIterator* it, ASFileSysItemPropsRec* props, ASPathName* item) {
  if (it->next >= it->names.size()) return false;
  // The index advances before anything can raise, so a later call goes on with the following name.
  std::string path = dos_paths::HostJoin(it->folder, it->names[it->next++]);
  if (props) FillProps(path, props);
  // The path is a new heap string that the caller disposes of.
  if (item) {
    *item = AsPath(ASFileSysDOSFullPath(path.c_str()));
    if (!*item) ASRaise(kASErrNoMemory);
  }
  return true;
}

ASFolderIterator DosFirstFolderItem(ASPathName folder, ASFileSysItemPropsRec* props,
                                    ASPathName* item) {
  // Unlike the entries that return codes, this one raises its errors, since a null result already
  // means an empty folder.
  if (!folder || !*P(folder)) ASRaise(kASErrBadParm);
  DIR* dir = ::opendir(P(folder));
  if (!dir) {
    if (errno == ENOENT) ASRaise(kASErrFileNotFound);
    if (errno == ENOTDIR) ASRaise(kASErrFileNotFolder);
    ASRaise(MapErrno(errno));
  }
  auto* it = new (std::nothrow) FolderIterator;
  // The directory stream must be closed before raising, as nothing else would close it.
  if (!it) {
    ::closedir(dir);
    ASRaise(kASErrNoMemory);
  }
  it->folder = P(folder);
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      it->names.push_back(d->d_name);
    }
  }
  ::closedir(dir);
  // Sorted, so that enumeration does not depend on the order on disk.
  std::sort(it->names.begin(), it->names.end());
  ASErrorCode e = 0;
  bool found = false;
  // A raise from the first item is caught so that the iterator can be deleted before the error is
  // raised again; the caller has not received it yet.
  e = ASCatchToCode([&] { found = NextItem(it, props, item); });
  // An empty folder gives null, so there is no iterator to destroy in that case.
  if (e || !found) {
    delete it;
    if (e) ASRaise(e);
    return nullptr;
  }
  return reinterpret_cast<ASFolderIterator>(it);
}

// Returning 0 at the end does not free the iterator; DosDestroyFolderIterator is still needed.
ASBool DosNextFolderItem(ASFolderIterator it, ASFileSysItemPropsRec* props, ASPathName* item) {
  if (!it) return 0;
  return NextItem(reinterpret_cast<FolderIterator*>(it), props, item) ? 1 : 0;
}

void DosDestroyFolderIterator(ASFolderIterator it) { delete reinterpret_cast<FolderIterator*>(it); }

char* DosURLFromPath(ASPathName path) {
  return path ? ASFilesStrDup(dos_paths::HostURLFromPath(P(path))) : nullptr;
}

// The parent keeps its trailing slash, so "/a/b" gives "/a/". The root has no parent and gives
// null.
ASPathName DosGetParent(ASPathName path) {
  if (!path) return nullptr;
  std::optional<std::string> parent = dos_paths::HostGetParent(P(path));
  return parent ? AsPath(ASFilesStrDup(*parent)) : nullptr;
}

// Creates one level only, so the parent must exist already. The process's umask reduces the 0777.
ASErrorCode DosCreateFolder(ASPathName path) {
  if (!path) return kASErrBadParm;
  return ::mkdir(P(path), 0777) == 0 ? 0 : MapErrno(errno);
}

// rmdir refuses a folder that still has entries, so contents must be removed first.
ASErrorCode DosRemoveFolder(ASPathName path) {
  if (!path) return kASErrBadParm;
  return ::rmdir(P(path)) == 0 ? 0 : MapErrno(errno);
}

char* DosGetPathCopy(ASPathName path, ASAtom type) {
  const char* name = ASAtomGetString(type);
  if (!path || !name || std::strcmp(name, "Cstring") != 0) return nullptr;
  return ASFilesStrDup(P(path));
}

ASErrorCode DosAcquirePlatformPath(ASPathName path, ASAtom type, ASPlatformPath* out) {
  if (!path || !out) return kASErrBadParm;
  auto* rec = static_cast<ASPlatformPathRec*>(ASMalloc(sizeof(ASPlatformPathRec)));
  char* copy = ASFilesStrDup(P(path));
  // Both allocations are made before either is tested, so one exit covers either failure, and *out
  // is set only on success. DosReleasePlatformPath frees both.
  if (!rec || !copy) {
    ASFree(rec);
    ASFree(copy);
    return kASErrFileNoMemory;
  }
  rec->type = type;
  rec->path = copy;
  *out = reinterpret_cast<ASPlatformPath>(rec);
  return 0;
}

void DosReleasePlatformPath(ASPlatformPath platformPath) {
  auto* rec = reinterpret_cast<ASPlatformPathRec*>(platformPath);
  if (!rec) return;
  // The string has to go first, since its pointer is stored in the record freed next.
  ASFree(rec->path);
  ASFree(rec);
}

// Setting the text may raise, while the entries built on this return codes; the catch turns one
// into the other.
ASErrorCode SetText(ASText text, const std::string& s) {
  return ASCatchToCode([&] { ASTextSetUnicode(text, s.c_str(), kUTF8); });
}

ASErrorCode DosGetNameAsText(ASPathName path, ASText text) {
  if (!path || !text) return kASErrBadParm;
  return SetText(text, dos_paths::HostGetName(P(path)).substr(0, 519));
}

ASErrorCode DosDisplayTextFromPath(ASPathName path, ASText text) {
  if (!path || !text) return kASErrBadParm;
  return SetText(text, P(path));
}

ASErrorCode DosGetDisplayNameAsText(ASPathName path, ASText text) {
  if (!path || !text) return kASErrBadParm;
  // Fails for an item that does not exist, unlike DosGetNameAsText, which works on the string
  // alone.
  if (!Exists(P(path))) return kASErrFileGeneral;
  std::string p = P(path);
  // Without this, "/a/dir/" would give an empty name instead of "dir". The root has no name and is
  // shown as "/".
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return SetText(text, p == "/" ? p : dos_paths::HostGetName(p));
}

ASBool DosCanSetEOF(ASMDFile, ASUns32) { return 1; }

void DosGetPosLimit(ASFilePos64* limit) {
  if (limit) *limit = 0x7FFFFFFFFFFFFFFFLL;
}

ASFileSysProcs MakeDosTable() {
  // Starts out zeroed, so a member that gets no assignment below stays null.
  ASFileSysProcs t{};
  t.size = sizeof(ASFileSysProcs);
  t.open = DosOpen;
  t.close = DosClose;
  t.flush = DosFlush;
  t.setPos = DosSetPos;
  t.getPos = DosGetPos;
  t.setEOF = DosSetEOF;
  t.getEOF = DosGetEOF;
  t.read = DosRead;
  t.write = DosWrite;
  t.remove = DosRemove;
  t.rename = DosRename;
  t.isSameFile = DosIsSameFile;
  t.getName = DosGetName;
  t.getTempPathName = DosGetTempPathName;
  t.copyPathName = DosCopyPathName;
  t.diPathFromPath = DosDIPathFromPath;
  t.pathFromDIPath = DosPathFromDIPath;
  t.disposePathName = DosDisposePathName;
  t.getFileSysName = DosGetFileSysName;
  t.getStorageFreeSpace = DosGetStorageFreeSpace;
  t.createPathName = DosCreatePathName;
  t.getItemProps = DosGetItemProps;
  t.firstFolderItem = DosFirstFolderItem;
  t.nextFolderItem = DosNextFolderItem;
  t.destroyFolderIterator = DosDestroyFolderIterator;
  t.urlFromPath = DosURLFromPath;
  t.getParent = DosGetParent;
  t.createFolder = DosCreateFolder;
  t.removeFolder = DosRemoveFolder;
  t.displayStringFromPath = DosDisplayStringFromPath;
  t.getPathCopy = DosGetPathCopy;
  t.acquirePlatformPath = DosAcquirePlatformPath;
  t.releasePlatformPath = DosReleasePlatformPath;
  t.getNameAsText = DosGetNameAsText;
  t.displayTextFromPath = DosDisplayTextFromPath;
  t.canSetEOF = DosCanSetEOF;
  t.getPosLimit = DosGetPosLimit;
  // The same function serves both open members, since the handle has 64-bit offsets from the
  // start. Only the position and size calls need separate narrow forms.
  t.open64 = DosOpen;
  t.setPos64 = DosSetPos64;
  t.getPos64 = DosGetPos64;
  t.setEOF64 = DosSetEOF64;
  t.getEOF64 = DosGetEOF64;
  t.getDisplayNameAsText = DosGetDisplayNameAsText;
  return t;
}

// One table for the life of the program; ASGetDefaultFileSys hands out its address, so that
// pointer does not expire and must not be freed.
ASFileSysProcs gDosTable = MakeDosTable();

}  // namespace

ASFileSys ASGetDefaultFileSys() { return &gDosTable; }

// An absolute path is kept as written, "." and ".." included; only a relative one is joined to the
// current folder and folded. A result that is too long is cut to fit the buffer, not refused.
char* ASFileSysDOSFullPath(const char* path) {
  if (!path) return nullptr;
  std::string p = path;
  if (!dos_paths::HostIsAbsolute(p)) p = dos_paths::HostFullPath(p, Cwd());
  return ASFilesStrDup(p.substr(0, dos_paths::kHostPathBuffer - 1));
}

char* ASFileSysDOSPathFromString(const char* path, ASFileSys* fs) {
  if (fs) *fs = ASGetDefaultFileSys();
  return ASFileSysDOSFullPath(path);
}

// Paths on this host are UTF-8, in which the characters that URLs escape are
// single ASCII bytes; there are no per-thread multibyte forms to make.
void ASDOSThreadInit() {}
void ASDOSThreadTerm() {}
