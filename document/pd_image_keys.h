// Keys and bucket chains of the per-thread image cache, and the holder of a graphics-manager image
// made for an image request.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_memory.h"

constexpr ASUns32 kImageCacheBuckets = 103;

struct ICKey {
  CosObj image;
  ASInt32 variant;
  ASUns32 hash;
  ASUns8 flag;
  ASUns32 bucket;  // hash mod kImageCacheBuckets
};

void ICKeyInit(ICKey* key, CosObj image, ASInt32 variant, ASUns8 flag);
bool ICKeyEqual(const ICKey& a, const ICKey& b);

// One cached item: the graphics-manager image made for a key and the bytes it counts for.
struct ICItemRec {
  CTesselContainerRef image;
  size_t bytes = 0;
};

// An item of a key's chain.
class ICItemPair : public ASAlloc {
 public:
  ICItemPair* next = nullptr;
  ICItemRec item;
};

// A key of a bucket's chain with its items.
class ICListPair : public ASAlloc {
 public:
  ICListPair* next = nullptr;
  ICKey key{};
  ICItemPair* items = nullptr;
};

// The cache table: bucket heads and two counters of cached bytes.
struct ImageCacheTable {
  ICListPair* buckets[kImageCacheBuckets] = {};
  size_t bytes[2] = {};
};

// Delete every node from first on; the list form frees each key's items first.
void ICItemChainFree(ICItemPair* first);
void ICListChainFree(ICListPair* first);
void ImageCacheClearAll(ImageCacheTable* table);

// The holder takes a new image container (its one reference) with the image table; when the
// table cannot be bound the image is released and the holder left empty, and without an image
// the holder is empty with no table.
void GrafonImageRefInit(CTesselContainerRef& holder, TesselContainer newImage);
