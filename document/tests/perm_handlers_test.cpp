// Permission handlers: the registry, the document's Perms list and the Perms dictionary, the
// built-in "UP" handler, the done marks and restoring from a cabinet.
#include <string>

#include "document/pd_security.h"
#include "document/tests/perm_test_env.h"

namespace {

using namespace perm_test;

// Names and PermsKeys read back the two places where an entry can live, the document's own list
// and the Perms dictionary in its catalog, so a test can tell which of them an operation changed.
// UPValue, Int and Array build the Cos values, and AskUP hands such a value straight to the
// built-in handler.
class PermHandlersTest : public PermTest {
 protected:
  std::vector<std::string> Names(PDDoc doc) {
    std::vector<std::string> names;
    ASInt32 count = 0;
    PDPermEntryRec* entries = PDDocGetPermEntries(doc, &count);
    // The names are copied into strings in list order. EntryRules relies on that order when it
    // compares whole lists and picks names by index.
    for (ASInt32 i = 0; i < count; ++i) names.emplace_back(ASAtomGetString(entries[i].name));
    return names;
  }
  std::vector<std::string> PermsKeys(PDDoc doc) {
    std::vector<std::string> keys;
    const CosObj perms = CosDictGet(Catalog(doc), A("Perms"));
    // A missing key and a value of another type both give an empty vector, so tests that care
    // about the key being absent check for CosNull themselves.
    if (CosObjGetType(perms) != CosDict) return keys;
    CosObjEnum(
        perms,
        [](CosObj key, CosObj, void* data) -> ASBool {
          // The lambda captures nothing so that it converts to a plain callback pointer; the
          // vector travels through the data argument instead. Returning 1 keeps the enumeration
          // going.
          static_cast<std::vector<std::string>*>(data)->push_back(CosNameValueAsString(key));
          return 1;
        },
        &keys);
    // Sorting frees the expectations from the order in which the dictionary hands out its keys.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // A "UP" value with R and P given as Cos objects (null leaves the key out).
  CosObj UPValue(PDDoc doc, CosObj r, CosObj p) {
    CosObj value = Dict(doc);
    if (CosObjGetType(r) != CosNull) CosDictPut(value, A("R"), r);
    if (CosObjGetType(p) != CosNull) CosDictPut(value, A("P"), p);
    return value;
  }
  CosObj Int(PDDoc doc, ASInt32 v) { return CosNewInteger(PDDocGetCosDoc(doc), 0, v); }
  CosObj Array(PDDoc doc, std::initializer_list<CosObj> items) {
    // The 4 is only an initial size. Items go in from index 0, and an empty list gives an array
    // without elements, which UPAnswers uses as an empty row.
    CosObj array = CosNewArray(PDDocGetCosDoc(doc), 0, 4);
    ASInt32 i = 0;
    for (CosObj item : items) CosArrayPut(array, i++, item);
    return array;
  }
  // The value comes from the caller and not from a document's list, so no entry has to be added
  // first. The built-in handler must already be registered, since the lookup result is used
  // without a check.
  ASInt16 AskUP(PDDoc doc, CosObj value, ASInt32 type, ASInt32 op) {
    const PDPermHandlerRec* up = PDFindPermHandler(A("UP"));
    return up->request(doc, type, op, value, nullptr);
  }
};

TEST_F(PermHandlersTest, RegistryChecks) {
  FakePermHandler a;
  EXPECT_EQ(RaisedBy([&] { Register(a, "Mine"); }), 0u);
  // A name can be taken once, even when the same record comes again. The next check shows that
  // "UP" is occupied although this test never registered it.
  EXPECT_EQ(RaisedBy([&] { Register(a, "Mine"); }), kPDErrPermHandlerRegistered);
  EXPECT_EQ(RaisedBy([&] { Register(a, "UP"); }), kPDErrPermHandlerRegistered);
  // The registry gives back the addresses it was handed, not copies, so a record and its client
  // data must outlive any use through the registry.
  EXPECT_EQ(PDFindPermHandler(A("Mine")), &a.rec);
  EXPECT_EQ(PDFindPermHandlerClientData(A("Mine")), &a);
  EXPECT_EQ(PDFindPermHandler(A("Nobody")), nullptr);
  FakePermHandler small;
  // The size must lie between the minimum and some limit below 0x10000. One byte under the minimum
  // is refused and the minimum itself is accepted. That last success also shows that the two
  // refused attempts did not take up the name.
  small.rec.size = kPDPermHandlerMinSize - 1;
  EXPECT_EQ(RaisedBy([&] { Register(small, "Small"); }), kASErrBadParm);
  small.rec.size = 0x10000;
  EXPECT_EQ(RaisedBy([&] { Register(small, "Small"); }), kASErrBadParm);
  small.rec.size = kPDPermHandlerMinSize;
  EXPECT_EQ(RaisedBy([&] { Register(small, "Small"); }), 0u);
}

TEST_F(PermHandlersTest, EntryRules) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler ur, ur3, other;
  ASSERT_EQ(RaisedBy([&] {
              Register(ur, "UR");
              Register(ur3, "UR3");
              // One record may serve several names, because the registry tells handlers apart by
              // name. The ten names are needed below to fill a document's list.
              for (int i = 0; i < 10; ++i) Register(other, ("H" + std::to_string(i)).c_str());
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("UR3"), Dict(doc)); }), 0u);
  // With UR3 already listed, adding UR is ignored without an error and the list stays as it was.
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("UR"), Dict(doc)); }), 0u);
  EXPECT_EQ(Names(doc), std::vector<std::string>{"UR3"});

  PDDoc older = NewDoc();
  ASSERT_TRUE(older);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(older, A("UR"), Dict(older)); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(older, A("H0"), Dict(older)); }), 0u);
  // In the opposite order the newer entry pushes out the older one: the list UR, H0 becomes H0,
  // UR3. UR3 stands at the end, so UR was removed and not overwritten in its place.
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(older, A("UR3"), Dict(older)); }), 0u);
  EXPECT_EQ(Names(older), (std::vector<std::string>{"H0", "UR3"}));

  // Documents that let usage rights coexist keep both.
  PDDoc both = NewDoc();
  ASSERT_TRUE(both);
  // The flag is set before the first add, because the rule that drops one of the two is applied
  // while entries are being added.
  PDDocSetRightsCoexistFlag(both, 1);
  EXPECT_EQ(RaisedBy([&] {
              PDDocAddPermEntry(both, A("UR3"), Dict(both));
              PDDocAddPermEntry(both, A("UR"), Dict(both));
            }),
            0u);
  EXPECT_EQ(Names(both).size(), 2u);

  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("Unknown"), Dict(doc)); }),
            kPDErrPermHandlerUnavailable);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("UR3"), Dict(doc)); }),
            kPDErrPermHandlerAlreadyAdded);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, ASAtomNull, Dict(doc)); }), kASErrBadParm);
  // H0 is registered and not yet listed, so the null value alone is what gets refused here.
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("H0"), CosNewNull()); }), kASErrBadParm);
  // The list already holds UR3, so H0 to H8 bring it to 1 + 9 = 10 entries, which is the limit. H9
  // would be the eleventh and raises, although its handler is registered.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(
        RaisedBy([&] { PDDocAddPermEntry(doc, A(("H" + std::to_string(i)).c_str()), Dict(doc)); }),
        0u);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntry(doc, A("H9"), Dict(doc)); }), kPDErrPermHandlerMax);

  // The result tells whether an entry was found, so removing the same name again is no error and
  // just answers false.
  EXPECT_TRUE(PDDocRemovePermEntry(doc, A("H3")));
  EXPECT_FALSE(PDDocRemovePermEntry(doc, A("H3")));
  // Before the removal the list began UR3, H0, H1, H2, H3, H4. Taking out index 4 closes the gap
  // and keeps the order, so H2 stays at 3 and H4 moves from 5 to 4.
  EXPECT_EQ(Names(doc)[3], "H2");
  EXPECT_EQ(Names(doc)[4], "H4");
  // Asking for an unlisted name raises when the document has entries, but a document without
  // entries answers a null object. Callers have to be ready for both.
  EXPECT_EQ(RaisedBy([&] { PDDocGetPermEntryValue(doc, A("H3")); }), kASErrBadParm);
  EXPECT_EQ(CosObjGetType(PDDocGetPermEntryValue(NewDoc(), A("H3"))), CosNull);
}

