// Document records, the scratch document, detaching, the document-life hooks and the cache
// between Cos objects and editable objects.
#include <gtest/gtest.h>

#include <utility>

#include "cos/cos_document.h"
#include "editing/tests/editing_env.h"

namespace {

using editing_test::EditingTest;
using editing_test::gDestroyed;

PDEObject Wrap(CosObj obj) {
  PDEObject wrapper = nullptr;
  EXPECT_EQ(RaisedBy([&] { wrapper = PDECosObjCreate(obj); }), 0u);
  return wrapper;
}

TEST_F(EditingTest, DocumentsOfTheModelHaveRecordsHoldingTheirObjects) {
  EXPECT_EQ(PDEGetScratchDoc(), nullptr);
  PDDoc doc = NewDoc();
  ASSERT_NE(PDEDocRecordOfPDDoc(doc), nullptr);
  EXPECT_EQ(PDEDocRecordOfPDDoc(doc)->doc, CosOf(doc));
  // The first object of the thread makes the scratch document, which has a record too.
  PDEObject text = Make(kPDEText, CosOf(doc));
  ASSERT_NE(PDEGetScratchDoc(), nullptr);
  EXPECT_NE(PDEDocRecordOfPDDoc(PDEGetScratchDoc()), nullptr);
  EXPECT_TRUE(Listed(text, CosOf(doc)));
  EXPECT_FALSE(Listed(text, nullptr));
  // A Cos document the document model did not make has no record.
  CosDoc bare = nullptr;
  ASSERT_EQ(RaisedBy([&] { bare = CosDocCreate(0); }), 0u);
  EXPECT_EQ(RaisedBy([&] {
              PDENewObject(kPDEText, sizeof(_t_PDEObject), &editing_test::kTestMethods, bare);
            }),
            kASErrBadParm);
  RaisedBy([&] { CosDocClose(bare); });
  PDERelease(text);
  EXPECT_FALSE(Listed(text, CosOf(doc)));
}

TEST_F(EditingTest, ClosingADocumentClosesAnEmptyScratchDocument) {
  PDDoc doc = NewDoc();
  PDDoc other = NewDoc();
  PDEObject kept = Make(kPDEText, CosOf(other));
  PDEObject inScratch = Make(kPDEPath, PDEGetScratchCosDoc());
  ASSERT_NE(PDEGetScratchDoc(), nullptr);
  // While the scratch document holds an object it stays.
  Close(doc);
  EXPECT_NE(PDEGetScratchDoc(), nullptr);
  PDERelease(inScratch);
  // Objects of other documents do not keep it.
  Close(other);
  EXPECT_EQ(PDEGetScratchDoc(), nullptr);
  // The closed document's object is still tracked, on the no-document list.
  EXPECT_TRUE(Listed(kept, nullptr));
  PDERelease(kept);
}

// Objects that outlive their document's record leave its list for the no-document list, so
// releasing them in any order never follows a link into a freed neighbour.
TEST_F(EditingTest, ObjectsOutlivingTheirDocumentReleaseInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    PDDoc doc = NewDoc();
    PDEObject first = Wrap(CosNewDict(CosOf(doc), 1));
    PDEObject second = Wrap(CosNewDict(CosOf(doc), 1));
    PDEObject third = Make(kPDEText, CosOf(doc));
    Close(doc);
    EXPECT_TRUE(Listed(first, nullptr));
    EXPECT_TRUE(Listed(second, nullptr));
    PDERelease(order ? second : first);
    PDERelease(third);
    PDERelease(order ? first : second);
    for (PDEObject o : {first, second, third}) EXPECT_FALSE(PDEObjectIsValid(o));
    // The scratch document held nothing, so it closed with the document.
    EXPECT_EQ(PDEGetScratchDoc(), nullptr);
    EXPECT_EQ(PDEDocRegistryCount(), 1);
  }
}

TEST_F(EditingTest, DetachingMovesWrappersOverACopyAndOthersUnchanged) {
  PDDoc doc = NewDoc();
  const CosObj dict = CosNewDict(CosOf(doc), 1);
  CosDictPut(dict, ASAtomFromString("K"), CosNewInteger(CosOf(doc), 0, 7));
  PDEObject wrapper = Wrap(dict);
  PDEObject text = Make(kPDEText, CosOf(doc));
  ASSERT_EQ(RaisedBy([&] { PDEDocDetachObjects(doc); }), 0u);
  const CosDoc scratch = PDEGetScratchCosDoc();
  EXPECT_TRUE(Listed(wrapper, scratch));
  EXPECT_TRUE(Listed(text, nullptr));
  const CosObj moved = PDEObjectGetCosObj(wrapper);
  EXPECT_EQ(CosObjGetDoc(moved), scratch);
  EXPECT_TRUE(CosObjIsIndirect(moved));
  EXPECT_EQ(CosIntegerValue(CosDictGet(moved, ASAtomFromString("K"))), 7);
  // The scratch document's cache knows the wrapper by its copy; the old document's is renewed.
  PDEObject found = nullptr;
  EXPECT_TRUE(PDEObjectCacheLookup(moved, &found));
  EXPECT_EQ(found, wrapper);
  EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
  // The document closes without taking them along.
  Close(doc);
  EXPECT_TRUE(PDEObjectIsValid(wrapper));
  PDERelease(wrapper);
  PDERelease(text);
}

