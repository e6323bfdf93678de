// Inside the object layer: master records and their blocks, object bodies, the checked view,
// the document record and the per-thread state. No other module includes this header.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_class.h"

// Standard containers over the library allocator.
template <class T>
struct CosAllocator {
  using value_type = T;
  CosAllocator() = default;
  template <class U>
  CosAllocator(const CosAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(ASMallocOrRaise(ASMulSizeOrRaise(n, sizeof(T))));
  }
  void deallocate(T* p, std::size_t) { ASFree(p); }
  template <class U>
  bool operator==(const CosAllocator<U>&) const {
    return true;
  }
};
template <class T>
using AS_vector = std::vector<T, CosAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using AS_map = std::map<K, V, Less, CosAllocator<std::pair<const K, V>>>;

// Master states.
enum : ASUns8 {
  kCosMasterUninit = 0,
  kCosMasterFree = 1,
  kCosMasterInFile = 2,
  kCosMasterInObjStm = 3,
  kCosMasterSpillCopy = 4,  // in memory, identical copy in the spill stream
  kCosMasterChanged = 5,    // in memory, changed or never spilled
  kCosMasterSpilled = 6,
};
// Kind byte and flag bits of a master.
enum : ASUns8 {
  kCosKindMask = 0x0F,
  kCosKindIndirectBit = 0x10,
  kCosKindWriteReport = 0x40,
  kCosKindHexString = 0x80,
  kCosFlagModified = 0x01,
  kCosFlagFilled = 0x02,
};
constexpr ASUns16 kCosFreeHeadGeneration = 65535;
// Records per block: 4096-byte blocks, and 1024-byte ("small") blocks.
constexpr ASUns32 kCosIndirectPerBlock = 53;
constexpr ASUns32 kCosDirectPerBlock = 113;
constexpr ASUns32 kCosIndirectPerSmallBlock = 13;
constexpr ASUns32 kCosDirectPerSmallBlock = 28;
constexpr ASUns32 kCosBlockBytes = 4096;
constexpr ASUns32 kCosSmallBlockBytes = 1024;

// Handle of an object collection: byte 2 set for a valid one, byte 3 the document's slot, then
// the index in the document's collection list. All zeros is the null collection.
struct CosObjCollection {
  ASUns8 zero;
  ASUns8 reserved;
  ASUns8 valid;
  ASUns8 slot;
  ASUns32 index;
};

struct CosObjLocation {
  ASInt32 type;  // 1 at a file offset, 2 none
  ASInt64 offset;
};
enum : ASInt32 { kCosLocationOffset = 1, kCosLocationNone = 2 };

class CosBody;

class ObjMaster {
 public:
  ObjMaster() = default;
  ObjMaster(const ObjMaster&) = default;  // prototypes only: they hold no body
  ObjMaster& operator=(const ObjMaster&) = delete;
  virtual ~ObjMaster();
  virtual void Load() = 0;
  virtual void Purge();
  virtual void Destroy();
  virtual void MarkFree();
  virtual void SetLocation(const CosObjLocation& location) = 0;
  virtual CosObjLocation GetLocation() const = 0;
  virtual void MarkModified() = 0;
  virtual bool IsCompressed() const = 0;
  virtual bool HasObjectStream() const = 0;
  virtual void SetCompressible(bool compressible) = 0;
  virtual bool IsCompressible() const = 0;
  virtual void Reset();

  CosObj GetCosObj() const;
  // The body, loaded first when the state is neither 4 nor 5.
  CosBody* GetBody();
  // Writes the body to the spill file. Unflushed, the bytes may still wait in the spill stream's
  // buffer: a spill batch flushes them before the body goes.
  void SpillBody(bool flush = true);
  // Purge, with a changed body's spill left to the batch (null: spilled and dropped at once).
  void PurgeInto(class CosSpillBatch* batch);
  // Deletes the body of a composite kind held in memory, without changing the state.
  void DropBody();
  // Makes the record free, under a new generation, and gives it back to the document's table
  // (quietly: no change notice).
  void FreeInto(CosDoc doc, bool quiet);
  ASUns8 Kind() const { return kindByte & kCosKindMask; }
  bool IsIndirectMaster() const { return (kindByte & kCosKindIndirectBit) != 0; }
  ASUns32 Index() const { return id & kCosIndexMask; }
  CosDoc Doc() const;
  bool InMemory() const { return state == kCosMasterSpillCopy || state == kCosMasterChanged; }

