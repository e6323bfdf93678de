/*
 * Implements records that own paths, open files and streams and give them up in their destructors,
 * which run when the last shared handle goes. Handle constructors build a record from a raw path,
 * file or stream, and a null one gives an empty handle. A file record holds a share of its path
 * record, so removal on close runs through the path and happens once. The scope classes at the end
 * put back a file mode or a stream position.
 */
#include "support/files/as_file_classes.h"

#include <memory>

namespace ASFileClasses {

namespace {

ASFileSys OrDefault(ASFileSys fs) { return fs != nullptr ? fs : ASGetDefaultFileSys(); }

}  // namespace

// ---- Paths ---------------------------------------------------------------------------------

PathNameRec::~PathNameRec() {
  // Removal comes before the release because it needs the path. Raises are caught, as a destructor
  // may run while another error unwinds the stack.
  if (removeOnDestroy && !removed) ASCatchToCode([&] { RemoveFile(); });
  if (path != nullptr) ASCatchToCode([&] { ASFileSysReleasePathName(fileSys, path); });
}

ASErrorCode PathNameRec::RemoveFile() {
  if (path == nullptr || removed) return 0;
  const ASErrorCode e = ASFileSysRemoveFile(fileSys, path);
  // Set only on success, so a failed removal can be tried again, at the latest by the destructor
  // if removeOnDestroy is set.
  if (e == 0) removed = 1;
  return e;
}

namespace {

// The record of a path handle; the path is released again when the record cannot be made.
PathNameRec* NewPathRec(ASPathName path, ASFileSys fs, bool removeOnDestroy) {
  if (path == nullptr) return nullptr;
  try {
    return new PathNameRec(path, fs, removeOnDestroy);
  } catch (...) {
    ASFileSysReleasePathName(fs, path);
    throw;
  }
}

// Either way NewPathRec receives a path it owns: the caller's own when adopted, a fresh copy
// otherwise.
ASPathName CopyOrAdopt(ASPathName path, ASFileSys fs, bool adopt) {
  if (path == nullptr || adopt) return path;
  return ASFileSysCopyPathName(fs, path);
}

}  // namespace

PathName::PathName(ASPathName path, ASFileSys fs, bool removeOnDestroy, bool adopt)
    : SmartPointer(
          NewPathRec(CopyOrAdopt(path, OrDefault(fs), adopt), OrDefault(fs), removeOnDestroy)) {}

PathName::PathName(ASFile file, bool removeOnDestroy)
    : SmartPointer(file == nullptr
                       ? nullptr
                       : NewPathRec(ASFileCopyPathName(file), OrDefault(ASFileGetFileSys(file)),
                                    removeOnDestroy)) {}

ASErrorCode PathName::GetFileNameAsText(ASText text) const {
  if (get() == nullptr) return kASErrBadParm;
  return ASFileSysGetNameFromPathAsText(get()->fileSys, get()->path, text);
}

// The path was created for this handle, so it is adopted rather than copied, and marked for
// removal.
TempPathName::TempPathName(ASFileSys fs, const PathName& near)
    : PathName(ASFileSysGetTempPathName(OrDefault(fs), ASFileClassesGetHandle(near)), fs, true,
               true) {}

// ---- Files ---------------------------------------------------------------------------------

FileRec::~FileRec() {
  if (!isOpen || !closeOnDestroy) return;
  // Starts as a failure, so that a raise from ASFileClose also keeps the file from being removed.
  ASErrorCode e = kASErrGeneral;
  ASCatchToCode([&] { e = ASFileClose(file); });
  if (e == 0 && removeOnClose && pathName) ASCatchToCode([&] { pathName->RemoveFile(); });
}

ASErrorCode FileRec::Close() {
  if (!isOpen) return 0;
  const ASErrorCode e = ASFileClose(file);
  if (e != 0) {
    // The open-file record goes even when the close fails, so the destructor's
    // second try must find none rather than a freed one.
    file = nullptr;
    return e;
  }
  isOpen = 0;
  file = nullptr;  // freed by the close: later uses must find no file rather than that one
  // A nonzero result here means the file was closed but could not be removed.
  if (removeOnClose && pathName) return pathName->RemoveFile();
  return 0;
}

ASErrorCode FileRec::Rename(const PathName& newPath) {
  if (file == nullptr) return kASErrFileIO;
  const ASErrorCode e = ASFileRename(file, ASFileClassesGetHandle(newPath));
  // The record now shares newPath, so a later removal on close applies to the new name.
  if (e == 0) pathName = newPath;
  return e;
}

namespace {

FileRec* NewOpenFileRec(ASFile file, bool closeOnDestroy) {
  if (file == nullptr) return nullptr;
  auto* rec = new FileRec;
  rec->file = file;
  rec->closeOnDestroy = closeOnDestroy ? 1 : 0;
  rec->isOpen = 1;
  try {
    rec->pathName = PathName(file, false);
  } catch (...) {
    // isOpen is already set, so deleting the record also closes the file if closeOnDestroy was
    // asked for.
    delete rec;
    throw;
  }
  return rec;
}

FileRec* OpenFileRec(const PathName& path, uint16_t mode, bool closeOnDestroy, bool removeOnClose) {
  // Held until the open succeeds: the open may raise as well as answer a code.
  std::unique_ptr<FileRec> rec(new FileRec);
  rec->pathName = path;
  rec->closeOnDestroy = closeOnDestroy ? 1 : 0;
  rec->removeOnClose = removeOnClose ? 1 : 0;
  const ASErrorCode e =
      ASFileSysOpenFile64(path.GetFileSys(), ASFileClassesGetHandle(path), mode, &rec->file);
  if (e != 0) ASRaise(e, 0);
  // Set only now, so that a record dropped after a failed open does not try to close anything.
  rec->isOpen = 1;
  return rec.release();
}

}  // namespace

File::File(ASFile file, bool closeOnDestroy) : SmartPointer(NewOpenFileRec(file, closeOnDestroy)) {}

File::File(const PathName& path, uint16_t mode, bool closeOnDestroy, bool removeOnClose)
    : SmartPointer(OpenFileRec(path, mode, closeOnDestroy, removeOnClose)) {}

// ---- Streams -------------------------------------------------------------------------------

StreamWrapperRec::~StreamWrapperRec() {
  if (stream == nullptr || !closeOnDestroy) return;
  const uint32_t rw = stream->flags & (kASStmReadable | kASStmWritable);
  // Only a stream that is writable and not readable is flushed; one with both flags is just
  // closed.
  if (rw == kASStmWritable) ASStmFlush(stream);
  ASStmClose(stream);
}

StreamWrapper::StreamWrapper(ASStm stream, bool closeOnDestroy)
    : SmartPointer(stream == nullptr ? nullptr : new StreamWrapperRec(stream, closeOnDestroy)) {}

// file_ keeps a share of the file for the stream's sake. It is declared before stream_, so the
// stream is destroyed first.
FileStream::FileStream(const File& file, int kind, uint16_t bufferSize) : file_(file) {
  ASFile f = ASFileClassesGetHandle(file);
  if (kind == kFileStreamInput) {
    stream_ = ASFileIStmNew(f, bufferSize);
  } else if (kind == kFileStreamOutput) {
    stream_ = ASFileOStmNew(f, bufferSize);
  } else {
    ASRaise(kASErrBadParm, 0);
  }
}

}  // namespace ASFileClasses

// The result is borrowed: it belongs to the record and lasts only as long as some handle shares
// it.
ASPathName ASFileClassesGetHandle(const ASFileClasses::PathName& path) {
  return path.get() != nullptr ? path.get()->path : nullptr;
}

ASFile ASFileClassesGetHandle(const ASFileClasses::File& file) {
  return file.get() != nullptr ? file.get()->file : nullptr;
}

ASFileModeScope::ASFileModeScope(ASFile file, bool value, bool apply) : file_(file) {
  if (!apply) return;
  // changed_ is set after the call, so the destructor restores a state only if one was obtained.
  former_ = ASFileSetModeFlag(file, value ? 1 : 0);
  changed_ = 1;
}

ASFileModeScope::~ASFileModeScope() {
  if (changed_) ASCatchToCode([&] { ASFileSetModeFlag(file_, former_); });
}

ASStmPosSaver::ASStmPosSaver(const ASIOStm& stream, int64_t position)
    : saved_(stream->Tell()), stream_(stream) {
  stream_->SetPos(position);
}

ASStmPosSaver::~ASStmPosSaver() {
  ASCatchToCode([&] { stream_->SetPos(saved_); });
}
