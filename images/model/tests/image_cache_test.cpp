// The thread's image cache: budget rules, groups per key, typed lookups, items outliving their
// removal, and the purge procedure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tests/binder_env.h"
#include "images/model/image_cache.h"

namespace {

// The object handle is put together by hand, with no document behind it; the tests use it only to
// make keys.
CosObj Stream(ASUns32 number) {
  CosObj obj{};
  obj.kind = CosStream;
  obj.indirect = 1;
  obj.value = CosMakeIdentifier(number, true, 0);
  return obj;
}

// Keys made with equal arguments must find the same group, so tests build them afresh for each
// call. The default serial puts them all in one document.
ICKey Key(ASUns32 number, ASUns8 variant = 0, ASInt32 serial = 7) {
  ICKey key{};
  ICKeyInit(&key, Stream(number), serial, variant);
  return key;
}

int gClosed = 0;
// Takes the place of the close procedure in the copied table, so it has to free the stream itself
// besides counting.
int CountingClose(ASStm stm) {
  ++gClosed;
  ASStmFree(stm);
  return 0;
}
ASStm CountingStream() {
  // Static, so the table outlives the streams that are made with its address.
  static ASStmProcs procs = [] {
    ASStmProcs p = kASStmClosedProcs;
    p.close = &CountingClose;
    return p;
  }();
  return ASStmNewWithProcs(&procs, ASStmGetDefaultAllocator(), 0);
}

void FreeData(void* data) { std::free(data); }
// A buffer of the caller's, which the caller releases.
TesselSharedBuff Buffer(size_t size) {
  return TesselSharedBuffNew(size, std::calloc(1, size), &FreeData, 0);
}
// Gives up the caller's reference only; a record that took its own keeps the buffer alive.
void Release(TesselSharedBuff buffer) {
  TesselSlot<TesselSharedBuffReleaseProc>(GetTesselSharedBuffProcs(),
                                          TesselSharedBuffSlot::Release)(buffer);
}

class ImageCacheTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    gClosed = 0;
  }
  void TearDown() override {
    // Runs before the binder is taken down, and also after tests that made no thread cache or have
    // already destroyed it.
    ImageCacheDestroy();
    BinderTest::TearDown();
  }
  // A counted main record of the given size under the key.
  static void AddMain(ImageCache& cache, const ICKey& key, uint64_t size) {
    // The holder goes at the end of the helper, leaving the record to the cache alone. A fatal
    // assertion here ends the helper, not the test that called it.
    ICItemHolder out;
    cache.AddJP2KMain(out, key, size, nullptr);
    ASSERT_TRUE(out);
  }
};

TEST_F(ImageCacheTest, AddingBeyondTheRoomLeftEmptiesTheWholeCacheFirst) {
  struct Case {
    uint64_t add;
    bool emptied;
    uint64_t inUse;
  };
  // With 400,000 of 1,000,000 bytes in use, 600,000 are left. Adding 700,000 empties the cache
  // first and leaves 700,000 in use; adding exactly 600,000 still fits, keeps the first record and
  // fills the cache to 1,000,000.
  for (const Case& c : {Case{700000, true, 700000}, Case{600000, false, 1000000}}) {
    ImageCache cache(1000000);
    AddMain(cache, Key(1), 400000);
    ICItemHolder out;
    cache.AddScaledImage(out, Key(2), 10, 10, c.add, nullptr, 1.0f, 1.0f);
    ASSERT_TRUE(out) << c.add;
    EXPECT_EQ(cache.Find(Key(1)) == nullptr, c.emptied) << c.add;
    EXPECT_EQ(cache.BytesInUse(), c.inUse) << c.add;
    EXPECT_EQ(cache.Find(Key(2))->next, nullptr);
  }
}

