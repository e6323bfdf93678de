// The per-thread image cache.
#include "images/model/image_cache.h"

#include <algorithm>

#include "frame/binder/tessel_catalogue.h"
#include "imaging/ip_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASUns32 kImageCachePurgePriority = 200;

// Clears the caller's pointer too, so a second call on the same stream does nothing.
void CloseIfSet(ASStm& stream) {
  if (stream) ASStmClose(stream);
  stream = nullptr;
}

// Takes one reference of the record's own on a buffer the caller keeps.
ICBuffer ShareBuffer(TesselSharedBuff buffer) {
  ICBuffer out;
  // A null buffer or a missing table gives an empty record, which callers recognise by its null
  // handle.
  TesselProcs s = buffer ? GetTesselSharedBuffProcs() : nullptr;
  if (!s) return out;
  // The handle that AddRef returns is kept, and ImageReleaseSharedBuffer later gives back that
  // one.
  out.handle = TesselSlot<TesselSharedBuffAddRefProc>(s, TesselSharedBuffSlot::AddRef)(buffer);
  out.data = TesselSlot<TesselSharedBuffGetBufferProc>(s, TesselSharedBuffSlot::GetBuffer)(buffer);
  out.size = TesselSlot<TesselSharedBuffGetSizeProc>(s, TesselSharedBuffSlot::GetSize)(buffer);
  return out;
}

void FreeBlock(void* block) { ASFree(block); }

// The key's group in its bucket, with the link that points at it.
ICListPair** GroupLink(ICListPair** head, const ICKey& key) {
  // Returns the address of the pointer to the group, not the group, so a caller can unlink it with
  // one assignment whether it is first or further down the chain.
  for (ICListPair** link = head; *link; link = &(*link)->next)
    if (ICKeyEqual((*link)->key, key)) return link;
  return nullptr;
}

// A counted item over the data, which it deletes should the item not be made.
ICItemHolder MakeItem(const ICKey& key, ICDataItem* data) {
  // Takes over data from the moment of the call, so callers must not delete it after a raise.
  ICCachedItem* item;
  try {
    item = new ICCachedItem(key, data);
  } catch (...) {
    delete data;
    throw;
  }
  return ICItemHolder(item);
}

uint64_t GroupSize(const ICListPair* group) {
  uint64_t sum = 0;
  for (const ICItemPair* p = group->items; p; p = p->next)
    sum += static_cast<const ICItemHold*>(p)->held->data->Size();
  return sum;
}

// Records of several types can share one key, so the dynamic_cast picks those of type Rec and
// match narrows them further. Insert adds at the front, so the newest match wins. The holder
// returned is a copy that keeps its own count on the item.
template <class Rec, class Match>
ICItemHolder FindTyped(const ImageCache& cache, const ICKey& key, Match match) {
  for (const ICItemPair* p = cache.Find(key); p; p = p->next) {
    const ICItemHolder& held = static_cast<const ICItemHold*>(p)->held;
    if (auto* rec = dynamic_cast<Rec*>(held->data); rec && match(*rec)) return held;
  }
  return ICItemHolder();
}

}  // namespace

void ImageReleaseSharedBuffer(ICBuffer& buffer) {
  // The reset at the end clears the handle, so releasing the same record twice gives back one
  // reference only.
  if (!buffer.handle) return;
  if (auto release = TesselSlot<TesselSharedBuffReleaseProc>(TesselSharedBuffTable,
                                                             TesselSharedBuffSlot::Release))
    release(buffer.handle);
  buffer = ICBuffer{};
}

ICBuffer ImageNewSharedBuffer(size_t size) {
  ICBuffer out;
  // Asks for at least one byte, so that a null result means failure and never a size of 0.
  void* data = ASMalloc(size ? size : 1);
  if (!data) return out;
  TesselSharedBuff handle = TesselSharedBuffNew(size, data, &FreeBlock, 0);
  if (!handle) return out;  // the data went with the refusal
  out.handle = handle;
  out.data = data;
  out.size = size;
  return out;
}

JP2KImageMainDataRec::~JP2KImageMainDataRec() { CloseIfSet(context); }

// this->buffer is the member, while plain buffer would be the parameter. Capacity depends on it,
// so the member has to be declared before capacity.
OneBanderDataRec::OneBanderDataRec(ASStm stream, TesselSharedBuff buffer)
    : stream(stream), buffer(ShareBuffer(buffer)), capacity(this->buffer.size) {}

OneBanderDataRec::~OneBanderDataRec() {
  CloseIfSet(stream);
  ImageReleaseSharedBuffer(buffer);
}

// A null rect gives a rectangle of four zeros; otherwise it holds x0, y0, x1, y1 in that order.
JP2KTileDataRec::JP2KTileDataRec(TesselSharedBuff buffer, int32_t tileIndex, int32_t level,
                                 int32_t width, int32_t height, const int32_t rect[4])
    : buffer(ShareBuffer(buffer)),
      width(width),
      height(height),
      tileIndex(tileIndex),
      level(level),
      x0(rect ? rect[0] : 0),
      y0(rect ? rect[1] : 0),
      x1(rect ? rect[2] : 0),
      y1(rect ? rect[3] : 0) {}

