// Display-list ports of the stand-in: every drawing call of each argument shape is kept and
// replayed into a recording port as it was made; the list keeps its objects alive; soft-mask
// servers keep copies of their arrays.
#include "platform/grafon/grafon_display_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"

namespace {

class DisplayListTest : public ::testing::Test {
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
    EXPECT_EQ(GrafonAuditLiveDisplayLists(), 0);
    EXPECT_TRUE(TesselAuditEmpty());
  }
  template <class Proc>
  Proc Get(const char* interfaceName, const char* member, const char* procType) {
    return reinterpret_cast<Proc>(getProc_(interfaceName, member, procType));
  }
  // The container's method of the member, found as clients find it.
  template <class Proc>
  Proc Method(TesselContainer c, const char* member, const char* procType) {
    auto getMethod =
        Get<TesselGetMethodV3Proc>("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc");
    TesselAtom m = TesselStringAtomNew(member);
    TesselAtom t = TesselStringAtomNew(procType);
    void* method = nullptr;
    Drop(getMethod(&method, c, m, t, 1));
    TesselStringAtomDelete(m);
    TesselStringAtomDelete(t);
    EXPECT_NE(method, nullptr) << member;
    return reinterpret_cast<Proc>(method);
  }
  void Release(TesselContainer c) {
    Get<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                    "TesselReleaseContainerProc")(c);
  }
  void Drop(TesselErr e) {
    if (e)
      Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc")(e);
  }
  TesselContainer NewList(TesselContainer over) {
    TesselContainer list = nullptr;
    Drop(Get<GrafonDisplayListPortNewPortProc>("GrafonDisplayListPortInterface", "NewPort",
                                               "GrafonDisplayListPortNewPortProcV7")(&list, over,
                                                                                      14));
    return list;
  }
  TesselContainer NewGray() {
    TesselContainer space = nullptr;
    Drop(Get<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace",
                                          "GrafonNewColorSpaceBaseProcV5")(&space, 0, 0));
    return space;
  }
  TesselGetProcFn getProc_ = nullptr;
  int hostCalls_ = 0;
};

