/*
 * Tests the run-length decoder and encoder against byte sequences worked out by hand, against each
 * other on random data, and against Ghostscript when it is installed. In the encoded form a length
 * byte below 128 is followed by that many plus one literal bytes, one above 128 by a single byte
 * to repeat 257 minus length times, and 128 ends the data. Encode and Decode wrap the shared
 * helpers, and the fixed cases are compared as hex so that a failure stays readable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/streams/as_filter_runlength.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// A chunk of 0 reads byte by byte; another value reads in blocks of that size.
Decoded Decode(const std::string& in, uint32_t chunk = 0) {
  auto open = [](ASStm s) { return RunLengthDecodeFilterOpen(s, nullptr, nullptr, nullptr); };
  return chunk ? DecodeInChunks(open, in, chunk) : DecodeWith(open, in);
}

std::string Encode(const std::string& data, int32_t breakInterval = 0) {
  ASRunLengthEncodeParams params{0, breakInterval};
  return EncodeWith(
      [&](ASStm s) { return RunLengthEncodeFilterOpen(s, &params, nullptr, nullptr); }, data);
}

// Builds a string from numbers, because a plain literal would end at a zero byte, and 0 is a valid
// length byte here.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(RunLengthDecode, Cases) {
  struct Case {
    std::string in;
    std::string out;
    bool error;
  } cases[] = {
      {B({2, 'a', 'b', 'c', 254, 'x', 128}), "abcxxx", false},
      {B({2, 'a', 'b', 'c', 254, 'x'}), "abcxxx", false},  // no end marker
      {B({129, 'z', 128}), std::string(128, 'z'), false},
      {B({4, 'a', 'b'}), "ab", true},  // source ends inside a literal
      {B({200}), "", true},            // ... and inside a run
      {B({128, 'a'}), "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(Hex(d.bytes), Hex(c.out)) << Hex(c.in);
    EXPECT_EQ((d.flags & kASStmError) != 0, c.error) << Hex(c.in);
  }
}

TEST(RunLengthDecode, RunsCrossingTheBufferKeepTheSourceInStep) {
  // Three 128-byte runs overflow the 256-byte buffer in the middle of a run; then a literal.
  std::string in = B({129, 'a', 129, 'b', 129, 'c', 1, 'd', 'e', 128}) + "tail";
  std::string expect = std::string(128, 'a') + std::string(128, 'b') + std::string(128, 'c') + "de";
  std::string copy = in;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm dec = RunLengthDecodeFilterOpen(src, nullptr, nullptr, nullptr);
  std::string got(1000, '\0');
  got.resize(ASStmRead(got.data(), 1, 1000, dec));
  EXPECT_EQ(got, expect);
  EXPECT_NE(dec->flags & kASStmEOF, 0u);
  EXPECT_EQ(ASStmClose(dec), 0);
  EXPECT_EQ(ASStmGetc(src), 't');  // the decoder stopped right after the end marker
  ASStmClose(src);
}

TEST(RunLengthEncode, Layout) {
  EXPECT_EQ(Hex(Encode("aaab")), Hex(B({254, 'a', 0, 'b', 128})));
  EXPECT_EQ(Hex(Encode("")), Hex(B({128})));
  EXPECT_EQ(Hex(Encode("a")), Hex(B({0, 'a', 128})));
  EXPECT_EQ(Hex(Encode("abcdd")), Hex(B({2, 'a', 'b', 'c', 255, 'd', 128})));
  // Runs are cut at 128.
  EXPECT_EQ(Hex(Encode(std::string(130, 'x'))), Hex(B({129, 'x', 255, 'x', 128})));
  // Literal blocks are cut at 128 too.
  std::string lit;
  for (int i = 0; i < 200; ++i) lit.push_back(static_cast<char>(i));
  const std::string enc = Encode(lit);
  EXPECT_EQ(static_cast<uint8_t>(enc[0]), 127);
  // The first block takes its length byte and 128 literals, so the next length byte is at 129; 72
  // bytes remain, giving 71. Two length bytes and the end marker make up the extra 3.
  EXPECT_EQ(static_cast<uint8_t>(enc[129]), 71);
  EXPECT_EQ(enc.size(), 200u + 3u);
  // A break interval of 4 ends every block at a multiple of 4 input bytes.
  EXPECT_EQ(Hex(Encode("aaaaaa", 4)), Hex(B({253, 'a', 255, 'a', 128})));
  EXPECT_EQ(Hex(Encode("abcdef", 4)), Hex(B({3, 'a', 'b', 'c', 'd', 1, 'e', 'f', 128})));
}

TEST(RunLengthEncode, RoundTripsAcrossBuffersAndBreaks) {
  // An interval of 1 allows only one-byte blocks, doubling the size to 10001 with the end marker,
  // while 300 leaves the 128 limit to cut first. Small alphabets bring runs and 256 mostly
  // literals.
  for (int32_t brk : {0, 1, 7, 300}) {
    for (int alphabet : {2, 3, 256}) {
      const std::string data = RandomBytes(5000, static_cast<uint32_t>(brk + alphabet), alphabet);
      const std::string enc = Encode(data, brk);
      Decoded d = Decode(enc, 333);
      EXPECT_EQ(d.bytes == data, true) << brk << " " << alphabet;
      EXPECT_EQ(d.flags & kASStmError, 0u);
    }
  }
}

// Copies input through Ghostscript, with `readFilter` applied to the file read and
// `writeFilter` to the file written (each a PostScript fragment placed after the file object).
std::string Ghostscript(const std::string& input, const std::string& readFilter,
                        const std::string& writeFilter) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "in.bin", input);
  // The loop writes each piece before testing the flag from readstring, so the last short piece is
  // not lost. The closefile is needed for an encoding filter to write out what it holds and its
  // end marker.
  const std::string ps = "/in (" + (dir / "in.bin").string() + ") (r) file " + readFilter +
                         " def\n"
                         "/out (" +
                         (dir / "out.bin").string() + ") (w) file " + writeFilter +
                         " def\n"
                         "/buf 4096 string def\n"
                         "{ in buf readstring exch out exch writestring not { exit } if } loop\n"
                         "out closefile\n";
  lark_testing::WriteFile(dir / "run.ps", ps);
  std::string log;
  // BATCH makes gs exit after the script instead of waiting at its prompt, and NOSAFER lets the
  // script open the files by path.
  const int rc = lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dNOSAFER",
                                           "-sDEVICE=nullpage", (dir / "run.ps").string()},
                                          "", &log);
  EXPECT_EQ(rc, 0) << log;
  return lark_testing::ReadFile(dir / "out.bin");
}

TEST(RunLength, AgreesWithGhostscript) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  // Short runs, then mostly literals, then one run of 700 that needs several blocks of at most
  // 128.
  std::string data = RandomBytes(3000, 11, 3) + RandomBytes(3000, 12, 256) + std::string(700, 'q');
  EXPECT_EQ(Ghostscript(Encode(data), "/RunLengthDecode filter", "") == data, true);
  // Ghostscript's encoding (with its end marker) decodes identically in ours.
  const std::string theirs = Ghostscript(data, "", "0 /RunLengthEncode filter");
  Decoded d = Decode(theirs);
  EXPECT_EQ(d.bytes == data, true);
  EXPECT_EQ(d.flags & kASStmError, 0u);
}

}  // namespace
