// The encoding engine: row intake with colour conversion and subsampling, forward DCT and
// quantisation, Huffman coding of sequential and progressive scans, optimal tables.
#include <cmath>
#include <cstring>

#include "images/jpeg/dct_encode_private.h"

namespace {

constexpr int kEncoder = 1;

uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

ASStm Target(DCTCodec* c) { return ASFilterUnderlying(DCTCodecStm(c)); }

int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// ---- Bytes and bits ----

void EmitByteSlow(DCTCodec* c, int byte) {
  ASStm target = Target(c);
  if (target == nullptr || ASStmPutByte(byte, target) == -1 ||
      (target->flags & (kASStmError | kASStmEOF)) != 0) {
    DCTMessageError(c, kEncoder, 53);
  }
  ++DCTEncoderOf(c)->bytesWritten;
}

inline void EmitByte(DCTCodec* c, int byte) {
  ASStm target = Target(c);
  if (target != nullptr && target->cnt > 0 && (target->flags & (kASStmError | kASStmEOF)) == 0) {
    --target->cnt;
    *target->ptr++ = static_cast<uint8_t>(byte);
    ++DCTEncoderOf(c)->bytesWritten;
    return;
  }
  EmitByteSlow(c, byte);
}

void PutBits(DCTCodec* c, uint32_t code, int size) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e->counting || size == 0) return;
  e->bitBuf = (e->bitBuf << size) | (code & ((1u << size) - 1));
  e->bitCount += size;
  while (e->bitCount >= 8) {
    const int byte = static_cast<int>((e->bitBuf >> (e->bitCount - 8)) & 0xFF);
    e->bitCount -= 8;
    EmitByte(c, byte);
    if (byte == 0xFF) EmitByte(c, 0);
  }
  e->bitBuf &= (1u << e->bitCount) - 1;
}

// Pads the last byte with 1-bits.
void FlushBits(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e->counting) return;
  if (e->bitCount > 0) PutBits(c, 0x7F, 8 - e->bitCount);
  e->bitBuf = 0;
  e->bitCount = 0;
}

void EmitSymbol(DCTCodec* c, bool ac, int table, int symbol) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e->counting) {
    int64_t& n = (ac ? e->acStats : e->dcStats)[table][symbol];
    ++n;
    if (n < 0) DCTMessageError(c, kEncoder, 52);
    return;
  }
  const DCTEncodeHuff& h = ac ? e->ac[table] : e->dc[table];
  if (h.size[symbol] == 0) DCTMessageError(c, kEncoder, 51);
  PutBits(c, h.code[symbol], h.size[symbol]);
}

// ---- Forward DCT and quantisation ----

// Separable AAN transform in floating point; outputs are 8 c_u c_v times the coefficients.
void ForwardDct(const uint8_t* in, uint32_t stride, float* out) {
  float d[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) d[y * 8 + x] = static_cast<float>(in[y * stride + x]) - 128.0f;
  }
  auto pass = [](float* p, int step) {
    const float tmp0 = p[0] + p[7 * step], tmp7 = p[0] - p[7 * step];
    const float tmp1 = p[step] + p[6 * step], tmp6 = p[step] - p[6 * step];
    const float tmp2 = p[2 * step] + p[5 * step], tmp5 = p[2 * step] - p[5 * step];
    const float tmp3 = p[3 * step] + p[4 * step], tmp4 = p[3 * step] - p[4 * step];
    float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    p[0] = tmp10 + tmp11;
    p[4 * step] = tmp10 - tmp11;
    const float z1 = (tmp12 + tmp13) * 0.707106781f;
    p[2 * step] = tmp13 + z1;
    p[6 * step] = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const float z5 = (tmp10 - tmp12) * 0.382683433f;
    const float z2 = 0.541196100f * tmp10 + z5;
    const float z4 = 1.306562965f * tmp12 + z5;
    const float z3 = tmp11 * 0.707106781f;
    const float z11 = tmp7 + z3, z13 = tmp7 - z3;
    p[5 * step] = z13 + z2;
    p[3 * step] = z13 - z2;
    p[step] = z11 + z4;
    p[7 * step] = z11 - z4;
  };
  for (int y = 0; y < 8; ++y) pass(d + 8 * y, 1);
  for (int x = 0; x < 8; ++x) pass(d + x, 8);
  std::memcpy(out, d, sizeof d);
}

