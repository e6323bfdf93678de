// The document's optional-content record: groups, OC entries and configurations found from their
// dictionaries, intent tables, the configuration accessors, the array helpers, new groups written
// back into the file (checked with qpdf), and the refresh hooks.
#include <cstring>

#include "cos/cos_copy.h"
#include "document/pd_doc_create.h"
#include "optional-content/tests/oc_env.h"

namespace oc_test {
namespace {

// Reads up to the ASAtomNull terminator and gives an empty vector for a null list. The list stays
// the caller's to free, which is why the tests call ASFree after comparing.
std::vector<ASAtom> ListOf(const ASAtom* list) {
  std::vector<ASAtom> out;
  for (ASInt32 i = 0; list && list[i] != ASAtomNull; ++i) out.push_back(list[i]);
  return out;
}

// The trailing ASAtomNull lets data() be passed straight to the setters that read a terminated
// list. Atoms({}) therefore holds one element, the terminator, and stands for an empty list rather
// than a null pointer. The vector has to outlive the call that reads data().
std::vector<ASAtom> Atoms(std::initializer_list<const char*> names) {
  std::vector<ASAtom> out;
  for (const char* n : names) out.push_back(A(n));
  out.push_back(ASAtomNull);
  return out;
}

using OCRecordsTest = OCTest;

TEST_F(OCRecordsTest, ADocumentWithoutOptionalContentHasAnEmptyRecord) {
  ASSERT_NE(OCDoc(""), nullptr);
  OCProperties* props = Props();
  ASSERT_NE(props, nullptr);
  // The accessors run inside RaisedBy so that an error raised by one of them shows up as a nonzero
  // code and fails the assertion.
  ASSERT_EQ(RaisedBy([&] {
              EXPECT_TRUE(CosObjIsNull(props->GetDefaultConfig()->GetDict(0)));
              // Even with no groups the list is a real allocation holding just the null
              // terminator, so callers can walk it without a null check and still have to free it.
              _t_PDOCG** list = props->GetOCGs();
              EXPECT_EQ(list[0], nullptr);
              ASFree(list);
              // Base state 1 is ON, the value read when BaseState is absent; 0 is OFF and 2 is
              // Unchanged, as the write tests further down show.
              EXPECT_EQ(props->GetDefaultConfig()->GetBaseState(), 1);
              EXPECT_FALSE(props->HasOCGs());
              EXPECT_NE(props->GetDocContext(), nullptr);
            }),
            0u);
}

TEST_F(OCRecordsTest, GroupsListedTwiceOrAsNullGiveOneRecordEach) {
  ASSERT_NE(OCDoc("/OCProperties << /OCGs [4 0 R 4 0 R null 5 0 R 6 0 R] /D << >> >>",
                  {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                   "<< /Type /OCG /Name (C) >>"}),
            nullptr);
  EXPECT_EQ(Props()->GetOCGCount(), 3);
  for (int number : {kA, kB, kC}) {
    ASSERT_NE(OCG(number), nullptr) << number;
    // The repeated reference and the null use up no index: array slots 0, 1 and 3, 4 hold objects
    // 4, 4, 5 and 6, yet the groups get 0, 1 and 2.
    EXPECT_EQ(OCG(number)->index, number - kA);
  }
  _t_PDOCG** list = Props()->GetOCGs();
  EXPECT_EQ(OCListCount(list), 3);
  // The list keeps the order of the OCGs array, so C, named last, is the third entry.
  EXPECT_EQ(list[2], OCG(kC));
  ASFree(list);
}

TEST_F(OCRecordsTest, CreatedAndOpenedDocumentsCarryTheirRecordUntilClosed) {
  PDDoc created = nullptr;
  ASSERT_EQ(RaisedBy([&] { created = PDDocCreate(); }), 0u);
  EXPECT_NE(PDDocGetOCProperties(created), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(created); }), 0u);
  ASSERT_NE(ABC(), nullptr);
  EXPECT_NE(Props(), nullptr);
  // The sanitizer build reports any record the close leaves behind.
}

