/*
 * Drives the binder through its public entry points, much as a client would: each test fetches
 * procedures by interface, member and type name, calls them and checks the results. The fixture
 * starts the binder with counting allocators and, after stopping it, requires an empty audit and
 * no outstanding blocks, so a reference a test forgets to give back can fail it at the end. Tests
 * that stop the binder themselves must start it again, because the fixture's own stop follows.
 * Procedures are fetched while the binder is started and checked for null before use.
 */
#include "platform/tessel/tessel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The cast is unchecked, so the type string passed in has to match the Proc type. An unknown name
// gives null, which is why tests assert on the results before calling them.
template <class Proc>
Proc Get(const char* interfaceName, const char* member, const char* procType) {
  return reinterpret_cast<Proc>(TesselGetProcAddress(interfaceName, member, procType));
}

// Blocks handed out less blocks given back. Nothing resets it between tests, so a block left
// behind by one test also shows in the later ones.
int gAllocs = 0;
void* CountingAlloc(size_t size) {
  ++gAllocs;
  return std::malloc(size);
}
void CountingFree(void* block) {
  --gAllocs;
  std::free(block);
}

// The container procs and the registering proc, fetched as clients fetch them (while started).
struct ContainerProcs {
  // The member initializers do the look-ups when an object is built, so one must be made inside a
  // running test and not as a global. Their order matters too: one test unpacks the struct by
  // position.
  TesselNewFullContainerV5Proc full = Get<TesselNewFullContainerV5Proc>(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc");
  TesselReleaseContainerProc release = Get<TesselReleaseContainerProc>(
      "TesselContainerInterface", "Release", "TesselReleaseContainerProc");
  TesselAddRefContainerV2Proc addRef = Get<TesselAddRefContainerV2Proc>(
      "TesselContainerInterface", "AddRef", "TesselAddRefContainerV2Proc");
  TesselRegisterInstanceV2Proc instance = Get<TesselRegisterInstanceV2Proc>(
      "TesselContainerInterface", "RegisterInstance", "TesselRegisterInstanceV2Proc");
  TesselGetMethodV3Proc method =
      Get<TesselGetMethodV3Proc>("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc");
  TesselRegisterProcAddressProc reg = Get<TesselRegisterProcAddressProc>(
      "Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress");
  // Tests assert this before using the struct, so that a missing procedure ends the test instead
  // of being called through null.
  bool Complete() const { return full && release && addRef && instance && method && reg; }
};

class TesselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion is used because a test body has no meaning without a started binder; a fatal
    // failure in SetUp keeps the body from running.
    ASSERT_TRUE(TesselStart(&CountingAlloc, &CountingFree, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 1, 1));
  }
  void TearDown() override {
    // The stop comes before the checks, since what the binder holds for itself is only given back
    // then. Clearing the hooks keeps one test's omissions out of the next.
    TesselStop();
    TesselTestClearHooks();
    EXPECT_TRUE(TesselAuditEmpty());
    EXPECT_EQ(gAllocs, 0);
  }
};

TEST_F(TesselTest, StartStopAndRegistry) {
  EXPECT_EQ(TesselGetGetProc(), &TesselGetProcAddress);
  auto reg = Get<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                "TesselRegisterProcAddress");
  auto unreg = Get<TesselUnregisterInterfaceProc>("Tessel", "TesselUnregisterInterface",
                                                  "TesselUnregisterInterface");
  auto count = Get<TesselGetUnregisterCountAddrProc>("Tessel", "TesselGetUnregisterCountAddr",
                                                     "TesselGetUnregisterCountAddr");
  ASSERT_TRUE(reg && unreg && count);
  // The procedure returns the address of the counter and not its value, so each later dereference
  // reads the current count.
  EXPECT_NE(*count(), 0u);
  int marker = 0;
  EXPECT_EQ(reg("Mine", "Do", "MineDoProc", &marker), 1);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), &marker);
  // The type name is part of the key: the same interface and member under another type find
  // nothing.
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "OtherProc"), nullptr);
  // The registry keeps copies of the names, and names that run together the same way stay apart.
  int other = 0;
  {
    // The strings end with this block, before the look-up below, so the entry can only be found if
    // the registry made its own copies.
    std::string interfaceName = "Mi", member = "neDo", procType = "MineDoProc";
    EXPECT_EQ(reg(interfaceName.c_str(), member.c_str(), procType.c_str(), &other), 1);
  }
  EXPECT_EQ(TesselGetProcAddress("Mi", "neDo", "MineDoProc"), &other);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), &marker);
  // All three splits run together as MineDoMineDoProc: Mine, Do, MineDoProc; Mi, neDo, MineDoProc;
  // and Mi, neDoMine, DoProc. A key made by plain joining would confuse them. The third was not
  // registered, so it must find nothing.
  EXPECT_EQ(TesselGetProcAddress("Mi", "neDoMine", "DoProc"), nullptr);
  // An interface's members registered apart all go with it, and only they.
  EXPECT_EQ(reg("Mine", "Two", "MineTwoProc", &other), 1);
  unreg("Mi");
  EXPECT_EQ(TesselGetProcAddress("Mi", "neDo", "MineDoProc"), nullptr);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), &marker);
  // Mine has two members at this point, yet the counter must move by one: it counts unregistered
  // interfaces, not members.
  const uint32_t before = *count();
  unreg("Mine");
  EXPECT_EQ(*count(), before + 1);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), nullptr);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Two", "MineTwoProc"), nullptr);
  // An interface that was taken out can be registered afresh, and the new address is the one
  // found.
  EXPECT_EQ(reg("Mine", "Do", "MineDoProc", &other), 1);
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), &other);
  unreg("Mine");
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "MineDoProc"), nullptr);
  // Nested starts need as many stops.
  EXPECT_TRUE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 2));
  // Two starts are open here, the fixture's and the nested one. This stop closes one, so the
  // binder must still answer, and TearDown closes the other.
  TesselStop();
  EXPECT_NE(TesselGetGetProc(), nullptr);
}

