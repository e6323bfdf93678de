/*
 * Tests what the filters have in common: block allocation, opening, closing, fill, unget, flush
 * and error reporting, then the bit reader and writer, the JFIF check and the DCT entry points.
 * Sources and sinks are memory streams, with MemSource closing its stream when a test ends unless
 * the pointer has been cleared. Allocators passed to the open calls count live blocks, so a test
 * can demand zero once the filter is closed. Where raising is tested, the code runs inside
 * ASCatchToCode, which turns the outcome into a number, 0 when nothing was raised.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_identity.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_filter_runlength.h"
#include "support/streams/tests/filter_test_util.h"
#include "support/streams/tests/flate_test_streams.h"

using namespace stream_testing;

namespace {

// Keeps the bytes and the stream over them together. The destructor body closes stm before data is
// destroyed, so the stream does not outlive its bytes. A test that gives the stream away has to
// set stm to null, or it would be closed twice.
struct MemSource {
  std::string data;
  ASStm stm;
  explicit MemSource(std::string d) : data(std::move(d)) {
    stm = ASStmOpenOnMemory(data.data(), static_cast<int32_t>(data.size()), 1);
  }
  ~MemSource() {
    if (stm) ASStmClose(stm);
  }
};

TEST(FilterBlocks, EightSlotsFromTheRightAllocator) {
  RefusingAllocator small, large;
  MemSource src("x");
  ASStm f = IdentityDecodeFilterOpen(src.stm, nullptr, &small, &large);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(small.live, 1);  // the record
  void* blocks[8];
  for (int i = 0; i < 8; ++i) {
    // Odd slots ask for 4000 bytes and even ones for 3999, which puts four blocks in each
    // allocator; with the record that makes 5 small and 4 large. The boundary between the
    // allocators lies exactly between these two sizes.
    blocks[i] = ASFilterAllocBlock(f, i % 2 ? 4000 : 3999);
    ASSERT_NE(blocks[i], nullptr);
  }
  EXPECT_EQ(small.live, 5);
  EXPECT_EQ(large.live, 4);
  EXPECT_EQ(ASFilterAllocBlock(f, 10), nullptr);  // a ninth block
  // Slot 3 held a 4000-byte block, so the large count drops. The 10-byte request that follows
  // takes over the freed slot although it is a small block, so a slot is not tied to one
  // allocator.
  ASFilterFreeBlock(f, blocks[3]);
  EXPECT_EQ(large.live, 3);
  EXPECT_NE(ASFilterAllocBlock(f, 10), nullptr);  // the freed slot is reused
  int stray = 0;
  ASFilterFreeBlock(f, &stray);  // not in a slot: ignored
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(small.live, 0);
  EXPECT_EQ(large.live, 0);
}

TEST(FilterOpen, FailuresReturnNull) {
  RefusingAllocator refusing;
  refusing.refuseAfter = 0;
  MemSource src("x");
  EXPECT_EQ(ASCII85DecodeFilterOpen(src.stm, nullptr, &refusing, nullptr), nullptr);
  EXPECT_EQ(RunLengthEncodeFilterOpen(src.stm, nullptr, &refusing, nullptr), nullptr);
  EXPECT_EQ(IdentityDecodeFilterOpen(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ASCIIHexEncodeFilterOpen(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(refusing.live, 0);
  EXPECT_FALSE(ASFilterAttach(nullptr, src.stm, nullptr));
}

// Every filter, refused memory at each of its allocations in turn: the open returns null or a
// filter that works, nothing raises, and no block outlives the filter.
TEST(FilterOpen, EveryFilterSurvivesRefusedMemory) {
  using Open = ASStm (*)(ASStm, ASStmAllocator*);
  struct Case {
    const char* name;
    Open open;
    bool decoder;
    bool ownsSource = false;  // the hex decoder takes its source over whatever the record says
  } cases[] = {
      {"identity",
       [](ASStm s, ASStmAllocator* a) { return IdentityDecodeFilterOpen(s, nullptr, a, a); }, true},
      {"identity",
       [](ASStm s, ASStmAllocator* a) { return IdentityEncodeFilterOpen(s, nullptr, a, a); },
       false},
      {"ascii85",
       [](ASStm s, ASStmAllocator* a) { return ASCII85DecodeFilterOpen(s, nullptr, a, a); }, true},
      {"ascii85",
       [](ASStm s, ASStmAllocator* a) { return ASCII85EncodeFilterOpen(s, nullptr, a, a); }, false},
      {"asciihex",
       [](ASStm s, ASStmAllocator* a) { return ASCIIHexDecodeFilterOpen(s, nullptr, a, a); }, true,
       true},
      {"asciihex",
       [](ASStm s, ASStmAllocator* a) { return ASCIIHexEncodeFilterOpen(s, nullptr, a, a); },
       false},
      {"runlength",
       [](ASStm s, ASStmAllocator* a) { return RunLengthDecodeFilterOpen(s, nullptr, a, a); },
       true},
      {"runlength",
       [](ASStm s, ASStmAllocator* a) { return RunLengthEncodeFilterOpen(s, nullptr, a, a); },
       false},
      {"lzw", [](ASStm s, ASStmAllocator* a) { return LZWDecodeFilterOpen(s, nullptr, a, a); },
       true},
      {"lzw", [](ASStm s, ASStmAllocator* a) { return LZWEncodeFilterOpen(s, nullptr, a, a); },
       false},
      {"ccitt",
       [](ASStm s, ASStmAllocator* a) { return CCITTFaxDecodeFilterOpen(s, nullptr, a, a); }, true},
      {"ccitt",
       [](ASStm s, ASStmAllocator* a) { return CCITTFaxEncodeFilterOpen(s, nullptr, a, a); },
       false},
      {"flate", [](ASStm s, ASStmAllocator* a) { return FlateDecodeFilterOpen(s, nullptr, a, a); },
       true},
      {"flate", [](ASStm s, ASStmAllocator* a) { return FlateEncodeFilterOpen(s, nullptr, a, a); },
       false},
  };
  const std::string data(3000, '\0');  // one all-white fax row plus a bit, any coding's input
  for (const Case& c : cases) {
    bool opened = false;
    // Low limits refuse early requests, and at least one of the twelve has to be high enough for
    // the open to succeed, which opened records for the check after the loop.
    for (int refuseAfter = 0; refuseAfter < 12; ++refuseAfter) {
      RefusingAllocator a;
      a.refuseAfter = refuseAfter;
      MemSource src(data);
      std::string out(data.size() * 3 + 64, '\0');
      ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
      const ASErrorCode raised = ASCatchToCode([&] {
        ASStm f = c.open(c.decoder ? src.stm : sink, &a);
        // Cleared before the null check, because the hex decoder is taken to consume its source
        // even when the open fails; otherwise src would close it again on leaving the scope.
        if (c.ownsSource) src.stm = nullptr;
        if (f == nullptr) return;
        opened = true;
        if (c.decoder) {
          // Reads until -1, which comes at the end of the data or on an error, as the zero bytes
          // need not be valid input for a decoder. Only raises and leaks are checked, not the
          // output.
          while (ASStmGetc(f) >= 0) {
          }
        } else {
          ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), f);
        }
        ASStmClose(f);
      });
      ASStmClose(sink);
      EXPECT_EQ(raised, 0u) << c.name << " " << c.decoder << " " << refuseAfter;
      EXPECT_EQ(a.live, 0) << c.name << " " << c.decoder << " " << refuseAfter;
    }
    EXPECT_TRUE(opened) << c.name << " " << c.decoder;
  }
}

TEST(FilterClose, CloseSourceDecidesWhetherTheSourceCloses) {
  RefusingAllocator alloc;
  std::string text = "z~>";
  ASStm src = ASStmOpenOnMemory(text.data(), 3, 1);
  // Without close source the source stays open and usable.
  ASFilterParams keep{0};
  ASStm f = ASCII85DecodeFilterOpen(src, &keep, &alloc, nullptr);
  EXPECT_EQ(ASStmGetc(f), 0);
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(ASStmSeek(src, 0, kASStmSeekStart), 0);
  EXPECT_EQ(ASStmGetc(src), 'z');
  // With it, closing the filter closes the source (the leak checker sees it freed).
  ASFilterParams close{1};
  f = ASCII85DecodeFilterOpen(src, &close, &alloc, nullptr);
  EXPECT_TRUE(ASFilterCloseSource(f));
  EXPECT_EQ(ASStmClose(f), 0);
  EXPECT_EQ(alloc.live, 0);
}

TEST(FilterFill, OneByteStreamFlagsEndWithItsByte) {
  MemSource src("A");
  ASStm f = IdentityDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr);
  EXPECT_EQ(ASStmGetc(f), 'A');
  EXPECT_NE(f->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmGetc(f), -1);
  // Unget at the end is held and delivered once more; a second unget there is refused.
  EXPECT_EQ(ASStmUnGetc('A', f), 'A');
  // The byte given back makes the stream readable again, so the end flag has to disappear until
  // that byte is read; a caller testing the flag would otherwise stop early.
  EXPECT_EQ(f->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmGetc(f), 'A');
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_EQ(ASStmUnGetc('B', f), 'B');
  EXPECT_EQ(ASStmUnGetc('C', f), 'C');  // not at the end any more: an ordinary unget
  EXPECT_EQ(ASStmClose(f), 0);
}

TEST(FilterFlush, ReaderFlushDrainsAndWriterFlushReachesTarget) {
  MemSource src(RandomBytes(1000, 5));
  ASStm f = IdentityDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr);
  EXPECT_EQ(ASStmGetc(f), static_cast<uint8_t>(src.data[0]));
  // Flushing a reader throws away the other 999 bytes, so the next read finds the end.
  EXPECT_EQ(ASStmFlush(f), 0);
  EXPECT_EQ(ASStmGetc(f), -1);
  EXPECT_EQ(ASStmClose(f), 0);

  std::string out(100, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), 100, 0);
  ASStm enc = IdentityEncodeFilterOpen(sink, nullptr, nullptr, nullptr);
  ASStmWrite("hello", 1, 5, enc);
  EXPECT_EQ(ASStmTell(sink), 0);
  EXPECT_EQ(ASStmFlush(enc), 0);
  EXPECT_EQ(ASStmTell(sink), 5);
  EXPECT_EQ(ASStmClose(enc), 0);
  ASStmClose(sink);
}

TEST(FilterEncode, FailingTargetFailsTheEncoder) {
  // A 10-byte target: every encoder overflows it with 500 random bytes (whole fax rows).
  const std::string data = RandomBytes(500, 9);
  // 400 columns at one bit each make rows of 50 bytes, so the 500 bytes are exactly ten fax rows.
  ASCCITTParams fax{};
  fax.columns = 400;
  std::function<ASStm(ASStm)> opens[] = {
      [](ASStm s) { return IdentityEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [](ASStm s) { return ASCII85EncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [](ASStm s) { return ASCIIHexEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [](ASStm s) { return RunLengthEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [](ASStm s) { return LZWEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [](ASStm s) { return FlateEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
      [&](ASStm s) { return CCITTFaxEncodeFilterOpen(s, &fax, nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(opens); ++i) {
    char out[10];
    ASStm sink = ASStmOpenOnMemory(out, 10, 0);
    ASStm enc = opens[i](sink);
    ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc);
    // The write result is not looked at because buffered output may hit the full target only at
    // close; close is where the failure has to show, as -1.
    EXPECT_EQ(ASStmClose(enc), -1) << i;
    ASStmClose(sink);
  }
}

TEST(FilterBits, WriterAndReaderAgreeInBothBitOrders) {
  for (bool lowFirst : {false, true}) {
    std::string out(200, '\0');
    ASStm sink = ASStmOpenOnMemory(out.data(), 200, 0);
    ASBitWriter w;
    ASBitWriterInit(&w, sink, lowFirst);
    uint32_t total = 0;
    for (int width = 1; width <= 24; ++width) {
      // The product has bits set above width, which the writer has to ignore; the reading loop
      // masks the same product before comparing.
      ASBitWriterPut(static_cast<uint32_t>(width * 2654435761u), width, &w);
      total += static_cast<uint32_t>(width);
    }
    EXPECT_EQ(ASBitWriterBitPos(&w), total);
    // Widths 1 to 24 add up to 300 bits, and 300 % 8 is 4, so 4 zero bits fill the last byte and
    // 38 bytes reach the sink. The outer % 8 turns a padding of 8 into 0 for a total that is
    // already whole bytes.
    ASBitWriterPut(0, (8 - static_cast<int>(total % 8)) % 8, &w);
    const int32_t bytes = ASStmTell(sink);
    EXPECT_EQ(static_cast<uint32_t>(bytes), (total + 7) / 8);
    ASStmClose(sink);

    out.resize(static_cast<size_t>(bytes));
    out += "\x5A\x77";  // bytes after the codes
    ASStm src = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 1);
    ASBitReader r;
    ASBitReaderInit(&r, src, lowFirst);
    for (int width = 1; width <= 24; ++width) {
      ASSERT_TRUE(ASBitReaderNeed(&r, width));
      const uint32_t mask = (1u << width) - 1;
      EXPECT_EQ(ASBitReaderPeek(&r, width), (width * 2654435761u) & mask) << width;
      ASBitReaderSkip(&r, width);
    }
    // Drops the 4 padding bits, so the next 16 bits are exactly the two bytes added after the
    // codes.
    ASBitReaderAlign(&r);
    ASSERT_TRUE(ASBitReaderNeed(&r, 16));  // reads past the codes ...
    EXPECT_EQ(ASBitReaderRelease(&r), 0);  // ... and gives both bytes back
    EXPECT_EQ(ASStmGetc(src), 0x5A);
    EXPECT_EQ(ASStmGetc(src), 0x77);
    EXPECT_FALSE(ASBitReaderNeed(&r, 1));
    ASStmClose(src);
  }
}

TEST(JFIFMarker, Check) {
  const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 2};
  const uint8_t other[] = {'J', 'F', 'X', 'X', 0, 1, 2};
  // Starting from the accepted call, each later one changes a single argument, which shows that
  // 224 rather than 225, 14 rather than 13, the signature and a non-null pointer are all required.
  EXPECT_EQ(ASJFIFMarkerCheck(jfif, 224, 14), 1);
  EXPECT_EQ(ASJFIFMarkerCheck(jfif, 225, 14), 0);
  EXPECT_EQ(ASJFIFMarkerCheck(jfif, 224, 13), 0);
  EXPECT_EQ(ASJFIFMarkerCheck(other, 224, 14), 0);
  EXPECT_EQ(ASJFIFMarkerCheck(nullptr, 224, 14), 0);
}

}  // namespace

#include "support/streams/as_filter_dct.h"

namespace {

TEST(DCTEntries, RecordSizesAreChecked) {
  MemSource src("x");
  ASDCTEncodeParams enc{};
  ASDCTDecodeParams dec{};
  ASDCTDecodeInfo info{};
  for (uint32_t size : {0u, 53u, 56u}) {
    enc.size = size;
    EXPECT_EQ(ASDCTEncodeOpenWithParams(src.stm, 0, &enc), nullptr) << size;
  }
  for (uint32_t size : {0u, 9u}) {
    dec.size = size;
    info.size = 8;
    EXPECT_EQ(ASDCTDecodeOpenWithParams(src.stm, 0, &dec, &info), nullptr) << size;
  }
  // Now the decode record has an accepted size, so the refusal can only come from the information
  // record.
  dec.size = 8;
  info.size = 33;
  EXPECT_EQ(ASDCTDecodeOpenWithParams(src.stm, 0, &dec, &info), nullptr);
  // Good sizes: the information record is cleared after its size even when no codec is there.
  info = ASDCTDecodeInfo{};
  // The 77 is a marker: it has to be gone after the call, while size keeps the 32 the caller put
  // there.
  info.size = 32;
  info.columns = 77;
  ASDCTDecodeOpenWithParams(src.stm, 0, &dec, &info);
  EXPECT_EQ(info.size, 32u);
  EXPECT_EQ(info.columns, 0u);
  EXPECT_EQ(ASStmGetc(src.stm), 'x');  // nothing was read from the source
}

TEST(DCTEntries, ConversionWithoutACodecFails) {
  MemSource src("\xFF\xD8");
  // Both calls report failure by raising, not by a return value, so each runs in ASCatchToCode and
  // its code is compared.
  EXPECT_EQ(ASCatchToCode([&] { ASDCTConvertToTempStm(src.stm); }), 0x400A0006u);
  EXPECT_EQ(ASCatchToCode([] { ASCodecErrorExit(); }), 0x202u);
}

}  // namespace
