// Entropy decoding of scans (sequential straight to samples, or into stored coefficients for
// buffered and progressive frames) and dequantisation.
#include <cmath>
#include <cstring>

#include "images/jpeg/dct_private.h"

const uint8_t kDCTNatural[65] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12,
                                 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42,
                                 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52,
                                 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 64};

namespace {

struct ScaleTable {
  uint32_t s[64];
  ScaleTable() {
    const double pi = std::acos(-1.0);
    double cu[8];
    cu[0] = 1.0;
    for (int k = 1; k < 8; ++k) cu[k] = std::sqrt(2.0) * std::cos(k * pi / 16.0);
    for (int k = 0; k < 64; ++k) {
      const int n = kDCTNatural[k];
      s[k] = static_cast<uint32_t>(std::lround(32768.0 / (cu[n >> 3] * cu[n & 7])));
    }
  }
};

const ScaleTable& Scales() {
  static const ScaleTable table;
  return table;
}

// Wrapping products: coefficients and quantisers from the file may be arbitrarily large.
inline int32_t WrapMul(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * b);
}
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The bit reader's state held in registers across one block; written back before anything out
// of line runs.
struct LocalBits {
  DCTCodec* c;
  uint64_t buf;
  int32_t count;
  explicit LocalBits(DCTCodec* codec) : c(codec), buf(codec->bitBuf), count(codec->bitCount) {}
  void Store() {
    c->bitBuf = buf;
    c->bitCount = count;
  }
  void Load() {
    buf = c->bitBuf;
    count = c->bitCount;
  }
  uint32_t Peek(int n) {
    if (count < n) {
      Store();
      DCTFillBits(c);
      Load();
    }
    return static_cast<uint32_t>(buf >> (64 - n));
  }
  void Skip(int n) {
    if (n > count) {
      Store();
      DCTBitsExhausted(c);
    }
    buf <<= n;
    count -= n;
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  int Decode(const DCTHuffTable* t) {
    const uint16_t e = t->lookahead[Peek(kDCTLookBits)];
    if ((e & 0xFF00) != 0xFF00) {
      Skip(e & 0xFF);
      return e >> 8;
    }
    const int32_t v = static_cast<int32_t>(Peek(16));
    if (v >= t->bound) {
      Store();
      DCTMessageError(c, 0, 12, static_cast<long>(c->scanCounter),
                      static_cast<long>(c->blockCounter));
    }
    int len = (e & 0xFF) - 16;
    while (t->maxcode[len] < v) ++len;
    Skip(len);
    return t->values[t->valoffset[len] + (v >> (16 - len))];
  }
};

// The entropy-coded values of one sequential block: put(k, value) for each coefficient at zigzag
// position k; positions carried past 63 land in the spare slot (k 64) and end the block.
template <class Put>
void DecodeSequential(DCTCodec* c, const DCTScanComponent& sc, LocalBits& bits, Put&& put) {
  const int s = bits.Decode(&c->dcHuff[sc.dcTable]);
  sc.comp->dcPred = WrapAdd(sc.comp->dcPred, DCTExtend(bits.Get(s), s));
  put(0, sc.comp->dcPred);
  const DCTHuffTable* ac = &c->acHuff[sc.acTable];
  for (int k = 1; k < 64; ++k) {
    int32_t v;
    const uint32_t fast = ac->fast[bits.Peek(kDCTLookBits)];
    if (fast != 0) {
      bits.Skip(static_cast<int>(fast & 0xFF));
      k += static_cast<int>((fast >> 8) & 0xFF);
      v = static_cast<int16_t>(fast >> 16);
    } else {
      const int sym = bits.Decode(ac);
      const int r = sym >> 4;
      const int size = sym & 15;
      if (size == 0) {
        if (r != 15) break;
        k += 15;
        continue;
      }
      k += r;
      v = DCTExtend(bits.Get(size), size);
    }
    put(k > 63 ? 64 : k, v);
  }
}

// One sequential block: dequantised into the working array, then transformed into out.
// The SSE2 transform always runs in full, so extents are tracked only for the plain one.
template <bool kExtents>
void DecodeBlock(DCTCodec* c, const DCTScanComponent& sc, uint8_t* out, uint32_t stride) {
  alignas(16) int32_t a[65 + 3];
  std::memset(a, 0, sizeof a);
  const uint32_t* dq = c->dequant[sc.comp->quantTable];
  DCTExtents ext{0, 0};
  LocalBits bits(c);
  DecodeSequential(c, sc, bits, [&](int k, int32_t v) {
    if (k == 64) {
      a[64] = v;  // the spare slot, never transformed
      return;
    }
    const int n = kDCTNatural[k];
    a[n] = WrapMul(v, dq[k]);
    if (kExtents) {
      if ((n >> 3) > ext.maxRow) ext.maxRow = n >> 3;
      if ((n & 7) > ext.maxCol) ext.maxCol = n & 7;
    }
  });
  bits.Store();
  ++c->blockCounter;
  DCTIdct(a, out, stride, ext, kExtents ? 0 : 1);
}

void DecodeBlockBaseline(DCTCodec* c, const DCTScanComponent& sc, uint8_t* out, uint32_t stride) {
  if (c->simd) {
    DecodeBlock<false>(c, sc, out, stride);
  } else {
    DecodeBlock<true>(c, sc, out, stride);
  }
}

template <class T>
T* Entry(void* store, uint64_t index) {
  return static_cast<T*>(store) + index * 65;
}

// The same decoding, keeping the quantised values and the last position set.
template <class T>
void DecodeBlockStored(DCTCodec* c, const DCTScanComponent& sc, T* e) {
  LocalBits bits(c);
  int last = e[64];
  DecodeSequential(c, sc, bits, [&](int k, int32_t v) {
    if (k == 64) return;
    e[k] = static_cast<T>(v);
    if (k > last) last = k;
  });
  bits.Store();
  e[64] = static_cast<T>(last);
  ++c->blockCounter;
}

template <class T>
void DecodeBlockProgressive(DCTCodec* c, const DCTScanComponent& sc, T* e) {
  const int al = c->al;
  LocalBits bits(c);
  if (c->ss == 0) {
    if (c->ah == 0) {
      const int s = bits.Decode(&c->dcHuff[sc.dcTable]);
      sc.comp->dcPred = WrapAdd(sc.comp->dcPred, DCTExtend(bits.Get(s), s));
      e[0] = static_cast<T>(static_cast<uint32_t>(sc.comp->dcPred) << al);
    } else if (bits.Get(1) != 0) {
      e[0] = static_cast<T>(e[0] | (1 << al));
    }
    bits.Store();
    ++c->blockCounter;
    return;
  }
  const DCTHuffTable* ac = &c->acHuff[sc.acTable];
  int last = e[64];
  const int se = c->se;
  if (c->ah == 0) {
    if (c->eobRun > 0) {
      --c->eobRun;
    } else {
      for (int k = c->ss; k <= se; ++k) {
        const int sym = bits.Decode(ac);
        const int r = sym >> 4;
        const int s = sym & 15;
        if (s != 0) {
          k += r;
          const int32_t v = DCTExtend(bits.Get(s), s);
          if (k > 63) break;
          e[k] = static_cast<T>(static_cast<uint32_t>(v) << al);
          if (k > last) last = k;
        } else if (r == 15) {
          k += 15;
        } else {
          c->eobRun = (1u << r) + bits.Get(r) - 1;
          break;
        }
      }
    }
  } else {
    // Successive approximation of T.81 G.1.2.3.
    const int p1 = 1 << al;
    const int m1 = -p1;
    int k = c->ss;
    if (c->eobRun == 0) {
      for (; k <= se; ++k) {
        const int sym = bits.Decode(ac);
        int r = sym >> 4;
        int s = sym & 15;
        if (s != 0) {
          s = bits.Get(1) != 0 ? p1 : m1;
        } else if (r != 15) {
          c->eobRun = 1u << r;
          if (r != 0) c->eobRun += bits.Get(r);
          break;
        }
        do {
          const int coef = e[k];
          if (coef != 0) {
            if (bits.Get(1) != 0 && (coef & p1) == 0) {
              e[k] = static_cast<T>(coef >= 0 ? coef + p1 : coef + m1);
            }
          } else if (--r < 0) {
            break;
          }
          ++k;
        } while (k <= se);
        if (s != 0) {
          if (k > se) {
            bits.Store();
            DCTMessageError(c, 0, 9, static_cast<long>(c->scanCounter),
                            static_cast<long>(c->blockCounter));
          }
          e[k] = static_cast<T>(s);
          if (k > last) last = k;
        }
      }
    }
    if (c->eobRun > 0) {
      for (; k <= se; ++k) {
        const int coef = e[k];
        if (coef != 0 && bits.Get(1) != 0 && (coef & p1) == 0) {
          e[k] = static_cast<T>(coef >= 0 ? coef + p1 : coef + m1);
        }
      }
      --c->eobRun;
    }
  }
  bits.Store();
  e[64] = static_cast<T>(last);
  ++c->blockCounter;
}

template <class T>
void DecodeStoredBlock(DCTCodec* c, const DCTScanComponent& sc, uint64_t index) {
  T* e = Entry<T>(sc.comp->coefs, index);
  if (c->process == 2) {
    DecodeBlockProgressive(c, sc, e);
  } else {
    DecodeBlockStored(c, sc, e);
  }
}

void DecodeStored(DCTCodec* c, const DCTScanComponent& sc, uint64_t index) {
  if (sc.comp->byteCoefs) {
    DecodeStoredBlock<int8_t>(c, sc, index);
  } else {
    DecodeStoredBlock<int16_t>(c, sc, index);
  }
}

template <class T>
void IdctStoredBlock(DCTCodec* c, const DCTComponent& k, const T* e, uint8_t* out) {
  alignas(16) int32_t a[65 + 3];
  std::memset(a, 0, sizeof a);
  const uint32_t* dq = c->dequant[k.quantTable];
  DCTExtents ext{0, 0};
  int last = e[64];
  if (last < 0 || last > 63) last = 63;
  for (int i = last; i >= 0; --i) {
    if (e[i] == 0) continue;
    const int n = kDCTNatural[i];
    a[n] = WrapMul(e[i], dq[i]);
    if ((n >> 3) > ext.maxRow) ext.maxRow = n >> 3;
    if ((n & 7) > ext.maxCol) ext.maxCol = n & 7;
  }
  DCTIdct(a, out, k.width, ext, c->simd);
}

template <class T>
void IdctStoredRow(DCTCodec* c, const DCTComponent& k, uint32_t mcuRow) {
  for (uint32_t by = 0; by < k.v; ++by) {
    const uint64_t row = uint64_t{mcuRow} * k.v + by;
    uint8_t* lineStart = k.samples + uint64_t{by} * 8 * k.width;
    for (uint32_t bx = 0; bx < k.blocksPerLine; ++bx) {
      IdctStoredBlock(c, k, Entry<T>(k.coefs, row * k.blocksPerLine + bx), lineStart + 8 * bx);
    }
  }
}

// Calls block(scan component, block column, block row) for the blocks of MCU (mx, my) of an
// interleaved scan, in the order they are coded.
template <class Block>
void ForMcuBlocks(DCTCodec* c, uint32_t mx, uint32_t my, Block&& block) {
  for (int i = 0; i < c->scanCount; ++i) {
    const DCTScanComponent& sc = c->scan[i];
    const DCTComponent& k = *sc.comp;
    for (uint32_t by = 0; by < k.v; ++by) {
      for (uint32_t bx = 0; bx < k.h; ++bx) {
        block(sc, uint64_t{mx} * k.h + bx, uint64_t{my} * k.v + by);
      }
    }
  }
}

}  // namespace

