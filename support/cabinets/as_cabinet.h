// Cabinets: per-thread typed key-value stores reached by key paths ("a:b:c"), their text form,
// path names stored as values, and file-system item properties exchanged with cabinets.
//
// Values handed out by plain getters stay owned by the cabinet; "Copy" results are the caller's
// (free with ASFree); "Detach" results leave the cabinet and become the caller's. Bad arguments
// raise 0x40000003, memory failures 0x40000002.
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_types.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"
#include "support/text/as_text.h"

struct _t_ASCabinetRec;
using ASCabinet = ASCab;

enum ASCabValueType : ASInt16 {
  kASValueUnknown = -1,
  kASValueBool = 0,
  kASValueInteger = 1,
  kASValueAtom = 2,
  kASValueDouble = 3,
  kASValueString = 4,
  kASValueText = 5,
  kASValueBinary = 6,
  kASValuePointer = 7,
  kASValueCabinet = 8,
  kASValueNull = 9,
  kASValueUns = 10,
  kASValueInt64 = 11,
  kASValueUns64 = 12,
};

// One record of ASCab_FromEntryList; a null key ends the list.
struct ASCabEntry {
  const char* key;
  ASInt16 type;
  ASInt32 intValue;
  void* ptrValue;
  double doubleValue;
};

using ASCabEnumProc = ASBool (*)(ASCab cab, const char* keyName, ASInt16 type, void* clientData);
using ASCabPointerDestroyProc = void (*)(void* data);

ASCab ASCab_New();
ASCab ASCab_FromEntryList(const ASCabEntry* entries);
void ASCab_Destroy(ASCab cab);
ASInt32 ASCabNumEntries(ASCab cab);
ASBool ASCab_KeyExists(ASCab cab, const char* path);
// -1 when absent.
ASInt16 ASCab_GetType(ASCab cab, const char* path);
// Digit-only keys first in numeric order, then the others by bytes.
void ASCab_Enum(ASCab cab, ASCabEnumProc proc, void* clientData);
ASBool ASCab_RemoveKey(ASCab cab, const char* path);

ASBool ASCab_GetBool(ASCab cab, const char* path, ASBool defaultValue);
void ASCab_PutBool(ASCab cab, const char* path, ASBool value);
ASInt32 ASCab_GetInt(ASCab cab, const char* path, ASInt32 defaultValue);
void ASCab_PutInt(ASCab cab, const char* path, ASInt32 value);
ASUns32 ASCab_GetUns(ASCab cab, const char* path, ASUns32 defaultValue);
void ASCab_PutUns(ASCab cab, const char* path, ASUns32 value);
ASInt64 ASCab_GetInt64(ASCab cab, const char* path, ASInt64 defaultValue);
void ASCab_PutInt64(ASCab cab, const char* path, ASInt64 value);
ASUns64 ASCab_GetUns64(ASCab cab, const char* path, ASUns64 defaultValue);
void ASCab_PutUns64(ASCab cab, const char* path, ASUns64 value);
ASAtom ASCab_GetAtom(ASCab cab, const char* path, ASAtom defaultValue);
void ASCab_PutAtom(ASCab cab, const char* path, ASAtom value);
double ASCab_GetDouble(ASCab cab, const char* path, double defaultValue);
void ASCab_PutDouble(ASCab cab, const char* path, double value);

// Borrowed data of a pointer value of that type name, or null.
void* ASCab_GetPointer(ASCab cab, const char* path, const char* typeName);
void* ASCab_DetachPointer(ASCab cab, const char* path, const char* typeName, ASBool* lastRefOut);
// One data pointer stored under several keys shares one record; destroyProc runs once, when the
// last value holding it goes.
void ASCab_PutPointer(ASCab cab, const char* path, const char* typeName, void* data,
                      ASCabPointerDestroyProc destroyProc);
ASCabPointerDestroyProc ASCab_GetPointerDestroyProc(ASCab cab, const char* path);
// Borrowed type name, or null.
const char* ASCab_GetPointerType(ASCab cab, const char* path);

