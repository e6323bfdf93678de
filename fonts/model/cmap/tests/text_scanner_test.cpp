// Text scanners, collection class tables and glyph-name tables.
#include <gtest/gtest.h>

#include <string>

#include "fonts/model/cmap/cmap_private.h"
#include "support/core/tests/thread_env.h"

namespace {

// Collection scanners of these tests borrow identity_ as their decoder, so each test destroys its
// scanners before TearDown releases the map.
class TextScannerTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    identity_ = IdentityCMapNew(nullptr);
    // The fixture holds the only reference by hand and marks the map as uncached; the Release in
    // TearDown gives that reference back.
    identity_->useCount = 1;
    identity_->flags = kCMapUncached;
  }
  void TearDown() override {
    identity_->procs->Release(identity_);
    SupportThreadTest::TearDown();
  }
  TextScanner* Collection(const char* name) {
    return TextScannerNew(identity_, CosObj{}, ASAtomFromString(name), nullptr);
  }
  ASUns16 ClassOf(TextScanner* s, ASUns16 cid) {
    // The identity map reads two big-endian bytes as the CID itself, so any CID can be put to the
    // class tables directly.
    const ASUns8 code[2] = {static_cast<ASUns8>(cid >> 8), static_cast<ASUns8>(cid)};
    return TextScannerCodeClass(s, code, 2);
  }
  CMapRec* identity_ = nullptr;
};

TEST_F(TextScannerTest, CollectionScannerStopsAtASpace) {
  TextScanner* s = Collection("Adobe-Japan1");
  // The bytes are CIDs 34, 1 and 67. CID 1 lies in the row 0 to 1 with class 0x0100, so the scan
  // counts one code and stops at offset 2.
  const ASUns8 text[] = {0, 34, 0, 1, 0, 67};
  const ASUns8* cursor = text;
  ASInt32 remaining = 6, count = -1;
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &count, 0), text + 2);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(s->procs->IsSpace(s, text + 2, 2));
  EXPECT_FALSE(s->procs->IsPunctuation(s, text, 2));
  EXPECT_TRUE(s->procs->IsWordOrSpace(s, text, 2));
  // The walk steps from 0 to 2 to 4, where the next step would reach the end.
  EXPECT_EQ(s->procs->LastCodeOffset(s, text, 6), 4);
  // Modes 1 and 3 look for one-byte codes only, which the identity map never reads.
  cursor = text;
  remaining = 6;
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &count, 3), nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(remaining, 0);
  s->procs->Destroy(s);
}

TEST_F(TextScannerTest, ClassTablesOfTheFourCollections) {
  const struct {
    const char* name;
    ASInt32 rows;
  } tables[] = {{"Adobe-Japan1", 28}, {"Adobe-GB1", 36}, {"Adobe-Korea1", 37}, {"Adobe-CNS1", 30}};
  for (const auto& t : tables) {
    ASInt32 count = 0;
    const CMapClassRange* rows = CollectionClassRanges(t.name, &count);
    EXPECT_EQ(count, t.rows) << t.name;
    // CodeClass gives up at the first row that starts past the CID, so rows out of order or
    // overlapping would hide classes.
    for (ASInt32 i = 1; i < count; ++i) EXPECT_GT(rows[i].firstCID, rows[i - 1].lastCID) << t.name;
    TextScanner* s = Collection(t.name);
    // CIDs 16 and 17 lie on either side of a row boundary in all four tables, which shows up a
    // range that is off by one.
    EXPECT_EQ(ClassOf(s, 16), 0x8010) << t.name;
    EXPECT_EQ(ClassOf(s, 17), 0x0008) << t.name;
    s->procs->Destroy(s);
  }
  TextScanner* japan = Collection("Adobe-Japan1");
  EXPECT_EQ(ClassOf(japan, 816), 0x0002);
  EXPECT_EQ(ClassOf(japan, 34), 0x0006);
  // CID 500 falls in the gap between the rows 322 to 327 and 633, and a gap has class 0.
  EXPECT_EQ(ClassOf(japan, 500), 0);
  // The second scanner shares the thread's class entry with the first; each one's Destroy gives
  // back one use.
  TextScanner* again = Collection("Adobe-Japan1");
  EXPECT_EQ(ClassOf(again, 1), 0x0100);
  // A collection without a table answers with the no-data class for any CID, unlike a gap in a
  // known table.
  TextScanner* unknown = Collection("Adobe-Other");
  EXPECT_EQ(ClassOf(unknown, 1), 0x1000);
  EXPECT_EQ(ClassOf(unknown, 17), 0x1000);
  unknown->procs->Destroy(unknown);
  japan->procs->Destroy(japan);
  again->procs->Destroy(again);
  // Names are compared with case, and the count pointer may be null.
  EXPECT_EQ(CollectionClassRanges("adobe-japan1", nullptr), nullptr);
}

