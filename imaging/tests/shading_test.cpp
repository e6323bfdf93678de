// Shadings: the cases of a Python-made fixture (dispatch, function rules, common entries, axial
// ends, mesh checks and the broken twins of the independent fixture), the independent fixture
// itself against poppler and Ghostscript, the default box from the machine's drawing bounds, one
// resource per execution context, and what reached the graphics manager.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "document/pd_doc.h"
#include "frame/binder/tessel_error.h"
#include "imaging/tests/shading_env.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

// Runs a command; true when it exits 0 and writes nothing on standard error.
bool RunsClean(const std::string& command) {
  const std::string errors = Folder() + "stderr.txt";
  const int status = std::system((command + " > /dev/null 2> " + errors).c_str());
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "") << command;
  return status == 0 && text.empty();
}

bool HasTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

class ShadingFixtureTest : public ShadingTest {
 protected:
  static void SetUpTestSuite() { Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_shading_fixtures.py", "shading-fixtures"); }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    ShadingTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "python3 is needed";
    ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    RaisedBy([] { Notify_Terminate(); });
    ShadingTest::TearDown();
  }

  // The Shading resources of the fixture's page.
  CosObj OpenShadings(const std::string& name) {
    const std::string full = Folder() + name;
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    EXPECT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    if (!doc_) return CosNewNull();
    return CosDictGet(CosDictGet(PDDocGetPageObjByNum(doc_, 0), A("Resources")), A("Shading"));
  }

  static std::vector<std::vector<std::string>> Listing(const std::string& name) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(Folder() + name);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      if (!words.empty()) lines.push_back(words);
    }
    return lines;
  }

  static std::string ClassOf(const Resource<ShadingDict>& handle) {
    ShadingDict* s = ShadingDict::Of(handle);
    if (dynamic_cast<FunctionShading*>(s)) return "FunctionShading";
    if (dynamic_cast<AxialShading*>(s)) return "AxialShading";
    if (dynamic_cast<RadialShading*>(s)) return "RadialShading";
    if (dynamic_cast<TriangleShading*>(s)) return "TriangleShading";
    if (dynamic_cast<LatticeShading*>(s)) return "LatticeShading";
    if (dynamic_cast<CoonsPatchShading*>(s)) return "CoonsPatchShading";
    if (dynamic_cast<TensorPatchShading*>(s)) return "TensorPatchShading";
    if (dynamic_cast<BicubicCoonsPatchShading*>(s)) return "BicubicCoonsPatchShading";
    if (dynamic_cast<BicubicTensorPatchShading*>(s)) return "BicubicTensorPatchShading";
    return "?";
  }
  // GetType by class: 4 function, 5 axial, 6 radial, 7 every triangle or patch mesh, 8 lattice.
  static int32_t TypeOfClass(const std::string& name) {
    static const std::map<std::string, int32_t> types = {{"FunctionShading", 4},
                                                         {"AxialShading", 5},
                                                         {"RadialShading", 6},
                                                         {"TriangleShading", 7},
                                                         {"LatticeShading", 8},
                                                         {"CoonsPatchShading", 7},
                                                         {"TensorPatchShading", 7},
                                                         {"BicubicCoonsPatchShading", 7},
                                                         {"BicubicTensorPatchShading", 7}};
    return types.at(name);
  }

  PDDoc doc_ = nullptr;
  ASPathName path_ = nullptr;
};

std::string BoxText(const std::vector<float>& box) {
  if (box.empty()) return "none";
  std::ostringstream text;
  for (size_t i = 0; i < box.size(); ++i) text << (i ? "," : "") << box[i];
  return text.str();
}

