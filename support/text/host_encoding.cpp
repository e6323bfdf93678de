// Host encodings: character-set and code-page maps, conversions between BE
// UCS-2 and host bytes, which code page can carry a text, lead bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/win32_fonts.h"
#include "support/core/as_functable.h"
#include "support/text/as_text.h"
#include "support/text/icu_common.h"
#include "support/text/text_private.h"

namespace {

// Exists for its initialiser, which enters the two functions in the support table during static
// initialisation.
const bool kLarkSupportEntries = [] {
  ASLarkSupportSetProc(39, ASFuncTableProcOf(&ASSmallCodeClass));
  ASLarkSupportSetProc(79, ASFuncTableProcOf(&ASIsDBCSLeadByte));
  return true;
}();

bool IsCJKCodePage(ASInt32 cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Looks at the low byte alone, so 0x180 is read as 128 and gives 932. Value 255 gives 0, the mark
// for PDFDocEncoding, when pdfDoc is set; otherwise it shares the system code page with the
// unlisted values.
ASInt32 CharSetToCodePage(ASInt32 charSet, bool pdfDoc) {
  switch (charSet & 0xFF) {
    case 0:
      return 1252;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 255:
      if (pdfDoc) return 0;
      [[fallthrough]];
    default:
      return kASSystemCodePage;
  }
}

// Pages without a case, such as 1252, 1254 and 874, give 0, and so does the 0 that
// LocaleAnsiCodePage returns for an unknown locale.
ASInt32 ScriptOfCodePage(ASInt32 cp) {
  switch (cp) {
    case 932:
      return 1;
    case 936:
      return 25;
    case 949:
      return 3;
    case 950:
      return 2;
    case 1250:
      return 29;
    case 1251:
      return 7;
    case 1253:
      return 6;
    case 1255:
      return 5;
    case 1256:
      return 4;
    default:
      return 0;
  }
}

// The default ANSI code page of a Windows locale, or 0 when unknown.
ASInt32 LocaleAnsiCodePage(ASUns32 lcid) {
  const ASICUCommon* icu = ASICUCommonGet();
  if (!icu) return 0;
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = icu->uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0) return 0;
  char lang[ULOC_LANG_CAPACITY] = {};
  char script[ULOC_SCRIPT_CAPACITY] = {};
  char country[ULOC_COUNTRY_CAPACITY] = {};
  // One check after the three calls is enough, because ICU functions return at once when the error
  // code they receive already holds a failure.
  err = U_ZERO_ERROR;
  icu->uloc_getLanguage(name, lang, sizeof lang, &err);
  icu->uloc_getScript(name, script, sizeof script, &err);
  icu->uloc_getCountry(name, country, sizeof country, &err);
  if (U_FAILURE(err)) return 0;
  std::string l = lang, s = script, c = country;
  if (l == "ja") return 932;
  if (l == "ko") return 949;
  if (l == "zh") {
    // Either the script or the region can mark Traditional Chinese: zh_Hant and zh_TW both give
    // 950, and any other zh gives 936.
    if (s == "Hant" || c == "TW" || c == "HK" || c == "MO") return 950;
    return 936;
  }
  if (l == "th") return 874;
  if (l == "el") return 1253;
  if (l == "tr" || l == "az" || l == "uz") return s == "Cyrl" ? 1251 : 1254;
  if (l == "he") return 1255;
  if (l == "ar" || l == "fa" || l == "ur") return 1256;
  if (l == "et" || l == "lv" || l == "lt") return 1257;
  if (l == "vi") return 1258;
  // Serbian in Cyrillic has to be tested before the next list, which takes "sr" in whatever script
  // is left and gives 1250.
  if (l == "ru" || l == "uk" || l == "be" || l == "bg" || l == "mk" || l == "kk" || l == "ky" ||
      l == "tt" || l == "mn" || (l == "sr" && s == "Cyrl"))
    return 1251;
  if (l == "cs" || l == "hu" || l == "pl" || l == "ro" || l == "hr" || l == "sk" || l == "sl" ||
      l == "sq" || l == "sr" || l == "bs")
    return 1250;
  return 1252;
}

// Swaps the units to the other byte order and back on every exit.
class SwapScope {
 public:
  // Changes the caller's own buffer, so the text must be writable and nobody else may read it
  // while the scope lives. Count is in units, not bytes.
  SwapScope(ASUns16* units, ASInt32 count) : units_(units), count_(count) {
    ASUCS2SwapInPlace(units_, count_);
  }
  ~SwapScope() { ASUCS2SwapInPlace(units_, count_); }
  SwapScope(const SwapScope&) = delete;
  SwapScope& operator=(const SwapScope&) = delete;

