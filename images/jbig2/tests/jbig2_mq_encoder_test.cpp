// The MQ encoder against the standard test sequence, integers through our decoder, generic
// regions through jbig2dec and ours, and refused output bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

// Runs the arithmetic encoder on known or seeded input and checks the bytes against a fixed
// sequence, against the codec's own decoders, or as whole pages through ExpectBothDecode. The
// encoder refuses an empty output buffer, so the tests that drive it directly put one dummy byte
// in first and start decoding at the byte after it. The order is the same throughout: start on the
// buffer, code the decisions, flush, and only then read the bytes. Decoding has to repeat the same
// procedures and contexts in the same order, because both sides adapt their states as they go.
class JBIG2MQEncoderTest : public JBIG2ThreadTest {};

std::vector<uint8_t> BufferBytes(const JBIG2ByteBuffer& b) {
  return std::vector<uint8_t>(b.data, b.data + b.length);
}

TEST_F(JBIG2MQEncoderTest, StandardSequenceGivesTheStandardBytes) {
  // The bits are taken from the top of each byte down, and all 256 decisions share one state and
  // mps pair, so the whole sequence adapts a single context.
  const uint8_t bits[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                            0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                            0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  // The leading 0x5A is the byte put into the buffer before the start. Finding it here shows that
  // taking it back and writing it out again did not change it.
  const std::vector<uint8_t> want = {0x5A, 0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04,
                                     0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4,
                                     0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB,
                                     0x6A, 0xDF, 0xFF, 0xAC};
  JBIG2ByteBuffer out;
  ASSERT_EQ(JBIG2ByteBufferInit(&out, 16), 0);
  ASSERT_EQ(JBIG2ByteBufferPutByte(&out, 0x5A), 0);
  JBIG2MQEncoder e{};
  ASSERT_EQ(JBIG2MQEncoderStart(&e, &out), 0);
  EXPECT_EQ(out.length, 0);  // the dummy is taken back and written by the first byte out
  uint8_t state = 0, mps = 0;
  for (int i = 0; i < 256; ++i) JBIG2MQEncode(&e, (bits[i / 8] >> (7 - i % 8)) & 1, &state, &mps);
  EXPECT_EQ(JBIG2MQFlush(&e), 0);
  EXPECT_EQ(BufferBytes(out), want);
  JBIG2ByteBufferFree(&out);
}

// Init gives capacity but leaves the length at 0, so there is no earlier byte for the encoder to
// take back.
TEST_F(JBIG2MQEncoderTest, StartOnEmptyOutputIsRefused) {
  JBIG2ByteBuffer out;
  ASSERT_EQ(JBIG2ByteBufferInit(&out, 4), 0);
  JBIG2MQEncoder e{};
  EXPECT_EQ(JBIG2MQEncoderStart(&e, &out), kJBIG2BadArgument);
  JBIG2ByteBufferFree(&out);
}

// Codes the values with the integer encoder and decodes them with the decoder of the codec.
void IntegersRoundTrip(int proc, const std::vector<int32_t>& values, bool withOob) {
  JBIG2ByteBuffer out;
  ASSERT_EQ(JBIG2ByteBufferInit(&out, 64), 0);
  JBIG2ByteBufferPutByte(&out, 0);
  JBIG2MQEncoder e{};
  ASSERT_EQ(JBIG2MQEncoderStart(&e, &out), 0);
  JBIG2IntEncoder ie{};
  // Three bits of symbol id allow the kIAID values 0 to 7. The decoder below has to be allocated
  // with the same length.
  ASSERT_EQ(JBIG2IntEncoderInit(&ie, 3), 0);
  ie.encoder = &e;
  for (int32_t v : values) JBIG2IntEncode(&ie, proc, v);
  if (withOob) JBIG2IntEncodeOOB(&ie, proc);
  ASSERT_EQ(JBIG2MQFlush(&e), 0);
  JBIG2IntEncoderFree(&ie);

  JBIG2ByteReader reader;
  // The first byte is the dummy and carries no coded data, so reading starts at the second.
  JBIG2ByteReaderInit(&reader, out.data + 1, static_cast<size_t>(out.length - 1));
  JBIG2ArithDecoder d;
  d.reader = &reader;
  JBIG2ArithDecoderStart(&d);
  JBIG2IntDecoder id;
  JBIG2IntDecoderReset(&id);
  ASSERT_EQ(JBIG2IntDecoderAlloc(&id, 3), 0);
  id.decoder = &d;
  for (int32_t v : values) {
    // Starts as true so that the check fails if the decoder leaves the flag untouched. The
    // out-of-band read below starts from false for the same reason.
    bool oob = true;
    EXPECT_EQ(JBIG2IntDecode(&id, proc, &oob), v) << "procedure " << proc;
    EXPECT_FALSE(oob);
  }
  if (withOob) {
    bool oob = false;
    JBIG2IntDecode(&id, proc, &oob);
    EXPECT_TRUE(oob) << "procedure " << proc;
  }
  JBIG2IntDecoderFree(&id);
  JBIG2ByteBufferFree(&out);
}

TEST_F(JBIG2MQEncoderTest, IntegersOfEveryRangeDecodeBack) {
  // The pairs 3 and 4, 19 and 20, 83 and 84, 339 and 340, 4435 and 4436 each straddle a step to
  // the next longer code. The lowest value is -INT32_MAX, whose magnitude still fits in an
  // int32_t.
  const std::vector<int32_t> values = {3,   -3,  4,    19,   20, 83, 84, 339, 340, 4435, 4436,
                                       0,   -1,  -4436, INT32_MAX, -INT32_MAX, 1000000};
  for (int proc : {kIADH, kIADS, kIADT, kIADW, kIAEX, kIAFS}) IntegersRoundTrip(proc, values, true);
  // Symbol ids are plain numbers of a fixed bit length with no out-of-band value, so that part is
  // left out.
  IntegersRoundTrip(kIAID, {0, 7, 3, 5}, false);
}

// Both buffers code 5 and then 9, but the second also codes fifty symbol ids in between. Equal
// bytes show that an id of zero bits neither writes anything nor disturbs the coder's state.
TEST_F(JBIG2MQEncoderTest, SymbolIdOfLengthZeroCodesNothing) {
  JBIG2ByteBuffer a, b;
  ASSERT_EQ(JBIG2ByteBufferInit(&a, 16), 0);
  ASSERT_EQ(JBIG2ByteBufferInit(&b, 16), 0);
  JBIG2ByteBuffer* outs[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    JBIG2ByteBufferPutByte(outs[i], 0);
    JBIG2MQEncoder e{};
    ASSERT_EQ(JBIG2MQEncoderStart(&e, outs[i]), 0);
    JBIG2IntEncoder ie{};
    ASSERT_EQ(JBIG2IntEncoderInit(&ie, 0), 0);
    ie.encoder = &e;
    JBIG2IntEncode(&ie, kIADT, 5);
    if (i == 1)
      for (int k = 0; k < 50; ++k) JBIG2IntEncode(&ie, kIAID, 0);
    JBIG2IntEncode(&ie, kIADT, 9);
    JBIG2MQFlush(&e);
    JBIG2IntEncoderFree(&ie);
  }
  EXPECT_EQ(BufferBytes(a), BufferBytes(b));
  JBIG2ByteBufferFree(&a);
  JBIG2ByteBufferFree(&b);
}

// Tries random sequences until three of them end with 0xFF as the last byte formed. That byte then
// has to double as the first byte of the closing 0xFF 0xAC, so the byte before it must not be 0xFF
// as well.
TEST_F(JBIG2MQEncoderTest, LastFormedFFIsWrittenOnce) {
  std::mt19937 random(7);
  int formedFF = 0;
  for (int run = 0; run < 3000 && formedFF < 3; ++run) {
    JBIG2ByteBuffer out;
    ASSERT_EQ(JBIG2ByteBufferInit(&out, 64), 0);
    JBIG2ByteBufferPutByte(&out, 0);
    JBIG2MQEncoder e{};
    ASSERT_EQ(JBIG2MQEncoderStart(&e, &out), 0);
    uint8_t state[4] = {}, mps[4] = {};
    std::vector<int> decisions;
    const int n = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) {
      const int cx = static_cast<int>(random() % 4);
      // A one comes up once in cx + 2 draws, half the time in context 0 and a fifth of the time in
      // context 3, so the contexts adapt to different odds.
      const int d = static_cast<int>(random() % (cx + 2) == 0);
      // Context and decision share one int: context 3 with decision 1 is stored as 7, and 7 >> 1
      // and 7 & 1 give them back.
      decisions.push_back(cx << 1 | d);
      JBIG2MQEncode(&e, d, &state[cx], &mps[cx]);
    }
    ASSERT_EQ(JBIG2MQFlush(&e), 0);
    const std::vector<uint8_t> bytes = BufferBytes(out);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xAC);
    if (e.b == 0xFF) {
      ++formedFF;
      EXPECT_NE(bytes[bytes.size() - 3], 0xFF) << "run " << run;
    }
    // Every decision comes back.
    JBIG2ByteReader reader;
    JBIG2ByteReaderInit(&reader, bytes.data() + 1, bytes.size() - 1);
    JBIG2ArithDecoder d;
    d.reader = &reader;
    JBIG2ArithDecoderStart(&d);
    // The decoder's states start from zero like the encoder's. Any other start would make the two
    // drift apart.
    uint8_t dstate[4] = {}, dmps[4] = {};
    for (int v : decisions)
      ASSERT_EQ(JBIG2ArithDecode(&d, &dstate[v >> 1], &dmps[v >> 1]), v & 1) << "run " << run;
    JBIG2ByteBufferFree(&out);
  }
  // Without this the test could pass without ever meeting the case it is for.
  EXPECT_GT(formedFF, 0);
}