// Only the addresses of these two matter. They stand in for procedures and are compared, not
// called.
int gResolvedA = 0, gResolvedB = 0;
// Answers "Do" of type "ResDoProc" and "Two" of type "ResTwoProc", nothing else.
void* Resolve(const char* interfaceName, const char* member, const char* procType) {
  // Returning null is how a resolver says that it does not answer a name, which lets the look-up
  // show what was registered one by one.
  if (std::strcmp(interfaceName, "Res") != 0) return nullptr;
  if (std::strcmp(member, "Do") == 0 && std::strcmp(procType, "ResDoProc") == 0) return &gResolvedA;
  if (std::strcmp(member, "Two") == 0 && std::strcmp(procType, "ResTwoProc") == 0)
    return &gResolvedB;
  return nullptr;
}

// A resolver stands for every member it answers, as registering them one by one at that moment
// would: it replaces what was registered for them before, gives way to what is registered after,
// and goes with its interface.
TEST_F(TesselTest, AnInterfaceResolverAnswersAsItsMembersRegistered) {
  auto reg = Get<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                "TesselRegisterProcAddress");
  auto unreg = Get<TesselUnregisterInterfaceProc>("Tessel", "TesselUnregisterInterface",
                                                  "TesselUnregisterInterface");
  auto resolver = Get<TesselRegisterInterfaceResolverProc>(
      "Tessel", "TesselRegisterInterfaceResolver", "TesselRegisterInterfaceResolver");
  ASSERT_TRUE(reg && unreg && resolver);
  int before = 0, kept = 0, after = 0;
  // Sets up what the resolver meets: an entry it answers and so must replace, the same member
  // under a type it does not answer, and a member it does not know. The last two must survive.
  EXPECT_EQ(reg("Res", "Do", "ResDoProc", &before), 1);
  EXPECT_EQ(reg("Res", "Do", "OtherProc", &kept), 1);
  EXPECT_EQ(reg("Res", "Three", "ResThreeProc", &kept), 1);
  // Taken just before the resolver is registered, to show that adding one counts as a change of
  // the registry's answers.
  const uint32_t generation = TesselRegistryGeneration();
  EXPECT_EQ(resolver("Res", &Resolve), 1);
  EXPECT_NE(TesselRegistryGeneration(), generation);
  EXPECT_EQ(TesselGetProcAddress("Res", "Do", "ResDoProc"), &gResolvedA);
  EXPECT_EQ(TesselGetProcAddress("Res", "Two", "ResTwoProc"), &gResolvedB);
  EXPECT_EQ(TesselGetProcAddress("Res", "Do", "OtherProc"), &kept);
  EXPECT_EQ(TesselGetProcAddress("Res", "Three", "ResThreeProc"), &kept);
  // Member and type must both match: Two exists, but not under this type.
  EXPECT_EQ(TesselGetProcAddress("Res", "Two", "OtherProc"), nullptr);
  EXPECT_EQ(TesselGetProcAddress("Other", "Do", "ResDoProc"), nullptr);
  // Registered after the resolver, so this entry wins over the resolver's own answer for Two.
  EXPECT_EQ(reg("Res", "Two", "ResTwoProc", &after), 1);
  EXPECT_EQ(TesselGetProcAddress("Res", "Two", "ResTwoProc"), &after);
  // Omitted members stay out of its answers too.
  TesselTestOmitMember("Res", "Do");
  EXPECT_EQ(TesselGetProcAddress("Res", "Do", "ResDoProc"), nullptr);
  // The omission of Do has to be lifted first; otherwise the null expected for Do after
  // unregistering would prove nothing.
  TesselTestClearHooks();
  EXPECT_EQ(unreg("Res"), 1);
  // Covers the three ways an entry came in: answered by the resolver, registered over it, and
  // registered before it. The entry that the resolver replaced must not come back either.
  for (const char* member : {"Do", "Two", "Three"})
    EXPECT_EQ(TesselGetProcAddress("Res", member, (std::string("Res") + member + "Proc").c_str()),
              nullptr)
        << member;
  // A null resolver is refused with 0, where a successful registration gives 1.
  EXPECT_EQ(resolver("Res", nullptr), 0);
  // A stop drops resolvers with the rest of the registry.
  EXPECT_EQ(resolver("Res", &Resolve), 1);
  // This closes the fixture's only start, so the registry really goes. The start that follows
  // gives TearDown something to stop.
  TesselStop();
  ASSERT_TRUE(TesselStart(&CountingAlloc, &CountingFree, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 1, 1));
  EXPECT_EQ(TesselGetProcAddress("Res", "Do", "ResDoProc"), nullptr);
}

