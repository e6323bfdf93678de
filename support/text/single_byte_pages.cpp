// The single-byte Windows code pages from built-in tables. Code page 1252 is converted hundreds of
// times by every job; answering from tables keeps ICU's converter library out of those processes.
// The tables are ICU's own mappings, so the answers are the ones its converters give.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "support/text/text_private.h"

namespace {

struct SingleByteMapping {
  char16_t unit;
  std::uint8_t byte;
  std::uint8_t exact;  // 0 for a fallback, which coverage does not count
};

// Code points the coverage test passes although unmapped: the default-ignorable ones.
struct SkippedRange {
  char32_t first;
  char32_t last;
};

}  // namespace

struct ASSingleBytePage {
  ASInt32 codePage;
  const char16_t* toUnicode;     // 256 units; the substitution for refused bytes
  const std::uint32_t* refused;  // 256 bits: bytes that fail a strict conversion
  const SingleByteMapping* fromUnicode;
  std::size_t fromCount;
  const SkippedRange* skipped;
  std::size_t skippedCount;
};

namespace {

using SingleBytePage = ASSingleBytePage;

#include "support/text/single_byte_pages.inc"

const SingleByteMapping* Find(const ASSingleBytePage& page, char16_t unit) {
  const SingleByteMapping* end = page.fromUnicode + page.fromCount;
  const SingleByteMapping* it = std::lower_bound(
      page.fromUnicode, end, unit,
      [](const SingleByteMapping& m, char16_t u) { return m.unit < u; });
  return it != end && it->unit == unit ? it : nullptr;
}

bool Skipped(const ASSingleBytePage& page, char32_t cp) {
  for (std::size_t i = 0; i < page.skippedCount; ++i)
    if (cp >= page.skipped[i].first && cp <= page.skipped[i].last) return true;
  return false;
}

bool IsLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

const ASSingleBytePage* ASSingleBytePageFind(ASInt32 codePage) {
  for (const ASSingleBytePage& page : kSingleBytePages)
    if (page.codePage == codePage) return &page;
  return nullptr;
}

bool ASSingleByteToUnicode(const ASSingleBytePage& page, bool failOnInvalid, const char* bytes,
                           ASInt32 length, std::u16string& out) {
  out.resize(static_cast<std::size_t>(length));
  for (ASInt32 i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (failOnInvalid && (page.refused[b / 32] >> (b % 32) & 1u)) return false;
    out[static_cast<std::size_t>(i)] = page.toUnicode[b];
  }
  return true;
}

void ASSingleByteFromUnicode(const ASSingleBytePage& page, const char16_t* units, ASInt32 count,
                             char defaultChar, std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(count));
  for (ASInt32 i = 0; i < count; ++i) {
    const char16_t u = units[i];
    // A surrogate pair is one unmapped character (no page maps beyond the first plane), and a lone
    // surrogate is one illegal character: each takes one default byte.
    if (IsLead(u) && i + 1 < count && IsTrail(units[i + 1])) {
      ++i;
      out += defaultChar;
    } else if (const SingleByteMapping* m = Find(page, u)) {
      out += static_cast<char>(m->byte);
    } else {
      out += defaultChar;
    }
  }
}

bool ASSingleByteCovers(const ASSingleBytePage& page, const ASUns16* units, ASInt32 count) {
  for (ASInt32 i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (IsLead(u) && i + 1 < count && IsTrail(units[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
      if (!Skipped(page, cp)) return false;
      continue;
    }
    if (IsLead(u) || IsTrail(u)) return false;
    const SingleByteMapping* m = Find(page, u);
    if (!(m && m->exact) && !Skipped(page, u)) return false;
  }
  return true;
}
