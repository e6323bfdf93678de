// The calling thread's imaging resource cache: resources built from PDF objects, keyed by object,
// category, document and (for run-time patterns and shadings) execution context, and the map from
// graphics-manager objects back to the resources bound to them.
#pragma once

#include <map>

#include "cos/cos.h"
#include "platform/tessel/tessel.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"

struct IPExecContext;
struct IPMachine;

// What a key reads of a content machine: its current execution context and the serial of the
// document whose content that context runs (-1 when no parser recorded one).
struct IPMachineKeyView {
  IPExecContext* context;
  ASInt32 docSerial;
};
IPMachineKeyView IPMachineKeyOf(const IPMachine* machine);

constexpr ASUns32 kIEResCacheBuckets = 104;
constexpr ASUns32 kIEResCacheContextBucket = 103;
constexpr ASUns32 kIEResCachePurgePriority = 110;

class CacheKey {
 public:
  // The empty key.
  CacheKey();
  // Raises the object layer's bad-handle error for a direct composite without a document.
  CacheKey(CosObj obj, ASAtom category);
  // With a machine: its document serial for every category, its execution context for M,
  // Pattern and Shading.  A null machine is the key without one.
  CacheKey(CosObj obj, ASAtom category, const IPMachine* machine);

  static bool Matches(const CacheKey& a, const CacheKey& b);
  // The category keeps one entry per execution context.
  static bool PerContext(ASAtom category);

  ASUns8 valid;
  ASInt32 docSerial;
  ASUns32 hash;
  CosObj obj;
  ASAtom category;
  IPExecContext* context;
  ASUns32 bucket;
};

class CachedRes;

// A key and one counted reference to its resource.
class CachePair {
 public:
  CachePair(const CacheKey& key, CachedRes* res);
  CachePair(const CachePair& other);
  CachePair& operator=(const CachePair&) = delete;
  virtual ~CachePair();

  CacheKey key;
  CachedRes* res;
};

template <class T>
struct cons {
  T value;
  cons* next;
};

// Singly linked, front insertion; nodes come from the thread's allocator.
template <class T>
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  virtual ~List() {
    while (head) PopAndDelete();
  }
  void PushFront(const T& value) {
    auto* node = static_cast<cons<T>*>(ASMallocOrRaise(sizeof(cons<T>)));
    try {
      new (&node->value) T(value);
    } catch (...) {
      ASFree(node);
      throw;
    }
    node->next = head;
    head = node;
    ++count;
  }
  virtual T Pop() {
    T copy(head->value);
    PopAndDelete();
    return copy;
  }
  virtual void PopAndDelete() { Unlink(&head); }
  // Unlinks and deletes the node *link points to.
  void Unlink(cons<T>** link) {
    cons<T>* node = *link;
    *link = node->next;
    --count;
    node->value.~T();
    ASFree(node);
  }

  cons<T>* head = nullptr;
  ASUns32 count = 0;
};

struct IEResCache : public ASAllocNoVD {
  ASUns8 initialised;
  ASUns8 removing;
  ASUns8 busy;
  List<CachePair> pending;
  ASInt32 count;
  List<CachePair> buckets[kIEResCacheBuckets];
};

template <class K, class V>
using AS_multimap = std::multimap<K, V>;
using IEContainerMap = AS_multimap<TesselContainer, CachedRes*>;

// Base of every cached imaging resource: constructing one registers it in the thread's cache.
class CachedRes : public ASAlloc {
 public:
  explicit CachedRes(const CacheKey& key);
  ~CachedRes() override;
  CachedRes(const CachedRes&) = delete;
  CachedRes& operator=(const CachedRes&) = delete;

  void AddRef() { ++refCount; }
  // 1 when this release destroyed the resource, else 0.
  ASInt32 Release();

  // Borrowed: the caller adds a reference to keep it.
  static CachedRes* Find(const CacheKey& key);
  // Borrowed: the resource of the category bound to the container, or null.
  static CachedRes* FindByContainer(TesselContainer container, ASAtom category);
  void BindContainer(TesselContainer container);
  void UnbindContainer();

  ASUns32 refCount;
  TesselContainer boundContainer;
  CacheKey key;
};

// Borrowed: the thread's cache and container map, or null before the first resource.
IEResCache* IEResCacheGet();
IEContainerMap* IEResCacheContainerMap();

void IEResCacheInsert(const CacheKey& key, CachedRes* res);
void IEResCacheRemove(const CacheKey& key);
void IEResCachePurgeDoc(CosDoc doc);
void IEResCachePurgeImages();
void IEResCacheDropExecContext(IPExecContext* context);
ASInt32 IEResCachePurgeProc(ASSize amount, void* clientData);
void IEResCacheTerminate();
bool IEResCacheBindingEnabled();
void IEResCacheSetBinding(bool enabled);

// Builds the device colour spaces of a new cache (the first-use set-up's last steps).
void IEResCacheBuildDeviceSpaces();

bool CosObjNotEqual(CosObj a, CosObj b);
