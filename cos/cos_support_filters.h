// The support layer's filters under the names the object layer calls them by. Each opener takes
// the source (decoders) or target (encoders), its parameter record, whose first word says whether
// closing the filter closes the stream below, and one allocator for the filter's record and
// blocks; it answers null when the filter cannot be made.
#pragma once

#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_identity.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_filter_runlength.h"

ASStm ASIdentityDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc);
ASStm ASIdentityEncodeOpen(ASStm target, const ASFilterParams* params, ASStmAllocator* alloc);
// Closes the source also when it fails.
ASStm ASASCIIHexDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc);
ASStm ASASCIIHexEncodeOpen(ASStm target, const ASASCIIEncodeParams* params, ASStmAllocator* alloc);
ASStm ASASCII85DecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc);
ASStm ASASCII85EncodeOpen(ASStm target, const ASASCIIEncodeParams* params, ASStmAllocator* alloc);
ASStm ASLZWDecodeOpen(ASStm source, const ASLZWParams* params, ASStmAllocator* alloc);
ASStm ASLZWEncodeOpen(ASStm target, const ASLZWParams* params, ASStmAllocator* alloc);
ASStm ASCCITTFaxDecodeOpen(ASStm source, const ASCCITTParams* params, ASStmAllocator* alloc);
ASStm ASCCITTFaxEncodeOpen(ASStm target, const ASCCITTParams* params, ASStmAllocator* alloc);
ASStm ASRunLengthDecodeOpen(ASStm source, const ASFilterParams* params, ASStmAllocator* alloc);
ASStm ASRunLengthEncodeOpen(ASStm target, const ASRunLengthEncodeParams* params,
                            ASStmAllocator* alloc);
ASStm ASFlateDecodeOpen(ASStm source, const ASFlateParams* params, ASStmAllocator* alloc);
ASStm ASFlateEncodeOpen(ASStm target, const ASFlateParams* params, ASStmAllocator* alloc);

// The allocator of the filters the object layer opens.
ASStmAllocator* ASFilterAllocator();

// A stream that inflates the source and undoes the predictor; raises 0x40000002 when it cannot
// be made.
ASIOStm ASFlateDecodeStmNew(const ASIOStm& source, const ASPredictorParams& predictor);
// A stream that deflates what is written into the target at the given level (clamped to -1..9).
struct ASFlateEncoderParams {
  ASPredictorParams predictor;
  int32_t level;
};
ASIOStm ASFlateEncodeStmNew(const ASIOStm& target, const ASFlateEncoderParams& params);
