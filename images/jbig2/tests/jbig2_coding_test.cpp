// Arithmetic decoding (the T.88 test sequence, markers, integers), Huffman tables and MMR limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_mq_test_encoder.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

// Checks the entropy decoders on short streams whose results are known: arithmetic decoding of
// bits, integers and symbol ids, typical prediction, Huffman tables both standard and custom, and
// MMR rows. Arithmetic streams come from a test encoder that must use the same contexts as the
// decoder, while Huffman and MMR streams are written as strings of 0 and 1 and packed by BitBytes.
// Readers only point at the bytes, so the buffers have to outlive the reader, decoder or segment
// built on them. Several tests also look at reader position and decoder registers, because a wrong
// read there may not change the decoded value.
class JBIG2CodingTest : public JBIG2ThreadTest {};

TEST_F(JBIG2CodingTest, MQDecoderGivesTheStandardTestSequence) {
  const std::vector<uint8_t> coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                      0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                      0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
  const uint8_t want[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                            0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                            0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  JBIG2ByteReader reader;
  JBIG2ByteReaderInit(&reader, coded.data(), coded.size());
  JBIG2ArithDecoder d;
  // The decoder fetches its bytes through this pointer, so it has to be set before the start call.
  d.reader = &reader;
  // One adaptive context serves all 256 decisions, so an early wrong bit would also upset the ones
  // after it.
  uint8_t state = 0, mps = 0;
  JBIG2ArithDecoderStart(&d);
  uint8_t got[32] = {};
  for (int i = 0; i < 256; ++i)
    got[i / 8] |= static_cast<uint8_t>(JBIG2ArithDecode(&d, &state, &mps) << (7 - i % 8));
  EXPECT_EQ(std::memcmp(got, want, 32), 0);
  // From the marker on the reader stays put and every byte fed is 0xFF.
  EXPECT_EQ(reader.pos, coded.data() + 29);
  for (int i = 0; i < 40; ++i) {
    const uint32_t before = d.c;
    const int ct = d.ct;
    if (d.ct == 0) {
      // With no bits left in the counter, the refill is called directly so that its effect can be
      // seen alone: 0xFF added at bits 8 to 15 and eight new bits to shift.
      JBIG2ArithByteIn(&d);
      EXPECT_EQ(d.c, before + 0xFF00);
      EXPECT_EQ(d.ct, 8);
    }
    (void)ct;
    JBIG2ArithDecode(&d, &state, &mps);
    EXPECT_EQ(reader.pos, coded.data() + 29);
  }
}

TEST_F(JBIG2CodingTest, EmptyRangeStartsOnOnes) {
  JBIG2ByteReader reader;
  JBIG2ByteReaderInit(&reader, nullptr, 0);
  JBIG2ArithDecoder d;
  d.reader = &reader;
  JBIG2ArithDecoderStart(&d);
  EXPECT_EQ(d.b, 0xFF);
  // The first byte and the refill both supply 0xFF, giving 0xFFFF00, and the start shifts it left
  // by 7 to 0x7FFF8000.
  EXPECT_EQ(d.c, ((0xFFu << 16) + 0xFF00u) << 7);
  uint8_t state = 0, mps = 0;
  for (int i = 0; i < 100; ++i) JBIG2ArithDecode(&d, &state, &mps);
  EXPECT_EQ(reader.pos, nullptr);
}

// Codes integers with the integer procedure's contexts and PREV rule.
struct IntTestEncoder {
  MQTestEncoder mq;
  uint32_t prev = 1;
  // The context is a leading 1 followed by the bits so far: from 1, the bits 1 and 0 give 3, then
  // 6. From 256 on only the last eight bits are kept under a fixed bit 8, so 0x1FF followed by 0
  // becomes 0x1FE and the index stays below 512.
  void Bit(int bit) {
    mq.Encode(prev, bit);
    prev = prev < 256 ? (prev << 1) | bit : (((prev << 1) | bit) & 0xFF) | 0x100;
  }
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
};

// An integer decoder started on coded bytes.
struct IntReader {
  // Owns the bytes. The reader points into them, the arithmetic decoder at the reader and the
  // integer decoder at the arithmetic decoder, so an IntReader must not be copied or moved.
  std::vector<uint8_t> coded;
  JBIG2ByteReader reader;
  JBIG2ArithDecoder arith;
  JBIG2IntDecoder ints;
  IntReader(std::vector<uint8_t> bytes, uint8_t symCodeLen) : coded(std::move(bytes)) {
    JBIG2ByteReaderInit(&reader, coded.data(), coded.size());
    arith.reader = &reader;
    JBIG2ArithDecoderStart(&arith);
    JBIG2IntDecoderReset(&ints);
    // ASSERT macros return from the function and cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(JBIG2IntDecoderAlloc(&ints, symCodeLen), 0);
    ints.decoder = &arith;
  }
  ~IntReader() { JBIG2IntDecoderFree(&ints); }
};

TEST_F(JBIG2CodingTest, IntegerProcedures) {
  // Each case: the bits after PREV = 1 (sign, range prefix, value bits) and the result.
  struct Case {
    std::vector<int> bits;
    int32_t value;
    bool oob;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 0}, 0, true},                             // S = 1, value 0: OOB
      {{0, 0, 1, 1}, 3, false},                            // 0 + 2 bits
      {{1, 0, 1, 0}, -2, false},                           // negative
      {{0, 1, 0, 1, 1, 1, 1}, 4 + 15, false},              // 10 + 4 bits
      {{1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, -(20 + 1), false},  // 110 + 6 bits
  };
  for (const Case& c : cases) {
    // A new encoder and reader for each case keep the adaptive contexts of one case from affecting
    // the next.
    IntTestEncoder enc;
    for (int b : c.bits) enc.Bit(b);
    IntReader in(enc.mq.Finish(), 0);
    bool oob = false;
    EXPECT_EQ(JBIG2IntDecode(&in.ints, kIADH, &oob), c.value);
    EXPECT_EQ(oob, c.oob);
    // IAID with a code length of 0 reads no bit.
    const uint8_t* pos = in.reader.pos;
    // Decoding even one bit would change the interval registers, so unchanged values, together
    // with the position, show that nothing was decoded.
    const uint32_t cBefore = in.arith.c, aBefore = in.arith.a;
    EXPECT_EQ(JBIG2IntDecode(&in.ints, kIAID, &oob), 0);
    // After the first case the flag is still true from the integer decode, so this also shows that
    // a symbol id clears it.
    EXPECT_FALSE(oob);
    EXPECT_EQ(in.reader.pos, pos);
    EXPECT_EQ(in.arith.c, cBefore);
    EXPECT_EQ(in.arith.a, aBefore);
  }
}

