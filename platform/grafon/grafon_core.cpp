// Start and stop, registration of the interfaces with the binder, objects as binder containers,
// error objects, test hooks and the audit.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_pos.h"
#include "platform/grafon/grafon_private.h"

namespace grafon {

const Object::Detail Object::kNoDetail{};

const char* const kPortImpl = "GrafonPortImpl";
const char* const kGStatePortImpl = "GrafonGStatePortImpl";
const char* const kVirtualImageImpl = "GrafonVirtualImageImpl";
const char* const kIteratorImpl = "GrafonVirtualImageIteratorImpl";
const char* const kDictionaryImpl = "GrafonDictionaryImpl";

namespace {

struct BinderProcs {
  TesselGetProcFn getProc = nullptr;
  TesselRegisterProcAddressProc registerProc = nullptr;
  TesselUnregisterInterfaceProc unregisterProc = nullptr;
  TesselNewFullContainerV5Proc newContainer = nullptr;
  TesselAddRefContainerV2Proc addRef = nullptr;
  TesselReleaseContainerProc release = nullptr;
  TesselGetOffsetToPrimaryInstProc primaryOffset = nullptr;
  TesselNewErrorProc newError = nullptr;
  TesselGetMethodV3Proc getMethod = nullptr;
};

// The binder's procedures, read on every object call. Each is a pointer of its own, loaded without
// the state lock: they are stored only when the stand-in starts from depth 0, when no thread may
// be using its objects.
struct SharedProcs {
  std::atomic<TesselGetProcFn> getProc{nullptr};
  std::atomic<TesselRegisterProcAddressProc> registerProc{nullptr};
  std::atomic<TesselUnregisterInterfaceProc> unregisterProc{nullptr};
  std::atomic<TesselNewFullContainerV5Proc> newContainer{nullptr};
  std::atomic<TesselAddRefContainerV2Proc> addRef{nullptr};
  std::atomic<TesselReleaseContainerProc> release{nullptr};
  std::atomic<TesselGetOffsetToPrimaryInstProc> primaryOffset{nullptr};
  std::atomic<TesselNewErrorProc> newError{nullptr};
  std::atomic<TesselGetMethodV3Proc> getMethod{nullptr};
};

constexpr size_t kHeldAtomsMax = 4096;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

struct State {
  std::mutex lock;  // start depth, hooks
  int32_t depth = 0;
  SharedProcs procs;
  std::set<std::string> failing;
  std::atomic<bool> anyFailing{false};  // lets member calls skip the lock while no test hooks
  // While started, the stand-in holds the atoms of its containers' names and signatures (in the
  // order of kAllNames); their texts are in gSignatureTexts.
  std::array<TesselAtom, 7> nameAtoms{};
  std::array<TesselAtom, 7> signatureAtoms{};
  // Atoms of member and procedure names asked of ports' containers, held while started: a replay
  // asks a new port for the same few dozen members, and an atom made and dropped for each
  // question cost a pattern-filled page a sixth of its work.
  std::unordered_map<std::string, TesselAtom, TextHash, std::equal_to<>> heldAtoms;
};

State& TheState() {
  static State* state = new State;  // lives for the process
  return *state;
}

// Read on every object call, so they sit outside the state, which is reached through a guarded
// local. Where a container keeps its primary instance's header: -1 until the binder is bound.
constinit std::atomic<int32_t> gPrimaryOffset{-1};
// The texts of the held signature atoms. The binder keeps one atom a text, so while started a
// container is one of the stand-in's exactly when its signature text is one of these; null while
// stopped.
constinit std::array<std::atomic<const char*>, 7> gSignatureTexts{};

std::atomic<int32_t> gLive{0};

BinderProcs Procs() {
  const SharedProcs& shared = TheState().procs;
  constexpr auto kAcquire = std::memory_order_acquire;
  BinderProcs p;
  p.getProc = shared.getProc.load(kAcquire);
  p.registerProc = shared.registerProc.load(kAcquire);
  p.unregisterProc = shared.unregisterProc.load(kAcquire);
  p.newContainer = shared.newContainer.load(kAcquire);
  p.addRef = shared.addRef.load(kAcquire);
  p.release = shared.release.load(kAcquire);
  p.primaryOffset = shared.primaryOffset.load(kAcquire);
  p.newError = shared.newError.load(kAcquire);
  p.getMethod = shared.getMethod.load(kAcquire);
  return p;
}

// The interface names and signatures of each kind's containers. Only this file makes containers
// with these signatures, so a signature tells one of its objects from other containers' instances.
struct KindNames {
  const char* interfaceName;
  const char* signature;
};
const KindNames kObjectNames{"GrafonObject", "GrafonObject.v1"};
const KindNames kPortNames{kPortImpl, "GrafonPortImpl.v1"};
const KindNames kGStatePortNames{kGStatePortImpl, "GrafonGStatePortImpl.v1"};
const KindNames kProducerNames{kVirtualImageImpl, "GrafonVirtualImageImpl.v1"};
const KindNames kTileNames{kVirtualImageImpl, "GrafonVirtualImageTileImpl.v1"};
const KindNames kIteratorNames{kIteratorImpl, "GrafonVirtualImageIteratorImpl.v1"};
const KindNames kDictionaryNames{kDictionaryImpl, "GrafonDictionaryImpl.v1"};
const std::array<const KindNames*, 7> kAllNames{&kObjectNames,    &kPortNames, &kGStatePortNames,
                                                &kProducerNames,  &kTileNames, &kIteratorNames,
                                                &kDictionaryNames};

// The kind's entry in kAllNames.
size_t NamesOf(Kind kind) {
  switch (kind) {
    case Kind::Port:
      return 1;
    case Kind::GStatePort:
      return 2;
    case Kind::Producer:
      return 3;
    case Kind::Tile:
      return 4;
    case Kind::Iterator:
      return 5;
    case Kind::Dictionary:
      return 6;
    default:
      return 0;
  }
}

bool IsObjectSignature(const char* signature) {
  if (gSignatureTexts[0].load(std::memory_order_acquire)) {
    for (const std::atomic<const char*>& text : gSignatureTexts)
      if (text.load(std::memory_order_relaxed) == signature) return true;
    return false;
  }
  // Stopped: the texts themselves tell.
  if (!signature) return false;
  for (const KindNames* names : kAllNames)
    if (std::strcmp(signature, names->signature) == 0) return true;
  return false;
}

void HoldNames(State& s) {
  for (size_t i = 0; i < kAllNames.size(); ++i) {
    s.nameAtoms[i] = TesselStringAtomNew(kAllNames[i]->interfaceName);
    s.signatureAtoms[i] = TesselStringAtomNew(kAllNames[i]->signature);
  }
  // The first text last: readers take it as the sign that all are there.
  for (size_t i = kAllNames.size(); i-- > 0;)
    gSignatureTexts[i].store(TesselStringAtomText(s.signatureAtoms[i]), std::memory_order_release);
}

void DropNames(State& s) {
  {
    std::lock_guard<std::mutex> hold(s.lock);
    for (const auto& [text, atom] : s.heldAtoms) TesselStringAtomDelete(atom);
    s.heldAtoms.clear();
  }
  for (size_t i = 0; i < kAllNames.size(); ++i) {
    gSignatureTexts[i].store(nullptr, std::memory_order_release);
    TesselStringAtomDelete(s.nameAtoms[i]);
    TesselStringAtomDelete(s.signatureAtoms[i]);
    s.nameAtoms[i] = s.signatureAtoms[i] = nullptr;
  }
}

void DeleteObject(void* object) {
  auto* o = static_cast<Object*>(object);
  for (TesselContainer held : o->info.held) Release(held);
  if (o->detail)
    for (TesselContainer member : o->detail->members) Release(member);
  if (o->buffer) {
    auto release = reinterpret_cast<TesselSharedBuffReleaseProc>(TesselGetProcAddress(
        "TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"));
    if (release) release(o->buffer);
  }
  for (int32_t i = 0; i < o->entryCount; ++i) TesselStringAtomDelete(o->entries[i].key);
  TesselStringAtomDelete(o->name);
  if (o->release && o->client) o->release(o->client);
  delete o;
  gLive.fetch_sub(1, std::memory_order_relaxed);
}

TesselErr NotBuilt(TesselContainer) {
  return NewError("not available in this graphics manager", 1);
}

// What the start registers, in its order: each interface under its own name, then the method sets
// under the implementations' names (a later set over an earlier one for the same member). The
// names are kept as views, so that a resolver's search compares lengths before letters.
struct RegisteredList {
  std::string_view registerAs;
  const GrafonInterfaceDesc* desc;
  std::vector<std::pair<std::string_view, std::string_view>> members;  // name and proc type
};

const std::vector<RegisteredList>& RegisteredLists() {
  static const std::vector<RegisteredList> lists = [] {
    std::vector<RegisteredList> l;
    auto add = [&](const char* registerAs, const GrafonInterfaceDesc& desc) {
      RegisteredList& list = l.emplace_back(RegisteredList{registerAs, &desc, {}});
      for (uint32_t i = 0; i < desc.count; ++i)
        list.members.emplace_back(desc.members[i].member, desc.members[i].procType);
    };
    for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i) {
      const GrafonInterfaceDesc& desc = GrafonInterface(static_cast<GrafonInterfaceId>(i));
      add(desc.name, desc);
    }
    auto set = [](GrafonMethodSetId id) -> const GrafonInterfaceDesc& {
      return GrafonMethodSet(id);
    };
    add(kPortImpl, set(GrafonMethodSetId::Port));
    add(kPortImpl, set(GrafonMethodSetId::GStatePort));
    add(kGStatePortImpl, set(GrafonMethodSetId::GStatePort));
    add(kVirtualImageImpl, set(GrafonMethodSetId::VirtualImage));
    add(kIteratorImpl, set(GrafonMethodSetId::VirtualImageIterator));
    add(kDictionaryImpl, set(GrafonMethodSetId::DictionaryRead));
    add(kDictionaryImpl, set(GrafonMethodSetId::DictionaryWrite));
    // A GState port is drawn into as well: saves, restores and the colour setters follow it.
    add(kGStatePortImpl, set(GrafonMethodSetId::Port));
    return l;
  }();
  return lists;
}

void* MemberProc(const GrafonInterfaceDesc& desc, uint32_t i) {
  void* proc = ProcFor(desc.name, desc.members[i].member);
  return proc ? proc : reinterpret_cast<void*>(&NotBuilt);
}

// The registry's answer for a registered name: the proc of the last list that registers the
// member with that proc type, as registering the lists one after another would leave it.
void* ResolveMember(const char* registerAs, const char* member, const char* procType) {
  const std::string_view as(registerAs), name(member), type(procType);
  const std::vector<RegisteredList>& lists = RegisteredLists();
  for (auto list = lists.rbegin(); list != lists.rend(); ++list) {
    if (list->registerAs != as) continue;
    for (size_t i = list->members.size(); i-- > 0;)
      if (list->members[i].first == name && list->members[i].second == type)
        return MemberProc(*list->desc, static_cast<uint32_t>(i));
  }
  return nullptr;
}

// Each name's members through one resolver where the binder takes resolvers, else one by one.
void RegisterAll(const BinderProcs& p) {
  auto registerResolver = reinterpret_cast<TesselRegisterInterfaceResolverProc>(
      p.getProc("Tessel", "TesselRegisterInterfaceResolver", "TesselRegisterInterfaceResolver"));
  std::vector<std::string_view> names;  // each a whole C string
  for (const RegisteredList& list : RegisteredLists()) {
    if (!registerResolver) {
      for (uint32_t i = 0; i < list.desc->count; ++i)
        p.registerProc(list.registerAs.data(), list.desc->members[i].member,
                       list.desc->members[i].procType, MemberProc(*list.desc, i));
      continue;
    }
    if (std::find(names.begin(), names.end(), list.registerAs) == names.end())
      names.push_back(list.registerAs);
  }
  for (const std::string_view name : names) registerResolver(name.data(), &ResolveMember);
}

void UnregisterAll(const BinderProcs& p) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i)
    p.unregisterProc(GrafonInterface(static_cast<GrafonInterfaceId>(i)).name);
  for (const char* name :
       {kPortImpl, kGStatePortImpl, kVirtualImageImpl, kIteratorImpl, kDictionaryImpl})
    p.unregisterProc(name);
}

