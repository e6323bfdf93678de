/*
 * Takes function tables through their life: creation, lookup by server name and version,
 * replacement of entries, and destruction. A call runs the procedure set last for its selector,
 * while the displaced ones stay chained beneath it so they can be queried or restored. Errors
 * arrive as raised codes, which RaisedBy turns into values to compare. Servers build tables on
 * request through callbacks and may keep a companion table in step. The last tests cover extension
 * types, which can wrap or release procedures, and the registry of file systems by name.
 */
#include <cstring>
#include <string>

#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/core/as_functable_private.h"
#include "support/core/tests/thread_env.h"

namespace {

using FuncTableTest = SupportThreadTest;

// Each procedure returns a different number, so the result of a call tells which one the entry
// reached.
int Builder5() { return 5; }
int Client5() { return 50; }
int Second5() { return 500; }
int Companion5() { return -5; }

// The template argument must match the stored procedure's real signature, since the call goes
// through a cast pointer. This helper suits only entries of type int().
int Call(ASFuncTable t, ASUns32 s) { return ASFuncTableCall<int()>(t, s); }

// The null server leaves the table without an owner, so each test destroys what it makes here.
ASFuncTable MakeTable(ASUns32 count, ASUns32 version = 1) {
  ASFuncTableRequest request = {sizeof request, count, version};
  return ASFuncTableNew(nullptr, &request);
}

TEST_F(FuncTableTest, SupportTablesByNameAndVersion) {
  ASFuncTable core = ASFuncTableGet(ASAtomFromString("Core"), 0x50000);
  ASSERT_NE(core, nullptr);
  // Slot 0 holds the header rather than a procedure, which is why selectors start at 1.
  EXPECT_EQ(core[0].header->count, kASCoreTableCount);
  EXPECT_EQ(ASFuncTableGetVersion(core), 0x50000u);
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("Core"), 0), core) << "older versions share the table";
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("Core"), 0x50001), nullptr);
  // Versions compare as unsigned numbers. Read as signed, 0x80000000 would be negative and pass as
  // an old version.
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("Core"), 0x80000000u), nullptr);

  ASFuncTable support = ASFuncTableGet(ASAtomFromString("LarkSupport"), 0x70000);
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support[0].header->count, 119u);
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("LarkSupport"), 0x70001), nullptr);
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("NoSuchServer"), 0), nullptr);
}

TEST_F(FuncTableTest, CoreEntriesReachTheSupportLayer) {
  ASFuncTable core = ASFuncTableGet(ASAtomFromString("Core"), 0x50000);
  // The literals 66 and 521 also pin the numbering of these two atoms, so renumbering them breaks
  // this test.
  EXPECT_EQ((ASFuncTableCall<ASAtom(const char*)>(core, 5, "Contents")), 66u);
  EXPECT_STREQ((ASFuncTableCall<const char*(ASAtom)>(core, 7, 521)), "CanEdit");
  // Entry 10 is the table lookup itself, so a client holding only the core table can reach the
  // others.
  EXPECT_EQ((ASFuncTableCall<ASFuncTable(ASAtom, ASUns32)>(core, 10, ASAtomFromString("Core"), 0)),
            core);
  EXPECT_EQ((ASFuncTableCall<ASConfigValue(ASConfigKey)>(core, 11, ASAtomFromString("CanEdit"))),
            1);
  // The code passed in must come out unchanged.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void(ASErrorCode)>(core, 1, 0x40000123u); }),
            0x40000123u);
  // Served entries are set with flags 0, so clients cannot replace them.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(core, 5, ASFuncTableProcOf(&Client5), 1); }),
            kASErrHFTBadSelector);
}

