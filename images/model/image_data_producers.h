// Data producers behind an image producer: each delivers rows of decoded samples on request and
// keeps what it decodes in the thread's image cache under the image's key, so another instance
// or a later draw of the same image finds it there.  One band sliding down the image
// (OneBander), the whole decoded image (FullImageInCache, FullJP2KImageInCache), a reduced copy
// made by the graphics manager (ScaledFullImageInCache).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "images/model/image_cache.h"
#include "images/model/image_converters.h"
#include "images/model/image_xobject.h"

constexpr ASErrorCode kIEErrShortImageData = 0x2007001E;  // "Insufficient data for an image."

// A shared buffer with one reference of the holder's own: {handle, data, size}.
class ImageBufferHolder {
 public:
  ImageBufferHolder() = default;
  ~ImageBufferHolder() { Reset(); }
  ImageBufferHolder(const ImageBufferHolder&) = delete;
  ImageBufferHolder& operator=(const ImageBufferHolder&) = delete;
  // Takes a reference on the buffer and drops what was held.
  void Share(const ICBuffer& buffer);
  // Takes over a reference the caller owned.
  void Adopt(TesselSharedBuff handle, void* data, size_t size);
  void Reset();
  TesselSharedBuff handle = nullptr;
  void* data = nullptr;
  size_t size = 0;
};

class ImageDataProducer : public LarkStdBase {
 public:
  // Rows first..last - 1 at the producer's bytes per row; the rows delivered (which may start at
  // first and reach beyond last) go to firstOut and lastOut and the buffer to out.
  virtual void ProduceRows(int32_t first, int32_t last, int32_t* firstOut, int32_t* lastOut,
                           ImageBufferHolder& out) = 0;
  // Starts again at row 0.
  virtual void Rewind() = 0;
};

class OneBander : public ImageDataProducer {
 public:
  // With jpxAlpha the band reads the alpha channel of the record's JPEG 2000 data (kept apart
  // from the colour bands in the cache); a stream without one raises 0x20070008.
  OneBander(const ImageXObjectInfo& record, ASUns32 serial, uint32_t bandBudget,
            const ImageDataConverterPtr& converter, bool jpxAlpha = false);
  void ProduceRows(int32_t first, int32_t last, int32_t* firstOut, int32_t* lastOut,
                   ImageBufferHolder& out) override;
  void Rewind() override;
  // Borrowed: the band record kept in the cache.
  OneBanderDataRec* Record() const;

 private:
  void ReadNextBand();
  // Reads rows into the band buffer at the byte offset (reopening the stream when closed).
  void ReadRows(int64_t rows, size_t offset);
  void SkipRows(int64_t rows);
  void Reopen();
  void CloseWhenDone();
  ASStm OpenSource();

  ImageXObjectInfo record_;
  [[maybe_unused]] ASUns32 serial_;
  ImageDataConverterPtr converter_;
  bool jpxAlpha_;
  ICItemHolder item_;
};

class FullImageInCache : public ImageDataProducer {
 public:
  FullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                   const ImageDataConverterPtr& converter);
  // False when the cache refused the image: the caller falls back to a OneBander.
  bool Cached() const { return static_cast<bool>(item_); }
  void ProduceRows(int32_t first, int32_t last, int32_t* firstOut, int32_t* lastOut,
                   ImageBufferHolder& out) override;
  void Rewind() override;

 protected:
  FullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                   const ImageDataConverterPtr& converter, int32_t bytesPerRow);
  virtual ASStm OpenSource();

  ImageXObjectInfo record_;
  ASUns32 serial_;
  ImageDataConverterPtr converter_;
  ICItemHolder item_;
  int32_t bytesPerRow_;
};

// The whole decoded JPEG 2000 image (or its alpha channel) through the decoding stream.
class FullJP2KImageInCache : public FullImageInCache {
 public:
  FullJP2KImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                       const ImageDataConverterPtr& converter, bool alpha);
  void Rewind() override;

 private:
  ASStm OpenSource() override;
  bool alpha_;
};

// A reduced copy of the image made chunk by chunk from a source producer through the graphics
// manager's resampling.
class ScaledFullImageInCache : public ImageDataProducer {
 public:
  // Owns source once made; when the cache refuses the copy it gives source up (Source() stays
  // the caller's) and Cached() is false.
  ScaledFullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                         const CTesselContainerRef& colorSpace, uint32_t bandBudget, float scaleX,
                         float scaleY, ImageDataProducer* source);
  ~ScaledFullImageInCache() override;
  bool Cached() const { return static_cast<bool>(item_); }
  int32_t ReducedWidth() const { return reducedWidth_; }
  int32_t ReducedHeight() const { return reducedHeight_; }
  int32_t ReducedBytesPerRow() const { return reducedBytesPerRow_; }
  void ProduceRows(int32_t first, int32_t last, int32_t* firstOut, int32_t* lastOut,
                   ImageBufferHolder& out) override;
  void Rewind() override;

 private:
  void FillChunk(int32_t start, int32_t end);

  ImageXObjectInfo record_;
  [[maybe_unused]] float scaleX_;
  float scaleY_;
  int32_t reducedWidth_, reducedHeight_, reducedBytesPerRow_;
  int32_t rowsPerChunk_;
  CTesselContainerRef colorSpace_;
  ImageDataProducer* source_;
  bool ownsSource_ = false;
  ICItemHolder item_;
};

// The decoded tiles of one JPEG 2000 resolution level, tile by tile through GetTile; the image's
// decoding context and the tiles decoded so far stay in the cache.
class JP2KTilesInCache : public ImageDataProducer {
 public:
  JP2KTilesInCache(CosObj stream, ASUns32 serial, int32_t level, int32_t bitsPerPixel,
                   int32_t components, int64_t pixels, const ImageDataConverterPtr& converter);
  // Tiles are asked for through GetTile: no rows.
  void ProduceRows(int32_t first, int32_t, int32_t* firstOut, int32_t* lastOut,
                   ImageBufferHolder& out) override {
    *firstOut = *lastOut = first;
    out.Reset();
  }
  void Rewind() override {}
  // Tile index (which may move on when decoding restarts) of the level at the cursor: its buffer,
  // byte width and rectangle in level coordinates.  An empty tile has a buffer of size 0.
  virtual void GetTile(int32_t* index, int32_t cursorX, int32_t cursorY, ImageBufferHolder& out,
                       int32_t* byteWidth, int32_t rect[4]);

 private:
  void OpenMain();
  // The decoding context's state, or null.
  struct SorvexJPXDecoderState* State() const;
  void DecodeNext(int32_t index, ImageBufferHolder& out, int32_t rect[4]);

  CosObj stream_;
  ICKey key_;
  int32_t level_;
  int32_t bitsPerPixel_;
  int32_t components_;
  int64_t pixels_;
  int32_t depth_ = 8;
  ImageDataConverterPtr converter_;
  ICItemHolder main_;
};

// Closes and reopens the decoding stream of the image's cached JPEG 2000 record, if any.
void ReopenJP2KMainStream(CosObj stream, ASUns32 serial);

// The cache key of an image's items.
ICKey ImageCacheKey(CosObj stream, ASUns32 serial, ASUns8 variant);

// Test hooks: rows read from decoded streams, stream reopenings, and a size above which the band
// buffer allocation fails (0: none).
struct ImageDataProducerCounters {
  int64_t rowsRead = 0;
  int64_t rowsSkipped = 0;
  int32_t reopens = 0;
};
ImageDataProducerCounters& ImageDataProducerTestCounters();
void ImageDataProducerTestFailBuffersAbove(size_t bytes);