 private:
  ASUns16* units_;
  ASInt32 count_;
};

// Step shared by the system and fallback code pages: the units are host order.
ASInt32 WideToHost(ASInt32 cp, const ASUns16* units, ASInt32 count, char* out, ASInt32 outSize,
                   ASInt32* status) {
  ASInt32 error = 0;
  ASInt32 n = ASWideToMultiByte(cp, reinterpret_cast<const char16_t*>(units), count, out, outSize,
                                '.', &error);
  // A call without room is a measurement: it is flagged as too small although the conversion
  // itself reported no error.
  if (error == 122 || outSize == 0) {
    *status = kASConvBufferTooSmall;
    if (n == 0)
      n = 2 * ASWideToMultiByte(cp, reinterpret_cast<const char16_t*>(units), count, nullptr, 0,
                                '.', &error);
  }
  return n;
}

ASInt32 HostToWide(ASInt32 cp, const char* bytes, ASInt32 length, ASUns16* outBE, ASInt32 outSize,
                   ASInt32* status) {
  ASInt32 error = 0;
  // A buffer without room for one unit only measures: nothing is written or swapped there.
  const ASInt32 outUnits = outBE ? outSize / 2 : 0;
  char16_t* out = outUnits > 0 ? reinterpret_cast<char16_t*>(outBE) : nullptr;
  // Strict, so invalid bytes give 0 and the caller can try another route. The measuring call below
  // is lenient.
  ASInt32 n = ASMultiByteToWide(cp, true, bytes, length, out, outUnits, &error);
  if (out && n > 0) ASUCS2SwapInPlace(outBE, n);
  // From here the count is in bytes. Five bytes of code page 1252 with outSize 6 leave room for 3
  // units, so the conversion gives 0 and the second call measures 5 units, returned as 10.
  n *= 2;
  if (error == 122 || outUnits == 0) {
    *status = kASConvBufferTooSmall;
    if (n == 0) n = 2 * ASMultiByteToWide(cp, false, bytes, length, nullptr, 0, &error);
  }
  return n;
}

}  // namespace

// Code page 0 in the result means PDFDocEncoding, and callers have to handle it before using a
// code-page function.
ASInt32 ASCharSetToCodePage(ASInt32 charSet) { return CharSetToCodePage(charSet, true); }

// For callers that need a real code page: 255 gives the system page here.
ASInt32 ASCharSetToCodePageNoPDFDoc(ASInt32 charSet) { return CharSetToCodePage(charSet, false); }

// Reverses ASCharSetToCodePage for the pages listed, with 0 going back to 255. Page 1252 and
// unlisted pages share the default, 0.
ASInt32 ASCodePageToCharSet(ASInt32 codePage) {
  switch (codePage) {
    case 0:
      return 255;
    case 874:
      return 222;
    case 932:
      return 128;
    case 936:
      return 134;
    case 949:
      return 129;
    case 950:
      return 136;
    case 1250:
      return 238;
    case 1251:
      return 204;
    case 1253:
      return 161;
    case 1254:
      return 162;
    case 1255:
      return 177;
    case 1256:
      return 178;
    case 1257:
      return 186;
    case 1258:
      return 163;
    default:
      return 0;
  }
}

ASScript ASLocaleToScript(ASUns32 locale) { return ScriptOfCodePage(LocaleAnsiCodePage(locale)); }

ASScript ASSystemScript() { return ASLocaleToScript(kASSystemLangID); }

