/*
 * Runs zlib inside the buffered stream framework: one filter inflates what it reads from a source,
 * the other deflates what is written to it into a target. Decoded bytes pass from the source's
 * buffer through inflate and then the predictor to the reader; written bytes pass through the
 * predictor and then deflate. zlib works directly in the neighbouring stream's buffer where it
 * can, and through a single spare byte where it cannot. An encoder must be finished to produce the
 * end of its data. The remaining entries supply default parameters or wrap the filters as ASIOStm
 * objects.
 */
#include "support/streams/as_filter_flate.h"

#include <zlib.h>

#include <cstring>

#include "support/streams/as_filter_private.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

constexpr uint32_t kBufSize = 4096;
// In front of the output buffer: room for a predictor carry and for the held byte.
constexpr uint32_t kFront = kASPredictorFrontRoom + 1;

struct DecodeState {
  ASFilterRec common;
  z_stream z;
  // Set from a successful inflateInit until EndInflate, which keeps inflateEnd from running twice
  // or on a state that was never set up.
  uint16_t inflateActive;
  // Stays set once a fault is found, so that later fills report the failure instead of inflating
  // again.
  uint16_t decodeError;
  uint16_t spareHeld;  // the spare byte came from the source and is not consumed yet
  uint8_t spare;
  ASPredictorState* predictor;
  uint8_t out[kFront + kBufSize];
};

struct EncodeState {
  ASFilterRec common;
  z_stream z;
  uint16_t deflateActive;
  uint8_t spare;
  ASPredictorState* predictor;
  uint8_t in[kASPredictorFrontRoom + kBufSize];
};

// Must run before inflateInit or deflateInit2, since zlib allocates its state there through these
// callbacks. The filter itself is the opaque argument they receive.
void SetAllocator(z_stream* z, ASStm f) {
  z->zalloc = ASFilterZAlloc;
  z->zfree = ASFilterZFree;
  z->opaque = f;
}

// ---- Decoder ---------------------------------------------------------------------------------

bool DefaultUnget(ASStm s) {
  // Tells whether TakeInput may step the source's pointer back by hand. A source with any other
  // unget procedure goes through the spare byte instead.
  if (s->procs->unget == ASStmDefaultUnget) return true;
  return s->procs->unget == ASFilterUnget && (s->flags & kASStmEOF) == 0;
}

// kReady means zlib has at least one input byte; kWaiting means the source has none yet but has
// not ended, so the state must be kept for a later call.
enum class Input { kReady, kEnded, kWaiting };

// Points zlib at the source's buffer, or at the spare byte when the source's fill cannot leave
// its byte in the buffer.
Input TakeInput(DecodeState* st, bool* fromSpare) {
  ASStm src = st->common.underlying;
  *fromSpare = false;
  // A held byte comes before anything in the source's buffer, so it has to be offered first.
  if (st->spareHeld) {
    *fromSpare = true;
  } else if (src->cnt <= 0) {
    const int c = ASStmGetc(src);
    if (c < 0) return ASFilterSourceWaiting(src) ? Input::kWaiting : Input::kEnded;
    // ASStmGetc refills the buffer but consumes one byte. Stepping back offers zlib the whole
    // buffer: after a fill of 4096 bytes, cnt goes from 4095 back to 4096. If that byte was the
    // only one, or is not found just before ptr, it goes into spare.
    if (src->cnt > 0 && DefaultUnget(src) && src->ptr > src->base && src->ptr[-1] == c) {
      --src->ptr;
      ++src->cnt;
    } else {
      st->spare = static_cast<uint8_t>(c);
      st->spareHeld = 1;
      *fromSpare = true;
    }
  }
  if (*fromSpare) {
    st->z.next_in = &st->spare;
    st->z.avail_in = 1;
  } else {
    st->z.next_in = src->ptr;
    st->z.avail_in = static_cast<uInt>(src->cnt);
  }
  return Input::kReady;
}

// Hands what zlib did not take back to the source.
void GiveBackInput(DecodeState* st, bool fromSpare) {
  ASStm src = st->common.underlying;
  if (fromSpare) {
    // A spare byte zlib did not take is offered back to the source. If the source refuses it,
    // spareHeld stays set and the next TakeInput supplies it again.
    if (st->z.avail_in == 0) {
      st->spareHeld = 0;
    } else if (src->procs->unget(st->spare, src) != -1) {
      st->spareHeld = 0;
    }
  } else {
    // With 100 bytes offered and 60 taken, ptr moves on by 60 and cnt becomes 40. Data following
    // the compressed stream thus stays readable from the source.
    src->ptr = st->z.next_in;
    src->cnt = static_cast<int32_t>(st->z.avail_in);
  }
  st->z.avail_in = 0;
}

