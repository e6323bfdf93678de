// Progress monitors that long operations report to, the shared text holder
// they use, and the loading of named resources from the client.
#pragma once

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

// Owns one text object; destroying the wrapper destroys the text.
class ASTextWrapper : public ASAlloc {
 public:
  explicit ASTextWrapper(ASText text) : text_(text) {}
  ~ASTextWrapper() override { ASTextDestroy(text_); }
  ASTextWrapper(const ASTextWrapper&) = delete;
  ASTextWrapper& operator=(const ASTextWrapper&) = delete;
  ASText text() const { return text_; }

 private:
  ASText text_;
};

// Shared pointer to a wrapper, with a separately allocated reference count.
class ASTextSP {
 public:
  ASTextSP() = default;
  // Takes ownership of wrapper (may be null); raises 0x40000002 when the count
  // cannot be allocated (the wrapper is then deleted).
  explicit ASTextSP(ASTextWrapper* wrapper);
  ASTextSP(const ASTextSP& other) noexcept;
  ASTextSP(ASTextSP&& other) noexcept;
  ASTextSP& operator=(ASTextSP other) noexcept;
  ~ASTextSP();
  bool operator==(const ASTextSP& other) const { return wrapper_ == other.wrapper_; }
  bool operator!=(const ASTextSP& other) const { return wrapper_ != other.wrapper_; }
  ASTextWrapper* get() const { return wrapper_; }
  // Borrowed; null when empty.
  ASText text() const { return wrapper_ ? wrapper_->text() : nullptr; }
  ASInt32 useCount() const { return count_ ? *count_ : 0; }

 private:
  ASTextWrapper* wrapper_ = nullptr;
  ASInt32* count_ = nullptr;
};

// A client's progress procedures; each takes its value (if any), then the client value.
struct ASProgressMonitorRec {
  ASUns32 size;  // bytes of this record that the client filled in
  void (*beginOperation)(void* clientData);
  void (*endOperation)(void* clientData);
  void (*setDuration)(ASInt32 duration, void* clientData);
  void (*setCurrValue)(ASInt32 value, void* clientData);
  ASInt32 (*getDuration)(void* clientData);
  ASInt32 (*getCurrValue)(void* clientData);
  void (*setText)(ASText text, void* clientData);
};
using ASCancelProc = ASBool (*)(void* cancelData);

// The base monitor: stores what it is told and reports nothing.
class ProgressMonitorC : public ASAlloc {
 public:
  ProgressMonitorC() = default;
  ~ProgressMonitorC() override = default;
  virtual void BeginOperation() {}
  virtual void EndOperation() {}
  virtual void SetDuration(ASInt32 duration) { duration_ = duration; }
  virtual ASInt32 GetDuration() { return duration_; }
  virtual void SetCurrentValue(ASInt32 value) { current_ = value; }
  virtual ASInt32 GetCurrentValue() { return current_; }
  virtual void SetText(const ASTextSP& text) { text_ = text; }
  virtual ASTextSP GetText() { return text_; }
  virtual ASBool IsCancelled() { return 0; }

 protected:
  ASInt32 duration_ = 0;
  ASInt32 current_ = 0;
  ASTextSP text_;
};

// Forwards to a client's procedures, reporting a new value only when it has
// moved by at least 1/200 of the duration, and raises the cancel code once
// the client's cancel procedure says so.
class ASProgressMonitorC : public ProgressMonitorC {
 public:
  ASProgressMonitorC(const ASProgressMonitorRec* procs, void* clientData, ASCancelProc cancel,
                     void* cancelData, ASErrorCode cancelCode);
  ~ASProgressMonitorC() override;
  void BeginOperation() override;
  void EndOperation() override;
  void SetDuration(ASInt32 duration) override;
  void SetCurrentValue(ASInt32 value) override;
  void SetText(const ASTextSP& text) override;
  ASBool IsCancelled() override;
  // Shows the message of an error code as the status text (not for 0x40000000).
  virtual void ReportError(ASErrorCode code);
  virtual void IncrementValue();
  void SetTextFromCode(ASErrorCode code) { ReportError(code); }
  void Step() { IncrementValue(); }
  bool Reporting() const { return reporting_; }

 private:
  const ASProgressMonitorRec* procs_;
  void* clientData_;
  ASCancelProc cancel_;
  void* cancelData_;
  ASErrorCode cancelCode_;
  ASInt32 lastReported_ = 0;
  ASInt32 increments_ = 0;
  bool reporting_ = false;
  bool begun_ = false;
};

// Begins an operation on a monitor (may be null) and ends it on scope exit.
class PMScope {
 public:
  explicit PMScope(ProgressMonitorC* monitor) : monitor_(monitor) {
    if (monitor_) monitor_->BeginOperation();
  }
  ~PMScope() {
    if (monitor_) monitor_->EndOperation();
  }
  PMScope(const PMScope&) = delete;
  PMScope& operator=(const PMScope&) = delete;

 private:
  ProgressMonitorC* monitor_;
};

// ---------------------------------------------------------------------------
// Named resources from the client

struct _t_ASStmRec;  // a procedure-table stream (ASStm)
// The client's locator: the read procedure answers a handle (null when it has
// nothing), the stream to read and its length; the done procedure gets the
// stream and that handle back.
struct ResourceLocatorProcs {
  void* (*read)(const char* name, ASInt32 kind, ASInt32 flags, ASInt32* lengthOut, void* clientData,
                _t_ASStmRec** streamOut);
  void (*done)(_t_ASStmRec* stream, void* handle, void* clientData);
  void* clientData;
};

// The calling thread's locator (null for none); the record must outlive its use.
void ASSetThreadResourceLocator(const ResourceLocatorProcs* locator);
const ResourceLocatorProcs* ASGetThreadResourceLocator();

// The CMap files of the resource folders, supplied by the module that scans them.
struct ASCMapFileProcs {
  char* (*load)(const char* name, ASInt32* sizeOut);  // block from ASMalloc, or null
  void (*destroyTable)();
};
void ASSetCMapFileProcs(const ASCMapFileProcs* procs);

// A private copy (free with ASFree) of a named resource, from the client's
// locator, else for kind 0 from the CMap files; null when neither has it.
char* ASLoadNamedResource(const char* name, ASInt32 kind, ASInt32* lengthOut, ASInt32 flags);
// Frees the thread's CMap file table.
void ASDropCMapTable();

// The client's procedure `field` when the record's size word covers it, else null.
template <class Proc>
Proc ASProgressMonitorProc(const ASProgressMonitorRec* monitor, Proc ASProgressMonitorRec::*field,
                           size_t offset) {
  if (!monitor || monitor->size < offset + sizeof(Proc)) return nullptr;
  return monitor->*field;
}
#define AS_MONITOR_PROC(monitor, name)                         \
  ASProgressMonitorProc(monitor, &ASProgressMonitorRec::name, \
                        offsetof(ASProgressMonitorRec, name))