TEST_F(DisplayListTest, EveryCallIsReplayedAsItWasMade) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Get<GrafonGetIntProc>("GrafonDisplayListPortInterface", "GetOptions",
                                  "GrafonDisplayListPortGetOptionsProc")(list),
            14);
  TesselContainer gray = NewGray();
  ASSERT_NE(gray, nullptr);
  const float matrix[6] = {2, 0, 0, 2, 3, 4};
  const float box[4] = {0, 0, 5, 6};
  const float dash[3] = {1, 2, 3};
  Drop(Method<GrafonPortProc>(list, "GSave", "GrafonPortGSaveProc")(list));
  Drop(Method<GrafonPortMatrixProc>(list, "Concat", "GrafonPortConcatProc")(list, matrix));
  Drop(Method<GrafonPortStartTransparencyGroupProc>(list, "StartTransparencyGroup",
                                                    "GrafonPortStartTransparencyGroupProcV2")(
      list, box, gray, 1, 0));
  Drop(Method<GrafonPortPointProc>(list, "MoveTo", "GrafonPortMoveToProc")(list, 1, 2));
  Drop(Method<GrafonPortCurveToProc>(list, "CurveTo", "GrafonPortCurveToProc")(list, 1, 2, 3, 4,
                                                                                 5, 6));
  Drop(Method<GrafonPortCurveToVProc>(list, "CurveToV", "GrafonPortCurveToVProc")(list, 1, 2, 3,
                                                                                   4));
  Drop(Method<GrafonPortRectProc>(list, "Rect", "GrafonPortRectProc")(list, 0, 0, 7, 8));
  Drop(Method<GrafonPortRealProc>(list, "SetLineWidth", "GrafonPortSetLineWidthProc")(list, 2.5f));
  Drop(Method<GrafonPortIntProc>(list, "SetLineCap", "GrafonPortSetLineCapProc")(list, 2));
  Drop(Method<GrafonPortSetLineDashProc>(list, "SetLineDash", "GrafonPortSetLineDashProc")(
      list, 0.5f, 3, dash));
  // More reals than a call keeps in itself.
  const float longDash[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Drop(Method<GrafonPortSetLineDashProc>(list, "SetLineDash", "GrafonPortSetLineDashProc")(
      list, 0.25f, 8, longDash));
  Drop(Method<GrafonPortObjectProc>(list, "SetHalftone", "GrafonPortSetHalftoneProc")(list, gray));
  Drop(Method<GrafonPortSetTransferProc>(list, "SetTransfer", "GrafonPortSetTransferProc")(
      list, gray, nullptr, gray, nullptr));
  Drop(Method<GrafonPortSetAlphaProc>(list, "SetAlpha", "GrafonPortSetAlphaProc")(list, 0.5f, 1));
  Drop(Method<GrafonPortServerProc>(list, "SetAlphaServer", "GrafonPortSetAlphaServerProcV4")(
      list, gray, matrix, 1));
  Drop(Method<GrafonPortServerProc>(list, "SetColorServer", "GrafonPortSetColorServerProcV4")(
      list, gray, nullptr, 0));
  // The option word is answered, not an error; a read is not kept.
  EXPECT_EQ(
      Method<GrafonPortOptionsProc>(list, "PortOptions", "GrafonPortOptionsProcV2")(list, 1, 6), 6);
  EXPECT_EQ(
      Method<GrafonPortOptionsProc>(list, "PortOptions", "GrafonPortOptionsProcV2")(list, 0, 0), 6);
  Drop(Method<GrafonPortEndGroupProc>(list, "EndGroup", "GrafonPortEndGroupProc")(list, 9));
  // A name word wider than 32 bits.
  Drop(Method<GrafonPortEndGroupProc>(list, "EndGroup", "GrafonPortEndGroupProc")(
      list, intptr_t{0x123456789}));
  Drop(Method<GrafonPortProc>(list, "Stroke", "GrafonPortStrokeProcV2")(list));
  Drop(Method<GrafonPortProc>(list, "EndTransparencyGroup",
                              "GrafonPortEndTransparencyGroupProcV2")(list));
  Drop(Method<GrafonPortProc>(list, "GRestore", "GrafonPortGRestoreProc")(list));
  // The list keeps its own reference to what the calls named.
  Release(gray);

  const std::string recorded = GrafonTestDisplayListTrace(list);
  EXPECT_NE(recorded.find("SetLineDash 0.5 3 1 2 3\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("SetLineDash 0.25 8 1 2 3 4 5 6 7 8\n"), std::string::npos);
  EXPECT_NE(recorded.find("SetTransfer object none object none\n"), std::string::npos);
  EXPECT_NE(recorded.find("EndGroup 4886718345\n"), std::string::npos);
  auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
      "GrafonDisplayListPortInterface", "PlayDisplayList",
      "GrafonDisplayListPortPlayDisplayListProcV3");
  EXPECT_EQ(play(list, target), nullptr);
  EXPECT_EQ(GrafonTestPortTrace(target), recorded);
  EXPECT_EQ(GrafonTestPortDepth(target), 0);
  // Replaying a list into itself doubles it and ends.
  EXPECT_EQ(play(list, list), nullptr);
  EXPECT_EQ(std::string(GrafonTestDisplayListTrace(list)), recorded + recorded);
  Release(list);
  Release(target);
}

// A page's list runs over many blocks of packed calls: each call reads back in place as it was
// made, dashes too long for a call's short count among them, and replays as it was recorded.
TEST_F(DisplayListTest, APageOfCallsReadsBackInPlaceAsItWasMade) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  ASSERT_NE(list, nullptr);
  auto move = Method<GrafonPortPointProc>(list, "MoveTo", "GrafonPortMoveToProc");
  auto curve = Method<GrafonPortCurveToProc>(list, "CurveTo", "GrafonPortCurveToProc");
  auto fill = Method<GrafonPortProc>(list, "Fill", "GrafonPortFillProcV2");
  auto setDash =
      Method<GrafonPortSetLineDashProc>(list, "SetLineDash", "GrafonPortSetLineDashProc");
  std::vector<float> dash(1024);
  for (size_t i = 0; i < dash.size(); ++i) dash[i] = static_cast<float>(i) + 0.5f;
  constexpr int kPaths = 6000;
  const auto dashCount = [](int path) { return 254 + path / 1000 * 150; };
  for (int i = 0; i < kPaths; ++i) {
    const auto f = static_cast<float>(i);
    Drop(move(list, f, -f));
    Drop(curve(list, f, f + 1, f + 2, f + 3, f + 4, f + 5));
    Drop(fill(list));
    if (i % 1000 == 0) Drop(setDash(list, -f, dashCount(i), dash.data()));
  }
  const GrafonListCalls calls = GrafonDisplayListCalls(list);
  ASSERT_EQ(calls.size(), size_t{kPaths} * 3 + 6);
  size_t at = 0;
  for (int i = 0; i < kPaths; ++i) {
    const auto f = static_cast<float>(i);
    const GrafonListCallView m = calls[at++];
    ASSERT_STREQ(m.member, "MoveTo");
    ASSERT_EQ(m.realCount, 2u);
    EXPECT_EQ(m.reals[0], f);
    EXPECT_EQ(m.reals[1], -f);
    const GrafonListCallView c = calls[at++];
    ASSERT_STREQ(c.member, "CurveTo");
    ASSERT_EQ(c.realCount, 6u);
    EXPECT_EQ(c.reals[0], f);
    EXPECT_EQ(c.reals[5], f + 5);
    EXPECT_STREQ(calls.Member(at++), "Fill");
    if (i % 1000 != 0) continue;
    const GrafonListCallView d = calls[at++];
    ASSERT_STREQ(d.member, "SetLineDash");
    const int count = dashCount(i);
    EXPECT_EQ(d.ints[0], count);
    ASSERT_EQ(d.realCount, static_cast<size_t>(count) + 1);
    EXPECT_EQ(d.reals[0], -f);
    EXPECT_EQ(d.reals[1], dash[0]);
    EXPECT_EQ(d.reals[count], dash[static_cast<size_t>(count) - 1]);
  }
  auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
      "GrafonDisplayListPortInterface", "PlayDisplayList",
      "GrafonDisplayListPortPlayDisplayListProcV3");
  EXPECT_EQ(play(list, target), nullptr);
  EXPECT_EQ(std::string(GrafonTestPortTrace(target)), GrafonTestDisplayListTrace(list));
  Release(list);
  Release(target);
}