TEST_F(FuncTableTest, UnfilledEntriesRaiseAndRegisteredOnesAreServed) {
  ASLarkSupportSetProc(40, ASFuncTableProcOf(&Builder5));
  ASFuncTable support = ASFuncTableGet(ASAtomFromString("LarkSupport"), 0x70000);
  EXPECT_EQ(Call(support, 40), 5);
  ASLarkSupportSetProc(40, nullptr);
  // Uses 118, which this test never registers. What slot 40 of the fetched table does after the
  // null registration is not checked.
  EXPECT_EQ(RaisedBy([&] { Call(support, 118); }), kASErrHFTNotProvided);
  void* const record[2] = {nullptr, support};
  EXPECT_EQ((ASFuncTableCall<void*(void* const*)>(support, 92, record)),
            static_cast<void*>(support));
  EXPECT_EQ(Call(support, 93), 0);
  // ASFixed has 16 fraction bits: 0x18000 is 1.5, and 1.5 * 1.5 = 2.25, or 0x24000. The quotient
  // 1/3 is 65536 / 3 = 21845.33, kept as 0x5555, and 2.5 becomes 0x28000.
  EXPECT_EQ((ASFuncTableCall<ASFixed(ASFixed, ASFixed)>(support, 12, 0x18000, 0x18000)), 0x24000);
  EXPECT_EQ((ASFuncTableCall<ASFixed(ASFixed, ASFixed)>(support, 13, 0x10000, 0x30000)), 0x5555);
  EXPECT_EQ((ASFuncTableCall<ASFixed(double)>(support, 111, 2.5)), 0x28000);
}

TEST_F(FuncTableTest, FreshEntriesAreSetToTheRaisingStub) {
  ASFuncTable t = MakeTable(3);
  for (ASUns32 s = 1; s <= 3; ++s) {
    // A fresh entry already counts as set because it holds the stub, so being set does not mean
    // that a real procedure was supplied.
    EXPECT_TRUE(ASFuncTableEntryIsSet(t, s));
    EXPECT_TRUE(ASFuncTableIsReplaceable(t, s));
    EXPECT_FALSE(ASFuncTableWasReplaced(t, s));
    EXPECT_EQ(RaisedBy([&] { Call(t, s); }), kASErrHFTNotProvided);
  }
  // Selector 0 is the header slot and 4 lies one past the last entry; both answer false instead of
  // raising.
  EXPECT_FALSE(ASFuncTableEntryIsSet(t, 0));
  EXPECT_FALSE(ASFuncTableEntryIsSet(t, 4));
  ASFuncTableDestroy(t);
}

TEST_F(FuncTableTest, ReplaceChainAndRemovalRestoreTheBuilder) {
  ASFuncTable t = MakeTable(8);
  const ASFuncTableProc builder = ASFuncTableProcOf(&Builder5);
  const ASFuncTableProc client = ASFuncTableProcOf(&Client5);
  const ASFuncTableProc second = ASFuncTableProcOf(&Second5);
  // Each setting brings its own flags. Without the replaceable flag here, the client's
  // ASFuncTableReplace below would raise.
  ASFuncTableReplaceEntry(t, 5, builder, kASFuncTableReplaceable);
  EXPECT_FALSE(ASFuncTableWasReplaced(t, 5)) << "the first setting displaces only the stub";
  ASFuncTableReplace(t, 5, client, kASFuncTableReplaceable);
  EXPECT_EQ(Call(t, 5), 50);
  // The question is asked per procedure: what did this one displace? A replacement uses the answer
  // to call on to the procedure beneath it.
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 5, client), builder);
  EXPECT_TRUE(ASFuncTableWasReplaced(t, 5));

  // A second client on top; removing the middle one unlinks it from the chain only.
  ASFuncTableReplace(t, 5, second, kASFuncTableReplaceable);
  // The chain is now Second5, Client5, Builder5, from top to bottom.
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 5, second), client);
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 5, client), builder);
  // Calls still reach Second5, but what it displaced changes from Client5 to Builder5. A
  // replacement that kept the earlier answer would go on calling the removed procedure.
  ASFuncTableRemoveReplacement(t, 5, client);
  EXPECT_EQ(Call(t, 5), 500);
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 5, second), builder);
  ASFuncTableRemoveReplacement(t, 5, second);
  EXPECT_EQ(Call(t, 5), 5);
  EXPECT_FALSE(ASFuncTableWasReplaced(t, 5));
  // Client5 is no longer in the chain, so there is no answer to give.
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 5, client), nullptr);
  ASFuncTableRemoveReplacement(t, 5, client);  // not there: nothing happens
  EXPECT_EQ(Call(t, 5), 5);
  ASFuncTableDestroy(t);
}