void Quantise(const DCTEncoder* e, int table, const float* y, int16_t* zz) {
  const float* inv = e->reciprocal[table];
  const float* thr = e->threshold[table];
  for (int k = 0; k < 64; ++k) {
    const float x = y[kDCTNatural[k]];
    // Most coefficients fall in the dead zone: no product for them.
    if (k > 0 && x < thr[k] && x > -thr[k]) {
      zz[k] = 0;
      continue;
    }
    float v = x * inv[k];
    v = v >= 0 ? v + 0.5f : v - 0.5f;
    v = v > 32767.0f ? 32767.0f : (v < -32767.0f ? -32767.0f : v);
    zz[k] = static_cast<int16_t>(v);
  }
}

// ---- Blocks of a scan ----

// The quantised block (zigzag) of component ci at block (row, column).
void GetBlock(DCTCodec* c, int ci, uint64_t row, uint64_t column, int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  const DCTComponent& k = c->comp[ci];
  const uint64_t index = row * k.blocksPerLine + column;
  if (e->store[ci] != nullptr) {
    std::memcpy(zz, e->store[ci] + index * 64, 64 * sizeof(int16_t));
    return;
  }
  // Coefficients kept by the decoder of a conversion.
  if (k.byteCoefs) {
    const int8_t* s = static_cast<const int8_t*>(k.coefs) + index * 65;
    for (int i = 0; i < 64; ++i) zz[i] = s[i];
  } else {
    const int16_t* s = static_cast<const int16_t*>(k.coefs) + index * 65;
    std::memcpy(zz, s, 64 * sizeof(int16_t));
  }
}

void EncodeSequentialBlock(DCTCodec* c, int ci, const int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  const int dcT = e->dcTable[ci], acT = e->acTable[ci];
  const int32_t diff = zz[0] - e->dcPred[ci];
  e->dcPred[ci] = zz[0];
  uint32_t mag = static_cast<uint32_t>(diff < 0 ? -diff : diff);
  int s = BitLength(mag);
  if (s > 11) DCTMessageError(c, kEncoder, 51);
  EmitSymbol(c, false, dcT, s);
  PutBits(c, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
  uint64_t nonzero = 0;
  for (int k = 1; k < 64; ++k) nonzero |= static_cast<uint64_t>(zz[k] != 0) << k;
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    while (run > 15) {
      EmitSymbol(c, true, acT, 0xF0);
      run -= 16;
    }
    const int v = zz[k];
    mag = static_cast<uint32_t>(v < 0 ? -v : v);
    s = BitLength(mag);
    if (s > 10) DCTMessageError(c, kEncoder, 51);
    EmitSymbol(c, true, acT, (run << 4) | s);
    PutBits(c, static_cast<uint32_t>(v < 0 ? v - 1 : v), s);
  }
  if (last < 63) EmitSymbol(c, true, acT, 0);
}

// End-of-band run of a progressive AC scan, with the correction bits it carries.
void EmitEobRun(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e->eobRun == 0) return;
  const int n = BitLength(e->eobRun) - 1;
  EmitSymbol(c, true, e->scanAc, n << 4);
  PutBits(c, e->eobRun, n);
  e->eobRun = 0;
  for (uint32_t i = 0; i < e->correctionCount; ++i) PutBits(c, e->correction[i], 1);
  e->correctionCount = 0;
}