template <class Proc>
Proc Get(TesselGetProcFn getProc, const char* interfaceName, const char* member,
         const char* procType) {
  return reinterpret_cast<Proc>(getProc(interfaceName, member, procType));
}

}  // namespace

bool BindBinderProcs(TesselGetProcFn g) {
  BinderProcs p;
  p.getProc = g;
  p.registerProc = Get<TesselRegisterProcAddressProc>(g, "Tessel", "TesselRegisterProcAddress",
                                                      "TesselRegisterProcAddress");
  p.unregisterProc = Get<TesselUnregisterInterfaceProc>(g, "Tessel", "TesselUnregisterInterface",
                                                        "TesselUnregisterInterface");
  const char* c = "TesselContainerInterface";
  p.newContainer =
      Get<TesselNewFullContainerV5Proc>(g, c, "NewFullContainer", "TesselNewFullContainerV5Proc");
  p.addRef = Get<TesselAddRefContainerV2Proc>(g, c, "AddRef", "TesselAddRefContainerV2Proc");
  p.release = Get<TesselReleaseContainerProc>(g, c, "Release", "TesselReleaseContainerProc");
  p.primaryOffset = Get<TesselGetOffsetToPrimaryInstProc>(g, c, "GetOffsetToPrimaryInstance",
                                                          "TesselGetOffsetToPrimaryInstProc");
  p.newError = Get<TesselNewErrorProc>(g, "TesselErrorInterface", "NewError", "TesselNewErrorProc");
  p.getMethod = Get<TesselGetMethodV3Proc>(g, c, "GetMethod", "TesselGetMethodV3Proc");
  if (!p.registerProc || !p.unregisterProc || !p.newContainer || !p.addRef || !p.release ||
      !p.primaryOffset || !p.newError)
    return false;
  SharedProcs& shared = TheState().procs;
  constexpr auto kRelease = std::memory_order_release;
  shared.getProc.store(p.getProc, kRelease);
  shared.registerProc.store(p.registerProc, kRelease);
  shared.unregisterProc.store(p.unregisterProc, kRelease);
  shared.newContainer.store(p.newContainer, kRelease);
  shared.addRef.store(p.addRef, kRelease);
  shared.release.store(p.release, kRelease);
  shared.primaryOffset.store(p.primaryOffset, kRelease);
  shared.newError.store(p.newError, kRelease);
  shared.getMethod.store(p.getMethod, kRelease);
  gPrimaryOffset.store(p.primaryOffset(), kRelease);
  return true;
}

