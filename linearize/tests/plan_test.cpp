// The plan's paged tables, its collections and the records they hold.
#include "linearize/tests/lz_env.h"

namespace {

using lz_test::Members;
using ::testing::ElementsAre;

class LinPlanTest : public lz_test::LinTest {};

TEST_F(LinPlanTest, PagedTablesCreatePagesOnlyWhereWritten) {
  // The body runs under RaisedBy, which turns an error raised inside it into a code, so the test
  // compares that code with 0 instead of being torn down by the error.
  ASSERT_EQ(RaisedBy([] {
              huge_vector<ASUns32> v;
              v[0] = 7;
              EXPECT_EQ(v.Lowest(), 0u);
              EXPECT_EQ(v.Highest(), 0u);
              EXPECT_TRUE(v.Exists(0));

              huge_vector<ASUns32> w;
              // Slots 5 and 3000 fall on two different pages. Writing 3010 below lands on the page
              // of 3000 and stretches its written range, so 3005 counts as existing though nothing
              // was stored there. The page count stays 2.
              w[5] = 1;
              w[3000] = 2;
              EXPECT_TRUE(w.Exists(5));
              EXPECT_TRUE(w.Exists(3000));
              w[3010] = 3;
              EXPECT_TRUE(w.Exists(3005)) << "between written slots of one page";
              EXPECT_FALSE(w.Exists(1500)) << "its page was never made";
              EXPECT_FALSE(w.Exists(4)) << "below the page's lowest slot";
              EXPECT_EQ(w.PageCount(), 2u);
              EXPECT_EQ(w.Get(1500), 0u);
              EXPECT_EQ(w.PageCount(), 2u) << "asking creates nothing";

              ObjInfoMap map;
              // The assignment makes the page even though the stored handle is null. Exists on
              // this map looks at the handle itself, so the slot is reported absent while its page
              // is counted.
              map[8000000] = nullptr;
              EXPECT_FALSE(map.Exists(8000000)) << "a null handle is no record";
              EXPECT_EQ(map.PageCount(), 1u);

              huge_boolvector bits;
              // Bits are packed eight to a byte: 8000000 is bit 0 of byte 1000000, and 8000001 is
              // bit 1 of the same byte, so the test below shows that neighbours stay apart. With
              // 8192 bits a page, 8000000 falls on page 976 and 9 on page 0, hence two pages.
              bits.Set(8000000);
              bits.Set(9);
              EXPECT_TRUE(bits.Test(8000000));
              EXPECT_FALSE(bits.Test(8000001));
              EXPECT_EQ(bits.Bytes().Get(1), 0x02) << "bit 9 is bit 1 of byte 1";
              EXPECT_EQ(bits.Bytes().PageCount(), 2u) << "8192 numbers a page";
              bits.Reset(9);
              EXPECT_FALSE(bits.Test(9));
            }),
            0u);
}

TEST_F(LinPlanTest, VisitedLevelsMarkOncePopAndClear) {
  ASSERT_EQ(RaisedBy([] {
              TraverseList levels;
              levels.Mark(10);  // makes a first level
              EXPECT_EQ(levels.Depth(), 1u);
              levels.Push();
              levels.Mark(20);
              levels.Mark(10);  // already held below: stays there
              EXPECT_TRUE(levels.Marked(10));
              EXPECT_TRUE(levels.Marked(20));
              // Dropping the top level forgets 20 but not 10, because the second Mark(10) added
              // nothing to the level being popped.
              levels.Pop();
              EXPECT_FALSE(levels.Marked(20));
              EXPECT_TRUE(levels.Marked(10));
              levels.Clear();
              EXPECT_FALSE(levels.Marked(10));
              EXPECT_EQ(levels.Depth(), 0u);
            }),
            0u);
}

TEST_F(LinPlanTest, AddMovesARecordBetweenCollections) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([&] {
              LinC lin(PDDocGetCosDoc(doc), 3, 0, 0);
              ObjInfo a = lin.NewObjInfo();
              a->number = 5;
              ObjInfo b = lin.NewObjInfo();
              b->number = 6;
              lin.other->Add(a);
              lin.other->Add(b);
              lin.other->Add(a);  // its own collection: nothing changes
              EXPECT_THAT(Members(lin.other), ElementsAre(5, 6));
              EXPECT_EQ(a->owner, lin.other.get());
              // Adding to a second collection also unlinks the record from the first, so no Remove
              // is needed beforehand. A record has one owner, and its owner field must always
              // agree with the list that holds it.
              lin.shared->Add(a);
              EXPECT_THAT(Members(lin.other), ElementsAre(6));
              EXPECT_THAT(Members(lin.shared), ElementsAre(5));
              EXPECT_EQ(a->owner, lin.shared.get());
              // Remove acts only when the collection owns the record; otherwise both the list and
              // the owner stay as they are.
              lin.other->Remove(a);  // not its owner
              EXPECT_THAT(Members(lin.shared), ElementsAre(5));
              lin.shared->Remove(a);
              EXPECT_TRUE(lin.shared->IsEmpty());
              EXPECT_EQ(a->owner, nullptr);
              // The first page's collection and pages[0] are one object, so a record added through
              // either name shows in both.
              lin.firstPage->Add(a);
              EXPECT_THAT(Members(lin.pages[0]), ElementsAre(5));
            }),
            0u);
}

TEST_F(LinPlanTest, PlanLayoutAndForms) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([&] {
              // The form is 0 with neither flag, 1 with form1or2 alone and 2 with both.
              struct Case {
                ASBool form2, form1or2;
                ASInt32 form;
              };
              for (const Case& c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 1, 2}}) {
                _t_CosLin plan(PDDocGetCosDoc(doc), 4, c.form2, c.form1or2);
                const LinC& lin = plan.lin;
                EXPECT_EQ(lin.form, c.form);
                // A failed ASSERT here leaves only the lambda, but that is enough to keep the
                // indexing below from running past the vector.
                ASSERT_EQ(lin.pages.size(), 4u);
                EXPECT_EQ(lin.pages[0].get(), lin.firstPage.get());
                EXPECT_EQ(lin.Page(3)->pageIndex, 3);
                EXPECT_EQ(lin.firstPart->useObjStms, 0);
                EXPECT_EQ(lin.thumbs->useObjStms, 0);
                // Shared objects and later pages go into object streams in form 2 only, the
                // structure collection in forms 1 and 2, and the first part and thumbnails in none
                // of the three.
                EXPECT_EQ(lin.shared->useObjStms, c.form == 2 ? 1 : 0);
                EXPECT_EQ(lin.pages[2]->useObjStms, c.form == 2 ? 1 : 0);
                EXPECT_EQ(lin.structure->useObjStms, c.form != 0 ? 1 : 0);
                EXPECT_EQ(lin.firstPage->recordObjStms, 1);
                EXPECT_EQ(lin.shared->recordObjStms, 1);
                EXPECT_FALSE(CosObjCollectionIsNull(lin.other->cosCollection));
              }
            }),
            0u);
  // The records keep the field order given for them, at native widths: after the vtable come
  // 4 + 4 + 4 + 1 (+3) + 4 + 1 + 1 + 1 (+1) + 4 (+4) + 8 bytes.
  EXPECT_EQ(sizeof(ObjInfoRec), 56u) << "owner, then the list node of the member list";
  // Size checks catch an added or widened field, but not two fields of equal width that trade
  // places.
  EXPECT_EQ(sizeof(LinSORefRec), 24u);
  EXPECT_EQ(sizeof(PDLinMonitor::Phase), 8u);
}

}  // namespace