TEST_F(TesselTest, HooksFailStartAndOmitMembers) {
  // Omitting one member must leave the rest of its interface alone, which the second look-up
  // checks with GetCString.
  TesselTestOmitMember("TesselStringInterface", "AddRef");
  EXPECT_EQ(TesselGetProcAddress("TesselStringInterface", "AddRef", "TesselAddRefStringAtomProc"),
            nullptr);
  EXPECT_NE(TesselGetProcAddress("TesselStringInterface", "GetCString", "TesselGetCStringProc"),
            nullptr);
  // The binder has to be fully stopped first, so that the next call is a first start and not a
  // nested one.
  TesselStop();
  TesselTestFailNextStart();
  EXPECT_EQ(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
      nullptr);
  // After the failed start the binder is not running, and even its core procedures are not found.
  EXPECT_EQ(TesselGetProcAddress("Tessel", "TesselIsMultiThreaded", "TesselIsMultiThreaded"),
            nullptr);
  // The failure hook is used up by one start, so this one succeeds. It also balances the stop in
  // TearDown.
  ASSERT_TRUE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1));
}

TEST_F(TesselTest, AtomsShareOneTextPerDistinctText) {
  // The binder may hold atoms of its own, so the test counts from this value instead of from zero.
  const int32_t before = TesselAudit().atoms;
  TesselAtom a = TesselStringAtomNew("Alpha");
  // The second text sits at another address than the literal, so equal atoms can only come from
  // comparing the characters.
  std::string copy = "Alpha";
  TesselAtom b = TesselStringAtomNew(copy.c_str());
  TesselAtom c = TesselStringAtomNew("Beta");
  EXPECT_EQ(a, b);
  // These two checks compare pointers, not characters: one text is stored once and both atoms
  // point to it.
  EXPECT_EQ(TesselStringAtomText(a), TesselStringAtomText(b));
  EXPECT_NE(TesselStringAtomText(a), TesselStringAtomText(c));
  EXPECT_STREQ(TesselStringAtomText(c), "Beta");
  EXPECT_EQ(TesselStringAtomNew(nullptr), nullptr);
  TesselStringAtomDelete(nullptr);
  // Three atoms were made but only two texts are distinct, and the null request adds nothing.
  EXPECT_EQ(TesselAudit().atoms, before + 2);
  TesselStringAtomDelete(a);
  EXPECT_STREQ(TesselStringAtomText(b), "Alpha");  // one reference left
  TesselStringAtomDelete(b);
  TesselStringAtomDelete(c);
}

