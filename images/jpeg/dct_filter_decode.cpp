// The DCT decode filter: open (with the header's image information), row fills, close, and the
// QFactor estimate.
#include <cstring>

#include "images/jpeg/dct_codec.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_mem.h"

namespace {

constexpr uint32_t kAlreadyReported = 0x9170;
constexpr uint32_t kGatherChunk = 65536;

int DCTDecodeFill(ASStm stm);
int DCTDecodeClose(ASStm stm);

const ASStmProcs kDecodeProcs = {DCTDecodeFill,        ASProcReturnMinusOne, ASStmDefaultRead,
                                  ASProcReturnZero,     ASStmDefaultUnget,    ASStmDefaultFlush,
                                  DCTDecodeClose,       ASProcReturnMinusOne, ASProcReturnMinusOne,
                                  ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne,
                                  ASProcReturnZero,     "!DCTDecodeFilter"};

const DCTFilterProcs kFilterProcs = {DCTCodecDecodeFilterOpen, DCTCodecEncodeFilterOpen,
                                     DCTCodecConvertOpen, DCTCodecReadHeader};

// Filled when images_jpeg is linked in, for hosts that do not call DCTFiltersInstall.
[[maybe_unused]] const bool kInstalled = (DCTFiltersInstall(), true);

int DCTDecodeFill(ASStm stm) {
  DCTCodec* c = DCTCodecOf(stm);
  stm->cnt = 0;
  if ((stm->flags & (kASStmError | kASStmEOF)) != 0) return -1;
  int gathered = 0;
  bool ended = false;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  const bool ok = DCTTry(
      [&] {
        gathered = DCTGatherSource(c);
        if (gathered == 0) return;
        if (!c->rowsStarted && c->scanByScan == 0) {
          // Buffered frames decode every scan before the first row.
          while (DCTDecodeStep(c) == 0) {
          }
        }
        c->rowsStarted = 1;
        ended = DCTDecodeNextRow(c) != 0;
      },
      &code, &extra);
  if (!ok) {
    ASStmMarkError(stm);
    c->state = kDCTStateFailed;
    if (extra == kAlreadyReported) return -1;
    ASRaise(code, 0);
  }
  if (gathered == 0) return -1;  // the source is still arriving: nothing flagged
  if (ended) return ASStmMarkEOF(stm);
  stm->base = c->rowBuffer;
  stm->ptr = c->rowBuffer + 1;
  stm->cnt = static_cast<int32_t>(c->rowBytes) - 1;
  return c->rowBuffer[0];
}

int DCTDecodeClose(ASStm stm) {
  DCTCodec* c = DCTCodecOf(stm);
  ASStm source = ASFilterUnderlying(stm);
  const bool closeSource = c->closeSource != 0;
  c->state = kDCTStateFailed;
  DCTCodecFree(c);
  return closeSource && source != nullptr ? ASStmClose(source) : 0;
}

// The header's image information; the kept markers and the caption move into it.
void FillInfo(DCTCodec* c, DCTImageInfo* info) {
  info->qFactor = DCTEstimateQFactor(c->quant[0]);
  info->columns = c->columns;
  info->rows = c->rows;
  info->colors = c->components;
  info->colorTransform = static_cast<uint8_t>(c->colorTransform);
  info->process = c->process;
  info->makerFlagA = (c->makerFlags & (1u << 30)) != 0 ? 1 : 0;
  for (int i = 0; i < c->components; ++i) {
    info->hSamples[i] = c->comp[i].h;
    info->vSamples[i] = c->comp[i].v;
  }
  info->markers = DCTTakeMarkers(c);
  info->makerVersion = c->makerVersion;
  info->captionLength = c->captionLength;
  info->caption = c->caption;
  c->caption = nullptr;
  c->captionLength = 0;
  info->creatorId = c->creatorId;
  info->makerFlagB = (c->makerFlags & (1u << 29)) == 0 ? static_cast<uint8_t>(c->makerFlags >> 31)
                                                        : 0;
  info->scanCount = c->scanDirCount;
  std::memcpy(info->scanValues, c->scanDirValues, sizeof info->scanValues);
  std::memcpy(info->scanNumbers, c->scanDirNumbers, sizeof info->scanNumbers);
}

}  // namespace

void DCTFiltersInstall() { DCTSetFilterProcs(&kFilterProcs); }

float DCTEstimateQFactor(const uint16_t* q) {
  const uint32_t last = q[63], first = q[0];
  if (last < 64) {
    static const struct {
      uint16_t q63;
      float factor;
    } kKnown[] = {{1, 0.0f},   {3, 0.025f}, {8, 0.075f}, {12, 0.15f}, {20, 0.25f},
                  {31, 0.4f},  {39, 0.5f},  {50, 0.65f}, {59, 0.76f}};
    for (const auto& k : kKnown) {
      if (k.q63 == last) return k.factor;
    }
    const uint32_t g = last < 12 ? last : (4 * last + 1) / 3;
    return static_cast<float>(g) / 103.0f;
  }
  static const struct {
    uint16_t q0;
    float factor;
  } kKnown[] = {{16, 1.0f}, {18, 1.3f}, {20, 1.5f}, {27, 2.4f}, {32, 3.0f}};
  for (const auto& k : kKnown) {
    if (k.q0 == first) return k.factor;
  }
  if (first < 16) return static_cast<float>(first) * 0.0625f;
  return static_cast<float>(first - 8) * 0.125f;
}

