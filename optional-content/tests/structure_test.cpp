// The logical structure layer: elements' own entries, role and class maps, kids with their
// reverse links, the page fix-ups, user properties, and a tagged document written end to end and
// checked by qpdf and pdfinfo. Marked-content containers are stand-ins behind the editing
// layer's table: the content reader that makes real ones from page content comes later.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_filespec.h"
#include "document/pd_page.h"
#include "frame/tables/frame_tables.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_mc_ref.h"
#include "optional-content/structure/pds_points.h"
#include "optional-content/structure/pds_structure.h"
#include "optional-content/tests/oc_env.h"

namespace {

using oc_test::A;

// A marked-content container: its property dictionary, or null.
struct FakeContainer {
  // Null stands for a container without a property list; the layer puts a dictionary here when it
  // gives the container an MCID.
  CosObj dict = CosNewNull();
};
_t_PDEObject* AsObject(FakeContainer* c) { return reinterpret_cast<_t_PDEObject*>(c); }
FakeContainer* AsFake(_t_PDEObject* o) { return reinterpret_cast<FakeContainer*>(o); }

// Just the type and the dictionary callbacks are filled in. The page-content slots are null, so a
// test that has to find containers in page content installs kFakeContent instead.
const PDSEditingProcs kFakeEditing = {
    [](_t_PDEObject*) -> ASInt16 { return kPDSEditContainer; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      *dict = AsFake(o)->dict;
      return CosObjGetType(*dict) == CosDict;
    },
    [](_t_PDEObject* o, CosDoc, CosObj dict, ASBool) { AsFake(o)->dict = dict; },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

// The fixture puts the editing table in place around each test and fixes the object numbers the
// tests rely on: 3 is the page, 4 the tree root, and a test's own objects start at 5.
class StructureTest : public oc_test::OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    PDSSetEditingProcs(&kFakeEditing);
  }
  void TearDown() override {
    PDSSetEditingProcs(nullptr);
    OCTest::TearDown();
  }
  // A document with a StructTreeRoot and `more` objects from 4 on.
  PDDoc Tagged(std::vector<std::string> more = {}) {
    // The root goes in front of the caller's objects, so it becomes object 4, which the catalog
    // names, and more[0] becomes object 5.
    return OCDoc("/StructTreeRoot 4 0 R", [&] {
      std::vector<std::string> all = {"<< /Type /StructTreeRoot >>"};
      all.insert(all.end(), more.begin(), more.end());
      return all;
    }());
  }
  CosObj Root() const { return Obj(4); }
  CosObj Page() const { return Obj(3); }
  CosObj NewElement(const char* type) {
    CosObj element = CosNewNull();
    PDSElementCreate(doc_, &element);
    PDSElementSetType(element, A(type));
    return element;
  }
  // Returns 0 when the body ends normally, otherwise the code that was raised, so a test can
  // compare both outcomes in one expectation.
  static ASErrorCode Raised(const std::function<void()>& body) {
    return ASCatchToCode([&] { body(); });
  }
  std::string Text(CosObj obj) {
    std::string out;
    ASCatchToCode([&] {
      ASText text = ASTextNew();
      CosObjToDisplayText(text, obj);
      // The characters are copied into the string before the text object that owns them is
      // destroyed.
      out = ASTextGetEncoded(text, 0);
      ASTextDestroy(text);
    });
    return out;
  }
};

