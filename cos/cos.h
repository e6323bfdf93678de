// The object layer's public surface: 8-byte object handles, their accessors and lifetime, the
// document's master tables and the document record's small operations.
#pragma once

#include <string>

#include "cos/cos_errors.h"
#include "support/core/as_atoms.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"

// Object kinds, as held in handles and masters.
using CosType = ASInt32;
enum : ASInt32 {
  CosNull = 0,
  CosInteger = 1,
  CosReal = 2,
  CosBoolean = 3,
  CosName = 4,
  CosString = 5,
  CosDict = 6,
  CosArray = 7,
  CosStream = 8,
  CosInteger64 = 9,  // internal; reported as CosInteger
  kCosKindDictOrStream = 14,
  kCosKindAny = 15,  // in a master: not yet known, or free
};

// An object handle, passed by value; it owns nothing. Direct scalars keep their value in
// `value`; every other handle keeps its master's identifier word there.
struct CosObj {
  ASUns8 kind;
  ASUns8 indirect;
  ASUns16 generation;
  ASUns32 value;
};
static_assert(sizeof(CosObj) == 8);

// Identifier word: index in bits 0-22, indirect bit 23, document slot in bits 24-31.
constexpr ASUns32 kCosIndexMask = 0x7FFFFF;
constexpr ASUns32 kCosIndirectBit = 0x800000;
constexpr ASUns32 kCosMaxIndex = 0x7FFFFF;
constexpr ASUns32 CosMakeIdentifier(ASUns32 index, bool indirect, ASUns32 slot) {
  return (index & kCosIndexMask) | (indirect ? kCosIndirectBit : 0) | ((slot & 0xFF) << 24);
}

struct _t_CosDoc;
using CosDoc = _t_CosDoc*;

inline bool operator==(const CosObj& a, const CosObj& b) {
  return a.kind == b.kind && a.indirect == b.indirect && a.generation == b.generation &&
         a.value == b.value;
}

// ---- Handles -------------------------------------------------------------

CosObj CosNewNull();
// Kind 0 to 8 (64-bit integers answer 1); may load; a handle that no longer resolves answers 0.
CosType CosObjGetType(CosObj obj);
// As above, but 64-bit integers answer 9.
CosType CosObjGetRawType(CosObj obj);
ASBool CosObjIsIndirect(CosObj obj);
ASBool CosObjIsDirectScalar(CosObj obj);
ASUns32 CosObjGetID(CosObj obj);
ASUns16 CosObjGetGeneration(CosObj obj);
CosDoc CosObjGetDoc(CosObj obj);
CosObj CosObjGetContainer(CosObj obj);
ASBool CosObjIsModified(CosObj obj);
ASBool CosIndirectObjIsModified(CosObj obj);
ASBool CosObjSetWriteReport(CosObj obj, ASUns16 flag);
// Writes "/" (slash flag), "N" or "D", then the index; the buffer must hold 1 + 1 + 7 + 1 bytes.
void CosObjMakeName(CosObj obj, char* buffer, ASUns16 slash);
// Attaches a direct value to the body that holds it (the null container detaches); may replace
// `value` by a copy.
void CosObjSetContainer(CosObj& value, CosObj container, ASUns16 mustBeNew);

// ---- Lifetime --------------------------------------------------------------

void CosObjAcquire(CosObj obj);
void CosObjRelease(CosObj obj);
void CosObjDestroy(CosObj obj);
void CosObjDestroyDeep(CosObj obj);
void CosObjPurge(CosObj obj);
void CosObjSpillBody(CosObj obj);

// Holds one acquire count on a handle for its lifetime; must not outlive the document.
class CosRef {
 public:
  explicit CosRef(CosObj obj);
  CosRef(const CosRef& other);
  CosRef& operator=(const CosRef& other);
  virtual ~CosRef();
  CosObj Get() const { return obj_; }

 private:
  CosObj obj_;
};

// ---- Master tables ---------------------------------------------------------

// The handle of indirect object n; null when n is beyond the table or the object is free.
CosObj CosDocGetObjByID(CosDoc doc, ASUns32 number);
CosObj CosDocGetObjByFileNumber(CosDoc doc, ASUns32 fileNumber);
ASUns32 CosDocFileNumberToIndex(CosDoc doc, ASUns32 fileNumber);
ASUns32 CosObjGetFileNumber(CosObj obj);
ASUns16 CosObjGetFileGeneration(CosObj obj);
using CosObjEnumProc = ASBool (*)(CosObj obj, CosObj value, void* clientData);
// Calls proc for objects 1 .. count - 1 whose kind is not null; false when proc stopped it.
ASBool CosDocEnumIndirect(CosDoc doc, CosObjEnumProc proc, void* clientData);
// Raises the thread's cache budget to `bytes` when larger; never lowers it.
void CosRaiseCacheBudget(ASInt32 bytes);
void CosDocAdjustBodyMemory(CosDoc doc, ASInt32 delta);
ASBool CosDocPurgeBodies(CosDoc doc, ASUns32 amount, ASBool hard);

