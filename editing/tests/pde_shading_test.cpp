// Shading elements: bounds by shading type, BBox and matrix (unbounded sides widened), clips,
// resources, copies, new Cos objects, copies into another document, and "sh" read and written.
#include "editing/pde_shading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/pde_clip.h"
#include "editing/pde_content.h"
#include "editing/pde_contents.h"
#include "editing/pde_path.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/colour_env.h"
#include "editing/tests/content_writer_env.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"

namespace {

using editing_test::ColourTest;

// Creates shading elements from hand-built dictionaries, from a graphics manager paint and from
// page content, and checks the box, resources and Cos object of each. The fixture's Shading builds
// a dictionary, PDEShadingCreate pairs it with a matrix, and Box and Resources read the element
// back. Expected boxes are worked out by hand from the geometry and the matrix, or taken from the
// clip path's own box where a clip cuts in. The derived fixture adds Read, which runs the content
// parser so that "sh" can be followed from text to element, back to text and into an element
// again.
constexpr ASFixed kShHigh = 0x7FFFFFFF;
// The two ends of the ASFixed range stand for a side without a bound. They are compared exactly,
// so a matrix may swap such sides but must not scale them to other values.
constexpr ASFixed kShLow = static_cast<ASFixed>(0x80000000u);
// The cast drops any fraction of a step; the values passed here are whole numbers, so nothing is
// lost.
constexpr ASFixed SF(double v) { return static_cast<ASFixed>(v * 65536.0); }

class PDEShadingTest : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
  }
  // A shading dictionary in DeviceRGB (or the space given) with the entries.
  CosObj Shading(ASInt32 type, std::vector<std::pair<const char*, CosObj>> entries,
                 CosObj space = CosNewNull(), bool stream = false) {
    // A stream's dictionary has to be direct, so the dictionary is made indirect only when it is
    // the shading itself.
    const CosObj dict = CosNewDict(cos_, stream ? 0 : 1);
    CosDictPut(dict, A("ShadingType"), CosNewInteger(cos_, 0, type));
    CosDictPut(dict, A("ColorSpace"), CosObjIsNull(space) ? Name(cos_, "DeviceRGB") : space);
    for (auto& [key, value] : entries) CosDictPut(dict, A(key), value);
    // The mesh types are streams. The data is empty, since their expected boxes come from Decode
    // or from the default alone.
    return stream ? Stream(cos_, "", dict) : dict;
  }
  CosObj Nums(const std::vector<double>& values) { return Numbers(cos_, values); }
  // With indirect set, several shadings can refer to the same colour space object; a direct array
  // would belong to one of them.
  CosObj Separation(bool indirect) {
    return Array(cos_,
                 {Name(cos_, "Separation"), Name(cos_, "Spot"), Name(cos_, "DeviceGray"),
                  Dict(cos_, {{"FunctionType", CosNewInteger(cos_, 0, 2)},
                              {"Domain", Nums({0, 1})},
                              {"N", CosNewInteger(cos_, 0, 1)}})},
                 indirect);
  }
  static CosObj Dict(CosDoc doc, std::vector<std::pair<const char*, CosObj>> entries) {
    const CosObj dict = CosNewDict(doc, 0);
    for (auto& [key, value] : entries) CosDictPut(dict, A(key), value);
    return dict;
  }
  static ASFixedRect Box(PDEObject element) {
    ASFixedRect box{};
    EXPECT_EQ(RaisedBy([&] { PDEElementGetBBox(element, &box); }), 0u);
    return box;
  }
  static std::vector<PDEObject> Resources(PDEObject element) {
    std::vector<PDEObject> seen;
    PDEElementEnumResources(
        element,
        [](PDEObject resource, PDEObject, void* data) -> ASBool {
          // The list holds borrowed pointers, good only while the element lives. Returning 1 keeps
          // the enumeration going.
          static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
          return 1;
        },
        &seen);
    return seen;
  }
  CosDoc cos_ = nullptr;
};

void ExpectShadingBox(const ASFixedRect& box, ASFixed left, ASFixed top, ASFixed right,
                      ASFixed bottom, const std::string& what) {
  EXPECT_EQ(box.left, left) << what;
  EXPECT_EQ(box.top, top) << what;
  EXPECT_EQ(box.right, right) << what;
  EXPECT_EQ(box.bottom, bottom) << what;
}

