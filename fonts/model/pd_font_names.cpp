// Font names: pure operations on names and the name lists of the font binding.
#include "fonts/model/pd_font_names.h"

#include <algorithm>
#include <cstring>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_atoms.h"

// Holds the fixed font name lists and the text rules that work on them, and answers questions
// about a font's script, slant and Identity encoding. Lookups turn an atom into text and compare
// it exactly; a null atom becomes empty text and matches nothing. The text functions write into
// caller buffers and do not allocate. This first table is indexed by the kFontStyle codes, so
// entry 3 is ",BoldItalic".
const char* const kFontStyleSuffixes[4] = {"", ",Italic", ",Bold", ",BoldItalic"};

// An entry's position is the value FontNameBase14Index returns, so reordering changes results:
// Helvetica is 4 and Symbol is 12.
const char* const kFontBase14Names[14] = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

const char* const kFontCJKBaseNames[7] = {
    "HeiseiKakuGo-W5-UniJIS-UCS2-H", "HeiseiMin-W3-UniJIS-UCS2-H",
    "MHei-Medium-UniCNS-UCS2-H",     "MSung-Light-UniCNS-UCS2-H",
    "STSong-Light-UniGB-UCS2-H",     "HYSMyeongJo-Medium-UniKS-UCS2-H",
    "HYGoThic-Medium-UniKS-UCS2-H"};

const char* const kFontExtendedJapan1Names[6] = {"HiraKakuPro-W3", "HiraKakuPro-W6",
                                                 "HiraKakuStd-W8", "HiraMaruPro-W4",
                                                 "HiraMinPro-W3",  "HiraMinPro-W6"};

// The closing null is what stops the loop in FontNameStripSuffix. The proportional and fixed lists
// differ only in their third entry, "90msp" against "90ms".
const char* const kFontJapan1ProportionalSuffixes[4] = {"-83pv-RKSJ-H", "-90pv-RKSJ-H",
                                                        "-90msp-RKSJ-H", nullptr};
const char* const kFontJapan1FixedSuffixes[4] = {"-83pv-RKSJ-H", "-90pv-RKSJ-H", "-90ms-RKSJ-H",
                                                 nullptr};
const char* const kFontRegisterSuffixes[2] = {"-Big5", nullptr};

namespace {

// Appends text to out (of 128 bytes) from position at, keeping the terminator inside.
size_t AppendBounded(char* out, size_t at, const char* text) {
  while (text && *text && at + 1 < kFontResourcePathSize) out[at++] = *text++;
  out[at] = 0;
  // The returned position lets the next append continue there. Null text adds nothing, but the
  // buffer is still terminated.
  return at;
}

std::string_view AtomText(ASAtom atom) {
  const char* text = atom ? ASAtomGetString(atom) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

template <size_t N>
ASInt32 IndexIn(const char* const (&list)[N], std::string_view name) {
  // An empty name, which is also what a null atom turns into, is never looked up.
  if (name.empty()) return -1;
  for (size_t i = 0; i < N; ++i)
    if (name == list[i]) return static_cast<ASInt32>(i);
  return -1;
}

bool AtomIs(ASAtom atom, const char* text) { return atom && AtomText(atom) == text; }

bool HasEmbeddedProgram(PDFont font) {
  CosObj descriptor = PDFontGetDescriptor(font);
  if (CosObjGetType(descriptor) != CosDict) return false;
  return CosDictKnownByString(descriptor, "FontFile") ||
         CosDictKnownByString(descriptor, "FontFile2") ||
         CosDictKnownByString(descriptor, "FontFile3");
}

}  // namespace

// A null font leaves an empty string. With no name given, a Type 0 font uses its first
// descendant's name, and without a descendant the result is the prefix alone. The 17-character
// CIDFont prefix leaves 110 characters for the name, the "fonts/" prefix 121.
void PDFontGetResourcePath(PDFont font, char* out, const char* name) {
  if (!out) return;
  out[0] = 0;
  if (!font) return;
  const bool type0 = AtomIs(font->subtype, "Type0");
  size_t at = AppendBounded(out, 0, type0 ? "Resource/CIDFont/" : "fonts/");
  if (!name) {
    PDFont named = font;
    if (type0) named = font->descendantCount > 0 ? font->descendants[0] : nullptr;
    if (!named) return;
    std::string_view text = AtomText(named->name);
    char copy[kFontResourcePathSize];
    const size_t n = std::min(text.size(), sizeof copy - 1);
    std::memcpy(copy, text.data(), n);
    copy[n] = 0;
    AppendBounded(out, at, copy);
    return;
  }
  AppendBounded(out, at, name);
}

// Writes special, blank, control and non-ASCII bytes as '#' and two hex digits: "A B" becomes
// "A#20B". '#' is itself escaped, as "#23", so it cannot be mistaken for the start of an escape.
void PSNameEscape(ASInt32 size, const char* source, char* out) {
  if (!out || size <= 0) return;
  static const char kSpecial[] = "#%()/<>[]{}";
  static const char kHex[] = "0123456789abcdef";
  ASInt32 at = 0;
  // Stopping at size - 3 guarantees room for a full three-byte escape and the terminator, so no
  // escape is cut in half. With size 8 the last escape can start at 4 and the terminator lands at
  // 7.
  for (const char* p = source; p && *p && at < size - 3; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c > 0x7F || c <= 0x20 || std::strchr(kSpecial, c)) {
      out[at++] = '#';
      out[at++] = kHex[c >> 4];
      out[at++] = kHex[c & 15];
    } else {
      out[at++] = static_cast<char>(c);
    }
  }
  // A buffer smaller than four bytes still ends terminated.
  out[std::min(at, size - 1)] = 0;
}