JP2KTileDataRec::~JP2KTileDataRec() { ImageReleaseSharedBuffer(buffer); }

ScaledImageDataRec::~ScaledImageDataRec() {
  CloseIfSet(source);
  ImageReleaseSharedBuffer(buffer);
}

ImageCache::ImageCache(uint64_t bytes) : capacity_(std::max(bytes, kMinimumCapacity)) {
  // Registers the raw address of this object, which therefore must not move while it is
  // registered.
  ASMemRegisterPurgeProc(&ImageCache::PurgeProc, this, kImageCachePurgePriority);
}

ImageCache::~ImageCache() {
  // Unregistered before the table is cleared, so that no purge call can reach a cache being torn
  // down.
  ASMemUnregisterPurgeProc(&ImageCache::PurgeProc, this);
  ImageCacheClearAll(&table_);
}

ASInt32 ImageCache::PurgeProc(ASSize, void* clientData) {
  static_cast<ImageCache*>(clientData)->PurgeAll();
  return 0;
}

ICItemPair* ImageCache::Find(const ICKey& key) const {
  // The bucket number indexes the table unchecked, so a key must carry one below
  // kImageCacheBuckets.
  ICListPair* head = table_.buckets[key.bucket];
  ICListPair** link = GroupLink(&head, key);
  return link ? (*link)->items : nullptr;
}

ICItemHolder ImageCache::FindScaledImage(const ICKey& key, int32_t width, int32_t height) const {
  // Only an exact width and height match; the scale factors are not compared.
  return FindTyped<ScaledImageDataRec>(*this, key, [&](const ScaledImageDataRec& r) {
    return r.width == width && r.height == height;
  });
}

ICItemHolder ImageCache::FindBandBuffer(const ICKey& key) const {
  return FindTyped<OneBanderDataRec>(*this, key, [](const OneBanderDataRec&) { return true; });
}

ICItemHolder ImageCache::FindJP2KMain(const ICKey& key) const {
  return FindTyped<JP2KImageMainDataRec>(*this, key,
                                         [](const JP2KImageMainDataRec&) { return true; });
}

void ImageCache::Remove(const ICKey& key) {
  ICListPair** link = GroupLink(&table_.buckets[key.bucket], key);
  if (!link) return;
  ICListPair* group = *link;
  *link = group->next;
  // Cut off from the chain first, or freeing it would take the groups behind it in the bucket as
  // well.
  group->next = nullptr;
  // Added up before the free, while the records still exist.
  const uint64_t sum = GroupSize(group);
  ICListChainFree(group);
  // Band buffers are never counted, so a group can hold more than is in use.
  bytesInUse_ = sum >= bytesInUse_ ? 0 : bytesInUse_ - sum;
}

// Frees the other buckets whole, then lifts the key's group out of its own bucket, frees what is
// left there and puts the group back alone.
void ImageCache::KeepOnly(const ICKey& key) {
  for (ASUns32 b = 0; b < kImageCacheBuckets; ++b) {
    if (b == key.bucket) continue;
    ICListChainFree(table_.buckets[b]);
    table_.buckets[b] = nullptr;
  }
  ICListPair*& head = table_.buckets[key.bucket];
  if (ICListPair** link = GroupLink(&head, key)) {
    ICListPair* group = *link;
    *link = group->next;
    group->next = nullptr;
    ICListChainFree(head);
    head = group;
  }
  // Without a group of the key the bucket keeps its groups; count what stays.
  bytesInUse_ = 0;
  for (const ICListPair* g = head; g; g = g->next) bytesInUse_ += GroupSize(g);
}

void ImageCache::PurgeAll() {
  ImageCacheClearAll(&table_);
  bytesInUse_ = 0;
}

// Puts the item first in its key's group, making the group if there is none. Both nodes are
// allocated before any link changes, so a raise leaves the table as it was. The byte count is left
// to the callers.
void ImageCache::Insert(ICItemHolder& out, const ICItemHolder& holder) {
  auto* pair = new ICItemHold;
  pair->held = holder;
  const ICKey& key = holder->key;
  ICListPair*& head = table_.buckets[key.bucket];
  if (ICListPair** link = GroupLink(&head, key)) {
    pair->next = (*link)->items;
    (*link)->items = pair;
  } else {
    ICListPair* group;
    try {
      group = new ICListPair;
    } catch (...) {
      delete pair;
      throw;
    }
    group->key = key;
    group->items = pair;
    group->next = head;
    head = group;
  }
  out = holder;
}

