// Stand-in for the interface binder: a registry of procs named by (interface, member, proc type),
// counted string atoms, error objects, containers, shared buffers, a cache, streams and progress.
// Clients reach everything except the start entries through the get-proc function; the proc
// signatures below are the binder's published ones, shared by the binder and its clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Opaque binder objects.  A container pointer is the object itself; its primary-instance header
// sits at TesselContainerGetOffsetToPrimaryInstance() bytes from it.
struct TesselAtomRec;
struct TesselErrorRec;
using TesselAtom = TesselAtomRec*;
using TesselErr = TesselErrorRec*;  // null: success
using TesselContainer = void*;
using TesselSharedBuff = void*;
using TesselProgress = void*;
using TesselCachePurge = void*;

struct TesselPrimaryInstance {
  const char* interfaceName;  // text of the container's interface name atom
  const char* signature;      // one text per distinct signature, so pointers compare
  void* instance;
};

using TesselGetProcFn = void* (*)(const char* interfaceName, const char* member,
                                  const char* procType);

// Memory procedures and callbacks handed to the start entry.
using TesselSimpleAllocProc = void* (*)(size_t size);
using TesselSimpleFreeProc = void (*)(void* block);
using TesselFullReallocProc = void* (*)(void* block, size_t size);
using TesselBlockSizeProc = size_t (*)(void* block);
using TesselLogProc = void (*)(const char* text);
using TesselPurgeProc = int32_t (*)(int32_t amount);

// Ordinal 12: starts the binder; its memory comes from the procedures given (the full set when
// fullAlloc is set, else the simple pair, else the C heap).  Returns the get-proc function, or
// null when the start fails.  A second start while started returns the same function.
TesselGetProcFn TesselStart(TesselSimpleAllocProc simpleAlloc, TesselSimpleFreeProc simpleFree,
                            TesselSimpleAllocProc fullAlloc, TesselFullReallocProc fullRealloc,
                            TesselSimpleFreeProc fullFree, TesselBlockSizeProc blockSize,
                            TesselLogProc log, TesselPurgeProc purge, int32_t flags,
                            int32_t startSerial);
// Ordinal 4: stops the binder (after as many stops as starts): drops its registry, core errors
// and cache.  Returns the start serial to use next, 0 when it was not started.
int32_t TesselStop();
// Ordinal 5: the get-proc function while started, else null.
TesselGetProcFn TesselGetGetProc();

// The get-proc function itself.
void* TesselGetProcAddress(const char* interfaceName, const char* member, const char* procType);

// String atoms: interned and counted; one text pointer per distinct text while the atom lives.
// Usable by library code without going through the get-proc function.
TesselAtom TesselStringAtomNew(const char* text);   // one reference; null for null text
void TesselStringAtomDelete(TesselAtom atom);       // drops one reference; null ignored
const char* TesselStringAtomText(TesselAtom atom);  // borrowed while the atom lives
TesselAtom TesselStringAtomAddRef(TesselAtom atom);
// The atom's creation number: atoms made later answer larger numbers; 0 for null.
uint64_t TesselStringAtomSerial(TesselAtom atom);

// A number that changes whenever the registry's answers may change (a member registered or
// replaced, an interface unregistered, a start or stop, a test omission): a client that keeps
// procs or methods it asked for may use them while this number stays the same.  A container's
// own interface name and instances are not covered: whoever keeps its methods knows when they
// change.
uint32_t TesselRegistryGeneration();

// Test hooks.
void TesselTestFailNextStart();
// Leaves a member of an interface (or of "Tessel") out of the registry's answers.
void TesselTestOmitMember(const char* interfaceName, const char* member);
void TesselTestOmitCoreError(int32_t code);
void TesselTestClearHooks();
// Unregisters an interface as an outside library would: drops its procs, raises the count.
void TesselTestUnregisterInterface(const char* interfaceName);
// Makes the next "NewBuffer" calls refuse (return 0) while set.
void TesselTestRefuseNewBuffer(bool refuse);

