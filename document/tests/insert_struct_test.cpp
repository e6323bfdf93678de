// Logical structure on page insertion: elements of the copied pages, their parent-tree entries,
// role, class and ID renames, and the structure services it works through.
#include "document/pd_catalog.h"
#include "document/pd_name_tree.h"
#include "document/tests/insert_env.h"
#include "optional-content/structure/pds_structure.h"

namespace insert_test {
namespace {

// Copies pages between tagged documents and compares the resulting structure, and tests the
// structure services on small trees. An InsertStructTest case opens fixtures, calls Insert, saves
// the target and has a Python script print the saved file as text, so the check covers what was
// written rather than what is in memory. StructServicesTest instead starts from an empty structure
// tree root and calls the services inside RaisedBy, which turns a raised error into a code. In the
// summaries, pg and the number after @ are page indexes in the saved file.
class InsertStructTest : public InsertTest {
 protected:
  static void SetUpTestSuite() {
    InsertTest::SetUpTestSuite();
    // An empty folder name means the base setup left no fixtures, so there is nowhere to write the
    // structure files.
    if (FixtureFolder().empty()) return;
    const std::string command = "python3 " LARK_SOURCE_DIR
                                "/document/tests/make_struct_fixtures.py " +
                                FixtureFolder() + " >> " + FixtureFolder() + "log.txt 2>&1";
    // The folder is removed before its name is cleared, because the name is the path to remove.
    // Clearing it leaves the same empty mark that the check above looks for.
    if (std::system(command.c_str()) != 0) {
      std::filesystem::remove_all(FixtureFolder());
      FixtureFolder().clear();
    }
  }

  // The make_struct_fixtures.py --struct summary of a saved file.
  static std::string Structure(const std::string& path) {
    std::string out;
    // The exit status is not looked at: a script that fails shows up as a difference in the
    // compared text.
    lark_testing::RunProcess(
        {"python3", LARK_SOURCE_DIR "/document/tests/make_struct_fixtures.py", "--struct", path},
        "", &out);
    return out;
  }
};

// The page lines list parent-tree slots, where the slot number is the MCID. On page 1, Heading+1
// owns MCIDs 0 and 1, Note+1 owns 2 and Heading+3 owns 4, so slot 3 has no owner and prints null.
// The number after @ is the page of the owning element, not the MCID.
TEST_F(InsertStructTest, MergingRenamesClashingRolesClassesAndIDsAndKeepsOnlyCopiedContent) {
  PDDoc target = Fixture("struct_target.pdf");
  PDDoc source = Fixture("struct_source.pdf");
  // Copies source pages 0 and 1 behind the target's page 0, so they become pages 1 and 2. Six
  // elements result: the target's Heading, then the copied Heading, Sect, Note, the link's element
  // and Span.
  ASSERT_EQ(Insert(target, -2, source, 0, 2), 0u);
  // Heading maps elsewhere in the target: Heading+1. Note+3 loses its suffix: Note+1. Heading+7
  // skips the handed-out Heading+1 and the source's own Heading+2. Same maps alike: kept. Class
  // Box is renamed, class Heading takes its role's new name, SpdrArt stays. The target keeps
  // its ID x, the copy takes x+1, with the attributes of its own revision only. Note+1 keeps
  // page 0's MCID only; Figure lies on page 2 alone.
  // The page arrays and the link get new keys beside the target's key 0.
  EXPECT_EQ(Structure(Save(target, "out.pdf")),
            "rolemap Heading->H1 Heading+1->Span Heading+2->Code Heading+3->Link "
            "Heading+7->Figure Note+1->P Note+3->Div Same->Div\n"
            "classmap Box Box+1 Heading Heading+1 SpdrArt\n"
            "idtree x+1->Heading+1 x->Heading y->Span\n"
            "Heading id=x pg=0 kids: 0\n"
            "Heading+1 id=x+1 class=Box+1 pg=1 a=Keep kids: 0 1\n"
            "Sect kids: elem elem elem\n"
            "  Note+1 class=SpdrArt,Box+1 pg=1 a=Width kids: 2\n"
            "  Heading+3 pg=1 kids: objr:1:Link 4\n"
            "  Span id=y pg=2 kids: 0\n"
            "page 0: Heading@0\n"
            "page 1: Heading+1@1 Heading+1@1 Note+1@1 null Heading+3@1\n"
            "annot 1: Heading+3@1\n"
            "page 2: Span@2\n"
            "elements 6\n");
}

// Nothing in an empty target can clash, so roles, classes and IDs keep their source names, and the
// keys and page numbers match the source. With page 2 present as well, Note+3 keeps its second
// kid: mcr:2:0 is MCID 0 on page 2, which is why slot 0 of page 2 names an element whose own page
// is 0.
TEST_F(InsertStructTest, AWholeTaggedDocumentGivesAnEmptyOneTheSameTreeAndMarksIt) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("struct_source.pdf");
  // The count of 0 is not what decides here: with the whole-document flag the three source pages
  // arrive.
  ASSERT_EQ(Insert(target, -1, source, 0, 0, kPDInsertWholeDocument), 0u);
  EXPECT_TRUE(PDDocIsMarked(target));
  const std::string out = Save(target, "out.pdf");
  // A second reader confirms the mark in the saved file, beside the flag read from memory above.
  EXPECT_EQ(Field(PdfInfo(out), "Tagged"), "yes");
  // Outline item Two named an element outside the tree: its SE is gone.
  EXPECT_EQ(Structure(out),
            "rolemap Heading->Span Heading+2->Code Heading+7->Link Note+3->P Same->Div\n"
            "classmap Box Heading SpdrArt\n"
            "idtree x->Heading y->Span\n"
            "Heading id=x class=Box pg=0 a=Keep kids: 0 1\n"
            "Sect kids: elem elem elem elem\n"
            "  Note+3 class=SpdrArt,Box pg=0 a=Width kids: 2 mcr:2:0\n"
            "  Heading+7 pg=0 kids: objr:0:Link 4\n"
            "  Figure pg=2 kids: 2\n"
            "  Span id=y pg=1 kids: 0\n"
            "page 0: Heading@0 Heading@0 Note+3@0 null Heading+7@0\n"
            "annot 0: Heading+7@0\n"
            "page 1: Span@1\n"
            "page 2: Note+3@0 null Figure@2\n"
            "elements 6\n"
            "outline One: Heading\n"
            "outline Two: -\n");
}

// The structure step runs once the pages are in place, and its error does not take them out again.
// A caller that gets this code therefore holds a changed document.
TEST_F(InsertStructTest, AStructParentsThatIsNoNumberFailsAfterThePagesWereInserted) {
  PDDoc target = Fixture("struct_target.pdf");
  PDDoc source = Fixture("struct_badkey.pdf");
  EXPECT_EQ(Insert(target, -2, source, 0, kPDAllPages), 0x40110001u);
  EXPECT_EQ(PDDocGetNumPages(target), 4);
  // No copy keeps a key of the source's parent tree.
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(target, 1), ASAtomFromString("StructParents")));
  // The document must still go through a save after the failed call; the output is not compared.
  Save(target, "out.pdf");
}

