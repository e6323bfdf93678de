// The output colour-space choice as a decision table: one row per step, and per branch of the
// flattening steps, plus the level 1 rule that no profiled or Lab space reaches the job.
#include "postscript/port/ps_conversion_target.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/grafon/grafon_creators.h"
#include "postscript/port/tests/port_env.h"

namespace {

CTesselContainerRef Space(TesselContainer made) { return HeldSpace(made); }
CTesselContainerRef Base(int32_t family) { return BaseSpace(family); }
// Family 0 gives a gray profile, 1 an RGB one and any other number a CMYK one, so the rows use
// Calibrated(2) for profiled CMYK. Array initialisation fills the seventeen parameters after the
// first three with zero; these tests compare handles and object kinds, so no expected colour
// depends on them.
CTesselContainerRef Calibrated(int32_t family) {
  const float params[20] = {0.9505f, 1, 1.089f};
  CTesselContainerRef profile;
  profile.Attach(family == 0   ? GrafonNewGrayProfile(params, 0, false, 0)
                 : family == 1 ? GrafonNewRGBProfile(params, 0, false, 0)
                               : GrafonNewCMYKProfile(params, 0, false, 0),
                 true);
  return Space(GrafonNewCalColorSpace(profile.Get(), false, false, false, false, false));
}
// Made by the same colour-space call as Calibrated, so a Lab space differs from a calibrated one
// in the profile it holds and not in how it is built.
CTesselContainerRef Lab() {
  const GrafonLabProfileParams params = {{0.9505f, 1, 1.089f}, {0, 0, 0}, {-128, 127, -128, 127}};
  CTesselContainerRef profile;
  profile.Attach(GrafonNewLabProfile(&params, 0, false, 0), true);
  return Space(GrafonNewCalColorSpace(profile.Get(), false, false, false, false, false));
}
CTesselContainerRef Separation(const char* name, const CTesselContainerRef& alternate) {
  return SeparationSpace(name, alternate);
}
// Two colorants over the given alternate, with no tint function. That is enough where a test looks
// at which space was chosen; the rebuild test at the end makes its own DeviceN with a tint
// function, to see it carried over.
CTesselContainerRef DeviceN(const CTesselContainerRef& alternate) {
  CTesselContainerRef names;
  names.Attach(GrafonNewDictionary(), true);
  for (const char* name : {"Orange", "Green"}) {
    TesselAtom atom = TesselStringAtomNew(name);
    // The dictionary maps a colorant's name to its position, which fixes the component order:
    // Orange 0, Green 1.
    TesselSlot<DorvelDictionarySetProc>(GrafonDictionaryRef(names.Get()).SetProcs(),
                                        DorvelDictionaryMethod::Set)(names.Get(), atom,
                                                                     name[0] == 'O' ? 0 : 1);
    TesselStringAtomDelete(atom);
  }
  return Space(GrafonNewDeviceNColorSpace(0, alternate.Get(), nullptr, names.Get(), false));
}
// perEntry is the number of base components: 1 over a Separation, 2 over the two-colorant DeviceN.
// The eight bytes hold two entries of up to four components, so a larger perEntry needs a longer
// table.
CTesselContainerRef Indexed(const CTesselContainerRef& base, int32_t perEntry) {
  const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  return Space(GrafonNewIndexedColorSpace(base.Get(), table, 1, perEntry, 0));
}

// The kind the test graphics manager recorded: 0 gray, 1 RGB, 2 CMYK, 4 Separation, 5 DeviceN. A
// container without a record gives -1, which matches no family, so an empty result fails the
// comparison.
int32_t Family(const CTesselContainerRef& space) {
  const GrafonObjectInfo* info = GrafonTestObjectInfo(space.Get());
  return info ? info->kind : -1;
}
// Looks one level down, at the first object the space holds. It therefore answers for the space
// itself; for a Separation or DeviceN, whose first held object is the alternate, the alternate has
// to be asked in its own right.
bool Profiled(const CTesselContainerRef& space) {
  const GrafonObjectInfo* info = GrafonTestObjectInfo(space.Get());
  return info && info->held[0] && GrafonTestObjectInfo(info->held[0]) &&
         std::string(GrafonTestObjectInfo(info->held[0])->maker).find("Profile") !=
             std::string::npos;
}

// What a space of a result must be: one of the given spaces, or a device space of a family.
enum Want {
  kCS,
  kProcess,
  kM,
  kJob,
  kWorkingGray,
  kWorkingCMYK,
  // The three plain device values must stay consecutive and in this order: Matches subtracts
  // kDeviceGray and compares the difference with the family, so kDeviceCMYK gives 2.
  kDeviceGray,
  kDeviceRGB,
  kDeviceCMYK,
  kDeviceSeparation,
  kDeviceDeviceN
};

// One decision. The setup changes port, parameters and context after they were reset, then cs
// makes the source space; the remaining fields are what PSImageConversionTarget must hand back.
struct Row {
  const char* what;
  std::function<void(PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext&)> setup;
  std::function<CTesselContainerRef()> cs;
  // The space the samples are converted into, as against the one written to the job. They part
  // where a profiled target is written as its device family, as with kProcess and kDeviceCMYK in
  // the first host row.
  Want conversion;
  Want delivered;
  uint8_t convert;
  // The function's own return value. It defaults to 0 because a single row, the spot converted
  // into the job space, expects 1.
  uint8_t result = 0;
};

}  // namespace

