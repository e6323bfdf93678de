/*
 * Checks how the binder resolves the procedure tables of the POS interfaces, binds containers to
 * them, downcasts an object to an array and puts a dictionary value by name. The fixture registers
 * fakes before each test: one placeholder for most members, and working fakes for the two kind
 * checks and for Put. Put logs its calls in a global vector that a test reads back. The current
 * array and dictionary tables outlive a test, so the fixture clears both at the end. Several tests
 * unregister an interface to see its table go.
 */
#include <cstring>
#include <string>
#include <vector>

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tests/binder_env.h"

namespace {

using Tessel_NT_MT::CPOSArray;
using Tessel_NT_MT::CPOSObject;
using Tessel_NT_MT::CTesselError;
using Tessel_NT_MT::CTesselStringAtom;

// ---- A stand-in for the outside POS library
// ------------------------------------------------------

constexpr const char* kObjectInterface = "FakePOSObjectInterface";

struct PutRecord {
  std::string key;
  TesselContainer dict = nullptr;
  TesselContainer value = nullptr;
  // Atom count read inside the call, so a test can see atoms that are gone again once the call
  // returns.
  int32_t atomsDuring = 0;
};
std::vector<PutRecord> gPuts;

// A container without a signature matches nothing, which keeps strcmp away from a null pointer.
bool HasSignature(TesselContainer object, const char* signature) {
  const char* s = ContainerGetSignature(object);
  return s && std::strcmp(s, signature) == 0;
}

int32_t IsArray(TesselContainer object) { return HasSignature(object, "POSArray") ? 1 : 0; }
int32_t IsDict(TesselContainer object) { return HasSignature(object, "POSDict") ? 1 : 0; }
TesselErr Put(TesselContainer dict, TesselAtom key, TesselContainer value) {
  gPuts.push_back({TesselStringAtomText(key), dict, value, TesselAudit().atoms});
  return nullptr;
}
// Fills the slots whose members the tests do not run. A test that needs such a member to work must
// add a fake of the right procedure type in RegisterPOS, since calling this one through another
// type is undefined.
void Unused() {}

// Registers one POS interface with fakes, leaving out the members named in `omit`.
void RegisterPOS(const POSInterfaceDesc& desc, const std::vector<std::string>& omit = {}) {
  for (uint32_t i = 0; i < desc.count; ++i) {
    const TesselMemberName& m = desc.members[i];
    bool skip = false;
    for (const std::string& o : omit) skip = skip || o == m.member;
    if (skip) continue;
    void* proc = reinterpret_cast<void*>(&Unused);
    if (std::strcmp(m.member, "IsPOSArray") == 0) proc = reinterpret_cast<void*>(&IsArray);
    if (std::strcmp(m.member, "IsPOSDict") == 0) proc = reinterpret_cast<void*>(&IsDict);
    if (std::strcmp(m.member, "Put") == 0) proc = reinterpret_cast<void*>(&Put);
    const TesselServedProc served = {m.member, m.procType, proc};
    // A fatal assertion in a helper leaves only the helper; the test that called it goes on after
    // the failure is recorded.
    ASSERT_TRUE(TesselRegisterServedProcs(&served, 1, desc.name)) << desc.name << " " << m.member;
  }
}

class FakePOSValue : public Tessel_NT_MT::CTesselVirtualClientBase {};

// A POS value of the given kind with its object methods; one reference for the caller.
TesselContainer NewValue(const char* signature) {
  CTesselStringAtom name(kObjectInterface);
  CTesselStringAtom sig(signature);
  return TesselNewFullContainer(new FakePOSValue, name.Atom(), sig.Atom(), 0, 0, 0);
}

class POSTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    // The log is global and would otherwise still hold the puts of an earlier test.
    gPuts.clear();
    const TesselServedProc methods[] = {
        {"Clone", "POSObjectCloneProc", reinterpret_cast<void*>(&Unused)},
        {"IsEqual", "POSObjectIsEqualProc", reinterpret_cast<void*>(&Unused)}};
    ASSERT_TRUE(TesselRegisterServedProcs(methods, 2, kObjectInterface));
    for (const POSInterfaceDesc* desc :
         {&POSObjectStaticsInterface(), &POSNumberInterface(), &POSStringInterface(),
          &POSBinDataInterface(), &POSArrayInterface(), &POSDictInterface()})
      RegisterPOS(*desc);
  }
  void TearDown() override {
    // PutByNameMakesTheKeyAtomOnlyForTheCall relies on starting with no dictionary table, so a
    // table left here would break it.
    POSCurrentArrayTable().store(nullptr);
    POSCurrentDictTable().store(nullptr);
    BinderTest::TearDown();
  }
  static std::string PendingMessage() {
    // Taking the error also clears it, so a second call returns an empty string unless something
    // failed in between.
    TesselErr error = TesselTakePendingError();
    if (!error) return "";
    CTesselError held(error);
    // The text is copied into the returned string before `held` goes out of scope.
    return held.what();
  }
};