  ASUns32 id = 0;
  ASUns16 generation = 0;
  ASUns8 state = kCosMasterUninit;
  ASUns8 kindByte = kCosKindAny;
  ASUns8 flags = 0;
  CosBody* body = nullptr;  // owned
  ASUns64 value = 0;
  ASUns32 lockCount = 0;

 protected:
  void LoadSpilled();
};

// The changed bodies one purge of a block spills. Their bytes reach the spill file with one write
// when the block is done, and only then are the bodies dropped: a spill written a body at a time
// cost a system call per body. When that write fails they stay in memory as changed bodies, as
// after a failed spill of one.
class CosSpillBatch {
 public:
  explicit CosSpillBatch(CosDoc doc) : doc_(doc) {}
  CosSpillBatch(const CosSpillBatch&) = delete;
  CosSpillBatch& operator=(const CosSpillBatch&) = delete;
  ~CosSpillBatch() { Finish(); }
  // Spills the changed body unflushed; a body whose bytes went into the stream waits for Finish.
  void Spill(ObjMaster& master);
  // Flushes, then drops the waiting bodies (or keeps them after a failed write). True when the
  // body spilled last was dropped.
  bool Finish();

 private:
  struct Waiting {
    ObjMaster* master;
    ASUns32 id;
    ASUns16 generation;
    ASUns8 flags;
    ASUns64 value;
  };
  CosDoc doc_;
  AS_vector<Waiting> waiting_;
};

class DirectMaster : public ObjMaster {
 public:
  void Load() override;
  void MarkFree() override;
  void SetLocation(const CosObjLocation&) override {}
  CosObjLocation GetLocation() const override { return {kCosLocationNone, 0}; }
  void MarkModified() override;
  bool IsCompressed() const override { return false; }
  bool HasObjectStream() const override { return false; }
  void SetCompressible(bool) override {}
  bool IsCompressible() const override { return false; }
  void Reset() override;

  ASUns32 container = 0;
};

class IndirectMaster : public ObjMaster {
 public:
  void Load() override;
  void SetLocation(const CosObjLocation& location) override;
  CosObjLocation GetLocation() const override { return location; }
  void MarkModified() override;
  bool IsCompressed() const override { return collection.valid != 0; }
  bool HasObjectStream() const override { return objectStream != 0; }
  void SetCompressible(bool flag) override;
  bool IsCompressible() const override { return compressible != 0; }
  void Reset() override;
  // Initialises an uninitialised record from the file's cross-reference data.
  void InitFromXref();

  ASUns32 fileNumber = 0;
  ASUns16 fileGeneration = 0;
  CosObjCollection collection{};
  ASUns32 objectStream = 0;
  ASUns32 objectStreamIndex = 0;
  CosObjLocation location{kCosLocationNone, 0};
  ASUns8 compressible = 1;
};

struct MasterBlock : public ASAlloc {
  ASInt32 stamp = 0;
};
struct IndirectMasterBlock : MasterBlock {
  AS_vector<IndirectMaster> records;
};
struct DirectMasterBlock : MasterBlock {
  AS_vector<DirectMaster> records;
};
// A null entry is a block whose records are not made yet.
using IMBPVector = AS_vector<std::unique_ptr<IndirectMasterBlock>>;
using DMBPVector = AS_vector<std::unique_ptr<DirectMasterBlock>>;

// Base of object bodies. A body charges its footprint to its document's body memory: the
// derived constructor calls Charge() once it is complete, changes report through SizeTracker,
// and the destructor gives back what is charged.
class CosBody : public ASAlloc {
 public:
  explicit CosBody(CosDoc owner) : doc(owner) {}
  ~CosBody() override;
  virtual ASUns32 Footprint() const = 0;
  virtual void DetachChildren() {}
  // Streams are never spilled: the base raises 0x40010037.
  virtual void SpillWrite(const ASIOStm& out);
  virtual void SpillRead(const ASIOStm& in);
  // Brings the document's count in line with the footprint.
  void Charge();

  class SizeTracker {
   public:
    explicit SizeTracker(CosBody* body) : body_(body) {}
    ~SizeTracker() {
      if (body_) body_->Charge();
    }
    SizeTracker(const SizeTracker&) = delete;
    SizeTracker& operator=(const SizeTracker&) = delete;

   private:
    CosBody* body_;
  };

  CosDoc doc;

 private:
  ASUns32 charged_ = 0;
};