TEST_F(PDEShadingTest, BoundsFollowTheShadingTypeTheBBoxAndTheMatrix) {
  const ASFixedMatrix identity = kPDEIdentity;
  // A quarter turn: (x, y) goes to (-y, x), so bounds on x become bounds on y and the unbounded
  // sides change axis.
  const ASFixedMatrix rotated = {0, fixedOne, -fixedOne, 0, 0, 0};
  const ASFixedMatrix doubled = {2 * fixedOne, 0, 0, 2 * fixedOne, 0, 0};
  // Takes 0 to 5 and 1 to 3 + 5 = 8, so the unit square becomes the box from 5 to 8.
  const ASFixedMatrix moved = {3 * fixedOne, 0, 0, 3 * fixedOne, SF(5), SF(5)};
  // Direct arrays belong to one container each.
  auto bbox = [&] { return Nums({0, 0, 10, 20}); };
  struct Case {
    const char* what;
    CosObj shading;
    ASFixedMatrix matrix;
    ASFixedRect box;  // left, top, right, bottom
  };
  // An axial shading is bounded along its axis only: from 0 to 100 in x, open in y. A radial one
  // takes both circles: radius 10 at x = 0 and 20 at x = 50 give -10 to 70 across and -20 to 20
  // up. A BBox replaces the geometry: 10 by 20 doubled is 20 by 40. Decode supplies the x and y
  // ranges of a mesh. For a function, Domain goes through Matrix: x from 0 to 2 becomes 2 * 0 + 1
  // = 1 to 2 * 2 + 1 = 5. Without any of these the unit square is used.
  const std::vector<Case> cases = {
      {"axial along x",
       Shading(2, {{"Coords", Nums({0, 0, 100, 0})}}),
       identity,
       {0, kShHigh, SF(100), kShLow}},
      {"axial rotated",
       Shading(2, {{"Coords", Nums({0, 0, 100, 0})}}),
       rotated,
       {kShLow, SF(100), kShHigh, 0}},
      {"axial along y",
       Shading(2, {{"Coords", Nums({0, 0, 0, 50})}}),
       identity,
       {kShLow, SF(50), kShHigh, 0}},
      {"radial",
       Shading(3, {{"Coords", Nums({0, 0, 10, 50, 0, 20})}}),
       identity,
       {SF(-10), SF(20), SF(70), SF(-20)}},
      {"axial with BBox",
       Shading(2, {{"Coords", Nums({0, 0, 100, 0})}, {"BBox", bbox()}}),
       doubled,
       {0, SF(40), SF(20), 0}},
      {"radial with BBox",
       Shading(3, {{"Coords", Nums({0, 0, 1, 0, 0, 2})}, {"BBox", bbox()}}),
       doubled,
       {0, SF(40), SF(20), 0}},
      {"mesh without Decode",
       Shading(4, {}, CosNewNull(), true),
       moved,
       {SF(5), SF(8), SF(8), SF(5)}},
      {"mesh with Decode",
       Shading(5, {{"Decode", Nums({0, 2, 0, 4, 0, 1})}}, CosNewNull(), true),
       identity,
       {0, SF(4), SF(2), 0}},
      {"function with Domain and Matrix",
       Shading(1, {{"Domain", Nums({0, 2, 0, 3})}, {"Matrix", Nums({2, 0, 0, 2, 1, 1})}}),
       identity,
       {SF(1), SF(7), SF(5), SF(1)}},
      {"unknown type", Shading(9, {}), identity, {0, fixedOne, fixedOne, 0}},
  };
  for (const Case& c : cases) {
    PDEObject element = nullptr;
    ASSERT_EQ(RaisedBy([&] { element = PDEShadingCreate(&c.shading, &c.matrix); }), 0u) << c.what;
    ExpectShadingBox(Box(element), c.box.left, c.box.top, c.box.right, c.box.bottom, c.what);
    PDERelease(element);
  }

  // A new matrix moves the box; a clip narrows it.
  const CosObj axial = Shading(3, {{"Coords", Nums({0, 0, 10, 50, 0, 20})}});
  PDEObject element = PDEShadingCreate(&axial, &identity);
  PDEElementSetMatrix(element, &doubled);
  // The circles span -10 to 70 and -20 to 20, and doubling gives -20 to 140 and -40 to 40.
  ExpectShadingBox(Box(element), SF(-20), SF(40), SF(140), SF(-40), "doubled");
  PDEObject clip = PDEClipCreate();
  PDEObject path = PDEPathCreate();
  // The rectangle runs from 10 to 210 in x and from -5 to 5 in y, so it cuts the shading on three
  // sides and leaves the right one alone.
  PDEPathAddSegment(path, kPDERect, SF(10), SF(-5), SF(200), SF(10), 0, 0);
  PDEClipAddElem(clip, -1, path);
  PDEElementSetClip(element, clip);
  // The path's own box (its stroke included) limits the shading's.
  const ASFixedRect limit = Box(path);
  // Makes sure the path has a real box near -5 before that box is used as the expected value.
  EXPECT_LT(limit.bottom, SF(-4));
  // The result is the overlap: the right side stays the shading's 140, as the path reaches past
  // 200.
  ExpectShadingBox(Box(element), limit.left, limit.top, SF(140), limit.bottom, "clipped");
  for (PDEObject o : {path, clip, element}) PDERelease(o);
}

