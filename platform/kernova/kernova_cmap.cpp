// CMaps of the engine: found by name through the library's CMap folders and compiled by its CMap
// compiler, and the encodings that read multi-byte codes through them.
#include <cstring>
#include <memory>

#include "fonts/model/cmap/cmap.h"
#include "platform/kernova/kernova_private.h"
#include "support/core/as_errors.h"
#include "support/text/icu_common.h"

namespace kernova {

// An error raised by Release is turned into a code and dropped here, so none leaves the
// destructor.
CMap::~CMap() {
  // Maps live in the calling thread's registry: released on the thread that found them.
  if (map) ASCatchToCode([&] { map->procs->Release(map); });
}

// Gives back the reference that NewFromKVCMap took.
Encoding::~Encoding() { ReleaseObject(cmap); }

namespace {

// The set is only checked for being a live font set; the lookup goes by name alone, so which set
// is passed does not change what is found.
TesselErr FindCMap(KVObject set, const char* name, KVObject* out, int32_t) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (!Live(set, Kind::FontSet) || !name || !*name) return BadArgument();
  if (HookFails("FindCMap")) return Error("KV: CMap not found");
  CMapRec* map = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { map = CMapAcquireByName(name); });
  // A raised error gives a nonzero code, a null map can come with code 0; both end in the same
  // message, with the code passed along.
  if (code != 0 || !map) return Error("KV: CMap not found", 0, static_cast<int32_t>(code));
  // From here the new object owns the map, and its destructor releases it.
  auto* cmap = new CMap;
  cmap->map = map;
  cmap->name = name;
  const size_t length = cmap->name.size();
  // A name such as 90ms-RKSJ-V is vertical, 90ms-RKSJ-H is not. The length test must come first:
  // on a one-character name, length - 2 would wrap and compare would throw.
  cmap->vertical = length >= 2 && cmap->name.compare(length - 2, 2, "-V") == 0;
  *out = Hand(cmap);
  return nullptr;
}

TesselErr NewFromKVCMap(KVObject* out, KVObject handle) {
  if (!out) return BadArgument();
  *out = nullptr;
  CMap* cmap = As<CMap>(handle, Kind::CMap);
  if (!cmap) return BadArgument();
  if (HookFails("NewEncoding")) return Error("KV: encoding not made");
  auto* encoding = new Encoding;
  encoding->source = Encoding::Source::CMap;
  // The encoding holds its own reference, so the caller may release the CMap handle first.
  AddRefObject(cmap);
  encoding->cmap = cmap;
  *out = Hand(encoding);
  return nullptr;
}

TesselErr GetName(KVObject handle, TesselAtom* out) {
  CMap* cmap = As<CMap>(handle, Kind::CMap);
  if (!cmap || !out) return BadArgument();
  *out = TesselStringAtomNew(cmap->name.c_str());
  return nullptr;
}

// 0 horizontal, 1 vertical: by the name, as the CMap files of the collections are named.
TesselErr GetWritingDirection(KVObject handle, int32_t* out) {
  CMap* cmap = As<CMap>(handle, Kind::CMap);
  if (!cmap || !out) return BadArgument();
  *out = cmap->vertical ? 1 : 0;
  return nullptr;
}

TesselErr GetCMap(KVObject handle, KVObject* out) {
  auto* encoding = As<Encoding>(handle, Kind::Encoding);
  if (!encoding || !out) return BadArgument();
  // The caller receives a reference of its own, apart from the one the encoding keeps.
  AddRefObject(encoding->cmap);
  *out = encoding->cmap;
  return nullptr;
}

}  // namespace

// Tries the code as one, two, three, then four bytes, and the first length the map accepts wins.
// 0x20 is tried as 20, then 00 20, and so on; 0x8140 starts at two bytes.
int32_t CMapCodeToCID(const CMap& cmap, uint32_t code) {
  // The code is the integer of its bytes; the map says how many bytes it takes.
  for (int32_t length = 1; length <= 4; ++length) {
    // Skips lengths too short for the code. Four bytes hold every code, and the length test also
    // avoids a shift by 32, which is undefined for a 32-bit value.
    if (length < 4 && code >> (8 * length) != 0) continue;
    uint8_t bytes[4];
    // High byte first: 0x8140 at length 2 gives 81 by a shift of 8, then 40 by a shift of 0.
    for (int32_t i = 0; i < length; ++i)
      bytes[i] = static_cast<uint8_t>(code >> (8 * (length - 1 - i)));
    int32_t cid = -1;
    // The returns inside leave only the lambda. They and a raised error keep cid at -1, so the
    // loop goes on to the next length.
    ASCatchToCode([&] {
      const ASUns8* cursor = bytes;
      ASInt32 remaining = length;
      CMapLookupResult result{};
      if (!cmap.map->procs->DecodeCode(cmap.map, &cursor, &remaining, 0, &result)) return;
      // The match must use up exactly the bytes offered; otherwise 00 20 could be answered by a
      // one-byte code 00.
      if (remaining != 0 || result.codeLength != length) return;
      if (result.valueKind == kCMapCID || result.valueKind == kCMapBFValue ||
          result.valueKind == kCMapNotdef)
        cid = static_cast<int32_t>(CMapResultValue(result));
    });
    // CID 0 is an answer too and ends the search.
    if (cid >= 0) return cid;
  }
  // Callers cannot tell this from a code that maps to CID 0.
  return 0;
}

