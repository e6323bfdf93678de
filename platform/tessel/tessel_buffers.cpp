// Shared buffers (own their data) and progress objects.
#include <atomic>

#include "platform/tessel/tessel_private.h"

namespace tessel {
namespace {

// The count starts at 1 for the creator. The size is stored as the caller gave it and is not
// checked against the data.
struct BufferRec {
  int32_t refs;
  size_t size;
  void* data;
  TesselDataFreeProc freeProc;
};

struct ProgressRec {
  int32_t refs;
  void* object;
  TesselClientProgressUpdateProc update;  // null: a null progress
  TesselClientDeleteProc deleteProc;
};

// A lone switch that guards no other data, so NewBuffer can read it with relaxed ordering.
std::atomic<bool> gRefuseNewBuffer{false};

// Takes the data over on success only: when this returns null, freeProc has not run and the data
// is still the caller's. MakeProgress does the opposite with its object. The last argument is
// ignored.
TesselSharedBuff NewBuffer(size_t size, void* data, TesselDataFreeProc freeProc, int32_t) {
  if (gRefuseNewBuffer.load(std::memory_order_relaxed)) return nullptr;
  auto* b = static_cast<BufferRec*>(Alloc(sizeof(BufferRec)));
  if (!b) return nullptr;
  *b = BufferRec{1, size, data, freeProc};
  AuditAdd(kAuditBuffers, 1);
  return b;
}

void DropBuffer(BufferRec* b, bool freeData) {
  // Runs before the record is freed, since both the procedure and the data pointer are read from
  // it. A buffer made with a null freeProc or null data skips the call.
  if (freeData && b->freeProc && b->data) b->freeProc(b->data);
  AuditAdd(kAuditBuffers, -1);
  Free(b);
}

// The caller takes the data back: the record goes, the data stays.
void DeleteUnowned(TesselSharedBuff buffer) {
  if (buffer) DropBuffer(static_cast<BufferRec*>(buffer), false);
}

TesselSharedBuff BufferAddRef(TesselSharedBuff buffer) {
  if (buffer) RefAdd(static_cast<BufferRec*>(buffer)->refs, 1);
  return buffer;
}

// Of two references, the first release leaves 1 and does nothing more; the second reaches 0 and
// frees both data and record.
void BufferRelease(TesselSharedBuff buffer) {
  auto* b = static_cast<BufferRec*>(buffer);
  if (b && RefAdd(b->refs, -1) == 0) DropBuffer(b, true);
}

void* GetBuffer(TesselSharedBuff buffer) {
  return buffer ? static_cast<BufferRec*>(buffer)->data : nullptr;
}
size_t GetSize(TesselSharedBuff buffer) {
  return buffer ? static_cast<BufferRec*>(buffer)->size : 0;
}

// Also serves as the registered NewClientProgress, so its parameters must stay in step with that
// procedure type.
TesselProgress MakeProgress(void* object, TesselClientProgressUpdateProc update,
                            TesselClientDeleteProc deleteProc) {
  auto* p = static_cast<ProgressRec*>(Alloc(sizeof(ProgressRec)));
  if (!p) {
    if (deleteProc && object) deleteProc(object);  // the binder owns the object once asked
    return nullptr;
  }
  *p = ProgressRec{1, object, update, deleteProc};
  AuditAdd(kAuditProgress, 1);
  return p;
}

// With no update procedure ProgressUpdate answers 1, and with no object there is nothing to delete
// on the last release.
TesselProgress NewNullProgress() { return MakeProgress(nullptr, nullptr, nullptr); }

TesselProgress ProgressAddRef(TesselProgress progress) {
  if (progress) RefAdd(static_cast<ProgressRec*>(progress)->refs, 1);
  return progress;
}

void ProgressRelease(TesselProgress progress) {
  auto* p = static_cast<ProgressRec*>(progress);
  if (!p || RefAdd(p->refs, -1) > 0) return;
  // The object goes before the record, which holds the pointers this call needs.
  if (p->deleteProc && p->object) p->deleteProc(p->object);
  AuditAdd(kAuditProgress, -1);
  Free(p);
}

// A null handle or a null progress answers 1, and a callback's result is reduced to 1 or 0, so a
// callback returning 5 reads as 1.
int32_t ProgressUpdate(TesselProgress progress, float fraction, int32_t value1, int32_t value2) {
  auto* p = static_cast<ProgressRec*>(progress);
  if (!p || !p->update) return 1;
  return p->update(p->object, fraction, value1, value2) ? 1 : 0;
}

}  // namespace

void ClearBufferRefusal() { gRefuseNewBuffer.store(false); }

// The casts to void* hide the signatures from the compiler: a changed parameter in a function
// above still builds, so it must be matched by hand to the type name registered beside it.
void RegisterBufferAndProgressProcs() {
  const char* s = "TesselSharedBuffInterface";
  RegisterOwn(s, "NewBuffer", "TesselSharedBuffNewBufferV2Proc",
              reinterpret_cast<void*>(&NewBuffer));
  RegisterOwn(s, "DeleteUnowned", "TesselSharedBuffDelUnownedProc",
              reinterpret_cast<void*>(&DeleteUnowned));
  RegisterOwn(s, "AddRef", "TesselSharedBuffAddRefProc", reinterpret_cast<void*>(&BufferAddRef));
  RegisterOwn(s, "Release", "TesselSharedBuffReleaseProc", reinterpret_cast<void*>(&BufferRelease));
  RegisterOwn(s, "GetBuffer", "TesselSharedBuffGetBufferProc", reinterpret_cast<void*>(&GetBuffer));
  RegisterOwn(s, "GetSize", "TesselSharedBuffGetSizeProc", reinterpret_cast<void*>(&GetSize));
  const char* p = "TesselProgressInterface";
  RegisterOwn(p, "NewNullProgress", "TesselProgressNewNullProgressProc",
              reinterpret_cast<void*>(&NewNullProgress));
  RegisterOwn(p, "NewClientProgress", "TesselProgressNewClientProgressProc",
              reinterpret_cast<void*>(&MakeProgress));
  RegisterOwn(p, "AddRef", "TesselProgressAddRefProc", reinterpret_cast<void*>(&ProgressAddRef));
  RegisterOwn(p, "Release", "TesselProgressReleaseProc", reinterpret_cast<void*>(&ProgressRelease));
  RegisterOwn(p, "Update", "TesselProgressUpdateProc", reinterpret_cast<void*>(&ProgressUpdate));
}

}  // namespace tessel

// Reaches the flag through the unnamed namespace, so it has to stay in this source file. The
// refusal lasts until it is called with false or ClearBufferRefusal runs.
void TesselTestRefuseNewBuffer(bool refuse) { tessel::gRefuseNewBuffer.store(refuse); }