// While a hold stands, purges of its document spill what they take from memory and free no
// direct record, so direct handles read meanwhile stay good however much the holder loads;
// without one, an untouched object read from the file goes back to the file and its direct
// handles read as gone. Holds are counted; one that outlives its document does nothing.
class CosDirectRecordsHold {
 public:
  explicit CosDirectRecordsHold(CosDoc doc);
  ~CosDirectRecordsHold();
  CosDirectRecordsHold(const CosDirectRecordsHold&) = delete;
  CosDirectRecordsHold& operator=(const CosDirectRecordsHold&) = delete;

 private:
  ASUns32 slot_ = 0;
  ASUns32 serial_ = 0;
  bool held_ = false;
};

// ---- Per-thread state -------------------------------------------------------

// Supplies the temporary file system and a new temporary path.
using CosTempFileProc = void (*)(ASFileSys* fileSys, ASPathName* path);
// Maps a stream's external file specification to a file system and path (path null: none).
using CosExternalFileProc = void (*)(CosObj fileSpec, ASFileSys* fileSys, ASPathName* path);
// The client's progress procedure; kept for the thread's lifetime.
using CosProgressProc = void (*)(void* clientData);

void CosInitThread(CosTempFileProc tempFile, CosExternalFileProc externalFile,
                   CosProgressProc progress, ASUns32 budget);
void CosTermThread();
// The support layer's names for the same start and stop.
void CosInit(CosTempFileProc tempFile, CosExternalFileProc externalFile, CosProgressProc cancel,
             ASUns32 threshold);
void CosTerminate();

// ---- Documents --------------------------------------------------------------

CosDoc CosDocNew(ASBool smallBlocks);
// Closes the document record and frees everything it owns.
void CosGlobalsCloseDoc(CosDoc doc);
ASUns32 CosDocGetSerialNumber(CosDoc doc);
// The number of object numbers the document has (free ones included).
ASInt32 CosDocGetObjCount(CosDoc doc);
void* CosDocGetClientData(CosDoc doc);
void CosDocSetClientData(CosDoc doc, void* data);
CosObj CosDocGetRoot(CosDoc doc);
void CosDocSetRoot(CosDoc doc, CosObj root);
ASBool CosObjIsValidCatalog(CosObj obj);
CosObj CosDocGetInfoDict(CosDoc doc);
void CosDocSetInfoDict(CosDoc doc, CosObj obj);
CosObj CosDocGetEncryptDict(CosDoc doc);
void CosDocSetEncryptDict(CosDoc doc, CosObj obj);
ASBool CosDocIsDirty(CosDoc doc);
void CosDocSetDirty(CosDoc doc, ASBool dirty);
ASBool CosDocWasRebuilt(CosDoc doc);
ASBool CosDocHasCryptKey(CosDoc doc);
ASBool CosDocUsesXRefStreams(CosDoc doc);
ASBool CosDocHasXRefStm(CosDoc doc);
ASInt32 CosDocGetVersion(CosDoc doc, ASInt16* major, ASInt16* minor);
ASInt32 CosDocGetMinorVersion(CosDoc doc);
ASInt32 CosDocRequireMinorVersion(CosDoc doc, ASInt32 minor);
void CosDocSetVersion(CosDoc doc, ASInt32 major, ASInt32 minor);
void CosDocPutVersionInCatalog(CosDoc doc);
ASBool CosDocGetCatalogVersion(CosDoc doc, ASInt16* major, ASInt16* minor);
// The catalog-version rule applied to a Version value: a name "major.minor", each at most 0x7FFF.
ASBool CosVersionFromValue(CosObj value, ASInt16* major, ASInt16* minor);
// Borrowed pointers to the stored identifiers; false, writing nothing, when both are empty.
ASBool CosDocGetID(CosDoc doc, const ASUns8** id1, const ASUns8** id2, ASUns32* len1,
                   ASUns32* len2);