bool ImageCache::MakeRoom(const ICKey& key, uint64_t size, bool keepKey) {
  if (size > capacity_) return false;
  // The min keeps the unsigned subtraction from wrapping when more is in use than the capacity.
  // With a capacity of 100 and 70 in use, a size of 40 exceeds the 30 left and triggers a purge,
  // while 30 still fits. A size above the whole capacity was refused earlier without purging
  // anything.
  if (size > capacity_ - std::min(bytesInUse_, capacity_)) {
    if (keepKey)
      KeepOnly(key);
    else
      PurgeAll();
  }
  return true;
}

// Neither calls MakeRoom nor changes bytesInUse_. The stream belongs to the cache from the call
// on: the record closes it, or the catch does if the record cannot be made.
void ImageCache::AddBandBuffer(ICItemHolder& out, const ICKey& key, ASStm stream,
                               TesselSharedBuff buffer) {
  out = ICItemHolder();
  ICDataItem* data;
  try {
    data = new OneBanderDataRec(stream, buffer);
  } catch (...) {
    CloseIfSet(stream);
    throw;
  }
  Insert(out, MakeItem(key, data));
}

void ImageCache::AddScaledImage(ICItemHolder& out, const ICKey& key, int32_t width, int32_t height,
                                uint64_t size, ASStm stream, float scaleX, float scaleY) {
  out = ICItemHolder();
  // Sizes of 4 GiB and up are refused whatever the capacity. The stream was handed over with the
  // call, so it is closed here and out stays empty.
  if (!MakeRoom(key, size, false) || (size >> 32) != 0) {
    CloseIfSet(stream);
    return;
  }
  ScaledImageDataRec* data;
  try {
    data = new ScaledImageDataRec(width, height, scaleX, scaleY, stream);
  } catch (...) {
    CloseIfSet(stream);
    throw;
  }
  // The holder frees the record, and with it the stream, on a raise.
  const ICItemHolder item = MakeItem(key, data);
  data->buffer = ImageNewSharedBuffer(static_cast<size_t>(size));
  if (!data->buffer.handle) ASRaise(kASErrNoMemory);
  Insert(out, item);
  // Counted only after Insert has succeeded, so a raise leaves the sum in step with the table.
  bytesInUse_ += size;
}

void ImageCache::AddJP2KMain(ICItemHolder& out, const ICKey& key, uint64_t size, ASStm context) {
  out = ICItemHolder();
  if (!MakeRoom(key, size, false)) return;
  ICDataItem* data;
  try {
    data = new JP2KImageMainDataRec(context, size);
  } catch (...) {
    CloseIfSet(context);
    throw;
  }
  // If MakeItem raises it deletes the record, whose destructor closes context, so this needs no
  // catch.
  Insert(out, MakeItem(key, data));
  bytesInUse_ += size;
}

void ImageCache::AddJP2KTile(ICItemHolder& out, const ICKey& key, TesselSharedBuff buffer,
                             int32_t tileIndex, int32_t level, int32_t width, int32_t height,
                             const int32_t rect[4]) {
  out = ICItemHolder();
  // Built before MakeRoom because the size comes from the shared buffer it holds. On refusal the
  // delete gives back only the record's own reference.
  auto* data = new JP2KTileDataRec(buffer, tileIndex, level, width, height, rect);
  const uint64_t size = data->buffer.size;
  // Passing true spares the records already stored under this key, so a new tile does not push out
  // the others of its group.
  if (!MakeRoom(key, size, true)) {
    delete data;
    return;
  }
  Insert(out, MakeItem(key, data));
  bytesInUse_ += size;
}

namespace {
// Each thread has its own pointer, so access to it takes no lock.
thread_local ImageCache* tThreadCache = nullptr;
}  // namespace

ImageCache* ImageCacheGet() { return tThreadCache; }

ImageCache* ImageCacheCreate(uint64_t bytes) {
  if (!ASHasThreadContext()) ASRaise(kASErrBadParm);
  // The old cache goes before the new one is made, so the two never hold memory together; if the
  // allocation raises, the thread is left without a cache.
  ImageCacheDestroy();
  tThreadCache = new ImageCache(bytes);
  return tThreadCache;
}

void ImageCacheDestroy() {
  ImageCache* cache = tThreadCache;
  // The pointer is cleared first, so code run by the destructors gets null from ImageCacheGet and
  // not a half-destroyed cache.
  tThreadCache = nullptr;
  delete cache;
}

void ImageCacheReplace(ASInt32 bytes) {
  // A negative size becomes 0, which the constructor raises to kMinimumCapacity.
  ImageCacheCreate(bytes < 0 ? 0 : static_cast<uint64_t>(bytes));
}

namespace {

void ImageCacheThreadStop(ASThreadContext*) { ImageCacheDestroy(); }

// Before the object layer's stop: items close streams of its documents.
const ASThreadModule kImageCacheThreadModule = {"imagecache", 0, nullptr, 45, ImageCacheThreadStop};
AS_REGISTER_THREAD_MODULE(kImageCacheThreadModule);

}  // namespace
