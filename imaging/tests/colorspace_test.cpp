// Colour spaces: the dispatcher's answers and errors, device spaces and the print job's overrides,
// CalGray, CalRGB, Lab and ICC-based spaces, working spaces, the device spaces of a new cache, and
// spaces that contain themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "document/pd_doc.h"
#include "imaging/tests/colorspace_env.h"
#include "support/notify/as_notify.h"

namespace {

// Builds colour spaces from parsed PDF text or hand-made objects and checks the raised code, the
// class and family, the component count and the cached entry. Most tests go through BuildText or
// BuildSpace, which return the raised code and hand out a handle, then look into the resource with
// FamilyOf or As. Spaces are shared through a cache, so a test that changes a thread setting drops
// its handles and purges the document's entries before building the same thing again. Settings
// changed on the way are put back before the test ends. The last test needs python3 and pdfimages
// and skips itself without them.
struct DispatchCase {
  const char* text;
  ASErrorCode code;
  const char* family;  // when it builds
};

// The outer object decides the error: the bare name /Foo raises kIEErrWrongOperandType, while the
// array [/Foo] raises kIEErrInvalidColorSpace. Inside a dictionary a wrong value differs from a
// wrong shape: the Lab /Range [100 -100 -100 100] has a reversed pair and raises
// kIEErrNumberRange, but three numbers instead of four raise kIEErrInvalidColorSpace.
TEST_F(ColorSpaceTest, DispatchBuildsOrRaisesByTheObject) {
  const DispatchCase cases[] = {
      {"/DeviceGray", 0, "DeviceGray"},
      {"/DeviceRGB", 0, "DeviceRGB"},
      {"/DeviceCMYK", 0, "DeviceCMYK"},
      {"[/DeviceRGB]", 0, "DeviceRGB"},
      {"[/DeviceRGB 1]", kIEErrInvalidColorSpace, nullptr},
      {"[/CalCMYK << /WhitePoint [0.9505 1 1.089] >>]", kIEErrInvalidColorSpace, nullptr},
      {"[/Foo]", kIEErrInvalidColorSpace, nullptr},
      {"[]", kIEErrInvalidColorSpace, nullptr},
      {"/Foo", kIEErrWrongOperandType, nullptr},
      {"7", kIEErrWrongOperandType, nullptr},
      {"<< /N 3 >>", kIEErrWrongOperandType, nullptr},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", 0, "CalGray"},
      {"[/CalGray << /WhitePoint [0.9505 0.9 1.089] >>]", kIEErrNumberRange, nullptr},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] /BlackPoint [0 -0.1 0] >>]",
       kIEErrNumberRange, nullptr},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 0 >>]", kIEErrNumberRange, nullptr},
      {"[/CalGray << /WhitePoint [0.9505 1] >>]", 0x20010018, nullptr},
      {"[/CalGray]", kIEErrInvalidColorSpace, nullptr},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4 0.2 0 0.4 "
       "0.7 0.1 0.2 0.1 1] >>]",
       0, "CalRGB"},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", 0, "Lab"},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100] >>]",
       kIEErrInvalidColorSpace, nullptr},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [100 -100 -100 100] >>]",
       kIEErrNumberRange, nullptr},
      {"/Pattern", 0, "Pattern"},
  };
  // The handle is local to the loop body, so a row's space is released before the next row builds.
  // Rows without a family still test more than the code, because BuildSpace also checks that a
  // failed build left nothing in the cache.
  for (const DispatchCase& c : cases) {
    Resource<ColorSpace> made;
    EXPECT_EQ(BuildText(c.text, &made), c.code) << c.text;
    if (c.family) {
      EXPECT_EQ(FamilyOf(made), c.family) << c.text;
    }
  }
}

TEST_F(ColorSpaceTest, DeviceSpacesAreSharedByNameAndArray) {
  // The three handles stay alive together, so equal addresses mean one shared resource and not
  // memory reused after a release.
  Resource<ColorSpace> name, array, again;
  ASSERT_EQ(BuildText("/DeviceRGB", &name), 0u);
  ASSERT_EQ(BuildText("[/DeviceRGB]", &array), 0u);
  ASSERT_EQ(BuildText("/DeviceRGB", &again), 0u);
  EXPECT_EQ(name.get(), array.get());
  EXPECT_EQ(name.get(), again.get());
  const ColorSpace* space = ColorSpace::Of(name);
  EXPECT_EQ(space->NumComponents(), 3);
  EXPECT_EQ(space->deviceSubstitute, 0);
  // A base space of family 1 with option flags 0x12.
  EXPECT_EQ(Maker(space->grafonSpace.Get()), "NewBaseColorSpace");
  EXPECT_EQ(Info(space->grafonSpace.Get()).kind, 1);
  EXPECT_EQ(Info(space->grafonSpace.Get()).flags, 0x12);
  // GetComponentRanges writes a low and a high value per component and returns the component
  // count. Three components fill pairs[0] to pairs[5], so pairs[5] is the top of the third.
  float pairs[64];
  ASSERT_EQ(space->GetComponentRanges(pairs), 3);
  EXPECT_EQ(pairs[0], 0.0f);
  EXPECT_EQ(pairs[5], 1.0f);
}

