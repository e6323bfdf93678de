// Random bytes, digest contexts and cipher contexts of the security layer, over the crypto
// toolkit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/crypto/crypto.h"
#include "support/core/as_errors.h"

// A toolkit status thrown by these wrappers; its code is the status.
class ASCryptoStatusError : public ASErrorCarrier {
 public:
  explicit ASCryptoStatusError(CryptoStatus status) : status_(status) {}
  ASErrorCode Code() const noexcept override { return static_cast<ASErrorCode>(status_); }
  CryptoStatus status() const { return status_; }

 private:
  CryptoStatus status_;
};

constexpr CryptoStatus kASSystemRandomFailed = 534;

// Fills buffer from the system's random source; throws ASCryptoStatusError(534) when it fails.
void ASGetSystemRandomBytes(void* buffer, size_t length);
// Bytes from the process-wide generator, made and seeded on first use: 1, or 0 on any failure.
int ASRandomBytes(void* buffer, size_t length);
// The same, throwing the failing status.
void ASRandomBytesOrThrow(void* buffer, size_t length);
// Destroys the process-wide generator; the next draw makes a new one. Any thread, any time.
void ASRandomTerminate();

// The room a padded encryption of length bytes needs: 16 x (ceil(length / 16) + 1); 0 when that
// does not fit in 64 bits.
uint64_t AESPaddedSize(uint64_t length);

class ASDigestContext {
 public:
  enum Kind { kSHA1 = 1, kSHA256 = 2, kSHA384 = 3, kSHA512 = 4 };
  // A kind outside 1 to 4 or a toolkit failure leaves the context empty.
  explicit ASDigestContext(int kind);
  ~ASDigestContext();
  ASDigestContext(const ASDigestContext&) = delete;
  ASDigestContext& operator=(const ASDigestContext&) = delete;

  bool IsEmpty() const { return object_ == nullptr; }
  // Failures are ignored: nothing is fed.
  void Update(const void* data, size_t length);
  // The digest length written (20, 32, 48 or 64); 0 on failure or when room is too small.
  size_t Final(void* out, size_t room);

 private:
  CryptoAlgorithmObject object_ = nullptr;
};

// AES by mode: 0 CBC with block padding, 1 CBC, 2 ECB; keys of 16 or 32 bytes.
class ASCipherContext {
 public:
  // An encrypting context given an IV buffer fills it with random bytes first (at most 16) and
  // uses them; a decrypting one uses the buffer's bytes. Without one the IV is zero. Any failure
  // leaves the context empty.
  ASCipherContext(const void* key, size_t keyLength, void* iv, size_t ivLength, bool encrypt,
                  int mode);
  ~ASCipherContext();
  ASCipherContext(const ASCipherContext&) = delete;
  ASCipherContext& operator=(const ASCipherContext&) = delete;

  bool IsEmpty() const { return object_ == nullptr; }
  // Bytes produced (written to out when it is given, never more than room); 0 on failure, for
  // a call of the other direction, and when the output would not fit.
  uint64_t Encrypt(const void* in, uint64_t length, void* out, uint64_t room);
  uint64_t Decrypt(const void* in, uint64_t length, void* out, uint64_t room);
  // The final step (the pad block when encrypting in mode 0, the last plain bytes when
  // decrypting); the next call starts a new message with the same key and IV.
  uint64_t Finish(void* out, uint64_t room);

 private:
  uint64_t Run(bool encrypt, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t room);
  bool Init();

  CryptoKeyObject key_ = nullptr;
  CryptoAlgorithmObject object_ = nullptr;
  bool initialised_ = false;
  bool encrypting_ = false;
};

// The AESV1 method of PDF encryption: mode 0 with a zero IV and no IV buffer.
class ASCipherContextAESV1 : public ASCipherContext {
 public:
  ASCipherContextAESV1(const void* key, size_t keyLength, bool encrypt)
      : ASCipherContext(key, keyLength, nullptr, 0, encrypt, 0) {}
};
