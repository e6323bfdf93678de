// The segment structure and the driver: header forms, references, pages and the structures the
// decoder refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A segment with the short referred-to count form (or the long one above 4 references).
Bytes Segment(uint32_t number, uint8_t type, const Bytes& data, uint32_t page = 1,
              const std::vector<uint32_t>& referred = {}, uint32_t length = 0xFFFFFFFE) {
  Bytes b;
  Put32(&b, number);
  b.push_back(static_cast<uint8_t>(type | (page > 255 ? 0x40 : 0)));
  if (referred.size() <= 4) {
    b.push_back(static_cast<uint8_t>(referred.size() << 5));
  } else {
    Put32(&b, static_cast<uint32_t>(referred.size()) | 0xE0000000u);
    b.insert(b.end(), (referred.size() + 8) / 8, 0);
  }
  const int size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  for (uint32_t r : referred)
    for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(r >> (8 * i)));
  if (page > 255) {
    Put32(&b, page);
  } else {
    b.push_back(static_cast<uint8_t>(page));
  }
  Put32(&b, length == 0xFFFFFFFE ? static_cast<uint32_t>(data.size()) : length);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes PageInfo(uint32_t w, uint32_t h, uint8_t flags = 0, uint16_t striping = 0) {
  Bytes b;
  Put32(&b, w);
  Put32(&b, h);
  Put32(&b, 0);
  Put32(&b, 0);
  b.push_back(flags);
  b.push_back(static_cast<uint8_t>(striping >> 8));
  b.push_back(static_cast<uint8_t>(striping));
  return b;
}