TEST_F(PermHandlersTest, AddingAnEntryClearsTheCaches) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler h;
  h.otherwise = -1;
  // This request leaves a grant for (2, 2) in the cache. If adding the entry did not clear it, the
  // second request would still answer 0 and the new handler would never be heard.
  EXPECT_EQ(PDDocPermRequest(doc, 2, 2, nullptr), 0);
  ASSERT_EQ(RaisedBy([&] {
              Register(h, "Refuser");
              PDDocAddPermEntry(doc, A("Refuser"), Dict(doc));
            }),
            0u);
  EXPECT_EQ(PDDocPermRequest(doc, 2, 2, nullptr), -1);
}

TEST_F(PermHandlersTest, WritingPermsLeavesOutXfaAndScriptane) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler xfa, scriptane, mine;
  ASSERT_EQ(RaisedBy([&] {
              Register(xfa, "XFAPDPermHandler");
              Register(scriptane, "ScriptanePDPermHandler");
              Register(mine, "Mine");
              PDDocAddPermEntryAndWrite(doc, A("XFAPDPermHandler"), Dict(doc));
              PDDocAddPermEntryAndWrite(doc, A("ScriptanePDPermHandler"), Dict(doc));
            }),
            0u);
  // With nothing but left-out entries to write, no Perms key is created at all, not even an empty
  // dictionary.
  EXPECT_EQ(CosObjGetType(CosDictGet(Catalog(doc), A("Perms"))), CosNull);
  EXPECT_EQ(RaisedBy([&] { PDDocAddPermEntryAndWrite(doc, A("Mine"), Dict(doc)); }), 0u);
  // Perms is written from the list, which the two earlier adds also went through, yet their names
  // still do not show up beside Mine.
  EXPECT_EQ(PermsKeys(doc), std::vector<std::string>{"Mine"});
  EXPECT_TRUE(PDDocGetFlags(doc) & kPDDocModified);
  // The list's value is the one Perms holds.
  CosObj value = PDDocGetPermEntryValue(doc, A("Mine"));
  EXPECT_EQ(CosObjGetContainer(value), CosDictGet(Catalog(doc), A("Perms")));
  // Removing the last written entry takes the Perms key out of the catalog again.
  EXPECT_EQ(RaisedBy([&] { PDDocRemovePermEntryAndWrite(doc, A("Mine")); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDictGet(Catalog(doc), A("Perms"))), CosNull);
}