void EndInflate(DecodeState* st) {
  if (!st->inflateActive) return;
  st->inflateActive = 0;
  if (inflateEnd(&st->z) != Z_OK) st->decodeError = 1;
}

// Inflates into out (room bytes) until it is full, the data ends or fails, or the source has
// nothing yet (*waiting). Returns the bytes produced.
uint32_t Inflate(ASStm f, uint8_t* out, uint32_t room, bool* waiting) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  st->z.next_out = out;
  st->z.avail_out = room;
  *waiting = false;
  while (st->z.avail_out > 0) {
    bool fromSpare;
    const Input in = TakeInput(st, &fromSpare);
    if (in == Input::kWaiting) {
      *waiting = true;
      break;
    }
    if (in == Input::kEnded) {
      // A truncated stream: what was inflated is delivered, then the end.
      EndInflate(st);
      ASFilterSetEndOfData(f);
      break;
    }
    const int r = inflate(&st->z, Z_NO_FLUSH);
    // Done before the result is examined, so every way out of the loop leaves the source just
    // after the last byte zlib used.
    GiveBackInput(st, fromSpare);
    if (r == Z_STREAM_END) {
      EndInflate(st);
      ASFilterSetEndOfData(f);
      break;
    }
    if (r != Z_OK) {
      EndInflate(st);
      st->decodeError = 1;
      break;
    }
  }
  // Counts output produced before a stop as well, so bytes inflated ahead of a fault or a wait are
  // not lost.
  return room - st->z.avail_out;
}

bool Failed(ASStm f) {
  return (f->flags & kASStmError) != 0 || ASFilterState<DecodeState>(f)->decodeError != 0;
}

int DecodeFill(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  uint8_t* buf = st->out + kFront;
  // Tested before the end of data, so that a fault is reported as a failure and not as a normal
  // end.
  if (Failed(f)) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  bool waiting;
  uint32_t n = Inflate(f, buf, kBufSize, &waiting);
  uint8_t* data = buf;
  // At the end of the data the predictor gives up what it held back.
  const bool last = ASFilterEndOfData(f);
  // Runs with n at 0 too when the data has ended, because the predictor may still release held
  // bytes. It can change both the start and the count of the data.
  if ((n > 0 || last) && ASPredictorApply(&data, &n, st->predictor, last) != 0) {
    st->decodeError = 1;
  }
  if (n == 0) {
    // A source that fails also makes TakeInput report an end, so its error flag is needed here to
    // tell a failure from a real end.
    const bool failed = st->decodeError != 0 || (st->common.underlying->flags & kASStmError) != 0;
    if (!failed && waiting) return ASFilterFillWaiting(f, buf);
    if (!failed && !ASFilterEndOfData(f)) return DecodeFill(f);  // a carry byte only
    return ASFilterFillAtEnd(f, buf, failed);
  }
  // After a fault the bytes before it are delivered first; the next fill reports it.
  f->base = data;
  f->cnt = static_cast<int32_t>(n);
  return ASFilterFillEnd(f);
}

// Large reads without a predictor inflate straight into the caller's memory.
uint32_t InflateDirect(ASStm f, uint8_t* dst, uint32_t room) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  // Direct output needs an identity predictor, since the bytes go to the caller unprocessed. A
  // room of 4095 is refused and 4096 accepted; a refusal takes nothing from the source.
  if (room < kBufSize || !ASPredictorIsIdentity(st->predictor) || (f->flags & kASStmEOF) != 0 ||
      Failed(f) || ASFilterEndOfData(f)) {
    return 0;
  }
  bool waiting;
  return Inflate(f, dst, room, &waiting);
}

uint32_t DecodeRead(void* buffer, uint32_t itemSize, uint32_t count, ASStm f) {
  return ASFilterDirectRead(buffer, itemSize, count, f, InflateDirect);
}

int DecodeClose(ASStm f) {
  // Comes before ASFilterClose because zlib frees its memory through callbacks that use the
  // filter.
  EndInflate(ASFilterState<DecodeState>(f));
  return ASFilterClose(f);
}

