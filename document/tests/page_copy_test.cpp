// The page-copy rules: references between copied pages, annotations' pages, shared annotations,
// beads, and the attributes a page inherited in its source.
#include "cos/cos_typed_values.h"
#include "document/pd_page_copy.h"
#include "document/tests/insert_env.h"

namespace insert_test {
namespace {

using PageCopyTest = InsertTest;

TEST_F(PageCopyTest, ReferencesToCopiedPagesFollowTheCopies) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("links.pdf");
  // Inserts two source pages, starting at page 0, behind target page 0, so their copies have the
  // indices 1 and 2.
  ASSERT_EQ(Insert(target, 0, source, 0, 2), 0u);
  // Pages 1 and 2 of the result are the copies of source pages 0 and 1.
  EXPECT_EQ(Refs(Save(target, "out.pdf")),
            "page 1 annot Link dest 2 p 1 popup -\n"
            "page 1 annot Link dest null p 1 popup -\n"
            "page 1 annot Text dest - p 1 popup yes\n"
            "page 2 annot Popup dest - p 1 popup -\n"
            "page 2 beads null\n"
            "popups 1\n");
}

// The popup can be reached in two ways, through the Text note on the first page and through the
// second page's own list. Both must lead to one object in the target.
TEST_F(PageCopyTest, ASharedPopupIsCopiedOnce) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("links.pdf");
  ASSERT_EQ(Insert(target, -1, source, 0, 2), 0u);
  auto annots = [&](ASInt32 index) {
    return CosDictGet(PDDocGetPageObjByNum(target, index), ASAtomFromString("Annots"));
  };
  // Entry 2 is the Text note, which follows two links in the list.
  const CosObj popupFromText = CosDictGet(CosArrayGet(annots(0), 2), ASAtomFromString("Popup"));
  const CosObj popupListed = CosArrayGet(annots(1), 0);
  EXPECT_TRUE(CosObjEqual(popupFromText, popupListed));
  // Though page 1 lists the popup, its P entry names page 0, the page of its note.
  EXPECT_TRUE(
      CosObjEqual(CosDictGet(popupListed, ASAtomFromString("P")), PDDocGetPageObjByNum(target, 0)));
}

TEST_F(PageCopyTest, BeadsAreCopiedOnlyWhileTheSwitchIsOn) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("links.pdf");
  for (ASBool beads : {0, 1}) {
    // Each pass has its own insertion context, so the second does not start with what the first
    // has copied.
    InsertPagesContextHolder holder(target);
    CosObj copy;
    ASSERT_EQ(RaisedBy([&] {
                PDPageCopySetBeads(beads);
                copy = PDPageCopyObj(holder.Get(), PDDocGetPageObjByNum(source, 1));
                // The switch takes no context and so outlives the holder; it is put back to off
                // for whatever copies pages next.
                PDPageCopySetBeads(0);
              }),
              0u);
    const CosObj bead = CosArrayGet(CosDictGet(copy, ASAtomFromString("B")), 0);
    // With the switch off the B array is still there, but its entry is null instead of a bead
    // dictionary.
    EXPECT_EQ(CosObjGetType(bead), beads ? CosDict : CosNull);
  }
}

TEST_F(PageCopyTest, InheritedAttributesBecomeThePagesOwnWhereTheTargetDiffers) {
  PDDoc target = Fixture("five.pdf", "target.pdf");
  PDDoc source = Fixture("rotated.pdf");
  // Inserted behind the last of five pages, the copies become pages 5 and 6.
  ASSERT_EQ(Insert(target, 4, source, 0, 2), 0u);
  const CosObj copy = PDDocGetPageObjByNum(target, 5);
  // The value is read from the page's own dictionary, without a walk up the tree. The source page
  // only inherited it, so the copy must have had it written in.
  EXPECT_EQ(CosIntegerValue(CosDictGet(copy, ASAtomFromString("Rotate"))), 90);
  ASFixedRect box;
  ASSERT_TRUE(CosDictGetRect(copy, ASAtomFromString("MediaBox"), &box));
  EXPECT_EQ(box.right, 300 * fixedOne);
  EXPECT_EQ(box.top, 400 * fixedOne);
  EXPECT_EQ(CosObjGetType(CosDictGet(copy, ASAtomFromString("Resources"))), CosDict);
  const std::string out = Save(target, "out.pdf");
  // pdfinfo counts from 1, so index 5 is its page 6.
  EXPECT_EQ(Field(PdfInfo(out, {"-f", "6", "-l", "6"}), "Page    6 rot"), "90");
  EXPECT_EQ(Texts(out), "P0 P1 P2 P3 P4 P0 P1");
}

TEST_F(PageCopyTest, IntoAnEmptyTargetTheFirstCopysMediaBoxGoesOnThePageTreeRoot) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("rotated.pdf");
  ASSERT_EQ(Insert(target, -1, source, 0, 2), 0u);
  ASFixedRect box;
  // The empty target has no box of its own to differ from, so the root takes 300 x 400 and both
  // copies inherit it. Rotate does not move up and is written on each copy.
  ASSERT_TRUE(CosDictGetRect(target->pageTreeRoot, ASAtomFromString("MediaBox"), &box));
  EXPECT_EQ(box.right, 300 * fixedOne);
  for (ASInt32 i = 0; i < 2; ++i) {
    const CosObj copy = PDDocGetPageObjByNum(target, i);
    EXPECT_FALSE(CosDictKnown(copy, ASAtomFromString("MediaBox"))) << i;
    EXPECT_EQ(CosIntegerValue(CosDictGet(copy, ASAtomFromString("Rotate"))), 90) << i;
  }
  const std::string out = Save(target, "out.pdf");
  EXPECT_EQ(Field(PdfInfo(out, {"-f", "1", "-l", "1"}), "Page    1 rot"), "90");
  EXPECT_EQ(Texts(out), "P0 P1");
}

TEST_F(PageCopyTest, SharedResourcesAreCopiedOnceAcrossPages) {
  PDDoc target = NewDoc();
  PDDoc source = Fixture("five.pdf");
  ASSERT_EQ(Insert(target, -1, source, 0, kPDAllPages), 0u);
  auto font = [&](ASInt32 index) {
    const CosObj resources =
        CosDictGet(PDDocGetPageObjByNum(target, index), ASAtomFromString("Resources"));
    return CosDictGet(CosDictGet(resources, ASAtomFromString("Font")), ASAtomFromString("F1"));
  };
  // An indirect font is a numbered object, so equality on the next line means that the first and
  // last pages refer to one copy and not to two alike.
  EXPECT_TRUE(font(0).indirect);
  EXPECT_TRUE(CosObjEqual(font(0), font(4)));
  EXPECT_EQ(Texts(Save(target, "out.pdf")), "P0 P1 P2 P3 P4");
}

}  // namespace
}  // namespace insert_test