TEST_F(StructureTest, ElementEntriesAttributeObjectsClassesAndIDs) {
  ASSERT_TRUE(Tagged({"<< /O /Layout >>", "<< /O /List >>", "<< /O /Table >>"}));
  const CosObj attr1 = Obj(5), attr2 = Obj(6), attr3 = Obj(7);
  CosObj fresh = CosNewNull();
  PDSElementCreate(doc_, &fresh);
  // A new element has no type, and asking for it raises instead of returning a null atom.
  EXPECT_EQ(Raised([&] { PDSElementGetType(fresh); }), 0x20010012u);

  const CosObj e = NewElement("P");
  // A becomes [attr1 3 attr2]. An integer after an attribute object is its revision, not another
  // attribute.
  const CosObj a = CosNewArray(Cos(), 0, 3);
  CosArrayInsert(a, 0, attr1);
  CosArrayInsert(a, 1, CosNewInteger(Cos(), 0, 3));
  CosArrayInsert(a, 2, attr2);
  CosDictPut(e, A("A"), a);
  CosObj got = CosNewNull();
  // The index counts attribute objects, not array slots, and the return value is the revision.
  // Index 0 gives attr1 with 3; index 1 skips the integer and gives attr2, which has none and so
  // reports 0.
  EXPECT_EQ(PDSElementGetAttrObj(e, 0, &got), 3);
  EXPECT_TRUE(CosObjEqual(got, attr1));
  EXPECT_EQ(PDSElementGetAttrObj(e, 1, &got), 0);
  EXPECT_TRUE(CosObjEqual(got, attr2));
  EXPECT_EQ(PDSElementGetNumAttrObjs(e), 2);
  // The revision 3 goes together with attr1. Left behind, it would stand in the array with no
  // object before it.
  PDSElementRemoveAttrObj(e, attr1);
  ASSERT_EQ(CosArrayLength(CosDictGet(e, A("A"))), 1);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosDictGet(e, A("A")), 0), attr2));

  const CosObj r2 = NewElement("Sect");
  CosDictPut(r2, A("R"), CosNewInteger(Cos(), 0, 2));
  // A starts as a single object rather than an array, so adding a second one has to turn it into
  // an array first.
  CosDictPut(r2, A("A"), attr1);
  PDSElementAddAttrObj(r2, attr3);
  const CosObj after = CosDictGet(r2, A("A"));
  ASSERT_EQ(CosArrayLength(after), 3);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(after, 0), attr1));
  EXPECT_TRUE(CosObjEqual(CosArrayGet(after, 1), attr3));
  // The added object is followed by the element's current revision, giving [attr1 attr3 2]. The
  // object that was already there gets no number.
  EXPECT_EQ(CosIntegerValue(CosArrayGet(after, 2)), 2);

  const CosObj bare = NewElement("Span");
  ASAtom cls = ASAtomNull;
  // The two getters report absence differently: the class getter raises, while the attribute
  // getter returns -1, which can't be taken for a revision.
  EXPECT_EQ(Raised([&] { PDSElementGetClass(bare, 0, &cls); }), kPDSErrNotPresent);
  EXPECT_EQ(PDSElementGetAttrObj(bare, 0, &got), -1);

  // Strings are raw bytes, NUL included.
  const ASUns8 title[] = {'a', 0, 'b'};
  PDSElementSetTitle(bare, title, 3);
  ASUns8 buffer[8] = {};
  // The length comes back as the return value, so callers mustn't look for a terminator: the title
  // 'a', 0, 'b' has length 3.
  EXPECT_EQ(PDSElementGetTitle(bare, buffer), 3);
  EXPECT_EQ(buffer[2], 'b');

  const auto id = [](const char* s) { return reinterpret_cast<const ASUns8*>(s); };
  PDSElementSetID(e, id("one"), 3);
  // IDs are unique within the tree. The clash is found before the element is changed, so r2 is
  // left without an ID entry.
  EXPECT_EQ(Raised([&] { PDSElementSetID(r2, id("one"), 3); }), kPDSErrConflict);
  EXPECT_FALSE(CosDictKnown(r2, A("ID")));
  EXPECT_EQ(PDSElementGetID(e, buffer), 3);
  PDSElementSetID(e, id("two"), 3);
  CosObj found = CosNewNull();
  // Giving e a new ID adds "two" to the tree's index but leaves "one" there, so both names lead to
  // e.
  EXPECT_TRUE(PDSTreeRootGetElementFromID(Root(), "one", 3, &found));
  EXPECT_TRUE(CosObjEqual(found, e));
  EXPECT_TRUE(PDSTreeRootGetElementFromID(Root(), "two", 3, &found));
  // A zero-length ID is treated as an error and not as an ID that isn't found.
  EXPECT_EQ(Raised([&] { PDSTreeRootGetElementFromID(Root(), "one", 0, &found); }),
            kPDSErrWrongType);
  // Removal takes the element's current ID, "two", out of the index as well.
  PDSElementRemoveID(e);
  EXPECT_FALSE(PDSTreeRootGetElementFromID(Root(), "two", 3, &found));
}

TEST_F(StructureTest, RoleAndClassMaps) {
  ASSERT_TRUE(Tagged({"<< /O /Layout >>", "<< /O /List >>"}));
  CosObj map = CosNewNull();
  PDSTreeRootCreateRoleMap(Root(), &map);
  PDSRoleMapMap(map, A("Heading"), A("H1"));
  // Repeating the same mapping is accepted; a different target for a mapped type raises and
  // doesn't overwrite it.
  PDSRoleMapMap(map, A("Heading"), A("H1"));
  EXPECT_EQ(PDSRoleMapGetDirectMapping(map, A("Heading")), A("H1"));
  EXPECT_EQ(Raised([&] { PDSRoleMapMap(map, A("Heading"), A("H2")); }), kPDSErrConflict);

  // One question to the role map: whether following the entries from `from` reaches `to`.
  struct Case {
    std::vector<std::pair<const char*, const char*>> entries;
    const char* from;
    const char* to;
    bool maps;
  };
  const Case cases[] = {
      {{{"P", "Q"}, {"Q", "P"}}, "P", "R", false},
      // A loop that does not pass through `from` ends too.
      {{{"P", "Q"}, {"Q", "R"}, {"R", "Q"}}, "P", "S", false},
      {{{"P", "Q"}, {"Q", "R"}, {"R", "Q"}}, "P", "R", true},
      {{{"X", "Y"}}, "Z", "Y", false},
  };
  for (const Case& c : cases) {
    CosObj m = CosNewNull();
    PDSTreeRootCreateRoleMap(Root(), &m);
    // The entries are put in directly, not through PDSRoleMapMap, so that the map can hold loops
    // whatever that call would accept.
    for (const auto& [k, v] : c.entries) CosDictPut(m, A(k), CosNewName(Cos(), 0, A(v)));
    // In the second case the walk goes P, Q, R, Q and never returns to P, so a check against the
    // starting type alone would not end it. In the third, R is reached on the second step, before
    // the loop closes.
    EXPECT_EQ(PDSRoleMapDoesMap(m, A(c.from), A(c.to)), c.maps) << c.from << " to " << c.to;
  }

  CosObj chain = CosNewNull();
  PDSTreeRootCreateRoleMap(Root(), &chain);
  PDSRoleMapMap(chain, A("A"), A("B"));
  PDSRoleMapMap(chain, A("B"), A("C"));
  // Removing B as a source with 1 as the last argument joins its neighbours: A to B to C becomes A
  // to C, so A doesn't lose its meaning.
  PDSRoleMapUnmapSrc(chain, A("B"), 1);
  EXPECT_EQ(PDSRoleMapGetDirectMapping(chain, A("A")), A("C"));
  // No mapping is reported as -1 cast to an atom, which is what callers must compare with.
  EXPECT_EQ(PDSRoleMapGetDirectMapping(chain, A("B")), static_cast<ASAtom>(-1));
  // Removing by target drops the entries that lead to C, here the joined one from A.
  PDSRoleMapUnmapDst(chain, A("C"));
  EXPECT_EQ(PDSRoleMapGetDirectMapping(chain, A("A")), static_cast<ASAtom>(-1));

  CosObj classes = CosNewNull();
  PDSTreeRootCreateClassMap(Root(), &classes);
  PDSClassMapAddAttrObj(classes, A("Box"), Obj(5));
  PDSClassMapAddAttrObj(classes, A("Box"), Obj(6));
  PDSClassMapRemoveAttrObj(classes, A("Box"), Obj(5));
  // With one object left, the class holds that object itself and not an array of one.
  EXPECT_TRUE(CosObjEqual(CosDictGet(classes, A("Box")), Obj(6)));
  // The atom -1 matches whichever class holds the object. Box loses its last object here, so the
  // class's entry goes too.
  PDSClassMapRemoveAttrObj(classes, static_cast<ASAtom>(-1), Obj(6));
  EXPECT_FALSE(CosDictKnown(classes, A("Box")));
}

