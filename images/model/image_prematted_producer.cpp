// The sample readers and the producer of images with a premultiplied soft mask.
#include "images/model/image_prematted_producer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "frame/grafon/grafon_creators.h"
#include "support/core/as_errors.h"

using namespace Tessel_NT_MT;

// ---- Readers ----

uint8_t BytePointer1::Next() {
  // Bit 7 comes first: 0x80 gives 255, then seven zeros, and the pointer moves on once bit 0 is
  // read.
  const uint8_t v = (*data_ >> shift_) & 1 ? 255 : 0;
  if (shift_-- == 0) {
    shift_ = 7;
    ++data_;
  }
  return v;
}

uint8_t BytePointer2::Next() {
  // Times 85 spreads 0..3 over 0..255, so full stays full: 0xE4 reads 255, 170, 85, 0.
  const uint8_t v = static_cast<uint8_t>(((*data_ >> shift_) & 3) * 85);
  shift_ -= 2;
  if (shift_ < 0) {
    shift_ = 6;
    ++data_;
  }
  return v;
}

uint8_t BytePointer4::Next() {
  // Times 17 repeats the nibble: 0xA3 reads 170, then 51.
  const uint8_t v = static_cast<uint8_t>(((*data_ >> shift_) & 15) * 17);
  if (shift_ == 0) {
    shift_ = 4;
    ++data_;
  } else {
    shift_ = 0;
  }
  return v;
}

uint8_t BytePointer12::Next() {
  if (phase_ == 0) {
    const uint8_t v = data_[0];
    data_ += 2;
    phase_ = 1;
    return v;
  }
  // data_ already stands on the third byte, so data_[-1] is the middle one shared by both samples:
  // bytes AB CD EF read 0xAB, then 0xDE.
  const uint8_t v = static_cast<uint8_t>(((data_[-1] & 15) << 4) | (data_[0] >> 4));
  data_ += 1;
  phase_ = 0;
  return v;
}

SmartBytePointer::SmartBytePointer(int32_t bits, const uint8_t* data) {
  switch (bits) {
    case 1:
      reader_.reset(new BytePointer1(data));
      break;
    case 2:
      reader_.reset(new BytePointer2(data));
      break;
    case 4:
      reader_.reset(new BytePointer4(data));
      break;
    case 8:
      reader_.reset(new BytePointer8(data));
      break;
    case 12:
      reader_.reset(new BytePointer12(data));
      break;
    default:
      // reader_ stays null here, and Next would follow it, so callers ask Valid first.
      break;
  }
}

// ---- Producer ----

CosPremattedImageProducer::CosPremattedImageProducer(CosImageProducer* colour,
                                                     CosImageProducer* alpha)
    : colourProducer(colour), alphaProducer(alpha), ownedColour_(colour) {
  width = colour->width;
  height = colour->height;
  // One component more than the colour, for alpha: RGB at width 100 makes rows of 400 bytes. The
  // size is the colour image's alone.
  components = colour->components + 1;
  bytesPerRow = components * width;
  colourBits = colour->bitsPerComponent;
  alphaBits = alpha->bitsPerComponent;
}

CosPremattedImageProducer::~CosPremattedImageProducer() = default;

int32_t CosPremattedImageProducer::SetCancelProc(ImageCancelProc proc, void* clientData) {
  deadlineSet = 0;
  colourProducer->SetCancelProc(proc, clientData);
  // The colour producer's former state is dropped; the caller gets the alpha producer's.
  return alphaProducer->SetCancelProc(proc, clientData);
}

void CosPremattedImageProducer::SelectInstance(const ImageInstanceKey* key) {
  colourProducer->SelectInstance(key);
  alphaProducer->SelectInstance(key);
}