class ConversionTargetTest : public PortTest {
 protected:
  // Given spaces are compared by handle, so an equal copy does not pass. Device spaces are made by
  // the code under test and have no handle to compare with, so they are recognised by kind and by
  // the absence of a profile.
  bool Matches(Want want, const CTesselContainerRef& got, const CTesselContainerRef& cs,
               const PSConversionContext& context) {
    switch (want) {
      case kCS:
        return got.Get() == cs.Get();
      case kProcess:
        return got.Get() == port_->processSpace.Get();
      case kM:
        return got.Get() == context.blending.Get();
      case kJob:
        return got.Get() == controller_.outputSpace.Get();
      case kWorkingGray:
        // Asks for the working space again at comparison time, which relies on the colour settings
        // returning the same object for both calls.
        return got.Get() == ColorSettingsGetWorkingColorSpace(0).Get();
      case kWorkingCMYK:
        return got.Get() == ColorSettingsGetWorkingColorSpace(2).Get();
      case kDeviceGray:
      case kDeviceRGB:
      case kDeviceCMYK:
        // The last condition demands a space other than the source, so a source passed through
        // unchanged cannot count as a device space that was delivered.
        return Family(got) == want - kDeviceGray && !Profiled(got) && got.Get() != cs.Get();
      case kDeviceSeparation: {
        // Rebuilt over a device base of the alternate's family.
        const GrafonObjectInfo* info = GrafonTestObjectInfo(got.Get());
        // The alternate must be CMYK (kind 2) and hold nothing itself, which means no profile. The
        // family is fixed because the rows that expect this value use CMYK alternates; a row over
        // an RGB alternate would need its own value.
        return info && info->kind == 4 && got.Get() != cs.Get() &&
               GrafonTestObjectInfo(info->held[0])->kind == 2 &&
               !GrafonTestObjectInfo(info->held[0])->held[0];
      }
      case kDeviceDeviceN: {
        const GrafonObjectInfo* info = GrafonTestObjectInfo(got.Get());
        return info && info->kind == 5 && got.Get() != cs.Get() &&
               GrafonTestObjectInfo(info->held[0])->kind == 2 &&
               !GrafonTestObjectInfo(info->held[0])->held[0];
      }
    }
    return false;
  }
};

