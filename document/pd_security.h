// Security of documents: the thread's registry of security handlers, a document's current and new
// handler with their data, authorisation at open, changes of security for a save, crypt filters
// (key sets filled from the Encrypt dictionary, the Crypt stream filter, string hooks) and the
// stream wrappers through which a handler encrypts and decrypts streams itself.
#pragma once

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "support/core/as_containers.h"
#include "support/streams/as_stm_record.h"

// ---- The handler's stream view and its procedures ----
struct PDCryptStmViewRec;
// A handler's stream procedures (any may be null): fill, flushBuf, unget, flush, close, reset,
// finish over the handler's view.
struct PDCryptStmProcsRec {
  ASInt32 (*fill)(PDCryptStmViewRec* view);
  ASInt32 (*flushBuf)(ASInt32 byte, PDCryptStmViewRec* view);
  ASInt32 (*unget)(ASInt32 byte, PDCryptStmViewRec* view);
  ASInt32 (*flush)(PDCryptStmViewRec* view);
  ASInt32 (*close)(PDCryptStmViewRec* view);
  ASInt32 (*reset)(PDCryptStmViewRec* view);
  ASInt32 (*finish)(PDCryptStmViewRec* view);
};

// The handler's view of a crypt-filter stream: buffer fields, flags (0x4 end, 0x8 error, bits 1
// and 2 the direction), the handler's procedure record, the underlying stream and client data.
struct PDCryptStmViewRec {
  ASInt32 count;
  ASUns8* pointer;
  ASUns8* base;
  ASUns32 flags;
  PDCryptStmProcsRec* procs;
  ASStm underlying;
  void* clientData;
};
constexpr ASUns32 kPDCryptStmEnd = 0x4;
constexpr ASUns32 kPDCryptStmError = 0x8;
constexpr ASUns32 kPDCryptStmRead = 0x1;
constexpr ASUns32 kPDCryptStmWrite = 0x2;

// The extension of a security handler record: a size word and six slots.
struct PDSecurityHandlerExtRec {
  ASUns32 size;
  // 1: true when the handler defines the named crypt filter for the document.
  ASBool (*defineCryptFilter)(CosDoc doc, ASAtom filterName);
  // 2: points *key at the filter's key for decrypting (the current one) or encrypting (the one of
  // the next save), borrowed from the handler's data; the key length, or 0.
  ASInt32 (*getCryptFilterKey)(CosDoc doc, ASAtom filterName, ASBool encrypt, const ASUns8** key);
  // 3, 4: fill the view with the handler's stream procedures (a cleared view: the built-in
  // crypt streams are used).
  void (*openDecryptStream)(ASAtom filterName, CosDoc doc, PDCryptStmViewRec* view, void* a,
                            void* b, void* c, ASInt32 hasData);
  void (*openEncryptStream)(ASAtom filterName, CosDoc doc, PDCryptStmViewRec* view, void* a,
                            void* b, void* c, ASInt32 hasData);
  // 5, 6: the handler's own string crypt (the object layer's string hooks call them).
  ASInt32 (*decryptString)(CosDoc doc, ASAtom filterName, ASUns8* out, const ASUns8* in,
                           ASInt32 outSize, ASInt32 inLength, ASUns16 generation, ASUns32 number);
  ASInt32 (*encryptString)(CosDoc doc, ASAtom filterName, ASUns8* out, const ASUns8* in,
                           ASInt32 outSize, ASInt32 inLength, ASUns16 generation, ASUns32 number);
};
#define PD_SEC_EXT_SLOT(ext, member)                                                    \
  ((ext) && PDHandlerCovers((ext)->size, offsetof(PDSecurityHandlerExtRec, member)) && \
   (ext)->member)

// ---- Registry ----
// The thread's registry (ASThreadContext::security).
struct SecurityThreadState {
  ASDLListNode head;
  void* standardRecord;
  ASBool cryptRegistered;
};

// The records of the "Standard" handler, made by its module; the registry start makes one record
// per thread with these when they are installed.
using PDStandardHandlerNewProc = void* (*)();
using PDStandardHandlerFreeProc = void (*)(void* record);
void PDSetStandardSecurityHandlerProcs(PDStandardHandlerNewProc make, PDStandardHandlerFreeProc free);

constexpr ASErrorCode kPDErrHandlerRegistered = 0x40050002;
constexpr ASErrorCode kPDErrNeedsAuth = 0x40030027;
constexpr ASErrorCode kPDErrCannotDecrypt = 0x40030030;
constexpr ASErrorCode kPDErrUnsecured = 0x40030034;
constexpr ASErrorCode kPDErrNoCryptFilter = 0x40030069;
constexpr ASErrorCode kPDErrBadEncrypt = 0x4003006A;
constexpr ASErrorCode kPDErrUnsupportedCFM = 0x40030079;
constexpr ASErrorCode kPDErrDecodeNoFilter = 0x20010028;
constexpr ASErrorCode kPDErrEncodeNoFilter = 0x20010029;
// The smallest handler record the registry takes: the size word and slots 1 to 9.
constexpr ASUns32 kPDSecurityHandlerMinSize = offsetof(PDSecurityHandlerRec, freeSecurityData);

