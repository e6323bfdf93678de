// PDFDocEncoding <-> BE UCS-2, byte swapping, and the script / character-set maps.
#include <array>
#include <cstdint>
#include <memory>

#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

constexpr ASUns16 kReplacement = 0xFFFD;

// The byte values 18h-1Fh and 80h-A0h differ from Latin-1; 1Eh reads as the
// degree sign and the undefined 7Fh, 9Fh and ADh as U+FFFD.
constexpr std::array<ASUns16, 256> MakeToUnicode() {
  std::array<ASUns16, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<ASUns16>(i);
  constexpr ASUns16 low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x00B0, 0x02DC};
  for (int i = 0; i < 8; ++i) t[0x18 + i] = low[i];
  constexpr ASUns16 high[33] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,       0x2212,
      0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02,       0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kReplacement, 0x20AC};
  for (int i = 0; i < 33; ++i) t[0x80 + i] = high[i];
  t[0x7F] = kReplacement;
  t[0xAD] = kReplacement;
  return t;
}

constexpr std::array<ASUns16, 256> kToUnicode = MakeToUnicode();

// From Unicode: page index per high byte (0 = no page), then the pages.
struct FromUnicode {
  std::array<ASUns8, 256> pageOf{};
  std::vector<std::array<ASUns8, 256>> pages;
  std::array<bool, 256> zeroHasCode{};  // byte 0 of page 0 is a real code
};

const FromUnicode& FromTable() {
  static const FromUnicode table = [] {
    FromUnicode f;
    f.pages.emplace_back();  // page slot 0 stands for "no page"
    auto set = [&f](ASUns16 u, ASUns8 b) {
      ASUns8& p = f.pageOf[u >> 8];
      if (p == 0) {
        p = static_cast<ASUns8>(f.pages.size());
        f.pages.emplace_back();
      }
      f.pages[p][u & 0xFF] = b;
    };
    for (int b = 255; b >= 1; --b)
      if (kToUnicode[b] != kReplacement) set(kToUnicode[b], static_cast<ASUns8>(b));
    set(0x02DA, 0x1E);  // ring above keeps the slot it has in the standard table
    set(0x00B0, 0xB0);
    return f;
  }();
  return table;
}

// The PDFDocEncoding byte of a unit, or 0 when it has none.
ASUns8 CodeOf(ASUns16 u) {
  const FromUnicode& f = FromTable();
  ASUns8 p = f.pageOf[u >> 8];
  return p ? f.pages[p][u & 0xFF] : 0;
}

bool IsBidiEmbedding(ASUns16 u) { return u >= 0x202A && u <= 0x202E; }

}  // namespace

void ASUCS2SwapInPlace(ASUns16* units, ASInt32 count) {
  if (!units) return;
  for (ASInt32 i = 0; i < count; ++i) units[i] = ASSwap16(units[i]);
}

ASInt32 ASPDFDocToUCS2(const ASUns8* bytes, ASInt32 length, ASUns16* outBE, ASInt32 outSize) {
  if (!bytes || length <= 0) return 0;
  if (!outBE || outSize < 0) outSize = 0;
  ASInt64 need = 0;
  auto put = [&](ASUns16 u) {
    if (need + 2 <= outSize) outBE[need / 2] = ASHostToBE16(u);
    need += 2;
  };
  for (ASInt32 i = 0; i < length; ++i) {
    ASUns8 b = bytes[i];
    if (b == 0x93 || b == 0x94) {
      put('f');
      put(b == 0x93 ? 'i' : 'l');
    } else {
      put(kToUnicode[b]);
    }
  }
  if (need > INT32_MAX) return INT32_MIN + 1;
  ASInt32 n = static_cast<ASInt32>(need);
  return n > outSize ? -n : n;
}

ASInt32 ASUCS2ToPDFDoc(const ASUns16* unitsBE, ASInt32 byteLength, ASUns8* out, ASInt32 outSize,
                       ASBool* unmappableOut) {
  if (unmappableOut) *unmappableOut = 0;
  if (!out || outSize < 0) outSize = 0;
  if (!unitsBE || byteLength <= 0) {
    if (outSize > 0) out[0] = 0;
    return 0;
  }
  ASInt32 count = byteLength / 2;
  ASInt64 n = 0;
  auto put = [&](ASUns8 b) {
    if (n < outSize) out[n] = b;
    ++n;
  };
  for (ASInt32 i = 0; i < count; ++i) {
    ASUns16 u = ASBEToHost16(unitsBE[i]);
    if (u == 0) break;
    if (IsBidiEmbedding(u)) continue;
    if (ASUns8 b = CodeOf(u)) {
      put(b);
      continue;
    }
    if (unmappableOut) *unmappableOut = 1;
    // A surrogate pair stands for one character and gets one replacement.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      ASUns16 next = ASBEToHost16(unitsBE[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) ++i;
    }
    const ASUns16* fb = ASUCSFallback(u);
    if (!fb) {
      put(0x95);
      continue;
    }
    // Fallback units without a code of their own (combining marks) are left out.
    for (; *fb; ++fb)
      if (ASUns8 b = CodeOf(ASBEToHost16(*fb))) put(b);
  }
  // Past the end the count goes on, so a measuring call learns the size.
  if (n > outSize) return n > INT32_MAX ? INT32_MIN + 1 : -static_cast<ASInt32>(n);
  if (n < outSize) out[n] = 0;
  return static_cast<ASInt32>(n);
}

ASInt32 ASScriptToWinCharSet(ASScript script) {
  switch (script) {
    case 1:
      return 128;
    case 2:
      return 136;
    case 3:
      return 129;
    case 4:
      return 178;
    case 5:
      return 177;
    case 6:
      return 161;
    case 7:
      return 204;
    case 21:
      return 222;
    case 25:
      return 134;
    case 29:
      return 238;
    case 30:
      return 163;
    default:
      return 0;
  }
}

ASScript ASWinCharSetToScript(ASInt32 charSet) {
  switch (charSet) {
    case 0:
      return 0;
    case 128:
      return 1;
    case 129:
      return 3;
    case 134:
      return 25;
    case 136:
      return 2;
    case 161:
      return 6;
    case 163:
      return 30;
    case 177:
      return 5;
    case 178:
      return 4;
    case 204:
      return 7;
    case 222:
      return 21;
    case 238:
      return 29;
    default:
      return -1;
  }
}
