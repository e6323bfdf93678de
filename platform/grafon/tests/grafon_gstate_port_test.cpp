// GState ports as a print port's shadow, option dictionaries' copies and colour-space equality.
#include <gtest/gtest.h>

#include <string>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"

namespace {

// Runs each test against a freshly started Tessel and Grafon, and reaches both through one lookup
// function, getProc_, which TesselStart returns and GrafonStart is given. The tests fetch typed
// function pointers by interface and member name, then call them on opaque containers. What a test
// creates it must release before it ends, because the teardown counts the live objects and expects
// none.
class GStatePortStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    getProc_ =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    // A failed ASSERT here skips the test body, but TearDown still runs.
    ASSERT_NE(getProc_, nullptr);
    ASSERT_EQ(GrafonStart(getProc_, 0x40E2F), 1);
  }
  void TearDown() override {
    // Grafon stops first, as it was started on Tessel's lookup. The audits come last, so whatever
    // they still count was left behind by the test.
    GrafonStop();
    TesselStop();
    TesselTestClearHooks();
    GrafonTestClearHooks();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  // The cast checks nothing: Proc must have the signature that the procType string names, or the
  // call through it is undefined.
  template <class Proc>
  Proc Get(const char* interfaceName, const char* member, const char* procType) {
    return reinterpret_cast<Proc>(getProc_(interfaceName, member, procType));
  }
  void Release(TesselContainer c) {
    Get<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                    "TesselReleaseContainerProc")(c);
  }
  void ReleaseError(TesselErr e) {
    Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc")(e);
  }
  // The caller owns the space and must release it. A failed creation is recorded without stopping
  // the test, so the result may be null.
  TesselContainer NewSpace(int32_t family) {
    TesselContainer out = nullptr;
    EXPECT_EQ(Get<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace",
                                               "GrafonNewColorSpaceBaseProcV5")(&out, family, 0),
              nullptr);
    return out;
  }
  TesselGetProcFn getProc_ = nullptr;
};

}  // namespace

TEST_F(GStatePortStandIn, SavesKeepIntentOverprintModeAndOptions) {
  TesselContainer port = nullptr;
  ASSERT_EQ(Get<GrafonNewGStatePortProc>("GrafonNewGStatePortInterface", "NewPort",
                                         "GrafonNewGStatePortProc")(&port),
            nullptr);
  const char* impl = "GrafonGStatePortImpl";
  auto gsave = Get<GrafonPortProc>(impl, "GSave", "GrafonPortGSaveProc");
  auto grestore = Get<GrafonPortProc>(impl, "GRestore", "GrafonPortGRestoreProc");
  auto setIntent = Get<GrafonPortIntProc>(impl, "SetRenderIntent", "GrafonPortSetRenderIntentProc");
  auto setMode = Get<GrafonPortIntProc>(impl, "SetOverPrintMode", "GrafonPortSetOverPrintModeProc");
  auto intent = Get<GrafonPortGetIntProc>(impl, "GetRenderIntent", "GrafonPortGetRenderIntentProc");
  auto mode = Get<GrafonPortGetIntProc>(impl, "GetOverPrintMode", "GrafonPortGetOverPrintModeProc");
  auto setOptions = Get<GrafonPortObjectProc>(impl, "SetColorConvertOptions",
                                              "GrafonPortSetColorConvertOptionsProc");
  auto options = Get<GrafonPortGetGStateColorOptionsProc>(impl, "GetGStateColorOptions",
                                                          "GrafonPortGetGStateColorOptionsProc");
  // Stops here if a lookup gave null, since the calls below go straight through these pointers.
  ASSERT_TRUE(gsave && grestore && setIntent && setMode && intent && mode && setOptions && options);
  TesselContainer dictionary = nullptr;
  ASSERT_EQ(Get<GrafonNewDictionaryProc>("GrafonNewDictionaryInterface", "NewDictionary",
                                         "GrafonNewDictionaryProc")(&dictionary),
            nullptr);
  EXPECT_EQ(setIntent(port, 2), nullptr);
  EXPECT_EQ(setMode(port, 1), nullptr);
  // Saves intent 2, mode 1 and no options. The three sets that follow change all of them, so the
  // restore has to bring each one back.
  EXPECT_EQ(gsave(port), nullptr);
  EXPECT_EQ(setIntent(port, 3), nullptr);
  EXPECT_EQ(setMode(port, 0), nullptr);
  EXPECT_EQ(setOptions(port, dictionary), nullptr);
  // The test never releases held: the getter's result is compared only, and dictionary is released
  // once, at the end.
  TesselContainer held = nullptr;
  EXPECT_EQ(options(port, &held), nullptr);
  EXPECT_EQ(held, dictionary);
  EXPECT_EQ(grestore(port), nullptr);
  EXPECT_EQ(intent(port), 2);
  EXPECT_EQ(mode(port), 1);
  // held still points to the dictionary from the earlier call, so null here shows that the getter
  // wrote the restored empty state.
  EXPECT_EQ(options(port, &held), nullptr);
  EXPECT_EQ(held, nullptr);
  // A restore without a save changes nothing and says so.
  TesselErr error = grestore(port);
  EXPECT_NE(error, nullptr);
  // A returned error is an object of its own and has to be released by whoever receives it.
  ReleaseError(error);
  EXPECT_EQ(intent(port), 2);
  Release(dictionary);
  Release(port);
}