int gReplacedStrokes = 0;
TesselErr ReplacedStroke(TesselContainer) {
  ++gReplacedStrokes;
  return nullptr;
}

// A replay asks the binder for each member once, but a member replaced or an interface removed
// during the replay is seen by the calls after it.
// A page sends every colour in a server of its own: the list keeps one of equal servers that
// only their sender held, and a replay still hands the port a server per call, with its values.
TEST_F(DisplayListTest, EqualColourServersAreKeptOnce) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  ASSERT_NE(list, nullptr);
  TesselContainer gray = NewGray();
  auto newConstant = Get<GrafonNewConstantServerProc>(
      "GrafonNewPaintInterface", "NewConstantServer", "GrafonNewConstantServerProcV3");
  auto setColor =
      Method<GrafonPortServerProc>(list, "SetColorServer", "GrafonPortSetColorServerProcV4");
  auto make = [&](float value) {
    TesselContainer server = nullptr;
    Drop(newConstant(&server, gray, reinterpret_cast<intptr_t>(&value)));
    EXPECT_NE(server, nullptr);
    return server;
  };
  // Sent and let go, as the content machine does.
  auto send = [&](TesselContainer server) {
    Drop(setColor(list, server, nullptr, 0));
    Release(server);
  };
  const int32_t before = GrafonAuditLiveObjects();
  TesselContainer first = make(0.5f);
  send(first);
  send(make(0.0f));
  send(make(0.5f));  // equal to the first: not kept
  send(make(-0.0f));  // not the same bits as 0: kept
  for (float other : {0.1f, 0.2f, 0.3f, 0.4f, 0.6f}) send(make(other));
  send(make(0.5f));  // equal to the first, however many colours came between: not kept
  // Held elsewhere too, so it may be sent again: kept as it is.
  TesselContainer held = make(0.5f);
  Get<TesselAddRefContainerV2Proc>("TesselContainerInterface", "AddRef",
                                   "TesselAddRefContainerV2Proc")(held);
  send(held);
  EXPECT_EQ(GrafonAuditLiveObjects() - before, 9);
  const GrafonListCalls calls = GrafonDisplayListCalls(list);
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_EQ(calls[2].objects[0], first);
  EXPECT_NE(calls[3].objects[0], calls[1].objects[0]);
  EXPECT_EQ(calls[9].objects[0], first);
  EXPECT_EQ(calls[10].objects[0], held);

  GrafonTestRecordColors(true);
  EXPECT_EQ(GrafonDisplayListReplay(list, target, false), nullptr);
  EXPECT_EQ(GrafonTestTakeColors(target),
            (std::vector<std::string>{"0 0.5", "0 0", "0 0.5", "0 -0", "0 0.1", "0 0.2", "0 0.3",
                                      "0 0.4", "0 0.6", "0 0.5", "0 0.5"}));
  GrafonTestRecordColors(false);
  // The copies made for the replay are gone with it.
  EXPECT_EQ(GrafonAuditLiveObjects() - before, 9);
  Release(held);
  Release(list);
  Release(gray);
  Release(target);
}

