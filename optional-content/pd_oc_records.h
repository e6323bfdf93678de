// Optional-content records of a document: one per group (OCG), per OC entry (OCMD, or an OCG used
// directly), per configuration, the contexts that hold group states, the intent tables and the
// caches that find a record from its dictionary.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "cos/cos.h"
#include "support/core/as_memory.h"

struct _t_PDDoc;
struct _t_PDPage;
struct _t_PDOCG;
struct _t_PDOCMD;
struct _t_PDOCConfig;
struct _t_PDOCContext;
class OCProperties;
using PDOCG = _t_PDOCG*;
using PDOCMD = _t_PDOCMD*;
using PDOCConfig = _t_PDOCConfig*;

constexpr ASErrorCode kPDOCErrNotAllowed = 0x40030067;
constexpr ASErrorCode kPDOCErrOtherDoc = 0x40030066;

// ---- Containers over the library allocator ----
template <class T>
struct OCAllocator {
  using value_type = T;
  OCAllocator() = default;
  template <class U>
  OCAllocator(const OCAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(ASMallocOrRaise(ASMulSizeOrRaise(n, sizeof(T))));
  }
  void deallocate(T* p, std::size_t) { ASFree(p); }
  template <class U>
  bool operator==(const OCAllocator<U>&) const {
    return true;
  }
};
template <class T>
using OCVectorOf = std::vector<T, OCAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using OCMapOf = std::map<K, V, Less, OCAllocator<std::pair<const K, V>>>;
template <class T, class Less>
using OCSetOf = std::set<T, Less, OCAllocator<T>>;
template <class T>
using OCListOf = std::list<T, OCAllocator<T>>;

// Handles ordered by their first word, then their second. The kind byte of an indirect handle is
// left out: a reference read from the file may not know its kind yet, and must find the same
// record.
struct OCCosObjLess {
  bool operator()(const CosObj& a, const CosObj& b) const;
};
template <class T>
struct OCAddressLess {
  bool operator()(const T* a, const T* b) const {
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
  }
};
using OCMDPLess = OCAddressLess<_t_PDOCMD>;
using OCConfigPLess = OCAddressLess<_t_PDOCConfig>;
using OCContextPLess = OCAddressLess<_t_PDOCContext>;
using OCGLess = OCAddressLess<_t_PDOCG>;

using OCGVector = OCVectorOf<_t_PDOCG*>;
using OCGCache = OCMapOf<CosObj, _t_PDOCG*, OCCosObjLess>;
using OCMDCache = OCMapOf<CosObj, _t_PDOCMD*, OCCosObjLess>;
using OCMDSet = OCSetOf<_t_PDOCMD*, OCMDPLess>;
using OCConfigCache = OCMapOf<CosObj, _t_PDOCConfig*, OCCosObjLess>;
using OCConfigSet = OCSetOf<_t_PDOCConfig*, OCConfigPLess>;
using OCContextSet = OCSetOf<_t_PDOCContext*, OCContextPLess>;
using OCGSet = OCSetOf<_t_PDOCG*, OCGLess>;
using IntentAtomToIdxMap = OCMapOf<ASUns32, ASUns32>;
using IntentIdxToAtomVec = OCVectorOf<ASUns32>;

// ---- Intent sets ----
// Bit i stands for intent index i (0 All, 1 View, 2 Design, then names in order of first use).
class CachedIntent {
 public:
  CachedIntent() = default;
  CachedIntent(const CachedIntent& other);
  CachedIntent& operator=(const CachedIntent& other);
  virtual ~CachedIntent();

  void Reset();                   // {All}
  void SetSingle(ASUns32 index);  // {index}, an index below 32
  // Null leaves {All}; an empty list gives the empty set.
  void SetFromAtomList(const ASAtom* list, OCProperties* properties);
  ASBool Has(ASUns32 index) const;
  ASBool Intersects(const CachedIntent& other) const;
  ASBool MatchesAtomList(const ASAtom* list, OCProperties* properties) const;
  // New list ended by ASAtomNull; the caller frees it.
  ASAtom* ToAtomList(OCProperties* properties) const;
  ASBool IsEmpty() const { return count == 1 && word == 0; }
  ASUns32 WordCount() const { return count; }

 private:
  ASUns32 Word(ASUns32 i) const {
    return count == 1 ? (i == 0 ? word : 0) : (i < count ? words[i] : 0);
  }
  ASUns32 count = 1;
  union {
    ASUns32 word = 1;
    ASUns32* words;
  };
};

