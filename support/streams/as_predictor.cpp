/*
 * Replaces bytes or samples by their difference from a prediction when encoding and adds the
 * prediction back when decoding, in the TIFF or PNG way. ASPredictorNew checks the parameters,
 * takes the direction from the filter's flags and lays out state and row storage in one block;
 * ASPredictorApply then picks the routine for each chunk. A chunk may end inside a row or a 16-bit
 * sample, so the state carries the position between calls and chunks must come in stream order.
 * ASPredictorTakeBuffered wraps this for an encoder's buffered input.
 */
#include "support/streams/as_predictor.h"

#include <cstdlib>
#include <utility>

namespace {

enum class Kind : uint8_t { kNone, kTiff, kPng };

}  // namespace

struct ASPredictorState {
  Kind kind;
  uint16_t encode;
  int32_t predictor;
  int32_t colors;
  int32_t bitsPerComponent;
  // Distance back to the matching byte of the pixel on the left; at least 1, even for pixels
  // smaller than a byte.
  int32_t bytesPerPixel;
  uint32_t rowBytes;
  uint32_t pos;     // byte position in the current row (PNG)
  int32_t rowType;  // PNG: the current row's type, -1 at a row start
  uint8_t* cur;     // PNG rows, each with bytesPerPixel zero bytes in front
  uint8_t* prev;
  uint8_t* out;            // PNG encoder output
  uint32_t samplesPerRow;  // TIFF
  uint32_t sampleInRow;
  int32_t component;
  int32_t carry;  // TIFF 16-bit: first byte of a sample cut by the end of a call, or -1
  uint32_t* acc;  // TIFF: previous sample per component
};

namespace {

bool PowerOfTwoUpTo16(int32_t v) { return v == 1 || v == 2 || v == 4 || v == 8 || v == 16; }

// With the sums back at zero, a row's first pixel is coded as it is and no TIFF row depends on the
// one above.
inline void EndTiffRow(ASPredictorState* st) {
  st->sampleInRow = 0;
  st->component = 0;
  for (int32_t i = 0; i < st->colors; ++i) st->acc[i] = 0;
}

// acc holds the plain sample in both directions: the input when encoding, the result when
// decoding. The mask makes the arithmetic wrap: 8-bit samples 250, 4 encode the second as 4 - 250
// = 10, and decoding gives 250 + 10 = 260, masked to 4. The caller must check for the row end
// after each step.
inline uint32_t TiffStep(ASPredictorState* st, uint32_t sample, uint32_t mask) {
  uint32_t& acc = st->acc[st->component];
  uint32_t v;
  if (st->encode) {
    v = (sample - acc) & mask;
    acc = sample;
  } else {
    v = (sample + acc) & mask;
    acc = v;
  }
  if (++st->component == st->colors) st->component = 0;
  ++st->sampleInRow;
  return v;
}

void ApplyTiff(uint8_t** data, uint32_t* count, ASPredictorState* st, bool last) {
  uint8_t* p = *data;
  uint32_t n = *count;
  const int32_t bpc = st->bitsPerComponent;
  if (bpc == 16) {
    // The held byte goes in front of the new data, so *data moves back by one. This happens for an
    // empty chunk too, which lets a last call with no bytes still deliver it.
    if (st->carry >= 0) {
      *--p = static_cast<uint8_t>(st->carry);
      ++n;
      st->carry = -1;
      *data = p;
    }
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
      const uint32_t v = TiffStep(st, (uint32_t{p[i]} << 8) | p[i + 1], 0xFFFF);
      p[i] = static_cast<uint8_t>(v >> 8);
      p[i + 1] = static_cast<uint8_t>(v);
      if (st->sampleInRow == st->samplesPerRow) EndTiffRow(st);
    }
    if (i < n && !last) {
      st->carry = p[i];
      --n;
    }
    *count = n;
    return;
  }
  if (bpc == 8) {
    for (uint32_t i = 0; i < n; ++i) {
      p[i] = static_cast<uint8_t>(TiffStep(st, p[i], 0xFF));
      if (st->sampleInRow == st->samplesPerRow) EndTiffRow(st);
    }
    return;
  }
  const uint32_t mask = (1u << bpc) - 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t byte = p[i];
    // The row check stops the loop before the padding bits. With 4-bit samples, one colour and
    // three columns, the second byte gets one step at shift 4 and its low four bits stay as they
    // were.
    for (int shift = 8 - bpc; shift >= 0 && st->sampleInRow < st->samplesPerRow; shift -= bpc) {
      const uint32_t v = TiffStep(st, (byte >> shift) & mask, mask);
      byte = (byte & ~(mask << shift)) | (v << shift);
    }
    p[i] = static_cast<uint8_t>(byte);
    // The rest of a row's last byte is padding.
    if (st->sampleInRow == st->samplesPerRow) EndTiffRow(st);
  }
}