// An atom whose last reference went is dead to its callers, whether the table kept its record for
// a while or not: made again it is a new atom, with a serial above every earlier one.
TEST_F(TesselTest, AtomsMadeAgainAfterTheirLastReferenceAreNewAtoms) {
  const int32_t before = TesselAudit().atoms;
  TesselAtom held = TesselStringAtomNew("Gamma");
  const uint64_t first = TesselStringAtomSerial(held);
  TesselStringAtomDelete(held);
  // The audit counts live atoms, so the number falls as soon as the last reference goes, even if
  // the table still keeps the record.
  EXPECT_EQ(TesselAudit().atoms, before);
  held = TesselStringAtomNew("Gamma");
  EXPECT_STREQ(TesselStringAtomText(held), "Gamma");
  // The serial tells the new atom from the old one, which an address could not do if the same
  // record is used again.
  EXPECT_GT(TesselStringAtomSerial(held), first);
  EXPECT_EQ(TesselAudit().atoms, before + 1);
  // Far more atoms dropped than the table keeps, twice over: each is whole when made again, and
  // the one still held outlives its turn among the kept ones.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("name" + std::to_string(i));
  // Starts from the held atom and then follows the latest serial, so in the second round each name
  // must come out above the whole first round and not just above its own earlier serial.
  uint64_t last = TesselStringAtomSerial(held);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      TesselAtom atom = TesselStringAtomNew(text.c_str());
      ASSERT_STREQ(TesselStringAtomText(atom), text.c_str());
      EXPECT_GT(TesselStringAtomSerial(atom), last);
      last = TesselStringAtomSerial(atom);
      TesselStringAtomDelete(atom);
    }
  }
  EXPECT_STREQ(TesselStringAtomText(held), "Gamma");
  TesselStringAtomDelete(held);
  EXPECT_EQ(TesselAudit().atoms, before);
}

// References are taken and given back without the table's lock unless one reaches zero: threads
// sharing a few names, each holding its own while others come and go, leave every count whole
// and no atom freed while held (the sanitizers see a freed one read).
TEST_F(TesselTest, AtomsSharedByThreadsKeepTheirCounts) {
  const int32_t before = TesselAudit().atoms;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Two names are contested by all four threads and one belongs to a single thread, so both
      // shared and unshared counts are exercised.
      const std::string names[] = {"Shared", "Common", "Own" + std::to_string(t)};
      for (int round = 0; round < 2000; ++round) {
        // Rounds 0, 1 and 2 take Shared, Common and Own, then it starts over. The threads run the
        // same pattern, so they often meet on one name.
        const std::string& name = names[round % 3];
        TesselAtom atom = TesselStringAtomNew(name.c_str());
        TesselAtom again = TesselStringAtomAddRef(atom);
        // Gives back the first reference while the second keeps the atom alive, so the text read
        // on the next line must still be there.
        TesselStringAtomDelete(atom);
        // A fatal assertion leaves only this lambda; the other threads go on and are joined as
        // usual.
        ASSERT_EQ(std::string(TesselStringAtomText(again)), name);
        // Dropped to nothing now and then, so that parking races with others making it again.
        for (int i = 0; i < round % 4; ++i) TesselStringAtomDelete(TesselStringAtomAddRef(again));
        // The last reference this thread holds in the round. If no other thread has the name, the
        // count reaches zero here while others may be asking for it again.
        TesselStringAtomDelete(again);
      }
    });
  // The audit below is only meaningful once no thread can still hold an atom.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TesselAudit().atoms, before);
}

TEST_F(TesselTest, ErrorsAreCountedAndCoreErrorsExist) {
  auto core =
      Get<TesselGetCoreErrorProc>("TesselErrorInterface", "GetCoreError", "TesselGetCoreErrorProc");
  auto make = Get<TesselNewErrorProc>("TesselErrorInterface", "NewError", "TesselNewErrorProc");
  auto release =
      Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc");
  auto message = Get<TesselErrorGetMessageProc>("TesselErrorInterface", "GetErrorMessage",
                                                "TesselErrorGetMessageProc");
  auto id = Get<TesselErrorGetIDProc>("TesselErrorInterface", "GetID", "TesselErrorGetIDProc");
  auto info =
      Get<TesselGetErrorInfoProc>("TesselErrorInterface", "GetErrorInfo", "TesselGetErrorInfoProc");
  ASSERT_TRUE(core && make && release && message && id && info);
  TesselErr zero = core(0), one = core(1);
  EXPECT_TRUE(zero && one);
  // Only the indexes 0 and 1 name core errors; a request beyond them gives null.
  EXPECT_EQ(core(2), nullptr);
  // The 7 comes back through GetID and the 42 through GetErrorInfo, so the two numbers differ to
  // show that they are not mixed up.
  TesselErr e = make("bad thing", "VKT", 7, 42, 0);
  // The message arrives as an atom that the caller has to delete, which happens below, before the
  // error itself is released.
  TesselAtom text = message(e);
  EXPECT_STREQ(TesselStringAtomText(text), "bad thing");
  EXPECT_EQ(id(e), 7);
  EXPECT_EQ(info(e), 42);
  TesselStringAtomDelete(text);
  // Releasing null is allowed and does nothing.
  release(nullptr);
  release(e);
  release(zero);
  release(one);
  // The made error is gone and each fetched core error was released once, yet the two core errors
  // remain.
  EXPECT_EQ(TesselAudit().errors, 2);  // the binder's own core errors
  TesselStop();
  // Set while the binder is stopped, because the core errors are expected to exist from the start
  // on.
  TesselTestOmitCoreError(0);
  ASSERT_TRUE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1));
  // Fetched again, as the earlier pointer came from the run that has ended.
  core =
      Get<TesselGetCoreErrorProc>("TesselErrorInterface", "GetCoreError", "TesselGetCoreErrorProc");
  EXPECT_EQ(core(0), nullptr);
}

