// Matrices, boxes and bounds, and the bound list's Cos array forms.
#include <vector>

#include "editing/wrappers/pdf_geometry.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

using WrapperGeometryTest = WrapperTest;

// Checks that matrices, boxes and bounds return their numbers in the order given, and that bound
// lists survive the trip to a Cos array and back. This helper flattens a list into low, high pairs
// for comparison, starting both at -9 so that a value the getter failed to write shows up.
std::vector<float> Bounds(const PDFBoundList& list) {
  std::vector<float> out;
  for (PDFBoundIter it(list); it.HasMore();) {
    float low = -9, high = -9;
    it.Next().GetValues(&low, &high);
    out.push_back(low);
    out.push_back(high);
  }
  return out;
}

TEST_F(WrapperGeometryTest, BoundListsFromAndToCosArrays) {
  const CosObj numbers = CosNewArray(cosDoc, 0, 5);
  const float values[] = {0, 1, -1, 1};
  for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(numbers, i, CosNewFloat(cosDoc, 0, values[i]));
  // A fifth number leaves the last pair incomplete: the list counts three bounds, and the missing
  // high reads as 0. It is an integer, so both number kinds are accepted.
  CosArrayPut(numbers, 4, CosNewInteger(cosDoc, 0, 5));
  const PDFBoundList three(numbers);
  EXPECT_EQ(three.Count(), 3);
  EXPECT_EQ(Bounds(three), (std::vector<float>{0, 1, -1, 1, 5, 0}));
  // A null object gives an empty list, not an error.
  EXPECT_EQ(PDFBoundList(CosNewNull()).Count(), 0);

  const PDFDoc doc(cosDoc);
  PDFBoundList two{PDFBound(0.25f, 1.0f)};
  two.Append(PDFBound(-2.0f, 3.5f));
  const CosObj array = two.ToCosObj(doc);
  ASSERT_EQ(CosObjGetType(array), CosArray);
  EXPECT_FALSE(CosObjIsIndirect(array));
  ASSERT_EQ(CosArrayLength(array), 4);
  for (ASInt32 i = 0; i < 4; ++i) EXPECT_EQ(CosObjGetType(CosArrayGet(array, i)), CosReal);
  // These values are exact in binary, so comparing floats for equality is sound after the round
  // trip.
  EXPECT_EQ(Bounds(PDFBoundList(array)), (std::vector<float>{0.25f, 1.0f, -2.0f, 3.5f}));
  EXPECT_EQ(CosObjGetType(PDFBoundList().ToCosObj(doc)), CosNull);

  // Elements that are not numbers raise the object layer's kind error.
  const CosObj names = CosNewArray(cosDoc, 0, 2);
  CosArrayPut(names, 0, CosNewName(cosDoc, 0, Atom("x")));
  EXPECT_EQ(RaisedBy([&] { PDFBoundList bad(names); }), 0x20010010u);
}

TEST_F(WrapperGeometryTest, MatricesAndBoxesKeepTheirOrder) {
  float m[6] = {};
  PDFMatrix(1, 2, 3, 4, 5, 6).GetValues(m);
  EXPECT_EQ(std::vector<float>(m, m + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  PDFMatrix().GetValues(m);
  EXPECT_EQ(m[5], 0.0f);
  float a, b, c, d;
  // The corners are deliberately in descending order: the box must not sort them.
  PDFBBox(4, 3, 2, 1).GetValues(&a, &b, &c, &d);
  EXPECT_EQ(std::vector<float>({a, b, c, d}), (std::vector<float>{4, 3, 2, 1}));
  FreeIfNotNull(nullptr);
  FreeIfNotNull(ASMalloc(10));
}

}  // namespace
