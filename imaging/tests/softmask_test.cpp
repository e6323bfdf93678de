// Soft masks: the checks of the mask dictionary and its group, the group's content recorded in a
// display list between the group and its clip and replayed into a port, the server's arguments,
// the state the content is drawn with, and masks that ask for themselves.
#include <gtest/gtest.h>

#include "frame/grafon/grafon_slots.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/tests/paint_env.h"
#include "platform/grafon/grafon_display_list.h"

namespace {

class SoftMaskTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    Make("");
  }
  CosObj Group(const std::string& groupEntries, const std::string& content,
               const std::string& extra = "") {
    return StreamObj("<< /Subtype /Form /BBox [0 0 20 20] /Matrix [1 0 0 1 5 5] " + extra +
                         (groupEntries.empty() ? "" : " /Group << " + groupEntries + " >>") +
                         " >>",
                     content);
  }
  CosObj Mask(const std::vector<std::pair<const char*, std::string>>& entries, CosObj group) {
    const CosObj mask = Indirect(entries);
    if (!CosObjIsNull(group)) CosDictPutByString(mask, "G", group);
    return mask;
  }
  ASErrorCode BuildMask(CosObj mask, Resource<SoftMask>* out = nullptr) {
    Resource<SoftMask> made;
    const ASErrorCode code =
        RaisedBy([&] { made = Resource<SoftMask>(mask, machine_.get()); });
    if (code != 0) {
      EXPECT_EQ(CachedRes::Find(CacheKey(mask, A("SMask"))), nullptr) << "a failed build cached";
    }
    if (out) *out = made;
    return code;
  }
  // The calls of the mask's display list replayed into a new recording port.
  std::string Replayed(const Resource<SoftMask>& mask) {
    const GrafonObjectInfo* info = GrafonTestObjectInfo(SoftMask::Of(mask)->server.Get());
    EXPECT_NE(info, nullptr);
    if (!info) return "";
    const CTesselContainerRef target = TestPort(1);
    auto play = TesselSlot<GrafonDisplayListPortPlayDisplayListProc>(
        GetGrafonDisplayListPortProcs(), GrafonDisplayListPortSlot::PlayDisplayList);
    TesselErr error = play(info->held[0], target.Get());
    EXPECT_EQ(error, nullptr);
    if (error) TesselErrorRelease(error);
    return Trace(target);
  }
};

TEST_F(SoftMaskTest, MalformedMasksRaiseTheirCodesAndLeaveNothingAlive) {
  const CosObj good = Group("/S /Transparency", "0 0 m 10 10 l S");
  const CosObj rangeTwo = StreamObj("<< /FunctionType 4 /Domain [0 1] /Range [0 2] >>", "{ }");
  const CosObj badTransfer = Mask({{"S", "/Alpha"}}, good);
  CosDictPutByString(badTransfer, "TR", rangeTwo);
  const struct {
    CosObj mask;
    ASErrorCode code;
  } cases[] = {
      {Mask({{"S", "/Shape"}}, good), 0x20070044},
      {Mask({{"S", "/Alpha"}, {"Type", "/Foo"}}, good), 0x20070044},
      {Mask({{"S", "/Alpha"}}, CosNewNull()), 0x20070044},
      {Mask({{"S", "/Alpha"}}, Group("", "0 0 m 10 10 l S")), 0x20070044},
      {Mask({{"S", "/Alpha"}}, Group("/S /Other", "0 0 m 10 10 l S")), 0x20070044},
      {Mask({{"S", "/Luminosity"}}, good), 0x20070044},
      {Mask({{"S", "/Luminosity"}, {"BC", "[0 0]"}},
            Group("/S /Transparency /CS /DeviceRGB", "0 0 m 10 10 l S")),
       0x20010018},
      {badTransfer, 0x2007003C},
      {Indirect({{"S", "/Alpha"}, {"G", "<< /Group << /S /Transparency >> >>"}}), 0x20070044},
  };
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
  const int32_t before = GrafonAuditLiveObjects();
  for (const auto& c : cases) {
    EXPECT_EQ(BuildMask(c.mask), c.code);
    ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
    EXPECT_EQ(GrafonAuditLiveObjects(), before);
    EXPECT_EQ(GrafonAuditLiveDisplayLists(), 0);
  }
}

