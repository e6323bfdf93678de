// The JBIG2 filters through the stream library: whole pages with and without globals, known and
// unknown lengths, sources that end early, wait or fail, and the encode filter's row intake.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_fake_encoder.h"
#include "images/jbig2/tests/jbig2_test_util.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/tests/gap_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

class JBIG2FilterTest : public JBIG2ThreadTest {
 protected:
  void SetUp() override {
    JBIG2FiltersInstall();
    JBIG2Fake() = JBIG2FakeEncoder{};
  }
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "symbol", name);
  }
  std::vector<JBIG2PackRecord> records_;
};

ASStm Over(Bytes* b) {
  return ASStmOpenOnMemory(b->empty() ? nullptr : b->data(), static_cast<int32_t>(b->size()), 1);
}

Bytes ReadAll(ASStm f, uint32_t width) { return JBIG2FilterRows(f, width); }

void Put32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A page of width x height whose pixels are all black (default pixel 1), nothing else.
Bytes BlackPage(uint32_t w, uint32_t h) {
  Bytes b;
  Put32(&b, 0);
  b.push_back(48);
  b.push_back(0);
  b.push_back(1);
  Put32(&b, 19);
  Put32(&b, w);
  Put32(&b, h);
  Put32(&b, 0);
  Put32(&b, 0);
  b.push_back(0x04);
  b.push_back(0);
  b.push_back(0);
  return b;
}

TEST_F(JBIG2FilterTest, TenByThreeGivesSixBytesThenEnd) {
  Bytes data = BlackPage(10, 3);
  ASStm source = Over(&data);
  const JBIG2DecodeParams params{1, nullptr, 0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ASStmAvailable(f), -1);
  uint8_t buf[16];
  ASSERT_EQ(ASStmRead(buf, 1, sizeof buf, f), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i] & (i % 2 ? 0xC0 : 0xFF), 0) << i;
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_NE(f->flags & kASStmEOF, 0u);
  EXPECT_EQ(f->flags & kASStmError, 0u);
  EXPECT_EQ(ASStmClose(f), 0);  // closes the source too
}

