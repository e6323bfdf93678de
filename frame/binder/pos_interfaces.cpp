// The POS interfaces' lazy tables, the POS object holders and the dictionary put by name, and the
// print-port interface that the print port serves and the library binds back like any other.
#include "frame/binder/pos_interfaces.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"

namespace {

// Describes each POS interface as a list of proc names in slot order and fetches its table when
// first asked for. Holders wrap a counted object, bind its methods, and sit in one locked list for
// as long as they live, so that termination can empty them all. Value constructors make their
// object through the lazily fetched tables and adopt the result. Downcasting to an array or
// dictionary also records the table used; POSDictPutByName works through that recorded table, so
// it does nothing until one has been stored.
constexpr TesselMemberName kStatics[] = {
    {"DebugDump", "POSObjectDebugDumpProc"},
    {"DebugDumpWithHeader", "POSObjectDebugDumpWithHeaderProc"},
    {"CreateFromText", "POSObjectCreateFromTextProc"},
};
constexpr TesselMemberName kNumber[] = {
    {"NewPOSNumber", "POSNumberNewPOSNumberProc"},
    {"IsPOSNumber", "POSNumberIsPOSNumberProc"},
    {"Get", "POSNumberGetProc"},
};
constexpr TesselMemberName kString[] = {
    {"NewPOSString", "POSStringNewPOSStringProc"},
    {"IsPOSString", "POSStringIsPOSStringProc"},
    {"Get", "POSStringGetProc"},
};
constexpr TesselMemberName kBinData[] = {
    {"NewPOSBinData", "POSBinDataNewPOSBinDataProc"},
    {"IsPOSBinData", "POSBinDataIsPOSBinDataProc"},
    {"GetTypeName", "POSBinDataGetTypeNameProc"},
    {"GetBinData", "POSBinDataGetBinDataProc"},
    {"GetSize", "POSBinDataGetSizeProc"},
};
constexpr TesselMemberName kArray[] = {
    {"NewPOSArray", "POSArrayNewPOSArrayProc"},
    {"IsPOSArray", "POSArrayIsPOSArrayProc"},
    {"GetAt", "POSArrayGetAtProc"},
    {"Count", "POSArrayCountProc"},
    {"SetAt", "POSArraySetAtProc"},
    {"Append", "POSArrayAppendProc"},
    {"Remove", "POSArrayRemoveProc"},
};
constexpr TesselMemberName kDict[] = {
    {"NewPOSDict", "POSDictNewPOSDictProc"},
    {"IsPOSDict", "POSDictIsPOSDictProc"},
    {"Get", "POSDictGetProc"},
    {"DeepGet", "POSDictDeepGetProc"},
    {"Put", "POSDictPutProc"},
    {"Remove", "POSDictRemoveProc"},
};

// These catch a list whose length no longer matches its slots, but not a swapped pair: entries
// must be kept in slot order by hand.
static_assert(std::size(kStatics) == POSObjectStaticsSlot::kCount);
static_assert(std::size(kNumber) == POSNumberSlot::kCount);
static_assert(std::size(kString) == POSStringSlot::kCount);
static_assert(std::size(kBinData) == POSBinDataSlot::kCount);
static_assert(std::size(kArray) == POSArraySlot::kCount);
static_assert(std::size(kDict) == POSDictSlot::kCount);

const POSInterfaceDesc kStaticsDesc = {"POSObjectStatics", kStatics, POSObjectStaticsSlot::kCount};
const POSInterfaceDesc kNumberDesc = {"POSNumberInterface", kNumber, POSNumberSlot::kCount};
const POSInterfaceDesc kStringDesc = {"POSStringInterface", kString, POSStringSlot::kCount};
const POSInterfaceDesc kBinDataDesc = {"POSBinDataInterface", kBinData, POSBinDataSlot::kCount};
const POSInterfaceDesc kArrayDesc = {"POSArrayInterface", kArray, POSArraySlot::kCount};
const POSInterfaceDesc kDictDesc = {"POSDictInterface", kDict, POSDictSlot::kCount};

TesselInterfaceTable<POSNumberSlot::kCount> gNumber;
TesselInterfaceTable<POSStringSlot::kCount> gString;
TesselInterfaceTable<POSBinDataSlot::kCount> gBinData;
TesselInterfaceTable<POSArraySlot::kCount> gArray;
TesselInterfaceTable<POSDictSlot::kCount> gDict;

constexpr TesselMemberName kPrintPort[] = {
    {"NewPDPSPrintPort", "NewPDPSPrintPortProc"},   {"IsPDPSPrintPort", "IsPDPSPrintPortProc"},
    {"StartOPI", "PDPSPortStartOPIProc"},           {"EndOPI", "PDPSPortEndOPIProc"},
    {"DoPSXObject", "PDPSPortDoPSXObjectProc"},     {"RectFill", "PDPSPortRectFillProc"},
    {"DoFormXObject", "PDPSPortDoFormXObjectProc"}, {"GetRealError", "PDPSPortGetRealErrorProc"},
    {"PeekRealError", "PDPSPortPeekRealErrorProc"}, {"SetRealError", "PDPSPortSetRealErrorProc"},
};
static_assert(std::size(kPrintPort) == PDPSPrintPortSlot::kCount);
const POSInterfaceDesc kPrintPortDesc = {kNewPDPSPrintPortInterface, kPrintPort,
                                         PDPSPrintPortSlot::kCount};
TesselInterfaceTable<PDPSPrintPortSlot::kCount> gPrintPort;

// The tables most recently seen by the array and dictionary downcasts, null until then or when the
// fetch failed.
std::atomic<TesselProcs> gCurrentArray{nullptr};
std::atomic<TesselProcs> gCurrentDict{nullptr};

template <uint32_t N>
TesselProcs Lazy(const POSInterfaceDesc& desc, TesselInterfaceTable<N>& table) {
  // A table whose first slot is empty counts as missing, so callers need only one null check. The
  // other slots are not looked at here, which is why users still test the proc they take.
  TesselProcs procs = TesselLazyGet(desc.name, desc.members, desc.count, table, false);
  return procs && procs[0].load(std::memory_order_relaxed) ? procs : nullptr;
}

}  // namespace

