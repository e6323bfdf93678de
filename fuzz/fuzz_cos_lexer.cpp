// The lexer over any bytes: the first byte picks comment handling, the atom reader and how the
// bytes arrive; the tokens must be the same whether the stream's buffer holds everything or
// refills one byte at a time, and every failure must be a syntax error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cos/cos_errors.h"
#include "cos/cos_lexer.h"
#include "fuzz/harness.h"
#include "support/core/as_pdf_chars.h"

namespace {

struct Pieces {
  const std::string* text;
  size_t at;
};

int32_t ReadPiece(void* buffer, uint32_t size, void* data) {
  auto* s = static_cast<Pieces*>(data);
  const size_t n = std::min<size_t>(size, s->text->size() - s->at);
  std::memcpy(buffer, s->text->data() + s->at, n);
  s->at += n;
  return static_cast<int32_t>(n);
}

// Every token of the text with its count, kind, flags, value and bytes; the code that ended the
// reading, 0 at a clean end.
std::string Tokens(const std::string& text, ASUns16 skip, bool atoms, uint32_t piece) {
  std::string out;
  const ASErrorCode code = ASCatchToCode([&] {
    Pieces source{&text, 0};
    ASProcStmRec procs{};
    procs.size = sizeof procs;
    procs.read = ReadPiece;
    procs.bufferSize = piece;
    ASIOStm stream = piece ? ASProcIStmNew(&procs, &source)
                           : ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    CosToken token;
    for (size_t guard = 0;; ++guard) {
      FuzzCheck(guard <= text.size() + 1, "every token consumes a byte");
      const int64_t before = stream->Tell();
      ASAtom atom = 0;
      const ASUns32 count = atoms ? CosReadKeywordAtom(stream, skip, token, &atom)
                                  : CosReadToken(stream, skip, token);
      FuzzCheck(before + count <= static_cast<int64_t>(text.size()), "count within the input");
      if (token.kind != kCosTokenEnd) {
        const int first = static_cast<unsigned char>(text[before + count]);
        FuzzCheck(!(ASPDFCharClass(first) & kASPDFCharWhite), "a token starts after white space");
        FuzzCheck(!(skip && first == '%'), "a skipped comment starts no token");
      }
      FuzzCheck(atoms == false || (token.kind == kCosTokenText) == (atom != ASAtomNull),
                "keywords and only keywords have atoms");
      char head[80];
      std::snprintf(head, sizeof head, "%u:%d:%u:", count, token.kind, token.flags);
      out += head;
      switch (token.kind) {
        case kCosTokenEnd:
          return;
        case kCosTokenInteger:
          out += std::to_string(token.value.i32);
          break;
        case kCosTokenInteger64:
          out += std::to_string(token.value.i64);
          break;
        case kCosTokenReal:
          out.append(reinterpret_cast<const char*>(&token.value.real), sizeof(double));
          break;
        default:
          FuzzCheck(token.kind == kCosTokenText || token.kind == kCosTokenString, "known kind");
          FuzzCheck(token.Text()[token.TextLength()] == 0, "text terminated");
          out.append(token.Text(), token.TextLength());
          break;
      }
      out += '\n';
    }
  });
  FuzzCheck(code == 0 || code == 0x2002000B || code == 0x2002000E || code == 0x20020011 ||
                code == 0x2002001D,
            "only syntax errors");
  return out + "#" + std::to_string(code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const ASUns16 skip = data[0] & 1;
  const bool atoms = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = Tokens(text, skip, atoms, 0);
  FuzzCheck(Tokens(text, skip, atoms, 1) == whole, "same tokens from a one-byte buffer");
  FuzzCheck(Tokens(text, skip, atoms, 2 + (data[0] >> 2)) == whole,
            "same tokens from a small buffer");
  return 0;
}