// Makes an empty body of a spilled kind (5, 6 or 7) for the reload from the spill stream. The
// strings, arrays and dictionaries of the layer install theirs; process-wide, set at start.
using CosBodyMaker = CosBody* (*)(CosDoc doc, ASInt32 kind);
void CosSetBodyMaker(ASInt32 kind, CosBodyMaker maker);

// The checked view of a handle.
class CosObjectRec : public ASAlloc {
 public:
  CosObjectRec(const CosObj* obj, ASInt32 expected, bool load);
  ASInt32 Kind() const { return kinds & 0x0F; }
  ASInt32 RawKind() const { return kinds >> 4; }

  ASUns8 kinds = 0;
  ASUns8 indirect = 0;
  ASUns8 slot = 0;
  CosDoc doc = nullptr;
  ASUns32 index = 0;
  ASUns16 generation = 0;
  ASUns32 value = 0;
  ObjMaster* master = nullptr;
};
[[noreturn]] void CosRaiseKindMismatch(ASInt32 expected);
// The master a handle names while it still resolves (same generation, not free), else null;
// with `initialise`, an uninitialised indirect record is set up from the file first. Raises
// 0x40010017 when the handle's document is gone.
ObjMaster* CosObjLiveMaster(CosObj obj, bool initialise);

// Pins a master against purging and destruction while the thread works on its body.
class MasterLock : public ASAlloc {
 public:
  explicit MasterLock(ObjMaster* master);
  ~MasterLock() override;
  MasterLock(const MasterLock&) = delete;
  MasterLock& operator=(const MasterLock&) = delete;

 private:
  ObjMaster* master_;
  CosDoc doc_;
};

// Where the master tables get what the file holds. Each open path installs one; the parser,
// cross-reference sections and object streams plug in here.
class CosDocLoader : public ASAlloc {
 public:
  // Sets the document's base entries position, entry width and baseInput, and base entries known.
  virtual void AdoptBaseSection(CosDoc doc) = 0;
  // Decodes one entry of the base section into an uninitialised record (state 1, 2 or 3).
  virtual void DispatchEntry(CosDoc doc, IndirectMaster* master, const ASUns8* entry,
                             ASUns32 width) = 0;
  // Parses the object of a state-2 record from the document's file (state 5 afterwards).
  virtual void LoadFromFile(CosDoc doc, IndirectMaster* master) = 0;
  // Loads the object stream that holds a state-3 record, filling the records it lists.
  virtual void LoadObjectStream(CosDoc doc, IndirectMaster* master) = 0;
};
// The loader of documents whose open path is not built: every load raises 0x40000001.
CosDocLoader* CosNotYetLoader();

struct CosCryptFilterInfoRec {
  ASInt32 method;
  ASUns8 key[32];
  ASInt32 keyLength;
  ASUns16 masked;
  ASInt32 extra;
};
void CosCryptFilterDataInit(CosCryptFilterInfoRec* rec, ASInt32 method);

using CosCryptProc = ASInt32 (*)(CosDoc doc, ASAtom filterName, ASUns8* out, const ASUns8* in,
                                 ASInt32 outSize, ASInt32 inLength, ASUns16 generation,
                                 ASUns32 number);
struct CryptFilterDataCacheRec : public ASAlloc {
  AS_map<ASAtom, CosCryptFilterInfoRec> current;
  AS_map<ASAtom, CosCryptFilterInfoRec> pending;
  ASAtom currentStmF;
  ASAtom currentStrF;
  ASAtom pendingStmF = ASAtomNull;
  ASAtom pendingStrF = ASAtomNull;
  CosCryptProc decrypt = nullptr;
  CosCryptProc encrypt = nullptr;
  CryptFilterDataCacheRec();
  ~CryptFilterDataCacheRec() override;
};

ASBool CosDocGetCryptFilterData(CosDoc doc, ASAtom name, CosCryptFilterInfoRec* rec,
                                ASBool pending);
void CosDocSetCryptFilterData(CosDoc doc, ASAtom name, const CosCryptFilterInfoRec* rec,
                              ASBool pending);
void CosDocSetCryptProcs(CosDoc doc, CosCryptProc decrypt, CosCryptProc encrypt);
ASBool CosDocPendingFilterDiffers(CosDoc doc, ASAtom name, const CosCryptFilterInfoRec* rec);
ASBool CosDocCryptFilterChanges(CosDoc doc, ASAtom name);
ASBool CosDocCryptFiltersChanged(CosDoc doc);
// Masks or unmasks key bytes in place with the process's masking key (RC4 is symmetric).
void CosMaskKeyBytes(ASUns8* bytes, ASUns32 length);