// All, View and Design sit at 0, 1 and 2 whatever a document names itself; the sets test below
// relies on this when its first own name lands on 3. Later names take the next free index, and
// asking for Zed again gives 3 again.
TEST_F(OCRecordsTest, IntentNamesGetIndexesInOrderOfFirstUse) {
  ASSERT_NE(OCDoc(""), nullptr);
  OCProperties* p = Props();
  struct Case {
    const char* name;
    ASUns32 index;
  } const cases[] = {{"All", 0}, {"View", 1}, {"Design", 2}, {"Zed", 3}, {"Yak", 4}, {"Zed", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(p->IntentIndex(A(c.name)), c.index) << c.name;
    EXPECT_EQ(p->IntentAtomAt(c.index), A(c.name));
  }
  // Six lookups of five different names: the second Zed added nothing to the table.
  EXPECT_EQ(p->IntentCount(), 5u);
}

TEST_F(OCRecordsTest, IntentListsReadAndWriteWithAllRefusedForGroups) {
  ASSERT_NE(ABC("/Intent /All", {"<< /Type /OCG /Intent /All >>"}), nullptr);
  _t_PDOCConfig* config = Props()->GetDefaultConfig();
  // Object 7 is not in the OCGs array, so it has no record until it is added. Adding succeeds
  // despite its Intent of All; the refusal comes when the intents are read.
  ASSERT_EQ(RaisedBy([&] { Props()->AddOCG(Obj(7)); }), 0u);
  _t_PDOCG* all = OCG(7);
  ASSERT_NE(all, nullptr);
  // A group may not say All; a configuration may.
  EXPECT_EQ(RaisedBy([&] { ASFree(all->GetIntents()); }), kPDOCErrNotAllowed);
  ASAtom* list = nullptr;
  ASSERT_EQ(RaisedBy([&] { list = config->GetIntents(); }), 0u);
  EXPECT_EQ(ListOf(list), std::vector<ASAtom>{A("All")});
  ASFree(list);
  // (View, All) is refused for both kinds and leaves Intent as it was.
  const std::vector<ASAtom> viewAll = Atoms({"View", "All"});
  _t_PDOCG* a = OCG(kA);
  EXPECT_EQ(RaisedBy([&] { a->SetIntents(viewAll.data()); }), kPDOCErrNotAllowed);
  EXPECT_EQ(RaisedBy([&] { config->SetIntents(viewAll.data()); }), kPDOCErrNotAllowed);
  // The refusal has to come before anything is written: A had no Intent in the file and still has
  // none, while the configuration keeps its single name All.
  EXPECT_FALSE(CosDictKnown(a->obj, A("Intent")));
  EXPECT_EQ(CosNameValue(CosDictGet(config->GetDict(0), A("Intent"))), A("All"));
  // A missing Intent reads View; a list of two is written as an array, an empty one removes it.
  ASSERT_EQ(RaisedBy([&] { list = a->GetIntents(); }), 0u);
  EXPECT_EQ(ListOf(list), std::vector<ASAtom>{A("View")});
  ASFree(list);
  const std::vector<ASAtom> two = Atoms({"View", "Design"});
  ASSERT_EQ(RaisedBy([&] { a->SetIntents(two.data()); }), 0u);
  ASSERT_EQ(RaisedBy([&] { list = a->GetIntents(); }), 0u);
  EXPECT_EQ(ListOf(list), (std::vector<ASAtom>{A("View"), A("Design")}));
  ASFree(list);
  const std::vector<ASAtom> none = Atoms({});
  // An empty list removes the key instead of writing an empty array, so the configuration goes
  // back to the reading for a missing Intent.
  ASSERT_EQ(RaisedBy([&] { config->SetIntents(none.data()); }), 0u);
  EXPECT_FALSE(CosDictKnown(config->GetDict(0), A("Intent")));
}

TEST_F(OCRecordsTest, IntentSetsGrowPastOneWordAndMeetAsAllSays) {
  ASSERT_NE(OCDoc(""), nullptr);
  OCProperties* p = Props();
  std::vector<std::string> names;
  std::vector<ASAtom> many;
  for (int i = 0; i < 30; ++i) names.push_back("I" + std::to_string(i));
  for (const std::string& n : names) many.push_back(A(n.c_str()));
  many.push_back(ASAtomNull);
  CachedIntent wide;
  // Thirty new names follow the three fixed ones, so the last gets index 3 + 29 = 32. With 32 bits
  // to a word that is the first bit of the second word.
  wide.SetFromAtomList(many.data(), p);  // indexes 3..32: the 33rd name takes a second word
  EXPECT_EQ(wide.WordCount(), 2u);
  EXPECT_TRUE(wide.Has(32));
  CachedIntent design;
  const std::vector<ASAtom> designList = Atoms({"Design"});
  design.SetFromAtomList(designList.data(), p);
  EXPECT_EQ(design.WordCount(), 1u);
  // An index beyond the words a set holds has to answer false without reading past them; 40 would
  // lie in a second word that this set lacks.
  EXPECT_FALSE(design.Has(40));
  // A default-constructed set already holds All, and All meets any set that is not empty,
  // whichever side it stands on.
  CachedIntent all;  // {All}
  EXPECT_TRUE(all.Intersects(design));
  EXPECT_TRUE(design.Intersects(all));
  CachedIntent empty;
  const std::vector<ASAtom> none = Atoms({});
  empty.SetFromAtomList(none.data(), p);
  EXPECT_TRUE(empty.IsEmpty());
  // Emptiness wins over All: a set with no intents meets nothing, in either direction.
  EXPECT_FALSE(empty.Intersects(all));
  EXPECT_FALSE(all.Intersects(empty));
  EXPECT_FALSE(empty.Has(0));
  // Copies keep every word.
  CachedIntent copy(wide);
  EXPECT_TRUE(copy.Has(32));
  // Assigning a one-word set over a two-word one must drop the old second word, otherwise index 32
  // would still be reported.
  copy = design;
  EXPECT_FALSE(copy.Has(32));
  EXPECT_TRUE(copy.Has(2));
}

TEST_F(OCRecordsTest, MembershipFromGroupsReusesTheGroupOrWritesADictionary) {
  ASSERT_NE(ABC(), nullptr);
  _t_PDOCG* a = OCG(kA);
  _t_PDOCG* b = OCG(kB);
  _t_PDOCG* one[] = {a, nullptr};
  _t_PDOCG* two[] = {a, b, nullptr};
  // With a single group, policies 1 (AnyOn) and 0 (AllOn) mean the same as the group itself, so
  // its dictionary serves as the entry. Policy 3 (AllOff) inverts the answer and needs a
  // dictionary of its own. Policy 1 is the default, so P is left out for it.
  struct Case {
    _t_PDOCG** list;
    ASInt32 policy;
    bool ownDict;   // the group's own dictionary is the entry
    const char* p;  // P written, or null
  } const cases[] = {
      {one, 1, true, nullptr},  {one, 0, true, nullptr},  {one, 3, false, "AllOff"},
      {two, 1, false, nullptr}, {two, 0, false, "AllOn"},
  };
  for (const Case& c : cases) {
    _t_PDOCMD* ocmd = nullptr;
    ASSERT_EQ(RaisedBy([&] { ocmd = OCMDMakeFromOCGs(c.list, c.policy, CosNewNull(), doc_, 0); }),
              0u);
    ASSERT_NE(ocmd, nullptr);
    EXPECT_EQ(CosObjEqual(ocmd->obj, a->obj), c.ownDict) << c.policy;
    if (c.ownDict) continue;
    EXPECT_EQ(CosNameValue(CosDictGet(ocmd->obj, A("Type"))), A("OCMD"));
    const CosObj ocgs = CosDictGet(ocmd->obj, A("OCGs"));
    // A lone group is stored as OCGs directly, not as an array of one.
    if (c.list == one)
      EXPECT_TRUE(CosObjEqual(ocgs, a->obj));
    else
      EXPECT_EQ(CosArrayLength(ocgs), 2);
    if (c.p)
      EXPECT_EQ(CosNameValue(CosDictGet(ocmd->obj, A("P"))), A(c.p));
    else
      EXPECT_FALSE(CosDictKnown(ocmd->obj, A("P")));
  }
  // Asking twice for the group's own dictionary makes a second record; the first stays valid in
  // the record's set until the document closes.
  const auto before = Props()->OCMDs().size();
  _t_PDOCMD* again = nullptr;
  ASSERT_EQ(RaisedBy([&] { again = OCMDMakeFromOCGs(one, 1, CosNewNull(), doc_, 0); }), 0u);
  EXPECT_EQ(Props()->OCMDs().size(), before + 1);
  // With several records for one dictionary, the lookup by object gives the newest.
  EXPECT_EQ(Props()->FindOCMD(a->obj), again);
}

TEST_F(OCRecordsTest, AnUnlistedGroupIsAddedToTheFileWithOrderArrays) {
  ASSERT_NE(OCDoc("", {"<< /Type /OCG /Name (New) >>"}), nullptr);
  const CosObj group = Obj(4);
  _t_PDOCG* ocg = nullptr;
  // With 0 as second argument the call just looks up: an unlisted group gives null and no error.
  // With 1 it adds the group and makes the record.
  ASSERT_EQ(RaisedBy([&] { ocg = OCGRecordFromCosObj(group, 0); }), 0u);
  EXPECT_EQ(ocg, nullptr);
  const ASUns32 serial = Props()->GetOCGSerial();
  ASSERT_EQ(RaisedBy([&] { ocg = OCGRecordFromCosObj(group, 1); }), 0u);
  ASSERT_NE(ocg, nullptr);
  // The serial moves by one for the added group, so a holder of an older value can tell that the
  // set of groups has changed.
  EXPECT_EQ(Props()->GetOCGSerial(), serial + 1);
  EXPECT_EQ(OCGRecordFromCosObj(group, 1), ocg);
  ASSERT_EQ(
      RaisedBy([&] { PDDocSave(doc_, kPDSaveFull, Path("added.pdf"), nullptr, nullptr, nullptr); }),
      0u);
  std::string check;
  EXPECT_TRUE(QpdfCheck(File("added.pdf"), &check)) << check;
  std::string trailer;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=trailer", File("added.pdf").string()},
                                     "", &trailer),
            0);
  const size_t root = trailer.find("/Root ");
  ASSERT_NE(root, std::string::npos) << trailer;
  // Takes the object number out of the Root reference: "/Root " is six characters, so for "/Root 1
  // 0 R" the text from there to the next space is "1".
  const std::string number = trailer.substr(root + 6, trailer.find(' ', root + 6) - root - 6);
  std::string catalog;
  ASSERT_EQ(lark_testing::RunProcess(
                {"qpdf", "--show-object=" + number, File("added.pdf").string()}, "", &catalog),
            0);
  // qpdf prints just the one object asked for, with indirect values shown as references, so these
  // matches also show that the new arrays are written directly inside the catalog.
  EXPECT_NE(catalog.find("/OCGs [ "), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("/Order [ ]"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("/RBGroups [ ]"), std::string::npos) << catalog;
}

