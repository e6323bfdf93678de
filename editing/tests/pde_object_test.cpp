// The object header: type tables, counting and destruction, stale pointers, type names and
// checks, client data and the dump.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"

namespace {

using editing_test::EditingTest;
using editing_test::gDestroyed;
using editing_test::kWrongType;

const PDETypeMethodTable kOtherMethods = {.PDEMethodDestroy = editing_test::TestDestroy};

TEST_F(EditingTest, OneTablePerTypeCode) {
  PDEObject object = Make(kPDEContent);
  ASSERT_NE(object, nullptr);
  // The same table again is fine; another one for the bound code is refused.
  EXPECT_EQ(RaisedBy([] { PDERegisterTypeMethods(&editing_test::kTestMethods, kPDEContent); }), 0u);
  EXPECT_EQ(
      RaisedBy([] { PDENewObject(kPDEContent, sizeof(_t_PDEObject), &kOtherMethods, nullptr); }),
      kASErrBadParm);
  // The refused object left nothing behind: only the first is listed.
  PDEObjectList* list = PDEObjectListOfCosDoc(nullptr);
  int contents = 0;
  for (PDEObject o = list->first; o; o = o->next) contents += o->type == kPDEContent;
  EXPECT_EQ(contents, 1);
  PDERelease(object);
}

TEST_F(EditingTest, LastReleaseDestroys) {
  PDEObject object = Make(kPDEContent);
  PDEAddRef(object);
  EXPECT_EQ(PDEObjectGetRefCount(object), 2);
  PDERelease(object);
  EXPECT_TRUE(gDestroyed.empty());
  PDERelease(object);
  ASSERT_EQ(gDestroyed.size(), 1u);
  EXPECT_EQ(gDestroyed[0], object);
  // Destroy ignores the count.
  PDEObject owned = Make(kPDEContent);
  PDEAddRef(owned);
  PDEObjectDestroy(owned);
  EXPECT_EQ(gDestroyed.size(), 2u);
  EXPECT_EQ(RaisedBy([] {
              PDERelease(nullptr);
              PDEObjectDestroy(nullptr);
              PDEObjectFree(nullptr);
            }),
            0u);
}

TEST_F(EditingTest, FreedObjectsAreRefusedWithoutBeingRead) {
  PDEObject object = Make(kPDEContent);
  PDERelease(object);
  EXPECT_FALSE(PDEObjectIsValid(object));
  EXPECT_STREQ(PDEObjectTypeName(object), "?Unknown?");
  EXPECT_EQ(RaisedBy([&] { PDEAddRef(object); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDEObjectGetType(object); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDEObjectGetCosObj(object); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDERelease(object); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDECheckContent(object); }), kWrongType);
  // A pointer that was never an object of this thread.
  int local = 0;
  EXPECT_FALSE(PDEObjectIsValid(&local));
  EXPECT_EQ(RaisedBy([&] { PDEAddRef(&local); }), kWrongType);
}

TEST_F(EditingTest, TypeNamesAndChecks) {
  EXPECT_STREQ(PDEObjectTypeName(nullptr), "?Unknown?");
  PDEObject reserved = Make(kPDEReserved35);
  PDEObject text = Make(kPDEText);
  PDEObject pal = Make(kPDEPaletteJPX);
  EXPECT_STREQ(PDEObjectTypeName(reserved), "?Unknown?");
  EXPECT_STREQ(PDEObjectTypeName(text), "Text");
  EXPECT_STREQ(PDEObjectTypeName(pal), "PaletteJPX");
  EXPECT_EQ(PDECheckText(text), text);
  EXPECT_EQ(PDECheckPaletteJPX(pal), pal);
  EXPECT_EQ(RaisedBy([&] { PDECheckPath(text); }), kWrongType);
  EXPECT_EQ(RaisedBy([] { PDECheckText(nullptr); }), kWrongType);
  // A type without a Cos method answers the null object; without a set method, a bad parameter.
  EXPECT_TRUE(CosObjIsNull(PDEObjectGetCosObj(text)));
  EXPECT_TRUE(CosObjIsNull(PDEObjectGetCosObjForDoc(text, nullptr)));
  EXPECT_EQ(RaisedBy([&] { PDEObjectSetCosObj(text, CosNewNull()); }), kASErrBadParm);
  for (PDEObject o : {reserved, text, pal}) PDERelease(o);
}

TEST_F(EditingTest, ClientDataKeepsTheFirstUnderEqualKeys) {
  PDEObject object = Make(kPDEContent);
  int first = 1, second = 2, other = 3;
  PDEObjectSetClientData(object, 1, 2, &first);
  PDEObjectSetClientData(object, 1, 2, &second);
  PDEObjectSetClientData(object, 2, 1, &other);
  EXPECT_EQ(PDEObjectGetClientData(object, 1, 2), &first);
  EXPECT_EQ(PDEObjectGetClientData(object, 2, 1), &other);
  EXPECT_EQ(PDEObjectGetClientData(object, 1, 3), nullptr);
  PDEObjectRemoveClientData(object, 1, 2);
  EXPECT_EQ(PDEObjectGetClientData(object, 1, 2), &second);
  // A null value removes.
  PDEObjectSetClientData(object, 1, 2, nullptr);
  EXPECT_EQ(PDEObjectGetClientData(object, 1, 2), nullptr);
  EXPECT_EQ(PDEObjectGetClientData(object, 2, 1), &other);
  PDERelease(object);
}

struct Dumped {
  std::vector<std::string> texts;
  std::vector<PDEObject> objects;
};
ASBool Record(PDEObject object, char* text, void* data) {
  auto* d = static_cast<Dumped*>(data);
  d->objects.push_back(object);
  d->texts.push_back(text ? text : "<null>");
  return 1;
}

TEST_F(EditingTest, DumpOfAFreshWrapper) {
  PDDoc doc = NewDoc();
  PDEObject wrapper = nullptr;
  ASSERT_EQ(RaisedBy([&] { wrapper = PDECosObjCreate(CosNewDict(CosOf(doc), 1)); }), 0u);
  Dumped dumped;
  EXPECT_TRUE(PDEObjectDump(wrapper, 1, Record, &dumped));
  char header[64];
  std::snprintf(header, sizeof header, "CosObj (36) #1 0x%lx\t",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(wrapper)));
  ASSERT_EQ(dumped.texts.size(), 2u);
  EXPECT_EQ(dumped.texts[0], header);
  EXPECT_EQ(dumped.texts[1], "");
  EXPECT_EQ(dumped.objects[1], wrapper);
  // A type without its own dump sends the header only and answers 0.
  PDEObject text = Make(kPDEText);
  Dumped plain;
  EXPECT_FALSE(PDEObjectDump(text, 1, Record, &plain));
  EXPECT_EQ(plain.texts.size(), 1u);
  EXPECT_EQ(plain.texts[0].rfind("Text (1) #1 0x", 0), 0u);
  PDERelease(text);
  PDERelease(wrapper);
}

