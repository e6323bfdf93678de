// The Roman one-byte encoding (PDFDocEncoding) and the choice of a Windows code page for text.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"
#include "platform/win32/win32_codepage.h"
#include "support/text/as_text.h"

namespace {

#include "fonts/model/cmap/code_page_classes.inc"

// Converts between the Roman one-byte encoding and UCS-2, and finds which Windows code pages can
// hold a text. Both directions of the conversion read one set of tables, built on first use by
// Roman. For code pages, CodePagesForChar gives a bit mask per character, CommonCodePageRun
// intersects the masks along a text, and CodePageChoose turns a mask into one page. The two
// negative marks stand in the byte-to-Unicode table for ligature bytes, which RomanBytesToUCS2
// writes as two letters.
constexpr ASInt32 kMarkFI = -2, kMarkFL = -1;

struct RomanTables {
  ASInt32 toUnicode[256];
  ASUns8* pages[256];  // from Unicode; absent pages are unmapped
  ASUns8 storage[16][256];
};

const RomanTables& Roman() {
  static const RomanTables tables = [] {
    RomanTables t{};
    ASInt32 used = 0;
    auto set = [&](ASUns16 u, ASUns8 b) {
      ASUns8*& page = t.pages[u >> 8];
      if (!page) page = t.storage[used++];
      page[u & 0xFF] = b;
    };
    for (ASInt32 b = 0; b < 256; ++b) {
      const ASUns8 byte = static_cast<ASUns8>(b);
      ASUns16 units[2] = {};
      const ASInt32 n = ASPDFDocToUCS2(&byte, 1, units, sizeof units);
      // The converter counts bytes, so 2 means exactly one big-endian unit; any other result marks
      // the byte as 0xFFFD.
      t.toUnicode[b] = n == 2 ? CMapBE16(units[0]) : 0xFFFD;
    }
    t.toUnicode[0x93] = kMarkFI;
    t.toUnicode[0x94] = kMarkFL;
    // Runs downward so that the lowest byte wins when several share a character. Byte 0 is left
    // out because 0 in a page means unmapped, and the ligature marks fail the test for values
    // above 0.
    for (ASInt32 b = 255; b >= 1; --b)
      if (t.toUnicode[b] > 0 && t.toUnicode[b] != 0xFFFD)
        set(static_cast<ASUns16>(t.toUnicode[b]), static_cast<ASUns8>(b));
    // These come after the loop so that they override what it stored. The ligature characters
    // regain their bytes here, since the loop passed over the marks.
    for (ASUns16 u = 0x80; u <= 0x9F; ++u) set(u, 0x80);
    set(0x007F, 0x95);
    set(0x00A0, 0x20);
    set(0xFB01, 0x93);
    set(0xFB02, 0x94);
    set(0xFFE1, 0xA3);
    set(0xFFFD, 0x95);
    return t;
  }();
  return tables;
}

// The order is the preference in CodePageChoose: with both 1252 and 1250 in the mask, 1252 is
// taken.
constexpr struct {
  ASUns32 bit;
  ASInt32 codePage;
} kWestern[] = {{kCP1252, 1252}, {kCP1250, 1250}, {kCP1251, 1251}, {kCP1253, 1253},
                {kCP1254, 1254}, {kCP1255, 1255}, {kCP1256, 1256}, {kCP874, 874},
                {kCP1257, 1257}, {kCP1258, 1258}};
constexpr struct {
  ASUns32 bit;
  ASInt32 codePage;
} kAll[] = {{kCP932, 932},   {kCP936, 936},   {kCP949, 949},   {kCP950, 950},   {kCP1250, 1250},
            {kCP1251, 1251}, {kCP1252, 1252}, {kCP1253, 1253}, {kCP1254, 1254}, {kCP1255, 1255},
            {kCP1256, 1256}, {kCP1257, 1257}, {kCP1258, 1258}, {kCP874, 874}};

ASUns32 BitOf(ASInt32 codePage) {
  for (const auto& p : kAll)
    if (p.codePage == codePage) return p.bit;
  return 0;
}

}  // namespace

