// Permissions of a document: the (object type, operation) matrix and its answers, the per-document
// caches, requests, the security handler record that requests call, permission handlers and the
// Perms list, usage rights, and the thread's trust manager.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "cos/cos.h"
#include "document/pd_perm_records.h"
#include "document/pd_trust.h"
#include "support/core/as_containers.h"
#include "support/core/as_errors.h"
#include "support/core/as_functable.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

// ---- Answers, object types and operations ----
constexpr ASInt16 kPermGranted = 0;
constexpr ASInt16 kPermDenied = -1;
constexpr ASInt16 kPermBadObjectType = 1;
constexpr ASInt16 kPermBadOperation = 2;
constexpr ASInt16 kPermNotApplicable = 3;
constexpr ASInt16 kPermDeniedFinal = 4;

enum : ASInt32 {
  kPermObjDocument = 1,
  kPermObjPage = 2,
  kPermObjLink = 3,
  kPermObjBookmark = 4,
  kPermObjThumbnail = 5,
  kPermObjAnnot = 6,
  kPermObjFormField = 7,
  kPermObjSignature = 8,
  kPermObjEmbeddedFile = 9,
};

enum : ASInt32 {
  kPermOpAll = 1,
  kPermOpCreate = 2,
  kPermOpDelete = 3,
  kPermOpModify = 4,
  kPermOpCopy = 5,
  kPermOpOpen = 8,
  kPermOpSecure = 9,
  kPermOpFillIn = 12,
  kPermOpFullSave = 19,
  kPermOpImport = 20,
  kPermOpExport = 21,
  kPermOpAny = 22,
  kPermOpOnline = 26,
};

constexpr ASErrorCode kPDErrOpNotPermitted = 0x40030028;
constexpr ASErrorCode kPDErrPermHandlerUnavailable = 0x4003006C;
constexpr ASErrorCode kPDErrPermHandlerAlreadyAdded = 0x4003006D;
constexpr ASErrorCode kPDErrPermHandlerMax = 0x4003006E;
constexpr ASErrorCode kPDErrPermHandlerRegistered = 0x40050003;

// ---- Security handler record (the slots requests and the Perms code use) ----
struct PDSecurityHandlerExtRec;
using PDSecAuthorizeProc = ASUns32 (*)(PDDoc doc, void* data, ASInt32 wanted);  // 1
using PDSecAuthDataProc = ASBool (*)(PDDoc doc, ASInt32 wanted, void* data);    // 2, 3
using PDSecNewDataProc = void* (*)(PDDoc doc, CosObj encryptDict);              // 4
using PDSecValidateDataProc = void (*)(PDDoc doc, void* data);                  // 5
using PDSecUpdateDataProc = ASBool (*)(PDDoc doc, void* ignored, void** out);   // 6
using PDSecGetDocKeyProc = void (*)(PDDoc doc, ASUns8** key, ASInt32* length);  // 7
using PDSecFillEncryptDictProc = void (*)(PDDoc doc, CosObj encryptDict);       // 8
using PDSecGetSecurityInfoProc = void (*)(PDDoc doc, ASUns32* bits);            // 9
using PDSecFreeDataProc = void (*)(PDDoc doc, void* data);                      // 10
using PDSecFreeDocKeyProc = void (*)(PDDoc doc, void* key);                     // 12
using PDSecGetDocKeyAndMethodProc = void (*)(PDDoc doc, ASUns8** key, ASInt32* length,
                                             ASInt32* version);  // 13
using PDSecRequestPermProc = ASInt16 (*)(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                         void* data);  // 14
using PDSecIsPermittedProc = ASBool (*)(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                        void* data);                                 // 15
using PDSecClaimEncryptDictProc = ASBool (*)(PDDoc doc, CosObj encryptDict);         // 19
using PDSecGetPermTableProc = void (*)(PDDoc doc, ASInt16* table, ASUns32* format);  // 21
using PDSecIsMetadataEncryptedProc = ASBool (*)(PDDoc doc);                          // 22
using PDSecDocCallProc = void* (*)(PDDoc doc, void* pointer);                        // 24
using PDSecDataFromCabProc = void* (*)(PDDoc doc, ASCab cab);                        // 25
// What the handler tells the object layer about itself, for the thread's security state; null
// when it has nothing to tell. The record stays the handler's.
struct CosSecurityHandlerInfo;
using PDSecGetHandlerInfoProc = const CosSecurityHandlerInfo* (*)(void* securityState);  // 17