// Builds a one-page stream: page information, an immediate generic region and the end of the page.
// If the bitmap can't be made, the stream holds the page information alone and the expectation has
// already failed.
std::vector<uint8_t> GenericStream(const EncPage& page) {
  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, page.width, page.height);
  JBIG2Bitmap* bitmap = EncBitmapOf(page);
  EXPECT_NE(bitmap, nullptr);
  if (!bitmap) return stream;
  JBIG2ByteBuffer data{};
  EXPECT_EQ(jbig2_wrap::GenericRegionData(&data, bitmap), 0);
  jbig2_wrap::AppendSegment(&stream, 1, 38, {}, data);
  jbig2_wrap::AppendEndOfPage(&stream, 2);
  JBIG2ByteBufferFree(&data);
  JBIG2BitmapDelete(bitmap);
  return stream;
}

TEST_F(JBIG2MQEncoderTest, GenericRegionsDecodeExactly) {
  // A width of 16 fills two bytes exactly, while 17 leaves a single pixel in a third, which
  // exercises the row ends.
  struct Case {
    uint32_t width, height;
  } cases[] = {{1, 1}, {1, 9}, {16, 12}, {17, 12}, {33, 20}, {1000, 40}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    EncPage page = MakeEncPage(c.width, c.height);
    // Blobs and noise, so that every context bit matters somewhere.
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        if ((x / 5 + y / 3) % 3 == 0 ? random() % 8 != 0 : random() % 9 == 0) page.Set(x, y);
    ExpectBothDecode(GenericStream(page), page,
                     std::to_string(c.width) + " x " + std::to_string(c.height));
  }
  // The 1 x 1 case above gets its colour from the random numbers; here the pixel is black for
  // certain.
  EncPage page = MakeEncPage(1, 1);
  page.Set(0, 0);
  ExpectBothDecode(GenericStream(page), page, "one black pixel");
}

