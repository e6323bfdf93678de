// The image layer's codec entries until that layer exists: no stream can be made.
// These move to the image layer's own not_yet.cpp when its folder is created.
#include "support/streams/as_filter_dct.h"

ASStm DCTDecodeFilterOpen(ASStm, DCTDecoderParams*, DCTImageInfo*, ASStmAllocator*,
                          ASStmAllocator*) {
  return nullptr;
}

ASStm DCTEncodeFilterOpen(ASStm, DCTEncoderParams*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}

ASStm DCTConvertOpen(ASStm, DCTMarkerCheckProc, int32_t, DCTEncoderParams*, ASStmAllocator*,
                     ASStmAllocator*) {
  return nullptr;
}

ASStm JBIG2DecodeFilterOpen(ASStm, const void*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}

ASStm JBIG2EncodeFilterOpen(ASStm, const void*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}