TEST_F(POSTest, GettersResolveEveryInterfaceAndFailWithAMemberMissing) {
  EXPECT_NE(GetPOSNumberProcs(), nullptr);
  EXPECT_NE(GetPOSStringProcs(), nullptr);
  EXPECT_NE(GetPOSBinDataProcs(), nullptr);
  EXPECT_NE(GetPOSArrayProcs(), nullptr);
  TesselProcs dict = GetPOSDictProcs();
  ASSERT_NE(dict, nullptr);
  // Put has a fake of its own, so its address shows that the slot holds the right member; the
  // placeholder could not show that.
  EXPECT_EQ(TesselSlot<POSDictPutProc>(dict, POSDictSlot::Put), &Put);

  // A library without "Remove" gives no array table; the others stay.
  TesselTestUnregisterInterface(POSArrayInterface().name);
  RegisterPOS(POSArrayInterface(), {"Remove"});
  EXPECT_EQ(GetPOSArrayProcs(), nullptr);
  EXPECT_NE(GetPOSDictProcs(), nullptr);
}

TEST_F(POSTest, ObjectsBindTheObjectMethodSet) {
  CPOSObject dict(NewValue("POSDict"), true);
  ASSERT_FALSE(dict.Empty());
  EXPECT_NE(dict.Procs(), nullptr);
  CPOSObject other(NewValue("POSDict"), true);
  EXPECT_EQ(other.Procs(), dict.Procs());  // one table per signature
  // Without the object methods nothing is held.
  TesselTestUnregisterInterface(kObjectInterface);
  const int32_t before = TesselAudit().containers;
  // POSNumber is a signature this test has not bound before. The new container raises the count by
  // one and the failed binding must release it, which brings the count back to `before`.
  CPOSObject orphan(NewValue("POSNumber"), true);
  EXPECT_TRUE(orphan.Empty());
  EXPECT_EQ(TesselAudit().containers, before);
}

TEST_F(POSTest, DowncastOfADictionaryToAnArrayFails) {
  CPOSObject dict(NewValue("POSDict"), true);
  ASSERT_FALSE(dict.Empty());
  {
    // With true the failed downcast leaves no pending error; with false, below, it notes one.
    CPOSArray quiet(dict, true);
    EXPECT_TRUE(quiet.Empty());
    EXPECT_FALSE(CoreHasPendingTesselError());
  }
  {
    CPOSArray loud(dict, false);
    EXPECT_TRUE(loud.Empty());
    // The current array table is set although the downcast itself failed.
    EXPECT_EQ(POSCurrentArrayTable().load(), GetPOSArrayProcs());
  }
  EXPECT_EQ(PendingMessage(), "downcast from CPOSObject to CPOSArray failed");
  // An earlier pending error is kept.
  TesselErrorNote(CTesselError("earlier", "", 0, 0, 0).Detach());
  CPOSArray again(dict, false);
  EXPECT_EQ(PendingMessage(), "earlier");
  // The source keeps its own reference throughout.
  EXPECT_FALSE(dict.Empty());
}

