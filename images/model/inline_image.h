// Inline images (BI ... ID data EI in a content stream): read into an image mask or a colour
// image with their data kept in a shared buffer, abbreviated keys accepted, colour spaces
// resolved from device abbreviations, named resources or inline Indexed arrays.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "document/pd_token_read.h"
#include "images/model/image_xobject.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_class.h"

constexpr ASErrorCode kIEErrExpectedEI = 0x20070025;     // "Expected 'EI' while parsing an image."
constexpr ASErrorCode kIEErrUnknownFilter = 0x20070026;  // "Unknown filter name."
constexpr ASErrorCode kIEErrMaskDepth = 0x20070033;      // image mask with more than 1 bit
constexpr ASErrorCode kIEErrInlineShortData = 0x2007001E;  // "Insufficient data for an image."

struct InlineImageConstruction {
  CosObj dict;
  CosObj resources;
  ASIOStm stream;
  InlineImageDataProc callback = nullptr;
  void* clientData = nullptr;
  ASInt64* dataStart = nullptr;     // content position of the data's first byte
  ASInt64* dataConsumed = nullptr;  // content bytes the data took
  // The gray space an image mask takes, made when empty; null: a space of the mask's own.
  CTesselContainerRef* maskSpace = nullptr;
};

class InlineImage : public LarkStdBase, public Image {
 public:
  ~InlineImage() override;
  int64_t GetDataSize() override { return dataSize; }

  friend void InlineImageResolveColorSpace(InlineImage* image, CosObj value, CosObj resources);
  friend void InlineImageReadData(InlineImage* image, const InlineImageConstruction& record);

  CosRef dictRef{CosNewNull()};
  CTesselSharedBuffer dataHolder;  // the data once read, shared with the image
  uint8_t* data = nullptr;         // while reading: owned; after: the holder's
  size_t dataBytes = 0;
  uint32_t serial = 0;
  int64_t dataSize = 0;
  // Device bounds of the image as the machine marks it (the image's own bounds are Image::bounds).
  ASRealRect deviceBounds{0, 0, 0, 0};

 protected:
  // An empty image (for stand-ins of the image layer).
  InlineImage();
  explicit InlineImage(const InlineImageConstruction& record);
  // The graphics-manager image over the data holder; null raises kIEErrBadImage.
  void MakeImage(const CTesselContainerRef& space, int32_t bitsPerPixel);
};

class InlineColorImage : public InlineImage {
 public:
  explicit InlineColorImage(const InlineImageConstruction& record);
};

class InlineImageMask : public InlineImage {
 public:
  explicit InlineImageMask(const InlineImageConstruction& record);
};

// Steps over one inline image (stream after its BI): the document layer's inline-image reader.
void InlineImageSkip(ASIOStm stream, CosDoc cosDoc, CosObj resources, ASInt32* dataStart,
                     ASInt64* dataLength, CosObj* dict, InlineImageDataProc dataProc,
                     void* clientData);
// Fills the document layer's inline-image reader slot with InlineImageSkip; the library start
// calls it.
void InlineImageInstall();

// Reads the image data and the closing EI from the content stream and makes the image in a
// block of the pool (an image mask for a true ImageMask or IM, else a colour image).
struct ASPool;
InlineImage* InlineImageMake(const ASIOStm& stream, CosObj dict, ASPool* pool, CosObj base,
                             CTesselContainerRef* maskSpace = nullptr);
// Fills the content machine's table of the image model's procedures (the image drawing of
// image_draw.cpp, inline images, the image cache); the core start calls it.
void ImageModelFillLowerTables();

// The serial the next inline image takes.
// Sets the image's colour space from a CS value: device names and abbreviations, a name of the
// resources' ColorSpace dictionary, or [/Indexed base hival lookup]; any other value sets none.
void InlineImageResolveColorSpace(InlineImage* image, CosObj value, CosObj resources);
// Reads the data through the dictionary's filters into the image's data holder and checks the EI.
void InlineImageReadData(InlineImage* image, const InlineImageConstruction& record);
uint32_t InlineImagePeekSerial();
// True for IM (else ImageMask) true.
bool InlineImageIsMask(CosObj dict);
// The resources of the page or form object: the first Resources up its Parent chain.
CosObj InlineImageFindResources(CosObj owner);
