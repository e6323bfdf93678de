// Paint-server copies of shadings: a new server of the source's kind that the stand-in's
// readers show to hold every parameter the source's readers give.
#include "frame/binder/tessel_error.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/tests/shading_env.h"
#include "platform/grafon/grafon.h"

namespace {

// Each shading is built with BuildShading, its server copied with GrafonPaintCopy, and the records
// GrafonTestShadingRecord gives for source and copy are compared field by field. The table covers
// ShadingTypes 1 to 6. A second test passes sources that are neither shading nor pattern and
// expects a raised code, an emptied holder and no pending error.
class PaintCopyTest : public ShadingTest {
 protected:
  // A function shading over a two-input calculator function.
  CosObj FunctionShading() {
    const CosObj shading = Parse(
        "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 2 1 3] /Matrix [2 0 0 2 5 6] "
        "/BBox [0 0 40 50] >>");
    // The program of a type 4 function is stream data, so the function cannot be written inside
    // the parsed text and is put in afterwards. It drops both inputs and leaves 0 0 1, which is
    // blue at every point.
    CosDictPutByString(shading, "Function",
                       StreamObj("<< /FunctionType 4 /Domain [0 2 1 3] /Range [0 1 0 1 0 1] >>",
                                 "{ pop pop 0 0 1 }"));
    return shading;
  }
};

// Vectors let EXPECT_EQ compare values where bare arrays would compare as pointers. n must not
// exceed the array's length.
std::vector<float> Floats(const float* values, size_t n) { return {values, values + n}; }

TEST_F(PaintCopyTest, ShadingKindsCopyEveryParameter) {
  const std::string function =
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  // Decode maps x to 0..10 and y to -5..5, followed by one 0..1 pair for each RGB component.
  const std::string mesh =
      "/BitsPerCoordinate 24 /BitsPerComponent 12 /Decode [0 10 -5 5 0 1 0 "
      "1 0 1] /Background [0 1 0] /AntiAlias true";
  struct Case {
    // The type expected in the record, not the ShadingType: 1, 2 and 3 give 4, 5 and 6, types 4
    // and 6 both give 7, and 5 gives 8.
    int32_t kind;
    CosObj shading;
  } cases[] = {
      {4, FunctionShading()},
      {5, Parse("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true "
                "false] /Background [0 1 0] /Domain [0 50] /AntiAlias true " +
                function + " >>")},
      {6, Parse("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] /Extend "
                "[false true] /BBox [10 10 90 90] " +
                function + " >>")},
      {7, StreamObj("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerFlag 4 " + mesh + " >>",
                    "not mesh data")},
      {8, StreamObj("<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3 " + mesh + " >>",
                    "not mesh data")},
      {7, StreamObj("<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerFlag 4 " + mesh + " >>",
                    "not mesh data")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Resource<ShadingDict> made;
    ASSERT_EQ(BuildShading(c.shading, &made), 0u);
    const CTesselContainerRef& source = Server(made);
    CTesselContainerRef copy;
    ASSERT_EQ(RaisedBy([&] { GrafonPaintCopy(copy, source, CTesselContainerRef(), 0); }), 0u);
    ASSERT_FALSE(copy.Empty());
    // Were the copy just another reference to the source, every comparison below would pass
    // without proving anything.
    EXPECT_NE(copy.Get(), source.Get());
    const GrafonShadingRecord* from = GrafonTestShadingRecord(source.Get());
    const GrafonShadingRecord* to = GrafonTestShadingRecord(copy.Get());
    ASSERT_TRUE(from && to);
    EXPECT_EQ(to->type, c.kind);
    EXPECT_EQ(to->type, from->type);
    // Fields are compared for all kinds, so those a kind has no use for must match the source too.
    EXPECT_EQ(Floats(to->gradient.coords, 6), Floats(from->gradient.coords, 6));
    EXPECT_EQ(to->gradient.extend[0], from->gradient.extend[0]);
    EXPECT_EQ(to->gradient.extend[1], from->gradient.extend[1]);
    EXPECT_EQ(Floats(to->function.domain, 4), Floats(from->function.domain, 4));
    EXPECT_EQ(Floats(to->function.matrix, 6), Floats(from->function.matrix, 6));
    EXPECT_EQ(Floats(to->matrix, 6), Floats(from->matrix, 6));
    EXPECT_EQ(to->hasBox, from->hasBox);
    EXPECT_EQ(Floats(to->box, 4), Floats(from->box, 4));
    EXPECT_EQ(to->hasBackground, from->hasBackground);
    EXPECT_EQ(to->background, from->background);
    EXPECT_EQ(to->antiAlias, from->antiAlias);
    // A copied mesh keeps its mesh type, a lattice its vertices per row.
    EXPECT_EQ(to->meshKind, from->meshKind);
    EXPECT_EQ(to->verticesPerRow, from->verticesPerRow);
    EXPECT_EQ(Floats(to->gradient.domain, 2), Floats(from->gradient.domain, 2));
  }
}

TEST_F(PaintCopyTest, KindsThatAreNoShadingOrPatternRaiseAndLeaveNothing) {
  CTesselContainerRef rgb;
  rgb.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  const float red[3] = {1, 0, 0};
  CTesselContainerRef constant;
  constant.InitNewGrafonConstantServer(rgb, red);
  for (const CTesselContainerRef* source : {&constant, &rgb}) {
    // In the second round the holder starts out with the very object that is the source.
    CTesselContainerRef result = rgb;  // a filled holder is emptied first
    EXPECT_EQ(RaisedBy([&] { GrafonPaintCopy(result, *source, CTesselContainerRef(), 0); }),
              0x2007003Eu);
    EXPECT_TRUE(result.Empty());
  }
  EXPECT_FALSE(CoreHasPendingTesselError());
}

}  // namespace
