// Internal to support/text: byte order helpers, per-thread state and the
// ICU stand-ins for the Windows national-language calls.
#pragma once

#include <bit>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/core/as_types.h"

// Compares two zero-terminated UTF-16 texts by the root collation: -1, 0 or 1.
int ASTextCollateUTF16(const ASUns16* a, const ASUns16* b);

constexpr ASUns16 ASSwap16(ASUns16 v) { return static_cast<ASUns16>((v << 8) | (v >> 8)); }
constexpr ASUns32 ASSwap32(ASUns32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
constexpr ASUns16 ASHostToBE16(ASUns16 v) {
  return std::endian::native == std::endian::big ? v : ASSwap16(v);
}
constexpr ASUns16 ASBEToHost16(ASUns16 v) { return ASHostToBE16(v); }
constexpr ASUns32 ASHostToBE32(ASUns32 v) {
  return std::endian::native == std::endian::big ? v : ASSwap32(v);
}

// Per-code-point cache that is thrown away and restarted when it has grown
// past its limit, so long documents cannot grow it without bound.  Allocation
// failures only lose the cached answer.
template <class V>
class ASBoundedCache {
 public:
  explicit ASBoundedCache(size_t limit) : limit_(limit) {}
  const V* Find(ASUns32 key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  void Insert(ASUns32 key, V value) {
    try {
      if (limit_ != 0 && map_.size() > limit_) map_ = {};
      if (map_.empty()) map_.reserve(1033);
      map_[key] = value;
    } catch (const std::bad_alloc&) {
    }
  }
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<ASUns32, V> map_;
  size_t limit_;
};

constexpr size_t kASUCSCacheLimit = 8192;

struct ASUCSTables {
  using PairMap = std::unordered_map<ASUns32, ASUns16>;
  ASUns32 classCache[4096] = {};
  ASInt32 firstHighRow = 0;  // 0 until classCache is filled
  ASBoundedCache<ASUns32> highClassCache{kASUCSCacheLimit};
  ASBoundedCache<const ASUns16*> fallbackCache{kASUCSCacheLimit};
  std::unique_ptr<PairMap> greekMap;
  std::unique_ptr<PairMap> mirrorMap;
};

// Text-layer member of the thread context.
struct ResourceLocatorProcs;
struct ASMessageErrorMap;
struct ASTextThreadState {
  ASUCSTables* ucsTables = nullptr;
  const ResourceLocatorProcs* resourceLocator = nullptr;
  ASMessageErrorMap* messageErrors = nullptr;  // codes of errors raised with a text
};

// Lead-byte cache of the host encodings.
struct ASLeadByteRecord {
  ASInt32 charSet;
  ASUns8 lead[256];
};
struct ASHostEncodingThreadState {
  std::unique_ptr<std::vector<ASLeadByteRecord>> records;  // made on first use
  ASInt32 lastIndex = -1;
};

// Which code pages have fonts, as asked so far on this thread.
struct ASCodePageThreadState {
  bool used = false;
  ASInt32 lastCodePage = 0;
  ASBool lastAnswer = 0;
  std::map<ASInt32, ASUns16> answers;
};

// The calling thread's tables, made on first use; null without a thread
// context (lookups then answer from the static rows).
ASUCSTables* ASUCSTablesGet();
// Frees the calling thread's tables (a later lookup makes them again).
void ASUCSTablesRelease();
ASTextThreadState* ASTextThreadStateGet();
ASHostEncodingThreadState* ASHostEncodingStateGet();
ASCodePageThreadState* ASCodePageStateGet();

// The system ANSI code page and default language of this host.
constexpr ASInt32 kASSystemCodePage = 1252;
constexpr ASUns16 kASSystemLangID = 0x0409;

// Windows-like conversions over ICU.  lastError receives 0, 122 (buffer too
// small), 87 (bad code page) or 1113 (invalid input with failOnInvalid).
bool ASIsKnownCodePage(ASInt32 codePage);
ASInt32 ASWideToMultiByte(ASInt32 codePage, const char16_t* units, ASInt32 count, char* out,
                          ASInt32 outSize, char defaultChar, ASInt32* lastError);
ASInt32 ASMultiByteToWide(ASInt32 codePage, bool failOnInvalid, const char* bytes, ASInt32 length,
                          char16_t* out, ASInt32 outUnits, ASInt32* lastError);
// The 256 lead-byte flags of a code page (all zero for single-byte pages).
void ASCodePageLeadBytes(ASInt32 codePage, ASUns8 lead[256]);
// Whether every code point of the host-order units round-trips through the page.
bool ASCodePageCovers(ASInt32 codePage, const ASUns16* units, ASInt32 count);

// The single-byte code pages, converted from built-in tables with the results ICU's converters
// give (substitution or failure to Unicode; fallbacks and default bytes from it; round trips
// only for coverage). Null for a page without a table.
struct ASSingleBytePage;
const ASSingleBytePage* ASSingleBytePageFind(ASInt32 codePage);
// False when failOnInvalid and a byte has no mapping.
bool ASSingleByteToUnicode(const ASSingleBytePage& page, bool failOnInvalid, const char* bytes,
                           ASInt32 length, std::u16string& out);
void ASSingleByteFromUnicode(const ASSingleBytePage& page, const char16_t* units, ASInt32 count,
                             char defaultChar, std::string& out);
bool ASSingleByteCovers(const ASSingleBytePage& page, const ASUns16* units, ASInt32 count);

// One decoding step of the Unicode formats of text objects.
enum class ASUniStep { kEnd, kInvalid, kChar };
struct ASUniCursor {
  const ASUns8* p;
  ASSize remain;
};
ASUniStep ASUniDecodeStep(ASInt32 format, ASUniCursor& c, ASUns32* cp);
// UTF-16 (host order) of the data, zero-terminated, from the library
// allocator; invalid steps are dropped.  Raises 0x40000002.
ASUns16* ASUniToUTF16(const void* data, ASSize byteLength, ASInt32 format);
// Encodes host-order UTF-16 (count units) to format 0-4 with its terminator
// (library allocator), or null for an unknown format.  Raises 0x40000002.
void* ASUniFromUTF16(const ASUns16* units, ASSize count, ASInt32 format);
