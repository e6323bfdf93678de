// Permission handlers: the thread's registry, the document's list of Perms entries, reading and
// writing the catalog's Perms dictionary, the combined answers, and restoring from a cabinet.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_errors.h"
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "document/pd_perm_private.h"
#include "support/cabinets/as_cabinet.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The handler record and client data are kept as bare pointers, so both must outlive the registry.
struct PermHandlerNode {
  const PDPermHandlerRec* handler;
  ASAtom name;
  void* clientData;
};

// Names are unique here because Register refuses a second node with the same atom.
struct PermHandlerRegistry : public ASAlloc {
  std::vector<PermHandlerNode> nodes;  // front first
};

// Null when the thread has no globals or no registry yet. FindNode treats that as "not
// registered", while Register raises.
PermHandlerRegistry* Registry() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? static_cast<PermHandlerRegistry*>(globals->securityRegistryA) : nullptr;
}

// The result points into the vector, so it must not be held across a registration, which can move
// the nodes.
const PermHandlerNode* FindNode(ASAtom name) {
  PermHandlerRegistry* registry = Registry();
  if (!registry) return nullptr;
  for (const PermHandlerNode& node : registry->nodes)
    if (node.name == name) return &node;
  return nullptr;
}

void Register(PermHandlerRegistry* registry, const PDPermHandlerRec* handler, const char* name,
              void* clientData) {
  // The lower bound makes the record reach through its `agree` slot: with 8-byte pointers that is
  // 32 + 8 = 40 bytes. Later slots may lie outside the size, and any slot may be null, so calls go
  // through a PD_PERM_SLOT test first.
  if (!registry || !handler || !name || handler->size < kPDPermHandlerMinSize ||
      handler->size >= 0x10000)
    ASRaise(kASErrBadParm);
  const ASAtom atom = Atom(name);
  for (const PermHandlerNode& node : registry->nodes)
    if (node.name == atom) ASRaise(kPDErrPermHandlerRegistered);
  registry->nodes.insert(registry->nodes.begin(), PermHandlerNode{handler, atom, clientData});
}

// Answers -1 when the name is not listed. PDDocAddPermEntry refuses a listed name, so the first
// match is enough.
ASInt32 IndexOf(PDDoc doc, ASAtom name) {
  for (ASInt32 i = 0; i < doc->permHandlerCount; ++i)
    if (doc->permEntries[i].name == name) return i;
  return -1;
}

// Closes the gap and keeps the order, which matters to PDDocAskPermHandlersNoUR. Removing index 0
// of three entries moves 1 and 2 down to 0 and 1 and empties slot 2. The index must be valid;
// nothing here checks it.
void RemoveAt(PDDoc doc, ASInt32 index) {
  for (ASInt32 i = index; i + 1 < doc->permHandlerCount; ++i)
    doc->permEntries[i] = doc->permEntries[i + 1];
  --doc->permHandlerCount;
  doc->permEntries[doc->permHandlerCount] = PDPermEntryRec{};
}

// Raises unless the root is a dictionary, so callers can read and write keys without checking
// again.
CosObj Catalog(PDDoc doc) {
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) != CosDict) ASRaise(CosError(kCosErrExpectedDict));
  return root;
}

