#include <gtest/gtest.h>

#include <vector>

#include "support/streams/as_filter_lzw.h"
#include "support/streams/tests/filter_test_util.h"
#include "support/streams/tests/flate_test_streams.h"
#include "support/streams/tests/lzw_gs_filter.h"

using namespace stream_testing;

namespace {

ASLZWParams Params(uint16_t earlyChange) {
  return ASLZWParams{0, {1, 1, 1, 8}, nullptr, earlyChange, 0, 8, 0, nullptr};
}

std::string Encode(const std::string& data, const ASLZWParams& p) {
  return EncodeWith([&](ASStm s) { return LZWEncodeFilterOpen(s, &p, nullptr, nullptr); }, data);
}

Decoded Decode(const std::string& in, const ASLZWParams& p, uint32_t chunk = 0) {
  auto open = [&](ASStm s) { return LZWDecodeFilterOpen(s, &p, nullptr, nullptr); };
  return chunk ? DecodeInChunks(open, in, chunk) : DecodeWith(open, in);
}

// Packs codes of the given widths high bit first, zero-padded to a byte.
std::string Pack(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | static_cast<uint32_t>(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc >> (bits - 8)));
      bits -= 8;
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0) out.push_back(static_cast<char>(acc << (8 - bits)));
  return out;
}

TEST(LZWDecode, HandMadeCodeSequences) {
  struct Case {
    std::vector<std::pair<int, int>> codes;
    std::string out;
    bool error;
  } cases[] = {
      {{{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}, "ABAB", false},
      // A code that refers to the entry being made (the string + its own first byte).
      {{{256, 9}, {65, 9}, {258, 9}, {257, 9}}, "AAA", false},
      // The first code after a clear cannot be the next free one.
      {{{256, 9}, {258, 9}, {257, 9}}, "", true},
      // A code above the next free one: the bytes before it come first, then the error.
      {{{256, 9}, {65, 9}, {66, 9}, {300, 9}, {257, 9}}, "AB", true},
      // The data ends without an end code.
      {{{256, 9}, {65, 9}, {66, 9}}, "AB", true},
      // A clear in the middle starts a new table.
      {{{256, 9}, {65, 9}, {66, 9}, {256, 9}, {67, 9}, {258, 9}, {257, 9}}, "ABCCC", false},
      {{{256, 9}, {65, 9}, {66, 9}, {256, 9}, {67, 9}, {67, 9}, {258, 9}, {257, 9}},
       "ABCCCC",
       false},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Pack(c.codes), Params(1));
    EXPECT_EQ(d.bytes, c.out) << Hex(Pack(c.codes));
    EXPECT_EQ((d.flags & kASStmError) != 0, c.error) << Hex(Pack(c.codes));
  }
}

TEST(LZWDecode, StopsRightAfterTheEndCode) {
  std::string in = Pack({{256, 9}, {65, 9}, {66, 9}, {257, 9}}) + "NEXT";
  ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
  ASStm dec = LZWDecodeFilterOpen(src, nullptr, nullptr, nullptr);
  EXPECT_EQ(ASStmGetc(dec), 'A');
  EXPECT_EQ(ASStmGetc(dec), 'B');
  EXPECT_NE(dec->flags & kASStmEOF, 0u);  // flagged with the last byte
  EXPECT_EQ(ASStmGetc(dec), -1);
  ASStmClose(dec);
  EXPECT_EQ(ASStmGetc(src), 'N');
  ASStmClose(src);
}

// Ten bytes: eight 9-bit codes and the first eight bits of a ninth, so the source ends while
// the reader holds a byte it took from the source's buffer and cannot give back.
TEST(LZWDecode, SourceEndingMidCodeIsLeftIntact) {
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  for (int c = 'A'; c < 'A' + 7; ++c) codes.push_back({c, 9});
  std::string in = Pack(codes) + "\xA5";
  ASSERT_EQ(in.size(), 10u);
  BlockSource src(in);
  ASStm dec = LZWDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr);
  std::string out;
  for (int c; (c = ASStmGetc(dec)) != -1;) out.push_back(static_cast<char>(c));
  EXPECT_EQ(out, "ABCDEFG");
  EXPECT_NE(dec->flags & kASStmError, 0u);
  ASStmClose(dec);
  EXPECT_GE(src.stm->ptr, src.stm->base);
  EXPECT_EQ(ASStmGetc(src.stm), -1);
}

