#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

Decoded Decode(const std::string& in) {
  return DecodeWith([](ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); },
                    in);
}

std::string Encode(const std::string& data, uint16_t noEndMarker = 0) {
  ASASCIIEncodeParams params{0, noEndMarker};
  return EncodeWith([&](ASStm s) { return ASCII85EncodeFilterOpen(s, &params, nullptr, nullptr); },
                    data);
}

TEST(ASCII85Decode, Cases) {
  struct Case {
    std::string in;
    std::string out;
    bool error;
  } cases[] = {
      {"z~>", std::string(4, '\0'), false},
      {"s8W-!~>", "\xFF\xFF\xFF\xFF", false},
      {"s8W-\"~>", "", true},  // above 2^32 - 1
      {"87cURD]i,\"Ebo7~>", "Hello World", false},
      {"87cURD]i,\"Ebo7", "Hello World", false},  // no end marker: ends cleanly
      {"87c\fUR\vD]i,\"E bo\n7~>", "Hello World", false},
      {"!!~>", std::string(1, '\0'), false},
      {"!~>", "", true},                        // a final group of one digit
      {"!!z!!!~>", "", true},                   // z inside a group
      {"87cURD]i,\"Ebo7~x", "Hello Wo", true},  // bytes before the fault, then the fault
      {"87cUR\x01", "Hell", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(Hex(d.bytes), Hex(c.out)) << c.in;
    EXPECT_EQ((d.flags & kASStmError) != 0, c.error) << c.in;
  }
}

TEST(ASCII85Decode, LastByteCarriesEndFlag) {
  std::string in = "s8W-!~>";
  ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
  ASStm dec = ASCII85DecodeFilterOpen(src, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ASStmGetc(dec), 0xFF);
    EXPECT_EQ(dec->flags & kASStmEOF, 0u);
  }
  EXPECT_EQ(ASStmGetc(dec), 0xFF);
  EXPECT_NE(dec->flags & kASStmEOF, 0u);
  // Ungetting the last byte at the end and reading again gives it back once.
  EXPECT_EQ(ASStmUnGetc(0xFF, dec), 0xFF);
  EXPECT_EQ(ASStmGetc(dec), 0xFF);
  EXPECT_EQ(ASStmGetc(dec), -1);
  EXPECT_EQ(ASStmClose(dec), 0);
  ASStmClose(src);
}

TEST(ASCII85Encode, Cases) {
  EXPECT_EQ(Encode(std::string(1, '\0')), "!!~>");
  EXPECT_EQ(Encode(std::string(4, '\0')), "z~>");
  EXPECT_EQ(Encode("\xFF\xFF\xFF\xFF"), "s8W-!~>");
  EXPECT_EQ(Encode("Hello World"), "87cURD]i,\"Ebo7~>");
  EXPECT_EQ(Encode("Hello World", 1), "87cURD]i,\"Ebo7");
  EXPECT_EQ(Encode(""), "~>");
}

TEST(ASCII85Encode, NoGroupStartsOnAFullLine) {
  const std::string data = RandomBytes(4000, 7);
  const std::string enc = Encode(data);
  size_t start = 0;
  while (start < enc.size()) {
    size_t nl = enc.find('\n', start);
    const size_t len = (nl == std::string::npos ? enc.size() : nl) - start;
    // A group starts only on a line of at most 63 characters, so lines stay below 69.
    EXPECT_LE(len, 68u);
    if (nl == std::string::npos) break;
    EXPECT_GT(len, 63u);
    start = nl + 1;
  }
}

TEST(ASCII85, AgreesWithPython) {
  // Sizes that end with every partial group; a two-value alphabet brings zero groups.
  std::vector<std::string> samples;
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (size_t n : {size_t{997}, size_t{1000}, size_t{1001}, size_t{1002}}) {
      samples.push_back(RandomBytes(n, seed, seed == 3 ? 2 : 256));
    }
  }
  // One Python run: each line holds our encoding in hex; it answers with the decoded bytes and
  // its own encoding (wrapped, then unwrapped here), both in hex.
  std::string request;
  for (const std::string& data : samples) {
    const std::string ours = Encode(data);
    ASSERT_EQ(ours.substr(ours.size() - 2), "~>");
    request += Hex(ours.substr(0, ours.size() - 2)) + " " + Hex(data) + "\n";
  }
  const std::string reply = lark_testing::RunPython(
      "import sys, base64\n"
      "for line in sys.stdin:\n"
      "    enc, data = (bytes.fromhex(x) for x in line.split())\n"
      "    theirs = base64.a85encode(data, wrapcol=75).replace(b'\\n', b'')\n"
      "    print(base64.a85decode(enc).hex(), theirs.hex())\n",
      request);
  std::istringstream lines(reply);
  for (const std::string& data : samples) {
    std::string decodedHex, theirsHex;
    ASSERT_TRUE(lines >> decodedHex >> theirsHex);
    EXPECT_EQ(decodedHex, Hex(data)) << data.size();
    const std::string theirs = Unhex(theirsHex) + "~>";
    Decoded d = Decode(theirs);
    EXPECT_EQ(Hex(d.bytes), Hex(data)) << data.size();
    EXPECT_EQ(d.flags & kASStmError, 0u);
    EXPECT_EQ(Hex(DecodeInChunks(
                      [](ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); },
                      theirs, 100)
                      .bytes),
              Hex(data));
  }
}

TEST(ASCII85Decode, DefaultOpenCanCloseItsSource) {
  std::string in = "z~>";
  ASStm src = ASStmOpenOnMemory(in.data(), 3, 1);
  ASStm dec = ASCII85DecodeFilterOpenDefault(src, 1);
  EXPECT_EQ(ASStmGetc(dec), 0);
  EXPECT_EQ(ASStmClose(dec), 0);  // the source goes with it (the leak checker would see it)
}

TEST(ASCII85Decode, StopsAtEndMarker) {
  // The source is left on the byte after "~>".
  std::string in = "z~>rest";
  ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
  ASStm dec = ASCII85DecodeFilterOpen(src, nullptr, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ASStmGetc(dec), 0);
  EXPECT_EQ(ASStmGetc(dec), -1);
  ASStmClose(dec);
  EXPECT_EQ(ASStmGetc(src), 'r');
  ASStmClose(src);
}

}  // namespace
