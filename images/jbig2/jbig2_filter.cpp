// The JBIG2 decode and encode filters: whole images, decoded at the first fill and encoded at
// close.
#include <cstring>

#include "images/jbig2/jbig2_codec.h"
#include "support/core/as_memory.h"
#include "support/streams/as_filter.h"
#include "support/streams/as_filter_dct.h"

namespace {

// Input is gathered in blocks that double from this size, never all at once from a stated length.
constexpr uint32_t kFirstBlock = 204800;

// One input read whole, resumable when its source waits.
struct Gathered {
  uint8_t* data;
  uint32_t length;
  uint32_t capacity;
};

// Decode filter states, in order.
enum DecodeStage : uint16_t { kGlobals, kPage, kDelivered };

struct DecodeState {
  ASFilterRec common;
  uint16_t openFlags;
  ASStm globals;  // cleared once read and closed
  uint32_t encodedLength;
  uint16_t filled;  // the rows were handed out (or the decoding failed)
  uint16_t stage;
  Gathered globalsData;
  Gathered pageData;
  uint8_t* rows;  // spare byte in front, then the packed rows
  uint8_t empty[2];
};

enum GatherResult { kGathered, kWaiting, kFailed };

void FreeGathered(ASStm f, Gathered* g) {
  ASFilterRec* rec = ASFilterGetRec(f);
  if (g->data) rec->largeAlloc->procs->free(rec->largeAlloc, g->data);
  *g = {};
}

// Reads the stream until its end, or `limit` bytes when that is not 0.
GatherResult Gather(ASStm f, ASStm s, Gathered* g, uint32_t limit) {
  ASStmAllocator* a = ASFilterGetRec(f)->largeAlloc;
  for (;;) {
    if (limit && g->length >= limit) return kGathered;
    if ((s->flags & kASStmError) != 0) return kFailed;
    if ((s->flags & kASStmEOF) != 0) return kGathered;
    if (g->length == g->capacity) {
      uint64_t capacity = g->capacity ? uint64_t(g->capacity) * 2 : kFirstBlock;
      if (limit && capacity > limit) capacity = limit;
      if (capacity > 0x7FFFFFFF) return kFailed;
      auto* grown = static_cast<uint8_t*>(a->procs->calloc(a, 1, capacity));
      if (!grown) return kFailed;
      if (g->length) std::memcpy(grown, g->data, g->length);
      if (g->data) a->procs->free(a, g->data);
      g->data = grown;
      g->capacity = static_cast<uint32_t>(capacity);
    }
    const uint32_t n = ASStmRead(g->data + g->length, 1, g->capacity - g->length, s);
    g->length += n;
    // Nothing came and nothing was flagged: the source's bytes have not arrived yet.
    if (n == 0 && (s->flags & (kASStmEOF | kASStmError)) == 0) return kWaiting;
  }
}

int DecodeFail(ASStm f, DecodeState* st) {
  st->filled = 1;
  st->stage = kDelivered;
  f->flags |= kASStmEOF;
  return ASFilterFillAtEnd(f, st->empty + 1, true);
}

int DecodeFill(ASStm f) {
  auto* st = ASFilterState<DecodeState>(f);
  if (st->filled) return ASFilterFillAtEnd(f, st->rows ? st->rows + 1 : st->empty + 1, false);
  if (st->stage == kGlobals) {
    if (st->globals) {
      const GatherResult r = Gather(f, st->globals, &st->globalsData, 0);
      if (r == kWaiting) return ASFilterFillWaiting(f, st->empty + 1);
      const int closed = ASStmClose(st->globals);
      st->globals = nullptr;
      if (r == kFailed || closed == -1) return DecodeFail(f, st);
    }
    st->stage = kPage;
  }
  const GatherResult r = Gather(f, ASFilterUnderlying(f), &st->pageData, st->encodedLength);
  if (r == kWaiting) return ASFilterFillWaiting(f, st->empty + 1);
  if (r == kFailed) return DecodeFail(f, st);

  uint8_t* rows = nullptr;
  uint32_t width = 0, height = 0;
  // Empty globals and page data stand for none and an empty stream. Pages that share global data
  // parse it once per thread.
  static const uint8_t kNone = 0;
  const int32_t result = JBIG2DecodeWithGlobalsCache(
      st->globalsData.length ? st->globalsData.data : nullptr, st->globalsData.length,
      st->pageData.data ? st->pageData.data : &kNone, st->pageData.length, &rows, &width, &height);
  FreeGathered(f, &st->pageData);
  FreeGathered(f, &st->globalsData);
  if (result != 0) return DecodeFail(f, st);
  const uint64_t size = uint64_t((width + 7) / 8) * height;
  // The spare byte after the rows moves in front of them, where the fill completion needs it.
  std::memmove(rows + 1, rows, size);
  st->rows = rows;
  st->filled = 1;
  st->stage = kDelivered;
  if (size == 0 || size > 0x7FFFFFFF) return ASFilterFillAtEnd(f, rows + 1, size != 0);
  f->base = f->ptr = rows + 1;
  f->cnt = static_cast<int32_t>(size);
  return ASFilterFillEnd(f);
}

int DecodeClose(ASStm f) {
  auto* st = ASFilterState<DecodeState>(f);
  JBIG2Free(st->rows);
  st->rows = nullptr;
  FreeGathered(f, &st->pageData);
  FreeGathered(f, &st->globalsData);
  // A globals stream never read: the filter was closed before its first fill.
  if (st->globals) ASStmClose(st->globals);
  st->globals = nullptr;
  f->base = f->ptr = nullptr;
  f->cnt = 0;
  return ASFilterClose(f);
}

const ASStmProcs kDecodeProcs = {DecodeFill,           ASProcReturnMinusOne,  ASStmDefaultRead,
                                 ASProcReturnZero,     ASFilterUnget,         ASFilterFlush,
                                 DecodeClose,          ASStmDefaultAvailable, ASProcReturnMinusOne,
                                 ASProcReturnMinusOne, ASProcReturnMinusOne,  ASProcReturnMinusOne,
                                 ASProcReturnZero,     "!JBIG2DecodeFilter"};

ASStm DecodeOpen(ASStm source, const JBIG2DecodeParams* params, ASStmAllocator* smallAlloc,
                 ASStmAllocator* largeAlloc) {
  if (!source) return nullptr;
  ASStm f = ASFilterNew(&kDecodeProcs, sizeof(DecodeState), smallAlloc, largeAlloc);
  if (!f) return nullptr;
  if (!ASFilterAttach(source, f, params)) {
    ASFilterDispose(f);
    return nullptr;
  }
  f->flags |= kASStmReadable;
  f->flags &= ~(kASStmEOF | kASStmError);
  f->cnt = 0;
  auto* st = ASFilterState<DecodeState>(f);
  if (params) {
    st->openFlags = params->openFlags;
    st->globals = params->globals;
    st->encodedLength = params->encodedLength;
  }
  f->base = f->ptr = st->empty + 1;
  return f;
}

// ---- Encode filter ----------------------------------------------------------------------

// Images of more pixels than this are coded at the default quality.
constexpr uint64_t kQualityPixels = 33660000;

struct EncodeState {
  ASFilterRec common;
  uint32_t width;
  uint32_t height;
  uint8_t quality;
  uint16_t invertImage;
  uint16_t completeFile;
  uint16_t halftoneCoding;
  uint32_t position;
  uint32_t size;  // ceil(width / 8) x height
  uint8_t* rows;
};

int EncodePutByte(int byte, ASStm f) {
  auto* st = ASFilterState<EncodeState>(f);
  // Bytes after the last row are dropped.
  if (st->position < st->size) st->rows[st->position] = static_cast<uint8_t>(byte);
  if (st->position < UINT32_MAX) ++st->position;
  f->cnt = 0;
  return byte & 0xFF;
}

int EncodeClose(ASStm f) {
  auto* st = ASFilterState<EncodeState>(f);
  JBIG2EncodeParams params{};
  params.Width = st->width;
  params.Height = st->height;
  params.JB2Quality = st->quality;
  params.InvertImage = st->invertImage;
  params.CompleteJB2File = st->completeFile;
  params.DoHalftoneCoding = st->halftoneCoding;
  uint32_t length = 0;
  uint8_t* coded = st->rows ? JBIG2EncodeBitmap(st->rows, &params, &length) : nullptr;
  JBIG2Free(st->rows);
  st->rows = nullptr;
  bool lost = false;
  if (coded) {
    ASStm target = ASFilterUnderlying(f);
    lost = ASStmWrite(coded, 1, length, target) != length || ASStmFlush(target) == -1;
    ASFree(coded);
  }
  // The image is written: nothing is left for the common close to finish.
  f->flags |= kASStmEOF;
  const int result = ASFilterClose(f);
  return lost ? -1 : result;
}

// Nothing is buffered here: a flush reaches the target only (the common flush would hand the
// put-byte proc a dummy byte, taken for an image byte, and step back a null pointer).
int EncodeFlush(ASStm f) {
  ASStm target = ASFilterUnderlying(f);
  return target ? ASStmFlush(target) : 0;
}

const ASStmProcs kEncodeProcs = {ASProcReturnMinusOne, EncodePutByte,        ASProcReturnZero,
                                 ASStmDefaultWrite,    ASProcReturnMinusOne, EncodeFlush,
                                 EncodeClose,          ASProcReturnMinusOne, ASProcReturnMinusOne,
                                 ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne,
                                 ASProcReturnZero,     "!JBIG2EncodeFilter"};

ASStm EncodeOpen(ASStm target, const JBIG2EncodeParams* params, ASStmAllocator* smallAlloc,
                 ASStmAllocator* largeAlloc) {
  if (!target || !params) return nullptr;
  // The row buffer is copied out whole later: its size is checked before anything is made.
  const uint64_t size = (uint64_t(params->Width) + 7) / 8 * params->Height;
  if (size > 0x7FFFFFFF) return nullptr;
  ASStm f = ASFilterNew(&kEncodeProcs, sizeof(EncodeState), smallAlloc, largeAlloc);
  if (!f) return nullptr;
  f->flags |= kASStmWritable;
  auto* st = ASFilterState<EncodeState>(f);
  st->width = params->Width;
  st->height = params->Height;
  st->quality =
      uint64_t(params->Width) * params->Height <= kQualityPixels ? params->JB2Quality : 10;
  st->invertImage = params->InvertImage;
  st->completeFile = params->CompleteJB2File;
  st->halftoneCoding = params->DoHalftoneCoding;
  st->size = static_cast<uint32_t>(size);
  st->rows = static_cast<uint8_t*>(JBIG2Calloc(size ? size : 1, 1));
  // Without its row buffer the filter could keep nothing: the open fails.
  if (!st->rows || !ASFilterAttach(target, f, params)) {
    JBIG2Free(st->rows);
    ASFilterDispose(f);
    return nullptr;
  }
  f->cnt = 0;
  return f;
}

const JBIG2FilterProcs kFilterProcs = {DecodeOpen, EncodeOpen};

// Filled when this file is linked in, for hosts that do not call JBIG2FiltersInstall.
[[maybe_unused]] const bool kInstalled = (JBIG2FiltersInstall(), true);

}  // namespace

void JBIG2FiltersInstall() { JBIG2SetFilterProcs(&kFilterProcs); }