ASInt32 RomanByteToUnicode(ASUns8 byte) { return Roman().toUnicode[byte]; }

ASUns8 UnicodeToRomanByte(ASUns16 ch, ASBool* unmappable) {
  const ASUns8* page = Roman().pages[ch >> 8];
  const ASUns8 b = page ? page[ch & 0xFF] : 0;
  // A 0 byte means unmapped except for U+0000, which really maps to 0.
  if (unmappable) *unmappable = (b == 0 && ch != 0) ? 1 : 0;
  return b;
}

// Returns the bytes written, or the needed size negated when dst is too small. Byte 0x93 with
// dstSize 2 writes only the f and returns -4, so a call without a buffer measures the text.
ASInt32 RomanBytesToUCS2(const ASUns8* src, ASInt32 srcLength, ASUns8* dst, ASInt32 dstSize) {
  if (!src || srcLength <= 0) return 0;
  if (!dst || dstSize < 0) dstSize = 0;
  // Wide because one source byte can give four output bytes, which could overflow 32 bits for a
  // long source.
  ASInt64 n = 0;
  auto put = [&](ASUns16 u) {
    if (n + 2 <= dstSize) {
      dst[n] = static_cast<ASUns8>(u >> 8);
      dst[n + 1] = static_cast<ASUns8>(u);
    }
    n += 2;
  };
  for (ASInt32 i = 0; i < srcLength; ++i) {
    const ASInt32 u = RomanByteToUnicode(src[i]);
    if (u < 0) {
      put('f');
      put(u == kMarkFI ? 'i' : 'l');
    } else {
      put(static_cast<ASUns16>(u));
    }
  }
  const ASInt32 count = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(n);
  return count > dstSize ? -count : count;
}

// Reads big-endian pairs and ignores an odd last byte. Unlike RomanBytesToUCS2, a full buffer
// gives -dstSize, not the size needed. A closing zero is added only if there is room, and is not
// counted.
ASInt32 UCS2ToRomanBytes(ASInt32 srcByteCount, const ASUns8* src, ASUns8* dst, ASInt32 dstSize,
                         ASBool* unmappable) {
  if (unmappable) *unmappable = 0;
  if (!dst || dstSize < 0) dstSize = 0;
  ASInt32 n = 0;
  bool cut = false;
  auto put = [&](ASUns8 b) {
    if (n < dstSize) dst[n++] = b;
    else cut = true;
  };
  for (ASInt32 i = 0; src && i + 1 < srcByteCount; i += 2) {
    const ASUns16 u = static_cast<ASUns16>(src[i] << 8 | src[i + 1]);
    // Bidirectional controls are dropped without counting as unmappable.
    if (u >= 0x202A && u <= 0x202E) continue;
    ASBool none = 0;
    const ASUns8 b = UnicodeToRomanByte(u, &none);
    if (!none) {
      put(b);
      continue;
    }
    const ASUns16* fallback = ASUCSFallback(u);
    if (!fallback) {
      put(0x95);
      if (unmappable) *unmappable = 1;
      continue;
    }
    // One character may become several bytes. Each fallback unit without a Roman byte becomes
    // 0x95, the byte that U+FFFD maps to.
    for (; *fallback; ++fallback) {
      ASBool lost = 0;
      const ASUns8 fb = UnicodeToRomanByte(CMapBE16(*fallback), &lost);
      if (lost) {
        if (unmappable) *unmappable = 1;
        put(0x95);
      } else {
        put(fb);
      }
    }
  }
  if (cut) return -dstSize;
  if (n < dstSize) dst[n] = 0;
  return n;
}

