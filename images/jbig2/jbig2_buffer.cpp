// The codec's blocks (64-bit sizes under one limit) and the growable byte buffer.
#include <atomic>
#include <cstring>

#include "images/jbig2/jbig2_codec.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {
// Allocates the codec's memory under one process-wide limit and builds output bytes on top of it.
// The limit is atomic, so it can be changed while other threads allocate, and it applies per
// block, not to the sum. Byte buffers grow through JBIG2ByteBufferPutByte, which the other Put
// functions call for each byte.
std::atomic<uint64_t> blockLimit{uint64_t(256) << 20};
}

uint64_t JBIG2SetBlockLimit(uint64_t bytes) { return blockLimit.exchange(bytes); }

// A size of 0 still yields a one-byte block, so null means failure only.
void* JBIG2Malloc(uint64_t size) {
  if (size > blockLimit.load(std::memory_order_relaxed)) return nullptr;
  void* block = nullptr;
  // The codec never raises: an allocator that does counts as a failed allocation.
  if (ASCatchToCode([&] { block = ASMalloc(static_cast<ASSize>(size ? size : 1)); }) != 0) {
    return nullptr;
  }
  return block;
}

void* JBIG2Calloc(uint64_t count, uint64_t size) {
  // Division tests for overflow before the product is formed; a wrapped product could slip under
  // the limit.
  if (size != 0 && count > UINT64_MAX / size) return nullptr;
  void* block = JBIG2Malloc(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void JBIG2Free(void* block) { ASFreeIfNotNull(block); }

void JBIG2ByteBufferReset(JBIG2ByteBuffer* b) { std::memset(b, 0, sizeof *b); }

int32_t JBIG2ByteBufferInit(JBIG2ByteBuffer* b, uint32_t n) {
  b->length = 0;
  b->capacity = n;
  // Also the growth step: n = 100 moves to 200 at the 101st byte. A step that is not positive
  // counts as 1.
  b->growthStep = static_cast<int32_t>(n);
  b->data = static_cast<uint8_t*>(JBIG2Malloc(n));
  if (!b->data) {
    b->capacity = 0;
    return kJBIG2NoMemory;
  }
  return kJBIG2Ok;
}

void JBIG2ByteBufferFree(JBIG2ByteBuffer* b) {
  JBIG2Free(b->data);
  JBIG2ByteBufferReset(b);
}

int32_t JBIG2ByteBufferPutByte(JBIG2ByteBuffer* b, uint8_t byte) {
  if (static_cast<uint64_t>(b->length) + 1 > b->capacity) {
    const uint64_t step = b->growthStep > 0 ? static_cast<uint64_t>(b->growthStep) : 1;
    const uint64_t capacity = b->capacity + step;
    // length is a signed 32-bit count, so capacity must stay within its range.
    if (capacity > INT32_MAX) return kJBIG2NoMemory;
    auto* grown = static_cast<uint8_t*>(JBIG2Malloc(capacity));
    // On failure the old block, capacity and length stay as they were.
    if (!grown) return kJBIG2NoMemory;
    if (b->length > 0) std::memcpy(grown, b->data, static_cast<size_t>(b->length));
    JBIG2Free(b->data);
    b->data = grown;
    b->capacity = static_cast<uint32_t>(capacity);
  }
  b->data[b->length++] = byte;
  return kJBIG2Ok;
}

// On failure the bytes already added stay. The input must not lie in the buffer itself, as growing
// frees the old block.
int32_t JBIG2ByteBufferPutBytes(JBIG2ByteBuffer* b, const uint8_t* bytes, uint32_t n) {
  if (!bytes) return kJBIG2BadArgument;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t code = JBIG2ByteBufferPutByte(b, bytes[i]);
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

// Most significant byte first: 0x1234 with n = 2 adds 0x12, 0x34. n may be at most 4.
int32_t JBIG2ByteBufferPutInt(JBIG2ByteBuffer* b, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const int32_t code = JBIG2ByteBufferPutByte(b, static_cast<uint8_t>(value >> (8 * i)));
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

void JBIG2ByteBufferPatchInt(JBIG2ByteBuffer* b, uint32_t value, int n, uint32_t offset) {
  // Subtracting avoids the overflow offset + n could have. A patch that does not fit whole is
  // dropped silently: length 10, offset 8, n = 4 writes nothing.
  if (offset > static_cast<uint32_t>(b->length) ||
      static_cast<uint32_t>(b->length) - offset < uint32_t(n))
    return;
  for (int i = 0; i < n; ++i)
    b->data[offset + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}
