// AES of the object layer: strings as whole buffers, stream data through buffered crypt streams
// in both directions, and the procedure-table faces of the crypt streams for filter chains.
#include <algorithm>
#include <cstring>
#include <memory>

#include "cos/cos_crypt.h"
#include "cos/cos_streams_private.h"
#include "security/contexts/as_crypto_contexts.h"
#include "security/rc4.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Encrypts and decrypts with AES, and with RC4 where the method asks for it, on whole buffers and
// on streams. The buffer functions share Encrypt and Decrypt, which differ by whether an IV stands
// in front of the data. The stream classes are built first and then given their key by Start,
// which must run before data pass through. Decryption pulls chunks from its source in Fill, while
// encryption collects a buffer, pushes it to the target and writes the final padding when it is
// destroyed. The procedure-table functions wrap these streams and take over the caller's stream
// only on success.
constexpr size_t kIVLength = 16;
constexpr int32_t kCryptBuffer = 4096;

// Room for the padded form of length bytes and an IV; raises when it cannot be had.
size_t PaddedRoom(size_t length, size_t extra) {
  const uint64_t padded = AESPaddedSize(length);
  // A padded size of 0 is treated as failure. Taking extra off the limit, instead of adding it to
  // padded, keeps the test itself from overflowing.
  if (padded == 0 || padded > static_cast<uint64_t>(INT64_MAX) - extra) ASRaise(kASErrOverflow);
  return static_cast<size_t>(padded + extra);
}

// A block that is wiped and freed unless it is handed out.
class Block {
 public:
  explicit Block(size_t size)
      : size_(size), bytes_(static_cast<ASUns8*>(ASMallocOrRaise(size ? size : 1))) {}
  ~Block() {
    if (bytes_) {
      // explicit_bzero is used because a plain memset just before a free may be optimized away.
      explicit_bzero(bytes_, size_);
      ASFree(bytes_);
    }
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ASUns8* data() { return bytes_; }
  // Hands the block out, or frees it and gives null when nothing was produced.
  ASUns8* Release(uint64_t used) {
    // With nothing produced the block stays here and the destructor frees it. Otherwise the
    // pointer is cleared, so the destructor leaves the block to the caller.
    if (used == 0) return nullptr;
    return std::exchange(bytes_, nullptr);
  }

 private:
  size_t size_;
  ASUns8* bytes_;
};

void CheckKey(const AS_vector<ASUns8>& key) {
  if (key.size() != 16 && key.size() != 32) ASRaise(kASErrBadParm);
}

std::unique_ptr<ASCipherContext> NewCipher(const AS_vector<ASUns8>& key, void* iv, bool encrypt) {
  // A null iv is passed on with length 0, which selects the form without a stored IV.
  std::unique_ptr<ASCipherContext> cipher(
      new ASCipherContext(key.data(), key.size(), iv, iv ? kIVLength : 0, encrypt, 0));
  if (cipher->IsEmpty()) ASRaise(kASErrNoMemory);
  return cipher;
}

ASInt64 Encrypt(const ASUns8* input, size_t length, ASUns8** output, const AS_vector<ASUns8>& key,
                bool withIV) {
  *output = nullptr;
  CheckKey(key);
  if (length && !input) ASRaise(kASErrBadParm);
  const size_t front = withIV ? kIVLength : 0;
  const size_t room = PaddedRoom(length, front);
  Block out(room);
  ASUns8 iv[kIVLength] = {};
  std::unique_ptr<ASCipherContext> cipher = NewCipher(key, withIV ? iv : nullptr, true);
  // Copied after the context is built, so the bytes in front are the IV array as the context's
  // constructor left it.
  std::memcpy(out.data(), iv, front);
  uint64_t produced = front;
  if (length) {
    const uint64_t n = cipher->Encrypt(input, length, out.data() + produced, room - produced);
    // Fewer than 16 bytes may give no output until Finish adds the padding, so 0 is an error only
    // from one full block up.
    if (n == 0 && length >= 16) ASRaise(kASErrNoMemory);
    produced += n;
  }
  produced += cipher->Finish(out.data() + produced, room - produced);
  // Padding always adds 1 to 16 bytes. A length of 20 gives 32, a length of 32 gives 48 and an
  // empty input gives 16, each plus 16 when an IV stands in front.
  if (produced != front + (length / 16 + 1) * 16) ASRaise(kASErrNoMemory);
  *output = out.Release(produced);
  return static_cast<ASInt64>(produced);
}

ASInt64 Decrypt(const ASUns8* input, size_t length, ASUns8** output, const AS_vector<ASUns8>& key,
                bool withIV) {
  *output = nullptr;
  CheckKey(key);
  const size_t front = withIV ? kIVLength : 0;
  // Too short to hold the IV: there is nothing to decrypt.
  if (length <= front || !input) return 0;
  ASUns8 iv[kIVLength] = {};
  std::memcpy(iv, input, front);
  std::unique_ptr<ASCipherContext> cipher = NewCipher(key, withIV ? iv : nullptr, false);
  const size_t data = length - front;
  const size_t room = data + 2 * kIVLength;
  Block out(room);
  uint64_t produced = cipher->Decrypt(input + front, data, out.data(), room);
  produced += cipher->Finish(out.data() + produced, room - produced);
  *output = out.Release(produced);
  return static_cast<ASInt64>(produced);
}

// Reads exactly n bytes unless the source ends first; the count read.
ASInt32 ReadFully(const ASIOStm& source, ASUns8* into, ASInt32 n) {
  ASInt32 total = 0;
  while (total < n) {
    const ASInt32 got = source->Read(into + total, n - total)->lastCount;
    if (got <= 0) break;
    total += got;
  }
  return total;
}

class CosAESDecryptStmRec final : public ASIStmRec {
 public:
  CosAESDecryptStmRec(const ASIOStm& source, ASInt64 length, int32_t chunk)
      : ASIStmRec(chunk),
        source_(source),
        remaining_(length > 0 ? length : 0),
        chunk_(chunk),
        input_(static_cast<size_t>(chunk)) {}
  ~CosAESDecryptStmRec() override { explicit_bzero(buffer, static_cast<size_t>(bufferSize)); }