TEST_F(OCRecordsTest, EveryConfigurationGetsOrderArraysWhenAGroupIsAdded) {
  ASSERT_NE(ABC("/Order [4 0 R]", {"<< /Name (Other) >>", "<< /Type /OCG >>"}, "/Configs [7 0 R]"),
            nullptr);
  ASSERT_EQ(Props()->Configs().size(), 1u);
  // Configs() holds the alternate configurations and leaves out the default one, so the first
  // element here is object 7.
  _t_PDOCConfig* other = *Props()->Configs().begin();
  ASSERT_EQ(RaisedBy([&] { OCGRecordFromCosObj(Obj(8), 1); }), 0u);
  // Order arrays that exist are left alone: the new group is not appended, so the length stays 1.
  // Missing Order and RBGroups arrays are created empty.
  EXPECT_EQ(CosArrayLength(Props()->GetDefaultConfig()->GetOrder(0)), 1);  // kept
  EXPECT_TRUE(CosObjIsArray(Props()->GetDefaultConfig()->GetRBGroups(0)));
  EXPECT_EQ(CosArrayLength(other->GetOrder(0)), 0);
  EXPECT_EQ(CosArrayLength(other->GetRBGroups(0)), 0);
  // The new group goes to the end of OCGs, after A, B and C at 0 to 2.
  EXPECT_EQ(OCArrayFind(Obj(8), OCDictGetArray(Props()->GetOCPropertiesDict(0), A("OCGs")), 0), 3);
}