// Reset by the test that uses it, so it shows how often the container deleted its object.
int gDeleted = 0;
void DeleteObject(void*) { ++gDeleted; }
// Serves only as an address to register and find again; the test does not call it.
TesselErr ServedGetBlock(TesselContainer, uint32_t, const void**, uint32_t*) { return nullptr; }

TEST_F(TesselTest, ContainersCarryPrimaryInstanceAndAnswerRegisteredMethods) {
  const ContainerProcs procs;
  // Unpacks by position, so the names here must follow the order of the fields in ContainerProcs.
  // Adding or moving a field there means changing this line.
  auto [full, release, addRef, instance, method, reg] = procs;
  auto offset = Get<TesselGetOffsetToPrimaryInstProc>(
      "TesselContainerInterface", "GetOffsetToPrimaryInstance", "TesselGetOffsetToPrimaryInstProc");
  ASSERT_TRUE(procs.Complete() && offset);
  TesselAtom name = TesselStringAtomNew("0x000000ff");
  int object = 0;
  TesselContainer c = nullptr;
  gDeleted = 0;
  EXPECT_EQ(full(&c, &object, name, &DeleteObject, name, 0, 0, 0), nullptr);
  ASSERT_NE(c, nullptr);
  // The primary instance lies at a byte offset from the container pointer, hence the cast to char
  // before adding.
  auto* header = reinterpret_cast<TesselPrimaryInstance*>(static_cast<char*>(c) + offset());
  EXPECT_GT(offset(), 0);
  // Pointer comparisons: the header must carry the atom's own stored text and not a copy of it.
  EXPECT_EQ(header->interfaceName, TesselStringAtomText(name));
  EXPECT_EQ(header->signature, TesselStringAtomText(name));
  EXPECT_EQ(header->instance, &object);
  EXPECT_EQ(reg("0x000000ff", "GetBlock", "TesselDataStoreGetBlockProcV2",
                reinterpret_cast<void*>(&ServedGetBlock)),
            1);
  TesselAtom member = TesselStringAtomNew("GetBlock");
  TesselAtom type = TesselStringAtomNew("TesselDataStoreGetBlockProcV2");
  TesselAtom wrong = TesselStringAtomNew("OtherProc");
  // Set to something that is not null, so that the result must have been written by the call.
  void* proc = &object;
  EXPECT_EQ(method(&proc, c, member, type, 1), nullptr);
  EXPECT_EQ(proc, reinterpret_cast<void*>(&ServedGetBlock));
  // An unknown method is not an error: the call returns no error and clears the output, which
  // still held the earlier address.
  EXPECT_EQ(method(&proc, c, member, wrong, 1), nullptr);
  EXPECT_EQ(proc, nullptr);
  // With this the container has two references, so the first release must leave the object alone
  // and the second delete it exactly once.
  EXPECT_EQ(addRef(c), 1);
  release(c);
  EXPECT_EQ(gDeleted, 0);
  release(c);
  EXPECT_EQ(gDeleted, 1);
  release(nullptr);
  for (TesselAtom a : {name, member, type, wrong}) TesselStringAtomDelete(a);
}

