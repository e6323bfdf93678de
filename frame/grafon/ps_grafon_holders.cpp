// Graphics-manager holders the job generation makes: colour profiles from colour-engine profiles,
// retained port records and shared buffers over pixel data.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"

// The last two parameters reach the creator in the opposite order: (3, p, 44, true) becomes
// GrafonNewICCProfileV2(3, p, true, 44). A bool and an integer convert to each other silently, so
// a call with the two mixed up can still compile.
void CTesselContainerRef::InitNewGrafonICCColorProfile(intptr_t option, void* engineProfile,
                                                       intptr_t a, bool b) {
  InitWithTable(GrafonNewICCProfileV2(option, engineProfile, b, a), true,
                GetGrafonColorProfileProcs());
}

CGrafonPortRef::CGrafonPortRef(TesselContainer port) {
  port_.InitGrafonPort(port);
  port_.InitFromDictVTab(gstate_);
}

CTesselSharedBuffer::CTesselSharedBuffer(size_t size, void* data, TesselDataFreeProc freeProc,
                                         int32_t flags)
    : buffer_(TesselSharedBuffNew(size, data, freeProc, flags)) {
  // The table is asked for only when a buffer was made; without a buffer or a table, data_ and
  // size_ are not assigned here.
  TesselProcs s = buffer_ ? GetTesselSharedBuffProcs() : nullptr;
  if (!s) return;
  data_ = TesselSlot<TesselSharedBuffGetBufferProc>(s, TesselSharedBuffSlot::GetBuffer)(buffer_);
  size_ = size;
}

CTesselSharedBuffer& CTesselSharedBuffer::operator=(const CTesselSharedBuffer& other) {
  if (this == &other) return *this;
  TesselProcs s = GetTesselSharedBuffProcs();
  // The incoming buffer gains its reference before the old one is released: both holders may share
  // one buffer, and releasing first could drop its last reference.
  if (other.buffer_ && s)
    TesselSlot<TesselSharedBuffAddRefProc>(s, TesselSharedBuffSlot::AddRef)(other.buffer_);
  if (buffer_) {
    if (auto release = TesselSlot<TesselSharedBuffReleaseProc>(TesselSharedBuffTable,
                                                               TesselSharedBuffSlot::Release))
      release(buffer_);
  }
  buffer_ = other.buffer_;
  data_ = other.data_;
  size_ = other.size_;
  return *this;
}