TEST_F(StructureTest, KidsKeepTheirReverseLinks) {
  ASSERT_TRUE(Tagged({"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>"}));
  const CosObj parent = NewElement("Sect");
  PDSTreeRootInsertKid(Root(), parent, -1);
  EXPECT_TRUE(CosObjEqual(CosDictGet(parent, A("P")), Root()));
  const CosObj first = NewElement("P"), second = NewElement("P"), third = NewElement("P");
  // The index names the kid to insert after, and -1 means the front. The three calls give [first],
  // then [second first], then [second third first].
  PDSElementInsertKid(parent, first, -1);
  PDSElementInsertKid(parent, second, -1);  // before the first
  PDSElementInsertKid(parent, third, 0);    // after the first kid
  CosObj kid = CosNewNull();
  EXPECT_EQ(PDSElementGetKid(parent, 0, &kid, nullptr, nullptr), A("StructElem"));
  EXPECT_TRUE(CosObjEqual(kid, second));
  PDSElementGetKid(parent, 1, &kid, nullptr, nullptr);
  EXPECT_TRUE(CosObjEqual(kid, third));
  // An element that is already a kid can't be inserted again. It has one P entry, so a second
  // place in the tree would have no reverse link.
  EXPECT_EQ(Raised([&] { PDSElementInsertKid(parent, first, 0); }), kPDSErrWrongType);

  // An OBJR whose object has a structure parent is refused before K changes.
  const CosObj link = Obj(5);
  PDSElementInsertOBJRKid(first, Page(), link, -1);
  EXPECT_TRUE(CosDictKnown(link, A("StructParent")));
  CosObj owner = CosNewNull();
  // The owner is found from the object alone: its StructParent key leads to the parent-tree entry,
  // which names the element.
  PDSOBJGetParent(link, &owner);
  EXPECT_TRUE(CosObjEqual(owner, first));
  // The object has one StructParent key and so one owner. The unchanged kid count of second shows
  // that the refusal comes before K is written.
  EXPECT_EQ(Raised([&] { PDSElementInsertOBJRKid(second, Page(), link, -1); }), kPDSErrConflict);
  EXPECT_EQ(PDSElementGetNumKids(second), 0);
  // The return value is the index the kid had. The object's key goes with it, which frees it for
  // another owner.
  EXPECT_EQ(PDSElementRemoveOBJRKid(first, link), 0);
  EXPECT_FALSE(CosDictKnown(link, A("StructParent")));

  // Marked content: the first kid of a page is its MCID 0 with Pg set.
  FakeContainer c0, c1;
  const CosObj mc = NewElement("Span");
  // A single marked-content kid on the element's own page is stored in K as the bare integer,
  // without an array or an MCR.
  PDSElementInsertMCKid(mc, Page(), AsObject(&c0), -1);
  EXPECT_EQ(CosIntegerValue(CosDictGet(mc, A("K"))), 0);
  EXPECT_TRUE(CosObjEqual(CosDictGet(mc, A("Pg")), Page()));
  CosObj element = CosNewNull();
  // The lookup goes from the page's StructParents to its parent-tree array and takes the slot
  // given by the container's MCID.
  PDSMCGetParent(Page(), AsObject(&c0), &element);
  EXPECT_TRUE(CosObjEqual(element, mc));
  // The container already belongs to an element, so it is refused even when that element is the
  // same one.
  EXPECT_EQ(Raised([&] { PDSElementInsertMCKid(mc, Page(), AsObject(&c0), -1); }),
            kPDSErrConflict);
  PDSElementInsertMCKid(mc, Page(), AsObject(&c1), 0);
  EXPECT_EQ(PDSContainerGetMCID(AsObject(&c1)), 1);
  PDSMCInfo info{};
  // The caller sets the size before the call, as the layer can't otherwise tell which layout of
  // the struct it has been given.
  info.size = sizeof info;
  EXPECT_EQ(PDSElementGetKidWithMCInfo(mc, 1, nullptr, &info, nullptr, nullptr), A("MC"));
  EXPECT_EQ(info.mcid, 1);
  EXPECT_EQ(info.directContent, 1);

  // Removing the MC kids: the page array left all null loses StructParents and its tree entry.
  const ASInt32 key = CosIntegerValue(CosDictGet(Page(), A("StructParents")));
  PDSElementRemoveMCKid(mc, Page(), AsObject(&c0));
  // The page's array still has mc in slot 1 after c0 is removed, so the key must stay. Slot 0
  // becomes null and the array doesn't shrink, because c1's MCID is its position there.
  EXPECT_TRUE(CosDictKnown(Page(), A("StructParents")));
  PDSElementRemoveMCKid(mc, Page(), AsObject(&c1));
  EXPECT_FALSE(CosDictKnown(Page(), A("StructParents")));
  EXPECT_TRUE(CosObjIsNull(PDSParentTreeGet(Root(), key)));
  EXPECT_FALSE(CosDictKnown(mc, A("K")));
  EXPECT_FALSE(CosDictKnown(mc, A("Pg")));
  // -1 means that the container has no MCID, so the number was removed from its dictionary too.
  EXPECT_EQ(PDSContainerGetMCID(AsObject(&c0)), -1);
  // Without the page's key there is no way from the container to an element, which raises and
  // doesn't return a null one.
  EXPECT_EQ(Raised([&] { PDSMCGetParent(Page(), AsObject(&c0), &element); }),
            kPDSErrBadStructure);

  // Removing the only kid drops K and Pg.
  const CosObj single = NewElement("Div");
  const CosObj leaf = NewElement("P");
  PDSElementInsertKid(single, leaf, -1);
  // Pg is set by hand, so that the check below shows it going away together with the last kid.
  CosDictPut(single, A("Pg"), Page());
  PDSElementRemoveKid(single, leaf);
  EXPECT_FALSE(CosDictKnown(single, A("K")));
  EXPECT_FALSE(CosDictKnown(single, A("Pg")));
  EXPECT_FALSE(CosDictKnown(leaf, A("P")));

  // A named property list shared by two containers stays as it was: each gets its own MCID.
  FakeContainer named1, named2;
  // Both containers start from one shared dictionary. Writing an MCID into it would give them the
  // same number and change the list for its other users.
  named1.dict = named2.dict = Obj(5);
  const CosObj tagged = NewElement("Figure");
  PDSElementInsertMCKid(tagged, Page(), AsObject(&named1), -1);
  PDSElementInsertMCKid(tagged, Page(), AsObject(&named2), 0);
  EXPECT_FALSE(CosDictKnown(Obj(5), A("MCID")));
  EXPECT_EQ(PDSContainerGetMCID(AsObject(&named1)) + 1, PDSContainerGetMCID(AsObject(&named2)));
  // The containers' own dictionaries keep the shared entries, so only the MCID sets them apart.
  EXPECT_TRUE(CosObjEqual(CosDictGet(named1.dict, A("Subtype")), CosDictGet(Obj(5), A("Subtype"))));

  FakeContainer five;
  five.dict = Dict("<< /MCID 5 >>");
  // The container already carries MCID 5, and a request for 2 is refused, as renumbering would
  // break whatever refers to 5.
  EXPECT_EQ(Raised([&] { PDSMCRefNew(AsObject(&five), 2, Cos()); }), kPDSErrBadStructure);
  FakeContainer fresh;
  EXPECT_EQ(Raised([&] { PDSMCRefNew(AsObject(&fresh), -1, Cos()); }), kASErrBadParm);
  PDSMCRefRec* ref = nullptr;
  ASSERT_EQ(Raised([&] { ref = PDSMCRefNew(AsObject(&fresh), 7, Cos()); }), 0u);
  // A container without a dictionary gets one that holds the requested number.
  EXPECT_EQ(PDSContainerGetMCID(AsObject(&fresh)), 7);
  // The caller owns the reference and has to release it.
  PDSMCRefRelease(ref);
}

