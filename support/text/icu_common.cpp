// Opens ICU's common library on first use; see icu_common.h.
#include "support/text/icu_common.h"

#include <unicode/uvernum.h>

#include "platform/loader/lazy_library.h"

namespace {

#define LARK_ICU_TEXT2(x) #x
#define LARK_ICU_TEXT(x) LARK_ICU_TEXT2(x)

}  // namespace

const ASICUCommon* ASICUCommonGet() {
  const auto fill = [](void* library, ASICUCommon& entries) {
    // The names carry ICU's version suffix (ucnv_open_72), which the rename header supplies.
    bool complete = true;
#define LARK_ICU_COMMON_LOAD(name) \
  complete = LazyLibraryResolve(library, LARK_ICU_TEXT(name), entries.name) && complete;
    LARK_ICU_COMMON_ENTRIES(LARK_ICU_COMMON_LOAD)
#undef LARK_ICU_COMMON_LOAD
    return complete;
  };
  return LazyLibraryTable<ASICUCommon>("libicuuc.so." LARK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), fill);
}