  // Sets up the cipher; for the IV methods the IV is the first 16 bytes of the source.
  void Start(const AS_vector<ASUns8>& key, ASInt32 method) {
    // Without a key no cipher is made, and the first Fill then reports the end.
    if (key.empty()) return;
    CheckKey(key);
    if (method == 5) {
      cipher_ = NewCipher(key, nullptr, false);
      return;
    }
    ASUns8 iv[kIVLength] = {};
    const ASInt64 want = std::min<ASInt64>(remaining_, kIVLength);
    const ASInt32 got = ReadFully(source_, iv, static_cast<ASInt32>(want));
    // The IV counts against the length: of 96 bytes, 80 remain as cipher text.
    remaining_ -= got;
    // No cipher runs on a partial IV: reading fails instead.
    if (got != static_cast<ASInt32>(kIVLength)) {
      brokenIV_ = true;
      return;
    }
    cipher_ = NewCipher(key, iv, false);
  }

  int32_t chunk() const { return chunk_; }

  // Refills the buffer and returns its first byte, or -1. A pass may consume input and produce
  // nothing, so the loop goes on until there is output or Finish has run. With method 5 and a
  // length of 16, the first pass reads the block, which the cipher holds back, and the second
  // calls Finish, which removes the padding and leaves at most 15 bytes.
  int Fill(bool endSetsStatus) override {
    if ((status & (kASIOStmFailed | kASIOStmAtEnd)) != 0 || mode != 1) return -1;
    base = ptr = buffer;
    cnt = 0;
    if (brokenIV_) {
      SetStatus(kASIOStmFailed);
      return -1;
    }
    // Reads of whole blocks hold one block back, so a chunk never gives more than a buffer.
    uint64_t produced = 0;
    const uint64_t room = static_cast<uint64_t>(bufferSize);
    while (cipher_ && !finished_ && produced == 0) {
      if (remaining_ <= 0 || sourceEnded_) {
        produced += cipher_->Finish(buffer, room);
        finished_ = true;
        break;
      }
      const ASInt32 want = static_cast<ASInt32>(std::min<ASInt64>(remaining_, chunk_));
      const ASInt32 got = ReadFully(source_, input_.data(), want);
      if (got > 0) {
        remaining_ -= got;
        produced += cipher_->Decrypt(input_.data(), static_cast<uint64_t>(got), buffer, room);
      }
      if (got < want) {
        // A short read from a failed source is an error, and what this pass decrypted is not
        // delivered. A source that merely ends early is finished like a complete one.
        if (source_->status & kASIOStmFailed) {
          SetStatus(kASIOStmFailed);
          return -1;
        }
        sourceEnded_ = true;
      }
    }
    cnt = static_cast<int32_t>(produced);
    position += cnt;
    if (cnt > 0) {
      // The first byte is returned directly, so cnt covers only those still waiting behind ptr.
      --cnt;
      return *ptr++;
    }
    if (endSetsStatus) SetStatus(kASIOStmAtEnd);
    return -1;
  }

