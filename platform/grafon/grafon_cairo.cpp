// Cairo opened on first use (see grafon_cairo.h).
#include "platform/grafon/grafon_cairo.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

std::atomic<const GrafonCairoEntries*> gGrafonCairo{nullptr};

const GrafonCairoEntries& GrafonCairoLoad() {
  static GrafonCairoEntries entries;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the process: the table points into it.
    void* library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    bool all = true;
#define GRAFON_CAIRO_RESOLVE(name)                                                   \
  entries.fn_##name = reinterpret_cast<decltype(entries.fn_##name)>(dlsym(library, #name)); \
  all = all && entries.fn_##name != nullptr;
    GRAFON_CAIRO_FUNCTIONS(GRAFON_CAIRO_RESOLVE)
#undef GRAFON_CAIRO_RESOLVE
    loaded = all;
    if (loaded) gGrafonCairo.store(&entries, std::memory_order_release);
  });
  if (!loaded) throw std::runtime_error("libcairo.so.2 cannot be opened");
  return entries;
}