TEST_F(PDEShadingTest, ResourcesCopiesNewCosObjectsAndErrors) {
  const CosObj rgb = Shading(2, {{"Coords", Nums({0, 0, 1, 0})}});
  const CosObj spot = Shading(2, {{"Coords", Nums({0, 0, 1, 0})}}, Separation(true));
  PDEObject plain = PDEShadingCreate(&rgb, &kPDEIdentity);
  // A device colour space is no resource of its own, so the shading is the only object reported.
  EXPECT_EQ(Resources(plain), std::vector<PDEObject>{plain});
  PDEObject separated = PDEShadingCreate(&spot, &kPDEIdentity);
  const std::vector<PDEObject> named = Resources(separated);
  ASSERT_EQ(named.size(), 2u);
  // The named colour space is reported before the shading that uses it.
  EXPECT_EQ(PDEColorSpaceGetFamily(named[0]), A("Separation"));
  EXPECT_EQ(named[1], separated);

  // Copies share the clip only when asked to.
  PDEObject clip = PDEClipCreate();
  PDEObject path = PDEPathCreate();
  PDEPathAddSegment(path, kPDERect, 0, 0, fixedOne, fixedOne, 0, 0);
  PDEClipAddElem(clip, -1, path);
  PDEElementSetClip(plain, clip);
  PDEObject shared = PDEElementCopy(plain, kPDEElementCopyClipping);
  PDEObject bare = PDEElementCopy(plain, 0);
  // The same clip pointer is expected, so the clip is shared and not copied.
  EXPECT_EQ(PDEElementGetClip(shared), clip);
  EXPECT_EQ(PDEElementGetClip(bare), nullptr);
  CosObj back;
  // The copy, even without the clip, still stands for the same shading dictionary.
  PDEShadingGetCosObj(bare, &back);
  EXPECT_TRUE(CosObjEqual(back, rgb));

  // A new Cos object brings its own colour space and geometry.
  PDEObjectSetCosObj(bare, spot);
  PDEShadingGetCosObj(bare, &back);
  EXPECT_TRUE(CosObjEqual(back, spot));
  EXPECT_EQ(Resources(bare).size(), 2u);
  // Coords [0 0 1 0] with the identity matrix bound x at 0 and 1 and leave y open.
  ExpectShadingBox(Box(bare), 0, kShHigh, fixedOne, kShLow, "new object");

  const CosObj number = CosNewInteger(cos_, 0, 3);
  const CosObj* none = nullptr;
  // A null object pointer, an object that is not a dictionary, a null matrix and a null result
  // pointer raise the same code. A path passed as a shading raises the wrong-type code instead.
  EXPECT_EQ(RaisedBy([&] { PDEShadingCreate(none, &kPDEIdentity); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEShadingCreate(&number, &kPDEIdentity); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEShadingCreate(&rgb, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEShadingGetCosObj(plain, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEShadingGetCosObj(path, &back); }), 0x40100002u);
  // The path and the clip are released here too: adding them to the clip and to the element did
  // not take over the caller's references.
  for (PDEObject o : {shared, bare, path, clip, plain, separated}) PDERelease(o);
}

TEST_F(PDEShadingTest, CopiesIntoAnotherDocumentShareTheColourSpaceThere) {
  PDDoc other = NewDoc();
  ASSERT_NE(other, nullptr);
  CosDoc target = CosOf(other);
  // Indirect, so that both shadings refer to one object and the test can ask whether they still do
  // so in the other document.
  const CosObj space = Separation(true);
  const CosObj first = Shading(2, {{"Coords", Nums({0, 0, 1, 0})}}, space);
  const CosObj second = Shading(3, {{"Coords", Nums({0, 0, 1, 0, 0, 2})}}, space);
  PDEObject a = PDEShadingCreate(&first, &kPDEIdentity);
  PDEObject b = PDEShadingCreate(&second, &kPDEIdentity);
  CosObj copyA = CosNewNull(), copyB = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              // Both copies are made in a row, so the second one meets a colour space that the
              // first has already brought over.
              copyA = PDEObjectGetCosObjForDoc(a, target);
              copyB = PDEObjectGetCosObjForDoc(b, target);
            }),
            0u);
  EXPECT_EQ(CosObjGetDoc(copyA), target);
  EXPECT_EQ(CosIntegerValue(CosDictGet(copyB, A("ShadingType"))), 3);
  const CosObj spaceA = CosDictGet(copyA, A("ColorSpace"));
  EXPECT_EQ(CosObjGetDoc(spaceA), target);
  // Equality here means that the colour space was copied once and both new dictionaries refer to
  // that copy.
  EXPECT_TRUE(CosObjEqual(spaceA, CosDictGet(copyB, A("ColorSpace"))));
  // Asked again, the cached copy answers.
  EXPECT_TRUE(CosObjEqual(PDEObjectGetCosObjForDoc(a, target), copyA));
  PDERelease(a);
  PDERelease(b);
}

