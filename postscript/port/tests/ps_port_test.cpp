// The print port through its served procedures: the tables, the port's error state, path and
// state operators with their redundancy rule, and binary reals.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "postscript/port/tests/port_env.h"
#include "testing/test_support.h"

using lark_testing::PrintPortCaller;

namespace {

// Calls an operator that takes no arguments and fixes its return type as TesselErr in one place.
// GSave and GRestore go through it too, not only path operators. The tests drop the returned error
// and read port_->errorWord and realError instead, where a slot's failure is kept.
TesselErr Path(const PrintPortCaller& p, const char* member) { return p.Call<TesselErr>(member); }

}  // namespace

// ---- The served tables ----

TEST_F(PortTest, TablesServeTenThenNinetySixEntriesWithTheirOwnTypes) {
  // Every (member, type) pair reaches a procedure, and no pair is served twice.
  std::set<std::string> pairs;
  for (uint32_t i = 0; i < kPSPrintPortEntries; ++i) {
    const TesselServedProc& e = PSPrintPortTable()[i];
    // The key joins member and type because a member name alone may repeat: Clip and EOClip are
    // each served under two types. insert gives false in second for a key already in the set, so a
    // duplicated pair fails here by name.
    EXPECT_TRUE(pairs.insert(std::string(e.member) + "/" + e.procType).second) << e.member;
    // Looks the pair up in the registry and compares it with the table, so an entry that was left
    // unregistered or replaced by another procedure is caught.
    EXPECT_EQ(TesselGetProcAddress(kPSPrintPortInterface, e.member, e.procType), e.proc);
  }
  for (uint32_t i = 0; i < kPSNewPrintPortEntries; ++i) {
    const TesselServedProc& e = PSNewPrintPortTable()[i];
    EXPECT_EQ(TesselGetProcAddress(kPSNewPrintPortInterface, e.member, e.procType), e.proc);
  }
  // Fixed positions pin the order and the length: 95 is the last index of ninety-six entries and 9
  // the last of ten. The registration test below also relies on SetRealError being last.
  EXPECT_STREQ(PSPrintPortTable()[0].member, "GetPortType");
  EXPECT_STREQ(PSPrintPortTable()[95].member, "TextListClip");
  EXPECT_STREQ(PSNewPrintPortTable()[9].member, "SetRealError");
  // The graphics manager's port binding finds every member it asks for.
  for (const GrafonMemberPair& pair : kGrafonPortSetPairs)
    EXPECT_NE(TesselGetProcAddress(kPSPrintPortInterface, pair.member, pair.procType), nullptr)
        << pair.member;
}

// A binder whose registration refuses one member; every other call goes to the stand-in.
int32_t RefusingRegister(const char* interfaceName, const char* member, const char* procType,
                         void* proc) {
  // Answering 0 is how a registration is refused. SetRealError ends the ten-entry table, so nine
  // entries are already registered when the refusal comes.
  if (std::strcmp(member, "SetRealError") == 0) return 0;
  // The real procedure is looked up by a direct call to TesselGetProcAddress and not through the
  // binder in use. Going through the binder would return RefusingRegister again and recurse
  // without end.
  return reinterpret_cast<TesselRegisterProcAddressProc>(
      TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"))(
      interfaceName, member, procType, proc);
}
// Swaps the answer for just one lookup, that of the register procedure itself. Code that binds
// through this function then registers through RefusingRegister without knowing it.
void* RefusingGetProc(const char* interfaceName, const char* member, const char* procType) {
  if (std::strcmp(member, "TesselRegisterProcAddress") == 0)
    return reinterpret_cast<void*>(&RefusingRegister);
  return TesselGetProcAddress(interfaceName, member, procType);
}

TEST_F(PortTest, RegistrationStopsAtARefusedEntryAndReportsIt) {
  // The old registrations are removed first, so that whatever the lookups find afterwards comes
  // from this attempt. The current binding has to end before another binder can be started.
  PSPortInterfacesUnregister();
  TesselBindEnd();
  ASSERT_TRUE(TesselBindStart(&RefusingGetProc));
  EXPECT_EQ(PSPortInterfacesRegister(), 0);
  // The first table stopped at its last entry; the second was never begun.
  EXPECT_NE(
      TesselGetProcAddress(kPSNewPrintPortInterface, "PeekRealError", "PDPSPortPeekRealErrorProc"),
      nullptr);
  // GetPortType is entry 0 of the ninety-six, so a null answer shows that not even the first entry
  // of that table was registered.
  EXPECT_EQ(TesselGetProcAddress(kPSPrintPortInterface, "GetPortType", "GrafonPortGetPortTypeProc"),
            nullptr);
  // Puts the usual binder back and registers both tables again, since the registry is shared
  // beyond this test. The second registration succeeds without an unregister in between, although
  // entries of the partial attempt were still there.
  TesselBindEnd();
  ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
  EXPECT_EQ(PSPortInterfacesRegister(), 1);
}