TesselGetProcFn BinderGetProc() { return Procs().getProc; }

TesselGetMethodV3Proc BinderGetMethod() {
  if (TesselGetMethodV3Proc bound = TheState().procs.getMethod.load(std::memory_order_acquire))
    return bound;
  TesselGetProcFn get = BinderGetProc();
  return get ? reinterpret_cast<TesselGetMethodV3Proc>(
                   get("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc"))
             : nullptr;
}

// A clone of a container shares its instance and is good only while the original lives, as the
// binder has it; so the signature is all there is to check.
Object* ObjectOf(TesselContainer container) {
  const int32_t offset = gPrimaryOffset.load(std::memory_order_acquire);
  if (!container || offset < 0) return nullptr;
  const auto* header =
      reinterpret_cast<const TesselPrimaryInstance*>(static_cast<const char*>(container) + offset);
  return IsObjectSignature(header->signature) ? static_cast<Object*>(header->instance) : nullptr;
}

TesselContainer NewObject(Kind kind, const char* maker,
                          std::initializer_list<TesselContainer> held) {
  BinderProcs p = Procs();
  if (!p.newContainer) return nullptr;
  auto* o = new (std::nothrow) Object{};
  if (!o) return nullptr;
  o->kind = kind;
  o->info.maker = maker;
  gLive.fetch_add(1, std::memory_order_relaxed);
  int32_t n = 0;
  for (TesselContainer h : held) {
    if (h && n < 3 && p.addRef(h)) o->info.held[n] = h;
    ++n;
  }
  const size_t names = NamesOf(kind);
  const State& s = TheState();
  const bool namesHeld = gSignatureTexts[0].load(std::memory_order_acquire) != nullptr;
  TesselAtom name =
      namesHeld ? s.nameAtoms[names] : TesselStringAtomNew(kAllNames[names]->interfaceName);
  TesselAtom signature =
      namesHeld ? s.signatureAtoms[names] : TesselStringAtomNew(kAllNames[names]->signature);
  TesselContainer container = nullptr;
  TesselErr error = p.newContainer(&container, o, name, &DeleteObject, signature, 0, 0, 0);
  if (!namesHeld) {
    TesselStringAtomDelete(name);
    TesselStringAtomDelete(signature);
  }
  ReleaseError(error);
  if (!container) DeleteObject(o);
  return container;
}