int DCTGatherSource(DCTCodec* c) {
  if (c->gatherDone) return 1;
  ASStm source = ASFilterUnderlying(DCTCodecStm(c));
  for (;;) {
    if (c->gatheredRoom - c->gatheredSize < kGatherChunk) {
      // The memory stream that reads the data back takes a signed 32-bit length.
      const uint64_t room = uint64_t{c->gatheredRoom} * 2 + kGatherChunk;
      if (room > 0x7FFFFFFF) DCTMessageError(c, 0, 0, static_cast<long>(room));
      auto* bigger = static_cast<uint8_t*>(DCTAllocOrError(c, c->workMem, room));
      if (c->gatheredSize > 0) std::memcpy(bigger, c->gathered, c->gatheredSize);
      if (c->gathered != nullptr) c->workMem->procs->free(c->workMem, c->gathered);
      c->gathered = bigger;
      c->gatheredRoom = static_cast<uint32_t>(room);
    }
    // Byte reads refill through the source's fill, which flags why it ends; the rest of each
    // refilled window is taken at once.
    const int b = ASStmGetc(source);
    if (b < 0) {
      if (ASFilterSourceWaiting(source)) return 0;
      break;
    }
    c->gathered[c->gatheredSize++] = static_cast<uint8_t>(b);
    uint32_t n = source->cnt > 0 ? static_cast<uint32_t>(source->cnt) : 0;
    if (n > c->gatheredRoom - c->gatheredSize) n = c->gatheredRoom - c->gatheredSize;
    std::memcpy(c->gathered + c->gatheredSize, source->ptr, n);
    source->ptr += n;
    source->cnt -= static_cast<int32_t>(n);
    c->gatheredSize += n;
  }
  c->gatheredStm = ASStmOpenOnMemory(c->gathered, static_cast<int32_t>(c->gatheredSize), 1);
  if (c->gatheredStm == nullptr) DCTMessageError(c, 0, 0, static_cast<long>(sizeof(_t_ASStmRec)));
  c->source = c->gatheredStm;
  c->gatherDone = 1;
  return 1;
}

bool DCTCodecReadHeader(ASStm source, DCTImageInfo* info) {
  DCTDecodeParams params{};
  params.colorTransform = kDCTTransformNotGiven;
  DCTCodec* c = DCTDecoderNew(&kDecodeProcs, source, &params, nullptr, nullptr);
  if (c == nullptr) return false;
  // Read straight from the source, which is not gathered, up to the first scan's header.
  c->headerOnly = 1;
  std::memset(info, 0, sizeof *info);
  bool ready = false;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  const bool ok = DCTTry(
      [&] {
        DCTDecodeStep(c);
        ready = c->state == kDCTStateNeedMcuRow;
      },
      &code, &extra);
  if (ok && ready) {
    FillInfo(c, info);
    // Segments kept and the caption are not handed on: the caller asked for the numbers.
    DCTFreeMarkerList(c->mem, info->markers);
    if (info->caption != nullptr) c->mem->procs->free(c->mem, info->caption);
    info->markers = nullptr;
    info->caption = nullptr;
    info->captionLength = 0;
  }
  DCTCodecFree(c);
  return ok && ready;
}

ASStm DCTCodecDecodeFilterOpen(ASStm source, DCTDecodeParams* params, DCTImageInfo* info,
                               ASStmAllocator* mem, ASStmAllocator* workMem) {
  DCTCodec* c = DCTDecoderNew(&kDecodeProcs, source, params, mem, workMem);
  if (c == nullptr) return nullptr;
  // More than 10 blocks per MCU are taken (the frame counts as extended).
  if (info == nullptr) return DCTCodecStm(c);
  std::memset(info, 0, sizeof *info);
  bool ready = false, waiting = false;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  const bool ok = DCTTry(
      [&] {
        if (DCTGatherSource(c) == 0) {
          waiting = true;
          return;
        }
        DCTDecodeStep(c);
        ready = c->state == kDCTStateNeedMcuRow;
      },
      &code, &extra);
  if (ok && ready) {
    FillInfo(c, info);
    return DCTCodecStm(c);
  }
  DCTCodecFree(c);
  // The header cannot be read before the data is there: the caller opens again later.
  if (ok && waiting) ASRaise(kASErrFileBytesNotReady, 0);
  if (!ok && extra != kAlreadyReported) ASRaise(code, 0);
  return nullptr;
}