const POSInterfaceDesc& POSObjectStaticsInterface() { return kStaticsDesc; }
const POSInterfaceDesc& POSNumberInterface() { return kNumberDesc; }
const POSInterfaceDesc& POSStringInterface() { return kStringDesc; }
const POSInterfaceDesc& POSBinDataInterface() { return kBinDataDesc; }
const POSInterfaceDesc& POSArrayInterface() { return kArrayDesc; }
const POSInterfaceDesc& POSDictInterface() { return kDictDesc; }

TesselProcs GetPOSNumberProcs() { return Lazy(kNumberDesc, gNumber); }
TesselProcs GetPOSStringProcs() { return Lazy(kStringDesc, gString); }
TesselProcs GetPOSBinDataProcs() { return Lazy(kBinDataDesc, gBinData); }
TesselProcs GetPOSArrayProcs() { return Lazy(kArrayDesc, gArray); }
TesselProcs GetPOSDictProcs() { return Lazy(kDictDesc, gDict); }

const TesselMemberName* PDPSPrintPortMembers() { return kPrintPort; }
TesselProcs GetNewPDPSPrintPortProcs() { return Lazy(kPrintPortDesc, gPrintPort); }

// Handed out by reference, so a caller can replace the current table as well as read it.
std::atomic<TesselProcs>& POSCurrentArrayTable() { return gCurrentArray; }
std::atomic<TesselProcs>& POSCurrentDictTable() { return gCurrentDict; }

namespace Tessel_NT_MT {

// Every constructor other than the copy constructor ends up here, so a holder is linked and bound
// once. It joins the live list even when object is null and it stays empty.
CPOSObject::CPOSObject(TesselContainer object, bool adopt) {
  Link();
  Attach(object, adopt);
  BindMethods();
}

void CPOSObject::BindMethods() {
  if (Empty()) return;
  // The holder's reference moves into the rebinding, which releases it when no table results.
  InitFromVTabList(Detach(false), true, TesselCaches::POSObject, &TesselFillPOSObjectMethods);
}

// The base copy takes its own reference first and the type is tested afterwards. A missing table
// or proc, an empty source or an object of another type all end in an empty holder, with an error
// noted unless quiet.
CPOSArray::CPOSArray(const CPOSObject& source, bool quiet) : CPOSObject(source) {
  TesselProcs table = GetPOSArrayProcs();
  // Stored before the test, so a failed downcast also changes the current table, to null if none
  // could be fetched.
  gCurrentArray.store(table, std::memory_order_relaxed);
  auto isArray =
      table ? TesselSlot<POSArrayIsPOSArrayProc>(table, POSArraySlot::IsPOSArray) : nullptr;
  if (isArray && !Empty() && isArray(Get())) return;
  if (!quiet) {
    CTesselError error("downcast from CPOSObject to CPOSArray failed", "", 0, 0, 0);
    TesselErrorNote(error.Detach());
  }
  Release();
}

// Tests like the array downcast but throws on failure unless quiet is set; a quiet failure leaves
// the holder empty. When it throws, the already built base is destroyed and so leaves the live
// list.
CPOSDict::CPOSDict(const CPOSObject& source, bool quiet) : CPOSObject(source) {
  TesselProcs table = GetPOSDictProcs();
  gCurrentDict.store(table, std::memory_order_relaxed);
  auto isDict = table ? TesselSlot<POSDictIsPOSDictProc>(table, POSDictSlot::IsPOSDict) : nullptr;
  if (isDict && !Empty() && isDict(Get())) return;
  Release();
  if (!quiet) throw CTesselError("downcast from CPOSObject to CPOSDict failed", "", 0, 0, 0);
}

}  // namespace Tessel_NT_MT

