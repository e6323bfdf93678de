// The page offset and shared object hint tables, read back with the object layer's hint reader.
#include "cos/cos_hint_tables.h"
#include "cos/cos_streams.h"
#include "linearize/lz_hints.h"
#include "linearize/lz_number.h"
#include "linearize/tests/lz_env.h"
#include "support/streams/as_stm_record.h"

namespace {

class LinHintsTest : public lz_test::LinTest {};

struct Layout {
  std::vector<ASUns32> objects;                 // per page
  std::vector<ASUns32> lengths;                 // per page
  std::vector<std::vector<ASUns8>> numerators;  // shared references per page (page 0 ignored)
};

// The tables of a synthetic plan: pages of the given object counts and lengths, referring to
// shared objects 1, 2, ... in order.
std::vector<ASUns8> TablesOf(CosDoc cos, const Layout& layout) {
  const ASInt32 pages = static_cast<ASInt32>(layout.objects.size());
  _t_CosLin plan(cos, pages, 0, 0);
  LinC& lin = plan.lin;
  lin.numeratorBits = 4;
  ASUns32 number = 1000;
  for (ASInt32 i = 0; i < pages; ++i) {
    PageCollection* page = lin.Page(i);
    for (ASUns32 k = 0; k < layout.objects[static_cast<size_t>(i)]; ++k) {
      ObjInfo info = lin.NewObjInfo();
      info->number = number++;
      page->plain.push_back(info);
    }
    page->length = static_cast<ASInt32>(layout.lengths[static_cast<size_t>(i)]);
  }
  auto* shared = static_cast<SOCollection*>(lin.shared.get());
  for (ASInt32 i = 1; i < pages; ++i)
    for (ASUns8 numerator : layout.numerators[static_cast<size_t>(i)]) {
      ObjInfo info = lin.NewObjInfo();
      info->number = number++;
      shared->positionOf[info->number] = static_cast<ASUns32>(shared->order.size());
      shared->order.push_back(info);
      lin.Page(i)->soRefs.push_back(LinSORefRec(info, numerator));
    }
  HintTableRec table;
  LinBuildHintTables(lin, table);
  for (const LinCollectionP& page : lin.pages) page->plain.clear();
  const AS_vector<ASUns8> bytes = table.Bytes();
  return std::vector<ASUns8>(bytes.begin(), bytes.end());
}

TEST_F(LinHintsTest, PageOffsetTableWidthsAndItems) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  ASSERT_EQ(RaisedBy([&] {
              // Equal pages: widths 0 for objects and lengths; 1, 2 and 1 references of
              // pages 1 to 3 take 2 bytes of numerators.
              LinHintReader r(
                  TablesOf(cos, {{2, 2, 2, 2}, {100, 100, 100, 100}, {{}, {3}, {7, 0}, {1}}}));
              EXPECT_EQ(r.Read32(), 2u);    // least objects
              r.Read32();                   // first page's location
              EXPECT_EQ(r.Read16(), 0u);    // objects width
              EXPECT_EQ(r.Read32(), 100u);  // least length
              EXPECT_EQ(r.Read16(), 0u);    // length width
              r.Read32();
              r.Read16();
              r.Read32();
              r.Read16();
              EXPECT_EQ(r.Read16(), 2u);  // width of the greatest reference count, 2
              EXPECT_EQ(r.Read16(), 2u);  // width of the greatest identifier, 3
              EXPECT_EQ(r.Read16(), 4u);
              EXPECT_EQ(r.Read16(), 8u);
              EXPECT_EQ(r.ReadBits(2, 4), (std::vector<ASUns32>{0, 1, 2, 1}));
              EXPECT_EQ(r.ReadBits(2, 4), (std::vector<ASUns32>{0, 1, 2, 3}));
              EXPECT_EQ(r.ReadBits(4, 4), (std::vector<ASUns32>{3, 7, 0, 1}));
              // The shared object table follows at once: no bytes for items of width 0.
              EXPECT_EQ(r.Read32(), 0u);
            }),
            0u);
  ASSERT_EQ(RaisedBy([&] {
              // Five references on a page: width 3; differing pages: real widths.
              LinHintReader r(TablesOf(cos, {{1, 4}, {50, 300}, {{}, {0, 0, 0, 0, 0}}}));
              EXPECT_EQ(r.Read32(), 1u);
              r.Read32();
              EXPECT_EQ(r.Read16(), 2u);
              EXPECT_EQ(r.Read32(), 50u);
              EXPECT_EQ(r.Read16(), 8u);
              r.Read32();
              r.Read16();
              r.Read32();
              EXPECT_EQ(r.Read16(), 8u);
              EXPECT_EQ(r.Read16(), 3u);
              for (int i = 0; i < 3; ++i) r.Read16();
              EXPECT_EQ(r.ReadBits(2, 2), (std::vector<ASUns32>{0, 3}));
              EXPECT_EQ(r.ReadBits(8, 2), (std::vector<ASUns32>{0, 250}));
              EXPECT_EQ(r.ReadBits(3, 2), (std::vector<ASUns32>{0, 5}));
            }),
            0u);
}