TEST_F(StructureTest, LoopsInTheTreeAreEnteredOnce) {
  // Object 5 has 6 as its kid and 6 has 5, so a walk down goes 5, 6, 5. The empty /UserProperties
  // on 5 gives the enumeration below something to report.
  ASSERT_TRUE(Tagged({"<< /S /Div /P 4 0 R /K 6 0 R /A << /O /UserProperties /P [] >> >>",
                      "<< /S /P /P 5 0 R /K 5 0 R >>"}));
  // 5 is its own grandchild; 6's P chain loops through 5.
  const CosObj e5 = Obj(5), e6 = Obj(6);
  CosDictPut(Root(), A("K"), e5);
  CosObj page = CosNewNull();
  EXPECT_EQ(Raised([&] { page = PDSElementGetFirstPage(e5, nullptr, nullptr, nullptr); }), 0u);
  // No element in the loop has a page, so the search must end with null and without an error.
  EXPECT_TRUE(CosObjIsNull(page));
  // This closes the loop upwards too: 6 has parent 5, and 5 now has parent 6, so a search through
  // the P entries never meets the root.
  CosDictPut(e5, A("P"), e6);
  EXPECT_EQ(Raised([&] { PDSElementFindUserPropertiesAncestor(e6); }), 0u);
  int calls = 0;
  // The callback counts the reports; returning 1 asks the enumeration to go on.
  const auto count = [](CosObj, CosObj, void* data) -> ASBool {
    ++*static_cast<int*>(data);
    return 1;
  };
  EXPECT_EQ(Raised([&] { PDSEnumUserPropertiesElements(doc_, count, &calls); }), 0u);
  // Object 5 is reached from the root and again through 6 but reported once, and 6 has no user
  // properties of its own.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Raised([&] { PDSElementEnumUserPropertiesElements(e6, count, &calls); }), 0u);
  // The old and new streams are the same object, so nothing can change and the call just shows
  // that this walk ends as well.
  EXPECT_EQ(Raised([&] { PDSTreeRootReplaceStreamRef(Root(), Obj(3), Obj(3)); }), 0u);
}

