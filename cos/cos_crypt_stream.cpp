// The decrypting stream of stream data: RC4 with the object's key over any source.
#include <cstring>

#include "cos/cos_streams_private.h"
#include "security/rc4.h"

namespace {

class CosRC4DecryptStmRec final : public ASIStmRec {
 public:
  CosRC4DecryptStmRec(const ASIOStm& source, ASRC4State* cipher)
      : ASIStmRec(4096), source_(source), cipher_(cipher) {}
  ~CosRC4DecryptStmRec() override { ASRC4Free(cipher_); }

  int Fill(bool endSetsStatus) override {
    if ((status & (kASIOStmFailed | kASIOStmAtEnd)) != 0) return -1;
    const ASInt32 n = source_->Read(buffer, bufferSize)->lastCount;
    ASRC4Crypt(cipher_, buffer, buffer, static_cast<size_t>(n > 0 ? n : 0));
    base = ptr = buffer;
    cnt = n > 0 ? n : 0;
    position += cnt;
    if (cnt > 0) {
      --cnt;
      return *ptr++;
    }
    if (source_->status & kASIOStmFailed) SetStatus(kASIOStmFailed);
    if (endSetsStatus) SetStatus(kASIOStmAtEnd);
    return -1;
  }

 private:
  ASIOStm source_;
  ASRC4State* cipher_;
};

}  // namespace

ASIOStm CosCryptDecryptStmNew(const ASIOStm& source, ASInt64 length, const AS_vector<ASUns8>& key,
                              ASInt32 method) {
  if (method != 2) return CosAESDecryptStmNew(source, length, key, method);
  ASRC4State* cipher =
      ASRC4New(ASDefaultAllocatorObj(), key.data(), static_cast<int32_t>(key.size()));
  if (!cipher) ASRaise(kASErrNoMemory);
  try {
    return ASIOStm(new CosRC4DecryptStmRec(source, cipher));
  } catch (...) {
    ASRC4Free(cipher);
    throw;
  }
}
