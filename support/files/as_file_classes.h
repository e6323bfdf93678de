// Shared-ownership handles over paths, open files and streams: a temporary file is removed, a
// file closed and a stream flushed and closed when the last holder lets go, also while an error
// unwinds the stack. Constructors raise (0x40000002 out of memory, open errors); destructors never.
#pragma once

#include <cstdint>
#include <utility>

#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_class.h"
#include "support/streams/as_stm_record.h"

namespace ASFileClasses {

// A record shared by handles through a separately allocated count; the last handle deletes it.
template <class Rec>
class SmartPointer : public ASAlloc {
 public:
  SmartPointer() = default;
  explicit SmartPointer(Rec* rec) {
    if (rec == nullptr) return;
    try {
      count_ = static_cast<int32_t*>(ASMallocOrRaise(sizeof(int32_t)));
    } catch (...) {
      delete rec;
      throw;
    }
    *count_ = 1;
    rec_ = rec;
  }
  SmartPointer(const SmartPointer& other) : rec_(other.rec_), count_(other.count_) {
    if (count_ != nullptr) ++*count_;
  }
  SmartPointer& operator=(const SmartPointer& other) {
    SmartPointer copy(other);
    std::swap(rec_, copy.rec_);
    std::swap(count_, copy.count_);
    return *this;
  }
  ~SmartPointer() override {
    if (count_ != nullptr && --*count_ == 0) {
      delete rec_;
      ASFree(count_);
    }
  }
  virtual bool operator==(const SmartPointer& other) const { return rec_ == other.rec_; }
  virtual bool operator!=(const SmartPointer& other) const { return rec_ != other.rec_; }

  Rec* get() const { return rec_; }
  Rec* operator->() const { return rec_; }
  explicit operator bool() const { return rec_ != nullptr; }
  int32_t shares() const { return count_ != nullptr ? *count_ : 0; }

 private:
  Rec* rec_ = nullptr;
  int32_t* count_ = nullptr;
};

class PathNameRec : public ASAlloc {
 public:
  PathNameRec(ASPathName p, ASFileSys fs, bool removeOnDestroy)
      : path(p), fileSys(fs), removeOnDestroy(removeOnDestroy ? 1 : 0) {}
  ~PathNameRec() override;
  // Removes the file at the path once; 0 when there was nothing to do.
  ASErrorCode RemoveFile();

  ASPathName path;
  ASFileSys fileSys;
  uint8_t removed = 0;
  uint8_t removeOnDestroy;
};

class PathName : public SmartPointer<PathNameRec> {
 public:
  PathName() = default;
  // adopt: the handle takes the path over; else it keeps a copy. A null fs is the default one.
  PathName(ASPathName path, ASFileSys fs, bool removeOnDestroy, bool adopt);
  // A copy of the path of an open file.
  PathName(ASFile file, bool removeOnDestroy);

  ASFileSys GetFileSys() const { return get() != nullptr ? get()->fileSys : nullptr; }
  ASErrorCode GetFileNameAsText(ASText text) const;
};

// A new temporary path of the file system (next to `near` when it has a path), removed with its
// last handle.
class TempPathName : public PathName {
 public:
  TempPathName(ASFileSys fs, const PathName& near);
};

class FileRec : public ASAlloc {
 public:
  ~FileRec() override;
  // Closes the file; a failure is returned with the record still open.
  ASErrorCode Close();
  ASErrorCode Rename(const PathName& newPath);

  ASFile file = nullptr;
  PathName pathName;
  uint8_t closeOnDestroy = 0;
  uint8_t removeOnClose = 0;
  uint8_t isOpen = 0;
};

class File : public SmartPointer<FileRec> {
 public:
  File() = default;
  // An already open file.
  File(ASFile file, bool closeOnDestroy);
  // Opens the path (64-bit access); raises the open error.
  File(const PathName& path, uint16_t mode, bool closeOnDestroy, bool removeOnClose);

  PathName GetPathName() const { return get() != nullptr ? get()->pathName : PathName(); }
  ASFileSys GetFileSys() const { return GetPathName().GetFileSys(); }
  ASUns32 GetEOF32() const { return ASFileGetEOF32(get()->file); }
  ASFilePos64 GetEOF() const { return ASFileGetEOF(get()->file); }
};

class StreamWrapperRec : public ASAlloc {
 public:
  StreamWrapperRec(ASStm s, bool close) : stream(s), closeOnDestroy(close ? 1 : 0) {}
  ~StreamWrapperRec() override;

  ASStm stream;
  uint8_t closeOnDestroy;
};

class StreamWrapper : public SmartPointer<StreamWrapperRec> {
 public:
  StreamWrapper() = default;
  StreamWrapper(ASStm stream, bool closeOnDestroy);
  ASStm GetStream() const { return get() != nullptr ? get()->stream : nullptr; }
};

// Kinds of FileStream.
enum : int { kFileStreamInput = 1, kFileStreamOutput = 2 };

// A File with a stream object over it.
class FileStream : public ASAlloc {
 public:
  FileStream() = default;
  // Raises 0x40000003 for a kind other than input or output.
  FileStream(const File& file, int kind, uint16_t bufferSize);
  ASIOStm GetStream() const { return stream_; }
  const File& GetFile() const { return file_; }

 private:
  File file_;
  ASIOStm stream_;
};

}  // namespace ASFileClasses

// The handles inside, null for empty handles.
ASPathName ASFileClassesGetHandle(const ASFileClasses::PathName& path);
ASFile ASFileClassesGetHandle(const ASFileClasses::File& file);

// Sets mode bit 0x4 (non-blocking) of a file for a scope; without apply it does nothing.
class ASFileModeScope {
 public:
  ASFileModeScope(ASFile file, bool value, bool apply);
  ~ASFileModeScope();
  ASFileModeScope(const ASFileModeScope&) = delete;
  ASFileModeScope& operator=(const ASFileModeScope&) = delete;

 private:
  ASFile file_;
  uint16_t former_ = 0;
  uint8_t changed_ = 0;
};

// Moves a stream object to a position for a scope and back at its end (errors then are dropped).
class ASStmPosSaver {
 public:
  ASStmPosSaver(const ASIOStm& stream, int64_t position);
  ~ASStmPosSaver();
  ASStmPosSaver(const ASStmPosSaver&) = delete;
  ASStmPosSaver& operator=(const ASStmPosSaver&) = delete;

 private:
  int64_t saved_;
  ASIOStm stream_;
};