TEST_F(ImageCacheTest, AnImageLargerThanTheCacheIsNotCachedAndItsStreamCloses) {
  // The requested capacity of 1 is raised to the minimum of 524,288 bytes, which the 600,000-byte
  // image below exceeds.
  ImageCache cache(1);
  EXPECT_EQ(cache.Capacity(), 524288u);
  AddMain(cache, Key(1), 1000);
  ICItemHolder out;
  cache.AddScaledImage(out, Key(2), 100, 100, 600000, CountingStream(), 1.0f, 1.0f);
  EXPECT_FALSE(out);
  // The cache takes over the stream even when it refuses the image, so the caller must not close
  // it again.
  EXPECT_EQ(gClosed, 1);
  EXPECT_EQ(cache.Find(Key(2)), nullptr);
  EXPECT_NE(cache.Find(Key(1)), nullptr);  // nothing was purged for it
  EXPECT_EQ(cache.BytesInUse(), 1000u);
  // One byte more than the capacity, which pins the limit down exactly.
  cache.AddJP2KMain(out, Key(3), 524289, nullptr);
  EXPECT_FALSE(out);
  // A size beyond 32 bits never gets a buffer, even in a cache that large.
  ImageCache large(uint64_t{1} << 33);
  // The capacity of 2^33 bytes would hold these 2^32, so the refusal can only come from the limit
  // on the size of a buffer.
  large.AddScaledImage(out, Key(2), 1, 1, uint64_t{1} << 32, CountingStream(), 1.0f, 1.0f);
  EXPECT_FALSE(out);
  EXPECT_EQ(gClosed, 2);
}

TEST_F(ImageCacheTest, TheThreadsCacheIsReplacedByEachCreate) {
  EXPECT_EQ(ImageCacheGet(), nullptr);
  ImageCache* first = ImageCacheCreate(100);
  ASSERT_EQ(ImageCacheGet(), first);
  EXPECT_EQ(first->Capacity(), 524288u);
  AddMain(*first, Key(1), 10);
  // The earlier pointer must not be used after this call; the new cache starts without the old
  // one's records.
  ImageCache* second = ImageCacheCreate(uint64_t{268435456});
  EXPECT_EQ(ImageCacheGet(), second);
  EXPECT_EQ(second->Capacity(), 268435456u);
  EXPECT_EQ(second->Find(Key(1)), nullptr);
}

TEST_F(ImageCacheTest, RemovingAGroupWithAnUncountedBandBufferLeavesNothingInUse) {
  ImageCache cache(1000000);
  TesselSharedBuff band = Buffer(5000);
  ICItemHolder out;
  // The 5,000 bytes of the band buffer are not counted, so the use stays at 0 although the record
  // is cached.
  cache.AddBandBuffer(out, Key(1), CountingStream(), band);
  Release(band);  // the record keeps a reference of its own
  EXPECT_EQ(cache.BytesInUse(), 0u);
  ASSERT_TRUE(out);
  auto* rec = static_cast<OneBanderDataRec*>(out->data);
  EXPECT_EQ(rec->buffer.size, 5000u);
  EXPECT_EQ(rec->capacity, 5000u);
  AddMain(cache, Key(1), 1000);
  AddMain(cache, Key(2), 300);
  EXPECT_EQ(cache.BytesInUse(), 1300u);
  cache.Remove(Key(2));
  EXPECT_EQ(cache.BytesInUse(), 1000u);
  // Drops the test's own share, so that removing the group destroys the band record and closes its
  // stream.
  out = ICItemHolder();
  cache.Remove(Key(1));  // 6,000 bytes of a group against 1,000 in use
  // Taking the group's 6,000 bytes from a count of 1,000 must stop at 0 and not run below it, or
  // later checks of the room left would go wrong.
  EXPECT_EQ(cache.BytesInUse(), 0u);
  EXPECT_EQ(gClosed, 1);
  cache.Remove(Key(1));  // no group: nothing happens
}

TEST_F(ImageCacheTest, KeysDifferingOnlyInTheVariantByteAreTwoGroups) {
  ImageCache cache(1000000);
  AddMain(cache, Key(1, 0), 100);
  AddMain(cache, Key(1, 1), 200);
  AddMain(cache, Key(1, 1), 300);
  ICItemPair* colour = cache.Find(Key(1, 0));
  ICItemPair* alpha = cache.Find(Key(1, 1));
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(colour->next, nullptr);
  ASSERT_NE(alpha->next, nullptr);  // newest first
  // The record of 300 bytes was added after the one of 200, so it heads the list.
  EXPECT_EQ(static_cast<ICItemHold*>(alpha)->held->data->Size(), 300u);
  EXPECT_EQ(cache.Find(Key(1, 0, 8)), nullptr);  // another document's serial
  cache.Remove(Key(1, 1));
  EXPECT_EQ(cache.Find(Key(1, 1)), nullptr);
  // The same pointer as before: removing one variant does not disturb the entries of the other.
  EXPECT_EQ(cache.Find(Key(1, 0)), colour);
  EXPECT_EQ(cache.BytesInUse(), 100u);
}