const ASStmProcs kDecodeProcs = {DecodeFill,           ASProcReturnMinusOne,  DecodeRead,
                                 ASProcReturnZero,     ASFilterUnget,         ASFilterFlush,
                                 DecodeClose,          ASStmDefaultAvailable, ASProcReturnMinusOne,
                                 ASProcReturnMinusOne, ASProcReturnMinusOne,  ASProcReturnMinusOne,
                                 ASProcReturnZero,     "!FlateDecodeFilter"};

// ---- Encoder ---------------------------------------------------------------------------------

// One deflate call whose output goes straight into the target's free buffer, or into the spare
// byte when the target has no room. Returns zlib's result, or Z_ERRNO when the write failed.
int DeflateInto(EncodeState* st, int flush) {
  ASStm target = st->common.underlying;
  // For a writing stream cnt is the free room. It is tested again afterwards, since the flush may
  // not have made any.
  if (target->cnt <= 0) target->procs->flush(target);
  if (target->cnt > 0) {
    const uInt room = static_cast<uInt>(target->cnt);
    st->z.next_out = target->ptr;
    st->z.avail_out = room;
    const int r = deflate(&st->z, flush);
    // With 500 bytes of room and 120 left over, 380 were written, and the target's pointer and
    // count move by that amount.
    const uInt written = room - st->z.avail_out;
    target->ptr += written;
    target->cnt -= static_cast<int32_t>(written);
    return r;
  }
  st->z.next_out = &st->spare;
  st->z.avail_out = 1;
  const int r = deflate(&st->z, flush);
  // A full spare byte goes out through the target's own put path. If deflate only absorbed input,
  // avail_out is still 1 and there is nothing to write.
  if (st->z.avail_out == 0 && ASStmPutByte(st->spare, target) == -1) return Z_ERRNO;
  return r;
}

// Runs the predictor over the buffered bytes (the last ones: last) and deflates them; false on
// failure.
bool DeflateBuffered(ASStm f, bool last) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  uint8_t* data;
  st->z.avail_in = ASPredictorTakeBuffered(f, st->in + kASPredictorFrontRoom, kBufSize,
                                           st->predictor, &data, last);
  st->z.next_in = data;
  // A single call can stop because the target is full while input remains, so it repeats with
  // fresh room until all input is taken.
  while (st->z.avail_in > 0) {
    if (DeflateInto(st, Z_NO_FLUSH) != Z_OK) return false;
  }
  return true;
}

int EncodeFlushBuf(int byte, ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  uint8_t* buf = st->in + kASPredictorFrontRoom;
  if (ASFilterEncoderBlocked(f) || !st->deflateActive) return ASFilterEncoderFail(f, buf);
  // The buffered bytes must be deflated first: they precede the new byte, which then becomes the
  // first one in the emptied buffer.
  if (!DeflateBuffered(f, false)) return ASFilterEncoderFail(f, buf);
  *f->ptr++ = static_cast<uint8_t>(byte);
  --f->cnt;
  // Masked so that a byte passed as -1 returns 255 and is not mistaken for a failure.
  return byte & 0xFF;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  uint8_t* buf = st->in + kASPredictorFrontRoom;
  if ((f->flags & kASStmEOF) != 0) return -1;
  bool ok = !ASFilterEncoderBlocked(f) && st->deflateActive && DeflateBuffered(f, true);
  if (ok) {
    int r = DeflateInto(st, Z_PARTIAL_FLUSH);
    // Z_BUF_ERROR only means that deflate could make no progress, for instance with nothing left
    // to flush, so finishing goes on.
    ok = r == Z_OK || r == Z_BUF_ERROR;
    // Z_FINISH gives Z_OK while output is still pending, and each pass obtains new room; only
    // Z_STREAM_END shows that the data is complete.
    while (ok && (r = DeflateInto(st, Z_FINISH)) == Z_OK) {
    }
    ok = ok && r == Z_STREAM_END;
  }
  if (st->deflateActive) {
    deflateEnd(&st->z);
    st->deflateActive = 0;
  }
  if (!ok) ASFilterEncoderFail(f, buf);
  // Marked after a failure too, so a second finish returns -1 at the top and does not touch the
  // ended zlib state.
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

const ASStmProcs kEncodeProcs = ASFilterEncoderProcs(
    EncodeFlushBuf, ASFilterFlush, kASFilterNoReset, EncodeFinish, "!FlateEncodeFilter");

}  // namespace

