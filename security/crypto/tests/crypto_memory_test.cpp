/*
 * Replaces the crypto library's malloc and free for the current thread, to check that blocks are
 * cleared before release, that they are given back, and that a refused allocation ends in an
 * out-of-memory status. The wrappers reach their records through gWrapper, which the fixture sets
 * before it installs the table. The AES and point multiplication tests run once to count
 * allocations, then again with a fresh Wrapper and another failAt. After a run, an empty live map
 * means nothing leaked, and freed holds the bytes as they were at release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_bignum.h"
#include "security/crypto/crypto_ec.h"
#include "security/crypto/crypto_host.h"
#include "security/crypto/crypto_private.h"
#include "security/crypto/tests/toy_methods.h"
#include "support/core/tests/thread_env.h"

namespace {

// Wraps the library's table: remembers each block's size, records the bytes of every block as
// it is freed, and can refuse the n-th allocation. The library's realloc runs over the wrapped
// malloc and free.
struct Wrapper {
  // Both containers use the standard allocator, not the wrapped table, so recording a block
  // neither counts as an allocation nor calls back into the wrappers.
  std::map<void*, size_t> live;
  std::vector<std::vector<uint8_t>> freed;
  // Counting starts at 0, so -1 matches no allocation and refuses nothing.
  int failAt = -1;  // allocation number to refuse
  int allocations = 0;
};
// The table holds plain function pointers with no context argument, so the wrappers need a global
// to find the current record.
Wrapper* gWrapper = nullptr;

void* WrappedMalloc(size_t length) {
  // The counter moves on even when the call is refused. One allocation fails per run, and later
  // ones succeed again.
  if (gWrapper->allocations++ == gWrapper->failAt) return nullptr;
  void* block = CryptoHostDefaultProcs()->malloc(length);
  if (block) gWrapper->live[block] = length;
  return block;
}
void WrappedFree(void* block) {
  if (!block) return;
  auto found = gWrapper->live.find(block);
  // A block that is not in the map, such as one allocated before the Wrapper was reset, is still
  // released but leaves no record.
  if (found != gWrapper->live.end()) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    // The bytes must be copied before the real free below, since reading them afterwards would be
    // undefined.
    gWrapper->freed.emplace_back(bytes, bytes + found->second);
    gWrapper->live.erase(found);
  }
  CryptoHostDefaultProcs()->free(block);
}
class CryptoMemoryTest : public ::testing::Test {
 protected:
  CryptoMemoryTest() : env_(false, 0, false) {
    // Starting from a copy of the default table keeps the other procedures working; just malloc
    // and free are swapped. The thread is given the address of procs_, so that member has to live
    // as long as the table is installed.
    procs_ = *CryptoHostDefaultProcs();
    procs_.malloc = WrappedMalloc;
    procs_.free = WrappedFree;
    gWrapper = &wrapper_;
    CryptoHostSetThreadProcs(&procs_);
  }
  ~CryptoMemoryTest() override {
    // The table is taken out before gWrapper becomes null. In the other order, an allocation in
    // between would go through a null pointer.
    CryptoHostSetThreadProcs(nullptr);
    gWrapper = nullptr;
  }
  ThreadEnv env_;
  CryptoHostProcs procs_;
  Wrapper wrapper_;
};

TEST_F(CryptoMemoryTest, DestroyingAKeyZeroFillsItsBytesBeforeTheFree) {
  CryptoKeyObject key = nullptr;
  ASSERT_EQ(CryptoCreateKeyObject(&key), kCryptoOK);
  uint8_t bytes[32];
  std::memset(bytes, 0xA7, sizeof bytes);
  CryptoItem item{bytes, 32};
  ASSERT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoItem, &item), kCryptoOK);
  ASSERT_EQ(CryptoDestroyKeyObject(&key), kCryptoOK);
  EXPECT_TRUE(wrapper_.live.empty());
  // Without this flag the byte check would also pass if the 32-byte key copy had not been freed
  // through the wrapper at all.
  bool sawKeyBlock = false;
  for (const auto& block : wrapper_.freed) {
    if (block.size() == 32) sawKeyBlock = true;
    for (uint8_t b : block) ASSERT_NE(b, 0xA7) << "key byte left in a freed block";
  }
  EXPECT_TRUE(sawKeyBlock);
}

TEST_F(CryptoMemoryTest, ContextsAndInfoCopiesAreZeroedToo) {
  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoSHA256, nullptr), kCryptoOK);
  // The digest has to be started before bytes can be fed in; this creates the context whose
  // contents are checked after destruction.
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  const uint8_t secret[4] = {0xA7, 0xA7, 0xA7, 0xA7};
  ASSERT_EQ(CryptoDigestUpdate(object, secret, 4, nullptr), kCryptoOK);
  ASSERT_EQ(CryptoDestroyAlgorithmObject(&object), kCryptoOK);
  // A second pair moves the key's info cache to a larger block.
  CryptoKeyObject key = nullptr;
  ASSERT_EQ(CryptoCreateKeyObject(&key), kCryptoOK);
  uint8_t bytes[32];
  std::memset(bytes, 0xA7, sizeof bytes);
  ASSERT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoAES256, bytes), kCryptoOK);
  // Confirms that the cache really holds two pairs. Otherwise the move to a larger block, and the
  // release of the old one, would not have been exercised.
  ASSERT_EQ(key->infoCache.count, 2u);
  ASSERT_EQ(CryptoDestroyKeyObject(&key), kCryptoOK);
  EXPECT_TRUE(wrapper_.live.empty());
  // Stricter than the key test: zero is required, not just the absence of 0xA7.
  for (const auto& block : wrapper_.freed)
    for (uint8_t b : block) ASSERT_EQ(b, 0) << "a block of " << block.size() << " bytes";
}

TEST_F(CryptoMemoryTest, TrackedMemoryGrowsInStepsOfTen) {
  // A zero-filled list is a valid empty one and needs no init call.
  CryptoMemoryList list{};
  for (int i = 1; i <= 11; ++i) {
    ASSERT_NE(CryptoMemoryAlloc(&list, 8), nullptr);
    EXPECT_EQ(list.count, static_cast<uint32_t>(i));
    EXPECT_EQ(list.capacity, i <= 10 ? 10u : 20u) << "after block " << i;
  }
  // Resize gets the address of this pointer and has to update it and the list's entry together,
  // because the block may move.
  void* block = list.entries[3].pointer;
  ASSERT_EQ(CryptoMemoryResize(&list, &block, 64), kCryptoOK);
  EXPECT_EQ(list.entries[3].pointer, block);
  EXPECT_EQ(list.entries[3].size, 64u);
  // A refused resize leaves the block and its entry in place.
  wrapper_.failAt = wrapper_.allocations;
  void* same = block;
  EXPECT_EQ(CryptoMemoryResize(&list, &same, 128), kCryptoErrNoMemory);
  EXPECT_EQ(same, block);
  EXPECT_EQ(list.entries[3].pointer, block);
  // Gives back the tracked blocks and the entry array itself, which is why entries is null
  // afterwards.
  CryptoMemoryReleaseAll(&list);
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_TRUE(wrapper_.live.empty());
}

// Runs the whole AES-like call sequence with the n-th allocation refused: every step either
// succeeds or reports 518, and destroying the objects gives everything back.
TEST_F(CryptoMemoryTest, EveryAllocationFailureReportsOutOfMemoryAndLeaksNothing) {
  int failures = 0;
  for (int n = 0; n < 40; ++n) {
    // The counters start afresh for each n. The check on live at the end of the previous round
    // ensures that no block is forgotten here.
    wrapper_ = Wrapper{};
    wrapper_.failAt = n;
    CryptoAlgorithmObject object = nullptr;
    CryptoKeyObject key = nullptr;
    uint8_t bytes[32] = {1, 2, 3};
    CryptoItem item{bytes, 32};
    // Steps run as a caller runs them: up to the first failure.
    CryptoStatus status = CryptoCreateAlgorithmObject(&object);
    if (status == kCryptoOK) status = CryptoSetAlgorithmInfo(object, toy::CipherInfo, nullptr);
    if (status == kCryptoOK) status = CryptoCreateKeyObject(&key);
    if (status == kCryptoOK) status = CryptoSetKeyInfo(key, CryptoKeyInfoItem, &item);
    if (status == kCryptoOK) status = CryptoEncryptInit(object, key, toy::kCipherChooser, nullptr);
    EXPECT_TRUE(status == kCryptoOK || status == kCryptoErrNoMemory)
        << "status " << status << " at allocation " << n;
    const bool failed = status != kCryptoOK;
    failures += failed;
    // After an early failure one or both handles are still null, so the destroy calls have to
    // accept that.
    CryptoDestroyKeyObject(&key);
    CryptoDestroyAlgorithmObject(&object);
    EXPECT_TRUE(wrapper_.live.empty()) << "allocation " << n;
    if (!failed) break;  // n is past the last allocation
  }
  // Guards against a loop that ends at once: the sequence must have hit more than five refusals
  // before it succeeded.
  EXPECT_GT(failures, 5);
}

TEST(CryptoHostCallbacks, FollowTheNullRules) {
  ThreadEnv env(false, 0, false);
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
  // The null and zero-length calls have to do nothing. A copy from a null source is different: it
  // zero-fills the destination, which is why b[3] turns from 9 to 0.
  CryptoHostMemSet(nullptr, 0, 4);
  CryptoHostMemSet(a, 0, 0);
  EXPECT_EQ(a[0], 1);
  CryptoHostMemCopy(nullptr, a, 4);
  CryptoHostMemCopy(b, a, 0);
  EXPECT_EQ(b[0], 9);
  CryptoHostMemCopy(b, nullptr, 4);
  EXPECT_EQ(b[3], 0);
  // The ranges overlap: 1, 2, 3, 4 becomes 1, 1, 2, 3. A plain forward byte copy would spread the
  // first 1 and leave a[3] at 1.
  CryptoHostMemMove(a + 1, a, 3);
  EXPECT_EQ(a[3], 3);
  // A null first argument compares as equal and a null second one as greater. The last comparison
  // sets b, now zeros, against 1, 1, 2, 3.
  EXPECT_EQ(CryptoHostMemCompare(nullptr, a, 4), 0);
  EXPECT_GT(CryptoHostMemCompare(a, nullptr, 4), 0);
  EXPECT_LT(CryptoHostMemCompare(b, a, 4), 0);

  // Realloc never raises: an impossible size gives null and the old block stays.
  auto* block = static_cast<uint8_t*>(CryptoHostRealloc(nullptr, 0));
  // A null block with size 0 still yields memory that can be written, as the next statement relies
  // on.
  ASSERT_NE(block, nullptr);
  block[0] = 7;
  EXPECT_EQ(CryptoHostRealloc(block, ~size_t(0) - 16), nullptr);
  EXPECT_EQ(block[0], 7);
  auto* grown = static_cast<uint8_t*>(CryptoHostRealloc(block, 100));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 7);
  CryptoHostFree(grown);
  EXPECT_EQ(CryptoHostMalloc(~size_t(0) - 16), nullptr);
}

}  // namespace

namespace {

int gDeviceReleases = 0;
// Counts the call and frees nothing. Since live must be empty afterwards, destruction has to free
// the block itself in addition to calling this procedure.
void CountRelease(void*, uint32_t) { ++gDeviceReleases; }

// Nothing in the toolkit fills a device context, but destruction still releases what it holds.
TEST_F(CryptoMemoryTest, DestructionReleasesTheDeviceBuffer) {
  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  CryptoBuffer buffer{};
  // Starts at 1 so that reading 0 later proves the call wrote it.
  uint32_t word = 1;
  ASSERT_EQ(CryptoGetDeviceContext(object, &buffer, &word), kCryptoOK);
  EXPECT_EQ(buffer.pointer, nullptr);
  EXPECT_EQ(word, 0u);
  object->device.buffer = CryptoBuffer{CryptoHostMalloc(12), 12, CountRelease};
  std::memset(object->device.buffer.pointer, 0xA7, 12);
  gDeviceReleases = 0;
  ASSERT_EQ(CryptoDestroyAlgorithmObject(&object), kCryptoOK);
  EXPECT_EQ(gDeviceReleases, 1);
  EXPECT_TRUE(wrapper_.live.empty());
  for (const auto& block : wrapper_.freed)
    for (uint8_t b : block) ASSERT_NE(b, 0xA7);
  EXPECT_EQ(CryptoGetDeviceContext(nullptr, &buffer, &word), kCryptoErrBadAlgorithm);
  EXPECT_EQ(CryptoGetKeyDeviceContext(nullptr, &buffer, &word), kCryptoErrBadKey);
}

}  // namespace

namespace {

// One life of an AES object through the program's chooser: a message, an IV update, a second
// message, destruction. The first failing status, or 0.
CryptoStatus AesLife(CryptoInfoGetter type, const uint8_t key[32], const uint8_t iv[16]) {
  CryptoAlgorithmObject object = nullptr;
  CryptoKeyObject keyObject = nullptr;
  // Of the 40 bytes, 32 are encrypted. That is two whole blocks, so the modes without padding can
  // finish as well.
  uint8_t plain[40], out[96];
  std::memset(plain, 0x3C, sizeof plain);
  CryptoItem item{const_cast<uint8_t*>(key), 32};
  uint32_t outLen = 0;
  const bool cbc = type != CryptoInfoAES256ECB;
  CryptoStatus status = CryptoCreateAlgorithmObject(&object);
  if (status == kCryptoOK) status = CryptoSetAlgorithmInfo(object, type, iv);
  if (status == kCryptoOK) status = CryptoCreateKeyObject(&keyObject);
  if (status == kCryptoOK) status = CryptoSetKeyInfo(keyObject, CryptoKeyInfoItem, &item);
  for (int message = 0; message < 2 && status == kCryptoOK; ++message) {
    status = CryptoEncryptInit(object, keyObject, CryptoCipherChooser, nullptr);
    if (status == kCryptoOK)
      status = CryptoEncryptUpdate(object, out, &outLen, sizeof out, plain, 32, nullptr, nullptr);
    if (status == kCryptoOK)
      status = CryptoEncryptFinal(object, out, &outLen, sizeof out, nullptr, nullptr);
    // The IV changes between the two messages and just for the CBC types, since ECB has none. The
    // next round's init then starts from the new IV.
    if (status == kCryptoOK && cbc && message == 0)
      status = CryptoSetAlgorithmInfo(object, CryptoInfoIVUpdate16, plain);
  }
  // Reached on success and failure alike, so a run cut short still hands back what it had
  // allocated.
  CryptoDestroyAlgorithmObject(&object);
  CryptoDestroyKeyObject(&keyObject);
  return status;
}

}  // namespace

TEST_F(CryptoMemoryTest, AesObjectsClearKeysAndSurviveEveryFailedAllocation) {
  uint8_t key[32], iv[16];
  std::memset(key, 0xA7, sizeof key);
  std::memset(iv, 0xA7, sizeof iv);
  for (CryptoInfoGetter type : {CryptoInfoAES256CBCPad, CryptoInfoAES256CBC, CryptoInfoAES256ECB}) {
    wrapper_ = Wrapper{};
    ASSERT_EQ(AesLife(type, key, iv), kCryptoOK);
    EXPECT_TRUE(wrapper_.live.empty());
    for (const auto& block : wrapper_.freed)
      for (uint8_t b : block) ASSERT_EQ(b, 0) << "a freed block kept its bytes";
    // Saved before the loop resets the record. It bounds the refusals, so each failAt below hits
    // an allocation that the run really makes, and success is not an acceptable outcome there.
    const int allocations = wrapper_.allocations;
    for (int failAt = 0; failAt < allocations; ++failAt) {
      wrapper_ = Wrapper{};
      wrapper_.failAt = failAt;
      const CryptoStatus status = AesLife(type, key, iv);
      EXPECT_EQ(status, kCryptoErrNoMemory) << "allocation " << failAt;
      EXPECT_TRUE(wrapper_.live.empty()) << "allocation " << failAt;
    }
  }
}

namespace {

// prime192v1 parameters straight from the curve table (no algorithm object).
CryptoECParams Prime192Params(CryptoECCurveRecord* curve) {
  // The items built below point at the curve's own bytes and copy nothing. Fields that are not
  // assigned, such as the order, stay empty.
  EXPECT_EQ(CryptoECLookupCurve(4116, curve), 0);
  auto item = [](const CryptoECBytes& b) {
    return CryptoItem{const_cast<uint8_t*>(b.data), b.length};
  };
  CryptoECParams params{};
  params.fieldSpec = item(curve->fieldSpec);
  params.coeffA = item(curve->coeffA);
  params.basePoint = item(curve->basePoint);
  params.fieldBits = curve->fieldBits;
  // Installs the prime field procedures that CryptoECMultiplyPoint and the table functions rely
  // on, so this must come before the parameters are used.
  CryptoECInstallPrimeMethods(&params);
  return params;
}

// A point multiplication by either method, with the n-th allocation refused: it succeeds or
// reports 256 or 16, gives every block back, and every block it frees is cleared first.
TEST_F(CryptoMemoryTest, PointMultiplicationClearsItsBlocksAndSurvivesEveryRefusal) {
  CryptoECCurveRecord curve;
  const CryptoECParams params = Prime192Params(&curve);
  CryptoECLayout layout;
  ASSERT_EQ(CryptoECTableLayout(&params, &layout, 0), 0);
  std::vector<uint8_t> table(layout.size);
  uint32_t size = 0;
  ASSERT_EQ(CryptoECBuildTable(&params, &params.basePoint, 0, table.data(), &size,
                               static_cast<uint32_t>(table.size())),
            0);
  uint8_t k[24];
  std::memset(k, 0xA7, sizeof k);
  CryptoItem scalar{k, sizeof k};
  CryptoItem tableItem{table.data(), size};
  for (const CryptoItem* t :
       {static_cast<const CryptoItem*>(nullptr), static_cast<const CryptoItem*>(&tableItem)}) {
    uint8_t out[49];
    uint32_t length = 0;
    // Drops what the table build recorded, so the count covers the multiplication alone.
    wrapper_ = Wrapper{};
    ASSERT_EQ(
        CryptoECMultiplyPoint(&scalar, &params.basePoint, t, out, &length, sizeof out, &params), 0);
    const int allocations = wrapper_.allocations;
    EXPECT_TRUE(wrapper_.live.empty());
    for (const auto& block : wrapper_.freed)
      for (uint8_t b : block) ASSERT_EQ(b, 0) << "a block of " << block.size() << " bytes";
    // Every refusal among the first ones, then a sample of the rest.
    for (int n = 0; n < allocations; n += n < 64 ? 1 : 29) {
      // Here n takes the values 0 to 64 one by one, then 93, 122 and so on in steps of 29, which
      // limits how many multiplications are repeated.
      wrapper_ = Wrapper{};
      wrapper_.failAt = n;
      const int32_t status =
          CryptoECMultiplyPoint(&scalar, &params.basePoint, t, out, &length, sizeof out, &params);
      EXPECT_TRUE(status == kBigNumNoMemory || status == kCryptoECNoMemory)
          << "status " << status << " at allocation " << n;
      EXPECT_TRUE(wrapper_.live.empty()) << "allocation " << n;
    }
  }
}

TEST_F(CryptoMemoryTest, RefusedGrowthEmptiesTheRecord) {
  CryptoBigNum n;
  CryptoBigNumInit(&n);
  ASSERT_EQ(CryptoBigNumSetWord(0xA7A7A7A7u, &n), 0);
  // The next allocation number is refused, so growing fails while the record still holds the digit
  // block that SetWord made.
  wrapper_.failAt = wrapper_.allocations;
  EXPECT_EQ(CryptoBigNumGrow(8, &n), kBigNumNoMemory);
  EXPECT_EQ(n.space, 0);
  EXPECT_EQ(n.digits, nullptr);
  EXPECT_TRUE(wrapper_.live.empty());
  ASSERT_FALSE(wrapper_.freed.empty());
  // The last block freed is the old digit block. A failed growth gives up the number instead of
  // keeping it, and the digits are cleared on the way out.
  for (uint8_t b : wrapper_.freed.back()) EXPECT_EQ(b, 0);
  // Requests beyond the record's limit fail without an allocation.
  EXPECT_EQ(CryptoBigNumReserve(kBigNumMaxWords + 1, &n), kBigNumNoMemory);
  CryptoBigNumFree(&n);
}

}  // namespace