TEST(LZWEncode, ZerosLayoutAndRoundTrip) {
  const std::string zeros(1000, '\0');
  const std::string enc = Encode(zeros, Params(1));
  // Starts with the clear code (100000000 ...), ends with the end code and zero padding.
  ASSERT_GE(enc.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(enc[0]), 0x80);
  EXPECT_EQ(static_cast<uint8_t>(enc[1]) & 0x80, 0);
  EXPECT_EQ(Decode(enc, Params(1)).bytes, zeros);
  EXPECT_EQ(Decode(Encode("", Params(1)), Params(1)).bytes, "");
}

TEST(LZWEncode, WidthChangesWhereEarlyChangeSaysInBothDirections) {
  // Distinct pairs make one new entry per code written: code k (k >= 1) creates entry 257 + k.
  std::string data;
  for (int i = 0; i < 400; ++i) {
    data.push_back(static_cast<char>(i % 256));
    data.push_back(static_cast<char>((i * 7 + i / 256) % 256));
  }
  for (uint16_t ec : {0, 1}) {
    const std::string enc = Encode(data, Params(ec));
    EXPECT_EQ(Decode(enc, Params(ec)).bytes, data) << ec;
    // Read back our own codes with the expected widths: 9 bits until the encoder made entry
    // 511 (EarlyChange 1) or 512 (EarlyChange 0).
    uint64_t acc = 0;
    int bits = 0;
    size_t at = 0;
    int width = 9, nextFree = 258, prev = -1;
    int firstTen = -1, count = 0;
    for (;;) {
      while (bits < width && at < enc.size()) {
        acc = (acc << 8) | static_cast<uint8_t>(enc[at++]);
        bits += 8;
      }
      ASSERT_GE(bits, width);
      const int code = static_cast<int>((acc >> (bits - width)) & ((1u << width) - 1));
      bits -= width;
      if (code == 257) break;
      if (code == 256) {
        prev = -1;
        continue;
      }
      ++count;
      if (width == 10 && firstTen < 0) firstTen = count;
      if (prev >= 0) ++nextFree;
      prev = code;
      if (nextFree + ec >= (1 << width)) ++width;
    }
    // The decoder widened after creating entry 511 - ec, one code behind the encoder.
    EXPECT_EQ(firstTen, 512 - ec - 258 + 2) << ec;
  }
}

TEST(LZWCodec, AgreesWithGhostscriptBothWays) {
  for (uint16_t ec : {0, 1}) {
    for (int alphabet : {256, 3}) {
      // Large enough to fill the table and start over several times.
      const std::string data = RandomBytes(60000, ec * 10 + alphabet, alphabet);
      const std::string dict = "<< /EarlyChange " + std::to_string(ec) + " >>";
      std::string theirs;
      ASSERT_TRUE(RunGsFilter("/LZWDecode", dict, false, Encode(data, Params(ec)), &theirs));
      EXPECT_TRUE(theirs == data) << "ours -> gs, EarlyChange " << ec << " alphabet " << alphabet;
      std::string gsEncoded;
      ASSERT_TRUE(RunGsFilter("/LZWEncode", dict, true, data, &gsEncoded));
      Decoded d = Decode(gsEncoded, Params(ec), 777);
      EXPECT_TRUE(d.bytes == data) << "gs -> ours, EarlyChange " << ec << " alphabet " << alphabet;
      EXPECT_EQ(d.flags & kASStmError, 0u);
    }
  }
}