// Values that live inside the old dictionary are taken out of it before they move to the new
// one, so the list's values stay usable once the old dictionary is gone.
void WritePerms(PDDoc doc, ASAtom removing) {
  const CosObj root = Catalog(doc);
  const ASAtom permsKey = Atom("Perms");
  // This may be null or some other type. Then there are no pairs to keep and nothing to detach or
  // destroy, but a non-null value is still taken off the root below.
  const CosObj old = CosDictGet(root, permsKey);
  const bool oldDict = CosObjGetType(old) == CosDict;
  const ASAtom xfa = Atom("XFAPDPermHandler");
  const ASAtom scriptane = Atom("ScriptanePDPermHandler");

  // Keys of handlers this thread does not know (a certification among them) survive a rewrite.
  std::vector<std::pair<ASAtom, CosObj>> keys;
  for (const auto& [key, value] : PDCosDictPairs(old)) {
    if (CosObjGetType(key) != CosName) continue;
    // A key is carried over here only if no registered handler and no list entry has its name. A
    // registered handler's key that is not in the list is therefore dropped: an old "UP" key
    // disappears when the document has no "UP" entry.
    const ASAtom name = CosNameValue(key);
    if (name == removing || name == ASAtomNull || PDFindPermHandler(name) ||
        IndexOf(doc, name) >= 0)
      continue;
    keys.emplace_back(name, value);
  }
  // Only a direct, non-scalar value that really sits in the old dictionary under this name is
  // taken out. The last comparison keeps an entry with a newer value from removing a different
  // object stored under the same key.
  auto detach = [&](ASAtom name, CosObj value) {
    if (oldDict && !CosObjIsIndirect(value) && !CosObjIsDirectScalar(value) &&
        CosObjGetContainer(value) == old && CosDictGet(old, name) == value)
      CosDictRemove(old, name);
  };
  for (const auto& [name, value] : keys) detach(name, value);
  for (ASInt32 i = 0; i < doc->permHandlerCount; ++i) {
    const PDPermEntryRec& entry = doc->permEntries[i];
    detach(entry.name, entry.value);
    // Entries with these two names stay in the document's list and are detached like the others,
    // but they are not written to the dictionary.
    if (entry.name != xfa && entry.name != scriptane) keys.emplace_back(entry.name, entry.value);
  }

  CosObj fresh = CosNewNull();
  if (!keys.empty()) {
    fresh = CosNewDict(doc->cosDoc, 0);
    for (const auto& [name, value] : keys) CosDictPut(fresh, name, value);
  }
  if (CosObjGetType(old) != CosNull) CosDictRemove(root, permsKey);
  if (CosObjGetType(fresh) != CosNull) {
    CosDictPut(root, permsKey, fresh);
    fresh = CosDictGet(root, permsKey);
    // Entries are pointed at what the new dictionary now holds. Names that were not written keep
    // the value they had.
    for (ASInt32 i = 0; i < doc->permHandlerCount; ++i) {
      PDPermEntryRec& entry = doc->permEntries[i];
      if (CosDictKnown(fresh, entry.name)) entry.value = CosDictGet(fresh, entry.name);
    }
    PDDocSetFlags(doc, kPDDocModified);
  }
  if (oldDict) CosObjDestroy(old);
}

// ---- The built-in "UP" handler ----

constexpr ASInt32 kUPTypes = 9;
// Types and operations count from 1 while the arrays count from 0, so a pair is found at [type -
// 1][operation - 1].
constexpr ASInt32 kUPOps = 28;
using LevelTable = ASInt8[kUPTypes][kUPOps];

// Rows are object types, columns are operations, and cells are the kPerm answer codes. In the
// first row, the fifth cell is 0, so copying (operation 5) from the document is granted.
constexpr LevelTable kLevel1 = {
    {-1, 3, 3, -1, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, -1, -1, 0, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, -1, 0, 3, 3, 3, 3, 3, 3, 3, -1, -1, 3, -1, -1, -1, 3, 3, 0, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, -1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, -1, 0, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, -1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, -1, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 3, 3, 3, 3, -1, 0, 0, 2, 3, 3, -1, 0, 3},
    {-1, -1, -1, -1, 3, 3, 3, 3, 3, 3, 3, -1, 3, 3, 3, 3, 3, 3, 3, -1, 0, 0, 2, 0, -1, 3, 3, 0},
    {-1, -1, -1, -1, 3, 3, 3, 3, 3, 3, 3, -1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 2, 3, 3, 3, 3, 3},
    {-1, -1, -1, -1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, -1, 0, 0, 2, 3, 3, 3, 3, 3},
};

