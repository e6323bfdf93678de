// Spot and ink tests: the detector fixture's documents and reference targets, with the binder,
// colour-engine and graphics-manager stand-ins started, and a fake colour-space builder that makes
// stand-in spaces from colour-space arrays: Separation and DeviceN over device or Lab
// alternates, tint transforms of FunctionType 2, or FunctionType 0 with 8-bit samples given as
// a /Samples string.
#pragma once

#include <string>
#include <vector>

#include "document/pd_inks.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/enum/tests/features_env.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"

namespace spots_test {

using namespace features_test;

// Counts the calls of FakeColorSpace, so a test can tell how many spaces were built. SetUp puts it
// back to 0, and being inline it is one variable for all files that include this header.
inline int gBuilds = 0;

// Anything that is not an array, such as a missing key, gives an empty vector. FakeFunction relies
// on that to recognise an absent C0 or Range.
inline std::vector<float> Floats(CosObj array) {
  std::vector<float> out;
  if (CosObjGetType(array) != CosArray) return out;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    out.push_back(CosFloatValue(CosArrayGet(array, i)));
  return out;
}

// Wraps an object fresh from a creator. The holder takes over the creator's reference and adds
// none, so releasing the last holder frees the object; wrapping a borrowed object this way would
// release it once too often.
inline CTesselContainerRef Adopt(TesselContainer object) {
  CTesselContainerRef held;
  held.Attach(object, true);
  return held;
}

// The alternate may be a bare name or an array whose first element is the name: /DeviceCMYK gives
// 2 and [/Lab << ... >>] gives 3. Other families give an empty holder.
inline CTesselContainerRef FakeAlternate(CosObj alternate) {
  const char* name = CosObjGetType(alternate) == CosName
                         ? ASAtomGetString(CosNameValue(alternate))
                         : (CosObjGetType(alternate) == CosArray
                                ? ASAtomGetString(CosNameValue(CosArrayGet(alternate, 0)))
                                : "");
  const std::string family = name;
  const int32_t f = family == "DeviceGray" ? 0 : family == "DeviceRGB" ? 1
                  : family == "DeviceCMYK" ? 2 : family == "Lab" ? 3 : -1;
  if (f < 0) return CTesselContainerRef();
  return Adopt(GrafonNewBaseColorSpace(f, false, false, false, false, false));
}

inline CTesselContainerRef FakeFunction(CosObj fn) {
  const std::vector<float> domain = Floats(CosDictGetByString(fn, "Domain"));
  const std::vector<float> range = Floats(CosDictGetByString(fn, "Range"));
  const ASInt32 type = CosIntegerValue(CosDictGetByString(fn, "FunctionType"));
  // The number of outputs is the length of C1, so /C1 [1 0 0 0] makes a function with four
  // outputs. C1 must be present, while a missing C0 or Range is passed on as null.
  if (type == 2) {
    const std::vector<float> c0 = Floats(CosDictGetByString(fn, "C0"));
    const std::vector<float> c1 = Floats(CosDictGetByString(fn, "C1"));
    const GrafonExponentialParams params = {c0.empty() ? nullptr : c0.data(), c1.data(),
                                            CosFloatValue(CosDictGetByString(fn, "N"))};
    return Adopt(GrafonNewInterpFunction(1, domain.data(), static_cast<int32_t>(c1.size()),
                                         range.empty() ? nullptr : range.data(), &params));
  }
  // Inputs are counted from Size and outputs from Range, which holds a low and a high value per
  // output. Size [2 2] with eight Range numbers gives 2 inputs and 4 outputs, so Samples needs 2 x
  // 2 x 4 = 16 bytes. The sample width is fixed at 8 bits and BitsPerSample is not read.
  const std::vector<float> sizes = Floats(CosDictGetByString(fn, "Size"));
  std::vector<int32_t> size(sizes.begin(), sizes.end());
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosDictGetByString(fn, "Samples"), &length);
  CTesselContainerRef source;
  source.NewGrafonDataSource(bytes, static_cast<size_t>(length));
  CTesselContainerRef sampled;
  sampled.NewGrafonFunction(static_cast<int32_t>(size.size()), domain.data(),
                            static_cast<int32_t>(range.size() / 2), range.data(), size.data(), 8,
                            source);
  return sampled;
}