TEST_F(StructureTest, UserProperties) {
  // The list holds a plain value, a hidden one, one with display text in F, one whose N is a name
  // and whose V is a dictionary, and the number 7, which is not a property at all. It is used
  // twice: directly in E1, and as object 9 behind the class Cls.
  const std::string props =
      "<< /O /UserProperties /P [ << /N (Width) /V 0.1 >> << /N (Secret) /V 1 /H true >>"
      " << /N (Size) /V 12 /F (12 pt) >> << /N /Shape /V << /A 1 >> >> 7 ] >>";
  ASSERT_TRUE(OCDoc("/StructTreeRoot 4 0 R /MarkInfo << /UserProperties false >>",
                    {"<< /Type /StructTreeRoot /K 5 0 R /ClassMap << /Cls 9 0 R >> >>",
                     "<< /S /Div /P 4 0 R /A " + props + " /K 6 0 R >>",      // E1 (5)
                     "<< /S /Div /P 5 0 R /K 7 0 R >>",                        // E2 (6)
                     "<< /S /P /P 6 0 R /C /Cls >>",                           // E3 (7)
                     "<< /S /P >>",                                            // 8
                     props}));
  // The answer comes from the MarkInfo flag alone. It is false here even though elements in the
  // tree do have user properties.
  EXPECT_FALSE(PDSMarkInfoHasUserProperties(doc_));
  const CosObj e1 = Obj(5), e2 = Obj(6), e3 = Obj(7);
  EXPECT_TRUE(PDSElementHasUserProperties(e1));
  EXPECT_FALSE(PDSElementHasUserProperties(e2));
  EXPECT_TRUE(PDSElementHasUserProperties(e3));  // only through the class map

  std::vector<std::string> listed;
  // Both texts are copied into a string inside the callback, so nothing depends on them after it
  // returns.
  const auto asText = [](ASText name, ASText value, void* data) -> ASBool {
    static_cast<std::vector<std::string>*>(data)->push_back(
        std::string(ASTextGetEncoded(name, 0)) + "=" + ASTextGetEncoded(value, 0));
    return 1;
  };
  // With 0 as the last argument the hidden Secret is left out. Size shows its F text, "12 pt", in
  // place of the value 12, a dictionary value is shortened, and the stray 7 is skipped.
  PDSElementEnumUserPropertiesAsText(e1, asText, &listed, 0);
  EXPECT_EQ(listed, (std::vector<std::string>{"Width=0.1", "Size=12 pt", "Shape=<< ... >>"}));
  listed.clear();
  // With 1, Secret is listed as well, which makes four; the 7 still doesn't count.
  PDSElementEnumUserPropertiesAsText(e1, asText, &listed, 1);
  EXPECT_EQ(listed.size(), 4u);

  std::vector<std::pair<ASUns32, ASUns32>> pairs;
  // Records object numbers, with 0 for a null ancestor, so that the whole walk can be compared at
  // once.
  const auto note = [](CosObj element, CosObj ancestor, void* data) -> ASBool {
    static_cast<std::vector<std::pair<ASUns32, ASUns32>>*>(data)->push_back(
        {CosObjGetID(element), CosObjIsNull(ancestor) ? 0 : CosObjGetID(ancestor)});
    return 1;
  };
  PDSEnumUserPropertiesElements(doc_, note, &pairs);
  // E2 has no user properties, so it is not reported, and E3's ancestor is not its parent E2 but
  // E1, the nearest element that has some.
  EXPECT_EQ(pairs, (std::vector<std::pair<ASUns32, ASUns32>>{{5, 0}, {7, 5}}));
  pairs.clear();
  PDSElementEnumUserPropertiesElements(e1, note, &pairs);
  // A walk that starts from an element reports what lies below it, not the element itself.
  EXPECT_EQ(pairs, (std::vector<std::pair<ASUns32, ASUns32>>{{7, 5}}));
  EXPECT_TRUE(CosObjEqual(PDSElementFindUserPropertiesAncestor(e3), e1));
  EXPECT_TRUE(CosObjIsNull(PDSElementFindUserPropertiesAncestor(e1)));

  // The display text has the shortest form, not the longer digits that 0.1 has as a binary float.
  EXPECT_EQ(Text(CosNewFloat(Cos(), 0, 0.1f)), "0.1");
  EXPECT_EQ(Text(CosNewInteger(Cos(), 0, -3)), "-3");
  EXPECT_EQ(Text(CosNewArray(Cos(), 0, 1)), "[ ... ]");
  EXPECT_EQ(Text(CosNewNull()), "");
}

