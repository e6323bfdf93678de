// OpenJPEG opened on first use (see kodrix_openjpeg.h).
#include "platform/kodrix/kodrix_openjpeg.h"

#include "platform/loader/lazy_library.h"

const KodrixOpenJpegEntries* KodrixOpenJpeg() {
  return LazyLibraryTable<KodrixOpenJpegEntries>(
      "libopenjp2.so.7", [](void* library, KodrixOpenJpegEntries& entries) {
        bool all = true;
// The lookup stands left of && all, so a missing symbol turns the result false for good while the
// remaining names are still looked up.
#define KODRIX_OPENJPEG_RESOLVE(name) \
  all = LazyLibraryResolve(library, #name, entries.fn_##name) && all;
        KODRIX_OPENJPEG_FUNCTIONS(KODRIX_OPENJPEG_RESOLVE)
#undef KODRIX_OPENJPEG_RESOLVE
        return all;
      });
}