TEST_F(PermHandlersTest, ReadingPermsRefreshesListedValues) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler mine;
  CosObj perms = Dict(doc);
  CosObj fresh = Dict(doc, true);
  ASSERT_EQ(RaisedBy([&] {
              Register(mine, "Mine");
              // Mine is listed with a throwaway value first, so that the read has something to
              // refresh. Other has no registered handler, and the read must get past it without
              // raising.
              PDDocAddPermEntry(doc, A("Mine"), Dict(doc));
              CosDictPut(perms, A("Mine"), fresh);
              CosDictPut(perms, A("Other"), Dict(doc));
              CosDictPut(Catalog(doc), A("Perms"), perms);
              PDDocReadPerms(doc);
            }),
            0u);
  EXPECT_EQ(PDDocGetPermEntryValue(doc, A("Mine")), fresh);
  // A Perms value that is not a dictionary raises instead of being treated as missing.
  CosDictPut(Catalog(doc), A("Perms"), CosNewInteger(PDDocGetCosDoc(doc), 0, 3));
  EXPECT_EQ(RaisedBy([&] { PDDocReadPerms(doc); }), 0x4001000Eu);
}

// Values read from Perms live inside the old dictionary; a rewrite must leave them usable.
TEST_F(PermHandlersTest, RewritingKeepsValuesReadFromPerms) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler mine, other;
  CosDoc cos = PDDocGetCosDoc(doc);
  ASSERT_EQ(RaisedBy([&] {
              Register(mine, "Mine");
              Register(other, "Other");
              CosObj perms = Dict(doc);
              CosObj value = Dict(doc);
              // The marks 42 and 7 identify the two dictionaries by content, so the checks hold
              // whether a rewrite moves or copies them.
              CosDictPut(value, A("Mark"), CosNewInteger(cos, 0, 42));
              CosDictPut(perms, A("Mine"), value);
              CosObj foreign = Dict(doc);
              CosDictPut(foreign, A("Mark"), CosNewInteger(cos, 0, 7));
              // Foreign has no handler and is never listed. A rewrite that used only the
              // document's list would lose it.
              CosDictPut(perms, A("Foreign"), foreign);
              CosDictPut(Catalog(doc), A("Perms"), perms);
              // The order matters: Mine is listed, the read then points its value into the current
              // Perms, and only after that does adding Other force a rewrite.
              PDDocAddPermEntry(doc, A("Mine"), Dict(doc));
              PDDocReadPerms(doc);
              PDDocAddPermEntryAndWrite(doc, A("Other"), Dict(doc));
            }),
            0u);
  const CosObj perms = CosDictGet(Catalog(doc), A("Perms"));
  ASSERT_EQ(CosObjGetType(perms), CosDict);
  EXPECT_EQ(PermsKeys(doc), (std::vector<std::string>{"Foreign", "Mine", "Other"}));
  const CosObj value = PDDocGetPermEntryValue(doc, A("Mine"));
  EXPECT_EQ(CosIntegerValue(CosDictGet(value, A("Mark"))), 42);
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosDictGet(perms, A("Foreign")), A("Mark"))), 7);
  // The second rewrite drops exactly the removed name; Foreign survives this one too.
  EXPECT_EQ(RaisedBy([&] { PDDocRemovePermEntryAndWrite(doc, A("Mine")); }), 0u);
  EXPECT_EQ(PermsKeys(doc), (std::vector<std::string>{"Foreign", "Other"}));
}