// Coming to an end is itself part of the test, since following kids or parents without noting the
// elements already met would go round forever. The count of 3 is Div, P and Span, with P reached
// through Div. Empty maps still print their heading, hence the three bare lines.
TEST_F(InsertStructTest, KidsAndParentsThatLoopEndWithThePagesInserted) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("struct_loops.pdf");
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages, kPDInsertWholeDocument), 0u);
  // Each element is copied once; the kids leading back to one being copied are left out.
  EXPECT_EQ(Structure(Save(target, "out.pdf")),
            "rolemap \nclassmap \nidtree \n"
            "Div kids: elem\n"
            "  P pg=0 kids: 0\n"
            "Span pg=0 kids: 1\n"
            "page 0: P@0 Span@0\n"
            "elements 3\n");
}

// The gap lies between the two pages being copied, so old page 1 moves to 3 while it is also a
// source. The original Span follows it to pg=3 and its copy gets pg=2; the Figure and the mcr kid
// move from page 2 to 4 in the same way. There are 6 original elements and 5 copies, because
// Figure lies on a page that is not copied. The originals keep both attributes, Keep and Drop, and
// the outline keeps its links.
TEST_F(InsertStructTest, PagesInsertedIntoTheirOwnDocumentGetTheirOwnElementCopies) {
  PDDoc doc = Fixture("struct_source.pdf");
  ASSERT_EQ(Insert(doc, 0, doc, 0, 2), 0u);
  // Pages: 0, 0', 1', 1, 2. Every role maps alike, so none is renamed; classes other than
  // SpdrArt and every ID clash with themselves and are renamed on the copies.
  EXPECT_EQ(Structure(Save(doc, "out.pdf")),
            "rolemap Heading->Span Heading+2->Code Heading+7->Link Note+3->P Same->Div\n"
            "classmap Box Box+1 Heading Heading+1 SpdrArt\n"
            "idtree x+1->Heading x->Heading y+1->Span y->Span\n"
            "Heading id=x class=Box pg=0 a=Keep|Drop kids: 0 1\n"
            "Sect kids: elem elem elem elem\n"
            "  Note+3 class=SpdrArt,Box pg=0 a=Width kids: 2 mcr:4:0\n"
            "  Heading+7 pg=0 kids: objr:0:Link 4\n"
            "  Figure pg=4 kids: 2\n"
            "  Span id=y pg=3 kids: 0\n"
            "Heading id=x+1 class=Box+1 pg=1 a=Keep kids: 0 1\n"
            "Sect kids: elem elem elem\n"
            "  Note+3 class=SpdrArt,Box+1 pg=1 a=Width kids: 2\n"
            "  Heading+7 pg=1 kids: objr:1:Link 4\n"
            "  Span id=y+1 pg=2 kids: 0\n"
            "page 0: Heading@0 Heading@0 Note+3@0 null Heading+7@0\n"
            "annot 0: Heading+7@0\n"
            "page 1: Heading@1 Heading@1 Note+3@1 null Heading+7@1\n"
            "annot 1: Heading+7@1\n"
            "page 2: Span@2\n"
            "page 3: Span@3\n"
            "page 4: Note+3@0 null Figure@4\n"
            "elements 11\n"
            "outline One: Heading\n"
            "outline Two: P\n");
}

