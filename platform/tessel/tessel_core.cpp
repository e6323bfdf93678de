// Start and stop, the proc registry behind the get-proc function, memory, test hooks and audit.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/tessel/tessel_private.h"

namespace tessel {
namespace {

struct BlockHeader {
  size_t size;
  TesselSimpleFreeProc free;  // null: the C heap
};
static_assert(sizeof(BlockHeader) == 16, "blocks stay 16-byte aligned");

struct MemoryProcs {
  TesselSimpleAllocProc alloc = nullptr;
  TesselSimpleFreeProc free = nullptr;
};

// A key as the caller's strings stand, with its hash when the caller knows it already; it
// hashes and compares as the Key of the same strings.
struct KeyView {
  std::string_view interfaceName, member, procType;
  size_t hash = 0;
  bool hashed = false;
};

size_t Combine(size_t interfaceName, size_t member, size_t procType) {
  return (interfaceName * 31 + member) * 31 + procType;
}

// A registered key: its three names copied into one block, and their hash, which a library's stop
// needs again for each key it takes away. Every library start registers some fifteen hundred
// procedures, and three strings of their own (two of them too long to sit in the string) cost each
// entry twice what the names take.
class Key {
 public:
  Key(std::string_view interfaceName, std::string_view member, std::string_view procType)
      : text_(new char[interfaceName.size() + member.size() + procType.size()]),
        hash_(Combine(NameHash(interfaceName), NameHash(member), NameHash(procType))),
        interfaceLength_(interfaceName.size()),
        memberLength_(member.size()),
        procTypeLength_(procType.size()) {
    char* at = text_.get();
    for (std::string_view name : {interfaceName, member, procType}) {
      std::memcpy(at, name.data(), name.size());
      at += name.size();
    }
  }
  KeyView View() const {
    const char* at = text_.get();
    return {{at, interfaceLength_},
            {at + interfaceLength_, memberLength_},
            {at + interfaceLength_ + memberLength_, procTypeLength_},
            hash_,
            true};
  }

