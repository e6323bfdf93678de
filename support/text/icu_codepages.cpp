// Windows code-page conversions and lead-byte tables over ICU converters.
#include <cstring>
#include <memory>
#include <string>

#include "support/text/icu_common.h"
#include "support/text/text_private.h"

namespace {

// Valid once Open has given a converter.
const ASICUCommon& Icu() { return *ASICUCommonGet(); }

// Null makes a page unknown to Open, so a new page needs an entry here or in the single-byte
// tables. Each name picks one particular mapping table, and changing it can change the converted
// bytes.
const char* ConverterName(ASInt32 codePage) {
  switch (codePage) {
    case 874:
      return "windows-874-2000";
    case 932:
      return "ibm-943_P15A-2003";
    case 936:
      return "windows-936-2000";
    case 949:
      return "windows-949-2000";
    case 950:
      return "windows-950-2000";
    case 1250:
      return "ibm-5346_P100-1998";
    case 1251:
      return "ibm-5347_P100-1998";
    case 1252:
      return "ibm-5348_P100-1997";
    case 1253:
      return "ibm-5349_P100-1998";
    case 1254:
      return "ibm-5350_P100-1998";
    case 1255:
      return "ibm-9447_P100-2002";
    case 1256:
      return "ibm-9448_X100-2005";
    case 1257:
      return "ibm-9449_P100-2002";
    case 1258:
      return "ibm-5354_P100-1998";
    default:
      return nullptr;
  }
}

// Can use Icu() without a check: unique_ptr skips the deleter for null, and a converter exists
// only after Open has found the library.
struct ConverterCloser {
  void operator()(UConverter* c) const { Icu().ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Null for an unlisted page, a missing library or a failed open. The name is tested first, so an
// unlisted page doesn't load ICU. Each call makes a new converter, so the callbacks and fallback
// setting a caller applies stay with that caller.
Converter Open(ASInt32 codePage) {
  const char* name = ConverterName(codePage);
  if (!name || !ASICUCommonGet()) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  Converter c(Icu().ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// Writes the caller's default character for anything the page cannot carry
// (unassigned, unpaired surrogates), as the system conversion does.
void SubstituteDefault(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                       UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this on reset and close. At close the context, a local array in
  // ASWideToMultiByte, is already out of scope, so nothing may read it before this test.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  Icu().ucnv_cbFromUWriteBytes(args, static_cast<const char*>(context), 1, 0, err);
}

}  // namespace

bool ASIsKnownCodePage(ASInt32 codePage) {
  // The tables come first, so a single-byte page found there doesn't load ICU. Otherwise a
  // converter is opened and closed for the answer, which makes repeated calls costly.
  return ASSingleBytePageFind(codePage) != nullptr || Open(codePage) != nullptr;
}

// Returns the number of bytes, or 0 with lastError set. An outSize of 0 or a null out measures
// without writing. The error is 87 for a negative size or an unknown page, 1113 when conversion
// fails and 122 when the buffer is short.
ASInt32 ASWideToMultiByte(ASInt32 codePage, const char16_t* units, ASInt32 count, char* out,
                          ASInt32 outSize, char defaultChar, ASInt32* lastError) {
  *lastError = 0;
  std::string bytes;
  int32_t n = 0;
  if (count < 0 || outSize < 0) {
    *lastError = 87;
    return 0;
  }
  if (const ASSingleBytePage* page = ASSingleBytePageFind(codePage)) {
    if (!units && count > 0) {  // refused as the converter refuses it
      *lastError = 1113;
      return 0;
    }
    ASSingleByteFromUnicode(*page, units, count, defaultChar, bytes);
    n = static_cast<int32_t>(bytes.size());
  } else {
    Converter c = Open(codePage);
    if (!c) {
      *lastError = 87;
      return 0;
    }
    char sub[1] = {defaultChar};
    UErrorCode err = U_ZERO_ERROR;
    Icu().ucnv_setFromUCallBack(c.get(), SubstituteDefault, sub, nullptr, nullptr, &err);
    Icu().ucnv_setFallback(c.get(), true);  // best-fit mappings, as the system does by default
    // Room for four bytes per unit and a little over; the real length comes from the conversion.
    bytes.resize(static_cast<size_t>(count) * 4 + 4);
    err = U_ZERO_ERROR;
    n = Icu().ucnv_fromUChars(c.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                        reinterpret_cast<const UChar*>(units), count, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
      *lastError = 1113;
      return 0;
    }
  }
  if (outSize == 0 || !out) return n;
  // The part that fits is written but the count is 0: 5 bytes into room for 3 copies 3 and sets
  // 122. A caller that wants the full length has to measure again.
  if (n > outSize) {
    std::memcpy(out, bytes.data(), static_cast<size_t>(outSize));
    *lastError = 122;
    return 0;
  }
  std::memcpy(out, bytes.data(), static_cast<size_t>(n));
  return n;
}

// Works like ASWideToMultiByte in the other direction, with outUnits and the result counted in
// UTF-16 units. With failOnInvalid, one bad byte refuses the whole text.
ASInt32 ASMultiByteToWide(ASInt32 codePage, bool failOnInvalid, const char* bytes, ASInt32 length,
                          char16_t* out, ASInt32 outUnits, ASInt32* lastError) {
  *lastError = 0;
  std::u16string units;
  int32_t n = 0;
  if (length < 0 || outUnits < 0) {
    *lastError = 87;
    return 0;
  }
  if (const ASSingleBytePage* page = ASSingleBytePageFind(codePage)) {
    if ((!bytes && length > 0) || !ASSingleByteToUnicode(*page, failOnInvalid, bytes, length, units)) {
      *lastError = 1113;
      return 0;
    }
    n = static_cast<int32_t>(units.size());
  } else {
    Converter c = Open(codePage);
    if (!c) {
      *lastError = 87;
      return 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    // Without this callback ICU's default puts a substitution character in place of bad bytes and
    // carries on.
    if (failOnInvalid)
      Icu().ucnv_setToUCallBack(c.get(), Icu().UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    units.resize(static_cast<size_t>(length) * 2 + 2);
    err = U_ZERO_ERROR;
    n = Icu().ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(units.data()),
                      static_cast<int32_t>(units.size()), bytes, length, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
      *lastError = 1113;
      return 0;
    }
  }
  if (outUnits == 0 || !out) return n;
  if (n > outUnits) {
    std::memcpy(out, units.data(), static_cast<size_t>(outUnits) * 2);
    *lastError = 122;
    return 0;
  }
  std::memcpy(out, units.data(), static_cast<size_t>(n) * 2);
  return n;
}

void ASCodePageLeadBytes(ASInt32 codePage, ASUns8 lead[256]) {
  // Cleared first, so each early return below reports a page without lead bytes.
  std::memset(lead, 0, 256);
  if (ASSingleBytePageFind(codePage)) return;
  Converter c = Open(codePage);
  // Starter bytes exist only in multi-byte converters, so others leave before ICU is asked for
  // them.
  if (!c || Icu().ucnv_getMaxCharSize(c.get()) < 2) return;
  UBool starters[256];
  UErrorCode err = U_ZERO_ERROR;
  Icu().ucnv_getStarters(c.get(), starters, &err);
  if (U_FAILURE(err)) return;
  for (int i = 0; i < 256; ++i) lead[i] = starters[i] ? 1 : 0;
}

// True if every unit has an exact mapping. An unknown page gives false even for empty text, and a
// known one gives true for it.
bool ASCodePageCovers(ASInt32 codePage, const ASUns16* units, ASInt32 count) {
  if (const ASSingleBytePage* page = ASSingleBytePageFind(codePage))
    return count <= 0 || ASSingleByteCovers(*page, units, count);
  Converter c = Open(codePage);
  if (!c) return false;
  if (count <= 0) return true;
  UErrorCode err = U_ZERO_ERROR;
  // Stops at the first character the page lacks. With fallback off, a best-fit match doesn't
  // count, though ASWideToMultiByte would accept it.
  Icu().ucnv_setFromUCallBack(c.get(), Icu().UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  Icu().ucnv_setFallback(c.get(), false);
  char buf[256];
  const UChar* src = reinterpret_cast<const UChar*>(units);
  const UChar* end = src + count;
  // The output is thrown away, so one small buffer serves any length: when it fills, src has
  // already moved on and the next round continues there. The error must be cleared each time, or
  // ICU would return at once. The true argument marks the end of the text, so an unpaired
  // surrogate in last place counts as not covered.
  for (;;) {
    char* target = buf;
    err = U_ZERO_ERROR;
    Icu().ucnv_fromUnicode(c.get(), &target, buf + sizeof buf, &src, end, nullptr, true, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    return U_SUCCESS(err);
  }
}
