// Repairs made while planning: page attributes pushed down the page tree, destinations to no page
// removed, indirect integer stream lengths made direct, references to pages of another page tree
// dropped.
#include "linearize/tests/lz_env.h"

namespace {

using ::testing::ElementsAre;

CosObj Obj(PDDoc doc, ASUns32 number) { return CosDocGetObjByID(PDDocGetCosDoc(doc), number); }
CosObj At(CosObj dict, const char* key) { return CosDictGet(dict, ASAtomFromString(key)); }
bool Has(CosObj dict, const char* key) { return CosDictKnown(dict, ASAtomFromString(key)) != 0; }
std::vector<double> Numbers(CosObj array) {
  std::vector<double> out;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    out.push_back(CosFloatValue(CosArrayGet(array, i)));
  return out;
}

class LinRepairsTest : public lz_test::LinTest {};

// tree.pdf: see make_lin_fixtures.py.
TEST_F(LinRepairsTest, PageTreeAttributesMoveOntoThePages) {
  PDDoc doc = Open("tree.pdf");
  ASSERT_NE(doc, nullptr);
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p), 0u);
  ASSERT_EQ(RaisedBy([&] {
              const CosObj root = Obj(doc, 2);
              for (const char* key : {"MediaBox", "Rotate", "Resources", "CropBox"})
                EXPECT_FALSE(Has(root, key)) << key;
              for (ASUns32 page : {3u, 4u, 6u}) {
                SCOPED_TRACE(page);
                const CosObj dict = Obj(doc, page);
                EXPECT_THAT(Numbers(At(dict, "MediaBox")), ElementsAre(0, 0, 500, 500));
                EXPECT_THAT(Numbers(At(dict, "CropBox")), ElementsAre(0, 0, 500, 500));
                EXPECT_EQ(CosIntegerValue(At(dict, "Rotate")), 90) << "the real one stays above";
                // A new indirect dictionary of its own, over the same font.
                const CosObj resources = At(dict, "Resources");
                ASSERT_TRUE(CosObjIsIndirect(resources));
                EXPECT_NE(CosObjGetID(resources), 10u);
                EXPECT_EQ(CosObjGetID(At(At(resources, "Font"), "F")), 11u);
              }
              EXPECT_FLOAT_EQ(CosFloatValue(At(Obj(doc, 5), "Rotate")), 45.5f);
              // Page-tree nodes are written with the other objects.
              EXPECT_EQ(p.state->Find(2)->owner, p.lin().other.get());
              EXPECT_EQ(p.state->Find(5)->category, kLinCatPageTree);
              // Lengths: an indirect integer becomes direct, an indirect real stays.
              EXPECT_FALSE(CosObjIsIndirect(At(Obj(doc, 12), "Length")));
              EXPECT_EQ(CosIntegerValue(At(Obj(doc, 12), "Length")), 13);
              EXPECT_TRUE(CosObjIsIndirect(At(Obj(doc, 14), "Length")));
            }),
            0u);

  PDDoc bare = Open("bare.pdf");
  ASSERT_EQ(Plan(bare, nullptr), 0u);
  ASSERT_EQ(RaisedBy([&] {
              const CosObj page = Obj(bare, 3);
              EXPECT_THAT(Numbers(At(page, "MediaBox")), ElementsAre(0, 0, 612, 792));
              EXPECT_THAT(Numbers(At(page, "CropBox")), ElementsAre(0, 0, 612, 792));
              EXPECT_EQ(CosIntegerValue(At(page, "Rotate")), 0);
              EXPECT_EQ(CosDictLength(At(page, "Resources")), 0);
              EXPECT_FALSE(CosObjIsIndirect(At(page, "Resources")));
            }),
            0u);
}

TEST_F(LinRepairsTest, DestinationsToNoPageAreRemoved) {
  PDDoc doc = Open("tree.pdf");
  ASSERT_NE(doc, nullptr);
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p), 0u);
  ASSERT_EQ(
      RaisedBy([&] {
        struct Case {
          ASUns32 link;
          bool keeps;
        };
        for (const Case& c : {Case{30, false}, Case{31, true}, Case{32, true}, Case{33, true}}) {
          const CosObj link = Obj(doc, c.link);
          EXPECT_EQ(Has(link, "Dest") || Has(link, "A"), c.keeps) << c.link;
        }
        EXPECT_FALSE(Has(Obj(doc, 1), "OpenAction"));
        EXPECT_EQ(p.state->Find(20), nullptr) << "the first part holds no open action";
      }),
      0u);
}

// orphans.pdf: the walk writes no page of the older tree 20, so destinations into it lose their
// page (a reference would name another object of the new file); the document's own pages stay.
TEST_F(LinRepairsTest, DestinationsIntoAnotherPageTreeLoseTheirPage) {
  PDDoc doc = Open("orphans.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(Plan(doc, nullptr), 0u);
  ASSERT_EQ(RaisedBy([&] {
              const CosObj names = At(Obj(doc, 30), "Names");
              EXPECT_EQ(CosObjGetID(CosArrayGet(CosArrayGet(names, 1), 0)), 4u);
              EXPECT_EQ(CosObjGetType(CosArrayGet(At(Obj(doc, 31), "D"), 0)), CosNull);
              EXPECT_EQ(CosObjGetType(CosArrayGet(CosArrayGet(names, 5), 0)), CosNull);
              EXPECT_EQ(CosArrayLength(CosArrayGet(names, 5)), 5);
            }),
            0u);
}

}  // namespace
