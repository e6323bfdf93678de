// Filter records, their block slots, and the entries every filter shares.
#include <algorithm>
#include <cstring>

#include "support/streams/as_filter_private.h"

namespace {

// aux1 holds one byte not yet delivered, 0 to 255, or -1 for none.
inline void SetHeldByte(ASStm f, int byte) { f->aux1 = byte; }

}  // namespace

bool ASFilterIsFilter(ASStm stm) {
  return stm != nullptr && stm->procs != nullptr && stm->procs->name != nullptr &&
         stm->procs->name[0] == '!';
}

ASStm ASFilterNew(const ASStmProcs* procs, uint32_t extraBytes, ASStmAllocator* smallAlloc,
                  ASStmAllocator* largeAlloc) {
  if (smallAlloc == nullptr) smallAlloc = ASStmGetDefaultAllocator();
  const bool isFilter = procs->name != nullptr && procs->name[0] == '!';
  // The extra bytes must at least hold the ASFilterRec that is filled in below.
  if (isFilter && extraBytes < sizeof(ASFilterRec)) extraBytes = sizeof(ASFilterRec);
  ASStm f = ASStmNewWithProcs(procs, smallAlloc, extraBytes);
  if (f == nullptr || !isFilter) return f;
  ASFilterRec* rec = ASFilterGetRec(f);
  rec->smallAlloc = smallAlloc;
  rec->largeAlloc = largeAlloc != nullptr ? largeAlloc : smallAlloc;
  // 0 is a valid byte, so "none held" has to be written explicitly.
  SetHeldByte(f, -1);
  return f;
}

bool ASFilterAttach(ASStm underlying, ASStm filter, const void* params) {
  if (underlying == nullptr || filter == nullptr) return false;
  ASFilterGetRec(filter)->underlying = underlying;
  if (params != nullptr) {
    // Whatever their type, params must begin with a 16-bit close flag. It goes above the low 16
    // bits of aux2, so 1 adds 0x10000.
    uint16_t closeSource;
    std::memcpy(&closeSource, params, sizeof closeSource);
    filter->aux2 |= static_cast<intptr_t>(closeSource) << 16;
  }
  return true;
}

// Takes the first free slot. The result is null when all slots are in use or the allocator has no
// memory, and no slot is taken then.
void* ASFilterAllocBlock(ASStm filter, uint32_t size) {
  ASFilterRec* rec = ASFilterGetRec(filter);
  for (ASFilterBlockSlot& slot : rec->blocks) {
    if (slot.block != nullptr) continue;
    ASStmAllocator* a = size >= kASFilterLargeBlock ? rec->largeAlloc : rec->smallAlloc;
    void* block = a->procs->calloc(a, 1, size);
    if (block == nullptr) return nullptr;
    // Remembered so that the block goes back to the allocator it came from, whichever the size
    // chose.
    slot.allocator = a;
    slot.block = block;
    return block;
  }
  return nullptr;
}

// A block found in no slot is left alone.
void ASFilterFreeBlock(ASStm filter, void* block) {
  if (block == nullptr) return;
  for (ASFilterBlockSlot& slot : ASFilterGetRec(filter)->blocks) {
    if (slot.block != block) continue;
    slot.allocator->procs->free(slot.allocator, block);
    slot = ASFilterBlockSlot{};
    return;
  }
}

void ASFilterFreeAllBlocks(ASStm filter) {
  for (ASFilterBlockSlot& slot : ASFilterGetRec(filter)->blocks) {
    if (slot.block != nullptr) slot.allocator->procs->free(slot.allocator, slot.block);
    slot = ASFilterBlockSlot{};
  }
}

int ASFilterDispose(ASStm filter) {
  if (filter == nullptr) return 0;
  // The slots are reached through the filter, so the blocks must go before the stream does.
  ASFilterFreeAllBlocks(filter);
  ASStmFree(filter);
  return 0;
}

void* ASFilterZAlloc(void* opaque, unsigned items, unsigned size) {
  // Multiplied in 64 bits: 65536 items of 65536 bytes would wrap to 0 in 32 bits, but here exceed
  // the limit and give null.
  const uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (bytes > UINT32_MAX) return nullptr;
  return ASFilterAllocBlock(static_cast<ASStm>(opaque), static_cast<uint32_t>(bytes));
}

