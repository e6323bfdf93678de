// Token reading from a caller's stream over any bytes: tokens are read until the end or an
// error, with and without a long-string procedure. Both runs must see the same tokens, the counts
// must add up to the stream's position, and every failure must be a syntax, range or kind error.
#include <cstring>
#include <string>

#include "document/pd_token_read.h"
#include "fuzz/harness.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

void CountLong(const char* bytes, ASInt32 length, void* data) {
  FuzzCheck(length > 255, "only long strings reach the procedure");
  auto* out = static_cast<std::string*>(data);
  out->append(bytes, static_cast<size_t>(length));
}

// Every token as count, kind and value, and the code that ended the reading.
std::string Tokens(const std::string& text, ASUns32 options, bool withProc) {
  std::string out;
  std::string longBytes;
  ASStm stream = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  const ASErrorCode code = ASCatchToCode([&] {
    int64_t total = 0;
    for (size_t guard = 0;; ++guard) {
      FuzzCheck(guard <= text.size() + 1, "every token consumes a byte");
      PDToken token{};
      const ASInt32 count =
          PDReadToken(stream, options, withProc ? CountLong : nullptr, &longBytes, &token);
      FuzzCheck(count >= 0, "count not negative");
      total += count;
      FuzzCheck(total == ASStmTell(stream), "counts add up to the position");
      FuzzCheck(token.length >= 0 && token.length <= 256, "length within the record");
      FuzzCheck(token.kind == kPDTokenString || token.length < 256, "only strings fill it");
      if (token.kind == kPDTokenName) FuzzCheck(token.bytes[token.length] == 0, "terminated");
      out += std::to_string(count) + ":" + std::to_string(token.kind) + ":" +
             std::to_string(token.flags) + ":" + std::to_string(token.value) + "\n";
      if (token.kind == kPDTokenNone) return;
    }
  });
  ASStmClose(stream);
  FuzzCheck(
      code == 0 || (code & 0xFFFF0000) == 0x20020000 || code == 0x4000000C || code == 0x20070020,
      "only syntax, range and kind errors");
  return out + "#" + std::to_string(code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const ASUns32 options = data[0] & kPDReadTokenSkipComments;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzCheck(Tokens(text, options, false) == Tokens(text, options, true),
            "the procedure changes no kind or count");
  return 0;
}
