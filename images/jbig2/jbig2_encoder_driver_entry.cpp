// The encode filter's entry, alone in its file so that a test binary can put a stand-in in its
// place.
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/jbig2_encoder_driver.h"

uint8_t* JBIG2EncodeBitmap(const uint8_t* rows, const JBIG2EncodeParams* params, uint32_t* length) {
  return JBIG2EncodeRows(rows, params, length);
}
