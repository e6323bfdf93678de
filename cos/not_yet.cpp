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