// An MMR generic region of width 8 whose rows are all black: horizontal, white 0, black 8.
Bytes BlackMMRRegion(uint32_t h) {
  Bytes b;
  Put32(&b, 8);
  Put32(&b, h);
  Put32(&b, 0);
  Put32(&b, 0);
  b.push_back(0);
  b.push_back(1);
  // First row: horizontal, white 0, black 8; each next row: V0 twice (changes at 0 and 8).
  std::string bits =
      "001"
      "00110101"
      "000101" +
      std::string(2 * (h - 1), '1');
  while (bits.size() % 8) bits += '0';
  for (size_t i = 0; i < bits.size(); i += 8)
    b.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class JBIG2DriverTest : public JBIG2ThreadTest {};

TEST_F(JBIG2DriverTest, SegmentHeaderForms) {
  struct Case {
    Bytes header;
    uint32_t number, count, page, length;
    std::vector<uint32_t> referred;
  };
  const Case cases[] = {
      // Segment 300: two-byte referred-to numbers.
      {{0x00, 0x00, 0x01, 0x2C, 0x3E, 0x40, 0x00, 0x01, 0x00, 0x02, 0x01, 0, 0, 0, 0},
       300,
       2,
       1,
       0,
       {1, 2}},
      {{0x00, 0x00, 0x00, 0x09, 0x31, 0x20, 0x03, 0x01, 0, 0, 0, 5}, 9, 1, 1, 5, {3}},
      // Long form, 5 references, 4-byte page association.
      {{0x00, 0x01, 0x00, 0x00, 0x7E, 0xE0, 0x00, 0x00, 0x05, 0x00, 0x00, 1, 0x00, 2,
        0x00, 3,    0x00, 4,    0x00, 5,    0x00, 0x00, 0x01, 0x00, 0,    0, 0,    0},
       65536,
       5,
       256,
       0,
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    JBIG2ByteReader r;
    JBIG2ByteReaderInit(&r, c.header.data(), c.header.size());
    JBIG2Segment* s = JBIG2SegmentNew(c.header[4] & 0x3F);
    ASSERT_NE(s, nullptr);
    s->rangeReader = &r;
    ASSERT_EQ(JBIG2SegmentReadHeader(s), 0);
    EXPECT_EQ(s->number, c.number);
    EXPECT_EQ(s->referredCount, c.count);
    EXPECT_EQ(s->page, c.page);
    EXPECT_EQ(s->dataLength, c.length);
    EXPECT_EQ(std::vector<uint32_t>(s->referred, s->referred + s->referredCount), c.referred);
    EXPECT_TRUE(JBIG2ByteReaderAtEnd(&r));
    JBIG2SegmentFree(s);
  }
}

TEST_F(JBIG2DriverTest, ReferencesAndPages) {
  const Bytes info = Segment(1, 48, PageInfo(8, 4));
  const Bytes black = Segment(2, 38, BlackMMRRegion(4));
  // An extension numbered 300 referring to two segments decodes.
  JBIG2Page page = JBIG2DecodePage(Cat({info, black, Segment(300, 62, {}, 1, {1, 2})}));
  ASSERT_EQ(page.code, 0);
  EXPECT_EQ(page.rows, Bytes(4, 0xFF));
  // A reference to a later segment, and to one nowhere.
  EXPECT_EQ(JBIG2DecodePage(Cat({Segment(1, 48, PageInfo(8, 4), 1, {2}), black})).code,
            kJBIG2NoReferred);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 62, {}, 1, {7})})).code, kJBIG2NoReferred);
  const Bytes later = Cat({Segment(1, 48, PageInfo(8, 4), 1, {2}), black});
  uint8_t* rows = reinterpret_cast<uint8_t*>(1);
  uint32_t w, h;
  EXPECT_EQ(JBIG2DecodeToBitmap(nullptr, 0, later.data(), static_cast<uint32_t>(later.size()),
                                &rows, &w, &h, nullptr, nullptr),
            -1);
  EXPECT_EQ(rows, nullptr);
  // Page association 0 (an end-of-file segment) and one above the page count.
  EXPECT_EQ(JBIG2DecodePage(Cat({info, black, Segment(3, 51, {}, 0)})).code, kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 38, BlackMMRRegion(4), 2)})).code,
            kJBIG2Unsupported);
  // No page at all, and a page without page information.
  EXPECT_EQ(JBIG2DecodePage(black).code, kJBIG2Unsupported);
  EXPECT_EQ(
      JBIG2DecodeToBitmap(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  // Segment types without a record, and a short count field of 5.
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 1, {})})).code, kJBIG2NoMemory);
  Bytes five = Segment(2, 62, {});
  five[5] = 5 << 5;
  EXPECT_EQ(JBIG2DecodePage(Cat({info, five})).code, kJBIG2BadReferredCount);
  // Zeroed symbol and halftone segments: an empty dictionary, empty text regions, a pattern size
  // of 0, halftone regions without their pattern dictionary.
  const std::pair<uint8_t, int32_t> zeroed[] = {{0, 0},   {4, 0},  {6, 0},  {7, 0},
                                                {16, 14}, {20, 6}, {22, 6}, {23, 6}};
  for (const auto& [type, code] : zeroed) {
    EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, type, Bytes(40, 0))})).code, code) << int(type);
  }
}

TEST_F(JBIG2DriverTest, RangesAreNeverOverrun) {
  const Bytes info = Segment(1, 48, PageInfo(8, 4));
  const Bytes good = Cat({info, Segment(2, 38, BlackMMRRegion(4))});
  ASSERT_EQ(JBIG2DecodePage(good).code, 0);
  // Every cut of the stream short of its end is refused, never read past.
  for (size_t cut = 1; cut < good.size(); ++cut) {
    const Bytes part(good.begin(), good.begin() + cut);
    const int32_t code = JBIG2DecodePage(part).code;
    if (cut != info.size()) {
      EXPECT_NE(code, 0) << cut;
    }
  }
  // A data length, a referred-to count and an unknown length that run past the range.
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 62, Bytes(3), 1, {}, 100)})).code,
            kJBIG2Unsupported);
  Bytes many = Segment(2, 62, {});
  many.resize(5);
  Put32(&many, 0xFFFFFFFF);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, many})).code, kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 38, BlackMMRRegion(4), 1, {}, 0xFFFFFFFF)})).code,
            kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 39, BlackMMRRegion(4), 1, {}, 0xFFFFFFFF)})).code,
            kJBIG2Unsupported);
  // The end search serves only immediate generic regions of unknown length.
  JBIG2Segment* s = JBIG2SegmentNew(39);
  s->dataLength = 0xFFFFFFFF;
  EXPECT_EQ(JBIG2SegmentFindEnd(s), kJBIG2NotUnknownLength);
  JBIG2SegmentFree(s);
}