TEST_F(TesselTest, ContainersKeepFourFurtherInstancesById) {
  const ContainerProcs procs;
  auto getInstance = Get<TesselGetInstanceProc>("TesselContainerInterface", "GetInstance",
                                                "TesselGetInstanceProc");
  ASSERT_TRUE(procs.Complete() && getInstance);
  TesselAtom name = TesselStringAtomNew("Primary");
  // Four identifiers fill the slots and the fifth is there to be refused.
  TesselAtom ids[5] = {TesselStringAtomNew("A"), TesselStringAtomNew("B"), TesselStringAtomNew("C"),
                       TesselStringAtomNew("D"), TesselStringAtomNew("E")};
  int object = 0, values[5] = {}, replaced = 0;
  TesselContainer c = nullptr;
  ASSERT_EQ(procs.full(&c, &object, name, nullptr, name, 0, 0, 0), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(procs.instance(c, ids[i], &values[i]), nullptr) << i;
  auto errorRelease =
      Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc");
  // The refusal comes back as an error object that the caller owns and must release.
  TesselErr refused = procs.instance(c, ids[4], &values[4]);
  EXPECT_NE(refused, nullptr);
  errorRelease(refused);
  // A second registration under a kept id replaces its instance, first slot and later ones alike.
  EXPECT_EQ(procs.instance(c, ids[0], &replaced), nullptr);
  EXPECT_EQ(procs.instance(c, ids[2], &replaced), nullptr);
  // Slots 0 and 2 were replaced and 1 and 3 untouched. The fifth identifier was refused, so it
  // finds null, without an error.
  const void* expected[5] = {&replaced, &values[1], &replaced, &values[3], nullptr};
  for (int i = 0; i < 5; ++i) {
    // A fresh non-null value each time, so a call that leaves the output alone cannot pass for one
    // that found nothing.
    void* found = &object;
    EXPECT_EQ(getInstance(&found, c, ids[i]), nullptr);
    EXPECT_EQ(found, expected[i]) << i;
  }
  // Methods are found under the interface of a later instance too.
  EXPECT_EQ(procs.reg("D", "Do", "DDoProc", &values[3]), 1);
  TesselAtom member = TesselStringAtomNew("Do"), type = TesselStringAtomNew("DDoProc");
  void* method = nullptr;
  EXPECT_EQ(procs.method(&method, c, member, type, 1), nullptr);
  EXPECT_EQ(method, &values[3]);
  procs.release(c);
  for (TesselAtom a : {name, member, type}) TesselStringAtomDelete(a);
  for (TesselAtom a : ids) TesselStringAtomDelete(a);
}

// Clients keep what they asked for while the generation stands: every change of the registry's
// answers must move it, and a look-up must not.
TEST_F(TesselTest, RegistryGenerationMovesWithEveryChangeOfAnswers) {
  auto reg = Get<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                "TesselRegisterProcAddress");
  ASSERT_TRUE(reg);
  int first = 0, second = 0;
  // A table of steps run in order, each building on the last: the replacement needs the first
  // registration, the omission needs an entry to hide, and clearing the hooks brings it back. The
  // lambdas capture nothing, so they convert to plain function pointers.
  const struct {
    const char* change;
    void (*run)(TesselRegisterProcAddressProc, void*, void*);
  } kChanges[] = {
      {"register",
       [](TesselRegisterProcAddressProc r, void* a, void*) { r("Mine", "Do", "P", a); }},
      {"replace", [](TesselRegisterProcAddressProc r, void*, void* b) { r("Mine", "Do", "P", b); }},
      {"omit",
       [](TesselRegisterProcAddressProc, void*, void*) { TesselTestOmitMember("Mine", "Do"); }},
      {"clear hooks", [](TesselRegisterProcAddressProc, void*, void*) { TesselTestClearHooks(); }},
      {"unregister",
       [](TesselRegisterProcAddressProc, void*, void*) { TesselTestUnregisterInterface("Mine"); }},
      {"restart",
       [](TesselRegisterProcAddressProc, void*, void*) {
         // The restart must also move the generation, so a client holding a number from the
         // earlier run cannot take its old answers for current ones.
         TesselStop();
         TesselStart(&CountingAlloc, &CountingFree, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, 1, 1);
       }},
  };
  for (const auto& c : kChanges) {
    const uint32_t before = TesselRegistryGeneration();
    // The result is not used; the call is there to show that looking up, found or not, leaves the
    // generation alone.
    TesselGetProcAddress("Mine", "Do", "P");
    EXPECT_EQ(TesselRegistryGeneration(), before) << c.change;
    c.run(reg, &first, &second);
    EXPECT_NE(TesselRegistryGeneration(), before) << c.change;
    if (c.change == std::string("replace")) {
      EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "P"), &second);
      reg = Get<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                               "TesselRegisterProcAddress");
    }
    if (c.change == std::string("omit"))
      EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "P"), nullptr);
    // Lifting the omission must bring back the replaced address, not the first one.
    if (c.change == std::string("clear hooks"))
      EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "P"), &second);
  }
  EXPECT_EQ(TesselGetProcAddress("Mine", "Do", "P"), nullptr);
}

