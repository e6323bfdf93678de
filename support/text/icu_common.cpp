// Opens ICU's common library on first use; see icu_common.h.
#include "support/text/icu_common.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <mutex>

namespace {

#define LARK_ICU_TEXT2(x) #x
#define LARK_ICU_TEXT(x) LARK_ICU_TEXT2(x)

}  // namespace

const ASICUCommon* ASICUCommonGet() {
  static ASICUCommon entries;
  static const ASICUCommon* result = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library =
        dlopen("libicuuc.so." LARK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // The names carry ICU's version suffix (ucnv_open_72), which the rename header supplies.
    bool complete = true;
#define LARK_ICU_COMMON_LOAD(name)                                                      \
  entries.name = reinterpret_cast<decltype(&::name)>(dlsym(library, LARK_ICU_TEXT(name))); \
  complete = complete && entries.name;
    LARK_ICU_COMMON_ENTRIES(LARK_ICU_COMMON_LOAD)
#undef LARK_ICU_COMMON_LOAD
    if (complete) result = &entries;
  });
  return result;
}
