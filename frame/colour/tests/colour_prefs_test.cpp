#include <map>
#include <string>
#include <vector>

#include "frame/colour/colour_layer.h"
#include "frame/colour/tests/colour_env.h"
#include "support/core/as_atoms.h"

// The calculator-function reader of the content interpreter, faked: each body that has no
// "sqrt" becomes a function of its own, remembered with its text.
namespace {
// Keyed by the bare object, with no reference held. An address may come back for a later object,
// so a test clears the map before it relies on it.
std::map<TesselContainer, std::string>& gSpotBodies() {
  static std::map<TesselContainer, std::string> bodies;
  return bodies;
}

// Reads the stream byte by byte to its end. A body containing "sqrt" returns an empty holder,
// which plays the part of a body that cannot be built; any other becomes a function of two inputs
// and one output.
CTesselContainerRef FakeCalculatorReader(ASStm stream) {
  std::string body;
  char c;
  while (ASStmRead(&c, 1, 1, stream) == 1) body += c;
  CTesselContainerRef function;
  if (body.find("sqrt") != std::string::npos) return function;
  const float domain[4] = {-1, 1, -1, 1};
  function.InitNewGrafonFunction(2, domain, 1, domain, nullptr);
  gSpotBodies()[function.Get()] = body;
  return function;
}

struct D65Case {
  CTesselContainerRef (*get)();
  // A pointer to member, so the table can be made once and applied to whichever record the thread
  // has when a case is checked.
  CTesselContainerRef CoreThreadGlobals::*held;
  const char* profileMaker;
  std::vector<float> params;
};

TEST_F(ColourStateTest, D65DeviceSpacesAreBuiltFromTheirFloatsOncePerThread) {
  const D65Case cases[] = {
      {&CoreGetD65GrayColorSpace,
       &CoreThreadGlobals::d65Gray,
       "NewGrayProfile",
       {0.9505f, 1.0f, 1.089f, 0, 0, 0, 2.222222f}},
      {&CoreGetD65ColorSpace,
       &CoreThreadGlobals::d65RGB,
       "NewRGBProfile",
       {0.9505f, 1.0f, 1.089f, 0, 0, 0, 0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f,
        0.1805f, 0.0722f, 0.9505f, 2.222222f, 2.222222f, 2.222222f}},
      {&CoreGetD65CMYKColorSpace,
       &CoreThreadGlobals::d65CMYK,
       "NewCMYKProfile",
       {0.9505f,   1.0f,      1.089f,    0,         0,         0,         0.9505f,
        1.0f,      1.089f,    0.332458f, 0.492142f, 0.815842f, 0.592331f, 0.317841f,
        0.534531f, 0.807465f, 0.961563f, 0.116379f, 0,         0}},
  };
  for (const D65Case& c : cases) {
    const CTesselContainerRef space = c.get();
    ASSERT_EQ(Maker(space.Get()), "NewCalColorSpace") << c.profileMaker;
    EXPECT_EQ(Info(space.Get()).flags, 16);
    const TesselContainer profile = Info(space.Get()).held[0];
    ASSERT_EQ(Maker(profile), c.profileMaker);
    const auto* params = reinterpret_cast<const float*>(Info(profile).values[0]);
    for (size_t i = 0; i < c.params.size(); ++i)
      EXPECT_EQ(params[i], c.params[i]) << c.profileMaker << " " << i;
    EXPECT_EQ(Info(profile).values[1], 0);
    EXPECT_EQ(Info(profile).values[2], 0);
    EXPECT_EQ(Info(profile).flags, 1);
    // A second call must hand out the same object, and the record must be what holds it.
    EXPECT_EQ(c.get().Get(), space.Get());
    EXPECT_EQ((Globals().*c.held).Get(), space.Get());
  }
  // The core start empties them; each is built again at its next use.
  const TesselContainer gray = CoreGetD65GrayColorSpace().Get();
  // Resetting drops the record's three holders but builds nothing; the next getter call does that.
  CoreResetD65ColorSpaces(&Globals());
  for (const D65Case& c : cases) EXPECT_TRUE((Globals().*c.held).Empty());
  const CTesselContainerRef rebuilt = CoreGetD65GrayColorSpace();
  EXPECT_FALSE(rebuilt.Empty());
  EXPECT_NE(rebuilt.Get(), gray);
}

TEST_F(ColourStateTest, AnEmptyDeviceSpaceIsBuiltAgainAtTheNextCall) {
  // With the profile maker failing, the getter returns an empty holder instead of raising. That
  // result must not be kept as the answer, or the last call, made with the hook cleared, would
  // still be empty.
  GrafonTestFailMember("NewGrayProfile");
  EXPECT_TRUE(CoreGetD65GrayColorSpace().Empty());
  // The failed build leaves an error pending; it is taken and released before the next attempt.
  TesselErrorRelease(TesselTakePendingError());
  GrafonTestClearHooks();
  EXPECT_FALSE(CoreGetD65GrayColorSpace().Empty());
}

TEST_F(ColourStateTest, GammaAndColourFilterPreferencesReadNullAndStoreNothing) {
  for (const char* key : {"DDR_gamma", "DDR_colorFilter"}) {
    // Starts as its own address, so a read that answers 1 but writes nothing would be noticed: the
    // value has to become null.
    void* out = &out;
    EXPECT_EQ(CoreGetRenderPref(ASAtomFromString(key), &out), 1) << key;
    EXPECT_EQ(out, nullptr);
    ASUns16 value = 9;
    EXPECT_EQ(CoreSetRenderPref(ASAtomFromString(key), &value), 1) << key;
    // The write answers 1, yet the 9 must not reach the neighbouring DDR preference.
    EXPECT_EQ(Globals().ddrPref, 0);
  }
  TesselContainer space = nullptr;
  // This key can be written but not read, so the read answers 0 just as it does for an unknown
  // key.
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("BlendingColorSpace"), &space), 0);
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("NoSuchKey"), &space), 0);
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("NoSuchKey"), &space), 0);
  // Both keys are known ones; it is the null pointer alone that makes these calls answer 0.
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("DDR"), nullptr), 0);
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("MeshResolution"), nullptr), 0);
}

