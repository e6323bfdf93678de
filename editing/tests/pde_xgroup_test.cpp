// Transparency group dictionaries as editable objects: one object per dictionary, creation of
// transparency groups only, the knockout and isolated flags, and the group colour space, copied
// into the group's document when it lives in another.
#include <gtest/gtest.h>

#include "editing/pde_xgroup.h"
#include "editing/tests/colour_env.h"

namespace {

using editing_test::ColourTest;
using editing_test::kWrongType;

TEST_F(ColourTest, GroupsAreOnePerDictionary) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  const CosObj dict = CosNewDict(cos, 1);
  PDEObject first = PDEXGroupCreateFromCosObj(&dict);
  PDEObject second = PDEXGroupCreateFromCosObj(&dict);
  EXPECT_EQ(first, second);
  EXPECT_EQ(PDEObjectGetRefCount(first), 2);
  CosObj back;
  PDEXGroupGetCosObj(first, &back);
  EXPECT_TRUE(CosObjEqual(back, dict));
  EXPECT_EQ(RaisedBy([&] { PDEXGroupGetCosObj(first, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([] { PDEXGroupCreateFromCosObj(nullptr); }), 0x40000003u);
  PDERelease(second);
  PDERelease(first);
  // After the last release a new object is made for the dictionary.
  PDEObject again = PDEXGroupCreateFromCosObj(&dict);
  EXPECT_EQ(PDEObjectGetRefCount(again), 1);
  PDERelease(again);
}

TEST_F(ColourTest, OnlyTransparencyGroupsAreMade) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  for (ASInt32 kind : {0, 2}) {
    PDEObject made = nullptr;
    EXPECT_EQ(RaisedBy([&] { made = PDEXGroupCreate(cos, kind); }), 0x40000003u) << kind;
    EXPECT_EQ(made, nullptr);
  }
  PDEObject group = PDEXGroupCreate(cos, 1);
  CosObj dict;
  PDEXGroupGetCosObj(group, &dict);
  EXPECT_TRUE(CosObjIsIndirect(dict));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, A("Type"))), A("Group"));
  EXPECT_EQ(CosNameValue(CosDictGet(dict, A("S"))), A("Transparency"));
  // Flags: absent reads false, set reads back; a non-boolean K reads false.
  EXPECT_FALSE(PDEXGroupGetKnockout(group));
  EXPECT_FALSE(PDEXGroupGetIsolated(group));
  PDEXGroupSetKnockout(group, 1);
  EXPECT_TRUE(PDEXGroupGetKnockout(group));
  EXPECT_FALSE(PDEXGroupGetIsolated(group));
  PDEXGroupSetIsolated(group, 1);
  EXPECT_TRUE(PDEXGroupGetIsolated(group));
  CosDictPut(dict, A("K"), CosNewInteger(cos, 0, 1));
  EXPECT_FALSE(PDEXGroupGetKnockout(group));
  EXPECT_EQ(PDEXGroupGetColorSpace(group), nullptr);
  PDERelease(group);
}

TEST_F(ColourTest, GroupColourSpaceLandsInTheGroupsDocument) {
  PDDoc doc = NewDoc();
  const CosDoc cos = CosOf(doc);
  PDEObject group = PDEXGroupCreate(cos, 1);
  // A space of the scratch document.
  PDECalGray gray = {{0.9505f, 1.0f, 1.089f}, {0, 0, 0}, 2.2f};
  PDEColorSpaceStruct rec{};
  rec.calGray = &gray;
  PDEObject space = PDEColorSpaceCreate(A("CalGray"), &rec);
  ASSERT_EQ(RaisedBy([&] { PDEXGroupSetColorSpace(group, space); }), 0u);
  CosObj dict;
  PDEXGroupGetCosObj(group, &dict);
  const CosObj cs = CosDictGet(dict, A("CS"));
  EXPECT_EQ(CosObjGetDoc(cs), cos);
  EXPECT_FALSE(CosObjEqual(cs, PDEObjectGetCosObj(space)));
  // Read back, the group's space is the one the copy stands for.
  PDEObject read = PDEXGroupGetColorSpace(group);
  EXPECT_EQ(read, space);
  EXPECT_EQ(PDEColorSpaceGetFamily(read), A("CalGray"));
  PDERelease(read);
  // A device space goes in by name.
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  PDEXGroupSetColorSpace(group, rgb);
  EXPECT_EQ(CosNameValue(CosDictGet(dict, A("CS"))), A("DeviceRGB"));
  PDEObject readRGB = PDEXGroupGetColorSpace(group);
  EXPECT_EQ(readRGB, rgb);
  PDERelease(readRGB);
  // Anything else is refused, and accessors check their object.
  PDEObject path = Make(kPDEPath);
  EXPECT_EQ(RaisedBy([&] { PDEXGroupSetColorSpace(group, path); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDEXGroupGetKnockout(path); }), kWrongType);
  PDERelease(path);
  PDERelease(rgb);
  PDERelease(space);
  PDERelease(group);
}

}  // namespace