 private:
  std::unique_ptr<char[]> text_;
  size_t hash_;
  size_t interfaceLength_, memberLength_, procTypeLength_;
};

// Every look-up hashes the three names (or takes the atoms' hashes), so a look-up costs one pass
// over them and one compare, where an ordered map compared long shared prefixes ("Tessel...") a
// score of times.
struct KeyHash {
  using is_transparent = void;
  static size_t Of(const KeyView& k) {
    if (k.hashed) return k.hash;
    return Combine(NameHash(k.interfaceName), NameHash(k.member), NameHash(k.procType));
  }
  size_t operator()(const KeyView& k) const { return Of(k); }
  size_t operator()(const Key& k) const { return Of(k.View()); }
};

struct KeyEqual {
  using is_transparent = void;
  static KeyView View(const Key& k) { return k.View(); }
  static const KeyView& View(const KeyView& k) { return k; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const KeyView x = View(a);
    const KeyView y = View(b);
    return x.member == y.member && x.procType == y.procType && x.interfaceName == y.interfaceName;
  }
};

struct NameHasher {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return NameHash(name); }
};

struct Binder {
  std::mutex lock;  // registry, hooks, memory procedures, start depth
  // Asked by string views, so that a look-up makes no strings of its own.
  std::unordered_map<Key, void*, KeyHash, KeyEqual> registry;
  // The registered keys of each interface: a library's stop takes its interfaces away one by
  // one, and a search of the whole registry for each took a tenth of a small job.
  // Named by the first key's own copy of the name; an interface's keys all go together.
  std::unordered_map<std::string_view, std::vector<const Key*>> byInterface;
  std::vector<const Key*>* lastKeys = nullptr;  // the interface registered last (they come in runs)
  // Interfaces answered by their resolvers, by name. A library's start registered a thousand
  // members from its tables, of which a job asks for a few hundred.
  std::unordered_map<std::string, TesselInterfaceResolver, NameHasher, std::equal_to<>> resolvers;
  std::set<std::pair<std::string, std::string>> omitted;
  bool failNextStart = false;
  int32_t depth = 0;
  int32_t serial = 0;
  MemoryProcs memory;
};

Binder& TheBinder() {
  static Binder* binder = new Binder;  // lives for the process; stop empties it
  return *binder;
}

uint32_t gUnregisterCount = 1;  // nonzero from the start; read through atomic_ref
std::atomic<TesselGetProcFn> gGetProc{nullptr};
std::atomic<uint32_t> gGeneration{1};  // changed under the registry lock
int32_t gAudit[kAuditKinds];

void BumpGeneration() { gGeneration.fetch_add(1, std::memory_order_release); }

void BumpUnregisterCount() {
  std::atomic_ref<uint32_t>(gUnregisterCount).fetch_add(1, std::memory_order_relaxed);
}

// Registers a procedure with the registry lock held; a new key is listed under its interface.
void PutLocked(Binder& b, const char* interfaceName, const char* member, const char* procType,
               void* proc) {
  const auto [it, added] = b.registry.try_emplace(Key{interfaceName, member, procType}, proc);
  if (added) {
    const std::string_view name = it->first.View().interfaceName;
    if (!b.lastKeys || b.lastKeys->front()->View().interfaceName != name)
      b.lastKeys = &b.byInterface[name];
    b.lastKeys->push_back(&it->first);
  } else {
    it->second = proc;
  }
  BumpGeneration();
}

// Core procs under "Tessel".
int32_t RegisterProcAddress(const char* interfaceName, const char* member, const char* procType,
                            void* proc) {
  if (!interfaceName || !member || !procType || !proc) return 0;
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  if (b.depth == 0) return 0;
  PutLocked(b, interfaceName, member, procType, proc);
  return 1;
}
int32_t RegisterInterfaceResolver(const char* interfaceName, TesselInterfaceResolver resolver) {
  if (!interfaceName || !resolver) return 0;
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  if (b.depth == 0) return 0;
  // Entries of the members the resolver answers give way to it, as to a later registration.
  if (const auto keys = b.byInterface.find(interfaceName); keys != b.byInterface.end()) {
    // Taken out while its keys go: it is named by the first key's copy of the name.
    auto node = b.byInterface.extract(keys);
    std::vector<const Key*>& listed = node.mapped();
    std::erase_if(listed, [&](const Key* key) {
      const KeyView view = key->View();
      const std::string member(view.member), procType(view.procType);
      if (!resolver(interfaceName, member.c_str(), procType.c_str())) return false;
      b.registry.erase(b.registry.find(view));
      return true;
    });
    if (listed.empty()) {
      if (b.lastKeys == &listed) b.lastKeys = nullptr;
    } else {
      node.key() = listed.front()->View().interfaceName;
      b.byInterface.insert(std::move(node));
    }
  }
  b.resolvers.insert_or_assign(interfaceName, resolver);
  BumpGeneration();
  return 1;
}
void ReportError(TesselErr) {}
int32_t UnregisterInterface(const char* interfaceName) {
  if (!interfaceName) return 0;
  Binder& b = TheBinder();
  int32_t removed = 0;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    removed += static_cast<int32_t>(b.resolvers.erase(interfaceName));
    if (const auto keys = b.byInterface.find(interfaceName); keys != b.byInterface.end()) {
      for (const Key* key : keys->second)
        if (const auto it = b.registry.find(key->View()); it != b.registry.end()) {
          b.registry.erase(it);
          ++removed;
        }
      if (b.lastKeys == &keys->second) b.lastKeys = nullptr;
      b.byInterface.erase(keys);
    }
    BumpGeneration();
  }
  BumpUnregisterCount();
  return removed ? 1 : 0;
}
uint32_t* GetUnregisterCountAddr() { return &gUnregisterCount; }
int32_t IsMultiThreaded() { return 1; }

// Memory interface.
void* MemAlloc(size_t size) { return Alloc(size); }
void* MemRealloc(void* block, size_t size) { return Realloc(block, size); }
void MemFree(void* block) { Free(block); }
size_t MemGetBlockSize(void* block) { return BlockSize(block); }