// The debug walk passes every live object but plain wrappers.
TEST_F(EditingTest, WalkOverLiveObjectsLeavesWrappersOut) {
  PDDoc doc = NewDoc();
  PDEObject wrapper = nullptr;
  ASSERT_EQ(RaisedBy([&] { wrapper = PDECosObjCreate(CosNewDict(CosOf(doc), 1)); }), 0u);
  PDEObject text = Make(kPDEText, CosOf(doc));
  Dumped walked;
  PDEEnumAllObjects(Record, &walked, 0);
  EXPECT_NE(std::find(walked.objects.begin(), walked.objects.end(), text), walked.objects.end());
  EXPECT_EQ(std::find(walked.objects.begin(), walked.objects.end(), wrapper), walked.objects.end());
  for (const std::string& t : walked.texts) EXPECT_EQ(t, "<null>");
  Dumped full;
  PDEDumpAllObjects(Record, &full);
  EXPECT_EQ(full.texts.size(), walked.texts.size());
  PDERelease(text);
  PDERelease(wrapper);
}

}  // namespace

namespace {

// Records that hold pointers keep their fields in order with native widths; the attribute record
// holds none and keeps its 22 words.
TEST(PDERecordLayoutTest, NativeSizesInTheFieldOrder) {
  EXPECT_EQ(sizeof(_t_PDEObject), 32u);
  EXPECT_EQ(offsetof(_t_PDEObject, refCount), 4u);
  EXPECT_EQ(offsetof(_t_PDEObject, next), 24u);
  EXPECT_EQ(sizeof(PDEClientDataRec), 16u);
  EXPECT_EQ(offsetof(PDEGraphicState, fillColorSpec), 8u);
  EXPECT_EQ(sizeof(PDEColorSpec), 56u);
  EXPECT_EQ(offsetof(PDEGraphicState, lineWidth), 8u + 2 * 56u + 13 * 4u);
  // Six words after the line width, then 4 bytes of padding (zero in every stored record).
  EXPECT_EQ(offsetof(PDEGraphicState, extGState), offsetof(PDEGraphicState, lineWidth) + 28u);
  EXPECT_EQ(sizeof(PDEGraphicState), 232u);
  EXPECT_EQ(sizeof(PDEContentAttrs), 88u);
}

}  // namespace
