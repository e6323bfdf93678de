// Entries of the JBIG2 encoder until it is built: nothing is coded.
#include "images/jbig2/jbig2_codec.h"

uint8_t* JBIG2EncodeBitmap(const uint8_t*, const JBIG2EncodeParams*, uint32_t* length) {
  if (length) *length = 0;
  return nullptr;
}
