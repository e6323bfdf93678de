// Shared state of the binder stand-in's files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/tessel/tessel.h"

namespace tessel {

// Blocks of binder objects: from the memory procedures of the start (or the C heap), each
// remembering how it is freed, so a block outlives a stop and restart safely.
void* Alloc(size_t size);
void* Realloc(void* block, size_t size);
void Free(void* block);
size_t BlockSize(void* block);

enum AuditKind {
  kAuditAtoms,
  kAuditErrors,
  kAuditContainers,
  kAuditBuffers,
  kAuditProgress,
  kAuditPurges,
  kAuditBlocks,
  kAuditKinds
};
void AuditAdd(AuditKind kind, int32_t delta);

// Reference counts shared between threads.
inline int32_t RefAdd(int32_t& count, int32_t delta) {
  return std::atomic_ref<int32_t>(count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Registry entries the binder itself provides (registered at each start).
void RegisterOwn(const char* interfaceName, const char* member, const char* procType, void* proc);
void RegisterOwnInterfaces();  // every interface below; called with the registry lock free
void RegisterErrorProcs();
void RegisterContainerProcs();
void RegisterBufferAndProgressProcs();
void RegisterCacheProcs();
void RegisterStreamProcs();
// A name of the registry with its hash; text null for a missing name.
struct HashedName {
  const char* text = nullptr;
  std::string_view view;
  size_t hash = 0;
};
size_t NameHash(std::string_view text);
// An atom's text and the hash it was made with, so a look-up by atoms hashes nothing.
HashedName AtomName(TesselAtom atom);
// Frees the atoms kept after their count fell to zero; the binder's stop calls it.
void DropParkedAtoms();
// Lookup honouring the omission hooks; null when absent or a name is missing.
void* Lookup(const char* interfaceName, const char* member, const char* procType);
void* Lookup(const HashedName& interfaceName, const HashedName& member, const HashedName& procType);
bool Started();

// Core errors 0 and 1, made at start and dropped at stop.
void MakeCoreErrors();
void DropCoreErrors();
void DropCache();

// Errors of the stand-in's own failures (one reference for the receiver).
TesselErr NewError(const char* message, const char* component, int32_t id);

// Containers.
struct ContainerRec;
TesselContainer NewContainer(void* object, TesselClientDeleteProc deleteProc,
                             const char* interfaceName, const char* signature);
void* ContainerObject(TesselContainer container);

// Parts of the test-hook reset kept by each file.
void ClearOmissions();
void ClearCoreErrorOmission();
void ClearBufferRefusal();

}  // namespace tessel