TEST_F(ColourStateTest, BlendingGammaOneKeepsTheLastFunction) {
  float gamma = 2.0f;
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("BlendingGamma"), &gamma), 1);
  const TesselContainer function = Globals().blendingGammaFunction.Get();
  ASSERT_EQ(Maker(function), "NewInterpFunction");
  EXPECT_EQ(Info(function).kind, 2);
  EXPECT_EQ(Info(function).values[0], 1);  // one input
  EXPECT_EQ(Info(function).components, 1);
  // The number and the function are stored apart. Writing 1 changes what the key reads back, while
  // the record goes on holding the function built for 2.
  gamma = 1.0f;
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("BlendingGamma"), &gamma), 1);
  float read = 0;
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("BlendingGamma"), &read), 1);
  EXPECT_EQ(read, 1.0f);
  EXPECT_EQ(Globals().blendingGammaFunction.Get(), function);
}

TEST_F(ColourStateTest, ValuePreferencesRoundTrip) {
  const struct {
    const char* key;
    ASInt32 value;
    ASBool written;
  } cases[] = {{"MeshResolution", 300, 1}, {"RasterResolution", 150, 1}};
  for (const auto& c : cases) {
    ASInt32 value = c.value, read = 0;
    EXPECT_EQ(CoreSetRenderPref(ASAtomFromString(c.key), &value), c.written) << c.key;
    EXPECT_EQ(CoreGetRenderPref(ASAtomFromString(c.key), &read), 1);
    EXPECT_EQ(read, c.value);
  }
  ASUns16 flag = 1, flagRead = 0;
  // The answer of a write is not a sign of success for every key: DDR answers 0 here, and the read
  // that follows shows that the 1 was stored.
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("DDR"), &flag), 0);
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("DDR"), &flagRead), 1);
  EXPECT_EQ(flagRead, 1);
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("DontDrawTextAnnots"), &flag), 1);
  // This key works through the annotation settings: writing 1 hides annotations of type Text, and
  // the key then reads back as 1.
  EXPECT_EQ(CoreGetAnnotHidden(ASAtomFromString("Text")), 1);
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("DontDrawTextAnnots"), &flagRead), 1);
  EXPECT_EQ(flagRead, 1);
}