// Methods asked by atoms answer as the get-proc function does for the same texts: from the
// primary interface, else from an instance's, honouring omissions and replacements.
TEST_F(TesselTest, MethodsByAtomAnswerAsLookUpsByText) {
  const ContainerProcs p;
  ASSERT_TRUE(p.Complete());
  TesselAtom primary = TesselStringAtomNew("PrimaryKind");
  TesselAtom extra = TesselStringAtomNew("ExtraKind");
  TesselAtom member = TesselStringAtomNew("Draw");
  TesselAtom type = TesselStringAtomNew("DrawProc");
  int object = 0, a = 0, b = 0, c = 0;
  TesselContainer box = nullptr;
  ASSERT_EQ(p.full(&box, &object, primary, nullptr, primary, 0, 0, 0), nullptr);
  ASSERT_EQ(p.instance(box, extra, &object), nullptr);
  // Asks with the same container and atoms each time, so a different answer can only come from a
  // change in the registry. An answer remembered from an earlier call would show up here.
  auto ask = [&] {
    void* out = &object;
    EXPECT_EQ(p.method(&out, box, member, type, 1), nullptr);
    return out;
  };
  // Neither interface has the method yet. From here the expected answers run: nothing, a from the
  // extra interface, b from the primary one, c after its replacement.
  EXPECT_EQ(ask(), nullptr);
  p.reg("ExtraKind", "Draw", "DrawProc", &a);
  EXPECT_EQ(ask(), &a);
  p.reg("PrimaryKind", "Draw", "DrawProc", &b);
  EXPECT_EQ(ask(), &b);
  p.reg("PrimaryKind", "Draw", "DrawProc", &c);
  EXPECT_EQ(ask(), &c);
  // Hiding the primary's entry makes the search fall through to the extra interface, so the answer
  // goes back to a.
  TesselTestOmitMember("PrimaryKind", "Draw");
  EXPECT_EQ(ask(), &a);
  p.release(box);
  for (TesselAtom atom : {primary, extra, member, type}) TesselStringAtomDelete(atom);
}

// Counts the calls, so a test can tell both that the data was freed and that it was freed once.
int gDataFreed = 0;
void FreeData(void* data) {
  ++gDataFreed;
  std::free(data);
}

TEST_F(TesselTest, SharedBuffersOwnTheirData) {
  auto make = Get<TesselSharedBuffNewBufferV2Proc>("TesselSharedBuffInterface", "NewBuffer",
                                                   "TesselSharedBuffNewBufferV2Proc");
  auto addRef = Get<TesselSharedBuffAddRefProc>("TesselSharedBuffInterface", "AddRef",
                                                "TesselSharedBuffAddRefProc");
  auto release = Get<TesselSharedBuffReleaseProc>("TesselSharedBuffInterface", "Release",
                                                  "TesselSharedBuffReleaseProc");
  auto size = Get<TesselSharedBuffGetSizeProc>("TesselSharedBuffInterface", "GetSize",
                                               "TesselSharedBuffGetSizeProc");
  ASSERT_TRUE(make && addRef && release && size);
  gDataFreed = 0;
  // The buffer takes over the block and frees it through the given function when its last
  // reference goes.
  TesselSharedBuff b = make(16, std::malloc(16), &FreeData, 0);
  EXPECT_EQ(size(b), 16u);
  // Two references are held now, so the data must survive the first release and go with the
  // second.
  addRef(b);
  release(b);
  EXPECT_EQ(gDataFreed, 0);
  release(b);
  EXPECT_EQ(gDataFreed, 1);
  TesselTestRefuseNewBuffer(true);
  void* data = std::malloc(4);
  // If the refused call freed the data after all, the free below would be a second one.
  EXPECT_EQ(make(4, data, &FreeData, 0), nullptr);  // a refusal leaves the data to the caller
  std::free(data);
}

