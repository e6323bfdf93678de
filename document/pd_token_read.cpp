// Reading one token or stepping over one inline image from a caller's stream.
#include "document/pd_token_read.h"

#include <atomic>
#include <cstring>

#include "cos/cos_lexer.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Turns PDF syntax on a caller's stream into a flat token record, or hands one inline image to a
// reader kept in a process-wide slot. Both entry points note the stream position, wrap the stream
// in a one-byte adaptor, let the lexer or the reader work through it, and return the bytes
// consumed. The slot is atomic because threads share it, and it must be filled before an inline
// image can be read.
std::atomic<PDInlineImageReader> gInlineImageReader{nullptr};

// A stream object that takes one byte at a time from stream and hands back what the lexer puts
// back, so the caller's stream stands just after the token.
ASIOStm CountedOver(ASStm stream) { return ASIOStm(new ASIOStmOnAnASStm(stream, 1)); }

// The bytes consumed: by the stream's own positions when it has them, else as counted.
ASInt32 Consumed(ASStm stream, ASInt32 before, const ASIOStm& counted) {
  const ASInt32 after = ASStmTell(stream);
  // A stream at 100 before and 112 after gives 12. A negative start or a position that went
  // backwards falls through to the adaptor's own count.
  if (before >= 0 && after >= before) return after - before;
  const int64_t taken = counted->Tell();
  return taken > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(taken);
}

void CopyBytes(PDToken* token, const char* bytes, ASInt32 length) {
  std::memcpy(token->bytes, bytes, static_cast<size_t>(length));
  token->length = length;
}

void FillString(const CosToken& cos, PDLongStringProc longStringProc, void* clientData,
                PDToken* token) {
  token->kind = kPDTokenString;
  if ((cos.flags & kCosTokenHex) != 0) token->flags = kPDTokenHexString;
  const ASInt32 length = static_cast<ASInt32>(cos.TextLength());
  // No terminator is written for a string, so readers must go by length. 255 bytes still fit here;
  // 256 go to the callback.
  if (length < kPDTokenBytes) {
    CopyBytes(token, cos.Text(), length);
  } else if (longStringProc != nullptr) {
    longStringProc(cos.Text(), length, clientData);
    // The callback got the whole string, so the record keeps only its kind and flags, with length
    // still 0 from PDReadToken.
    std::memset(token->bytes, 0, sizeof token->bytes);
  } else {
    CopyBytes(token, cos.Text(), kPDTokenBytes);  // no room for a terminator
  }
}

}  // namespace

ASInt32 PDReadToken(ASStm stream, ASUns32 options, PDLongStringProc longStringProc,
                    void* clientData, PDToken* token) {
  if (stream == nullptr || token == nullptr) ASRaise(kASErrBadParm);
  const ASInt32 before = ASStmTell(stream);
  ASIOStm counted = CountedOver(stream);
  CosToken cos;
  CosReadToken(counted, static_cast<ASUns16>(options & kPDReadTokenSkipComments), cos);

  // Cleared only after the lexer returns, so a raise while reading leaves the caller's record as
  // it was.
  token->flags = 0;
  token->value = 0;
  token->length = 0;
  switch (cos.kind) {
    case kCosTokenEnd:
      token->kind = kPDTokenNone;
      break;
    case kCosTokenInteger:
      token->kind = kPDTokenInteger;
      token->value = cos.value.i32;
      break;
    case kCosTokenText: {
      token->kind = kPDTokenName;
      const ASInt32 length = static_cast<ASInt32>(cos.TextLength());
      // A name of 300 bytes is cut to 255, which leaves bytes[255] for the terminator.
      CopyBytes(token, cos.Text(), length < kPDTokenBytes ? length : kPDTokenBytes - 1);
      token->bytes[token->length] = 0;
      break;
    }
    case kCosTokenString:
      FillString(cos, longStringProc, clientData, token);
      break;
    case kCosTokenReal:
      token->kind = kPDTokenFixed;
      token->value = ASFloatToFixedChecked(cos.value.real);
      break;
    default:
      ASRaise(kPDErrTokenType);
  }
  return Consumed(stream, before, counted);
}

ASInt32 PDReadInlineImage(ASStm stream, ASInt32, CosDoc cosDoc, CosObj resources,
                          ASInt32* dataStart, ASInt64* dataLength, CosObj* dict,
                          InlineImageDataProc dataProc, void* clientData) {
  if (stream == nullptr) ASRaise(kASErrBadParm);
  // Loaded once into a local, so a change of the slot between the null test and the call has no
  // effect here.
  PDInlineImageReader reader = gInlineImageReader.load();
  if (reader == nullptr) ASRaise(kASErrGeneral);
  const ASInt32 before = ASStmTell(stream);
  ASIOStm counted = CountedOver(stream);
  reader(counted, cosDoc, resources, dataStart, dataLength, dict, dataProc, clientData);
  return Consumed(stream, before, counted);
}

void PDSetInlineImageReader(PDInlineImageReader reader) { gInlineImageReader.store(reader); }
PDInlineImageReader PDGetInlineImageReader() { return gInlineImageReader.load(); }