TEST_F(PDEShadingTest, ShadingPaintsOfTheGraphicsManagerBecomeElements) {
  // Keeps each new container in a CTesselContainerRef, because the calls below borrow it through
  // Get().
  auto adopt = [](TesselContainer made) {
    CTesselContainerRef held;
    held.Attach(made, true);
    return held;
  };
  const CTesselContainerRef rgb =
      adopt(GrafonNewBaseColorSpace(1, false, true, false, false, false));
  const CTesselContainerRef functions = adopt(GrafonNewFunctionList(0));
  const float domain[2] = {0, 1}, c0[3] = {1, 0, 0}, c1[3] = {0, 0, 1};
  // An exponent of 1 makes the colour run evenly from red to blue as the input goes from 0 to 1.
  const GrafonExponentialParams exponential = {c0, c1, 1.0f};
  const CTesselContainerRef function =
      adopt(GrafonNewInterpFunction(1, domain, 3, nullptr, &exponential));
  // The function list starts empty and is filled through its procedure table. The call returns an
  // error object, so nullptr means success.
  ASSERT_EQ(TesselSlot<TesselErr (*)(TesselContainer, TesselContainer)>(
                GetGrafonFunctionListProcs(), GrafonFunctionListSlot::AddFunction)(functions.Get(),
                                                                                   function.Get()),
            nullptr);
  const GrafonGradientShadingParams params = {{0, 0, 200, 0}, {0, 1}, {1, 1}};
  // This box of zeros is passed with a false last argument and does not limit the shading: the
  // bounds expected below are open in y.
  const float box[4] = {0, 0, 0, 0};
  const CTesselContainerRef axial = adopt(
      GrafonNewAxialShadingServer(rgb.Get(), reinterpret_cast<intptr_t>(&params), functions.Get(),
                                  0, 0, reinterpret_cast<intptr_t>(box), false));
  // The axis runs from 0 to 200 in the paint, and halving it gives the right side of 100 checked
  // below.
  const ASFixedMatrix half = {fixedOne / 2, 0, 0, fixedOne / 2, 0, 0};
  PDEObject element = nullptr;
  ASSERT_EQ(RaisedBy([&] { element = PDEShadingCreateFromGrafon(axial.Get(), cos_, &half); }), 0u);
  CosObj dict;
  PDEShadingGetCosObj(element, &dict);
  EXPECT_EQ(CosObjGetDoc(dict), cos_);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, A("ShadingType"))), 2);
  ExpectShadingBox(Box(element), 0, kShHigh, SF(100), kShLow, "from the paint");
  PDERelease(element);
  // A paint that is no shading makes none.
  EXPECT_NE(RaisedBy([&] { PDEShadingCreateFromGrafon(rgb.Get(), cos_, &half); }), 0u);
}

