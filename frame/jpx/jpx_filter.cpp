// The "!JPEG2000DecodeFilter" stream: opens a decoder through the registered procs at its first
// fill, decodes the selected level band by band (one row of regions over the full width) and
// hands each band out in pieces of at most 8,192 bytes.
#include <algorithm>
#include <cstring>

#include "frame/jpx/jpx_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"
#include "support/streams/as_filter_private.h"

namespace {

constexpr int32_t kPiece = 8192;
constexpr uint64_t kMaxBand = INT32_MAX;

struct FilterState {
  ASFilterRec common;
  int32_t bandLeft;  // bytes of the current band not yet handed out
  uint8_t* band;     // a block of the filter
  int32_t bandPos;
  SorvexJPXStream* handle;
  uint8_t stop;
  int32_t bandWidth;
  int32_t rowsPerBand;
  int32_t components;
  SorvexJPXDecoderState* decoder;
  const SorvexJPXProcs* procs;  // those registered when the filter was made
  uint64_t bandSize;
  uint8_t baseTaken;        // the source's position at the first open attempt is the base offset
  uint8_t out[1 + kPiece];  // a free byte in front for the framework's held byte
};

int Fill(ASStm f);
int Close(ASStm f);

const ASStmProcs kProcs = [] {
  ASStmProcs p = ASFilterDecoderProcs(Fill, kASFilterNoAvailable, "!JPEG2000DecodeFilter");
  p.close = Close;
  return p;
}();

FilterState* StateOf(ASStm f) {
  return f && f->procs == &kProcs ? ASFilterState<FilterState>(f) : nullptr;
}

void MarkFailed(ASStm f) { f->flags |= kASStmEOF | kASStmError; }

// Step 1 of a fill: the decoder, opened now when there is none. Null when it cannot be opened
// (the stream is then at its end and in error); raises 0x400A0013 when the source's data has
// not arrived yet.
SorvexJPXDecoderState* Decoder(ASStm f, FilterState* st) {
  if (st->decoder) return st->decoder;
  if ((f->flags & kASStmError) != 0) return nullptr;
  ASStm source = st->common.underlying;
  if (!st->baseTaken && (source->flags & kASStmSeekable) != 0) {
    st->handle->baseOffset = std::max(ASStmTell(source), 0);
  }
  st->baseTaken = 1;
  SorvexJPXDecoderState* d = st->procs->open(st->handle);
  if (!d) {
    if (JPXGetRaiseFlag()) ASRaise(kASErrFileBytesNotReady);
    MarkFailed(f);
    return nullptr;
  }
  // The shared part must be whole and describe at least one component and level.
  if (d->size < sizeof(SorvexJPXDecoderState) || d->colorComponents <= 0 || !d->bitDepths ||
      d->resolutionCount <= 0 || !d->resolutions) {
    st->procs->close(d);
    MarkFailed(f);
    return nullptr;
  }
  st->decoder = d;
  st->components = d->colorComponents;
  d->outputBits = static_cast<uint8_t>(JPXOutputBits(JPXMaxBitDepth(d)));
  d->reserved = 0;
  d->level = static_cast<uint8_t>(std::min(d->resolutionCount - 1, 255));
  d->transparencyMode = 0;
  return d;
}

// Copies count samples of bits each from src (starting at bit 0) to dst starting at sample
// index `at`; 16-bit samples arrive in host order and leave high byte first.
void CopySamples(uint8_t* dst, size_t at, const uint8_t* src, size_t count, int32_t bits) {
  if (bits == 16) {
    for (size_t i = 0; i < count; ++i) {
      dst[2 * (at + i)] = src[2 * i + 1];
      dst[2 * (at + i) + 1] = src[2 * i];
    }
  } else if (bits == 8) {
    std::memcpy(dst + at, src, count);
  } else {
    const uint32_t mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
      const size_t from = i * bits, to = (at + i) * bits;
      const uint32_t v = (src[from / 8] >> (8 - bits - from % 8)) & mask;
      const int shift = static_cast<int>(8 - bits - to % 8);
      dst[to / 8] = static_cast<uint8_t>((dst[to / 8] & ~(mask << shift)) | (v << shift));
    }
  }
}