void EncodeDcFirst(DCTCodec* c, int ci, const int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  const int32_t v = static_cast<int32_t>(zz[0]) >> e->al;
  const int32_t diff = v - e->dcPred[ci];
  e->dcPred[ci] = v;
  const uint32_t mag = static_cast<uint32_t>(diff < 0 ? -diff : diff);
  const int s = BitLength(mag);
  if (s > 11) DCTMessageError(c, kEncoder, 51);
  EmitSymbol(c, false, e->dcTable[ci], s);
  PutBits(c, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
}

void EncodeAcFirst(DCTCodec* c, const int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  int run = 0;
  for (int k = e->ss; k <= e->se; ++k) {
    int v = zz[k];
    uint32_t mag, bits;
    if (v < 0) {
      mag = static_cast<uint32_t>(-v) >> e->al;
      bits = ~mag;
    } else {
      mag = static_cast<uint32_t>(v) >> e->al;
      bits = mag;
    }
    if (mag == 0) {
      ++run;
      continue;
    }
    EmitEobRun(c);
    while (run > 15) {
      EmitSymbol(c, true, e->scanAc, 0xF0);
      run -= 16;
    }
    const int s = BitLength(mag);
    if (s > 10) DCTMessageError(c, kEncoder, 51);
    EmitSymbol(c, true, e->scanAc, (run << 4) | s);
    PutBits(c, bits, s);
    run = 0;
  }
  if (run > 0 && ++e->eobRun == 0x7FFF) EmitEobRun(c);
}

void EncodeAcRefine(DCTCodec* c, const int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  int absolute[64];
  int eob = 0;
  for (int k = e->ss; k <= e->se; ++k) {
    const int v = zz[k];
    absolute[k] = (v < 0 ? -v : v) >> e->al;
    if (absolute[k] == 1) eob = k;
  }
  // Correction bits of this block not yet written (those of the pending run are buffered in
  // the encoder).
  uint8_t bits[64];
  int count = 0;
  int run = 0;
  auto putBuffered = [&] {
    for (int i = 0; i < count; ++i) PutBits(c, bits[i], 1);
    count = 0;
  };
  for (int k = e->ss; k <= e->se; ++k) {
    const int a = absolute[k];
    if (a == 0) {
      ++run;
      continue;
    }
    while (run > 15 && k <= eob) {
      EmitEobRun(c);
      EmitSymbol(c, true, e->scanAc, 0xF0);
      run -= 16;
      putBuffered();
    }
    if (a > 1) {
      bits[count++] = static_cast<uint8_t>(a & 1);
      continue;
    }
    EmitEobRun(c);
    EmitSymbol(c, true, e->scanAc, (run << 4) | 1);
    PutBits(c, zz[k] < 0 ? 0 : 1, 1);
    putBuffered();
    run = 0;
  }
  if (run > 0 || count > 0) {
    ++e->eobRun;
    std::memcpy(e->correction + e->correctionCount, bits, static_cast<size_t>(count));
    e->correctionCount += static_cast<uint32_t>(count);
    if (e->eobRun == 0x7FFF || e->correctionCount > kDCTCorrectionBits - 64) EmitEobRun(c);
  }
}

void EncodeScanBlock(DCTCodec* c, int ci, const int16_t* zz) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (c->process != 2) {
    EncodeSequentialBlock(c, ci, zz);
  } else if (e->ss == 0) {
    if (e->ah == 0) {
      EncodeDcFirst(c, ci, zz);
    } else {
      PutBits(c, static_cast<uint32_t>(zz[0] >> e->al) & 1, 1);
    }
  } else if (e->ah == 0) {
    EncodeAcFirst(c, zz);
  } else {
    EncodeAcRefine(c, zz);
  }
}

void ResetPredictions(DCTEncoder* e) {
  for (int32_t& p : e->dcPred) p = 0;
  e->eobRun = 0;
  e->correctionCount = 0;
}

// Restart before an MCU (not before the first of a scan).
void MaybeRestart(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (c->restartInterval == 0) return;
  if (e->restartCountdown == 0) {
    EmitEobRun(c);
    FlushBits(c);
    if (!e->counting) {
      EmitByte(c, 0xFF);
      EmitByte(c, 0xD0 + e->nextRst);
    }
    e->nextRst = static_cast<uint8_t>((e->nextRst + 1) & 7);
    ResetPredictions(e);
    e->restartCountdown = c->restartInterval;
  }
  --e->restartCountdown;
}

// Codes the current scan over the stored blocks.
void CodeStoredScan(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  int16_t zz[64];
  ResetPredictions(e);
  e->restartCountdown = c->restartInterval;
  e->nextRst = 0;
  if (e->scanCompCount == 1) {
    const int ci = e->scanComps[0];
    const DCTComponent& k = c->comp[ci];
    for (uint32_t by = 0; by < k.scanBlockRows; ++by) {
      for (uint32_t bx = 0; bx < k.scanBlocksPerLine; ++bx) {
        MaybeRestart(c);
        GetBlock(c, ci, by, bx, zz);
        EncodeScanBlock(c, ci, zz);
      }
    }
  } else {
    for (uint32_t my = 0; my < c->frameMcuRows; ++my) {
      for (uint32_t mx = 0; mx < c->frameMcuCols; ++mx) {
        MaybeRestart(c);
        for (int i = 0; i < e->scanCompCount; ++i) {
          const int ci = e->scanComps[i];
          const DCTComponent& k = c->comp[ci];
          for (uint32_t by = 0; by < k.v; ++by) {
            for (uint32_t bx = 0; bx < k.h; ++bx) {
              GetBlock(c, ci, uint64_t{my} * k.v + by, uint64_t{mx} * k.h + bx, zz);
              EncodeScanBlock(c, ci, zz);
            }
          }
        }
      }
    }
  }
  EmitEobRun(c);
  FlushBits(c);
}

// ---- Huffman tables ----