TEST_F(SoftMaskTest, TheGroupIsRecordedInsideItsClipAndTheServerKeepsItsArguments) {
  const CosObj mask = Mask({{"S", "/Luminosity"}, {"BC", "[0.25 0.5 0.75]"}, {"TR", "/Identity"}},
                           Group("/S /Transparency /CS /DeviceRGB /I true",
                                 "0 0 m 10 10 l S"));
  Resource<SoftMask> h;
  ASSERT_EQ(BuildMask(mask, &h), 0u);
  // The port's default rendering parameters come first; the group follows.
  const std::string calls = From(Replayed(h), "StartTransparencyGroup");
  EXPECT_EQ(calls.rfind("StartTransparencyGroup 0 0 20 20 object 1 0\n"
                        "Concat 1 0 0 1 5 5\nNewPath\nRect 0 0 20 20\nClip\nNewPath\n",
                        0),
            0u)
      << calls;
  const std::string drawn = From(calls, "Clip\nNewPath\n");
  EXPECT_NE(drawn.find("Stroke\n"), std::string::npos) << calls;
  EXPECT_LT(drawn.find("MoveTo 0 0\n"), drawn.find("Stroke\n")) << calls;
  const size_t end = calls.size() - (sizeof "EndTransparencyGroup\n" - 1);
  EXPECT_EQ(calls.substr(end), "EndTransparencyGroup\n") << calls;

  const SoftMask* made = SoftMask::Of(h);
  const GrafonObjectInfo* info = GrafonTestObjectInfo(made->server.Get());
  const GrafonSoftMaskRecord* r = GrafonTestSoftMaskRecord(made->server.Get());
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(info->maker, "NewSoftMaskServer");
  EXPECT_EQ(std::vector<float>(r->matrix, r->matrix + 6),
            (std::vector<float>{1, 0, 0, 1, 5, 5}));
  EXPECT_EQ(std::vector<float>(r->bbox, r->bbox + 4), (std::vector<float>{0, 0, 20, 20}));
  EXPECT_EQ(r->value, 0);
  EXPECT_EQ(r->backdrop, (std::vector<float>{0.25f, 0.5f, 0.75f}));
  Resource<ColorSpace> rgb;
  ASSERT_EQ(BuildText("/DeviceRGB", &rgb), 0u);
  EXPECT_EQ(info->held[1], ColorSpace::Of(rgb)->grafonSpace.Get());
  EXPECT_NE(info->held[2], nullptr) << "the transfer function";

  Resource<SoftMask> again;
  ASSERT_EQ(BuildMask(mask, &again), 0u);
  EXPECT_EQ(again.get(), h.get());
}

TEST_F(SoftMaskTest, LuminosityWithoutBackdropStartsAtTheInitialColourAndAlphaBlendsInTheNestedSpace) {
  Resource<SoftMask> luminosity;
  ASSERT_EQ(BuildMask(Mask({{"S", "/Luminosity"}},
                           Group("/S /Transparency /CS /DeviceCMYK", "0 0 m 1 1 l S")),
                      &luminosity),
            0u);
  EXPECT_EQ(GrafonTestSoftMaskRecord(SoftMask::Of(luminosity)->server.Get())->backdrop,
            (std::vector<float>{0, 0, 0, 1}));

  Resource<ColorSpace> rgb;
  ASSERT_EQ(BuildText("/DeviceRGB", &rgb), 0u);
  machine_->current->blendingSpace = ColorSpace::Of(rgb)->grafonSpace;
  Resource<SoftMask> alpha;
  ASSERT_EQ(BuildMask(Mask({{"S", "/Alpha"}}, Group("/S /Transparency", "0 0 m 1 1 l S")), &alpha),
            0u);
  // Without CS the group blends in the nested machine's space, which its colour set-up chose
  // (the content's CMYK), not in the caller's.
  const SoftMask* made = SoftMask::Of(alpha);
  TesselContainer blending = GrafonTestObjectInfo(made->server.Get())->held[1];
  ASSERT_NE(blending, nullptr);
  EXPECT_NE(blending, ColorSpace::Of(rgb)->grafonSpace.Get());
  EXPECT_EQ(GrafonTestObjectInfo(blending)->components, 4);
  EXPECT_FALSE(GrafonTestSoftMaskRecord(made->server.Get())->hasBackdrop);
  EXPECT_EQ(GrafonTestObjectInfo(made->server.Get())->held[2], nullptr) << "no transfer function";
}

TEST_F(SoftMaskTest, TheContentUsesTheCallersStateWithFullAlphaNoMaskAndNormalBlending) {
  // The stroke's colour installation sends the nested state's alpha and alpha-is-shape flag.
  IEGStateRec& caller = *machine_->gstate.get();
  caller.alphaIsShape = 1;
  caller.fillColor.alpha = 0.5f;
  caller.strokeColor.alpha = 0.5f;
  caller.blendModes[0] = A("Multiply");
  Resource<SoftMask> outer;
  ASSERT_EQ(BuildMask(Mask({{"S", "/Alpha"}}, Group("/S /Transparency", "0 0 m 1 1 l S")), &outer),
            0u);
  caller.softMask = outer;
  Resource<SoftMask> h;
  ASSERT_EQ(BuildMask(Mask({{"S", "/Alpha"}}, Group("/S /Transparency", "0 0 m 1 1 l S")), &h),
            0u);
  const std::string calls = Replayed(h);
  EXPECT_NE(calls.find("SetAlpha 1 1\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("SetAlpha 0.5"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("SetAlphaServer"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("SetBlendingMode"), std::string::npos) << calls;
  EXPECT_EQ(SoftMask::Of(h)->alphaIsShape, 1);
  // The caller's state is left as it was.
  EXPECT_EQ(caller.fillColor.alpha, 0.5f);
  EXPECT_EQ(caller.blendModes[0], A("Multiply"));
  EXPECT_EQ(caller.softMask.get(), outer.get());
}

TEST_F(SoftMaskTest, AMaskWhoseContentAsksForItselfFailsAndCachesNothing) {
  const CosObj states = Indirect({});
  const CosObj gs = Indirect({});
  CosDictPutByString(states, "GS", gs);
  const CosObj resources = Indirect({});
  CosDictPutByString(resources, "ExtGState", states);
  const CosObj group = Group("/S /Transparency", "/GS gs 0 0 m 1 1 l S");
  CosDictPutByString(CosStreamDict(group), "Resources", resources);
  const CosObj mask = Mask({{"S", "/Alpha"}}, group);
  CosDictPutByString(gs, "SMask", mask);
  EXPECT_EQ(BuildMask(mask), 0x20070044u);
  EXPECT_EQ(CachedRes::Find(CacheKey(gs, A("ExtGState"), machine_.get())), nullptr);
  EXPECT_EQ(GrafonAuditLiveDisplayLists(), 0);
}

}  // namespace
