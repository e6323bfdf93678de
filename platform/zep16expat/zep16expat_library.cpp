// Expat opened on first use (see zep16expat_library.h).
#include "platform/zep16expat/zep16expat_library.h"

#include <dlfcn.h>

#include <mutex>

const ZEP16ExpatEntries* ZEP16Expat() {
  static ZEP16ExpatEntries entries;
  static const ZEP16ExpatEntries* answer = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the process: the table points into it.
    void* library = dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    bool all = true;
#define ZEP16_EXPAT_RESOLVE(name)                                                           \
  entries.fn_##name = reinterpret_cast<decltype(entries.fn_##name)>(dlsym(library, #name)); \
  all = all && entries.fn_##name != nullptr;
    ZEP16_EXPAT_FUNCTIONS(ZEP16_EXPAT_RESOLVE)
#undef ZEP16_EXPAT_RESOLVE
    if (all) answer = &entries;
  });
  return answer;
}
