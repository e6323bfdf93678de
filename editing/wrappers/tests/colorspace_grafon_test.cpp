// Colour spaces converted to the graphics-manager stand-in (read back from what its objects
// remember) and back into the document, family by family; ICC profiles from the system's colour
// profiles.
#include <string>
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_colorspace_grafon.h"
#include "editing/wrappers/tests/grafon_wrapper_env.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"

namespace {

// Installed with Ghostscript (scripts/deps.sh).
const char* const kProfiles = "/usr/share/color/icc/ghostscript/";

class WrapperColorSpaceGrafonTest : public WrapperGrafonFixture {
 protected:
  // The slot number does not carry the procedure's type; the caller names it, so Proc has to match
  // the slot's real signature.
  template <class Proc>
  static Proc SpaceProc(uint32_t slot) {
    return TesselSlot<Proc>(GetGrafonColorSpaceProcs(), slot);
  }
  // The tests expect 0 for gray, 1 for RGB, 2 for CMYK and 3 for Lab; calibrated and ICC spaces
  // report the family of their components, so CalRGB also gives 1.
  static int32_t Family(const CTesselContainerRef& space) {
    return SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::GetFamily)(space.Get());
  }
  // The procedure returns a bare pointer without a length, so count must fit the profile's kind: 7
  // floats for gray, 10 for Lab, 18 for RGB. A null pointer gives an empty vector, which fails the
  // comparison instead of being read.
  static std::vector<float> CalData(TesselContainer profile, size_t count) {
    const float* data = TesselSlot<GrafonColorProfileGetCalDataProc>(
        GetGrafonColorProfileProcs(), GrafonColorProfileSlot::GetCalData)(profile);
    return data ? std::vector<float>(data, data + count) : std::vector<float>();
  }
  // The profile data comes as a block that the caller owns: it is copied into the string and then
  // given back with TesselMemFree. On an error the error object is released and the result is
  // empty, which matches no expected profile.
  static std::string ICCData(TesselContainer profile) {
    void* data = nullptr;
    int32_t size = 0;
    TesselErr error = TesselSlot<GrafonColorProfileGetICCProfileDataProc>(
        GetGrafonColorProfileProcs(), GrafonColorProfileSlot::GetICCProfileData)(profile, &data,
                                                                                  &size);
    if (error) {
      TesselErrorRelease(error);
      return "";
    }
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
    TesselMemFree(data);
    return bytes;
  }
  // The caller must pass the n that belongs to the profile, such as 4 for a CMYK one.
  PDFICCBasedCSpace ICCSpace(const char* file, ASInt32 n) const {
    const std::string bytes = FileBytes(std::string(kProfiles) + file);
    // An ICC profile starts with a header of 128 bytes, so a file no longer than that cannot hold
    // one. Checking here names the file before a later conversion fails for a less obvious reason.
    EXPECT_GT(bytes.size(), 128u) << file;
    // Stored compressed: the graphics manager must read the decoded profile.
    return PDFICCBasedCSpace(*doc, n,
                             PDFStream(*doc, reinterpret_cast<const ASUns8*>(bytes.data()),
                                       static_cast<ASInt32>(bytes.size()), 1,
                                       PDFFlateFilter(*doc)));
  }
  // A linear ramp: with exponent 1, C0 all zeros and C1 all ones, each output equals the input, so
  // 0.25 gives 0.25 everywhere. The number of outputs has to be the component count of the
  // alternate space it is used with, for example 4 for CMYK.
  PDFFunction Tint(ASInt32 outputs) const {
    PDFExponentFunction fn(*doc, PDFBoundList(PDFBound(0, 1)), 1.0f);
    const std::vector<float> zeros(static_cast<size_t>(outputs), 0.0f);
    const std::vector<float> ones(static_cast<size_t>(outputs), 1.0f);
    fn.SetC0(zeros.data(), outputs);
    fn.SetC1(ones.data(), outputs);
    return fn;
  }
  PDFColorSpace Back(const CTesselContainerRef& space) const {
    return PDFColorSpaceFromGrafon(*doc, space);
  }
};

