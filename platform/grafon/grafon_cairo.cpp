// Cairo opened on first use (see grafon_cairo.h).
#include "platform/grafon/grafon_cairo.h"

#include <stdexcept>

#include "platform/loader/lazy_library.h"

// Stays null after a failed load, so the next Cairo call tries again.
std::atomic<const GrafonCairoEntries*> gGrafonCairo{nullptr};

const GrafonCairoEntries& GrafonCairoLoad() {
  const GrafonCairoEntries* entries = LazyLibraryTable<GrafonCairoEntries>(
      "libcairo.so.2", [](void* library, GrafonCairoEntries& table) {
        bool all = true;
// The lookup stands left of && so that each name is still looked up after an earlier one has
// failed.
#define GRAFON_CAIRO_RESOLVE(name) all = LazyLibraryResolve(library, #name, table.fn_##name) && all;
        GRAFON_CAIRO_FUNCTIONS(GRAFON_CAIRO_RESOLVE)
#undef GRAFON_CAIRO_RESOLVE
        return all;
      });
  if (!entries) throw std::runtime_error("libcairo.so.2 cannot be opened");
  // The release store makes the table's contents visible to threads that read the pointer with
  // acquire.
  gGrafonCairo.store(entries, std::memory_order_release);
  return *entries;
}