TEST_F(OCRecordsTest, RemovedOptionalContentIsRebuiltByTheNextGroup) {
  ASSERT_NE(ABC("/Name (Old)", {"<< /Type /OCG /Name (New) >>"}), nullptr);
  OCProperties* p = Props();
  // This pointer is used across the removal: the default configuration's record survives, reads a
  // null dictionary meanwhile, and finds the new D once a group is added.
  _t_PDOCConfig* config = p->GetDefaultConfig();
  ASSERT_EQ(RaisedBy([&] { p->RemoveFromDocument(); }), 0u);
  EXPECT_FALSE(CosDictKnown(CosDocGetRoot(Cos()), A("OCProperties")));
  EXPECT_EQ(p->GetOCGCount(), 0);
  EXPECT_TRUE(CosObjIsNull(config->GetDict(0)));
  _t_PDOCG* made = nullptr;
  ASSERT_EQ(RaisedBy([&] { made = p->AddOCG(Obj(7)); }), 0u);
  // A, B and C had 0 to 2, and removing them does not free those numbers.
  EXPECT_EQ(made->index, 3);  // indexes are never given twice
  const CosObj ocgs = OCDictGetArray(p->GetOCPropertiesDict(0), A("OCGs"));
  ASSERT_EQ(CosArrayLength(ocgs), 1);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(ocgs, 0), Obj(7)));
  const CosObj d = CosDictGet(p->GetOCPropertiesDict(0), A("D"));
  EXPECT_TRUE(CosObjEqual(config->GetDict(0), d));
  EXPECT_TRUE(CosDictKnown(d, A("Order")));
  // The default configuration is D as it stands, also after D is replaced.
  CosDictPut(p->GetOCPropertiesDict(0), A("D"), Dict("<< /BaseState /OFF >>"));
  // The base state comes from the D that is in the file at the time of the call, so a value cached
  // from the earlier D would fail here.
  EXPECT_EQ(config->GetBaseState(), 0);
}

