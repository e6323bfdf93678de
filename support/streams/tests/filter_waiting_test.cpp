// Decoders over a source whose bytes arrive in pieces: between pieces the source answers -1 with
// neither end nor failure flagged. Every decoder then answers -1 the same way, keeps its state,
// and goes on where it stopped once more bytes are there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_filter_identity.h"
#include "support/streams/as_filter_runlength.h"
#include "support/streams/tests/filter_test_util.h"
#include "support/streams/tests/gap_source.h"

using namespace stream_testing;

namespace {

struct Waited {
  std::string bytes;
  int waits = 0;
  uint32_t flags = 0;
};

Waited ReadWithGaps(const std::function<ASStm(ASStm)>& open, const std::string& input,
                    bool ownsSource) {
  ASStm src = OpenGapSource(&input, 3);
  ASStm dec = open(src);
  Waited w;
  while (w.waits < 100000) {
    const int c = ASStmGetc(dec);
    if (c >= 0) {
      w.bytes.push_back(static_cast<char>(c));
    } else if ((dec->flags & (kASStmEOF | kASStmError)) != 0) {
      break;
    } else {
      ++w.waits;
    }
  }
  w.flags = dec->flags;
  ASStmClose(dec);
  if (!ownsSource) ASStmClose(src);
  return w;
}

TEST(FilterWaiting, EveryDecoderResumesWhereItStopped) {
  const std::string data = RandomBytes(700, 41, 4);
  ASASCIIEncodeParams text{0, 0};
  ASRunLengthEncodeParams rle{0, 0};
  struct Codec {
    const char* name;
    std::function<ASStm(ASStm)> encoder, decoder;
    bool ownsSource;
  } codecs[] = {
      {"identity", [](ASStm s) { return IdentityEncodeFilterOpen(s, nullptr, nullptr, nullptr); },
       [](ASStm s) { return IdentityDecodeFilterOpen(s, nullptr, nullptr, nullptr); }, false},
      {"ASCII85", [&](ASStm s) { return ASCII85EncodeFilterOpen(s, &text, nullptr, nullptr); },
       [](ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); }, false},
      {"ASCIIHex", [&](ASStm s) { return ASCIIHexEncodeFilterOpen(s, &text, nullptr, nullptr); },
       [](ASStm s) { return ASCIIHexDecodeFilterOpen(s, nullptr, nullptr, nullptr); }, true},
      {"RunLength", [&](ASStm s) { return RunLengthEncodeFilterOpen(s, &rle, nullptr, nullptr); },
       [](ASStm s) { return RunLengthDecodeFilterOpen(s, nullptr, nullptr, nullptr); }, false},
  };
  for (const Codec& c : codecs) {
    const std::string encoded = EncodeWith(c.encoder, data);
    Waited w = ReadWithGaps(c.decoder, encoded, c.ownsSource);
    EXPECT_EQ(w.bytes == data, true) << c.name;
    EXPECT_GE(w.waits, 1) << c.name;  // a decoder with bytes in hand delivers them first
    EXPECT_EQ(w.flags & kASStmError, 0u) << c.name;
    EXPECT_NE(w.flags & kASStmEOF, 0u) << c.name;
  }
}

}  // namespace
