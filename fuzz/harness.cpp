/*
 * Runs stream decoders and encoders on arbitrary bytes and aborts when a property fails.
 * FuzzRoundTrip decodes the input, encodes the result, decodes that again and compares the two
 * decoded strings. FuzzDecode and FuzzEncode stack the stream under test on a source or sink, and
 * FuzzDrain does the reading for both decodes. Mode bytes taken from the input pick how bytes are
 * read and written. FuzzSetUp has to run before the first stream is opened.
 */
#include "fuzz/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/tests/gap_source.h"

namespace {

void* MallocCalloc(ASAllocatorObj*, ASSize n, ASSize size) { return std::calloc(n, size); }
void MallocFree(ASAllocatorObj*, void* p) { std::free(p); }
const ASAllocatorProcs kMallocProcs = {nullptr, MallocCalloc, MallocFree, nullptr, nullptr,
                                       nullptr, nullptr,      nullptr,    nullptr};
ASAllocatorObj gMallocAllocator{&kMallocProcs};

}  // namespace

void FuzzSetUp() {
  ASTlsInit();
  ASThreadContextCreate();
  ASSupportInit(0);
  ASSetProcessAllocatorObject(&gMallocAllocator);
}

void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::string FuzzDrain(ASStm dec, uint8_t mode) {
  std::string out;
  switch (mode % 3) {
    case 0: {
      // A -1 with nothing flagged is a source still waiting for bytes: ask again, a bounded
      // number of times, since the test sources always deliver in the end.
      uint32_t waits = 0;
      for (;;) {
        const int c = ASStmGetc(dec);
        if (c >= 0) {
          out.push_back(static_cast<char>(c));
        } else if ((dec->flags & (kASStmEOF | kASStmError)) != 0) {
          break;
        } else {
          FuzzCheck(++waits < 1000000, "a waiting decoder makes progress");
        }
      }
      break;
    }
    case 1: {
      // The end is taken from a short block, so 194 bytes take three reads: 97, 97 and 0.
      char buf[97];
      for (;;) {
        const uint32_t n = ASStmRead(buf, 1, sizeof buf, dec);
        out.append(buf, n);
        if (n < sizeof buf) break;
      }
      break;
    }
    default: {
      unsigned step = 0;
      for (int c; (c = ASStmGetc(dec)) != -1;) {
        // The seventh, fourteenth and so on are pushed back and read again, but appended once; a
        // refused unget changes nothing.
        if (++step % 7 == 0 && ASStmUnGetc(c, dec) == c) {
          FuzzCheck(ASStmGetc(dec) == c, "a byte ungot comes back");
        }
        out.push_back(static_cast<char>(c));
      }
      break;
    }
  }
  // A short block read need not flag the end yet (class streams flag it on the next read).
  FuzzCheck(ASStmGetc(dec) == -1, "nothing after the end");
  FuzzCheck((dec->flags & (kASStmEOF | kASStmError)) != 0, "the end or a failure is flagged");
  return out;
}

std::string FuzzDecode(const FuzzOpen& open, bool ownsSource, std::string input, uint8_t mode) {
  ASStm src;
  // Only mode % 3 == 0 makes FuzzDrain wait on an unflagged -1, so the gap source is kept to those
  // modes. Mode 0x81 is 129: 129 % 3 is 0, the top bit is set, and the second argument is 32 % 7 +
  // 1 = 5.
  if (mode % 3 == 0 && (mode & 0x80) != 0) {
    src = stream_testing::OpenGapSource(&input, (mode >> 2) % 7u + 1u);
  } else {
    src = ASStmOpenOnMemory(input.data(), static_cast<int32_t>(input.size()), 1);
  }
  ASStm dec = open(src);
  FuzzCheck(dec != nullptr, "the decoder opens");
  std::string out = FuzzDrain(dec, mode);
  // The decoder goes first because it reads from src; src is closed here only if the decoder does
  // not do it.
  ASStmClose(dec);
  if (!ownsSource) ASStmClose(src);
  return out;
}

std::string FuzzEncode(const FuzzOpen& open, const std::string& data, uint8_t mode, size_t growth) {
  std::string out(data.size() * growth + 256, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
  ASStm enc = open(sink);
  FuzzCheck(enc != nullptr, "the encoder opens");
  // Odd modes write in pieces with a flush after each, so flushes land anywhere in the input.
  const size_t piece = mode % 2 == 1 ? mode / 2 % 61 + 1 : std::max<size_t>(data.size(), 1);
  for (size_t at = 0; at < data.size(); at += piece) {
    const uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - at));
    FuzzCheck(ASStmWrite(data.data() + at, 1, n, enc) == n, "the encoder takes every byte");
    if (mode % 2 == 1) FuzzCheck(ASStmFlush(enc) == 0, "a flush succeeds");
  }
  // Closed before the sink's position is read, so that bytes written on closing count in the
  // length.
  FuzzCheck(ASStmClose(enc) == 0, "encoding succeeds");
  out.resize(static_cast<size_t>(ASStmTell(sink)));
  ASStmClose(sink);
  return out;
}

uint8_t FuzzEncodeMode(const uint8_t* data, size_t size) {
  return static_cast<uint8_t>(size * 37 + data[0] * 11);
}

void FuzzRoundTrip(const uint8_t* data, size_t size, const FuzzOpen& decoder, bool ownsSource,
                   const FuzzOpen& encoder) {
  if (size == 0) return;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string decoded = FuzzDecode(decoder, ownsSource, input, data[0]);
  // The second mode is at most 255 / 3 = 85, so its top bit is clear and this decode reads from a
  // memory stream.
  const std::string again =
      FuzzDecode(decoder, ownsSource, FuzzEncode(encoder, decoded, FuzzEncodeMode(data, size)),
                 static_cast<uint8_t>(data[0] / 3));
  FuzzCheck(again == decoded, "round trip");
}
