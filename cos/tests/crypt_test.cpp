// Key handling of the document record: the crypt filter cache, masked keys, the key-length rule,
// the buffer cipher and the filter registry.
#include <cstring>

#include "cos/cos_crypt.h"
#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"

namespace {

using CosCryptTest = CosTest;

// Builds an unmasked filter record whose key bytes count up from `first`: Record(2, 0x10, 16)
// holds 0x10 to 0x1F. The init call comes first so that the key and its length are laid over an
// initialised record. `length` is not checked against the size of the key array.
CosCryptFilterInfoRec Record(ASInt32 method, ASUns8 first, ASInt32 length) {
  CosCryptFilterInfoRec rec;
  CosCryptFilterDataInit(&rec, method);
  for (ASInt32 i = 0; i < length; ++i) rec.key[i] = static_cast<ASUns8>(first + i);
  rec.keyLength = length;
  return rec;
}

TEST_F(CosCryptTest, FilterKeysAreStoredMaskedAndReadBackPlain) {
  CosDoc doc = CosDocNew(0);
  const ASAtom name = ASAtomFromString("StdCF");
  const CosCryptFilterInfoRec plain = Record(2, 0x10, 16);
  // A last argument of 0 stores into the current set of filters, which is the one read back here;
  // the next test passes 1 for the pending set.
  CosDocSetCryptFilterData(doc, name, &plain, 0);

  const CosCryptFilterInfoRec& stored = doc->cryptFilters->current.at(name);
  EXPECT_TRUE(stored.masked);
  EXPECT_NE(std::memcmp(stored.key, plain.key, 16), 0);

  CosCryptFilterInfoRec out;
  ASSERT_TRUE(CosDocGetCryptFilterData(doc, name, &out, 0));
  EXPECT_FALSE(out.masked);
  EXPECT_EQ(out.keyLength, 16);
  EXPECT_EQ(out.method, 2);
  EXPECT_EQ(std::memcmp(out.key, plain.key, 16), 0);
  // Reading unmasks only the caller's copy; the entry in the cache must stay masked.
  EXPECT_TRUE(doc->cryptFilters->current.at(name).masked);

  // Absent names answer false with an initialised record.
  out.method = 9;
  EXPECT_FALSE(CosDocGetCryptFilterData(doc, ASAtomFromString("Other"), &out, 0));
  EXPECT_EQ(out.method, 0);
  // A method-0 entry reports key length 0 and extra word 4.
  const CosCryptFilterInfoRec none = Record(0, 1, 8);
  CosDocSetCryptFilterData(doc, ASAtomFromString("None"), &none, 0);
  ASSERT_TRUE(CosDocGetCryptFilterData(doc, ASAtomFromString("None"), &out, 0));
  EXPECT_EQ(out.keyLength, 0);
  EXPECT_EQ(out.extra, 4);
}

TEST_F(CosCryptTest, PendingFiltersAndTheirComparison) {
  CosDoc doc = CosDocNew(0);
  const ASAtom name = ASAtomFromString("StdCF");
  const CosCryptFilterInfoRec rec = Record(2, 0x20, 16);
  EXPECT_FALSE(CosDocCryptFiltersChanged(doc));
  CosDocSetCryptFilterData(doc, name, &rec, 0);
  // A current entry with nothing pending for the same name does not count as a change.
  EXPECT_FALSE(CosDocCryptFilterChanges(doc, name));
  CosDocSetCryptFilterData(doc, name, &rec, 1);
  // Storing a pending filter also sets the method of the document's pending key to 4, although the
  // record itself has method 2.
  EXPECT_EQ(doc->pendingKey.method, 4);
  EXPECT_FALSE(CosDocPendingFilterDiffers(doc, name, &rec));
  EXPECT_FALSE(CosDocCryptFiltersChanged(doc));
  // Same method and length as before, but the key runs from 0x21 instead of 0x20, so only the key
  // bytes can make the comparison differ.
  const CosCryptFilterInfoRec other = Record(2, 0x21, 16);
  EXPECT_TRUE(CosDocPendingFilterDiffers(doc, name, &other));
  // Replaces the pending entry while the current one keeps the key from 0x20, so the two sets now
  // disagree for this name and for the document as a whole.
  CosDocSetCryptFilterData(doc, name, &other, 1);
  EXPECT_TRUE(CosDocCryptFilterChanges(doc, name));
  EXPECT_TRUE(CosDocCryptFiltersChanged(doc));
}

TEST_F(CosCryptTest, DocumentKeysFollowTheLengthRuleAndAreHeldMasked) {
  CosDoc doc = CosDocNew(0);
  EXPECT_FALSE(CosDocHasCryptKey(doc));
  ASUns8 key[40];
  for (int i = 0; i < 40; ++i) key[i] = static_cast<ASUns8>(i + 1);
  // Pairs a method with the number of bytes kept from the 40 offered: method 2 keeps 16, method 5
  // keeps 32, and method 6 falls back to 5 like method 1.
  struct Case {
    ASInt32 method;
    ASInt32 stored;
  } cases[] = {{1, 5}, {2, 16}, {4, 16}, {5, 32}, {6, 5}};
  for (const Case& c : cases) {
    CosDocSetCryptKey(doc, c.method, key, 40);
    EXPECT_EQ(doc->currentKey.length, c.stored) << c.method;
    EXPECT_EQ(doc->currentKey.method, c.method);
    EXPECT_NE(std::memcmp(doc->currentKey.bytes, key, static_cast<size_t>(c.stored)), 0);
    ASUns8 plain[32];
    std::memcpy(plain, doc->currentKey.bytes, static_cast<size_t>(c.stored));
    // Masking is its own inverse: applied to a copy of the stored bytes over the same length, it
    // yields the original key. The copy leaves the document's key masked.
    CosMaskKeyBytes(plain, static_cast<ASUns32>(c.stored));
    EXPECT_EQ(std::memcmp(plain, key, static_cast<size_t>(c.stored)), 0);
  }
  EXPECT_TRUE(CosDocHasCryptKey(doc));
  // Method 0 with a null key removes the key and leaves no byte buffer behind.
  CosDocSetCryptKey(doc, 0, nullptr, 0);
  EXPECT_FALSE(CosDocHasCryptKey(doc));
  EXPECT_EQ(doc->currentKey.bytes, nullptr);

  // Versions outside 1 to 5 answer -1 here, unlike CosDocSetCryptKey above, which still stores 5
  // bytes for method 6.
  for (auto [version, length] :
       {std::pair{1, 5}, {2, 16}, {3, 16}, {4, 16}, {5, 32}, {0, -1}, {6, -1}}) {
    EXPECT_EQ(CosCryptVersionMaxKeyLength(version), length);
    EXPECT_EQ(CosCryptMaxKeyLength(version), length);
  }
}

TEST_F(CosCryptTest, ObjectKeysAreEmptyWithoutAKey) {
  CosDoc doc = CosDocNew(0);
  // Filled beforehand to show that the call empties the vector when there is no key, rather than
  // leaving old bytes in it.
  AS_vector<ASUns8> objectKey{1, 2, 3};
  CosDocGetObjKey(doc, &objectKey);
  EXPECT_TRUE(objectKey.empty());
  EXPECT_FALSE(CosDocCryptFiltersInUse(doc, 0));
  EXPECT_FALSE(CosDocCryptFiltersInUse(doc, 1));
  // A 5-byte key of version 1 gives a 10-byte object key: MD5 of the key, the object number's
  // three low bytes and the generation's two, cut to key length + 5.
  for (int i = 1; i <= 4; ++i) NewInteger(doc, i);
  // The object number goes into the hash, so the expected bytes below depend on this integer being
  // created after the four others.
  CosObj five = NewInteger(doc, 5);
  const ASUns8 key[5] = {1, 2, 3, 4, 5};
  CosDocSetCryptKey(doc, 1, key, 5);
  // CosDocGetObjKey takes no object argument; it finds the object whose key is wanted through this
  // field.
  doc->decrypting = MasterOf(five);
  CosDocGetObjKey(doc, &objectKey);
  const AS_vector<ASUns8> expected{0x63, 0x49, 0xC8, 0xD6, 0xA6, 0xB5, 0x39, 0x3B, 0x48, 0xC5};
  EXPECT_EQ(objectKey, expected);
  // Crypt filters (version 4 and above) have keys of their own.
  CosDocSetCryptKey(doc, 4, key, 5);
  CosDocGetObjKey(doc, &objectKey);
  EXPECT_TRUE(objectKey.empty());
}

TEST_F(CosCryptTest, PreservedDataSuspendsTheKey) {
  CosDoc doc = CosDocNew(0);
  const ASUns8 key[16] = {9};
  CosDocSetCryptKey(doc, 2, key, 16);
  {
    // While this object lives, the document has no key and its current string filter is Identity.
    // Leaving the block brings the key and its method back, so the checks after the block must
    // stay outside it.
    CryptPreservedData preserved(doc, 1);
    EXPECT_FALSE(CosDocHasCryptKey(doc));
    EXPECT_EQ(doc->cryptFilters->currentStrF, ASAtomFromString("Identity"));
  }
  EXPECT_TRUE(CosDocHasCryptKey(doc));
  EXPECT_EQ(doc->currentKey.method, 2);
}

TEST_F(CosCryptTest, SecurityHandlerInfoIsCopiedAndReplaced) {
  CosDoc doc = CosDocNew(0);
  ASUns8 material[6] = {1, 2, 3, 4, 5, 6};
  const CosSecurityHandlerInfo info{ASAtomFromString("Tolvane"), 6, material};
  CosDocSetSecurityHandlerInfo(doc, &info, 1234);
  material[0] = 99;  // the document keeps its own copy
  EXPECT_EQ(doc->securityHandler, ASAtomFromString("Tolvane"));
  EXPECT_EQ(doc->securityHandlerWord, 1234u);
  ASSERT_EQ(doc->securityHandlerDataWord, 6u);
  EXPECT_EQ(static_cast<const ASUns8*>(doc->securityHandlerData)[0], 1);
  // A null record leaves neither name nor material; a second record replaces the first.
  CosDocSetSecurityHandlerInfo(doc, nullptr, 7);
  EXPECT_EQ(doc->securityHandler, ASAtomNull);
  // The word is stored even when the record is null; only the name and the material are cleared.
  EXPECT_EQ(doc->securityHandlerWord, 7u);
  EXPECT_EQ(doc->securityHandlerData, nullptr);
  EXPECT_EQ(doc->securityHandlerDataWord, 0u);
  // Two records in a row, with no null one between them, make the second call replace a material
  // block that is still held.
  CosDocSetSecurityHandlerInfo(doc, &info, 1);
  CosDocSetSecurityHandlerInfo(doc, &info, 2);
  EXPECT_EQ(doc->securityHandlerDataWord, 6u);
  CosDocClose(doc);  // the sanitizer sees a material block that is not freed
}

// A plain TEST without the fixture, so it sets up its own thread environment and the exception
// scope itself.
TEST(CosCryptBuffer, RC4WithKnownAnswerAndKeyLengthChecks) {
  ThreadEnv env(true);
  ASExceptionScope scope;
  // RC4 with the key "Key" over "Plaintext".
  const ASUns8 expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  ASUns8 out[9];
  ASUns32 length = 0;
  CosCryptBuffer(reinterpret_cast<const ASUns8*>("Plaintext"), 9, out, &length,
                 reinterpret_cast<const ASUns8*>("Key"), 3, 2);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::memcmp(out, expected, 9), 0);
  const ASUns8 longKey[17] = {};
  // The longest key is 16 bytes for method 2 and 5 bytes for method 1, so 17 and 6 are each one
  // byte too many. An empty key is refused as well.
  EXPECT_EQ(RaisedBy([&] { CosCryptBuffer(out, 9, out, nullptr, longKey, 17, 2); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { CosCryptBuffer(out, 9, out, nullptr, longKey, 6, 1); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { CosCryptBuffer(out, 9, out, nullptr, longKey, 0, 2); }), 0x40000003u);
}

// Hands the stream back unchanged. The registry test only compares the pointer to this function
// and does not call it.
ASStm Opener(CosDoc, ASStm stream, ASUns16, CosObj, ASInt32) { return stream; }

TEST_F(CosCryptTest, FilterRegistry) {
  const ASAtom name = ASAtomFromString("TestDecode");
  const CosFilterRec rec{name, Opener, nullptr};
  EXPECT_EQ(CosFilterLookup(name), nullptr);
  CosFilterRegister(&rec);
  ASSERT_NE(CosFilterLookup(name), nullptr);
  EXPECT_EQ(CosFilterLookup(name)->decode, Opener);
  EXPECT_EQ(RaisedBy([&] { CosFilterRegister(&rec); }), 0x20010027u);
  EXPECT_EQ(RaisedBy([&] { CosFilterRegister(nullptr); }), 0x20010009u);
  // Atom 0 is no name, so this record is refused with the same code as a null one.
  const CosFilterRec unnamed{0, Opener, nullptr};
  EXPECT_EQ(RaisedBy([&] { CosFilterRegister(&unnamed); }), 0x20010009u);
  // Removing a name that was not registered raises nothing.
  CosFilterUnregister(ASAtomFromString("Unknown"));
  CosFilterUnregister(name);
  EXPECT_EQ(CosFilterLookup(name), nullptr);
  // With the built-in filters gone too, the last removal frees the registry.
  EXPECT_NE(CosThreadStateGet(false)->filters, nullptr);
  CosUnregisterBuiltinFilters();
  EXPECT_EQ(CosThreadStateGet(false)->filters, nullptr);
  // A filter left registered goes with the thread's state.
  CosFilterRegister(&rec);
}

}  // namespace
