// Compiled maps: range splitting, overlap, packing, code lengths, strings and pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "support/core/tests/thread_env.h"

namespace {

// Checks compiled maps by adding ranges to a builder, compiling them and decoding bytes through
// the result. Add feeds the builder, Mappings looks at its split records before compiling, and
// Compile leaves a map in cmap_ for Decode and Header to read, so it must run before either.
// Decode also checks that the cursor moved by just as many bytes as the remaining count lost.
// TearDown releases the map and destroys the builder; a test that needs a further map releases it
// itself.
class CMapCompiledTest : public SupportThreadTest {
 protected:
  void SetUp() override { builder_ = CMapBuilderNew(nullptr); }
  void TearDown() override {
    if (cmap_) cmap_->procs->Release(cmap_);
    if (builder_) builder_->procs->Destroy(builder_);
    SupportThreadTest::TearDown();
  }
  ASInt32 Add(ASUns32 low, ASUns32 high, ASInt32 len, ASUns32 value, ASInt32 kind,
              ASInt32 valueLength = 0) {
    return builder_->procs->AddRange(builder_, low, high, len, value, valueLength, kind);
  }
  CMapRec* Compile() {
    cmap_ = CMapCompile(builder_, CMapPageStoreNew(), nullptr);
    if (cmap_) {
      cmap_->useCount = 1;
      cmap_->flags = kCMapUncached;
    }
    return cmap_;
  }
  CMapLookupResult Decode(std::vector<ASUns8> bytes, ASInt32* remainingOut = nullptr) {
    const ASUns8* cursor = bytes.data();
    ASInt32 remaining = static_cast<ASInt32>(bytes.size());
    CMapLookupResult r{};
    EXPECT_EQ(cmap_->procs->DecodeCode(cmap_, &cursor, &remaining, 0, &r), 1);
    EXPECT_EQ(cursor, bytes.data() + bytes.size() - remaining);
    if (remainingOut) *remainingOut = remaining;
    return r;
  }
  const CMapRangeList& Mappings() {
    return reinterpret_cast<CMapBuilderImpl*>(builder_)->lists[kCMapListMappings];
  }
  const ASUns32* Header() {
    return static_cast<const ASUns32*>(cmap_->pages->procs->get(cmap_->pages, 0));
  }
  CMapBuilder* builder_ = nullptr;
  CMapRec* cmap_ = nullptr;
};

TEST_F(CMapCompiledTest, TwoByteRangeSplitsByLeadingByte) {
  ASSERT_EQ(Add(0x8140, 0x84FE, 2, 100, kCMapCID), 0);
  const CMapRangeList& list = Mappings();
  ASSERT_EQ(list.count, 4);
  for (ASInt32 i = 0; i < 4; ++i) {
    // Records hold codes shifted to the top of 32 bits, with the unused bytes zero in low and 0xFF
    // in high: 0x8140 to 0x81FE becomes 0x81400000 to 0x81FEFFFF.
    EXPECT_EQ(list.records[i].low, static_cast<ASUns32>(0x81 + i) << 24 | 0x40u << 16);
    EXPECT_EQ(list.records[i].high, static_cast<ASUns32>(0x81 + i) << 24 | 0xFEu << 16 | 0xFFFF);
  }
  // The last byte runs from 0x40 to 0xFE, which is 191 codes, so the row for 0x82 starts at 100 +
  // 191 = 291.
  EXPECT_EQ(list.records[1].value, list.records[0].value + 191);
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(CMapResultValue(Decode({0x82, 0x40})), 291u);
  EXPECT_EQ(Decode({0x82, 0x40}).valueKind, kCMapCID);
}

TEST_F(CMapCompiledTest, DescendingLastBytesAreRefusedExceptAsCodeSpace) {
  // Each row would run from last byte 0xFE down to 0x40, so nothing is added; as code space the
  // same range is kept as one unsplit record.
  EXPECT_EQ(Add(0x81FE, 0x8440, 2, 1, kCMapCID), kCMapBadRange);
  EXPECT_EQ(Mappings().count, 0);
  EXPECT_EQ(Add(0x81FE, 0x8440, 2, 0, kCMapCodeSpace), 0);
  EXPECT_EQ(reinterpret_cast<CMapBuilderImpl*>(builder_)->lists[kCMapListCodeSpace].count, 1);
}

TEST_F(CMapCompiledTest, SplitsAreBoundedBeforeAnythingIsAdded) {
  // 256 x 256 x 256 records: refused whole.
  EXPECT_EQ(Add(0x00000000, 0xFFFFFFFF, 4, 0, kCMapCID), kCMapNoMemory);
  EXPECT_EQ(Mappings().count, 0);
  EXPECT_EQ(Add(0x000000, 0xFFFFFF, 3, 0, kCMapCID), 0);  // exactly 65,536
  EXPECT_EQ(Mappings().count, 65536);
  // At most 1,048,576 records in one builder.
  for (ASUns32 i = 1; i < 16; ++i)
    ASSERT_EQ(Add(i << 24, i << 24 | 0xFFFFFF, 4, 0, kCMapCID), 0);
  // The loop adds 15 ranges of 65,536 records to the first 65,536. That fills the builder at
  // 1,048,576, so even a single code is refused and the count stays put.
  EXPECT_EQ(Add(0x100000, 0x100000, 3, 0, kCMapCID), kCMapNoMemory);
  EXPECT_EQ(Mappings().count, 1048576);
}

TEST_F(CMapCompiledTest, SplitNotdefRangesKeepTheirCID) {
  ASSERT_EQ(Add(0x8140, 0x82FE, 2, 5, kCMapNotdef), 0);
  ASSERT_NE(Compile(), nullptr);
  // Split CID rows count on from one another, but notdef rows must not: 0x8240 still gives 5, not
  // 5 + 191 = 196.
  EXPECT_EQ(CMapResultValue(Decode({0x82, 0x40})), 5u);
  EXPECT_EQ(Decode({0x82, 0x40}).valueKind, kCMapNotdef);
}

TEST_F(CMapCompiledTest, LaterRangesWinWhereTheyOverlap) {
  ASSERT_EQ(Add(0x20, 0x7E, 1, 1, kCMapCID), 0);
  // This cuts the first range in two, and the right part must keep its offset: 0x42 is 34 past
  // 0x20, so its CID is 1 + 34 = 35.
  ASSERT_EQ(Add(0x41, 0x41, 1, 500, kCMapCID), 0);
  ASSERT_EQ(Add(0x00, 0xFF, 1, 0, kCMapCodeSpace), 0);
  ASSERT_EQ(Add(0x01, 0x10, 1, 7, kCMapNotdef), 0);
  ASSERT_EQ(Add(0x05, 0x06, 1, 9, kCMapNotdef), 0);
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(CMapResultValue(Decode({0x41})), 500u);
  EXPECT_EQ(CMapResultValue(Decode({0x42})), 35u);
  EXPECT_EQ(CMapResultValue(Decode({0x20})), 1u);
  EXPECT_EQ(CMapResultValue(Decode({0x40})), 33u);
  // A notdef range partly overridden keeps its single CID.
  EXPECT_EQ(CMapResultValue(Decode({0x02})), 7u);
  EXPECT_EQ(CMapResultValue(Decode({0x07})), 7u);
  EXPECT_EQ(CMapResultValue(Decode({0x05})), 9u);
  EXPECT_EQ(Decode({0x07}).valueKind, kCMapNotdef);
}

TEST_F(CMapCompiledTest, CodeLengthsComeFromTheCodeSpace) {
  ASSERT_EQ(Add(0x00, 0x80, 1, 0, kCMapCodeSpace), 0);
  ASSERT_EQ(Add(0x8140, 0x9FFC, 2, 0, kCMapCodeSpace), 0);
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(Header()[kHdrMinLen], 1u);
  EXPECT_EQ(Header()[kHdrMaxLen], 2u);
  EXPECT_EQ(Decode({0x82, 0x41}).codeLength, 2);
  EXPECT_EQ(Decode({0xA0}).codeLength, 1);
  ASInt32 remaining = -1;
  const CMapLookupResult last = Decode({0x85}, &remaining);
  EXPECT_EQ(last.codeLength, 2);
  EXPECT_EQ(last.code, 0x8500u);  // read as if a zero byte followed
  EXPECT_EQ(remaining, 0);        // never past the bytes left
  EXPECT_EQ(last.valueKind, kCMapNotdef);
  EXPECT_EQ(last.value, nullptr);
  const ASUns8 two[] = {0x82, 0x41};
  EXPECT_EQ(cmap_->procs->CodeLength(cmap_, two, 2), 2);
  const ASUns8 lone[] = {0x85};
  const ASUns8* cursor = lone;
  remaining = 1;
  EXPECT_EQ(cmap_->procs->NextCode(cmap_, &cursor, &remaining), 0x8500u);
  EXPECT_EQ(remaining, 0);
}

TEST_F(CMapCompiledTest, RunningStringsLeaveTheStoredStringAlone) {
  const ASUns8 dst[] = {0, 'a', 0, 'b', 0, 'c'};
  ASSERT_EQ(builder_->procs->AddStringRange(builder_, 0x0010, 0x0012, 2, dst, 6, kCMapBFString), 0);
  ASSERT_NE(Compile(), nullptr);
  // Repeated rounds would show a last byte counted up in the stored string itself, because the
  // second round would then start past 'c'.
  for (int round = 0; round < 3; ++round) {
    for (ASUns8 low = 0x10; low <= 0x12; ++low) {
      const CMapLookupResult r = Decode({0x00, low});
      ASSERT_EQ(r.valueKind, kCMapBFString);
      ASSERT_EQ(r.valueLength, 6u);
      // The length of 5 is given because the text holds zero bytes and would otherwise end at the
      // first.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(CMapResultBytes(r)), 6),
                std::string("\0a\0b\0", 5) + static_cast<char>('c' + low - 0x10));
    }
  }
}

