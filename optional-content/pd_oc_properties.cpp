// The document's optional-content record: made when the document is opened or created, it holds
// one record per group, OC entry and configuration, the contexts made for the document, the intent
// tables and the saved visibility cache.
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Runs body, which files the new record away; a record it could not file is deleted.
template <class T, class Body>
T* Filed(T* record, Body body) {
  // The insert methods take back their own entries when they throw, so after a failed body no
  // table still points at the record and it can be deleted here.
  try {
    body();
  } catch (...) {
    delete record;
    throw;
  }
  return record;
}

CosObj Catalog(_t_PDDoc* doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }

// Allocates one slot more than count and nulls it, so the list can be walked to its null end. A
// count of 0 gives a one-slot empty list, not null; the other slots stay unset until the caller
// fills them.
_t_PDOCG** NewRecordList(ASSize count) {
  auto* list =
      static_cast<_t_PDOCG**>(ASMallocOrRaise(ASMulSizeOrRaise(count + 1, sizeof(_t_PDOCG*))));
  list[count] = nullptr;
  return list;
}

}  // namespace

OCProperties::OCProperties(_t_PDDoc* owner) : doc(owner) {
  // Stored before anything is loaded, because records find this object through the document, as
  // _t_PDOCConfig::IsDefault does.
  doc->ocProperties = this;
  try {
    // Both tables must agree on indexes 0 to 2 and keep them fixed: IntentIndex tests these slots
    // directly, and _t_PDOCG::RefreshIntents passes 1 to mean View.
    intentIndexes[Atom("All")] = 0;
    intentIndexes[Atom("View")] = 1;
    intentIndexes[Atom("Design")] = 2;
    intentAtoms = {Atom("All"), Atom("View"), Atom("Design")};
    LoadOCGs();
    LoadConfigs();
    docContext = new _t_PDOCContext(doc, 1);
  } catch (...) {
    // The destructor does not run when a constructor throws, so what was built so far is freed
    // here. The code is read first, while the exception is still current, and raised once the
    // document has dropped its pointer.
    const ASErrorCode code = ASErrorFromCurrentException();
    delete docContext;
    docContext = nullptr;
    delete defaultConfig;
    defaultConfig = nullptr;
    FreeRecords();
    doc->ocProperties = nullptr;
    ASRaise(code);
  }
}

OCProperties::~OCProperties() {
  // docContext must be null after its deletion, because Clear, reached through FreeRecords, still
  // tests it. The default configuration needs its own delete since Clear frees just the
  // configurations in configCache.
  delete docContext;
  docContext = nullptr;
  delete defaultConfig;
  defaultConfig = nullptr;
  FreeRecords();
}

void OCProperties::FreeRecords() { Clear(1); }

void OCProperties::LoadOCGs() {
  const CosObj properties = GetOCPropertiesDict(0);
  if (CosObjIsNull(properties)) return;
  const CosObj array = CosDictGet(properties, Atom("OCGs"));
  if (!CosObjIsArray(array)) return;
  const ASInt32 length = CosArrayLength(array);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = CosArrayGet(array, i);
    // Nulls and repeats take no index, so a group's index can differ from its place in the array:
    // [A, null, A, B] gives A index 0 and B index 1.
    if (CosObjIsNull(element) || FindOCG(element)) continue;
    _t_PDOCG* ocg = new _t_PDOCG(element, doc, nextOCGIndex);
    Filed(ocg, [&] { InsertOCG(ocg); });
    ++nextOCGIndex;
  }
}

// Makes the default configuration in either case, with a null object when D is missing, so AddOCG
// can use defaultConfig without a test. That record is not filed in configCache or configSet.
void OCProperties::LoadConfigs() {
  const CosObj properties = GetOCPropertiesDict(0);
  if (CosObjIsNull(properties)) {
    defaultConfig = new _t_PDOCConfig(CosNewNull(), doc);
    return;
  }
  const CosObj d = CosDictGet(properties, Atom("D"));
  defaultConfig = new _t_PDOCConfig(CosObjIsDictOrStream(d) ? d : CosNewNull(), doc);
  const CosObj configs = CosDictGet(properties, Atom("Configs"));
  if (!CosObjIsArray(configs)) return;
  const ASInt32 length = CosArrayLength(configs);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = CosArrayGet(configs, i);
    if (FindConfig(element)) continue;
    _t_PDOCConfig* config = new _t_PDOCConfig(element, doc);
    Filed(config, [&] { InsertConfig(config); });
  }
}