// A cabinet put here is owned by the holding cabinet; null removes the key.
void ASCab_PutCab(ASCab cab, const char* path, ASCab value);
// Borrowed.
ASCab ASCab_GetCab(ASCab cab, const char* path);
ASCab ASCab_DetachCab(ASCab cab, const char* path);

// Put takes ownership of bytes allocated with ASMalloc; null removes the key.
const char* ASCab_GetString(ASCab cab, const char* path);
char* ASCab_GetStringCopy(ASCab cab, const char* path);
char* ASCab_DetachString(ASCab cab, const char* path);
void ASCab_PutString(ASCab cab, const char* path, char* value);

ASText ASCab_GetText(ASCab cab, const char* path);
ASText ASCab_DetachText(ASCab cab, const char* path);
void ASCab_PutText(ASCab cab, const char* path, ASText value);

// sizeOut may be null; it receives 0 when the value is absent.
const void* ASCab_GetBinary(ASCab cab, const char* path, ASInt32* sizeOut);
void* ASCab_GetBinaryCopy(ASCab cab, const char* path, ASInt32* sizeOut);
void* ASCab_DetachBinary(ASCab cab, const char* path, ASInt32* sizeOut);
void ASCab_PutBinary(ASCab cab, const char* path, void* data, ASInt32 size);

void ASCab_PutNull(ASCab cab, const char* path);
void ASCab_MakeEmpty(ASCab cab);
void ASCab_DestroyEmpties(ASCab cab, ASBool recurse);
void ASCab_Copy(ASCab src, ASCab dst);
ASCab ASCab_Dup(ASCab src);
ASBool ASCab_ValueEqual(ASCab cab1, const char* path1, ASCab cab2, const char* path2);
ASBool ASCab_Equal(ASCab cab1, ASCab cab2);
// Modes 0-7: see the module README.
void ASCab_CombineByKeys(ASCab theCab, ASCab keysCab, ASInt32 mode);
ASBool ASCab_RenameKey(ASCab cab, const char* oldKey, const char* newKey);

// The per-thread flag that the "CoreTool" table sets (to the negation of its argument).
void ASCabSetThreadFlag(ASBool value);

// ---- Text form ----
// Raises 0x400A0008 when the stream refuses bytes.
void ASCab_WriteText(ASCab cab, ASStm stm);
// Null for anything that is not a well-formed cabinet; never raises.
ASCab ASCab_ReadText(ASStm stm);

// ---- Path names and item properties ----
// The cabinet takes ownership of path; a null path removes the key.
void ASCab_PutPathName(ASCab cab, const char* key, ASFileSys fileSys, ASPathName path);
// A new path (the caller releases it) and its file system, or null outputs.
void ASCab_GetPathName(ASCab cab, const char* key, ASFileSys* fileSysOut, ASPathName* pathOut);
void ASCab_DetachPathName(ASCab cab, const char* key, ASFileSys* fileSysOut, ASPathName* pathOut);
ASErrorCode ASFileSysGetItemPropsAsCab(ASFileSys fileSys, ASPathName path, ASCab cab);
ASErrorCode ASFileSysItemPropsFromCab(ASFileSysItemPropsRec* props, ASCab cab);
ASErrorCode ASFileSysItemPropsToCab(ASCab cab, const ASFileSysItemPropsRec* props);
// 9 when the file system has no such entry.
ASInt32 ASFileSysCanPerformItemOp(ASFileSys fileSys, ASPathName path, ASAtom operation);
ASInt32 ASFileSysPerformItemOp(ASFileSys fileSys, ASPathName path, ASAtom operation, ASCab arg);

// ---- Per-thread state ----
// Frees the thread's key table and pools; cabinets still alive become invalid. The support
// layer's stop calls it too, so calling it earlier is optional.
void ASCabTerminate();

// State that the text-evaluation module keeps beside the cabinets (it owns the struct).
struct ASTextEvalThreadState;
// Address of the calling thread's slot (raises 0x40000001 without a thread context).
ASTextEvalThreadState** ASCabTextEvalSlot();

// The operation at a selector of the "ASExtra" / "CoreTool" table that this module provides, or
// null.
ASFuncTableProc ASCabExtraEntry(ASUns32 selector);
ASFuncTableProc ASCabCoreToolEntry(ASUns32 selector);