TEST_F(OCRecordsTest, ContextSerialsSkipZero) {
  ASSERT_NE(OCDoc(""), nullptr);
  // Sets the last number handed out. The next is 0xFFFFFFFF; one more would wrap to 0, which is
  // skipped in favour of 1.
  Props()->SetContextSerialForTest(0xFFFFFFFEu);
  EXPECT_EQ(Props()->NextContextSerial(), 0xFFFFFFFFu);
  EXPECT_EQ(Props()->NextContextSerial(), 1u);
}

TEST_F(OCRecordsTest, InitialStatesOfAGroupComeFromTheArraysThenTheBaseState) {
  // OFF beats ON when a group is in both, and either array beats BaseState. Unchanged decides
  // nothing: the call returns false but still fills in the state, taken from the document's own
  // context.
  struct Case {
    const char* entries;
    ASUns16 state;
    bool decided;
  } const cases[] = {
      {"/OFF [4 0 R] /ON [4 0 R]", 0, true}, {"/ON [4 0 R]", 1, true},
      {"/BaseState /OFF", 0, true},          {"/BaseState /ON /OFF [5 0 R]", 1, true},
      {"/BaseState /Unchanged", 0, false},  // the document context has A off
  };
  ASSERT_NE(ABC("/OFF [4 0 R]"), nullptr);
  for (const Case& c : cases) {
    _t_PDOCConfig* config = nullptr;
    ASSERT_EQ(RaisedBy([&] {
                // A new configuration for each case keeps entries of one case from leaking into
                // the next. The values are copied into the document first, as they were parsed
                // apart from the configuration.
                config = Props()->NewConfig();
                const CosObj entries = Dict(std::string("<< ") + c.entries + " >>");
                for (const char* key : {"ON", "OFF", "BaseState"})
                  if (CosDictKnown(entries, A(key)))
                    config->PutEntry(A(key), CosObjCopy(CosDictGet(entries, A(key)), Cos(), 0));
              }),
              0u);
    // 9 is no valid state, so the comparison also catches a call that leaves the output unwritten,
    // even in the undecided case.
    ASUns16 state = 9;
    ASBool decided = 0;
    ASSERT_EQ(RaisedBy([&] { decided = config->GetInitState(OCG(kA), &state); }), 0u);
    EXPECT_EQ(state, c.state) << c.entries;
    EXPECT_EQ(decided != 0, c.decided) << c.entries;
  }
}