// A size word and 25 slots; a slot is used only when the size covers it and it is set.
struct PDSecurityHandlerRec {
  ASUns32 size;
  PDSecAuthorizeProc authorize;                      // 1
  void* authDataA;                                   // 2
  PDSecAuthDataProc authDataB;                       // 3
  PDSecNewDataProc newSecurityDataFromEncryptDict;   // 4
  PDSecValidateDataProc validateSecurityData;        // 5
  PDSecUpdateDataProc updateSecurityData;            // 6
  PDSecGetDocKeyProc getDocKey;                      // 7
  PDSecFillEncryptDictProc fillEncryptDict;          // 8
  PDSecGetSecurityInfoProc getSecurityInfo;          // 9
  PDSecFreeDataProc freeSecurityData;                // 10
  void* slot11;                                      // 11
  PDSecFreeDocKeyProc freeDocKey;                    // 12
  PDSecGetDocKeyAndMethodProc getDocKeyAndMethod;    // 13
  PDSecRequestPermProc requestPermission;            // 14
  PDSecIsPermittedProc isPermitted;                  // 15
  void* slot16;                                      // 16
  PDSecGetHandlerInfoProc getHandlerInfo;            // 17
  void* slot18;                                      // 18
  PDSecClaimEncryptDictProc claimEncryptDict;        // 19
  PDSecurityHandlerExtRec* ext;                      // 20
  PDSecGetPermTableProc getPermissionTable;          // 21
  PDSecIsMetadataEncryptedProc isMetadataEncrypted;  // 22
  void* copySecurityData;                            // 23
  PDSecDocCallProc docCall;                          // 24
  PDSecDataFromCabProc securityDataFromCabinet;      // 25
};
// True when a record of that size word holds the member at `offset`.
constexpr bool PDHandlerCovers(ASUns32 size, size_t offset) {
  return size >= offset + sizeof(void*);
}
#define PD_SEC_SLOT(rec, member) \
  ((rec) && PDHandlerCovers((rec)->size, offsetof(PDSecurityHandlerRec, member)) && (rec)->member)

// One registration of a security handler (a node of the thread's registry ring).
struct PDSecurityHandlerEntryRec {
  ASDLListNode link;
  PDSecurityHandlerRec* handler;  // not owned
  ASAtom name;
  ASAtom userName;
  ASUns32 flags;
  ASUns32 integrity;
};

// ---- Matrix, combination, caches ----
// 0 when the pair exists, else 1 (object type), 2 (operation) or 3 (not applicable).
ASInt16 PermMatrix_Lookup(ASInt32 objType, ASInt32 operation);
ASInt16 PermResultCombine(ASInt16 a, ASInt16 b);
// Fills 10 x 29 answers (index object type x 29 + operation) with the built-in 0/1 defaults.
void PermMatrix_DefaultTable(ASInt16* table);
// True when decided; `answer` gets 0/-1 when decided, else the pair's code or -1.
ASBool PermCacheLookup(const PDPermCacheRec* cache, ASInt32 objType, ASInt32 operation,
                       ASInt16* answer);