TEST_F(JBIG2CodingTest, SymbolIdsOfSeveralBits) {
  MQTestEncoder mq;
  uint32_t prev = 1;
  for (int bit : {1, 0, 1}) {
    mq.Encode(prev, bit);
    // All the bits are kept here, without the wrap at 256. The contexts used are 1, 3 and 6, and
    // the final 13 is the leading 1 (worth 8) plus the id 5.
    prev = (prev << 1) | bit;
  }
  {
    IntReader in(mq.Finish(), 3);
    bool oob;
    EXPECT_EQ(JBIG2IntDecode(&in.ints, kIAID, &oob), 5);
  }
  JBIG2IntDecoder ints;
  JBIG2IntDecoderReset(&ints);
  // One context per bit prefix would take about 2^200 entries, so the length is refused. Freeing
  // afterwards works on the state left by the reset and the failed call.
  EXPECT_EQ(JBIG2IntDecoderAlloc(&ints, 200), kJBIG2NoMemory);
  JBIG2IntDecoderFree(&ints);
}

TEST_F(JBIG2CodingTest, TypicalFirstRowCopiesTheZeroGuardRow) {
  MQTestEncoder mq;
  mq.Encode(0x9B25, 1);  // row 0 typical
  // The decoded bit toggles the typical state. Row 0 turned it on, so a 0 keeps it on and rows 1
  // to 3 each copy the row above.
  for (int y = 1; y < 4; ++y) mq.Encode(0x9B25, 0);
  const std::vector<uint8_t> coded = mq.Finish();
  JBIG2ByteReader reader;
  JBIG2ByteReaderInit(&reader, coded.data(), coded.size());
  JBIG2ArithDecoder d;
  d.reader = &reader;
  JBIG2ArithDecoderStart(&d);
  // 16 context bits mean 2^16 entries, the size cleared in the two memset calls below.
  ASSERT_EQ(JBIG2ArithDecoderAllocContexts(&d, 16), 0);
  // Both passes must give the same picture, once with the general loops forced and once without.
  for (bool general : {false, true}) {
    JBIG2SetGeneralLoopsOnly(general);
    JBIG2Bitmap b{};
    ASSERT_EQ(JBIG2BitmapInit(&b, 21, 4, 1), 0);  // filled with 1 so the copy shows
    JBIG2GenericParams p{};
    p.width = 21;
    p.height = 4;
    p.tpgdon = 1;
    const int8_t nominal[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    std::memcpy(p.at, nominal, 8);
    // The first pass has consumed the stream and adapted the contexts. Without rewinding,
    // restarting and clearing both arrays, the second pass would decode different bits.
    JBIG2ByteReaderInit(&reader, coded.data(), coded.size());
    JBIG2ArithDecoderStart(&d);
    std::memset(d.contexts->states, 0, 1 << 16);
    std::memset(d.contexts->mps, 0, 1 << 16);
    ASSERT_EQ(JBIG2GenericDecode(&d, &p, &b), 0);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 21; ++x) EXPECT_EQ(JBIG2BitmapGetPixel(&b, x, y), 0) << general;
    EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(&b));
    JBIG2BitmapFree(&b);
  }
  // The setting outlasts this test's objects, so it is switched off again for later decodes.
  JBIG2SetGeneralLoopsOnly(false);
  JBIG2ArithDecoderFreeContexts(&d);
}

