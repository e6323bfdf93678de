// The toolkit's memory procedures and host callbacks over the library allocator.
#include "security/crypto/crypto_host.h"

#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"

namespace {

// Sends each memory request of the toolkit through a table of function pointers chosen per calling
// thread, with the library allocator's table as the fallback. The CryptoHost wrappers look the
// table up on every call, so a replacement takes effect on that thread's next request. Nothing
// here records which table made a block, so a block must be freed under a table that matches the
// one it came from.
void* DefaultMalloc(size_t length) {
  void* block = nullptr;
  // The allocator raises for sizes it cannot hold; the toolkit reports 518 and never raises.
  if (ASCatchToCode([&] { block = ASMallocThunk(length); }) != 0) return nullptr;
  return block;
}

void DefaultFree(void* block) { ASFreeIfNotNull(block); }

void DefaultMemSet(void* block, int byte, size_t length) {
  if (length != 0) ASMemSetIfNotNull(block, byte, length);
}

void DefaultMemCopy(void* destination, const void* source, size_t length) {
  if (length != 0) ASMemCopyOrZero(destination, source, length);
}

int32_t DefaultMemCompare(const void* a, const void* b, size_t length) {
  return ASMemCmp(a, b, length);
}

// ASRealloc raises and frees without clearing; keys must not be left behind in freed blocks.
void* DefaultRealloc(void* block, size_t length) {
  // A length of 0 still gets a block, so a null result means failure and nothing else.
  if (length == 0) length = 1;
  // Goes through the table in use, not DefaultMalloc, so a thread table that reuses this routine
  // keeps its own malloc and free.
  void* fresh = CryptoHostMalloc(length);
  if (!fresh || !block) return fresh;
  const size_t old = ASBlockPayloadSize(block);
  // Shrinking 32 bytes to 16 copies 16; growing 16 to 32 also copies 16 and leaves the rest unset.
  std::memcpy(fresh, block, old < length ? old : length);
  CryptoHostMemSet(block, 0, old);
  CryptoHostFree(block);
  return fresh;
}

const CryptoHostProcs kDefaultProcs = {DefaultMalloc,  DefaultFree,    DefaultMemSet,
                                       DefaultMemCopy, DefaultMemCopy, DefaultMemCompare,
                                       DefaultRealloc};

thread_local const CryptoHostProcs* tProcs = nullptr;

}  // namespace

const CryptoHostProcs* CryptoHostDefaultProcs() { return &kDefaultProcs; }

const CryptoHostProcs* CryptoHostSetThreadProcs(const CryptoHostProcs* procs) {
  const CryptoHostProcs* before = CryptoHostProcsInUse();
  // The pointer is kept, not the table's contents, so the table must outlive its use on this
  // thread.
  tProcs = procs;
  return before;
}

const CryptoHostProcs* CryptoHostProcsInUse() { return tProcs ? tProcs : &kDefaultProcs; }

void* CryptoHostMalloc(size_t length) { return CryptoHostProcsInUse()->malloc(length); }
void CryptoHostFree(void* block) { CryptoHostProcsInUse()->free(block); }
void CryptoHostMemSet(void* block, int byte, size_t length) {
  CryptoHostProcsInUse()->memSet(block, byte, length);
}
void CryptoHostMemCopy(void* destination, const void* source, size_t length) {
  CryptoHostProcsInUse()->memCopy(destination, source, length);
}
void CryptoHostMemMove(void* destination, const void* source, size_t length) {
  CryptoHostProcsInUse()->memMove(destination, source, length);
}
int32_t CryptoHostMemCompare(const void* a, const void* b, size_t length) {
  return CryptoHostProcsInUse()->memCompare(a, b, length);
}
void* CryptoHostRealloc(void* block, size_t length) {
  return CryptoHostProcsInUse()->realloc(block, length);
}
