// Exempi opened on first use (see morvaxmp_exempi.h).
#include "platform/morvaxmp/morvaxmp_exempi.h"

#include "platform/loader/lazy_library.h"

const MorvaExempiEntries* MorvaExempi() {
  // Never closed: besides the table, Exempi's own statics outlive a toolkit stop.
  return LazyLibraryTable<MorvaExempiEntries>("libexempi.so.8",
                                              [](void* library, MorvaExempiEntries& entries) {
                                                bool all = true;
#define MORVAXMP_EXEMPI_RESOLVE(name) \
  all = LazyLibraryResolve(library, #name, entries.fn_##name) && all;
                                                MORVAXMP_EXEMPI_FUNCTIONS(MORVAXMP_EXEMPI_RESOLVE)
#undef MORVAXMP_EXEMPI_RESOLVE
                                                return all;
                                              });
}
