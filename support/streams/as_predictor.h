// The TIFF and PNG predictors of the LZW and Flate filters. A decoder runs the predictor over its
// decoded bytes before delivering them; an encoder runs it over its input before coding. The
// state is one working block of the filter, freed with it.
#pragma once

#include <cstdint>

#include "support/streams/as_filter.h"

// The four predictor fields of the Flate and LZW parameter records.
struct ASPredictorParams {
  int32_t predictor;  // 0, 1: none; 2: TIFF; 10..15: PNG
  int32_t columns;
  int32_t colors;
  int32_t bitsPerComponent;
};

// Limits on the document's values, so that row buffers are sized safely.
constexpr int32_t kASPredictorMaxColors = 256;
constexpr int32_t kASPredictorMaxBitsPerComponent = 16;
constexpr int64_t kASPredictorMaxRowBytes = 1 << 24;

// Bytes a caller keeps free in front of the data it hands to ASPredictorApply: a 16-bit sample
// cut by the end of one call is put back there at the next.
constexpr int kASPredictorFrontRoom = 1;

struct ASPredictorState;

// A predictor for the filter (decoder or encoder, from its flags) whose calls hand at most
// maxChunk bytes; null when the parameters are invalid or out of range, or no memory is left.
ASPredictorState* ASPredictorNew(ASStm filter, const ASPredictorParams* params, uint32_t maxChunk);
// Runs over *count bytes at *data. Decoding works in place; encoding may return another buffer
// (borrowed from the state). 0, or -1 for an invalid PNG row type while decoding, in which case
// *count is the number of bytes decoded before it. `last`: the data ends with these bytes, so a
// 16-bit TIFF sample cut short by the end is passed on as it is rather than held for more.
int ASPredictorApply(uint8_t** data, uint32_t* count, ASPredictorState* state, bool last = false);

// True when the predictor passes data through unchanged.
bool ASPredictorIsIdentity(const ASPredictorState* state);

// An encoder's buffered input [buffer, f->ptr) through the predictor; the buffer is empty again
// afterwards (size free bytes). Returns the count of the bytes to code, which are at *data.
uint32_t ASPredictorTakeBuffered(ASStm f, uint8_t* buffer, uint32_t size, ASPredictorState* state,
                                 uint8_t** data, bool last = false);