// ---- Records over a dictionary ----
class CosObjContainer {
 public:
  // True when the record must be told (Refresh) after direct objects are rebuilt.
  virtual ASBool PrepareRefresh() { return 0; }
  virtual void Refresh() {}
  ASUns16 live = 1;
  CosObj obj = CosNewNull();

 protected:
  ~CosObjContainer() = default;
};

struct ObjRefreshStep {
  ASInt32 kind;  // container: 6 dictionary, 7 array, 8 stream
  ASUns16 found;
  ASInt32 keyOrIndex;  // key atom, or element index
};
struct ObjRefreshPath {
  CosObj root = CosNewNull();
  OCListOf<ObjRefreshStep> steps;
};
// The path from the nearest indirect container down to a direct object; the root is null when the
// object cannot be found again that way.
void ObjRefreshPathMake(CosObj obj, ObjRefreshPath* path);
CosObj ObjRefreshPathResolve(const ObjRefreshPath& path);

struct _t_PDOCG : public LarkStdBase, public CosObjContainer {
  _t_PDOCG(CosObj dict, _t_PDDoc* doc, ASInt32 index);
  _t_PDDoc* doc;
  ASInt32 index;
  CachedIntent intents;
  ASUns32 passMark = 0;
  ASInt32 usageVerdict = 0;
  ASUns16 usageDecided = 0;

  void SetNameObj(CosObj name);
  CosObj GetNameObj() const;
  ASBool GetUsageEntry(ASAtom key, CosObj* out) const;
  ASAtom* GetIntents() const;
  void SetIntents(const ASAtom* list);
  void RefreshIntents();
  ASBool MatchesContextIntent(const _t_PDOCContext* context);
  ASBool MatchesConfigIntent(_t_PDOCConfig* config);
  ASUns16 GetState(_t_PDOCContext* context) const;
  void SetState(_t_PDOCContext* context, ASUns16 state);
};

struct _t_PDOCMD : public LarkStdBase, public CosObjContainer {
  explicit _t_PDOCMD(CosObj dict);
  ~_t_PDOCMD() override;
  _t_PDOCG** ocgList = nullptr;  // owned, null-terminated
  ASUns32 listKey = 0;
  ASUns32 passMark = 0;
  ObjRefreshPath* refreshPath = nullptr;  // owned, only between PrepareRefresh and Refresh

  ASBool PrepareRefresh() override;
  void Refresh() override;

  ASBool IsOCDict() const;
  ASBool GetVE(CosObj* out) const;
  CosObj GetOCGsObj() const;
  ASInt32 GetPolicy() const;
  void ReplaceOCG(CosObj oldOCG, CosObj newOCG);

  // Owned by the record; valid until the next call or DropOCGList.
  _t_PDOCG** GetOCGsForContext(ASInt32* count, const _t_PDOCContext* context);
  _t_PDOCG** TakeOCGs(ASInt32* count);  // caller frees
  void DropOCGList();
  _t_PDOCG** GetAllOCGs();  // caller frees; null when none
  ASUns16 IsVisible(_t_PDOCContext* context);
};

struct _t_PDOCConfig : public LarkStdBase, public CosObjContainer {
  _t_PDOCConfig(CosObj dict, _t_PDDoc* doc);
  _t_PDDoc* doc;

  ASBool PrepareRefresh() override { return IsDefault(); }
  void Refresh() override { GetDict(0); }

  ASBool IsDefault() const;
  CosObj GetDict(ASBool create);
  ASInt32 GetBaseState();
  void GetStateArrays(CosObj* on, CosObj* off, CosObj* locked);
  CosObj GetOrder(ASBool create);
  CosObj GetRBGroups(ASBool create);
  void EnsureOrderArrays();
  CosObj GetArrayEntry(ASAtom key, ASBool create);
  CosObj GetEntry(ASAtom key);
  void PutEntry(ASAtom key, CosObj value);
  void RemoveEntry(ASAtom key);
  void SetInitState(_t_PDOCG* ocg, ASBool on);
  void ClearInitState(_t_PDOCG* ocg);
  ASBool GetInitState(_t_PDOCG* ocg, ASUns16* state);
  void SetLocked(_t_PDOCG* ocg, ASBool locked);
  ASBool IsLocked(_t_PDOCG* ocg);
  void SetInitStates(ASInt32 base, _t_PDOCG** onList, ASInt32 onCount, _t_PDOCG** offList,
                     ASInt32 offCount);
  void SetLockedList(_t_PDOCG** list, ASInt32 count);
  void GetInitStates(ASInt32* base, _t_PDOCG*** onOut, _t_PDOCG*** offOut);
  _t_PDOCG** GetLockedOCGs();
  ASAtom* GetIntents();
  void SetIntents(const ASAtom* list);
  void ForgetOCG(_t_PDOCG* ocg);
  ASBool OrderHasUnlocked();
};

