// The write side of a document's encryption: object keys of the object being written, from the
// key the file was opened with or the pending key of the file being saved, and the RC4 stream
// that encrypts stream data on its way out; with the two RC4 helpers of the function table.
#include <algorithm>
#include <cstring>

#include "cos/cos_private.h"
#include "security/rc4.h"

namespace {

// Unmasked key material on the stack, wiped when it goes.
class ClearKey {
 public:
  ClearKey(const ASUns8* masked, ASInt32 length, bool isMasked)
      : length_(std::clamp<ASInt32>(length, 0, sizeof bytes_)) {
    std::memcpy(bytes_, masked, static_cast<size_t>(length_));
    if (isMasked) CosMaskKeyBytes(bytes_, static_cast<ASUns32>(length_));
  }
  ~ClearKey() { explicit_bzero(bytes_, sizeof bytes_); }
  ClearKey(const ClearKey&) = delete;
  ClearKey& operator=(const ClearKey&) = delete;
  const ASUns8* data() const { return bytes_; }
  ASInt32 length() const { return length_; }

 private:
  ASUns8 bytes_[32];
  ASInt32 length_;
};

// The per-object key rule of a crypt filter's data when its record names none.
ASInt32 RuleOfMethod(ASInt32 method) {
  switch (method) {
    case 3:
      return 3;
    case 5:
    case 6:
      return 4;
    case 7:
      return 5;
    default:
      return 2;
  }
}

class CosRC4EncryptStmRec final : public ASOStmRec {
 public:
  CosRC4EncryptStmRec(const ASIOStm& target, ASRC4State* cipher)
      : ASOStmRec(4096), target_(target), cipher_(cipher) {}
  ~CosRC4EncryptStmRec() override {
    CosDropErrors([&] { WriteOut(); });
    ASRC4Free(cipher_);
  }

  int FlushByte(int byte) override {
    if (mode == 1 || (status & (kASIOStmFailed | kASIOStmAtEnd)) != 0) {
      ptr = base;
      cnt = 0;
      Fail();
      return -1;
    }
    WriteOut();
    cnt = bufferSize - 1;
    *ptr++ = static_cast<uint8_t>(byte);
    return byte & 0xFF;
  }

  ASIOStm Flush() override {
    WriteOut();
    target_->Flush();
    return Self();
  }

 private:
  void WriteOut() {
    const int32_t used = static_cast<int32_t>(ptr - base);
    ptr = base;
    cnt = bufferSize;
    if (used <= 0) return;
    ASRC4Crypt(cipher_, base, base, static_cast<size_t>(used));
    target_->Write(base, used);
    if ((target_->status & kASIOStmFailed) != 0) {
      SetStatus(kASIOStmFailed);
      ASRaise(CosError(kCosErrWrite));
    }
    position += used;
  }

  ASIOStm target_;
  ASRC4State* cipher_;
};

}  // namespace

void CosCryptObjectKeyForWrite(CosDoc doc, ASBool pending, AS_vector<ASUns8>* key) {
  key->clear();
  const CosCryptKey& held = pending ? doc->pendingKey : doc->currentKey;
  if (held.method >= 4 || held.method <= 0 || held.length <= 0 || !held.bytes) return;
  const ClearKey clear(held.bytes, held.length, true);
  CosObjCryptKey(doc, key, 1, clear.data(), clear.length(), held.method);
}

void CosCryptFilterKeyForWrite(const CosCryptFilterInfoRec& rec, CosDoc doc,
                               AS_vector<ASUns8>* key) {
  key->clear();
  if (rec.method <= 0 || rec.keyLength <= 0) return;
  const ClearKey clear(rec.key, rec.keyLength, rec.masked != 0);
  const ASInt32 rule = rec.extra >= 1 && rec.extra <= 5 ? rec.extra : RuleOfMethod(rec.method);
  CosObjCryptKey(doc, key, 1, clear.data(), clear.length(), rule);
}

ASIOStm CosCryptEncryptStmNew(const ASIOStm& target, const AS_vector<ASUns8>& key,
                              ASInt32 method) {
  if (method >= 5 && method <= 7) ASRaise(kASErrGeneral);  // AES output is not built yet
  if (key.empty()) ASRaise(kASErrBadParm);
  ASRC4State* cipher =
      ASRC4New(ASDefaultAllocatorObj(), key.data(), static_cast<ASInt32>(key.size()));
  if (!cipher) ASRaise(kASErrNoMemory);
  try {
    return ASIOStm(new CosRC4EncryptStmRec(target, cipher));
  } catch (...) {
    ASRC4Free(cipher);
    throw;
  }
}

void CosCryptBufferRC4(const ASUns8* input, ASUns32 length, ASUns8* output, const ASUns8* key,
                       ASInt32 keyLength) {
  CosCryptBuffer(input, length, output, nullptr, key, std::min<ASInt32>(keyLength, 5), 1);
}

ASInt32 CosCryptMaxVersion() { return 5; }