TEST_F(GStatePortStandIn, DictionariesCloneAndCopyTheirEntries) {
  const char* impl = "GrafonDictionaryImpl";
  auto set = Get<DorvelDictionarySetProc>(impl, "Set", "DorvelDictionarySetProc");
  auto get = Get<DorvelDictionaryGetProc>(impl, "Get", "DorvelDictionaryGetProc");
  auto clone = Get<DorvelDictionaryCloneProc>(impl, "Clone", "DorvelDictionaryCloneProc");
  auto copy =
      Get<DorvelDictionaryCopyEntriesProc>(impl, "CopyEntries", "DorvelDictionaryCopyEntriesProc");
  ASSERT_TRUE(set && get && clone && copy);
  auto make = Get<GrafonNewDictionaryProc>("GrafonNewDictionaryInterface", "NewDictionary",
                                           "GrafonNewDictionaryProc");
  TesselContainer a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(make(&a), nullptr);
  ASSERT_EQ(make(&b), nullptr);
  TesselAtom one = TesselStringAtomNew("One");
  TesselAtom two = TesselStringAtomNew("Two");
  EXPECT_EQ(set(a, one, 1), nullptr);
  EXPECT_EQ(set(b, one, 9), nullptr);
  EXPECT_EQ(set(b, two, 2), nullptr);
  // The source comes first. With a = {One: 1} and b = {One: 9, Two: 2}, b becomes {One: 1, Two:
  // 2}: shared keys are overwritten and keys missing from the source stay.
  EXPECT_EQ(copy(a, b), nullptr);
  intptr_t value = 0;
  EXPECT_EQ(get(b, one, &value), nullptr);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(get(b, two, &value), nullptr);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(clone(b, &c), nullptr);
  // Changing b after the clone shows that c has entries of its own: its One stays 1 while b's
  // becomes 5.
  EXPECT_EQ(set(b, one, 5), nullptr);
  EXPECT_EQ(get(c, one, &value), nullptr);
  EXPECT_EQ(value, 1);
  // A null target is answered with an error, not a crash.
  TesselErr error = copy(a, nullptr);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
  TesselStringAtomDelete(one);
  TesselStringAtomDelete(two);
  for (TesselContainer d : {a, b, c}) Release(d);
}

TEST_F(GStatePortStandIn, ColourSpacesCompareByTheirMaking) {
  auto equal = Get<GrafonColorSpaceColorSpaceEqualProc>(
      "GrafonColorSpaceInterface", "ColorSpaceEqual", "GrafonColorSpaceColorSpaceEqualProc");
  ASSERT_NE(equal, nullptr);
  // Makes a separation space the caller must release. The name travels as an atom cast to an
  // integer, and the atom is deleted once the space is made. The alternate stays the caller's to
  // release, which lets cmyk serve two separations.
  auto separation = [&](const char* name, TesselContainer alternate) {
    TesselAtom atom = TesselStringAtomNew(name);
    TesselContainer out = nullptr;
    Get<GrafonNewSeparation2ColorSpaceProc>("GrafonNewColorSpaceInterface",
                                            "NewSeparation2ColorSpace",
                                            "GrafonNewColorSpaceSeparation2ProcV5")(
        &out, reinterpret_cast<intptr_t>(atom), alternate, nullptr, 0, 0, 1.0f);
    TesselStringAtomDelete(atom);
    return out;
  };
  TesselContainer rgb1 = NewSpace(1), rgb2 = NewSpace(1), cmyk = NewSpace(2);
  // The second alternate is a separate object of the same family, so orange1 and orange2 can only
  // compare equal by content, not by pointer.
  TesselContainer orange1 = separation("Orange", cmyk), orange2 = separation("Orange", NewSpace(2));
  TesselContainer green = separation("Green", cmyk);
  EXPECT_EQ(equal(rgb1, rgb1), 1);
  EXPECT_EQ(equal(rgb1, rgb2), 1);
  EXPECT_EQ(equal(rgb1, cmyk), 0);
  EXPECT_EQ(equal(orange1, orange2), 1);
  // These two share the very same alternate, so the name alone makes them differ.
  EXPECT_EQ(equal(orange1, green), 0);
  EXPECT_EQ(equal(rgb1, nullptr), 0);
  // The alternate of orange2 is held by it alone.
  const GrafonObjectInfo* info = GrafonTestObjectInfo(orange2);
  ASSERT_NE(info, nullptr);
  // The alternate made inside the call for orange2 has no variable, so its pointer is taken from
  // orange2's record. This has to happen before orange2 is released; the last Release then gives
  // back the reference NewSpace returned.
  TesselContainer alternate = info->held[0];
  for (TesselContainer s : {rgb1, rgb2, cmyk, orange1, orange2, green}) Release(s);
  Release(alternate);
}