// String interface (the plain functions of the header).
void RegisterStringProcs() {
  RegisterOwn("TesselStringInterface", "NewStringAtom", "TesselNewStringAtomProc",
              reinterpret_cast<void*>(&TesselStringAtomNew));
  RegisterOwn("TesselStringInterface", "DeleteStringAtom", "TesselDeleteStringAtomProc",
              reinterpret_cast<void*>(&TesselStringAtomDelete));
  RegisterOwn("TesselStringInterface", "GetCString", "TesselGetCStringProc",
              reinterpret_cast<void*>(&TesselStringAtomText));
  RegisterOwn("TesselStringInterface", "AddRef", "TesselAddRefStringAtomProc",
              reinterpret_cast<void*>(&TesselStringAtomAddRef));
}

void RegisterCoreAndMemoryProcs() {
  auto core = [](const char* name, void* proc) { RegisterOwn("Tessel", name, name, proc); };
  core("TesselRegisterProcAddress", reinterpret_cast<void*>(&RegisterProcAddress));
  core("TesselReportError", reinterpret_cast<void*>(&ReportError));
  core("TesselUnregisterInterface", reinterpret_cast<void*>(&UnregisterInterface));
  core("TesselRegisterInterfaceResolver", reinterpret_cast<void*>(&RegisterInterfaceResolver));
  core("TesselGetUnregisterCountAddr", reinterpret_cast<void*>(&GetUnregisterCountAddr));
  core("TesselIsMultiThreaded", reinterpret_cast<void*>(&IsMultiThreaded));
  const char* m = "TesselMemoryInterface";
  RegisterOwn(m, "Alloc", "TesselMemAllocProc", reinterpret_cast<void*>(&MemAlloc));
  RegisterOwn(m, "Realloc", "TesselMemReallocProc", reinterpret_cast<void*>(&MemRealloc));
  RegisterOwn(m, "Free", "TesselMemFreeProc", reinterpret_cast<void*>(&MemFree));
  RegisterOwn(m, "GetBlockSize", "TesselMemGetBlockSizeProc",
              reinterpret_cast<void*>(&MemGetBlockSize));
}

}  // namespace

void* Alloc(size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  MemoryProcs procs;
  {
    Binder& b = TheBinder();
    std::lock_guard<std::mutex> hold(b.lock);
    procs = b.memory;
  }
  const size_t whole = size + sizeof(BlockHeader);
  void* raw = procs.alloc ? procs.alloc(whole) : std::malloc(whole);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->free = procs.alloc ? procs.free : nullptr;
  AuditAdd(kAuditBlocks, 1);
  return header + 1;
}

void Free(void* block) {
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  TesselSimpleFreeProc release = header->free;
  AuditAdd(kAuditBlocks, -1);
  if (release)
    release(header);
  else
    std::free(header);
}

size_t BlockSize(void* block) { return block ? (static_cast<BlockHeader*>(block) - 1)->size : 0; }

void* Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  void* fresh = Alloc(size);
  if (!fresh) return nullptr;
  const size_t old = BlockSize(block);
  std::memcpy(fresh, block, old < size ? old : size);
  Free(block);
  return fresh;
}

void AuditAdd(AuditKind kind, int32_t delta) {
  std::atomic_ref<int32_t>(gAudit[kind]).fetch_add(delta, std::memory_order_relaxed);
}

void RegisterOwn(const char* interfaceName, const char* member, const char* procType, void* proc) {
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  PutLocked(b, interfaceName, member, procType, proc);
}

void RegisterOwnInterfaces() {
  RegisterCoreAndMemoryProcs();
  RegisterStringProcs();
  RegisterErrorProcs();
  RegisterContainerProcs();
  RegisterBufferAndProgressProcs();
  RegisterCacheProcs();
  RegisterStreamProcs();
}

size_t NameHash(std::string_view text) { return std::hash<std::string_view>()(text); }

namespace {
void* Find(const KeyView& key, const char* interfaceName, const char* member,
           const char* procType) {
  Binder& b = TheBinder();
  TesselInterfaceResolver resolver = nullptr;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.depth == 0) return nullptr;
    if (!b.omitted.empty() &&
        b.omitted.count({std::string(key.interfaceName), std::string(key.member)}))
      return nullptr;
    if (auto it = b.registry.find(key); it != b.registry.end()) return it->second;
    if (b.resolvers.empty()) return nullptr;
    const auto found = b.resolvers.find(key.interfaceName);
    if (found == b.resolvers.end()) return nullptr;
    resolver = found->second;
  }
  return resolver(interfaceName, member, procType);
}
}  // namespace