TEST_F(DisplayListTest, ReplaySeesMembersReplacedOrRemovedWhilePlaying) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  ASSERT_NE(list, nullptr);
  auto stroke = Method<GrafonPortProc>(list, "Stroke", "GrafonPortStrokeProcV2");
  auto replace = [](TesselContainer, void*) {
    auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(TesselGetProcAddress(
        "Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
    reg("GrafonTestPortImpl", "Stroke", "GrafonPortStrokeProcV2",
        reinterpret_cast<void*>(&ReplacedStroke));
  };
  auto remove = [](TesselContainer, void*) { TesselTestUnregisterInterface("GrafonTestPortImpl"); };
  Drop(stroke(list));
  ASSERT_TRUE(GrafonDisplayListAddHostCall(list, "replace", replace, nullptr, nullptr));
  Drop(stroke(list));
  Drop(stroke(list));
  ASSERT_TRUE(GrafonDisplayListAddHostCall(list, "remove", remove, nullptr, nullptr));
  Drop(stroke(list));
  auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
      "GrafonDisplayListPortInterface", "PlayDisplayList",
      "GrafonDisplayListPortPlayDisplayListProcV3");
  gReplacedStrokes = 0;
  TesselErr error = play(list, target);
  EXPECT_NE(error, nullptr);  // the last stroke finds no member
  Drop(error);
  EXPECT_EQ(gReplacedStrokes, 2);
  const std::string trace = GrafonTestPortTrace(target);
  EXPECT_EQ(trace.find("Stroke"), trace.rfind("Stroke")) << trace;
  EXPECT_NE(trace.find("Stroke"), std::string::npos) << trace;
  Release(list);
  Release(target);
}

// A substitute sends its calls into the port being replayed into, in their place among the list's
// own, and sees a member the binder replaced while the replay runs; a member the port does not
// serve, or the wrong count of values, is refused.
TEST_F(DisplayListTest, SubstitutesSendIntoThePortBeingReplayed) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  ASSERT_NE(list, nullptr);
  auto stroke = Method<GrafonPortProc>(list, "Stroke", "GrafonPortStrokeProcV2");
  for (int i = 0; i < 4; ++i) Drop(stroke(list));
  struct Refusals {
    int count = 0;
  } refusals;
  auto instead = [](size_t index, TesselContainer port, void* data) -> TesselErr {
    if (index == 2) {
      auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
          TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
      reg("GrafonTestPortImpl", "Stroke", "GrafonPortStrokeProcV2",
          reinterpret_cast<void*>(&ReplacedStroke));
    }
    for (TesselErr refused :
         {GrafonPortSend(port, "NoSuchMember"), GrafonPortSend(port, "Rect", {1, 2, 3}),
          GrafonPortSend(port, "Concat", {1, 0, 0, 1})}) {
      if (!refused) return refused;
      ++static_cast<Refusals*>(data)->count;
      reinterpret_cast<TesselErrorReleaseProc>(TesselGetProcAddress(
          "TesselErrorInterface", "Release", "TesselErrorReleaseProc"))(refused);
    }
    if (TesselErr error = GrafonPortSend(port, "Rect", {1, 2, 3, 4})) return error;
    return GrafonPortSend(port, "Stroke");
  };
  gReplacedStrokes = 0;
  Drop(GrafonDisplayListReplaySome(list, target, false, {0, 2, 2, 0}, instead, &refusals));
  EXPECT_EQ(refusals.count, 6);
  // The first substitute's stroke reaches the port's own member, the second's the replacement, as
  // does the list's last stroke.
  EXPECT_EQ(gReplacedStrokes, 2);
  const std::string trace = GrafonTestPortTrace(target);
  const size_t rect = trace.find("Rect");
  ASSERT_NE(rect, std::string::npos) << trace;
  EXPECT_LT(trace.find("Stroke"), rect) << trace;
  EXPECT_NE(trace.find("Stroke", rect), std::string::npos) << trace;
  EXPECT_NE(trace.find("Rect", rect + 1), std::string::npos) << trace;
  Release(list);
  Release(target);
}

