// JPEG 2000 decoding glue: the "!JPEG2000DecodeFilter" stream filter over the registered JPX
// procs, the accessors the image code asks of it, the built-in procs over the JPEG 2000 library
// stand-in, and that library's start and stop. The six JPX exports are the functions below under
// the names SorvexJPX... (frame/exports wraps them).
#pragma once

#include <cstdint>

#include "frame/exports/sorvex.h"
#include "support/streams/as_filter_jpx.h"
#include "support/streams/as_stm_record.h"

// The filter over source, or null (no source, no procs registered, no memory). Raises 0x400A0013
// when the source's data has not arrived yet.
ASStm JPXDecodeFilterOpen(ASStm source, const JPXDecodeParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);

// Accessors of the image code, on a filter made by JPXDecodeFilterOpen. Those that need the
// decoder open it first (a first fill without delivering bytes); they give 0 or false when it
// cannot be opened.
bool JPXFilterUseTransparency(ASStm filter);
void JPXFilterDiscard(ASStm filter);
int32_t JPXFilterResolutionCount(ASStm filter);
bool JPXFilterHasPalette(ASStm filter);
bool JPXFilterSourceSeekable(ASStm filter);
// Level from 1; false when there is no such level.
bool JPXFilterResolutionSize(ASStm filter, int32_t level, int32_t* width, int32_t* height);
void JPXFilterSetResolution(ASStm filter, int32_t n);
// Borrowed: the decoder state, or null.
SorvexJPXDecoderState* JPXFilterDecoderState(ASStm filter);

// Helpers on a decoder state.
// Borrowed: the entry of highest precedence (the first among equals), or null.
const SorvexJPXColorSpec* JPXBestColorSpec(const SorvexJPXDecoderState* state);
int32_t JPXMaxBitDepth(const SorvexJPXDecoderState* state);
int32_t JPXMaxPaletteOrComponentDepth(const SorvexJPXDecoderState* state);
int32_t JPXCopyBitDepths(const SorvexJPXDecoderState* state, uint8_t* out, int32_t count);
int32_t JPXOutputBits(int32_t depth);

// The work of the six exports; none raises.
const SorvexJPXProcs* JPXRegisterProcs(const SorvexJPXProcs* procs);
uint32_t JPXGetMemoryLimit();
int32_t JPXStmRead(SorvexJPXStream* stream, void* buffer, int32_t count);
SorvexBool JPXStmIsSeekable(SorvexJPXStream* stream);
int32_t JPXStmSeek(SorvexJPXStream* stream, int32_t reserved, int32_t position);
int32_t JPXStmWrite(SorvexJPXStream* stream, const void* buffer, int32_t count);

// The built-in procs record (registered at the library start, with the decode filter's opener
// installed in the stream layer) and the library's start and stop.
const SorvexJPXProcs* JPXBuiltInProcs();
void JPXRegisterBuiltInProcs();
void JPXSetMemoryLimit(uint32_t bytes);
void KodrixStart();
void KodrixStop();