// The callback of OC-entry walks: the entry's record, the object and key that hold the entry (null
// and -1 when none), and the entry; false ends the walk.
using OCEntryProc = ASBool (*)(PDOCMD record, CosObj container, ASAtom key, CosObj entry,
                               void* clientData);

class OCVisCache;

// ---- The document's record ----
class OCProperties : public LarkStdBase {
 public:
  explicit OCProperties(_t_PDDoc* doc);
  ~OCProperties() override;

  CosObj GetOCPropertiesDict(ASBool create);
  ASBool HasOCGs();
  ASInt32 GetOCGCount() const { return liveOCGCount; }
  ASInt32 GetOCGIndexLimit() const { return static_cast<ASInt32>(ocgs.size()); }
  _t_PDOCContext* GetDocContext() const { return docContext; }
  _t_PDOCConfig* GetDefaultConfig() const { return defaultConfig; }
  ASUns32 GetOCGSerial() const { return ocgSerial; }
  ASUns32 NextContextSerial();
  ASUns32 IntentIndex(ASAtom atom);
  ASAtom IntentAtomAt(ASUns32 index) const;
  ASUns32 IntentCount() const { return static_cast<ASUns32>(intentAtoms.size()); }
  _t_PDOCG** GetOCGs() const;  // live records in index order; caller frees
  void AddContext(_t_PDOCContext* context);
  void SetSavedVisCache(_t_PDPage* page, OCVisCache* cache);
  void DropSavedVisCache();
  ASInt32 GetSavedVisCachePage() const { return savedCachePage; }
  OCVisCache* GetSavedVisCache() const { return savedCache; }
  // Borrowed: the page's kept cache, made by walking the page when another page's (or none) is
  // kept; null when the walk kept none.
  OCVisCache* GetVisCacheForPage(_t_PDPage* page);

  _t_PDOCG* FindOCG(CosObj dict) const;
  _t_PDOCMD* FindOCMD(CosObj dict) const;
  _t_PDOCConfig* FindConfig(CosObj dict) const;
  void InsertOCG(_t_PDOCG* ocg);
  void InsertOCMD(_t_PDOCMD* ocmd);
  void InsertConfig(_t_PDOCConfig* config);
  void EraseOCG(_t_PDOCG* ocg);
  void EraseOCMD(_t_PDOCMD* ocmd);
  void EraseConfig(_t_PDOCConfig* config);
  void EraseContext(_t_PDOCContext* context);

  _t_PDOCG* AddOCG(CosObj dict);
  _t_PDOCMD* NewOCMDRecord(CosObj dict);
  _t_PDOCConfig* NewConfig();
  _t_PDOCContext* NewContext();
  // Removes the group from configurations, OC entries, OCMDs and OCGs and destroys its dictionary.
  void DestroyOCG(_t_PDOCG* ocg);
  void DestroyConfig(_t_PDOCConfig* config);
  void DestroyOCMD(_t_PDOCMD* ocmd);
  void DestroyContext(_t_PDOCContext* context);
  void Clear(ASBool contextsToo);
  void RemoveFromDocument();
  void ForEachOCMDNotVisited(OCEntryProc proc, void* clientData, ASUns32 passSerial);

  // Read by tests and the operations that walk every record.
  const OCGVector& OCGs() const { return ocgs; }
  const OCMDSet& OCMDs() const { return ocmdSet; }
  const OCConfigSet& Configs() const { return configSet; }
  const OCContextSet& Contexts() const { return contexts; }
  void SetContextSerialForTest(ASUns32 value) { contextSerial = value; }

  _t_PDDoc* doc;
  ASInt32 permCheckSuspension = 0;

 private:
  void LoadOCGs();
  void LoadConfigs();
  void FreeRecords();

  OCGVector ocgs;
  OCGCache ocgCache;
  ASInt32 liveOCGCount = 0;
  OCMDCache ocmdCache;
  OCMDSet ocmdSet;  // owns every OCMD record, also those the cache no longer names
  OCConfigCache configCache;
  OCConfigSet configSet;
  OCContextSet contexts;
  IntentAtomToIdxMap intentIndexes;
  IntentIdxToAtomVec intentAtoms;
  _t_PDOCContext* docContext = nullptr;
  _t_PDOCConfig* defaultConfig = nullptr;
  ASUns32 ocgSerial = 0;
  ASInt32 nextOCGIndex = 0;
  ASUns32 contextSerial = 1;
  OCVisCache* savedCache = nullptr;
  ASInt32 savedCachePage = -1;
};