TEST_F(LinHintsTest, HintStreamOfANumberedPlan) {
  PDDoc doc = Open("many.pdf");
  ASSERT_NE(doc, nullptr);
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p), 0u);
  ASSERT_EQ(RaisedBy([&] {
              LinC& lin = p.lin();
              LinPreparePart(lin, lin.firstPartOrder, nullptr);
              LinPreparePart(lin, lin.mainPart, nullptr);
              LinResolveSharedRefs(lin);
              LinNumberAll(lin, nullptr);
              lin.offsets.assign(static_cast<size_t>(lin.nextNumber), 0);
              lin.lengths.assign(static_cast<size_t>(lin.nextNumber), 0);
              for (ASInt32 n = 1; n < lin.nextNumber; ++n) {
                lin.offsets[static_cast<size_t>(n)] = static_cast<ASUns32>(n) * 50;
                lin.lengths[static_cast<size_t>(n)] = 40 + static_cast<ASUns32>(n % 3);
              }
              const ASUns32 length = LinSetHintStreamData(lin);
              const CosObj dict = CosStreamDict(lin.hintStream);
              const ASUns32 s =
                  static_cast<ASUns32>(CosIntegerValue(CosDictGet(dict, ASAtomFromString("S"))));
              EXPECT_GT(s, 36u);
              EXPECT_LT(s, length);
              ASStm stm = CosStreamOpenStm(lin.hintStream, kCosOpenDecoded);
              std::vector<ASUns8> data(length + 10);
              EXPECT_EQ(ASStmRead(data.data(), 1, length + 10, stm), length);
              ASStmClose(stm);
              data.resize(length);
              LinHintReader r(std::vector<ASUns8>(data.begin() + s, data.end()));
              // The shared object table: the fonts' object stream heads the shared groups.
              const ASUns32 first = r.Read32();
              EXPECT_EQ(r.Read32(), first * 50);
              EXPECT_EQ(r.Read32(), lin.firstPage->order.size());
              EXPECT_EQ(r.Read32(), lin.firstPage->order.size() + lin.shared->order.size());
            }),
            0u);
}

}  // namespace

namespace {

// numerators.pdf: page 1's 700 content bytes use the image /X (3) at 100, /N (10, nonsymbolic
// with descriptor 11 and font file 12) at 140, /F (4) at 350 and /S (7, symbolic with
// descriptor 8 and font file 9) at 560 with a real size; /U (6) only as a dictionary key, /F also
// inside an inline image's data at 250; the colour space /CS (5) never.
TEST_F(LinHintsTest, NumeratorsTellWhereTheContentFirstUsesEachSharedObject) {
  PDSetInlineImageReader(&lz_test::SkipGreyImage);
  const LinC& lin = PlanOf("numerators.pdf").lin();
  PDSetInlineImageReader(nullptr);
  EXPECT_THAT(lz_test::PageRefs(lin, 1),
              ::testing::UnorderedElementsAre(
                  "3/7",                  // an image is drawn through Do: 7 wherever it stands
                  "4/3",                  // 350 div (700 div 7)
                  "5/0",                  // a colour space the content never names
                  "6/8",                  // a font never selected: anywhere
                  "7/5", "8/5", "9/5",    // a symbolic font's descriptor and file with it
                  "10/1", "11/1", "12/8"  // a nonsymbolic font's file keeps its own
                  ));
  struct Case {
    ASUns64 position, length;
    ASUns8 numerator;
  } cases[] = {{350, 700, 3}, {0, 700, 0}, {699, 700, 6}, {0, 0, 0}, {5, 6, 0}, {12, 13, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(DivisorCalc::Numerator(c.position, c.length), c.numerator)
        << c.position << " of " << c.length;
}

}  // namespace