TEST_F(WrapperColorSpaceGrafonTest, DeviceAndCalibratedFamiliesToTheGraphicsManager) {
  const struct {
    PDFColorSpace space;
    int32_t family;
  } devices[] = {{PDFDeviceGrayCSpace(*doc), 0},
                 {PDFDeviceRGBCSpace(*doc), 1},
                 {PDFDeviceCMYKCSpace(*doc), 2}};
  // All three device spaces must come from the same maker with flags 2, while the calibrated space
  // below has flags 0; only the family tells the device spaces apart.
  for (const auto& d : devices) {
    const CTesselContainerRef space = PDFColorSpaceToGrafon(d.space);
    ASSERT_FALSE(space.Empty());
    EXPECT_EQ(Family(space), d.family);
    EXPECT_EQ(Info(space.Get()).flags, 2);
    EXPECT_STREQ(Info(space.Get()).maker, "NewBaseColorSpace");
  }

  const float white[3] = {0.9505f, 1, 1.089f};
  PDFCalRGBCSpace rgb(*doc, white);
  const float black[3] = {0.01f, 0.02f, 0.03f};
  // Nearly all the numbers differ from one another, so a transposed matrix or swapped blocks
  // cannot pass the comparison below.
  const float matrix[9] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f,
                           0.1192f, 0.1805f, 0.0722f, 0.9505f};
  const float gamma[3] = {1.8f, 2.0f, 2.2f};
  rgb.SetBlackPoint(black);
  rgb.SetMatrix(matrix);
  rgb.SetGamma(gamma);
  const CTesselContainerRef cal = PDFColorSpaceToGrafon(rgb);
  ASSERT_FALSE(cal.Empty());
  EXPECT_EQ(Family(cal), 1);
  EXPECT_EQ(Info(cal.Get()).flags, 0);
  // The space holds its profile as its first object, and the calibration numbers sit in that
  // profile, not in the space.
  const TesselContainer profile = Info(cal.Get()).held[0];
  EXPECT_STREQ(Info(profile).maker, "NewRGBProfile");
  // The expected layout is one flat run: white point 3, black point 3, matrix 9 and gamma 3,
  // together 18 floats. The order matters, since the numbers carry no labels.
  std::vector<float> expected(white, white + 3);
  expected.insert(expected.end(), black, black + 3);
  expected.insert(expected.end(), matrix, matrix + 9);
  expected.insert(expected.end(), gamma, gamma + 3);
  EXPECT_EQ(CalData(profile, 18), expected);

  // Defaults travel where keys are absent: gamma 1 and black 0 0 0, Lab's range -100 100.
  const CTesselContainerRef gray = PDFColorSpaceToGrafon(PDFCalGrayCSpace(*doc, white));
  // A gray profile has 3 floats of white point, 3 of black point and a single gamma, so 7 in all.
  EXPECT_EQ(CalData(Info(gray.Get()).held[0], 7),
            std::vector<float>({0.9505f, 1, 1.089f, 0, 0, 0, 1}));
  const CTesselContainerRef lab = PDFColorSpaceToGrafon(PDFLabCSpace(*doc, white));
  EXPECT_EQ(Family(lab), 3);
  // Lab has no gamma; its 4 range limits follow the white and black points, making 10.
  EXPECT_EQ(CalData(Info(lab.Get()).held[0], 10),
            std::vector<float>({0.9505f, 1, 1.089f, 0, 0, 0, -100, 100, -100, 100}));
}

TEST_F(WrapperColorSpaceGrafonTest, IndexedTablesKeepTheirEntriesAndNeverReadPastTheLookup) {
  std::string table(768, '\0');
  // The bytes wrap at 256, and as 7 is odd, any 256 in a row are all different, so a table shifted
  // by a few bytes would be noticed.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i * 7);
  const PDFIndexedCSpace indexed(*doc, PDFDeviceRGBCSpace(*doc), 255,
                                 reinterpret_cast<const ASUns8*>(table.data()), 768);
  const CTesselContainerRef space = PDFColorSpaceToGrafon(indexed);
  ASSERT_FALSE(space.Empty());
  // The document stores the highest index, 255, while the graphics manager counts entries, so one
  // is added on the way out and taken off again on the way back, where GetHiVal gives 255. With 3
  // components per entry the table has 256 * 3 = 768 bytes.
  EXPECT_EQ(SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::GetIndexedNumEntries)(space.Get()),
            256);
  EXPECT_EQ(SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::GetIndexedNumComps)(space.Get()), 3);
  const auto* bytes = static_cast<const char*>(
      SpaceProc<GrafonColorSpaceGetIndexedTableProc>(GrafonColorSpaceSlot::GetIndexedTable)(
          space.Get()));
  // The length is given explicitly because the table contains zero bytes, the first one at index
  // 0.
  EXPECT_EQ(std::string(bytes, 768), table);

  const PDFIndexedCSpace back(Back(space));
  EXPECT_EQ(back.GetHiVal(), 255);
  EXPECT_EQ(back.GetBase().GetSubtype(), Atom("DeviceRGB"));
  // The lookup is compared after decoding, so the check does not depend on how its bytes are
  // stored.
  EXPECT_EQ(StreamBytes(back.GetLookup().GetCosObj(), kCosOpenDecoded), table);

  // A lookup of 5 bytes for 4 entries of 3: the other 7 are zeros.
  const PDFIndexedCSpace shortTable(*doc, PDFDeviceRGBCSpace(*doc), 3,
                                    reinterpret_cast<const ASUns8*>("\1\2\3\4\5"), 5);
  const CTesselContainerRef shortSpace = PDFColorSpaceToGrafon(shortTable);
  const auto* shortBytes = static_cast<const char*>(
      SpaceProc<GrafonColorSpaceGetIndexedTableProc>(GrafonColorSpaceSlot::GetIndexedTable)(
          shortSpace.Get()));
  // 4 entries of 3 components need 12 bytes. Both strings take that length explicitly, as the
  // zeros would otherwise end them after the fifth byte.
  EXPECT_EQ(std::string(shortBytes, 12), std::string("\1\2\3\4\5\0\0\0\0\0\0\0", 12));
}