void CosDocSetID(CosDoc doc, const ASUns8* id1, const ASUns8* id2, ASUns32 len1, ASUns32 len2);
void CosDocSetIDFromArray(CosDoc doc, CosObj array);
// The trailer ID array's two elements: element 1 becomes identifier 1, element 0 identifier 2
// and the identifier at open.
void CosDocSetIDFromElements(CosDoc doc, const ASUns8* element0, ASUns32 len0,
                             const ASUns8* element1, ASUns32 len1);
ASBool CosDocIDChanged(CosDoc doc);
ASFile CosDocGetFile(CosDoc doc);
void CosDocAttachFile(CosDoc doc, ASFile file);
ASInt32 CosDocStreamOrigin(CosDoc doc, const void* stream);

// ---- Security hooks used by the object layer --------------------------------

// RC4 over a buffer (in == out allowed); the key length must suit the method.
void CosCryptBuffer(const ASUns8* input, ASUns32 inputLength, ASUns8* output, ASUns32* outputLength,
                    const ASUns8* key, ASInt32 keyLength, ASInt32 method);
// Largest key length in bytes of a method or version: 1 gives 5, 2-4 16, 5 32, others -1.
ASInt32 CosCryptVersionMaxKeyLength(ASInt32 version);
ASInt32 CosCryptMaxKeyLength(ASInt32 method);
// Erases the current key; stores the method and, when given, a masked copy of the key.
void CosDocSetCryptKey(CosDoc doc, ASInt32 method, const ASUns8* key, ASInt32 keyLength);
ASBool CosDocCryptFiltersInUse(CosDoc doc, ASBool forSave);
void CosDocClearModifiedMarks(CosDoc doc);
void CosDocDestroyOrphanDirects(CosDoc doc);

// ---- Filter registry (per thread) -------------------------------------------

// Opens one filter over a source or target: document, stream, close-source flag, the filter's
// parameters (null when none), the stored length (0 when unknown); null when it cannot be made.
using CosFilterProc = ASStm (*)(CosDoc doc, ASStm stream, ASUns16 closeSource, CosObj params,
                                ASInt32 length);
struct CosFilterRec {
  ASAtom name;
  CosFilterProc decode;  // may be null
  CosFilterProc encode;  // may be null
};
void CosFilterRegister(const CosFilterRec* rec);
void CosFilterUnregister(ASAtom name);
// Borrowed: valid until the name is unregistered; null when absent.
const CosFilterRec* CosFilterLookup(ASAtom name);

// ---- Scalars, numbers and relations ------------------------------------------

// Direct scalars ignore the document and allocate nothing.
CosObj CosNewInteger(CosDoc doc, ASUns16 indirect, ASInt32 value);
// Kind 1 when the value fits 32 bits, else a record of kind 9 (direct ones too).
CosObj CosNewInteger64(CosDoc doc, ASUns16 indirect, ASInt64 value);
CosObj CosNewFloat(CosDoc doc, ASUns16 indirect, float value);
// Stores the 16.16 value as a real.
CosObj CosNewFixed(CosDoc doc, ASUns16 indirect, ASFixed value);
CosObj CosNewBoolean(CosDoc doc, ASUns16 indirect, ASUns16 value);
CosObj CosNewName(CosDoc doc, ASUns16 indirect, ASAtom name);

ASBool CosBooleanValue(CosObj obj);
ASInt32 CosIntegerValue(CosObj obj);
ASInt64 CosInteger64Value(CosObj obj);
float CosFloatValue(CosObj obj);
ASFixed CosFixedValue(CosObj obj);
ASBool CosNumberFitsInteger(CosObj obj);
ASBool CosNumberFitsFixed(CosObj obj);
ASBool CosObjIsNull(CosObj obj);

// -1, 0 or 1: kinds first, then values or identifier words; may load both objects.
ASInt32 CosObjCmp(CosObj a, CosObj b);
ASBool CosObjEqual(CosObj a, CosObj b);
ASUns32 CosObjHash(CosObj obj);
ASUns32 CosObjHashBucket(CosObj obj, ASUns16 buckets);
ASBool CosObjHashKeyEqual(CosObj a, CosObj b);
// The bitwise order of ordered maps and sets keyed by handles: the first four handle bytes as
// one little-endian word, then the value word. Loads nothing.
struct CosObjLess {
  bool operator()(const CosObj& a, const CosObj& b) const;
};

// ---- Names and strings ------------------------------------------------------

// Name values of 0x40000000 and above (except ASAtomNull) are extended names of the thread's
// store; they mean something only while a document using them is open.
constexpr ASUns32 kCosExtendedNameBase = 0x40000000;

