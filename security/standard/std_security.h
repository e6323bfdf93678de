// The standard (password) security handler: its security data, the Encrypt dictionary read and
// written, keys and password authorisation, and the handler record with its permission answers.
#pragma once

#include "cos/cos.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"

struct StdSecurityDataRec {
  ASInt32 size;
  ASUns16 newUserPassword;
  ASUns16 hasUserPassword;
  ASUns8 userPassword[256];
  ASUns16 newOwnerPassword;
  ASUns16 hasOwnerPassword;
  ASUns8 ownerPassword[256];
  ASUns32 perms;
  ASInt32 keyLength;
  ASInt32 revision;
  ASUns16 encryptMetadata;
  ASInt32 cryptMethod;
  ASUns16 embeddedFilesOnly;
  ASUns8 userKey[32];
  ASUns8 ownerKey[32];
  ASUns8 maskKey[8];
  ASUns8 docKey[32];
  ASUns8 uValue[143];
  ASUns8 oValue[143];
  ASInt32 oldPerms;
  ASUns8 permsBlock[16];
  ASUns32 pValue;
  ASInt32 version;
  ASUns32 grantedOps[8];
  ASUns16 answersCached;
  ASUns16 useStoredPerms;
};
using StdSecurityData = StdSecurityDataRec*;

// The size word the Encrypt-dictionary reader stores.
constexpr ASInt32 kStdSecurityDataSize = 548;

// Error codes of the standard handler.
constexpr ASErrorCode kStdErrCannotDecrypt = 0x20030030;
constexpr ASErrorCode kStdErrNewerVersion = 0x2003004D;
constexpr ASErrorCode kStdErrKeyTooLong = 0x2003004C;
constexpr ASErrorCode kStdErrUnknownCFM = 0x20030079;
constexpr ASErrorCode kStdErrNeedsAuth = 0x20030027;

// Answer bits of an authorisation.
enum : ASUns32 { kStdAuthUser = 0x1, kStdAuthOwner = 0x2, kStdAuthOwnerR5 = 0x8000 };

// ---- Security data and the Encrypt dictionary ----
// A new zeroed record; free it with StdSecurityDataFree (which zeroes it first).
StdSecurityData StdSecurityDataNew();
void StdSecurityDataFree(StdSecurityData data);
// A new record read from the Encrypt object; a non-dictionary gives defaults for a new encryption.
StdSecurityData StdSecurityDataFromEncryptDict(PDDoc doc, CosObj encrypt);
// Completes data for the next save, taking unchanged passwords from `current` (may be null).
void StdSecurityDataPrepare(PDDoc doc, StdSecurityData data, StdSecurityData current);
// Writes data into the Encrypt dictionary.
void StdFillEncryptDict(PDDoc doc, StdSecurityData data, CosObj encrypt);
// Stores value under key unless the dictionary holds an equal integer or string already.
void StdDictPutIfDifferent(CosObj dict, ASAtom key, CosObj value);

// ---- Keys and passwords ----
// password: NUL-terminated bytes, or null for none. wanted: 1 user, 2 owner, 0 nothing more.
ASUns32 StdAuthorize(StdSecurityData data, const char* password, PDDoc doc, ASInt32 wanted);
void StdComputeFileKey(PDDoc doc, StdSecurityData data);
void StdComputeOValue(StdSecurityData data);
void StdComputeUValue(StdSecurityData data, PDDoc doc);
ASBool StdCheckUserPassword(PDDoc doc, StdSecurityData data);
// The AES-256 values of a new encryption under data->docKey: U, UE, then O, OE, then Perms.
void StdComputeR5Values(StdSecurityData data);

// ---- The handler ----
// The permission table of slot 21: object types 0-9 by operations 0-28.
constexpr ASInt32 kPDPermTableObjects = 10;
constexpr ASInt32 kPDPermTableOperations = 29;
// The thread's standard handler record (size 208, with its extension); free with the pair.
void* PDSecurityHandlerRecNew();
void PDSecurityHandlerRecFree(void* record);
// The standard data a document's requests and writes use: its new data when the new handler is
// "Standard" and has data, else its current data when the current handler is "Standard"; null.
StdSecurityData StdDataInUse(PDDoc doc);
// The answer of the standard handler's rule for (revision, object type, bits, operation).
ASBool StdPermRule(ASInt32 revision, ASInt32 objectType, ASUns32 bits, ASInt32 operation);
// True when the operation applies to the object type in the standard handler's own table.
ASBool StdPermApplies(ASInt32 objectType, ASInt32 operation);