TEST_F(CMapCompiledTest, NearbySingleCodesPackIntoOneTable) {
  ASSERT_EQ(Add(0x01, 0x01, 1, 5, kCMapCID), 0);
  ASSERT_EQ(Add(0x02, 0x02, 1, 6, kCMapCID), 0);
  ASSERT_EQ(Add(0x04, 0x04, 1, 8, kCMapCID), 0);
  ASSERT_NE(Compile(), nullptr);
  const ASUns32* page = static_cast<const ASUns32*>(
      cmap_->pages->procs->get(cmap_->pages, static_cast<ASInt32>(Header()[kHdrFirst])));
  // Word 1 of the page is its record count: codes 1, 2 and 4 share one array record, and the hole
  // at 3 must still decode as notdef and not as a neighbour's CID.
  ASSERT_EQ(page[1], 1u);
  EXPECT_TRUE(page[4] & kCMapArrayFlag);
  EXPECT_EQ(CMapResultValue(Decode({0x01})), 5u);
  EXPECT_EQ(CMapResultValue(Decode({0x02})), 6u);
  EXPECT_EQ(CMapResultValue(Decode({0x04})), 8u);
  EXPECT_EQ(Decode({0x03}).valueKind, kCMapNotdef);
  EXPECT_EQ(Decode({0x04}).valueKind, kCMapCID);
}