// With bytes available the result stays between 1 and available, so a reader stepping by it
// advances and stays inside the buffer. If the lookup raises, length keeps its initial 1.
int32_t CMapCodeLength(const CMap& cmap, const uint8_t* bytes, int32_t available) {
  if (available <= 0) return 0;
  ASInt32 length = 1;
  ASCatchToCode([&] { length = cmap.map->procs->CodeLength(cmap.map, bytes, available); });
  return length < 1 ? 1 : length > available ? available : length;
}

int32_t CodePageCharToUnicode(int32_t writingScript, uint32_t code) {
  const char* page = writingScript == 1    ? "ibm-943_P15A-2003"
                     : writingScript == 2  ? "windows-950-2000"
                     : writingScript == 3  ? "windows-949-2000"
                     : writingScript == 25 ? "windows-936-2000"
                                           : nullptr;
  const ASICUCommon* icu = ASICUCommonGet();
  // Only two-byte codes are taken here; CodePageCodeToUnicode also takes single bytes.
  if (!page || !icu || code < 0x100 || code > 0xFFFF) return 0;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(icu->ucnv_open(page, &error), icu->ucnv_close);
  if (U_FAILURE(error)) return 0;
  // By default ICU puts U+FFFD for bytes it cannot map, which would pass as one good character
  // below. Stopping makes it an error, hence 0.
  icu->ucnv_setToUCallBack(converter.get(), icu->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  // Lead byte first: 0x82A0 becomes 82 A0, which under script 1 reads as U+3042.
  const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  UChar units[4];
  const int32_t count = icu->ucnv_toUChars(converter.get(), units, 4, bytes, 2, &error);
  // One character of both bytes, not two of one byte each.
  if (U_FAILURE(error) || count != 1) return 0;
  return units[0];
}

// Null for an unlisted page, which both callers turn into failure. The names for 932, 936, 949 and
// 950 also stand in CodePageCharToUnicode, so a change of table belongs in both.
const char* CodePageConverter(int32_t codePage) {
  switch (codePage) {
    case 932: return "ibm-943_P15A-2003";
    case 936: return "windows-936-2000";
    case 949: return "windows-949-2000";
    case 950: return "windows-950-2000";
    case 874: return "windows-874-2000";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case -10000: return "macos-0_2-10.2";
    default: return nullptr;
  }
}

int32_t CodePageCodeToUnicode(int32_t codePage, uint32_t code) {
  const char* page = CodePageConverter(codePage);
  const ASICUCommon* icu = ASICUCommonGet();
  if (!page || !icu || code > 0xFFFF) return 0;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(icu->ucnv_open(page, &error), icu->ucnv_close);
  if (U_FAILURE(error)) return 0;
  icu->ucnv_setToUCallBack(converter.get(), icu->UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  // A code up to 0xFF is one byte, and the pointer then skips the empty high byte: 0x41 is stored
  // as 00 41 and read from the 41.
  const int32_t length = code > 0xFF ? 2 : 1;
  UChar units[4];
  const int32_t count =
      icu->ucnv_toUChars(converter.get(), units, 4, bytes + 2 - length, length, &error);
  // On a single-byte page 0x4142 converts to two characters and so yields 0, as does a character
  // that needs a surrogate pair.
  if (U_FAILURE(error) || count != 1) return 0;
  return units[0];
}

// Once conversion has started, out is overwritten even if it then fails, so its content counts
// only when the result is true.
bool UnicodeToCodePage(int32_t codePage, const uint16_t* units, int32_t count, std::string* out) {
  const char* page = CodePageConverter(codePage);
  const ASICUCommon* icu = ASICUCommonGet();
  if (!page || !icu || !out || count < 0 || (count > 0 && !units)) return false;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(icu->ucnv_open(page, &error), icu->ucnv_close);
  if (U_FAILURE(error)) return false;
  // A character the page lacks fails the whole text instead of becoming a substitute byte.
  icu->ucnv_setFromUCallBack(converter.get(), icu->UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &error);
  // One unit more than the text leaves room for the terminator: three units at two bytes each give
  // 8.
  const int32_t room = icu->ucnv_getMaxCharSize(converter.get()) * (count + 1);
  out->assign(static_cast<size_t>(room), '\0');
  const int32_t length = icu->ucnv_fromUChars(converter.get(), out->data(), room,
                                         reinterpret_cast<const UChar*>(units), count, &error);
  if (U_FAILURE(error)) return false;
  // The returned length leaves out the terminator, so this cuts off the unused zero fill.
  out->resize(static_cast<size_t>(length));
  return true;
}

// The registered functions have internal linkage, so a new one needs an entry here to be reached
// from elsewhere.
void AddCMapMembers(Members& m) {
  m["KVFontSetInterface/FindCMap"] = Raw(&FindCMap);
  m["KVEncodingInterface/NewFromKVCMap"] = Raw(&NewFromKVCMap);
  m["KVEncodingInterface/GetCMap"] = Raw(&GetCMap);
  m["KVCMapInterface/GetName"] = Raw(&GetName);
  m["KVCMapInterface/GetWritingDirection"] = Raw(&GetWritingDirection);
}

}  // namespace kernova
