// Optional reads of object entries and the graphics manager's OPI object.
#include "linearize/lz_helpers.h"

#include <algorithm>

#include "cos/cos_typed_values.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"

namespace {

void SetFound(ASBool* found, bool value) {
  if (found) *found = value ? 1 : 0;
}

// The array entry, or null when the key holds none.
CosObj ArrayEntry(ASBool* found, CosObj dict, ASAtom key) {
  CosObj value = CosDictValueIfPresent(found, dict, key);
  if (found && *found && CosObjGetType(value) != CosArray) *found = 0;
  return value;
}

}  // namespace

ASInt32 CosArrayGetIntegerIfPresent(ASBool* found, CosObj array, ASInt32 index) {
  const CosObj value = CosArrayGet(array, index);
  const bool present = !CosObjIsNull(value);
  SetFound(found, present);
  return present ? CosIntegerValue(value) : 0;
}

char* CosDictGetCString(ASAtom key, ASInt32* length, CosObj dict) {
  if (length) *length = 0;
  CosObj value;
  if (CosObjIsNull(dict) || !CosDictFind(dict, key, &value)) return nullptr;
  ASInt32 n = 0;
  CosStringValue(value, &n);
  if (n <= 0) return nullptr;
  if (length) *length = n;
  return CosStringCopyToCString(value);
}

float CosDictGetFloatIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  ASBool present = 0;
  const CosObj value = CosDictValueIfPresent(&present, dict, key);
  SetFound(found, present);
  return present ? CosFloatValue(value) : 0.0f;
}

ASAtom CosDictGetNameIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  ASBool present = 0;
  const CosObj value = CosDictValueIfPresent(&present, dict, key);
  SetFound(found, present);
  return present ? CosNameValue(value) : ASAtomNull;
}

ASInt32 CosDictGetFloatsUpTo(ASAtom key, ASBool* found, CosObj dict, float* values, ASInt32 n) {
  const CosObj array = ArrayEntry(found, dict, key);
  if (!found || !*found) return 0;
  const ASInt32 count = std::min(n, CosArrayLength(array));
  for (ASInt32 i = 0; i < count; ++i) values[i] = CosFloatValue(CosArrayGet(array, i));
  return count;
}

ASInt32 CosDictGetIntegersUpTo(ASAtom key, ASBool* found, CosObj dict, ASInt32* values,
                               ASInt32 n) {
  const CosObj array = ArrayEntry(found, dict, key);
  if (!found || !*found) return 0;
  const ASInt32 count = std::min(n, CosArrayLength(array));
  for (ASInt32 i = 0; i < count; ++i) values[i] = CosIntegerValue(CosArrayGet(array, i));
  return count;
}

CosObj CosDictValueIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  CosObj value = CosNewNull();
  const bool present = !CosObjIsNull(dict) && CosDictFind(dict, key, &value);
  SetFound(found, present);
  return present ? value : CosNewNull();
}

void GrafonOPIAppendTiffField(CTesselContainerRef& holder, int32_t tag, const char* text,
                              int32_t length) {
  if (holder.Empty() || !holder.Procs()) return;
  auto append = TesselSlot<GrafonOPIAppendTiffASCIIFieldProc>(holder.Procs(),
                                                        GrafonOPISlot::AppendTiffASCIIField);
  if (append) TesselErrorNote(append(holder.Get(), tag, text, length));
}

void GrafonOPIHolderNew(CTesselContainerRef& holder, int32_t dataType, const int32_t bounds[4],
                        const float crop[4], const char* fileName, bool proxy,
                        const char* imageID, intptr_t reserved1, intptr_t reserved2) {
  holder.Release();
  TesselContainer opi =
      GrafonNewOPI(dataType, reinterpret_cast<intptr_t>(bounds), reinterpret_cast<intptr_t>(crop),
                   reinterpret_cast<intptr_t>(fileName), proxy,
                   reinterpret_cast<intptr_t>(imageID), reserved1, reserved2);
  if (opi) holder.InitWithTable(opi, true, GetGrafonOPIProcs());
}
