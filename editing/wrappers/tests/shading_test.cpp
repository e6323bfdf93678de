// Shadings made from the graphics-manager stand-in's shading paints: their keys, decode arrays and
// mesh data streams; the written file checked by qpdf and an axial shading rendered by Ghostscript.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_client_stream.h"
#include "editing/wrappers/pdf_shading.h"
#include "editing/wrappers/tests/grafon_wrapper_env.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"

namespace {

// The helpers build graphics-manager paints and their parts, Convert turns a paint into a Cos
// shading in the fixture's document, and the tests then read the keys back from that object.
class WrapperShadingTest : public WrapperGrafonFixture {
 protected:
  // Family 1 is the one that comes out as DeviceRGB in the axial test.
  static CTesselContainerRef Space(int32_t family) {
    return Adopt(GrafonNewBaseColorSpace(family, false, true, false, false, false));
  }
  // A list of count exponential functions of one input and outputs outputs, from c0 to c1.
  static CTesselContainerRef Functions(int count, std::vector<float> c0, std::vector<float> c1) {
    CTesselContainerRef list = Adopt(GrafonNewFunctionList(0));
    const float domain[2] = {0, 1};
    // Holds pointers into c0 and c1, which live until this function returns. The number of outputs
    // is taken from c0, so c1 needs at least as many values. With 1.0f the blend is linear: from
    // {1, 0, 0} to {0, 0, 1}, the input 0.25 gives {0.75, 0, 0.25}.
    const GrafonExponentialParams params = {c0.data(), c1.data(), 1.0f};
    for (int i = 0; i < count; ++i) {
      const CTesselContainerRef fn = Adopt(GrafonNewInterpFunction(
          1, domain, static_cast<int32_t>(c0.size()), nullptr, &params));
      // Functions are added through a slot of the procedure table; a null result means success.
      EXPECT_EQ(TesselSlot<TesselErr (*)(TesselContainer, TesselContainer)>(
                    GetGrafonFunctionListProcs(), GrafonFunctionListSlot::AddFunction)(list.Get(),
                                                                                      fn.Get()),
                nullptr);
    }
    return list;
  }
  // A stream mesh data source over the bytes (read through a client stream of a stream object).
  CTesselContainerRef StreamSource(const std::string& bytes, int32_t components) {
    const CTesselContainerRef stream =
        Adopt(TesselNewClientPositionableStream(new PDFClientStream(Stream(bytes))));
    return Adopt(GrafonNewStreamMeshDataSource(stream.Get(), 8, Pointer(xy_), 8,
                                               Pointer(colorRanges_), components, 8));
  }
  // Gives the same mesh parameters as StreamSource but from memory, so the tests reach both ways
  // of supplying mesh data. colorRanges_ holds three pairs, so components may be at most 3.
  CTesselContainerRef BitArraySource(const std::string& bytes, int32_t components) {
    // The shared buffer gets its own copy, allocated with TesselMemAlloc because TesselMemFree is
    // named as its release function. The pair must stay matched.
    void* data = TesselMemAlloc(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    const CTesselSharedBuffer buffer(TesselSharedBuffNew(bytes.size(), data, TesselMemFree, 0));
    auto make = TesselSlot<GrafonNewBitArrayMeshDataSourceProc>(
        GetGrafonNewDataSourceProcs(), GrafonNewDataSourceSlot::NewBitArrayMeshDataSource);
    TesselContainer made = nullptr;
    EXPECT_EQ(make(&made, buffer.Get(), 8, Pointer(xy_), 8, Pointer(colorRanges_), components, 8),
              nullptr);
    return Adopt(made);
  }
  // The creators take float arrays as integer addresses, with 0 standing for an absent one. The
  // array must still exist when the creator runs.
  static intptr_t Pointer(const float* values) { return reinterpret_cast<intptr_t>(values); }
  std::vector<float> Floats(CosObj dict, const char* key) {
    std::vector<float> values(64);
    const ASInt32 n = CosDictCopyFloats(dict, Atom(key), values.data(), 64, nullptr);
    // A negative count becomes an empty vector, so a key that can't be read shows up as a failed
    // comparison and not as a huge resize.
    values.resize(static_cast<size_t>(std::max(n, 0)));
    return values;
  }
  CosObj Convert(const CTesselContainerRef& paint) {
    return NewCosShadingFromGrafonPaint(cosDoc, paint.Get());
  }

  // Minimum and maximum of x, then of y. They open the Decode array, followed by one pair of
  // colorRanges_ for each component in use.
  const float xy_[4] = {0, 100, 0, 50};
  const float colorRanges_[6] = {0, 1, 0, 0.5f, 0, 0.25f};
};

TEST_F(WrapperShadingTest, AxialAndFunctionPaints) {
  const CTesselContainerRef rgb = Space(1);
  const CTesselContainerRef functions = Functions(1, {1, 0, 0}, {0, 0, 1});
  const GrafonGradientShadingParams params = {{0, 0, 200, 0}, {0, 1}, {1, 1}};
  // These values are exact in binary, so they can be compared with == after the trip through the
  // Cos object.
  const float background[3] = {0.5f, 0.25f, 1};
  // A box of zeros counts as no box: BBox is expected to be missing below, while realBox further
  // down is written.
  const float box[4] = {0, 0, 0, 0};
  const CTesselContainerRef axial = Adopt(GrafonNewAxialShadingServer(
      rgb.Get(), reinterpret_cast<intptr_t>(&params), functions.Get(), 0, Pointer(background),
      Pointer(box), false));
  const CosObj shading = Convert(axial);
  ASSERT_EQ(CosObjGetType(shading), CosDict);
  EXPECT_EQ(CosDictGetInt(shading, Atom("ShadingType"), nullptr), 2);
  EXPECT_EQ(CosNameValue(CosDictGet(shading, Atom("ColorSpace"))), Atom("DeviceRGB"));
  EXPECT_EQ(Floats(shading, "Coords"), std::vector<float>({0, 0, 200, 0}));
  EXPECT_EQ(Floats(shading, "Domain"), std::vector<float>({0, 1}));
  const CosObj extend = CosDictGet(shading, Atom("Extend"));
  ASSERT_EQ(CosArrayLength(extend), 2);
  EXPECT_TRUE(CosBooleanValue(CosArrayGet(extend, 0)) && CosBooleanValue(CosArrayGet(extend, 1)));
  EXPECT_EQ(Floats(shading, "Background"), std::vector<float>(background, background + 3));
  EXPECT_FALSE(CosDictKnown(shading, Atom("BBox")));
  EXPECT_FALSE(CosDictKnown(shading, Atom("AntiAlias")));
  // One function is written as the function itself; the two functions of the second paint come out
  // as an array.
  EXPECT_EQ(CosObjGetType(CosDictGet(shading, Atom("Function"))), CosDict);
  EXPECT_EQ(PDFShading(*doc, shading).GetSubtype(), Atom("PDFAxialShading"));

  // A function-based paint: its domain as two bounds, its own matrix, a box and anti-alias.
  const GrafonFunctionShadingParams fparams = {{0, 2, 0, 3}, {2, 0, 0, 2, 5, 6}};
  const float realBox[4] = {1, 2, 3, 4};
  const CTesselContainerRef two = Functions(2, {0}, {1});
  // The temporary colour space lasts only to the end of this statement, so the later Convert
  // depends on the paint holding what it needs.
  const CTesselContainerRef fpaint = Adopt(GrafonNewFunctionShadingServer(
      Space(0).Get(), reinterpret_cast<intptr_t>(&fparams), two.Get(), 0, 0, Pointer(realBox),
      true));
  const CosObj fshading = Convert(fpaint);
  EXPECT_EQ(CosDictGetInt(fshading, Atom("ShadingType"), nullptr), 1);
  EXPECT_EQ(Floats(fshading, "Domain"), std::vector<float>({0, 2, 0, 3}));
  EXPECT_EQ(Floats(fshading, "Matrix"), std::vector<float>({2, 0, 0, 2, 5, 6}));
  EXPECT_EQ(Floats(fshading, "BBox"), std::vector<float>({1, 2, 3, 4}));
  EXPECT_TRUE(CosDictGetBool(fshading, Atom("AntiAlias"), nullptr));
  EXPECT_FALSE(CosDictKnown(fshading, Atom("Background")));
  EXPECT_EQ(CosArrayLength(CosDictGet(fshading, Atom("Function"))), 2);
}

TEST_F(WrapperShadingTest, MeshDecodeArraysAndDataStreams) {
  // The explicit length is required because the first byte is zero; without it the string would be
  // empty.
  const std::string bytes("\0\x10\x20\x30\x40\x50\x60", 7);
  const struct {
    const char* what;
    bool lattice;
    int functions;
    int32_t components;
    bool bitArray;
    // Expected Decode length: four coordinate bounds plus two per component. One component gives 4
    // + 2 = 6, three give 4 + 6 = 10.
    size_t decode;
  } cases[] = {
      {"free-form, one function", false, 1, 1, false, 6},
      {"free-form, no function, 3 components", false, 0, 3, false, 10},
      {"lattice, one function", true, 1, 1, true, 6},
      {"lattice, no function", true, 0, 1, false, 6},
  };
  for (const auto& c : cases) {
    // A row without functions passes an empty reference, whose Get supplies the null list, and
    // then no Function key may appear.
    const CTesselContainerRef functions =
        c.functions ? Functions(c.functions, {0, 0, 0}, {1, 1, 1}) : CTesselContainerRef();
    const CTesselContainerRef source =
        c.bitArray ? BitArraySource(bytes, c.components) : StreamSource(bytes, c.components);
    const CTesselContainerRef paint =
        c.lattice ? Adopt(GrafonNewLatticeShadingServer(Space(1).Get(), source.Get(), 3, 0,
                                                        functions.Get(), 0, 0, false, false))
                  : Adopt(GrafonNewMeshShadingServer(Space(1).Get(), 4, source.Get(), 0,
                                                     functions.Get(), 0, 0, false, false));
    const CosObj shading = Convert(paint);
    // Mesh shadings are streams because they carry vertex data, unlike the dictionaries of the
    // axial and function paints. The row's text names the case that failed.
    ASSERT_EQ(CosObjGetType(shading), CosStream) << c.what;
    EXPECT_EQ(CosDictGetInt(shading, Atom("ShadingType"), nullptr), c.lattice ? 5 : 4) << c.what;
    // The first six values are the same for each row: xy_ gives 0 100 0 50 and the first colour
    // range gives 0 1. The three-component row has four more, which only the size check covers.
    const std::vector<float> decode = Floats(shading, "Decode");
    EXPECT_EQ(decode.size(), c.decode) << c.what;
    EXPECT_EQ(std::vector<float>(decode.begin(), decode.begin() + 6),
              std::vector<float>({0, 100, 0, 50, 0, 1}))
        << c.what;
    EXPECT_EQ(CosDictGetInt(shading, Atom("BitsPerCoordinate"), nullptr), 8) << c.what;
    // A lattice takes its shape from the row length, while a free-form mesh needs a flag with each
    // vertex, so each kind has its own key.
    EXPECT_EQ(CosDictKnown(shading, Atom(c.lattice ? "VerticesPerRow" : "BitsPerFlag")), 1)
        << c.what;
    EXPECT_EQ(CosDictKnown(shading, Atom("Function")), c.functions ? 1 : 0) << c.what;
    // Data from a bit array is compressed when written; data from a stream source is expected
    // without a filter. The decoded read below makes both comparable with the same bytes.
    EXPECT_EQ(CosDictGetName(shading, Atom("Filter"), nullptr),
              c.bitArray ? Atom("FlateDecode") : ASAtomNull)
        << c.what;
    EXPECT_EQ(StreamBytes(shading, kCosOpenDecoded), bytes) << c.what;
  }
}

TEST_F(WrapperShadingTest, RefusedPaintsAndSubtypes) {
  // Paint type 3 (a pattern) and a triangle mesh of kind 5 have no shading form.
  const CTesselContainerRef pattern = Adopt(GrafonTestNewPaint(3));
  EXPECT_EQ(RaisedBy([&] { Convert(pattern); }), 0x40000001u);
  const CTesselContainerRef source = StreamSource("abc", 1);
  const CTesselContainerRef kind5 = Adopt(GrafonNewMeshShadingServer(
      Space(0).Get(), 5, source.Get(), 0, nullptr, 0, 0, false, false));
  EXPECT_EQ(RaisedBy([&] { Convert(kind5); }), 0x40000001u);
  // A colour space without object is the family's error, not a bare value.
  EXPECT_PDF_ERROR([&] { PDFShading(*doc, 2, PDFColorSpace()); }, 0x40000001);

  // Type 9 has no subtype name and must give ASAtomNull; the other rows are looked up from the
  // ShadingType number alone.
  for (const auto& [type, subtype] : std::vector<std::pair<int, const char*>>{
           {1, "PDFFunctionShading"}, {2, "PDFAxialShading"}, {7, "PDFTensorShading"}, {9, ""}}) {
    const CosObj dict = CosNewDict(cosDoc, 1);
    CosDictPut(dict, Atom("ShadingType"), CosNewInteger(cosDoc, 0, type));
    EXPECT_EQ(PDFShading(*doc, dict).GetSubtype(), *subtype ? Atom(subtype) : ASAtomNull) << type;
  }
  // The dictionary is empty, so this Type answer comes from the wrapper and not from a key.
  EXPECT_EQ(PDFShading(*doc, CosNewDict(cosDoc, 1)).GetType(), Atom("Shading"));
}

// The axial red-to-blue paint painted with sh across a 200 x 20 page: Ghostscript's pixels follow
// the linear blend, and qpdf finds the file sound.
TEST_F(WrapperShadingTest, AxialShadingRendersInGhostscript) {
  const CTesselContainerRef functions = Functions(1, {1, 0, 0}, {0, 0, 1});
  // The axis runs from x = 0 to x = 200, the full page width, so the blend position at x is x /
  // 200.
  const GrafonGradientShadingParams params = {{0, 0, 200, 0}, {0, 1}, {1, 1}};
  const CTesselContainerRef axial = Adopt(GrafonNewAxialShadingServer(
      Space(1).Get(), reinterpret_cast<intptr_t>(&params), functions.Get(), 0, 0, 0, false));
  const CosObj shading = Convert(axial);
  // A mesh shading rides along for qpdf.
  const CTesselContainerRef source = BitArraySource("abcdef", 1);
  const CosObj mesh = Convert(Adopt(GrafonNewLatticeShadingServer(
      Space(0).Get(), source.Get(), 2, 0, nullptr, 0, 0, false, false)));

  const CosObj shadings = CosNewDict(cosDoc, 0);
  // The name must match the one used in the page content, "/Sh0 sh". Sh1 is listed in the
  // resources but not painted.
  CosDictPut(shadings, Atom("Sh0"), shading);
  CosDictPut(shadings, Atom("Sh1"), mesh);
  const CosObj resources = CosNewDict(cosDoc, 0);
  CosDictPut(resources, Atom("Shading"), shadings);
  OnePage(resources, "/Sh0 sh", 200, 20);
  const std::string saved = FullSave();

  // RunOverFile answers "!" for a nonzero exit status, so this requires qpdf to finish its check
  // with status 0.
  EXPECT_NE(RunOverFile(saved, "qpdf --check in"), "!");
  // At 72 dots per inch one point is one pixel, giving 200 x 20 pixels of three bytes each. The
  // image goes to standard output, so -q is needed to keep messages out of it.
  const std::string ppm =
      RunOverFile(saved, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=- in");
  ASSERT_NE(ppm, "!");
  ASSERT_EQ(ppm.substr(0, 2), "P6");
  // Guards the unsigned subtraction below, which would wrap around for shorter output.
  ASSERT_GE(ppm.size(), 200u * 20 * 3);
  // The pixels are the last 12000 bytes, so the header length follows from the total size without
  // parsing the header.
  const size_t header = ppm.size() - 200 * 20 * 3;
  for (const int x : {50, 100, 150}) {
    const auto* pixel = reinterpret_cast<const unsigned char*>(ppm.data() + header + (10 * 200 + x) * 3);
    // Samples the pixel's centre. For x = 50, t is 50.5 / 200 = 0.2525, so red should be near
    // 190.6 and blue near 64.4, each within 4.
    const double t = (x + 0.5) / 200.0;
    EXPECT_NEAR(pixel[0], 255 * (1 - t), 4) << x;
    EXPECT_NEAR(pixel[1], 0, 4) << x;
    EXPECT_NEAR(pixel[2], 255 * t, 4) << x;
  }
}

}  // namespace