TEST_F(ImageCacheTest, TypedLookupsTakeTheFirstItemOfTheirKind) {
  ImageCache cache(1000000);
  const ICKey key = Key(4);
  EXPECT_FALSE(cache.FindScaledImage(key, 10, 20));
  ICItemHolder small, large, band, main;
  cache.AddScaledImage(small, key, 10, 20, 200, nullptr, 0.5f, 0.5f);
  cache.AddScaledImage(large, key, 20, 40, 800, nullptr, 1.0f, 1.0f);
  // Scaled images under the key must not be handed out as another kind, since callers cast the
  // data to the record type they asked for.
  EXPECT_FALSE(cache.FindBandBuffer(key));
  EXPECT_FALSE(cache.FindJP2KMain(key));
  cache.AddBandBuffer(band, key, nullptr, nullptr);
  cache.AddJP2KMain(main, key, 0, nullptr);
  EXPECT_EQ(cache.FindScaledImage(key, 10, 20), small);
  EXPECT_EQ(cache.FindScaledImage(key, 20, 40), large);
  // Width 20 belongs to the large image and height 20 to the small one; both must match on the
  // same item.
  EXPECT_FALSE(cache.FindScaledImage(key, 20, 20));
  EXPECT_EQ(cache.FindBandBuffer(key), band);
  EXPECT_EQ(cache.FindJP2KMain(key), main);
  EXPECT_FALSE(cache.FindJP2KMain(Key(5)));
  auto* rec = static_cast<ScaledImageDataRec*>(large->data);
  EXPECT_EQ(rec->buffer.size, 800u);
  EXPECT_EQ(rec->rowsFilled, 0);
  EXPECT_FLOAT_EQ(rec->scaleX, 1.0f);
}

TEST_F(ImageCacheTest, ATileBeyondTheRoomLeftKeepsOnlyItsImagesGroup) {
  ImageCache cache(524288);
  const ICKey image = Key(1);
  AddMain(cache, image, 0);
  // Tile 0 brings 300,000 bytes into the image's group, whose main record counts for nothing.
  const int32_t rect[4] = {0, 0, 64, 64};
  TesselSharedBuff first = Buffer(300000);
  ICItemHolder tile;
  cache.AddJP2KTile(tile, image, first, 0, 0, 64, 64, rect);
  Release(first);
  // Keys of other buckets and one sharing the image's bucket.
  const ICKey other = Key(2);
  ICKey sameBucket{};
  // Tries numbers until one falls into the image's bucket, so the test also covers a foreign group
  // that hangs in the same chain.
  for (ASUns32 n = 3;; ++n) {
    sameBucket = Key(n);
    if (sameBucket.bucket == image.bucket) break;
  }
  AddMain(cache, other, 100000);
  AddMain(cache, sameBucket, 100000);
  EXPECT_EQ(cache.BytesInUse(), 500000u);
  TesselSharedBuff second = Buffer(100000);
  // 500,000 of 524,288 bytes are in use, so 100,000 more do not fit. Dropping the two foreign
  // groups leaves 300,000, and the new tile brings the use to 400,000.
  cache.AddJP2KTile(tile, image, second, 1, 0, 64, 64, rect);
  Release(second);
  ASSERT_TRUE(tile);
  EXPECT_EQ(cache.Find(other), nullptr);
  EXPECT_EQ(cache.Find(sameBucket), nullptr);
  EXPECT_TRUE(cache.FindJP2KMain(image));
  int items = 0;
  for (ICItemPair* p = cache.Find(image); p; p = p->next) ++items;
  // The main record and both tiles: making room spared the group that the new tile joins.
  EXPECT_EQ(items, 3);
  EXPECT_EQ(cache.BytesInUse(), 400000u);
  auto* rec = static_cast<JP2KTileDataRec*>(tile->data);
  EXPECT_EQ(rec->tileIndex, 1);
  EXPECT_EQ(rec->x1, 64);
}