// The number that opens a row's name is the step meant to decide it, so the setup must keep the
// earlier steps from applying. When a step is added or moved, check the rows after it for being
// caught too soon.
TEST_F(ConversionTargetTest, EachStepAndBranchDecides) {
  auto flattening = [](PDPSPrintPortImpl* port, PDPrintParams&, PSConversionContext&) {
    port->flattening = 1;
    port->preserveOverprint = 0;
  };
  auto overprint = [](PDPSPrintPortImpl* port, PDPrintParams&, PSConversionContext&) {
    port->flattening = 1;
    port->preserveOverprint = 1;
  };
  auto none = [](PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext&) {};
  // Functions instead of finished spaces, so that a row gets a source of its own and a comparison
  // by handle cannot succeed through an object left from another row.
  auto rgb = [] { return Calibrated(1); };
  auto spot = [] { return Separation("Orange", Base(2)); };
  const Row rows[] = {
      {"1 None", none, [] { return Separation("None", Base(2)); }, kCS, kCS, 0},
      {"1 Indexed over All", none, [] { return Indexed(Separation("All", Base(2)), 1); }, kCS, kCS,
       0},
      {"2 host, profiled process",
       [](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext&) {
         // With a profiled process space the host converts: convert is 1, the target is that
         // space, and the job gets plain device CMYK. The next row leaves the process space as
         // MakePort made it, and RGB is then renamed to device RGB with convert 0.
         p.hostColorConversion = 1;
         port->processSpace = Calibrated(2);
       },
       rgb, kProcess, kDeviceCMYK, 1},
      {"2 host, device process",
       [](PDPSPrintPortImpl*, PDPrintParams& p, PSConversionContext&) {
         p.hostColorConversion = 1;
       },
       rgb, kDeviceRGB, kDeviceRGB, 0},
      {"2 host spot, profiled process",
       [](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext&) {
         p.hostColorConversion = 1;
         port->processSpace = Calibrated(2);
       },
       spot, kCS, kCS, 0},
      {"2 host spot, device process",
       [](PDPSPrintPortImpl*, PDPrintParams& p, PSConversionContext&) {
         p.hostColorConversion = 1;
       },
       [] { return Separation("Orange", Calibrated(2)); }, kDeviceSeparation, kDeviceSeparation, 0},
      {"3 fake gray", none, [] { return Separation("LarkFakeGray", Base(0)); }, kWorkingGray,
       kWorkingGray, 0},
      {"2 host DeviceN, device process",
       [](PDPSPrintPortImpl*, PDPrintParams& p, PSConversionContext&) {
         p.hostColorConversion = 1;
       },
       [] { return DeviceN(Calibrated(2)); }, kDeviceDeviceN, kDeviceDeviceN, 0},
      {"4 spot under the preference, job space",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext&) {
         // The setting is global and not part of the port, so the loop clears it before each row.
         // This row needs all of its settings together to get the job space and the return value
         // 1; the next has the preference alone and gets the alternate's working space and 0.
         CoreSetPrefPrintFlag(1);
         controller_.outputSpace = Calibrated(2);
         port->flattening = 1;
         p.threadPref = 1;
         p.flattenSpotConversion = 1;
       },
       spot, kJob, kJob, 1, 1},
      {"4 spot under the preference, its alternate's working space",
       [](PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext&) { CoreSetPrefPrintFlag(1); },
       spot, kWorkingCMYK, kWorkingCMYK, 1, 0},
      {"5 DeviceN at level 2", none, [] { return DeviceN(Base(2)); }, kWorkingCMYK, kWorkingCMYK,
       1},
      {"5 duotone at level 2",
       [](PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext& c) { c.duotone = true; },
       [] { return Indexed(DeviceN(Base(2)), 2); }, kCS, kCS, 0},
      {"6 job output space",
       [&](PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext&) {
         controller_.outputSpace = Calibrated(2);
       },
       rgb, kJob, kJob, 1},
      {"6 job output space without a profile counts as none",
       [&](PDPSPrintPortImpl*, PDPrintParams&, PSConversionContext&) {
         // An unprofiled job space is passed over. The port is not flattening either, so the
         // decision falls to step 7 and the source stays as it is.
         controller_.outputSpace = Base(2);
       },
       rgb, kCS, kCS, 0},
      {"7 not flattening", none, rgb, kCS, kCS, 0},
      {"8 overprint, page level", overprint, rgb, kCS, kCS, 0},
      {"8 overprint, page level, working spaces as device",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         overprint(port, p, c);
         p.workingSpacesAsDevice = 1;
       },
       rgb, kDeviceRGB, kDeviceRGB, 0},
      {"8 image inside a group",
       [](PDPSPrintPortImpl* port, PDPrintParams&, PSConversionContext&) {
         port->flattening = 1;
         port->preserveOverprint = 0;
         port->imageInProgress = 1;
         port->groupDepth = 1;
       },
       rgb, kM, kM, 1},
      {"8 overprint inside a group, working spaces as device",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         // Inside a group the colours still convert into the blending space, but the job is given
         // device RGB, so conversion and delivered differ here.
         overprint(port, p, c);
         port->groupDepth = 1;
         p.workingSpacesAsDevice = 1;
       },
       rgb, kM, kDeviceRGB, 1},
      {"8 overprint, DeviceN at level 3, working spaces as device",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         overprint(port, p, c);
         // The loop makes a level 2 port, where step 5 would take a DeviceN space first. Raising
         // the level lets the row reach step 8.
         port->level = 3;
         p.workingSpacesAsDevice = 1;
       },
       [] { return DeviceN(Calibrated(2)); }, kDeviceDeviceN, kDeviceDeviceN, 0},
      {"8 overprint inside a group, spot",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         overprint(port, p, c);
         port->groupDepth = 1;
       },
       spot, kCS, kCS, 0},
      {"9 preference, working spaces as device",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         flattening(port, p, c);
         CoreSetPrefPrintFlag(1);
         p.workingSpacesAsDevice = 1;
       },
       rgb, kCS, kCS, 0},
      {"9 preference",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         flattening(port, p, c);
         CoreSetPrefPrintFlag(1);
       },
       rgb, kM, kM, 1},
      {"9 no preference", flattening, rgb, kM, kM, 1},
      {"9 no preference, working spaces as device, spot",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         flattening(port, p, c);
         p.workingSpacesAsDevice = 1;
       },
       spot, kCS, kCS, 0},
      {"9 no preference, working spaces as device",
       [&](PDPSPrintPortImpl* port, PDPrintParams& p, PSConversionContext& c) {
         flattening(port, p, c);
         p.workingSpacesAsDevice = 1;
       },
       rgb, kM, kDeviceRGB, 1},
  };
  for (const Row& row : rows) {
    params_ = PDPrintParams{};
    // The reset has just cleared the size field with everything else, so it is set again before
    // the port is made.
    params_.size = sizeof params_;
    CoreSetPrefPrintFlag(0);
    // The controller outlives a row; without this a job output space set by one row would decide
    // the later ones at step 6.
    controller_.outputSpace.Release();
    PDPSPrintPortImpl* port = MakePort(2);
    PSConversionContext context;
    // A calibrated RGB space like the rows' usual source but a different object, so kM and kCS
    // cannot both match one result.
    context.blending = Calibrated(1);
    row.setup(port, params_, context);
    const CTesselContainerRef cs = row.cs();
    CTesselContainerRef conversion, delivered;
    // Neither 0 nor 1, so a path that forgets to write the flag fails the check.
    uint8_t convert = 9;
    const uint8_t result =
        PSImageConversionTarget(cs, conversion, delivered, convert, port, &context);
    EXPECT_TRUE(Matches(row.conversion, conversion, cs, context)) << row.what << ": conversion";
    EXPECT_TRUE(Matches(row.delivered, delivered, cs, context)) << row.what << ": delivered";
    EXPECT_EQ(convert, row.convert) << row.what;
    EXPECT_EQ(result, row.result) << row.what;
  }
  CoreSetPrefPrintFlag(0);
}

