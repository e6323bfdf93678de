// Encoders flushed between writes, at any point of their input (mid-group, mid-run, mid-row):
// what reaches the target still decodes to exactly the bytes written.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_identity.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_filter_runlength.h"
#include "support/streams/tests/filter_test_util.h"

using namespace stream_testing;

namespace {

using OpenFn = std::function<ASStm(ASStm)>;

// Writes data in random pieces with a flush after each.
WriteFn FlushingOften(uint32_t seed) {
  // Each call seeds a new generator, so a given seed cuts the same data at the same places on each
  // run. Pieces are 1 to 300 bytes long, so a flush can fall inside a 111-byte predictor row or
  // after several of them.
  return [seed](ASStm enc, const std::string& data) {
    std::mt19937 rng(seed);
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 300);
      // A failed check doesn't leave the loop, and at grows by n even when a write comes up short,
      // so the loop still ends.
      EXPECT_EQ(ASStmWrite(data.data() + at, 1, static_cast<uint32_t>(n), enc), n);
      EXPECT_EQ(ASStmFlush(enc), 0) << at;
      at += n;
    }
  };
}

// Sends one input through each encoder, flushed after every piece, and back through the matching
// decoder. A case passes when the encoder closes with 0, the decoded bytes equal the input and the
// decoder shows no error flag.
TEST(EncoderFlush, FlushedOutputDecodesToTheInput) {
  // The lambdas in the table refer to these structs by reference, so they have to live until the
  // loop is done.
  const ASLZWParams lzw0{0, {1, 1, 1, 8}, nullptr, 0, 0, 8, 0, nullptr};
  const ASFlateParams plain{0, {1, 1, 1, 8}, nullptr, 6};
  const ASFlateParams png{0, {15, 37, 3, 8}, nullptr, 6};
  const ASFlateParams tiff{0, {2, 37, 3, 8}, nullptr, 6};
  ASCCITTParams g3{}, g4{};
  // 37 * 8 pixels make a fax row of 37 bytes, so three of them fill one predictor row. K stays 0
  // in g3 from its zero initialisation.
  g3.columns = g4.columns = 37 * 8;
  g3.endOfBlock = g4.endOfBlock = 1;
  g4.k = -1;
  struct Case {
    const char* name;
    OpenFn encode, decode;
    bool decoderOwnsSource = false;
  } cases[] = {
      {"identity", [](ASStm s) { return IdentityEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
       [](ASStm s) { return IdentityDecodeFilterOpen(s, nullptr, nullptr, nullptr); }},
      {"ASCII85", [](ASStm s) { return ASCII85EncodeFilterOpen(s, nullptr, nullptr, nullptr); },
       [](ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); }},
      {"ASCIIHex", [](ASStm s) { return ASCIIHexEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
       [](ASStm s) { return ASCIIHexDecodeFilterOpen(s, nullptr, nullptr, nullptr); }, true},
      {"RunLength", [](ASStm s) { return RunLengthEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
       [](ASStm s) { return RunLengthDecodeFilterOpen(s, nullptr, nullptr, nullptr); }},
      {"LZW", [](ASStm s) { return LZWEncodeFilterOpenDefault(s, 0); },
       [](ASStm s) { return LZWDecodeFilterOpen(s, nullptr, nullptr, nullptr); }},
      {"LZW EarlyChange 0",
       [&](ASStm s) { return LZWEncodeFilterOpen(s, &lzw0, nullptr, nullptr); },
       [&](ASStm s) { return LZWDecodeFilterOpen(s, &lzw0, nullptr, nullptr); }},
      {"Flate", [&](ASStm s) { return FlateEncodeFilterOpen(s, &plain, nullptr, nullptr); },
       [&](ASStm s) { return FlateDecodeFilterOpen(s, &plain, nullptr, nullptr); }},
      {"Flate PNG", [&](ASStm s) { return FlateEncodeFilterOpen(s, &png, nullptr, nullptr); },
       [&](ASStm s) { return FlateDecodeFilterOpen(s, &png, nullptr, nullptr); }},
      {"Flate TIFF", [&](ASStm s) { return FlateEncodeFilterOpen(s, &tiff, nullptr, nullptr); },
       [&](ASStm s) { return FlateDecodeFilterOpen(s, &tiff, nullptr, nullptr); }},
      {"fax K=0", [&](ASStm s) { return CCITTFaxEncodeFilterOpen(s, &g3, nullptr, nullptr); },
       [&](ASStm s) { return CCITTFaxDecodeFilterOpen(s, &g3, nullptr, nullptr); }},
      {"fax K<0", [&](ASStm s) { return CCITTFaxEncodeFilterOpen(s, &g4, nullptr, nullptr); },
       [&](ASStm s) { return CCITTFaxDecodeFilterOpen(s, &g4, nullptr, nullptr); }},
  };
  // Whole rows of 37 * 3 bytes (the predictors' and the fax rows' size), runs and noise.
  std::string data = RandomBytes(37 * 3 * 40, 4, 3) + std::string(37 * 3 * 10, '\xFF');
  // 4440 + 1110 + 3330 bytes give 8880, which is 80 predictor rows or 240 fax rows. A part row at
  // the end would make the fax encoders fail.
  data += RandomBytes(37 * 3 * 30, 5);
  uint32_t seed = 0;
  for (const Case& c : cases) {
    // Starts at a value that is neither 0 nor the -1 of a failed close, so a result that was not
    // filled in shows up.
    int closed = -2;
    const std::string enc = EncodeWith(c.encode, data, &closed, FlushingOften(++seed));
    EXPECT_EQ(closed, 0) << c.name;
    const Decoded d = DecodeWith(c.decode, enc, c.decoderOwnsSource);
    // Compared inside EXPECT_TRUE so that a failure reports the two sizes instead of printing both
    // strings.
    EXPECT_TRUE(d.bytes == data) << c.name << ": " << d.bytes.size() << " of " << data.size();
    EXPECT_EQ(d.flags & kASStmError, 0u) << c.name;
  }
}

}  // namespace