ASBool PDDocPermCacheLookup(PDDoc doc, ASInt32 objType, ASInt32 operation, ASInt16* answer);
ASBool PDDocPermCacheLookupWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                         ASInt16* answer);
// Records a decision in the main cache; operation 1 stands for every operation of the type.
// Returns 0, or the pair's code when it does not exist (nothing changes then).
ASInt16 PermCacheSet(PDDoc doc, ASInt32 objType, ASInt32 operation, ASBool grant);
ASInt16 PermCacheSetWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation, ASBool grant);
// Both caches; without `all`, (document, open) and (document, change security) stay granted.
void PermCacheReset(PDDoc doc, ASBool all);
// Old-style permission bits (0x1 open ... 0x40 save, 0x8000 owner).
ASInt16 PermBitsRequest(PDDoc doc, ASUns32 bits, ASBool askHandler, void* data);
void PermBitsGrant(PDDoc doc, ASUns32 bits, ASBool grant);
ASUns32 PDDocGetPermBits(PDDoc doc);
// Raise 0x40030028 unless granted.
void PDDocCheckPermOrRaise(PDDoc doc, ASInt32 objType, ASInt32 operation);
void PDDocCheckPermBitsOrRaise(PDDoc doc, ASUns32 bits);
// A request answered by a security handler that gives old-style bits through `authorize`.
ASInt16 PermRequestThroughHandler(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                  PDSecurityHandlerRec* handler, ASBool ask, void* data);

// ---- Document security fields ----
PDSecurityHandlerEntryRec* PDDocGetSecurityHandlerEntry(PDDoc doc);
void PDDocSetSecurityHandlerEntry(PDDoc doc, PDSecurityHandlerEntryRec* entry);
void* PDDocGetSecurityData(PDDoc doc);
void PDDocSetSecurityData(PDDoc doc, void* data);
PDSecurityHandlerEntryRec* PDDocGetNewSecurityHandlerEntry(PDDoc doc);
void PDDocSetNewSecurityHandlerEntry(PDDoc doc, PDSecurityHandlerEntryRec* entry);
void* PDDocGetNewSecurityDataField(PDDoc doc);
void PDDocSetNewSecurityDataField(PDDoc doc, void* data);
ASUns32 PDDocGetPermMask(PDDoc doc);
void PDDocSetPermMask(PDDoc doc, ASUns32 mask);
ASUns32 PDDocGetWithheldPerms(PDDoc doc);
void PDDocSetWithheldPerms(PDDoc doc, ASUns32 bits);
// Borrowed: the first of `*count` entries.
PDPermEntryRec* PDDocGetPermEntries(PDDoc doc, ASInt32* count);
// The record of the document's current security handler, or null.
PDSecurityHandlerRec* PDDocGetSecurityHandlerRec(PDDoc doc);

// ---- Requests ----
ASInt16 PDDocPermRequest(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data);
ASInt16 PDDocPermRequestWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data);
ASBool PDDocUsesPermCache(PDDoc doc);
ASInt16 PDDocHandlerPermRequest(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data);
ASInt16 PDDocPermFallback(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data);
ASBool PDDocAnyChangeAllowed(PDDoc doc);
ASBool PDDocDefaultAuthProc(PDDoc doc);

// ---- Permission handlers ----
using PDPermHandlerRequestProc = ASInt16 (*)(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                             CosObj value, void* clientData);  // 1
// Fills the rights state (290 flags) and may answer a rights cabinet.
using PDPermHandlerRightsProc = ASCab (*)(PDDoc doc, ASUns16 mode, ASUns16* rights,
                                          CosObj value);                           // 2
using PDPermHandlerTableProc = void (*)(ASInt16* table, PDDoc doc, CosObj value);  // 3
using PDPermHandlerAgreeProc = ASBool (*)(PDDoc doc, void* reserved);              // 4
using PDPermHandlerCallProc = ASInt16 (*)(PDDoc doc, ASInt32 a, ASInt32 b, ASInt32 c, ASInt32 d,
                                          ASInt32 e, va_list more);   // 5
using PDPermHandlerRemoveProc = void (*)(PDDoc doc, void* reserved);  // 6
using PDPermHandlerFromCabProc = CosObj (*)(PDDoc doc, ASCab cab);    // 7

struct PDPermHandlerRec {
  ASUns32 size;
  PDPermHandlerRequestProc request;
  PDPermHandlerRightsProc rights;
  PDPermHandlerTableProc table;
  PDPermHandlerAgreeProc agree;
  PDPermHandlerCallProc call;
  PDPermHandlerRemoveProc remove;
  PDPermHandlerFromCabProc fromCab;
};
// The smallest accepted size word: the record up to its fourth slot.
constexpr ASUns32 kPDPermHandlerMinSize = offsetof(PDPermHandlerRec, agree) + sizeof(void*);
#define PD_PERM_SLOT(rec, member) \
  ((rec) && PDHandlerCovers((rec)->size, offsetof(PDPermHandlerRec, member)) && (rec)->member)