TEST_F(ColorSpaceTest, NewCacheHoldsTheThreeDeviceSpaces) {
  // Ending the cache makes the next build start a new one. Only DeviceGray is asked for, yet the
  // entries of the other two device spaces must be there as well.
  IEResCacheTerminate();
  Resource<ColorSpace> gray;
  ASSERT_EQ(BuildText("/DeviceGray", &gray), 0u);
  for (const char* name : {"DeviceRGB", "DeviceGray", "DeviceCMYK"})
    EXPECT_NE(CachedRes::Find(CacheKey(IEThreadColorSpaceName(name), A("ColorSpace"))), nullptr)
        << name;
}

TEST_F(ColorSpaceTest, PrintOverridesReplaceDeviceAndCalibratedSpaces) {
  // The override space: an RGB space over a calibrated profile.
  CTesselContainerRef profile, override;
  // Only the first three floats are given, and the language sets the remaining fifteen to zero.
  // They are the same white point that the CalRGB arrays below use.
  const float record[18] = {0.9505f, 1, 1.089f};
  profile.InitNewGrafonColorProfile(record, 0, true, 0);
  override.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  ASSERT_FALSE(override.Empty());
  CoreSetPrintOverrideSpace(0, override);
  Resource<ColorSpace> rgb;
  ASSERT_EQ(BuildText("/DeviceRGB", &rgb), 0u);
  // As is a dynamic_cast, so null here would mean the override was ignored and a plain device
  // space was built.
  auto* icc = As<ICCBasedCS>(rgb);
  ASSERT_NE(icc, nullptr);
  EXPECT_EQ(icc->deviceSubstitute, 1);
  // There is no alternate, unlike a space read from a profile stream, which gets a device space
  // for its component count.
  EXPECT_FALSE(icc->alternate);
  EXPECT_EQ(Info(icc->grafonSpace.Get()).held[0], profile.Get());
  // The temporary vector lives until the end of the full expression, so its buffer is valid during
  // the call. Only the returned count matters here.
  EXPECT_EQ(icc->GetComponentRanges(std::vector<float>(64).data()), 3);
  // The handle is dropped and the document's entries are purged before the override is cleared, so
  // the builds below do not start from a resource made under the old setting.
  rgb = Resource<ColorSpace>();
  IEResCachePurgeDoc(doc1_);
  CoreSetPrintOverrideSpace(0, CTesselContainerRef());

  // Print-as-device without an override: a CalRGB array is plain device RGB.
  CoreSetPrintAsDevice(0, 1);
  Resource<ColorSpace> cal;
  ASSERT_EQ(BuildText("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", &cal), 0u);
  EXPECT_NE(As<DeviceRGBCS>(cal), nullptr);
  EXPECT_EQ(FamilyOf(cal), "DeviceRGB");
  // ... and with one, a CalRGBCS on the override space.
  CoreSetPrintOverrideSpace(0, override);
  // No purge separates the two CalRGB builds. BuildText parses the text again, and the second
  // build must give a CalRGBCS although the device space from the first is still held.
  Resource<ColorSpace> onOverride;
  ASSERT_EQ(BuildText("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", &onOverride), 0u);
  ASSERT_NE(As<CalRGBCS>(onOverride), nullptr);
  // The addresses are compared because the space has to use the override object itself, not an
  // equal copy of it.
  EXPECT_EQ(ColorSpace::Of(onOverride)->grafonSpace.Get(), override.Get());
  cal = onOverride = Resource<ColorSpace>();
  IEResCachePurgeDoc(doc1_);
  // Both settings go back to empty and 0 before the local references to the profile and the
  // override space are destroyed.
  CoreSetPrintOverrideSpace(0, CTesselContainerRef());
  CoreSetPrintAsDevice(0, 0);
}

