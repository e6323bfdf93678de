// Holders of binder and graphics-manager objects on the PostScript path: cached string atoms,
// POS values and their live list, refused shared buffers, and the print-port holder with its
// one-line calls.
#include <cstring>
#include <string>
#include <vector>

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/binder/tests/binder_env.h"
#include "postscript/job/ps_print_port_ref.h"

namespace {

using Tessel_NT_MT::CachedTesselStringAtom;
using Tessel_NT_MT::CPOSObject;
using Tessel_NT_MT::CTesselStringAtom;

constexpr const char* kObjectInterface = "FakePOSObjectInterface";

class FakeObject : public Tessel_NT_MT::CTesselVirtualClientBase {};

// Makes a container around a new FakeObject under kObjectInterface, the name SetUp serves. The
// signature is the part that differs between the makers below.
TesselContainer NewObject(const char* signature) {
  CTesselStringAtom name(kObjectInterface);
  CTesselStringAtom sig(signature);
  return TesselNewFullContainer(new FakeObject, name.Atom(), sig.Atom(), 0, 0, 0);
}

// Log of maker calls in order, so a test can tell a maker that refused from one that was not
// reached. SetUp clears it.
std::vector<std::string> gMade;
TesselContainer NewNumber(double value) {
  gMade.push_back("number " + std::to_string(static_cast<int>(value)));
  return NewObject("POSNumber");
}
TesselContainer NewString(const char* text) {
  gMade.push_back(std::string("string ") + text);
  return NewObject("POSString");
}
TesselContainer NewArray() {
  gMade.push_back("array");
  return NewObject("POSArray");
}
// Logs the call and then returns null, which stands for an interface that is present but cannot
// make the object.
TesselContainer NewDictRefused() {
  gMade.push_back("dict");
  return nullptr;
}
// Fills slots that must exist but are not called in these tests. Its signature does not match
// theirs, so a test that starts to call such a slot needs a real function there.
void Unused() {}

// Serves a whole interface, one member per call: the maker goes to member 0, and the others get
// Unused so that no name is left out.
void Register(const POSInterfaceDesc& desc, void* maker) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    const TesselMemberName& m = desc.members[i];
    const TesselServedProc served = {m.member, m.procType,
                                     i == 0 ? maker : reinterpret_cast<void*>(&Unused)};
    // A failed ASSERT returns from Register only; the calling test carries on.
    ASSERT_TRUE(TesselRegisterServedProcs(&served, 1, desc.name));
  }
}

// Fixture that serves the object interface for each test but leaves the value interfaces out, so a
// test can see the holders both before and after it calls Register.
class HoldersTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    gMade.clear();
    const TesselServedProc methods[] = {
        {"Clone", "POSObjectCloneProc", reinterpret_cast<void*>(&Unused)},
        {"IsEqual", "POSObjectIsEqualProc", reinterpret_cast<void*>(&Unused)}};
    ASSERT_TRUE(TesselRegisterServedProcs(methods, 2, kObjectInterface));
  }
};

TEST_F(HoldersTest, CachedAtomIsMadeOnceUntilTerminated) {
  // Static, so it outlives the test body; the Terminate at the end keeps it from holding an atom
  // after the binder of this test is gone.
  static CachedTesselStringAtom cached("PSJobTestAtom");
  const TesselAtom first = cached.Get().Atom();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cached.Get().Atom(), first);
  EXPECT_STREQ(TesselStringAtomText(first), "PSJobTestAtom");
  // Read before Terminate, while the first atom is certainly alive. The serial is compared later
  // because a new atom could be given the old one's address.
  const uint64_t serial = TesselStringAtomSerial(first);
  cached.Terminate();
  EXPECT_FALSE(cached.Created());
  const TesselAtom again = cached.Get().Atom();
  ASSERT_NE(again, nullptr);
  EXPECT_GT(TesselStringAtomSerial(again), serial);
  cached.Terminate();
}

