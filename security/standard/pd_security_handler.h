// The security handler record: a size word and procedure slots that the document layer calls to
// authorise, build and write security data, hand out keys and answer permission requests. A slot
// is used only when the size word exceeds its offset and the slot is not empty.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "support/core/as_types.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;

struct PDSecurityHandlerExtRec {
  ASUns32 size;
  ASBool (*defineCryptFilter)(CosDoc doc, ASAtom filterName);
  // Points *key at the filter's key (borrowed from the handler's data); the key length, or 0.
  ASInt32 (*getCryptFilterKey)(CosDoc doc, ASAtom filterName, const ASUns8** key);
  void (*openDecryptStream)(CosDoc doc, void* reserved, void* cryptStreamRecord);
  void (*openEncryptStream)(CosDoc doc, void* reserved, void* cryptStreamRecord);
  void* cryptFilterDecode;
  void* cryptFilterEncode;
};

struct PDSecurityHandlerRec {
  ASUns32 size;
  // 1: the answer bits for a password (null: none); wanted 1 user, 2 owner, 0 nothing more.
  ASUns32 (*authorize)(PDDoc doc, void* password, ASInt32 wanted);
  ASBool (*newAuthData)(PDDoc doc, ASInt32 which, void* data);
  ASBool (*getAuthData)(PDDoc doc, ASInt32 which, void* data);
  // 4: new security data from an Encrypt object (a non-dictionary gives defaults).
  void* (*newSecurityDataFromEncryptDict)(PDDoc doc, CosObj encryptDict);
  void (*validateSecurityData)(PDDoc doc, void* data);
  ASBool (*updateSecurityData)(PDDoc doc, void* reserved, void** data);
  // 7: a new allocation (ASFree) holding the key.
  void (*getDocKey)(PDDoc doc, ASUns8** key, ASInt32* length);
  void (*fillEncryptDict)(PDDoc doc, CosObj encryptDict);
  void (*getSecurityInfo)(PDDoc doc, ASUns32* bits);
  void (*freeSecurityData)(PDDoc doc, void* data);
  void* reserved11;
  void (*freeDocKey)(PDDoc doc, ASUns8* key);
  // 13: as getDocKey, with the encryption version in *method when it is given.
  void (*getDocKeyAndMethod)(PDDoc doc, ASUns8** key, ASInt32* length, ASInt32* method);
  // 14: 0 granted, -1 refused, 1 bad object type, 2 bad operation, 3 not applicable, 4 (crypt
  // filters not authorised).
  ASInt16 (*requestPermission)(PDDoc doc, ASInt32 objectType, ASInt32 operation, void* data);
  ASBool (*isPermitted)(PDDoc doc, ASInt32 objectType, ASInt32 operation, void* data);
  void* reserved16;
  void* (*getHandlerInfo)(PDDoc doc, void* securityContext);
  void* reserved18;
  ASBool (*claimEncryptDict)(PDDoc doc, CosObj encryptDict);
  PDSecurityHandlerExtRec* ext;
  // 21: table[object type 0-9][operation 0-28] of 0/1 answers; *format gets the table's format.
  void (*getPermissionTable)(PDDoc doc, ASInt16* table, ASInt32* format);
  ASBool (*isMetadataEncrypted)(PDDoc doc);
  // 23: *out receives a new copy of the source's security data (the caller owns it).
  ASBool (*copySecurityData)(PDDoc target, CosObj targetEncrypt, PDDoc source,
                             CosObj sourceEncrypt, void** out);
  void* (*permHandlerProc)(PDDoc doc, void* pointer);
  void* (*securityDataFromCabinet)(PDDoc doc, void* cabinet);
};

// Slot n (1-based) lies at offsetof of its member; a record covers it when size exceeds that.
#define PD_SECURITY_SLOT_COVERED(rec, member) \
  ((rec) && (rec)->size > offsetof(PDSecurityHandlerRec, member) && (rec)->member)

constexpr ASInt32 kPDPermTableObjects = 10;
constexpr ASInt32 kPDPermTableOperations = 29;