// While alive with preserve set, nothing the document reads is decrypted.
class CryptPreservedData : public ASAlloc {
 public:
  CryptPreservedData(CosDoc doc, ASBool preserve);
  ~CryptPreservedData() override;
  CryptPreservedData(const CryptPreservedData&) = delete;
  CryptPreservedData& operator=(const CryptPreservedData&) = delete;

 private:
  CosDoc doc_;
  ASBool preserve_;
  ASUns8* key_ = nullptr;
  ASInt32 keyLength_ = 0;
  ASInt32 method_ = 0;
  ASAtom stmF_ = ASAtomNull;
  ASAtom strF_ = ASAtomNull;
};

// A key held by the document: masked bytes from the library allocator, erased before freed.
struct CosCryptKey {
  ASUns8* bytes;
  ASInt32 length;
  ASInt32 method;
};
void CosCryptKeyErase(CosCryptKey* key);

// Orders indirect handles by object number.
struct CosIndObjLess {
  bool operator()(const CosObj& a, const CosObj& b) const {
    return (a.value & kCosIndexMask) < (b.value & kCosIndexMask);
  }
};
// Indirect handles ordered by object number, one for each number (the first added stays), kept
// in a sorted array: a collection holds one for every compressed object of the file, and a tree
// node took seven times the handle. Handles added in rising order are appended; any other waits
// unsorted until the set is next read, so adding in any order stays n log n.
class CosIndObjSet {
 public:
  using const_iterator = AS_vector<CosObj>::const_iterator;
  void insert(CosObj obj);
  size_t erase(CosObj obj);
  size_t count(CosObj obj) const;
  size_t size() const {
    Settle();
    return items_.size();
  }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const {
    Settle();
    return items_.begin();
  }
  const_iterator end() const {
    Settle();
    return items_.end();
  }
  void clear() {
    items_.clear();
    sorted_ = 0;
  }

 private:
  void Settle() const;
  mutable AS_vector<CosObj> items_;
  mutable size_t sorted_ = 0;  // items_ before this index are in order and unique
};

// A group of indirect objects stored together in object streams.
struct CollectionRec : public ASAlloc {
  ~CollectionRec() override = default;
  void AddMember(CosObj obj) { members.insert(obj); }
  // Streams only; the first one added becomes the first object stream.
  void AddObjStm(CosObj stream);
  // Raises 0x40010017 when one is set already or the handle is not a stream.
  void SetFirstObjStm(CosObj stream);

  CosIndObjSet objStms;
  CosIndObjSet members;
  CosDoc doc = nullptr;
  ASUns32 busy = 0;
  ASUns32 index = 0;
  CosObj firstObjStm{};
};
CosObjCollection CosDocNewObjCollection(CosDoc doc);
ASBool CosObjCollectionIsNull(CosObjCollection collection);
ASBool CosObjCollectionEqual(CosObjCollection a, CosObjCollection b);
// Raises 0x2001002F when the object is in no collection.
CosObjCollection CosObjGetCollection(CosObj obj);
ASBool CosObjSetCollection(CosObjCollection collection, CosObj obj);
ASUns32 CosObjCollectionSize(CosObjCollection collection);
ASBool CosObjCollectionEnum(CosObjCollection collection, CosObjEnumProc proc, void* clientData);
// The record of a handle; raises 0x2001002F for the null collection.
CollectionRec* CosCollectionRecOf(CosObjCollection collection);

struct CosGlobalExtendedNameStore;
struct CosDocExtendedNameStore;
struct CosDocMarks;

// The number and generation an object's data is encrypted under in the document's file.
struct CosSourceNumber {
  ASUns32 index;
  ASUns32 number;
  ASUns16 generation;
};

class CosGlobals;

struct _t_CosDoc : public ASAlloc {
  _t_CosDoc(ASBool smallBlocks, ASUns32 slot);
  ~_t_CosDoc() override;