TEST_F(EditingTest, CacheNeverHoldsDirectScalars) {
  PDDoc doc = NewDoc();
  PDEObject text = Make(kPDEText, CosOf(doc));
  PDEObject found = nullptr;
  for (CosObj scalar : {CosNewInteger(CosOf(doc), 0, 5),
                        CosNewName(CosOf(doc), 0, ASAtomFromString("N")), CosNewNull()}) {
    EXPECT_EQ(PDEObjectCache(scalar, text), text);
    EXPECT_FALSE(PDEObjectCacheLookup(scalar, &found));
    EXPECT_EQ(RaisedBy([&] { PDECosObjCreate(scalar); }), kASErrBadParm);
  }
  // An indirect integer has a document, so a wrapper can stand for it.
  const CosObj indirect = CosNewInteger(CosOf(doc), 1, 5);
  PDEObject wrapper = Wrap(indirect);
  EXPECT_TRUE(PDEObjectCacheLookup(indirect, &found));
  PDERelease(wrapper);
  PDERelease(text);
}

TEST_F(EditingTest, OneDictionaryGivesOneWrapper) {
  PDDoc doc = NewDoc();
  const CosObj dict = CosNewDict(CosOf(doc), 1);
  PDEObject a = Wrap(dict);
  PDEObject b = Wrap(dict);
  EXPECT_EQ(a, b);
  EXPECT_EQ(PDEObjectGetRefCount(a), 2);
  // A second object cached for the same dictionary leaves the first in place.
  PDEObject text = Make(kPDEText, CosOf(doc));
  EXPECT_EQ(PDEObjectCache(dict, text), a);
  PDEObject found = nullptr;
  ASSERT_TRUE(PDEObjectCacheLookup(dict, &found));
  EXPECT_EQ(found, a);
  // A direct dictionary is cached like an indirect one; a distinct one gets its own wrapper.
  const CosObj direct = CosNewDict(CosOf(doc), 0);
  PDEObject c = Wrap(direct);
  EXPECT_NE(c, a);
  EXPECT_EQ(Wrap(direct), c);
  PDERelease(c);
  PDERelease(c);
  PDERelease(a);
  PDERelease(b);
  EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
  PDERelease(text);
}

// A purge frees the direct records of what it returns to the file and the next direct object
// takes the record again: the cache keeps the objects of one record apart, live or stale.
TEST_F(EditingTest, ObjectsOfAReusedRecordStayApartInTheCache) {
  PDDoc doc = NewDoc();
  const CosObj first = CosNewDict(CosOf(doc), 0);
  PDEObject a = Wrap(first);
  ASSERT_EQ(RaisedBy([&] { CosObjDestroy(first); }), 0u);
  const CosObj second = CosNewDict(CosOf(doc), 0);
  ASSERT_EQ(second.value, first.value);  // the same record, a later generation
  ASSERT_NE(second.generation, first.generation);
  PDEObject b = Wrap(second);
  EXPECT_NE(b, a);
  ASSERT_EQ(RaisedBy([&] { CosObjDestroy(second); }), 0u);
  const CosObj third = CosNewDict(CosOf(doc), 0);
  ASSERT_EQ(third.value, first.value);
  PDEObject c = Wrap(third);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // Each handle finds its own object, so each release takes its own entry.
  for (const auto& [handle, object] : {std::pair{first, a}, {second, b}, {third, c}}) {
    PDEObject found = nullptr;
    ASSERT_TRUE(PDEObjectCacheLookup(handle, &found));
    EXPECT_EQ(found, object);
  }
  PDERelease(b);
  PDEObject found = nullptr;
  EXPECT_FALSE(PDEObjectCacheLookup(second, &found));
  ASSERT_TRUE(PDEObjectCacheLookup(first, &found));
  EXPECT_EQ(found, a);
  PDERelease(a);
  EXPECT_FALSE(PDEObjectCacheLookup(first, &found));
  ASSERT_TRUE(PDEObjectCacheLookup(third, &found));
  EXPECT_EQ(found, c);
  PDERelease(c);
}

