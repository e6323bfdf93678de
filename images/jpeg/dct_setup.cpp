// Decoder set-up: frame and scan geometry, working memory, and the step and row state machine.
#include <cstring>

#include "images/jpeg/dct_private.h"

namespace {

// Quantisers at or above these (zigzag order) keep quantised coefficients within a signed byte.
constexpr uint8_t kByteThreshold[64] = {
    9, 8, 8, 8, 7, 8, 8, 7, 7, 8, 9, 7, 7, 7, 9, 8, 8, 7, 7, 8, 8, 8, 7, 8, 7, 8, 7, 8, 8, 7, 7, 8,
    8, 7, 7, 8, 7, 7, 7, 9, 7, 7, 7, 7, 7, 8, 8, 7, 7, 7, 8, 7, 8, 7, 8, 7, 7, 8, 7, 7, 7, 7, 7, 7};

// b must not be 0, and a + b - 1 must fit 32 bits. CeilDiv(40, 16) is 3.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// 17 becomes 32, while 16 stays 16.
uint64_t Align16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// Resolves the colour transform and picks the row fast path and vertical sharing.
void SettleLayout(DCTCodec* c, int isEncoder) {
  // Needs maxH, maxV and each fullSize, so it runs last in the frame set-up.
  const int n = c->components;
  uint16_t t = c->colorTransform;
  if (t == kDCTTransformNotGiven) {
    // With no transform given, three components are taken as YCC, while four are left unconverted.
    t = n == 3 ? 1 : 0;
  } else if (t == 1) {
    // A request for 1 adapts to the component count: four components get the CMYK form, one or two
    // get none.
    t = n == 4 ? 2 : (n == 3 ? 1 : 0);
  } else if (t == 2) {
    if (n != 4) DCTMessageError(c, isEncoder, 6, t);
  } else if (t != 0) {
    DCTMessageError(c, isEncoder, 6, t);
  }
  // Unless an error was reported, 1 now goes with three components and 2 with four. Settling the
  // same frame again changes nothing.
  c->colorTransform = t;
  const DCTComponent* k = c->comp;
  // 0 selects the general row. The choice looks at horizontal factors only, because the source
  // line of each component is worked out separately for every row.
  c->fastPath = 0;
  if (n >= 3 && k[1].h == 1 && k[2].h == 1) {
    // The maxH test matters for four components: with factors 1, 1, 1, 2 the black plane is twice
    // as wide, and a pixel-by-pixel copy would not fit.
    if (k[0].h == 1 && t != 0 && c->maxH == 1) {
      c->fastPath = n == 3 ? 2 : 4;
    } else if (k[0].h == 2) {
      if (n == 3) {
        c->fastPath = t != 0 ? 3 : 1;
      } else if (t != 0 && k[3].h == 2) {
        c->fastPath = 5;
      }
    }
  }
  c->verticalShare = 0;
  // Sharing needs chroma that repeats one line through all sub-rows (v 1) and a full-size first
  // component. With four components black must be full size too, and a transform must be on,
  // because the shared row then moves three colours by the luminance step.
  if (c->maxV > 1 && k[0].fullSize && n >= 2 && k[1].v == 1) {
    if (n == 2 || (k[2].v == 1 && (n == 3 || (t != 0 && k[3].fullSize)))) c->verticalShare = 1;
  }
}

}  // namespace

// Negative values choose a method and mark it fixed; 2 and 3 choose one without fixing it.
// Everything else, 0 included, means the slope method, not fixed.
void DCTUpsampleFromParam(int16_t upsample, uint8_t* method, uint8_t* fixed) {
  switch (upsample) {
    case -3:
      *method = kDCTUpsampleReplicate, *fixed = 1;
      break;
    case -2:
      *method = kDCTUpsampleAverage, *fixed = 1;
      break;
    case -1:
      *method = kDCTUpsampleSlope, *fixed = 1;
      break;
    case 2:
      *method = kDCTUpsampleAverage, *fixed = 0;
      break;
    case 3:
      *method = kDCTUpsampleReplicate, *fixed = 0;
      break;
    default:
      *method = kDCTUpsampleSlope, *fixed = 0;
      break;
  }
}