inline void FakeColorSpace(CosObj space, CTesselContainerRef& out) {
  ++gBuilds;
  // The array holds the family, the name or names, the alternate and the tint, in that order. A
  // family other than Separation is handled as DeviceN.
  const std::string family = ASAtomGetString(CosNameValue(CosArrayGet(space, 0)));
  const CTesselContainerRef alternate = FakeAlternate(CosArrayGet(space, 2));
  const CTesselContainerRef tint = FakeFunction(CosArrayGet(space, 3));
  if (family == "Separation") {
    // The creator takes the name as an atom passed as an integer. The atom is made for this call
    // alone and deleted once the space exists.
    const TesselAtom name = TesselStringAtomNew(ASAtomGetString(CosNameValue(CosArrayGet(space, 1))));
    out = Adopt(GrafonNewSeparation2ColorSpace(reinterpret_cast<intptr_t>(name), alternate.Get(),
                                               tint.Get(), true, false, 0.0f));
    TesselStringAtomDelete(name);
    return;
  }
  // A DeviceN space takes its colourants as a dictionary from name to input index: [/Cyan /Spot]
  // gives Cyan 0 and Spot 1. The indexes must follow the array order, because the tint function
  // reads its inputs in that order.
  const GrafonDictionaryRef names = GrafonDictionaryRef::NewEmpty();
  auto set = TesselSlot<DorvelDictionarySetProc>(names.SetProcs(), DorvelDictionaryMethod::Set);
  const CosObj list = CosArrayGet(space, 1);
  for (ASInt32 i = 0; i < CosArrayLength(list); ++i) {
    const TesselAtom key = TesselStringAtomNew(ASAtomGetString(CosNameValue(CosArrayGet(list, i))));
    TesselErrorRelease(set(names.Get(), key, i));
    TesselStringAtomDelete(key);
  }
  out = Adopt(GrafonNewDeviceNColorSpace(0, alternate.Get(), tint.Get(), names.Get(), false));
}

class SpotsTest : public FeaturesTest {
 protected:
  void SetUp() override {
    // The binder starts first because the colour engine and the graphics manager are both started
    // with its TesselGetProcAddress. The base fixture follows once all three are up.
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    // Clears the engine state an earlier test may have left, so that HuekoStart begins afresh with
    // the engine present.
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(false);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
    FeaturesTest::SetUp();
    gBuilds = 0;
    PDSpotsSetColorSpaceResourceProc(FakeColorSpace);
  }
  void TearDown() override {
    // The builder is uninstalled first, then the base fixture is torn down, and only then are live
    // objects counted. The count has to come before GrafonStop, while the manager is still
    // running, and it catches a holder that outlived its test.
    PDSpotsSetColorSpaceResourceProc(nullptr);
    FeaturesTest::TearDown();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    EXPECT_EQ(HuekoTestLiveProfiles(), 0);
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    // Releases an error that a test left pending, which would otherwise outlive the binder and
    // could upset the audit at the end.
    TesselErrorRelease(TesselTakePendingError());
    TesselBindEndWithNoOps();
    // Stops the binder repeatedly until it answers 0 or has no procedure getter left, so starts
    // that were nested are unwound too.
    while (TesselStop() != 0 && TesselGetGetProc()) {
    }
    TesselTestClearHooks();
    EXPECT_TRUE(TesselAuditEmpty());
  }

  static std::vector<std::string> Names(const PDSpotList& list) {
    std::vector<std::string> names;
    for (ASInt32 i = 0; i < list.count; ++i) {
      // Only colourant 0 is read, since each collected entry stands for one spot. A space without
      // a name shows as "?" and so fails a comparison instead of building a string from null.
      const char* name = list.spaces[i].ColorSpaceGetColorantName(0);
      names.push_back(name ? name : "?");
    }
    return names;
  }
  // The spots of a one-page document's whole page.
  PDSpotList Spots(const std::string& pageEntries, const Objects& objects) {
    PDSpotList list;
    const CosObj page = OnePageDict(pageEntries, objects);
    // An EXPECT is used because the function returns a value, which a fatal assertion does not
    // allow. After an unexpected raise the caller still gets the list.
    EXPECT_EQ(RaisedBy([&] { PDPageGetSpots(page, 3, &list); }), 0u);
    return list;
  }
  // RGB bytes of a spot space at full tint in the working colour space.
  static std::vector<int> FullTintRGB(const CTesselContainerRef& space) {
    const float full[1] = {1.0f};
    float rgb[3] = {};
    EXPECT_TRUE(space.ColorSpaceConvertOneColor(full, GrafonWorkingColorSpace(), rgb,
                                                CTesselContainerRef()));
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1.0
    // gives 255.
    return {static_cast<int>(rgb[0] * 255 + 0.5f), static_cast<int>(rgb[1] * 255 + 0.5f),
            static_cast<int>(rgb[2] * 255 + 0.5f)};
  }
};

// Separation and DeviceN arrays as PDF text.
inline std::string Separation(const std::string& name, const std::string& alternate,
                              const std::string& c1) {
  // C0 is left out, so by the PDF default the tint starts at 0, and with N 1 it rises linearly to
  // c1. With c1 "[1 0 0]" over DeviceRGB, half tint is 0.5 0 0. The default covers one output
  // only, but FakeFunction passes null for C0 whatever the length of c1.
  return "[/Separation /" + name + " " + alternate +
         " << /FunctionType 2 /Domain [0 1] /C1 " + c1 + " /N 1 >>]";
}

}  // namespace spots_test