struct TesselAuditRec {
  int32_t atoms, errors, containers, sharedBuffers, progress, purges, blocks;
};
// Live objects handed out (the binder's own core errors not counted) and live memory blocks.
TesselAuditRec TesselAudit();
bool TesselAuditEmpty();

// Proc signatures of the binder's own interfaces.
// Core procs under "Tessel".
using TesselRegisterProcAddressProc = int32_t (*)(const char* interfaceName, const char* member,
                                                  const char* procType, void* proc);
using TesselReportErrorProc = void (*)(TesselErr error);
using TesselUnregisterInterfaceProc = int32_t (*)(const char* interfaceName);
// A library that serves many members from fixed tables may register an interface's resolver in
// place of each member: the registry asks it for the interface's members it holds no entry for.
// The resolver answers the proc of (member, proc type), or null when the interface has no such
// member; it may be asked while the registry is locked, so it must not call the binder. Registering
// one is registering every member it answers (replacing entries the interface had for them);
// unregistering the interface drops it. Under "Tessel" as "TesselRegisterInterfaceResolver".
using TesselInterfaceResolver = void* (*)(const char* interfaceName, const char* member,
                                          const char* procType);
using TesselRegisterInterfaceResolverProc = int32_t (*)(const char* interfaceName,
                                                        TesselInterfaceResolver resolver);
// Whether a proc type is the prefix, the member's name and the suffix run together, as libraries
// name their members' types; resolvers ask it of every type they are given.
inline bool TesselIsProcTypeOf(std::string_view type, std::string_view prefix,
                               std::string_view member, std::string_view suffix) {
  return type.size() == prefix.size() + member.size() + suffix.size() &&
         type.starts_with(prefix) && type.ends_with(suffix) &&
         type.substr(prefix.size(), member.size()) == member;
}
using TesselGetUnregisterCountAddrProc = uint32_t* (*)();
using TesselIsMultiThreadedProc = int32_t (*)();
using TesselNoArgProc = void (*)();

// String.
using TesselNewStringAtomProc = TesselAtom (*)(const char* text);
using TesselDeleteStringAtomProc = void (*)(TesselAtom atom);
using TesselGetCStringProc = const char* (*)(TesselAtom atom);
using TesselAddRefStringAtomProc = TesselAtom (*)(TesselAtom atom);

// Error.
using TesselNewErrorProc = TesselErr (*)(const char* message, const char* component, int32_t id,
                                         int32_t value1, int32_t value2);
using TesselGetCoreErrorProc = TesselErr (*)(int32_t code);
using TesselErrorAddRefProcV2 = TesselErr (*)(TesselErr error);
using TesselErrorReleaseProc = void (*)(TesselErr error);
using TesselErrorGetMessageProc = TesselAtom (*)(TesselErr error);
using TesselErrorGetComponentProc = TesselAtom (*)(TesselErr error);
using TesselErrorGetIDProc = int32_t (*)(TesselErr error);
using TesselGetErrorInfoProc = int32_t (*)(TesselErr error);

// Memory.
using TesselMemAllocProc = void* (*)(size_t size);
using TesselMemReallocProc = void* (*)(void* block, size_t size);
using TesselMemFreeProc = void (*)(void* block);
using TesselMemGetBlockSizeProc = size_t (*)(void* block);

// Container.  Procs that make something take the output first and return an error object.
using TesselClientDeleteProc = void (*)(void* object);
using TesselNewFullContainerV5Proc = TesselErr (*)(TesselContainer* out, void* object,
                                                   TesselAtom interfaceName,
                                                   TesselClientDeleteProc deleteProc,
                                                   TesselAtom signature, intptr_t value1,
                                                   intptr_t value2, intptr_t value3);