  ASInt16 versionMajor = 0;
  ASInt16 versionMinor = 0;
  ASInt16 fileVersionMajor = 0;
  ASInt16 fileVersionMinor = 0;
  ASUns8 linearizedLayout = 0;
  CosObj root{};
  void* newestSection = nullptr;  // cross-reference sections: their own layer
  void* baseSection = nullptr;
  void* firstPageSection = nullptr;
  ASInt64 baseEntriesPos = 0;
  ASUns8 baseEntriesKnown = 0;
  ASUns32 baseObjectCount = 0;
  ASIOStm docStream;
  ASFile docFile = nullptr;
  ASInt64 headerOffset = 0;
  ASUns8 updateFile = 0;
  ASFileClasses::File openedFile;
  IMBPVector indirectBlocks;
  DMBPVector directBlocks;
  ASUns32 indirectCount = 0;
  ASUns32 directCount = 0;
  ASUns32 slot;
  ASUns8 rebuilt = 0;
  ASUns32 baseEntryWidth = 0;
  ASUns32 indirectPerBlock;
  ASUns32 directPerBlock;
  ASIOStm spillIn;
  ASIOStm spillOut;
  // Cache accounting.
  ASUns32 bodyMemory = 0;
  ASUns8 purgeSuppressed = 0;
  ASUns8 spilling = 0;
  ASUns32 lockedDirect = 0;
  // CosDirectRecordsHold objects standing: while any do, no purge frees a direct record.
  ASUns32 directRecordHolds = 0;
  ASInt32 lastUseStamp = 0;
  // Purge watermarks: direct soft, direct hard, indirect soft, indirect hard.
  ASInt32 watermarks[4] = {};
  ASUns32 lastFailedPurge = 0;
  ASUns32 lastFailedPurgeCompanion = 0;
  ASUns8* windowBuffer = nullptr;  // data of windowString
  ASInt64 windowStart = 0;
  ASInt64 windowEnd = 0;
  ASUns32 blockBytes;
  CosObj info{};
  AS_vector<ASUns8> id1;
  AS_vector<ASUns8> id2;
  AS_vector<ASUns8> idAtOpen;
  CosCryptKey currentKey{nullptr, 0, 0};
  CosCryptKey pendingKey{nullptr, 0, 0};
  ASUns16 cryptChanged = 0;
  std::shared_ptr<CryptFilterDataCacheRec> cryptFilters;
  CosObj encrypt{};
  ObjMaster* decrypting = nullptr;
  ASUns8 decryptFlags[3] = {};
  void* clientData = nullptr;
  ASInt64 newestSectionOffset = 0;
  ASUns32 saveState[2] = {};  // [0]: object count at the last save
  ASUns32 saveFlags = 0;
  ASIOStm currentOutput;
  AS_vector<ASUns32> translation;
  ASUns8 translating = 0;
  // Set, sorted by index, while a save writes objects under new file numbers before it commits
  // them: data is read under these numbers and written under the file numbers.
  const AS_vector<CosSourceNumber>* sourceNumbers = nullptr;
  ASUns8 freeListFlag = 0;
  ASAtom securityHandler = ASAtomNull;
  ASUns32 securityHandlerWord = 0;
  void* securityHandlerData = nullptr;
  ASUns32 securityHandlerDataWord = 0;
  AS_map<ASUns32, ASUns32> acquireCounts;
  ASUns8 hybrid = 0;
  ASUns8 streamXref = 0;
  ASFileClasses::File spillFile;
  ASUns32 serial = 0;
  ASUns8 smallBlocks;
  ASUns8 dirty = 0;
  ASUns32 changeStamp = 0;
  AS_vector<ASUns8> windowString;
  ASUns32 trailerSize = 0;
  // The loader of what the file holds (owned unless it is the shared not-yet loader), and the
  // input of the base section's entries.
  CosDocLoader* loader;
  ASIOStm baseInput;
  // Owned; made on first use by the names and marks layers.
  CosDocExtendedNameStore* extendedNames = nullptr;
  CosDocMarks* marks = nullptr;
  AS_vector<std::shared_ptr<CollectionRec>> collections;
  ASUns32 lengthRepairs = 0;  // Length entries corrected while converting streams
  ASUns32 loadDepth = 0;      // loads of objects from the file in progress, nested
  // Saves: the startxref offset of the last auto-save update, the use stamp at the end of the
  // last save, and the old-to-new numbers of a save that renumbers.
  ASInt64 autoSaveOffset = 0;
  ASInt32 saveStamp = 0;
  std::shared_ptr<AS_map<ASUns32, ASUns32>> remapTable;
  // The thread globals whose table holds the document; they close it before they go, so every
  // master lookup reads the use stamp here instead of finding the thread's state again.
  CosGlobals* globals = nullptr;
};
using CosRemapMap = AS_map<ASUns32, ASUns32>;