// Step 3: decodes the next band; false when the stream ends (flagged here).
bool NextBand(ASStm f, FilterState* st) {
  SorvexJPXDecoderState* d = st->decoder;
  const int32_t* rect = d->resolutions[std::min<int32_t>(d->level, d->resolutionCount - 1)];
  const int64_t width = int64_t{rect[2]} - rect[0];
  if (width <= 0 || rect[3] <= rect[1]) {
    MarkFailed(f);
    return false;
  }
  st->bandWidth = static_cast<int32_t>(width);
  // Transparency mode delivers 8-bit samples; the band is sized for what it will hold.
  if (d->transparencyMode) d->outputBits = 8;
  const int32_t bits = d->outputBits;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    MarkFailed(f);
    return false;
  }
  const uint64_t rowBytes =
      (uint64_t{static_cast<uint32_t>(bits)} * st->components * width + 7) / 8;
  if (!st->band) {
    const int32_t rows = st->procs->estimateRows(d);
    if (rows <= 0) ASRaise(kASErrNoMemory);
    if (rowBytes * static_cast<uint64_t>(rows) > kMaxBand) ASRaise(kASErrNoMemory);
    st->rowsPerBand = rows;
    st->bandSize = rowBytes * static_cast<uint64_t>(rows);
    st->band = static_cast<uint8_t*>(ASFilterAllocBlock(f, static_cast<uint32_t>(st->bandSize)));
    if (!st->band) ASRaise(kASErrNoMemory);
  }
  if (d->lastRight >= rect[2] && d->lastBottom >= rect[3]) {
    f->flags |= kASStmEOF;
    return false;
  }
  int32_t region[4] = {0, 0, 0, 0};
  int64_t rows = 0;
  do {
    SorvexJPXImageData* data = st->procs->decodeNext(d, region);
    if (!data) {
      MarkFailed(f);
      return false;
    }
    auto release = [&] {
      if (d->transparencyMode) {
        st->procs->releaseImageBuffer(data);
      } else {
        st->procs->freeImageData(data);
      }
    };
    rows = int64_t{region[3]} - region[1];
    const int64_t columns = int64_t{region[2]} - region[0];
    // Nothing is written outside the band: the region must lie within the level's columns and
    // the band's rows.
    if (region[0] < rect[0] || region[2] > rect[2] || columns < 0 || rows < 0 ||
        rows > st->rowsPerBand || static_cast<uint64_t>(rows) * rowBytes > st->bandSize) {
      release();
      MarkFailed(f);
      return false;
    }
    const auto* src = static_cast<const uint8_t*>(st->procs->getBufferData(data));
    const size_t samples = static_cast<size_t>(columns) * st->components;
    const size_t at = static_cast<size_t>(region[0] - rect[0]) * st->components;
    const size_t srcRowBytes = (samples * bits + 7) / 8;
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* dst = st->band + y * rowBytes;
      if (src) {
        CopySamples(dst, at, src + y * srcRowBytes, samples, bits);
      } else {
        std::memset(dst + at * bits / 8, 0, srcRowBytes);
      }
    }
    release();
  } while (region[2] < rect[2]);
  st->bandLeft = static_cast<int32_t>(static_cast<uint64_t>(rows) * rowBytes);
  st->bandPos = 0;
  return true;
}

// The bytes of the next piece in st->out + 1; 0 when the stream ended.
int32_t Produce(ASStm f, FilterState* st) {
  if (!Decoder(f, st)) return 0;
  if (st->stop) {
    f->flags |= kASStmEOF;
    return 0;
  }
  while (st->bandLeft == 0) {
    if (!NextBand(f, st)) return 0;
  }
  const int32_t n = std::min(st->bandLeft, kPiece);
  std::memcpy(st->out + 1, st->band + st->bandPos, static_cast<size_t>(n));
  st->bandPos += n;
  st->bandLeft -= n;
  return n;
}

int Fill(ASStm f) {
  FilterState* st = ASFilterState<FilterState>(f);
  uint8_t* buf = st->out + 1;
  if ((f->flags & kASStmError) != 0) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  int32_t n = 0;
  try {
    ASExceptionScope scope;
    n = Produce(f, st);
  } catch (const _ASExceptionInfo& e) {
    // Data that has not arrived: the caller waits and fills again.
    if (e.code == kASErrFileBytesNotReady) throw;
    MarkFailed(f);
  }
  if (n == 0) {
    const bool failed = (f->flags & kASStmError) != 0;
    f->flags &= ~(kASStmEOF | kASStmError);
    ASFilterSetEndOfData(f);
    return ASFilterFillAtEnd(f, buf, failed);
  }
  f->base = buf;
  f->cnt = n;
  return ASFilterFillEnd(f);
}

int Close(ASStm f) {
  FilterState* st = ASFilterState<FilterState>(f);
  if (st->decoder) st->procs->close(st->decoder);
  st->decoder = nullptr;
  ASFree(st->handle);
  st->handle = nullptr;
  return ASFilterClose(f);
}

}  // namespace

