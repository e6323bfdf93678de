// Object keys of versions 1 to 5 and the decryption of strings read from encrypted documents.
// Expected keys and cipher texts were computed with Python's hashlib MD5 and a plain RC4.
#include <string>

#include "cos/tests/cos_test_env.h"

namespace {

using CosStringDecryptTest = CosValuesTest;

AS_vector<ASUns8> Hex(const char* hex) {
  AS_vector<ASUns8> bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    bytes.push_back(static_cast<ASUns8>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

AS_vector<ASUns8> Bytes(const char* text) {
  return AS_vector<ASUns8>(text, text + std::strlen(text));
}

// Indirect objects 1 to n; the last one is the object being decrypted, with file generation g.
IndirectMaster* Decrypting(CosDoc doc, ASUns32 n, ASUns16 generation) {
  CosObj last{};
  for (ASUns32 i = 1; i <= n; ++i) last = CosNewInteger(doc, 1, static_cast<ASInt32>(i));
  auto* master = static_cast<IndirectMaster*>(ObjMasterFromId(last.value));
  master->fileGeneration = generation;
  doc->decrypting = master;
  return master;
}

TEST_F(CosStringDecryptTest, ObjectKeysByVersion) {
  CosDoc doc = CosDocNew(0);
  AS_vector<ASUns8> key{9};
  const ASUns8 k5[5] = {1, 2, 3, 4, 5};
  CosObjCryptKey(doc, &key, 0, k5, 5, 1);
  EXPECT_TRUE(key.empty());  // no object at hand
  EXPECT_EQ(RaisedBy([&] { CosObjCryptKey(doc, &key, 1, k5, 5, 1); }), 3u);

  Decrypting(doc, 12, 0);
  CosObjCryptKey(doc, &key, 0, k5, 5, 1);
  EXPECT_EQ(key, Hex("1e30c88e24471b281f19"));

  CosDoc other = CosDocNew(0);
  Decrypting(other, 7, 2);
  ASUns8 k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = static_cast<ASUns8>(i);
  const struct {
    ASInt32 version;
    const char* expected;
  } cases[] = {
      {2, "ad09f01268dbb84eb82aea8cca68f9d0"}, {3, "786f716a1a520a3157f2e41b4700962c"},
      {4, "fd139c2a57e555a0c32e245fc2c4b309"}, {5, "000102030405060708090a0b0c0d0e0f"},
      {0, "000102030405060708090a0b0c0d0e0f"},
  };
  for (const auto& c : cases) {
    CosObjCryptKey(other, &key, 0, k16, 16, c.version);
    EXPECT_EQ(key, Hex(c.expected)) << c.version;
  }
  // The encryption dictionary is never encrypted.
  other->encrypt = other->decrypting->GetCosObj();
  CosObjCryptKey(other, &key, 0, k16, 16, 2);
  EXPECT_TRUE(key.empty());
}

TEST_F(CosStringDecryptTest, RC4WithAKeyString) {
  const AS_vector<ASUns8> key = Bytes("Key");
  ASUns8 out[9];
  CosRC4Crypt(reinterpret_cast<const ASUns8*>("Plaintext"), 9, out, key);
  EXPECT_EQ(AS_vector<ASUns8>(out, out + 9), Hex("bbf316e8d940af0ad3"));
  EXPECT_EQ(RaisedBy([&] { CosRC4Crypt(out, 9, out, AS_vector<ASUns8>()); }), 0x40000002u);
}

TEST_F(CosStringDecryptTest, StringsOfTheDocumentKey) {
  CosDoc doc = CosDocNew(0);
  ASUns8 k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = static_cast<ASUns8>(i);
  const AS_vector<ASUns8> cipher = Hex("b173120b0c27");
  // No key: the bytes stay.
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), cipher);
  CosDocSetCryptKey(doc, 2, k16, 16);
  Decrypting(doc, 7, 2);
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), Bytes("Secret"));
  doc->decryptFlags[0] = 1;  // exempt, as for a cross-reference stream
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), cipher);
  doc->decryptFlags[0] = 0;
  {
    CryptPreservedData preserved(doc, 1);
    EXPECT_EQ(CosStringDecryptForRead(cipher, doc), cipher);
  }
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), Bytes("Secret"));
}

ASInt32 Reverse(CosDoc, ASAtom, ASUns8* out, const ASUns8* in, ASInt32 outSize, ASInt32 inLength,
                ASUns16 generation, ASUns32 number) {
  if (generation != 2 || number != 7) return -1;
  if (!out) return inLength;
  for (ASInt32 i = 0; i < inLength && i < outSize; ++i) out[i] = in[inLength - 1 - i];
  return inLength + 100;  // claims more than the buffer holds
}

TEST_F(CosStringDecryptTest, StringsOfCryptFilters) {
  CosDoc doc = CosDocNew(0);
  ASUns8 k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = static_cast<ASUns8>(i);
  CosDocSetCryptKey(doc, 4, k16, 16);
  Decrypting(doc, 7, 2);
  const ASAtom stdCF = ASAtomFromString("StdCF");
  const AS_vector<ASUns8> cipher = Hex("aa731d1506");
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), cipher);  // Identity

  doc->cryptFilters->currentStrF = stdCF;
  ASSERT_TRUE(CosDocCryptFiltersInUse(doc, 0));
  EXPECT_EQ(RaisedBy([&] { CosStringDecryptForRead(cipher, doc); }), 0x40010009u);
  CosCryptFilterInfoRec rc4;
  CosCryptFilterDataInit(&rc4, 2);
  std::memcpy(rc4.key, k16, 16);
  rc4.keyLength = 16;
  rc4.extra = 2;
  CosDocSetCryptFilterData(doc, stdCF, &rc4, 0);
  EXPECT_EQ(CosStringDecryptForRead(cipher, doc), Bytes("Hello"));

  CosCryptFilterInfoRec aes = rc4;
  aes.method = 6;
  aes.extra = 4;
  CosDocSetCryptFilterData(doc, stdCF, &aes, 0);
  // Five bytes cannot hold an AES IV: nothing is decrypted.
  EXPECT_TRUE(CosStringDecryptForRead(cipher, doc).empty());

  // A handler's own filter goes through the document's decrypt procedure.
  CosCryptFilterInfoRec own;
  CosCryptFilterDataInit(&own, -1);
  CosDocSetCryptFilterData(doc, stdCF, &own, 0);
  EXPECT_EQ(RaisedBy([&] { CosStringDecryptForRead(cipher, doc); }), 0x40010028u);
  CosDocSetCryptProcs(doc, Reverse, nullptr);
  EXPECT_EQ(CosStringDecryptForRead(Bytes("abc"), doc), Bytes("cba"));
}

}  // namespace