// Each level starts as a copy of the one before and then changes single cells, so an edit to
// kLevel1 reaches all three unless a later line overrides it.
struct LevelTables {
  LevelTable levels[3];
  constexpr LevelTables() : levels{} {
    for (ASInt32 t = 0; t < kUPTypes; ++t)
      for (ASInt32 o = 0; o < kUPOps; ++o) levels[0][t][o] = kLevel1[t][o];
    for (ASInt32 t = 0; t < kUPTypes; ++t)
      for (ASInt32 o = 0; o < kUPOps; ++o) levels[1][t][o] = levels[0][t][o];
    // These pairs count from 1 as the enums do. {7, 12}, filling in a form field, becomes cell
    // [6][11] and turns from -1 to 0.
    for (auto [t, o] : {std::pair{1, 19}, {7, 12}, {7, 20}, {7, 25}, {7, 26}, {8, 12}})
      levels[1][t - 1][o - 1] = 0;
    for (ASInt32 t = 0; t < kUPTypes; ++t)
      for (ASInt32 o = 0; o < kUPOps; ++o) levels[2][t][o] = levels[1][t][o];
    // Here the row is already zero-based: 5 means type 6, annotations. The operations in the list
    // still count from 1.
    for (ASInt32 o : {1, 2, 3, 4, 20}) levels[2][5][o - 1] = 0;
    // Both indexes are zero-based, so this is annotation with operation 26, which goes from denied
    // at levels 1 and 2 to not applicable.
    levels[2][5][25] = 3;
  }
};
constexpr LevelTables kLevels;

// The matrix is asked first, so a pair that does not exist returns its code before it can index
// the table. The level must be 1 to 3; callers map other values to 1.
ASInt16 LevelAnswer(ASInt32 level, ASInt32 type, ASInt32 op) {
  if (const ASInt16 code = PermMatrix_Lookup(type, op)) return code;
  return kLevels.levels[level - 1][type - 1][op - 1];
}

// Leaves `*value` untouched when the object is not an integer, so the caller's initial value
// stands.
bool IntegerOf(CosObj obj, ASInt32* value) {
  if (CosObjGetType(obj) != CosInteger) return false;
  *value = CosIntegerValue(obj);
  return true;
}

// Sources are tried in order: an "R" of at least 1 settles on level 1 without looking at "P"; then
// "P" as an array of rows gives explicit answers; then "P" as an integer picks a level. Anything
// else is not applicable.
ASInt16 UPRequest(PDDoc, ASInt32 type, ASInt32 op, CosObj value, void*) {
  if (CosObjGetType(value) != CosDict) return kPermNotApplicable;
  ASInt32 r = 0;
  ASInt32 p = 0;
  if (IntegerOf(CosDictGet(value, Atom("R")), &r) && r >= 1) return LevelAnswer(1, type, op);
  const CosObj perms = CosDictGet(value, Atom("P"));
  if (CosObjGetType(perms) == CosArray) {
    // Type 7 with operation 12 reads row 6, cell 11. A null row is answered as a bad object type
    // and a null cell as a bad operation.
    const CosObj row = CosArrayGet(perms, type - 1);
    if (CosObjGetType(row) == CosNull) return kPermBadObjectType;
    if (CosObjGetType(row) != CosArray) return kPermNotApplicable;
    const CosObj cell = CosArrayGet(row, op - 1);
    if (CosObjGetType(cell) == CosNull) return kPermBadOperation;
    ASInt32 answer = 0;
    if (!IntegerOf(cell, &answer)) return kPermNotApplicable;
    // Only -1 to 4 are answer codes; a stored 7, for instance, becomes not applicable.
    return answer >= -1 && answer <= 4 ? static_cast<ASInt16>(answer) : kPermNotApplicable;
  }
  // "P" of 2 selects level 2, while 0 or 9 falls back to level 1.
  if (IntegerOf(perms, &p)) return LevelAnswer(p >= 1 && p <= 3 ? p : 1, type, op);
  return kPermNotApplicable;
}