// Works in int so that sums don't wrap: a = 200, b = 100 average to 150. In type 4 ties go to a,
// then b, and both directions must agree on that. For a = 10, b = 20, c = 15, p is 15 and the
// distances are 5, 5, 0, so c is chosen.
inline int PngPrediction(int type, int a, int b, int c) {
  switch (type) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return a;
      return pb <= pc ? b : c;
    }
    default:
      return 0;
  }
}

inline void PngEndRow(ASPredictorState* st) {
  if (++st->pos == st->rowBytes) {
    // The new cur still holds an older row, which does no harm: a row reads cur only at positions
    // it has already written or in the zero bytes in front.
    std::swap(st->cur, st->prev);
    st->pos = 0;
    st->rowType = -1;
  }
}

int ApplyPngDecode(uint8_t** data, uint32_t* count, ASPredictorState* st) {
  uint8_t* p = *data;
  const int bpp = st->bytesPerPixel;
  uint32_t o = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    const int x = p[i];
    if (st->rowType < 0) {
      if (x > 4) {
        *count = o;
        return -1;
      }
      st->rowType = x;
      continue;
    }
    const uint32_t pos = st->pos;
    const int pred = PngPrediction(st->rowType, st->cur[static_cast<int64_t>(pos) - bpp],
                                   st->prev[pos], st->prev[static_cast<int64_t>(pos) - bpp]);
    const uint8_t v = static_cast<uint8_t>(x + pred);
    st->cur[pos] = v;
    // Type bytes are dropped, so o stays behind i and writing in place can't overwrite unread
    // input.
    p[o++] = v;
    PngEndRow(st);
  }
  *count = o;
  return 0;
}

void ApplyPngEncode(uint8_t** data, uint32_t* count, ASPredictorState* st) {
  const uint8_t* p = *data;
  const int bpp = st->bytesPerPixel;
  // 10 to 14 map to row types 0 to 4; 15 uses type 1 for each row.
  const int type = st->predictor == 15 ? 1 : st->predictor - 10;
  uint32_t o = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    // The type byte waits for the row's first data byte, so input ending on a row boundary leaves
    // no stray type byte behind.
    if (st->rowType < 0) {
      st->rowType = type;
      st->out[o++] = static_cast<uint8_t>(type);
    }
    const uint32_t pos = st->pos;
    const int pred = PngPrediction(type, st->cur[static_cast<int64_t>(pos) - bpp], st->prev[pos],
                                   st->prev[static_cast<int64_t>(pos) - bpp]);
    st->out[o++] = static_cast<uint8_t>(p[i] - pred);
    // Keeps the plain byte, not the difference, because the decoder predicts from rebuilt bytes.
    st->cur[pos] = p[i];
    PngEndRow(st);
  }
  *data = st->out;
  *count = o;
}

}  // namespace