void ASFilterZFree(void* opaque, void* block) {
  ASFilterFreeBlock(static_cast<ASStm>(opaque), block);
}

int ASFilterUnget(int byte, ASStm filter) {
  const uint32_t atEnd = kASStmReadable | kASStmEOF;
  // At the end of a reader the byte goes into the held place and EOF is cleared, so the next fill
  // delivers it. There is room for one; a second is refused with -1.
  if (byte != -1 && (filter->flags & atEnd) == atEnd) {
    if (ASFilterHeldByte(filter) != -1) return -1;
    filter->flags &= ~kASStmEOF;
    SetHeldByte(filter, byte & 0xFF);
    return byte & 0xFF;
  }
  return ASStmDefaultUnget(byte, filter);
}

int ASFilterFlush(ASStm filter) {
  const int r = ASStmDefaultFlush(filter);
  // A writer's flush continues into the stream below, but only if its own succeeded.
  if (r == 0 && (filter->flags & kASStmWritable) != 0) {
    ASStm target = ASFilterUnderlying(filter);
    if (target != nullptr) return ASStmFlush(target);
  }
  return r;
}

int ASFilterClose(ASStm filter) {
  int result = 0;
  // An encoder's finish can raise (it may need memory); the filter and its source still go,
  // and the error comes back after.
  ASErrorCode raised = 0;
  // Only a writer that has not ended yet is finished; this must come before the source closes,
  // since finishing may still write to it.
  if ((filter->flags & kASStmWritable) != 0 && (filter->flags & kASStmEOF) == 0)
    raised = ASCatchToCode([&] { result = filter->procs->finish(filter); });
  if ((filter->flags & kASStmError) != 0) result = -1;
  ASFilterRec* rec = ASFilterGetRec(filter);
  if (ASFilterCloseSource(filter) && rec->underlying != nullptr) {
    int closed = 0;
    const ASErrorCode code = ASCatchToCode([&] { closed = ASStmClose(rec->underlying); });
    if (closed == -1) result = -1;
    // The first error wins; one from closing the source counts only if finish raised none.
    if (!raised) raised = code;
  }
  rec->underlying = nullptr;
  ASFilterDispose(filter);
  // Raised last, when the filter has already been freed, so the caller must not close it again.
  if (raised) ASRaise(raised);
  return result;
}

uint32_t ASFilterDirectRead(void* buffer, uint32_t itemSize, uint32_t count, ASStm filter,
                            ASFilterDirectProc direct) {
  if (itemSize == 0) return 0;
  // Keeps the product within 31 bits: with items of 4 bytes, count is cut to 0x1FFFFFFF.
  if (count > 0x7FFFFFFFu / itemSize) count = 0x7FFFFFFFu / itemSize;
  auto* dst = static_cast<uint8_t*>(buffer);
  const uint32_t want = itemSize * count;
  uint32_t got = 0;
  while (got < want) {
    if (filter->cnt > 0) {
      const uint32_t k = std::min(want - got, static_cast<uint32_t>(filter->cnt));
      std::memcpy(dst + got, filter->ptr, k);
      filter->ptr += k;
      filter->cnt -= static_cast<int32_t>(k);
      got += k;
      continue;
    }
    const int held = ASFilterHeldByte(filter);
    // Decodes straight into the caller's buffer, leaving one place for the held byte. With h held
    // and x, y, z decoded, the buffer gets h, x, y, z becomes the held byte and got grows by 3.
    // When direct yields nothing, the byte-wise path below takes over.
    if (held != -1 && want - got > 1) {
      const uint32_t n = direct(filter, dst + got + 1, want - got - 1);
      if (n > 0) {
        dst[got] = static_cast<uint8_t>(held);
        filter->aux1 = dst[got + n];
        got += n;
        continue;
      }
    }
    const int c = ASStmGetc(filter);
    if (c < 0) break;
    dst[got++] = static_cast<uint8_t>(c);
  }
  // Whole items only, as with fread.
  return got / itemSize;
}