// Fills flags rather than answer codes, at type * 29 + operation. Type 7 with operation 12 lands
// at 215, which is 0 at level 1 and 1 at level 2.
void UPTable(ASInt16* table, PDDoc, CosObj value) {
  constexpr ASInt32 kOps = 29;
  ASInt32 r = 0;
  ASInt32 p = 0;
  const bool dict = CosObjGetType(value) == CosDict;
  const bool hasR = dict && IntegerOf(CosDictGet(value, Atom("R")), &r) && r >= 1;
  const CosObj perms = dict ? CosDictGet(value, Atom("P")) : CosNewNull();
  const bool pInteger = IntegerOf(perms, &p);
  const ASInt32 level = pInteger && p >= 1 && p <= 3 ? p : 1;
  if (hasR || pInteger) {
    // The loops below start at 1, so this is what sets the flags of type 0 and operation 0.
    for (ASInt32 i = 0; i < kPDRightsStateCount; ++i) table[i] = 0;
    // Only a denied cell gives 0; the codes for a bad operation or not applicable count as 1.
    for (ASInt32 t = 1; t <= kUPTypes; ++t)
      for (ASInt32 o = 1; o <= kUPOps; ++o)
        table[t * kOps + o] = kLevels.levels[level - 1][t - 1][o - 1] == -1 ? 0 : 1;
    return;
  }
  // Without a level every flag starts at 1, and the array can only change the cells it holds as
  // integers. Short arrays and odd cells leave 1 in place.
  for (ASInt32 i = 0; i < kPDRightsStateCount; ++i) table[i] = 1;
  if (CosObjGetType(perms) != CosArray) return;
  // The limits on rows and cells keep an oversized array inside the table: the highest index is 9
  // * 29 + 28 = 289, the last of 290.
  const ASInt32 rows = std::min<ASInt32>(CosArrayLength(perms), kUPTypes);
  for (ASInt32 t = 0; t < rows; ++t) {
    const CosObj row = CosArrayGet(perms, t);
    if (CosObjGetType(row) != CosArray) continue;
    const ASInt32 cells = std::min<ASInt32>(CosArrayLength(row), kUPOps);
    for (ASInt32 o = 0; o < cells; ++o) {
      ASInt32 cell = 0;
      if (IntegerOf(CosArrayGet(row, o), &cell)) table[(t + 1) * kOps + o + 1] = cell == -1 ? 0 : 1;
    }
  }
}

// A null result is not harmless to the restore: PDDocAddPermEntry raises on it, so an "UP" cabinet
// without "P" makes the restore fail.
CosObj UPFromCab(PDDoc doc, ASCab cab) {
  if (!cab || !ASCab_KeyExists(cab, "P")) return CosNewNull();
  CosObj dict = CosNewDict(doc->cosDoc, 1);
  CosDictPut(dict, Atom("P"), CosNewInteger(doc->cosDoc, 0, ASCab_GetInt(cab, "P", 0)));
  return dict;
}

// The size covers the whole record, so the null slots are skipped because they are null, not
// because they are out of reach.
constexpr PDPermHandlerRec kUPHandler = {
    sizeof(PDPermHandlerRec), UPRequest, nullptr, UPTable, nullptr, nullptr, nullptr, UPFromCab};

}  // namespace

// ---- Registry ----

void* PDSecurityRegistryNewA() {
  // The registry is handed to Register directly, since this function does not store it in the
  // thread globals; the caller has to do that before lookups can find it.
  auto* registry = new PermHandlerRegistry;
  // If registration raises, the new registry has no other owner, so it is freed before the error
  // goes on.
  try {
    Register(registry, &kUPHandler, "UP", nullptr);
  } catch (...) {
    delete registry;
    throw;
  }
  return registry;
}