// Returns null for a null source, a transform above 2 that is not the "not given" value, or a
// failed codec creation. In each case the source has not been attached yet. Null params mean no
// given transform and zero for all other settings.
DCTCodec* DCTDecoderNew(const ASStmProcs* procs, ASStm source, const DCTDecodeParams* params,
                        ASStmAllocator* mem, ASStmAllocator* workMem) {
  DCTDecodeParams defaults{};
  defaults.colorTransform = kDCTTransformNotGiven;
  const DCTDecodeParams& p = params != nullptr ? *params : defaults;
  if (source == nullptr || (p.colorTransform != kDCTTransformNotGiven && p.colorTransform > 2)) {
    return nullptr;
  }
  DCTCodec* c = DCTCodecNew(procs, mem, workMem, p.errorProc, p.errorProcData, kDCTOpenPrefix);
  if (c == nullptr) return nullptr;
  c->source = source;
  ASFilterAttach(source, DCTCodecStm(c), nullptr);
  c->closeSource = p.closeSource;
  c->stm.flags |= kASStmReadable;
  uint8_t method = 0, fixed = 0;
  DCTUpsampleFromParam(p.upsample, &method, &fixed);
  c->upsampleFixed = fixed;
  c->upsampleMethod = method;
  c->upsampleDefault = method;
  c->colorTransform = p.colorTransform;
  c->coefficientMode = p.mode == kDCTModeCoefficients;
  // Any non-zero mode keeps the coefficients of the whole frame, not just the coefficient mode.
  c->buffered = p.mode != 0;
  c->markerProc = p.markerProc;
  c->scanByScan = p.scanByScan;
  return c;
}

// Derives all geometry from the frame header fields. The first loop must finish before the second,
// since block counts depend on the largest factors. A factor outside 1..4 reports error 4.
void DCTFrameSetup(DCTCodec* c, int isEncoder) {
  DCTSimdAvailable(c);
  c->maxH = 1;
  c->maxV = 1;
  c->sumHV = 0;
  for (int i = 0; i < c->components; ++i) {
    const DCTComponent& k = c->comp[i];
    if (k.h == 0 || k.v == 0 || k.h > 4 || k.v > 4) DCTMessageError(c, isEncoder, 4);
    if (k.h > c->maxH) c->maxH = k.h;
    if (k.v > c->maxV) c->maxV = k.v;
    c->sumHV += static_cast<uint32_t>(k.h) * k.v;
  }
  // The decoder takes MCUs of more than 10 blocks: such a baseline frame counts as extended.
  if (c->sumHV > 10 && !isEncoder && c->process == 0) c->process = 1;
  if (c->sumHV > 10 && isEncoder) {
    // An encoder may exceed 10 blocks in an MCU only with the relaxed limit set; otherwise it
    // reports error 5.
    if (!c->relaxedLimit) DCTMessageError(c, 1, 5);
    if (c->process == 0) c->process = 1;
  }
  c->rowBytes = static_cast<uint32_t>(c->components) * c->columns;
  c->frameMcuCols = CeilDiv(c->columns, 8u * c->maxH);
  c->frameMcuRows = CeilDiv(c->rows, 8u * c->maxV);
  for (int i = 0; i < c->components; ++i) {
    DCTComponent& k = c->comp[i];
    k.fullSize = k.h == c->maxH && k.v == c->maxV;
    // Sizes padded to whole MCUs. For 40 columns, maxH 2 and h 2 there are 3 MCUs, so 6 blocks and
    // a width of 48.
    k.blocksPerLine = k.h * c->frameMcuCols;
    k.blockRows = k.v * c->frameMcuRows;
    k.width = 8 * k.blocksPerLine;
    k.height = 8 * k.blockRows;
    // Blocks that really hold image data, unpadded: the same component has ceil(40 * 2 / 16) = 5.
    k.scanBlocksPerLine = CeilDiv(static_cast<uint32_t>(c->columns) * k.h, 8u * c->maxH);
    k.scanBlockRows = CeilDiv(static_cast<uint32_t>(c->rows) * k.v, 8u * c->maxV);
  }
  SettleLayout(c, isEncoder);
}