TEST_F(StructureTest, PublishedTablesHoldTheOperations) {
  // Ties a selector in one of the two published tables to the function that must stand there.
  struct Slot {
    FrameTable table;
    ASUns32 selector;
    void* proc;
  };
  // The operations have different signatures, so they are cast to a plain pointer to fit in one
  // array and be compared by address.
  const auto P = [](auto* fn) { return reinterpret_cast<void*>(fn); };
  // Every slot the tables' layouts name an operation for, in their order.
  const Slot slots[] = {
      {FrameTable::kPDSRead, 1, P(&PDDocGetStructTreeRoot)},
      {FrameTable::kPDSRead, 2, P(&PDSTreeRootGetNumKids)},
      {FrameTable::kPDSRead, 3, P(&PDSTreeRootGetKid)},
      {FrameTable::kPDSRead, 4, P(&PDSTreeRootGetRoleMap)},
      {FrameTable::kPDSRead, 5, P(&PDSTreeRootGetClassMap)},
      {FrameTable::kPDSRead, 6, P(&PDSTreeRootGetElementFromID)},
      {FrameTable::kPDSRead, 7, P(&PDSElementGetType)},
      {FrameTable::kPDSRead, 8, P(&PDSElementGetParent)},
      {FrameTable::kPDSRead, 9, P(&PDSElementGetTitle)},
      {FrameTable::kPDSRead, 10, P(&PDSElementGetRevision)},
      {FrameTable::kPDSRead, 11, P(&PDSElementGetNumAttrObjs)},
      {FrameTable::kPDSRead, 12, P(&PDSElementGetAttrObj)},
      {FrameTable::kPDSRead, 13, P(&PDSElementGetNumClasses)},
      {FrameTable::kPDSRead, 14, P(&PDSElementGetClass)},
      {FrameTable::kPDSRead, 15, P(&PDSElementGetAlt)},
      {FrameTable::kPDSRead, 16, P(&PDSElementGetNumKids)},
      {FrameTable::kPDSRead, 17, P(&PDSElementGetKid)},
      {FrameTable::kPDSRead, 18, P(&PDSElementGetFirstPage)},
      {FrameTable::kPDSRead, 19, P(&PDSElementGetID)},
      {FrameTable::kPDSRead, 20, P(&PDSElementGetStructTreeRoot)},
      {FrameTable::kPDSRead, 21, P(&PDSAttrObjGetOwner)},
      {FrameTable::kPDSRead, 22, P(&PDSMCGetParent)},
      {FrameTable::kPDSRead, 23, P(&PDSOBJGetParent)},
      {FrameTable::kPDSRead, 24, P(&PDSRoleMapGetDirectMapping)},
      {FrameTable::kPDSRead, 25, P(&PDSRoleMapDoesMap)},
      {FrameTable::kPDSRead, 26, P(&PDSClassMapGetNumAttrObjs)},
      {FrameTable::kPDSRead, 27, P(&PDSClassMapGetAttrObj)},
      {FrameTable::kPDSRead, 28, P(&PDSElementGetKidWithMCID)},
      {FrameTable::kPDSRead, 29, P(&PDSElementGetActualText)},
      {FrameTable::kPDSRead, 30, P(&PDSElementGetLanguage)},
      {FrameTable::kPDSRead, 31, P(&PDSElementHasAlt)},
      {FrameTable::kPDSRead, 32, P(&PDSElementHasActualText)},
      {FrameTable::kPDSRead, 33, P(&PDSElementHasLanguage)},
      {FrameTable::kPDSRead, 34, P(&PDSElementGetKidWithMCInfo)},
      {FrameTable::kPDSRead, 35, P(&PDSMCGetInfo)},
      {FrameTable::kPDSRead, 36, P(&PDSMCGetParentTreeEntry)},
      {FrameTable::kPDSRead, 38, P(&PDObjFromCosObj)},
      {FrameTable::kPDSRead, 39, P(&PDObjFromCosObj)},
      {FrameTable::kPDSRead, 40, P(&PDSMarkInfoHasUserProperties)},
      {FrameTable::kPDSRead, 41, P(&PDSEnumUserPropertiesElements)},
      {FrameTable::kPDSRead, 42, P(&PDSElementHasUserProperties)},
      {FrameTable::kPDSRead, 43, P(&PDSElementEnumUserPropertiesAsText)},
      {FrameTable::kPDSRead, 44, P(&PDSElementEnumUserPropertiesAsCos)},
      {FrameTable::kPDSRead, 45, P(&PDSElementFindUserPropertiesAncestor)},
      {FrameTable::kPDSRead, 46, P(&PDSElementEnumUserPropertiesElements)},
      {FrameTable::kPDSWrite, 1, P(&PDDocCreateStructTreeRoot)},
      {FrameTable::kPDSWrite, 2, P(&PDDocRemoveStructTreeRoot)},
      {FrameTable::kPDSWrite, 3, P(&PDSTreeRootInsertKid)},
      {FrameTable::kPDSWrite, 4, P(&PDSTreeRootRemoveKid)},
      {FrameTable::kPDSWrite, 5, P(&PDSTreeRootReplaceKid)},
      {FrameTable::kPDSWrite, 6, P(&PDSTreeRootCreateRoleMap)},
      {FrameTable::kPDSWrite, 7, P(&PDSTreeRootRemoveRoleMap)},
      {FrameTable::kPDSWrite, 8, P(&PDSTreeRootCreateClassMap)},
      {FrameTable::kPDSWrite, 9, P(&PDSTreeRootRemoveClassMap)},
      {FrameTable::kPDSWrite, 10, P(&PDSElementCreate)},
      {FrameTable::kPDSWrite, 11, P(&PDSElementSetType)},
      {FrameTable::kPDSWrite, 12, P(&PDSElementSetTitle)},
      {FrameTable::kPDSWrite, 13, P(&PDSElementIncrementRevision)},
      {FrameTable::kPDSWrite, 14, P(&PDSElementAddAttrObj)},
      {FrameTable::kPDSWrite, 15, P(&PDSElementRemoveAttrObj)},
      {FrameTable::kPDSWrite, 16, P(&PDSElementRemoveAllAttrObjs)},
      {FrameTable::kPDSWrite, 17, P(&PDSElementAddClass)},
      {FrameTable::kPDSWrite, 18, P(&PDSElementRemoveClass)},
      {FrameTable::kPDSWrite, 19, P(&PDSElementRemoveAllClasses)},
      {FrameTable::kPDSWrite, 20, P(&PDSElementSetAlt)},
      {FrameTable::kPDSWrite, 29, P(&PDSElementSetID)},
      {FrameTable::kPDSWrite, 30, P(&PDSElementRemoveID)},
      {FrameTable::kPDSWrite, 31, P(&PDSAttrObjCreate)},
      {FrameTable::kPDSWrite, 32, P(&PDSAttrObjCreateFromStream)},
      {FrameTable::kPDSWrite, 33, P(&PDSRoleMapMap)},
      {FrameTable::kPDSWrite, 34, P(&PDSRoleMapUnmapSrc)},
      {FrameTable::kPDSWrite, 35, P(&PDSRoleMapUnmapDst)},
      {FrameTable::kPDSWrite, 36, P(&PDSTreeRootSetRoleMapCopy)},
      {FrameTable::kPDSWrite, 37, P(&PDSClassMapAddAttrObj)},
      {FrameTable::kPDSWrite, 38, P(&PDSClassMapRemoveClass)},
      {FrameTable::kPDSWrite, 39, P(&PDSClassMapRemoveAttrObj)},
      {FrameTable::kPDSWrite, 40, P(&PDSElementSetActualText)},
      {FrameTable::kPDSWrite, 41, P(&PDSElementSetLanguage)},
      {FrameTable::kPDSWrite, 46, P(&PDSMCRefNew)},
      {FrameTable::kPDSWrite, 47, P(&PDSMCRefRelease)},
  };
  for (const Slot& s : slots)
    EXPECT_EQ(reinterpret_cast<void*>(FrameTableEntry(s.table, s.selector, false)), s.proc)
        << s.selector;
  // This covers the selectors without a named operation too: they must still hold something
  // callable, not null.
  for (ASUns32 i = 1; i <= 46; ++i) EXPECT_NE(FrameTableEntry(FrameTable::kPDSRead, i, false), nullptr);
  for (ASUns32 i = 1; i <= 48; ++i) {
    EXPECT_NE(FrameTableEntry(FrameTable::kPDSWrite, i, false), nullptr);
    // The last argument makes no difference to the write table; both settings must give the same
    // entry.
    EXPECT_EQ(FrameTableEntry(FrameTable::kPDSWrite, i, true),
              FrameTableEntry(FrameTable::kPDSWrite, i, false));
  }
  EXPECT_EQ(FrameTableEntry(FrameTable::kPDSRead, 38, false),
            FrameTableEntry(FrameTable::kPDSRead, 39, false));
}

}  // namespace