TEST_F(OCRecordsTest, InitialStatesAndLocksAreWrittenAndReadBack) {
  ASSERT_NE(ABC(), nullptr);
  _t_PDOCConfig* config = Props()->GetDefaultConfig();
  _t_PDOCG* on[] = {OCG(kA), nullptr};
  _t_PDOCG* off[] = {OCG(kB), OCG(kC), nullptr};
  // Base 1 is the default and is written by removing the key, which matters here because the case
  // before left Unchanged behind. The out-of-range 7 is treated the same way and reads back as 1.
  struct Case {
    ASInt32 base;
    const char* written;  // BaseState, or null when removed
    ASInt32 readBack;
  } const cases[] = {{0, "OFF", 0}, {2, "Unchanged", 2}, {1, nullptr, 1}, {7, nullptr, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(RaisedBy([&] { config->SetInitStates(c.base, on, 1, off, 2); }), 0u);
    const CosObj base = config->GetEntry(A("BaseState"));
    if (c.written)
      EXPECT_EQ(CosNameValue(base), A(c.written));
    else
      EXPECT_TRUE(CosObjIsNull(base));
    ASInt32 read = -1;
    _t_PDOCG** onOut = nullptr;
    _t_PDOCG** offOut = nullptr;
    ASSERT_EQ(RaisedBy([&] { config->GetInitStates(&read, &onOut, &offOut); }), 0u);
    EXPECT_EQ(read, c.readBack);
    EXPECT_EQ(OCListCount(onOut), 1);
    EXPECT_EQ(OCListCount(offOut), 2);
    ASFree(onOut);
    ASFree(offOut);
  }
  // Null lists with zero counts clear the states, and the ON key goes away with its last group.
  ASSERT_EQ(RaisedBy([&] { config->SetInitStates(1, nullptr, 0, nullptr, 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(config->GetDict(0), A("ON")));
  // One group moves between ON and OFF and is never in both.
  ASSERT_EQ(RaisedBy([&] {
              config->SetInitState(OCG(kA), 1);
              config->SetInitState(OCG(kA), 0);
              // Locking the same group twice must leave one entry in Locked, otherwise a single
              // unlock could leave it locked.
              config->SetLocked(OCG(kB), 1);
              config->SetLocked(OCG(kB), 1);
            }),
            0u);
  EXPECT_EQ(CosArrayLength(config->GetEntry(A("ON"))), 0);
  EXPECT_EQ(CosArrayLength(config->GetEntry(A("OFF"))), 1);
  EXPECT_TRUE(config->IsLocked(OCG(kB)));
  EXPECT_EQ(CosArrayLength(config->GetEntry(A("Locked"))), 1);
  _t_PDOCG** locked = config->GetLockedOCGs();
  EXPECT_EQ(OCListCount(locked), 1);
  ASFree(locked);
}

TEST_F(OCRecordsTest, OrderHasUnlockedWalksNestedOrderAgainstLocked) {
  // The answer needs more than an unlocked item in Order. A BaseState of OFF or a non-empty OFF
  // array makes it false, even when OFF names a group that Order lacks, as object 6 in the third
  // case; an empty OFF array does not. An Order that is no array also gives false.
  struct Case {
    const char* d;
    bool expected;
  } const cases[] = {
      {"/Order [4 0 R [(L) 5 0 R]]", true},
      {"/BaseState /OFF /Order [4 0 R]", false},
      {"/OFF [6 0 R] /Order [4 0 R]", false},
      {"/OFF [] /Order [4 0 R]", true},
      {"/Order [4 0 R] /Locked [4 0 R]", false},
      {"/Order [4 0 R [5 0 R]] /Locked [4 0 R 5 0 R]", true},  // the nested array is unlocked
      {"/Order 4 0 R", false},
  };
  // Gives each case its own file, order0.pdf to order6.pdf.
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_NE(
        OCDoc(std::string("/OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D << ") + c.d + " >> >>",
              {"<< /Type /OCG >>", "<< /Type /OCG >>", "<< /Type /OCG >>"},
              "order" + std::to_string(n++) + ".pdf"),
        nullptr);
    EXPECT_EQ(Props()->GetDefaultConfig()->OrderHasUnlocked() != 0, c.expected) << c.d;
  }
}

TEST_F(OCRecordsTest, DeepRemovalEndsOnAnOrderThatHoldsItself) {
  // Object 7 is an Order array that holds itself and a nested array.
  ASSERT_NE(ABC("/Order 7 0 R /RBGroups [[4 0 R 5 0 R]]", {"[4 0 R 7 0 R [5 0 R 4 0 R] 4 0 R]"}),
            nullptr);
  const CosObj order = Obj(7);
  // From [4 7 [5 4] 4] this leaves [7 [5]]: both copies of A at the top and the nested one go. The
  // walk must notice arrays it has already entered, since following the reference to 7 would never
  // end.
  ASSERT_EQ(RaisedBy([&] { OCArrayRemoveDeep(Obj(kA), order); }), 0u);
  ASSERT_EQ(CosArrayLength(order), 2);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(order, 0), order));
  EXPECT_EQ(CosArrayLength(CosArrayGet(order, 1)), 1);
  // Replacing walks the same way and ends too.
  ASSERT_EQ(RaisedBy([&] { OCArrayReplaceDeep(order, Obj(kB), Obj(kC)); }), 0u);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosArrayGet(order, 1), 0), Obj(kC)));
  // Forgetting a group takes it out of every array of the configuration.
  ASSERT_EQ(RaisedBy([&] { Props()->GetDefaultConfig()->ForgetOCG(OCG(kC)); }), 0u);
  EXPECT_EQ(CosArrayLength(CosArrayGet(order, 1)), 0);
  // C was never in RBGroups, so its pair is intact. A is still there too, because the earlier deep
  // removal changed just the Order array it was given.
  EXPECT_EQ(CosArrayLength(CosArrayGet(Props()->GetDefaultConfig()->GetRBGroups(0), 0)), 2);
}