class ShadingContentTest : public PDEShadingTest {
 protected:
  // Parses text into content and returns the raised code, 0 for none, so the same helper serves
  // both good and failing input.
  ASErrorCode Read(PDEContent content, const std::string& text, CosObj resources) {
    const CosObj contents = Stream(cos_, text, CosNewNull());
    return RaisedBy([&] {
      _t_PDEState* state = PDEContentParseStream(content, contents, resources, 0, 0);
      PEContRdRun(state);
      PEContRdDestroy(state);
    });
  }
};

TEST_F(ShadingContentTest, ShIsReadIntoAShadingElementAndWrittenBack) {
  const CosObj shading = Shading(2, {{"Coords", Nums({0, 0, 100, 0})}});
  const CosObj resources = Dict(cos_, {{"Shading", Dict(cos_, {{"Sh1", shading}})}});
  PDEContent content = PDEContentCreate();
  // The clip is set before cm, so it stays 50 by 50 in page units, while the doubled shading runs
  // from 0 to 200 in x.
  ASSERT_EQ(Read(content, "q 0 0 50 50 re W n 2 0 0 2 0 0 cm /Sh1 sh Q", resources), 0u);
  ASSERT_EQ(PDEContentGetNumElems(content), 1);
  PDEObject element = PDEContentGetElem(content, 0);
  ASSERT_EQ(PDEObjectGetType(element), kPDEShading);
  ASFixedMatrix matrix;
  PDEElementGetMatrix(element, &matrix);
  EXPECT_EQ(matrix.a, 2 * fixedOne);
  ASSERT_NE(PDEElementGetClip(element), nullptr);
  // The clip path's own box supplies the expected top, right and bottom. The left side is 0, where
  // the shading's axis starts.
  const ASFixedRect page = Box(PDEClipGetElem(PDEElementGetClip(element), 0));
  ExpectShadingBox(Box(element), 0, page.top, page.right, page.bottom, "clipped by the page");

  CosObj stream = CosNewNull(), written = CosNewNull();
  // One call gives both the content stream and the resources dictionary that its names refer to;
  // the second read needs the two together.
  ASSERT_EQ(RaisedBy([&] {
              PDEContentToCosObj(content, 0, nullptr, 0, cos_, nullptr, &stream, &written);
            }),
            0u);
  const std::string text = content_writer_env::ReadStm(CosStreamOpenStm(stream, kCosOpenDecoded));
  EXPECT_NE(text.find(" sh"), std::string::npos) << text;
  PDEContent again = PDEContentCreate();
  // Read with the written resources and not the first ones, as the writer chooses its own name for
  // the shading.
  ASSERT_EQ(Read(again, text, written), 0u) << text;
  ASSERT_EQ(PDEContentGetNumElems(again), 1) << text;
  PDEObject back = PDEContentGetElem(again, 0);
  ASSERT_EQ(PDEObjectGetType(back), kPDEShading);
  CosObj dict;
  PDEShadingGetCosObj(back, &dict);
  // The content was written into the same document, so the entry must still be the same shading
  // object and not a copy.
  EXPECT_TRUE(CosObjEqual(dict, shading));
  PDEElementGetMatrix(back, &matrix);
  EXPECT_EQ(matrix.d, 2 * fixedOne);
  ExpectShadingBox(Box(back), 0, page.top, page.right, page.bottom, "read again");
  // back belongs to this content and must not be used after the release.
  PDERelease(again);

  // Without a Shading entry the operator fails.
  PDEContent failed = PDEContentCreate();
  EXPECT_EQ(Read(failed, "/Sh1 sh", CosNewNull()), 0x4010000Du);
  // Here a Shading dictionary exists but has no Sh2, and the code is the same as with no resources
  // at all.
  EXPECT_EQ(Read(failed, "/Sh2 sh", resources), 0x4010000Du);
  PDERelease(failed);
  PDERelease(content);
}

}  // namespace