uint32_t DCTIdctScale(int k) { return Scales().s[k]; }

void DCTBuildDequantTable(DCTCodec* c, uint32_t* table, int tableNumber) {
  const ScaleTable& scales = Scales();
  for (int k = 0; k < 64; ++k) table[k] = uint32_t{c->quant[tableNumber][k]} * scales.s[k];
}

void DCTDecodeMcuRow(DCTCodec* c) {
  const uint32_t mcuRow = c->mcuRowCounter++;
  if (c->buffered) {
    for (int i = 0; i < c->components; ++i) {
      const DCTComponent& k = c->comp[i];
      if (k.byteCoefs) {
        IdctStoredRow<int8_t>(c, k, mcuRow);
      } else {
        IdctStoredRow<int16_t>(c, k, mcuRow);
      }
    }
    return;
  }
  if (c->scanCount == 1) {
    const DCTScanComponent& sc = c->scan[0];
    DCTComponent& k = *sc.comp;
    for (uint32_t by = 0; by < k.v; ++by) {
      if (uint64_t{mcuRow} * k.v + by >= c->mcuRows) break;
      uint8_t* lineStart = k.samples + uint64_t{by} * 8 * k.width;
      for (uint32_t bx = 0; bx < c->mcuCols; ++bx) {
        DCTReadRestart(c);
        DecodeBlockBaseline(c, sc, lineStart + 8 * bx, k.width);
      }
    }
    return;
  }
  for (uint32_t mx = 0; mx < c->mcuCols; ++mx) {
    DCTReadRestart(c);
    // The sample buffers hold this MCU row only: block rows count from 0.
    ForMcuBlocks(c, mx, 0, [&](const DCTScanComponent& sc, uint64_t column, uint64_t row) {
      const DCTComponent& k = *sc.comp;
      DecodeBlockBaseline(c, sc, k.samples + row * 8 * k.width + 8 * column, k.width);
    });
  }
}

void DCTDecodeScanBuffered(DCTCodec* c) {
  c->blockCounter = 0;
  if (c->scanCount == 1) {
    const DCTScanComponent& sc = c->scan[0];
    const DCTComponent& k = *sc.comp;
    for (uint32_t by = 0; by < c->mcuRows; ++by) {
      for (uint32_t bx = 0; bx < c->mcuCols; ++bx) {
        DCTReadRestart(c);
        DecodeStored(c, sc, uint64_t{by} * k.blocksPerLine + bx);
      }
    }
    return;
  }
  for (uint32_t my = 0; my < c->mcuRows; ++my) {
    for (uint32_t mx = 0; mx < c->mcuCols; ++mx) {
      DCTReadRestart(c);
      ForMcuBlocks(c, mx, my, [&](const DCTScanComponent& sc, uint64_t column, uint64_t row) {
        DecodeStored(c, sc, row * sc.comp->blocksPerLine + column);
      });
    }
  }
}