// Code sizes of T.81 K.2 from the counts (a reserved point keeps the all-ones code unused).
void OptimalTable(DCTCodec* c, const int64_t* counts, int symbols, uint8_t* bits,
                  uint8_t* values) {
  int64_t freq[258];
  int codesize[258];
  int others[258];
  for (int i = 0; i < 258; ++i) {
    freq[i] = i < symbols ? counts[i] : 0;
    codesize[i] = 0;
    others[i] = -1;
  }
  freq[256] = 1;  // the reserved code point
  // A table no scan used still gets one code, so its BITS are a valid table.
  bool any = false;
  for (int i = 0; i < 256; ++i) any = any || freq[i] > 0;
  if (!any) freq[0] = 1;
  // Halve the counts while their sum could overflow.
  for (;;) {
    int64_t sum = 0;
    bool overflow = false;
    for (int i = 0; i <= 256; ++i) {
      if (freq[i] < 0) DCTMessageError(c, kEncoder, 52);
      if (sum > INT64_MAX / 2 - freq[i]) overflow = true;
      sum += freq[i];
    }
    if (!overflow) break;
    for (int i = 0; i <= 256; ++i) freq[i] = freq[i] > 0 ? (freq[i] + 1) / 2 : 0;
  }
  for (;;) {
    int c1 = -1, c2 = -1;
    int64_t v = INT64_MAX;
    for (int i = 0; i <= 256; ++i) {
      if (freq[i] > 0 && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    }
    v = INT64_MAX;
    for (int i = 0; i <= 256; ++i) {
      if (freq[i] > 0 && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) {
      c1 = others[c1];
      ++codesize[c1];
    }
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) {
      c2 = others[c2];
      ++codesize[c2];
    }
  }
  int count[33] = {};
  for (int i = 0; i <= 256; ++i) {
    if (codesize[i] > 0) ++count[codesize[i] > 32 ? 32 : codesize[i]];
  }
  for (int i = 32; i > 16; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      ++count[i - 1];
      count[j + 1] += 2;
      --count[j];
    }
  }
  int i = 16;
  while (count[i] == 0) --i;
  --count[i];  // the reserved point
  std::memset(bits, 0, 17);
  for (int len = 1; len <= 16; ++len) bits[len] = static_cast<uint8_t>(count[len]);
  int p = 0;
  for (int len = 1; len <= 32; ++len) {
    for (int s = 0; s < 256; ++s) {
      if (codesize[s] == len) values[p++] = static_cast<uint8_t>(s);
    }
  }
}

void BuildEncodeTable(DCTCodec* c, DCTEncodeHuff* h, bool ac) {
  uint8_t sizes[257];
  uint16_t codes[257];
  const int count = DCTBuildHuffSizes(c, h->bits, sizes, codes, ac ? 1 : 0, kEncoder);
  std::memset(h->size, 0, sizeof h->size);
  for (int i = 0; i < count; ++i) {
    const int v = h->values[i];
    if (!ac && v > 11) DCTMessageError(c, kEncoder, 2, v);
    if (ac && ((v & 15) > 10 || (c->process != 2 && (v & 15) == 0 && v != 0 && v != 0xF0))) {
      DCTMessageError(c, kEncoder, 1, v);
    }
    h->code[v] = codes[i];
    h->size[v] = sizes[i];
  }
}

void SetTable(DCTEncodeHuff* h, const DCTHuffSpec& spec) {
  std::memcpy(h->bits, spec.bits, 17);
  int count = 0;
  for (int i = 1; i <= 16; ++i) count += spec.bits[i];
  std::memcpy(h->values, spec.values, static_cast<size_t>(count));
}

void DCTWriteDHT(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  uint32_t length = 2;
  auto tableLength = [](const DCTEncodeHuff& h) {
    uint32_t n = 17;
    for (int i = 1; i <= 16; ++i) n += h.bits[i];
    return n;
  };
  for (int t = 0; t < e->dcCount; ++t) length += tableLength(e->dc[t]);
  for (int t = 0; t < e->acCount; ++t) length += tableLength(e->ac[t]);
  for (int t = 0; t < e->dcCount; ++t) BuildEncodeTable(c, &e->dc[t], false);
  for (int t = 0; t < e->acCount; ++t) BuildEncodeTable(c, &e->ac[t], true);
  EmitByte(c, 0xFF);
  EmitByte(c, 0xC4);
  DCTPut16(c, length);
  auto put = [&](const DCTEncodeHuff& h, int klass, int number) {
    EmitByte(c, klass << 4 | number);
    int count = 0;
    for (int i = 1; i <= 16; ++i) {
      EmitByte(c, h.bits[i]);
      count += h.bits[i];
    }
    DCTPutBytes(c, h.values, static_cast<uint32_t>(count));
  };
  for (int t = 0; t < e->dcCount; ++t) put(e->dc[t], 0, t);
  for (int t = 0; t < e->acCount; ++t) put(e->ac[t], 1, t);
  e->dhtWritten = 1;
}