ASStm JPXDecodeFilterOpen(ASStm source, const JPXDecodeParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc) {
  if (!source) return nullptr;
  const SorvexJPXProcs* procs = JPXRegisteredProcs();
  if (!procs || !procs->open || !procs->close || !procs->decodeNext || !procs->estimateRows ||
      !procs->getBufferData || !procs->freeImageData || !procs->releaseImageBuffer) {
    return nullptr;
  }
  if (!smallAlloc) smallAlloc = ASStmGetDefaultAllocator();
  if (!largeAlloc) largeAlloc = smallAlloc;
  ASStm f =
      ASFilterOpenDecoder(&kProcs, sizeof(FilterState), source, params, smallAlloc, largeAlloc);
  if (!f) return nullptr;
  f->flags &= ~(kASStmEOF | kASStmError);
  f->cnt = 0;
  FilterState* st = ASFilterState<FilterState>(f);
  st->procs = procs;
  st->handle = static_cast<SorvexJPXStream*>(ASCalloc(1, sizeof(SorvexJPXStream)));
  if (!st->handle) {
    ASFilterDispose(f);
    return nullptr;
  }
  st->handle->limit = params ? params->limit : 0;
  st->handle->stream = source;
  return f;
}

bool JPXFilterUseTransparency(ASStm f) {
  FilterState* st = StateOf(f);
  SorvexJPXDecoderState* d = st ? Decoder(f, st) : nullptr;
  if (!d || !d->hasTransparency) return false;
  d->transparencyMode = 1;
  st->components = 1;
  return true;
}

void JPXFilterDiscard(ASStm f) {
  FilterState* st = StateOf(f);
  if (!st) return;
  st->stop = 1;
  st->bandLeft = 0;
  f->cnt = 0;
  f->aux1 = -1;  // no held byte
  f->flags &= ~kASStmEOF;
}

int32_t JPXFilterResolutionCount(ASStm f) {
  FilterState* st = StateOf(f);
  SorvexJPXDecoderState* d = st ? Decoder(f, st) : nullptr;
  return d ? d->resolutionCount : 0;
}

bool JPXFilterHasPalette(ASStm f) {
  FilterState* st = StateOf(f);
  SorvexJPXDecoderState* d = st ? Decoder(f, st) : nullptr;
  return d && d->palette;
}

bool JPXFilterSourceSeekable(ASStm f) {
  FilterState* st = StateOf(f);
  return st && JPXStmIsSeekable(st->handle) != 0;
}

bool JPXFilterResolutionSize(ASStm f, int32_t level, int32_t* width, int32_t* height) {
  FilterState* st = StateOf(f);
  SorvexJPXDecoderState* d = st ? Decoder(f, st) : nullptr;
  if (!d || level < 1 || level > d->resolutionCount) return false;
  const int32_t* r = d->resolutions[level - 1];
  *width = r[2] - r[0];
  *height = r[3] - r[1];
  return true;
}

void JPXFilterSetResolution(ASStm f, int32_t n) {
  FilterState* st = StateOf(f);
  SorvexJPXDecoderState* d = st ? Decoder(f, st) : nullptr;
  if (!d) return;
  d->level = static_cast<uint8_t>(n > 0 ? std::min(n, d->resolutionCount) - 1 : 0);
}

SorvexJPXDecoderState* JPXFilterDecoderState(ASStm f) {
  FilterState* st = StateOf(f);
  return st ? Decoder(f, st) : nullptr;
}

const SorvexJPXColorSpec* JPXBestColorSpec(const SorvexJPXDecoderState* d) {
  const SorvexJPXColorSpec* best = nullptr;
  int32_t n = 0;
  for (const SorvexJPXColorSpec* e = d ? d->colorSpecs : nullptr; e && n < d->colorSpecCount;
       e = e->next, ++n) {
    if (!best || e->precedence > best->precedence) best = e;
  }
  return best;
}

int32_t JPXMaxBitDepth(const SorvexJPXDecoderState* d) {
  int32_t best = 0;
  for (int32_t c = 0; d && d->bitDepths && c < d->colorComponents; ++c) {
    best = std::max(best, d->bitDepths[c]);
  }
  return best;
}

int32_t JPXMaxPaletteOrComponentDepth(const SorvexJPXDecoderState* d) {
  if (!d || !d->palette) return JPXMaxBitDepth(d);
  int32_t best = 0;
  for (int32_t c = 0; d->palette->channelDepths && c < d->palette->channels; ++c) {
    best = std::max(best, d->palette->channelDepths[c]);
  }
  return best;
}

int32_t JPXCopyBitDepths(const SorvexJPXDecoderState* d, uint8_t* out, int32_t count) {
  if (!d || !out) return 0;
  const int32_t* depths = d->palette ? d->palette->channelDepths : d->bitDepths;
  const int32_t n = std::min(count, d->palette ? d->palette->channels : d->colorComponents);
  for (int32_t i = 0; depths && i < n; ++i) out[i] = static_cast<uint8_t>(depths[i]);
  return depths ? std::max(n, 0) : 0;
}

int32_t JPXOutputBits(int32_t depth) {
  if (depth > 8) return 16;
  if (depth == 8) return 8;
  if (depth >= 4) return 4;
  if (depth == 3) return 2;
  return depth;
}