ASFlateWindow ASFlateWindowForLevel(int32_t effort) {
  static constexpr ASFlateWindow kTable[] = {{-1, 12, 5}, {0, 10, 3}, {1, 10, 3}, {2, 10, 3},
                                             {3, 10, 3},  {4, 10, 3}, {5, 11, 4}, {6, 12, 5},
                                             {7, 13, 6},  {8, 14, 7}, {9, 15, 8}};
  // The table starts at level -1, hence the index level + 1: effort 6 picks row 7, a 12-bit
  // (4096-byte) window with memory level 5. Effort 20 is clamped to 9.
  const int32_t level = effort < -1 ? -1 : effort > 9 ? 9 : effort;
  return kTable[level + 1];
}

ASStm FlateDecodeFilterOpen(ASStm source, const ASFlateParams* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc) {
  ASStm f = ASFilterOpenDecoder(&kDecodeProcs, sizeof(DecodeState), source, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  DecodeState* st = ASFilterState<DecodeState>(f);
  st->predictor = ASPredictorNew(f, params != nullptr ? &params->predictor : nullptr, kBufSize);
  SetAllocator(&st->z, f);
  // inflateInit allows the full 32 KB window, so it can read data written with any window size in
  // the encoder's table.
  if (st->predictor == nullptr || inflateInit(&st->z) != Z_OK) {
    ASFilterDispose(f);
    return nullptr;
  }
  st->inflateActive = 1;
  f->base = f->ptr = st->out + kFront;
  // No bytes to read yet, so the first read has to call DecodeFill; in the encoder below, cnt
  // starts as the free space instead.
  f->cnt = 0;
  return f;
}

ASStm FlateEncodeFilterOpen(ASStm target, const ASFlateParams* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc) {
  ASStm f = ASFilterOpenEncoder(&kEncodeProcs, sizeof(EncodeState), target, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  EncodeState* st = ASFilterState<EncodeState>(f);
  st->predictor = ASPredictorNew(f, params != nullptr ? &params->predictor : nullptr, kBufSize);
  SetAllocator(&st->z, f);
  const ASFlateWindow w = ASFlateWindowForLevel(params != nullptr ? params->effort : -1);
  if (st->predictor == nullptr || deflateInit2(&st->z, w.level, Z_DEFLATED, w.windowBits,
                                               w.memLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    ASFilterDispose(f);
    return nullptr;
  }
  st->deflateActive = 1;
  f->base = f->ptr = st->in + kASPredictorFrontRoom;
  f->cnt = kBufSize;
  return f;
}

namespace {

// The default openers pass a record and not null, because closeSource could not reach the filter
// otherwise.
ASFlateParams DefaultParams(uint16_t closeSource) {
  return ASFlateParams{closeSource, {1, 1, 1, 8}, nullptr, 6};
}

ASIOStm OpenOnFace(const ASIOStm& stm, const ASFlateParams* params, ASStmAllocator* smallAlloc,
                   ASStmAllocator* largeAlloc, bool decode) {
  ASStm face = ASStmFromASIOStm(stm);
  if (face == nullptr) return ASIOStm();
  ASFlateParams p = params != nullptr ? *params : ASFlateParams{0, {1, 1, 1, 8}, nullptr, -1};
  // The face is created here and nobody else holds it, so closing the filter must close it,
  // whatever the caller's record says. The change is made in a copy.
  p.closeSource = 1;
  ASStm f = decode ? FlateDecodeFilterOpen(face, &p, smallAlloc, largeAlloc)
                   : FlateEncodeFilterOpen(face, &p, smallAlloc, largeAlloc);
  if (f == nullptr) {
    // A failed open has not taken over the face, so it is closed here.
    ASStmClose(face);
    return ASIOStm();
  }
  return ASIOStmFromASStm(f, 0);
}

}  // namespace

ASStm FlateDecodeFilterOpenDefault(ASStm source, uint16_t closeSource) {
  const ASFlateParams p = DefaultParams(closeSource);
  return FlateDecodeFilterOpen(source, &p, nullptr, nullptr);
}

ASStm FlateEncodeFilterOpenDefault(ASStm target, uint16_t closeSource) {
  const ASFlateParams p = DefaultParams(closeSource);
  return FlateEncodeFilterOpen(target, &p, nullptr, nullptr);
}

ASIOStm FlateDecodeIOStm(const ASIOStm& stm, const ASFlateParams* params,
                         ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return OpenOnFace(stm, params, smallAlloc, largeAlloc, true);
}

ASIOStm FlateEncodeIOStm(const ASIOStm& stm, const ASFlateParams* params,
                         ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return OpenOnFace(stm, params, smallAlloc, largeAlloc, false);
}