// ---- Scans ----

void SetupScan(DCTCodec* c, int index) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (c->process != 2) {
    e->ss = 0;
    e->se = 63;
    e->ah = e->al = 0;
    e->scanCompCount = c->components;
    for (int i = 0; i < c->components; ++i) e->scanComps[i] = static_cast<uint8_t>(i);
    e->scanAc = 0;
    return;
  }
  const uint32_t w = e->script[index];
  e->ss = static_cast<uint8_t>(w & 0xFF);
  e->se = static_cast<uint8_t>((w >> 8) & 0xFF);
  e->ah = static_cast<uint8_t>((w >> 16) & 7);
  e->al = static_cast<uint8_t>((w >> 19) & 7);
  e->scanCompCount = static_cast<uint8_t>((w >> 22) & 15);
  const int first = static_cast<int>((w >> 26) & 7);
  for (int i = 0; i < e->scanCompCount; ++i) e->scanComps[i] = static_cast<uint8_t>(first + i);
  e->scanAc = static_cast<uint8_t>(w >> 30);
}

void DCTWriteSOS(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  EmitByte(c, 0xFF);
  EmitByte(c, 0xDA);
  DCTPut16(c, 2u * e->scanCompCount + 6);
  EmitByte(c, e->scanCompCount);
  for (int i = 0; i < e->scanCompCount; ++i) {
    const int ci = e->scanComps[i];
    EmitByte(c, c->comp[ci].id);
    const int ac = c->process == 2 ? e->scanAc : e->acTable[ci];
    EmitByte(c, e->dcTable[ci] << 4 | ac);
  }
  EmitByte(c, e->ss);
  EmitByte(c, e->se);
  EmitByte(c, e->ah << 4 | e->al);
}

void RecordDirectory(DCTCodec* c, int index) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (c->process != 2 || e->makerVersion == 0 || e->directoryCount >= 32) return;
  if (((e->script[index] >> 29) & 1) == 0) return;
  e->directoryNumbers[e->directoryCount] = static_cast<uint8_t>(index);
  e->directoryValues[e->directoryCount] = static_cast<uint32_t>(e->bytesWritten);
  ++e->directoryCount;
}

void FillDirectory(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e->directoryAt < 0 || e->directoryCount == 0) return;
  ASStm target = Target(c);
  const int32_t end = ASStmTell(target);
  if (end < 0 || ASStmSeek(target, e->directoryAt, kASStmSeekStart) != 0) return;
  for (uint32_t i = 0; i < e->directoryCount; ++i) {
    const uint32_t v = e->directoryValues[i];
    for (int shift = 24; shift >= 0; shift -= 8) {
      if (ASStmPutByte(static_cast<int>((v >> shift) & 0xFF), target) == -1) {
        DCTMessageError(c, kEncoder, 53);
      }
    }
  }
  if (ASStmSeek(target, end, kASStmSeekStart) != 0) DCTMessageError(c, kEncoder, 54);
}

void Finish(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  EmitByte(c, 0xFF);
  EmitByte(c, 0xD9);
  FillDirectory(c);
  e->state = 3;
  c->stm.flags |= kASStmEOF;
}

// Optimised tables from the statistics of every scan.
void BuildOptimalTables(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  for (int t = 0; t < e->dcCount; ++t) {
    OptimalTable(c, e->dcStats[t], 256, e->dc[t].bits, e->dc[t].values);
  }
  for (int t = 0; t < e->acCount; ++t) {
    OptimalTable(c, e->acStats[t], 256, e->ac[t].bits, e->ac[t].values);
  }
  e->tablesBuilt = 1;
}

// Codes every scan from the store (buffered mode), with a statistics pass first when asked.
void CodeAllScans(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  const int scans = c->process == 2 ? e->scanTotal : 1;
  if (e->optimize == 0) DCTEncoderDefaultTables(c);
  if (e->optimize != 0) {
    e->counting = 1;
    for (int s = 0; s < scans; ++s) {
      SetupScan(c, s);
      CodeStoredScan(c);
    }
    e->counting = 0;
    BuildOptimalTables(c);
  }
  for (int s = 0; s < scans; ++s) {
    SetupScan(c, s);
    if (!e->dhtWritten) DCTWriteDHT(c);
    DCTWriteSOS(c);
    CodeStoredScan(c);
    RecordDirectory(c, s);
  }
  Finish(c);
}

