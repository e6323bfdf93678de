// AES for the object layer's encryption: whole buffers (strings) and the crypt streams of stream
// data in both directions, with the procedure-table faces the crypt filters hand out.
#pragma once

#include <cstddef>

#include "cos/cos_private.h"
#include "support/streams/as_stm_class.h"

// Buffers: the output is a new block (freed with ASFree, null when empty); the result is its
// length. The V1 pair runs CBC with block padding and a zero IV, nothing stored in front; the
// other pair keeps a random 16-byte IV in front of the data. The key's length (16 or 32) picks
// AES-128 or AES-256. A decryption whose input cannot hold the IV gives the empty result.
ASInt64 CosAESV1Encrypt(const ASUns8* input, size_t length, ASUns8** output,
                        const AS_vector<ASUns8>& key);
ASInt64 CosAESV1Decrypt(const ASUns8* input, size_t length, ASUns8** output,
                        const AS_vector<ASUns8>& key);
ASInt64 CosAESEncrypt(const ASUns8* input, size_t length, ASUns8** output,
                      const AS_vector<ASUns8>& key);
ASInt64 CosAESDecrypt(const ASUns8* input, size_t length, ASUns8** output,
                      const AS_vector<ASUns8>& key);

// Encrypts or decrypts a whole buffer by crypt method: 5 the V1 pair, 6 and 7 the IV pair, any
// other RC4.
AS_vector<ASUns8> CosCryptEncryptBytes(const ASUns8* plain, size_t length,
                                       const AS_vector<ASUns8>& key, ASInt32 method);

// The bytes one fill of an AES decrypting stream reads: the stream's Length when it is below
// 4096, else 4096 (0 for other streams).
ASInt32 CosCryptStmChunk(const ASIOStm& stm);

// A stream encrypting into target: methods 5 to 7 AES (6 and 7 write their IV first), others RC4.
// Releasing it writes the last block and releases the target.
ASIOStm CosOpenEncryptStm(const ASIOStm& target, const ASUns8* key, ASInt32 keyLength,
                          ASInt32 method);

// Procedure-table faces of the crypt streams, for filter chains.
ASStm CosNewDecryptStm(ASStm source, ASInt64 length, const ASUns8* key, ASInt32 keyLength,
                       ASInt32 method);
ASStm CosNewEncryptStm(ASStm target, const ASUns8* key, ASInt32 keyLength, ASInt32 method);

// A string's bytes as the writer puts them out for the object being written (doc->decrypting),
// under the key set of the save in progress (its new key, else the document's); false when they
// go out as they are.
ASBool CosStringEncryptForWrite(CosDoc doc, const ASUns8* plain, ASInt32 length,
                                AS_vector<ASUns8>* out);

// ---- The document's key sets, as the security layer sets them ----
// Sets the current key, then has the catalog read again under it; the dirty flag is kept.
void CosDocSetCryptKeyAndRoot(CosDoc doc, ASInt32 version, const ASUns8* key, ASInt32 length);
// Zeroes and frees the current key.
void CosDocFreeCryptKey(CosDoc doc);
// What a security handler hands the object layer about itself: its name and key material.
struct CosSecurityHandlerInfo {
  ASAtom name;
  ASInt32 length;
  const ASUns8* bytes;
};
// Stores the handler's name, a number and a copy of the material (none when memory runs out);
// a null record stores no name and no material.
void CosDocSetSecurityHandlerInfo(CosDoc doc, const CosSecurityHandlerInfo* info, ASUns32 number);
// Wipes and frees the material.
void CosDocFreeSecurityHandlerInfo(CosDoc doc);
// The default filter names (stream, string) and version of the current or new key set; the getter
// fills the outputs it is given.
void CosDocSetCryptFilterNames(CosDoc doc, ASAtom streamFilter, ASAtom stringFilter,
                               ASInt32 version, ASBool newSet);
void CosDocGetCryptFilterNames(CosDoc doc, ASAtom* streamFilter, ASAtom* stringFilter,
                               ASInt32* version, ASBool newSet);
// After a save: the new key set's filters become the current ones and the new set is emptied.
void CosDocCommitCryptFilters(CosDoc doc);
// True when the document's first identifier differs from the one it was opened with.
ASBool CosDocFirstIDChanged(CosDoc doc);

// Marks every loaded object that is not free, not inside an object stream and of a known kind as
// changed, so that the next save writes it again under the new key.
void CosDocMarkAllObjectsChanged(CosDoc doc);
// Clears the change marks of every object and records the object count as the saved count.
void CosDocClearObjectMarks(CosDoc doc);
// Gives a cross-reference stream Filter /FlateDecode and DecodeParms with predictor 12.
void CosSetXRefStreamFilter(CosObj stream, ASInt32 columns);
// The saver's default crypt settings: method version 2 and no key.
struct CosCryptSettings {
  ASInt32 version;
  ASInt32 reserved;
  ASInt32 keyLength;
  ASInt32 flags;
};
void CosCryptDefaultSettings(CosCryptSettings* out);