TEST_F(PermHandlersTest, UPAnswers) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  const CosObj none = CosNewNull();
  // P alone gives a level. Level 2 grants (7, 12) and refuses (6, 2), level 3 grants both, and a
  // pair the handler does not know, such as (6, 26), is answered with 3.
  const CosObj p2 = UPValue(doc, none, Int(doc, 2));
  EXPECT_EQ(AskUP(doc, p2, 7, 12), 0);
  EXPECT_EQ(AskUP(doc, p2, 6, 2), -1);
  const CosObj p3 = UPValue(doc, none, Int(doc, 3));
  EXPECT_EQ(AskUP(doc, p3, 6, 2), 0);
  EXPECT_EQ(AskUP(doc, p3, 6, 26), 3);
  EXPECT_EQ(AskUP(doc, UPValue(doc, none, Int(doc, 9)), 7, 12), -1);  // other levels are level 1
  EXPECT_EQ(AskUP(doc, UPValue(doc, Int(doc, 1), Int(doc, 3)), 6, 2), -1);  // R wins
  // P may also be an array of rows holding the answers themselves, with row type - 1 and column op
  // - 1. Here (2, 1) reads row 1, column 0, which is -1. For (2, 2) the row is too short, giving
  // 2, and for (4, 1) there is no row 3, giving 1.
  const CosObj exact = UPValue(
      doc, none, Array(doc, {Array(doc, {Int(doc, 0), Int(doc, 0)}), Array(doc, {Int(doc, -1)})}));
  EXPECT_EQ(AskUP(doc, exact, 2, 1), -1);
  EXPECT_EQ(AskUP(doc, exact, 2, 2), 2);
  EXPECT_EQ(AskUP(doc, exact, 4, 1), 1);
  // This has four rows, two of them odd: an integer in row 2 and an empty array in row 3. Type 3
  // therefore meets the integer, while type 5 is the first one past the end and answers 1.
  const CosObj rows =
      UPValue(doc, none,
              Array(doc, {Array(doc, {Int(doc, 0), Int(doc, 0)}), Array(doc, {Int(doc, -1)}),
                          Int(doc, 5), Array(doc, {})}));
  EXPECT_EQ(AskUP(doc, rows, 2, 1), -1);
  EXPECT_EQ(AskUP(doc, rows, 2, 2), 2);
  EXPECT_EQ(AskUP(doc, rows, 5, 1), 1);
  EXPECT_EQ(AskUP(doc, rows, 3, 1), 3);  // a row that is not an array
  EXPECT_EQ(AskUP(doc, rows, 1, 1), 0);
  // With neither R nor P there is nothing to decide from, so the answer is 3 and not a refusal.
  EXPECT_EQ(AskUP(doc, UPValue(doc, none, none), 1, 1), 3);

  // Its table: the level's refusals are 0, everything else 1.
  ASInt16 table[kPDRightsStateCount];
  const PDPermHandlerRec* up = PDFindPermHandler(A("UP"));
  up->table(table, doc, p2);
  // The table is flat, with 29 operations for each type, so (7, 12) sits at 7 * 29 + 12 = 215.
  EXPECT_EQ(table[7 * 29 + 12], 1);
  EXPECT_EQ(table[6 * 29 + 2], 0);
  EXPECT_EQ(table[1 * 29 + 3], 1);
  up->table(table, doc, rows);
  EXPECT_EQ(table[2 * 29 + 1], 0);
  EXPECT_EQ(table[1 * 29 + 1], 1);
  // When asked directly this pair answers 1 because the row is missing. The table keeps only the
  // difference between refused and not refused, so it shows as 1 here too.
  EXPECT_EQ(table[5 * 29 + 1], 1);
}