TEST_F(ShadingFixtureTest, EveryCaseBuildsOrIsRefusedWithItsCode) {
  const CosObj shadings = OpenShadings("cases.pdf");
  const auto cases = Listing("cases.txt");
  ASSERT_GT(cases.size(), 90u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const CosObj obj = CosDictGet(shadings, A(c[0].c_str()));
    ASSERT_FALSE(CosObjIsNull(obj));
    Resource<ShadingDict> made;
    const ASErrorCode code = BuildShading(obj, &made);
    ASSERT_EQ(code, std::stoul(c[1], nullptr, 16)) << std::hex << code;
    if (code != 0) continue;
    const std::string made_class = ClassOf(made);
    EXPECT_EQ(PaintType(made), TypeOfClass(made_class));
    for (size_t i = 2; i < c.size(); ++i) {
      const std::string key = c[i].substr(0, c[i].find('='));
      const std::string value = c[i].substr(c[i].find('=') + 1);
      if (key == "class")
        EXPECT_EQ(made_class, value);
      else if (key == "ext")
        EXPECT_EQ(Extend(made), value);
      else if (key == "box")
        EXPECT_EQ(BoxText(Box(made)), value);
      else if (key == "c")
        EXPECT_EQ(MeshSourceOf(made).components, std::stoi(value));
      else
        ADD_FAILURE() << "unknown check " << c[i];
    }
  }
}