struct CosFilterRec;

class CosGlobals : public ASAlloc {
 public:
  CosGlobals(CosTempFileProc tempFile, CosExternalFileProc externalFile, CosProgressProc progress,
             ASUns32 budget);
  ~CosGlobals() override;

  ASUns32 slotCursor = 0;
  ASUns32 openCount = 0;
  ASUns32 serialCounter = 1;
  CosDoc docs[256] = {};
  CosTempFileProc tempFile;
  CosExternalFileProc externalFile;
  CosProgressProc progress;
  ASInt32 useStamp = 0;
  ASUns32 budget;
  ASUns8 hold = 0;
  CosGlobalExtendedNameStore* extendedNames = nullptr;  // made by the names layer
};

// The thread's object-layer state (ASThreadContext::cos).
struct CosThreadState {
  CosGlobals* globals = nullptr;
  void* tableServer = nullptr;  // the Cos function table and its server
  void* table = nullptr;
  ASHashTable* filters = nullptr;
  ASUns32 filterCount = 0;
};

// The calling thread's globals; raises 0x40000001 when the layer is not started.
CosGlobals& CosGlobalsGet();
CosGlobals* CosGlobalsFind();
// The document in a slot of the thread's table, null when empty.
CosDoc CosGlobalsDocAt(ASUns32 slot);
CosDoc CosGlobalsNewDoc(ASBool smallBlocks);
CosThreadState* CosThreadStateGet(bool create);
// Frees the registry with the filters still in it.
void CosFilterRegistryDestroy(CosThreadState* state);
// Sets the thread's hold flag for a scope.
class CosHoldScope {
 public:
  CosHoldScope();
  ~CosHoldScope();
  CosHoldScope(const CosHoldScope&) = delete;
  CosHoldScope& operator=(const CosHoldScope&) = delete;

 private:
  ASUns8 saved_;
};

// Neighbours of the tables that other layers build: object collections, the function-table
// server and the built-in filters.
void CosObjRemoveFromCollection(CosObj obj);
void CosFunctionTableRegister();
void CosFunctionTableServerDestroy();
void CosRegisterBuiltinFilters();
void CosUnregisterBuiltinFilters();

// The object key of the object being decrypted, for the key the file was opened with; empty
// while the document has no key or uses crypt filters (version 4 and above).
void CosDocGetObjKey(CosDoc doc, AS_vector<ASUns8>* key);
// The key of the object being read (or written) from key K of version 0 to 5; empty for the
// encryption dictionary and, when reading, without an object at hand.
void CosObjCryptKey(CosDoc doc, AS_vector<ASUns8>* out, ASBool writing, const ASUns8* key,
                    ASInt32 length, ASInt32 version);
// The object key of the object being decrypted for a crypt filter; empty without method or key.
void CosCryptFilterKeyForRead(const CosCryptFilterInfoRec& rec, CosDoc doc, AS_vector<ASUns8>* key);
// RC4 over a buffer with a key held in a byte string (in == out allowed).
void CosRC4Crypt(const ASUns8* input, ASUns32 length, ASUns8* output, const AS_vector<ASUns8>& key);
// AES decryption of a buffer into a new block (freed with ASFree); the plain length.
ASInt64 CosAES128Decrypt(const ASUns8* input, size_t length, const AS_vector<ASUns8>& key,
                         ASUns8** output);
ASInt64 CosAES256Decrypt(const ASUns8* input, size_t length, const AS_vector<ASUns8>& key,
                         ASUns8** output);