// ---- Row intake ----

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Converts the filter's row into the planes at line y of the MCU row.
void TakeRow(DCTCodec* c, uint32_t y) {
  DCTEncoder* e = DCTEncoderOf(c);
  const uint8_t* row = c->rowBuffer;
  const int n = c->components;
  const uint32_t w = c->columns;
  uint8_t* p[4];
  for (int i = 0; i < n; ++i) p[i] = e->planes[i] + uint64_t{y} * e->planeWidth;
  if (c->colorTransform == 0) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int i = 0; i < n; ++i) p[i][x] = row[x * n + i];
    }
  } else {
    const bool inverted = c->colorTransform == 2;
    for (uint32_t x = 0; x < w; ++x) {
      int r = row[x * n], g = row[x * n + 1], b = row[x * n + 2];
      if (inverted) {
        r = 255 - r;
        g = 255 - g;
        b = 255 - b;
      }
      p[0][x] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
      p[1][x] = Clamp((-44233 * r - 86839 * g + 131072 * b + (128 << 18) + (1 << 17) - 1) >> 18);
      p[2][x] = Clamp((131072 * r - 109756 * g - 21316 * b + (128 << 18) + (1 << 17) - 1) >> 18);
      if (n == 4) p[3][x] = row[x * n + 3];
    }
  }
  // The last pixel fills the rest of the plane.
  for (int i = 0; i < n; ++i) {
    for (uint32_t x = w; x < e->planeWidth; ++x) p[i][x] = p[i][w - 1];
  }
}

// Picks or averages `count` output samples of a group of `group` inputs.
void Subsample(const uint8_t* in, int group, int count, bool blend, uint8_t* out) {
  if (count == group) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
    return;
  }
  if (group == 2) {
    out[0] = blend ? static_cast<uint8_t>((in[0] + in[1] + 1) >> 1) : in[0];
  } else if (group == 3) {
    if (count == 1) {
      out[0] = blend ? static_cast<uint8_t>((in[0] + 2 * in[1] + in[2] + 2) >> 2) : in[1];
    } else {
      out[0] = blend ? static_cast<uint8_t>((3 * in[0] + in[1] + 2) >> 2) : in[0];
      out[1] = blend ? static_cast<uint8_t>((in[1] + 3 * in[2] + 2) >> 2) : in[2];
    }
  } else if (count == 1) {
    out[0] = blend ? static_cast<uint8_t>((in[0] + in[1] + in[2] + in[3] + 2) >> 2) : in[1];
  } else if (count == 2) {
    out[0] = blend ? static_cast<uint8_t>((in[0] + in[1] + 1) >> 1) : in[0];
    out[1] = blend ? static_cast<uint8_t>((in[2] + in[3] + 1) >> 1) : in[2];
  } else {
    out[0] = in[0];
    out[1] = blend ? static_cast<uint8_t>((in[1] + in[2] + 1) >> 1) : in[1];
    out[2] = in[3];
  }
}

// Position k of an 8-sample group copies from inside its power-of-two group.
int Mirror(int k) { return k == 1 ? 0 : (k < 4 ? 3 - k : 7 - k); }

