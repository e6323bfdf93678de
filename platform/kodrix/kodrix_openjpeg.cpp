// OpenJPEG opened on first use (see kodrix_openjpeg.h).
#include "platform/kodrix/kodrix_openjpeg.h"

#include <dlfcn.h>

#include <mutex>

const KodrixOpenJpegEntries* KodrixOpenJpeg() {
  static KodrixOpenJpegEntries entries;
  static const KodrixOpenJpegEntries* answer = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the process: the table points into it.
    void* library = dlopen("libopenjp2.so.7", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    bool all = true;
#define KODRIX_OPENJPEG_RESOLVE(name)                                                           \
  entries.fn_##name = reinterpret_cast<decltype(entries.fn_##name)>(dlsym(library, #name)); \
  all = all && entries.fn_##name != nullptr;
    KODRIX_OPENJPEG_FUNCTIONS(KODRIX_OPENJPEG_RESOLVE)
#undef KODRIX_OPENJPEG_RESOLVE
    if (all) answer = &entries;
  });
  return answer;
}
