// Expat opened on first use (see zep16expat_library.h).
#include "platform/zep16expat/zep16expat_library.h"

#include "platform/loader/lazy_library.h"

// Resolves each listed Expat function by name into one table, through the lazy library loader.
const ZEP16ExpatEntries* ZEP16Expat() {
  return LazyLibraryTable<ZEP16ExpatEntries>("libexpat.so.1",
                                             [](void* library, ZEP16ExpatEntries& entries) {
                                               bool all = true;
// The lookup stands before "&& all", so one missing name doesn't skip the later ones; # and ##
// keep the header's XML_ macros unexpanded.
#define ZEP16_EXPAT_RESOLVE(name) \
  all = LazyLibraryResolve(library, #name, entries.fn_##name) && all;
                                               ZEP16_EXPAT_FUNCTIONS(ZEP16_EXPAT_RESOLVE)
#undef ZEP16_EXPAT_RESOLVE
                                               return all;
                                             });
}
