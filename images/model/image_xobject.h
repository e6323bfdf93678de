// The image model: the shared image record, image XObjects read from PDF image streams (colour
// images, stencil masks, soft masks), their cached-resource factories and the graphics-manager
// image each one holds once built.  Constructors either finish with their graphics-manager image
// or raise leaving nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "images/model/image_converters.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_stream_res.h"
#include "support/streams/as_stm_record.h"

struct IPMachine;
class SoftMaskImage;

constexpr ASErrorCode kIEErrBadImage = 0x20070008;     // "There was an error while trying to parse an image."
constexpr ASErrorCode kIEErrBadDecode = 0x20070027;    // "Bad decode array."

// Images of this many decoded bytes or more are produced on demand.
constexpr int64_t kImageBufferLimit = 4096;

template <>
struct ResourceKind<SoftMaskImage> {
  static constexpr const char* kCategory = "S";
  static constexpr bool kWithOwner = false;
  static constexpr const char* kRequired = "S";
  static CachedRes* Build(CosObj obj, const CacheKey& key, const IPMachine* machine);
};

class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image();

  virtual void Draw(IPMachine* machine);
  // Bytes of image data (0 for the base).
  virtual int64_t GetDataSize();
  // The caller closes the result.
  virtual ASStm OpenDataStream();

  // Fills the decode ranges from the Decode object (the null object when absent).
  void ReadDecode(CosObj decode, bool useJPXDefaults);
  // Image matrix and bounds from the width and height.
  void SetGeometry();

  int32_t width = 0;
  int32_t height = 0;
  int32_t deliveredBits = 0;
  int32_t sourceBits = 0;
  int32_t components = 0;
  int32_t bytesPerRow = 0;
  uint8_t imageMask = 0;
  uint8_t isInline = 0;
  CosObj imageObj{};
  Resource<ColorSpace> colorSpace;
  ASAtom family = 0;
  uint8_t hasIntent = 0;
  int32_t intent = 0;
  uint8_t hasDecode = 0;
  float decode[64] = {};
  uint8_t interpolate = 0;
  float matrix[6] = {};
  int32_t bounds[4] = {};
  CTesselContainerRef grafonImage;
};

// What GetInfo copies out.
struct ImageXObjectInfo {
  int32_t width;
  int32_t height;
  int32_t deliveredBits;
  int32_t sourceBits;
  int32_t components;
  int64_t totalSize;
  int32_t bytesPerRow;
  CosObj stream;
};

class ImageXObject : public CachedRes, public Image {
 public:
  ImageXObject(const CacheKey& key, bool requireMask);
  ~ImageXObject() override;

  int64_t GetDataSize() override { return totalSize; }
  ASStm OpenDataStream() override;
  void GetInfo(ImageXObjectInfo* info) const;

  // Borrowed: the image a handle holds, or null.
  static ImageXObject* Of(const Resource<ImageXObject>& handle) {
    return dynamic_cast<ImageXObject*>(handle.get());
  }

  Resource<Stream> stream;
  int64_t totalSize = 0;
  ASStm jpxStream = nullptr;
  uint8_t jpxAlpha = 0;
  ImageDataConverterPtr converter;

 protected:
  // Bytes per row and total size from the current width, components and delivered bits; raises
  // kIEErrBadImage when a row does not fit 31 bits.
  void ComputeSizes();
  // Sixteen-bit samples: a converter to 8 bits in the working space of the component count.
  void AttachSixteenBitConverter();
  // Reads the whole decoded stream into a new shared buffer; short data raises kIEErrBadImage,
  // a failed allocation `memoryError`.  With retry, one purge of the resource cache is tried
  // before giving up.
  CTesselSharedBuffer ReadAllData(ASErrorCode memoryError, bool retry);
  CTesselSharedBuffer ReadAllFrom(ASStm in, ASErrorCode memoryError, bool retry);
  // The graphics-manager image over a buffer or a producer; null raises kIEErrBadImage.
  void MakeGrafonImage(const CTesselContainerRef& space, int32_t bitsPerPixel,
                       const CTesselSharedBuffer* buffer, const CTesselContainerRef* producer,
                       int32_t encoding, const float* decodeRanges, const void* colorKey,
                       TesselContainer opi, const float* matte, int32_t byteWidth = -1);
  // The stand-in's gray base space that masks and soft masks are drawn in.
  static CTesselContainerRef GrayBaseSpace();
  void TrackGrafonImage();
};

class ColorImageXObject : public ImageXObject {
 public:
  explicit ColorImageXObject(const CacheKey& key);
  ~ColorImageXObject() override;

  Resource<SoftMaskImage> softMask;
  // Null, or the minima followed by the maxima, one byte per component each.
  uint8_t* colorKey = nullptr;
  Resource<ImageXObject> mask;
  CTesselContainerRef opi;

 private:
  void ReadAtOnce(CTesselSharedBuffer& out);
  // The soft mask's decode pair, then the image's ranges.
  float premattedDecode_[66] = {};
};

class ImageMaskXObject : public ImageXObject {
 public:
  explicit ImageMaskXObject(const CacheKey& key);
};

class SoftMaskImage : public ImageXObject {
 public:
  explicit SoftMaskImage(const CacheKey& key);
  static SoftMaskImage* Of(const Resource<SoftMaskImage>& handle) {
    return dynamic_cast<SoftMaskImage*>(handle.get());
  }

  std::vector<float> matte;
};

// The cached image XObject of an image stream (key category I), built on a miss: a mask when
// its dictionary has ImageMask true, else a colour image.
Resource<ImageXObject> ImageXObjectResource(CosObj stream);
CachedRes* ImageXObjectBuild(CosObj stream, const CacheKey& key);

// The graphics-manager producer of an image's data, read when the graphics manager asks for it.
// With a soft mask the producer delivers each pixel's alpha sample before its colour samples.
// Built by the image producers; raises when it cannot be made.
CTesselContainerRef NewImageDataProducer(ImageXObject* image, SoftMaskImage* softMask);
using ImageProducerMaker = CTesselContainerRef (*)(ImageXObject* image, SoftMaskImage* softMask);
// Process-wide: the maker NewImageDataProducer calls (null: the image producers' own).
void ImageSetProducerMaker(ImageProducerMaker maker);
CTesselContainerRef ImageBuiltInProducer(ImageXObject* image, SoftMaskImage* softMask);

// JPEG 2000 images.
// True and an open decoding stream when the image stream is a JPEG 2000 image whose header
// reads; false and null otherwise.
bool OpenJPXImageStream(CosObj stream, ASStm* out);
// Sets the colour space (and possibly a converter) of a JPEG 2000 image without ColorSpace.
void ImageJPXColorSpace(ImageXObject* image);