namespace {

// A content model in miniature: contents, containers, groups and forms are lists of objects; a
// form names its stream; drawn objects stand at one point.
struct Node {
  ASInt16 type = 0;  // 0: a content
  CosObj dict = CosNewNull();
  CosObj stream = CosNewNull();
  // The kids are plain pointers to nodes on the test's stack. Nothing is owned, so a node can even
  // list itself.
  std::vector<Node*> kids;
  ASFixed x = 0, y = 0;
};
Node* N(_t_PDEObject* o) { return reinterpret_cast<Node*>(o); }
Node* N(_t_PDEContent* c) { return reinterpret_cast<Node*>(c); }
// The page callbacks get no pointer to test data, so they reach the page through this global. It
// has to be set before the first call that walks the content.
Node* gPageContent = nullptr;
// Counts how often the layer writes page content back.
int gStores = 0;

const PDSEditingProcs kFakeContent = {
    [](_t_PDEObject* o) -> ASInt16 { return N(o)->type; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      *dict = N(o)->dict;
      return CosObjGetType(*dict) == CosDict;
    },
    [](_t_PDEObject* o, CosDoc, CosObj dict, ASBool) { N(o)->dict = dict; },
    nullptr,
    nullptr,
    nullptr,
    [](_t_PDPage*, void*) { return reinterpret_cast<_t_PDEContent*>(gPageContent); },
    [](_t_PDPage*, void*) {},
    [](_t_PDPage*, void*) { ++gStores; },
    [](_t_PDEContent* c) { return static_cast<ASInt32>(N(c)->kids.size()); },
    [](_t_PDEContent* c, ASInt32 i) { return reinterpret_cast<_t_PDEObject*>(N(c)->kids[i]); },
    [](_t_PDEObject* o) -> _t_PDEContent* {
      const ASInt16 t = N(o)->type;
      // These three types have content inside, and the same node is returned for it. Null for text
      // and paths tells the walk to go no deeper.
      return t == kPDSEditContainer || t == kPDSEditGroup || t == kPDSEditForm
                 ? reinterpret_cast<_t_PDEContent*>(o)
                 : nullptr;
    },
    [](_t_PDEObject* o) { return N(o)->stream; },
    [](_t_PDEObject* o, PDSPointProc proc, void* data) { proc(N(o)->x, N(o)->y, data); },
    nullptr,
};

TEST_F(StructureTest, PageContentWalksFindContainersAndPointsOnce) {
  // MCID 0 of the page is P's, MCID 0 of the form (stream 7, parent-tree key 1) is Span's.
  ASSERT_TRUE(Tagged({"<< /S /P /P 4 0 R /Pg 3 0 R /K 0 >>", "[5 0 R]",
                      "<< /Length 0 /StructParents 1 >>\nstream\n\nendstream",
                      "<< /S /Span /P 4 0 R /K << /Type /MCR /Pg 3 0 R /Stm 7 0 R /MCID 0 >> >>",
                      "[8 0 R]"}));
  // Key 0 leads to object 6, the page's array naming P; key 1 leads to object 9, the array of form
  // stream 7 naming Span. The number 0 alone is therefore ambiguous: the stream decides whose it
  // is.
  CosDictPut(Root(), A("ParentTree"), Dict("<< /Nums [0 6 0 R 1 9 0 R] >>"));
  CosDictPut(Page(), A("StructParents"), CosNewInteger(Cos(), 0, 0));
  const CosObj p = Obj(5), span = Obj(8);
  // Page: container MCID 0 [text], a form of stream 7 holding container MCID 0 [path] and itself,
  // and a path outside any marked content.
  const auto make = [](ASInt16 type) {
    Node node;
    node.type = type;
    return node;
  };
  Node text = make(kPDSEditText), path = make(kPDSEditPath), outside = make(kPDSEditPath);
  // The points differ, so a result shows which drawn object it came from.
  text.x = 1, text.y = 2, path.x = 5, path.y = 6, outside.x = 9, outside.y = 9;
  Node onPage = make(kPDSEditContainer), inForm = make(kPDSEditContainer);
  Node form = make(kPDSEditForm), page;
  onPage.dict = Dict("<< /MCID 0 >>");
  inForm.dict = Dict("<< /MCID 0 >>");
  onPage.kids = {&text};
  inForm.kids = {&path};
  form.stream = Obj(7);
  // The form contains itself, so a walk that doesn't remember which forms it is inside would never
  // end.
  form.kids = {&inForm, &form};
  page.kids = {&onPage, &form, &outside};
  gPageContent = &page;
  gStores = 0;
  // Takes the place of the table that SetUp installed; TearDown clears whichever one is set.
  PDSSetEditingProcs(&kFakeContent);

  _t_PDEObject* container = nullptr;
  EXPECT_EQ(PDSElementGetKid(p, 0, nullptr, &container, nullptr), A("MC"));
  // P's kid names no stream, so the search must stay in the page's own content and not take the
  // form's container with the same MCID.
  EXPECT_EQ(N(container), &onPage);
  EXPECT_EQ(PDSElementGetKid(span, 0, nullptr, &container, nullptr), A("MC"));
  // Span's MCR names stream 7, so this time MCID 0 is looked up inside the form.
  EXPECT_EQ(N(container), &inForm);

  struct Point {
    ASFixed x, y;
    ASUns32 element;
  };
  std::vector<Point> points;
  // Holds the page for the rest of the test, so ref.Get() stays valid through the calls below.
  PDPageRef ref(doc_, 0);
  ASSERT_EQ(RaisedBy([&] {
              PDSPageCollectPoints(
                  ref.Get(),
                  [](ASFixed x, ASFixed y, CosObj e, void* d) {
                    static_cast<std::vector<Point>*>(d)->push_back({x, y, CosObjGetID(e)});
                  },
                  &points);
            }),
            0u);
  // Two points, not three or more: the outside path belongs to no element and is skipped, and the
  // form's path is collected once although the form lists itself.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, 1);
  // The text at x = 1 goes to P, object 5, and the path at x = 5 to Span, object 8, although both
  // containers carry MCID 0.
  EXPECT_EQ(points[0].element, 5u);
  EXPECT_EQ(points[1].x, 5);
  EXPECT_EQ(points[1].element, 8u);

  PDSPageClearStructure(ref.Get());
  EXPECT_FALSE(CosDictKnown(Page(), A("StructParents")));
  // The numbers in the content go along with the page's key, since an MCID left behind would have
  // no parent-tree array to look it up in.
  EXPECT_FALSE(CosDictKnown(onPage.dict, A("MCID")));
  // The changed content is written back once for the whole page, not once per container.
  EXPECT_EQ(gStores, 1);
}

}  // namespace