TEST_F(HoldersTest, POSValuesAreMadeThroughTheirInterfaces) {
  // Without the interfaces the holders are empty and nothing raises.
  const uint32_t live = CPOSObject::LiveCount();
  EXPECT_EQ(RaisedBy([] {
              CPOSObject number(2.0);
              CPOSObject text("x");
              CPOSObject array{CPOSObject::NewArray{}};
              EXPECT_TRUE(number.Empty());
              EXPECT_TRUE(text.Empty());
              EXPECT_TRUE(array.Empty());
            }),
            0u);
  EXPECT_TRUE(gMade.empty());

  Register(POSNumberInterface(), reinterpret_cast<void*>(&NewNumber));
  Register(POSStringInterface(), reinterpret_cast<void*>(&NewString));
  Register(POSArrayInterface(), reinterpret_cast<void*>(&NewArray));
  Register(POSDictInterface(), reinterpret_cast<void*>(&NewDictRefused));
  {
    CPOSObject number(7.0);
    CPOSObject text("name");
    CPOSObject array{CPOSObject::NewArray{}};
    CPOSObject dict{CPOSObject::NewDict{}};
    EXPECT_FALSE(number.Empty());
    EXPECT_NE(number.Procs(), nullptr);
    EXPECT_FALSE(text.Empty());
    EXPECT_FALSE(array.Empty());
    EXPECT_TRUE(dict.Empty());
    // The dict entry proves its maker was reached, so the empty holder above comes from the
    // refusal and not from a failed lookup.
    EXPECT_EQ(gMade, (std::vector<std::string>{"number 7", "string name", "array", "dict"}));
    // Four holders, though dict is empty: the live list counts holders, not objects.
    EXPECT_EQ(CPOSObject::LiveCount(), live + 4);
    CPOSObject copy = number;
    // Copying a holder shares the container instead of cloning it, yet the copy is a live entry of
    // its own, hence five.
    EXPECT_EQ(copy.Get(), number.Get());
    EXPECT_EQ(CPOSObject::LiveCount(), live + 5);
  }
  EXPECT_EQ(CPOSObject::LiveCount(), live);
  EXPECT_EQ(TesselAudit().containers, 0);
}

TEST_F(HoldersTest, TerminatingTheBinderEmptiesLiveHolders) {
  Register(POSNumberInterface(), reinterpret_cast<void*>(&NewNumber));
  // Still in scope when the terminate list runs, so its destructor later meets a holder that was
  // already emptied.
  CPOSObject number(1.0);
  ASSERT_FALSE(number.Empty());
  // What the binder's stop does to the terminate list.
  TesselTerminateListTerminate();
  EXPECT_TRUE(number.Empty());
  EXPECT_EQ(TesselAudit().containers, 0);
}

int gFreed = 0;
// Matches the new char[16] of the tests; the counter reveals both a leak (0) and a double release
// (2).
void FreeData(void* data) {
  ++gFreed;
  delete[] static_cast<char*>(data);
}

TEST_F(HoldersTest, RefusedSharedBufferReleasesItsDataOnce) {
  // Two ways to get no buffer: first NewBuffer is there but refuses, then the member itself is
  // missing. The holder has to behave the same in both.
  for (const bool missing : {false, true}) {
    gFreed = 0;
    // Drops the procs found earlier, so that each pass looks them up again under its own hooks.
    TesselResetSharedBuffProcs();
    TesselTestRefuseNewBuffer(!missing);
    if (missing) TesselTestOmitMember("TesselSharedBuffInterface", "NewBuffer");
    {
      CTesselSharedBuffer buffer(16, new char[16], FreeData, 0);
      EXPECT_EQ(buffer.Data(), nullptr) << missing;
      EXPECT_EQ(buffer.Size(), 0u) << missing;
    }
    // Checked after the scope ends: the holder took over the data even though no buffer was made,
    // so the caller must not free it.
    EXPECT_EQ(gFreed, 1) << missing;
    TesselTestClearHooks();
  }
  // A made buffer releases its data once, when its last holder goes.
  TesselResetSharedBuffProcs();
  gFreed = 0;
  {
    CTesselSharedBuffer buffer(16, new char[16], FreeData, 0);
    EXPECT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 16u);
    EXPECT_EQ(gFreed, 0);
  }
  EXPECT_EQ(gFreed, 1);
}

// ---- The print-port holder
// ---------------------------------------------------------------------------