TEST_F(JBIG2DriverTest, StripedPages) {
  auto striped = [](bool withStripes, uint16_t striping) {
    Bytes b = Segment(1, 48, PageInfo(8, 0xFFFFFFFF, 0, striping));
    b = Cat({b, Segment(2, 38, BlackMMRRegion(3))});
    if (withStripes) b = Cat({b, Segment(3, 50, {0, 0, 0, 99}), Segment(4, 50, {0, 0, 0, 199})});
    return b;
  };
  const JBIG2Page page = JBIG2DecodePage(striped(true, 0x8000 | 100));
  ASSERT_EQ(page.code, 0);
  EXPECT_EQ(page.height, 200u);
  EXPECT_EQ(page.rows[2], 0xFF);
  EXPECT_EQ(page.rows[3], 0x00);
  EXPECT_EQ(JBIG2DecodePage(striped(false, 0x8000 | 100)).code, kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(striped(true, 100)).code, kJBIG2UnknownHeight);
}

TEST_F(JBIG2DriverTest, FileHeaders) {
  const auto records = JBIG2ReadPack("driver");
  const JBIG2PackRecord* file = nullptr;
  for (const auto& r : records) {
    if (r.name == "file_sequential") file = &r;
  }
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(JBIG2DecodePage(file->stream).code, 0);
  Bytes random = file->stream;
  random[8] = 0x00;
  EXPECT_EQ(JBIG2DecodePage(random).code, kJBIG2Unsupported);
  Bytes two = file->stream;
  two[12] = 2;
  EXPECT_EQ(JBIG2DecodePage(two).code, kJBIG2Unsupported);
  Bytes badId = file->stream;
  badId[7] = 0;
  EXPECT_EQ(JBIG2DecodePage(badId).code, kJBIG2BadFileHeader);
  // Unknown page count: counted from the page information segments.
  Bytes unknown(file->stream.begin(), file->stream.begin() + 9);
  unknown[8] = 0x03;
  unknown.insert(unknown.end(), file->stream.begin() + 13, file->stream.end());
  EXPECT_EQ(JBIG2DecodePage(unknown).code, 0);
  EXPECT_EQ(JBIG2DecodePage(Cat({file->stream, Segment(99, 51, {}, 0)})).code, kJBIG2Unsupported);
}

TEST_F(JBIG2DriverTest, GlobalsAreDecodedOnlyWhenUsed) {
  const Bytes info = Segment(1, 48, PageInfo(8, 4));
  // A damaged tables segment nobody refers to is never decoded.
  const Bytes badTable = Segment(5, 53, {0x00, 0, 0, 0, 0, 0, 0, 0x10, 0x00}, 0);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 38, BlackMMRRegion(4))}), badTable).code, 0);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 62, {}, 1, {5})}), badTable).code,
            kJBIG2Unsupported);
  // Globals carry no page association and refer only to earlier globals.
  EXPECT_EQ(JBIG2DecodePage(info, Segment(5, 62, {}, 1)).code, kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(info, Cat({Segment(5, 62, {}, 0, {6}), Segment(6, 62, {}, 0)})).code,
            kJBIG2NoReferred);
  // An immediate region in the globals: ignored unless a page segment uses it.
  const Bytes immediate = Segment(7, 38, BlackMMRRegion(4), 0);
  EXPECT_EQ(JBIG2DecodePage(info, immediate).code, 0);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, Segment(2, 62, {}, 1, {7})}), immediate).code,
            kJBIG2Unsupported);
  // An intermediate region in the globals refined onto the page.
  const Bytes intermediate = Segment(7, 36, BlackMMRRegion(4), 0);
  JBIG2Page page = JBIG2DecodePage(Cat({info, Segment(2, 62, {}, 1, {7})}), intermediate);
  EXPECT_EQ(page.code, 0);
  EXPECT_EQ(page.rows, Bytes(4, 0x00));  // an intermediate region stays off the page
}

