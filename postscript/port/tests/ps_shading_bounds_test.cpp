// Bounds of shading paint servers built from shading dictionaries: a box wins; a function
// shading's domain through its matrix; both circles of a radial shading without extension; a
// mesh's decode ranges; axial and extended radial shadings have none.
#include "postscript/port/ps_shading_bounds.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "imaging/tests/shading_env.h"

namespace {

// Turns key and value lists into shading dictionaries, builds them, wraps the result in a paint
// server and checks the rectangle that server reports. BoundsOf handles shadings that can be
// written as plain text entries; the function and mesh shadings need streams, so the test
// assembles those itself. A shading without bounds shows up as a rectangle from -1e30 to 1e30.
class ShadingBoundsTest : public ShadingTest {
 protected:
  std::string BoundsOf(const std::vector<std::pair<const char*, std::string>>& entries) {
    Resource<ShadingDict> made;
    const CosObj dict = Indirect(entries);
    EXPECT_EQ(BuildShading(dict, &made), 0u);
    // A fatal assertion can't be used in a function that returns a value, so a refused dictionary
    // gets this far; the word then fails the caller's comparison.
    if (!made) return "refused";
    const ASRealRect r = ShadingPaintServerBounds(Server(made));
    char text[96];
    std::snprintf(text, sizeof text, "%g %g %g %g", r.x0, r.y0, r.x1, r.y1);
    return text;
  }
};

TEST_F(ShadingBoundsTest, EachKindGivesItsArea) {
  const std::string gray = "/DeviceGray";
  const std::string fn = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> entries;
    const char* bounds;
  } cases[] = {
      {"axial",
       {{"ShadingType", "2"}, {"ColorSpace", gray}, {"Coords", "[0 0 200 0]"}, {"Function", fn}},
       "-1e+30 -1e+30 1e+30 1e+30"},
      {"axial with a box",
       {{"ShadingType", "2"},
        {"ColorSpace", gray},
        {"Coords", "[0 0 200 0]"},
        {"Function", fn},
        {"BBox", "[30 40 10 20]"}},
       "10 20 30 40"},
      {"radial",
       {{"ShadingType", "3"},
        {"ColorSpace", gray},
        {"Coords", "[50 50 0 50 50 40]"},
        {"Function", fn}},
       "10 10 90 90"},
      {"radial, circles apart",
       {{"ShadingType", "3"},
        {"ColorSpace", gray},
        {"Coords", "[0 0 5 100 10 20]"},
        {"Function", fn}},
       "-5 -10 120 30"},
      {"radial extended at its end",
       {{"ShadingType", "3"},
        {"ColorSpace", gray},
        {"Coords", "[50 50 0 50 50 40]"},
        {"Function", fn},
        {"Extend", "[false true]"}},
       "-1e+30 -1e+30 1e+30 1e+30"},
  };
  // The reversed box [30 40 10 20] must come out ordered. For the circles apart, radius 5 at (0,
  // 0) and radius 20 at (100, 10) give x from -5 to 120 and y from -10 to 30.
  for (const auto& c : cases) EXPECT_EQ(BoundsOf(c.entries), c.bounds) << c.what;

  // A function shading's domain [0 2 0 4] through [2 0 0 3 5 6]; rotated, the corners' box.
  for (const auto& [matrix, bounds] :
       {std::pair{"[2 0 0 3 5 6]", "5 6 9 18"}, std::pair{"[0 1 -1 0 0 0]", "-4 0 0 2"}}) {
    // The first matrix takes x 0..2 to 5..9 and y 0..4 to 6..18. The second is a quarter turn, x'
    // = -y and y' = x, so the area becomes -4..0 by 0..2.
    const CosObj based = Indirect(
        {{"ShadingType", "1"}, {"ColorSpace", gray}, {"Domain", "[0 2 0 4]"}, {"Matrix", matrix}});
    CosDictPutByString(
        based, "Function",
        StreamObj("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{add 2 div}"));
    Resource<ShadingDict> made;
    ASSERT_EQ(BuildShading(based, &made), 0u);
    const ASRealRect r = ShadingPaintServerBounds(Server(made));
    char text[96];
    std::snprintf(text, sizeof text, "%g %g %g %g", r.x0, r.y0, r.x1, r.y1);
    EXPECT_EQ(std::string(text), bounds) << matrix;
  }

  // A free-form mesh: its Decode x and y ranges.
  const CosObj mesh = StreamObj(
      "<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [100 -20 5 60 0 1] >>",
      std::string("\0\0\0\0\0\xff\0\0\0\xff\xff\0", 12));
  // The data are three vertices of four bytes, passed with their length because they contain zero
  // bytes. The Decode x range runs from 100 down to -20, and the bounds must still come out
  // ordered.
  Resource<ShadingDict> made;
  ASSERT_EQ(BuildShading(mesh, &made), 0u);
  const ASRealRect r = ShadingPaintServerBounds(Server(made));
  EXPECT_EQ(r.x0, -20);
  EXPECT_EQ(r.y0, 5);
  EXPECT_EQ(r.x1, 100);
  EXPECT_EQ(r.y1, 60);

  // An empty holder has no bound.
  EXPECT_EQ(ShadingPaintServerBounds(CTesselContainerRef()).x1, 1e30f);
}

}  // namespace