TEST_F(ColorSpaceTest, LabRangesAndTheEncodingsWidestRange) {
  Resource<ColorSpace> lab;
  ASSERT_EQ(BuildText("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-500 500 -200 200] >>]",
                      &lab),
            0u);
  // The two calls below share this buffer. Each overwrites the first six floats, so the
  // comparisons have to stand directly after their own call.
  float pairs[64];
  ASSERT_EQ(ColorSpace::Of(lab)->GetComponentRanges(pairs), 3);
  // The first pair is 0 to 100 without any entry in the dictionary. The other two are cut to -128
  // to 127: -500 and -200 both become -128, and 500 and 200 both become 127.
  EXPECT_EQ(std::vector<float>(pairs, pairs + 6), (std::vector<float>{0, 100, -128, 127, -128, 127}));
  Resource<ColorSpace> plain;
  ASSERT_EQ(BuildText("[/Lab << /WhitePoint [0.9505 1 1.089] >>]", &plain), 0u);
  ASSERT_EQ(ColorSpace::Of(plain)->GetComponentRanges(pairs), 3);
  // Without /Range the last two pairs are -100 to 100. These whole numbers are exact as floats, so
  // comparing for equality is sound.
  EXPECT_EQ(std::vector<float>(pairs, pairs + 6),
            (std::vector<float>{0, 100, -100, 100, -100, 100}));
  EXPECT_EQ(ColorSpace::Of(plain)->NumComponents(), 3);
}

// The built-in sRGB profile's bytes, from the colour engine.
std::string SRGBProfileBytes() {
  // This reference is owned here and has to be given back below, because TearDown expects that no
  // live profile remains.
  HuekoProfileRef profile = 0;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failure is only
  // recorded here and the caller's size check stops the test.
  EXPECT_EQ(HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription)(
                &profile, kHuekoSRGBDescription),
            0);
  // The size is asked for first, the string is made that long, and then the data call fills it.
  // The string owns its bytes, so they outlive the profile reference.
  uint32_t size = 0;
  HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(profile, &size);
  std::string bytes(size, '\0');
  HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(profile, bytes.data(), &size);
  HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(profile);
  return bytes;
}

TEST_F(ColorSpaceTest, ICCBasedSpacesFromProfileStreams) {
  const std::string srgb = SRGBProfileBytes();
  // An ICC profile starts with a 128-byte header, so anything not longer than that cannot hold a
  // usable profile.
  ASSERT_GT(srgb.size(), 128u);
  Resource<ColorSpace> icc;
  const CosObj good = StreamObj("<< /N 3 >>", srgb);
  ASSERT_EQ(BuildSpace(good, &icc), 0u);
  auto* space = As<ICCBasedCS>(icc);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->NumComponents(), 3);
  // The stream has no /Alternate, so the alternate comes from /N: three components give DeviceRGB.
  EXPECT_EQ(FamilyOf(space->alternate), "DeviceRGB");
  float pairs[64];
  EXPECT_EQ(space->GetComponentRanges(pairs), 3);

  struct Case {
    const char* dict;
    bool readable;
    ASErrorCode bare;
  };
  // With /N 3 an alternate needs three components, so DeviceGray with one is refused. A /Range
  // needs six numbers, so four are too few, and in [0 1 1 0 0 1] the second pair runs from 1 down
  // to 0.
  const Case cases[] = {
      {"<< /N 2 >>", true, kIEErrNumberRange},
      {"<< /N 3 /Alternate /DeviceGray >>", true, kIEErrInvalidColorSpace},
      {"<< /N 3 /Alternate /Pattern >>", true, kIEErrInvalidColorSpace},
      {"<< /N 3 /Range [0 1 0 1] >>", true, kIEErrInvalidColorSpace},
      {"<< /N 3 /Range [0 1 1 0 0 1] >>", true, kIEErrInvalidColorSpace},
      {"<< /N 3 >>", false, kIEErrInvalidColorSpace},
      // An RGB profile under another N is as unreadable as bytes the engine refuses.
      {"<< /N 4 >>", true, kIEErrInvalidColorSpace},
      {"<< /N 1 >>", true, kIEErrInvalidColorSpace},
  };
  for (const Case& c : cases) {
    // The stream itself is built here, without an /ICCBased array around it. Unreadable rows carry
    // 200 filler bytes instead of the profile.
    const CosObj stream = StreamObj(c.dict, c.readable ? srgb : std::string(200, 'x'));
    EXPECT_EQ(BuildSpace(stream), c.bare) << c.dict;
  }

  // An unreadable profile in the array form yields its alternate, cached under the array too.
  const CosObj unreadable = StreamObj("<< /N 1 /Alternate /DeviceGray >>", std::string(200, 'x'));
  const CosObj arrayForm = CosNewArray(doc1_, 1, 2);
  CosArrayPut(arrayForm, 0, CosNewName(doc1_, 0, A("ICCBased")));
  CosArrayPut(arrayForm, 1, unreadable);
  Resource<ColorSpace> fallback;
  ASSERT_EQ(BuildSpace(arrayForm, &fallback), 0u);
  EXPECT_EQ(FamilyOf(fallback), "DeviceGray");
  // The fallback is a success, so the array's own key must lead to the very resource that was
  // returned.
  EXPECT_EQ(CachedRes::Find(CacheKey(arrayForm, A("ColorSpace"))), fallback.get());
  // The bare stream names a usable alternate too, but the fallback works only for the array form,
  // so this build fails.
  const CosObj bareUnreadable = StreamObj("<< /N 1 /Alternate /DeviceGray >>", "short");
  EXPECT_EQ(BuildSpace(bareUnreadable), kIEErrInvalidColorSpace);
  // Data that does not decode is unreadable too.
  const CosObj damaged =
      StreamObj("<< /N 1 /Filter /FlateDecode /Alternate /DeviceGray >>", std::string(300, 'z'));
  const CosObj damagedArray = CosNewArray(doc1_, 1, 2);
  CosArrayPut(damagedArray, 0, CosNewName(doc1_, 0, A("ICCBased")));
  CosArrayPut(damagedArray, 1, damaged);
  Resource<ColorSpace> undecoded;
  ASSERT_EQ(BuildSpace(damagedArray, &undecoded), 0u);
  EXPECT_EQ(FamilyOf(undecoded), "DeviceGray");

  // The thread's preference for device RGB replaces the profile.
  CoreSetColorPrefByKind(3, 1);
  // This object was already built as an ICC-based space. Purging its entry and dropping the handle
  // lets the next build of the same object see the new preference.
  IEResCachePurgeDoc(doc1_);
  icc = Resource<ColorSpace>();
  ASSERT_EQ(BuildSpace(good, &icc), 0u);
  EXPECT_NE(As<DeviceRGBCS>(icc), nullptr);
  CoreSetColorPrefByKind(3, 0);
}

