// The decrypting stream of stream data: RC4 with the object's key over the stored bytes, up to
// the stream's Length.
#include <cstring>

#include "cos/cos_streams_private.h"
#include "security/rc4.h"

namespace {

// Decrypts stream data with RC4 while it is being read, and sends methods 5 to 7 to the AES stream
// instead. The opening function builds the cipher state and hands it to this record, which frees
// it. Each Fill decrypts one block in place. The cipher state runs on between blocks, so the
// source has to be read in order from the start of the data.
class CosRC4DecryptStmRec final : public ASIStmRec {
 public:
  CosRC4DecryptStmRec(const ASIOStm& source, ASInt64 length, ASRC4State* cipher)
      : ASIStmRec(length > 0 && length < 4096 ? static_cast<int32_t>(length) : 4096),
        source_(source),
        remaining_(length > 0 ? length : 0),
        cipher_(cipher) {}
  ~CosRC4DecryptStmRec() override { ASRC4Free(cipher_); }

  int Fill(bool endSetsStatus) override {
    if ((status & (kASIOStmFailed | kASIOStmAtEnd)) != 0 || mode != 1) return -1;
    base = ptr = buffer;
    cnt = 0;
    // Without a key nothing can be decrypted: the stream reads as empty.
    if (remaining_ > 0 && cipher_) {
      // Capping at what remains keeps bytes after the stream's Length from being read.
      const int32_t want = static_cast<int32_t>(remaining_ < bufferSize ? remaining_ : bufferSize);
      const ASInt32 n = source_->Read(buffer, want)->lastCount;
      if (n > 0) {
        ASRC4Crypt(cipher_, buffer, buffer, static_cast<size_t>(n));
        remaining_ -= n;
        cnt = n;
      }
    }
    position += cnt;
    if (cnt > 0) {
      // The first byte is returned directly, so cnt holds only those still waiting in the buffer.
      --cnt;
      return *ptr++;
    }
    if (source_->status & kASIOStmFailed) SetStatus(kASIOStmFailed);
    if (endSetsStatus) SetStatus(kASIOStmAtEnd);
    return -1;
  }

 private:
  ASIOStm source_;
  ASInt64 remaining_;
  ASRC4State* cipher_;
};

}  // namespace

ASIOStm CosOpenDecryptStm(const ASIOStm& source, ASInt64 length, const ASUns8* key,
                          ASInt32 keyLength, ASInt32 method) {
  if (method >= 5 && method <= 7) {
    return CosAESDecryptStmNew(source, length, AS_vector<ASUns8>(key, key + keyLength), method);
  }
  ASRC4State* cipher = nullptr;
  if (key && keyLength > 0) {
    cipher = ASRC4New(ASDefaultAllocatorObj(), key, keyLength);
    if (!cipher) ASRaise(kASErrNoMemory);
  }
  try {
    return ASIOStm(new CosRC4DecryptStmRec(source, length, cipher));
  } catch (...) {
    // When the record's constructor raises, its destructor does not run, so the cipher is freed
    // here.
    ASRC4Free(cipher);
    throw;
  }
}

ASIOStm CosCryptDecryptStmNew(const ASIOStm& source, ASInt64 length, const AS_vector<ASUns8>& key,
                              ASInt32 method) {
  return CosOpenDecryptStm(source, length, key.data(), static_cast<ASInt32>(key.size()), method);
}