TEST(LZWCodec, VariantsRoundTrip) {
  const uint8_t dict[] = {0x01, 0x04, 0x00, 'a', 'b', 0x01, 0x02, 'c'};  // 258 "ab", 259 "abc"
  struct Variant {
    const char* name;
    ASLZWParams p;
    int alphabet;
  } variants[] = {
      {"low bit first", {0, {1, 1, 1, 8}, nullptr, 1, 1, 8, 0, nullptr}, 256},
      {"no reset", {0, {1, 1, 1, 8}, nullptr, 1, 0, 8, 1, nullptr}, 256},
      {"no reset, EarlyChange 0", {0, {1, 1, 1, 8}, nullptr, 0, 0, 8, 1, nullptr}, 256},
      {"4-bit symbols", {0, {1, 1, 1, 8}, nullptr, 1, 0, 4, 0, nullptr}, 16},
      {"2-bit symbols, low bit first", {0, {1, 1, 1, 8}, nullptr, 0, 1, 2, 0, nullptr}, 4},
      {"4-bit symbols, low bit first, no reset",
       {0, {1, 1, 1, 8}, nullptr, 1, 1, 4, 1, nullptr},
       16},
      {"dictionary", {0, {1, 1, 1, 8}, nullptr, 1, 0, 8, 0, dict}, 256},
      {"PNG predictor", {0, {11, 50, 3, 8}, nullptr, 1, 0, 8, 0, nullptr}, 256},
  };
  for (const Variant& v : variants) {
    // Bytes beyond the symbol size would be masked away.
    const std::string data =
        RandomBytes(30000, 5, v.alphabet) + (v.alphabet == 256 ? "abcabcabababc" : "");
    const std::string enc = Encode(data, v.p);
    Decoded d = Decode(enc, v.p, 1001);
    EXPECT_TRUE(d.bytes == data) << v.name;
    EXPECT_EQ(d.flags & kASStmError, 0u) << v.name;
  }
  // With the dictionary, "abc" is one code from the start.
  ASLZWParams withDict = variants[6].p;
  const std::string enc = Encode("abc", withDict);
  EXPECT_EQ(Hex(enc), Hex(Pack({{256, 9}, {259, 9}, {257, 9}})));
}

TEST(LZWOpen, BadParametersReturnNull) {
  const uint8_t tooMany[] = {0x10, 0x01, 0x00, 'a'};          // N = 4097
  const uint8_t badPrefix[] = {0x01, 0x03, 0x01, 0x03, 'a'};  // entry 258 refers to itself
  ASLZWParams cases[] = {
      {0, {1, 1, 1, 8}, nullptr, 2, 0, 8, 0, nullptr},
      {0, {1, 1, 1, 8}, nullptr, 1, 0, 12, 0, nullptr},
      {0, {1, 1, 1, 8}, nullptr, 1, 0, -1, 0, nullptr},
      {0, {7, 1, 1, 8}, nullptr, 1, 0, 8, 0, nullptr},
      {0, {1, 1, 1, 8}, nullptr, 1, 0, 8, 0, tooMany},
      {0, {1, 1, 1, 8}, nullptr, 1, 0, 8, 0, badPrefix},
  };
  std::string in = "x";
  ASStm src = ASStmOpenOnMemory(in.data(), 1, 1);
  for (const ASLZWParams& p : cases) {
    EXPECT_EQ(LZWDecodeFilterOpen(src, &p, nullptr, nullptr), nullptr) << p.symbolSize;
    EXPECT_EQ(LZWEncodeFilterOpen(src, &p, nullptr, nullptr), nullptr) << p.symbolSize;
  }
  ASStmClose(src);
  std::string out(100, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), 100, 0);
  ASStm enc = LZWEncodeFilterOpenDefault(sink, 1);
  ASStmWrite("ABAB", 1, 4, enc);
  ASStmClose(enc);
  EXPECT_EQ(Hex(out.substr(0, 6)), Hex(Pack({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}})));
}

TEST(LZWDecode, WaitsForBytesThatHaveNotArrived) {
  const std::string data = RandomBytes(20000, 8, 5);
  TrickleSource src(Encode(data, Params(1)) + "END", true);
  ASStm dec = LZWDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr);
  uint32_t flags = 0;
  EXPECT_EQ(DrainWaiting(dec, &flags), data);
  EXPECT_EQ(flags & kASStmError, 0u);
  ASStmClose(dec);
  EXPECT_EQ(src.Rest(), "END");
}

}  // namespace
