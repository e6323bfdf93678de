// The common header of editable objects: making and freeing, reference counts, type checks,
// method dispatch, client data and the dump.
#include <cstdio>

#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace {

// Manages the part that editable objects of one thread have in common. Creation allocates a zeroed
// record, binds its type's method table, enters its address in the thread's live set and links it
// into a document's object list; freeing undoes the last two steps and releases the record. The
// checks ask the live set about an address before they read the object's header, so a pointer that
// is not in the set raises instead of being followed. Dispatch goes from that check to the table
// stored under the type code, so the layer must be started on a thread before objects are made
// there.
constexpr ASErrorCode kPDEErrWrongType = 0x40100002;

// Indexed by type code, so the order here must follow the codes. The null entry holds place 35 and
// so keeps "CosObj" at 36.
const char* const kTypeNames[kPDENumTypes] = {
    "Content",   "Text",           "Path",         "Image",         "Form",       "PS",
    "XObject",   "Clip",           "Font",         "ColorSpace",    "ExtGState",  "Place",
    "Container", "SysFont",        "Pattern",      "DeviceNColors", "Shading",    "Group",
    "Unknown",   "BeginContainer", "EndContainer", "BeginGroup",    "EndGroup",   "XGroup",
    "SoftMask",  "SysEncoding",    "Doc",          "Page",          "Reader",     "Writer",
    "TextItem",  "ImageFlate",     "ImageJPX",     "ColorSpaceJPX", "PaletteJPX", nullptr,
    "CosObj"};

// Compares the address alone and does not touch the memory behind it, so a freed pointer can be
// asked about. An object made on another thread is not in this thread's set and counts as not
// live.
bool IsLive(const void* object) {
  if (!object) return false;
  EditLayerThreadState* state = PDEState();
  return state && state->live && state->live->count(object) != 0;
}

}  // namespace

// The set can throw standard exceptions, such as for lack of memory; these become the layer's own
// error, while an error already in that form passes unchanged. The caller must have a started
// state, since the set is not checked for null here.
void PDELiveAdd(EditLayerThreadState& state, const void* object) {
  try {
    state.live->insert(object);
  } catch (const _ASExceptionInfo&) {
    throw;
  } catch (...) {
    ASRaise(kASErrNoMemory);
  }
}

// PDETerm deletes the set, so an object freed after that finds none and has nothing to take out.
void PDELiveRemove(EditLayerThreadState& state, const void* object) {
  if (state.live) state.live->erase(object);
}

// A second call keeps the array and its bindings. The zeroed slots mean that no table is bound
// yet.
void PDETypeMethodsInit() {
  EditLayerThreadState& state = *PDEStateEnsure();
  if (state.typeMethods) return;
  state.typeMethods = static_cast<const PDETypeMethodTable**>(
      ASCallocOrRaise(kPDENumTypes, sizeof(PDETypeMethodTable*)));
}

// Clearing the pointer makes PDEObjectGetMethods raise instead of reading the freed array, and
// lets a later start allocate a new one.
void PDETypeMethodsTerm() {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  ASFree(state->typeMethods);
  state->typeMethods = nullptr;
}

void PDERegisterTypeMethods(const PDETypeMethodTable* methods, ASInt16 type) {
  EditLayerThreadState& state = PDEStartedState();
  if (type < 0 || type >= kPDENumTypes || !state.typeMethods) ASRaise(kASErrBadParm);
  const PDETypeMethodTable*& slot = state.typeMethods[type];
  // PDENewObject binds the table again for each object it makes, so binding the same table twice
  // has to succeed.
  if (slot && slot != methods) ASRaise(kASErrBadParm);
  slot = methods;
}

PDEObject PDENewObject(ASInt16 type, ASSize size, const PDETypeMethodTable* methods, CosDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  if (size < sizeof(_t_PDEObject)) ASRaise(kASErrBadParm);
  auto* object = static_cast<PDEObject>(ASCallocOrRaise(1, size));
  object->type = type;
  try {
    PDERegisterTypeMethods(methods, type);
    object->refCount = 1;
    // Looked up before the object enters the live set, so a document without a record fails while
    // freeing the memory is still the whole cleanup. Once the address is in the set, a failure has
    // to take it out first, or a freed address would pass as live.
    PDEObjectList* list = PDEObjectListOfCosDoc(doc);
    PDELiveAdd(state, object);
    try {
      PDEObjectListAdd(list, object);
    } catch (...) {
      PDELiveRemove(state, object);
      throw;
    }
  } catch (...) {
    ASFree(object);
    throw;
  }
  return object;
}