ASInt32 ASSmallCodeClass(ASInt32 n) {
  if (n < 2 || n > 14) return 0;
  return n == 6 ? 1 : -1;
}

// Looks first at this thread's last answer, then at its map, and then asks the font layer. Answers
// stay in the thread state, so a later change in the installed fonts isn't noticed through them.
// Without a thread state every call asks again.
ASBool ASCodePageHasFonts(ASInt32 codePage) {
  ASCodePageThreadState* st = ASCodePageStateGet();
  if (st) {
    // The used flag keeps the initial contents of lastCodePage from passing for an answer.
    if (st->used && st->lastCodePage == codePage) return st->lastAnswer;
    auto it = st->answers.find(codePage);
    if (it != st->answers.end()) {
      st->used = true;
      st->lastCodePage = codePage;
      st->lastAnswer = it->second;
      return st->lastAnswer;
    }
  }
  ASBool answer = 0;
  // The page must be known first: ASCodePageToCharSet turns an unlisted page into character set 0,
  // whose fonts would then answer for it.
  if (ASIsKnownCodePage(codePage))
    answer = Win32FontsInstalledForCharSet(ASCodePageToCharSet(codePage)) ? 1 : 0;
  if (st) {
    // Running out of memory costs just the map entry; the last answer is still kept below.
    try {
      st->answers[codePage] = answer;
    } catch (const std::bad_alloc&) {
    }
    st->used = true;
    st->lastCodePage = codePage;
    st->lastAnswer = answer;
  }
  return answer;
}

// Pages outside the CJK four count as usable even when unknown, including the 0 that 255 gives. A
// CJK page must load in both directions.
ASBool ASCharSetIsUsable(ASInt32 charSet) {
  ASInt32 cp = ASCharSetToCodePage(charSet);
  if (ASIsKnownCodePage(cp)) return 1;
  if (!IsCJKCodePage(cp)) return 1;
  ASCMapConverter conv = ASCMapConverterNew();
  if (!conv) return 0;
  bool ok =
      ASCMapConverterLoadFromUnicode(conv, cp) == 0 && ASCMapConverterLoadToUnicode(conv, cp) == 0;
  ASCMapConverterFree(conv);
  return ok ? 1 : 0;
}

// Takes big-endian text, swaps it in place for the coverage test and restores it on return. An odd
// last byte is left out.
ASInt32 ASUCS2BestCharSet(ASUns16* unitsBE, ASInt32 byteLength) {
  ASInt32 count = unitsBE && byteLength > 0 ? byteLength / 2 : 0;
  SwapScope swap(unitsBE, count);
  ASUns32 coverage = 0;
  ASCodePageCoverage(unitsBE, count, &coverage, 0);
  return ASCodePageToCharSet(ASChooseCodePage(coverage));
}

// Keeps the preferred character set if its page can carry the whole text and has fonts; otherwise
// picks from the coverage. Preference 255 maps to page 0, which has no coverage bit, so it always
// goes to the general choice.
ASInt32 ASUCS2BestCharSetFor(const ASUns16* unitsHost, ASInt32 byteLength,
                             ASInt32 preferredCharSet) {
  ASInt32 count = unitsHost && byteLength > 0 ? byteLength / 2 : 0;
  ASUns32 coverage = 0;
  ASCodePageCoverage(unitsHost, count, &coverage, 0);
  ASInt32 cp = ASCharSetToCodePage(preferredCharSet);
  ASUns32 bit = 0;
  switch (cp) {
    case 932:
      bit = kCPBit932;
      break;
    case 936:
      bit = kCPBit936;
      break;
    case 949:
      bit = kCPBit949;
      break;
    case 950:
      bit = kCPBit950;
      break;
    case 874:
      bit = kCPBit874;
      break;
    default:
      // Needs the bits for 1250 to 1258 to be consecutive and in page order: 1253 is kCPBit1250
      // shifted by 3.
      bit = (cp >= 1250 && cp <= 1258) ? (kCPBit1250 << (cp - 1250)) : 0;
  }
  if (bit && (coverage & bit) && ASCodePageHasFonts(cp)) return preferredCharSet;
  return ASCodePageToCharSet(ASChooseCodePage(coverage));
}