// Reads the catalog anew on each call instead of keeping the dictionary. With create, a missing or
// wrongly typed entry is replaced by a new dictionary; a catalog that is not a dictionary gives
// the null object even then.
CosObj OCProperties::GetOCPropertiesDict(ASBool create) {
  const CosObj catalog = Catalog(doc);
  if (!CosObjIsDictOrStream(catalog)) return CosNewNull();
  const CosObj value = CosDictGet(catalog, Atom("OCProperties"));
  if (CosObjIsDictOrStream(value)) return value;
  if (!create) return CosNewNull();
  CosDictPut(catalog, Atom("OCProperties"), CosNewDict(PDDocGetCosDoc(doc), 0));
  return CosDictGet(catalog, Atom("OCProperties"));
}

// Asks the document's array, not the records: an array holding just a null counts here, although
// LoadOCGs makes no record for it.
ASBool OCProperties::HasOCGs() {
  const CosObj properties = GetOCPropertiesDict(0);
  if (CosObjIsNull(properties)) return 0;
  const CosObj array = CosDictGet(properties, Atom("OCGs"));
  return CosObjIsArray(array) && CosArrayLength(array) > 0;
}

// Zero is skipped when the counter wraps, so 0xFFFFFFFF is followed by 1. As the counter starts at
// 1, the first serial handed out is 2.
ASUns32 OCProperties::NextContextSerial() {
  if (++contextSerial == 0) contextSerial = 1;
  return contextSerial;
}

// An unknown name gets the next free index: the first one beyond the fixed three gets 3, the
// second 4. Indexes are not moved or reused, since the bits in CachedIntent refer to them.
ASUns32 OCProperties::IntentIndex(ASAtom atom) {
  if (atom == intentAtoms[0]) return 0;
  if (atom == intentAtoms[1]) return 1;
  if (atom == intentAtoms[2]) return 2;
  const auto found = intentIndexes.find(atom);
  if (found != intentIndexes.end()) return found->second;
  const auto index = static_cast<ASUns32>(intentAtoms.size());
  intentAtoms.push_back(atom);
  // The two tables grow together. If the map insert fails the appended atom is removed, or the
  // next try would append the same name at a second index.
  try {
    intentIndexes[atom] = index;
  } catch (...) {
    intentAtoms.pop_back();
    throw;
  }
  return index;
}

ASAtom OCProperties::IntentAtomAt(ASUns32 index) const {
  return index < intentAtoms.size() ? intentAtoms[index] : ASAtomNull;
}

// Skips the empty slots that erased groups leave behind: with slots {A, null, C} and a live count
// of 2 the list is {A, C, null}. The bound on n keeps the copy inside the block, which is sized by
// liveOCGCount.
_t_PDOCG** OCProperties::GetOCGs() const {
  _t_PDOCG** list = NewRecordList(static_cast<ASSize>(liveOCGCount));
  ASSize n = 0;
  for (_t_PDOCG* ocg : ocgs)
    if (ocg && n < static_cast<ASSize>(liveOCGCount)) list[n++] = ocg;
  list[n] = nullptr;
  return list;
}

void OCProperties::AddContext(_t_PDOCContext* context) { contexts.insert(context); }

void OCProperties::SetSavedVisCache(_t_PDPage* page, OCVisCache* cache) {
  // Going on with the cache already held would delete the very object being kept.
  if (cache == savedCache) return;
  delete savedCache;
  savedCache = cache;
  savedCachePage = page ? PDPageGetNumber(page) : -1;
}

namespace {
OCPageCollectProc gCollectPage = nullptr;
}  // namespace

void OCSetPageCollectProc(OCPageCollectProc proc) { gCollectPage = proc; }

OCVisCache* OCProperties::GetVisCacheForPage(_t_PDPage* page) {
  if (!page) ASRaise(kASErrBadParm);
  // The match is by page number, not by page pointer.
  if (savedCache && savedCachePage == PDPageGetNumber(page)) return savedCache;
  DropSavedVisCache();
  if (!gCollectPage) ASRaise(kASErrGeneral);
  // The procedure returns nothing; the walk hands its cache over through SetSavedVisCache. The
  // page number is therefore compared again afterwards, and a walk that kept no cache for this
  // page gives null.
  gCollectPage(page);
  return savedCachePage == PDPageGetNumber(page) ? savedCache : nullptr;
}