TEST_F(JBIG2MQEncoderTest, TextPageDecodesExactly) {
  const EncPage page = GhostscriptTextPage();
  if (page.width == 0) GTEST_SKIP() << "Ghostscript is not installed";
  EXPECT_EQ(page.width, 2550u);
  EXPECT_EQ(page.height, 3300u);
  size_t ink = 0;
  for (uint8_t b : page.rows) ink += static_cast<size_t>(__builtin_popcount(b));
  // Guards against a blank or nearly blank rendering, which would make the size check below
  // meaningless.
  EXPECT_GT(ink, 100000u);
  const std::vector<uint8_t> stream = GenericStream(page);
  EXPECT_LT(stream.size(), page.rows.size() / 8);
  ExpectBothDecode(stream, page, "text page");
}

TEST_F(JBIG2MQEncoderTest, RefusedOutputByteFailsEveryLaterStep) {
  EncPage page = MakeEncPage(40, 30);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x)
      if ((x * 7 + y * 13) % 5 < 2) page.Set(x, y);
  JBIG2Bitmap* bitmap = EncBitmapOf(page);
  ASSERT_NE(bitmap, nullptr);
  // The full run, to know how many growths there are.
  uint32_t fullLength = 0;
  {
    JBIG2ByteBuffer out;
    ASSERT_EQ(JBIG2ByteBufferInit(&out, 1), 0);
    JBIG2ByteBufferPutByte(&out, 0);
    JBIG2MQEncoder e{};
    ASSERT_EQ(JBIG2MQEncoderStart(&e, &out), 0);
    ASSERT_EQ(JBIG2ContextTableCreate(&e, 16), 0);
    EXPECT_EQ(JBIG2GenericEncode(&e, 30, 40, bitmap), 0);
    EXPECT_EQ(JBIG2MQFlush(&e), 0);
    fullLength = static_cast<uint32_t>(out.length);
    JBIG2ContextTableFree(&e);
    JBIG2ByteBufferFree(&out);
  }
  ASSERT_GT(fullLength, 4u);
  // A buffer of step 1 grows once per byte; the limit refuses growth number n.
  for (uint32_t n = 1; n < fullLength; ++n) {
    JBIG2ByteBuffer out;
    ASSERT_EQ(JBIG2ByteBufferInit(&out, 1), 0);
    JBIG2ByteBufferPutByte(&out, 0);
    JBIG2MQEncoder e{};
    ASSERT_EQ(JBIG2MQEncoderStart(&e, &out), 0);
    ASSERT_EQ(JBIG2ContextTableCreate(&e, 16), 0);
    // Set only after the context table exists, since the limit would refuse that allocation too.
    // It is lifted again before the integer encoder is allocated.
    const uint64_t old = JBIG2SetBlockLimit(n);
    // The result is not checked because it depends on n: when only the last byte is refused, the
    // failure first appears in the flush.
    JBIG2GenericEncode(&e, 30, 40, bitmap);
    const int32_t flush = JBIG2MQFlush(&e);
    JBIG2IntEncoder ie{};
    JBIG2SetBlockLimit(old);
    ASSERT_EQ(JBIG2IntEncoderInit(&ie, 2), 0);
    ie.encoder = &e;
    // A new integer encoder on the failed coder must still report the old failure, even though
    // memory is available again.
    EXPECT_EQ(JBIG2IntEncode(&ie, kIADH, 4), kJBIG2NoMemory) << n;
    EXPECT_EQ(flush, kJBIG2NoMemory) << "growth " << n;
    EXPECT_EQ(out.length, static_cast<int32_t>(n)) << "growth " << n;
    JBIG2IntEncoderFree(&ie);
    JBIG2ContextTableFree(&e);
    JBIG2ByteBufferFree(&out);
  }
  JBIG2BitmapDelete(bitmap);
}

}  // namespace