// In a scan of one component each block is its own MCU, so the unpadded block counts apply: 5
// across in the example above, where an interleaved scan has 3 MCUs. Frame set-up must have run.
void DCTScanSetup(DCTCodec* c) {
  if (c->scanCount == 1) {
    c->mcuCols = c->scan[0].comp->scanBlocksPerLine;
    c->mcuRows = c->scan[0].comp->scanBlockRows;
  } else {
    c->mcuCols = c->frameMcuCols;
    c->mcuRows = c->frameMcuRows;
  }
}

// Must run before the working memory is sized, because the flag halves the coefficient storage. A
// single quantiser below its threshold is enough to clear it.
void DCTMarkByteTables(DCTCodec* c) {
  for (int i = 0; i < c->components; ++i) {
    const uint16_t* q = c->quant[c->comp[i].quantTable];
    uint8_t byteTable = 1;
    for (int k = 0; k < 64; ++k) {
      if (q[k] < kByteThreshold[k]) byteTable = 0;
    }
    c->comp[i].byteCoefs = byteTable;
  }
}

// Makes one block for everything and hands out pointers into it, each at a multiple of 16 from the
// start. Earlier work memory must have been freed, since its pointer is overwritten here.
void DCTAllocWork(DCTCodec* c, uint32_t rowBytes, int) {
  // Sizes in 64 bits: 65535 x 65535 frames of four components exceed any 32-bit count.
  const uint64_t groups = CeilDiv(c->columns, c->maxH);
  uint64_t size = Align16(sizeof(void*));
  const uint64_t rowOffset = size;
  // Room for whole pixel groups, because rows are written by the group: 15 columns at maxH 2 with
  // three components need 48 bytes, not 45.
  uint64_t rowSize = uint64_t{c->maxH} * c->components * groups + 3u * c->components + 16;
  if (rowSize < rowBytes) rowSize = rowBytes;
  size += Align16(rowSize);
  uint64_t sampleOffset[4] = {}, coefOffset[4] = {};
  for (int i = 0; i < c->components; ++i) {
    const DCTComponent& k = c->comp[i];
    sampleOffset[i] = size;
    // Holds one MCU row of samples. The 16 extra bytes cover reads just past the last line, such
    // as the right chroma neighbour in path 1.
    size += Align16(uint64_t{k.width} * 8u * c->maxV + 16);
    if (c->buffered) {
      coefOffset[i] = size;
      const uint64_t entries = uint64_t{k.blocksPerLine} * k.blockRows;
      // 65 entries a block, one more than its 64 coefficients, for every block of the frame. 24
      // blocks take 1560 bytes in byte form, rounded up to 1568.
      size += Align16(entries * 65u * (k.byteCoefs ? 1u : 2u));
    }
  }
  const uint64_t dequantOffset = size;
  size += 4u * 64u * sizeof(uint32_t);
  const uint64_t colorOffset = size;
  if (c->colorTransform != 0) size += 2u * 256u * sizeof(int32_t);
  // Checked before the allocation, so an oversized frame is reported with the size it would need.
  if (size > DCTGetWorkLimit()) DCTMessageError(c, 0, 0, static_cast<long>(size));
  auto* base = static_cast<uint8_t*>(DCTAllocOrError(c, c->workMem, size));
  c->work = base;
  c->workSize = size;
  std::memcpy(base, &c, sizeof c);  // back pointer to the codec
  c->rowBuffer = base + rowOffset;
  for (int i = 0; i < c->components; ++i) {
    c->comp[i].samples = base + sampleOffset[i];
    c->comp[i].coefs = c->buffered ? base + coefOffset[i] : nullptr;
  }
  for (int t = 0; t < 4; ++t) {
    c->dequant[t] = reinterpret_cast<uint32_t*>(base + dequantOffset) + 64 * t;
  }
  if (c->colorTransform != 0) {
    // Only the space is assigned here; the tables still have to be filled before a row is
    // converted.
    c->cbTable = reinterpret_cast<int32_t*>(base + colorOffset);
    c->crTable = c->cbTable + 256;
  }
}