void PDSecurityRegistryFreeA() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return;
  delete static_cast<PermHandlerRegistry*>(globals->securityRegistryA);
  // Clearing the pointer makes later lookups find no registry and lets a second call delete null.
  globals->securityRegistryA = nullptr;
}

void PDRegisterPermHandler(const PDPermHandlerRec* handler, const char* name, void* clientData) {
  Register(Registry(), handler, name, clientData);
}

const PDPermHandlerRec* PDFindPermHandler(ASAtom name) {
  const PermHandlerNode* node = FindNode(name);
  return node ? node->handler : nullptr;
}

// Null can mean either an unknown name or a handler registered without client data.
void* PDFindPermHandlerClientData(ASAtom name) {
  const PermHandlerNode* node = FindNode(name);
  return node ? node->clientData : nullptr;
}

// ---- The document's list ----

void PDDocAddPermEntry(PDDoc doc, ASAtom name, CosObj value) {
  // All refusals come before the list is touched, so a raise leaves it as it was.
  if (name == ASAtomNull || CosObjGetType(value) == CosNull) ASRaise(kASErrBadParm);
  if (!PDFindPermHandler(name)) ASRaise(kPDErrPermHandlerUnavailable);
  if (IndexOf(doc, name) >= 0) ASRaise(kPDErrPermHandlerAlreadyAdded);
  if (doc->permHandlerCount >= kPDPermEntryMax) ASRaise(kPDErrPermHandlerMax);
  if (!doc->rightsCoexist) {
    const ASAtom ur = Atom("UR");
    const ASAtom ur3 = Atom("UR3");
    // This is a silent return, not an error: the list and the caches stay unchanged, and the
    // caller is not told.
    if (name == ur && IndexOf(doc, ur3) >= 0) return;
    if (name == ur3) {
      const ASInt32 old = IndexOf(doc, ur);
      if (old >= 0) RemoveAt(doc, old);
    }
  }
  // The done flag starts at 0, so PDDocPermEntryDone reports this entry until its name is marked.
  doc->permEntries[doc->permHandlerCount++] = PDPermEntryRec{name, value, 0};
  // Cached decisions were made without the new entry's handler, so both caches are emptied
  // completely.
  PermCacheReset(doc, 1);
}

void PDDocAddPermEntryAndWrite(PDDoc doc, ASAtom name, CosObj value) {
  PDDocAddPermEntry(doc, name, value);
  PDDocWritePerms(doc);
}

ASBool PDDocRemovePermEntry(PDDoc doc, ASAtom name) {
  if (name == ASAtomNull) ASRaise(kASErrBadParm);
  const ASInt32 index = IndexOf(doc, name);
  if (index < 0) return 0;
  RemoveAt(doc, index);
  return 1;
}

ASBool PDDocRemovePermEntryAndWrite(PDDoc doc, ASAtom name) {
  const ASBool removed = PDDocRemovePermEntry(doc, name);
  // The name must be passed on: once it is off the list, an unregistered handler's key would
  // otherwise be carried over as unknown. This runs even if nothing was listed, so a key found
  // only in the dictionary goes too.
  WritePerms(doc, name);
  return removed;
}

CosObj PDDocGetPermEntryValue(PDDoc doc, ASAtom name) {
  // An empty list answers null, but a missing name in a list with entries raises.
  if (doc->permHandlerCount == 0) return CosNewNull();
  const ASInt32 index = IndexOf(doc, name);
  if (index < 0) ASRaise(kASErrBadParm);
  return doc->permEntries[index].value;
}

// Takes a snapshot, so WritePerms can remove keys from the dictionary while walking the pairs.
// Anything but a dictionary gives an empty result.
std::vector<std::pair<CosObj, CosObj>> PDCosDictPairs(CosObj dict) {
  std::vector<std::pair<CosObj, CosObj>> pairs;
  if (CosObjGetType(dict) != CosDict) return pairs;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<CosObj, CosObj>>*>(data)->emplace_back(key, value);
        return 1;
      },
      &pairs);
  return pairs;
}

