// Helpers shared by the codecs of this module; not for other modules.
#pragma once

#include "support/streams/as_filter.h"

// An encoder must refuse data once its target failed or it has ended or failed itself.
inline bool ASFilterEncoderBlocked(ASStm f) {
  return (ASFilterUnderlying(f)->flags & kASStmError) != 0 ||
         (f->flags & (kASStmEOF | kASStmError)) != 0;
}
// Drops the buffered bytes of a failed encoder and marks it failed; returns -1.
inline int ASFilterEncoderFail(ASStm f, uint8_t* buffer) {
  f->base = f->ptr = buffer;
  return ASStmMarkError(f);
}
// The result of an encoder's finish: -1 when it or its target failed.
inline int ASFilterEncoderResult(ASStm f) {
  return ((ASFilterUnderlying(f)->flags | f->flags) & kASStmError) != 0 ? -1 : 0;
}

// Creates a filter with stateSize extra bytes over the underlying stream; a decoder is readable,
// an encoder writable and reset once attached (when its table has a reset entry). Null when the
// record cannot be made or the underlying stream is null.
ASStm ASFilterOpenDecoder(const ASStmProcs* procs, uint32_t stateSize, ASStm source,
                          const void* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);
ASStm ASFilterOpenEncoder(const ASStmProcs* procs, uint32_t stateSize, ASStm target,
                          const void* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);

// The procs tables of a decoder and of an encoder; everything else a filter does not support.
constexpr ASStmProcs ASFilterDecoderProcs(int (*fill)(ASStm), int32_t (*available)(ASStm),
                                          const char* name) {
  return ASStmProcs{fill,
                    ASProcReturnMinusOne,
                    ASStmDefaultRead,
                    ASProcReturnZero,
                    ASFilterUnget,
                    ASFilterFlush,
                    ASFilterClose,
                    available,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnZero,
                    name};
}
constexpr ASStmProcs ASFilterEncoderProcs(int (*flushBuf)(int, ASStm), int (*flush)(ASStm),
                                          int (*reset)(ASStm), int (*finish)(ASStm),
                                          const char* name) {
  return ASStmProcs{ASProcReturnMinusOne,
                    flushBuf,
                    ASProcReturnZero,
                    ASStmDefaultWrite,
                    ASProcReturnMinusOne,
                    flush,
                    ASFilterClose,
                    ASProcReturnMinusOne,
                    reset,
                    finish,
                    ASProcReturnMinusOne,
                    ASProcReturnMinusOne,
                    ASProcReturnZero,
                    name};
}
// The "not supported" entries, typed for the slots above.
constexpr int32_t (*kASFilterNoAvailable)(ASStm) = ASProcReturnMinusOne;
constexpr int (*kASFilterNoReset)(ASStm) = ASProcReturnMinusOne;

// State of the ASCII85 and ASCIIHex encoders: a 64-byte input buffer and the line being written.
struct ASFilterTextEncodeState {
  ASFilterRec common;
  uint16_t noEndMarker;
  int32_t lineChars;
  uint8_t buf[64];
};
// Their reset entry.
int ASFilterTextEncodeReset(ASStm f);
// Opens one of them.
ASStm ASFilterTextEncoderOpen(const ASStmProcs* procs, ASStm target,
                              const ASASCIIEncodeParams* params, ASStmAllocator* smallAlloc,
                              ASStmAllocator* largeAlloc);
