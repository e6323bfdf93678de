// The filter framework: a filter is a stream record stacked on another stream. A decoder reads
// its source and delivers decoded bytes; an encoder encodes what is written to it into its target.
// Every filter keeps, right after the header, an ASFilterRec (allocators, block slots, the
// underlying stream) followed by its codec's own state.
#pragma once

#include <cstdint>

#include "support/streams/as_stm_record.h"

// Blocks of this size and more come from the large-block allocator.
constexpr uint32_t kASFilterLargeBlock = 4000;
constexpr int kASFilterBlockSlots = 8;

struct ASFilterBlockSlot {
  ASStmAllocator* allocator;
  void* block;
};

// Common state of every filter; a codec's state struct starts with one of these.
struct ASFilterRec {
  ASStmAllocator* smallAlloc;  // the record came from it
  ASStmAllocator* largeAlloc;  // blocks of kASFilterLargeBlock bytes and more
  ASFilterBlockSlot blocks[kASFilterBlockSlots];
  ASStm underlying;  // source of a decoder, target of an encoder
};

// Every filter parameter record starts with this 16-bit close-source field.
struct ASFilterParams {
  uint16_t closeSource;
};

// Parameters of the ASCII85 and ASCIIHex encoders.
struct ASASCIIEncodeParams {
  uint16_t closeSource;
  uint16_t noEndMarker;  // not 0: finish writes no end marker
};

// Record management.
ASStm ASFilterNew(const ASStmProcs* procs, uint32_t extraBytes, ASStmAllocator* smallAlloc,
                  ASStmAllocator* largeAlloc);
bool ASFilterAttach(ASStm underlying, ASStm filter, const void* params);
void* ASFilterAllocBlock(ASStm filter, uint32_t size);
void ASFilterFreeBlock(ASStm filter, void* block);
void ASFilterFreeAllBlocks(ASStm filter);
// Frees the blocks and the record of a filter whose open failed; returns 0.
int ASFilterDispose(ASStm filter);
// zlib's allocation callbacks; opaque is the filter.
void* ASFilterZAlloc(void* opaque, unsigned items, unsigned size);
void ASFilterZFree(void* opaque, void* block);

// The common state after the header. Only meaningful for records made by ASFilterNew.
inline ASFilterRec* ASFilterGetRec(ASStm filter) {
  return static_cast<ASFilterRec*>(ASStmExtra(filter));
}
// The codec state of a filter whose extra bytes were sized for State (which starts with an
// ASFilterRec).
template <class State>
State* ASFilterState(ASStm filter) {
  return static_cast<State*>(ASStmExtra(filter));
}
inline ASStm ASFilterUnderlying(ASStm filter) { return ASFilterGetRec(filter)->underlying; }
bool ASFilterIsFilter(ASStm stm);

// The held byte (aux1) and the two 16-bit flags of aux2.
inline int ASFilterHeldByte(ASStm f) { return static_cast<int>(f->aux1); }
inline bool ASFilterEndOfData(ASStm f) { return (f->aux2 & 0xFFFF) != 0; }
inline void ASFilterSetEndOfData(ASStm f) { f->aux2 |= 1; }
inline bool ASFilterCloseSource(ASStm f) { return ((f->aux2 >> 16) & 0xFFFF) != 0; }

// Entries shared by filter procs tables.
int ASFilterUnget(int byte, ASStm filter);
int ASFilterFlush(ASStm filter);
int ASFilterClose(ASStm filter);
// The last step of a decoder's fill: base and cnt describe the freshly decoded bytes (the byte in
// front of base must be free). Puts a held byte in front, holds back the last byte so that end of
// data is flagged together with it, and returns the first byte or -1.
int ASFilterFillEnd(ASStm filter);
// A decoder's fill once its data has ended: delivers a byte ungot at the end (buffer is the
// decoder's output buffer, with its free byte in front), else marks end of stream, or error when
// `failed`. Returns the byte or -1.
int ASFilterFillAtEnd(ASStm filter, uint8_t* buffer, bool failed);

// Block read of a decoder that can decode straight into the caller's memory. When its buffer is
// empty and a byte is held back, direct(filter, dst, room) may write up to room bytes at dst (one
// byte past the read position) and return their count, or 0 to leave it to the fill; the held
// byte takes the place in front and the last new byte is held back in its turn.
using ASFilterDirectProc = uint32_t (*)(ASStm filter, uint8_t* dst, uint32_t room);
uint32_t ASFilterDirectRead(void* buffer, uint32_t itemSize, uint32_t count, ASStm filter,
                            ASFilterDirectProc direct);

// After a -1 from the source: true when the source flagged neither its end nor a failure, i.e.
// its bytes have not arrived yet. Decoders then keep their state and answer -1 without flags, and
// the reader may come back later.
inline bool ASFilterSourceWaiting(ASStm source) {
  return (source->flags & (kASStmEOF | kASStmError)) == 0;
}
// A decoder's fill that produced nothing because its source is waiting: -1, nothing flagged, a
// held byte kept for later.
int ASFilterFillWaiting(ASStm filter, uint8_t* buffer);

// Bit writer over a target stream (LZW and fax encoders).
struct ASBitWriter {
  ASStm target;
  uint32_t acc;
  int32_t bits;  // bits held in acc
  uint16_t lowBitFirst;
  uint32_t bytesPut;  // bytes given to the target
  uint16_t failed;    // the target refused a byte; nothing more is written
};
void ASBitWriterInit(ASBitWriter* w, ASStm target, bool lowBitFirst);
// Appends count (0..24) bits of value and writes every complete byte.
void ASBitWriterPut(uint32_t value, int count, ASBitWriter* w);
// Writes the complete bytes first, then appends the bits without writing.
void ASBitWriterPutPending(uint32_t value, int count, ASBitWriter* w);
void ASBitWriterFlush(ASBitWriter* w);
uint32_t ASBitWriterBitPos(const ASBitWriter* w);

// Bit reader over a source stream (LZW and fax decoders).
struct ASBitReader {
  ASStm source;
  uint32_t acc;
  int32_t bits;   // bits held in acc
  int32_t taken;  // bytes taken straight from the source's buffer, not yet consumed
  uint16_t lowBitFirst;
};
void ASBitReaderInit(ASBitReader* r, ASStm source, bool lowBitFirst);
// Makes at least count (1..24) bits available; false when the source ended before that
// (the bits that were there stay available).
bool ASBitReaderNeed(ASBitReader* r, int count);
// The next count (1..24) bits, first bit in the most significant place for high-bit-first
// readers, in the least significant place for low-bit-first ones; bits not held read as 0.
uint32_t ASBitReaderPeek(const ASBitReader* r, int count);
void ASBitReaderSkip(ASBitReader* r, int count);
// Drops the bits up to the next byte boundary.
void ASBitReaderAlign(ASBitReader* r);
// Gives unconsumed whole bytes back to the source; 0, or -1 when the source refused the unget.
int ASBitReaderRelease(ASBitReader* r);

// Error exits of the image codecs.
[[noreturn]] void ASCodecErrorExit();
struct ASCodecErrorRec {
  void (*proc)(int32_t code, void* clientData, const char* prefix, const char* message);
  void* clientData;
  const char* const* messages;
  const char* prefix;
};
[[noreturn]] void ASCodecReportError(const ASCodecErrorRec* rec, int32_t code, const char* format,
                                     ...);
int ASJFIFMarkerCheck(const uint8_t* data, int32_t markerCode, int32_t length);
