#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

void* MallocCalloc(ASAllocatorObj*, ASSize n, ASSize size) { return std::calloc(n, size); }
void MallocFree(ASAllocatorObj*, void* p) { std::free(p); }
const ASAllocatorProcs kMallocProcs = {nullptr, MallocCalloc, MallocFree, nullptr, nullptr,
                                       nullptr, nullptr,      nullptr,    nullptr};
ASAllocatorObj gMallocAllocator{&kMallocProcs};

}  // namespace

void FuzzSetUp() {
  ASTlsInit();
  ASThreadContextCreate();
  if (ASGetThreadContext()->heap == nullptr) ASThreadHeapCreate();
  ASSupportInit(0);
  ASSetProcessAllocatorObject(&gMallocAllocator);
}

void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::string FuzzDrain(ASStm dec, uint8_t mode) {
  std::string out;
  switch (mode % 3) {
    case 0:
      for (int c; (c = ASStmGetc(dec)) != -1;) out.push_back(static_cast<char>(c));
      break;
    case 1: {
      char buf[97];
      for (;;) {
        const uint32_t n = ASStmRead(buf, 1, sizeof buf, dec);
        out.append(buf, n);
        if (n < sizeof buf) break;
      }
      break;
    }
    default: {
      unsigned step = 0;
      for (int c; (c = ASStmGetc(dec)) != -1;) {
        if (++step % 7 == 0 && ASStmUnGetc(c, dec) == c) {
          FuzzCheck(ASStmGetc(dec) == c, "a byte ungot comes back");
        }
        out.push_back(static_cast<char>(c));
      }
      break;
    }
  }
  // A short block read need not flag the end yet (class streams flag it on the next read).
  FuzzCheck(ASStmGetc(dec) == -1, "nothing after the end");
  FuzzCheck((dec->flags & (kASStmEOF | kASStmError)) != 0, "the end or a failure is flagged");
  return out;
}
