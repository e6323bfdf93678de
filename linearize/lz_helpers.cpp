// The image layer's names for the OPI getters and the graphics manager's OPI holder.
#include "linearize/lz_helpers.h"

#include "linearize/lz_opi.h"

namespace {

// The image layer reads damaged files: an entry that is not an array counts as missing there.
bool IsArrayEntry(ASBool* found, CosObj dict, ASAtom key) {
  const CosObj value = OPIDictGet(found, dict, key);
  // A null found makes this false, so callers that want the values must pass one.
  const bool array = found && *found && CosObjGetType(value) == CosArray;
  // Clearing found here makes an entry of the wrong type look absent to the caller, the same as no
  // entry at all.
  if (found) *found = array ? 1 : 0;
  return array;
}

}  // namespace

ASInt32 CosArrayGetIntegerIfPresent(ASBool* found, CosObj array, ASInt32 index) {
  return OPIArrayGetInt(found, array, index);
}

char* CosDictGetCString(ASAtom key, ASInt32* length, CosObj dict) {
  return OPIDictCopyString(key, length, dict);
}

float CosDictGetFloatIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  return OPIDictGetFloat(key, found, dict);
}

ASAtom CosDictGetNameIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  return OPIDictGetName(key, found, dict);
}

// The type is checked before the read, so an entry that is not an array gives 0 with found cleared
// and leaves values untouched.
ASInt32 CosDictGetFloatsUpTo(ASAtom key, ASBool* found, CosObj dict, float* values, ASInt32 n) {
  if (!IsArrayEntry(found, dict, key)) return 0;
  return OPIDictGetFloats(key, found, dict, values, n);
}

ASInt32 CosDictGetIntegersUpTo(ASAtom key, ASBool* found, CosObj dict, ASInt32* values,
                               ASInt32 n) {
  if (!IsArrayEntry(found, dict, key)) return 0;
  return OPIDictGetInts(key, found, dict, values, n);
}

CosObj CosDictValueIfPresent(ASBool* found, CosObj dict, ASAtom key) {
  return OPIDictGet(found, dict, key);
}

void GrafonOPIAppendTiffField(CTesselContainerRef& holder, int32_t tag, const char* text,
                              int32_t length) {
  GrafonOPIHolderAppendTiffField(holder, tag, text, length);
}

// The old object is let go before the new one is made, so a failed creation leaves the holder
// empty instead of holding the earlier object. Arrays and strings travel as integers through the
// constructor's arguments, so the pointers must stay valid throughout the call.
void GrafonOPIHolderNew(CTesselContainerRef& holder, int32_t dataType, const int32_t bounds[4],
                        const float crop[4], const char* fileName, bool proxy,
                        const char* imageID, intptr_t reserved1, intptr_t reserved2) {
  holder.Release();
  GrafonOPIRef made(dataType, reinterpret_cast<intptr_t>(bounds), reinterpret_cast<intptr_t>(crop),
                    reinterpret_cast<intptr_t>(fileName), proxy ? 1 : 0,
                    reinterpret_cast<intptr_t>(imageID), reserved1, reserved2);
  holder = made.Holder();
}
