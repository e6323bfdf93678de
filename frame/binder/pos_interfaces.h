// The PostScript-object (POS) interfaces an outside library registers with the binder, the
// holders of POS objects, and the print-port interface the print port serves and the library
// binds back like any outside interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/binder/tessel_holders.h"

// Member slots of the POS interfaces, in their registration order.
namespace POSObjectStaticsSlot {
enum : uint32_t { DebugDump, DebugDumpWithHeader, CreateFromText, kCount };
}
namespace POSNumberSlot {
enum : uint32_t { NewPOSNumber, IsPOSNumber, Get, kCount };
}
namespace POSStringSlot {
enum : uint32_t { NewPOSString, IsPOSString, Get, kCount };
}
namespace POSBinDataSlot {
enum : uint32_t { NewPOSBinData, IsPOSBinData, GetTypeName, GetBinData, GetSize, kCount };
}
namespace POSArraySlot {
enum : uint32_t { NewPOSArray, IsPOSArray, GetAt, Count, SetAt, Append, Remove, kCount };
}
namespace POSDictSlot {
enum : uint32_t { NewPOSDict, IsPOSDict, Get, DeepGet, Put, Remove, kCount };
}

// The two procs the holders call; the others are the outside library's own business.
using POSArrayIsPOSArrayProc = int32_t (*)(TesselContainer object);
using POSDictIsPOSDictProc = int32_t (*)(TesselContainer object);
using POSDictPutProc = TesselErr (*)(TesselContainer dict, TesselAtom key, TesselContainer value);
// The value makers the holders call; each answers a new value with one reference, or null.
using POSNumberNewPOSNumberProc = TesselContainer (*)(double value);
using POSStringNewPOSStringProc = TesselContainer (*)(const char* text);
using POSArrayNewPOSArrayProc = TesselContainer (*)();
using POSDictNewPOSDictProc = TesselContainer (*)();

// One interface: its binder name and its (member, proc type) pairs in slot order.
struct POSInterfaceDesc {
  const char* name;
  const TesselMemberName* members;
  uint32_t count;
};
const POSInterfaceDesc& POSObjectStaticsInterface();
const POSInterfaceDesc& POSNumberInterface();
const POSInterfaceDesc& POSStringInterface();
const POSInterfaceDesc& POSBinDataInterface();
const POSInterfaceDesc& POSArrayInterface();
const POSInterfaceDesc& POSDictInterface();

// Lazy getters: the interface's table, or null (slot 0 cleared) when it cannot be bound.
TesselProcs GetPOSNumberProcs();
TesselProcs GetPOSStringProcs();
TesselProcs GetPOSBinDataProcs();
TesselProcs GetPOSArrayProcs();
TesselProcs GetPOSDictProcs();

// The tables the last array and dictionary downcast or creation bound; read by the operations
// that follow them. Process-wide, as the binder's tables are.
std::atomic<TesselProcs>& POSCurrentArrayTable();
std::atomic<TesselProcs>& POSCurrentDictTable();

namespace Tessel_NT_MT {

// A POS object with the POS object method set ("Clone", "IsEqual") as its table.
class CPOSObject : public CTesselContainerRef {
 public:
  struct NewArray {};
  struct NewDict {};
  // Every holder is on the live list, whose terminator empties those still alive when the
  // binder is unbound.
  CPOSObject() { Link(); }
  // Holds the object (a reference added unless adopting) and binds its methods.
  CPOSObject(TesselContainer object, bool adopt);
  // A new number, string, empty array or empty dictionary; empty when its interface is missing
  // or no value is made.
  explicit CPOSObject(double number);
  explicit CPOSObject(const char* text);
  explicit CPOSObject(NewArray);
  explicit CPOSObject(NewDict);
  CPOSObject(const CPOSObject& other);
  CPOSObject& operator=(const CPOSObject& other);
  ~CPOSObject();
  // The number of holders on the live list.
  static uint32_t LiveCount();
  // Takes the method table for the held object; without one the object is released and the
  // holder emptied.
  void BindMethods();

 private:
  friend class CPOSObjectTerminate;
  void Link();
  void Unlink();
  CPOSObject* nextLive_ = nullptr;
  CPOSObject* previousLive_ = nullptr;
};

// A POS object known to be an array. The downcast never raises: a failure leaves it empty and,
// unless quiet, records "downcast from CPOSObject to CPOSArray failed" as the binder error.
class CPOSArray : public CPOSObject {
 public:
  CPOSArray(const CPOSObject& source, bool quiet);
};

// A POS object known to be a dictionary. A failed downcast leaves it empty when quiet; otherwise
// it throws the binder error "downcast from CPOSObject to CPOSDict failed".
class CPOSDict : public CPOSObject {
 public:
  CPOSDict(const CPOSObject& source, bool quiet);
};

}  // namespace Tessel_NT_MT

// Puts value under the key in the dictionary through the current POSDict table, with a string
// atom of the key made for the call and dropped after it; the proc's answer is not looked at.
void POSDictPutByName(const CTesselContainerRef& dict, const char* key,
                      const CTesselContainerRef& value);

// ---- The print-port interface
// --------------------------------------------------------------------

constexpr const char* kNewPDPSPrintPortInterface = "NewPDPSPrintPortInterface";
namespace PDPSPrintPortSlot {
enum : uint32_t {
  NewPDPSPrintPort,
  IsPDPSPrintPort,
  StartOPI,
  EndOPI,
  DoPSXObject,
  RectFill,
  DoFormXObject,
  GetRealError,
  PeekRealError,
  SetRealError,
  kCount
};
}
// The ten (member, proc type) pairs, used alike to register the print port's procs and to bind.
const TesselMemberName* PDPSPrintPortMembers();
// The interface's table, or null (slot 0 cleared) while the print port's procs are not
// registered; then the caller makes no port.
TesselProcs GetNewPDPSPrintPortProcs();
