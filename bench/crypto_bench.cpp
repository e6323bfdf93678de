// SHA-256 through ASDigestContext and AES-128/256-CBC with padding through ASCipherContext, both
// ways, against the system's libcrypto (EVP) on the same messages. Each iteration is one whole
// message: context made, data fed, final taken.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "security/contexts/as_crypto_contexts.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Pairs each library benchmark with an EVP one that gets the same generated message and, for AES,
// the same key and list of arguments. The library side first calls NeedThread, whose static
// BenchThread sets up thread storage, then the context, then the heap, once per process. For
// decryption, both AES benchmarks encrypt the message before the timed loop and then decrypt that
// result in each iteration.
struct BenchThread {
  BenchThread() {
    ASTlsInit();
    ASThreadContextCreate();
    ASThreadHeapCreate();
  }
};

void NeedThread() { static BenchThread thread; }

// The seed is fixed, so both sides and repeated runs work on the same bytes.
std::vector<uint8_t> Message(size_t length) {
  std::vector<uint8_t> data(length);
  uint32_t seed = 1;
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat quickly. The first seed
    // is 1103527590; shifted it is 16838, so the first byte is 198.
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_Sha256Ours(benchmark::State& state) {
  NeedThread();
  const auto data = Message(state.range(0));
  uint8_t out[32];
  for (auto _ : state) {
    ASDigestContext digest(ASDigestContext::kSHA256);
    digest.Update(data.data(), data.size());
    benchmark::DoNotOptimize(digest.Final(out, sizeof out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha256Libcrypto(benchmark::State& state) {
  const auto data = Message(state.range(0));
  uint8_t out[32];
  unsigned outLen = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    // The context is allocated once; this call resets it, so each iteration hashes a new message.
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &outLen);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// range(0) message bytes, range(1) key bytes, range(2) 1 to encrypt.
void BM_AesCbcOurs(benchmark::State& state) {
  NeedThread();
  const size_t length = state.range(0), keyLength = state.range(1);
  const bool encrypt = state.range(2) != 0;
  auto data = Message(length);
  std::vector<uint8_t> out(AESPaddedSize(length));
  if (!encrypt) {
    ASCipherContext maker(kKey, keyLength, nullptr, 0, true, 0);
    uint64_t n = maker.Encrypt(data.data(), length, out.data(), out.size());
    n += maker.Finish(out.data() + n, out.size() - n);
    data.assign(out.begin(), out.begin() + n);
  }
  for (auto _ : state) {
    // Zeroed again for each message, so every decryption starts from the same bytes whatever the
    // context does with the buffer.
    uint8_t iv[16] = {};
    ASCipherContext cipher(kKey, keyLength, encrypt ? nullptr : iv, encrypt ? 0 : 16, encrypt, 0);
    uint64_t n = encrypt ? cipher.Encrypt(data.data(), data.size(), out.data(), out.size())
                         : cipher.Decrypt(data.data(), data.size(), out.data(), out.size());
    n += cipher.Finish(out.data() + n, out.size() - n);
    benchmark::DoNotOptimize(n);
  }
  // Counts plaintext bytes in both directions; data.size() would count the ciphertext when
  // decrypting.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

void BM_AesCbcLibcrypto(benchmark::State& state) {
  const size_t length = state.range(0), keyLength = state.range(1);
  const bool encrypt = state.range(2) != 0;
  // Any length but 16 selects AES-256, so callers must pass 16 or 32. AES-128 reads only the first
  // half of kKey.
  const EVP_CIPHER* type = keyLength == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  auto data = Message(length);
  // Decryption may need room for its input plus one block, and its input is already padded: 1024 +
  // 16 + 16 = 1056 bytes.
  std::vector<uint8_t> out(length + 32);
  const uint8_t zeroIV[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!encrypt) {
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, type, nullptr, kKey, zeroIV);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(length));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    data.assign(out.begin(), out.begin() + n + tail);
  }
  for (auto _ : state) {
    int n = 0, tail = 0;
    if (encrypt) {
      EVP_EncryptInit_ex(ctx, type, nullptr, kKey, zeroIV);
      EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
      EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    } else {
      EVP_DecryptInit_ex(ctx, type, nullptr, kKey, zeroIV);
      // Update holds back the last block until Final has checked the padding. For 1040 bytes in, n
      // is 1024 and tail is 0.
      EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
      EVP_DecryptFinal_ex(ctx, out.data() + n, &tail);
    }
    benchmark::DoNotOptimize(n + tail);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

// The order inside Args is what range(0), range(1) and range(2) read, so it must change together
// with both AES benchmarks. The loops make 2 * 2 * 2 = 8 runs.
void CipherArgs(benchmark::internal::Benchmark* b) {
  for (int64_t encrypt : {1, 0})
    for (int64_t key : {16, 32})
      for (int64_t length : {1024, 16384}) b->Args({length, key, encrypt});
  b->ArgNames({"bytes", "key", "encrypt"});
}

}  // namespace

BENCHMARK(BM_Sha256Ours)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Sha256Libcrypto)->Arg(1024)->Arg(16384);
BENCHMARK(BM_AesCbcOurs)->Apply(CipherArgs);
BENCHMARK(BM_AesCbcLibcrypto)->Apply(CipherArgs);