void PDEObjectFree(PDEObject object) {
  if (!object) return;
  EditLayerThreadState* state = PDEState();
  // Must come before the memory goes, because the neighbours in the list still point at this
  // object.
  PDEObjectUnlinkFromAnyList(object);
  if (object->clientData) ASPtrArrayDestroy(object->clientData);
  object->type = kPDEFreedType;
  // Not null on purpose of the poison: null would read as an object that merely has no client
  // data.
  object->clientData = reinterpret_cast<ASArray*>(~uintptr_t{0});
  if (state) PDELiveRemove(*state, object);
  ASFree(object);
}

// The live test must stay first, as the type can be read only from memory known to hold an object.
ASBool PDEObjectIsValid(const void* object) {
  if (!IsLive(object)) return 0;
  const ASInt16 type = static_cast<const _t_PDEObject*>(object)->type;
  return type >= 0 && type < kPDENumTypes ? 1 : 0;
}

void PDEObjectCheck(const void* object) {
  if (!PDEObjectIsValid(object)) ASRaise(kPDEErrWrongType);
}

void PDEAddRef(void* object) {
  PDEObjectCheck(object);
  ++static_cast<PDEObject>(object)->refCount;
}

void PDERelease(void* object) {
  if (!object) return;
  auto* pde = static_cast<PDEObject>(object);
  // Fetched before the count drops, so an invalid object or a missing table raises with the count
  // unchanged. With a count of 2 the call leaves 1 and returns; with 1 it reaches 0 and destroys.
  const PDETypeMethodTable* methods = PDEObjectGetMethods(pde);
  if (--pde->refCount != 0) return;
  if (methods->PDEMethodDestroy)
    methods->PDEMethodDestroy(pde);
  else
    PDEObjectFree(pde);
}

// Other holders of a reference are left with a dangling pointer, so this suits an owner that knows
// nobody will use the object again.
void PDEObjectDestroy(PDEObject object) {
  if (!object) return;
  const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
  if (methods->PDEMethodDestroy)
    methods->PDEMethodDestroy(object);
  else
    PDEObjectFree(object);
}

ASInt32 PDEObjectGetRefCount(PDEObject object) {
  PDEObjectCheck(object);
  return object->refCount;
}

ASInt16 PDEObjectGetType(PDEObject object) {
  PDEObjectCheck(object);
  return object->type;
}

// Tests validity instead of calling PDEObjectCheck, so a bad pointer gives a printable name and no
// error.
const char* PDEObjectTypeName(PDEObject object) {
  if (!PDEObjectIsValid(object)) return "?Unknown?";
  const char* name = kTypeNames[object->type];
  return name ? name : "?Unknown?";
}

const PDETypeMethodTable* PDEObjectGetMethods(PDEObject object) {
  PDEObjectCheck(object);
  EditLayerThreadState* state = PDEState();
  const PDETypeMethodTable* methods =
      state && state->typeMethods ? state->typeMethods[object->type] : nullptr;
  if (!methods) ASRaise(kASErrBadParm);
  return methods;
}

// Needs no range test, since equality with the wanted code already settles it. The const is cast
// away for callers that go on to change the object.
PDEObject PDECheckType(const void* object, ASInt16 type) {
  if (!IsLive(object) || static_cast<const _t_PDEObject*>(object)->type != type)
    ASRaise(kPDEErrWrongType);
  return static_cast<PDEObject>(const_cast<void*>(object));
}

#define PDE_TYPE_CHECK(name, code) \
  PDEObject name(const void* object) { return PDECheckType(object, code); }
