// Client streams and client progress objects handed to the binder, and holders of binder
// streams and progress objects.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"

namespace Tessel_NT_MT {

// Each operation returns an empty error on success.
class TesselClientSimpleStream : public CTesselVirtualClientBase {
 public:
  virtual CTesselError Read(int32_t* outCount, void* buffer, int32_t count) = 0;
  virtual CTesselError Write(const void* buffer, int32_t count) = 0;
};

class TesselClientRewindableStream : public TesselClientSimpleStream {
 public:
  virtual CTesselError CreateIndependentlyRewindableStream(TesselContainer* out) = 0;
  virtual CTesselError Rewind() = 0;
};

class TesselClientPositionableStream : public TesselClientRewindableStream {
 public:
  virtual CTesselError CreateIndependentlyPositionableStream(TesselContainer* out) = 0;
  virtual CTesselError Seek(int64_t offset, int32_t origin) = 0;
  virtual CTesselError Mark(int64_t* out) = 0;
};

class TesselClientProgress : public CTesselVirtualClientBase {
 public:
  virtual bool Update(float fraction, int32_t value1, int32_t value2) = 0;
};

}  // namespace Tessel_NT_MT

// Callbacks the binder calls on client streams: each hands back one error reference or null.
TesselErr TesselClientStreamRead(void* object, int32_t* outCount, void* buffer, int32_t count);
TesselErr TesselClientStreamWrite(void* object, const void* buffer, int32_t count);
TesselErr TesselClientStreamCreateRewindable(void* object, void** out);
TesselErr TesselClientStreamRewind(void* object);
TesselErr TesselClientStreamCreatePositionable(void* object, void** out);
TesselErr TesselClientStreamMark(void* object, int64_t* out);
TesselErr TesselClientStreamSeek(void* object, int64_t offset, int32_t origin);
uint8_t TesselClientProgressUpdate(void* object, float fraction, int32_t value1, int32_t value2);

// Binder streams of client objects; the binder owns the object from the call on (without the
// stream factory the object is deleted at once).  Null on failure.
TesselContainer TesselNewClientSimpleStream(Tessel_NT_MT::TesselClientSimpleStream* object);
TesselContainer TesselNewClientPositionableStream(
    Tessel_NT_MT::TesselClientPositionableStream* object);

// A held binder stream with the method table of each level it supports.
class TesselStreamRef {
 public:
  TesselStreamRef() = default;
  // Adopts (or adds a reference to) a stream.
  TesselStreamRef(TesselContainer stream, bool adopt) : stream_(), simple_(nullptr) {
    stream_.Attach(stream, adopt);
  }
  TesselContainer Get() const { return stream_.Get(); }
  bool Empty() const { return stream_.Empty(); }
  TesselProcs Simple() const { return simple_; }
  TesselProcs Rewindable() const { return rewindable_; }
  TesselProcs Positionable() const { return positionable_; }
  void Release();

 private:
  friend bool TesselStreamRefBindSimple(TesselStreamRef&);
  friend bool TesselStreamRefBindRewindable(TesselStreamRef&);
  friend bool TesselStreamRefBindPositionable(TesselStreamRef&);
  CTesselContainerRef stream_;
  TesselProcs simple_ = nullptr;
  TesselProcs rewindable_ = nullptr;
  TesselProcs positionable_ = nullptr;
};

// Take the methods of a level; when there are none the stream is released and the holder empty.
bool TesselStreamRefBindSimple(TesselStreamRef& holder);
bool TesselStreamRefBindRewindable(TesselStreamRef& holder);
// Binds the simple, the rewindable and the positionable level in this order.
bool TesselStreamRefBindPositionable(TesselStreamRef& holder);

// A binder progress of a client progress object (owned by the binder from the call on); 0 when
// the Progress interface is unavailable.
TesselProgress TesselNewClientProgress(Tessel_NT_MT::TesselClientProgress* object);

class TesselProgressRef {
 public:
  TesselProgressRef() = default;
  TesselProgressRef(const TesselProgressRef&) = delete;
  TesselProgressRef& operator=(const TesselProgressRef&) = delete;
  ~TesselProgressRef() { Release(); }
  void Attach(TesselProgress progress, bool adopt);
  void Release();
  TesselProgress Get() const { return progress_; }

 private:
  TesselProgress progress_ = nullptr;
};
