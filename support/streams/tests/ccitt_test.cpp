#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/streams/as_filter_ccitt.h"
#include "support/streams/tests/filter_test_util.h"
#include "support/streams/tests/flate_test_streams.h"
#include "support/streams/tests/lzw_gs_filter.h"

using namespace stream_testing;

namespace {

ASCCITTParams Params(int32_t k, int32_t columns, int32_t rows = 0) {
  ASCCITTParams p{};
  p.columns = columns;
  p.rows = rows;
  p.k = k;
  p.endOfBlock = 1;
  return p;
}

std::string Encode(const std::string& image, const ASCCITTParams& p, int* closeResult = nullptr) {
  return EncodeWith([&](ASStm s) { return CCITTFaxEncodeFilterOpen(s, &p, nullptr, nullptr); },
                    image, closeResult);
}

Decoded Decode(const std::string& in, const ASCCITTParams& p, uint32_t chunk = 0) {
  auto open = [&](ASStm s) { return CCITTFaxDecodeFilterOpen(s, &p, nullptr, nullptr); };
  return chunk ? DecodeInChunks(open, in, chunk) : DecodeWith(open, in);
}

// Bits written high bit first from a string of '0' and '1' (spaces ignored), zero-padded.
std::string Bits(const std::string& text) {
  std::string out;
  int n = 0, acc = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    acc = (acc << 1) | (c - '0');
    if (++n == 8) {
      out.push_back(static_cast<char>(acc));
      n = acc = 0;
    }
  }
  if (n > 0) out.push_back(static_cast<char>(acc << (8 - n)));
  return out;
}