 private:
  ASIOStm source_;
  ASInt64 remaining_;
  int32_t chunk_;
  AS_vector<ASUns8> input_;
  std::unique_ptr<ASCipherContext> cipher_;
  bool brokenIV_ = false;
  bool sourceEnded_ = false;
  bool finished_ = false;
};

// Encrypts what is written into the target: AES through a cipher context, or RC4 in place.
class CosEncryptStmRec final : public ASOStmRec {
 public:
  explicit CosEncryptStmRec(const ASIOStm& target)
      : ASOStmRec(kCryptBuffer), target_(target), out_(kCryptBuffer + 2 * kIVLength) {}
  ~CosEncryptStmRec() override {
    // Finish must come before the RC4 state is freed and the buffer wiped, as it still uses both.
    // Its errors are dropped because a destructor must not raise.
    CosDropErrors([&] { Finish(); });
    ASRC4Free(rc4_);
    explicit_bzero(buffer, static_cast<size_t>(bufferSize));
  }

  void Start(const AS_vector<ASUns8>& key, ASInt32 method) {
    if (method < 5 || method > 7) {
      rc4_ = ASRC4New(ASDefaultAllocatorObj(), key.data(), static_cast<ASInt32>(key.size()));
      if (!rc4_) ASRaise(kASErrNoMemory);
      return;
    }
    CheckKey(key);
    if (method == 5) {
      aes_ = NewCipher(key, nullptr, true);
      return;
    }
    ASUns8 iv[kIVLength] = {};
    aes_ = NewCipher(key, iv, true);
    // Goes straight to the target, past the buffer, so the IV comes before any cipher text.
    Put(iv, kIVLength);
  }

  int FlushByte(int byte) override {
    if (mode == 1 || (status & (kASIOStmFailed | kASIOStmAtEnd)) != 0 ||
        (target_->status & kASIOStmFailed) != 0) {
      ptr = base;
      cnt = 0;
      Fail();
      return -1;
    }
    WriteOut();
    // The byte that caused the flush takes one place, which leaves 4095 of 4096.
    cnt = bufferSize - 1;
    *ptr++ = static_cast<uint8_t>(byte);
    return byte & 0xFF;
  }

  // Does not pad. After 10 bytes AES has no full block to give, so they stay in the cipher until
  // more data or Finish arrive.
  ASIOStm Flush() override {
    WriteOut();
    target_->Flush();
    return Self();
  }

 private:
  void Put(const ASUns8* bytes, uint64_t n) {
    if (n == 0) return;
    target_->Write(bytes, static_cast<int32_t>(n));
    if ((target_->status & kASIOStmFailed) != 0) {
      SetStatus(kASIOStmFailed);
      ASRaise(CosError(kCosErrWrite));
    }
  }

  // The buffer is marked empty before anything is written, so bytes are not sent twice if Put
  // raises. RC4 overwrites the plain bytes in place; AES writes to out_, so they are wiped
  // separately. The position counts plain bytes.
  void WriteOut() {
    const int32_t used = static_cast<int32_t>(ptr - base);
    ptr = base;
    cnt = bufferSize;
    if (used <= 0) return;
    if (rc4_) {
      ASRC4Crypt(rc4_, base, base, static_cast<size_t>(used));
      Put(base, static_cast<uint64_t>(used));
    } else {
      const uint64_t n =
          aes_->Encrypt(base, static_cast<uint64_t>(used), out_.data(), out_.size());
      explicit_bzero(base, static_cast<size_t>(used));
      Put(out_.data(), n);
    }
    position += used;
  }

  // The last block goes out once; the stream is at its end afterwards.
  void Finish() {
    if (finished_ || (!aes_ && !rc4_)) return;
    // Set before the writes, so a failure in them is not followed by a second attempt.
    finished_ = true;
    if ((status & kASIOStmFailed) != 0) return;
    WriteOut();
    if (aes_) Put(out_.data(), aes_->Finish(out_.data(), out_.size()));
    status |= kASIOStmAtEnd;
  }

  ASIOStm target_;
  AS_vector<ASUns8> out_;
  std::unique_ptr<ASCipherContext> aes_;
  ASRC4State* rc4_ = nullptr;
  bool finished_ = false;
};

// A stream object taking over a procedure-table stream: the face's own reference, or the
// stream itself once the wrapper is handed out.
class Adopted {
 public:
  explicit Adopted(ASStm stm) : stm_(stm), face_(ASStmIsFace(stm)) {
    object_ = ASIOStmFromASStm(stm, face_ ? 0 : 1);
  }
  const ASIOStm& get() const { return object_; }
  // The built stream now owns the source.
  void Commit() {
    if (face_)
      ASStmClose(stm_);
    else
      static_cast<ASIOStmOnAnASStm*>(object_.get())->keepOpen = 0;
  }

