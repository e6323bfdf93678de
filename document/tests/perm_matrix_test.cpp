// The permission matrix, the combination of answers, the per-document caches, the old-style bits
// and the record layouts.
#include "document/tests/perm_test_env.h"

namespace {

using namespace perm_test;

// A zero means the pair exists, 1 a bad type, 2 a bad operation and 3 values in range that do not
// form a pair. When both are bad the outcome depends on the values: (0, 23) gives 2 but (10, 23)
// gives 1.
TEST(PermMatrix, PairsAndCodes) {
  const struct {
    ASInt32 type, op;
    ASInt16 code;
  } cases[] = {{1, 23, 2}, {8, 5, 3},  {0, 1, 1}, {0, 23, 2}, {10, 23, 1}, {2, 0, 3},
               {7, 28, 0}, {1, 1, 0},  {9, 9, 0}, {6, 27, 0}, {1, 29, 3},  {1, 30, 2},
               {-1, 1, 1}, {1, -1, 2}, {5, 4, 3}, {2, 15, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(PermMatrix_Lookup(c.type, c.op), c.code) << c.type << "," << c.op;
}

TEST(PermMatrix, Combine) {
  // A refusal wins from either side, as in (-1, 4) and (0, -1). A 3 gives way to whatever else it
  // meets here: with 0 it gives 0, with 1 it gives 1 and with 2 it gives 2.
  const ASInt16 cases[][3] = {{-1, 4, -1}, {4, 2, 4}, {2, 3, 2}, {3, 0, 0},  {3, 1, 1},
                              {1, 0, 0},   {0, 3, 0}, {3, 3, 3}, {0, -1, -1}};
  for (const auto& c : cases) EXPECT_EQ(PermResultCombine(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(PermMatrix, DefaultTable) {
  ASInt16 table[kPDRightsStateCount];
  PermMatrix_DefaultTable(table);
  auto at = [&](int type, int op) { return table[type * 29 + op]; };
  for (int op : {5, 6, 7, 8, 10, 11, 21, 22}) EXPECT_EQ(at(1, op), 1) << op;
  // This one stays off between granted neighbours, so code that fills the row as a range would
  // break it. Its place in the table is 1 * 29 + 9 = 38.
  EXPECT_EQ(at(1, 9), 0);
  EXPECT_EQ(at(6, 26), 1);
  EXPECT_EQ(at(7, 12), 1);
  EXPECT_EQ(at(9, 21), 1);
  // The columns run from 0, so the unused operation 0 is checked too. Types 0 and 8 must be zero
  // across their whole rows.
  for (int op = 0; op < 29; ++op) {
    EXPECT_EQ(at(0, op), 0);
    EXPECT_EQ(at(8, op), 0);
  }
}

// Host records begin with their size: the minimum sizes count whole pointer slots.
TEST(PermMatrix, RecordSizes) {
  // The figures assume pointers of 8 bytes, which makes 40 five slots and 64 eight. A field added
  // or moved in one of these records changes what hosts have to pass.
  EXPECT_EQ(kPDPermHandlerMinSize, 40u);
  EXPECT_EQ(sizeof(PDPermHandlerRec), 64u);
  EXPECT_EQ(kTrustHandlerMinSize, 48u);
  EXPECT_EQ(sizeof(PDSecurityHandlerRec), 208u);
  EXPECT_EQ(sizeof(PDPermCacheRec), 120u);
}

class PermCacheTest : public PermTest {};

TEST_F(PermCacheTest, GrantThenRevokeLeavesOnlyTheDecidedBit) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  EXPECT_EQ(PermCacheSet(doc, 2, 13, 1), 0);
  // Operations are bit numbers. Granting 13 also sets bit 22, which stands for any operation of
  // the type, and the revoke below has to take both away again.
  EXPECT_EQ(doc->permCache.entries[2].allowed, (1u << 13) | (1u << 22));
  EXPECT_EQ(PermCacheSet(doc, 2, 13, 0), 0);
  EXPECT_EQ(doc->permCache.entries[2].allowed, 0u);
  // The decided bit stays set, which is how a cached refusal differs from a pair nobody has asked
  // about.
  EXPECT_EQ(doc->permCache.entries[2].decided, 1u << 13);
  ASInt16 answer = 0;
  EXPECT_TRUE(PDDocPermCacheLookup(doc, 2, 13, &answer));
  EXPECT_EQ(answer, -1);
  // An undecided pair also leaves -1 in the answer, so callers must look at the return value
  // before they trust a refusal.
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 2, 14, &answer));
  EXPECT_EQ(answer, -1);
  // A pair that does not exist changes nothing and answers its code.
  EXPECT_EQ(PermCacheSet(doc, 2, 15, 1), 3);
  EXPECT_EQ(doc->permCache.entries[2].allowed, 0u);
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 2, 15, &answer));
  EXPECT_EQ(answer, 3);
}

TEST_F(PermCacheTest, GrantingEverythingAnswersEveryPair) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  // Type 1 with operation 1 covers the whole document, so this one grant has to decide every
  // existing pair of the other types too.
  PermCacheSet(doc, 1, 1, 1);
  for (ASInt32 type = 1; type <= 9; ++type)
    for (ASInt32 op = 1; op <= 28; ++op) {
      // Pairs that do not exist are skipped because the lookup answers false for them whatever has
      // been granted.
      if (PermMatrix_Lookup(type, op)) continue;
      ASInt16 answer = -1;
      EXPECT_TRUE(PDDocPermCacheLookup(doc, type, op, &answer)) << type << "," << op;
      EXPECT_EQ(answer, 0);
    }
}