TEST_F(JBIG2DriverTest, UseMarkingVisitsEachSegmentOnce) {
  // Forty globals each referring to every earlier one: a walk that recursed into every
  // reference would take 2^40 steps.
  Bytes globals;
  for (uint32_t n = 0; n < 40; ++n) {
    std::vector<uint32_t> earlier;
    for (uint32_t k = 0; k < n; ++k) earlier.push_back(k);
    globals = Cat({globals, Segment(n, 62, {}, 0, earlier)});
  }
  const Bytes page = Cat({Segment(100, 48, PageInfo(8, 2)), Segment(101, 62, {}, 1, {39})});
  EXPECT_EQ(JBIG2DecodePage(page, globals).code, 0);
}

TEST_F(JBIG2DriverTest, RefinementReferences) {
  const Bytes info = Segment(1, 48, PageInfo(8, 4));
  // A refinement's header after the region information: template 1, no TPGRON.
  auto refine = [](uint32_t number, uint8_t type, std::vector<uint32_t> referred) {
    Bytes d;
    Put32(&d, 8);
    Put32(&d, 4);
    Put32(&d, 0);
    Put32(&d, 0);
    d.push_back(0);
    d.push_back(1);
    d.insert(d.end(), {0x12, 0x34});
    return Segment(number, type, d, 1, referred);
  };
  const Bytes inter = Segment(2, 36, BlackMMRRegion(4));
  EXPECT_EQ(JBIG2DecodePage(Cat({info, inter, refine(3, 42, {2})})).code, 0);
  // Refining page information, an intermediate region twice, or two references at once.
  EXPECT_EQ(JBIG2DecodePage(Cat({info, inter, refine(3, 42, {1})})).code, kJBIG2Unsupported);
  EXPECT_EQ(JBIG2DecodePage(Cat({info, inter, refine(3, 42, {2}), refine(4, 42, {2})})).code,
            kJBIG2Unsupported);
  EXPECT_EQ(
      JBIG2DecodePage(Cat({info, inter, Segment(3, 36, BlackMMRRegion(4)), refine(4, 42, {2, 3})}))
          .code,
      kJBIG2Unsupported);
  // An immediate generic region is no reference either.
  EXPECT_EQ(
      JBIG2DecodePage(Cat({info, Segment(2, 38, BlackMMRRegion(4)), refine(3, 42, {2})})).code,
      kJBIG2Unsupported);
}

TEST_F(JBIG2DriverTest, RegionSizesAndPlacements) {
  // A region of 2^31 rows, a page of 2^31 columns, and one too big for the block limit.
  Bytes huge = BlackMMRRegion(4);
  huge[4] = 0x80;
  EXPECT_EQ(JBIG2DecodePage(Cat({Segment(1, 48, PageInfo(8, 4)), Segment(2, 38, huge)})).code,
            kJBIG2BadArgument);
  EXPECT_EQ(JBIG2DecodePage(Segment(1, 48, PageInfo(0x80000000u, 4))).code, kJBIG2BadArgument);
  EXPECT_EQ(JBIG2DecodePage(Segment(1, 48, PageInfo(0x7FFFFFF0u, 0x7FFFFFF0u))).code,
            kJBIG2NoMemory);
  // Regions far off the page change nothing.
  for (uint32_t x : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF9u}) {
    Bytes region = BlackMMRRegion(4);
    region[8] = static_cast<uint8_t>(x >> 24);
    region[9] = static_cast<uint8_t>(x >> 16);
    region[10] = static_cast<uint8_t>(x >> 8);
    region[11] = static_cast<uint8_t>(x);
    const JBIG2Page page =
        JBIG2DecodePage(Cat({Segment(1, 48, PageInfo(8, 4)), Segment(2, 38, region)}));
    ASSERT_EQ(page.code, 0);
    EXPECT_EQ(page.rows[0], x == 0xFFFFFFF9u ? 0x80 : 0x00) << x;  // -7: only its last column lands
  }
}

}  // namespace
