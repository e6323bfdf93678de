// Editable objects: the header every PDE object starts with, the type codes, the per-type method
// tables, reference counting and destruction, type checks, client data and the debug dump.
#pragma once

#include "cos/cos.h"
#include "editing/pde_types.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct ASArray;

// The type code a freed object carries.
constexpr ASInt16 kPDEFreedType = static_cast<ASInt16>(0xDDDD);

// Client values: two 32-bit keys and a pointer.
struct PDEClientDataRec {
  ASUns32 key1;
  ASUns32 key2;
  void* value;
};

// The common header; type-specific fields follow it.
struct _t_PDEObject {
  ASInt16 type;
  ASInt32 refCount;
  ASArray* clientData;  // of PDEClientDataRec, null until a value is stored
  PDEObject prev;
  PDEObject next;
};

// The dump proc receives one line of text per call; answers false to stop a walk.
using PDEDumpProc = ASBool (*)(PDEObject object, char* text, void* clientData);
// A resource of an element, as (resource, element, client data); answers false to stop.
using PDEElementEnumResourcesProc = ASBool (*)(PDEObject resource, PDEObject element,
                                               void* clientData);

// One table per type code, shared by every object of that code; a null slot means the type does
// not support the operation. Slots 5 to 8 are used by elements only.
struct PDETypeMethodTable {
  void (*PDEMethodDestroy)(PDEObject object) = nullptr;
  CosObj (*PDEMethodGetCosObj)(PDEObject object) = nullptr;
  CosObj (*PDEMethodGetCosObjForDoc)(PDEObject object, CosDoc doc) = nullptr;
  ASBool (*PDEMethodDump)(PDEObject object, ASInt32 depth, PDEDumpProc proc,
                          void* clientData) = nullptr;
  void (*PDEMethodSetCosObj)(PDEObject object, CosObj obj) = nullptr;
  void (*PDEMethodSetMatrix)(PDEObject element, const ASFixedMatrix* matrix) = nullptr;
  PDEObject (*PDEMethodCopy)(PDEObject element, ASUns32 flags) = nullptr;
  ASBool (*PDEMethodEnumResources)(PDEObject element, PDEElementEnumResourcesProc proc,
                                   void* clientData) = nullptr;
  void (*PDEMethodGetBBox)(PDEObject element, ASFixedRect* box) = nullptr;
};

// ---- Creation and storage ----
// A zeroed record of `size` bytes (at least the header) with count 1, linked into the object list
// of the document's record (null: the no-document list). Raises 0x40000003 for a document without
// a record.
PDEObject PDENewObject(ASInt16 type, ASSize size, const PDETypeMethodTable* methods, CosDoc doc);
// Binds the table to the code on this thread; a different table for a bound code raises 0x40000003.
void PDERegisterTypeMethods(const PDETypeMethodTable* methods, ASInt16 type);
// Unlinks, poisons and frees the record; every destroy method ends with it. Null is ignored.
void PDEObjectFree(PDEObject object);

// ---- Reference counting ----
void PDEAddRef(void* object);
// Drops one reference; the last calls the type's destroy method. Null is ignored.
void PDERelease(void* object);
// Destroys at once, whatever the count. Null is ignored.
void PDEObjectDestroy(PDEObject object);
ASInt32 PDEObjectGetRefCount(PDEObject object);

// ---- Type inspection ----
// True for a live object of this thread with a code in 0..36.
ASBool PDEObjectIsValid(const void* object);
void PDEObjectCheck(const void* object);
ASInt16 PDEObjectGetType(PDEObject object);
// Borrowed: "?Unknown?" for an invalid object and code 35.
const char* PDEObjectTypeName(PDEObject object);
// Raises 0x40000003 when no table is bound to the object's code.
const PDETypeMethodTable* PDEObjectGetMethods(PDEObject object);
// Each answers the object when it is live and of exactly that code, else raises 0x40100002.
PDEObject PDECheckType(const void* object, ASInt16 type);
PDEObject PDECheckContent(const void* object);
PDEObject PDECheckText(const void* object);
PDEObject PDECheckPath(const void* object);
PDEObject PDECheckImage(const void* object);
PDEObject PDECheckForm(const void* object);
PDEObject PDECheckXObject(const void* object);
PDEObject PDECheckClip(const void* object);
PDEObject PDECheckFont(const void* object);
PDEObject PDECheckColorSpace(const void* object);
PDEObject PDECheckExtGState(const void* object);
PDEObject PDECheckPlace(const void* object);
PDEObject PDECheckContainer(const void* object);
PDEObject PDECheckSysFont(const void* object);
PDEObject PDECheckPattern(const void* object);
PDEObject PDECheckDeviceNColors(const void* object);
PDEObject PDECheckShading(const void* object);
PDEObject PDECheckGroup(const void* object);
PDEObject PDECheckUnknown(const void* object);
PDEObject PDECheckBeginContainer(const void* object);
PDEObject PDECheckXGroup(const void* object);
PDEObject PDECheckSoftMask(const void* object);
PDEObject PDECheckPS(const void* object);
PDEObject PDECheckSysEncoding(const void* object);
PDEObject PDECheckReader(const void* object);
PDEObject PDECheckWriter(const void* object);
PDEObject PDECheckTextItem(const void* object);
PDEObject PDECheckImageFlate(const void* object);
PDEObject PDECheckImageJPX(const void* object);
PDEObject PDECheckPaletteJPX(const void* object);

// ---- Cos objects through the methods ----
// The null object when the type has no such method.
CosObj PDEObjectGetCosObj(PDEObject object);
CosObj PDEObjectGetCosObjForDoc(PDEObject object, CosDoc doc);
// Raises 0x40000003 when the type has no set method.
void PDEObjectSetCosObj(PDEObject object, CosObj obj);

// ---- Client data ----
// A null value removes the first entry with both keys; otherwise appends, so an older entry under
// the same keys keeps answering.
void PDEObjectSetClientData(PDEObject object, ASUns32 key1, ASUns32 key2, void* value);
void* PDEObjectGetClientData(PDEObject object, ASUns32 key1, ASUns32 key2);
void PDEObjectRemoveClientData(PDEObject object, ASUns32 key1, ASUns32 key2);

// ---- Debug dump ----
// Sends the header line, then the type's own dump; answers the latter (0 without one).
ASBool PDEObjectDump(PDEObject object, ASInt32 depth, PDEDumpProc proc, void* clientData);

// ---- Per-thread method tables (layer start and end) ----
void PDETypeMethodsInit();
void PDETypeMethodsTerm();