TEST_F(JBIG2FilterTest, PagesWithoutAndWithGlobals) {
  // Without globals: the page's own dictionaries.
  for (const char* name : {"two_dicts", "huffman_runs", "refagg_t1_arith"}) {
    const JBIG2PackRecord& r = Record(name);
    Bytes data = r.stream;
    ASStm source = Over(&data);
    const JBIG2DecodeParams params{0, nullptr, 0};
    ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(ReadAll(f, r.width) == r.rows) << name;
    EXPECT_EQ(ASStmClose(f), 0);
    ASStmClose(source);
  }
  // The same page with its first dictionary moved into the globals; the filter closes them.
  const JBIG2PackRecord& r = Record("two_dicts");
  JBIG2ByteReader reader;
  JBIG2ByteReaderInit(&reader, r.stream.data(), r.stream.size());
  Bytes globals, page;
  for (int i = 0; !JBIG2ByteReaderAtEnd(&reader); ++i) {
    JBIG2Segment* s = JBIG2SegmentNew(reader.pos[4] & 0x3F);
    s->rangeReader = &reader;
    const uint8_t* start = reader.pos;
    ASSERT_EQ(JBIG2SegmentReadHeader(s), 0);
    const size_t header = static_cast<size_t>(reader.pos - start);
    JBIG2ByteReaderSkip(&reader, s->dataLength);
    Bytes segment(start, reader.pos);
    if (i == 1) {
      segment[header - 5] = 0;  // no page association
      globals = segment;
    } else {
      page.insert(page.end(), segment.begin(), segment.end());
    }
    JBIG2SegmentFree(s);
  }
  ASStm source = Over(&page);
  const JBIG2DecodeParams params{1, Over(&globals), 0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(ReadAll(f, r.width) == r.rows);
  EXPECT_EQ(ASStmClose(f), 0);
}

// The image streams of a PDF (fixtures/embedded.pdf), some with JBIG2Globals, whose pages
// poppler's pdfimages and jbig2dec over pdfimages -all agreed on.
TEST_F(JBIG2FilterTest, EmbeddedStreamsAsPopplerAndJbig2decShowThem) {
  const auto records = JBIG2ReadPack("pdf");
  ASSERT_EQ(records.size(), 12u);
  for (size_t i = 0; i < records.size(); i += 2) {
    const JBIG2PackRecord& r = records[i];
    Bytes page = r.stream, globals = records[i + 1].stream;
    ASStm source = Over(&page);
    const JBIG2DecodeParams params{1, globals.empty() ? nullptr : Over(&globals), 0};
    ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(ReadAll(f, r.width) == r.rows) << r.name;
    EXPECT_EQ(ASStmClose(f), 0);
  }
}

TEST_F(JBIG2FilterTest, GlobalsAtTheirEndCountAsEmpty) {
  const JBIG2PackRecord& r = Record("two_dicts");
  Bytes data = r.stream;
  Bytes globals = {1, 2, 3};
  ASStm g = Over(&globals);
  while (ASStmGetc(g) != -1) {
  }
  ASStm source = Over(&data);
  const JBIG2DecodeParams params{1, g, 0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  EXPECT_TRUE(ReadAll(f, r.width) == r.rows);
  EXPECT_EQ(ASStmClose(f), 0);
}

TEST_F(JBIG2FilterTest, KnownLengths) {
  const JBIG2PackRecord& r = Record("strips4_xor_arith");
  // A source that ends before the stated length: the bytes that came are decoded.
  Bytes data = r.stream;
  ASStm source = Over(&data);
  const JBIG2DecodeParams longer{1, nullptr, static_cast<uint32_t>(data.size() + 5000)};
  ASStm f = JBIG2DecodeFilterOpen(source, &longer, nullptr, nullptr);
  EXPECT_TRUE(ReadAll(f, r.width) == r.rows);
  EXPECT_EQ(ASStmClose(f), 0);
  // Bytes after the stated length are not read.
  Bytes padded = r.stream;
  padded.insert(padded.end(), 40, 0xEE);
  source = Over(&padded);
  const JBIG2DecodeParams exact{0, nullptr, static_cast<uint32_t>(r.stream.size())};
  f = JBIG2DecodeFilterOpen(source, &exact, nullptr, nullptr);
  EXPECT_TRUE(ReadAll(f, r.width) == r.rows);
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(ASStmGetc(source), 0xEE);
  ASStmClose(source);
}

TEST_F(JBIG2FilterTest, FailuresEndTheStreamWithTheErrorFlag) {
  Bytes damaged = BlackPage(10, 3);
  damaged[4] = 1;  // a segment type without a record
  ASStm source = Over(&damaged);
  ASStm f = JBIG2DecodeFilterOpen(source, static_cast<const JBIG2DecodeParams*>(nullptr), nullptr,
                                  nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_NE(f->flags & kASStmEOF, 0u);
  EXPECT_NE(f->flags & kASStmError, 0u);
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_EQ(ASStmClose(f), -1);
  ASStmClose(source);
  // No source, no filter; a failing globals stream fails the decode.
  EXPECT_EQ(JBIG2DecodeFilterOpen(nullptr, static_cast<const JBIG2DecodeParams*>(nullptr), nullptr,
                                  nullptr),
            nullptr);
  Bytes data = BlackPage(10, 3);
  Bytes globals = {1};
  ASStm g = Over(&globals);
  g->flags |= kASStmError;
  source = Over(&data);
  const JBIG2DecodeParams params{1, g, 0};
  f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_NE(f->flags & kASStmError, 0u);
  ASStmClose(f);
}

// A source whose bytes arrive a few at a time, "not yet" before each piece: every fill that
// finds it waiting answers -1 unflagged and keeps what was read.
TEST_F(JBIG2FilterTest, SourceThatWaitsIsReadAgainLater) {
  const JBIG2PackRecord& r = Record("two_dicts");
  const std::string data(r.stream.begin(), r.stream.end());
  ASStm source = stream_testing::OpenGapSource(&data, 5);
  const JBIG2DecodeParams params{1, nullptr, 0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  Bytes got;
  int waits = 0;
  for (int tries = 0; tries < 100000; ++tries) {
    const int c = ASStmGetc(f);
    if (c >= 0) {
      got.push_back(static_cast<uint8_t>(~c));
    } else if ((f->flags & (kASStmEOF | kASStmError)) == 0) {
      ++waits;
    } else {
      break;
    }
  }
  EXPECT_GE(waits, 1);
  EXPECT_EQ(f->flags & kASStmError, 0u);
  EXPECT_TRUE(got == r.rows);  // the width is a multiple of 8
  EXPECT_EQ(ASStmClose(f), 0);
}

TEST_F(JBIG2FilterTest, ClosedBeforeItsFirstFill) {
  Bytes data = BlackPage(10, 3);
  Bytes globals = {0, 0, 0, 0};
  ASStm source = Over(&data);
  const JBIG2DecodeParams params{0, Over(&globals), 0};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  // The globals stream is closed with it (the environment checks every block came back).
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(ASStmGetc(source), 0);
  ASStmClose(source);
}

TEST_F(JBIG2FilterTest, EncodeTakesTheImageRowsOnly) {
  Bytes out(64, 0);
  ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
  JBIG2Fake().armed = true;
  JBIG2Fake().answer = {0x97, 0x4A, 0x42};
  JBIG2EncodeParams params{0, 10, 3, 7, 1, 0, 1};
  ASStm f = JBIG2EncodeFilterOpen(sink, &params, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  const uint8_t rows[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(ASStmWrite(rows, 1, 7, f), 7u);
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(JBIG2Fake().calls, 1);
  EXPECT_EQ(JBIG2Fake().rows, Bytes(rows, rows + 6));
  EXPECT_EQ(JBIG2Fake().params.JB2Quality, 7);
  EXPECT_EQ(JBIG2Fake().params.InvertImage, 1);
  EXPECT_EQ(JBIG2Fake().params.DoHalftoneCoding, 1);
  EXPECT_EQ(out[0], 0x97);
  EXPECT_EQ(out[2], 0x42);
  EXPECT_EQ(out[3], 0);
  ASStmClose(sink);
  // Rows never written stay zero; an encoder that codes nothing writes nothing.
  Bytes none(8, 0x55);
  sink = ASStmOpenOnMemory(none.data(), 8, 0);
  JBIG2Fake() = JBIG2FakeEncoder{};
  f = JBIG2EncodeFilterOpen(sink, &params, nullptr, nullptr);
  ASStmPutByte(0xAB, f);
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(JBIG2Fake().rows, Bytes({0xAB, 0, 0, 0, 0, 0}));
  EXPECT_EQ(none, Bytes(8, 0x55));
  ASStmClose(sink);
}

TEST_F(JBIG2FilterTest, EncodeQualityAndRowBufferLimits) {
  Bytes out(8, 0);
  ASStm sink = ASStmOpenOnMemory(out.data(), 8, 0);
  for (uint32_t width : {33660000u, 33660001u}) {
    JBIG2EncodeParams params{0, width, 1, 3, 0, 0, 1};
    ASStm f = JBIG2EncodeFilterOpen(sink, &params, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ASStmClose(f), 0);
    EXPECT_EQ(JBIG2Fake().params.JB2Quality, width > 33660000 ? 10 : 3);
  }
  // A row buffer above 2^31 - 1 bytes, or one the allocator refuses, fails the open.
  JBIG2EncodeParams huge{0, 0xFFFFFFFF, 0x10000, 10, 0, 0, 1};
  EXPECT_EQ(JBIG2EncodeFilterOpen(sink, &huge, nullptr, nullptr), nullptr);
  const uint64_t limit = JBIG2SetBlockLimit(1000);
  JBIG2EncodeParams big{0, 8000, 2, 10, 0, 0, 1};
  EXPECT_EQ(JBIG2EncodeFilterOpen(sink, &big, nullptr, nullptr), nullptr);
  JBIG2SetBlockLimit(limit);
  EXPECT_EQ(JBIG2EncodeFilterOpen(nullptr, &big, nullptr, nullptr), nullptr);
  ASStmClose(sink);
}

}  // namespace