void OCProperties::DropSavedVisCache() {
  delete savedCache;
  savedCache = nullptr;
  savedCachePage = -1;
}

_t_PDOCG* OCProperties::FindOCG(CosObj dict) const {
  const auto found = ocgCache.find(dict);
  return found == ocgCache.end() ? nullptr : found->second;
}
_t_PDOCMD* OCProperties::FindOCMD(CosObj dict) const {
  const auto found = ocmdCache.find(dict);
  return found == ocmdCache.end() ? nullptr : found->second;
}
_t_PDOCConfig* OCProperties::FindConfig(CosObj dict) const {
  const auto found = configCache.find(dict);
  return found == configCache.end() ? nullptr : found->second;
}

// The record's index must equal the slot that push_back fills, since EraseOCG finds the record by
// it. The live count moves last, after both tables hold the record.
void OCProperties::InsertOCG(_t_PDOCG* ocg) {
  ocgCache[ocg->obj] = ocg;
  try {
    ocgs.push_back(ocg);
  } catch (...) {
    ocgCache.erase(ocg->obj);
    throw;
  }
  ++liveOCGCount;
}

// The set comes first because it owns the record. If the dictionary already has a record, the
// cache now names the new one, and the older one stays in the set until it is destroyed.
void OCProperties::InsertOCMD(_t_PDOCMD* ocmd) {
  ocmdSet.insert(ocmd);
  try {
    ocmdCache[ocmd->obj] = ocmd;
  } catch (...) {
    ocmdSet.erase(ocmd);
    throw;
  }
}

void OCProperties::InsertConfig(_t_PDOCConfig* config) {
  configCache[config->obj] = config;
  try {
    configSet.insert(config);
  } catch (...) {
    configCache.erase(config->obj);
    throw;
  }
}

// Empties the slot instead of removing it, so other groups keep their indexes: erasing index 1 of
// three leaves the index limit at 3 and the live count at 2. The record itself is not freed.
void OCProperties::EraseOCG(_t_PDOCG* ocg) {
  if (ocg->index >= 0 && static_cast<ASSize>(ocg->index) < ocgs.size() && ocgs[ocg->index] == ocg) {
    ocgs[ocg->index] = nullptr;
    --liveOCGCount;
  }
  const auto found = ocgCache.find(ocg->obj);
  if (found != ocgCache.end() && found->second == ocg) ocgCache.erase(found);
}

void OCProperties::EraseOCMD(_t_PDOCMD* ocmd) {
  ocmdSet.erase(ocmd);
  // The cache may name a newer record for the same dictionary; that entry must stay, hence the
  // comparison with ocmd.
  const auto found = ocmdCache.find(ocmd->obj);
  if (found != ocmdCache.end() && found->second == ocmd) ocmdCache.erase(found);
}

void OCProperties::EraseConfig(_t_PDOCConfig* config) {
  configSet.erase(config);
  const auto found = configCache.find(config->obj);
  if (found != configCache.end() && found->second == config) configCache.erase(found);
}

void OCProperties::EraseContext(_t_PDOCContext* context) { contexts.erase(context); }

_t_PDOCG* OCProperties::AddOCG(CosObj dict) {
  ++ocgSerial;
  _t_PDOCG* ocg = new _t_PDOCG(dict, doc, nextOCGIndex);
  ++nextOCGIndex;
  Filed(ocg, [&] {
    OCArrayAppendUnique(OCDictGetOrNewArray(GetOCPropertiesDict(1), Atom("OCGs")), dict);
    InsertOCG(ocg);
  });
  // The default configuration is outside configCache, so it needs its own call. Both calls may
  // write Order and RBGroups into the document.
  defaultConfig->EnsureOrderArrays();
  for (auto& entry : configCache) entry.second->EnsureOrderArrays();
  return ocg;
}

// Makes a record without asking whether the dictionary has one; OCMDRecordFromCosObj does that
// lookup when its caller wants reuse.
_t_PDOCMD* OCProperties::NewOCMDRecord(CosObj dict) {
  _t_PDOCMD* ocmd = new _t_PDOCMD(dict);
  return Filed(ocmd, [&] { InsertOCMD(ocmd); });
}

// The empty dictionary is listed in Configs at once, and the array and OCProperties are made when
// missing, so the call changes the document.
_t_PDOCConfig* OCProperties::NewConfig() {
  const CosObj dict = CosNewDict(PDDocGetCosDoc(doc), 1);
  _t_PDOCConfig* config = new _t_PDOCConfig(dict, doc);
  return Filed(config, [&] {
    OCArrayAppend(OCDictGetOrNewArray(GetOCPropertiesDict(1), Atom("Configs")), dict);
    InsertConfig(config);
  });
}