TEST_F(ImageCacheTest, KeepingAKeyWithoutAGroupRecountsWhatStays) {
  ImageCache cache(1000000);
  const ICKey kept = Key(1);
  ICKey neighbour{}, absent{};
  ASUns32 n = 2;
  for (;; ++n) {
    neighbour = Key(n);
    if (neighbour.bucket == kept.bucket) break;
  }
  // Goes on from the number after the neighbour's, so the absent key shares the bucket but differs
  // from both keys in use.
  for (++n;; ++n) {
    absent = Key(n);
    if (absent.bucket == kept.bucket) break;
  }
  AddMain(cache, kept, 1000);
  AddMain(cache, neighbour, 2000);
  // If key 2 shares the bucket it is already the neighbour, so key 3 is used instead. This record
  // is meant to lie in another bucket.
  AddMain(cache, Key(kept.bucket == Key(2).bucket ? 3 : 2), 4000);
  // No group matches, so the key's bucket stays whole while the other buckets are emptied: 1,000 +
  // 2,000 = 3,000 bytes remain.
  cache.KeepOnly(absent);
  EXPECT_NE(cache.Find(kept), nullptr);
  EXPECT_NE(cache.Find(neighbour), nullptr);
  EXPECT_EQ(cache.BytesInUse(), 3000u);
  cache.KeepOnly(kept);
  EXPECT_EQ(cache.Find(neighbour), nullptr);
  EXPECT_EQ(cache.BytesInUse(), 1000u);
}

TEST_F(ImageCacheTest, AnItemRemovedWhileHeldStaysReadableUntilItsHolderGoes) {
  ImageCache cache(1000000);
  ICItemHolder held;
  cache.AddScaledImage(held, Key(1), 10, 10, 100, CountingStream(), 1.0f, 1.0f);
  ASSERT_TRUE(held);
  // One share is the cache's and one is the test's.
  EXPECT_EQ(held.shares(), 2);
  auto* rec = static_cast<ScaledImageDataRec*>(held->data);
  std::memset(rec->buffer.data, 0x5A, 100);
  // The purge gives up only the cache's share, so the record, its buffer and its open stream live
  // on through the holder.
  cache.PurgeAll();
  EXPECT_EQ(cache.Find(Key(1)), nullptr);
  EXPECT_EQ(held.shares(), 1);
  EXPECT_EQ(gClosed, 0);
  EXPECT_EQ(static_cast<const uint8_t*>(rec->buffer.data)[99], 0x5A);
  // The last share goes here, and only now is the stream closed.
  held = ICItemHolder();
  EXPECT_EQ(gClosed, 1);
}

// A process allocator that refuses one large request, so the thread's purge procedures run.
bool gRefuseOnce = false;
// Refuses a single request of 1 MiB or more and clears the flag as it does, so the retry succeeds.
// Smaller requests pass, so they cannot use up the refusal.
void* RefusingAlloc(void*, ASSize size) {
  if (gRefuseOnce && size >= (1u << 20)) {
    gRefuseOnce = false;
    return nullptr;
  }
  return std::malloc(size);
}
void* Resize(void*, void* block, ASSize size) { return std::realloc(block, size); }
void Free(void*, void* block) { std::free(block); }

TEST_F(ImageCacheTest, AFailingAllocationRunsThePurgeProcedureWhichEmptiesTheCache) {
  ImageCache* cache = ImageCacheCreate(1000000);
  AddMain(*cache, Key(1), 1000);
  AddMain(*cache, Key(2), 2000);
  ASErrorCode result = 0;
  ASProcessMemSetProcs(&RefusingAlloc, &Resize, &Free, nullptr, nullptr, &result);
  ASSERT_EQ(result, 0u);
  gRefuseOnce = true;
  // 2 MiB lies above the refusal threshold. The first attempt fails, the purge procedures run, and
  // the second attempt returns the block.
  void* block = ASProcessMalloc(2u << 20);
  EXPECT_NE(block, nullptr);
  // Freed before the procedures are reset, so the block goes back through the set that allocated
  // it.
  ASProcessFree(block);
  ASProcessMemResetProcs();
  // Shows that the refusal really took place; otherwise the empty cache below would prove nothing
  // about the purge.
  EXPECT_FALSE(gRefuseOnce);
  EXPECT_EQ(cache->Find(Key(1)), nullptr);
  EXPECT_EQ(cache->Find(Key(2)), nullptr);
  EXPECT_EQ(cache->BytesInUse(), 0u);
  // Once destroyed, the cache is no longer asked.
  ImageCacheDestroy();
  // A result of 0 means that no procedure gave anything back, so none still reaches for the
  // destroyed cache.
  EXPECT_EQ(ASMemPurge(100), 0);
}

}  // namespace