// Bits "0 1 1 ..." as bytes, MSB first.
std::vector<uint8_t> BitBytes(const std::string& bits) {
  // Eight zero bytes follow the given bits, so a decoder reading on finds zeros. Callers that need
  // the data to end sooner pass a shorter length or trim the result.
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

struct Decoded {
  int32_t code;
  int32_t value;
  bool oob;
};
Decoded DecodeBits(const JBIG2HuffmanTable* t, const std::string& bits) {
  const std::vector<uint8_t> bytes = BitBytes(bits);
  JBIG2ByteReader r;
  JBIG2ByteReaderInit(&r, bytes.data(), bytes.size());
  // At 8 no bit of the first byte has been used, so decoding starts at its top bit.
  r.bitIndex = 8;
  Decoded d{};
  d.code = JBIG2HuffmanDecode(&r, t, &d.value, &d.oob);
  return d;
}

TEST_F(JBIG2CodingTest, StandardTables) {
  struct Case {
    int table;
    std::string bits;
    int32_t value;
    bool oob;
  };
  const std::string zeros16(16, '0'), zeros32(32, '0');
  // Each string is a prefix code followed by its offset bits. In table 1, "10" starts a range at
  // 16 and 00000001 adds 1, giving 17. Lower range lines subtract the offset instead: in table 5
  // an offset of 1 below -256 gives -257.
  const Case cases[] = {
      {1, "00011", 3, false},
      {1, "110" + zeros16, 272, false},
      {1, "10" + std::string("00000001"), 17, false},
      {2, "111111", 0, true},
      {2, "111110" + zeros32, 75, false},
      {2, "0", 0, false},
      {3, "11111110" + std::string("00000000"), -256, false},
      {5, "1111111" + zeros32, -256, false},
      {5, "1111111" + std::string(31, '0') + "1", -257, false},
      {6, "00" + std::string("0000101"), 5, false},
      {14, "0", 0, false},
      {14, "100", -2, false},
      {15, "1111110" + zeros32, -25, false},
      {15, "1111111" + zeros32, 25, false},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeBits(JBIG2HuffmanStandardTable(c.table), c.bits);
    EXPECT_EQ(d.code, 0) << c.table << " " << c.bits;
    EXPECT_EQ(d.value, c.value) << c.table << " " << c.bits;
    EXPECT_EQ(d.oob, c.oob) << c.table << " " << c.bits;
  }
  EXPECT_EQ(JBIG2HuffmanStandardTable(0), nullptr);
  EXPECT_EQ(JBIG2HuffmanStandardTable(16), nullptr);
}

TEST_F(JBIG2CodingTest, StandardTablesAreCompleteCodesOverContiguousRanges) {
  for (int n = 1; n <= 15; ++n) {
    const JBIG2HuffmanTable* t = JBIG2HuffmanStandardTable(n);
    ASSERT_NE(t, nullptr);
    // Kraft sum over all codes is exactly 1, and every value line ends where the next begins.
    uint64_t kraft = 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (uint64_t i = 2; i < (uint64_t(2) << t->maxLength); ++i) {
      const JBIG2HuffmanEntry& e = t->entries[i];
      if (!e.valid) continue;
      // The sum is scaled by 2^32 to stay in integers: a code of length n adds 2^(32 - n), so one
      // 1-bit and two 2-bit codes would give exactly 2^32.
      kraft += uint64_t(1) << (32 - e.prefixLength);
      // Out-of-band lines have no values, and the lower and 32-bit lines are open-ended, so only
      // the bounded ranges are compared.
      if (!e.oob && !e.lower && e.rangeLength < 32)
        ranges.push_back({e.rangeLow, e.rangeLow + (int64_t(1) << e.rangeLength)});
    }
    EXPECT_EQ(kraft, uint64_t(1) << 32) << "table " << n;
    // The table is walked by code, not by value, so the ranges must be sorted before neighbours
    // can be compared.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
      EXPECT_EQ(ranges[i - 1].second, ranges[i].first) << "table " << n;
  }
}

TEST_F(JBIG2CodingTest, CodeAssignmentAndSelection) {
  const uint8_t lengths[] = {2, 3, 0, 3, 1};
  uint32_t codes[5];
  // Shorter codes come first, and equal lengths go in index order. Index 2 has length 0 and gets
  // no code, so codes[2] is not checked.
  ASSERT_EQ(JBIG2HuffmanAssignCodes(lengths, 5, codes), 0);
  EXPECT_EQ(codes[4], 0u);  // 0
  EXPECT_EQ(codes[0], 2u);  // 10
  EXPECT_EQ(codes[1], 6u);  // 110
  EXPECT_EQ(codes[3], 7u);  // 111
  // Only two codes of one bit exist, so three cannot be assigned.
  const uint8_t overfull[] = {1, 1, 1};
  EXPECT_EQ(JBIG2HuffmanAssignCodes(overfull, 3, codes), kJBIG2BadArgument);
  int32_t code;
  JBIG2HuffmanTable* ids = JBIG2HuffmanBuildCodeTable(lengths, 5, &code);
  ASSERT_NE(ids, nullptr);
  // In a table built from lengths alone, the decoded value is the index of the code.
  EXPECT_EQ(DecodeBits(ids, "111").value, 3);
  EXPECT_EQ(DecodeBits(ids, "0").value, 4);
  uint32_t next = 0;
  JBIG2HuffmanTable* users[] = {ids};
  EXPECT_EQ(JBIG2HuffmanSelectTable(1, &next, 4, 5, 6, users, 1), JBIG2HuffmanStandardTable(5));
  // Selector 3 takes the next user table and moves the counter on, while selector 1 above left it
  // alone. With one table supplied, the second request therefore finds none.
  EXPECT_EQ(JBIG2HuffmanSelectTable(3, &next, 4, 5, 6, users, 1), ids);
  EXPECT_EQ(JBIG2HuffmanSelectTable(3, &next, 4, 5, 6, users, 1), nullptr);  // no user table left
  JBIG2HuffmanFreeTable(ids);
}

// A tables segment's data: flags (HTPS 3, HTRS 3), HTLOW, HTHIGH and the lines as bit fields.
JBIG2Segment* TablesSegment(std::vector<uint8_t>* data, bool oob, int htlow, int hthigh,
                            const std::string& lineBits) {
  const std::vector<uint8_t> bits = BitBytes(lineBits);
  // Both field widths are stored less one, so 2 stands for 3 bits. With the out-of-band flag the
  // byte is 0x25.
  data->assign({static_cast<uint8_t>((oob ? 1 : 0) | (2 << 1) | (2 << 4))});
  for (int v : {htlow, hthigh})
    for (int i = 3; i >= 0; --i)
      data->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  // Leaves out the spare zero bytes from BitBytes, so the segment ends with the byte holding the
  // last line bit.
  data->insert(data->end(), bits.begin(), bits.begin() + (lineBits.size() + 7) / 8);
  JBIG2Segment* s = JBIG2SegmentNew(53);
  s->dataLength = static_cast<uint32_t>(data->size());
  // The segment reads straight from the caller's vector, which must stay unchanged until the
  // segment has been freed.
  JBIG2ByteReaderInit(&s->reader, data->data(), data->size());
  return s;
}

TEST_F(JBIG2CodingTest, TablesSegments) {
  // Two lines (prefix length 1 over 0..3, 2 over 4..7), then the prefix lengths of the lower and
  // upper range lines and, with HTOOB, of the out-of-band line.
  std::vector<uint8_t> data;
  // Each line is a 3-bit prefix length and a 3-bit range length: 001 010 is length 1 over 2^2
  // values, and 010 010 is length 2 over the next four. That reaches HTHIGH = 8 and ends the
  // lines.
  const std::string lines = std::string("001010") + "010010";
  for (bool oob : {false, true}) {
    JBIG2Segment* s = TablesSegment(&data, oob, 0, 8,
                                    lines + (oob ? "100"
                                                   "100"
                                                   "011"
                                                 : "011"
                                                   "011"));
    ASSERT_EQ(JBIG2TablesSegmentDecode(s), 0);
    int count = 0;
    for (uint64_t i = 0; i < (uint64_t(2) << s->table->maxLength); ++i)
      count += s->table->entries[i].valid;
    // Two value lines plus the lower and upper ones make four codes, and the out-of-band line a
    // fifth.
    EXPECT_EQ(count, oob ? 5 : 4);
    EXPECT_EQ(DecodeBits(s->table,
                         "0"
                         "11")
                  .value,
              3);
    EXPECT_EQ(DecodeBits(s->table,
                         "10"
                         "01")
                  .value,
              5);
    // The out-of-band code has length 3 and takes 110, which pushes the two range lines to length
    // 4. Offset 1 then gives -1 - 1 = -2 below HTLOW and 8 + 1 = 9 from HTHIGH up.
    const std::string lower = oob ? "1110" : "110", upper = oob ? "1111" : "111";
    EXPECT_EQ(DecodeBits(s->table, lower + std::string(31, '0') + "1").value, -2);
    EXPECT_EQ(DecodeBits(s->table, upper + std::string(31, '0') + "1").value, 9);
    EXPECT_EQ(DecodeBits(s->table, "110").oob, oob);
    JBIG2SegmentFree(s);
  }
  // Lines that never reach HTHIGH within the data.
  JBIG2Segment* s = TablesSegment(&data, false, 0, 1000, lines);
  EXPECT_EQ(JBIG2TablesSegmentDecode(s), kJBIG2Unsupported);
  JBIG2SegmentFree(s);
  // Bits that match no code of an incomplete table.
  s = TablesSegment(&data, false, 0, 8,
                    lines +
                        "000"
                        "000");
  // Zero lengths leave out both range lines, so only 0 and 10 are codes. The table still builds;
  // the error appears when a code starting with 11 is decoded.
  ASSERT_EQ(JBIG2TablesSegmentDecode(s), 0);
  EXPECT_EQ(DecodeBits(s->table, "11111111").code, kJBIG2Unsupported);
  JBIG2SegmentFree(s);
}

TEST_F(JBIG2CodingTest, MMRRequiredEndCode) {
  // One all-white row of width 8 (V0 when the reference is empty), then the end code or not.
  for (bool withEnd : {true, false}) {
    const std::vector<uint8_t> bytes =
        BitBytes(std::string("1") + (withEnd ? "000000000001000000000001" : ""));
    JBIG2ByteReader r;
    // The explicit length hides the spare zeros: 1 + 24 bits need 4 bytes, and the lone V0 needs
    // 1.
    JBIG2ByteReaderInit(&r, bytes.data(), (withEnd ? 4 : 1));
    JBIG2Bitmap b{};
    ASSERT_EQ(JBIG2BitmapInit(&b, 8, 1, 0), 0);
    // A missing end code is an error only because the last argument asks for it; the row has been
    // decoded by then either way.
    EXPECT_EQ(JBIG2MMRDecode(&r, &b, true), withEnd ? 0 : kJBIG2BadArgument);
    EXPECT_EQ(b.rows[0], 0);
    // The reader finishes on a byte boundary, with the 7 fill bits after the end code skipped.
    EXPECT_EQ(r.bitIndex, 8);
    JBIG2BitmapFree(&b);
  }
}

TEST_F(JBIG2CodingTest, MMRRunsAreClippedToTheRow) {
  // Width 8 rows: a horizontal pair white 10, black 5 that runs past the width; a vertical code
  // three past the reference's end; then black 0..3 and a V0 that ends the row at the width.
  struct Case {
    std::string bits;
    uint8_t row;
  };
  // In the last case, white 0 and black 3 set the top three bits, E0, and V0 then fills the rest
  // of the row with white.
  const Case cases[] = {
      {"001"
       "00111"
       "0011",
       0x00},
      {"0000011", 0x00},
      {"001"
       "00110101"
       "10"
       "1",
       0xE0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = BitBytes(c.bits);
    JBIG2ByteReader r;
    JBIG2ByteReaderInit(&r, bytes.data(), (c.bits.size() + 7) / 8);
    JBIG2Bitmap b{};
    ASSERT_EQ(JBIG2BitmapInit(&b, 8, 1, 0), 0);
    EXPECT_EQ(JBIG2MMRDecode(&r, &b, false), 0) << c.bits;
    EXPECT_EQ(b.rows[0], c.row) << c.bits;
    // A run written past column 8 would leave bits in the padding, where the row byte alone would
    // not show it.
    EXPECT_TRUE(JBIG2BitmapZeroAreasIntact(&b));
    JBIG2BitmapFree(&b);
  }
}

}  // namespace