// Can be called repeatedly: the pointer is cleared after the free. Every pointer into the block is
// cleared with it, so none outlives the memory.
void DCTFreeWork(DCTCodec* c) {
  if (c->work != nullptr) c->workMem->procs->free(c->workMem, c->work);
  c->work = nullptr;
  c->workSize = 0;
  c->rowBuffer = nullptr;
  for (DCTComponent& k : c->comp) {
    k.samples = nullptr;
    k.coefs = nullptr;
  }
  for (uint32_t*& t : c->dequant) t = nullptr;
  c->cbTable = nullptr;
  c->crTable = nullptr;
  c->workReady = 0;
}

// Advances parsing without delivering rows. Returns 1 when stepping has nothing more to do and 0
// when it may go on.
int DCTDecodeStep(DCTCodec* c) {
  switch (c->state) {
    case kDCTStateCreated:
      DCTPrimeReader(c);
      break;
    case kDCTStateFinished:
    case kDCTStateFailed:
      DCTFreeWork(c);
      return 1;
    case kDCTStateNeedMcuRow:
    case kDCTStateDelivering:
      if (c->eoiSeen) return 1;
      // Without buffering there is no coefficient storage to take in further scans, so parsing
      // stops until the rows have been read.
      if (!c->buffered) return 1;
      break;
    case kDCTStateBetweenScans:
      if (!c->buffered) return 1;
      break;
    default:
      return 0;
  }
  DCTParseMarkers(c);
  return c->state < kDCTStateNeedMcuRow || c->eoiSeen ? 1 : 0;
}

// Returns 0 with one row in the row buffer, or 1 when there is none, after freeing the work
// memory. The last row stays readable until the next call, as the memory is freed only then.
int DCTDecodeNextRow(DCTCodec* c) {
  if (c->state == kDCTStateCreated) DCTPrimeReader(c);
  if (c->state == kDCTStateCreated || c->state == kDCTStateBetweenScans) DCTParseMarkers(c);
  // Relies on the numeric order of the states: those from NeedMcuRow to Delivering can give rows.
  if (c->state < kDCTStateNeedMcuRow || c->state > kDCTStateDelivering) {
    DCTFreeWork(c);
    return 1;
  }
  if (c->state == kDCTStateNeedMcuRow) {
    DCTDecodeMcuRow(c);
    c->state = kDCTStateDelivering;
    c->line = 0;
    c->subRow = 0;
  }
  DCTBuildRow(c, c->line, c->subRow);
  // Sub-rows run fastest, then the 8 lines, so at maxV 2 an MCU row lasts 16 output rows.
  if (++c->subRow == c->maxV) {
    c->subRow = 0;
    if (++c->line == 8) c->state = kDCTStateNeedMcuRow;
  }
  // Comes after the MCU row bookkeeping so that it overrides its state. The frame may end inside
  // an MCU row: with 20 rows at maxV 2 the second one gives only 4, and its padding is dropped.
  if (++c->rowCounter == c->rows) {
    if (!c->buffered) ++c->scanCounter;
    c->deliveredScans = c->decodedScans;
    c->state = c->eoiSeen ? kDCTStateFinished : kDCTStateBetweenScans;
  }
  return 0;
}