// The null atom removes nothing extra, since keys with a null name are skipped anyway.
void PDDocWritePerms(PDDoc doc) { WritePerms(doc, ASAtomNull); }

void PDDocWritePermsWithout(PDDoc doc, ASAtom removing) { WritePerms(doc, removing); }

void PDDocReadPerms(PDDoc doc) {
  const CosObj perms = CosDictGet(Catalog(doc), Atom("Perms"));
  if (CosObjGetType(perms) == CosNull) return;
  if (CosObjGetType(perms) != CosDict) ASRaise(CosError(kCosErrExpectedDict));
  for (const auto& pair : PDCosDictPairs(perms)) {
    const CosObj key = pair.first, value = pair.second;
    const ASErrorCode code = ASCatchToCode([&] {
      if (CosObjGetType(key) != CosName) ASRaise(CosError(kCosErrExpectedName));
      const ASAtom name = CosNameValue(key);
      if (name == ASAtomNull || CosObjGetType(value) == CosNull) ASRaise(kASErrBadParm);
      const ASInt32 index = IndexOf(doc, name);
      // Only the value is replaced; the entry's done flag and its place in the list stay.
      if (index >= 0) doc->permEntries[index].value = value;
    });
    // The first other error ends the reading, and values updated before it remain updated.
    if (code && code != kPDErrPermHandlerUnavailable) ASRaise(code);
  }
}

// Starts from granted and folds in each answer, stopping once the result is denied. Entries whose
// handler is unregistered or has no request slot are passed over, so an empty list grants.
ASInt16 PDDocAskPermHandlers(PDDoc doc, ASInt32 objType, ASInt32 operation) {
  ASInt16 result = kPermGranted;
  for (ASInt32 i = 0; i < doc->permHandlerCount && result != kPermDenied; ++i) {
    const PermHandlerNode* node = FindNode(doc->permEntries[i].name);
    if (!node || !PD_PERM_SLOT(node->handler, request)) continue;
    result = PermResultCombine(
        result, node->handler->request(doc, objType, operation, doc->permEntries[i].value,
                                       node->clientData));
  }
  return result;
}

ASInt16 PDDocAskPermHandlersNoUR(PDDoc doc, ASInt32 objType, ASInt32 operation) {
  const ASAtom ur = Atom("UR");
  const ASAtom ur3 = Atom("UR3");
  for (ASInt32 i = 0; i < doc->permHandlerCount; ++i) {
    const ASAtom name = doc->permEntries[i].name;
    if (name == ur || name == ur3) continue;
    const PermHandlerNode* node = FindNode(name);
    if (!node || !PD_PERM_SLOT(node->handler, request)) continue;
    const ASInt16 answer = node->handler->request(doc, objType, operation,
                                                  doc->permEntries[i].value, node->clientData);
    // Unlike PDDocAskPermHandlers, nothing is combined: the first answer other than granted wins.
    // Answers of 0, 3 and -1 in list order give 3.
    if (answer != kPermGranted) return answer;
  }
  return kPermGranted;
}

ASBool PDDocPermHandlersAgree(PDDoc doc) {
  for (ASInt32 i = 0; i < doc->permHandlerCount; ++i) {
    const PDPermHandlerRec* handler = PDFindPermHandler(doc->permEntries[i].name);
    // An unregistered handler or an empty slot counts as agreement; one refusal settles the
    // result.
    if (PD_PERM_SLOT(handler, agree) && !handler->agree(doc, nullptr)) return 0;
  }
  return 1;
}