// Subsamples the planes into the component lines and pads past the image's edges.
void BuildLines(DCTCodec* c, uint32_t mcuRow) {
  DCTEncoder* e = DCTEncoderOf(c);
  const bool blend = e->blend < 2;
  const uint32_t lines = 8u * c->maxV;
  for (int ci = 0; ci < c->components; ++ci) {
    const DCTComponent& k = c->comp[ci];
    uint8_t* out = e->lines[ci];
    const uint32_t groups = e->planeWidth / c->maxH;
    uint8_t column[4][4];
    if (k.h == c->maxH && k.v == c->maxV) {
      for (uint32_t l = 0; l < lines; ++l) {
        std::memcpy(out + uint64_t{l} * k.width, e->planes[ci] + uint64_t{l} * e->planeWidth,
                    e->planeWidth);
      }
    } else if (c->maxH == 2 && c->maxV == 2 && k.h == 1 && k.v == 1) {
      // The common 4:2:0 chroma: pairs across, then pairs down.
      for (uint32_t l = 0; l < 8; ++l) {
        const uint8_t* a = e->planes[ci] + uint64_t{2 * l} * e->planeWidth;
        const uint8_t* b = a + e->planeWidth;
        uint8_t* o = out + uint64_t{l} * k.width;
        for (uint32_t g = 0; g < groups; ++g) {
          if (blend) {
            const int top = (a[2 * g] + a[2 * g + 1] + 1) >> 1;
            const int bottom = (b[2 * g] + b[2 * g + 1] + 1) >> 1;
            o[g] = static_cast<uint8_t>((top + bottom + 1) >> 1);
          } else {
            o[g] = a[2 * g];
          }
        }
      }
    }
    for (uint32_t g = 0; g < groups && !(k.h == c->maxH && k.v == c->maxV) &&
                         !(c->maxH == 2 && c->maxV == 2 && k.h == 1 && k.v == 1);
         ++g) {
      // Horizontal first, into up to four lines of a vertical group at a time.
      for (uint32_t vg = 0; vg < lines / c->maxV; ++vg) {
        for (int l = 0; l < c->maxV; ++l) {
          const uint8_t* in =
              e->planes[ci] + uint64_t{vg * c->maxV + l} * e->planeWidth + uint64_t{g} * c->maxH;
          Subsample(in, c->maxH, k.h, blend, column[l]);
        }
        for (int hx = 0; hx < k.h; ++hx) {
          uint8_t in[4], res[4];
          for (int l = 0; l < c->maxV; ++l) in[l] = column[l][hx];
          Subsample(in, c->maxV, k.v, blend, res);
          for (int l = 0; l < k.v; ++l) {
            out[uint64_t{vg * k.v + l} * k.width + uint64_t{g} * k.h + hx] = res[l];
          }
        }
      }
    }
    // Edges: the image's extent in this component's samples.
    const uint32_t compW = CeilDiv(uint32_t{c->columns} * k.h, c->maxH);
    const uint32_t compH = CeilDiv(uint32_t{c->rows} * k.v, c->maxV);
    for (uint32_t l = 0; l < 8u * k.v; ++l) {
      uint8_t* line = out + uint64_t{l} * k.width;
      for (uint32_t x = compW; x < k.width; ++x) {
        const uint32_t start = x & ~7u;
        line[x] = start < compW ? line[start + Mirror(static_cast<int>(x - start))] : line[x - 1];
      }
    }
    const uint32_t top = mcuRow * 8u * k.v;
    for (uint32_t l = 0; l < 8u * k.v; ++l) {
      if (top + l < compH) continue;
      const uint32_t start = l & ~7u;
      const uint32_t from = top + start < compH ? start + Mirror(static_cast<int>(l - start)) : l - 1;
      std::memcpy(out + uint64_t{l} * k.width, out + uint64_t{from} * k.width, k.width);
    }
  }
}

// Transforms the MCU row: codes it at once (sequential) or stores its blocks.
void HandleMcuRow(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  const uint32_t mcuRow = e->mcuRowsDone++;
  BuildLines(c, mcuRow);
  float y[64];
  int16_t zz[64];
  if (c->buffered) {
    for (int ci = 0; ci < c->components; ++ci) {
      const DCTComponent& k = c->comp[ci];
      for (uint32_t by = 0; by < k.v; ++by) {
        for (uint32_t bx = 0; bx < k.blocksPerLine; ++bx) {
          ForwardDct(e->lines[ci] + uint64_t{by} * 8 * k.width + 8 * bx, k.width, y);
          const uint64_t index = (uint64_t{mcuRow} * k.v + by) * k.blocksPerLine + bx;
          Quantise(e, k.quantTable, y, e->store[ci] + index * 64);
        }
      }
    }
    return;
  }
  for (uint32_t mx = 0; mx < c->frameMcuCols; ++mx) {
    MaybeRestart(c);
    for (int ci = 0; ci < c->components; ++ci) {
      const DCTComponent& k = c->comp[ci];
      for (uint32_t by = 0; by < k.v; ++by) {
        for (uint32_t bx = 0; bx < k.h; ++bx) {
          ForwardDct(e->lines[ci] + uint64_t{by} * 8 * k.width + 8 * (mx * k.h + bx), k.width,
                     y);
          Quantise(e, k.quantTable, y, zz);
          EncodeSequentialBlock(c, ci, zz);
        }
      }
    }
  }
}

// Prepares the quantisation divisors and dead-zone thresholds.
void PrepareQuant(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  const double pi = std::acos(-1.0);
  double cu[8];
  cu[0] = 1.0;
  for (int k = 1; k < 8; ++k) cu[k] = std::sqrt(2.0) * std::cos(k * pi / 16.0);
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 64; ++k) {
      const int n = kDCTNatural[k];
      const double scale = 8.0 * cu[n >> 3] * cu[n & 7];
      e->divisor[t][k] = static_cast<float>(scale * c->quant[t][k]);
      e->reciprocal[t][k] = static_cast<float>(1.0 / (scale * c->quant[t][k]));
      e->threshold[t][k] = static_cast<float>(scale * e->deadZone[t][k] / 2.0);
    }
  }
}

}  // namespace