TEST_F(WrapperColorSpaceGrafonTest, ICCProfilesTravelAsTheirDecodedBytes) {
  // The family follows the number of components: 3 gives RGB, 4 gives CMYK and 1 gives gray.
  const struct {
    const char* file;
    ASInt32 n;
    int32_t family;
  } profiles[] = {{"srgb.icc", 3, 1}, {"default_cmyk.icc", 4, 2}, {"sgray.icc", 1, 0}};
  for (const auto& p : profiles) {
    const PDFICCBasedCSpace icc = ICCSpace(p.file, p.n);
    const CTesselContainerRef space = PDFColorSpaceToGrafon(icc);
    ASSERT_FALSE(space.Empty()) << p.file;
    EXPECT_EQ(Family(space), p.family) << p.file;
    const TesselContainer profile = Info(space.Get()).held[0];
    const std::string expected = FileBytes(std::string(kProfiles) + p.file);
    // The comparison is with the file itself, so handing over the compressed stream data would
    // fail here.
    EXPECT_EQ(ICCData(profile), expected) << p.file;

    // Back: [/ICCBased stream] whose stored data Python's zlib inflates to the profile.
    const PDFICCBasedCSpace back(Back(space));
    EXPECT_EQ(back.GetN(), p.n);
    // The stream is read raw below, so its data is still compressed and Python does the inflating;
    // a mistake shared by our own encoder and decoder could not hide.
    const CosObj stream = back.GetProfile().GetCosObj();
    EXPECT_EQ(CosDictGetName(stream, Atom("Filter"), nullptr), Atom("FlateDecode"));
    EXPECT_EQ(PythonZlib(StreamBytes(stream, kCosOpenRaw), "decompress"), expected) << p.file;
  }
  // Bytes that are no profile: the graphics manager refuses them and the holder stays empty.
  EXPECT_TRUE(PDFColorSpaceToGrafon(PDFICCBasedCSpace(*doc, 3, Stream("no profile"))).Empty());
  // Refused profile data leaves a message behind, unlike a family that has no conversion, for
  // which FamiliesWithoutConversionAndRefusedInput expects none.
  EXPECT_NE(TakeErrorMessage(), "");
}

