// Reading OPI dictionaries for the graphics manager: optional getters that tell a missing key from
// a zero (none raises for a missing key, dictionary or element; a value of the wrong kind raises
// the object layer's kind error), and the holder of one graphics-manager OPI object.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"

ASBool OPIObjIsNull(CosObj obj);
// The value, found 1; the null object and found 0 for a null dictionary or a null value.
CosObj OPIDictGet(ASBool* found, CosObj dict, ASAtom key);
// The value as a real when found, else 0.
float OPIDictGetFloat(ASAtom key, ASBool* found, CosObj dict);
// The name's atom when found, else ASAtomNull.
ASAtom OPIDictGetName(ASAtom key, ASBool* found, CosObj dict);
// The element; 0 with found 0 when the array or the element is null.
float OPIArrayGetFloat(ASBool* found, CosObj array, ASInt32 index);
ASInt32 OPIArrayGetInt(ASBool* found, CosObj array, ASInt32 index);
// -1 for a null array; its length when values is null; else fills min(count, length) values (0
// for null elements) and returns that number.
ASInt32 OPIArrayGetFloats(CosObj array, float* values, ASInt32 count);
ASInt32 OPIArrayGetInts(CosObj array, ASInt32* values, ASInt32 count);
// The array readers on the value when found, else -1.
ASInt32 OPIDictGetFloats(ASAtom key, ASBool* found, CosObj dict, float* values, ASInt32 count);
ASInt32 OPIDictGetInts(ASAtom key, ASBool* found, CosObj dict, ASInt32* values, ASInt32 count);
// -1 when missing; the string's length when buffer is null; else copies min(length, size) bytes
// (no terminator) and returns that number.
ASInt32 OPIDictGetStringBytes(ASAtom key, char* buffer, CosObj dict, ASInt32 size);
// A new NUL-terminated block (ASFree) with the string's bytes and its length; null and 0 when the
// value is missing or empty. Raises 0x40000002 when the block cannot be had.
char* OPIDictCopyString(ASAtom key, ASInt32* length, CosObj dict);

// Appends a TIFF ASCII field through the holder's OPI table; a failure becomes the pending binder
// error. An empty holder does nothing.
void GrafonOPIHolderAppendTiffField(const CTesselContainerRef& holder, int32_t tag,
                                    const char* text, int32_t length);

// One graphics-manager OPI object with the manager's OPI procedure table. Empty when the manager
// refuses the object (its error becomes the thread's pending binder error) or the table cannot be
// bound (the object is released).
class GrafonOPIRef {
 public:
  GrafonOPIRef(intptr_t dataType, intptr_t bounds, intptr_t crop, intptr_t fileName,
               ASUns8 proxy, intptr_t imageID, intptr_t reserved1, intptr_t reserved2);
  bool Empty() const { return holder_.Empty(); }
  const CTesselContainerRef& Holder() const { return holder_; }
  void AppendTiffASCIIField(int32_t tag, const char* text, int32_t length) {
    GrafonOPIHolderAppendTiffField(holder_, tag, text, length);
  }

 private:
  CTesselContainerRef holder_;
};
