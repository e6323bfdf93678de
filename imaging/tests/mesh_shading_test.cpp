// Mesh shadings: what the mesh data source and the mesh and lattice servers were given, and
// makers that answer nothing.
#include "frame/binder/tessel_error.h"
#include "imaging/tests/shading_env.h"

namespace {

// Builds mesh shadings from short PDF dictionary text and compares what the recording servers
// received with the entries of that text. Mesh writes the stream object, BuildShading turns it
// into a cached resource, and MeshSourceOf and Server reach the data source and server behind it.
// The refusal tests take the same path with a failing maker or a dictionary that has no stream.
// They compare live object counts, so the order of warming, cache removal and error release
// matters.
class MeshShadingTest : public ShadingTest {
 protected:
  // A type 4 to 9 shading over a few bytes that are never read here.
  CosObj Mesh(int type, const char* space, const std::string& extra) {
    // Type 5 is a lattice: its rows have a fixed length and its vertices carry no edge flag, so
    // VerticesPerRow takes the place of BitsPerFlag.
    const std::string flag = type == 5 ? "/VerticesPerRow 3" : "/BitsPerFlag 4";
    return StreamObj("<< /ShadingType " + std::to_string(type) + " /ColorSpace " + space +
                         " /BitsPerCoordinate 24 /BitsPerComponent 12 " + flag + " " + extra +
                         " >>",
                     "not mesh data");
  }
};

TEST_F(MeshShadingTest, DataSourceGetsStreamBitsAndRanges) {
  // c is the number of colour values per vertex. The type 6 case has a Function, so its vertices
  // carry one parameter although DeviceCMYK has four components, and Decode needs only one colour
  // pair.
  struct Case {
    int type;
    const char* space;
    const char* extra;
    int32_t c;
    std::vector<float> colorRanges;
  } cases[] = {
      {4, "/DeviceRGB", "/Decode [0 10 -5 5 0 1 0 2 0 3]", 3, {0, 1, 0, 2, 0, 3}},
      {5, "/DeviceGray", "/Decode [0 10 -5 5 0.5 1]", 1, {0.5f, 1}},
      {6,
       "/DeviceCMYK",
       "/Decode [0 10 -5 5 0 0.5] /Function << /FunctionType 2 /Domain [0 1] "
       "/C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>",
       1,
       {0, 0.5f}},
      {7, "/DeviceGray", "/Decode [0 10 -5 5 0 1]", 1, {0, 1}},
      {8, "/DeviceGray", "/Decode [0 10 -5 5 0 1]", 1, {0, 1}},
      {9, "/DeviceGray", "/Decode [0 10 -5 5 0 1]", 1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const CosObj stream = Mesh(c.type, c.space, c.extra);
    Resource<ShadingDict> made;
    ASSERT_EQ(BuildShading(stream, &made), 0u);
    const MeshSource m = MeshSourceOf(made);
    EXPECT_NE(m.stream, nullptr);
    EXPECT_EQ(m.bitsPerCoordinate, 24);
    EXPECT_EQ(m.bitsPerComponent, 12);
    // The lattice dictionary has no BitsPerFlag, and the data source is told 0.
    EXPECT_EQ(m.bitsPerFlag, c.type == 5 ? 0 : 4);
    EXPECT_EQ(std::vector<float>(m.xy, m.xy + 4), (std::vector<float>{0, 10, -5, 5}));
    EXPECT_EQ(m.components, c.c);
    // Decode starts with the x and y pairs; the colour ranges are the pairs after them, so three
    // components give six numbers.
    EXPECT_EQ(std::vector<float>(m.colorRanges, m.colorRanges + 2 * c.c), c.colorRanges);
    const GrafonShadingRecord* r = GrafonTestShadingRecord(Server(made).Get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(PaintType(made), c.type == 5 ? 8 : 7);
    if (c.type == 5)
      EXPECT_EQ(r->verticesPerRow, 3);
    else
      EXPECT_EQ(r->meshKind, c.type);
    // The resource keeps the stream as a stream resource of the same object.
    const auto* mesh = dynamic_cast<MeshShading*>(ShadingDict::Of(made));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->data);
    EXPECT_TRUE(CosObjEqual(mesh->data.get()->key.obj, stream));
  }
}

// Fails one maker at a time for a type 4 and a type 5 mesh. The two share the data source maker
// but have different server makers, hence four cases.
TEST_F(MeshShadingTest, MakerAnsweringNothingRefusesAndLeavesNothingAlive) {
  const CosObj triangles = Mesh(4, "/DeviceGray", "/Decode [0 1 0 1 0 1]");
  const CosObj lattice = Mesh(5, "/DeviceGray", "/Decode [0 1 0 1 0 1]");
  const struct {
    const char* member;
    CosObj shading;
  } cases[] = {
      {"NewStreamMeshDataSource", triangles},
      {"NewMeshShadingServer", triangles},
      {"NewStreamMeshDataSource", lattice},
      {"NewLatticeShadingServer", lattice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const CosObj shading = c.shading;
    // A first build caches the colour space and stream; the shading itself is dropped again.
    {
      Resource<ShadingDict> warm;
      ASSERT_EQ(BuildShading(shading, &warm), 0u);
    }
    // With the shading still cached, the next build could be answered from the cache and never
    // reach the failing member.
    IEResCacheRemove(CacheKey(shading, A("Shading")));
    // Counted after the warm build, so the objects that stay cached are in both counts and only a
    // leak of the refused build makes a difference.
    const int32_t live = GrafonAuditLiveObjects();
    GrafonTestFailMember(c.member);
    EXPECT_EQ(BuildShading(shading), kIEErrBadShading);
    GrafonTestClearHooks();
    // A pending error may hold an object of its own, so it is taken and released before the count
    // is compared.
    TesselErrorRelease(TesselTakePendingError());
    EXPECT_EQ(GrafonAuditLiveObjects(), live);
  }
}

TEST_F(MeshShadingTest, ShadingWithoutStreamIsRefused) {
  // The entries a type 6 mesh needs are there, so the refusal comes from the object being a plain
  // dictionary and not a stream.
  const CosObj dict = Indirect({{"ShadingType", "6"},
                                {"ColorSpace", "/DeviceGray"},
                                {"BitsPerCoordinate", "8"},
                                {"BitsPerComponent", "8"},
                                {"BitsPerFlag", "8"},
                                {"Decode", "[0 1 0 1 0 1]"}});
  EXPECT_EQ(BuildShading(dict), kIEErrBadShading);
}

}  // namespace