void* Lookup(const char* interfaceName, const char* member, const char* procType) {
  if (!interfaceName || !member || !procType) return nullptr;
  return Find(KeyView{interfaceName, member, procType}, interfaceName, member, procType);
}

void* Lookup(const HashedName& interfaceName, const HashedName& member,
             const HashedName& procType) {
  if (!interfaceName.text || !member.text || !procType.text) return nullptr;
  return Find(KeyView{interfaceName.view, member.view, procType.view,
                      Combine(interfaceName.hash, member.hash, procType.hash), true},
              interfaceName.text, member.text, procType.text);
}

bool Started() {
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  return b.depth > 0;
}

}  // namespace tessel

using namespace tessel;

TesselGetProcFn TesselStart(TesselSimpleAllocProc simpleAlloc, TesselSimpleFreeProc simpleFree,
                            TesselSimpleAllocProc fullAlloc, TesselFullReallocProc,
                            TesselSimpleFreeProc fullFree, TesselBlockSizeProc, TesselLogProc,
                            TesselPurgeProc, int32_t, int32_t startSerial) {
  Binder& b = TheBinder();
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.failNextStart) {
      b.failNextStart = false;
      return nullptr;
    }
    if (b.depth++ > 0) return gGetProc.load();
    BumpGeneration();
    // Blocks carry their own free proc, so a realloc proc is not needed; an alloc without its
    // free proc cannot be used.
    if (fullAlloc && fullFree)
      b.memory = MemoryProcs{fullAlloc, fullFree};
    else if (simpleAlloc && simpleFree)
      b.memory = MemoryProcs{simpleAlloc, simpleFree};
    else
      b.memory = MemoryProcs{};
    b.serial = startSerial;
  }
  RegisterOwnInterfaces();
  MakeCoreErrors();
  gGetProc.store(&TesselGetProcAddress);
  return &TesselGetProcAddress;
}

int32_t TesselStop() {
  Binder& b = TheBinder();
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.depth == 0) return 0;
    if (--b.depth > 0) return b.serial + 1;
  }
  gGetProc.store(nullptr);
  DropCoreErrors();
  DropCache();
  DropParkedAtoms();
  std::lock_guard<std::mutex> hold(b.lock);
  b.registry.clear();
  b.byInterface.clear();
  b.resolvers.clear();
  b.lastKeys = nullptr;
  BumpGeneration();
  BumpUnregisterCount();  // everything registered is gone
  return b.serial + 1;
}

TesselGetProcFn TesselGetGetProc() { return gGetProc.load(); }

uint32_t TesselRegistryGeneration() { return gGeneration.load(std::memory_order_acquire); }

void* TesselGetProcAddress(const char* interfaceName, const char* member, const char* procType) {
  return Lookup(interfaceName, member, procType);
}

void TesselTestFailNextStart() {
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  b.failNextStart = true;
}

void TesselTestOmitMember(const char* interfaceName, const char* member) {
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  b.omitted.insert({interfaceName, member});
  BumpGeneration();
}

void TesselTestUnregisterInterface(const char* interfaceName) {
  UnregisterInterface(interfaceName);
}

TesselAuditRec TesselAudit() {
  auto at = [](AuditKind k) {
    return std::atomic_ref<int32_t>(gAudit[k]).load(std::memory_order_relaxed);
  };
  return TesselAuditRec{at(kAuditAtoms),   at(kAuditErrors),   at(kAuditContainers),
                        at(kAuditBuffers), at(kAuditProgress), at(kAuditPurges),
                        at(kAuditBlocks)};
}

bool TesselAuditEmpty() {
  const TesselAuditRec a = TesselAudit();
  return a.atoms == 0 && a.errors == 0 && a.containers == 0 && a.sharedBuffers == 0 &&
         a.progress == 0 && a.purges == 0 && a.blocks == 0;
}

void TesselTestClearHooks() {
  ClearOmissions();
  ClearCoreErrorOmission();
  ClearBufferRefusal();
}

namespace tessel {
void ClearOmissions() {
  Binder& b = TheBinder();
  std::lock_guard<std::mutex> hold(b.lock);
  b.omitted.clear();
  b.failNextStart = false;
  BumpGeneration();
}
}  // namespace tessel