TEST_F(ColorSpaceTest, BoundSpacesAreFoundFromTheirGraphicsManagerSpace) {
  // Binding is switched on before the build, since the built space is expected to have recorded
  // its container already. It is switched off again at the end.
  IEResCacheSetBinding(true);
  Resource<ColorSpace> cal;
  ASSERT_EQ(BuildText("[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", &cal), 0u);
  const ColorSpace* space = ColorSpace::Of(cal);
  EXPECT_EQ(space->boundContainer, space->grafonSpace.Get());
  EXPECT_EQ(Resource<ColorSpace>::FromContainer(space->grafonSpace.Get()).get(), cal.get());
  IEResCacheSetBinding(false);
}

TEST_F(ColorSpaceTest, WorkingSpacesComeFromTheColourSettings) {
  Resource<ColorSpace> working;
  ASSERT_EQ(BuildText("/__WorkingRGB", &working), 0u);
  // Class and family differ here: the object is a WorkingCS, but it reports the family ICCBased.
  ASSERT_NE(As<WorkingCS>(working), nullptr);
  EXPECT_EQ(FamilyOf(working), "ICCBased");
  EXPECT_EQ(ColorSpace::Of(working)->working, 1);
  EXPECT_EQ(ColorSpace::Of(working)->NumComponents(), 3);
}