TEST_F(TextScannerTest, UnicodeScannerClassesByMappedValues) {
  // Code 03 maps to three characters, "1,2", and code 04 is inside the codespace but has no
  // mapping.
  const std::string text =
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "3 beginbfchar <01> <0041> <02> <0020> <03> <0031002C0032> endbfchar";
  CMapRec* cmap = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
              cmap = CMapParse(stream, nullptr, 0);
            }),
            0u);
  cmap->useCount = 1;
  cmap->flags = kCMapUncached;
  TextScanner* s = UnicodeScannerNew(cmap);
  const ASUns8 codes[] = {0x01, 0x03, 0x02, 0x01, 0x04};
  // The class function takes the unit in big-endian memory order, so U+0041 is written 0x4100.
  EXPECT_EQ(TextScannerCodeClass(s, codes, 1), ASUCSClassFlagsCoarseBE(0x4100));
  EXPECT_NE(TextScannerCodeClass(s, codes + 2, 1) & kCharSpace, 0);
  // A code that maps to several characters has the classes of all of them combined.
  EXPECT_EQ(TextScannerCodeClass(s, codes + 1, 1),
            ASUCSClassFlagsCoarseBE(0x3100) | ASUCSClassFlagsCoarseBE(0x2C00) |
                ASUCSClassFlagsCoarseBE(0x3200));
  EXPECT_EQ(TextScannerCodeClass(s, codes + 4, 1), kCharNoData);
  const ASUns8* cursor = codes;
  ASInt32 remaining = 5, count = 0;
  // Codes 01 and 03 are counted, then 02, which maps to U+0020, ends the scan at offset 2.
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &count, 0), codes + 2);
  EXPECT_EQ(count, 2);
  const ASUns8 wide[] = {0, 'a', 0, 'b', 0, 0};
  EXPECT_EQ(s->procs->TextLength(s, wide), 2);
  // The scanner goes first because it only borrows the map.
  s->procs->Destroy(s);
  cmap->procs->Release(cmap);
}

TEST_F(TextScannerTest, ByteScannerFindsSeparators) {
  TextScanner* s = ByteScannerNew(32);
  const ASUns8 text[] = {'a', 'b', '\t', 'c'};
  const ASUns8* cursor = text;
  ASInt32 remaining = 4, length = 0;
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &length, 1), text + 2);
  // "ab" is the length before the tab; the tab itself is consumed too, leaving 4 - 3 = 1 byte.
  EXPECT_EQ(length, 2);
  EXPECT_EQ(remaining, 1);
  EXPECT_EQ(cursor, text + 3);
  cursor = text;
  remaining = 4;
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &length, 0), nullptr);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(cursor, text + 4);
  cursor = text;
  remaining = 4;
  // Mode 2 is not one the scanner searches in, so it finds nothing and leaves the cursor where it
  // was.
  EXPECT_EQ(s->procs->ScanToSeparator(s, &cursor, &remaining, &length, 2), nullptr);
  EXPECT_EQ(cursor, text);
  EXPECT_EQ(s->procs->LastCodeOffset(s, text, 4), 3);
  EXPECT_EQ(s->procs->TextLength(s, reinterpret_cast<const ASUns8*>("abc")), 3);
  s->procs->Destroy(s);
}

TEST_F(TextScannerTest, GlyphNameTables) {
  // A number sets the next code and each name takes one code and moves on: after 32, "space" gets
  // 32 and "exclam" 33; after 65, "A" gets 65 and "B" 66. A leading slash is dropped.
  const std::string text = "/32 /space\n/exclam\r\n65 A B\n-5 minus\n255 ydieresis\n256 none x";
  const char** table = GlyphNameTableFromText(text.data(), static_cast<ASInt32>(text.size()));
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table[32], "space");
  EXPECT_STREQ(table[33], "exclam");
  EXPECT_STREQ(table[65], "A");
  EXPECT_STREQ(table[66], "B");
  EXPECT_STREQ(table[255], "ydieresis");
  EXPECT_EQ(table[0], nullptr);
  ASFree(table);
  EXPECT_EQ(GlyphNameTableFromResource(28), nullptr);
}

}  // namespace