CosObj CosNewNameFromString(CosDoc doc, ASUns16 indirect, const char* text);
// Copies an extended name's store reference into the target document.
CosObj CosNewNameForDoc(CosDoc target, ASUns16 indirect, ASAtom value);
// Creates the atom of an extended name's text.
ASAtom CosNameValue(CosObj name);
// A new NUL-terminated copy of the text, freed by the caller with ASFree; length without NUL.
char* CosCopyNameString(CosObj name, ASInt32* length);
// The name's text without the solidus, as a byte string of its own.
std::string CosNameValueAsString(CosObj name);

CosObj CosNewString(CosDoc doc, ASUns16 indirect, const char* bytes, ASInt32 length);
// Borrowed until the string changes, is destroyed or its body is spilled; NUL follows the bytes.
const char* CosStringValue(CosObj string, ASInt32* length);
ASUns16 CosStringSetHexFlag(CosObj string, ASUns16 flag);
ASBool CosStringGetHexFlag(CosObj string);

// ---- Arrays and dictionaries --------------------------------------------------

CosObj CosNewArray(CosDoc doc, ASUns16 indirect, ASInt32 capacity);
CosObj CosNewDict(CosDoc doc, ASUns16 indirect);

ASInt32 CosArrayLength(CosObj array);
CosObj CosArrayGet(CosObj array, ASInt32 index);
void CosArrayPut(CosObj array, ASInt32 index, CosObj value);
void CosArrayInsert(CosObj array, ASInt32 index, CosObj value);
void CosArrayRemove(CosObj array, CosObj value);
void CosArrayRemoveAt(CosObj array, ASInt32 index);
ASInt32 CosArrayFind(CosObj array, CosObj value);
void CosArraySetLength(CosObj array, ASInt32 length);

// Dictionary operations accept a stream and work on its attribute dictionary.
CosObj CosDictGet(CosObj dict, ASAtom key);
CosObj CosDictGetByNameObj(CosObj dict, CosObj key);
CosObj CosDictGetByString(CosObj dict, const char* key);
ASBool CosDictFind(CosObj dict, ASAtom key, CosObj* value);
ASBool CosDictFindByString(CosObj dict, const char* key, CosObj* value);
ASBool CosDictKnown(CosObj dict, ASAtom key);
ASBool CosDictKnownByNameObj(CosObj dict, CosObj key);
ASBool CosDictKnownByString(CosObj dict, const char* key);
void CosDictPut(CosObj dict, ASAtom key, CosObj value);
void CosDictPutByNameObj(CosObj dict, CosObj key, CosObj value);
void CosDictPutByString(CosObj dict, const char* key, CosObj value);
void CosDictRemove(CosObj dict, ASAtom key);
void CosDictRemoveByNameObj(CosObj dict, CosObj key);
void CosDictRemoveByString(CosObj dict, const char* key);
void CosDictRemoveEntry(CosObj dict, ASAtom key);
ASInt32 CosDictLength(CosObj dict);
// The attribute dictionary of a stream.
CosObj CosStreamDict(CosObj stream);

// Dictionaries: (key name, value); arrays: (element, null); streams: (their dictionary, null).
// Changes made by the proc are not seen by a dictionary walk; an array walk visits what was ahead
// of it before a change.
ASBool CosObjEnum(CosObj obj, CosObjEnumProc proc, void* clientData);

// Key and index marks read by the garbage-collecting save.
void CosDictMarkKey(CosObj dict, const char* key, ASUns16 mark);
ASBool CosDictIsKeyMarked(CosObj dict, const char* key);
void CosArrayMarkIndex(CosObj array, ASInt32 index, ASUns16 mark);
ASBool CosArrayIsIndexMarked(CosObj array, ASInt32 index);
void CosArrayEnumUnmarked(CosObj array, CosObjEnumProc proc, void* clientData);
void CosDictEnumUnmarked(CosObj dict, CosObjEnumProc proc, void* clientData);
using CosDocMarkedValueProc = void (*)(CosObj value, void* clientData);
void CosDocEnumMarkedValues(CosDoc doc, CosDocMarkedValueProc proc, void* clientData);
ASBool CosDocHasMarks(CosDoc doc);
// Destroys the direct composites an object holds; with `self` set, the object too. Acquired
// objects are kept with everything they hold.
void CosObjDestroyTree(CosObj obj, ASBool self);

// ---- Crypt helpers of the function table ----------------------------------------------------

// RC4 over a buffer with the key cut to 5 bytes (in == out allowed).
void CosCryptBufferRC4(const ASUns8* input, ASUns32 length, ASUns8* output, const ASUns8* key,
                       ASInt32 keyLength);
// The highest encryption version the layer knows: 5.
ASInt32 CosCryptMaxVersion();