TEST_F(OCRecordsTest, DestroyingAConfigurationLeavesItsContextsWithoutOne) {
  ASSERT_NE(ABC("", {"<< /Name (Other) /BaseState /OFF >>"}, "/Configs [7 0 R]"), nullptr);
  _t_PDOCConfig* other = *Props()->Configs().begin();
  _t_PDOCContext* context = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // A context is made in two steps; Init is what ties it to a configuration and takes
              // the states from it, here all off through BaseState.
              context = Props()->NewContext();
              context->Init(3, nullptr, other);
            }),
            0u);
  EXPECT_EQ(context->initConfig, other);
  EXPECT_EQ(context->GetOCGState(OCG(kA)), 0);
  ASSERT_EQ(RaisedBy([&] { Props()->DestroyConfig(other); }), 0u);
  // The context outlives the configuration, so its pointer has to be cleared or it would refer to
  // a destroyed record. The Configs array in the file loses the entry as well.
  EXPECT_EQ(context->initConfig, nullptr);
  EXPECT_TRUE(Props()->Configs().empty());
  EXPECT_EQ(CosArrayLength(CosDictGet(Props()->GetOCPropertiesDict(0), A("Configs"))), 0);
  // A configuration made later is listed again.
  _t_PDOCConfig* made = nullptr;
  ASSERT_EQ(RaisedBy([&] { made = Props()->NewConfig(); }), 0u);
  EXPECT_TRUE(CosObjIsIndirect(made->obj));
  EXPECT_EQ(Props()->FindConfig(made->obj), made);
  // PrepareRefresh tells whether a record has to be found again by path. The new configuration is
  // an indirect object and needs no path; the default one reports that it does.
  EXPECT_FALSE(made->PrepareRefresh());
  EXPECT_TRUE(Props()->GetDefaultConfig()->PrepareRefresh());
}

TEST_F(OCRecordsTest, ADirectEntryIsFoundAgainAfterItsDictionaryIsRebuilt) {
  ASSERT_NE(ABC("", {"<< /Properties << /mc0 << /Type /OCMD /OCGs 4 0 R /P /AllOff >> >> >>"}),
            nullptr);
  const CosObj properties = CosDictGet(Obj(7), A("Properties"));
  const CosObj direct = CosDictGet(properties, A("mc0"));
  // A direct dictionary has no object number of its own, so once it is replaced the record can
  // reach the new one just by walking down from an indirect object.
  ASSERT_FALSE(CosObjIsIndirect(direct));
  _t_PDOCMD* ocmd = nullptr;
  ASSERT_EQ(RaisedBy([&] { ocmd = OCMDRecordFromCosObj(direct, 1); }), 0u);
  ASSERT_NE(ocmd, nullptr);
  EXPECT_EQ(ocmd->GetPolicy(), 3);
  // The path is recorded while the dictionary is still in place; Refresh later follows it, so the
  // two calls must enclose the change.
  ASSERT_EQ(RaisedBy([&] { EXPECT_TRUE(ocmd->PrepareRefresh()); }), 0u);
  CosObj copy = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              copy = CosObjCopy(direct, Cos(), 0);
              CosDictPut(properties, A("mc0"), copy);
            }),
            0u);
  const CosObj stored = CosDictGet(properties, A("mc0"));
  // Makes sure the copy is a different object, since otherwise the check after Refresh would pass
  // without any lookup.
  ASSERT_FALSE(CosObjEqual(stored, direct));
  ASSERT_EQ(RaisedBy([&] { ocmd->Refresh(); }), 0u);
  EXPECT_TRUE(CosObjEqual(ocmd->obj, stored));
  // Refresh uses up the stored path, so another change needs another PrepareRefresh.
  EXPECT_EQ(ocmd->refreshPath, nullptr);
  // A path that no longer leads anywhere gives the null object.
  ObjRefreshPath path;
  ASSERT_EQ(RaisedBy([&] { ObjRefreshPathMake(stored, &path); }), 0u);
  EXPECT_TRUE(CosObjEqual(path.root, Obj(7)));
  // The path starts at the nearest indirect object, 7, and takes two steps: Properties, then mc0.
  EXPECT_EQ(path.steps.size(), 2u);
  CosDictRemove(properties, A("mc0"));
  EXPECT_TRUE(CosObjIsNull(ObjRefreshPathResolve(path)));
}