// The swap has to surround the whole call, since ASUCS2BestCharSetFor reads host-order units.
ASInt32 ASUCS2BestCharSetForBE(ASUns16* unitsBE, ASInt32 byteLength, ASInt32 preferredCharSet) {
  ASInt32 count = unitsBE && byteLength > 0 ? byteLength / 2 : 0;
  SwapScope swap(unitsBE, count);
  return ASUCS2BestCharSetFor(unitsBE, byteLength, preferredCharSet);
}

// Tries PDFDocEncoding for page 0, then the page itself if it has fonts, then the character map
// for CJK or the system page for the rest. Returns a positive length even when the buffer is
// short, so callers must read the status to tell whether the text is complete. The input is
// changed during the call and restored.
ASInt32 ASUCS2ToHostEncoding(ASInt32 charSet, ASUns16* unitsBE, ASInt32 byteLength, char* out,
                             ASInt32 outSize, ASInt32* statusOut) {
  ASInt32 scratch = 0;
  ASInt32* status = statusOut ? statusOut : &scratch;
  *status = kASConvDone;
  if (outSize < 0) outSize = 0;
  if (!out) outSize = 0;
  if (!unitsBE || byteLength <= 0) {
    if (out && outSize > 0) out[0] = 0;
    return 0;
  }
  ASInt32 cp = ASCharSetToCodePage(charSet);
  if (cp == 0) {
    ASBool unmappable = 0;
    ASInt32 n =
        ASUCS2ToPDFDoc(unitsBE, byteLength, reinterpret_cast<ASUns8*>(out), outSize, &unmappable);
    if (unmappable)
      *status = kASConvUnmappable;
    else if (n < 0)
      *status = kASConvBufferTooSmall;
    return n < 0 ? -n : n;
  }
  ASInt32 count = byteLength / 2;
  ASInt32 result = 0;
  bool fonts = false;
  if (byteLength >= 2) {
    fonts = ASCodePageHasFonts(cp) != 0;
    if (fonts) {
      // The inner braces end the swap before the CJK step, whose converter expects big-endian
      // units.
      SwapScope swap(unitsBE, count);
      result = WideToHost(cp, unitsBE, count, out, outSize, status);
    }
    if (result != 0) return result;
  }
  if (IsCJKCodePage(cp)) {
    ASCMapConverter conv = ASCMapConverterNew();
    // Starts at 5 so that a converter that can't be made or loaded counts as failed.
    ASInt32 n = 0, convStatus = 5;
    if (conv) {
      if (ASCMapConverterLoadFromUnicode(conv, cp) == 0)
        n = ASCMapConverterConvert(conv, unitsBE, count * 2, out, outSize, &convStatus);
      ASCMapConverterFree(conv);
    }
    if (n < 0 || !out || n > outSize) *status = kASConvBufferTooSmall;
    if (convStatus != 0 && convStatus != 4) *status = kASConvBufferTooSmall;
    ASInt32 abs = n < 0 ? -n : n;
    // The terminator is added if a byte is left over: 4 bytes in a buffer of 4 get none. The other
    // code-page routes add none at all, so use the returned length.
    if (out && abs < outSize) out[abs] = 0;
    return abs;
  }
  // Reached by non-CJK pages. If the page had fonts, its own conversion has already given 0, and
  // that stands.
  if (!fonts && byteLength >= 2) {
    SwapScope swap(unitsBE, count);
    result = WideToHost(kASSystemCodePage, unitsBE, count, out, outSize, status);
  }
  return result;
}