TEST_F(TesselTest, CachePurgesFromTheLeastRecentlyUsed) {
  auto newId = Get<TesselCacheNewCacheIDProc>("TesselCacheInterface", "NewCacheID",
                                              "TesselCacheNewCacheIDProc");
  auto add = Get<TesselCacheAddProc>("TesselCacheInterface", "Add", "TesselCacheAddProc");
  auto size = Get<TesselCurrentCacheSizeProc>("TesselCacheInterface", "CurrentCacheSize",
                                              "TesselCurrentCacheSizeProc");
  auto noPurge = Get<TesselCacheMarkNoPurgeProc>("TesselCacheInterface", "MarkNoPurge",
                                                 "TesselCacheMarkNoPurgeProc");
  auto search = Get<TesselCacheSearchForIDProc>("TesselCacheInterface", "SearchForID",
                                                "TesselCacheSearchForIDProc");
  auto open = Get<TesselCacheNewCachePurgeProc>("TesselCacheInterface", "NewCachePurge",
                                                "TesselCacheNewCachePurgeProc");
  auto next = Get<TesselCachePurgeNextBlockProc>("TesselCacheInterface", "PurgeNextBlock",
                                                 "TesselCachePurgeNextBlockProc");
  auto close = Get<TesselCacheDeleteCachePurgeProc>("TesselCacheInterface", "DeleteCachePurge",
                                                    "TesselCacheDeleteCachePurgeProc");
  // One proc type serves both client-purge members.
  EXPECT_EQ(TesselGetProcAddress("TesselCacheInterface", "AddClientPurge",
                                 "TesselCacheAddRemoveClientPurgeProcV2"),
            TesselGetProcAddress("TesselCacheInterface", "RemoveClientPurge",
                                 "TesselCacheAddRemoveClientPurgeProcV2"));
  ASSERT_TRUE(newId && add && size && noPurge && search && open && next && close);
  // The three sizes differ by powers of ten, so each total shows which blocks remain: 111 is all
  // three, 101 is a and c, and 1 is c alone.
  const int32_t a = newId(), b = newId(), c = newId();
  add(a, 100);
  add(b, 10);
  add(c, 1);
  noPurge(c);
  // The search counts as a use and moves a behind b. Without it a, added first, would be purged
  // first and the size would fall to 11.
  search(a);  // a is now the most recent
  EXPECT_EQ(size(), 111);
  TesselCachePurge purge = open();
  // Gives 1 for a purged block and 0 when nothing more can go, so a caller can loop until 0.
  EXPECT_EQ(next(purge), 1);
  EXPECT_EQ(size(), 101);  // b went first
  EXPECT_EQ(next(purge), 1);
  EXPECT_EQ(size(), 1);
  EXPECT_EQ(next(purge), 0);  // c is not purgeable
  // A purge is opened and closed by the caller, and the session is closed here even though it has
  // run dry.
  close(purge);
}

TEST_F(TesselTest, MemoryStreamsReadWriteSeek) {
  auto make = Get<TesselNewPositionableBufferStreamProc>("TesselStreamFactoryInterface",
                                                         "NewPositionableBufferStream",
                                                         "TesselNewPositionableBufferStreamProc");
  auto release = Get<TesselReleaseContainerProc>("TesselContainerInterface", "Release",
                                                 "TesselReleaseContainerProc");
  ASSERT_TRUE(make && release);
  TesselContainer s = nullptr;
  ASSERT_EQ(make(&s, "hello world", 11), nullptr);
  // Read is asked for under the positionable interface but with the simple stream's type name,
  // which is how it is registered there.
  auto read = Get<TesselSimpleStreamReadProc>("TesselPositionableStream", "Read",
                                              "TesselSimpleStreamReadProc");
  auto seek = Get<TesselPositionableStreamSeekProc>("TesselPositionableStream", "Seek",
                                                    "TesselPositionableStreamSeekProc");
  auto mark = Get<TesselPositionableStreamMarkProc>("TesselPositionableStream", "Mark",
                                                    "TesselPositionableStreamMarkProc");
  ASSERT_TRUE(read && seek && mark);
  char buffer[8] = {};
  int32_t got = -1;
  // Offset 6 from the start is the w of world. Of the 8 bytes asked for only 5 remain, so the read
  // is short and still succeeds.
  EXPECT_EQ(seek(s, 6, 0), nullptr);
  EXPECT_EQ(read(s, &got, buffer, 8), nullptr);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  int64_t at = -1;
  mark(s, &at);
  // The read moved the position to the end, which is 11, the full length.
  EXPECT_EQ(at, 11);
  auto release_err =
      Get<TesselErrorReleaseProc>("TesselErrorInterface", "Release", "TesselErrorReleaseProc");
  // One past the end is refused, while 11 itself would be allowed. The error belongs to the caller
  // and is released below.
  TesselErr bad = seek(s, 12, 0);
  EXPECT_NE(bad, nullptr);
  release_err(bad);
  // A simple client stream answers no positionable methods.
  EXPECT_EQ(TesselGetProcAddress("TesselSimpleStream", "Seek", "TesselPositionableStreamSeekProc"),
            nullptr);
  // Released through the container interface, as a stream is a container; this also frees its copy
  // of the bytes.
  release(s);
}

}  // namespace