TEST_F(PortTest, ProcedureTypesChooseTheSlot) {
  MakePort();
  const PrintPortCaller& p = Port();
  // Clip under its first type does nothing, under V2 it clips.
  EXPECT_EQ(p.CallAs<TesselErr>("Clip", "GrafonPortClipProc"), nullptr);
  // Take returns the text written since the previous Take, so each expectation covers only the
  // calls between the two.
  EXPECT_EQ(Take(), "");
  p.CallAs<TesselErr>("Clip", "GrafonPortClipProcV2");
  EXPECT_EQ(Take(), "W\n");
  // EOClip reaches its slot under both types.
  p.CallAs<TesselErr>("EOClip", "GrafonPortEOClipProc");
  p.CallAs<TesselErr>("EOClip", "GrafonPortEOClipProcV2");
  EXPECT_EQ(Take(), "eoclip\neoclip\n");
  // The text-list clip type answers 0 as "TextListClip" but reaches slot 56 as "TextClip".
  EXPECT_EQ(p.CallAs<int32_t>("TextListClip", "GrafonPortTextListClipProc",
                              static_cast<TesselContainer>(nullptr)),
            0);
  // The null list passed just above left no error, which shows that this name does not reach slot
  // 56. The same null under TextClip does raise one below.
  EXPECT_EQ(port_->errorWord, 0);
  p.CallAs<TesselErr>("TextClip", "GrafonPortTextListClipProc",
                      static_cast<TesselContainer>(nullptr), int32_t{0},
                      static_cast<const float*>(nullptr));
  // Slot 56 refuses a missing list; its raise is kept like any slot error.
  EXPECT_EQ(port_->errorWord, 0x40000003);
  EXPECT_EQ(p.Missing(), 0);
}

// Checks the query against a port's container, a container that holds no port, and null. The last
// two must answer 0 instead of failing.
TEST_F(PortTest, IsPDPSPrintPortTellsPortsFromOtherContainers) {
  MakePort();
  auto is = reinterpret_cast<PSPortIntQueryProc>(
      TesselGetProcAddress(kPSNewPrintPortInterface, "IsPDPSPrintPort", "IsPDPSPrintPortProc"));
  ASSERT_NE(is, nullptr);
  EXPECT_EQ(is(container_), 1);
  EXPECT_EQ(PSGetPrintPort(container_, nullptr, nullptr), port_);
  // The fetch by container is not a pure lookup: it was given null for its other two arguments,
  // and the port is left without a stream.
  EXPECT_EQ(port_->stream, nullptr);
  TesselContainer empty = nullptr;
  auto newContainer = reinterpret_cast<TesselNewContainerV2Proc>(
      TesselGetProcAddress("TesselContainerInterface", "NewContainer", "TesselNewContainerV2Proc"));
  ASSERT_EQ(newContainer(&empty), nullptr);
  EXPECT_EQ(is(empty), 0);
  EXPECT_EQ(is(nullptr), 0);
  // This container was made through the raw procedure and has no CTesselContainerRef to release
  // it, so the test does so by hand.
  reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
      "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(empty);
  // Takes over an error that the queries may have left pending and releases it, so that it does
  // not reach the next test.
  TesselErrorRelease(TesselTakePendingError());
}

// ---- The port object ----