TEST_F(WrapperColorSpaceGrafonTest, SpotSpacesFromTheGraphicsManager) {
  // A separation without tint transform over CMYK: the tint is built from the alternate colours.
  const CTesselContainerRef cmyk = Adopt(GrafonNewBaseColorSpace(2, false, false, false, false,
                                                                 false));
  // One value for each CMYK component, the colour of the ink at full tint.
  const float alt[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const TesselAtom name = TesselStringAtomNew("Gold");
  const CTesselContainerRef separation = Adopt(GrafonNewSeparationColorSpace(
      reinterpret_cast<intptr_t>(name), cmyk.Get(), reinterpret_cast<intptr_t>(alt), false, false,
      0.0f));
  // The test gives up its own name atom before converting, yet "Gold" must still come out below,
  // so the space cannot depend on the caller's atom.
  TesselStringAtomDelete(name);
  const CosObj obj = NewCosColorSpaceFromGrafon(cosDoc, separation.Get());
  ASSERT_EQ(CosObjGetType(obj), CosArray);
  ASSERT_EQ(CosArrayLength(obj), 4);
  EXPECT_EQ(CosNameValue(CosArrayGet(obj, 0)), Atom("Separation"));
  EXPECT_EQ(CosNameValue(CosArrayGet(obj, 1)), Atom("Gold"));
  EXPECT_EQ(CosNameValue(CosArrayGet(obj, 2)), Atom("DeviceCMYK"));
  const CosObj fn = CosArrayGet(obj, 3);
  float values[4] = {};
  // The array has room for 4 values but the count must be 2: the function takes a single input,
  // the tint, from 0 to 1.
  EXPECT_EQ(CosDictCopyFloats(fn, Atom("Domain"), values, 4, nullptr), 2);
  EXPECT_EQ(std::vector<float>(values, values + 2), std::vector<float>({0, 1}));
  EXPECT_FLOAT_EQ(CosDictGetFloat(fn, Atom("N"), nullptr), 1.0f);
  EXPECT_EQ(CosDictCopyFloats(fn, Atom("C0"), values, 4, nullptr), 4);
  // C0 is no ink and C1 the alternate colour, so with exponent 1 the tint scales the colour
  // evenly: tint 0.5 gives 0.05 0.1 0.15 0.2.
  EXPECT_EQ(std::vector<float>(values, values + 4), std::vector<float>({0, 0, 0, 0}));
  EXPECT_EQ(CosDictCopyFloats(fn, Atom("C1"), values, 4, nullptr), 4);
  EXPECT_EQ(std::vector<float>(values, values + 4), std::vector<float>(alt, alt + 4));

  // A DeviceN space of 200 colorants keeps every name both ways.
  std::vector<ASAtom> inks;
  // Every name is different, so a lost, repeated or reordered colorant makes the comparison of the
  // two lists fail.
  for (int i = 0; i < 200; ++i) inks.push_back(Atom(("Ink" + std::to_string(i)).c_str()));
  const PDFDeviceNCSpace deviceN(*doc, inks.data(), 200, PDFDeviceCMYKCSpace(*doc), Tint(4));
  const CTesselContainerRef many = PDFColorSpaceToGrafon(deviceN);
  ASSERT_FALSE(many.Empty());
  EXPECT_EQ(SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::NumColorComponents)(many.Get()), 200);
  const PDFDeviceNCSpace back(Back(many));
  std::vector<ASAtom> names(200);
  ASSERT_EQ(back.GetColorants(names.data(), 200), 200);
  EXPECT_EQ(names, inks);
  EXPECT_EQ(back.GetAlternate().GetSubtype(), Atom("DeviceCMYK"));
  // With no array to fill, GetC1 just returns the number of values; 4 shows that the tint
  // transform still yields one output per CMYK component.
  EXPECT_EQ(PDFExponentFunction(back.GetTintTransform()).GetC1(nullptr, 0, nullptr), 4);
}

TEST_F(WrapperColorSpaceGrafonTest, EveryFamilyRoundTrips) {
  const float white[3] = {0.9642f, 1, 0.8249f};
  const ASAtom inks[2] = {Atom("A"), Atom("B")};
  PDFLabCSpace lab(*doc, white);
  // These limits differ from the default -100 100 and from each other, so neither a dropped range
  // nor a swapped pair would go unnoticed at the end of the test.
  const float range[4] = {-50, 60, -70, 80};
  lab.SetRange(range);
  const struct {
    const char* what;
    PDFColorSpace space;
  } cases[] = {
      {"DeviceGray", PDFDeviceGrayCSpace(*doc)},
      {"DeviceRGB", PDFDeviceRGBCSpace(*doc)},
      {"DeviceCMYK", PDFDeviceCMYKCSpace(*doc)},
      {"CalGray", PDFCalGrayCSpace(*doc, white)},
      {"CalRGB", PDFCalRGBCSpace(*doc, white)},
      {"Lab", lab},
      {"ICCBased", ICCSpace("srgb.icc", 3)},
      {"Indexed", PDFIndexedCSpace(*doc, PDFDeviceGrayCSpace(*doc), 1,
                                   reinterpret_cast<const ASUns8*>("\0\xFF"), 2)},
      {"Separation", PDFSeparationCSpace(*doc, Atom("Spot"), PDFDeviceRGBCSpace(*doc), Tint(3))},
      {"DeviceN", PDFDeviceNCSpace(*doc, inks, 2, PDFDeviceGrayCSpace(*doc), Tint(1))},
  };
  // Each space goes out, back and out again. The second trip shows that what Back builds is itself
  // convertible, not just that it has the right name.
  for (const auto& c : cases) {
    const CTesselContainerRef space = PDFColorSpaceToGrafon(c.space);
    ASSERT_FALSE(space.Empty()) << c.what;
    const PDFColorSpace back = Back(space);
    // The label of the case is also the expected subtype, so it must be spelled exactly like the
    // PDF family name.
    EXPECT_EQ(back.GetSubtype(), Atom(c.what)) << c.what;
    EXPECT_EQ(back.GetNumComponents(), c.space.GetNumComponents()) << c.what;
    // And once more: the second trip gives the graphics manager a space of the same kind.
    const CTesselContainerRef again = PDFColorSpaceToGrafon(back);
    ASSERT_FALSE(again.Empty()) << c.what;
    // The two graphics-manager spaces are compared by family and component count, since they are
    // separate objects.
    EXPECT_EQ(Family(again), Family(space)) << c.what;
    EXPECT_EQ(SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::NumColorComponents)(again.Get()),
              SpaceProc<GrafonGetIntProc>(GrafonColorSpaceSlot::NumColorComponents)(space.Get()))
        << c.what;
  }
  // The loop compares only kinds and counts; this checks that actual values, here Lab's range,
  // survive the trip too.
  float readRange[4] = {};
  PDFLabCSpace(Back(PDFColorSpaceToGrafon(lab))).GetRange(readRange, nullptr);
  EXPECT_EQ(std::vector<float>(readRange, readRange + 4), std::vector<float>(range, range + 4));
}