PDE_TYPE_CHECK(PDECheckContent, kPDEContent)
PDE_TYPE_CHECK(PDECheckText, kPDEText)
PDE_TYPE_CHECK(PDECheckPath, kPDEPath)
PDE_TYPE_CHECK(PDECheckImage, kPDEImage)
PDE_TYPE_CHECK(PDECheckForm, kPDEForm)
PDE_TYPE_CHECK(PDECheckXObject, kPDEXObject)
PDE_TYPE_CHECK(PDECheckClip, kPDEClip)
PDE_TYPE_CHECK(PDECheckFont, kPDEFont)
PDE_TYPE_CHECK(PDECheckColorSpace, kPDEColorSpace)
PDE_TYPE_CHECK(PDECheckExtGState, kPDEExtGState)
PDE_TYPE_CHECK(PDECheckPlace, kPDEPlace)
PDE_TYPE_CHECK(PDECheckContainer, kPDEContainer)
PDE_TYPE_CHECK(PDECheckSysFont, kPDESysFont)
PDE_TYPE_CHECK(PDECheckPattern, kPDEPattern)
PDE_TYPE_CHECK(PDECheckPS, kPDEPS)
PDE_TYPE_CHECK(PDECheckDeviceNColors, kPDEDeviceNColors)
PDE_TYPE_CHECK(PDECheckShading, kPDEShading)
PDE_TYPE_CHECK(PDECheckGroup, kPDEGroup)
PDE_TYPE_CHECK(PDECheckUnknown, kPDEUnknown)
PDE_TYPE_CHECK(PDECheckBeginContainer, kPDEBeginContainer)
PDE_TYPE_CHECK(PDECheckXGroup, kPDEXGroup)
PDE_TYPE_CHECK(PDECheckSoftMask, kPDESoftMask)
PDE_TYPE_CHECK(PDECheckSysEncoding, kPDESysEncoding)
PDE_TYPE_CHECK(PDECheckReader, kPDEReader)
PDE_TYPE_CHECK(PDECheckWriter, kPDEWriter)
PDE_TYPE_CHECK(PDECheckTextItem, kPDETextItem)
PDE_TYPE_CHECK(PDECheckImageFlate, kPDEImageFlate)
PDE_TYPE_CHECK(PDECheckImageJPX, kPDEImageJPX)
PDE_TYPE_CHECK(PDECheckPaletteJPX, kPDEPaletteJPX)
#undef PDE_TYPE_CHECK

CosObj PDEObjectGetCosObj(PDEObject object) {
  const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
  return methods->PDEMethodGetCosObj ? methods->PDEMethodGetCosObj(object) : CosNewNull();
}

CosObj PDEObjectGetCosObjForDoc(PDEObject object, CosDoc doc) {
  const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
  return methods->PDEMethodGetCosObjForDoc ? methods->PDEMethodGetCosObjForDoc(object, doc)
                                           : CosNewNull();
}

void PDEObjectSetCosObj(PDEObject object, CosObj obj) {
  const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
  // Reading without a method can answer the null object, but a store that cannot happen must be
  // reported to the caller.
  if (!methods->PDEMethodSetCosObj) ASRaise(kASErrBadParm);
  methods->PDEMethodSetCosObj(object, obj);
}

namespace {

// Index of the first entry with both keys, or -1.
ASInt32 FindClientData(PDEObject object, ASUns32 key1, ASUns32 key2) {
  ASArray* array = object->clientData;
  if (!array) return -1;
  for (ASUns32 i = 0; i < array->count; ++i) {
    const auto* rec = static_cast<const PDEClientDataRec*>(ASPtrArrayGet(array, i));
    if (rec->key1 == key1 && rec->key2 == key2) return static_cast<ASInt32>(i);
  }
  return -1;
}

}  // namespace

// Storing A and then B under the same keys keeps both entries: a get answers A, storing null
// removes A, and the next get answers B.
void PDEObjectSetClientData(PDEObject object, ASUns32 key1, ASUns32 key2, void* value) {
  PDEObjectCheck(object);
  if (!value) {
    PDEObjectRemoveClientData(object, key1, key2);
    return;
  }
  if (!object->clientData)
    object->clientData = ASPtrArrayNew(sizeof(PDEClientDataRec), 4 * sizeof(PDEClientDataRec));
  const PDEClientDataRec rec{key1, key2, value};
  ASPtrArrayAddNew(object->clientData, &rec);
}

void* PDEObjectGetClientData(PDEObject object, ASUns32 key1, ASUns32 key2) {
  PDEObjectCheck(object);
  const ASInt32 index = FindClientData(object, key1, key2);
  if (index < 0) return nullptr;
  return static_cast<PDEClientDataRec*>(
             ASPtrArrayGet(object->clientData, static_cast<ASUns32>(index)))
      ->value;
}

void PDEObjectRemoveClientData(PDEObject object, ASUns32 key1, ASUns32 key2) {
  PDEObjectCheck(object);
  const ASInt32 index = FindClientData(object, key1, key2);
  if (index >= 0) ASPtrArrayRemoveAt(object->clientData, static_cast<ASUns32>(index));
}

ASBool PDEObjectDump(PDEObject object, ASInt32 depth, PDEDumpProc proc, void* clientData) {
  // Doubles as the validity check, so a bad object raises before a line is built or sent.
  const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
  char line[128];
  std::snprintf(line, sizeof line, "%s (%d) #%d 0x%lx\t", PDEObjectTypeName(object),
                static_cast<int>(object->type), static_cast<int>(object->refCount),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
  if (proc) proc(object, line, clientData);
  return methods->PDEMethodDump ? methods->PDEMethodDump(object, depth, proc, clientData) : 0;
}
