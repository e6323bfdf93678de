// Collections made ready for writing: object streams of at most 100 members, page dictionaries
// kept plain, vanished members dropped, references into one object stream made one, numbering.
#include "linearize/lz_number.h"
#include "linearize/tests/lz_env.h"

namespace {

class LinNumberTest : public lz_test::LinTest {};

struct Entry {
  ASUns32 number, stream, index;
};

TEST_F(LinNumberTest, ObjectStreamsNumbersAndSharedReferences) {
  PDDoc doc = Open("many.pdf");
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec params{};
  params.size = sizeof params;
  params.compressionFlags = kPDSaveObjStmsAll;
  lz_test::Planned p;
  ASSERT_EQ(Plan(doc, &p, &params, 2), 0u);
  CosDoc cos = PDDocGetCosDoc(doc);
  std::vector<Entry> entries;
  ASSERT_EQ(RaisedBy([&] {
              // A member deleted after planning is not written.
              CosObjDestroy(CosDocGetObjByID(cos, 260));
              LinC& lin = p.lin();
              LinPreparePart(lin, lin.firstPartOrder, nullptr);
              LinPreparePart(lin, lin.mainPart, nullptr);
              LinResolveSharedRefs(lin);
              LinNumberAll(lin, nullptr);
              for (LinPart* part : {&lin.mainPart, &lin.firstPartOrder})
                LinBuildObjStms(
                    lin, *part,
                    [](ASUns32 n, ASUns32 s, ASUns32 i, void* data) {
                      static_cast<std::vector<Entry>*>(data)->push_back(Entry{n, s, i});
                    },
                    &entries, nullptr);

              PageCollection* page = lin.Page(1);
              std::vector<size_t> sizes;
              for (ObjInfo info : page->objStms)
                sizes.push_back(static_cast<ObjStmInfoRec*>(info)->held.size());
              EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
              const CosObj first = static_cast<ObjStmInfoRec*>(page->objStms.front())->stream;
              EXPECT_TRUE(CosObjIsNull(CosDictGet(first, ASAtomFromString("Extends"))));
              for (ObjInfo info : page->objStms) {
                const CosObj stream = static_cast<ObjStmInfoRec*>(info)->stream;
                if (CosObjEqual(stream, first)) continue;
                EXPECT_TRUE(CosObjEqual(CosDictGet(stream, ASAtomFromString("Extends")), first));
              }
              EXPECT_EQ(LinNewNumber(cos, 260), 0u);
              EXPECT_NE(LinNewNumber(cos, 259), 0u);
              // Page dictionaries stay plain.
              for (ASInt32 i = 1; i < 3; ++i) {
                const ObjInfo dict = p.state->Find(lin.Page(i)->pageObjNum);
                EXPECT_EQ(dict->state, kObjInfoPlain) << i;
              }
              // Pages 1 and 2 name the two shared fonts, which share one object stream.
              for (ASInt32 i = 1; i < 3; ++i) {
                const LinSORefList& refs = lin.Page(i)->soRefs;
                ASSERT_EQ(refs.size(), 1u) << i;
                EXPECT_EQ(refs[0].inObjStm, 1);
                EXPECT_EQ(refs[0].obj->state, kObjInfoIsObjStm);
              }
              // Numbers: main part from 1, the first part after it; the compressed members
              // after the part's cross-reference stream, and in the first part after the hint
              // stream, so that no uncompressed object follows a compressed one.
              EXPECT_EQ(lin.mainPart.firstNumber, 1);
              EXPECT_EQ(lin.firstPartOrder.firstNumber, lin.mainPart.lastNumber + 1);
              EXPECT_EQ(lin.hintStreamNumber, lin.firstPartOrder.lastDirectNumber);
              EXPECT_EQ(lin.firstPartOrder.firstCompressedNumber, lin.hintStreamNumber + 1);
              EXPECT_EQ(LinNewNumber(cos, CosObjGetID(lin.hintStream)),
                        static_cast<ASUns32>(lin.hintStreamNumber));
              EXPECT_EQ(LinNewNumber(cos, CosObjGetID(lin.mainPart.xrefStream)),
                        static_cast<ASUns32>(lin.mainPart.lastDirectNumber));
              std::set<ASUns32> numbers;
              for (const Entry& e : entries) {
                EXPECT_TRUE(numbers.insert(e.number).second);
                EXPECT_LT(e.index, 100u);
                EXPECT_GE(static_cast<ASInt32>(e.number), lin.mainPart.firstCompressedNumber);
              }
              size_t compressed = 0;
              for (LinPart* part : {&lin.mainPart, &lin.firstPartOrder})
                for (const LinCollectionP& c : part->collections)
                  compressed += c->compressed.size();
              EXPECT_EQ(entries.size(), compressed);
              EXPECT_GE(compressed, 252u) << "250 properties and 2 fonts at least";
            }),
            0u);
}

}  // namespace