DCTEncoder* DCTEncoderOf(DCTCodec* c) { return static_cast<DCTEncoder*>(c->encoder); }

void DCTPutByte(DCTCodec* c, int byte) { EmitByte(c, byte & 0xFF); }
void DCTPutBytes(DCTCodec* c, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) EmitByte(c, bytes[i]);
}
void DCTPut16(DCTCodec* c, uint32_t value) {
  EmitByte(c, static_cast<int>((value >> 8) & 0xFF));
  EmitByte(c, static_cast<int>(value & 0xFF));
}

void DCTPickHuffSet(DCTCodec* c, int* dcSet, int* acSet) {
  const float q = DCTEncoderOf(c)->qFactor;
  *dcSet = q < 0.125f ? 3 : (q < 0.75f ? 2 : (q < 1.453125f ? 1 : 0));
  int ac = q < 0.03125f ? 4 : (q < 0.125f ? 3 : (q < 0.75f ? 2 : (q < 1.453125f ? 1 : 0)));
  if (c->tablesGiven && ac < 2) ac = 2;
  *acSet = ac;
}

void DCTEncoderDefaultTables(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  int dcSet = 0, acSet = 0;
  DCTPickHuffSet(c, &dcSet, &acSet);
  for (int t = 0; t < e->dcCount; ++t) SetTable(&e->dc[t], DCTDefaultDC(2 * dcSet + (t & 1)));
  for (int t = 0; t < e->acCount; ++t) SetTable(&e->ac[t], DCTDefaultAC(2 * acSet + (t & 1)));
}

int DCTEncodeStep(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  ASStm stm = DCTCodecStm(c);
  if ((stm->flags & kASStmError) != 0) return -1;
  if (e->state == 0) {
    PrepareQuant(c);
    DCTWriteHeader(c);
    e->state = 1;
  }
  if (e->state == 1) {
    if (!c->buffered) {
      if (e->optimize == 0) DCTEncoderDefaultTables(c);
      SetupScan(c, 0);
      DCTWriteDHT(c);
      DCTWriteSOS(c);
      ResetPredictions(e);
      e->restartCountdown = c->restartInterval;
      e->nextRst = 0;
    }
    e->state = 2;
    if (c->coefficientMode) {
      CodeAllScans(c);
      return 0;
    }
  }
  if (e->state == 2 && stm->cnt == 0 && stm->ptr == c->rowBuffer + c->rowBytes) {
    const uint32_t lines = 8u * c->maxV;
    TakeRow(c, e->rowsTaken % lines);
    ++e->rowsTaken;
    stm->ptr = c->rowBuffer;
    stm->cnt = static_cast<int32_t>(c->rowBytes);
    const bool last = e->rowsTaken == c->rows;
    if (e->rowsTaken % lines == 0 || last) {
      if (last) {
        // Missing lines of the last MCU row repeat the last line before subsampling.
        const uint32_t have = e->rowsTaken % lines == 0 ? lines : e->rowsTaken % lines;
        for (int i = 0; i < c->components; ++i) {
          for (uint32_t l = have; l < lines; ++l) {
            std::memcpy(e->planes[i] + uint64_t{l} * e->planeWidth,
                        e->planes[i] + uint64_t{have - 1} * e->planeWidth, e->planeWidth);
          }
        }
      }
      HandleMcuRow(c);
    }
    if (last) {
      stm->cnt = 0;
      if (c->buffered) {
        CodeAllScans(c);
      } else {
        FlushBits(c);
        Finish(c);
      }
    }
  }
  return 0;
}

void DCTEncoderFree(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (e == nullptr) return;
  for (int16_t*& s : e->store) {
    if (s != nullptr) c->workMem->procs->free(c->workMem, s);
    s = nullptr;
  }
  for (uint8_t*& p : e->planes) {
    if (p != nullptr) c->workMem->procs->free(c->workMem, p);
    p = nullptr;
  }
  for (uint8_t*& p : e->lines) {
    if (p != nullptr) c->workMem->procs->free(c->workMem, p);
    p = nullptr;
  }
  if (e->rowBlock != nullptr) {
    if (c->rowBuffer == e->rowBlock) c->rowBuffer = nullptr;
    c->workMem->procs->free(c->workMem, e->rowBlock);
  }
  c->workMem->procs->free(c->workMem, e);
  c->encoder = nullptr;
}