// Master tables.
IndirectMaster* CosDocIndirectMaster(CosDoc doc, ASUns32 index);
DirectMaster* CosDocDirectMaster(CosDoc doc, ASUns32 slot);
IndirectMaster* CosDocReadyMaster(CosDoc doc, ASUns32 index);
IndirectMaster* CosDocMasterByFileNumber(CosDoc doc, ASUns32 fileNumber, ASUns16 generation);
ObjMaster* ObjMasterFromId(ASUns32 id);
ObjMaster* CosDocMasterAt(CosDoc doc, ASUns32 index, ASUns16 indirect);
ObjMaster* CosDocNewMaster(CosDoc doc, ASUns16 indirect);
ObjMaster* CosDocNewMasterWithBody(CosDoc doc, ASUns16 indirect, CosBody* body, ASInt32 kind);
void CosDocFreeMaster(CosDoc doc, ObjMaster* master, ASBool quiet);
void CosDocInitMasterBlock(CosDoc doc, ASUns32 index);
void CosDocNoteUse(CosDoc doc);
void CosDocSetLoader(CosDoc doc, CosDocLoader* loader);
ASIOStm CosDocGetSpillInStream(CosDoc doc);
ASIOStm CosDocGetSpillOutStream(CosDoc doc);
ASFileClasses::File CosDocGetSpillFile(CosDoc doc);
ASUns32 CosDocAcquireCount(CosDoc doc, ASUns32 id);
// Copies of both identifiers; false when either is empty.
ASBool CosDocGetIDStrings(CosDoc doc, AS_vector<ASUns8>* s1, AS_vector<ASUns8>* s2);
// Names the object whose strings are decrypted (or encrypted) and its exemption for a scope.
class DecryptContext {
 public:
  DecryptContext(CosDoc doc, ObjMaster* master, bool setMaster, ASUns8 exempt)
      : doc_(doc), master_(doc->decrypting), flag_(doc->decryptFlags[0]) {
    if (setMaster) doc->decrypting = master;
    doc->decryptFlags[0] = exempt;
  }
  ~DecryptContext() {
    doc_->decrypting = master_;
    doc_->decryptFlags[0] = flag_;
  }
  DecryptContext(const DecryptContext&) = delete;
  DecryptContext& operator=(const DecryptContext&) = delete;

 private:
  CosDoc doc_;
  ObjMaster* master_;
  ASUns8 flag_;
};
// True when data read through `stream` for the object of `objectWord` is not to be decrypted.
ASBool CosDocSourceIsForeign(CosDoc doc, ASBool alreadyPlain, ASUns32 objectWord,
                             const ASIOStm& stream);
// The position of the base section's first entry, adopting the section first when needed.
ASInt64 CosDocBaseEntriesPos(CosDoc doc);

// Walks indirect records from first to end (all ones: the count), initialising state-0
// records block by block.
class ObjMasterIterator {
 public:
  ObjMasterIterator(CosDoc doc, ASUns32 first, ASUns32 end = 0xFFFFFFFF);
  IndirectMaster* Current();
  void Next() { ++index_; }

 private:
  CosDoc doc_;
  ASUns32 index_;
  ASUns32 end_;
};
class DirectMasterIterator {
 public:
  DirectMasterIterator(CosDoc doc, ASUns32 first, ASUns32 end = 0xFFFFFFFF);
  DirectMaster* Current();
  void Next() { ++index_; }

 private:
  CosDoc doc_;
  ASUns32 index_;
  ASUns32 end_;
};

// Runs body inside an exception frame; false when it raised (the error is dropped).
template <class Body>
bool CosDropErrors(Body&& body) {
  try {
    ASExceptionScope scope;
    body();
    return true;
  } catch (...) {
    return false;
  }
}

// Growable bit set indexed by object number; the first bit of a byte is its top bit.
class BoolVector : public ASAlloc {
 public:
  explicit BoolVector(ASUns32 size = 0);
  ~BoolVector() override;
  BoolVector(const BoolVector&) = delete;
  BoolVector& operator=(const BoolVector&) = delete;
  void Resize(ASUns32 size, bool fill);
  bool Test(ASUns32 bit);  // grows to bit + 1 (fill clear) first when needed
  void Set(ASUns32 bit, bool on);
  ASUns32 Size() const { return size_; }

 private:
  ASUns8* bits_ = nullptr;
  ASUns32 size_ = 0;
};

// Keys and streams of writing: the object key of the object being written from the current key
// or the pending key of the file being saved (empty for crypt-filter methods or without a key),
// the same from a crypt filter's key data, and a stream that encrypts what is written into the
// target (methods 5 to 7 AES, others RC4).
void CosCryptObjectKeyForWrite(CosDoc doc, ASBool pending, AS_vector<ASUns8>* key);
void CosCryptFilterKeyForWrite(const CosCryptFilterInfoRec& rec, CosDoc doc, AS_vector<ASUns8>* key);
ASIOStm CosCryptEncryptStmNew(const ASIOStm& target, const AS_vector<ASUns8>& key, ASInt32 method);
// Sends an encrypted file's catalog back to the file, to be read again under the key now set.
void CosDocForgetEncryptedCatalog(CosDoc doc);