TEST_F(FuncTableTest, VerifiedReplacementChecksSelectorAndReplaceability) {
  ASFuncTable t = MakeTable(4);
  const ASFuncTableProc p = ASFuncTableProcOf(&Client5);
  // Covers the header slot, the first selector past the end, and the largest value, which would
  // wrap to 0 in a check that adds 1.
  for (ASUns32 bad : {0u, 5u, 0xFFFFFFFFu}) {
    EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(t, bad, p, 1); }), kASErrHFTBadSelector) << bad;
  }
  // Flags of 0 close the entry. The refusal carries the same code as a bad selector, so the caller
  // cannot tell the two apart, and Builder5 stays in place.
  ASFuncTableReplaceEntry(t, 2, ASFuncTableProcOf(&Builder5), 0);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(t, 2, p, 1); }), kASErrHFTBadSelector);
  EXPECT_EQ(Call(t, 2), 5);
  ASFuncTableDestroy(t);
}

TEST_F(FuncTableTest, ProcedureHeldInTheRecordLeavesTheWordAlone) {
  ASFuncTable t = MakeTable(2);
  // This first setting reaches the slot's word. Its in-record flag then makes the second setting
  // go to the record alone.
  ASFuncTableReplaceEntry(t, 1, ASFuncTableProcOf(&Builder5),
                          kASFuncTableProcInRecord | kASFuncTableReplaceable);
  ASFuncTableReplaceEntry(t, 1, ASFuncTableProcOf(&Client5), kASFuncTableReplaceable);
  // The word and the effective procedure now differ, so code that wants the current one must ask
  // ASFuncTableGetEntry rather than read the slot.
  EXPECT_EQ(t[1].proc, ASFuncTableProcOf(&Builder5));
  EXPECT_EQ(ASFuncTableGetEntry(t, 1), ASFuncTableProcOf(&Client5));
  // The in-record flag survives although the second setting did not pass it. Records count from 0
  // and selectors from 1, so entries[0] belongs to selector 1.
  EXPECT_EQ(t[0].header->entries[0].flags, kASFuncTableProcInRecord | kASFuncTableReplaceable);
  EXPECT_EQ(ASFuncTableGetReplacedProc(t, 1, ASFuncTableProcOf(&Client5)),
            ASFuncTableProcOf(&Builder5));
  ASFuncTableDestroy(t);
}

TEST_F(FuncTableTest, RequestsAndVersions) {
  EXPECT_EQ(RaisedBy([] { ASFuncTableNew(nullptr, nullptr); }), kASErrBadParm);
  // One byte short of the 12-byte record, so the stated size is refused even though the other
  // fields are usable.
  ASFuncTableRequest shortRequest = {11, 3, 1};
  EXPECT_EQ(RaisedBy([&] { ASFuncTableNew(nullptr, &shortRequest); }), kASErrBadParm);
  // A wild entry count is refused before anything is allocated.
  EXPECT_EQ(RaisedBy([] { ASFuncTableNewCounted(nullptr, 0xFFFFFFFFu); }), kASErrBadParm);
  // A count of zero is valid and gives a table with a header and no selectors.
  ASFuncTable empty = ASFuncTableNewCounted(nullptr, 0);
  EXPECT_FALSE(ASFuncTableEntryIsSet(empty, 1));
  ASFuncTableDestroy(empty);
  ASFuncTable counted = ASFuncTableNewCounted(nullptr, 3);
  // A table made from a count has no version and answers with all ones. A destroyed table gives
  // the same answer, so only ASFuncTableIsLive tells them apart.
  EXPECT_EQ(ASFuncTableGetVersion(counted), 0xFFFFFFFFu);
  EXPECT_TRUE(ASFuncTableIsLive(counted));
  ASFuncTableDestroy(counted);
}

TEST_F(FuncTableTest, DestroyedTableStaysCallableOnlyToRaise) {
  ASFuncTable t = MakeTable(3, 7);
  ASFuncTableReplaceEntry(t, 1, ASFuncTableProcOf(&Builder5), 1);
  ASFuncTableReplaceEntry(t, 1, ASFuncTableProcOf(&Client5), 1);
  // The checks below go through the dead handle, so its slots must stay readable. Destruction also
  // has to discard both stacked procedures and put the raising stub back.
  ASFuncTableDestroy(t);
  EXPECT_FALSE(ASFuncTableIsLive(t));
  EXPECT_EQ(ASFuncTableGetVersion(t), 0xFFFFFFFFu);
  EXPECT_EQ(RaisedBy([&] { Call(t, 1); }), kASErrHFTNotProvided);
  EXPECT_FALSE(ASFuncTableIsReplaceable(t, 1));
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(t, 1, ASFuncTableProcOf(&Client5), 1); }),
            kASErrHFTBadSelector);
}

