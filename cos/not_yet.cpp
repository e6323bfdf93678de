// Entries of object-layer capabilities that are not built yet. Starts, stops and notices
// succeed and do nothing; everything whose result a caller needs raises 0x40000001.
#include "cos/cos_streams_private.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

class NotYetLoader final : public CosDocLoader {
 public:
  void AdoptBaseSection(CosDoc) override { NotYet(); }
  void DispatchEntry(CosDoc, IndirectMaster*, const ASUns8*, ASUns32) override { NotYet(); }
  void LoadFromFile(CosDoc, IndirectMaster*) override { NotYet(); }
  void LoadObjectStream(CosDoc, IndirectMaster*) override { NotYet(); }
};

}  // namespace

CosDocLoader* CosNotYetLoader() {
  static NotYetLoader loader;
  return &loader;
}

ASInt64 CosAES128Decrypt(const ASUns8*, size_t, const AS_vector<ASUns8>&, ASUns8**) { NotYet(); }
ASInt64 CosAES256Decrypt(const ASUns8*, size_t, const AS_vector<ASUns8>&, ASUns8**) { NotYet(); }
ASIOStm CosAESDecryptStmNew(const ASIOStm&, ASInt64, const AS_vector<ASUns8>&, ASInt32) {
  NotYet();
}