// A profiled or Lab source becomes a device space with convert 1, while device CMYK passes with
// convert 0. Lab has no device family of its own and ends in RGB.
TEST_F(ConversionTargetTest, LevelOneWritesNoProfiledOrLabSpace) {
  const struct {
    const char* what;
    std::function<CTesselContainerRef()> cs;
    Want delivered;
    uint8_t convert;
  } rows[] = {
      {"calibrated RGB", [] { return Calibrated(1); }, kDeviceRGB, 1},
      {"calibrated gray", [] { return Calibrated(0); }, kDeviceGray, 1},
      {"Lab", [] { return Lab(); }, kDeviceRGB, 1},
      {"device CMYK", [] { return Base(2); }, kCS, 0},
  };
  for (const auto& row : rows) {
    PDPSPrintPortImpl* port = MakePort(1);
    const CTesselContainerRef cs = row.cs();
    PSConversionContext context;
    CTesselContainerRef conversion, delivered;
    uint8_t convert = 9;
    PSImageConversionTarget(cs, conversion, delivered, convert, port, &context);
    EXPECT_TRUE(Matches(row.delivered, delivered, cs, context)) << row.what;
    // At this level the samples are converted straight into the space that is written, so both
    // outputs must be the same object.
    EXPECT_EQ(conversion.Get(), delivered.Get()) << row.what;
    EXPECT_EQ(convert, row.convert) << row.what;
  }
}