void POSDictPutByName(const CTesselContainerRef& dict, const char* key,
                      const CTesselContainerRef& value) {
  // Reads the recorded table instead of fetching one. With no table or no Put proc the value is
  // silently not stored.
  TesselProcs table = gCurrentDict.load(std::memory_order_relaxed);
  auto put = table ? TesselSlot<POSDictPutProc>(table, POSDictSlot::Put) : nullptr;
  if (!put) return;
  Tessel_NT_MT::CTesselStringAtom atom(key);
  // The answer is not looked at, but its reference is still ours to drop.
  TesselErrorRelease(put(dict.Get(), atom.Atom(), value.Get()));
}

// ---- Value makers and the live list of POS holders
// ------------------------------------------------------

namespace Tessel_NT_MT {

namespace {

// Guards the list head, the count and the link fields of every holder.
std::mutex gLiveLock;
CPOSObject* gLiveFirst = nullptr;
uint32_t gLiveCount = 0;

// Null when the table or its slot is missing; the constructors below then produce an empty holder
// rather than an error, so check Empty before use.
template <class Proc, class... Args>
TesselContainer MakeValue(TesselProcs table, uint32_t slot, Args... args) {
  auto make = table ? TesselSlot<Proc>(table, slot) : nullptr;
  return make ? make(args...) : nullptr;
}

}  // namespace

// Empties every live holder when the binder is unbound; forgets them when it is abandoned.
class CPOSObjectTerminate : public LazyTerminate {
 public:
  void Terminate() override {
    // Holders are emptied under the lock but stay linked, since each one unlinks itself when
    // destroyed. Their references are gathered and dropped later because a destructor run by a
    // release may destroy another holder, whose Unlink would wait on this same lock.
    std::vector<TesselContainer> objects;
    {
      std::lock_guard<std::mutex> hold(gLiveLock);
      for (CPOSObject* h = gLiveFirst; h; h = h->nextLive_)
        if (!h->Empty()) objects.push_back(h->Detach(false));
    }
    // Released outside the lock: a release may run a client object's destructor.
    for (TesselContainer object : objects) {
      // Adopts the reference without adding one, so it is dropped at the end of each turn.
      CTesselContainerRef drop;
      drop.Attach(object, true);
    }
  }
};

namespace {

CPOSObjectTerminate gLiveTerminate;

}  // namespace

// Adds at the front in constant time. previousLive_ is not written, so it must already be null, as
// the head has no predecessor.
void CPOSObject::Link() {
  std::lock_guard<std::mutex> hold(gLiveLock);
  nextLive_ = gLiveFirst;
  if (gLiveFirst) gLiveFirst->previousLive_ = this;
  gLiveFirst = this;
  ++gLiveCount;
}

// Without a predecessor this holder is the head, and the head pointer moves on instead. To be
// called once per Link: a second call would see no neighbours, set the head to null and lose the
// rest of the list.
void CPOSObject::Unlink() {
  std::lock_guard<std::mutex> hold(gLiveLock);
  (previousLive_ ? previousLive_->nextLive_ : gLiveFirst) = nextLive_;
  if (nextLive_) nextLive_->previousLive_ = previousLive_;
  nextLive_ = previousLive_ = nullptr;
  --gLiveCount;
}

// Counts holders, not objects: empty ones are included, and two holders of one object count twice.
uint32_t CPOSObject::LiveCount() {
  std::lock_guard<std::mutex> hold(gLiveLock);
  return gLiveCount;
}

// The maker's new reference is adopted, so the holder owns it without a further count. The other
// value constructors do the same.
CPOSObject::CPOSObject(double number)
    : CPOSObject(MakeValue<POSNumberNewPOSNumberProc>(GetPOSNumberProcs(),
                                                      POSNumberSlot::NewPOSNumber, number),
                 true) {}

CPOSObject::CPOSObject(const char* text)
    : CPOSObject(MakeValue<POSStringNewPOSStringProc>(GetPOSStringProcs(),
                                                      POSStringSlot::NewPOSString, text),
                 true) {}

CPOSObject::CPOSObject(NewArray)
    : CPOSObject(MakeValue<POSArrayNewPOSArrayProc>(GetPOSArrayProcs(), POSArraySlot::NewPOSArray),
                 true) {}

CPOSObject::CPOSObject(NewDict)
    : CPOSObject(MakeValue<POSDictNewPOSDictProc>(GetPOSDictProcs(), POSDictSlot::NewPOSDict),
                 true) {}

// The copy needs a list entry of its own, so it links itself and takes only the reference from
// other.
CPOSObject::CPOSObject(const CPOSObject& other) : CTesselContainerRef(other) { Link(); }

// Only the reference changes hands. Both holders are already linked, and copying the link fields
// would corrupt the list.
CPOSObject& CPOSObject::operator=(const CPOSObject& other) {
  CTesselContainerRef::operator=(other);
  return *this;
}

// Leaves the list before the base class is torn down, so that termination cannot reach a holder
// already half destroyed.
CPOSObject::~CPOSObject() { Unlink(); }

}  // namespace Tessel_NT_MT
