// AES-CBC decryption with padding (the way PDF AES strings and streams are read) of any bytes:
// the first byte picks the key size and the pieces, the key follows; decrypting in any pieces
// gives the bytes of one call, and never faults.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "security/contexts/as_crypto_contexts.h"

namespace {

std::string Decrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* data,
                    size_t size, uint8_t pieceSeed) {
  ASCipherContext cipher(key, keyLength, const_cast<uint8_t*>(iv), 16, false, 0);
  FuzzCheck(!cipher.IsEmpty(), "context made");
  std::vector<uint8_t> out(size + 32);
  uint64_t produced = 0;
  size_t at = 0;
  uint32_t seed = pieceSeed;
  while (at < size) {
    size_t n = size - at;
    if (pieceSeed) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<size_t>(n, (seed >> 16) % 5000 + 1);
    }
    const uint64_t got = cipher.Decrypt(data + at, n, out.data() + produced, out.size() - produced);
    FuzzCheck(got <= n + 16, "no more than the input and one held block");
    produced += got;
    at += n;
  }
  const uint64_t tail = cipher.Finish(out.data() + produced, out.size() - produced);
  FuzzCheck(tail <= 16, "the final gives at most a block");
  produced += tail;
  return std::string(out.begin(), out.begin() + produced) + (tail ? "+" : "-");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t keyLength = (data[0] & 1) ? 32 : 16;
  if (size < 1 + keyLength + 16) return 0;
  const uint8_t* key = data + 1;
  const uint8_t* iv = key + keyLength;
  const uint8_t* body = iv + 16;
  const size_t length = size - (1 + keyLength + 16);
  const std::string whole = Decrypt(key, keyLength, iv, body, length, 0);
  const std::string split = Decrypt(key, keyLength, iv, body, length, uint8_t(data[0] | 2));
  FuzzCheck(whole == split, "pieces decrypt to the bytes of one call");
  return 0;
}