// The write position never passes the read position, so source and destination may be the same
// buffer.
void FontNameRemoveBlanks(const char* source, char* destination) {
  if (!source || !destination) return;
  char* to = destination;
  for (const char* p = source; *p; ++p)
    if (*p != ' ') *to++ = *p;
  *to = 0;
}

// Drops a single leading '@', which Windows puts before the names of vertical fonts, and then the
// blanks.
void FontNameCompact(const char* source, char* destination) {
  if (source && *source == '@') ++source;
  FontNameRemoveBlanks(source, destination);
}

ASBool FontNameSplitStyle(const char* source, char* destination, ASInt32* style) {
  if (style) *style = kFontStyleNone;
  if (!source || !destination) return false;
  // The same buffer may be passed twice, in which case the name is not shortened to 127 bytes
  // first. Otherwise the destination needs room for 128 bytes.
  if (source != destination) {
    const size_t n = strnlen(source, kFontResourcePathSize - 1);
    std::memmove(destination, source, n);
    destination[n] = 0;
  }
  // ",BoldItalic" must be tried before ",Bold", which would match its beginning and report style 2
  // instead of 3.
  static const struct {
    const char* suffix;
    ASInt32 style;
  } kOrder[] = {{",Italic", kFontStyleItalic},
                {",BoldItalic", kFontStyleBoldItalic},
                {",Bold", kFontStyleBold}};
  for (const auto& entry : kOrder) {
    // The suffix is found anywhere, and everything after it goes too: "Foo,BoldX" becomes "Foo".
    if (char* found = std::strstr(destination, entry.suffix)) {
      *found = 0;
      if (style) *style = entry.style;
      return true;
    }
  }
  return false;
}

// Removes at most one suffix, the first in list order that fits, and never reduces the name to
// nothing.
ASBool FontNameStripSuffix(const char* const* suffixes, char* name) {
  if (!suffixes || !name) return false;
  const size_t length = std::strlen(name);
  for (; *suffixes; ++suffixes) {
    const size_t n = std::strlen(*suffixes);
    if (n == 0 || n >= length) return false;
    if (std::memcmp(name + length - n, *suffixes, n) == 0) {
      name[length - n] = 0;
      return true;
    }
  }
  return false;
}

// 28 gives "CBAAAA+", as 28 % 26 is 2 and the remaining 1 becomes B. Only six letters are kept, so
// numbers from 26 to the sixth power onwards repeat earlier tags.
void FontSubsetTagMake(char* buffer, ASUns32 number, ASInt32 size) {
  if (!buffer || size < 7) return;
  std::memcpy(buffer, "AAAAAA+", 7);
  for (int i = 0; i < 6 && number; ++i, number /= 26)
    buffer[i] = static_cast<char>('A' + number % 26);
}

ASInt32 FontNameBase14Index(ASAtom name) { return IndexIn(kFontBase14Names, AtomText(name)); }

ASInt32 FontNameCJKBaseIndex(ASAtom name) { return IndexIn(kFontCJKBaseNames, AtomText(name)); }

