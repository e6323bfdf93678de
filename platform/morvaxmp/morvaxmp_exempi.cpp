// Exempi opened on first use (see morvaxmp_exempi.h).
#include "platform/morvaxmp/morvaxmp_exempi.h"

#include <dlfcn.h>

#include <mutex>

const MorvaExempiEntries* MorvaExempi() {
  static MorvaExempiEntries entries;
  static const MorvaExempiEntries* answer = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the process: the table points into it, and Exempi's own statics outlive
    // a toolkit stop.
    void* library = dlopen("libexempi.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    bool all = true;
#define MORVAXMP_EXEMPI_RESOLVE(name)                                                       \
  entries.fn_##name = reinterpret_cast<decltype(entries.fn_##name)>(dlsym(library, #name)); \
  all = all && entries.fn_##name != nullptr;
    MORVAXMP_EXEMPI_FUNCTIONS(MORVAXMP_EXEMPI_RESOLVE)
#undef MORVAXMP_EXEMPI_RESOLVE
    if (all) answer = &entries;
  });
  return answer;
}
