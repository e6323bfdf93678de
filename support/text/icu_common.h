// ICU's common library (converters, locales, normalisation, string preparation), opened the first
// time one of its functions is needed. Ordinary jobs convert only through the built-in single-byte
// tables, so they never load it nor its data.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/usprep.h>

#define LARK_ICU_COMMON_ENTRIES(X)                                                           \
  X(ucnv_open) X(ucnv_close) X(ucnv_setToUCallBack) X(ucnv_setFromUCallBack)                 \
  X(ucnv_setFallback) X(ucnv_toUChars) X(ucnv_fromUChars) X(ucnv_fromUnicode)                \
  X(ucnv_getMaxCharSize) X(ucnv_getStarters) X(ucnv_cbFromUWriteBytes)                       \
  X(UCNV_TO_U_CALLBACK_STOP) X(UCNV_FROM_U_CALLBACK_STOP) X(uloc_getLocaleForLCID)           \
  X(uloc_getLanguage) X(uloc_getScript) X(uloc_getCountry) X(unorm2_getNFDInstance)          \
  X(unorm2_getNFCInstance) X(unorm2_getNFKDInstance) X(unorm2_getNFKCInstance)               \
  X(unorm2_openFiltered) X(unorm2_normalize) X(uset_openPattern) X(uset_freeze)              \
  X(usprep_open) X(usprep_openByType) X(usprep_close) X(usprep_prepare)

// One pointer per entry point, named as the function (ICU's rename header gives both the same
// versioned name), so a call reads icu->ucnv_open(...).
struct ASICUCommon {
#define LARK_ICU_COMMON_FIELD(name) decltype(&::name) name = nullptr;
  LARK_ICU_COMMON_ENTRIES(LARK_ICU_COMMON_FIELD)
#undef LARK_ICU_COMMON_FIELD
};

// The entry points, or null when the library or one of them is missing. Kept for the process.
const ASICUCommon* ASICUCommonGet();
