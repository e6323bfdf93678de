// The per-thread image cache: decoded data of image streams kept under a byte budget, grouped by
// key so that all data of one image is found by one walk, and emptied whole when room runs out.
#pragma once

#include <cstdint>

#include "document/pd_image_keys.h"
#include "frame/binder/tessel_holders.h"
#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_record.h"

// Cached data of one kind; deleting it releases what it holds.
class ICDataItem : public LarkStdBase {
 public:
  // Bytes counted against the budget.
  virtual uint64_t Size() const = 0;
};

// A binder shared buffer with one reference of the record's own.
struct ICBuffer {
  TesselSharedBuff handle = nullptr;
  void* data = nullptr;
  size_t size = 0;
};

// A new shared buffer of size bytes owning its data; empty when either cannot be made.
ICBuffer ImageNewSharedBuffer(size_t size);
// Drops the buffer's reference and empties it.
void ImageReleaseSharedBuffer(ICBuffer& buffer);

class JP2KImageMainDataRec : public ICDataItem {
 public:
  JP2KImageMainDataRec(ASStm context, uint64_t size) : context(context), accounted(size) {}
  ~JP2KImageMainDataRec() override;
  uint64_t Size() const override { return accounted; }
  ASStm context;  // the decoded-data stream of the image
  uint64_t accounted;
};

class OneBanderDataRec : public ICDataItem {
 public:
  // Takes a reference on the buffer when there is one.
  OneBanderDataRec(ASStm stream, TesselSharedBuff buffer);
  ~OneBanderDataRec() override;
  uint64_t Size() const override { return buffer.size; }
  ASStm stream;
  ICBuffer buffer;
  int32_t firstRow = 0;
  int32_t endRow = 0;
  size_t capacity;
};

class JP2KTileDataRec : public ICDataItem {
 public:
  // Takes a reference on the buffer.
  JP2KTileDataRec(TesselSharedBuff buffer, int32_t tileIndex, int32_t level, int32_t width,
                  int32_t height, const int32_t rect[4]);
  ~JP2KTileDataRec() override;
  uint64_t Size() const override { return buffer.size; }
  ICBuffer buffer;
  int32_t width;
  int32_t height;
  int32_t tileIndex;
  int32_t level;
  int32_t x0, y0, x1, y1;
};

class ScaledImageDataRec : public ICDataItem {
 public:
  ScaledImageDataRec(int32_t width, int32_t height, float scaleX, float scaleY, ASStm source)
      : width(width), height(height), scaleX(scaleX), scaleY(scaleY), source(source) {}
  ~ScaledImageDataRec() override;
  uint64_t Size() const override { return buffer.size; }
  ICBuffer buffer;  // made by the cache's Add
  int32_t width;
  int32_t height;
  float scaleX;
  float scaleY;
  ASStm source;  // or null
  int32_t rowsFilled = 0;
};

// One cached item: a copy of its key and the data it owns.  (The document layer's ICItemRec names
// the record of its image holders, so the cache's item record carries this name.)
class ICCachedItem : public LarkStdBase {
 public:
  ICCachedItem(const ICKey& key, ICDataItem* data) : key(key), data(data) {}
  ~ICCachedItem() override { delete data; }
  ICCachedItem(const ICCachedItem&) = delete;
  ICCachedItem& operator=(const ICCachedItem&) = delete;
  ICKey key;
  ICDataItem* data;  // owned
};

using ICItemHolder = ASFileClasses::SmartPointer<ICCachedItem>;

// A pair of a key's group: the cache's own reference on one item.
class ICItemHold : public ICItemPair {
 public:
  ICItemHolder held;
};

class ImageCache : public LarkStdBase {
 public:
  static constexpr uint64_t kMinimumCapacity = 524288;

  // Capacity max(bytes, 524,288); registers the purge procedure at priority 200.
  explicit ImageCache(uint64_t bytes);
  ~ImageCache() override;
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  uint64_t Capacity() const { return capacity_; }
  // Test hook: any capacity, below the minimum too, so that a test can have images refused.
  void SetCapacityForTest(uint64_t bytes) { capacity_ = bytes; }
  uint64_t BytesInUse() const { return bytesInUse_; }

  // Borrowed: the first pair of the key's group, or null.
  ICItemPair* Find(const ICKey& key) const;
  ICItemHolder FindScaledImage(const ICKey& key, int32_t width, int32_t height) const;
  ICItemHolder FindBandBuffer(const ICKey& key) const;
  ICItemHolder FindJP2KMain(const ICKey& key) const;

  void Remove(const ICKey& key);
  void KeepOnly(const ICKey& key);
  void PurgeAll();

  // Every Add leaves in `out` a holder sharing the new item, or an empty holder when nothing was
  // cached.  The band buffer is neither tested against the capacity nor counted.
  void AddBandBuffer(ICItemHolder& out, const ICKey& key, ASStm stream, TesselSharedBuff buffer);
  // Closes the stream when nothing is cached; raises 0x40000002 when the buffer cannot be made.
  void AddScaledImage(ICItemHolder& out, const ICKey& key, int32_t width, int32_t height,
                      uint64_t size, ASStm stream, float scaleX, float scaleY);
  void AddJP2KMain(ICItemHolder& out, const ICKey& key, uint64_t size, ASStm context);
  // Makes room by keeping only the key's own group, so the image's context and tiles stay.
  void AddJP2KTile(ICItemHolder& out, const ICKey& key, TesselSharedBuff buffer, int32_t tileIndex,
                   int32_t level, int32_t width, int32_t height, const int32_t rect[4]);

 private:
  // False when the size can never fit; else true, having emptied the cache (or all but the
  // key's group) first when the size does not fit beside what is in use.
  bool MakeRoom(const ICKey& key, uint64_t size, bool keepKey);
  void Insert(ICItemHolder& out, const ICItemHolder& item);
  static ASInt32 PurgeProc(ASSize amount, void* clientData);

  ImageCacheTable table_;
  uint64_t capacity_;
  uint64_t bytesInUse_ = 0;
};

// The calling thread's cache (borrowed), or null.
ImageCache* ImageCacheGet();
// Makes the thread's cache of max(bytes, 524,288) bytes, deleting the one it had.
ImageCache* ImageCacheCreate(uint64_t bytes);
// Deletes the thread's cache.
void ImageCacheDestroy();
// Replaces the thread's page-image cache by one of that size.
void ImageCacheReplace(ASInt32 bytes);