TEST_F(PermHandlersTest, UPThroughRequests) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  ASSERT_EQ(
      RaisedBy([&] { PDDocAddPermEntry(doc, A("UP"), UPValue(doc, CosNewNull(), Int(doc, 2))); }),
      0u);
  // These are the level 2 answers from UPAnswers, now reached through the document's list. No
  // security handler is set that could change them.
  EXPECT_EQ(PDDocPermRequest(doc, 7, 12, nullptr), 0);
  EXPECT_EQ(PDDocPermRequest(doc, 6, 2, nullptr), -1);
}

int gSecurityNotices = 0;
void OnSecurityChanged(PDDoc, void*) { ++gSecurityNotices; }

TEST_F(PermHandlersTest, SecurityChangeWhenTheLastEntryIsDone) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  FakePermHandler a, b;
  // The counter is a global that outlives a single test run, so it starts from zero here.
  gSecurityNotices = 0;
  ASSERT_EQ(RaisedBy([&] {
              // The callback is in place before the entries are added, so the zero count further
              // down also shows that adding entries sends no notice.
              Notify_RegisterProc(118, this, NotifyProcOf(OnSecurityChanged), nullptr);
              Register(a, "A");
              Register(b, "B");
              PDDocAddPermEntry(doc, A("A"), Dict(doc));
              PDDocAddPermEntry(doc, A("B"), Dict(doc));
            }),
            0u);
  // Marking an entry as done returns one that is still open, here B. Once none is left it returns
  // null, and only then is the notice sent, a single time.
  PDPermEntryRec* left = PDDocPermEntryDone(doc, A("A"));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->name, A("B"));
  EXPECT_EQ(gSecurityNotices, 0);
  EXPECT_EQ(PDDocPermEntryDone(doc, A("B")), nullptr);
  EXPECT_EQ(gSecurityNotices, 1);
}

TEST_F(PermHandlersTest, RestoringFromACabinet) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  ASCab cab = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              cab = ASCab_New();
              // Colons in a cabinet key open nested cabinets: "Permission Handlers" holds "UP",
              // which holds P. The inner keys become the entry's value dictionary.
              ASCab_PutInt(cab, "Permission Handlers:UP:P", 3);
              // A plain PermCacheReset with 0 would keep (1, 8), so finding it gone after the
              // restore proves that the whole cache was cleared.
              PermCacheSet(doc, 1, 8, 1);
              PDDocRestoreSecurityFromCab(doc, cab);
            }),
            0u);
  ASInt16 cached = 0;
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 8, &cached));
  const CosObj value = PDDocGetPermEntryValue(doc, A("UP"));
  EXPECT_TRUE(CosObjIsIndirect(value));
  EXPECT_EQ(CosIntegerValue(CosDictGet(value, A("P"))), 3);
  // Level 3 grants this pair and level 2 would refuse it, so the restored number really reaches
  // the handler.
  EXPECT_EQ(PDDocPermRequest(doc, 6, 2, nullptr), 0);
  // A document with entries, or with a security handler, is refused.
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(doc, cab); }), kASErrBadParm);
  PDDoc secured = NewDoc();
  ASSERT_TRUE(secured);
  FakeSecurity fake;
  Secure(secured, &fake);
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(secured, cab); }), kASErrBadParm);
  // Layout errors and unknown handlers.
  PDDoc plain = NewDoc();
  ASSERT_TRUE(plain);
  ASSERT_EQ(RaisedBy([&] {
              // The old cabinet is destroyed before cab is pointed at a new one, so there is one
              // live cabinet at a time and the call at the end of the test frees the last.
              ASCab_Destroy(cab);
              cab = ASCab_New();
              ASCab_PutInt(cab, "Permission Handlers:Nobody:P", 1);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(plain, cab); }), kASErrBadParm);
  ASSERT_EQ(RaisedBy([&] {
              ASCab_Destroy(cab);
              cab = ASCab_New();
              // An integer stands where a nested cabinet is expected. Further down,
              // OldSecurityHandler is likewise an integer where an atom belongs.
              ASCab_PutInt(cab, "Permission Handlers", 1);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(plain, cab); }), kASErrBadParm);
  ASSERT_EQ(RaisedBy([&] {
              ASCab_Destroy(cab);
              cab = ASCab_New();
              ASCab_PutInt(cab, "Security Handlers:OldSecurityHandler", 1);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(plain, cab); }), kASErrBadParm);
  RaisedBy([&] { ASCab_Destroy(cab); });
}