// ---- Page drawing, filled by the drawing front end when it starts ----
// Walks the page with a show-all context, keeping the visibility cache it builds for the page.
using OCPageCollectProc = void (*)(_t_PDPage* page);
void OCSetPageCollectProc(OCPageCollectProc proc);

// ---- Lookups ----
OCProperties* PDDocGetOCProperties(_t_PDDoc* doc);
_t_PDDoc* OCCosObjGetPDDoc(CosObj obj);
OCProperties* OCPropertiesFromCosObj(CosObj obj);
_t_PDOCG* OCGRecordFromCosObj(CosObj dict, ASBool create);
_t_PDOCMD* OCMDRecordFromCosObj(CosObj dict, ASBool lookFirst);
_t_PDOCMD* OCMDMakeFromOCGs(_t_PDOCG** ocgs, ASInt32 policy, CosObj ve, _t_PDDoc* doc,
                            ASBool forceDict);
ASBool OCRecordIsOCGDict(const CosObjContainer* record);
void PDDocCreateOCProperties(_t_PDDoc* doc);
void PDDocDestroyOCProperties(_t_PDDoc* doc);

// ---- Cos utilities ----
ASBool CosObjIsArray(CosObj obj);
ASBool CosObjIsDictOrStream(CosObj obj);
ASBool CosObjIsName(CosObj obj);
ASBool CosObjIsNumber(CosObj obj);
ASBool CosObjIsString(CosObj obj);
CosObj OCDictGetOrNewArray(CosObj dict, ASAtom key);
CosObj OCDictGetArray(CosObj dict, ASAtom key);
ASInt32 OCArrayFind(CosObj obj, CosObj array, ASInt32 start);
void OCArrayRemoveAt(CosObj array, ASInt32 index);
void OCArrayAppend(CosObj array, CosObj obj);
void OCArrayRemoveAll(CosObj array, CosObj obj);
void OCArrayAppendUnique(CosObj array, CosObj obj);
ASInt32 OCListCount(_t_PDOCG* const* list);
CosObj OCListToCosArray(_t_PDOCG* const* list, ASInt32 count, CosDoc doc);
void OCArrayReplaceDeep(CosObj array, CosObj oldObj, CosObj newObj);
void OCArrayRemoveDeep(CosObj obj, CosObj array);
_t_PDOCG** OCRecordListFromCosArray(CosObj array);
ASAtom OCPolicyToAtom(ASInt32 code);
CosObj OCPolicyToCosName(ASInt32 code, CosDoc doc);
// Intent lists end with ASAtomNull; the reader allocates, the caller frees.
ASAtom* OCIntentListRead(CosObj dict, ASBool allowAll);
void OCIntentListWrite(const ASAtom* list, CosObj dict, ASBool allowAll);

// ---- Per-thread state ----
// The optional-content share of the thread context: the serial of the current walk, which marks
// the group and OC-entry records a walk has reported.
struct ASTextRec;
using OCHostGetZoomProc = float (*)(_t_PDDoc* doc);
using OCHostGetLanguageProc = char* (*)();                  // library allocator; the reader frees
using OCHostGetUserNameProc = ASTextRec* (*)(ASAtom kind);  // Ind, Ttl or Org; the reader destroys
using OCHostAutoStateEnabledProc = ASBool (*)();
class UsageHandler;
using UsageHandlerMap = OCMapOf<ASAtom, UsageHandler*>;
struct ContentThreadState {
  ASUns32 ocPassSerial;
  // Usage category to handler, from the module start to its end.
  UsageHandlerMap* usageHandlers;
  OCHostGetZoomProc getZoom;
  OCHostGetLanguageProc getLanguage;
  OCHostGetUserNameProc getUserName;
  OCHostAutoStateEnabledProc autoStateEnabled;
};
// The thread's state, made on first use and freed when the thread stops.
ContentThreadState* OCGetThreadState();
ASUns32 OCCurrentPassSerial();
// Moves the pass serial on (0 is skipped) and answers it.
ASUns32 OCNextPassSerial();
// Deletes the thread's usage handlers (module end, or the thread's stop).
void OCUsageHandlersRemove(ContentThreadState* state);