// Called by a fill once base and cnt describe the new data; it returns the first byte. One
// writable byte must lie before base, where the byte held from the last round is put back.
int ASFilterFillEnd(ASStm filter) {
  const int held = ASFilterHeldByte(filter);
  if (held != -1) {
    --filter->base;
    *filter->base = static_cast<uint8_t>(held);
    ++filter->cnt;
  }
  filter->ptr = filter->base;
  SetHeldByte(filter, -1);
  const uint32_t stop = kASStmEOF | kASStmError;
  if (filter->cnt > 0 && (filter->flags & stop) == 0) {
    // The last byte is kept back so that EOF can be raised together with the final byte. Of x, y,
    // z the reader gets x and y while z is held. A single byte goes out at once if the data has
    // ended; otherwise it is held, cnt drops to 0 and fill runs again.
    if (filter->cnt == 1 && ASFilterEndOfData(filter)) {
      filter->flags |= kASStmEOF;
    } else {
      --filter->cnt;
      SetHeldByte(filter, filter->base[filter->cnt]);
    }
  }
  if (filter->cnt > 0) {
    --filter->cnt;
    return *filter->ptr++;
  }
  if ((filter->flags & stop) != 0) {
    filter->cnt = 0;
    return -1;
  }
  // The codec produced nothing this time but has not ended: it runs again.
  return filter->procs->fill(filter);
}

// Returns -1 without setting EOF or error and leaves a held byte in place, so reading can resume
// later.
int ASFilterFillWaiting(ASStm filter, uint8_t* buffer) {
  filter->base = filter->ptr = buffer;
  filter->cnt = 0;
  return -1;
}

int ASFilterFillAtEnd(ASStm filter, uint8_t* buffer, bool failed) {
  if (failed) filter->flags |= kASStmError;
  filter->base = filter->ptr = buffer;
  filter->cnt = 0;
  if (ASFilterHeldByte(filter) != -1) {
    // The byte held back from the last buffer (or ungot at the end) still belongs to the reader:
    // it is delivered alone, with the end (or the failure) already flagged.
    if (!failed) ASFilterSetEndOfData(filter);
    return ASFilterFillEnd(filter);
  }
  if ((filter->flags & kASStmError) != 0) return ASStmMarkError(filter);
  return ASStmMarkEOF(filter);
}

namespace {

ASStm OpenFilter(const ASStmProcs* procs, uint32_t stateSize, ASStm underlying, const void* params,
                 ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc, uint32_t flags) {
  // Refused before anything is allocated.
  if (underlying == nullptr) return nullptr;
  ASStm f = ASFilterNew(procs, stateSize, smallAlloc, largeAlloc);
  if (f == nullptr) return nullptr;
  ASFilterAttach(underlying, f, params);
  f->flags |= flags;
  return f;
}

}  // namespace

ASStm ASFilterOpenDecoder(const ASStmProcs* procs, uint32_t stateSize, ASStm source,
                          const void* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc) {
  return OpenFilter(procs, stateSize, source, params, smallAlloc, largeAlloc, kASStmReadable);
}

ASStm ASFilterOpenEncoder(const ASStmProcs* procs, uint32_t stateSize, ASStm target,
                          const void* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc) {
  ASStm f = OpenFilter(procs, stateSize, target, params, smallAlloc, largeAlloc, kASStmWritable);
  using ResetProc = int (*)(ASStm);
  // An encoder needs its buffer set up before the first write, so reset runs here, unless the
  // entry is the stub that only returns -1. Decoders are opened without it.
  if (f != nullptr && procs->reset != static_cast<ResetProc>(ASProcReturnMinusOne)) {
    procs->reset(f);
  }
  return f;
}

int ASFilterTextEncodeReset(ASStm f) {
  ASFilterTextEncodeState* st = ASFilterState<ASFilterTextEncodeState>(f);
  f->base = f->ptr = st->buf;
  // For a writer cnt is the room left, so an empty buffer starts with its full size.
  f->cnt = sizeof st->buf;
  st->lineChars = 0;
  return 0;
}

ASStm ASFilterTextEncoderOpen(const ASStmProcs* procs, ASStm target,
                              const ASASCIIEncodeParams* params, ASStmAllocator* smallAlloc,
                              ASStmAllocator* largeAlloc) {
  ASStm f = ASFilterOpenEncoder(procs, sizeof(ASFilterTextEncodeState), target, params, smallAlloc,
                                largeAlloc);
  if (f != nullptr && params != nullptr) {
    // Set after the open has run reset, which leaves this field alone.
    ASFilterState<ASFilterTextEncodeState>(f)->noEndMarker = params->noEndMarker;
  }
  return f;
}