TEST_F(PortTest, PortTypeAndProcessSpaceFollowTheJob) {
  // DeviceRGB and DeviceCMYK have families of their own. DeviceGray, the calibrated CalRGB and a
  // job with no output space all end up with family 0, so the process space is never empty.
  const struct {
    const char* outputSpace;
    int32_t family;
  } cases[] = {{"DeviceRGB", 1}, {"DeviceCMYK", 2}, {"DeviceGray", 0}, {"CalRGB", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    // The parameter is set before MakePort and a new port is made for each case, because the test
    // expects the process space to be settled once the port exists.
    params_.outputSpace = c.outputSpace ? ASAtomFromString(c.outputSpace) : ASAtomNull;
    MakePort();
    EXPECT_EQ(Port().Call<int32_t>("GetPortType"), 1);
    ASSERT_FALSE(port_->processSpace.Empty());
    EXPECT_EQ(GrafonTestObjectInfo(port_->processSpace.Get())->kind, c.family)
        << (c.outputSpace ? c.outputSpace : "none");
  }
}

TEST_F(PortTest, ControllerGivesItsPortMadeOnFirstUse) {
  FakeController& c = controller_;
  // The port code reaches a controller through the procedures given to PSPortSetControllerProcs,
  // which is why a fake structure can be passed under the controller's type. The tree is likewise
  // just an address to be recognised later in port->resTree.
  auto* controller = reinterpret_cast<_t_PDPrintController*>(&c);
  auto* tree = reinterpret_cast<CPDResTree*>(&c.processColors);
  IPMachine machine;
  c.port.resTree = tree;
  c.port.client = &client_;
  c.port.stream = stream_;
  c.port.machine = &machine;
  PDPSPrintPortImpl* port = PSGetPrintPort(controller);
  ASSERT_NE(port, nullptr);
  // Made through the served table with the controller's tree, client and itself, and kept.
  EXPECT_EQ(c.procs, GetNewPDPSPrintPortProcs());
  EXPECT_EQ(PSPortOfContainer(c.container.Get()), port);
  EXPECT_EQ(port->container, c.container.Get());
  EXPECT_EQ(port->resTree, tree);
  EXPECT_EQ(port->job, &client_);
  EXPECT_EQ(port->controller, controller);
  EXPECT_EQ(port->stream, stream_);
  EXPECT_EQ(port->machine, &machine);
  // A later fetch finds the same port and gives it the controller's current stream and machine.
  c.port.stream = nullptr;
  // The port caches these two pointers, and each fetch refreshes them even when the new value is
  // null. Without that, a kept port could go on using a stream or machine that its controller has
  // given up.
  c.port.machine = nullptr;
  EXPECT_EQ(PSGetPrintPort(controller), port);
  EXPECT_EQ(port->stream, nullptr);
  EXPECT_EQ(port->machine, nullptr);
  // No port without a controller, its port side, or the controller procedures.
  EXPECT_EQ(PSGetPrintPort(static_cast<_t_PDPrintController*>(nullptr)), nullptr);
  // Each condition is put back before the next one is tried, so a null answer can come from one
  // cause alone.
  c.hasPort = false;
  EXPECT_EQ(PSGetPrintPort(controller), nullptr);
  c.hasPort = true;
  PSPortSetControllerProcs(nullptr);
  EXPECT_EQ(PSGetPrintPort(controller), nullptr);
  // The controller procedures are set outside the port and outlive this test, so they must be
  // restored here.
  PSPortSetControllerProcs(&kFakeControllerProcs);
  // Without the served interface nothing is made and the holder stays empty.
  c.container.Release();
  // The controller also keeps the procedure table that it got on first use. Clearing only the
  // container would leave that table in place, and the missing interface might go unnoticed.
  c.procs = nullptr;
  PSPortInterfacesUnregister();
  EXPECT_EQ(PSGetPrintPort(controller), nullptr);
  EXPECT_TRUE(c.container.Empty());
  // Registers the tables again, because other tests call the port through them.
  ASSERT_EQ(PSPortInterfacesRegister(), 1);
  TesselErrorRelease(TesselTakePendingError());
}

TEST_F(PortTest, SpotColorSpacesAreThoseOfThePageSpotList) {
  MakePort();
  const PrintPortCaller& p = Port();
  // Asks through the served procedure and not through an internal function, so the error handling
  // of the slot is tested as well.
  auto isSpot = [&](const CTesselContainerRef& space) {
    return p.Call<int32_t>("IsSpotColorCs", space.Get());
  };
  const CTesselContainerRef orange = SeparationSpace("Orange", BaseSpace(2));
  // Without a machine the page has no spot colours.
  EXPECT_EQ(isSpot(orange), 0);
  IPMachine machine;
  machine.drawing = SmartPointer<DrawingContext>(new DrawingContext());
  port_->machine = &machine;
  // A machine with a drawing but an empty spot list answers the same as no machine at all.
  EXPECT_EQ(isSpot(orange), 0);
  PDSpotList& spots = machine.drawing->spots;
  spots.spaces[0] = SeparationSpace("Green", BaseSpace(1));
  spots.spaces[1] = SeparationSpace("Orange", BaseSpace(2));
  spots.count = 2;
  // Equal spaces count, not only the same object.
  EXPECT_EQ(isSpot(SeparationSpace("Orange", BaseSpace(2))), 1);
  EXPECT_EQ(isSpot(spots.spaces[0]), 1);
  // The colorant name alone does not decide. Orange over BaseSpace(1) differs from the listed
  // Orange over BaseSpace(2), just as Violet differs over the same base.
  EXPECT_EQ(isSpot(SeparationSpace("Orange", BaseSpace(1))), 0);
  EXPECT_EQ(isSpot(SeparationSpace("Violet", BaseSpace(2))), 0);
  EXPECT_EQ(isSpot(BaseSpace(2)), 0);
  // Entries past the count are not the page's.
  spots.count = 1;
  // With a count of 1 only spaces[0], Green, is compared. Orange still sits in spaces[1] but must
  // not be found there.
  EXPECT_EQ(isSpot(orange), 0);
  EXPECT_EQ(port_->errorWord, 0);
  // A null space is refused and kept as the slot's error.
  EXPECT_EQ(p.Call<int32_t>("IsSpotColorCs", static_cast<TesselContainer>(nullptr)), 0);
  // The caller sees the plain answer 0, the same as for a space that is not a spot colour. Only
  // the error state tells the two apart, and the raise is kept in both errorWord and realError.
  EXPECT_EQ(port_->errorWord, static_cast<int32_t>(kASErrNoMemory));
  EXPECT_EQ(port_->realError, static_cast<int32_t>(kASErrNoMemory));
  // The machine is a local of this test while the port belongs to the fixture, so the pointer is
  // cleared before it would dangle.
  port_->machine = nullptr;
}

TEST_F(PortTest, FlattenerEventsAskNothingAndRecordTheHintMode) {
  MakePort();
  // The address is converted to the client base before it becomes a void pointer. A void pointer
  // carries no type, so a callback that casts it back to the base would get a wrong address if the
  // base did not lie at the start of the object.
  void* client = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(&port_->events);
  const CTesselContainerRef image = BaseSpace(0);
  EXPECT_EQ(GrafonEventsImageTestCallback(client, image.Get()), 0);
  EXPECT_EQ(GrafonEventsValueTestCallback(client, 1), 0);
  EXPECT_EQ(GrafonEventsObjectCallback(client), nullptr);
  EXPECT_EQ(GrafonEventsObjectValueCallback(client, 1), nullptr);
  CTesselContainerRef paint;
  paint.Attach(GrafonNewConstantServer(image.Get(), 0), true);
  // Only mode 1 is recorded as 1; modes 0 and 2 record 0. Mode 1 comes a second time after 0 to
  // show that the recorded value follows each call and does not stick.
  const struct {
    intptr_t mode;
    int32_t recorded;
  } modes[] = {{1, 1}, {0, 0}, {1, 1}, {2, 0}};
  for (const auto& m : modes) {
    EXPECT_EQ(GrafonEventsPaintCallback(client, m.mode, paint.Get()), nullptr);
    EXPECT_EQ(port_->events.eventsMode, m.recorded) << m.mode;
  }
  EXPECT_FALSE(CoreHasPendingTesselError());
}

// Sets an error and reads it four times. Two peeks return it unchanged, GetRealError returns it
// once more and clears it, and the last GetRealError therefore gives 0.
TEST_F(PortTest, RealErrorIsKeptPeekedAndTaken) {
  MakePort();
  auto get = [&](const char* member, const char* type) {
    return reinterpret_cast<PSPortIntQueryProc>(
        TesselGetProcAddress(kPSNewPrintPortInterface, member, type))(container_);
  };
  reinterpret_cast<PSPortSetRealErrorProc>(
      TesselGetProcAddress(kPSNewPrintPortInterface, "SetRealError", "PDPSPortSetRealErrorProc"))(
      container_, 0x2007000D);
  EXPECT_EQ(get("PeekRealError", "PDPSPortPeekRealErrorProc"), 0x2007000D);
  EXPECT_EQ(get("PeekRealError", "PDPSPortPeekRealErrorProc"), 0x2007000D);
  EXPECT_EQ(get("GetRealError", "PDPSPortGetRealErrorProc"), 0x2007000D);
  EXPECT_EQ(get("GetRealError", "PDPSPortGetRealErrorProc"), 0);
}

TEST_F(PortTest, TesselErrorAnswersOnlyARealError) {
  MakePort();
  // SetError under this type takes no code and marks the port with -1. That is a failure without a
  // real error behind it, so GetTesselError has nothing to build an answer from and returns null.
  Port().CallAs<void>("SetError", "GrafonPortSetErrorProc");
  EXPECT_EQ(port_->errorWord, -1);
  EXPECT_EQ(Port().Call<TesselErr>("GetTesselError"), nullptr);
  port_->realError = 0x2007000D;
  TesselErr error = Port().Call<TesselErr>("GetTesselError");
  EXPECT_NE(error, nullptr);
  // The error returned by GetTesselError belongs to the caller, which has to release it.
  TesselErrorRelease(error);
}

TEST_F(PortTest, ColorOptionsWithDefaultsCompleteEmptyOptions) {
  MakePort();
  const GrafonDictionaryRef options = GrafonDictionaryRef::NewEmpty();
  const GrafonDictionaryRef done = PSColorOptionsWithDefaults(options, port_);
  ASSERT_FALSE(done.Empty());
  // Reads one option and turns the dictionary's error for an absent key into false. The error is
  // released here, so callers can probe for keys that may be missing.
  auto get = [&](uint32_t key, intptr_t* value) {
    TesselErr error =
        TesselSlot<DorvelDictionaryGetProc>(done.GetProcs(), DorvelConstDictionaryMethod::Get)(
            done.Get(), PSPortColorConvertOptionKeys().Key(key).Atom(), value);
    const bool found = error == nullptr;
    TesselErrorRelease(error);
    return found;
  };
  intptr_t value = 0;
  ASSERT_TRUE(get(kPSOptionPromoteSpotOnly, &value));
  EXPECT_EQ(value, 1);
  for (uint32_t key : {kPSOptionDefaultCMYK, kPSOptionDefaultRGB, kPSOptionDefaultGray}) {
    // Reset before each key, so that a value left by the previous key cannot satisfy the check for
    // non-zero.
    value = 0;
    EXPECT_TRUE(get(key, &value)) << key;
    EXPECT_NE(value, 0) << key;
  }
  // The given options stay without defaults.
  EXPECT_NE(done.Get(), options.Get());
  // Defaults go into a new dictionary and not into the caller's. An error on reading
  // PromoteSpotOnly from the given options shows that the key was not added there.
  TesselErr untouched = TesselSlot<DorvelDictionaryGetProc>(options.GetProcs(),
                                                            DorvelConstDictionaryMethod::Get)(
      options.Get(), PSPortColorConvertOptionKeys().Key(kPSOptionPromoteSpotOnly).Atom(), &value);
  EXPECT_NE(untouched, nullptr);
  TesselErrorRelease(untouched);
  // Options that already name a blending choice are left as they are.
  const GrafonDictionaryRef chosen = GrafonDictionaryRef::NewEmpty();
  TesselSlot<DorvelDictionarySetProc>(chosen.SetProcs(), DorvelDictionaryMethod::Set)(
      chosen.Get(), PSPortColorConvertOptionKeys().Key(kPSOptionUseNewellBlending).Atom(), 1);
  // One blending choice is enough to hold back every default checked here: PromoteSpotOnly, which
  // the empty options received as 1, is still absent from the result.
  const GrafonDictionaryRef kept = PSColorOptionsWithDefaults(chosen, port_);
  TesselErr error =
      TesselSlot<DorvelDictionaryGetProc>(kept.GetProcs(), DorvelConstDictionaryMethod::Get)(
          kept.Get(), PSPortColorConvertOptionKeys().Key(kPSOptionPromoteSpotOnly).Atom(), &value);
  EXPECT_NE(error, nullptr);
  TesselErrorRelease(error);
  TesselErrorRelease(TesselTakePendingError());
}

TEST_F(PortTest, ColorConvertOptionsAreCopiedIn) {
  MakePort();
  const GrafonDictionaryRef given = GrafonDictionaryRef::NewEmpty();
  // The value 7 is unlike the default of 1 seen in the test above, so finding it later proves that
  // it came from these options.
  TesselSlot<DorvelDictionarySetProc>(given.SetProcs(), DorvelDictionaryMethod::Set)(
      given.Get(), PSPortColorConvertOptionKeys().Key(kPSOptionPromoteSpotOnly).Atom(), 7);
  Port().Call<TesselErr>("SetColorConvertOptions", given.Get());
  TesselContainer held = nullptr;
  Port().Call<TesselErr>("GetColorConvertOptions", &held);
  ASSERT_NE(held, nullptr);
  // A different handle with the same content shows a copy. The caller may change or release its
  // own dictionary later without altering what the port converts with.
  EXPECT_NE(held, given.Get());
  intptr_t value = 0;
  EXPECT_EQ(TesselSlot<DorvelDictionaryGetProc>(given.GetProcs(), DorvelConstDictionaryMethod::Get)(
                held, PSPortColorConvertOptionKeys().Key(kPSOptionPromoteSpotOnly).Atom(), &value),
            nullptr);
  EXPECT_EQ(value, 7);
}

// ---- Paths ----

TEST_F(PortTest, PathOperatorsWriteAtOnce) {
  MakePort();
  const PrintPortCaller& p = Port();
  p.Call<TesselErr>("Rotate", 90.0f);
  p.Call<TesselErr>("MoveTo", 1.0f, 0.0f);
  // Coordinates are written as given, in the user space in force. The rotation is left to the
  // printer, so the point stays 1.0 0.0 and is not turned by the port.
  EXPECT_EQ(Take(), "90.0 rotate\n1.0 0.0 m\n");
  // Rect takes two opposite corners while the operator wants a corner and a size: 30 - 10 gives
  // the width 20 and 60 - 20 the height 40.
  p.Call<TesselErr>("Rect", 10.0f, 20.0f, 30.0f, 60.0f);
  EXPECT_EQ(Take(), "10.0 20.0 20.0 40.0 re\n");
  // CurveToV uses the current point as its first control point. After the rectangle that is its
  // starting corner, 10 20, so it is written in front of the four operands. The relative move then
  // adds 1 1 to the curve's end 3 4 and is written as the absolute point 4 5.
  p.Call<TesselErr>("CurveToV", 1.0f, 2.0f, 3.0f, 4.0f);
  p.Call<TesselErr>("RMoveTo", 1.0f, 1.0f);
  Path(p, "ClosePath");
  EXPECT_EQ(Take(), "10.0 20.0 1.0 2.0 3.0 4.0 c\n4.0 5.0 m\nh\n");
  // Identity, missing and singular matrices change nothing.
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  // The determinant is 1 * 4 - 2 * 2 = 0, so this matrix has no inverse and user space could not
  // be recovered after it.
  const float singular[6] = {1, 2, 2, 4, 0, 0};
  p.Call<TesselErr>("Concat", identity);
  p.Call<TesselErr>("Concat", static_cast<const float*>(nullptr));
  p.Call<TesselErr>("Concat", singular);
  p.Call<TesselErr>("Translate", 0.0f, 0.0f);
  p.Call<TesselErr>("Scale", 1.0f, 1.0f);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(PortTest, SegmentsWithoutACurrentPointAreDroppedAndThePageGoesOn) {
  MakePort();
  const PrintPortCaller& p = Port();
  const struct {
    const char* member;
    int args;
  } cases[] = {{"LineTo", 2}, {"RMoveTo", 2}, {"CurveToV", 4}, {"CurveTo", 6}};
  for (const auto& c : cases) {
    // NewPath removes the current point, which puts every case in the state under test. Its own
    // operator is the only text expected, as the segment after it is dropped.
    Path(p, "NewPath");
    if (c.args == 2) p.Call<TesselErr>(c.member, 5.0f, 6.0f);
    if (c.args == 4) p.Call<TesselErr>(c.member, 1.0f, 2.0f, 3.0f, 4.0f);
    if (c.args == 6) p.Call<TesselErr>(c.member, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
    EXPECT_EQ(Take(), "n\n") << c.member;
    // Nothing is kept that would stop the job after the page.
    EXPECT_EQ(port_->errorWord, 0) << c.member;
    EXPECT_EQ(port_->realError, 0) << c.member;
  }
  Path(p, "NewPath");
  // This line is dropped like those above. The move that follows supplies a current point, so the
  // next line is written normally and the path recovers by itself.
  p.Call<TesselErr>("LineTo", 5.0f, 6.0f);
  p.Call<TesselErr>("MoveTo", 5.0f, 6.0f);
  p.Call<TesselErr>("LineTo", 7.0f, 8.0f);
  EXPECT_EQ(Take(), "n\n5.0 6.0 m\n7.0 8.0 l\n");
}

TEST_F(PortTest, MovesCountOneSubpathAndClipsNarrowTheClipBox) {
  MakePort();
  const PrintPortCaller& p = Port();
  Path(p, "NewPath");
  p.Call<TesselErr>("MoveTo", 0.0f, 0.0f);
  p.Call<TesselErr>("MoveTo", 10.0f, 10.0f);
  // A move directly after a move replaces it, so two moves count as one. The abandoned point 0 0
  // must not widen the clip box either, which is why the box below starts at 10 10.
  EXPECT_EQ(port_->gstate->segmentCount, 1);
  p.Call<TesselErr>("LineTo", 20.0f, 30.0f);
  Path(p, "Clip");
  // Points into the graphics state and is read again after Scale. This holds only while no save or
  // restore changes the current state between the two reads.
  const float* clip = port_->gstate->clipBox;
  EXPECT_EQ(clip[0], 10.0f);
  EXPECT_EQ(clip[1], 10.0f);
  EXPECT_EQ(clip[2], 20.0f);
  EXPECT_EQ(clip[3], 30.0f);
  // After scaling by 2 the same clip is half as large in the new user space.
  p.Call<TesselErr>("Scale", 2.0f, 2.0f);
  // The box is kept in user space, so a scale by 2 divides it: 10 becomes 5 and 30 becomes 15.
  EXPECT_EQ(clip[0], 5.0f);
  EXPECT_EQ(clip[3], 15.0f);
}

// ---- Redundancy ----

TEST_F(PortTest, LineWidthIsWrittenOnlyWhenItChanges) {
  MakePort();
  const PrintPortCaller& p = Port();
  p.Call<TesselErr>("SetLineWidth", 1.0f);
  // A new port already assumes a line width of 1.0, so asking for it writes nothing.
  EXPECT_EQ(Take(), "");
  p.Call<TesselErr>("SetLineWidth", 2.0f);
  p.Call<TesselErr>("SetLineWidth", 2.0f);
  EXPECT_EQ(Take(), "2.0 w\n");
  Path(p, "GSave");
  p.Call<TesselErr>("SetLineWidth", 3.0f);
  Path(p, "GRestore");
  EXPECT_EQ(Take(), "q\n3.0 w\nQ\n");
  // The restore brought back the remembered width as well as the printer's. If the 3.0 set inside
  // the save had stayed on record, this call would write 2.0 without need.
  p.Call<TesselErr>("SetLineWidth", 2.0f);
  EXPECT_EQ(Take(), "");
  // Inside a pattern cell the state on the printer is unknown: every call writes.
  {
    // Pushes a graphics state for this block and pops it at the closing brace, which the depth of
    // 1 checked afterwards confirms.
    GStackPusher cell(port_->gstack, port_->gstate);
    port_->gstate->procedureRewrite = 1;
    p.Call<TesselErr>("SetLineWidth", 2.0f);
    p.Call<TesselErr>("SetLineWidth", 2.0f);
    EXPECT_EQ(Take(), "2.0 w\n2.0 w\n");
  }
  EXPECT_EQ(port_->gstack->Depth(), 1);
  // The rewrite flag was set on the pushed state and left with it. The outer state still records
  // 2.0, so redundant calls are silent again.
  p.Call<TesselErr>("SetLineWidth", 2.0f);
  EXPECT_EQ(Take(), "");
}

TEST_F(PortTest, StateSettersFollowTheirRules) {
  // Each row runs its calls on a new port of the given language level and compares all the text at
  // once. The lambdas capture nothing, which lets them convert to the plain function pointer in
  // the table.
  const struct {
    int32_t level;
    const char* what;
    void (*call)(const PrintPortCaller&);
    const char* expected;
  } cases[] = {
      {2, "flatness out of range",
       [](const PrintPortCaller& p) {
         // Values outside the range are dropped, not clamped. The next row shows that the limits
         // 0.2 and 100.0 themselves are accepted.
         p.Call<TesselErr>("SetFlat", 0.1f);
         p.Call<TesselErr>("SetFlat", 150.0f);
       },
       ""},
      {2, "flatness in range",
       [](const PrintPortCaller& p) {
         p.Call<TesselErr>("SetFlat", 0.2f);
         p.Call<TesselErr>("SetFlat", 100.0f);
         p.Call<TesselErr>("SetFlat", 100.0f);
       },
       "0.2 setflat\n100.0 setflat\n"},
      {3, "smoothness at level 3",
       [](const PrintPortCaller& p) {
         // Unlike flatness, smoothness is clamped: -1.0 becomes 0.0. The second call clamps to the
         // same value and counts as redundant, so one line is written.
         p.Call<TesselErr>("SetSmoothness", -1.0f);
         p.Call<TesselErr>("SetSmoothness", -1.0f);
       },
       "0.0 setsmoothness\n"},
      {2, "smoothness at level 2",
       [](const PrintPortCaller& p) { p.Call<TesselErr>("SetSmoothness", 0.5f); }, ""},
      {2, "dash emptied",
       [](const PrintPortCaller& p) {
         const float three[1] = {3};
         // A new port has no dash, so emptying it writes nothing. The same call at the end, after
         // a dash was set, has to be written to return to solid lines.
         p.Call<TesselErr>("SetLineDash", 0.0f, 0, static_cast<const float*>(nullptr));
         p.Call<TesselErr>("SetLineDash", 0.0f, 1, three);
         p.Call<TesselErr>("SetLineDash", 0.0f, 1, three);
         p.Call<TesselErr>("SetLineDash", 0.0f, 0, static_cast<const float*>(nullptr));
       },
       "[3.0 ] 0.0 d\n[] 0.0 d\n"},
      {2, "overprint",
       [](const PrintPortCaller& p) {
         p.Call<TesselErr>("SetOverPrint", 1);
         p.Call<TesselErr>("SetOverPrint", 1);
         p.Call<TesselErr>("SetOverPrint", 0);
       },
       "true setoverprint\nfalse setoverprint\n"},
      {2, "cap, join, miter, stroke adjust",
       [](const PrintPortCaller& p) {
         // Cap 0 and miter limit 10.0 are the starting values and leave no text. The two stroke
         // adjust calls give one line between them.
         p.Call<TesselErr>("SetLineCap", 0);
         p.Call<TesselErr>("SetLineCap", 1);
         p.Call<TesselErr>("SetLineJoin", 2);
         p.Call<TesselErr>("SetMiterLimit", 10.0f);
         p.Call<TesselErr>("SetMiterLimit", 4.0f);
         p.Call<TesselErr>("SetStrokeAdjust", 5);
         p.Call<TesselErr>("SetStrokeAdjust", 1);
       },
       "1 J\n2 j\n4.0 M\ntrue setSA\n"},
  };
  for (const auto& c : cases) {
    MakePort(c.level);
    c.call(Port());
    EXPECT_EQ(Take(), c.expected) << c.what;
    EXPECT_EQ(port_->errorWord, 0) << c.what;
  }
}

TEST_F(PortTest, LongDashIsWrittenWholeAndTheNextDashToo) {
  MakePort();
  float twelve[12];
  for (int i = 0; i < 12; ++i) twelve[i] = static_cast<float>(i + 1);
  // Twelve values are one more than the state can remember. The dash is written in full but not
  // kept for comparison, so repeating it writes it again. A shortened record could wrongly match a
  // later dash.
  Port().Call<TesselErr>("SetLineDash", 0.0f, 12, static_cast<const float*>(twelve));
  const std::string text = Take();
  EXPECT_EQ(text, "[1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 ] 0.0 d\n");
  Port().Call<TesselErr>("SetLineDash", 0.0f, 12, static_cast<const float*>(twelve));
  EXPECT_EQ(Take(), text);
  // Eleven values are kept exactly.
  Port().Call<TesselErr>("SetLineDash", 0.0f, 11, static_cast<const float*>(twelve));
  // Eleven values fit the record, so this repeat is recognised and only the first of the two calls
  // appears in the text.
  Port().Call<TesselErr>("SetLineDash", 0.0f, 11, static_cast<const float*>(twelve));
  EXPECT_EQ(Take(), "[1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 ] 0.0 d\n");
}

TEST_F(PortTest, OverprintAndIntentUnderHostSeparationsAreOnlyRemembered) {
  MakePort();
  // An empty plate list is enough, since it is the presence of the pointer that selects host
  // separations.
  PSPlateList plates{0, nullptr};
  port_->plates = &plates;
  Port().Call<TesselErr>("SetOverPrint", 1);
  PSEmitRenderingIntent(0, port_);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->gstate->overprint, 1);
  EXPECT_EQ(port_->gstate->writtenIntent, 0);
  // Clears the pointer to a local, and also makes sure that the next check depends on colorLocked
  // alone.
  port_->plates = nullptr;
  // Inside an uncoloured pattern cell overprint is neither written nor stored.
  port_->gstate->colorLocked = 1;
  Port().Call<TesselErr>("SetOverPrint", 0);
  EXPECT_EQ(Take(), "");
  // The value is still the 1 set under separations. There the setting was remembered though not
  // written; here the call leaves no trace at all.
  EXPECT_EQ(port_->gstate->overprint, 1);
}

TEST_F(PortTest, RenderingIntentIsWrittenFromLevelTwoOnce) {
  MakePort(1);
  PSEmitRenderingIntent(0, port_);
  EXPECT_EQ(Take(), "");
  MakePort(2);
  // Intent 1 matches what a new port assumes, so nothing is written.
  PSEmitRenderingIntent(1, port_);
  EXPECT_EQ(Take(), "");
  // The first 0 is written and the second is redundant. The out-of-range values -1 and 7 together
  // produce a single RelativeColorimetric line, so an unknown number never reaches the printer.
  PSEmitRenderingIntent(0, port_);
  PSEmitRenderingIntent(0, port_);
  PSEmitRenderingIntent(-1, port_);
  PSEmitRenderingIntent(7, port_);
  EXPECT_EQ(Take(), "/Perceptual ri\n/RelativeColorimetric ri\n");
}

TEST_F(PortTest, GStatePortFollowsSavesIntentAndOverprintMode) {
  MakePort();
  const PrintPortCaller& p = Port();
  ASSERT_FALSE(port_->gstatePort.Empty());
  // Reads the level from the separate graphics state port through its own procedure table, so the
  // test can compare that port with the print port's own stack.
  auto level = [&] {
    return TesselSlot<GrafonPortGetIntProc>(
        port_->gstatePort.GStateProcs(),
        GrafonGStatePortMethod::CurrentGStateLevel)(port_->gstatePort.Get());
  };
  auto intent = [&] {
    return TesselSlot<GrafonPortGetIntProc>(
        port_->gstatePort.GStateProcs(),
        GrafonGStatePortMethod::GetRenderIntent)(port_->gstatePort.Get());
  };
  // This setter only records the request, in both places. The final text holds nothing but q and
  // Q, as writing an intent is the work of PSEmitRenderingIntent.
  p.Call<TesselErr>("SetRenderIntent", 2);
  p.Call<TesselErr>("SetOverPrintMode", 5);
  EXPECT_EQ(intent(), 2);
  EXPECT_EQ(port_->gstate->requestedIntent, 2);
  Path(p, "GSave");
  EXPECT_EQ(level(), 1);
  // Changes the intent inside the save only. The restore must bring 2 back in both the graphics
  // state port and gstate, or the two would disagree from here on.
  p.Call<TesselErr>("SetRenderIntent", 3);
  Path(p, "GRestore");
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(intent(), 2);
  EXPECT_EQ(port_->gstate->requestedIntent, 2);
  EXPECT_EQ(TesselSlot<GrafonPortGetIntProc>(
                port_->gstatePort.GStateProcs(),
                GrafonGStatePortMethod::GetOverPrintMode)(port_->gstatePort.Get()),
            1);
  EXPECT_EQ(Take(), "q\nQ\n");
}

TEST_F(PortTest, RestoresStopAtTheInitialStateAndWhileAnErrorIsPending) {
  MakePort();
  const PrintPortCaller& p = Port();
  // One state is left on the stack, so there is nothing to return to. The call raises an error but
  // keeps that state, because later operators need a valid gstate.
  Path(p, "GRestore");
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, static_cast<int32_t>(kPSErrInvalidRestore));
  EXPECT_EQ(port_->gstack->Depth(), 1);
  EXPECT_TRUE(port_->gstate);
  // A pending real error keeps every restore out.
  Path(p, "GSave");
  EXPECT_EQ(Take(), "q\n");
  Path(p, "GRestore");
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->gstack->Depth(), 2);
  // Clearing realError is enough to let restores through again; the test does not touch errorWord.
  port_->realError = 0;
  Path(p, "GRestore");
  EXPECT_EQ(Take(), "Q\n");
}