TEST_F(EditingTest, CopiesForAnotherDocumentAreMadeOnceAndForgottenWithTheWrapper) {
  PDDoc source = NewDoc();
  PDDoc target = NewDoc();
  const CosObj inner = CosNewArray(CosOf(source), 1, 1);
  CosArrayPut(inner, 0, CosNewInteger(CosOf(source), 0, 42));
  const CosObj dict = CosNewDict(CosOf(source), 1);
  CosDictPut(dict, ASAtomFromString("A"), inner);
  PDEObject wrapper = Wrap(dict);
  CosObj copy, again;
  ASSERT_EQ(RaisedBy([&] {
              copy = PDEObjectGetCosObjForDoc(wrapper, CosOf(target));
              again = PDECosBackedGetCosObjForDoc(wrapper, CosOf(target));
            }),
            0u);
  EXPECT_TRUE(copy == again);
  EXPECT_EQ(CosObjGetDoc(copy), CosOf(target));
  // Deep: the referenced array came along.
  const CosObj copiedInner = CosDictGet(copy, ASAtomFromString("A"));
  EXPECT_EQ(CosObjGetDoc(copiedInner), CosOf(target));
  EXPECT_EQ(CosIntegerValue(CosArrayGet(copiedInner, 0)), 42);
  PDEObject found = nullptr;
  ASSERT_TRUE(PDEObjectCacheLookup(copy, &found));
  EXPECT_EQ(found, wrapper);
  // Its own document answers its own object.
  EXPECT_TRUE(PDEObjectGetCosObjForDoc(wrapper, CosOf(source)) == dict);
  PDERelease(wrapper);
  EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
  EXPECT_FALSE(PDEObjectCacheLookup(copy, &found));
  CosObj stale;
  EXPECT_FALSE(PDEObjectCacheGetCosObj(CosOf(target), wrapper, &stale));
}

TEST_F(EditingTest, SettingTheCosObjectRekeysTheCache) {
  PDDoc doc = NewDoc();
  const CosObj a = CosNewDict(CosOf(doc), 1);
  const CosObj b = CosNewDict(CosOf(doc), 1);
  PDEObject wrapper = Wrap(a);
  PDEObjectSetCosObj(wrapper, b);
  PDEObject found = nullptr;
  EXPECT_FALSE(PDEObjectCacheLookup(a, &found));
  ASSERT_TRUE(PDEObjectCacheLookup(b, &found));
  EXPECT_EQ(found, wrapper);
  EXPECT_EQ(Wrap(b), wrapper);
  PDERelease(wrapper);
  PDERelease(wrapper);
}

TEST_F(EditingTest, XObjectReferences) {
  PDDoc source = NewDoc();
  PDDoc target = NewDoc();
  const CosObj resources = CosNewDict(CosOf(source), 1);
  const CosObj stream = CosNewDict(CosOf(source), 1);  // stands for the stream's dictionary
  CosDictPut(stream, ASAtomFromString("Resources"), resources);
  CosDictPut(stream, ASAtomFromString("BBox"), CosNewInteger(CosOf(source), 0, 3));
  EXPECT_EQ(RaisedBy([] { PDEXObjectCreate(nullptr); }), kASErrBadParm);
  PDEObject x = nullptr, y = nullptr, shared = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              x = PDEXObjectCreate(&stream);
              y = PDEXObjectCreate(&stream);
            }),
            0u);
  EXPECT_EQ(x, y);
  EXPECT_EQ(PDEObjectGetRefCount(x), 2);
  EXPECT_TRUE(PDEXObjectGetCosObj(x) == stream);
  PDEObject text = Make(kPDEText);
  EXPECT_EQ(RaisedBy([&] { PDEXObjectGetCosObj(text); }), editing_test::kWrongType);
  PDERelease(text);
  // Copied for another document without what the object names by reference.
  const CosObj copy = PDEObjectGetCosObjForDoc(x, CosOf(target));
  EXPECT_EQ(CosObjGetDoc(copy), CosOf(target));
  EXPECT_EQ(CosIntegerValue(CosDictGet(copy, ASAtomFromString("BBox"))), 3);
  EXPECT_TRUE(CosObjIsNull(CosDictGet(copy, ASAtomFromString("Resources"))));
  EXPECT_TRUE(PDEObjectGetCosObjForDoc(x, CosOf(target)) == copy);
  // A shared reference serves its own stream everywhere.
  const CosObj other = CosNewDict(CosOf(source), 1);
  ASSERT_EQ(RaisedBy([&] { shared = PDEXObjectCreateShared(other, 1); }), 0u);
  EXPECT_TRUE(PDEObjectGetCosObjForDoc(shared, CosOf(target)) == other);
  PDERelease(shared);
  PDERelease(x);
  PDERelease(y);
}

TEST_F(EditingTest, ASaveThatAsksForIt_RenewsTheCache) {
  PDDoc doc = NewDoc();
  const CosObj dict = CosNewDict(CosOf(doc), 1);
  PDEObject wrapper = Wrap(dict);
  PDEObject found = nullptr;
  // A full save keeps the cache.
  PDDocSaveParamsRec full = Params(kPDSaveFull, Path("full.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &full); }), 0u);
  EXPECT_TRUE(PDEObjectCacheLookup(dict, &found));
  // Flag 4 empties it before the save runs, whatever the save's own outcome.
  PDDocSaveParamsRec flagged = Params(kPDSaveFull | kPDSaveLinearized, Path("flagged.pdf"));
  RaisedBy([&] { PDDocSaveWithParams(doc, &flagged); });
  EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
  // The wrapper lives on and a new request makes a new one.
  EXPECT_TRUE(PDEObjectIsValid(wrapper));
  PDEObject fresh = Wrap(dict);
  EXPECT_NE(fresh, wrapper);
  PDERelease(fresh);
  PDERelease(wrapper);
}

}  // namespace
