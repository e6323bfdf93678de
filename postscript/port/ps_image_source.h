// Image samples as a pull pipeline: a Source exposes an image's rows through an input stream;
// the readers of ps_image_readers.h transform the rows of the stage before them. A chain starts
// with one image source and is held by a smart pointer to its last stage.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_record.h"

class Image;

constexpr ASErrorCode kPSErrCancel = 0x20070000;  // "No error."
constexpr ASErrorCode kPSErrInsufficientImageData =
    0x2007001E;                                              // "Insufficient data for an image."
constexpr ASErrorCode kPSErrInvalidColorSpace = 0x20070037;  // "Invalid ColorSpace."
constexpr int32_t kPSMaxImageComponents = 32;

class Source : public LarkStdBase {
 public:
  Source(int32_t rows, bool isMask);
  ~Source() override;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  ASStm stream = nullptr;  // owned
  int32_t bitsPerComponent = 8;
  int32_t components = 0;
  int32_t width = 0;
  int32_t bytesPerRow = 0;
  int32_t reserved = 0;
  int32_t rows = 0;
  CTesselContainerRef colorSpace;
  CosObj cosColorSpace{};
  uint8_t isMask = 0;
  float decode[2 * kPSMaxImageComponents] = {};
  // A raise inside the stream's procedure ends the stream; its code waits here for the reader.
  ASErrorCode failure = 0;
};

using SourcePtr = ASFileClasses::SmartPointer<Source>;

// The geometry of a graphics-manager image. Depth, components and row sizes describe the colour
// samples; an image whose pixels carry an alpha sample first (a soft mask travelling inside the
// image) also has its stored row length, and its sources hand on the colour samples only.
struct ImageGeometry {
  int32_t width;
  int32_t height;
  int32_t bitsPerComponent;
  int32_t components;
  int64_t totalBytes;
  int32_t bytesPerRow;
  int32_t rowStride;
  uint8_t contiguous;
  uint8_t alpha = 0;
  // The colour samples were premultiplied with the image's matte colour.
  uint8_t premultiplied = 0;
  int32_t storedBytesPerRow = 0;  // with the alpha samples; 0 without alpha
};
// Raises 0x40000002 for an image without colour space or whose rows do not fit 32 bits.
ImageGeometry PSImageGeometry(const CTesselContainerRef& image);
// The geometry of the samples as stored: an alpha sample counts as one more component.
ImageGeometry PSStoredGeometry(const ImageGeometry& geometry);

// (bits × components × width + 7) / 8 in 64 bits; 0x40000002 when it does not fit 31 bits.
int32_t PSCheckedBytesPerRow(int64_t bits, int64_t components, int64_t width);

// A colour-space member of the graphics manager, or null without a space or table.
template <class Proc>
Proc PSSpaceMember(const CTesselContainerRef& space, uint32_t slot) {
  TesselProcs procs = space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
  return procs && space.Get() ? TesselSlot<Proc>(procs, slot) : nullptr;
}
// The colour-space name atom of the space's family.
ASAtom ColorSpaceKind(const CTesselContainerRef& space);
// The decode pairs of the space for samples of bits bits; returns the count of pairs.
int32_t DefaultDecode(const CTesselContainerRef& space, int32_t bits, float* pairs);

class ImageSource : public Source {
 public:
  // An image of the image layer whose decoded samples come from samples (taken over).
  ImageSource(Image* image, ASStm samples);
  ImageSource(Image* image, const ImageGeometry& geometry, ASStm samples, int32_t components);
  ~ImageSource() override;
  // Before the first read: an image with alpha hands on its alpha samples instead of its colour
  // samples, as one component under the alpha's Decode pair. Nothing changes without alpha.
  void DeliverAlpha();

 protected:
  using RawRead = int32_t (*)(void* buffer, uint32_t size, void* clientData);
  ImageSource(const CTesselContainerRef& image, int32_t rows, const ImageGeometry& geometry);
  // Opens the stream over raw, the reader of stored rows: directly, or, for an image with alpha,
  // through whole stored rows handed on without their alpha samples.
  void OpenRows(RawRead raw, void* client);
  CTesselContainerRef image_;

 private:
  void FromImageLayer(Image* image, ASStm samples);
  static int32_t ReadColour(void* buffer, uint32_t size, void* clientData);
  void StripRow();
  RawRead raw_ = nullptr;
  void* rawClient_ = nullptr;
  int32_t storedBytes_ = 0;
  uint8_t* stored_ = nullptr;  // one stored row, then its colour samples
  int32_t unread_ = 0;
  bool alpha_ = false;
  bool premultiplied_ = false;
  bool alphaOnly_ = false;
  int32_t colourComponents_ = 0;
  float alphaDecode_[2] = {0, 1};
  float matte_[kPSMaxImageComponents] = {};  // as a share of each component's sample range
};

// Rows of an image whose samples lie in memory.
class NonvirtualImageSource : public ImageSource {
 public:
  NonvirtualImageSource(const CTesselContainerRef& image, int32_t rows,
                        const ImageGeometry& geometry);

 private:
  static int32_t Read(void* buffer, uint32_t size, void* clientData);
  int64_t remaining_;
  bool contiguous_;
  int32_t rowStride_;
  int32_t usedBytesPerRow_;
  const uint8_t* address_;
  int32_t offset_ = 0;
};

// Rows of a virtual image, read through the memory the graphics manager instantiates for it,
// whose rows may start left of the image, inside a byte.
class VirtualImageSource : public ImageSource {
 public:
  VirtualImageSource(const CTesselContainerRef& image, int32_t rows, const ImageGeometry& geometry);
  ~VirtualImageSource() override;

 private:
  static int32_t Read(void* buffer, uint32_t size, void* clientData);
  void TakeRow();
  CTesselContainerRef iterator_;
  ImageGeometry geometry_;
  int32_t rowStride_ = 0;
  const uint8_t* address_ = nullptr;
  int32_t nextRow_ = 0;
  int32_t endRow_ = 0;
  uint8_t* rowBuffer_ = nullptr;
  int32_t shift_ = 0;
  int32_t byteOffset_ = 0;
  int32_t unread_ = 0;
};