using TesselNewContainerV2Proc = TesselErr (*)(TesselContainer* out);
using TesselCloneContainerProc = TesselErr (*)(TesselContainer* out, TesselContainer container);
using TesselAddRefContainerV2Proc = int32_t (*)(TesselContainer container);  // 0: refused
using TesselReleaseContainerProc = void (*)(TesselContainer container);      // null accepted
using TesselDecrementWithoutDeleteProc = void (*)(TesselContainer container);
using TesselDeleteUnownedContainerProc = void (*)(TesselContainer container);
using TesselRegisterInterfaceV2Proc = TesselErr (*)(TesselContainer container,
                                                    TesselAtom interfaceName);
using TesselRegisterInstanceV2Proc = TesselErr (*)(TesselContainer container, TesselAtom id,
                                                   void* instance);
// flag 1: search the interface's registry entries (uncached asker); 0: the same, the asker caches.
using TesselGetMethodV3Proc = TesselErr (*)(void** out, TesselContainer container,
                                            TesselAtom member, TesselAtom procType, int32_t flag);
using TesselGetParentMethodV2Proc = TesselGetMethodV3Proc;
using TesselGetInstanceProc = TesselErr (*)(void** out, TesselContainer container, TesselAtom id);
using TesselNGetInstanceProc = TesselGetInstanceProc;
using TesselGetSignatureProc = const char* (*)(TesselContainer container);
using TesselGetRefCountAddrProc = int32_t* (*)(TesselContainer container);
using TesselGetOffsetToPrimaryInstProc = int32_t (*)();

// Shared buffers: a buffer owns its data and frees it through the free proc at its last release.
using TesselDataFreeProc = void (*)(void* data);
using TesselSharedBuffNewBufferV2Proc = TesselSharedBuff (*)(size_t size, void* data,
                                                             TesselDataFreeProc freeProc,
                                                             int32_t flags);
using TesselSharedBuffDelUnownedProc = void (*)(TesselSharedBuff buffer);
using TesselSharedBuffAddRefProc = TesselSharedBuff (*)(TesselSharedBuff buffer);
using TesselSharedBuffReleaseProc = void (*)(TesselSharedBuff buffer);
using TesselSharedBuffGetBufferProc = void* (*)(TesselSharedBuff buffer);
using TesselSharedBuffGetSizeProc = size_t (*)(TesselSharedBuff buffer);

// Cache: entries of a cost under an id; the cache size is the sum of the costs.  A purge walks
// the purgeable entries from the least recently used.
using TesselCacheClientPurge = int32_t (*)(int32_t amount, void* clientData);
using TesselCacheNewCacheIDProc = int32_t (*)();
using TesselCacheAddRefProc = void (*)(int32_t id);
using TesselCacheReleaseProc = void (*)(int32_t id);
using TesselCacheAttachProcV2 = int32_t (*)(int32_t id, int32_t setId);
using TesselCacheAddProc = int32_t (*)(int32_t id, int32_t cost);
using TesselCacheUpdateCostProc = int32_t (*)(int32_t id, int32_t cost);
using TesselCacheMarkNoPurgeProc = void (*)(int32_t id);
using TesselCacheMarkPurgeProc = void (*)(int32_t id);
using TesselCacheGetCacheTimeProc = uint32_t (*)();
using TesselCurrentCacheSizeProc = int32_t (*)();
using TesselCacheNewCachePurgeProc = TesselCachePurge (*)();
using TesselCachePurgeNextBlockProc = int32_t (*)(TesselCachePurge purge);  // 0: nothing left
using TesselCacheDeleteCachePurgeProc = void (*)(TesselCachePurge purge);
using TesselCachePurgeAllStaticCachesProc = void (*)();
using TesselCacheAddRemoveClientPurgeProcV2 = int32_t (*)(TesselCacheClientPurge proc,
                                                          void* clientData, int32_t add);
using TesselCacheNewCacheSetProc = int32_t (*)();
using TesselCacheAddRefCacheSetProc = void (*)(int32_t setId);
using TesselCacheDeleteCacheSetProc = void (*)(int32_t setId);
using TesselCacheSearchForIDProc = int32_t (*)(int32_t id);  // 1 when present (and touched)
using TesselCacheRemoveIDProc = void (*)(int32_t id);
using TesselCacheRemoveIDsProc = void (*)(int32_t setId);

