// The OPI dictionary getters and the graphics-manager OPI holder.
#include "linearize/lz_opi.h"

#include <algorithm>
#include <cstring>

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "support/core/as_memory.h"

namespace {

// Reads optional values out of OPI dictionaries and arrays, and holds one graphics-manager OPI
// object. Lookups go through OPIDictGet or Element, which turn a null container into the null
// object and report whether a value was there. The typed getters convert only a value that is
// present, so a missing key gives a default while a value of the wrong kind still reaches the Cos
// conversion call. Array reads for both number types meet in ReadArray.
void SetFound(ASBool* found, bool value) {
  if (found) *found = value ? 1 : 0;
}

// The element, or null (found 0) when the array or the element is null.
CosObj Element(ASBool* found, CosObj array, ASInt32 index) {
  const CosObj value = OPIObjIsNull(array) ? CosNewNull() : CosArrayGet(array, index);
  SetFound(found, !OPIObjIsNull(value));
  return value;
}

template <class T, class Read>
ASInt32 ReadArray(CosObj array, T* values, ASInt32 count, Read read) {
  if (OPIObjIsNull(array)) return -1;
  const ASInt32 length = CosArrayLength(array);
  if (!values) return length;
  // The clamp also covers a negative count: with 4 elements, a count of 6 reads 4, a count of 2
  // reads 2 and a count of -1 reads none and returns 0.
  const ASInt32 n = std::clamp(count, 0, length);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj element = CosArrayGet(array, i);
    // A null element is tested before read, which would raise for it. It still takes up its slot,
    // so [1 null 3] gives 1, 0, 3 and later values keep their index.
    values[i] = OPIObjIsNull(element) ? T{} : read(element);
  }
  return n;
}

}  // namespace

ASBool OPIObjIsNull(CosObj obj) { return CosObjGetType(obj) == CosNull ? 1 : 0; }

CosObj OPIDictGet(ASBool* found, CosObj dict, ASAtom key) {
  CosObj value = OPIObjIsNull(dict) ? CosNewNull() : CosDictGet(dict, key);
  SetFound(found, !OPIObjIsNull(value));
  return value;
}

float OPIDictGetFloat(ASAtom key, ASBool* found, CosObj dict) {
  // The caller's found may be null, so the choice between converting and defaulting rests on this
  // local flag.
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  SetFound(found, present);
  return present ? CosFloatValue(value) : 0.0f;
}

ASAtom OPIDictGetName(ASAtom key, ASBool* found, CosObj dict) {
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  SetFound(found, present);
  return present ? CosNameValue(value) : ASAtomNull;
}

float OPIArrayGetFloat(ASBool* found, CosObj array, ASInt32 index) {
  ASBool present = 0;
  const CosObj value = Element(&present, array, index);
  SetFound(found, present);
  return present ? CosFloatValue(value) : 0.0f;
}

ASInt32 OPIArrayGetInt(ASBool* found, CosObj array, ASInt32 index) {
  ASBool present = 0;
  const CosObj value = Element(&present, array, index);
  SetFound(found, present);
  return present ? CosIntegerValue(value) : 0;
}

ASInt32 OPIArrayGetFloats(CosObj array, float* values, ASInt32 count) {
  return ReadArray(array, values, count, [](CosObj e) { return CosFloatValue(e); });
}

ASInt32 OPIArrayGetInts(CosObj array, ASInt32* values, ASInt32 count) {
  return ReadArray(array, values, count, [](CosObj e) { return CosIntegerValue(e); });
}

// The result alone tells a missing key (-1) from an empty array (0), so found may be left null.
ASInt32 OPIDictGetFloats(ASAtom key, ASBool* found, CosObj dict, float* values, ASInt32 count) {
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  SetFound(found, present);
  return present ? OPIArrayGetFloats(value, values, count) : -1;
}

ASInt32 OPIDictGetInts(ASAtom key, ASBool* found, CosObj dict, ASInt32* values, ASInt32 count) {
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  SetFound(found, present);
  return present ? OPIArrayGetInts(value, values, count) : -1;
}

ASInt32 OPIDictGetStringBytes(ASAtom key, char* buffer, CosObj dict, ASInt32 size) {
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  if (!present) return -1;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  if (!buffer) return length;
  // std::clamp needs its upper bound to be no less than its lower one, hence the inner max. For a
  // 4-byte string, a size of 10 copies 4 bytes and a size of -1 copies none.
  const ASInt32 n = std::clamp(size, 0, std::max(length, 0));
  if (n == 0) return 0;
  // A length without bytes yields zeros, so the n bytes reported are never left uninitialised.
  if (bytes)
    std::memcpy(buffer, bytes, static_cast<size_t>(n));
  else
    std::memset(buffer, 0, static_cast<size_t>(n));
  return n;
}

char* OPIDictCopyString(ASAtom key, ASInt32* length, CosObj dict) {
  // Cleared before anything can return or raise, so the caller never reads a stale length beside a
  // null result.
  if (length) *length = 0;
  ASBool present = 0;
  const CosObj value = OPIDictGet(&present, dict, key);
  if (!present) return nullptr;
  ASInt32 n = 0;
  const char* bytes = CosStringValue(value, &n);
  if (n <= 0) return nullptr;
  // The cast comes before the + 1, so the room for the terminator is added in ASSize and not in
  // ASInt32.
  auto* copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(n) + 1));
  if (bytes)
    std::memcpy(copy, bytes, static_cast<size_t>(n));
  else
    std::memset(copy, 0, static_cast<size_t>(n));
  copy[n] = 0;
  // The string may hold zero bytes of its own, so this length, not the terminator, marks its end.
  if (length) *length = n;
  return copy;
}

GrafonOPIRef::GrafonOPIRef(intptr_t dataType, intptr_t bounds, intptr_t crop, intptr_t fileName,
                           ASUns8 proxy, intptr_t imageID, intptr_t reserved1,
                           intptr_t reserved2) {
  TesselContainer opi = GrafonNewOPI(dataType, bounds, crop, fileName, proxy != 0, imageID,
                                     reserved1, reserved2);
  if (opi) holder_.InitWithTable(opi, true, GetGrafonOPIProcs());
}

void GrafonOPIHolderAppendTiffField(const CTesselContainerRef& holder, int32_t tag,
                                    const char* text, int32_t length) {
  if (holder.Empty() || !holder.Procs()) return;
  // The table may lack this slot; then nothing is appended and no error is noted.
  auto append = TesselSlot<GrafonOPIAppendTiffASCIIFieldProc>(holder.Procs(),
                                                              GrafonOPISlot::AppendTiffASCIIField);
  if (append) TesselErrorNote(append(holder.Get(), tag, text, length));
}