// With entries A and B, marking A returns B, and marking B returns null after the broadcast. An
// unlisted name marks nothing, yet the remaining entries are still checked. The returned pointer
// refers to a slot in the list, which RemoveAt may refill with another entry.
PDPermEntryRec* PDDocPermEntryDone(PDDoc doc, ASAtom name) {
  const ASInt32 index = IndexOf(doc, name);
  if (index >= 0) doc->permEntries[index].done = 1;
  for (ASInt32 i = 0; i < doc->permHandlerCount; ++i)
    if (!doc->permEntries[i].done) return &doc->permEntries[i];
  // Sent on each call that finds no open entry, including repeated calls and calls on an empty
  // list.
  Notify_DocSecurityChanged(doc);
  return nullptr;
}

void PDDocRestoreSecurityFromCab(PDDoc doc, ASCab cab) {
  // Restoring needs a document with no current or new security handler and no permission entries,
  // so nothing existing is mixed with the cabinet's state.
  if (!doc || !cab || doc->securityHandler || doc->newSecurityHandler || doc->permHandlerCount)
    ASRaise(kASErrBadParm);
  auto subCabinet = [&](ASCab parent, const char* key) {
    if (ASCab_GetType(parent, key) != kASValueCabinet) ASRaise(kASErrBadParm);
    return ASCab_GetCab(parent, key);
  };
  if (ASCab_KeyExists(cab, "Security Handlers")) {
    ASCab handlers = subCabinet(cab, "Security Handlers");
    // The row number decides where the handler goes: row 0 is installed as current, row 1 as new.
    static constexpr const char* kPairs[][2] = {{"OldSecurityHandler", "OldSecurityHandlerData"},
                                                {"NewSecurityHandler", "NewSecurityHandlerData"}};
    for (ASInt32 which = 0; which < 2; ++which) {
      const auto& pair = kPairs[which];
      if (!ASCab_KeyExists(handlers, pair[0])) continue;
      if (ASCab_GetType(handlers, pair[0]) != kASValueAtom) ASRaise(kASErrBadParm);
      const ASAtom name = ASCab_GetAtom(handlers, pair[0], 0);
      // Tested before the data cabinet is fetched, so a handler named "None" needs no data beside
      // it.
      if (name == 0 || name == Atom("None")) continue;
      PDDocSetSecurityFromCabinet(doc, name, subCabinet(handlers, pair[1]), which == 0 ? 1 : 0);
    }
  }
  if (ASCab_KeyExists(cab, "Permission Handlers")) {
    ASCab handlers = subCabinet(cab, "Permission Handlers");
    // Names are gathered first, so the handlers' own code and any raise run after the enumeration
    // has ended. Values that are not cabinets are ignored.
    std::vector<std::string> keys;
    ASCab_Enum(
        handlers,
        [](ASCab, const char* key, ASInt16 type, void* data) -> ASBool {
          if (type == kASValueCabinet) static_cast<std::vector<std::string>*>(data)->push_back(key);
          return 1;
        },
        &keys);
    for (const std::string& key : keys) {
      const ASAtom name = Atom(key.c_str());
      const PermHandlerNode* node = FindNode(name);
      // An unregistered name fails the restore here, whereas requests simply pass over such
      // entries.
      if (!node) ASRaise(kASErrBadParm);
      // A registered handler without this slot is skipped, and no entry is added for it.
      if (PD_PERM_SLOT(node->handler, fromCab))
        PDDocAddPermEntry(doc, name,
                          node->handler->fromCab(doc, ASCab_GetCab(handlers, key.c_str())));
    }
  }
  // Adding entries resets the caches already, but a cabinet holding only security handlers never
  // gets there.
  PermCacheReset(doc, 1);
}

// Null may mean no handler, no such slot, or the handler's own answer; callers cannot tell these
// apart.
void* PDDocSecurityHandlerCall(PDDoc doc, void* pointer) {
  PDSecurityHandlerRec* handler = PDDocGetSecurityHandlerRec(doc);
  return PD_SEC_SLOT(handler, docCall) ? handler->docCall(doc, pointer) : nullptr;
}