TEST_F(ColourStateTest, FunctionAndSpaceHoldersAreCopied) {
  const float unit[2] = {0, 1};
  CTesselContainerRef function;
  function.InitNewGrafonFunction(1, unit, 1, unit, nullptr);
  // BG passes a pointer to a holder, while BlendingColorSpace below passes a pointer to a bare
  // object. Both writes answer 0 although the value is stored.
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("BG"), &function), 0);
  CoreSetUCRFunction(&function);
  CTesselContainerRef bg, ucr;
  EXPECT_EQ(CoreGetRenderPref(ASAtomFromString("BG"), &bg), 1);
  CoreGetUCRFunction(&ucr);
  EXPECT_EQ(bg.Get(), function.Get());
  EXPECT_EQ(ucr.Get(), function.Get());
  CTesselContainerRef space = CoreGetD65ColorSpace();
  TesselContainer object = space.Get();
  EXPECT_EQ(CoreSetRenderPref(ASAtomFromString("BlendingColorSpace"), &object), 0);
  // The record's RGB holder and the local one both let go, so the object lives on only if the
  // write took a reference.
  Globals().d65RGB.Release();
  space.Release();
  // The blending space holds a reference of its own.
  EXPECT_EQ(Globals().blendingColorSpace.Get(), object);
  EXPECT_EQ(Maker(object), "NewCalColorSpace");
  Globals().blendingColorSpace.Release();
}

TEST_F(ColourStateTest, SpotFunctionNames) {
  gSpotBodies().clear();
  ColourSetCalculatorReader(&FakeCalculatorReader);
  const CTesselContainerRef other = CoreGetD65GrayColorSpace();
  // The gray space is no spot function, so the lookup finds nothing, but it has to fill the map
  // before it can tell.
  EXPECT_EQ(CoreSpotFunctionName(other), ASAtomNull);  // builds the map first
  EXPECT_EQ(Globals().spotFunctionsFilled, 1);
  EXPECT_EQ(Globals().spotFunctions.size(), 21u);
  EXPECT_EQ(Globals().spotFunctions.count(ASAtomFromString("Default")), 0u);
  EXPECT_EQ(Globals().spotFunctions.count(ASAtomFromString("Identity")), 0u);
  // A body that does not build stays empty.
  EXPECT_TRUE(Globals().spotFunctions[ASAtomFromString("EllipseB")].Empty());
  const CTesselContainerRef& round = Globals().spotFunctions[ASAtomFromString("Round")];
  // Without a function there would be no key to look its text up by, so the test stops here if
  // Round is empty.
  ASSERT_FALSE(round.Empty());
  EXPECT_EQ(gSpotBodies()[round.Get()],
            "abs exch abs 2 copy add 1 le {dup mul exch dup mul add 1 exch sub} {1 sub dup mul "
            "exch 1 sub dup mul add 1 sub } ifelse}");
  EXPECT_EQ(CoreSpotFunctionName(round), ASAtomFromString("Round"));
  // An empty holder has no name even though the map has an empty entry, EllipseB; empty entries
  // must not count as a match.
  EXPECT_EQ(CoreSpotFunctionName(CTesselContainerRef()), ASAtomNull);
  EXPECT_EQ(static_cast<int32_t>(CoreSpotFunctionName(other)), -1);
  // The reader outlives the test unless it is taken out again.
  ColourSetCalculatorReader(nullptr);
}

TEST_F(ColourStateTest, SpotFunctionsWithoutTheCalculatorReaderAreEmpty) {
  ColourSetCalculatorReader(nullptr);
  // All that is looked up here is an empty holder, and it must not match the entries that stayed
  // empty for want of a reader. The map is marked as filled all the same.
  EXPECT_EQ(CoreSpotFunctionName(CTesselContainerRef()), ASAtomNull);
  EXPECT_EQ(Globals().spotFunctionsFilled, 1);
  EXPECT_TRUE(Globals().spotFunctions[ASAtomFromString("Round")].Empty());
}

}  // namespace