TEST_F(PortTest, TransparencyGroupsAreBracketedOnlyWhenAsked) {
  MakePort();
  TesselAtom involved = TesselStringAtomNew("InvolvedInTransparency");
  TesselAtom other = TesselStringAtomNew("Other");
  Port().Call<TesselErr>("BeginGroup", involved);
  EXPECT_EQ(Take(), "");
  // Changed after the port was made and still effective, so the setting is read when a group
  // begins and not copied at creation.
  params_.bracketTransparencyGroups = 1;
  // A group with another name is not counted, so the depth after both calls is 1 and one q is
  // written.
  Port().Call<TesselErr>("BeginGroup", other);
  Port().Call<TesselErr>("BeginGroup", involved);
  EXPECT_EQ(port_->groupDepth, 1);
  Port().Call<TesselErr>("EndGroup", involved);
  EXPECT_EQ(port_->groupDepth, 0);
  EXPECT_EQ(Take(), "q\nQ\n");
  TesselStringAtomDelete(involved);
  TesselStringAtomDelete(other);
}

// ---- Binary reals ----

TEST_F(PortTest, BinaryRealsFromLevelTwoWithAllowBinary) {
  MakePort(2, true);
  Port().Call<TesselErr>("SetLineWidth", 2.0f);
  const std::string binary = Take();
  // The length 7 is given because the text contains zero bytes, at which a plain C string would
  // end. The four bytes of the real follow the token byte with the low byte first, then come the
  // operator w and a newline. No space is needed after a binary token.
  EXPECT_EQ(binary, std::string("\x8B\x00\x00\x00\x40\x77\x0A", 7));
  // Allowing binary is not enough by itself: at level 1 the same call is written as text.
  MakePort(1, true);
  Port().Call<TesselErr>("SetLineWidth", 2.0f);
  EXPECT_EQ(Take(), "2.0 w\n");
  // An independent interpreter reads the token and the operator as a width of 2.0.
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  std::string printed;
  // Redefines w to print its operand, which shows the number as the interpreter read it. Joining
  // std::string objects keeps the zero bytes of the token.
  const std::string job = "/w { = } def\n" + binary + "quit\n";
  ASSERT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNODISPLAY", "-dNOPAUSE", "-dBATCH", "-"}, job,
                                     &printed),
            0);
  EXPECT_EQ(printed, "2.0\n");
}