void CosPremattedImageProducer::ProduceImage(CTesselError& error, CTesselContainerRef& image,
                                             intptr_t, intptr_t region, intptr_t, intptr_t,
                                             CGrafonVirtualImageIterator&, intptr_t, intptr_t*) {
  error = CTesselError();
  const auto* requested = reinterpret_cast<const int32_t*>(region);
  // Only the rows of the region count. The clamps keep 0 <= y0 <= y1 <= height, so a region
  // outside the image gives no rows, not a negative count.
  const int32_t y0 = requested ? std::clamp(requested[1], 0, height) : 0;
  const int32_t y1 = requested ? std::clamp(requested[3], y0, height) : height;
  const ASErrorCode code = ASCatchToCode([&] { Produce(image, y0, y1); });
  if (code == 0) return;
  // Finished even on failure, so IsFinished does not keep the caller waiting.
  productionError = code;
  finished = 1;
  fullResolution = 1;
}

namespace {

void FreeBuffer(void* data) { ASFree(data); }

}  // namespace

void CosPremattedImageProducer::Produce(CTesselContainerRef& image, int32_t y0, int32_t y1) {
  // Null data will do here: the readers are built only to test the depth and never read.
  if (!SmartBytePointer(colourBits, nullptr).Valid() ||
      !SmartBytePointer(alphaBits, nullptr).Valid())
    ASRaise(kIEErrUnreadableDepth);
  if (!colourProducer->Current()) colourProducer->SelectInstance(nullptr);
  if (!alphaProducer->Current()) alphaProducer->SelectInstance(nullptr);
  ImageInstanceRec* colourInst = colourProducer->Current();

  ImageDataProducer* colourData = colourProducer->hasLevels
                                      ? colourProducer->MakeFullJP2KDataProducer()
                                      : colourProducer->MakeFullDataProducer();
  ImageDataProducer* alphaData = nullptr;
  if (alphaProducer->jpxFlag) {
    // The alpha channel comes as one 8-bit sample a pixel: the colour samples' converter would
    // write a colour pixel's bytes for each.
    const ImageDataConverterPtr none;
    try {
      std::unique_ptr<FullJP2KImageInCache> full(
          new FullJP2KImageInCache(alphaProducer->Record(), alphaProducer->docSerial, none, true));
      if (full->Cached()) {
        alphaData = full.release();
      } else {
        // Refused by the cache: one band at a time from the alpha channel.
        alphaData = new OneBander(alphaProducer->Record(), alphaProducer->docSerial,
                                  alphaProducer->bandBudget, none, true);
      }
    } catch (...) {
      // colourData is still a bare pointer here, so each failure on the alpha side must free it by
      // hand.
      delete colourData;
      throw;
    }
  } else {
    try {
      alphaData = alphaProducer->MakeFullDataProducer();
    } catch (...) {
      delete colourData;
      throw;
    }
  }

  ImageBufferHolder colourRows, alphaRows;
  int32_t colourFrom = y0, alphaFrom = y0;
  {
    // From here both are owned; the colour producer ends with the inner block, before alpha rows
    // are made, while its rows live on in colourRows.
    std::unique_ptr<ImageDataProducer> hold(alphaData);
    int32_t to = 0;
    {
      std::unique_ptr<ImageDataProducer> holdColour(colourData);
      colourData->ProduceRows(y0, y1, &colourFrom, &to, colourRows);
    }
    // Rows may begin above y0 but must reach y1; the bases below skip the extra ones, 2 rows for
    // y0 = 10 and colourFrom = 8.
    if (!colourRows.handle || colourFrom > y0 || to < y1) ASRaise(kASErrNoMemory);
    alphaData->ProduceRows(y0, y1, &alphaFrom, &to, alphaRows);
    if (!alphaRows.handle || alphaFrom > y0 || to < y1) ASRaise(kASErrNoMemory);
  }
  const int32_t colourRowBytes = colourProducer->bytesPerRow;
  const int32_t alphaRowBytes = alphaProducer->bytesPerRow;
  const int32_t rows = y1 - y0;
  const size_t outRow = (static_cast<size_t>(components) * 8 * width + 7) / 8;
  const size_t total = static_cast<size_t>(rows) * outRow;
  // The sources must hold every row asked for.
  if (colourRows.size < static_cast<size_t>(y1 - colourFrom) * colourRowBytes ||
      alphaRows.size < static_cast<size_t>(y1 - alphaFrom) * alphaRowBytes)
    ASRaise(kASErrNoMemory);
  // At least one byte, so that null means failure even for an empty region.
  auto* data = static_cast<uint8_t*>(ASMalloc(std::max<size_t>(total, 1)));
  if (!data) ASRaise(kASErrNoMemory);
  const auto* colourBase =
      static_cast<const uint8_t*>(colourRows.data) + size_t(y0 - colourFrom) * colourRowBytes;
  const auto* alphaBase =
      static_cast<const uint8_t*>(alphaRows.data) + size_t(y0 - alphaFrom) * alphaRowBytes;
  const int32_t colourComponents = components - 1;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = data + size_t(r) * outRow;
    const uint8_t* c = colourBase + size_t(r) * colourRowBytes;
    const uint8_t* a = alphaBase + size_t(r) * alphaRowBytes;
    // With 8 bits on both sides samples need no widening and the pixel's colour bytes are copied
    // at once.
    if (colourBits == 8 && alphaBits == 8) {
      for (int32_t x = 0; x < width; ++x) {
        *out++ = a[x];
        std::memcpy(out, c + size_t(x) * colourComponents, size_t(colourComponents));
        out += colourComponents;
      }
      continue;
    }
    // New readers for each row, since a row starts on a byte boundary: 10 one-bit samples fill two
    // bytes and the 6 spare bits must be passed over.
    SmartBytePointer colour(colourBits, c), alpha(alphaBits, a);
    for (int32_t x = 0; x < width; ++x) {
      *out++ = alpha.Next();
      for (int32_t k = 0; k < colourComponents; ++k) *out++ = colour.Next();
    }
  }
  // The buffer frees data through FreeBuffer once it exists; if it cannot be made, data is freed
  // by hand.
  TesselSharedBuff buffer = TesselSharedBuffNew(total, data, FreeBuffer, 0);
  if (!buffer) {
    ASFree(data);
    ASRaise(kASErrNoMemory);
  }
  ImageBufferHolder out;
  out.Adopt(buffer, data, total);
  // Colour space, decode and the rest are read from the incoming image, which is replaced only
  // after the new one is known to exist.
  const IncomingImage in = ImageIncomingAttributes(image);
  const int32_t bounds[4] = {0, y0, width, y1};
  CTesselContainerRef made = ImageHoldNew(GrafonNewImage(
      in.colorSpace, reinterpret_cast<intptr_t>(bounds), components * 8, out.handle, bytesPerRow,
      in.encoding, reinterpret_cast<intptr_t>(in.decode), reinterpret_cast<intptr_t>(in.chromaKey),
      in.opi, reinterpret_cast<intptr_t>(in.matte)));
  if (made.Empty()) ASRaise(kASErrNoMemory);
  image = made;
  const float scale = colourInst && colourInst->effectiveScale > 0 ? colourInst->effectiveScale : 1;
  // Back to image rows, rounded outwards: at scale 0.3 rows 10..20 count as 33..67.
  firstRow = static_cast<int32_t>(y0 / scale);
  lastRow = static_cast<int32_t>(std::ceil(y1 / scale));
  productionError = 0;
  finished = 1;
  fullResolution = 1;
}

CTesselContainerRef CosPremattedImageProducerNew(ImageXObject* image, SoftMaskImage* softMask) {
  // Checked before anything is allocated: a soft mask without a producer, or with one of another
  // class, is refused.
  auto* alpha = dynamic_cast<CosImageProducer*>(ProducerOfImage(softMask));
  if (!alpha) ASRaise(kIEErrBadImage);
  auto* colour = new CosImageProducer(image);
  auto* producer = new CosPremattedImageProducer(colour, alpha);
  // Done before the producer is handed on, since its pointer to alpha is a bare one.
  producer->HoldAlphaImage(softMask->grafonImage);
  CTesselContainerRef made;
  made.Attach(GrafonNewVirtualImageProducer(producer), true);
  if (made.Empty()) ASRaise(kIEErrBadImage);
  return made;
}