_t_PDOCContext* OCProperties::NewContext() {
  _t_PDOCContext* context = new _t_PDOCContext(doc, 0);
  return Filed(context, [&] { contexts.insert(context); });
}

// Ignores null and the default configuration. The record leaves the tables first, while its obj is
// still the cache key; then its dictionary leaves the document, and contexts that started from it
// lose their pointer before the record is deleted.
void OCProperties::DestroyConfig(_t_PDOCConfig* config) {
  if (!config || config == defaultConfig) return;
  EraseConfig(config);
  const CosObj dict = config->obj;
  const CosObj properties = GetOCPropertiesDict(0);
  if (!CosObjIsNull(properties))
    OCArrayRemoveAll(OCDictGetArray(properties, Atom("Configs")), dict);
  if (CosObjIsDictOrStream(dict)) CosObjDestroy(dict);
  for (_t_PDOCContext* context : contexts)
    if (context->initConfig == config) context->initConfig = nullptr;
  if (docContext && docContext->initConfig == config) docContext->initConfig = nullptr;
  delete config;
}

void OCProperties::DestroyOCMD(_t_PDOCMD* ocmd) {
  // Membership is tested by address, so a pointer the set does not hold is ignored without being
  // read.
  if (!ocmd || !ocmdSet.count(ocmd)) return;
  EraseOCMD(ocmd);
  delete ocmd;
}

void OCProperties::DestroyContext(_t_PDOCContext* context) {
  if (!context || context == docContext) return;
  EraseContext(context);
  delete context;
}

// Frees the records but leaves the default configuration and docContext alone; contexts in the set
// go only with contextsToo. The group slots become null and are not removed, so nextOCGIndex still
// matches the size of ocgs.
void OCProperties::Clear(ASBool contextsToo) {
  for (auto it = ocgs.rbegin(); it != ocgs.rend(); ++it) {
    delete *it;
    *it = nullptr;
  }
  ocgCache.clear();
  // The set holds every OCMD record made, also those the cache no longer names.
  for (_t_PDOCMD* ocmd : ocmdSet) delete ocmd;
  ocmdSet.clear();
  ocmdCache.clear();
  configSet.clear();
  for (auto& entry : configCache) {
    // A context must not keep a configuration that is gone.
    for (_t_PDOCContext* context : contexts)
      if (context->initConfig == entry.second) context->initConfig = nullptr;
    if (docContext && docContext->initConfig == entry.second) docContext->initConfig = nullptr;
    delete entry.second;
  }
  configCache.clear();
  if (contextsToo) {
    for (_t_PDOCContext* context : contexts) delete context;
    contexts.clear();
  }
  DropSavedVisCache();
}

// Unlike the destructor, this leaves the object usable: contexts and the default configuration
// survive, the latter with a null object. After three groups are removed slots 0 to 2 stay empty,
// and the next group gets index 3. Clear does not touch the live count, so it is zeroed here.
void OCProperties::RemoveFromDocument() {
  const CosObj catalog = Catalog(doc);
  if (CosObjIsDictOrStream(catalog)) CosDictRemove(catalog, Atom("OCProperties"));
  Clear(0);
  defaultConfig->obj = CosNewNull();
  ++ocgSerial;
  liveOCGCount = 0;
}

void OCProperties::ForEachOCMDNotVisited(OCEntryProc proc, void* clientData, ASUns32 passSerial) {
  // Copied first: the callback may make or destroy records.
  OCVectorOf<_t_PDOCMD*> records;
  for (auto& entry : ocmdCache) records.push_back(entry.second);
  for (_t_PDOCMD* ocmd : records) {
    // The set check skips records that an earlier callback destroyed, and the mark skips those
    // already reported in this pass.
    if (!ocmdSet.count(ocmd) || ocmd->passMark == passSerial) continue;
    ocmd->passMark = passSerial;
    if (!proc(ocmd, CosNewNull(), ASAtomNull, ocmd->obj, clientData)) return;
  }
}

// ---- Lookups ----

OCProperties* PDDocGetOCProperties(_t_PDDoc* doc) {
  return doc ? static_cast<OCProperties*>(doc->ocProperties) : nullptr;
}

