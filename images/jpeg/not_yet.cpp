// Entries of the JPEG encoder until it is built: no encoding stream can be made.
#include "images/jpeg/dct_codec.h"

ASStm DCTCodecEncodeFilterOpen(ASStm, DCTEncodeParams*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}

ASStm DCTCodecConvertOpen(ASStm, DCTMarkerProc, int32_t, DCTEncodeParams*, ASStmAllocator*,
                          ASStmAllocator*) {
  return nullptr;
}