// Streams.  Binder streams are containers whose methods are asked through "GetMethod".
using TesselSimpleStreamReadProc = TesselErr (*)(TesselContainer stream, int32_t* outCount,
                                                 void* buffer, int32_t count);
using TesselSimpleStreamWriteProc = TesselErr (*)(TesselContainer stream, const void* buffer,
                                                  int32_t count);
using TesselRewindableStreamCreateIndependentlyRewindableStreamProc =
    TesselErr (*)(TesselContainer stream, TesselContainer* out);
using TesselRewindableStreamRewindProc = TesselErr (*)(TesselContainer stream);
using TesselPositionableStreamCreateIndependentlyPositionableStreamProc =
    TesselErr (*)(TesselContainer stream, TesselContainer* out);
using TesselPositionableStreamMarkProc = TesselErr (*)(TesselContainer stream, int64_t* out);
using TesselPositionableStreamSeekProc = TesselErr (*)(TesselContainer stream, int64_t offset,
                                                       int32_t origin);  // 0 start, 1 here, 2 end

// Callbacks of client streams (object first, then the arguments of the binder call).
using TesselClientReadProc = TesselErr (*)(void* object, int32_t* outCount, void* buffer,
                                           int32_t count);
using TesselClientWriteProc = TesselErr (*)(void* object, const void* buffer, int32_t count);
using TesselClientCreateProc = TesselErr (*)(void* object, void** out);
using TesselClientRewindProc = TesselErr (*)(void* object);
using TesselClientMarkProc = TesselErr (*)(void* object, int64_t* out);
using TesselClientSeekProc = TesselErr (*)(void* object, int64_t offset, int32_t origin);

// Stream factory.
using TesselNewPositionableMemoryStreamProc = TesselErr (*)(TesselContainer* out, size_t size);
using TesselNewPositionableBufferStreamProc = TesselErr (*)(TesselContainer* out, const void* data,
                                                            size_t size);
using TesselNewPositionableFileStreamProc = TesselErr (*)(TesselContainer* out, const char* path);
using TesselNewClientSimpleStreamProc = TesselErr (*)(TesselContainer* out, void* object,
                                                      TesselClientReadProc read,
                                                      TesselClientWriteProc write,
                                                      TesselClientDeleteProc deleteProc);
using TesselNewClientRewindableStreamProc = TesselErr (*)(TesselContainer* out, void* object,
                                                          TesselClientReadProc read,
                                                          TesselClientWriteProc write,
                                                          TesselClientCreateProc createRewindable,
                                                          TesselClientRewindProc rewind,
                                                          TesselClientDeleteProc deleteProc);
using TesselNewClientPositionableStreamProc = TesselErr (*)(
    TesselContainer* out, void* object, TesselClientReadProc read, TesselClientWriteProc write,
    TesselClientCreateProc createRewindable, TesselClientRewindProc rewind,
    TesselClientCreateProc createPositionable, TesselClientMarkProc mark, TesselClientSeekProc seek,
    TesselClientDeleteProc deleteProc);

// Progress.
using TesselClientProgressUpdateProc = uint8_t (*)(void* object, float fraction, int32_t value1,
                                                   int32_t value2);
using TesselProgressNewNullProgressProc = TesselProgress (*)();
using TesselProgressNewClientProgressProc = TesselProgress (*)(
    void* object, TesselClientProgressUpdateProc update, TesselClientDeleteProc deleteProc);
using TesselProgressAddRefProc = TesselProgress (*)(TesselProgress progress);
using TesselProgressReleaseProc = void (*)(TesselProgress progress);
using TesselProgressUpdateProc = int32_t (*)(TesselProgress progress, float fraction,
                                             int32_t value1, int32_t value2);
