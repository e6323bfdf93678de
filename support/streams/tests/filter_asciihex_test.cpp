/*
 * Checks the hex filters by comparing encoded text and decoded bytes with fixed expectations, then
 * by a round trip. The encoder runs on a memory sink through EncodeWith, and the decoder is
 * drained to its end through DecodeWith. The decoder closes its source even when opened without
 * parameters, so no test here closes the source itself once a decoder has been opened on it. The
 * last test proves that with a callback source that counts its releases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/tests/filter_test_util.h"

using namespace stream_testing;

namespace {

std::string Encode(const std::string& data, uint16_t noEndMarker = 0) {
  ASASCIIEncodeParams params{0, noEndMarker};
  return EncodeWith([&](ASStm s) { return ASCIIHexEncodeFilterOpen(s, &params, nullptr, nullptr); },
                    data);
}

TEST(ASCIIHexEncode, LineLayout) {
  EXPECT_EQ(Encode("\x01\xAB"), "01AB>");
  EXPECT_EQ(Encode("\x01\xAB", 1), "01AB");
  EXPECT_EQ(Encode(""), ">");
  const std::string enc = Encode(std::string(40, '\x5C'));
  std::string expect;
  for (int i = 0; i < 32; ++i) expect += "5C";
  expect += "\n";
  for (int i = 0; i < 8; ++i) expect += "5C";
  expect += ">";
  EXPECT_EQ(enc, expect);
  // Exactly 32 bytes end their line, so the end marker starts a new one.
  EXPECT_EQ(Encode(std::string(32, '\0')), std::string(64, '0') + "\n>");
}

}  // namespace

namespace {

// The final true tells DecodeWith that the source belongs to the decoder; without it the helper
// would close the same stream a second time.
Decoded Decode(const std::string& in) {
  return DecodeWith([](ASStm s) { return ASCIIHexDecodeFilterOpen(s, nullptr, nullptr, nullptr); },
                    in, true);
}

TEST(ASCIIHexDecode, Cases) {
  struct Case {
    std::string in;
    std::string out;
    bool error;
  } cases[] = {
      {"4>", "\x40", false},
      {"4G", "", true},
      {"61 62>", "ab", false},
      {"6\t1\r\n6\f2 6", "ab`", false},  // the end of the source ends the data too
      {"41x42>", "A", true},             // the bytes before the fault, then the fault
      {"4a4B>tail", "JK", false},
      {"", "", false},
  };
  // A lone last digit is the high half of its byte, so 4> gives 0x40 and the trailing 6 gives
  // 0x60, the backquote. White space between digits is skipped.
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(Hex(d.bytes), Hex(c.out)) << c.in;
    EXPECT_EQ((d.flags & kASStmError) != 0, c.error) << c.in;
    EXPECT_NE(d.flags & (kASStmEOF | kASStmError), 0u) << c.in;
  }
}

TEST(ASCIIHexDecode, RoundTripsItsEncoderAndOwnsTheSource) {
  const std::string data = RandomBytes(3000, 17);
  const std::string enc = Encode(data);
  std::string copy = enc;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm dec = ASCIIHexDecodeFilterOpen(src, nullptr, nullptr, nullptr);
  std::string got(4000, '\0');
  got.resize(ASStmRead(got.data(), 1, 4000, dec));
  EXPECT_EQ(got == data, true);
  EXPECT_EQ(ASStmTell(dec), 3000);
  EXPECT_EQ(ASStmClose(dec), 0);  // closes the memory source too (the leak checker sees it)
}

}  // namespace

namespace {

struct HexText {
  std::string text;
  bool served = false;
  int releases = 0;
};

// Hands out the text on the first call and returns 0 for the end after that. The text has to fit
// the first request, since served is set whatever amount was copied.
int32_t ServeOnce(void* buf, uint32_t size, void* client) {
  auto* h = static_cast<HexText*>(client);
  if (h->served) return 0;
  h->served = true;
  const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(h->text.size()));
  std::memcpy(buf, h->text.data(), n);
  return static_cast<int32_t>(n);
}

void CountRelease(void* client) { ++static_cast<HexText*>(client)->releases; }

TEST(ASCIIHexDecode, AFaceSourceIsClosedWithTheDecoder) {
  HexText h{"414243>"};
  ASProcStmRec rec{sizeof rec, ServeOnce, CountRelease, nullptr, nullptr, 0};
  ASStm source = ASStmOpenOnProcRec(&rec, &h);
  ASStm dec = ASCIIHexDecodeFilterOpen(source, nullptr, nullptr, nullptr);
  char buf[8];
  EXPECT_EQ(ASStmRead(buf, 1, 8, dec), 3u);
  EXPECT_EQ(std::string(buf, 3), "ABC");
  EXPECT_EQ(ASStmClose(dec), 0);
  EXPECT_EQ(h.releases, 1);  // the source's object went with the decoder
}

}  // namespace