// A list passing its calls through sends the port the same calls a replay of the kept list would:
// each as it is made, holding nothing (a colour its sender lets go is gone at once), until a call
// names an object the port might take otherwise after the page; that call and those after it wait
// for the replay.
TEST_F(DisplayListTest, PassedThroughCallsReachThePortAsTheyAreMade) {
  TesselContainer gray = NewGray();
  TesselContainer vouched = NewGray();
  auto newConstant = Get<GrafonNewConstantServerProc>(
      "GrafonNewPaintInterface", "NewConstantServer", "GrafonNewConstantServerProcV3");
  // The same page both ways; passThrough (when given) starts after the first two calls.
  auto draw = [&](TesselContainer list, TesselContainer target, bool passThrough) {
    // The port's last call is the one just made, or, once the list keeps its calls, still line.
    auto lastIs = [&](const std::string& line) {
      if (!passThrough) return;
      const std::string trace = GrafonTestPortTrace(target);
      EXPECT_TRUE(trace.size() >= line.size() &&
                  trace.compare(trace.size() - line.size(), line.size(), line) == 0)
          << line << " in " << trace;
    };
    const int32_t start = GrafonAuditLiveObjects();
    const float matrix[6] = {2, 0, 0, 2, 3, 4};
    Drop(Method<GrafonPortProc>(list, "GSave", "GrafonPortGSaveProc")(list));
    Drop(Method<GrafonPortMatrixProc>(list, "Concat", "GrafonPortConcatProc")(list, matrix));
    if (passThrough) {
      EXPECT_EQ(GrafonDisplayListPassThrough(list, {vouched}), nullptr);
      lastIs("Concat 2 0 0 2 3 4\n");
    }
    Drop(Method<GrafonPortObjectProc>(list, "SetHalftone", "GrafonPortSetHalftoneProc")(list,
                                                                                         vouched));
    lastIs("SetHalftone object\n");
    auto fill = [&](float value) {
      TesselContainer server = nullptr;
      Drop(newConstant(&server, gray, reinterpret_cast<intptr_t>(&value)));
      Drop(Method<GrafonPortServerProc>(list, "SetColorServer", "GrafonPortSetColorServerProcV4")(
          list, server, nullptr, 0));
      Release(server);
      Drop(Method<GrafonPortRectProc>(list, "Rect", "GrafonPortRectProc")(list, 0, 0, value, 1));
      Drop(Method<GrafonPortProc>(list, "Fill", "GrafonPortFillProcV2")(list));
    };
    for (float value : {0.5f, 0.5f, 0.25f}) {
      fill(value);
      // At most the port's current colour is left.
      if (passThrough) EXPECT_LE(GrafonAuditLiveObjects(), start + 1);
      lastIs("Fill\n");
    }
    // The list still answers for its own state.
    EXPECT_EQ(Method<GrafonPortGetIntProc>(list, "CurrentGStateLevel",
                                           "GrafonGStatePortCurrentGStateLevelProc")(list),
              1);
    // An object nobody vouched for: kept, with everything after it.
    Drop(Method<GrafonPortObjectProc>(list, "SetHalftone", "GrafonPortSetHalftoneProc")(list,
                                                                                         gray));
    fill(0.75f);
    ASSERT_TRUE(GrafonDisplayListAddHostCall(
        list, "host", [](TesselContainer, void* n) { ++*static_cast<int*>(n); }, &hostCalls_,
        nullptr));
    Drop(Method<GrafonPortProc>(list, "GRestore", "GrafonPortGRestoreProc")(list));
    lastIs("Fill\n");
  };
  auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
      "GrafonDisplayListPortInterface", "PlayDisplayList",
      "GrafonDisplayListPortPlayDisplayListProcV3");

  TesselContainer keptTarget = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer kept = NewList(keptTarget);
  GrafonTestRecordColors(true);
  draw(kept, keptTarget, false);
  EXPECT_EQ(play(kept, keptTarget), nullptr);
  const std::string replayed = GrafonTestPortTrace(keptTarget);
  const std::vector<std::string> replayedColors = GrafonTestTakeColors(keptTarget);
  EXPECT_EQ(hostCalls_, 1);

  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  draw(list, target, true);
  EXPECT_EQ(hostCalls_, 1);
  EXPECT_EQ(std::string(GrafonTestDisplayListTrace(list)),
            "SetHalftone object\nSetColorServer object none 0\nRect 0 0 0.75 1\nFill\nhost\n"
            "GRestore\n");
  EXPECT_EQ(play(list, target), nullptr);
  EXPECT_EQ(hostCalls_, 2);
  EXPECT_EQ(GrafonTestPortTrace(target), replayed);
  EXPECT_EQ(GrafonTestTakeColors(target), replayedColors);
  GrafonTestRecordColors(false);
  // Its first calls went to the port it was made over; it plays nowhere else.
  TesselErr elsewhere = play(list, keptTarget);
  EXPECT_NE(elsewhere, nullptr);
  Drop(elsewhere);
  for (TesselContainer c : {list, target, kept, keptTarget, gray, vouched}) Release(c);
}

