// Images whose soft mask carries Matte reach the graphics manager as one image with an alpha
// channel: alpha rows from the soft mask's producer and colour rows from the image's own,
// interleaved alpha first into 8-bit samples.  Narrower samples are widened by the readers.
#pragma once

#include <cstdint>
#include <memory>

#include "images/model/image_producer.h"

// Reads packed samples most significant bits first, each widened to 8 bits.
class BytePointer : public LarkStdBase {
 public:
  explicit BytePointer(const uint8_t* data) : data_(data) {}
  virtual ~BytePointer() = default;
  virtual uint8_t Next() = 0;

 protected:
  const uint8_t* data_;
};

class BytePointer1 : public BytePointer {
 public:
  using BytePointer::BytePointer;
  uint8_t Next() override;

 private:
  int shift_ = 7;
};

class BytePointer2 : public BytePointer {
 public:
  using BytePointer::BytePointer;
  uint8_t Next() override;

 private:
  int shift_ = 6;
};

class BytePointer4 : public BytePointer {
 public:
  using BytePointer::BytePointer;
  uint8_t Next() override;

 private:
  int shift_ = 4;
};

class BytePointer8 : public BytePointer {
 public:
  using BytePointer::BytePointer;
  uint8_t Next() override { return *data_++; }
};

// Two 12-bit samples in three bytes; each answers its high 8 bits.
class BytePointer12 : public BytePointer {
 public:
  using BytePointer::BytePointer;
  uint8_t Next() override;

 private:
  uint8_t phase_ = 0;
};

// One reader of the given depth (1, 2, 4, 8 or 12); none for any other.
class SmartBytePointer {
 public:
  SmartBytePointer(int32_t bits, const uint8_t* data);
  bool Valid() const { return reader_ != nullptr; }
  uint8_t Next() { return reader_->Next(); }

 private:
  std::unique_ptr<BytePointer> reader_;
};

class CosPremattedImageProducer : public LarkVirtualImageProducer {
 public:
  // Owns colour, borrows alpha.
  CosPremattedImageProducer(CosImageProducer* colour, CosImageProducer* alpha);
  ~CosPremattedImageProducer() override;

  // Rows y0..y1 of the region, always in one piece; errors go to productionError and leave the
  // image as it was.
  void ProduceImage(Tessel_NT_MT::CTesselError& error, CTesselContainerRef& image, intptr_t flags,
                    intptr_t region, intptr_t scale, intptr_t ignored,
                    Tessel_NT_MT::CGrafonVirtualImageIterator& iterator, intptr_t produced,
                    intptr_t* word) override;

  bool IsFullResolution() override { return !(produced && !fullResolution); }
  ImageInstanceRec* ClearProducedFlag() override { return nullptr; }
  void GetProducedRows(int32_t* first, int32_t* last) override {
    *first = firstRow;
    *last = lastRow;
  }
  void SetDeadline(ASUns32 ticks) override {
    deadlineSet = 1;
    deadline = ticks;
  }
  void DisableReduction() override {}
  int32_t SetCancelProc(ImageCancelProc proc, void* clientData) override;
  bool IsFinished() override { return finished != 0; }
  void SelectInstance(const ImageInstanceKey* key) override;
  // Takes what it is given and has no use for it.
  void SetDataProducer(ImageDataProducer* producer) override { delete producer; }
  ImageDataProducer* GetDataProducer() override { return nullptr; }

  uint8_t deadlineSet = 0;
  ASUns32 deadline = 0;
  ASErrorCode productionError = 0;
  CosImageProducer* colourProducer;
  CosImageProducer* alphaProducer;
  int32_t height = 0, width = 0;
  int32_t bitsPerComponent = 8;
  int32_t components = 0;
  int32_t bytesPerRow = 0;
  int32_t colourBits = 0, alphaBits = 0;
  uint8_t fullResolution = 0, finished = 0, produced = 0;
  int32_t firstRow = 0, lastRow = 0;

 private:
  void Produce(CTesselContainerRef& image, int32_t y0, int32_t y1);
  // The interleaved rows y0..y1 into out (bytesPerRow each).
  void Interleave(const ImageBufferHolder& colour, int32_t colourRowBytes,
                  const ImageBufferHolder& alpha, int32_t alphaRowBytes, int32_t rows,
                  uint8_t* out) const;
  std::unique_ptr<CosImageProducer> ownedColour_;
  // Keeps the soft mask's image, and with it the alpha producer, alive while this one is.
  CTesselContainerRef alphaImage_;

 public:
  void HoldAlphaImage(const CTesselContainerRef& image) { alphaImage_ = image; }
};

// Refuses colour or alpha data of a depth no reader takes (16-bit samples among them).
constexpr ASErrorCode kIEErrUnreadableDepth = 0x20070008;
