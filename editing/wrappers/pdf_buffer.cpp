// Growth, writes and stream reads of byte buffers.
#include "editing/wrappers/pdf_buffer.h"

#include <algorithm>
#include <cstring>

#include "support/core/as_memory.h"

namespace {

// Collects bytes in one heap block that grows as writes and stream reads arrive. Both call Grow
// first, store at position, then advance position and set length to match. The block belongs to
// the PDFBufferObj, and Grow may replace it, so the data pointer must be read again afterwards.
constexpr ASInt32 kGrowStep = 1024;
constexpr ASInt32 kReadChunk = 512;

ASUns8* AllocateOrThrow(ASInt64 size) {
  // Checked while the size is still 64-bit, because Grow later narrows it to the 32-bit capacity.
  if (size > INT32_MAX) throw PDFError(kASErrNoMemory);
  auto* block = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(size)));
  if (!block) throw PDFError(kASErrNoMemory);
  return block;
}

}  // namespace

PDFBufferObj::~PDFBufferObj() { ASFree(data); }

PDFBuffer::PDFBuffer() : PDFSmartObj(new PDFBufferObj) {}

PDFBuffer::PDFBuffer(ASInt32 capacity) : PDFBuffer() {
  if (capacity <= 0) return;
  Body()->data = AllocateOrThrow(capacity);
  Body()->capacity = capacity;
}

// The number of bytes read is not handed back here; Length() gives it, and it may be below count.
PDFBuffer::PDFBuffer(ASStm stream, ASInt32 count) : PDFBuffer(count > 0 ? count : 0) {
  ReadFromStream(stream, count);
}

void PDFBuffer::Grow(ASInt32 count) {
  auto* body = Body();
  if (!body) throw PDFError(kASErrBadParm);
  const ASInt64 need = ASInt64{body->position} + count;
  // The comparison is strict, so a write that would fill the block exactly still reallocates and
  // capacity stays above need. At position 1000 with capacity 1025, adding 300 gives 1000 + 1024 +
  // 1 = 2025.
  if (need < body->capacity) return;
  const ASInt64 size = ASInt64{body->position} + std::max(count, kGrowStep) + 1;
  ASUns8* block = AllocateOrThrow(size);
  if (body->data) std::memcpy(block, body->data, static_cast<size_t>(body->length));
  ASFree(body->data);
  body->data = block;
  body->capacity = static_cast<ASInt32>(size);
}

ASInt32 PDFBuffer::Write(const void* bytes, ASInt32 count) {
  if (!bytes || count <= 0) return 0;
  // The source must not lie inside this buffer, because Grow may free the old block before the
  // copy.
  Grow(count);
  auto* body = Body();
  const ASInt32 n = std::min(count, body->capacity - body->position);
  std::memcpy(body->data + body->position, bytes, static_cast<size_t>(n));
  body->position += n;
  body->length = body->position;
  return n;
}

ASInt32 PDFBuffer::WriteString(const char* text) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  if (n > INT32_MAX) throw PDFError(kASErrNoMemory);
  return Write(text, static_cast<ASInt32>(n));
}

ASInt32 PDFBuffer::ReadFromStream(ASStm stream, ASInt32 count) {
  if (!stream) return 0;
  if (count >= 0) {
    Grow(count);
    auto* body = Body();
    const ASInt32 n =
        static_cast<ASInt32>(ASStmRead(body->data + body->position, 1, static_cast<ASUns32>(count),
                                       stream));
    body->position += n;
    body->length = body->position;
    return n;
  }
  ASInt32 total = 0;
  ASInt32 n = 0;
  // A short read ends the loop: 1300 bytes arrive as 512, 512 and 276, while 1024 bytes take a
  // third read that returns 0.
  do {
    Grow(kReadChunk);
    auto* body = Body();
    n = static_cast<ASInt32>(ASStmRead(body->data + body->position, 1, kReadChunk, stream));
    body->position += n;
    body->length = body->position;
    total += n;
  } while (n == kReadChunk);
  return total;
}

ASInt32 PDFBuffer::Length() const {
  const auto* body = Body();
  return body ? body->length : 0;
}

ASInt32 PDFBuffer::Capacity() const {
  const auto* body = Body();
  return body ? body->capacity : 0;
}

ASUns8* PDFBuffer::Data() const {
  const auto* body = Body();
  return body ? body->data : nullptr;
}
