// CMap text, then lookups and conversions of any bytes through what it compiled. The input is
// the text, a zero byte, and the bytes to look up. Every failure must be a CMap or syntax error,
// every lookup must move forward within the bytes, and the conversions must agree on sizes.
#include <cstring>
#include <string>

#include "fonts/model/cmap/cmap_private.h"
#include "fuzz/harness.h"

namespace {

// Named parents are never found, so a usecmap fails as a missing map.
char* NoResource(const char*, ASInt32*) { return nullptr; }

// Walks the bytes twice, code by code, then converts them whole: once to measure, once into an
// exact fit, once a byte short, and once through a pair of maps.
void Lookups(CMapRec* cmap, const std::string& bytes) {
  const auto* data = reinterpret_cast<const ASUns8*>(bytes.data());
  const ASInt32 size = static_cast<ASInt32>(bytes.size());
  const ASUns8* cursor = data;
  ASInt32 remaining = size;
  while (remaining > 0) {
    const ASInt32 before = remaining;
    CMapLookupResult r{};
    FuzzCheck(cmap->procs->DecodeCode(cmap, &cursor, &remaining, 0, &r) == 1, "decode answers 1");
    FuzzCheck(remaining < before && remaining >= 0, "a code moves forward within the bytes");
    FuzzCheck(cursor == data + (size - remaining), "cursor and count agree");
    FuzzCheck(r.codeLength >= 1 && r.codeLength <= 4, "code length 1 to 4");
    FuzzCheck(r.valueKind >= 0 && r.valueKind <= kCMapBFString && r.valueKind != kCMapCodeSpace,
              "a known kind");
    // Asks for the length at the place where the code just decoded began: with size 5 and before
    // 3, that is offset 2.
    const ASInt32 length = cmap->procs->CodeLength(cmap, data + (size - before), before);
    FuzzCheck(length >= 1 && length <= 4, "code length of the notdef and code space");
  }
  cursor = data;
  remaining = size;
  ASUns8 out[256];
  // The loop ends only because CodeToBytes takes bytes off remaining; n is at most 255, so a value
  // fits in out.
  while (remaining > 0) {
    ASInt32 font = -1;
    const ASInt32 n = cmap->procs->CodeToBytes(cmap, &cursor, &remaining, out, sizeof out, &font);
    FuzzCheck(n >= 0 && n <= 255 && font >= 0 && font <= 255, "bytes of a value");
  }
  ASInt32 status = -1;
  // A null output with size 0 only measures, and the answer sizes the buffer for the calls below.
  const ASInt32 need = CMapConvert(cmap, data, size, nullptr, 0, &status);
  FuzzCheck(status == 0 && need >= 0, "measuring succeeds");
  // The extra byte keeps the buffer non-empty when need is 0.
  std::string dst(static_cast<size_t>(need) + 1, '\0');
  const ASInt32 got = CMapConvert(cmap, data, size, reinterpret_cast<ASUns8*>(dst.data()),
                                  need, &status);
  FuzzCheck(got == need, "the measured size fits");
  if (need > 0) {
    // If need is 6, a capacity of 5 must answer -6, so a caller can tell the shortage and the size
    // from one value.
    const ASInt32 cut = CMapConvert(cmap, data, size, reinterpret_cast<ASUns8*>(dst.data()),
                                    need - 1, &status);
    FuzzCheck(cut == -need, "a short output reports the size needed");
  }
  // The same map serves as both steps. The second step may need more room than need, so status 4
  // is accepted beside 0 and the returned length is not checked.
  CMapPair pair{cmap, cmap};
  CMapPairConvert(&pair, data, size, reinterpret_cast<ASUns8*>(dst.data()), need, &status);
  FuzzCheck(status == 0 || status == 4, "two steps convert");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  CMapSetResourceLoaderForTest(NoResource);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Only the first zero byte splits, so later ones stay among the bytes to look up. With no zero
  // the whole input is text and Lookups gets nothing to walk.
  const size_t split = input.find('\0');
  const std::string text = input.substr(0, split);
  const std::string bytes = split == std::string::npos ? std::string() : input.substr(split + 1);
  CMapRec* cmap = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    cmap = CMapParse(stream, nullptr, 0);
  });
  // The mask compares just the upper 16 bits, so any code from 0x20020000 to 0x2002FFFF passes.
  FuzzCheck(code == 0 || code == kCMapErrCorrupt || code == kCMapErrMissing ||
                (code & 0xFFFF0000u) == 0x20020000u || code == kASErrNoMemory,
            "only CMap, syntax and memory errors");
  if (code != 0 || !cmap) return 0;
  // The map gets one use, held here until Release, and is marked as uncached before any lookup.
  cmap->useCount = 1;
  cmap->flags = kCMapUncached;
  Lookups(cmap, bytes);
  cmap->procs->Release(cmap);
  return 0;
}