void Retain(TesselContainer container) {
  auto addRef = TheState().procs.addRef.load(std::memory_order_acquire);
  if (container && addRef) addRef(container);
}

void Release(TesselContainer container) {
  auto release = TheState().procs.release.load(std::memory_order_acquire);
  if (container && release) release(container);
}

TesselErr NewError(const char* message, int32_t id) {
  BinderProcs p = Procs();
  return p.newError ? p.newError(message, "Grafon", id, 0, 0) : nullptr;
}

void ReleaseError(TesselErr error) {
  BinderProcs p = Procs();
  auto release = error && p.getProc
                     ? reinterpret_cast<TesselErrorReleaseProc>(
                           p.getProc("TesselErrorInterface", "Release", "TesselErrorReleaseProc"))
                     : nullptr;
  if (release) release(error);
}

TesselAtom HeldAtom(const char* text) {
  if (!text) return nullptr;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.depth == 0) return nullptr;
  if (const auto found = s.heldAtoms.find(std::string_view(text)); found != s.heldAtoms.end())
    return found->second;
  // The names come from the stand-in's own calls and callers' method lists, a few hundred; past
  // that the caller makes its own.
  if (s.heldAtoms.size() >= kHeldAtomsMax) return nullptr;
  TesselAtom atom = TesselStringAtomNew(text);
  if (atom) s.heldAtoms.emplace(text, atom);
  return atom;
}