TEST_F(WrapperColorSpaceGrafonTest, FamiliesWithoutConversionAndRefusedInput) {
  // Pattern and unknown families: nothing is made and nothing is noted.
  EXPECT_TRUE(PDFColorSpaceToGrafon(
                  PDFColorSpace(*doc, CosNewName(cosDoc, 1, Atom("Pattern"))))
                  .Empty());
  // The name is made indirect, as a direct one would raise in the object layer before its family
  // is looked at, which is checked further down.
  EXPECT_EQ(NewGrafonColorSpaceFromCosObj(CosNewName(cosDoc, 1, Atom("Unknown"))), nullptr);
  EXPECT_EQ(TakeErrorMessage(), "");

  // A Lab space without profile has no PDF form.
  const CTesselContainerRef lab = Adopt(GrafonNewBaseColorSpace(3, false, false, false, false,
                                                                false));
  // The same refusal is seen at both levels: the wrapper comes back without an object, and the
  // function beneath it returns a null object rather than raising. A null space is answered in the
  // same way.
  EXPECT_FALSE(Back(lab).HasObject());
  EXPECT_EQ(CosObjGetType(NewCosColorSpaceFromGrafon(cosDoc, lab.Get())), CosNull);
  EXPECT_EQ(CosObjGetType(NewCosColorSpaceFromGrafon(cosDoc, nullptr)), CosNull);

  // A direct name has no document: the object layer raises before any conversion.
  EXPECT_EQ(RaisedBy([&] { NewGrafonColorSpaceFromCosObj(CosNewName(cosDoc, 0, Atom("DeviceRGB"))); }),
            0x40010017u);

  // An Indexed space that is its own base, and a Separation that is its own alternate.
  const CosObj indexed = CosNewArray(cosDoc, 1, 4);
  CosArrayPut(indexed, 0, CosNewName(cosDoc, 0, Atom("Indexed")));
  // The array was made indirect, so it can be stored inside itself as its own base. Following the
  // bases would then never end, and the conversion has to raise an error instead of recursing
  // without limit.
  CosArrayPut(indexed, 1, indexed);
  // Highest index 0 means a single entry, for which the 3 bytes of "abc" serve as lookup.
  CosArrayPut(indexed, 2, CosNewInteger(cosDoc, 0, 0));
  CosArrayPut(indexed, 3, Stream("abc").GetCosObj());
  EXPECT_EQ(RaisedBy([&] { NewGrafonColorSpaceFromCosObj(indexed); }), 0x20070037u);
  const PDFSeparationCSpace spot(*doc, Atom("Self"), PDFDeviceGrayCSpace(*doc), Tint(1));
  // Element 2 of a Separation array is the alternate space, so this replaces DeviceGray with the
  // space itself and closes the same kind of loop.
  CosArrayPut(spot.GetCosObj(), 2, spot.GetCosObj());
  EXPECT_EQ(RaisedBy([&] { NewGrafonColorSpaceFromCosObj(spot.GetCosObj()); }), 0x20070037u);

  // The handed-out space is the caller's.
  const TesselContainer made = NewGrafonColorSpaceFromCosObj(PDFDeviceRGBCSpace(*doc).GetCosObj());
  ASSERT_NE(made, nullptr);
  // The function returns a bare container with a reference that the caller must release; Adopt
  // takes it over, so it is let go here.
  Adopt(made);
}

}  // namespace