// A server with a companion table: replacements land in both.
struct Pair {
  // Null means not built yet. The callbacks below fill these pointers on first request and clear
  // them again on destruction.
  ASFuncTable main = nullptr;
  ASFuncTable companion = nullptr;
  int destroyed = 0;
};

// Builds the table once and then returns the same pointer, whatever version is asked for. Passing
// the server ties the table to it, which links the main table with its companion.
ASFuncTable PairProvide(ASFuncTableServer server, ASUns32, void* client) {
  Pair* pair = static_cast<Pair*>(client);
  if (!pair->main) {
    ASFuncTableRequest request = {12, 6, 2};
    pair->main = ASFuncTableNew(server, &request);
  }
  return pair->main;
}
ASFuncTable PairCompanion(ASFuncTableServer server, ASUns32, void* client) {
  Pair* pair = static_cast<Pair*>(client);
  if (!pair->companion) {
    // Same count and version as the main table, so that a selector means the same entry in both.
    ASFuncTableRequest request = {12, 6, 2};
    pair->companion = ASFuncTableNew(server, &request);
  }
  return pair->companion;
}
void PairDestroy(ASFuncTableServer, void* client) {
  Pair* pair = static_cast<Pair*>(client);
  ASFuncTableDestroy(pair->main);
  // Cleared so that a later request builds a new table instead of handing out the dead one.
  pair->main = nullptr;
  ++pair->destroyed;
}
// The number returned here comes back as the result of ASFuncTableServerDestroy.
ASInt32 PairCompanionDestroy(ASFuncTableServer, void* client) {
  Pair* pair = static_cast<Pair*>(client);
  ASFuncTableDestroy(pair->companion);
  pair->companion = nullptr;
  return 77;
}

TEST_F(FuncTableTest, CompanionTablesFollowReplacements) {
  Pair pair;
  // The server keeps a pointer to this local, so it has to be destroyed before the test returns.
  ASFuncTableServer server = ASFuncTableServerNewEx("PairServer", PairProvide, PairDestroy,
                                                    PairCompanion, PairCompanionDestroy, &pair);
  // Both tables are fetched before any replacement, because each comes into being only on its
  // first request.
  ASFuncTable main = ASFuncTableGet(ASAtomFromString("PairServer"), 2);
  ASFuncTable companion = ASFuncTableGetCompanion(ASAtomFromString("PairServer"), 2);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(companion, nullptr);
  ASFuncTableReplace(main, 3, ASFuncTableProcOf(&Client5), 1);
  EXPECT_EQ(Call(main, 3), 50);
  EXPECT_EQ(Call(companion, 3), 50);
  // Replacing through the companion reaches the provided table as well.
  ASFuncTableReplace(companion, 4, ASFuncTableProcOf(&Companion5), 1);
  EXPECT_EQ(Call(main, 4), -5);
  EXPECT_EQ(Call(companion, 4), -5);
  // Removal through one table unlinks the procedure from both, and each entry falls back to the
  // raising stub.
  ASFuncTableRemoveReplacement(main, 3, ASFuncTableProcOf(&Client5));
  EXPECT_EQ(RaisedBy([&] { Call(main, 3); }), kASErrHFTNotProvided);
  EXPECT_EQ(RaisedBy([&] { Call(companion, 3); }), kASErrHFTNotProvided);

  EXPECT_EQ(ASFuncTableServerDestroy(server), 77);
  EXPECT_EQ(pair.destroyed, 1);
  // Had the server stayed registered, PairProvide would have found main null and built a new table
  // here.
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("PairServer"), 2), nullptr) << "unregistered";
}