TEST_F(OCRecordsTest, EntryAccessorsReadPolicyVEAndGroups) {
  ASSERT_NE(
      ABC("",
          {"<< /Type /OCMD /OCGs [4 0 R 9 0 R 5 0 R] /P /AnyOff /VE [/Or 6 0 R [/Not 4 0 R]] >>",
           "<< /Type /OCMD /P /Bogus >>"}),
      nullptr);
  _t_PDOCMD* m = nullptr;
  _t_PDOCMD* bogus = nullptr;
  _t_PDOCMD* group = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              m = OCMDRecordFromCosObj(Obj(7), 1);
              bogus = OCMDRecordFromCosObj(Obj(8), 1);
              group = OCMDRecordFromCosObj(Obj(kA), 1);
            }),
            0u);
  EXPECT_EQ(OCMDRecordFromCosObj(Obj(7), 1), m);
  EXPECT_EQ(m->GetPolicy(), 2);
  // An unknown P name falls back to policy 1, AnyOn, instead of raising an error.
  EXPECT_EQ(bogus->GetPolicy(), 1);
  // An entry may be a group's own dictionary; it then stands for its own single group.
  EXPECT_TRUE(CosObjEqual(group->GetOCGsObj(), Obj(kA)));
  EXPECT_TRUE(OCRecordIsOCGDict(group));
  ASInt32 count = 0;
  _t_PDOCG** taken = m->TakeOCGs(&count);
  EXPECT_EQ(count, 2);  // object 9 is no group
  ASFree(taken);
  _t_PDOCG** all = m->GetAllOCGs();
  // The groups of OCGs and VE together: A and B from the first, C and A again from the second,
  // with A counted once.
  EXPECT_EQ(OCListCount(all), 3);
  // The list is ordered by record address, highest first, not by document order. The strict
  // comparison also shows that no group appears twice.
  for (ASInt32 i = 1; i < OCListCount(all); ++i) EXPECT_GT(all[i - 1], all[i]);
  ASFree(all);
  ASSERT_EQ(RaisedBy([&] { m->ReplaceOCG(Obj(kA), Obj(kC)); }), 0u);
  const CosObj ocgs = CosDictGet(m->obj, A("OCGs"));
  EXPECT_TRUE(CosObjEqual(CosArrayGet(ocgs, 0), Obj(kC)));
  CosObj ve;
  ASSERT_TRUE(m->GetVE(&ve));
  // Replacement reaches into VE as well as OCGs. In [/Or 6 [/Not 4]] element 2 is the nested array
  // and element 1 of that is the operand, now C.
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosArrayGet(ve, 2), 1), Obj(kC)));
  // P is a name, not a dictionary, so no record is made even though the second argument asks for
  // one.
  EXPECT_EQ(OCMDRecordFromCosObj(CosDictGet(m->obj, A("P")), 1), nullptr);
  // A group name must be a string.
  EXPECT_EQ(RaisedBy([&] { OCG(kA)->SetNameObj(CosNewInteger(Cos(), 0, 3)); }), kPDOCErrNotAllowed);
  ASInt32 length = 0;
  // The refused integer left the old name in place.
  EXPECT_EQ(CosStringValue(OCG(kA)->GetNameObj(), &length)[0], 'A');
}

}  // namespace
}  // namespace oc_test