// The thread's registry (core start and stop; the "UP" handler is registered at creation).
void* PDSecurityRegistryNewA();
void PDSecurityRegistryFreeA();
void PDRegisterPermHandler(const PDPermHandlerRec* handler, const char* name, void* clientData);
// Borrowed, or null.
const PDPermHandlerRec* PDFindPermHandler(ASAtom name);
void* PDFindPermHandlerClientData(ASAtom name);

void PDDocAddPermEntry(PDDoc doc, ASAtom name, CosObj value);
void PDDocAddPermEntryAndWrite(PDDoc doc, ASAtom name, CosObj value);
ASBool PDDocRemovePermEntry(PDDoc doc, ASAtom name);
ASBool PDDocRemovePermEntryAndWrite(PDDoc doc, ASAtom name);
CosObj PDDocGetPermEntryValue(PDDoc doc, ASAtom name);
void PDDocWritePerms(PDDoc doc);
void PDDocReadPerms(PDDoc doc);
ASInt16 PDDocAskPermHandlers(PDDoc doc, ASInt32 objType, ASInt32 operation);
ASInt16 PDDocAskPermHandlersNoUR(PDDoc doc, ASInt32 objType, ASInt32 operation);
ASBool PDDocPermHandlersAgree(PDDoc doc);
// Marks the entry done; returns null once every entry is (after broadcasting the security change),
// else the first entry not done (borrowed).
PDPermEntryRec* PDDocPermEntryDone(PDDoc doc, ASAtom name);
void PDDocRestoreSecurityFromCab(PDDoc doc, ASCab cab);
void* PDDocSecurityHandlerCall(PDDoc doc, void* pointer);
// Makes the security data of handler `name` from a cabinet and installs it (current or new).
void PDDocSetSecurityFromCabinet(PDDoc doc, ASAtom name, ASCab cab, ASUns16 current);

// ---- Usage rights and DocMDP ----
// When zero, a "UR3" entry replaces "UR" and "UR" is not added beside "UR3".
ASUns16 PDDocGetRightsCoexistFlag(PDDoc doc);
void PDDocSetRightsCoexistFlag(PDDoc doc, ASUns16 value);
constexpr ASInt32 kPDRightsStateCount = 290;  // object type 0..9 x operation 0..28
ASBool PDDocHasUsageRights(PDDoc doc);
ASUns32 PDDocGetUsageRightsVersion(PDDoc doc);
CosObj PDDocGetUsageRightsParams(PDDoc doc);
ASBool PDDocIsUR3Signed(PDDoc doc);
ASCab PDDocGetUsageRights(PDDoc doc, ASUns16 mode, ASUns16* rights);
ASCab PDUsageRightsApply(PDDoc doc, ASCab cab, ASUns16* rights);
ASBool PDDocRemoveUsageRights(PDDoc doc);
ASInt16 PDUsageRightsHandlerCall(PDDoc doc, ASInt32 a, ASInt32 b, ASInt32 c, ASInt32 d, ASInt32 e,
                                 ...);
ASBool PDDocHasDocMDP(PDDoc doc);
ASCab PDCosDictToCabinet(CosObj dict);

// ---- Trust manager ----
void* PDSecurityRegistryNewB();
void PDSecurityThreadTerminate();
// ---- Function-table entries ----
ASFuncTableProc PDPermPDModelEntry(ASUns32 selector);
ASFuncTableProc PDPermCoreToolEntry(ASUns32 selector);
struct PDPermTableTriple {
  ASFuncTableProc proc;
  ASUns32 flags;
  ASUns32 index;
};
// The entries without a fixed selector, in the order the table builders place them.
const PDPermTableTriple* PDPermTableTriples(ASInt32* count);
