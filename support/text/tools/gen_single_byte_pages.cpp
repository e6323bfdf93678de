// Writes single_byte_pages.inc: the single-byte Windows code pages as tables taken from the same
// ICU converters the library would otherwise open, in both directions and in the modes the
// library converts with (substitution or stop to Unicode; with or without fallbacks from it).
// Run through gen_single_byte_pages.sh; the output is checked in.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Page {
  int codePage;
  const char* converter;
};

const Page kPages[] = {
    {874, "windows-874-2000"},     {1250, "ibm-5346_P100-1998"}, {1251, "ibm-5347_P100-1998"},
    {1252, "ibm-5348_P100-1997"},  {1253, "ibm-5349_P100-1998"}, {1254, "ibm-5350_P100-1998"},
    {1255, "ibm-9447_P100-2002"},  {1256, "ibm-9448_X100-2005"}, {1257, "ibm-9449_P100-2002"},
    {1258, "ibm-5354_P100-1998"},
};

[[noreturn]] void Fail(const char* what, int codePage, long value) {
  std::fprintf(stderr, "gen_single_byte_pages: %s (page %d, 0x%lX)\n", what, codePage, value);
  std::exit(1);
}

UConverter* Open(const Page& page) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(page.converter, &err);
  if (U_FAILURE(err)) Fail("cannot open converter", page.codePage, 0);
  if (ucnv_getMaxCharSize(c) != 1) Fail("not single-byte", page.codePage, 0);
  return c;
}

// The unit one byte converts to, or -1 when the converter refuses it.
long ToUnicode(UConverter* c, unsigned byte, bool stop) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(c);
  ucnv_setToUCallBack(c, stop ? UCNV_TO_U_CALLBACK_STOP : UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr,
                      nullptr, nullptr, &err);
  const char in[1] = {static_cast<char>(byte)};
  UChar out[4];
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, out, 4, in, 1, &err);
  if (U_FAILURE(err)) return -1;
  if (n != 1) Fail("byte converts to more than one unit", 0, byte);
  return out[0];
}

// The byte a code point converts to, kDropped when the converter writes nothing for it, or -1
// when it is not mapped.
constexpr long kDropped = 0x100;

long FromUnicode(UConverter* c, UChar32 cp) {
  UChar in[2];
  int32_t length = 0;
  if (cp <= 0xFFFF) {
    in[length++] = static_cast<UChar>(cp);
  } else {
    in[length++] = static_cast<UChar>(0xD7C0 + (cp >> 10));
    in[length++] = static_cast<UChar>(0xDC00 | (cp & 0x3FF));
  }
  char out[8];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(c);
  int32_t n = ucnv_fromUChars(c, out, sizeof out, in, length, &err);
  if (U_FAILURE(err)) return -1;
  if (n == 0) return kDropped;
  if (n != 1) Fail("code point converts to more than one byte", 0, cp);
  return static_cast<unsigned char>(out[0]);
}

// Leaves the converter's error in place, so an unmapped code point fails the conversion.
void Refuse(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
            UConverterCallbackReason, UErrorCode*) {}

void Write(const Page& page) {
  UConverter* c = Open(page);
  std::printf("// %d\nconstexpr char16_t kToUnicode%d[256] = {", page.codePage, page.codePage);
  unsigned refused[8] = {};
  for (unsigned b = 0; b < 256; ++b) {
    long sub = ToUnicode(c, b, false);
    if (sub < 0) Fail("byte refused while substituting", page.codePage, b);
    if (ToUnicode(c, b, true) < 0) refused[b / 32] |= 1u << (b % 32);
    std::printf("%s0x%04lX,", b % 12 ? " " : "\n    ", sub);
  }
  std::printf("\n};\nconstexpr std::uint32_t kRefused%d[8] = {", page.codePage);
  for (unsigned i = 0; i < 8; ++i) std::printf("%s0x%08X", i ? ", " : "", refused[i]);
  std::printf("};\nconstexpr SingleByteMapping kFromUnicode%d[] = {", page.codePage);

  // Fallbacks on and every unmapped code point refused: the substituting conversion writes the
  // caller's character exactly where this one fails.
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, Refuse, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(c, true);
  // Fallbacks off and the stop callback: the coverage test, which also passes the unmapped
  // default-ignorable code points the callback skips.
  UConverter* strict = Open(page);
  ucnv_setFromUCallBack(strict, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(strict, false);
  int count = 0;
  long skipped[64][2];
  int ranges = 0;
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    long loose = FromUnicode(c, cp);
    long exact = FromUnicode(strict, cp);
    if (loose == kDropped) Fail("code point dropped with fallbacks", page.codePage, cp);
    if (exact == kDropped) {
      if (ranges > 0 && skipped[ranges - 1][1] == cp - 1) {
        skipped[ranges - 1][1] = cp;
      } else {
        if (ranges == 64) Fail("too many skipped ranges", page.codePage, cp);
        skipped[ranges][0] = skipped[ranges][1] = cp;
        ++ranges;
      }
      exact = -1;
    }
    if (loose < 0 && exact < 0) continue;
    if (cp > 0xFFFF) Fail("supplementary code point mapped", page.codePage, cp);
    if (loose < 0 || (exact >= 0 && exact != loose)) Fail("modes disagree", page.codePage, cp);
    std::printf("%s{0x%04X, 0x%02lX, %d},", count % 5 ? " " : "\n    ", static_cast<unsigned>(cp),
                loose, exact >= 0 ? 1 : 0);
    ++count;
  }
  std::printf("\n};\nconstexpr SkippedRange kSkipped%d[] = {", page.codePage);
  for (int i = 0; i < ranges; ++i)
    std::printf("%s{0x%05lX, 0x%05lX},", i % 4 ? " " : "\n    ", skipped[i][0], skipped[i][1]);
  std::printf("\n};\n\n");
  ucnv_close(strict);
  ucnv_close(c);
}

}  // namespace

int main() {
  std::printf("// Generated by tools/gen_single_byte_pages.sh from ICU %s; do not edit.\n\n",
              U_ICU_VERSION);
  for (const Page& page : kPages) Write(page);
  std::printf("constexpr SingleBytePage kSingleBytePages[] = {\n");
  for (const Page& page : kPages)
    std::printf(
        "    {%d, kToUnicode%d, kRefused%d, kFromUnicode%d, std::size(kFromUnicode%d), kSkipped%d,"
        " std::size(kSkipped%d)},\n",
        page.codePage, page.codePage, page.codePage, page.codePage, page.codePage, page.codePage,
        page.codePage);
  std::printf("};\n");
}