// Makes the registry with "Standard" in it and registers the Crypt stream filter; the head.
void* PDSecurityHandlerRegistryInit();
void PDSecurityHandlerRegistryTerm();
void PDRegisterSecurityHandler(PDSecurityHandlerRec* handler, const char* name,
                               const char* userName);
void PDRegisterSecurityHandlerEx(PDSecurityHandlerRec* handler, const char* name,
                                 const char* userName, ASUns32 flags);
// Borrowed entries, or null.
PDSecurityHandlerEntryRec* PDFindSecurityHandler(ASAtom name);
PDSecurityHandlerEntryRec* PDFindSecurityHandlerByUserName(ASAtom userName);
ASBool PDSecurityHandlerCanEncrypt(ASAtom name);
// True while the entry's record has the procedures it had when it was registered.
ASBool PDSecurityHandlerIntact(const PDSecurityHandlerEntryRec* entry);

// ---- A document's security ----
ASAtom PDDocGetSecurityHandlerName(PDDoc doc);
ASAtom PDDocGetNewSecurityHandlerName(PDDoc doc);
ASUns32 PDDocGetNewSecurityFlags(PDDoc doc);
void PDDocSetNewSecurityHandler(PDDoc doc, ASAtom name, void* authData);
void PDDocSetNewSecurityHandlerNoAuth(PDDoc doc, ASAtom name);
void* PDDocNewSecurityData(PDDoc doc);
void PDDocSetNewSecurityData(PDDoc doc, void* data);
void PDDocGetNewSecurityInfo(PDDoc doc, ASUns32* info);
ASUns32 PDDocGetPermissions(PDDoc doc, ASUns32 requested, void* authData);
void PDDocKeepCurrentSecurity(PDDoc doc);
ASBool PDDocCopySecurity(PDDoc target, PDDoc source);
// The key a save writes under, handed out by the new handler.
struct PDDocSaveKeyRec {
  ASUns8* key;
  ASInt32 length;
  ASInt32 version;
};
void PDDocSecuritySwitchAfterSave(PDDoc doc, PDDocSaveKeyRec* key);
void PDDocFreeSaveKey(PDDoc doc, PDDocSaveKeyRec* key);
void PDDocFreeSecurity(PDDoc doc);
ASBool PDDocAskCryptFilter(PDDoc doc, ASAtom filter, ASInt32 data);
ASBool PDDocIsMetadataInClear(PDDoc doc);
ASBool PDDocIsPermittedByHandler(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data);

// ---- Crypt filters ----
// Fills the current (open) or new (save) key set from the Encrypt dictionary's CF entries; true
// when every filter was set up.
ASBool PDDocSetupCryptFilters(PDDoc doc, CosObj encrypt, ASUns16 openMode, ASUns16 authorised);
void PDDocSetCryptFilterNames(PDDoc doc, ASAtom streamFilter, ASAtom stringFilter);
// The Crypt stream filter's factories.
ASStm PDCryptFilterDecodeFactory(CosDoc doc, ASStm source, ASUns16 closeSource, CosObj params,
                                 ASInt32 length);
ASStm PDCryptFilterEncodeFactory(CosDoc doc, ASStm target, ASUns16 closeSource, CosObj params,
                                 ASInt32 length);
// The object layer's string hooks for handler-defined filters.
ASInt32 PDDocStringDecryptHook(CosDoc doc, ASAtom filter, ASUns8* out, const ASUns8* in,
                               ASInt32 outSize, ASInt32 inLength, ASUns16 generation,
                               ASUns32 number);
ASInt32 PDDocStringEncryptHook(CosDoc doc, ASAtom filter, ASUns8* out, const ASUns8* in,
                               ASInt32 outSize, ASInt32 inLength, ASUns16 generation,
                               ASUns32 number);
// Before a save: the Encrypt dictionary of the new handler (or none) and the key the file is
// written under (key null without a new handler; free it with PDDocFreeSaveKey).
void PDDocPrepareEncryptionForSave(PDDoc doc, ASUns8** key, ASInt32* length, ASInt32* version);
void PDDocApplyEmbeddedFileFilter(PDDoc doc, CosObj encrypt);

// ---- Stream wrappers of a handler's own crypt streams ----
ASStm CryptFilterOpenDecryptStm(const PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom filter,
                                ASStm underlying, void* a, void* b, void* c, ASInt32 hasData);
ASStm CryptFilterOpenEncryptStm(const PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom filter,
                                ASStm underlying, void* a, void* b, void* c, ASInt32 hasData);