TEST_F(FuncTableTest, ServersAreFoundInRegistrationOrder) {
  // Static because these servers outlive the test body and their destroy callbacks still use the
  // records. The assignments below reset them in case the test runs again in one process.
  static Pair first, second;
  first = Pair{};
  second = Pair{};
  ASFuncTableServer earlier = ASFuncTableServerNew("Twice", PairProvide, PairDestroy, &first);
  ASFuncTableServerNew("Twice", PairProvide, PairDestroy, &second);
  ASFuncTable t = ASFuncTableGet(ASAtomFromString("Twice"), 0);
  EXPECT_EQ(t, first.main);
  // A null here proves that the search stopped at the first match and never asked the second
  // server.
  EXPECT_EQ(second.main, nullptr);
  ASFuncTableServerUnregister(earlier);
  // second.main is still null when this line starts. EXPECT_EQ takes it by reference, so it is
  // read after the lookup has built the table.
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("Twice"), 0), second.main);
  // Both are destroyed with their tables when the support layer stops (checked by ASan).
}

TEST(FuncTableLayout, RecordSizes) {
  EXPECT_EQ(sizeof(ASFuncTableRequest), 12u);
  // A size word and six slots: 28 bytes with 32-bit pointers, one native word each here.
  EXPECT_EQ(sizeof(ASExtensionTypeProcs), 7 * sizeof(void*));
  // The size word and two slots come before it.
  EXPECT_EQ(offsetof(ASExtensionTypeProcs, getName), 3 * sizeof(void*));
  EXPECT_EQ(sizeof(ASFuncTableSlot), sizeof(void*));
}

