// The system random source and the process-wide generator seeded from it.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "security/contexts/as_crypto_contexts.h"
#include "security/crypto/crypto_host.h"
#include "support/core/as_memory.h"

namespace {

// The generator outlives the thread that made it, so its memory comes from the process tier;
// each block carries its size in front for resizing.
constexpr size_t kHeader = 16;

// A request for 100 bytes takes 116 and returns the address 16 bytes in. The first test keeps the
// sum from wrapping.
void* ProcessMalloc(size_t length) {
  if (length > SIZE_MAX - kHeader) return nullptr;
  auto* block = static_cast<uint8_t*>(ASProcessMalloc(length + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  return block + kHeader;
}

// Valid only for blocks from ProcessMalloc(), whose size lies just before the returned address.
size_t ProcessSize(const void* block) {
  size_t length;
  std::memcpy(&length, static_cast<const uint8_t*>(block) - kHeader, sizeof length);
  return length;
}

void ProcessFree(void* block) {
  if (block) ASProcessFree(static_cast<uint8_t*>(block) - kHeader);
}

// Always moves to a new block. On failure the old one is left intact, and a length of 0 gives a
// one-byte block instead of freeing.
void* ProcessRealloc(void* block, size_t length) {
  if (length == 0) length = 1;
  void* fresh = ProcessMalloc(length);
  if (!fresh || !block) return fresh;
  const size_t old = ProcessSize(block);
  std::memcpy(fresh, block, old < length ? old : length);
  // Wiped before release because the block may hold generator state.
  std::memset(block, 0, old);
  ProcessFree(block);
  return fresh;
}

// A static copy of the default procs with the three memory entries replaced; it must outlive each
// ProcessTier, which hands out its address.
const CryptoHostProcs& ProcessProcs() {
  static const CryptoHostProcs procs = [] {
    CryptoHostProcs p = *CryptoHostDefaultProcs();
    p.malloc = ProcessMalloc;
    p.free = ProcessFree;
    p.realloc = ProcessRealloc;
    return p;
  }();
  return procs;
}

// The toolkit allocates for the generator from the process tier while this is in scope.
class ProcessTier {
 public:
  // Keeps the thread's previous procs so that the destructor can put them back.
  ProcessTier() : before_(CryptoHostSetThreadProcs(&ProcessProcs())) {}
  ~ProcessTier() { CryptoHostSetThreadProcs(before_); }
  ProcessTier(const ProcessTier&) = delete;
  ProcessTier& operator=(const ProcessTier&) = delete;

 private:
  const CryptoHostProcs* before_;
};

// One lock guards making, seeding, drawing and destroying the generator.
std::mutex gLock;
// Null until the first draw and again after ASRandomTerminate().
CryptoAlgorithmObject gGenerator = nullptr;

void Check(CryptoStatus status) {
  if (status != kCryptoOK) throw ASCryptoStatusError(status);
}

// The caller must hold gLock and have a ProcessTier in scope. The object reaches gGenerator only
// once seeded, and a failure at any step is reported as 534.
void MakeGenerator() {
  CryptoAlgorithmObject object = nullptr;
  uint8_t seed[16];
  try {
    Check(CryptoCreateAlgorithmObject(&object));
    Check(CryptoSetAlgorithmInfo(object, CryptoInfoMD5Random, nullptr));
    Check(CryptoRandomInit(object, CryptoRandomChooser, nullptr));
    ASGetSystemRandomBytes(seed, sizeof seed);
    Check(CryptoRandomUpdate(object, seed, sizeof seed, nullptr));
  } catch (...) {
    std::memset(seed, 0, sizeof seed);
    CryptoDestroyAlgorithmObject(&object);
    throw ASCryptoStatusError(kASSystemRandomFailed);
  }
  std::memset(seed, 0, sizeof seed);
  gGenerator = object;
}

}  // namespace

void ASGetSystemRandomBytes(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (!p && length) throw ASCryptoStatusError(kASSystemRandomFailed);
  while (length) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped; a
    // call interrupted by a signal is simply repeated.
    const ssize_t got = getrandom(p, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ASCryptoStatusError(kASSystemRandomFailed);
    }
    p += got;
    length -= static_cast<size_t>(got);
  }
}

void ASRandomBytesOrThrow(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (!p && length) throw ASCryptoStatusError(kCryptoErrBadInfo);
  // Held for the whole draw, so a terminate on another thread cannot destroy the generator between
  // two pieces.
  std::lock_guard<std::mutex> hold(gLock);
  ProcessTier tier;
  // Runs even for a length of 0, so an empty draw still makes the generator and can fail.
  if (!gGenerator) MakeGenerator();
  while (length) {
    const uint32_t n = length < UINT32_MAX ? static_cast<uint32_t>(length) : UINT32_MAX;
    Check(CryptoGenerateRandomBytes(gGenerator, p, n, nullptr));
    p += n;
    length -= n;
  }
}

int ASRandomBytes(void* buffer, size_t length) {
  try {
    ASRandomBytesOrThrow(buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

void ASRandomTerminate() {
  std::lock_guard<std::mutex> hold(gLock);
  // The generator's blocks came from ProcessMalloc(), so they must be freed through ProcessFree(),
  // which steps back over the size header.
  ProcessTier tier;
  CryptoDestroyAlgorithmObject(&gGenerator);
}
