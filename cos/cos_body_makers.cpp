// Spill records: empty bodies for the reload from the spill stream, and the pieces of records.
#include "cos/cos_bodies_private.h"

namespace {

// Supplies what a reload from the spill stream builds on: an empty body of the kind asked for,
// whose default branch serves the registered dictionary kind, and 32-bit words that are written
// and read low byte first.
CosBody* MakeBody(CosDoc doc, ASInt32 kind) {
  switch (kind) {
    case CosString:
      return new StringBody(doc, nullptr, 0);
    case CosArray:
      return ArrayBody::Make(doc, 0);
    default:
      return new DictBody(doc);
  }
}

}  // namespace

void CosInstallBodyMakers() {
  for (ASInt32 kind : {CosString, CosDict, CosArray}) CosSetBodyMaker(kind, MakeBody);
}

void CosSpillWriteWord(const ASIOStm& out, ASUns32 word) {
  const ASUns8 bytes[4] = {static_cast<ASUns8>(word), static_cast<ASUns8>(word >> 8),
                           static_cast<ASUns8>(word >> 16), static_cast<ASUns8>(word >> 24)};
  out->Write(bytes, 4);
}

void CosSpillReadExactly(const ASIOStm& in, void* buffer, ASInt32 length) {
  in->Read(buffer, length);
  if (in->lastCount != length) ASRaise(CosError(kCosErrMemoryManager));
}

ASUns32 CosSpillReadWord(const ASIOStm& in) {
  ASUns8 bytes[4];
  CosSpillReadExactly(in, bytes, 4);
  // The top byte is widened to unsigned first, since shifting an int of 128 or more left by 24
  // would reach its sign bit; bytes 01 02 00 80 give 0x80000201.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<ASUns32>(bytes[3]) << 24);
}