TEST_F(FuncTableTest, HostExtensionNameAndIdentity) {
  ASExtension host = ASGetHostExtension();
  ASSERT_NE(host, nullptr);
  char buf[8];
  // The result counts the characters written, not the full length: a buffer of 3 holds "Ho" and
  // the terminator.
  EXPECT_EQ(ASExtensionGetName(host, buf, 3), 2);
  EXPECT_STREQ(buf, "Ho");
  EXPECT_EQ(ASExtensionGetName(host, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "Host");
  // Without a buffer the full length comes back, so a caller can ask first and then allocate one
  // byte more.
  EXPECT_EQ(ASExtensionGetName(host, nullptr, 0), 4);
  // The host and a null extension both give -1, so the identifier cannot separate them.
  EXPECT_EQ(ASExtensionGetIdentifier(host), -1);
  EXPECT_EQ(ASExtensionGetIdentifier(nullptr), -1);
  // The host's type wraps nothing.
  EXPECT_EQ(ASExtensionWrapProc(host, ASFuncTableProcOf(&Builder5)), ASFuncTableProcOf(&Builder5));
}

// Ignores the procedure it is given, so getting Client5 back proves that the wrapper ran.
ASFuncTableProc WrapToClient(const ASExtensionTypeProcs*, void*, ASFuncTableProc) {
  return ASFuncTableProcOf(&Client5);
}
int gReleased = 0;
void CountRelease(const ASExtensionTypeProcs*, ASFuncTableProc) { ++gReleased; }

TEST_F(FuncTableTest, ExtensionTypesWrapEnumerateAndRelease) {
  static const ASExtensionTypeProcs kPlugIn = {
      sizeof(ASExtensionTypeProcs), nullptr, nullptr, nullptr, nullptr, WrapToClient, CountRelease};
  // A record from an older host that stops before slot 5 wraps nothing.
  static const ASExtensionTypeProcs kShort = {4 * sizeof(void*), nullptr,      nullptr,     nullptr,
                                              nullptr,           WrapToClient, CountRelease};
  ASAtom plugIn = ASAtomFromString("PlugInFile");
  ASExtensionTypeRegister(plugIn, &kPlugIn);
  // The type name must be unique, even when the same record is registered again.
  EXPECT_EQ(RaisedBy([&] { ASExtensionTypeRegister(plugIn, &kPlugIn); }), kASErrDuplicateKey);
  ASExtensionTypeRegister(ASAtomFromString("Short"), &kShort);
  EXPECT_EQ(RaisedBy([] { ASExtensionNew(ASAtomFromString("Unknown"), nullptr); }), kASErrBadParm);

  ASExtension a = ASExtensionNew(plugIn, nullptr);
  ASExtension b = ASExtensionNew(ASAtomFromString("Short"), nullptr);
  EXPECT_EQ(ASExtensionWrapProc(a, ASFuncTableProcOf(&Builder5)), ASFuncTableProcOf(&Client5));
  // The stated size of four words ends before the wrap slot at word 5, so WrapToClient is ignored
  // although the pointer is filled in.
  EXPECT_EQ(ASExtensionWrapProc(b, ASFuncTableProcOf(&Builder5)), ASFuncTableProcOf(&Builder5));

  gReleased = 0;
  ASExtensionReleaseProc(ASFuncTableProcOf(&Builder5));
  // One and not two: the release slot of the short record also lies beyond its stated size.
  EXPECT_EQ(gReleased, 1);

  // Enumeration starts after the host and can pass over flagged extensions.
  auto stopAtAny = [](ASExtension, void*) -> ASBool { return false; };
  // A callback that returns false stops the walk, and the extension it stopped at is the result;
  // this callback therefore finds the first one visited.
  EXPECT_EQ(ASExtensionEnum(stopAtAny, nullptr, false), a);
  // The mark counts only when the last argument is true.
  a->skip = 1;
  EXPECT_EQ(ASExtensionEnum(stopAtAny, nullptr, true), b);
  auto goOn = [](ASExtension, void*) -> ASBool { return true; };
  // A walk that reaches the end returns null.
  EXPECT_EQ(ASExtensionEnum(goOn, nullptr, false), nullptr);
  ASExtensionDestroy(b);
  EXPECT_EQ(ASExtensionEnum(stopAtAny, nullptr, true), nullptr);
  ASExtensionAddCleanup([] {});
}

// Two file-system tables identified by the first byte of a fake record.
struct FakeFileSys {
  // Instances are passed around as ASFileSysProcs pointers without being such records. This works
  // only while the registry learns the name through the hook, which casts back.
  const char* name;
};
FakeFileSys gBuiltIn = {"DOS"};
// The first hook gives a file system's name, the second the built-in one, which can be found
// without being registered.
const ASFileSysRegistryHooks kHooks = {
    [](ASFileSysProcs* fs) { return ASAtomFromString(reinterpret_cast<FakeFileSys*>(fs)->name); },
    [] { return reinterpret_cast<ASFileSysProcs*>(&gBuiltIn); }};

TEST_F(FuncTableTest, RegisteredFileSystemsByName) {
  ASFileSysSetRegistryHooks(&kHooks);
  FakeFileSys ram = {"Ram"}, otherDos = {"DOS"}, otherRam = {"Ram"};
  auto* fsRam = reinterpret_cast<ASFileSysProcs*>(&ram);
  EXPECT_EQ(ASFileSysFromName(ASAtomFromString("DOS")),
            reinterpret_cast<ASFileSysProcs*>(&gBuiltIn));
  EXPECT_EQ(ASFileSysFromName(ASAtomFromString("Ram")), nullptr);
  // Names decide, not addresses: a different record called DOS is refused because the built-in one
  // holds that name.
  EXPECT_FALSE(ASFileRegisterFileSys(nullptr, reinterpret_cast<ASFileSysProcs*>(&otherDos)));
  EXPECT_TRUE(ASFileRegisterFileSys(nullptr, fsRam));
  EXPECT_FALSE(ASFileRegisterFileSys(nullptr, reinterpret_cast<ASFileSysProcs*>(&otherRam)));
  // The refused duplicate must not have displaced the first Ram.
  EXPECT_EQ(ASFileSysFromName(ASAtomFromString("Ram")), fsRam);
  EXPECT_TRUE(ASFileSysIsRegistered(fsRam));
  EXPECT_TRUE(ASFileSysIsRegistered(reinterpret_cast<ASFileSysProcs*>(&gBuiltIn)));
  EXPECT_TRUE(ASFileUnregisterFileSys(nullptr, fsRam));
  // A second removal finds nothing and reports false.
  EXPECT_FALSE(ASFileUnregisterFileSys(nullptr, fsRam));
  EXPECT_FALSE(ASFileSysIsRegistered(fsRam));
  // Takes the fake hooks out again. The Ram record is a local, so it had to be unregistered before
  // the test ends.
  ASFileSysSetRegistryHooks(nullptr);
}

}  // namespace