TEST_F(POSTest, DowncastOfAnArraySharesTheObject) {
  CPOSObject array(NewValue("POSArray"), true);
  CPOSArray downcast(array, false);
  ASSERT_FALSE(downcast.Empty());
  // Both holders refer to the same container; the downcast makes no new object.
  EXPECT_EQ(downcast.Get(), array.Get());
  EXPECT_FALSE(CoreHasPendingTesselError());
  // Without the array interface even an array fails, and says so.
  TesselTestUnregisterInterface(POSArrayInterface().name);
  CPOSArray unavailable(array, false);
  EXPECT_TRUE(unavailable.Empty());
  // The table stored by the successful downcast above is replaced by null, not left behind.
  EXPECT_EQ(POSCurrentArrayTable().load(), nullptr);
  EXPECT_EQ(PendingMessage(), "downcast from CPOSObject to CPOSArray failed");
}

TEST_F(POSTest, PutByNameMakesTheKeyAtomOnlyForTheCall) {
  CPOSObject dict(NewValue("POSDict"), true);
  CPOSObject value(NewValue("POSNumber"), true);
  // Nothing happens before a dictionary table was bound.
  POSDictPutByName(dict, "NeverUsedKey", value);
  EXPECT_TRUE(gPuts.empty());

  POSCurrentDictTable().store(GetPOSDictProcs());
  // Counted after the table is stored, so only atoms made by the put itself can change the number.
  const int32_t atoms = TesselAudit().atoms;
  POSDictPutByName(dict, "NeverUsedKey", value);
  ASSERT_EQ(gPuts.size(), 1u);
  EXPECT_EQ(gPuts[0].key, "NeverUsedKey");
  EXPECT_EQ(gPuts[0].dict, dict.Get());
  EXPECT_EQ(gPuts[0].value, value.Get());
  // With a baseline of 40, Put must see 41 and the count must be 40 again after the call.
  EXPECT_EQ(gPuts[0].atomsDuring, atoms + 1);
  EXPECT_EQ(TesselAudit().atoms, atoms);
}

TEST_F(POSTest, PrintPortGetterResolvesAfreshAfterReRegistration) {
  const TesselMemberName* members = PDPSPrintPortMembers();
  EXPECT_STREQ(members[PDPSPrintPortSlot::NewPDPSPrintPort].procType, "NewPDPSPrintPortProc");
  EXPECT_STREQ(members[PDPSPrintPortSlot::SetRealError].procType, "PDPSPortSetRealErrorProc");
  // Gives every slot the same procedure, so looking at one slot, RectFill, tells which
  // registration a table came from.
  auto registerAll = [&](void* proc) {
    for (uint32_t i = 0; i < PDPSPrintPortSlot::kCount; ++i) {
      const TesselServedProc served = {members[i].member, members[i].procType, proc};
      ASSERT_TRUE(TesselRegisterServedProcs(&served, 1, kNewPDPSPrintPortInterface));
    }
  };
  // Not registered: no table, so no port.
  TesselUnregisterInterface(kNewPDPSPrintPortInterface);
  EXPECT_EQ(GetNewPDPSPrintPortProcs(), nullptr);

  registerAll(reinterpret_cast<void*>(&Unused));
  TesselProcs first = GetNewPDPSPrintPortProcs();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[PDPSPrintPortSlot::RectFill].load(), reinterpret_cast<void*>(&Unused));

  TesselUnregisterInterface(kNewPDPSPrintPortInterface);
  EXPECT_EQ(GetNewPDPSPrintPortProcs(), nullptr);
  // IsArray serves only as an address different from the placeholder; it is not called through
  // this table.
  registerAll(reinterpret_cast<void*>(&IsArray));
  TesselProcs again = GetNewPDPSPrintPortProcs();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[PDPSPrintPortSlot::RectFill].load(), reinterpret_cast<void*>(&IsArray));
  // Leaves the interface unregistered again, as the test found or made it at its start.
  TesselUnregisterInterface(kNewPDPSPrintPortInterface);
}

TEST_F(POSTest, UnbindingEmptiesThePOSObjectCache) {
  {
    CPOSObject dict(NewValue("POSDict"), true);
    ASSERT_FALSE(dict.Empty());
  }
  // The object is already released here, so the cached table outlives the objects that used it and
  // goes only with the unbinding.
  EXPECT_GT(TesselCaches::POSObject.Count(), 0u);
  TesselBindEnd();
  EXPECT_EQ(TesselCaches::POSObject.Count(), 0u);
}

}  // namespace