TEST_F(ConversionTargetTest, ColoursConvertIntoTheProcessSpace) {
  // Set before MakePort, unlike the row settings above, because the port's process space is what
  // this test takes from it.
  params_.outputSpace = ASAtomFromString("DeviceCMYK");
  PDPSPrintPortImpl* port = MakePort(2);
  PSColor color;
  color.colorSpace = Base(0);
  color.count = 1;
  color.components[0] = 0.0f;
  PSConvertColorToProcessSpace(port, color, true);
  EXPECT_EQ(Family(color.colorSpace), 2);
  EXPECT_EQ(color.count, 4);
  // Gray 0 is black, so the black component has to be high. The loose bound leaves the exact
  // separation to the colour conversion.
  EXPECT_GT(color.components[3], 0.5f);
  // Without conversion only the space changes.
  PSColor kept;
  kept.colorSpace = Base(1);
  kept.count = 3;
  kept.components[0] = 0.25f;
  PSConvertColorToProcessSpace(port, kept, false);
  EXPECT_EQ(Family(kept.colorSpace), 2);
  EXPECT_EQ(kept.components[0], 0.25f);
  TesselErrorRelease(TesselTakePendingError());
}

TEST_F(ConversionTargetTest, DeviceNIsRebuiltOverTheDeviceBaseOfItsAlternate) {
  TesselProcs procs = GetGrafonColorSpaceProcs();
  auto colorant = TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      procs, GrafonColorSpaceSlot::GetDeviceNColorant);
  const float domain[2] = {0, 1};
  // Four pairs, one for each component of the CMYK alternate the tint function maps to.
  const float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  CTesselContainerRef tint;
  tint.InitNewGrafonFunction(2, domain, 4, range, nullptr);
  ASSERT_FALSE(tint.Empty());
  const CTesselContainerRef profiled = Calibrated(2);
  CTesselContainerRef names;
  names.Attach(GrafonNewDictionary(), true);
  const char* inks[] = {"Orange", "Green"};
  for (int32_t i = 0; i < 2; ++i) {
    TesselAtom atom = TesselStringAtomNew(inks[i]);
    TesselSlot<DorvelDictionarySetProc>(GrafonDictionaryRef(names.Get()).SetProcs(),
                                        DorvelDictionaryMethod::Set)(names.Get(), atom, i);
    TesselStringAtomDelete(atom);
  }
  const CTesselContainerRef devn =
      Space(GrafonNewDeviceNColorSpace(0, profiled.Get(), tint.Get(), names.Get(), false));
  const CTesselContainerRef rebuilt = DeviceEquivalentSpace(devn);
  ASSERT_NE(rebuilt.Get(), devn.Get());
  const GrafonObjectInfo* info = GrafonTestObjectInfo(rebuilt.Get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, 5);
  EXPECT_EQ(Family(CTesselContainerRef(info->held[0])), 2);
  EXPECT_FALSE(Profiled(CTesselContainerRef(info->held[0])));
  // The tint function must be carried over as the same object, since a new alternate of the same
  // family takes the same components.
  EXPECT_EQ(info->held[1], tint.Get());
  EXPECT_EQ(info->components, 2);
  EXPECT_STREQ(colorant(rebuilt.Get(), 0), "Orange");
  EXPECT_STREQ(colorant(rebuilt.Get(), 1), "Green");
  // Index 2 is one past the last colorant and gives null, which shows that no extra name was
  // added.
  EXPECT_EQ(colorant(rebuilt.Get(), 2), nullptr);
  // An alternate outside gray, RGB and CMYK leaves the space as it is.
  const CTesselContainerRef overLab = DeviceN(Lab());
  // Handle equality shows that no new space was made, and the check after it that the refusal left
  // no error pending.
  EXPECT_EQ(DeviceEquivalentSpace(overLab).Get(), overLab.Get());
  EXPECT_FALSE(CoreHasPendingTesselError());
}
