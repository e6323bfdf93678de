// Collation through ICU's i18n library, opened the first time text is collated: it is the only
// part of that library the text layer uses, and most jobs never collate, so loading it with the
// library would cost every process its pages and relocations for nothing.
#include <unicode/ucol.h>
#include <unicode/uvernum.h>

#include "platform/loader/lazy_library.h"
#include "support/text/text_private.h"

namespace {

#define LARK_ICU_TEXT2(x) #x
#define LARK_ICU_TEXT(x) LARK_ICU_TEXT2(x)

struct Collation {
  decltype(&ucol_open) open = nullptr;
  decltype(&ucol_strcoll) strcoll = nullptr;
  decltype(&ucol_close) close = nullptr;
};

// The entry points, or all null when the library cannot be opened. Kept for the process.
const Collation& Entries() {
  static const Collation kNone;
  const Collation* entries = LazyLibraryTable<Collation>(
      "libicui18n.so." LARK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), [](void* library, Collation& found) {
        // The names carry ICU's version suffix (ucol_open_72), which the rename header supplies.
        const bool open = LazyLibraryResolve(library, LARK_ICU_TEXT(ucol_open), found.open);
        const bool strcoll =
            LazyLibraryResolve(library, LARK_ICU_TEXT(ucol_strcoll), found.strcoll);
        const bool close = LazyLibraryResolve(library, LARK_ICU_TEXT(ucol_close), found.close);
        return open && strcoll && close;
      });
  return entries ? *entries : kNone;
}

int CodeUnitOrder(const ASUns16* a, const ASUns16* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

}  // namespace

int ASTextCollateUTF16(const ASUns16* a, const ASUns16* b) {
  const Collation& icu = Entries();
  // Without the collation library the texts still get a stable order: by code units.
  if (!icu.open) return CodeUnitOrder(a, b);
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = icu.open("", &err);
  if (U_FAILURE(err)) return 0;
  const UCollationResult r = icu.strcoll(coll, reinterpret_cast<const UChar*>(a), -1,
                                         reinterpret_cast<const UChar*>(b), -1);
  icu.close(coll);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
