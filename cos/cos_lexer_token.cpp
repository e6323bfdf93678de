// Tokens of the lexer: kind, value, flags and a growable text.
#include <cstring>

#include "cos/cos_errors.h"
#include "cos/cos_lexer.h"

// Keeps a token's text inside the object until it outgrows the inline buffer, then in a heap block
// that the token owns and frees. Copying goes through assignment, and text grows through
// AppendText, which picks the storage. A block once taken is kept for later, shorter texts.
CosToken::CosToken(const CosToken& other) { *this = other; }

CosToken& CosToken::operator=(const CosToken& other) {
  if (this == &other) return *this;
  kind = other.kind;
  flags = other.flags;
  switch (kind) {
    case kCosTokenInteger:
      value.i32 = other.value.i32;
      break;
    case kCosTokenInteger64:
      value.i64 = other.value.i64;
      break;
    case kCosTokenReal:
      value.real = other.value.real;
      break;
    case kCosTokenText:
    case kCosTokenString:
      SetText(other.Text(), other.length_);
      break;
    default:
      break;
  }
  return *this;
}

CosToken::~CosToken() {
  if (!Inline()) ASFree(text_);
}

void CosToken::SetText(const void* bytes, ASUns32 length) {
  length_ = 0;
  AppendText(bytes, length);
}

void CosToken::AppendText(const void* bytes, ASUns32 length) {
  // Subtracting from the limit avoids the wrap that length_ + length could suffer.
  if (length > kCosTokenMaxText - length_)
    ASRaise(
        CosSyntaxError(kind == kCosTokenString ? kCosSynErrStringTooLong : kCosSynErrTokenTooLong));
  const ASUns32 needed = length_ + length;
  if (!text_ && needed <= kInlineText) {
    text_ = inline_;
    capacity_ = kInlineText;
  } else if (needed > capacity_ || !text_) {
    ASUns32 capacity = capacity_ < 120 ? 120 : capacity_;
    // Doubles from at least 120: a text of 300 bytes gets 120, 240, then 480.
    while (capacity < needed)
      capacity = capacity > kCosTokenMaxText / 2 ? kCosTokenMaxText : capacity * 2;
    // The inline buffer is not a heap block and cannot be reallocated, so its bytes are copied
    // out.
    if (Inline()) {
      auto* block = static_cast<char*>(ASMallocOrRaise(ASSize{capacity} + 1));
      std::memcpy(block, inline_, length_);
      text_ = block;
    } else {
      text_ = static_cast<char*>(ASReallocOrRaise(text_, ASSize{capacity} + 1));
    }
    capacity_ = capacity;
  }
  if (length) std::memcpy(text_ + length_, bytes, length);
  length_ = needed;
  text_[length_] = 0;
}
