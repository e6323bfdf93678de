// The private editing entries that convert editable colour spaces to and from the graphics
// manager: the type check and the empty conversion.
#include <gtest/gtest.h>

#include "editing/pde_colorspace_grafon.h"
#include "editing/pde_types.h"
#include "editing/tests/editing_env.h"

namespace {

using editing_test::EditingTest;
using editing_test::kWrongType;

TEST_F(EditingTest, ColorSpaceEntriesCheckTheirArguments) {
  // Only an editable colour space converts: another type and null are refused.
  PDEObject path = Make(kPDEPath);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDEColorSpaceToGrafon(path); }), kWrongType);
  EXPECT_EQ(RaisedBy([] { PDEColorSpaceToGrafon(nullptr); }), kWrongType);
  PDERelease(path);
  // No graphics-manager space: no object and no editable space.
  PDEObject made = reinterpret_cast<PDEObject>(1);
  EXPECT_EQ(RaisedBy([&] { made = PDEColorSpaceFromGrafon(nullptr); }), 0u);
  EXPECT_EQ(made, nullptr);
}

}  // namespace
