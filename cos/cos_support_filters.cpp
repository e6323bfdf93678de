// The one place where the object layer's names of the support layer's filters meet theirs.
#include "cos/cos_support_filters.h"

// Forwards the object layer's filter names to the support layer's filter openers. Each ASStm
// opener takes one allocator and passes it for both allocator arguments of the function beneath,
// then returns that function's result untouched, so a null result is left to the caller. The two
// Flate functions at the end work on ASIOStm instead: they build the parameter record themselves,
// use the default allocator and raise kASErrNoMemory rather than return null.
ASStmAllocator* ASFilterAllocator() { return ASStmGetDefaultAllocator(); }

ASStm ASIdentityDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc) {
  return IdentityDecodeFilterOpen(source, params, alloc, alloc);
}
ASStm ASIdentityEncodeOpen(ASStm target, const ASFilterParams* params, ASStmAllocator* alloc) {
  return IdentityEncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASASCIIHexDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc) {
  return ASCIIHexDecodeFilterOpen(source, params, alloc, alloc);
}
// The two ASCII encoders take a record of their own type, while their decoders take the general
// ASFilterParams.
ASStm ASASCIIHexEncodeOpen(ASStm target, const ASASCIIEncodeParams* params, ASStmAllocator* alloc) {
  return ASCIIHexEncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASASCII85DecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc) {
  return ASCII85DecodeFilterOpen(source, params, alloc, alloc);
}
ASStm ASASCII85EncodeOpen(ASStm target, const ASASCIIEncodeParams* params, ASStmAllocator* alloc) {
  return ASCII85EncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASLZWDecodeOpen(ASStm source, const ASLZWParams* params, ASStmAllocator* alloc) {
  return LZWDecodeFilterOpen(source, params, alloc, alloc);
}
ASStm ASLZWEncodeOpen(ASStm target, const ASLZWParams* params, ASStmAllocator* alloc) {
  return LZWEncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASCCITTFaxDecodeOpen(ASStm source, const ASCCITTParams* params, ASStmAllocator* alloc) {
  return CCITTFaxDecodeFilterOpen(source, params, alloc, alloc);
}
ASStm ASCCITTFaxEncodeOpen(ASStm target, const ASCCITTParams* params, ASStmAllocator* alloc) {
  return CCITTFaxEncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASRunLengthDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc) {
  return RunLengthDecodeFilterOpen(source, params, alloc, alloc);
}
// As with the ASCII filters, only the encoding side has its own parameter type.
ASStm ASRunLengthEncodeOpen(ASStm target, const ASRunLengthEncodeParams* params,
                            ASStmAllocator* alloc) {
  return RunLengthEncodeFilterOpen(target, params, alloc, alloc);
}
ASStm ASFlateDecodeOpen(ASStm source, const ASFlateParams* params, ASStmAllocator* alloc) {
  return FlateDecodeFilterOpen(source, params, alloc, alloc);
}
ASStm ASFlateEncodeOpen(ASStm target, const ASFlateParams* params, ASStmAllocator* alloc) {
  return FlateEncodeFilterOpen(target, params, alloc, alloc);
}

ASIOStm ASFlateDecodeStmNew(const ASIOStm& source, const ASPredictorParams& predictor) {
  // The last field is the level, which ASFlateEncodeStmNew fills from encoder.level; the decoder
  // has no caller's value for it and passes a fixed 6.
  const ASFlateParams params{1, predictor, nullptr, 6};
  ASIOStm stream = FlateDecodeIOStm(source, &params, ASFilterAllocator(), ASFilterAllocator());
  // Turns a null result into a raise, so a caller that gets a stream back need not test it.
  if (!stream) ASRaise(kASErrNoMemory);
  return stream;
}

ASIOStm ASFlateEncodeStmNew(const ASIOStm& target, const ASFlateEncoderParams& encoder) {
  // Only the predictor and the level come from the caller; the other two fields match the
  // decoder's record.
  const ASFlateParams params{1, encoder.predictor, nullptr, encoder.level};
  ASIOStm stream = FlateEncodeIOStm(target, &params, ASFilterAllocator(), ASFilterAllocator());
  if (!stream) ASRaise(kASErrNoMemory);
  return stream;
}