TesselErr HookError(const char* member) {
  {
    State& s = TheState();
    if (!s.anyFailing.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.failing.count(member)) return nullptr;
  }
  return NewError(member, 2);
}

}  // namespace grafon

using namespace grafon;

int32_t GrafonStart(TesselGetProcFn getProc, int32_t) {
  State& s = TheState();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.depth > 0) {
      ++s.depth;
      return 1;
    }
  }
  if (!getProc || !BindBinderProcs(getProc)) return 0;
  HoldNames(s);
  RegisterAll(Procs());
  GrafonPortsStart();
  GrafonDisplayListStart();
  GrafonPOSStart();
  std::lock_guard<std::mutex> hold(s.lock);
  ++s.depth;
  return 1;
}

int32_t GrafonStop() {
  State& s = TheState();
  BinderProcs p;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.depth == 0) return 1;
    if (--s.depth > 0) return 1;
  }
  p = Procs();
  // The binder may be gone already; then its registry went with it.
  if (TesselGetGetProc()) {
    UnregisterAll(p);
    GrafonPortsStop();
    GrafonDisplayListStop();
    GrafonPOSStop();
  }
  DropNames(s);
  return 1;
}

void GrafonTestFailMember(const char* member) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failing.insert(member);
  s.anyFailing.store(true, std::memory_order_release);
}

void GrafonTestClearHooks() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failing.clear();
  s.anyFailing.store(false, std::memory_order_release);
}

int32_t GrafonAuditLiveObjects() {
  return gLive.load(std::memory_order_relaxed) + GrafonAuditLivePorts() +
         GrafonAuditLiveDisplayLists() + GrafonAuditLivePOS();
}

const GrafonObjectInfo* GrafonTestObjectInfo(TesselContainer object) {
  Object* o = ObjectOf(object);
  return o ? &o->info : nullptr;
}

const GrafonOPIRecord* GrafonTestOPIRecord(TesselContainer object) {
  Object* o = ObjectOf(object);
  return o && o->kind == Kind::OPI ? &o->D().opi : nullptr;
}