TEST_F(CMapCompiledTest, ListsSpanPagesAndEveryRangeIsFound) {
  for (ASUns32 i = 0; i < 666; ++i) {
    // For i = 0 the codes are 0x010010 and 0x010011 with CIDs 1000 and 1001; the next range starts
    // at 0x010110, so no two ranges touch.
    const ASUns32 base = (0x0100 + i) << 8;  // three-byte codes, two per range
    ASSERT_EQ(Add(base | 0x10, base | 0x11, 3, 1000 + 2 * i, kCMapCID), 0);
  }
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(Header()[kHdrFirst + 1], 2u);
  for (ASUns32 i = 0; i < 666; ++i) {
    const ASUns32 base = 0x0100 + i;
    const CMapLookupResult r =
        Decode({static_cast<ASUns8>(base >> 8), static_cast<ASUns8>(base), 0x11});
    ASSERT_EQ(CMapResultValue(r), 1001 + 2 * i) << i;
  }
}

TEST_F(CMapCompiledTest, CopyIntoRebuildsTheSameAnswers) {
  ASSERT_EQ(Add(0x00, 0xFF, 1, 0, kCMapCodeSpace), 0);
  ASSERT_EQ(Add(0x20, 0x7E, 1, 1, kCMapCID), 0);
  ASSERT_EQ(Add(0x80, 0x80, 1, 7, kCMapCID), 0);
  ASSERT_EQ(Add(0x81, 0x81, 1, 9, kCMapCID), 0);
  const ASUns8 dst[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(builder_->procs->AddStringRange(builder_, 0x90, 0x91, 1, dst, 5, kCMapBFString), 0);
  ASSERT_NE(Compile(), nullptr);
  CMapBuilder* copy = CMapBuilderNew(nullptr);
  // Set before the copy so that the ranges it adds are stamped with font number 3, which the flag
  // check below relies on.
  ASSERT_EQ(copy->procs->UseFont(copy, 3), 0);
  ASSERT_EQ(CMapCopyInto(cmap_, copy, 0), 0);
  CMapRec* again = CMapCompile(copy, CMapPageStoreNew(), nullptr);
  // The builder goes away before the new map is read, so the compiled map must stand without it.
  copy->procs->Destroy(copy);
  ASSERT_NE(again, nullptr);
  again->useCount = 1;
  again->flags = kCMapUncached;
  // These take the start and middle of a range, two single codes, the second code of a string
  // range, and 0xA0, which is in the code space but unmapped.
  for (ASUns32 code : {0x20u, 0x41u, 0x80u, 0x81u, 0x91u, 0xA0u}) {
    const ASUns8 byte = static_cast<ASUns8>(code);
    const ASUns8* c1 = &byte;
    const ASUns8* c2 = &byte;
    ASInt32 r1 = 1, r2 = 1;
    CMapLookupResult a{}, b{};
    cmap_->procs->DecodeCode(cmap_, &c1, &r1, 0, &a);
    again->procs->DecodeCode(again, &c2, &r2, 0, &b);
    EXPECT_EQ(a.valueKind, b.valueKind) << code;
    EXPECT_EQ(a.valueLength, b.valueLength) << code;
    if (a.valueKind == kCMapBFString) {
      // The strings belong to different maps, so their bytes are compared and not the pointers.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.value), 5),
                std::string(reinterpret_cast<const char*>(a.value), 5));
    } else {
      EXPECT_EQ(a.value, b.value) << code;
    }
    if (b.valueKind != kCMapNotdef) {
      EXPECT_EQ(b.flag, 3) << code;
    }
  }
  again->procs->Release(again);
}

TEST_F(CMapCompiledTest, IdentityLeavesALoneLastByte) {
  CMapRec* identity = IdentityCMapNew(nullptr);
  ASSERT_NE(identity, nullptr);
  identity->useCount = 1;
  identity->flags = kCMapUncached;
  const ASUns8 bytes[] = {0x12, 0x34, 0x56};
  const ASUns8* cursor = bytes;
  ASInt32 remaining = 3;
  CMapLookupResult r{};
  identity->procs->DecodeCode(identity, &cursor, &remaining, 0, &r);
  EXPECT_EQ(CMapResultValue(r), 0x1234u);
  EXPECT_EQ(r.valueKind, kCMapCID);
  // Unlike a compiled map, which pads a lone lead byte, this one consumes nothing and reports
  // length 0. A loop that waits for remaining to reach 0 must therefore also stop on a zero
  // length.
  identity->procs->DecodeCode(identity, &cursor, &remaining, 0, &r);
  EXPECT_EQ(r.codeLength, 0);
  EXPECT_EQ(remaining, 1);
  identity->procs->Release(identity);
}

}  // namespace