// A random bitonal image (1 = white) whose rows mostly follow the row above with shifted edges,
// so that every two-dimensional mode occurs; some rows have runs longer than 2560.
std::string Image(int32_t columns, int32_t rows, uint32_t seed) {
  std::mt19937 rng(seed);
  const int32_t rowBytes = (columns + 7) / 8;
  std::string img(static_cast<size_t>(rowBytes * rows), '\0');
  std::vector<int> prev(columns, 1), cur(columns);
  for (int32_t r = 0; r < rows; ++r) {
    const uint32_t kind = rng() % 8;
    if (kind == 0) {
      // Fresh random runs, sometimes very long ones.
      int color = static_cast<int>(rng() % 2);
      for (int32_t x = 0; x < columns;) {
        int32_t run = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 4000) : 1 + rng() % 40;
        for (; run > 0 && x < columns; --run) cur[x++] = color;
        color ^= 1;
      }
    } else if (kind == 1) {
      for (int32_t x = 0; x < columns; ++x) cur[x] = static_cast<int>(rng() % 2);
    } else {
      // The row above with each edge moved a little, and a few new specks.
      cur = prev;
      for (int32_t x = 1; x < columns; ++x) {
        if (prev[x] != prev[x - 1] && rng() % 3 == 0) {
          const int32_t shift = static_cast<int32_t>(rng() % 9) - 4;
          const int32_t to = std::clamp(x + shift, 0, columns - 1);
          for (int32_t y = std::min(x, to); y < std::max(x, to); ++y) cur[y] = prev[x];
        }
      }
      for (int i = 0; i < 3; ++i) cur[rng() % columns] ^= 1;
    }
    for (int32_t x = 0; x < columns; ++x) {
      if (cur[x]) img[r * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    prev = cur;
  }
  return img;
}

std::string Invert(std::string img, int32_t columns) {
  const int32_t rowBytes = (columns + 7) / 8;
  const int pad = rowBytes * 8 - columns;
  for (size_t i = 0; i < img.size(); ++i) {
    img[i] = static_cast<char>(~img[i]);
    if ((i + 1) % rowBytes == 0) img[i] = static_cast<char>(img[i] & (0xFF << pad));
  }
  return img;
}

// Ghostscript's decoder leaves the padding bits of a row white; ours makes them 0.
std::string ClearPadding(std::string img, int32_t columns) {
  const int32_t rowBytes = (columns + 7) / 8;
  const int pad = rowBytes * 8 - columns;
  for (size_t i = rowBytes - 1; i < img.size(); i += rowBytes) {
    img[i] = static_cast<char>(img[i] & (0xFF << pad));
  }
  return img;
}

std::string GsDict(const ASCCITTParams& p) {
  auto b = [](uint16_t v) { return v ? std::string("true") : std::string("false"); };
  return "<< /K " + std::to_string(p.k) + " /Columns " + std::to_string(p.columns) + " /Rows " +
         std::to_string(p.rows) + " /EncodedByteAlign " + b(p.encodedByteAlign) + " /EndOfBlock " +
         b(p.endOfBlock) + " /EndOfLine " + b(p.endOfLine) + " /BlackIs1 " + b(p.blackIs1) + " >>";
}

TEST(CCITTDecode, AllWhiteRow) {
  // White run 1728: make-up 010011011, terminating 0 00110101; then the end-of-block marker.
  std::string eols;
  for (int i = 0; i < 6; ++i) eols += "000000000001";
  Decoded d = Decode(Bits("010011011 00110101" + eols), Params(0, 1728));
  EXPECT_EQ(d.bytes, std::string(216, '\xFF'));
  EXPECT_EQ(d.flags & kASStmError, 0u);
  EXPECT_NE(d.flags & kASStmEOF, 0u);
}

TEST(CCITTCodec, AgreesWithGhostscriptBothWays) {
  struct Case {
    int32_t k, columns;
    uint16_t byteAlign, blackIs1, endOfLine;
  } cases[] = {
      {0, 1728, 0, 0, 0},
      {0, 3001, 1, 1, 0},
      {0, 37, 0, 0, 1},
      {0, 200, 1, 0, 1},
      // Mixed rows carry their tag bit after an EOL, which is how both sides mark them.
      {4, 1728, 0, 0, 1},
      {2, 3001, 1, 0, 1},
      {3, 45, 0, 1, 1},
      {50, 512, 1, 1, 1},
      {-1, 1728, 0, 0, 0},
      {-1, 3001, 1, 0, 0},
      {-1, 9, 0, 1, 0},
      {-1, 300, 1, 1, 1},
  };
  int seed = 0;
  for (const Case& c : cases) {
    ASCCITTParams p = Params(c.k, c.columns, 40);
    p.encodedByteAlign = c.byteAlign;
    p.blackIs1 = c.blackIs1;
    p.endOfLine = c.endOfLine;
    const std::string what = GsDict(p);
    std::string img = Image(c.columns, 40, static_cast<uint32_t>(++seed));
    // BlackIs1 flips what the bits mean, not which pixels are black.
    if (c.blackIs1) img = Invert(img, c.columns);
    int r = -2;
    const std::string ours = Encode(img, p, &r);
    EXPECT_EQ(r, 0) << what;
    std::string theirs;
    ASSERT_TRUE(RunGsFilter("/CCITTFaxDecode", GsDict(p), false, ours, &theirs)) << what;
    EXPECT_EQ(Hex(ClearPadding(theirs, c.columns)), Hex(img)) << "ours -> gs " << what;
    Decoded back = Decode(ours, p);
    EXPECT_EQ(Hex(back.bytes), Hex(img)) << "ours -> ours " << what;
    EXPECT_EQ(back.flags & kASStmError, 0u) << what;

    std::string gsEncoded;
    ASSERT_TRUE(RunGsFilter("/CCITTFaxEncode", GsDict(p), true, img, &gsEncoded)) << what;
    Decoded d = Decode(gsEncoded, p, 1000);
    EXPECT_EQ(Hex(d.bytes), Hex(img)) << "gs -> ours " << what;
    EXPECT_EQ(d.flags & kASStmError, 0u) << what;
  }
}

const char kEOL[] = "000000000001 ";
const char kWhite1728[] = "010011011 00110101 ";
// White 64, black 1664.
const char kWhite64Black1664[] = "11011 00110101 0000001100100 0000110111 ";
// White 1000, then black 800: past the row's end.
const char kTooLong[] = "011010100 00101001 0000001001100 000001101010 ";

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string Row64Black() { return std::string(8, '\xFF') + std::string(208, '\0'); }

TEST(CCITTDecode, DamagedRowsFollowTheRecoveryRules) {
  const std::string white(216, '\xFF');
  ASCCITTParams p = Params(0, 1728);
  p.endOfLine = 1;
  p.damagedRowsBeforeError = 1;
  const std::string eob = Repeat(kEOL, 6);
  // The damaged second row is replaced by the first; decoding goes on at the next EOL.
  const std::string once =
      std::string(kEOL) + kWhite1728 + kEOL + kTooLong + kEOL + kWhite64Black1664;
  Decoded d = Decode(Bits(once + eob), p);
  EXPECT_EQ(Hex(d.bytes), Hex(white + white + Row64Black()));
  EXPECT_EQ(d.flags & kASStmError, 0u);
  // A second damaged row anywhere fails the filter after the rows before it.
  d = Decode(Bits(once + kEOL + kTooLong + kEOL + kWhite1728 + eob), p);
  EXPECT_EQ(Hex(d.bytes), Hex(white + white + Row64Black()));
  EXPECT_NE(d.flags & kASStmError, 0u);
  // Without tolerance the first damaged row fails at once.
  p.damagedRowsBeforeError = 0;
  d = Decode(Bits(once + eob), p);
  EXPECT_EQ(Hex(d.bytes), Hex(white));
  EXPECT_NE(d.flags & kASStmError, 0u);
  // Two damaged rows in a run: the previous row, then a white one.
  p.damagedRowsBeforeError = 2;
  d = Decode(Bits(std::string(kEOL) + kWhite64Black1664 + kEOL + kTooLong + kEOL + kTooLong + kEOL +
                  kWhite1728 + eob),
             p);
  EXPECT_EQ(Hex(d.bytes), Hex(Row64Black() + Row64Black() + white + white));
  // Group 4 has no resynchronisation: a damaged row fails.
  ASCCITTParams g4 = Params(-1, 1728);
  g4.damagedRowsBeforeError = 5;
  d = Decode(Bits("1 0000011 0000011" + Repeat(kEOL, 2)), g4);
  EXPECT_EQ(Hex(d.bytes), Hex(white));
  EXPECT_NE(d.flags & kASStmError, 0u);
}

TEST(CCITTDecode, EndsAtRowsOrAtTheEndOfBlock) {
  const std::string white(216, '\xFF');
  // Rows 2 without an end-of-block marker: the third row is never read.
  ASCCITTParams p = Params(0, 1728, 2);
  p.endOfBlock = 0;
  Decoded d = Decode(Bits(Repeat(kWhite1728, 3)), p);
  EXPECT_EQ(d.bytes, white + white);
  EXPECT_EQ(d.flags & kASStmError, 0u);
  // Group 4: two EOLs end the data and what follows stays in the source.
  std::string in = Bits(std::string("1 ") + Repeat(kEOL, 2)) + "XYZ";
  ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
  ASCCITTParams g4 = Params(-1, 1728);
  ASStm dec = CCITTFaxDecodeFilterOpen(src, &g4, nullptr, nullptr);
  std::string got(1000, '\0');
  got.resize(ASStmRead(got.data(), 1, 1000, dec));
  EXPECT_EQ(got, white);
  EXPECT_EQ(dec->flags & kASStmError, 0u);
  ASStmClose(dec);
  EXPECT_EQ(ASStmGetc(src), 'X');
  ASStmClose(src);
}

TEST(CCITTDecode, UncompressedModeOnlyWhenAllowed) {
  // Extension, then black; white black; five whites; exit with white next; white run of 8.
  const std::string bits = Bits("000000001111 1 01 000001 0000001 0 10011");
  ASCCITTParams p = Params(0, 16);
  p.endOfBlock = 0;
  p.rows = 1;
  p.uncompressed = 1;
  Decoded d = Decode(bits, p);
  EXPECT_EQ(Hex(d.bytes), "5fff");
  EXPECT_EQ(d.flags & kASStmError, 0u);
  p.uncompressed = 0;
  EXPECT_NE(Decode(bits, p).flags & kASStmError, 0u);
}

TEST(CCITTDecode, LargeReadsTakeWholeRows) {
  ASCCITTParams p = Params(-1, 1728, 60);
  const std::string img = Image(1728, 60, 99);
  const std::string enc = Encode(img, p);
  Decoded whole = Decode(enc, p, 10000);
  EXPECT_EQ(Hex(whole.bytes), Hex(img));
  EXPECT_NE(whole.flags & kASStmEOF, 0u);
  EXPECT_EQ(Hex(Decode(enc, p).bytes), Hex(img));
  EXPECT_EQ(Hex(Decode(enc, p, 217).bytes), Hex(img));
}

TEST(CCITTEncode, LayoutRules) {
  const std::string white3(3 * 216, '\xFF');
  // EncodedByteAlign without EndOfLine: every row starts on a byte boundary.
  ASCCITTParams p = Params(0, 1728);
  p.encodedByteAlign = 1;
  p.endOfBlock = 0;
  EXPECT_EQ(Hex(Encode(white3, p)), Hex(Repeat(Bits(kWhite1728), 3)));
  // Mixed rows without EOLs still carry their tag bits; our decoder reads them back.
  ASCCITTParams mixed = Params(3, 300, 30);
  const std::string img = Image(300, 30, 5);
  EXPECT_EQ(Hex(Decode(Encode(img, mixed), mixed).bytes), Hex(img));
  // Half a row left at the end fails the encoder.
  int r = 0;
  Encode(std::string(300, '\xFF'), Params(0, 1728), &r);
  EXPECT_EQ(r, -1);
  // Rows past Rows are dropped.
  ASCCITTParams two = Params(-1, 1728, 2);
  const std::string enc = Encode(white3, two);
  EXPECT_EQ(Decode(enc, Params(-1, 1728)).bytes, std::string(2 * 216, '\xFF'));
}

TEST(CCITTOpen, BadParametersAndRefusedMemory) {
  ASCCITTParams bad[4] = {Params(0, 0), Params(0, kASCCITTMaxColumns + 1), Params(0, 8, -1),
                          Params(0, 8)};
  bad[3].damagedRowsBeforeError = -1;
  std::string in = "x";
  ASStm src = ASStmOpenOnMemory(in.data(), 1, 1);
  for (const ASCCITTParams& p : bad) {
    EXPECT_EQ(CCITTFaxDecodeFilterOpen(src, &p, nullptr, nullptr), nullptr);
    EXPECT_EQ(CCITTFaxEncodeFilterOpen(src, &p, nullptr, nullptr), nullptr);
  }
  for (int refuseAfter = 0; refuseAfter < 6; ++refuseAfter) {
    RefusingAllocator a;
    a.refuseAfter = refuseAfter;
    ASStm dec = CCITTFaxDecodeFilterOpen(src, nullptr, &a, nullptr);
    if (dec != nullptr) ASStmClose(dec);
    ASStm enc = CCITTFaxEncodeFilterOpen(src, nullptr, &a, nullptr);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(a.live, 0);
  }
  ASStmClose(src);
}

TEST(CCITTDecode, WaitsForBytesThatHaveNotArrived) {
  // Rows cut anywhere by "not yet" answers are read again from their start.
  for (int32_t k : {0, 2, -1}) {
    ASCCITTParams p = Params(k, 300, 25);
    p.endOfLine = k > 0;
    const std::string img = Image(300, 25, 31);
    TrickleSource src(Encode(img, p) + "END", true);
    ASStm dec = CCITTFaxDecodeFilterOpen(src.stm, &p, nullptr, nullptr);
    uint32_t flags = 0;
    EXPECT_EQ(Hex(DrainWaiting(dec, &flags)), Hex(img)) << k;
    EXPECT_EQ(flags & kASStmError, 0u) << k;
    ASStmClose(dec);
    EXPECT_EQ(src.Rest(), "END") << k;
  }
}

}  // namespace
