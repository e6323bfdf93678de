// Typed values of objects for the layers above: rectangles and matrices kept as number arrays,
// numbers clamped to 16.16 fixed point, string copies into buffers, float and fixed arrays,
// entries that hold one value or an array of values, the structure layer's type checks and a
// list of (value, pointer) pairs.
#pragma once

#include <string>

#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_class.h"

// ---- Rectangles, matrices and fixed values ----------------------------------------

// Integers clamp to the 16.16 range; reals at or beyond ±32768 saturate; other kinds raise
// 0x20010010.
ASFixed CosFixedValueClamped(CosObj number);
// Stored as four reals [left bottom right top].
void CosDictPutRect(CosDoc doc, CosObj dict, ASAtom key, const ASFixedRect* rect);
// False, with a zero rectangle, when the key is absent or null; the corners are not reordered.
ASBool CosDictGetRect(CosObj dict, ASAtom key, ASFixedRect* rect);
ASBool CosDictGetMatrix(CosObj dict, ASAtom key, ASFixedMatrix* matrix);

// ---- Strings ------------------------------------------------------------------------

// A new buffer (ASFree) of length + 3 bytes, zero after the string's bytes.
char* CosCopyStringValue(CosObj string, ASInt32* length);
// Fills the buffer with 0x88, copies what fits, stores the full length; writes no terminator.
char* CosCopyStringValueToBuffer(CosObj string, char* buffer, ASInt32 size, ASInt32* length);
// A new NUL-terminated buffer (ASFree) of length + 1 bytes, cut at an embedded zero byte.
char* CosStringValueDup(CosObj string);
// The same copy under the name the image layer calls it by.
inline char* CosStringCopyToCString(CosObj string) { return CosStringValueDup(string); }
// The string's length; with a buffer, its bytes and a NUL: the caller gives length + 1 bytes.
// Prefer CosDictGetStringIntoSizedBuffer, which never writes past the buffer.
ASInt32 CosDictGetStringIntoBuffer(CosObj dict, ASAtom key, char* buffer);
// The string's full length; copies at most size - 1 bytes and a NUL (nothing when size is 0).
ASInt32 CosDictGetStringIntoSizedBuffer(CosObj dict, ASAtom key, char* buffer, ASInt32 size);
void CosDictPutNewString(CosObj dict, ASAtom key, const char* bytes, ASInt32 length);
// Borrowed as CosStringValue; null and length 0 unless a dictionary holds a string there.
const char* CosDictGetStringByString(CosObj dict, const char* key, ASInt32* length);
void CosDictPutStringByString(CosObj dict, const char* key, const char* bytes, ASInt32 length);
std::string CosStringValueAsBasicString(CosObj string);

// ---- Numbers and arrays -------------------------------------------------------------------

// Raises 0x20010018, writing nothing, when the array's length is not count.
void CosArrayGetFloats(ASInt32 count, float* values, CosObj array);
// Raises 0x2001000C below 1.
ASInt32 CosIntegerValuePositive(CosObj number);
// Fills at most count values; positions past the array's end are left as they are.
void CosArrayGetFixedValues(CosObj array, ASFixed* values, ASInt32 count);
// Reads one token; returns what CosReadToken returns.
ASUns32 CosStmReadNumber(ASIOStm stream, ASInt32* kind, ASInt32* integer, float* real);

// ---- Entries holding one value or an array of values -------------------------------------

ASInt32 CosDictEntryCount(CosObj dict, ASAtom key, CosType kind);
CosObj CosDictEntryGetAt(CosObj dict, ASAtom key, ASInt32 index);
// ASAtomNull when there is no value at the index.
ASAtom CosDictEntryNameAt(CosObj dict, ASAtom key, ASInt32 index);
// Position -1 puts the value first.
void CosDictEntryInsertAt(CosObj dict, ASAtom key, CosObj value, ASInt32 position);
// Removes an empty array entry, replaces a one-element array by its element; the count left.
ASInt32 CosDictEntryCollapse(CosObj dict, CosObj array, ASAtom key);
void CosDictEntryReplace(CosObj dict, ASAtom key, CosObj oldValue, CosObj newValue);
void CosDictEntryRemoveValue(CosObj dict, ASAtom key, CosObj value);
void CosDictEntryRemoveAt(CosObj dict, ASAtom key, ASInt32 index);
void CosDictPutKAt(CosObj dict, ASInt32 index, CosObj value);

// ---- Type checks of the logical structure layer (0x40110003 when they fail) ---------------

void PDSCheckDict(CosObj obj);
void PDSCheckDictOrStream(CosObj obj);
void PDSCheckType(CosObj obj, ASAtom type);
void PDSCheckKnown(CosObj dict, ASAtom key);
void PDSCheckStructTreeRoot(CosObj obj);
void PDSCheckStructElement(CosObj obj);
void PDSCheckObjRef(CosObj obj);
void PDSCheckPage(CosObj obj);

// What the structure helpers need of the layers above, filled by those layers when they start:
// the catalog's StructTreeRoot (false and null when absent, 0x40110001 when not a dictionary)
// and the Cos object of a new empty name tree of the document. Until filled, a call raises
// 0x40000001.
struct CosStructureProcs {
  ASBool (*getStructTreeRoot)(CosDoc doc, CosObj* root);
  CosObj (*newNameTree)(CosDoc doc);
};
// Process-wide; null restores the unfilled table.
void CosSetStructureProcs(const CosStructureProcs* procs);
// Gives the structure tree root of the object's document an IDTree when it has none; no root
// raises 0x40110001.
void PDSEnsureIDTree(CosObj obj);

// ---- Pair lists ---------------------------------------------------------------------------

struct PairListNode {
  ASInt32 value;
  void* data;
  PairListNode* next;
};
struct PairList {
  void* owner;
  PairListNode* head;
};
using PairListEnumProc = ASBool (*)(ASInt32 value, void* data, void* clientData);

PairList* PairListNew(void* owner);
void* PairListGetOwner(PairList* list);
void PairListPush(PairList* list, ASInt32 value, void* data);
void PairListPushAll(PairList* target, PairList* source);
void PairListEnum(PairList* list, PairListEnumProc proc, void* clientData);
PairList* PairListCopy(PairList* list);
// Frees each node's data with ASFree too when freeData is set.
ASInt32 PairListDestroy(PairList* list, ASUns16 freeData);
