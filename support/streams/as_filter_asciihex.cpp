#include "support/streams/as_filter_asciihex.h"

#include "support/streams/as_filter_private.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

constexpr int kBufSize = 64;
constexpr int kLineLimit = 63;

using EncodeState = ASFilterTextEncodeState;

int EncodeFlush(ASStm f) {
  static const char kDigits[] = "0123456789ABCDEF";
  EncodeState* st = ASFilterState<EncodeState>(f);
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, st->buf);
  ASStm target = st->common.underlying;
  for (const uint8_t* p = f->base; p < f->ptr; ++p) {
    bool ok =
        ASStmPutByte(kDigits[*p >> 4], target) >= 0 && ASStmPutByte(kDigits[*p & 0xF], target) >= 0;
    st->lineChars += 2;
    if (ok && st->lineChars > kLineLimit) {
      ok = ASStmPutByte('\n', target) >= 0;
      st->lineChars = 0;
    }
    if (!ok) return ASFilterEncoderFail(f, st->buf);
  }
  f->base = f->ptr = st->buf;
  f->cnt = kBufSize;
  return 0;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if ((f->flags & kASStmEOF) != 0) return -1;
  if (EncodeFlush(f) == 0 && !st->noEndMarker) {
    if (ASStmPutByte('>', st->common.underlying) < 0) ASFilterEncoderFail(f, st->buf);
  }
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

constexpr ASStmProcs kEncodeProcs =
    ASFilterEncoderProcs(ASStmDefaultFlushBuf, EncodeFlush, ASFilterTextEncodeReset, EncodeFinish,
                         "!ASCIIHexEncodeFilter");

// The decoder is a class stream over its source.
class ASCIIHexDecodeIStm : public ASIStmRec {
 public:
  ASCIIHexDecodeIStm(ASIOStm src, ASStm face)
      : ASIStmRec(kBufSize), source(std::move(src)), sourceFace(face) {}
  ~ASCIIHexDecodeIStm() override {
    source = ASIOStm();
    if (sourceFace != nullptr) ASStmClose(sourceFace);
  }
  int Fill(bool endSetsStatus) override;

  ASIOStm source;
  // A source that is itself the face of a stream object: the object is shared rather than
  // wrapped, so the face is closed here, as any other source would be.
  ASStm sourceFace;
  uint16_t done = 0;
  uint16_t badData = 0;
  int16_t high = -1;  // a digit waiting for its partner, also across fills

 private:
  int NextSourceByte() {
    ASIOStmRec* s = source.get();
    if (s->cnt > 0) {
      --s->cnt;
      return *s->ptr++;
    }
    return s->Fill(true);
  }
};

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int ASCIIHexDecodeIStm::Fill(bool endSetsStatus) {
  ptr = base;
  cnt = 0;
  int n = 0;
  bool waiting = false;
  while (!done && n < kBufSize) {
    const int c = NextSourceByte();
    const int v = c < 0 ? -1 : HexValue(c);
    if (v >= 0) {
      if (high < 0) {
        high = static_cast<int16_t>(v);
      } else {
        base[n++] = static_cast<uint8_t>((high << 4) | v);
        high = -1;
      }
    } else if (c == 9 || c == 10 || c == 12 || c == 13 || c == ' ') {
      continue;
    } else if (c < 0 && (source->status & kASIOStmNotReady) != 0) {
      waiting = true;  // the source's bytes have not arrived yet
      break;
    } else if (c == '>' || c < 0) {
      if (high >= 0) base[n++] = static_cast<uint8_t>(high << 4);
      high = -1;
      done = 1;
    } else {
      badData = 1;
      done = 1;
    }
  }
  position += n;
  if (n > 0) {
    cnt = n - 1;
    return *ptr++;
  }
  if (waiting) {
    status |= kASIOStmNotReady;
    if (raiseMask != 0) ASRaise(kASErrFileBytesNotReady, 0);
    return -1;
  }
  // Bad data shows as a failure whether or not the caller asked for the end status, so that
  // readers through the face see it too.
  if (badData) SetStatus(kASIOStmFailed);
  if (endSetsStatus) SetStatus(kASIOStmAtEnd);
  return -1;
}

}  // namespace

ASStm ASCIIHexDecodeFilterOpen(ASStm source, const ASFilterParams*, ASStmAllocator*,
                               ASStmAllocator*) {
  if (source == nullptr) return nullptr;
  ASIOStm src;
  if (ASCatchToCode([&] { src = ASIOStmFromASStm(source, 0); }) != 0) {
    ASStmClose(source);
    return nullptr;
  }
  ASStm sourceFace = ASStmIsFace(source) ? source : nullptr;
  ASStm face = nullptr;
  const ASErrorCode e = ASCatchToCode(
      [&] { face = ASStmFromASIOStm(ASIOStm(new ASCIIHexDecodeIStm(src, sourceFace))); });
  if (e != 0 && sourceFace != nullptr) {
    src = ASIOStm();
    ASStmClose(sourceFace);  // out of memory: the source goes as the decoder would have closed it
  }
  return face;
}

ASStm ASCIIHexEncodeFilterOpen(ASStm target, const ASASCIIEncodeParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterTextEncoderOpen(&kEncodeProcs, target, params, smallAlloc, largeAlloc);
}
