// POS objects of the stand-in: the five value kinds, their interfaces and the collection of
// containers that only hold one another.
#include "platform/grafon/grafon_pos.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/grafon/grafon_private.h"

namespace {

// Keeps five kinds of value objects, each a heap record wrapped in a container, and serves them
// through a static table of procs registered with the binder. One process-wide map from container
// to record, under one lock, decides whether a handle is such an object and of which kind. Arrays
// and dictionaries own one reference per slot, dropped when a value is replaced or removed, or
// when its holder dies. Since references alone cannot free containers that hold one another, a
// mark pass over the live map finds them and empties them. Start registers the table; stop
// collects before it unregisters.
constexpr const char* kPOSImpl = "GrafonPOSObjectImpl";

// Array and Dict are the kinds that hold other objects; the switches in IsEqual and Dump leave
// both to their default branch.
enum class POSKind { Number, String, BinData, Array, Dict };

// The kind decides which fields carry meaning. The others stay empty, so TakeHeld and the
// collection can walk items and entries without asking for the kind.
struct POSRec {
  explicit POSRec(POSKind k) : kind(k) {}
  POSKind kind;
  double number = 0;
  std::string text;  // a string's text, binary data's type name
  std::vector<uint8_t> bytes;
  std::vector<TesselContainer> items;              // one reference each
  std::map<std::string, TesselContainer> entries;  // one reference each
  // Set by NewPOS once the container exists; DeleteRec needs it as the key to erase from the live
  // map.
  TesselContainer container = nullptr;
};

// The lock guards the map itself. The procs read and change a record's contents after RecOf has
// let the lock go.
struct POSState {
  std::mutex lock;
  std::map<TesselContainer, POSRec*> live;
};
POSState& ThePOS() {
  // Never deleted, so a container released during static destruction still finds the lock and the
  // map.
  static POSState* state = new POSState;  // lives for the process
  return *state;
}

using grafon::BinderProc;

// Looks the handle up by address without dereferencing it, so null, a foreign object or another
// kind all answer null. The record stays valid only as long as the caller keeps the object alive.
POSRec* RecOf(TesselContainer object, POSKind kind) {
  POSState& s = ThePOS();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.live.find(object);
  return it != s.live.end() && it->second->kind == kind ? it->second : nullptr;
}

POSRec* AnyRec(TesselContainer object) {
  POSState& s = ThePOS();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.live.find(object);
  return it == s.live.end() ? nullptr : it->second;
}

// Moves the held values out so they can be released outside the lock.
std::vector<TesselContainer> TakeHeld(POSRec* rec) {
  std::vector<TesselContainer> held;
  // The swap leaves the record empty, so a DeleteRec that follows a collection finds nothing left
  // to release and each reference is dropped once.
  held.swap(rec->items);
  for (auto& [key, value] : rec->entries) held.push_back(value);
  rec->entries.clear();
  return held;
}

// The deletion proc given to the container maker in NewPOS. The record leaves the map before it is
// freed, so no lookup can return a dead record.
void DeleteRec(void* object) {
  auto* rec = static_cast<POSRec*>(object);
  std::vector<TesselContainer> held;
  {
    POSState& s = ThePOS();
    std::lock_guard<std::mutex> hold(s.lock);
    s.live.erase(rec->container);
    held = TakeHeld(rec);
  }
  delete rec;
  // Released after the lock is gone: dropping the last reference to a held value can run DeleteRec
  // again, and std::mutex must not be locked twice by one thread.
  for (TesselContainer value : held) grafon::Release(value);
}

// Takes ownership of the record: every failure path deletes it and answers null, so the makers can
// pass a fresh record straight in.
TesselContainer NewPOS(POSRec* rec) {
  auto newContainer = BinderProc<TesselNewFullContainerV5Proc>(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc");
  TesselErr hook = grafon::HookError("NewPOSObject");
  if (!newContainer || hook) {
    grafon::ReleaseError(hook);
    delete rec;
    return nullptr;
  }
  TesselAtom name = TesselStringAtomNew(kPOSImpl);
  TesselAtom signature = TesselStringAtomNew("GrafonPOSObjectImpl.v1");
  TesselContainer container = nullptr;
  // The returned error is dropped; a container still null is what marks failure.
  grafon::ReleaseError(newContainer(&container, rec, name, &DeleteRec, signature, 0, 0, 0));
  TesselStringAtomDelete(name);
  TesselStringAtomDelete(signature);
  if (!container) {
    delete rec;
    return nullptr;
  }
  rec->container = container;
  POSState& s = ThePOS();
  std::lock_guard<std::mutex> hold(s.lock);
  // From here on RecOf and AnyRec recognise the object.
  s.live[container] = rec;
  return container;
}

TesselContainer NewNumber(double value) {
  auto* rec = new POSRec(POSKind::Number);
  rec->number = value;
  return NewPOS(rec);
}
TesselContainer NewString(const char* text) {
  if (!text) return nullptr;
  auto* rec = new POSRec(POSKind::String);
  rec->text = text;
  return NewPOS(rec);
}
TesselContainer NewBinData(const char* typeName, const void* bytes, uint32_t size) {
  // Null bytes are accepted with size 0, which makes an empty object that keeps its type name.
  if (!typeName || (!bytes && size)) return nullptr;
  auto* rec = new POSRec(POSKind::BinData);
  rec->text = typeName;
  const auto* b = static_cast<const uint8_t*>(bytes);
  rec->bytes.assign(b, b + size);
  return NewPOS(rec);
}
TesselContainer NewArray() { return NewPOS(new POSRec(POSKind::Array)); }
TesselContainer NewDict() { return NewPOS(new POSRec(POSKind::Dict)); }

int32_t IsNumber(TesselContainer o) { return RecOf(o, POSKind::Number) ? 1 : 0; }
int32_t IsString(TesselContainer o) { return RecOf(o, POSKind::String) ? 1 : 0; }
int32_t IsBinData(TesselContainer o) { return RecOf(o, POSKind::BinData) ? 1 : 0; }
int32_t IsArray(TesselContainer o) { return RecOf(o, POSKind::Array) ? 1 : 0; }
int32_t IsDict(TesselContainer o) { return RecOf(o, POSKind::Dict) ? 1 : 0; }

double NumberGet(TesselContainer o) {
  POSRec* rec = RecOf(o, POSKind::Number);
  return rec ? rec->number : 0;
}
const char* StringGet(TesselContainer o) {
  POSRec* rec = RecOf(o, POSKind::String);
  return rec ? rec->text.c_str() : nullptr;
}
const char* BinTypeName(TesselContainer o) {
  POSRec* rec = RecOf(o, POSKind::BinData);
  return rec ? rec->text.c_str() : nullptr;
}
const void* BinBytes(TesselContainer o) {
  POSRec* rec = RecOf(o, POSKind::BinData);
  // An empty vector may also give null here, so null alone does not mean the wrong kind; IsBinData
  // tells the two apart.
  return rec ? rec->bytes.data() : nullptr;
}
uint32_t BinSize(TesselContainer o) {
  POSRec* rec = RecOf(o, POSKind::BinData);
  return rec ? static_cast<uint32_t>(rec->bytes.size()) : 0;
}

TesselErr NotPOS(const char* what) { return grafon::NewError(what, 60); }

TesselContainer ArrayGetAt(TesselContainer a, uint32_t index) {
  POSRec* rec = RecOf(a, POSKind::Array);
  return rec && index < rec->items.size() ? rec->items[index] : nullptr;
}
uint32_t ArrayCount(TesselContainer a) {
  POSRec* rec = RecOf(a, POSKind::Array);
  return rec ? static_cast<uint32_t>(rec->items.size()) : 0;
}
TesselErr ArraySetAt(TesselContainer a, uint32_t index, TesselContainer value) {
  POSRec* rec = RecOf(a, POSKind::Array);
  // AnyRec turns away null and foreign objects, so whatever a slot holds is a POS object that the
  // collection can find in the live map.
  if (!rec || !AnyRec(value)) return NotPOS("not a POS array or value");
  if (index >= rec->items.size()) return NotPOS("index out of range");
  // Retaining first matters when the slot already holds this value: its count goes from 1 to 2 and
  // back to 1 instead of touching zero.
  grafon::Retain(value);
  std::swap(rec->items[index], value);
  // After the swap this names the old value, and the slot is already valid should the release
  // delete it.
  grafon::Release(value);
  return nullptr;
}
TesselErr ArrayAppend(TesselContainer a, TesselContainer value) {
  // An error from the hook returns before the arguments are checked or a reference is taken.
  if (TesselErr e = grafon::HookError("POSArrayAppend")) return e;
  POSRec* rec = RecOf(a, POSKind::Array);
  if (!rec || !AnyRec(value)) return NotPOS("not a POS array or value");
  grafon::Retain(value);
  rec->items.push_back(value);
  return nullptr;
}
TesselErr ArrayRemove(TesselContainer a, uint32_t index) {
  POSRec* rec = RecOf(a, POSKind::Array);
  if (!rec || index >= rec->items.size()) return NotPOS("not a POS array or index");
  TesselContainer value = rec->items[index];
  // The slot goes before its reference does, and later items move down: removing index 1 from a,
  // b, c leaves c at index 1.
  rec->items.erase(rec->items.begin() + index);
  grafon::Release(value);
  return nullptr;
}

// Entries are keyed by the atom's text, not by the atom, so they do not depend on the atom staying
// alive. The answer is borrowed. DeepGet is served by this same single-level lookup.
TesselContainer DictGet(TesselContainer d, TesselAtom key) {
  POSRec* rec = RecOf(d, POSKind::Dict);
  const char* text = TesselStringAtomText(key);
  if (!rec || !text) return nullptr;
  auto it = rec->entries.find(text);
  return it == rec->entries.end() ? nullptr : it->second;
}
TesselErr DictPut(TesselContainer d, TesselAtom key, TesselContainer value) {
  if (TesselErr e = grafon::HookError("POSDictPut")) return e;
  POSRec* rec = RecOf(d, POSKind::Dict);
  const char* text = TesselStringAtomText(key);
  if (!rec || !text || !AnyRec(value)) return NotPOS("not a POS dictionary, key or value");
  grafon::Retain(value);
  // A new key starts with a null slot, so the release after the swap is then handed null; for an
  // existing key it gets the replaced value.
  TesselContainer& slot = rec->entries[text];
  std::swap(slot, value);
  grafon::Release(value);
  return nullptr;
}
TesselErr DictRemove(TesselContainer d, TesselAtom key) {
  POSRec* rec = RecOf(d, POSKind::Dict);
  const char* text = TesselStringAtomText(key);
  if (!rec || !text) return NotPOS("not a POS dictionary or key");
  auto it = rec->entries.find(text);
  // Removing an absent key counts as success.
  if (it == rec->entries.end()) return nullptr;
  TesselContainer value = it->second;
  rec->entries.erase(it);
  grafon::Release(value);
  return nullptr;
}

// Objects are values to the clients: a clone shares the held object.
TesselErr Clone(TesselContainer* out, TesselContainer object) {
  if (!out) return NotPOS("no out holder");
  // This reference belongs to the out holder, which must release it.
  grafon::Retain(object);
  *out = object;
  return nullptr;
}
int32_t IsEqual(TesselContainer a, TesselContainer b) {
  // Settles clones, which share the object, and is the only way two arrays or dictionaries compare
  // equal. It also answers 1 for two identical handles that are not POS objects.
  if (a == b) return 1;
  POSRec* x = AnyRec(a);
  POSRec* y = AnyRec(b);
  if (!x || !y || x->kind != y->kind) return 0;
  switch (x->kind) {
    case POSKind::Number:
      // Plain floating-point comparison: 0 equals -0, and two separate objects holding NaN differ.
      return x->number == y->number;
    case POSKind::String:
      return x->text == y->text;
    case POSKind::BinData:
      return x->text == y->text && x->bytes == y->bytes;
    default:
      return 0;  // containers compare by identity
  }
}

TesselErr NotServed() { return grafon::NewError("not available in this graphics manager", 1); }

struct Served {
  const char* interfaceName;
  const char* member;
  const char* procType;
  void* proc;
};
// Erases the signature so that one table can hold every proc; the type name in the same row is
// then all that tells what signature the pointer has.
template <class P>
void* V(P proc) {
  return reinterpret_cast<void*>(proc);
}
// Rows of one interface must stay together, because GrafonPOSStop compares each name only with the
// one before. The kPOSImpl rows carry the name NewPOS gives its containers and form the objects'
// own method set.
const Served kServed[] = {
    {"POSObjectStatics", "DebugDump", "POSObjectDebugDumpProc", V(&NotServed)},
    {"POSObjectStatics", "DebugDumpWithHeader", "POSObjectDebugDumpWithHeaderProc", V(&NotServed)},
    {"POSObjectStatics", "CreateFromText", "POSObjectCreateFromTextProc", V(&NotServed)},
    {"POSNumberInterface", "NewPOSNumber", "POSNumberNewPOSNumberProc", V(&NewNumber)},
    {"POSNumberInterface", "IsPOSNumber", "POSNumberIsPOSNumberProc", V(&IsNumber)},
    {"POSNumberInterface", "Get", "POSNumberGetProc", V(&NumberGet)},
    {"POSStringInterface", "NewPOSString", "POSStringNewPOSStringProc", V(&NewString)},
    {"POSStringInterface", "IsPOSString", "POSStringIsPOSStringProc", V(&IsString)},
    {"POSStringInterface", "Get", "POSStringGetProc", V(&StringGet)},
    {"POSBinDataInterface", "NewPOSBinData", "POSBinDataNewPOSBinDataProc", V(&NewBinData)},
    {"POSBinDataInterface", "IsPOSBinData", "POSBinDataIsPOSBinDataProc", V(&IsBinData)},
    {"POSBinDataInterface", "GetTypeName", "POSBinDataGetTypeNameProc", V(&BinTypeName)},
    {"POSBinDataInterface", "GetBinData", "POSBinDataGetBinDataProc", V(&BinBytes)},
    {"POSBinDataInterface", "GetSize", "POSBinDataGetSizeProc", V(&BinSize)},
    {"POSArrayInterface", "NewPOSArray", "POSArrayNewPOSArrayProc", V(&NewArray)},
    {"POSArrayInterface", "IsPOSArray", "POSArrayIsPOSArrayProc", V(&IsArray)},
    {"POSArrayInterface", "GetAt", "POSArrayGetAtProc", V(&ArrayGetAt)},
    {"POSArrayInterface", "Count", "POSArrayCountProc", V(&ArrayCount)},
    {"POSArrayInterface", "SetAt", "POSArraySetAtProc", V(&ArraySetAt)},
    {"POSArrayInterface", "Append", "POSArrayAppendProc", V(&ArrayAppend)},
    {"POSArrayInterface", "Remove", "POSArrayRemoveProc", V(&ArrayRemove)},
    {"POSDictInterface", "NewPOSDict", "POSDictNewPOSDictProc", V(&NewDict)},
    {"POSDictInterface", "IsPOSDict", "POSDictIsPOSDictProc", V(&IsDict)},
    {"POSDictInterface", "Get", "POSDictGetProc", V(&DictGet)},
    {"POSDictInterface", "DeepGet", "POSDictDeepGetProc", V(&DictGet)},
    {"POSDictInterface", "Put", "POSDictPutProc", V(&DictPut)},
    {"POSDictInterface", "Remove", "POSDictRemoveProc", V(&DictRemove)},
    {kPOSImpl, "Clone", "POSObjectCloneProc", V(&Clone)},
    {kPOSImpl, "IsEqual", "POSObjectIsEqualProc", V(&IsEqual)},
};

// Appends depth first and numbers only arrays and dictionaries. A dictionary holding itself under
// A reads {#1 /A:*1}; an array holding one empty array twice reads [#1 [#2] *2].
void Dump(TesselContainer object, std::map<TesselContainer, int>& seen, std::string& out) {
  if (!object) {
    out += "-";
    return;
  }
  POSRec* rec = AnyRec(object);
  if (!rec) {
    out += "?";
    return;
  }
  char text[40];
  switch (rec->kind) {
    case POSKind::Number:
      std::snprintf(text, sizeof text, "%g", rec->number);
      out += text;
      return;
    case POSKind::String:
      out += '(';
      out += rec->text + ")";
      return;
    case POSKind::BinData:
      out += '<';
      out += rec->text + " ";
      // Two hex digits per byte with no gaps: type T with bytes 1 and 255 gives <T 01ff>.
      for (uint8_t b : rec->bytes) {
        std::snprintf(text, sizeof text, "%02x", b);
        out += text;
      }
      out += ">";
      return;
    default:
      break;
  }
  auto it = seen.find(object);
  if (it != seen.end()) {
    out += '*';
    out += std::to_string(it->second);
    return;
  }
  const int number = static_cast<int>(seen.size()) + 1;
  // Recorded before descending, so a container met again inside itself prints as a back reference
  // and the recursion ends.
  seen[object] = number;
  const bool array = rec->kind == POSKind::Array;
  out += (array ? "[#" : "{#") + std::to_string(number);
  if (array) {
    for (TesselContainer item : rec->items) {
      out += " ";
      Dump(item, seen, out);
    }
  } else {
    for (const auto& [key, value] : rec->entries) {
      out += " /" + key + ":";
      Dump(value, seen, out);
    }
  }
  out += array ? "]" : "}";
}

}  // namespace

bool GrafonPOSStart() {
  auto reg = BinderProc<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                       "TesselRegisterProcAddress");
  if (!reg) return false;
  // The first refusal ends the loop; rows taken before it stay registered until GrafonPOSStop.
  for (const Served& s : kServed)
    if (!reg(s.interfaceName, s.member, s.procType, s.proc)) return false;
  return true;
}