// The fixture of types 1 to 7 in three spaces opens cleanly in poppler and Ghostscript, and every
// shading of it builds here as its type's class.
TEST_F(ShadingFixtureTest, IndependentFixtureRendersElsewhereAndBuildsHere) {
  const std::string pdf = Folder() + "good.pdf";
  if (HasTool("pdftoppm")) {
    EXPECT_TRUE(RunsClean("pdftoppm -r 10 " + pdf + " " + Folder() + "page"));
  }
  if (HasTool("gs")) {
    EXPECT_TRUE(RunsClean("gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + pdf));
  }
  const CosObj shadings = OpenShadings("good.pdf");
  const auto listing = Listing("good.txt");
  ASSERT_EQ(listing.size(), 33u);
  for (const auto& line : listing) {
    SCOPED_TRACE(line[0]);
    Resource<ShadingDict> made;
    ASSERT_EQ(BuildShading(CosDictGet(shadings, A(line[0].c_str())), &made), 0u);
    EXPECT_EQ(ClassOf(made), line[1]);
  }
}

// Drawing bounds and the CTM a test machine answers.
struct View {
  const IPMachine* machine;
  float bounds[4];
  float ctm[6];
};
std::vector<View> gViews;

bool TestView(const IPMachine* machine, float* bounds, float* ctm) {
  for (const View& v : gViews)
    if (v.machine == machine) {
      std::copy_n(v.bounds, 4, bounds);
      std::copy_n(v.ctm, 6, ctm);
      return true;
    }
  return false;
}

class ShadingMachineTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    gViews.clear();
    IEShadingSetMachineView(&TestView);
  }
  CosObj Axial() {
    return Indirect({{"ShadingType", "2"},
                     {"ColorSpace", "/DeviceGray"},
                     {"Coords", "[0 0 0 100]"},
                     {"Function", "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}});
  }
};

TEST_F(ShadingMachineTest, DefaultBoxIsTheDrawingBoundsInUserSpace) {
  FakeMachine scaled(doc1_), shifted(doc1_), singular(doc1_), none(doc1_);
  gViews.push_back({&scaled.machine, {0, 0, 200, 200}, {2, 0, 0, 2, 0, 0}});
  // Rotated a quarter turn and moved: device (10..50, 20..80) is user x 20..80, y -40..0.
  gViews.push_back({&shifted.machine, {10, 20, 50, 80}, {0, 1, -1, 0, 10, 0}});
  gViews.push_back({&singular.machine, {0, 0, 10, 10}, {1, 2, 2, 4, 0, 0}});
  struct Case {
    FakeMachine* machine;
    std::vector<float> box;
  } cases[] = {
      {&scaled, {0, 0, 100, 100}},
      {&shifted, {20, -40, 80, 0}},
      {&singular, {}},
      {&none, {}},
  };
  const CosObj shading = Axial();
  for (const Case& c : cases) {
    Resource<ShadingDict> made;
    ASSERT_EQ(BuildShading(shading, &made, &c.machine->machine), 0u);
    EXPECT_EQ(BoxText(Box(made)), BoxText(c.box));
  }
  // With the whole axis inside the box's y extent and the box from the bounds, both ends extend.
  Resource<ShadingDict> scaledShading(shading, &scaled.machine);
  EXPECT_EQ(Extend(scaledShading), "11");
  // A BBox wins over the bounds.
  const CosObj boxed = Axial();
  CosDictPutByString(boxed, "BBox", Parse("[0 -10 50 90]"));
  Resource<ShadingDict> made;
  ASSERT_EQ(BuildShading(boxed, &made, &scaled.machine), 0u);
  EXPECT_EQ(BoxText(Box(made)), "0,-10,50,90");
  EXPECT_EQ(Extend(made), "01");
}

TEST_F(ShadingMachineTest, OneResourcePerExecutionContext) {
  FakeMachine first(doc1_), second(doc1_);
  const CosObj shading = Axial();
  const ASUns32 before = InBucket(kIEResCacheContextBucket);
  Resource<ShadingDict> a, b, again;
  ASSERT_EQ(BuildShading(shading, &a, &first.machine), 0u);
  ASSERT_EQ(BuildShading(shading, &b, &second.machine), 0u);
  ASSERT_EQ(BuildShading(shading, &again, &first.machine), 0u);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a.get(), again.get());
  EXPECT_EQ(InBucket(kIEResCacheContextBucket), before + 2);
  // Dropping a context drops its shading and leaves the other's, which is still found.
  a = again = Resource<ShadingDict>();
  IEResCacheDropExecContext(&first.context);
  EXPECT_EQ(InBucket(kIEResCacheContextBucket), before + 1);
  Resource<ShadingDict> kept, fresh;
  ASSERT_EQ(BuildShading(shading, &kept, &second.machine), 0u);
  EXPECT_EQ(kept.get(), b.get());
  ASSERT_EQ(BuildShading(shading, &fresh, &first.machine), 0u);
  EXPECT_EQ(InBucket(kIEResCacheContextBucket), before + 2);
  // Among many shadings of one context each is found again, the first made as the last.
  std::vector<CosObj> many;
  std::vector<Resource<ShadingDict>> made(300);
  for (size_t i = 0; i < made.size(); ++i) {
    many.push_back(Axial());
    ASSERT_EQ(BuildShading(many.back(), &made[i], &second.machine), 0u);
  }
  for (size_t i = 0; i < made.size(); ++i) {
    Resource<ShadingDict> found;
    ASSERT_EQ(BuildShading(many[i], &found, &second.machine), 0u);
    EXPECT_EQ(found.get(), made[i].get()) << i;
  }
  EXPECT_EQ(InBucket(kIEResCacheContextBucket), before + 2 + made.size());
}

class ShadingServerTest : public ShadingTest {};

// What the makers were given: the common entries and the type's own parameters.
TEST_F(ShadingServerTest, ServersKeepWhatTheyWereMadeFrom) {
  const CosObj axial = Indirect({{"ShadingType", "2"},
                                 {"ColorSpace", "/DeviceRGB"},
                                 {"Coords", "[1 2 3 4]"},
                                 {"Domain", "[0.25 0.75]"},
                                 {"Background", "[0.1 0.2 0.3]"},
                                 {"AntiAlias", "true"},
                                 {"Function",
                                  "[<< /FunctionType 2 /Domain [0 1] /N 1 >> "
                                  "<< /FunctionType 2 /Domain [0 1] /N 2 >> "
                                  "<< /FunctionType 2 /Domain [0 1] /N 3 >>]"}});
  Resource<ShadingDict> made;
  ASSERT_EQ(BuildShading(axial, &made), 0u);
  const GrafonShadingRecord* r = GrafonTestShadingRecord(Server(made).Get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::vector<float>(r->gradient.coords, r->gradient.coords + 4),
            (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(r->gradient.domain[0], 0.25f);
  EXPECT_EQ(r->gradient.domain[1], 0.75f);
  EXPECT_EQ(r->background, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_TRUE(r->antiAlias);
  EXPECT_FALSE(r->hasBox);
  EXPECT_EQ(std::vector<float>(r->matrix, r->matrix + 6), (std::vector<float>{1, 0, 0, 1, 0, 0}));
  // The readers give the same back, with the space and the three functions.
  CTesselContainerRef space, functions;
  float coords[6] = {}, matrix[6] = {}, background[32] = {};
  uint8_t extend[2] = {1, 1}, hasBackground = 0;
  Server(made).GrafonPaintGetAxialShadingParameters(space, functions, coords, matrix, extend,
                                                    background, &hasBackground);
  EXPECT_EQ(coords[3], 4.0f);
  EXPECT_EQ(background[2], 0.3f);
  EXPECT_EQ(hasBackground, 1);
  EXPECT_EQ(extend[0] + extend[1], 0);
  EXPECT_EQ(space.Get(), ColorSpace::Of(IEColorSpaceOf(Parse("/DeviceRGB")))->grafonSpace.Get());
  const auto count = TesselSlot<int32_t (*)(TesselContainer)>(
      functions.Procs(), GrafonFunctionListSlot::GetNumFunctions);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(functions.Get()), 3);

  // Function-based: Domain as coordinates, its Matrix as matrix, the box normalised.
  const CosObj based = Indirect({{"ShadingType", "1"},
                                 {"ColorSpace", "/DeviceGray"},
                                 {"Domain", "[0 2 0 4]"},
                                 {"Matrix", "[2 0 0 3 5 6]"},
                                 {"BBox", "[10 20 0 0]"}});
  CosDictPutByString(
      based, "Function",
      StreamObj("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{add 2 div}"));
  ASSERT_EQ(BuildShading(based, &made), 0u);
  Server(made).GrafonPaintGetFunctionShadingParameters(space, functions, coords, matrix, extend,
                                                       background, &hasBackground);
  EXPECT_EQ(std::vector<float>(coords, coords + 4), (std::vector<float>{0, 2, 0, 4}));
  EXPECT_EQ(std::vector<float>(matrix, matrix + 6), (std::vector<float>{2, 0, 0, 3, 5, 6}));
  EXPECT_EQ(hasBackground, 0);
  EXPECT_EQ(count(functions.Get()), 1);
  EXPECT_EQ(BoxText(Box(made)), "0,0,10,20");
  EXPECT_EQ(PaintType(made), 4);
}

TEST_F(ShadingServerTest, ShadingWithoutMakersIsRefusedAndLeavesNothing) {
  const CosObj axial = Indirect({{"ShadingType", "2"},
                                 {"ColorSpace", "/DeviceGray"},
                                 {"Coords", "[0 0 1 0]"},
                                 {"Function", "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}});
  const CosObj radial = Indirect({{"ShadingType", "3"},
                                  {"ColorSpace", "/DeviceGray"},
                                  {"Coords", "[0 0 0 0 0 1]"},
                                  {"Function", "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}});
  const CosObj based = Indirect({{"ShadingType", "1"}, {"ColorSpace", "/DeviceGray"}});
  CosDictPutByString(
      based, "Function",
      StreamObj("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{add 2 div}"));
  const struct {
    const char* member;
    CosObj shading;
    ASErrorCode code;
  } cases[] = {
      {"NewAxialShadingServer", axial, kIEErrBadShading},
      {"NewRadialShadingServer", radial, kIEErrBadShading},
      {"NewFunctionShadingServer", based, kIEErrBadShading},
      {"NewFunctionList", axial, kIEErrFunctionList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // A first build caches the colour space and functions; the shading itself is dropped again.
    {
      Resource<ShadingDict> warm;
      ASSERT_EQ(BuildShading(c.shading, &warm), 0u);
    }
    IEResCacheRemove(CacheKey(c.shading, A("Shading")));
    const int32_t live = GrafonAuditLiveObjects();
    GrafonTestFailMember(c.member);
    EXPECT_EQ(BuildShading(c.shading), c.code);
    GrafonTestClearHooks();
    TesselErrorRelease(TesselTakePendingError());
    EXPECT_EQ(GrafonAuditLiveObjects(), live);
  }
}

}  // namespace
