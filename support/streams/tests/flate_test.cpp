/*
 * Checks the Flate filters against zlib itself, both linked in and run through Python, so that
 * encoder and decoder are not judged only by each other. Small helpers push whole strings through
 * a filter, while tests that must look at the source, target or allocator afterwards open the
 * filter by hand. In those tests the filter is closed before the stream under it, because closing
 * finishes the compressed data and the stream must still be there to take it. The last test pins
 * the layout of the parameter records shared by the Flate, LZW and fax filters.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>

#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/tests/filter_test_util.h"
#include "support/streams/tests/flate_test_streams.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// Only the effort differs between callers; the other fields stay fixed, so a change in the output
// comes from the level alone.
ASFlateParams Params(int32_t effort) { return ASFlateParams{0, {1, 1, 1, 8}, nullptr, effort}; }

// params may be null, as one case below passes it. closeResult, when given, receives what closing
// the encoder returned, which is where late write failures show.
std::string Encode(const std::string& data, const ASFlateParams* params,
                   int* closeResult = nullptr) {
  return EncodeWith([&](ASStm s) { return FlateEncodeFilterOpen(s, params, nullptr, nullptr); },
                    data, closeResult);
}

// A chunk of 0 reads through DecodeWith; any other value is the size handed to DecodeInChunks, so
// the same input can be tried with reads of different lengths.
Decoded Decode(const std::string& in, uint32_t chunk = 0) {
  auto open = [](ASStm s) { return FlateDecodeFilterOpen(s, nullptr, nullptr, nullptr); };
  return chunk ? DecodeInChunks(open, in, chunk) : DecodeWith(open, in);
}

std::string ZlibCompress(const std::string& data) {
  // size goes in as the worst-case room and comes back as the length written. Without the resize
  // below, the string would end in zeros, and tests that append a tail or change the last checksum
  // byte would touch the wrong place.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

TEST(FlateEncode, LevelsChooseWindowAndMemoryAsZlibWritesThem) {
  // The level table, row by row, and two levels outside it that are clamped first.
  struct Row {
    // effort is the input; the other three are the settings expected after clamping, so 11 must
    // act as 9 and -5 as -1.
    int32_t effort, level, windowBits, memLevel;
  } rows[] = {
      {-1, -1, 12, 5}, {0, 0, 10, 3},  {1, 1, 10, 3},   {2, 2, 10, 3}, {3, 3, 10, 3},
      {4, 4, 10, 3},   {5, 5, 11, 4},  {6, 6, 12, 5},   {7, 7, 13, 6}, {8, 8, 14, 7},
      {9, 9, 15, 8},   {11, 9, 15, 8}, {-5, -1, 12, 5},
  };
  // At 20000 bytes the data is longer than every window up to 14 bits (16384 bytes), so a wrong
  // window size can also change the matches, not just the header.
  const std::string data = RandomBytes(20000, 7, 16);
  // zlib with the row's settings must write exactly our bytes (the encoder's close flushes
  // before it finishes): the window shows in the header, the memory level in the blocks.
  const std::string script =
      "import sys, zlib\n"
      "for line in sys.stdin.read().split():\n"
      "    lvl, w, m, enc, orig = line.split(':')\n"
      "    orig = bytes.fromhex(orig)\n"
      "    z = zlib.compressobj(int(lvl), zlib.DEFLATED, int(w), int(m))\n"
      "    ref = z.compress(orig) + z.flush(zlib.Z_PARTIAL_FLUSH) + z.flush()\n"
      "    enc = bytes.fromhex(enc)\n"
      "    # Stored blocks end where the output buffer did: level 0 compares its header only.\n"
      "    same = ref == enc if int(lvl) != 0 else ref[:2] == enc[:2]\n"
      "    print(same, zlib.decompress(enc) == orig)\n";
  std::string input;
  for (const Row& row : rows) {
    const ASFlateWindow w = ASFlateWindowForLevel(row.effort);
    EXPECT_EQ(w.level, row.level) << row.effort;
    EXPECT_EQ(w.windowBits, row.windowBits) << row.effort;
    EXPECT_EQ(w.memLevel, row.memLevel) << row.effort;
    const ASFlateParams p = Params(row.effort);
    // The line carries the table's level instead of the effort: the row for effort 11 is compared
    // with Python's zlib at level 9.
    input += std::to_string(row.level) + ":" + std::to_string(row.windowBits) + ":" +
             std::to_string(row.memLevel) + ":" + Hex(Encode(data, &p)) + ":" + Hex(data) + "\n";
  }
  const std::string out = lark_testing::RunPython(script, input);
  size_t at = 0;
  // Python prints one line per input line in the same order, so the rows are walked again in step
  // with the output. A missing line stops the test and shows whatever the script did print.
  for (const Row& row : rows) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << out;
    // The first word says the bytes equal zlib's own, the second that they decompress to the
    // input.
    EXPECT_EQ(out.substr(at, end - at), "True True") << "level " << row.effort;
    at = end + 1;
  }
}

TEST(FlateEncode, EmptyAndRandomInputsAreValidZlibStreams) {
  const std::string script =
      "import sys, zlib\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if not line: continue\n"
      "    enc, orig = line.split(':')\n"
      "    print(zlib.decompress(bytes.fromhex(enc)) == bytes.fromhex(orig))\n";
  std::string input, expect;
  // The size doubles as the seed. Size 0 still yields a line with a colon, so the script's skip of
  // blank lines drops only the one after the last newline.
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{70000}}) {
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n), n % 2 ? 256 : 8);
    const ASFlateParams p = Params(6);
    // Starts at a value that is neither success (0) nor failure (-1), so a close result that was
    // never stored fails the check.
    int r = -2;
    input += Hex(Encode(data, n == 1 ? nullptr : &p, &r)) + ":" + Hex(data) + "\n";
    EXPECT_EQ(r, 0);
    expect += "True\n";
  }
  EXPECT_EQ(lark_testing::RunPython(script, input), expect);
}

TEST(FlateDecode, ZlibStreamsDecodeWholeAndInBlocks) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4097}, size_t{100000}}) {
    const std::string data = RandomBytes(n, 3, n > 1000 ? 4 : 256);
    const std::string enc = ZlibCompress(data);
    Decoded d = Decode(enc);
    EXPECT_EQ(d.bytes, data) << n;
    EXPECT_EQ(d.flags & kASStmError, 0u);
    EXPECT_NE(d.flags & kASStmEOF, 0u);
    EXPECT_EQ(Decode(enc, 1000).bytes, data) << n;
    // Reads larger than the buffer go straight into the caller's memory.
    Decoded big = Decode(enc, 10000);
    EXPECT_EQ(big.bytes, data) << n;
    EXPECT_NE(big.flags & kASStmEOF, 0u);
  }
  // Python's zlib, with a large window the encoder never uses.
  const std::string data = RandomBytes(50000, 9, 3);
  // The bytes cross both pipes as hex because the script reads and writes text.
  const std::string enc = lark_testing::RunPython(
      "import sys, zlib\n"
      "sys.stdout.write(zlib.compress(bytes.fromhex(sys.stdin.read()), 9).hex())\n",
      Hex(data));
  EXPECT_EQ(Decode(Unhex(enc)).bytes, data);
}

TEST(FlateDecode, StopsRightAfterTheCompressedData) {
  const std::string data = RandomBytes(9000, 5, 5);
  std::string in = ZlibCompress(data) + "TAIL";
  ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
  ASStm dec = FlateDecodeFilterOpen(src, nullptr, nullptr, nullptr);
  std::string got(20000, '\0');
  // Asks for 20000 bytes where 9000 exist, so the decoder has to find the end of the data by
  // itself instead of stopping because the caller was satisfied.
  got.resize(ASStmRead(got.data(), 1, 20000, dec));
  EXPECT_EQ(got, data);
  EXPECT_EQ(ASStmClose(dec), 0);
  // The source is still open after the decoder's close and stands on the first byte behind the
  // checksum.
  EXPECT_EQ(ASStmGetc(src), 'T');
  ASStmClose(src);

  // The same over a source without a buffer, where zlib's input is the one-byte spare.
  TrickleSource trickle(ZlibCompress(data) + "TAIL");
  dec = FlateDecodeFilterOpen(trickle.stm, nullptr, nullptr, nullptr);
  got.assign(20000, '\0');
  got.resize(ASStmRead(got.data(), 1, 20000, dec));
  EXPECT_EQ(got, data);
  EXPECT_EQ(dec->flags & kASStmError, 0u);
  ASStmClose(dec);
  // Rest counts a pushed-back byte as unread, so a decoder may take one byte too many as long as
  // it gives it back.
  EXPECT_EQ(trickle.Rest(), "TAIL");
}

TEST(FlateDecode, TruncatedEndsCleanlyCorruptFails) {
  const std::string data = RandomBytes(30000, 11, 256);
  const std::string enc = ZlibCompress(data);
  // Truncated: every byte inflate produced, then the end without the error flag.
  Decoded d = Decode(enc.substr(0, enc.size() / 2));
  // Random bytes hardly shrink, so half the stream stands for about 15000 bytes of data; 10000
  // leaves room for what inflate could not finish.
  EXPECT_GT(d.bytes.size(), 10000u);
  EXPECT_EQ(d.bytes, data.substr(0, d.bytes.size()));
  EXPECT_NE(d.flags & kASStmEOF, 0u);
  EXPECT_EQ(d.flags & kASStmError, 0u);
  // Corrupt: the bytes before the fault, then the error flag.
  std::string bad = enc;
  // XOR with a nonzero value always changes a byte. Even where the damaged codes still decode, the
  // checksum at the end exposes them. The fault lies far behind the first 4096 bytes of output,
  // which must therefore be intact.
  bad[bad.size() / 2] ^= 0x55;
  bad[bad.size() / 2 + 1] ^= 0xAA;
  for (uint32_t chunk : {0u, 9000u}) {
    d = Decode(bad, chunk);
    EXPECT_NE(d.flags & kASStmError, 0u);
    EXPECT_EQ(d.bytes.substr(0, 4096), data.substr(0, 4096));
  }
  // Not zlib at all, and a bad checksum.
  EXPECT_NE(Decode("hello world").flags & kASStmError, 0u);
  std::string badSum = ZlibCompress("abc");
  // The last byte belongs to the checksum, so all three data bytes come out before the failure is
  // known.
  badSum.back() ^= 1;
  d = Decode(badSum);
  EXPECT_EQ(d.bytes, "abc");
  EXPECT_NE(d.flags & kASStmError, 0u);
}

TEST(FlateEncode, FullTargetTakesEveryByteThroughTheSpare) {
  const std::string data = RandomBytes(10000, 13, 256);
  FullTarget target;
  const ASFlateParams p = Params(9);
  ASStm enc = FlateEncodeFilterOpen(target.stm, &p, nullptr, nullptr);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc), data.size());
  // The encoder writes its last block and the checksum while closing, so target.got is complete
  // only after this line.
  EXPECT_EQ(ASStmClose(enc), 0);
  EXPECT_EQ(Decode(target.got).bytes, data);
}

TEST(FlateEncode, FailingTargetFailsTheEncoder) {
  std::string small(10, '\0');
  ASStm sink = ASStmOpenOnMemory(small.data(), 10, 0);
  ASStm enc = FlateEncodeFilterOpen(sink, nullptr, nullptr, nullptr);
  const std::string data = RandomBytes(20000, 2, 256);
  // The result is not checked, since the encoder may still hold output when the write returns; the
  // close must report the failure in any case.
  ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc);
  EXPECT_EQ(ASStmClose(enc), -1);
  ASStmClose(sink);
}

TEST(FlateFilters, RefusedMemoryAtAnyStepLeavesNothingBehind) {
  const std::string data = RandomBytes(5000, 1, 256);
  const std::string enc = ZlibCompress(data);
  // refuseAfter is the number of allocations granted: 0 refuses the first one, and higher values
  // move the refusal to later steps until nothing is refused.
  for (int refuseAfter = 0; refuseAfter < 12; ++refuseAfter) {
    RefusingAllocator a;
    a.refuseAfter = refuseAfter;
    std::string in = enc;
    ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
    ASStm dec = FlateDecodeFilterOpen(src, nullptr, &a, nullptr);
    if (dec != nullptr) {
      std::string got(10000, '\0');
      got.resize(ASStmRead(got.data(), 1, 10000, dec));
      // inflate's window comes at the first output: refused, the data fails instead.
      EXPECT_TRUE(got == data || (dec->flags & kASStmError) != 0) << refuseAfter;
      ASStmClose(dec);
    }
    // Closed whether or not the decoder opened, since a failed open leaves the source with the
    // caller.
    ASStmClose(src);
    EXPECT_EQ(a.live, 0) << refuseAfter;

    RefusingAllocator b;
    b.refuseAfter = refuseAfter;
    std::string out(10000, '\0');
    ASStm sink = ASStmOpenOnMemory(out.data(), 10000, 0);
    ASStm e = FlateEncodeFilterOpen(sink, nullptr, &b, nullptr);
    if (e != nullptr) {
      ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), e);
      // deflate takes all its memory when it is set up, so an encoder that opened must finish
      // without error.
      EXPECT_EQ(ASStmClose(e), 0);
    }
    ASStmClose(sink);
    EXPECT_EQ(b.live, 0) << refuseAfter;
  }
}

TEST(FlateFilters, StreamObjectsAndDefaultOpens) {
  const std::string data = RandomBytes(12345, 4, 6);
  std::string out(20000, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), 20000, 0);
  ASStm enc = FlateEncodeFilterOpenDefault(sink, 1);
  ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc);
  ASStmClose(enc);  // closes the sink too (a memory sink cannot flush, so its result is -1)
  // Copies all 20000 bytes, zeros behind the compressed data included; the decoder has to stop at
  // the end of the zlib stream.
  std::string in = out;
  ASIOStm mem = ASIOMemRdStmNew(in.data(), static_cast<int32_t>(in.size()));
  ASIOStm dec = FlateDecodeIOStm(mem, nullptr, nullptr, nullptr);
  ASSERT_TRUE(dec);
  std::string got(20000, '\0');
  dec->Read(got.data(), 20000);
  got.resize(static_cast<size_t>(dec->lastCount));
  EXPECT_EQ(got, data);

  ASFlateParams bad = Params(6);
  bad.predictor.predictor = 7;
  // Ten bytes are enough, since the unknown predictor 7 must be refused at open with an empty
  // handle.
  EXPECT_FALSE(FlateDecodeIOStm(ASIOMemRdStmNew(in.data(), 10), &bad, nullptr, nullptr));
  std::string copy = in;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm d2 = FlateDecodeFilterOpenDefault(src, 1);
  std::string again(20000, '\0');
  again.resize(ASStmRead(again.data(), 1, 20000, d2));
  EXPECT_EQ(again, data);
  // This closes src as well, so the test does not close it again.
  EXPECT_EQ(ASStmClose(d2), 0);
}

TEST(FlateDecode, WaitsForBytesThatHaveNotArrived) {
  const std::string data = RandomBytes(20000, 21, 7);
  // With gaps on, the first fill and every second one after it answer "not yet", so the decoder is
  // interrupted before each single byte, in the header and checksum too.
  TrickleSource src(ZlibCompress(data) + "END", true);
  ASStm dec = FlateDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr);
  uint32_t flags = 0;
  EXPECT_EQ(DrainWaiting(dec, &flags), data);
  EXPECT_EQ(flags & kASStmError, 0u);
  ASStmClose(dec);
  EXPECT_EQ(src.Rest(), "END");
}

// The parameter records keep the documented field order; the pointers are native (8 bytes), so
// the fields after them move from the 32-bit offsets (Flate Effort 24 -> 32; LZW EarlyChange
// 24 -> 32, symbol size 28 -> 36, dictionary 36 -> 48). The fax record has no pointers.
TEST(FilterParams, RecordLayouts) {
  EXPECT_EQ(offsetof(ASFlateParams, predictor), 4u);
  EXPECT_EQ(offsetof(ASFlateParams, reserved), 24u);
  EXPECT_EQ(offsetof(ASFlateParams, effort), 32u);
  EXPECT_EQ(sizeof(ASFlateParams), 40u);
  EXPECT_EQ(offsetof(ASLZWParams, earlyChange), 32u);
  EXPECT_EQ(offsetof(ASLZWParams, lowBitFirst), 34u);
  EXPECT_EQ(offsetof(ASLZWParams, symbolSize), 36u);
  EXPECT_EQ(offsetof(ASLZWParams, noReset), 40u);
  EXPECT_EQ(offsetof(ASLZWParams, dictionary), 48u);
  // The dictionary pointer takes eight bytes from 48 to 56, so the record needs no padding at its
  // end.
  EXPECT_EQ(sizeof(ASLZWParams), 56u);
  EXPECT_EQ(offsetof(ASCCITTParams, rows), 4u);
  EXPECT_EQ(offsetof(ASCCITTParams, encodedByteAlign), 16u);
  EXPECT_EQ(offsetof(ASCCITTParams, blackIs1), 22u);
  EXPECT_EQ(offsetof(ASCCITTParams, damagedRowsBeforeError), 24u);
  EXPECT_EQ(offsetof(ASCCITTParams, uncompressed), 28u);
  EXPECT_EQ(sizeof(ASCCITTParams), 32u);
}

}  // namespace