// Follows the same routes as ASUCS2ToHostEncoding, from bytes to big-endian units. Lengths are in
// bytes both ways, and a call without a buffer measures.
ASInt32 ASHostEncodingToUCS2(ASInt32 charSet, const char* bytes, ASInt32 length, ASUns16* outBE,
                             ASInt32 outSize, ASInt32* statusOut) {
  ASInt32 scratch = 0;
  ASInt32* status = statusOut ? statusOut : &scratch;
  *status = kASConvDone;
  if (!bytes || length <= 0) return 0;
  if (outSize < 0 || !outBE) outSize = 0;
  if (outSize == 0) outBE = nullptr;
  ASInt32 cp = ASCharSetToCodePage(charSet);
  if (cp == 0) {
    ASInt32 n = ASPDFDocToUCS2(reinterpret_cast<const ASUns8*>(bytes), length, outBE, outSize);
    if (n < 0) *status = kASConvBufferTooSmall;
    return n < 0 ? -n : n;
  }
  bool fonts = ASCodePageHasFonts(cp) != 0;
  if (fonts) {
    ASInt32 n = HostToWide(cp, bytes, length, outBE, outSize, status);
    // Zero means the strict conversion refused the bytes. A CJK page then goes to the character
    // map, which is lenient about invalid bytes.
    if (n != 0) return n;
  }
  if (IsCJKCodePage(cp)) {
    ASCMapConverter conv = ASCMapConverterNew();
    ASInt32 n = 0, convStatus = 5;
    if (conv) {
      if (ASCMapConverterLoadToUnicode(conv, cp) == 0)
        n = ASCMapConverterConvert(conv, bytes, length, outBE, outSize, &convStatus);
      ASCMapConverterFree(conv);
    }
    *status = convStatus;
    if (n < 0 && convStatus != 4) *status = kASConvBufferTooSmall;
    return n < 0 ? -n : n;
  }
  // With fonts present, refused bytes end as length 0 and aren't reread in the system page.
  if (fonts) return 0;
  return HostToWide(kASSystemCodePage, bytes, length, outBE, outSize, status);
}

// Builds a 256-entry table once per character set and thread, then answers from it. For character
// set 128, page 932, byte 0x81 gives 1 and 0x41 gives 0. Without a thread state the table is
// rebuilt on each call.
ASBool ASIsDBCSLeadByte(ASInt32 charSet, ASUns8 byte) {
  ASHostEncodingThreadState* st = ASHostEncodingStateGet();
  if (st && st->records) {
    auto& recs = *st->records;
    // The range test covers a negative index, before any lookup has succeeded, as well as one past
    // the end.
    if (st->lastIndex >= 0 && static_cast<size_t>(st->lastIndex) < recs.size() &&
        recs[st->lastIndex].charSet == charSet)
      return recs[st->lastIndex].lead[byte];
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].charSet == charSet) {
        st->lastIndex = static_cast<ASInt32>(i);
        return recs[i].lead[byte];
      }
  }
  ASLeadByteRecord rec;
  rec.charSet = charSet;
  // Uses the mapping without PDFDocEncoding, so 255 is answered for the system page and not for
  // page 0.
  ASCodePageLeadBytes(ASCharSetToCodePageNoPDFDoc(charSet), rec.lead);
  if (st) {
    try {
      if (!st->records) st->records = std::make_unique<std::vector<ASLeadByteRecord>>();
      st->records->push_back(rec);
      st->lastIndex = static_cast<ASInt32>(st->records->size() - 1);
    } catch (const std::bad_alloc&) {
      // The record just built still answers this call.
    }
  }
  return rec.lead[byte];
}

// Gives 0 for a single byte, 1 for a lead byte and 2 for a trail byte in the system code page; -1
// means bad arguments or text that ends before index. The scan starts at the first byte because a
// trail byte can have a lead byte's value: if 0x81 is a lead byte, 81 81 81 gives 1, 2, 1. Cost
// grows with index.
ASInt32 ASMBCSByteType(ASInt32 index, const char* bytes) {
  if (!bytes || index < 0) return -1;
  ASUns8 lead[256];
  ASCodePageLeadBytes(kASSystemCodePage, lead);
  ASInt32 type = 0;
  for (ASInt32 i = 0; i <= index; ++i) {
    ASUns8 b = static_cast<ASUns8>(bytes[i]);
    // A zero byte at index itself is still classified.
    if (b == 0 && i < index) return -1;
    type = type == 1 ? 2 : (lead[b] ? 1 : 0);
  }
  return type;
}
