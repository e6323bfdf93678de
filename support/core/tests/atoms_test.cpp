/*
 * Checks the per-thread atom table: predefined names keep fixed ids, new names take the ids after
 * them, and the hash index grows without losing an entry. Most tests run on the thread environment
 * of the fixture and use the table it provides, while a few build a bare index, start a second
 * thread with a context of its own, or replace the table. The expected numbers rest on 1,656
 * predefined names plus id 0 for the empty string, so adding a predefined name shifts many of
 * them.
 */
#include <string>
#include <thread>
#include <vector>

#include "support/core/as_atoms_private.h"
#include "support/core/tests/thread_env.h"

namespace {

using AtomsTest = SupportThreadTest;

// These ids are written out as numbers, so inserting or reordering a predefined name shows up here
// even though the round-trip test below would still pass.
TEST_F(AtomsTest, PredefinedIdsAreFixed) {
  const std::pair<const char*, ASAtom> kIds[] = {
      {"startxref", 1},      {"Contents", 66},
      {"CanEdit", 521},      {"__WorkingCachedColor", 1656},
      {"Core", 495},         {"LarkSupport", 496},
      {"FlateDecode", 513},  {"Fl", 514},
      {"Adobe-Japan1", 262}, {"Adobe", 268},
      {"AcroForm", 1127},    {"Export", 768},
      {"Print", 803},        {"Properties", 833},
      {"Document", 835},     {"View", 945},
      {"Extensions", 1015},  {"None", 1124},
      {"Popup", 1128},       {"Target", 1253},
  };
  for (const auto& [name, id] : kIds) {
    EXPECT_EQ(ASAtomFromString(name), id) << name;
    EXPECT_STREQ(ASAtomGetString(id), name);
  }
}

TEST_F(AtomsTest, EveryPredefinedIdRoundTripsAndNamesAreDistinct) {
  // Starts at 1 because id 0 is the empty string. The ASSERT forms stop at the first bad id,
  // before a null name could be dereferenced.
  for (ASAtom id = 1; id <= kASAtomPredefinedCount; ++id) {
    const char* name = ASAtomGetString(id);
    ASSERT_NE(name, nullptr) << id;
    ASSERT_NE(*name, '\0') << id;
    ASSERT_EQ(ASAtomFromString(name), id) << name;
  }
  ASAtomTable* t = ASAtomCurrentTable();
  // The extra one is id 0.
  EXPECT_EQ(t->idCount, kASAtomPredefinedCount + 1) << "interning a predefined name added one";
}

// Kept at their call sites, predefined atoms must be the ids every thread's table gives, and be
// found on a thread that has no table.
TEST_F(AtomsTest, PredefinedAtomsAreFoundWithoutATable) {
  for (const char* name :
       {"Type3", "Normal", "Compatible", "DeviceCMYK", "__WorkingGray", "Default"})
    EXPECT_EQ(ASAtomPredefined(name), ASAtomFromString(name)) << name;
  EXPECT_EQ((ASPredefinedAtom<"Type0">()), ASAtomFromString("Type0"));
  EXPECT_EQ(RaisedBy([] { ASAtomPredefined("NoSuchPredefinedName"); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { ASAtomPredefined(nullptr); }), kASErrBadParm);
  ASAtom elsewhere = ASAtomNull;
  // This thread creates no context, so the lookup cannot lean on a table. The join comes before
  // the result is read.
  std::thread([&] { elsewhere = ASPredefinedAtom<"Pattern">(); }).join();
  EXPECT_EQ(elsewhere, ASAtomFromString("Pattern"));
}

TEST_F(AtomsTest, EmptyNullAndUnknown) {
  EXPECT_EQ(ASAtomFromString(""), 0u);
  EXPECT_STREQ(ASAtomGetString(0), "");
  EXPECT_STREQ(ASAtomGetString(ASAtomNull), "");
  // The first id not yet given out yields null, which keeps it apart from the empty string of id
  // 0.
  EXPECT_EQ(ASAtomGetString(kASAtomPredefinedCount + 1), nullptr);
  EXPECT_EQ(ASAtomGetString(123456), nullptr);

  // Starting from 7 shows that a failed lookup overwrites the result with ASAtomNull.
  ASAtom out = 7;
  EXPECT_FALSE(ASAtomExistsForString("NeverInterned", &out));
  EXPECT_EQ(out, ASAtomNull);
  EXPECT_TRUE(ASAtomExistsForString("", &out));
  EXPECT_EQ(out, 0u);
  EXPECT_TRUE(ASAtomExistsForString("Root", nullptr));
  EXPECT_FALSE(ASAtomExistsForString(nullptr, &out));
  EXPECT_EQ(RaisedBy([] { ASAtomFromString(nullptr); }), kASErrBadParm);
}

TEST_F(AtomsTest, NewNamesTakeNextIdsInOrder) {
  // 1,656 predefined names put the first new id at 1657; asking for the same name again uses up no
  // id.
  EXPECT_EQ(ASAtomFromString("FirstNew"), 1657u);
  EXPECT_EQ(ASAtomFromString("SecondNew"), 1658u);
  EXPECT_EQ(ASAtomFromString("FirstNew"), 1657u);
  ASAtom out;
  EXPECT_TRUE(ASAtomExistsForString("SecondNew", &out));
  EXPECT_EQ(out, 1658u);
  // The table keeps its own copy of the text.
  std::string transient = "Transient";
  ASAtom a = ASAtomFromString(transient.c_str());
  transient = "Overwritten";
  EXPECT_STREQ(ASAtomGetString(a), "Transient");
}

TEST_F(AtomsTest, IndexGrowsAtItsThresholdsAndKeepsEveryAtom) {
  ASAtomTable* t = ASAtomCurrentTable();
  // The 1,656 predefined names and the empty string.
  EXPECT_EQ(t->entryCount, 1657u);
  EXPECT_EQ(t->bucketCount, 3079u);
  // Ids up to 3,078 make 3,079 entries: no growth yet.
  for (ASAtom id = 1657; id < 3079; ++id) {
    ASSERT_EQ(ASAtomFromString(("n" + std::to_string(id)).c_str()), id);
  }
  EXPECT_EQ(t->bucketCount, 3079u);
  // This is entry 3,080, one more than the 3,079 buckets, so the index moves to 6,151.
  EXPECT_EQ(ASAtomFromString("n3079"), 3079u);
  EXPECT_EQ(t->bucketCount, 6151u);
  // Growing spreads the entries over new buckets, so each earlier atom is looked up again.
  for (ASAtom id = 1; id <= 3079; ++id) {
    const char* name = ASAtomGetString(id);
    ASSERT_EQ(ASAtomFromString(name), id) << name;
  }
}

TEST_F(AtomsTest, IndexGrowsToTheSmallestListedPrimeBeforeOverfilling) {
  // A bare index filled the way the table's creation fills it.
  ASAtomTable t{};
  t.bucketCount = 193;
  t.buckets = static_cast<ASAtomIndexEntry**>(ASCallocOrRaise(193, sizeof(ASAtomIndexEntry*)));
  // Sized once, because the index is given the addresses of these elements and a reallocation
  // would move them.
  std::vector<ASAtomIndexEntry> entries(kASAtomPredefinedCount + 1);
  std::vector<std::pair<ASUns32, ASUns32>> growth;  // {entries after the insertion, buckets}
  for (ASUns32 i = 0; i < entries.size(); ++i) {
    entries[i].name = kASAtomPredefinedNames[i];
    ASUns32 before = t.bucketCount;
    ASAtomIndexInsert(&t, &entries[i]);
    if (t.bucketCount != before) growth.push_back({t.entryCount, t.bucketCount});
  }
  // Each growth comes with the entry that would exceed the bucket count: entry 194 meets 193
  // buckets and makes them 389. The last step to 3,079 is where a full predefined set of 1,657
  // entries ends up.
  const std::vector<std::pair<ASUns32, ASUns32>> kExpected = {
      {194, 389}, {390, 769}, {770, 1543}, {1544, 3079}};
  EXPECT_EQ(growth, kExpected);
  ASFree(t.buckets);
}

TEST_F(AtomsTest, EachThreadHasItsOwnTable) {
  EXPECT_EQ(ASAtomFromString("OnlyHere"), 1657u);
  EXPECT_EQ(ASAtomFromString("Shared"), 1658u);
  ASAtom other = 0, predefined = 0;
  // Starts as true so that the check fails if the thread never reaches its lookup.
  bool knewOnlyHere = true;
  std::thread([&] {
    // The support start needs the context and the heap first, and the stop undoes them in reverse.
    // ASCatchToCode keeps a raise inside the thread function, so the context is still destroyed.
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([&] {
      ASThreadHeapCreate();
      ASSupportInit(0);
      knewOnlyHere = ASAtomExistsForString("OnlyHere", nullptr);
      other = ASAtomFromString("Shared");
      predefined = ASAtomFromString("Contents");
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }).join();
  EXPECT_FALSE(knewOnlyHere);
  EXPECT_EQ(other, 1657u) << "new ids are per thread";
  EXPECT_EQ(predefined, 66u) << "predefined ids are the same everywhere";
  // The other thread gave 1657 to "Shared"; this thread's name for that id is unchanged.
  EXPECT_STREQ(ASAtomGetString(1657), "OnlyHere");
}

TEST(AtomsHash, SignedBytes) {
  EXPECT_EQ(ASAtomHash(""), 0u);
  // Each step multiplies the hash so far by 5 and adds the next byte, here 97 * 5 + 98 = 583.
  EXPECT_EQ(ASAtomHash("ab"), 97u * 5 + 98);
  // A byte above 0x7F counts as negative.
  EXPECT_EQ(ASAtomHash("\xFF"), 0xFFFFFFFFu);
}

TEST_F(AtomsTest, BinderAtomsMirrorNamesOnceInstalled) {
  // Static because the procedures are lambdas without captures. It counts references taken minus
  // references released.
  static int live = 0;
  static const ASAtomBinderProcs kProcs = {[](const char* name) -> void* {
                                             ++live;
                                             return const_cast<char*>(name);
                                           },
                                           [](void* h) -> void* {
                                             ++live;
                                             return h;
                                           },
                                           [](void*) { --live; }};
  ASAtomStringAtom ref;
  ASAtomGetTesselStringAtom(&ref, 5);
  EXPECT_EQ(ref.binderAtom, nullptr) << "no binder yet";
  EXPECT_STREQ(ref.name, "Root");

  // A table made while the binder is bound holds one reference per id.
  ASAtomSetBinderProcs(&kProcs);
  // The table at hand was made before the binder was set and holds no references, so it is
  // replaced.
  ASAtomTableDestroy();
  ASAtomTableCreate();
  EXPECT_EQ(live, int(kASAtomPredefinedCount) + 1);
  ASAtom mine = ASAtomFromString("Mirrored");
  ASAtomGetTesselStringAtom(&ref, mine);
  EXPECT_STREQ(static_cast<char*>(ref.binderAtom), "Mirrored");
  // The reference handed out belongs to the caller; without this release the final count would not
  // reach zero.
  kProcs.release(ref.binderAtom);
  ASAtomGetTesselStringAtom(&ref, ASAtomNull);
  EXPECT_STREQ(ref.name, "");
  kProcs.release(ref.binderAtom);
  ASAtomGetTesselStringAtom(&ref, 99999);
  EXPECT_EQ(ref.binderAtom, nullptr);
  EXPECT_EQ(ref.name, nullptr);
  ASAtomTableDestroy();
  EXPECT_EQ(live, 0) << "references leaked";
  // Unbinding before making the new table leaves the thread with one that holds no references to
  // these procedures.
  ASAtomSetBinderProcs(nullptr);
  ASAtomTableCreate();
}

}  // namespace
