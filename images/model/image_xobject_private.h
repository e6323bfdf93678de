// The JPEG 2000 decoding stream as the image model calls it: thin names over the decoding
// glue's filter and its header accessors.
#pragma once

#include <cstdint>

#include "frame/jpx/jpx_glue.h"
#include "support/streams/as_stm_record.h"

// The decoding stream over an image's stored bytes; null when it cannot be set up.
inline ASStm JPXDecodeStmOpen(ASStm source, uint32_t length) {
  const JPXDecodeParams params{1, length};
  return JPXDecodeFilterOpen(source, &params, nullptr, nullptr);
}
// Opens the decoder and reads the header, decoding nothing; a failure leaves the stream's error
// flag set.
inline void JPXDecodeStmReadHeader(ASStm stm) { (void)JPXFilterDecoderState(stm); }
// Borrowed: the header record, null when the header could not be read.
inline SorvexJPXDecoderState* JPXImageInfo(ASStm stm) { return JPXFilterDecoderState(stm); }
inline const SorvexJPXColorSpec* JPXHeaderColorSpec(const SorvexJPXDecoderState* info) {
  return JPXBestColorSpec(info);
}
inline int32_t JPXHeaderDepths(const SorvexJPXDecoderState* info, uint8_t* out, int32_t n) {
  return JPXCopyBitDepths(info, out, n);
}
inline int32_t JPXHeaderMaxDepth(const SorvexJPXDecoderState* info) {
  return JPXMaxPaletteOrComponentDepth(info);
}
inline int32_t JPXMaxComponentDepth(const SorvexJPXDecoderState* info) {
  return JPXMaxBitDepth(info);
}
inline int32_t JPXDepthRound(int32_t depth) { return JPXOutputBits(depth); }
inline bool JPXHasLevels(ASStm stm) { return JPXFilterResolutionCount(stm) > 1; }
inline bool JPXSelectAlpha(ASStm stm) { return JPXFilterUseTransparency(stm); }