std::vector<std::string> gPortCalls;
// Plain pointer used for identity checks only; it holds no reference, so it must not be used once
// the holder is gone.
TesselContainer gLastPort = nullptr;
TesselContainer NewPort(CPDResTree*, PDPrintClient*, PDPrintController) {
  gLastPort = NewObject("PDPSPrintPort");
  return gLastPort;
}
// Adds its arguments while TwoDoubles multiplies, so 1.5 and 2.5 log 4.000000 and 2.0 and 3.0 log
// 6.000000. The prefix tells whether the port itself was passed first.
void TwoFloats(TesselContainer port, float a, float b) {
  gPortCalls.push_back((port == gLastPort ? "floats " : "other ") + std::to_string(a + b));
}
void TwoDoubles(TesselContainer, double a, double b) {
  gPortCalls.push_back("doubles " + std::to_string(a * b));
}
void Byte(TesselContainer, ASUns8 flag) { gPortCalls.push_back("byte " + std::to_string(flag)); }
void Int(TesselContainer, ASInt32 value) { gPortCalls.push_back("int " + std::to_string(value)); }
TesselErr Failing(TesselContainer) {
  gPortCalls.push_back("error");
  Tessel_NT_MT::CTesselError error("port said no", "", 0, 0, 0);
  // Detach hands the error to the caller, so the local object does not release it on return.
  return error.Detach();
}

TEST_F(HoldersTest, PrintPortHolderAndItsCalls) {
  _t_PDPrintController controller;
  // Nothing served: an empty holder, and the calls do nothing.
  PSPrintPortRef none = PSNewPrintPortRef(nullptr, nullptr, &controller);
  EXPECT_TRUE(none.port.Empty());
  // On an empty holder the call returns without looking at the slot, so any slot number would do.
  PSPortCallInt(none, PDPSPrintPortSlot::StartOPI, 3);

  // Slots are picked by call shape, not by name. Each PSPortCall function below must use the slot
  // filled with the function of its own signature, or the call goes through the wrong type.
  void* procs[PDPSPrintPortSlot::kCount] = {};
  procs[PDPSPrintPortSlot::NewPDPSPrintPort] = reinterpret_cast<void*>(&NewPort);
  procs[PDPSPrintPortSlot::StartOPI] = reinterpret_cast<void*>(&TwoFloats);
  procs[PDPSPrintPortSlot::EndOPI] = reinterpret_cast<void*>(&TwoDoubles);
  procs[PDPSPrintPortSlot::DoPSXObject] = reinterpret_cast<void*>(&Byte);
  procs[PDPSPrintPortSlot::RectFill] = reinterpret_cast<void*>(&Int);
  procs[PDPSPrintPortSlot::GetRealError] = reinterpret_cast<void*>(&Failing);
  for (uint32_t i = 0; i < PDPSPrintPortSlot::kCount; ++i) {
    const TesselMemberName& m = PDPSPrintPortMembers()[i];
    // Slots left null in procs get Unused, so every member is served.
    const TesselServedProc served = {m.member, m.procType,
                                     procs[i] ? procs[i] : reinterpret_cast<void*>(&Unused)};
    ASSERT_TRUE(TesselRegisterServedProcs(&served, 1, kNewPDPSPrintPortInterface));
  }
  gPortCalls.clear();
  {
    PSPrintPortRef port = PSNewPrintPortRef(nullptr, nullptr, &controller);
    ASSERT_FALSE(port.port.Empty());
    EXPECT_EQ(port.port.Get(), gLastPort);
    PSPortCallFloats(port, PDPSPrintPortSlot::StartOPI, 1.5f, 2.5f);
    PSPortCallDoubles(port, PDPSPrintPortSlot::EndOPI, 2.0, 3.0);
    PSPortCallByte(port, PDPSPrintPortSlot::DoPSXObject, 1);
    PSPortCallInt(port, PDPSPrintPortSlot::RectFill, -4);
    // Checked just before the failing call, so the pending error seen afterwards can only come
    // from that call.
    EXPECT_FALSE(CoreHasPendingTesselError());
    PSPortCallNoteError(port, PDPSPrintPortSlot::GetRealError);
    EXPECT_TRUE(CoreHasPendingTesselError());
    EXPECT_EQ(gPortCalls, (std::vector<std::string>{"floats 4.000000", "doubles 6.000000", "byte 1",
                                                    "int -4", "error"}));
  }
  // The holder's reference was the port's only one.
  EXPECT_EQ(TesselAudit().containers, 0);
}

}  // namespace