// ---- The structure services ----

class StructServicesTest : public InsertTest {
 protected:
  // A new document's structure tree root.
  CosObj Root(PDDoc* doc) {
    *doc = NewDoc();
    CosObj root = CosNewNull();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(RaisedBy([&] { PDDocCreateStructTreeRoot(*doc, &root); }), 0u);
    return root;
  }
  // Errors from the create call pass through to the caller, so tests call this inside their own
  // RaisedBy.
  static CosObj Element(PDDoc doc) {
    CosObj element = CosNewNull();
    PDSElementCreate(doc, &element);
    return element;
  }
};

TEST_F(StructServicesTest, ParentTreeKeysNeverOverwriteAnEntry) {
  struct Case {
    const char* name;
    std::vector<ASInt32> keys;  // taken before
    const char* nextKey;        // "" for none
    // An error is stored negated, which keeps it apart from the keys, since those expected here
    // are zero or more.
    ASInt64 expected;           // key answered, or the raised code
  };
  // With keys 0 and 7, a stored next key of 2 is free and used as it is, although 7 is higher. A
  // missing, taken or negative next key gives the highest key plus one: 8 for {0, 7} and 4 for
  // {3}. Gaps are not searched.
  const Case cases[] = {
      {"no tree", {}, "", 0},
      {"free next key", {0, 7}, "2", 2},
      {"no next key", {0, 7}, "", 8},
      {"next key taken", {0, 7}, "7", 8},
      {"negative next key", {3}, "-1", 4},
      {"next key not a number", {0}, "(1)", -static_cast<ASInt64>(kPDSErrBadStructure)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDDoc doc = nullptr;
    const CosObj root = Root(&doc);
    CosDoc cos = PDDocGetCosDoc(doc);
    ASInt64 got = 0;
    const ASErrorCode code = RaisedBy([&] {
      // Without keys no ParentTree is stored at all, so the service has to make the tree that is
      // read back below.
      if (!c.keys.empty()) {
        const CosObj tree = PDNumTreeNew(doc);
        CosDictPut(root, ASAtomFromString("ParentTree"), tree);
        // The earlier entries are arrays while the added one is a dictionary, so the type check at
        // the end tells a new entry from an old one.
        for (ASInt32 key : c.keys) PDNumTreePut(tree, key, CosNewArray(cos, 0, 0));
      }
      if (c.nextKey[0] == '(')
        CosDictPut(root, ASAtomFromString("ParentTreeNextKey"), CosNewString(cos, 0, "1", 1));
      else if (c.nextKey[0])
        CosDictPut(root, ASAtomFromString("ParentTreeNextKey"),
                   CosNewInteger(cos, 0, std::atoi(c.nextKey)));
      // In the first case the expected key equals the starting value of got, so it is the lookup
      // below that proves an entry was made.
      got = PDSParentTreeAddEntry(root, Element(doc));
    });
    if (code != 0) got = -static_cast<ASInt64>(code);
    EXPECT_EQ(got, c.expected);
    // A refused case added no entry, so there is nothing to read back.
    if (code != 0) continue;
    CosObj value = CosNewNull();
    EXPECT_TRUE(PDNumTreeGet(CosDictGet(root, ASAtomFromString("ParentTree")),
                             static_cast<ASInt32>(got), &value));
    EXPECT_EQ(CosObjGetType(value), CosDict);
    // The stored next key moves past the key just used, even when it was missing or wrong before:
    // key 8 leaves 9.
    EXPECT_EQ(CosIntegerValue(CosDictGet(root, ASAtomFromString("ParentTreeNextKey"))), got + 1);
  }
}

TEST_F(StructServicesTest, AttributesAndClassesFollowTheElementsRevision) {
  PDDoc doc = nullptr;
  const CosObj root = Root(&doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  // An ASSERT inside the lambda leaves the lambda, not the test, and RaisedBy then reports no
  // error.
  ASSERT_EQ(RaisedBy([&] {
              const CosObj element = Element(doc);
              const CosObj first = CosNewDict(cos, 0);
              const CosObj second = CosNewDict(cos, 1);
              PDSElementAddAttrObj(element, first);
              // At revision 0 a single attribute object is stored bare, with no array and no
              // number.
              EXPECT_EQ(CosDictGet(element, ASAtomFromString("A")), first);
              CosDictPut(element, ASAtomFromString("R"), CosNewInteger(cos, 0, 2));
              // With R at 2 the bare value grows into the array [first second 2]. A revision
              // number follows the object it belongs to, and revision 0 is left unwritten, so the
              // length is 3 and not 4.
              PDSElementAddAttrObj(element, second);
              PDSElementAddAttrObj(element, second);  // held already: no change
              const CosObj a = CosDictGet(element, ASAtomFromString("A"));
              ASSERT_EQ(CosObjGetType(a), CosArray);
              ASSERT_EQ(CosArrayLength(a), 3);
              EXPECT_EQ(CosArrayGet(a, 0), first);
              EXPECT_EQ(CosArrayGet(a, 1), second);
              EXPECT_EQ(CosIntegerValue(CosArrayGet(a, 2)), 2);
              PDSElementAddClass(element, ASAtomFromString("Box"));
              const CosObj c = CosDictGet(element, ASAtomFromString("C"));
              ASSERT_EQ(CosObjGetType(c), CosArray);
              // The same rule applies to classes: the name and its revision 2 make two entries.
              EXPECT_EQ(CosArrayLength(c), 2);
              EXPECT_EQ(PDSElementGetRevision(element), 2);
              PDSElementSetType(element, ASAtomFromString("P"));
              EXPECT_EQ(PDSElementGetType(element), ASAtomFromString("P"));
              PDSTreeRootInsertKid(root, element, -1);
              // Inserting into the root also sets the back link P, so the caller does not write
              // it.
              EXPECT_EQ(CosDictGet(element, ASAtomFromString("P")), root);
              EXPECT_EQ(PDSTreeRootGetNumKids(root), 1);
            }),
            0u);
  const CosObj placed = CosDictGet(root, ASAtomFromString("K"));
  EXPECT_EQ(RaisedBy([&] { PDSTreeRootInsertKid(root, placed, 0); }), kPDSErrWrongType);
}

TEST_F(StructServicesTest, ClassMapsCollectEachAttributeObjectOnce) {
  PDDoc doc = nullptr;
  const CosObj root = Root(&doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj map = CosNewNull();
  const ASAtom box = ASAtomFromString("Box");
  ASSERT_EQ(RaisedBy([&] {
              PDSTreeRootCreateClassMap(root, &map);
              const CosObj first = CosNewDict(cos, 1);
              const CosObj second = CosNewDict(cos, 1);
              PDSClassMapAddAttrObj(map, box, first);
              // The repeat is tried with one object held and again with two, as both states must
              // recognise an object they already have.
              PDSClassMapAddAttrObj(map, box, first);
              EXPECT_EQ(PDSClassMapGetNumAttrObjs(map, box), 1);
              PDSClassMapAddAttrObj(map, box, second);
              PDSClassMapAddAttrObj(map, box, second);
              EXPECT_EQ(PDSClassMapGetNumAttrObjs(map, box), 2);
              CosObj got = CosNewNull();
              // Index 1 gives the second object, so the order of adding is kept.
              PDSClassMapGetAttrObj(map, box, 1, &got);
              EXPECT_EQ(got, second);
            }),
            0u);
  // A wrong argument and a damaged map raise different codes: here the caller passes an integer as
  // the attribute object, while below the map itself holds an integer under the class name.
  EXPECT_EQ(RaisedBy([&] { PDSClassMapAddAttrObj(map, box, CosNewInteger(cos, 0, 1)); }),
            kPDSErrWrongType);
  CosDictPut(map, ASAtomFromString("Odd"), CosNewInteger(cos, 0, 1));
  EXPECT_EQ(RaisedBy([&] {
              PDSClassMapAddAttrObj(map, ASAtomFromString("Odd"), CosNewDict(cos, 0));
            }),
            kPDSErrBadStructure);
}

}  // namespace
}  // namespace insert_test