void GrafonPOSStop() {
  // Runs while the objects' method set is still registered.
  GrafonPOSCollect();
  auto unreg = BinderProc<TesselUnregisterInterfaceProc>("Tessel", "TesselUnregisterInterface",
                                                         "TesselUnregisterInterface");
  if (!unreg) return;
  const char* last = nullptr;
  // Assigning last inside the call unregisters each interface once, at the first row of its group.
  for (const Served& s : kServed)
    if (!last || std::strcmp(last, s.interfaceName) != 0) unreg(last = s.interfaceName);
}

// Compares each object's reference count with the references that POS containers hold on it. A
// surplus means an outside holder, and everything reachable from such an object is kept. A
// dictionary held only by itself has count 1 and inner count 1, so it goes; one outside reference
// makes it 2 against 1, so it stays.
int32_t GrafonPOSCollect() {
  auto refCount = BinderProc<TesselGetRefCountAddrProc>(
      "TesselContainerInterface", "DebugGetRefCountAddr", "TesselGetRefCountAddrProc");
  // Without access to the counts nothing can be judged unreachable, so nothing is freed.
  if (!refCount) return 0;
  std::vector<TesselContainer> drop;
  int32_t freed = 0;
  {
    POSState& s = ThePOS();
    std::lock_guard<std::mutex> hold(s.lock);
    // References from POS containers; whatever a container has beyond them comes from outside.
    std::map<TesselContainer, int32_t> inner;
    for (const auto& [c, rec] : s.live) {
      // Counted per slot, not per holder: a value stored twice in one array adds 2, matching the
      // two references taken for it.
      for (TesselContainer v : rec->items) ++inner[v];
      for (const auto& [key, v] : rec->entries) ++inner[v];
    }
    std::vector<TesselContainer> work;
    std::map<TesselContainer, bool> reached;
    for (const auto& [c, rec] : s.live) {
      const int32_t* count = refCount(c);
      // These are the roots of the mark pass. An object that no container holds gets an inner
      // count of 0 here.
      if (count && *count > inner[c]) work.push_back(c);
    }
    while (!work.empty()) {
      TesselContainer c = work.back();
      work.pop_back();
      auto it = s.live.find(c);
      // Skipping what is already reached is what ends the walk on a cycle.
      if (it == s.live.end() || reached[c]) continue;
      reached[c] = true;
      for (TesselContainer v : it->second->items) work.push_back(v);
      for (const auto& [key, v] : it->second->entries) work.push_back(v);
    }
    for (auto& [c, rec] : s.live) {
      if (reached[c]) continue;
      // Counts each unreached object, including plain values: a dictionary holding itself and a
      // number that nothing else holds counts as 2.
      ++freed;
      // Only empties the records; the map keeps its entries, so the loop over it stays valid until
      // the releases below.
      for (TesselContainer v : TakeHeld(rec)) drop.push_back(v);
    }
  }
  // Outside the lock because a release can run DeleteRec, which takes it. For two dictionaries
  // holding one another, each release drops a count from 1 to 0, and DeleteRec finds both already
  // emptied. A reached value that an unreached container also held loses just that one reference.
  for (TesselContainer v : drop) grafon::Release(v);
  return freed;
}

int32_t GrafonAuditLivePOS() {
  // Must come before the lock is taken, since the collection locks the same mutex.
  GrafonPOSCollect();
  POSState& s = ThePOS();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.live.size());
}

std::string GrafonTestPOSDump(TesselContainer object) {
  // Fresh for each dump, so numbering starts at 1 again and dumps of an unchanged object read the
  // same.
  std::map<TesselContainer, int> seen;
  std::string out;
  Dump(object, seen, out);
  return out;
}
