#include <gtest/gtest.h>

#include <algorithm>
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

// Bytes in which no adjacent pair repeats, so an LZW encoder finds no string longer than one
// byte and writes each byte as its own code.
std::string DistinctPairs(size_t size) {
  std::vector<bool> seen(256 * 256, false);
  std::string out(1, '\0');
  uint8_t step = 1;
  while (out.size() < size) {
    const uint8_t prev = static_cast<uint8_t>(out.back());
    uint8_t next = static_cast<uint8_t>(prev + step);
    while (seen[prev * 256 + next]) ++next;
    seen[prev * 256 + next] = true;
    out.push_back(static_cast<char>(next));
    step = static_cast<uint8_t>(step * 5 + 3);
  }
  return out;
}

// Reads codes of the given widths, high bit first, from bytes written by an encoder; false when
// the bytes run out or more than a final zero padding follows.
bool ReadCodes(const std::string& bytes, const std::vector<int>& widths, std::vector<int>* codes) {
  size_t bit = 0;
  auto next = [&](int width) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      const int byte = static_cast<uint8_t>(bytes[bit / 8]);
      code = (code << 1) | ((byte >> (7 - bit % 8)) & 1);
    }
    return code;
  };
  for (int width : widths) {
    if (bit + width > bytes.size() * 8) return false;
    codes->push_back(next(width));
  }
  const size_t rest = bytes.size() * 8 - bit;
  return rest < 8 && next(static_cast<int>(rest)) == 0;
}

// How many codes at the front of the stream are 9 bits wide, when it holds exactly `codes` in
// 9-bit and then 10-bit codes: the one split at which the bytes read back as those codes.
int NineBitCodes(const std::string& bytes, const std::vector<int>& codes) {
  int found = -1;
  for (size_t nine = 0; nine <= codes.size(); ++nine) {
    std::vector<int> widths(codes.size(), 10);
    std::fill(widths.begin(), widths.begin() + nine, 9);
    std::vector<int> read;
    if (!ReadCodes(bytes, widths, &read) || read != codes) continue;
    if (found >= 0) return -2;  // two readings fit: the data cannot tell them apart
    found = static_cast<int>(nine);
  }
  return found;
}

TEST(LZWEncode, WidthChangesWhereEarlyChangeSaysInBothDirections) {
  // 600 single-byte codes fill the table to entry 857: 9-bit and 10-bit codes only.
  const std::string data = DistinctPairs(600);
  std::vector<int> codes{256};
  for (char c : data) codes.push_back(static_cast<uint8_t>(c));
  codes.push_back(257);
  for (uint16_t ec : {0, 1}) {
    const std::string enc = Encode(data, Params(ec));
    EXPECT_TRUE(Decode(enc, Params(ec)).bytes == data) << ec;
    // Byte code n (n >= 2) makes entry 256 + n, and the first 10-bit code follows the one that
    // made entry 511 (EarlyChange 1) or 512 (EarlyChange 0): with the clear code, 256 - ec
    // codes of 9 bits.
    EXPECT_EQ(NineBitCodes(enc, codes), 256 - ec) << "EarlyChange " << ec;
    std::string theirs;
    const std::string dict = "<< /EarlyChange " + std::to_string(ec) + " >>";
    ASSERT_TRUE(RunGsFilter("/LZWEncode", dict, true, data, &theirs));
    EXPECT_EQ(NineBitCodes(theirs, codes), 256 - ec) << "gs, EarlyChange " << ec;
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