ASBool FontNameIsExtendedJapan1(const char* name) {
  return name && IndexIn(kFontExtendedJapan1Names, name) >= 0;
}

const char* const* CMapSuffixesForOrdering(ASAtom collection, ASBool fixedPitch) {
  if (!AtomIs(collection, "Adobe-Japan1")) return nullptr;
  return fixedPitch ? kFontJapan1FixedSuffixes : kFontJapan1ProportionalSuffixes;
}

ASInt32 OrderingToScript(ASAtom collection) {
  static const struct {
    const char* collection;
    ASInt32 script;
  } kScripts[] = {{"Adobe-Japan1", kFontScriptJapanese},
                  {"Adobe-Korea1", kFontScriptKorean},
                  {"Adobe-GB1", kFontScriptSimpChinese},
                  {"Adobe-CNS1", kFontScriptTradChinese}};
  for (const auto& entry : kScripts)
    if (AtomIs(collection, entry.collection)) return entry.script;
  return kFontScriptNone;
}

// The output is written only on success; an unrecognised collection returns false and leaves it
// alone.
ASBool PDFontGetScript(PDFont font, ASInt32* script) {
  if (!font) return false;
  const ASInt32 found = OrderingToScript(PDFontGetRegistryOrdering(font));
  if (found == kFontScriptNone) return false;
  if (script) *script = found;
  return true;
}

// An angle of 0 is treated as -13, so an upright font still gets a slant, about -0.247. Steep
// angles are limited: -60 works out at -1.139 and returns -1.
float PDFontSlantFromAngle(ASInt32 italicAngle) {
  const float slant = static_cast<float>(italicAngle == 0 ? -13 : italicAngle) * 0.01898f;
  return std::clamp(slant, -1.0f, 1.0f);
}

float PDFontGetSlant(PDFont font) {
  // Zeroed metrics make a null font take the default slant for angle 0.
  PDFontMetrics metrics{};
  if (font) PDFontGetDefaultMetrics(font, &metrics, sizeof metrics);
  return PDFontSlantFromAngle(metrics.italicAngle);
}

ASBool PDFontIsIdentityCID(PDFont font) {
  if (!font || !AtomIs(font->subtype, "Type0") || font->descendantCount == 0) return false;
  const std::string_view encoding = AtomText(PDFontGetEncodingNameAtom(font));
  if (encoding != "Identity-H" && encoding != "Identity-V") return false;
  PDFont descendant = font->descendants[0];
  if (!descendant) return false;
  // A CIDFontType0 descendant needs no further test. A CIDFontType2 one must also use the
  // Adobe-Identity collection or have an embedded font program.
  if (AtomIs(descendant->subtype, "CIDFontType0")) return true;
  if (!AtomIs(descendant->subtype, "CIDFontType2")) return false;
  return AtomIs(descendant->registryOrdering, "Adobe-Identity") || HasEmbeddedProgram(descendant);
}

// The first test also ensures that descendant 0 exists, so it is used here without another check.
// A missing CIDSystemInfo or a Supplement that is not an integer counts as zero.
ASBool PDFontIsIdentityCIDNoSupplement(PDFont font) {
  if (!PDFontIsIdentityCID(font)) return false;
  PDFont descendant = font->descendants[0];
  if (!AtomIs(descendant->registryOrdering, "Adobe-Identity")) return false;
  CosObj info = CosDictGetByString(descendant->fontDict, "CIDSystemInfo");
  if (CosObjGetType(info) != CosDict) return true;
  CosObj supplement = CosDictGetByString(info, "Supplement");
  return CosObjGetType(supplement) != CosInteger || CosIntegerValue(supplement) == 0;
}

ASInt32 FontAdjustJapan1Supplement(ASAtom collection, KVObject engineFont, ASInt32 glyphCount,
                                   ASInt32 supplement) {
  // Built before the tests so that the engine font reference is released on the early return as
  // well.
  Tessel_NT_MT::CKVFontDict font(engineFont, true);
  if (supplement != 4 || glyphCount <= 15444 || !AtomIs(collection, "Adobe-Japan1"))
    return supplement;
  Tessel_NT_MT::CTesselStringAtom name = font.GetFontName();
  // Supplement 4 with 20000 glyphs and the name "HiraMinPro-W3" gives 5; names outside the
  // extended list keep 4.
  return FontNameIsExtendedJapan1(name.Text()) ? 5 : supplement;
}
