// The "PDFEditPrivate" table: the versions it is served for, one table per thread and kind, and
// its colour entries (editable colour spaces to and from the graphics manager, conversion to RGB).
#include <gtest/gtest.h>

#include "editing/fonts/pde_font.h"
#include "editing/pde_colorspace_grafon.h"
#include "editing/tests/colour_env.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "frame/binder/tessel_holders.h"

namespace {

using editing_test::ColourTest;
using editing_test::kWrongType;

using ToGrafonProc = TesselContainer (*)(PDEObject);
using FromGrafonProc = PDEObject (*)(TesselContainer);
using ToRGBProc = void (*)(PDEObject, const PDEColorValueRec*, ASFixed*, ASFixed*, ASFixed*);

ASFuncTable Table(ASUns32 version) {
  return ASFuncTableGet(ASAtomFromString("PDFEditPrivate"), version);
}

TEST_F(ColourTest, PrivateTableIsServedForItsVersions) {
  for (ASUns32 refused : {0u, 5u, 0x70001u, 0x80070000u})
    EXPECT_EQ(Table(refused), nullptr) << std::hex << refused;
  ASFuncTable table = Table(6);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Table(0x70000), table);
  EXPECT_EQ(ASFuncTableGetVersion(table), 0x70000u);
  EXPECT_NE(ASFuncTableGetCompanion(ASAtomFromString("PDFEditPrivate"), 0x70000), nullptr);
  // 4 stays unimplemented; 12 lends an engine encoding and refuses what is not a font.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(table, 4); }), 0x400B0007u);
  PDEObject notAFont = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  EXPECT_EQ(RaisedBy([&] {
              ASFuncTableCall<KVObject(PDEFont)>(table, 12, reinterpret_cast<PDEFont>(notAFont));
            }),
            0x40100002u);
  PDERelease(notAFont);
  // Entry 18 converts a colour.
  PDEObject gray = PDEColorSpaceCreateFromName(A("DeviceGray"));
  PDEColorValueRec value{};
  value.color[0] = 0x4000;
  ASFixed r = 0, g = 0, b = 0;
  ASFuncTableCall<std::remove_pointer_t<ToRGBProc>>(table, 18, gray, &value, &r, &g, &b);
  EXPECT_EQ(r, 0x4000);
  EXPECT_EQ(b, 0x4000);
  PDERelease(gray);
}

TEST_F(ColourTest, PrivateColourEntriesConvertBothWays) {
  ASFuncTable table = Table(0x70000);
  ASSERT_NE(table, nullptr);
  auto toGrafon = [&](PDEObject space) {
    return ASFuncTableCall<std::remove_pointer_t<ToGrafonProc>>(table, 2, space);
  };
  auto fromGrafon = [&](TesselContainer space) {
    return ASFuncTableCall<std::remove_pointer_t<FromGrafonProc>>(table, 3, space);
  };
  // An Indexed space made from its record goes to the graphics manager and comes back whole.
  PDEObject rgb = PDEColorSpaceCreateFromName(A("DeviceRGB"));
  PDEObject space = RedBlueIndexed(rgb);
  const ASUns8 lookup[6] = {0xFF, 0, 0, 0, 0, 0xFF};
  CTesselContainerRef held;
  ASSERT_EQ(RaisedBy([&] { held.Attach(toGrafon(space), true); }), 0u);
  ASSERT_FALSE(held.Empty());
  PDEObject back = nullptr;
  ASSERT_EQ(RaisedBy([&] { back = fromGrafon(held.Get()); }), 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, space);
  EXPECT_EQ(PDEColorSpaceGetFamily(back), A("Indexed"));
  EXPECT_EQ(PDEColorSpaceGetHival(back), 1);
  EXPECT_EQ(PDEColorSpaceGetBaseFamily(back), A("DeviceRGB"));
  ASUns8 table6[6] = {};
  PDEColorSpaceGetIndexedLookup(back, table6);
  EXPECT_EQ(0, std::memcmp(table6, lookup, 6));
  // The space made from the graphics manager is cached like any other.
  const CosObj obj = PDEObjectGetCosObj(back);
  PDEObject cached = Space(obj);
  EXPECT_EQ(cached, back);
  PDERelease(cached);
  PDERelease(back);
  held = CTesselContainerRef();
  // A graphics-manager CMYK space without profile is the thread's DeviceCMYK space.
  CTesselContainerRef cmyk;
  cmyk.InitNewGrafonBaseColorSpace(2, false, true, false, false, false);
  PDEObject device = fromGrafon(cmyk.Get());
  PDEObject kept = PDEColorSpaceCreateFromName(A("DeviceCMYK"));
  EXPECT_EQ(device, kept);
  PDERelease(kept);
  PDERelease(device);
  cmyk = CTesselContainerRef();
  // Entry 2 takes only colour spaces.
  PDEObject path = Make(kPDEPath);
  EXPECT_EQ(RaisedBy([&] { toGrafon(path); }), kWrongType);
  PDERelease(path);
  PDERelease(space);
  PDERelease(rgb);
}

}  // namespace