_t_PDDoc* OCCosObjGetPDDoc(CosObj obj) {
  if (CosObjIsNull(obj)) return nullptr;
  return PDDocFromCosDoc(CosObjGetDoc(obj));
}

OCProperties* OCPropertiesFromCosObj(CosObj obj) {
  return PDDocGetOCProperties(OCCosObjGetPDDoc(obj));
}

// With create, an unknown dictionary is registered through AddOCG, which also lists it in the
// document's OCGs array. The Type entry is not tested.
_t_PDOCG* OCGRecordFromCosObj(CosObj dict, ASBool create) {
  // Only a dictionary can be a group; a scalar has no document to ask.
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  OCProperties* properties = OCPropertiesFromCosObj(dict);
  if (!properties) return nullptr;
  if (_t_PDOCG* ocg = properties->FindOCG(dict)) return ocg;
  return create ? properties->AddOCG(dict) : nullptr;
}

// With lookFirst a known record is returned before Type is read. Without it a new record is made
// even for a known dictionary, and the cache then names the new one.
_t_PDOCMD* OCMDRecordFromCosObj(CosObj dict, ASBool lookFirst) {
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  OCProperties* properties = OCPropertiesFromCosObj(dict);
  if (!properties) return nullptr;
  if (lookFirst)
    if (_t_PDOCMD* ocmd = properties->FindOCMD(dict)) return ocmd;
  const CosObj type = CosDictGet(dict, Atom("Type"));
  if (!CosObjIsName(type)) return nullptr;
  const ASAtom name = CosNameValue(type);
  if (name != Atom("OCMD") && name != Atom("OCG")) return nullptr;
  return properties->NewOCMDRecord(dict);
}

_t_PDOCMD* OCMDMakeFromOCGs(_t_PDOCG** ocgs, ASInt32 policy, CosObj ve, _t_PDDoc* doc,
                            ASBool forceDict) {
  const ASInt32 n = OCListCount(ocgs);
  const bool veArray = CosObjIsArray(ve);
  CosObj entry;
  // One group with policy 0 or 1 and no VE array needs no OCMD of its own: the group's dictionary
  // serves as the entry.
  if (!forceDict && n == 1 && (policy == 0 || policy == 1) && !veArray) {
    entry = ocgs[0]->obj;
  } else {
    CosDoc cos = PDDocGetCosDoc(doc);
    entry = CosNewDict(cos, 1);
    CosDictPut(entry, Atom("Type"), CosNewName(cos, 0, Atom("OCMD")));
    bool writeP = false;
    if (n == 1) {
      CosDictPut(entry, Atom("OCGs"), ocgs[0]->obj);
      // P is left out where it need not be stated. One group writes it for 2 and 3 alone; several
      // groups write it unless the policy is 1, which GetPolicy assumes when P is missing. So two
      // groups with policy 1 give Type and OCGs, and policy 3 adds P.
      writeP = policy == 2 || policy == 3;
    } else if (n >= 2) {
      CosDictPut(entry, Atom("OCGs"), OCListToCosArray(ocgs, n, cos));
      writeP = policy != 1;
    }
    if (writeP) {
      const CosObj name = OCPolicyToCosName(policy, cos);
      if (!CosObjIsNull(name)) CosDictPut(entry, Atom("P"), name);
    }
    if (veArray) CosDictPut(entry, Atom("VE"), ve);
  }
  return OCMDRecordFromCosObj(entry, 0);
}

ASBool OCRecordIsOCGDict(const CosObjContainer* record) {
  if (!record || !CosObjIsDictOrStream(record->obj)) return 0;
  const CosObj type = CosDictGet(record->obj, Atom("Type"));
  return CosObjIsName(type) && CosNameValue(type) == Atom("OCG");
}

void PDDocCreateOCProperties(_t_PDDoc* doc) {
  if (!doc || doc->ocProperties) return;
  // The constructor stores itself in the document, and clears that again when it fails.
  new OCProperties(doc);
}

void PDDocDestroyOCProperties(_t_PDDoc* doc) {
  if (!doc) return;
  auto* properties = static_cast<OCProperties*>(doc->ocProperties);
  // Cleared before the delete, so code that runs during teardown and asks the document finds no
  // record instead of a half-destroyed one.
  doc->ocProperties = nullptr;
  delete properties;
}

void PDDocFreeOCProperties(_t_PDDoc* doc) { PDDocDestroyOCProperties(doc); }