ASPredictorState* ASPredictorNew(ASStm filter, const ASPredictorParams* params, uint32_t maxChunk) {
  const int32_t predictor = params != nullptr ? params->predictor : 1;
  Kind kind;
  if (predictor == 0 || predictor == 1) {
    kind = Kind::kNone;
  } else if (predictor == 2) {
    kind = Kind::kTiff;
  } else if (predictor >= 10 && predictor <= 15) {
    kind = Kind::kPng;
  } else {
    return nullptr;
  }
  int32_t colors = 1, bpc = 8;
  uint64_t rowBytes = 1, bitsPerPixel = 8;
  if (kind != Kind::kNone) {
    colors = params->colors;
    bpc = params->bitsPerComponent;
    if (params->columns < 1 || colors < 1 || bpc < 1) return nullptr;
    if (colors > kASPredictorMaxColors || bpc > kASPredictorMaxBitsPerComponent) return nullptr;
    // ApplyTiff needs samples that fill bytes evenly; 3-bit samples would straddle them. PNG
    // prediction works on whole bytes and has no such need.
    if (kind == Kind::kTiff && !PowerOfTwoUpTo16(bpc)) return nullptr;
    bitsPerPixel = static_cast<uint64_t>(colors) * static_cast<uint64_t>(bpc);
    rowBytes = (bitsPerPixel * static_cast<uint64_t>(params->columns) + 7) / 8;
    if (rowBytes > static_cast<uint64_t>(kASPredictorMaxRowBytes)) return nullptr;
  }
  const uint32_t bpp = static_cast<uint32_t>((bitsPerPixel + 7) / 8);
  const bool encode = (filter->flags & kASStmWritable) != 0;
  uint64_t size = sizeof(ASPredictorState);
  uint64_t rowSpace = 0, outSize = 0;
  if (kind == Kind::kPng) {
    rowSpace = bpp + rowBytes;
    size += 2 * rowSpace;
    if (encode) {
      // Room for the data plus a type byte for each row begun: 10 bytes in rows of 4 begin at most
      // 3 rows, and this allows 4.
      outSize = maxChunk / rowBytes + 2 + maxChunk;
      size += outSize;
    }
  } else if (kind == Kind::kTiff) {
    size += sizeof(uint32_t) * static_cast<uint64_t>(colors);
  }
  if (size > UINT32_MAX) return nullptr;
  // The position, the sums and the row buffers are not set below, so this code relies on the block
  // being zero-filled.
  void* block = ASFilterAllocBlock(filter, static_cast<uint32_t>(size));
  if (block == nullptr) return nullptr;
  auto* st = static_cast<ASPredictorState*>(block);
  // For PNG the order is cur, prev, then the encoder's out; for TIFF just acc follows.
  uint8_t* rest = static_cast<uint8_t*>(block) + sizeof(ASPredictorState);
  st->kind = kind;
  st->encode = encode ? 1 : 0;
  st->predictor = predictor;
  st->colors = colors;
  st->bitsPerComponent = bpc;
  st->bytesPerPixel = static_cast<int32_t>(bpp);
  st->rowBytes = static_cast<uint32_t>(rowBytes);
  st->rowType = -1;
  st->carry = -1;
  if (kind == Kind::kPng) {
    st->cur = rest + bpp;
    st->prev = rest + rowSpace + bpp;
    st->out = outSize != 0 ? rest + 2 * rowSpace : nullptr;
  } else if (kind == Kind::kTiff) {
    // The block is 8-byte aligned and so is the state's size.
    st->acc = reinterpret_cast<uint32_t*>(rest);
    st->samplesPerRow = static_cast<uint32_t>(colors) * static_cast<uint32_t>(params->columns);
  }
  return st;
}

int ASPredictorApply(uint8_t** data, uint32_t* count, ASPredictorState* state, bool last) {
  switch (state->kind) {
    case Kind::kNone:
      return 0;
    case Kind::kTiff:
      ApplyTiff(data, count, state, last);
      return 0;
    case Kind::kPng:
      if (state->encode) {
        ApplyPngEncode(data, count, state);
        return 0;
      }
      return ApplyPngDecode(data, count, state);
  }
  return 0;
}

uint32_t ASPredictorTakeBuffered(ASStm f, uint8_t* buffer, uint32_t size, ASPredictorState* state,
                                 uint8_t** data, bool last) {
  uint32_t n = static_cast<uint32_t>(f->ptr - buffer);
  // Only the window is reset; the bytes stay in the buffer. Unless PNG moved them to its own
  // output, *data still points there, so they must be coded before new input is stored.
  f->base = f->ptr = buffer;
  f->cnt = static_cast<int32_t>(size);
  *data = buffer;
  ASPredictorApply(data, &n, state, last);
  return n;
}

bool ASPredictorIsIdentity(const ASPredictorState* state) { return state->kind == Kind::kNone; }