TEST_F(PermHandlersTest, RestoringSecurityHandlersFromACabinet) {
  // Static storage lets the captureless lambda below use the record, and keeps it alive for as
  // long as the registry may point to it.
  static PDSecurityHandlerRec rec{};
  rec.size = sizeof rec;
  // The handler gets only its own nested data cabinet and turns it into the pointer that the
  // document stores. The default of -1 would show up in the checks if the wrong cabinet were
  // passed.
  rec.securityDataFromCabinet = [](PDDoc, ASCab data) -> void* {
    auto* level = static_cast<ASInt32*>(ASMallocOrRaise(sizeof(ASInt32)));
    *level = ASCab_GetInt(data, "Level", -1);
    return level;
  };
  ASSERT_EQ(RaisedBy([] {
              // The registry has to be set up before a handler can be registered, and this test
              // shuts it down again itself.
              PDSecurityHandlerRegistryInit();
              PDRegisterSecurityHandler(&rec, "Cabbed", "Cabbed");
            }),
            0u);
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  ASCab cab = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              cab = ASCab_New();
              ASCab_PutAtom(cab, "Security Handlers:OldSecurityHandler", A("Cabbed"));
              // Both slots name the same handler, so the different levels, 7 and 9, show that each
              // slot gets its own data and that the two are not swapped.
              ASCab_PutInt(cab, "Security Handlers:OldSecurityHandlerData:Level", 7);
              ASCab_PutAtom(cab, "Security Handlers:NewSecurityHandler", A("Cabbed"));
              ASCab_PutInt(cab, "Security Handlers:NewSecurityHandlerData:Level", 9);
              PDDocRestoreSecurityFromCab(doc, cab);
            }),
            0u);
  EXPECT_EQ(PDDocGetSecurityHandlerName(doc), A("Cabbed"));
  EXPECT_EQ(PDDocGetNewSecurityHandlerName(doc), A("Cabbed"));
  ASSERT_NE(doc->securityData, nullptr);
  ASSERT_NE(doc->newSecurityData, nullptr);
  EXPECT_EQ(*static_cast<ASInt32*>(doc->securityData), 7);
  EXPECT_EQ(*static_cast<ASInt32*>(doc->newSecurityData), 9);
  // A handler that is not registered is refused rather than leaving the document unsecured.
  PDDoc other = NewDoc();
  ASSERT_TRUE(other);
  ASSERT_EQ(RaisedBy([&] {
              ASCab_Destroy(cab);
              cab = ASCab_New();
              ASCab_PutAtom(cab, "Security Handlers:OldSecurityHandler", A("Missing"));
              ASCab_PutInt(cab, "Security Handlers:OldSecurityHandlerData:Level", 1);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDDocRestoreSecurityFromCab(other, cab); }), 0x40030029u);
  EXPECT_EQ(other->securityHandler, nullptr);
  RaisedBy([&] { ASCab_Destroy(cab); });
  // The documents still refer to the registered handler, so they are released before the registry
  // is shut down. Clearing docs_ keeps the released pointers from being used again.
  for (PDDoc d : docs_) RaisedBy([&] { PDDocRelease(d, true); });
  docs_.clear();
  EXPECT_EQ(RaisedBy([] { PDSecurityHandlerRegistryTerm(); }), 0u);
}

}  // namespace
