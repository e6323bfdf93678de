// The XML parser's table is looked up once per binder registration: the wrappers keep its address
// with the unregister count it was found under and ask the getter again only when that changes.
#include "frame/xml/zep16_expat.h"

#include <array>
#include <atomic>
#include <string>

#include "frame/binder/tessel_terminate.h"

namespace {

// Positions in the order in which ZEP16ExpatMemberName lists the members. Member picks an entry by
// number, so a number that no longer matches its name would call another member through the wrong
// signature.
enum Slot : uint32_t {
  kGetErrorCode = 10,
  kParse = 17,
  kParserCreateNS = 21,
  kParserFree = 27,
  kSetUserData = 30,
  kSetCharacterDataHandler = 39,
  kSetElementHandler = 47,
};

// names holds pointers into the strings of types, so each string is built before its pointer is
// taken, and the object must stay where it was built: a copy would still point into the first one.
struct MemberList {
  std::array<std::string, kZEP16ExpatMemberCount> types;
  std::array<TesselMemberName, kZEP16ExpatMemberCount> names;
  MemberList() {
    for (uint32_t i = 0; i < kZEP16ExpatMemberCount; ++i) {
      types[i] = std::string("ZEP16Expat_") + ZEP16ExpatMemberName(i);
      names[i] = {ZEP16ExpatMemberName(i), types[i].c_str()};
    }
  }
};

const MemberList& Members() {
  static const MemberList list;
  return list;
}

TesselInterfaceTable<kZEP16ExpatMemberCount> gTable;
// Written by concurrent wrappers without a lock: they all store the same values.
std::atomic<TesselProcs> gCached{nullptr};
// The start value needs no meaning, as a null gCached forces a lookup by itself; for the same
// reason Abandon can leave the stamp alone.
std::atomic<uint32_t> gCachedStamp{0};

class CZEP16ExpatHelper : public Tessel_NT_MT::LazyTerminate {
 public:
  void Abandon() override { gCached.store(nullptr, std::memory_order_relaxed); }
};
CZEP16ExpatHelper gHelper;

// The table when it resolved whole, else null.
TesselProcs Current() {
  // Read before the lookup on purpose: if the count goes from 4 to 5 while the getter runs, 4 is
  // stored, and the next call sees 5 and asks again.
  const uint32_t stamp = TesselUnregisterCount();
  TesselProcs procs = gCached.load(std::memory_order_relaxed);
  // A null result is not kept as an answer, so while the interface is absent each call asks the
  // getter again.
  if (!procs || gCachedStamp.load(std::memory_order_relaxed) != stamp) {
    procs = GetZEP16ExpatProcs();
    gCached.store(procs, std::memory_order_relaxed);
    gCachedStamp.store(stamp, std::memory_order_relaxed);
  }
  return procs;
}

template <class Proc>
Proc Member(uint32_t slot) {
  TesselProcs procs = Current();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

}  // namespace

TesselProcs GetZEP16ExpatProcs() {
  TesselProcs procs = TesselLazyGet(kZEP16ExpatInterface, Members().names.data(),
                                    kZEP16ExpatMemberCount, gTable, false);
  // A non-null table may still be incomplete; slot 0 is empty when the members did not resolve as
  // a whole.
  return procs && procs[0].load(std::memory_order_relaxed) ? procs : nullptr;
}

ZEP16Parser ZEP16ExpatParserCreateNS(const ZEP16Char* encoding, ZEP16Char separator) {
  auto create = Member<ZEP16Expat_ParserCreateNS>(kParserCreateNS);
  return create ? create(encoding, separator) : nullptr;
}

void ZEP16ExpatSetElementHandler(ZEP16Parser parser, ZEP16StartElementHandler start,
                                 ZEP16EndElementHandler end) {
  if (auto set = Member<ZEP16Expat_SetElementHandler>(kSetElementHandler)) set(parser, start, end);
}

void ZEP16ExpatSetCharacterDataHandler(ZEP16Parser parser, ZEP16CharacterDataHandler handler) {
  if (auto set = Member<ZEP16Expat_SetCharacterDataHandler>(kSetCharacterDataHandler))
    set(parser, handler);
}

void ZEP16ExpatSetUserData(ZEP16Parser parser, void* userData) {
  if (auto set = Member<ZEP16Expat_SetUserData>(kSetUserData)) set(parser, userData);
}

int ZEP16ExpatParse(ZEP16Parser parser, const char* text, int length, int isFinal) {
  auto parse = Member<ZEP16Expat_Parse>(kParse);
  // 0 stands for a failed parse as well as for a missing table, so a caller cannot tell the two
  // apart from this result alone.
  return parse ? parse(parser, text, length, isFinal ? 1 : 0) : 0;
}

int ZEP16ExpatGetErrorCode(ZEP16Parser parser) {
  auto get = Member<ZEP16Expat_GetErrorCode>(kGetErrorCode);
  return get ? get(parser) : 0;
}

void ZEP16ExpatParserFree(ZEP16Parser parser) {
  if (auto release = Member<ZEP16Expat_ParserFree>(kParserFree)) release(parser);
}

int32_t ZEP16ExpatStart() {
  TesselGetProcFn getProc = TesselGetGetProc();
  // Without a binder the start entry is not called and 0 comes back, so no stop is owed.
  return getProc ? XMLParserLibraryStart(getProc) : 0;
}

void ZEP16ExpatStop() { XMLParserLibraryStop(); }

namespace {

constexpr int32_t kXMLParserLibraryVersion = 0x03020192;

// The stand-in takes the binder alone; the version and out word are this layer's.
int32_t SharedExpatStart(TesselGetProcFn clientValue, int32_t, int32_t*) {
  return ZEP16SharedExpatStart(clientValue);
}

const XMLParserLibraryEntries kLibraryEntries = {&SharedExpatStart, &ZEP16SharedExpatStop};
const XMLParserLibraryEntries* gLibraryEntries = &kLibraryEntries;

}  // namespace

void XMLParserLibrarySetEntries(const XMLParserLibraryEntries* entries) {
  // The pointer is kept, not a copy, so the caller's entries must live until another call replaces
  // them.
  gLibraryEntries = entries ? entries : &kLibraryEntries;
}

int32_t XMLParserLibraryStart(TesselGetProcFn clientValue) {
  int32_t outWord = 0;
  return gLibraryEntries->start(clientValue, kXMLParserLibraryVersion, &outWord);
}

int32_t XMLParserLibraryStop() { return gLibraryEntries->stop(); }