// A transparency group names its blending space, an image server its image: the list keeps such
// a call and what follows, unless its caller answers that the port takes them alike; it is asked
// of each object with the call's member.
TEST_F(DisplayListTest, CallsPassThroughWhenTheCallerAnswersForTheirObjects) {
  TesselContainer gray = NewGray();
  TesselContainer halftone = NewGray();  // any object the caller is asked about
  const float box[4] = {0, 0, 5, 6};
  struct Asked {
    bool groups = false;
    std::string members;
  };
  const GrafonTakesAlikeProc answer = [](const char* member, TesselContainer, void* data) {
    auto* asked = static_cast<Asked*>(data);
    asked->members += std::string(member) + "\n";
    return asked->groups && std::string_view(member) != "SetHalftone";
  };
  for (const bool groups : {false, true}) {
    SCOPED_TRACE(groups);
    Asked asked{groups, {}};
    TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
    TesselContainer list = NewList(target);
    ASSERT_EQ(GrafonDisplayListPassThrough(list, {}, answer, &asked), nullptr);
    Drop(Method<GrafonPortStartTransparencyGroupProc>(
        list, "StartTransparencyGroup", "GrafonPortStartTransparencyGroupProcV2")(list, box, gray,
                                                                                  1, 0));
    Drop(Method<GrafonPortRectProc>(list, "Rect", "GrafonPortRectProc")(list, 0, 0, 7, 8));
    Drop(Method<GrafonPortProc>(list, "Fill", "GrafonPortFillProcV2")(list));
    Drop(Method<GrafonPortProc>(list, "EndTransparencyGroup",
                                "GrafonPortEndTransparencyGroupProcV2")(list));
    // Kept from here on either way: the caller does not answer for it.
    Drop(Method<GrafonPortObjectProc>(list, "SetHalftone", "GrafonPortSetHalftoneProc")(list,
                                                                                        halftone));
    Drop(Method<GrafonPortProc>(list, "Stroke", "GrafonPortStrokeProcV2")(list));
    EXPECT_EQ(asked.members,
              groups ? "StartTransparencyGroup\nSetHalftone\n" : "StartTransparencyGroup\n");
    const std::string kept = GrafonTestDisplayListTrace(list);
    EXPECT_EQ(kept.find("Fill") == std::string::npos, groups) << kept;
    EXPECT_NE(kept.find("SetHalftone"), std::string::npos) << kept;
    EXPECT_EQ(std::string(GrafonTestPortTrace(target)).find("Fill") != std::string::npos, groups);
    auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
        "GrafonDisplayListPortInterface", "PlayDisplayList",
        "GrafonDisplayListPortPlayDisplayListProcV3");
    EXPECT_EQ(play(list, target), nullptr);
    const std::string trace = GrafonTestPortTrace(target);
    const size_t start = trace.find("StartTransparencyGroup");
    ASSERT_NE(start, std::string::npos) << trace;
    EXPECT_LT(start, trace.find("Fill")) << trace;
    EXPECT_LT(trace.find("Fill"), trace.find("EndTransparencyGroup")) << trace;
    EXPECT_LT(trace.find("EndTransparencyGroup"), trace.find("Stroke")) << trace;
    Release(list);
    Release(target);
  }
  Release(halftone);
  Release(gray);
}

