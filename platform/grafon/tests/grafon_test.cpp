#include "platform/grafon/grafon.h"

#include <gtest/gtest.h>

namespace {

class GrafonStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    getProc_ =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(getProc_, nullptr);
    ASSERT_EQ(GrafonStart(getProc_, 0x40E2F), 1);
  }
  void TearDown() override {
    GrafonStop();
    TesselStop();
    TesselTestClearHooks();
    GrafonTestClearHooks();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  template <class Proc>
  Proc Member(const char* interfaceName, const char* member) {
    const GrafonInterfaceDesc* desc = nullptr;
    for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i)
      if (std::string(GrafonInterface(static_cast<GrafonInterfaceId>(i)).name) == interfaceName)
        desc = &GrafonInterface(static_cast<GrafonInterfaceId>(i));
    for (uint32_t i = 0; desc && i < desc->count; ++i)
      if (std::string(desc->members[i].member) == member)
        return reinterpret_cast<Proc>(getProc_(interfaceName, member, desc->members[i].procType));
    return nullptr;
  }
  void Release(TesselContainer c) {
    reinterpret_cast<TesselReleaseContainerProc>(
        getProc_("TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(c);
  }
  void ReleaseError(TesselErr e) {
    reinterpret_cast<TesselErrorReleaseProc>(
        getProc_("TesselErrorInterface", "Release", "TesselErrorReleaseProc"))(e);
  }
  TesselGetProcFn getProc_ = nullptr;
};

TEST_F(GrafonStandIn, EveryMemberOfTheInterfacesIsRegisteredUntilTheStop) {
  uint32_t members = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i) {
    const GrafonInterfaceDesc& d = GrafonInterface(static_cast<GrafonInterfaceId>(i));
    for (uint32_t m = 0; m < d.count; ++m, ++members)
      EXPECT_NE(getProc_(d.name, d.members[m].member, d.members[m].procType), nullptr)
          << d.name << " " << d.members[m].member;
  }
  EXPECT_EQ(members, 295u);
  // A nested start and stop keep the registration; the last stop drops it.
  EXPECT_EQ(GrafonStart(getProc_, 0), 1);
  GrafonStop();
  EXPECT_NE(Member<void*>("GrafonNewDictionaryInterface", "NewDictionary"), nullptr);
  GrafonStop();
  EXPECT_EQ(getProc_("GrafonNewDictionaryInterface", "NewDictionary", "GrafonNewDictionaryProc"),
            nullptr);
  GrafonStart(getProc_, 0);
}

TEST_F(GrafonStandIn, ObjectsRememberHowTheyWereMadeAndFailOnRequest) {
  auto newGray = Member<GrafonNewProfileProc>("GrafonNewColorProfileInterface", "NewGrayProfile");
  auto newCal =
      Member<GrafonNewCalColorSpaceProc>("GrafonNewColorSpaceInterface", "NewCalColorSpace");
  auto family = Member<GrafonGetIntProc>("GrafonColorSpaceInterface", "GetFamily");
  auto profileOf = Member<GrafonGetObjectProc>("GrafonColorSpaceInterface", "GetProfile");
  TesselContainer profile = nullptr, space = nullptr;
  ASSERT_EQ(newGray(&profile, nullptr, 7, 1, 9), nullptr);
  ASSERT_EQ(newCal(&space, profile, 5), nullptr);
  EXPECT_EQ(family(space), 0);
  EXPECT_EQ(profileOf(space), profile);
  EXPECT_EQ(GrafonTestObjectInfo(space)->flags, 5);
  EXPECT_EQ(GrafonTestObjectInfo(profile)->values[1], 7);
  EXPECT_EQ(GrafonAuditLiveObjects(), 2);
  Release(profile);  // the colour space keeps its own reference
  EXPECT_EQ(GrafonAuditLiveObjects(), 2);
  Release(space);
  EXPECT_EQ(GrafonAuditLiveObjects(), 0);

  GrafonTestFailMember("NewGrayProfile");
  TesselErr error = newGray(&profile, nullptr, 0, 0, 0);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(profile, nullptr);
  ReleaseError(error);
  // Drawing members are there but not built.
  auto fill = reinterpret_cast<GrafonNotBuiltProc>(
      getProc_("GrafonPortImpl", "Fill", "GrafonPortFillProcV2"));
  ASSERT_NE(fill, nullptr);
  error = fill(nullptr);
  EXPECT_NE(error, nullptr);
  ReleaseError(error);
}

}  // namespace

namespace {

void* NothingGetProc(const char*, const char*, const char*) { return nullptr; }

TEST(GrafonStartTest, AStartWithoutTheBindersProcsFails) {
  EXPECT_EQ(GrafonStart(nullptr, 0), 0);
  EXPECT_EQ(GrafonStart(&NothingGetProc, 0), 0);
  EXPECT_EQ(GrafonStop(), 1);  // nothing started: nothing to stop
}

}  // namespace
