/*
 * Swaps the encoder for a recorder with one shared state: a test sets the answer first, then reads
 * what the call left.
 */
#include "images/jbig2/tests/jbig2_fake_encoder.h"

#include <cstring>

#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/jbig2_encoder_driver.h"
#include "support/core/as_memory.h"

JBIG2FakeEncoder& JBIG2Fake() {
  static JBIG2FakeEncoder fake;
  return fake;
}

// Replaces the module's entry: the linker takes this definition and leaves its own out.
uint8_t* JBIG2EncodeBitmap(const uint8_t* rows, const JBIG2EncodeParams* params, uint32_t* length) {
  JBIG2FakeEncoder& f = JBIG2Fake();
  ++f.calls;
  f.params = *params;
  // Rows are padded to whole bytes: 10 x 3 pixels copy 2 * 3 = 6.
  f.rows.assign(rows, rows + (uint64_t(params->Width) + 7) / 8 * params->Height);
  if (f.real) return JBIG2EncodeRows(rows, params, length);
  *length = 0;
  if (!f.armed) return nullptr;
  // An empty answer still gets one byte, so armed never asks for a zero-size block.
  auto* out = static_cast<uint8_t*>(ASMalloc(f.answer.size() ? f.answer.size() : 1));
  if (!f.answer.empty()) std::memcpy(out, f.answer.data(), f.answer.size());
  *length = static_cast<uint32_t>(f.answer.size());
  return out;
}