// The first error the port answers stops the calls after it and is handed on by the replay; the
// content recording into the list never sees it.
TEST_F(DisplayListTest, PassedThroughCallsStopAtThePortsFirstError) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording | kGrafonPortFailStroke);
  TesselContainer list = NewList(target);
  ASSERT_EQ(GrafonDisplayListPassThrough(list), nullptr);
  auto stroke = Method<GrafonPortProc>(list, "Stroke", "GrafonPortStrokeProcV2");
  auto fill = Method<GrafonPortProc>(list, "Fill", "GrafonPortFillProcV2");
  EXPECT_EQ(fill(list), nullptr);
  EXPECT_EQ(stroke(list), nullptr);
  EXPECT_EQ(fill(list), nullptr);
  const std::string trace = GrafonTestPortTrace(target);
  EXPECT_EQ(trace.find("Fill"), trace.rfind("Fill")) << trace;
  auto play = Get<GrafonDisplayListPortPlayDisplayListProc>(
      "GrafonDisplayListPortInterface", "PlayDisplayList",
      "GrafonDisplayListPortPlayDisplayListProcV3");
  TesselErr error = play(list, target);
  EXPECT_NE(error, nullptr);
  Drop(error);
  EXPECT_EQ(play(list, target), nullptr);  // handed on once
  TesselErr notAList = GrafonDisplayListPassThrough(target);
  EXPECT_NE(notAList, nullptr);
  Drop(notAList);
  Release(list);
  Release(target);
}

TEST_F(DisplayListTest, UnbalancedCallsAndMissingArgumentsAnswerErrors) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer none = nullptr;
  TesselErr error = Get<GrafonDisplayListPortNewPortProc>(
      "GrafonDisplayListPortInterface", "NewPort", "GrafonDisplayListPortNewPortProcV7")(
      &none, nullptr, 0);
  EXPECT_NE(error, nullptr);
  Drop(error);
  EXPECT_EQ(none, nullptr);
  TesselContainer list = NewList(target);
  auto restore = Method<GrafonPortProc>(list, "GRestore", "GrafonPortGRestoreProc");
  auto end = Method<GrafonPortProc>(list, "EndTransparencyGroup",
                                    "GrafonPortEndTransparencyGroupProcV2");
  auto dashProc = Method<GrafonPortSetLineDashProc>(list, "SetLineDash", "GrafonPortSetLineDashProc");
  for (TesselErr e : {restore(list), end(list), dashProc(list, 0, 2, nullptr),
                      dashProc(list, 0, -1, nullptr)}) {
    EXPECT_NE(e, nullptr);
    Drop(e);
  }
  EXPECT_STREQ(GrafonTestDisplayListTrace(list), "");
  Release(list);
  Release(target);
}

TEST_F(DisplayListTest, SoftMaskServersCopyTheirArrays) {
  TesselContainer target = GrafonNewTestPort(1, kGrafonPortRecording);
  TesselContainer list = NewList(target);
  TesselContainer gray = NewGray();
  auto make = Get<GrafonNewSoftMaskServerProc>("GrafonNewPaintInterface", "NewSoftMaskServer",
                                               "GrafonNewSoftMaskServerProcV2");
  TesselContainer server = nullptr;
  {
    float matrix[6] = {1, 0, 0, 1, 2, 3};
    float box[4] = {0, 0, 4, 5};
    float backdrop[1] = {0.5f};
    Drop(make(&server, list, reinterpret_cast<intptr_t>(matrix), reinterpret_cast<intptr_t>(box),
              0, gray, reinterpret_cast<intptr_t>(backdrop), nullptr));
    matrix[4] = box[2] = backdrop[0] = -1;
  }
  const GrafonSoftMaskRecord* r = GrafonTestSoftMaskRecord(server);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->matrix[4], 2.0f);
  EXPECT_EQ(r->bbox[2], 4.0f);
  EXPECT_EQ(r->backdrop, std::vector<float>{0.5f});
  EXPECT_EQ(GrafonTestObjectInfo(server)->held[0], list);
  EXPECT_EQ(GrafonTestObjectInfo(server)->held[1], gray);
  GrafonTestFailMember("NewSoftMaskServer");
  TesselContainer failed = nullptr;
  TesselErr error = make(&failed, list, 0, 0, 0, gray, 0, nullptr);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(failed, nullptr);
  Drop(error);
  Release(server);
  Release(gray);
  Release(list);
  Release(target);
}

}  // namespace