TEST_F(ColorSpaceTest, SpacesThatContainThemselvesAreRefused) {
  // 1 0 R: [/Indexed 1 0 R 1 <00>]; 2 0 R: [/Pattern 2 0 R]; an alternate naming its space.
  const CosObj indexed = CosNewArray(doc1_, 1, 4);
  CosArrayPut(indexed, 0, CosNewName(doc1_, 0, A("Indexed")));
  // The array becomes its own base space. Following such a link without noticing the loop would
  // recurse without end, so the build has to detect it and raise.
  CosArrayPut(indexed, 1, indexed);
  CosArrayPut(indexed, 2, CosNewInteger(doc1_, 0, 0));
  // The length 1 is passed explicitly because the string is a single zero byte, which a C string
  // would treat as empty.
  CosArrayPut(indexed, 3, CosNewString(doc1_, 0, "\0", 1));
  EXPECT_EQ(BuildSpace(indexed), kIEErrInvalidColorSpace);

  const CosObj pattern = CosNewArray(doc1_, 1, 2);
  CosArrayPut(pattern, 0, CosNewName(doc1_, 0, A("Pattern")));
  CosArrayPut(pattern, 1, pattern);
  EXPECT_EQ(BuildSpace(pattern), kIEErrInvalidColorSpace);

  const CosObj separation = CosNewArray(doc1_, 1, 4);
  CosArrayPut(separation, 0, CosNewName(doc1_, 0, A("Separation")));
  CosArrayPut(separation, 1, CosNewName(doc1_, 0, A("Spot")));
  CosArrayPut(separation, 2, separation);
  CosArrayPut(separation, 3, CosNewName(doc1_, 0, A("Identity")));
  EXPECT_EQ(BuildSpace(separation), kIEErrInvalidColorSpace);

  // A DeviceN space whose Colorants entry is the DeviceN space itself.
  const CosObj colorants = CosNewDict(doc1_, 1);
  const CosObj deviceN = CosNewArray(doc1_, 1, 5);
  CosArrayPut(deviceN, 0, CosNewName(doc1_, 0, A("DeviceN")));
  CosArrayPut(deviceN, 1, Parse("[/Spot]"));
  CosArrayPut(deviceN, 2, CosNewName(doc1_, 0, A("DeviceGray")));
  CosArrayPut(deviceN, 3, CosNewName(doc1_, 0, A("Identity")));
  const CosObj attributes = CosNewDict(doc1_, 0);
  CosDictPut(attributes, A("Colorants"), colorants);
  CosArrayPut(deviceN, 4, attributes);
  // The loop is closed last, once the other parts exist: DeviceN array, attributes, Colorants,
  // Spot, and back to the same array.
  CosDictPut(colorants, A("Spot"), deviceN);
  EXPECT_EQ(BuildSpace(deviceN), kIEErrInvalidColorSpace);
}

// poppler's pdfimages names a space by its family and component count; ours must agree on every
// image of a page that a Python script writes.
TEST_F(ColorSpaceTest, FamiliesAndCountsMatchPoppler) {
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the string,
  // which afterwards holds the real folder name.
  std::string folder = ::testing::TempDir() + "colorspace-page-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string pdf = folder + "/page.pdf";
  const std::string make =
      "python3 " LARK_SOURCE_DIR "/imaging/tests/make_colorspace_page.py " + pdf;
  // A failing script counts as missing python3. GTEST_SKIP returns from the test, so the folder
  // has to be removed before it.
  if (std::system(make.c_str()) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "python3 is needed";
  }
  std::vector<std::pair<std::string, int>> poppler;
  if (FILE* list = popen(("pdfimages -list " + pdf + " 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, list)) {
      std::istringstream fields(line);
      std::string page, num, type, width, height, color;
      int comp = 0;
      // Extraction stops at the heading because the word in the count column is not an integer.
      // The type test drops rows such as soft masks, leaving one pair per image.
      if (fields >> page >> num >> type >> width >> height >> color >> comp && type == "image")
        poppler.emplace_back(color, comp);
    }
    pclose(list);
  }
  if (poppler.empty()) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "poppler-utils is needed";
  }
  // A family missing from this map makes at() throw, which the test framework reports as a
  // failure.
  const std::map<std::string, std::string> names = {
      {"DeviceGray", "gray"}, {"Indexed", "index"}, {"Separation", "sep"}, {"DeviceN", "devn"},
      {"Lab", "lab"},         {"CalRGB", "rgb"},    {"DeviceCMYK", "cmyk"}};
  ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), pdf.c_str(), nullptr);
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
  const CosObj xobjects = CosDictGet(
      CosDictGet(PDDocGetPageObjByNum(doc, 0), A("Resources")), A("XObject"));
  // The loop matches row i of the listing with the resource named Im followed by i, so the number
  // of rows has to be right before any row is compared.
  ASSERT_EQ(poppler.size(), 7u);
  for (size_t i = 0; i < poppler.size(); ++i) {
    SCOPED_TRACE(i);
    const CosObj image = CosDictGet(xobjects, A(("Im" + std::to_string(i)).c_str()));
    Resource<ColorSpace> space;
    ASSERT_EQ(BuildSpace(CosDictGet(CosStreamDict(image), A("ColorSpace")), &space), 0u);
    EXPECT_EQ(names.at(FamilyOf(space)), poppler[i].first);
    EXPECT_EQ(ComponentsOf(space), poppler[i].second);
  }
  // The cache ends while the document is still open, since its entries were built from the
  // document's objects. Closing the document, releasing the path and ending notifications follow
  // in that order.
  EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  ASFileSysReleasePathName(nullptr, path);
  RaisedBy([] { Notify_Terminate(); });
  std::filesystem::remove_all(folder);
}

}  // namespace
