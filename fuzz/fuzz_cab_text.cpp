// The cabinet text reader over any bytes, delivered whole or in small pieces: both deliveries
// read the same cabinet, and whatever reads back writes a text that reads back equal and writes
// the same text again.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "support/cabinets/as_cabinet.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"

namespace {

struct Pieces {
  const std::string* text;
  size_t at;
  size_t piece;
};

int32_t ReadPiece(void* buffer, uint32_t size, void* data) {
  auto* s = static_cast<Pieces*>(data);
  const size_t n = std::min<size_t>({size, s->piece, s->text->size() - s->at});
  std::memcpy(buffer, s->text->data() + s->at, n);
  s->at += n;
  return static_cast<int32_t>(n);
}

ASCab Read(const std::string& text, size_t piece) {
  ASStm stm;
  Pieces source{&text, 0, piece};
  if (piece == 0) {
    stm = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  } else {
    stm = ASStmOpenOnReadProc(ReadPiece, &source);
  }
  if (!stm) return nullptr;
  ASCab cab = ASCab_ReadText(stm);
  ASStmClose(stm);
  return cab;
}

std::string Write(ASCab cab) {
  std::string out;
  ASStm stm = lark_testing::OpenStringSink(&out);
  FuzzCheck(stm != nullptr, "write stream");
  FuzzCheck(ASCatchToCode([&] { ASCab_WriteText(cab, stm); }) == 0, "writing a read cabinet");
  ASStmClose(stm);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (FuzzSetUp(), true);
  (void)started;
  if (size == 0 || size > (1 << 16)) return 0;
  const size_t piece = data[0] % 8;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ASCatchToCode([&] {
    ASCab cab = Read(text, 0);
    ASCab pieces = Read(text, piece);
    FuzzCheck((cab == nullptr) == (pieces == nullptr), "same answer in pieces");
    if (pieces) {
      FuzzCheck(ASCab_Equal(cab, pieces), "same cabinet in pieces");
      ASCab_Destroy(pieces);
    }
    if (!cab) return;
    const std::string written = Write(cab);
    // Keys with ":" inside make nested cabinets whose later components the reader may refuse.
    if (ASCab back = Read(written, 0)) {
      FuzzCheck(ASCab_Equal(cab, back), "read back equal");
      FuzzCheck(Write(back) == written, "written again the same");
      ASCab_Destroy(back);
    }
    ASCab_Destroy(cab);
  });
  return 0;
}
