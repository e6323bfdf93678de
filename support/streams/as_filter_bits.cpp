// Bit writer and bit reader of the LZW and fax codecs.
#include "support/streams/as_filter.h"

namespace {

constexpr uint32_t Mask(int count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1; }

// Writes every complete byte held.
void PutBytes(ASBitWriter* w) {
  while (w->bits >= 8) {
    int byte;
    if (w->lowBitFirst) {
      byte = static_cast<int>(w->acc & 0xFF);
      w->acc >>= 8;
    } else {
      byte = static_cast<int>((w->acc >> (w->bits - 8)) & 0xFF);
    }
    w->bits -= 8;
    if (!w->lowBitFirst) w->acc &= Mask(w->bits);
    if (w->failed == 0 && ASStmPutByte(byte, w->target) < 0) w->failed = 1;
    ++w->bytesPut;
  }
}

void Append(uint32_t value, int count, ASBitWriter* w) {
  value &= Mask(count);
  if (w->lowBitFirst) {
    w->acc |= value << w->bits;
  } else {
    w->acc = (w->acc << count) | value;
  }
  w->bits += count;
}

}  // namespace

void ASBitWriterInit(ASBitWriter* w, ASStm target, bool lowBitFirst) {
  *w = ASBitWriter{target, 0, 0, static_cast<uint16_t>(lowBitFirst ? 1 : 0), 0, 0};
}

void ASBitWriterPut(uint32_t value, int count, ASBitWriter* w) {
  Append(value, count, w);
  PutBytes(w);
}

void ASBitWriterPutPending(uint32_t value, int count, ASBitWriter* w) {
  PutBytes(w);
  Append(value, count, w);
}

void ASBitWriterFlush(ASBitWriter* w) { PutBytes(w); }

uint32_t ASBitWriterBitPos(const ASBitWriter* w) {
  return w->bytesPut * 8 + static_cast<uint32_t>(w->bits);
}

void ASBitReaderInit(ASBitReader* r, ASStm source, bool lowBitFirst) {
  *r = ASBitReader{source, 0, 0, 0, static_cast<uint16_t>(lowBitFirst ? 1 : 0)};
}

bool ASBitReaderNeed(ASBitReader* r, int count) {
  while (r->bits < count) {
    ASStm s = r->source;
    int byte;
    if (s->cnt > 0) {
      // Straight from the buffer, so that Release can step back over it.
      --s->cnt;
      byte = *s->ptr++;
      ++r->taken;
    } else {
      // A fill, failed or not, may move the buffer: the bytes taken from
      // the old one can no longer be stepped back over.
      r->taken = 0;
      byte = ASStmGetc(s);
      if (byte < 0) return false;
    }
    if (r->lowBitFirst) {
      r->acc |= static_cast<uint32_t>(byte) << r->bits;
    } else {
      r->acc = (r->acc << 8) | static_cast<uint32_t>(byte);
    }
    r->bits += 8;
  }
  return true;
}

uint32_t ASBitReaderPeek(const ASBitReader* r, int count) {
  if (count <= 0) return 0;
  if (count > 24) count = 24;
  if (r->lowBitFirst) return r->acc & Mask(count);
  // Bits past the end of the source read as zeros.
  if (count > r->bits) return (r->acc << (count - r->bits)) & Mask(count);
  return (r->acc >> (r->bits - count)) & Mask(count);
}

void ASBitReaderSkip(ASBitReader* r, int count) {
  if (count > r->bits) count = r->bits;
  r->bits -= count;
  if (r->lowBitFirst) {
    r->acc = count >= 32 ? 0 : r->acc >> count;
  } else {
    r->acc &= Mask(r->bits);
  }
  if (r->taken > r->bits / 8) r->taken = r->bits / 8;
}

void ASBitReaderAlign(ASBitReader* r) { ASBitReaderSkip(r, r->bits % 8); }

int ASBitReaderRelease(ASBitReader* r) {
  // Drops the newest whole byte from the accumulator and returns it.
  auto dropNewest = [r]() {
    int byte;
    if (r->lowBitFirst) {
      byte = static_cast<int>((r->acc >> (r->bits - 8)) & 0xFF);
      r->bits -= 8;
      r->acc &= Mask(r->bits);
    } else {
      byte = static_cast<int>(r->acc & 0xFF);
      r->acc >>= 8;
      r->bits -= 8;
    }
    return byte;
  };
  ASStm s = r->source;
  while (r->bits >= 8 && r->taken > 0) {
    dropNewest();
    --s->ptr;
    ++s->cnt;
    --r->taken;
  }
  while (r->bits >= 8) {
    const uint32_t keepAcc = r->acc;
    const int32_t keepBits = r->bits;
    const int byte = dropNewest();
    if (s->procs->unget(byte, s) == -1) {
      r->acc = keepAcc;
      r->bits = keepBits;
      return -1;
    }
  }
  return 0;
}
