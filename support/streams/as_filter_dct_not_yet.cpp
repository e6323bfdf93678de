// The image layer's JBIG2 codec entries until that layer exists: no stream can be made.
#include "support/streams/as_filter_dct.h"

ASStm JBIG2DecodeFilterOpen(ASStm, const void*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}

ASStm JBIG2EncodeFilterOpen(ASStm, const void*, ASStmAllocator*, ASStmAllocator*) {
  return nullptr;
}