ASUns32 InstalledCodePages() {
  CMapThreadState& state = CMapThreadStateEnsure();
  // Zero means not yet determined, so the pages are probed once per thread as long as at least one
  // is valid.
  if (state.installedCodePages) return state.installedCodePages;
  ASUns32 mask = 0;
  for (const auto& p : kAll)
    if (ASCodePageIsValid(p.codePage)) mask |= p.bit;
  state.installedCodePages = mask;
  return mask;
}

// An East Asian system page wins if the mask has it, then the first match in kWestern, then an
// East Asian page. With 932 and 1252 both set, a 932 system gives 932 and a 1252 system gives
// 1252. An empty mask gives 1252.
ASInt32 CodePageChoose(ASUns32 mask) {
  const ASInt32 system = static_cast<ASInt32>(Win32GetACP());
  if ((system == 932 || system == 950 || system == 949 || system == 936) && (mask & BitOf(system)))
    return system;
  for (const auto& p : kWestern)
    if (mask & p.bit) return p.codePage;
  for (ASInt32 cp : {932, 936, 949, 950})
    if (mask & BitOf(cp)) return ASCodePageIsValid(cp) ? cp : system;
  return 1252;
}

ASInt32 CodePagesForChar(ASUns32 ch, ASUns32* mask) {
  if (ch >= 0x202A && ch <= 0x202E) ch = 0x20;
  ASUns32 m = 0;
  if (ch <= 0x7F || ch == 0xFFFD) {
    m = kCPAny;
  } else if (ch >= 0x0600 && ch <= 0x06FF) {
    m = kCP1256;
  } else if (ch >= 0x0500 && ch <= 0x05FF) {
    m = kCP1255;
  } else if (ch <= 0xFFFF) {
    // The high byte picks a block, the low byte a class in it, and the class its mask: U+3042
    // reads entry 0x42 of the block for 0x30.
    m = kCodePageClassMasks[kCodePageClassBlocks[kCodePageClassBlockOf[ch >> 8]][ch & 0xFF]];
  } else if (ch > 0x10FFFF) {
    return 0;
  }
  // No code page encodes a character above U+FFFF: those are known with the empty mask.
  if (mask) *mask = m;
  return 1;
}

ASInt32 CommonCodePageRun(const ASUns16* chars, ASInt32 count, ASUns32* mask,
                          ASInt32 useInstalled) {
  ASUns32 running = kCPAny;
  if (mask) *mask = running;
  if (!chars || count <= 0) return 0;
  const ASUns32 installed = useInstalled ? InstalledCodePages() : 0;
  for (ASInt32 i = 0; i < count; ++i) {
    ASUns32 ch = chars[i];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is looked up as it
    // stands.
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < count && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] <= 0xDFFF)
      ch = 0x10000 + ((ch - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
    const ASInt32 index = i;
    if (ch > 0xFFFF) ++i;
    ASUns32 m = 0;
    ASInt32 known = CodePagesForChar(ch, &m);
    // A character that no page holds is judged by the last unit of its fallback.
    if (known && m == 0 && ch <= 0xFFFF) {
      if (const ASUns16* fallback = ASUCSFallback(static_cast<ASUns16>(ch))) {
        const ASUns16* last = fallback;
        while (last[1]) ++last;
        CodePagesForChar(CMapBE16(*last), &m);
      }
    }
    // With installed pages only, a character that none of them holds takes the whole installed
    // set, so it does not narrow the run.
    if (useInstalled) {
      m = known ? m & installed : 0;
      if (m == 0) m = installed;
    } else if (!known) {
      if (mask) *mask = running;
      return index;
    }
    const ASUns32 both = running & m;
    if (both == 0) {
      if (mask) *mask = running;
      return index - 1;
    }
    // Clearing the lowest set bit leaves zero only when a single page remains, and further
    // characters could not narrow the choice to another page.
    if ((both & (both - 1)) == 0) {
      if (mask) *mask = both;
      return index;
    }
    running = both;
  }
  if (mask) *mask = running;
  return count;
}
