// The image-info records the image slot builds before it writes an image: how the image's
// colours reach the printer (index expansion below level 3, tint transform at level 2,
// conversion through the graphics manager into the output space), which JPEG 2000 resolution
// level is read, where the data comes from, and the reader chain its samples are read through.
#pragma once

#include <cstdint>
#include <string>

#include "frame/binder/tessel_holders.h"
#include "frame/grafon/grafon_port_ref.h"
#include "postscript/port/ps_image_encoding.h"
#include "postscript/port/ps_image_readers.h"
#include "postscript/port/ps_image_source.h"

class PDPSPrintPortImpl;
class ImageXObject;

class ImageInfo : public LarkStdBase {
 public:
  ImageInfo() = default;
  ImageInfo(const ImageInfo&) = default;
  ImageInfo& operator=(const ImageInfo&) = default;
  ~ImageInfo() override = default;

  SourcePtr source;
  CTesselContainerRef colorSpace;
  uint8_t converted = 0;
  PSImageEncoding encoding;
  CTesselContainerRef held;
  // The whole path of an external data file: a path cut short would name another file.
  std::string externalPath;
  // The stream whose stored bytes the source hands on unchanged, when it does: the end-text
  // check of pass-through blocks then reads them a second time instead of holding them.
  CosObj rawStream{};  // null when the source reads something else
};

// An image of the image layer with its PDF stream. The JPEG 2000 level choice may change the
// geometry and append a scale to the image matrix.
class PSImageInfo : public ImageInfo {
 public:
  PSImageInfo(ImageXObject* image, PDPSPrintPortImpl* port, ImageGeometry& geometry, float* matrix);
};

// An image that exists only in the graphics manager.
class PSGrafonImageInfo : public ImageInfo {
 public:
  PSGrafonImageInfo(const CTesselContainerRef& image, bool stencil, PDPSPrintPortImpl* port);
};

// Converts rows through a one-row source image drawn into a raster port over a one-row
// destination image of the conversion space; delivers 8-bit samples labelled with the
// delivered space. Raises 0x40000002 when an image or the port cannot be made.
class ColorTransformReader : public Reader {
 public:
  ColorTransformReader(const SourcePtr& upstream, int32_t rows,
                       const CTesselContainerRef& delivered, const CTesselContainerRef& conversion,
                       const GrafonDictionaryRef& options, const CGrafonPortRef& gstatePort);
  ~ColorTransformReader() override;
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 protected:
  ColorTransformReader(const SourcePtr& upstream, int32_t rows,
                       const CTesselContainerRef& delivered, const CTesselContainerRef& conversion,
                       const GrafonDictionaryRef& options, const CGrafonPortRef& gstatePort,
                       int32_t extraBytesPerRow);
  // The converted row, width × components bytes, into out.
  void Convert(const uint8_t* in, uint8_t* out);
  CGrafonPortRef port_;
  CTesselContainerRef destination_;
  CTesselContainerRef sourceImage_;
  int32_t upBytes_ = 0;
  int32_t outBytes_ = 0;
  uint8_t* sourceMemory_ = nullptr;
  const uint8_t* destinationMemory_ = nullptr;
  int32_t bounds_[4] = {};

 private:
  void InitStages(const CTesselContainerRef& conversion, const GrafonDictionaryRef& options,
                  const CGrafonPortRef& gstatePort);
};

// As ColorTransformReader, with a row of (width + 7) / 8 mask bytes first: bit 1 where every
// component lies inside its colour-key range.
class ColorTransGenMaskReader : public ColorTransformReader {
 public:
  ColorTransGenMaskReader(const SourcePtr& upstream, int32_t rows,
                          const CTesselContainerRef& delivered,
                          const CTesselContainerRef& conversion, const GrafonDictionaryRef& options,
                          const CGrafonPortRef& gstatePort, const uint8_t* keyRanges);
  void TransformRow(const uint8_t* in, uint8_t* out) override;

 private:
  uint8_t minima_[kPSMaxImageComponents] = {};
  uint8_t maxima_[kPSMaxImageComponents] = {};
  uint32_t sampleMask_ = 0;
  int32_t maskBytes_ = 0;
  int32_t upComponents_ = 0;
  int32_t upBits_ = 0;
};

// The JPEG 2000 level choice: levels[i] holds the width and height of reduction level i (0 the
// full size). Returns the first level whose sides both reach needed, 0 when the full size is
// below needed or there is one level only.
int32_t PSChooseJPXLevel(const int32_t (*levels)[2], int32_t count, double needed);
// needed = 2 × resolution × E / 72, E the longer side of the unit square under the matrix.
double PSJPXNeededSize(const float* ctm, int32_t resolution);
