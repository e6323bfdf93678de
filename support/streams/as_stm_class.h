// Reference-counted stream objects. Each embeds a stream record (its buffer window, and its ASStm
// face when one is opened), reports problems in a status word and raises 0x400A0006 only for the
// status bits its raise mask selects.
#pragma once

#include <cstdint>
#include <utility>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"

class RefCountedObj : public ASAlloc {
 public:
  int32_t refCount = 0;
};

// The only holder of reference-counted objects: copying adds a reference, destroying drops one
// and deletes the object when none is left.
template <class T>
class CountedPointer {
 public:
  CountedPointer() = default;
  explicit CountedPointer(T* obj) : obj_(obj) { Retain(); }
  CountedPointer(const CountedPointer& other) : obj_(other.obj_) { Retain(); }
  CountedPointer(CountedPointer&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  template <class U>
  CountedPointer(const CountedPointer<U>& other) : obj_(other.get()) {  // implicit, for upcasts
    Retain();
  }
  CountedPointer& operator=(CountedPointer other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  virtual ~CountedPointer() { Release(); }

  T* get() const { return obj_; }
  T* operator->() const { return obj_; }
  T& operator*() const { return *obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  bool operator==(const CountedPointer& other) const { return obj_ == other.obj_; }
  bool operator!=(const CountedPointer& other) const { return obj_ != other.obj_; }

 private:
  void Retain() {
    if (obj_ != nullptr) ++obj_->refCount;
  }
  void Release() {
    if (obj_ != nullptr && --obj_->refCount <= 0) delete obj_;
    obj_ = nullptr;
  }
  T* obj_ = nullptr;
};

class ASIOStmRec;
using ASIOStm = CountedPointer<ASIOStmRec>;

// Status bits.
enum : uint32_t {
  kASIOStmFailed = 0x1,
  kASIOStmAtEnd = 0x2,
  kASIOStmBadSeek = 0x4,
  kASIOStmNotReady = 0x8,
};
// Capability bits.
enum : uint32_t { kASIOStmCanRead = 0x1, kASIOStmCanWrite = 0x2, kASIOStmCanSeek = 0x4 };
// Seek origins of the class streams.
enum : int { kASIOStmFromStart = 1, kASIOStmFromCurrent = 2, kASIOStmFromEnd = 3 };

constexpr ASErrorCode kASErrStmIO = 0x400A0006;
constexpr uint32_t kASIOStmDefaultRaiseMask = kASIOStmFailed | kASIOStmBadSeek;

// The root class. The embedded header's cnt, ptr and base are the object's buffer window.
class ASIOStmRec : public RefCountedObj, public _t_ASStmRec {
 public:
  ASIOStmRec();
  ~ASIOStmRec() override = default;
  ASIOStmRec(const ASIOStmRec&) = delete;
  ASIOStmRec& operator=(const ASIOStmRec&) = delete;

  virtual ASIOStm Unget();
  virtual ASIOStm Read(void* buffer, int32_t length);  // bytes delivered in lastCount
  virtual ASIOStm Write(const void* buffer, int32_t length);
  virtual ASIOStm Flush();
  virtual int64_t Tell();
  virtual ASIOStm Seek(int64_t offset, int whence);
  virtual ASIOStm SetPos(int64_t position);
  virtual ASFile GetASFile();
  // The next byte, or -1 (other negative values: failure).
  virtual int Fill(bool endSetsStatus) = 0;
  virtual int FlushByte(int byte) = 0;
  virtual uint32_t GetCaps();

  // status |= bits; raises code when the raise mask selects a status bit.
  void SetStatus(uint32_t bits, ASErrorCode code = kASErrStmIO);
  void Fail() { SetStatus(kASIOStmFailed); }
  // Clears the end status, raising for the other selected bits that remain (seek entries).
  void ClearEndForSeek();
  // A new reference to this object, for the results of the operations. Never used while the
  // object is being destroyed.
  ASIOStm Self() { return ASIOStm(this); }

  uint32_t mode = 0;  // 1 input, 2 output, 0 neither
  uint32_t status = 0;
  uint32_t raiseMask = kASIOStmDefaultRaiseMask;
  uint32_t savedRaiseMask = 0;
  int32_t lastCount = 0;
};

// Buffered input.
class ASIStmRec : public ASIOStmRec {
 public:
  explicit ASIStmRec(int32_t bufferSize);
  ~ASIStmRec() override;
  ASIOStm Unget() override;
  ASIOStm Read(void* buffer, int32_t length) override;
  int64_t Tell() override;
  int FlushByte(int byte) override;
  uint32_t GetCaps() override { return kASIOStmCanRead; }

  int64_t position = 0;  // just past the bytes held in the buffer
  int64_t windowStart = 0;
  int64_t windowEnd = 0;
  int32_t bufferSize;
  uint8_t* buffer;
};

// Buffered output.
class ASOStmRec : public ASIOStmRec {
 public:
  explicit ASOStmRec(int32_t bufferSize);
  ~ASOStmRec() override;
  ASIOStm Write(const void* buffer, int32_t length) override;
  int64_t Tell() override;
  int Fill(bool endSetsStatus) override;
  uint32_t GetCaps() override { return kASIOStmCanWrite; }

  int64_t position = 0;  // bytes already written out
  int32_t bufferSize;
  uint8_t* buffer;
};

class ASFileIStmRec : public ASIStmRec {
 public:
  ASFileIStmRec(ASFile file, int32_t bufferSize, bool ownsFile);
  ~ASFileIStmRec() override;
  int Fill(bool endSetsStatus) override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override { return Seek(position, kASIOStmFromStart); }
  ASFile GetASFile() override { return file; }
  uint32_t GetCaps() override { return kASIOStmCanRead | kASIOStmCanSeek; }

  ASFile file;
  bool ownsFile;
};

class ASFileOStmRec : public ASOStmRec {
 public:
  ASFileOStmRec(ASFile file, int32_t bufferSize, bool ownsFile);
  ~ASFileOStmRec() override;
  int FlushByte(int byte) override;
  ASIOStm Flush() override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASFile GetASFile() override { return file; }
  uint32_t GetCaps() override { return kASIOStmCanWrite | kASIOStmCanSeek; }

  ASFile file;
  bool ownsFile;

 private:
  // Writes the buffered bytes to the file; false (status set) on failure.
  bool WriteBuffer(uint32_t failStatus);
  // Flush without handing out a reference, so the destructor can use it.
  void FlushOut();
};

// Reads a caller's memory in place; the memory must outlive the stream.
class ASIOMemRdStm : public ASIOStmRec {
 public:
  ASIOMemRdStm(const void* start, int32_t length);
  ASIOStm Unget() override;
  ASIOStm Read(void* buffer, int32_t length) override;
  int64_t Tell() override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override;
  int Fill(bool endSetsStatus) override;
  int FlushByte(int byte) override;
  uint32_t GetCaps() override { return kASIOStmCanRead | kASIOStmCanSeek; }

  uint8_t* end;
};

// The client's procedures of a procedure-backed stream. Entries past `size` are absent.
struct ASProcStmRec {
  uint32_t size;
  int32_t (*read)(void* buffer, uint32_t size, void* clientData);  // bytes read
  void (*release)(void* clientData);
  void (*seek)(uint32_t positionLow, uint32_t positionHigh, void* clientData);
  int64_t (*getLength)(void* clientData);
  uint32_t bufferSize;  // 0: 65536
};

class ASProcIStmRec : public ASIStmRec {
 public:
  ASProcIStmRec(const ASProcStmRec* procs, void* clientData);
  ~ASProcIStmRec() override;
  int Fill(bool endSetsStatus) override;
  ASIOStm Seek(int64_t offset, int whence) override;
  ASIOStm SetPos(int64_t position) override { return Seek(position, kASIOStmFromStart); }
  uint32_t GetCaps() override;

  ASProcStmRec procRec;  // the client's record, entries past its size cleared
  void* clientData;
  uint8_t atEnd = 0;
  int64_t cachedLength = -1;
};

// Factories (raise 0x40000002 when out of memory).
ASIOStm ASFileIStmNew(ASFile file, uint16_t bufferSize);
ASIOStm ASFileIStmNewOwning(ASFile file, uint16_t bufferSize);
ASIOStm ASFileOStmNew(ASFile file, uint16_t bufferSize);
ASIOStm ASFileOStmNewOwning(ASFile file, uint16_t bufferSize);
// Raises 0x40000003 when the block is null and the length is not 0.
ASIOStm ASIOMemRdStmNew(const void* block, int32_t length);
ASIOStm ASProcIStmNew(const ASProcStmRec* procs, void* clientData);