TEST_F(PermCacheTest, RevokingAnyOperationAndTheSecondTable) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  PermCacheSet(doc, 6, 2, 1);
  // Revoking operation 22 reaches back to operations granted earlier, so the grant of (6, 2) turns
  // into a refusal.
  PermCacheSet(doc, 6, 22, 0);
  ASInt16 answer = 0;
  EXPECT_TRUE(PDDocPermCacheLookup(doc, 6, 2, &answer));
  EXPECT_EQ(answer, -1);
  // The second table: revoking everything of the document decides every pair as refused.
  PermCacheSetWithoutRights(doc, 1, 1, 0);
  EXPECT_TRUE(PDDocPermCacheLookupWithoutRights(doc, 7, 12, &answer));
  EXPECT_EQ(answer, -1);
  // The two tables are separate: the first one still has no decision for this pair.
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 7, 12, &answer));
  PermCacheSetWithoutRights(doc, 2, 1, 0);
  EXPECT_EQ(doc->permCacheNoRights.entries[2].allowed, 0u);
}

TEST_F(PermCacheTest, ResetKeepsOpenAndSecurityUnlessAll) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  PermCacheSet(doc, 1, 8, 1);
  PermCacheSet(doc, 1, 4, 1);
  PermCacheSet(doc, 2, 2, 1);
  PermCacheSetWithoutRights(doc, 1, 8, 1);
  // Passing 0 drops (1, 4) and (2, 2) but keeps (1, 8) in both tables. Passing 1, further down,
  // drops that as well.
  PermCacheReset(doc, 0);
  ASInt16 answer = -1;
  EXPECT_TRUE(PDDocPermCacheLookup(doc, 1, 8, &answer));
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(PDDocPermCacheLookupWithoutRights(doc, 1, 8, &answer));
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 4, &answer));
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 2, 2, &answer));
  PermCacheReset(doc, 1);
  EXPECT_FALSE(PDDocPermCacheLookup(doc, 1, 8, &answer));
}

TEST_F(PermCacheTest, PermBitsFromRequestsAndTheCache) {
  PDDoc doc = NewDoc();
  ASSERT_TRUE(doc);
  // Every request is granted; change security counts only once the cache holds it.
  EXPECT_EQ(PDDocGetPermBits(doc), 0x7Du);
  PermCacheSet(doc, 1, 9, 1);
  // The two results differ in bit 0x2 alone, the one that depends on (1, 9).
  EXPECT_EQ(PDDocGetPermBits(doc), 0x7Fu);

  PDDoc other = NewDoc();
  ASSERT_TRUE(other);
  // The last argument chooses between grant and revoke. Bit 0x8 maps to (2, 13), which is cached
  // as refused, while 0x8000 leaves (1, 1) undecided.
  PermBitsGrant(other, 0x8 | 0x8000, 0);
  ASInt16 answer = 0;
  EXPECT_TRUE(PDDocPermCacheLookup(other, 2, 13, &answer));
  EXPECT_EQ(answer, -1);
  EXPECT_FALSE(PDDocPermCacheLookup(other, 1, 1, &answer));  // the owner bit is never set
  EXPECT_EQ(PDDocGetPermBits(other) & 0x8, 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocCheckPermBitsOrRaise(other, 0x8); }), kPDErrOpNotPermitted);
  EXPECT_EQ(RaisedBy([&] { PDDocCheckPermBitsOrRaise(other, 0x4); }), 0u);
  // There is no result to check; the call only has to return when there is no document.
  PermBitsGrant(nullptr, 0x8, 1);
}

}  // namespace

namespace {

TEST(PermEntries, PublishedAtTheirSelectors) {
  EXPECT_EQ(PDPermPDModelEntry(361), ASFuncTableProcOf(&PDDocPermRequest));
  EXPECT_EQ(PDPermPDModelEntry(526), ASFuncTableProcOf(&PDDocPermRequestWithoutRights));
  // A selector without a procedure answers null instead of raising.
  EXPECT_EQ(PDPermPDModelEntry(362), nullptr);
  EXPECT_EQ(PDPermCoreToolEntry(253), ASFuncTableProcOf(&PDDocGetUsageRightsVersion));
  EXPECT_EQ(PDPermCoreToolEntry(331), ASFuncTableProcOf(&PDDocHasDocMDP));
  EXPECT_EQ(PDPermCoreToolEntry(321), nullptr);
  ASInt32 count = 0;
  const PDPermTableTriple* triples = PDPermTableTriples(&count);
  ASSERT_GT(count, 0);
  for (ASInt32 i = 0; i < count; ++i) {
    EXPECT_NE(triples[i].proc, nullptr);
    EXPECT_EQ(triples[i].flags, 0u);
    // Each index must equal its position, counted from 0, so a triple inserted in the middle means
    // renumbering those after it.
    EXPECT_EQ(triples[i].index, static_cast<ASUns32>(i));
  }
}

}  // namespace