 private:
  ASStm stm_;
  bool face_;
  ASIOStm object_;
};

}  // namespace

ASInt64 CosAESV1Encrypt(const ASUns8* input, size_t length, ASUns8** output,
                        const AS_vector<ASUns8>& key) {
  return Encrypt(input, length, output, key, false);
}

ASInt64 CosAESV1Decrypt(const ASUns8* input, size_t length, ASUns8** output,
                        const AS_vector<ASUns8>& key) {
  return Decrypt(input, length, output, key, false);
}

ASInt64 CosAESEncrypt(const ASUns8* input, size_t length, ASUns8** output,
                      const AS_vector<ASUns8>& key) {
  return Encrypt(input, length, output, key, true);
}

ASInt64 CosAESDecrypt(const ASUns8* input, size_t length, ASUns8** output,
                      const AS_vector<ASUns8>& key) {
  return Decrypt(input, length, output, key, true);
}

// Takes its arguments in another order than the function it calls. The form without an IV is what
// it selects; the key length still decides between AES-128 and AES-256.
ASInt64 CosAES128Decrypt(const ASUns8* input, size_t length, const AS_vector<ASUns8>& key,
                         ASUns8** output) {
  return CosAESV1Decrypt(input, length, output, key);
}

ASInt64 CosAES256Decrypt(const ASUns8* input, size_t length, const AS_vector<ASUns8>& key,
                         ASUns8** output) {
  return CosAESDecrypt(input, length, output, key);
}

AS_vector<ASUns8> CosCryptEncryptBytes(const ASUns8* plain, size_t length,
                                       const AS_vector<ASUns8>& key, ASInt32 method) {
  if (method >= 5 && method <= 7) {
    ASUns8* cipher = nullptr;
    const ASInt64 n = method == 5 ? CosAESV1Encrypt(plain, length, &cipher, key)
                                  : CosAESEncrypt(plain, length, &cipher, key);
    // Frees the cipher block even when building the vector raises.
    struct Owner {
      ASUns8* p;
      ~Owner() { ASFree(p); }
    } owner{cipher};
    return AS_vector<ASUns8>(cipher, cipher + n);
  }
  if (length > UINT32_MAX) ASRaise(kASErrOverflow);
  AS_vector<ASUns8> out(length);
  CosRC4Crypt(plain, static_cast<ASUns32>(length), out.data(), key);
  return out;
}

ASIOStm CosAESDecryptStmNew(const ASIOStm& source, ASInt64 length, const AS_vector<ASUns8>& key,
                            ASInt32 method) {
  // A length of 100 gives a chunk of 100; 0, a negative length or 10000 gives 4096.
  const int32_t chunk =
      length > 0 && length < kCryptBuffer ? static_cast<int32_t>(length) : kCryptBuffer;
  auto* stream = new CosAESDecryptStmRec(source, length, chunk);
  // The handle owns the stream before Start runs, so an error there releases it.
  ASIOStm result(stream);
  stream->Start(key, method);
  return result;
}

ASIOStm CosOpenEncryptStm(const ASIOStm& target, const ASUns8* key, ASInt32 keyLength,
                          ASInt32 method) {
  if (!key || keyLength <= 0) ASRaise(kASErrBadParm);
  auto* stream = new CosEncryptStmRec(target);
  ASIOStm result(stream);
  stream->Start(AS_vector<ASUns8>(key, key + keyLength), method);
  return result;
}

ASIOStm CosCryptEncryptStmNew(const ASIOStm& target, const AS_vector<ASUns8>& key,
                              ASInt32 method) {
  return CosOpenEncryptStm(target, key.data(), static_cast<ASInt32>(key.size()), method);
}

ASStm CosNewDecryptStm(ASStm source, ASInt64 length, const ASUns8* key, ASInt32 keyLength,
                       ASInt32 method) {
  Adopted adopted(source);
  ASIOStm stream = CosOpenDecryptStm(adopted.get(), length, key, keyLength, method);
  ASStm face = ASStmFromASIOStm(stream);
  // Comes after the face exists, so an error in the steps above leaves the source with the caller.
  adopted.Commit();
  return face;
}

ASStm CosNewEncryptStm(ASStm target, const ASUns8* key, ASInt32 keyLength, ASInt32 method) {
  Adopted adopted(target);
  ASIOStm stream = CosOpenEncryptStm(adopted.get(), key, keyLength, method);
  ASStm face = ASStmFromASIOStm(stream);
  adopted.Commit();
  return face;
}

ASInt32 CosCryptStmChunk(const ASIOStm& stm) {
  const auto* aes = dynamic_cast<const CosAESDecryptStmRec*>(stm.get());
  return aes ? aes->chunk() : 0;
}
