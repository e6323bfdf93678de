// Keys and bucket chains of the image cache, and image holders.
#include "document/pd_image_keys.h"

#include "frame/binder/tessel_catalogue.h"

// Builds and compares image-cache keys and frees the two-level cache, in which a bucket chains
// keys and each key chains its items. The bucket follows from the object's hash: 210 mod 103 gives
// bucket 4.
void ICKeyInit(ICKey* key, CosObj image, ASInt32 variant, ASUns8 flag) {
  key->image = image;
  key->variant = variant;
  key->hash = CosObjHash(image);
  key->flag = flag;
  key->bucket = key->hash % kImageCacheBuckets;
}

bool ICKeyEqual(const ICKey& a, const ICKey& b) {
  // The bucket is not compared, since equal hashes imply it.
  return a.variant == b.variant && a.hash == b.hash && CosObjEqual(a.image, b.image) &&
         a.flag == b.flag;
}

void ICItemChainFree(ICItemPair* first) {
  while (first) {
    ICItemPair* next = first->next;
    delete first;
    first = next;
  }
}

void ICListChainFree(ICListPair* first) {
  while (first) {
    ICListPair* next = first->next;
    // The node holds its items by raw pointer, so deleting it first would lose them.
    ICItemChainFree(first->items);
    first->items = nullptr;
    delete first;
    first = next;
  }
}

void ImageCacheClearAll(ImageCacheTable* table) {
  if (!table) return;
  for (ICListPair*& head : table->buckets) {
    ICListChainFree(head);
    head = nullptr;
  }
  // The table itself stays usable: empty heads, zero counters.
  table->bytes[0] = 0;
  table->bytes[1] = 0;
}

void GrafonImageRefInit(CTesselContainerRef& holder, TesselContainer newImage) {
  if (!newImage) {
    holder.Release();
    return;
  }
  holder.InitWithTable(newImage, true, GetGrafonImageProcs());
}
