// Per-thread state and the document record: slots, serials, versions, identifiers, spill file.
#include <vector>

#include "cos/tests/cos_test_env.h"

namespace {

using CosDocumentTest = CosTest;

// With all 256 slots taken, one more CosDocNew raises instead of growing the table. Closing the
// document at index 77 frees its slot, and the next document made gets that slot.
TEST_F(CosDocumentTest, TableHolds256DocumentsAndReusesAFreedSlot) {
  std::vector<CosDoc> docs;
  for (int i = 0; i < 256; ++i) docs.push_back(CosDocNew(1));
  EXPECT_EQ(CosGlobalsGet().openCount, 256u);
  EXPECT_EQ(RaisedBy([] { CosDocNew(0); }), 0x4001000Bu);
  // Read before the close, so that nothing is taken from docs[77] afterwards.
  const ASUns32 freed = docs[77]->slot;
  CosGlobalsCloseDoc(docs[77]);
  CosDoc again = CosDocNew(0);
  EXPECT_EQ(again->slot, freed);
  // The slot comes back but the serial does not: the 256 documents had 1 to 256, and the refused
  // call used none up, so this one gets 257.
  EXPECT_EQ(CosDocGetSerialNumber(again), 257u);
  // Documents left open are closed with the thread's state.
}

TEST_F(CosDocumentTest, SerialsCountUpAndAreNeverReused) {
  CosDoc a = CosDocNew(0);
  CosDoc b = CosDocNew(0);
  CosDoc c = CosDocNew(0);
  EXPECT_EQ(CosDocGetSerialNumber(a), 1u);
  EXPECT_EQ(CosDocGetSerialNumber(b), 2u);
  EXPECT_EQ(CosDocGetSerialNumber(c), 3u);
  // Closing the document with serial 1 does not free that number: the next one is 4.
  CosGlobalsCloseDoc(a);
  CosDoc d = CosDocNew(0);
  EXPECT_EQ(CosDocGetSerialNumber(d), 4u);
}

TEST_F(CosDocumentTest, Versions) {
  CosDoc doc = CosDocNew(0);
  ASInt16 major = 0, minor = 0;
  // The return value is the minor version, the same number that goes to the last argument. A new
  // document starts at 1.6.
  EXPECT_EQ(CosDocGetVersion(doc, &major, &minor), 6);
  EXPECT_EQ(major, 1);
  // A requirement can raise the version but not lower it. Asking for 3 returns 3 and leaves the
  // document at 6, while asking for 7 moves it to 7.
  EXPECT_EQ(CosDocRequireMinorVersion(doc, 3), 3);
  EXPECT_EQ(CosDocGetMinorVersion(doc), 6);
  CosDocRequireMinorVersion(doc, 7);
  EXPECT_EQ(CosDocGetMinorVersion(doc), 7);
  EXPECT_EQ(RaisedBy([&] { CosDocRequireMinorVersion(doc, -1); }), 0x40000003u);
  // Unlike a requirement, setting the version can lower it, here from 1.7 to 1.4.
  EXPECT_EQ(RaisedBy([&] { CosDocSetVersion(doc, 1, 4); }), 0u);
  EXPECT_EQ(CosDocGetVersion(doc, &major, &minor), 4);
  EXPECT_EQ(RaisedBy([&] { CosDocSetVersion(doc, 0, 4); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { CosDocSetVersion(doc, 1, -1); }), 0x40000003u);

  // A document with a file takes its version from the file.
  CosDoc opened = CosDocNew(0);
  // Filling in these two fields is enough to make the document count as one with a file, so no
  // real file is opened here.
  opened->fileVersionMajor = 1;
  opened->fileVersionMinor = 5;
  EXPECT_EQ(RaisedBy([&] { CosDocSetVersion(opened, 1, 4); }), 0x20010017u);
}

TEST_F(CosDocumentTest, CatalogVersionValues) {
  CosDoc doc = CosDocNew(0);
  // Builds the name object by hand, with an atom as its value, so the parser is tried without a
  // catalog.
  auto name = [](const char* text) {
    CosObj obj{};
    obj.kind = CosName;
    obj.value = ASAtomFromString(text);
    return obj;
  };
  ASInt16 major = 0, minor = 0;
  EXPECT_TRUE(CosVersionFromValue(name("1.7"), &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 7);
  // 32767 is the largest value an ASInt16 holds. In the list below, 99999 does not fit as a major
  // number, nor as a minor one.
  EXPECT_TRUE(CosVersionFromValue(name("32767.0"), &major, &minor));
  for (const char* bad : {"1.7a", "1", ".7", "99999.0", "1.", "1.99999", "", "a.7"}) {
    // No version text gives -5, so finding it still there shows that a refused value leaves the
    // caller's major untouched.
    major = minor = -5;
    EXPECT_FALSE(CosVersionFromValue(name(bad), &major, &minor)) << bad;
    EXPECT_EQ(major, -5) << bad;
  }
  EXPECT_FALSE(CosVersionFromValue(NewBodyObject(doc, false, 4), &major, &minor));
  EXPECT_FALSE(CosVersionFromValue(CosNewNull(), &major, &minor));
  // No catalog: false.
  EXPECT_FALSE(CosDocGetCatalogVersion(doc, &major, &minor));
}

TEST_F(CosDocumentTest, FileIdentifiers) {
  CosDoc doc = CosDocNew(0);
  // A marker address that is compared but not read through. Without an identifier the call must
  // return false and leave both the pointer and the length as they were.
  const ASUns8* id1 = reinterpret_cast<const ASUns8*>(1);
  ASUns32 len1 = 77;
  EXPECT_FALSE(CosDocGetID(doc, &id1, nullptr, &len1, nullptr));
  EXPECT_EQ(id1, reinterpret_cast<const ASUns8*>(1));
  EXPECT_EQ(len1, 77u);

  const ASUns8 aa = 0xAA, bb = 0xBB;
  // The elements come back in reverse: id1 is the array's second element, 0xBB, and id2 its first,
  // 0xAA. Taking them from the trailer does not count as a change, but CosDocSetID below does.
  CosDocSetIDFromElements(doc, &aa, 1, &bb, 1);  // the trailer's [<AA> <BB>]
  const ASUns8* id2 = nullptr;
  ASUns32 len2 = 0;
  ASSERT_TRUE(CosDocGetID(doc, &id1, &id2, &len1, &len2));
  ASSERT_EQ(len1, 1u);
  ASSERT_EQ(len2, 1u);
  EXPECT_EQ(id1[0], 0xBB);
  EXPECT_EQ(id2[0], 0xAA);
  EXPECT_FALSE(CosDocIDChanged(doc));
  const ASUns8 fresh[2] = {1, 2};
  CosDocSetID(doc, fresh, fresh, 2, 2);
  EXPECT_TRUE(CosDocIDChanged(doc));
}

using CosDocumentValuesTest = CosValuesTest;

TEST_F(CosDocumentValuesTest, CatalogVersionOfARealCatalog) {
  CosDoc doc = CosDocNew(0);
  // The catalog is made indirect because CosDocSetRoot raises for a direct object.
  const CosObj catalog = CosNewDict(doc, 1);
  CosDictPutByString(catalog, "Type", CosNewNameFromString(doc, 0, "Catalog"));
  CosDocSetRoot(doc, catalog);
  ASInt16 major = 0, minor = 0;
  EXPECT_FALSE(CosDocGetCatalogVersion(doc, &major, &minor));  // no Version entry
  // Names made as from a file: texts without atoms are extended names.
  CosDictPutByString(catalog, "Version", CosNewNameFromString(doc, 0, "1.7"));
  ASSERT_TRUE(CosDocGetCatalogVersion(doc, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 7);
  // This name is an indirect object, so the reader has to follow a reference to reach the text.
  CosDictPutByString(catalog, "Version", CosNewNameFromString(doc, 1, "1.4"));
  ASSERT_TRUE(CosDocGetCatalogVersion(doc, &major, &minor));
  EXPECT_EQ(minor, 4);
  for (const char* bad : {"1.7a", "1", ".7", "99999.0"}) {
    CosDictPutByString(catalog, "Version", CosNewNameFromString(doc, 0, bad));
    EXPECT_FALSE(CosDocGetCatalogVersion(doc, &major, &minor)) << bad;
  }
  // The text alone is not enough: the same 1.7 as a string, not a name, is refused.
  CosDictPutByString(catalog, "Version", CosNewString(doc, 0, "1.7", 3));
  EXPECT_FALSE(CosDocGetCatalogVersion(doc, &major, &minor));
  // Writing the document's version puts a name the reader accepts.
  CosDocPutVersionInCatalog(doc);
  ASSERT_TRUE(CosDocGetCatalogVersion(doc, &major, &minor));
  // The 6 is the document's own default minor version, which has replaced the string put there
  // before.
  EXPECT_EQ(minor, 6);
  EXPECT_TRUE(CosObjIsValidCatalog(catalog));
  CosDictPutByString(catalog, "Type", CosNewNameFromString(doc, 0, "Pages"));
  EXPECT_FALSE(CosObjIsValidCatalog(catalog));
}

TEST_F(CosDocumentValuesTest, IdentifiersFromTheTrailerArray) {
  CosDoc doc = CosDocNew(0);
  const CosObj id = CosNewArray(doc, 0, 2);
  CosArrayInsert(id, 0, CosNewString(doc, 0, "\xAA", 1));
  CosArrayInsert(id, 1, CosNewString(doc, 0, "\xBB", 1));
  // The array gives the same reversed order as CosDocSetIDFromElements, and likewise leaves the
  // identifier unchanged.
  CosDocSetIDFromArray(doc, id);
  const ASUns8 *id1 = nullptr, *id2 = nullptr;
  ASUns32 len1 = 0, len2 = 0;
  ASSERT_TRUE(CosDocGetID(doc, &id1, &id2, &len1, &len2));
  ASSERT_EQ(len1, 1u);
  ASSERT_EQ(len2, 1u);
  EXPECT_EQ(id1[0], 0xBB);
  EXPECT_EQ(id2[0], 0xAA);
  EXPECT_FALSE(CosDocIDChanged(doc));
}

TEST_F(CosDocumentTest, RootsDirtyFlagAndClientData) {
  CosDoc doc = CosDocNew(0);
  EXPECT_FALSE(CosDocIsDirty(doc));
  CosDocSetDirty(doc, 1);
  EXPECT_TRUE(CosDocIsDirty(doc));
  // The stamp follows the flag: nonzero once the document is dirty, and zero again when the flag
  // is cleared.
  EXPECT_NE(doc->changeStamp, 0u);
  CosDocSetDirty(doc, 0);
  EXPECT_EQ(doc->changeStamp, 0u);
  int data = 0;
  CosDocSetClientData(doc, &data);
  EXPECT_EQ(CosDocGetClientData(doc), &data);
  CosObj info = NewBodyObject(doc, true, 4, 0, CosDict);
  CosDocSetInfoDict(doc, info);
  EXPECT_EQ(CosDocGetInfoDict(doc), info);
  // A direct object is never a catalog.
  EXPECT_EQ(RaisedBy([&] { CosDocSetRoot(doc, NewBodyObject(doc, false, 4, 0, CosDict)); }),
            0x40000003u);
  EXPECT_EQ(RaisedBy([&] { CosDocAttachFile(doc, nullptr); }), 0x40000003u);
  EXPECT_FALSE(CosDocWasRebuilt(doc));
  EXPECT_EQ(CosDocStreamOrigin(doc, nullptr), 2);
}

TEST_F(CosDocumentTest, StartNeedsATemporaryFileProcedure) {
  // Ends the running state first, so that each refused start below can be seen to leave none
  // behind.
  CosTermThread();
  EXPECT_EQ(RaisedBy([] { CosInitThread(nullptr, nullptr, nullptr, 0x200000); }), 0x40000001u);
  auto progress = [](void*) {};
  // The temporary file procedure is present this time. What is refused is a third argument given
  // while the second is null.
  EXPECT_EQ(RaisedBy([&] { CosInitThread(TestTempFileProc, nullptr, progress, 0x200000); }),
            0x40000001u);
  EXPECT_EQ(RaisedBy([] { CosInit(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0x40000001u);
  EXPECT_EQ(CosGlobalsFind(), nullptr);
  // The budget is at least 512 KiB.
  CosInitThread(TestTempFileProc, nullptr, nullptr, 1000);
  // The 1000 asked for is raised to 0x80000, which is 524288 bytes.
  EXPECT_EQ(CosGlobalsGet().budget, 0x80000u);
  CosTerminate();
  EXPECT_EQ(RaisedBy([] { CosDocNew(0); }), 0x40000001u);
  // Starts the layer again, so the test ends with it running, as it began.
  CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
}

// Nothing here closes the document, ends the object layer or deletes the body, so stopping the
// support layer has to clear up all three.
TEST(CosThreadStop, SupportStopClosesTheObjectLayer) {
  ThreadEnv env(true);
  EXPECT_EQ(RaisedBy([] {
              CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
              CosDoc doc = CosDocNew(0);
              CosDocNewMasterWithBody(doc, 1, new SpillTestBody(doc, 10, 1), CosString);
            }),
            0u);
  env.StopLeavingNothing();
}

}  // namespace

namespace {

class CosAttachedFileTest : public CosTest {
 protected:
  // The file is closed before the base class takes down its own state. It is still null if the
  // test opened none.
  void TearDown() override {
    if (file_) ASFileClose(file_);
    CosTest::TearDown();
  }
  ASFile OpenRamFile() {
    const char* name = "/ram/cos-document";
    EXPECT_EQ(ASFileSysOpenFile64(ASGetRamFileSys(),
                                  reinterpret_cast<ASPathName>(const_cast<char*>(name)),
                                  kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file_),
              0u);
    ASFileWrite(file_, "%PDF-1.4\n", 9);
    return file_;
  }
  ASFile file_ = nullptr;
};

TEST_F(CosAttachedFileTest, StreamsOfTheDocumentAndTheirOrigins) {
  CosDoc doc = CosDocNew(0);
  ASFile file = OpenRamFile();
  CosDocAttachFile(doc, file);
  EXPECT_EQ(CosDocGetFile(doc), file);
  // Attaching alone fixes the version: nothing has been loaded yet, and even the 1.4 of the file's
  // header is refused.
  EXPECT_EQ(RaisedBy([&] { CosDocSetVersion(doc, 1, 4); }), 0x20010017u);

  // Origin 1 is the document's own file, 0 its spill file in either direction, and 2 any other
  // stream.
  EXPECT_EQ(CosDocStreamOrigin(doc, doc->docStream.get()), 1);
  ASIOStm spillOut = CosDocGetSpillOutStream(doc);
  EXPECT_EQ(CosDocStreamOrigin(doc, spillOut.get()), 0);
  EXPECT_EQ(CosDocStreamOrigin(doc, CosDocGetSpillInStream(doc).get()), 0);
  ASIOStm memory = ASIOMemRdStmNew("x", 1);
  EXPECT_EQ(CosDocStreamOrigin(doc, memory.get()), 2);

  // Data of the document's own file is decrypted; data from elsewhere is not.
  EXPECT_FALSE(CosDocSourceIsForeign(doc, 0, 0x00800003, doc->docStream));
  EXPECT_TRUE(CosDocSourceIsForeign(doc, 0, 0x00800003, memory));
  // A second argument of 1 makes the data foreign even though it comes from the document's own
  // stream.
  EXPECT_TRUE(CosDocSourceIsForeign(doc, 1, 0x00800003, doc->docStream));
  CosObj encrypt = NewBodyObject(doc, true, 4, 0, CosDict);
  CosDocSetEncryptDict(doc, encrypt);
  // The encryption dictionary's own data counts as foreign although it lies in the file, since PDF
  // leaves its strings unencrypted.
  EXPECT_TRUE(CosDocSourceIsForeign(doc, 0, encrypt.value, doc->docStream));
  // Once it is the current output, the memory stream that was foreign above counts as the
  // document's own.
  doc->currentOutput = memory;
  EXPECT_FALSE(CosDocSourceIsForeign(doc, 0, 0x00800003, memory));
  // Closed here because TearDown closes the file, which the document must not outlive.
  CosGlobalsCloseDoc(doc);
}

}  // namespace
