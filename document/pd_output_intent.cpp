// The document's output-intent colour profile: the embedded destination profile of its first
// press or archive intent, else the colour engine's profile for a known output condition.
#include <cstring>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_utils.h"
#include "frame/hueko/hueko_binding.h"

namespace {

// Output condition identifier → the colour engine's profile name, compared in this order.
constexpr struct {
  const char* condition;
  const char* profile;
} kConditionProfiles[] = {
    {"CGATS TR 001", "Coated Web Offset CMYK (SWOP) v2"},
    {"OF COM PO P1 F60", "European Coated CMYK v2"},
    {"OF COM PO P2 F60", "European Coated CMYK v2"},
    {"OF COM PO P3 F60", "European Coated CMYK v2"},
    {"OF COM PO-P3 F60", "European Coated CMYK v2"},
    {"OF COM PO P4 F60", "European Uncoated CMYK v2"},
    {"OF COM NE P1 F60", "Coated Sheetfed CMYK v2"},
    {"OF COM NE P2 F60", "Coated Sheetfed CMYK v2"},
    {"OF COM NE P3 F60", "Coated Web Offset CMYK (SWOP) v2"},
    {"OF COM NE P4 F60", "Uncoated Web Offset CMYK v2"},
    {"Ifra_NP_40lcm_neg+CTP_05.00", "Uncoated Web Offset CMYK v2"},
    {"Ifra_NP_40lcm_neg+CTP", "Uncoated Web Offset CMYK v2"},
    {"FOGRA1", "European Coated CMYK v2"},
    {"FOGRA4", "European Uncoated CMYK v2"},
    {"FOGRA27", "ISO Coated CMYK FOGRA27"},
    {"JC200103", "Japan Coated CMYK 2001"},
    {"JC200104", "Japan Uncoated CMYK 2001"},
    {"JCN2002", "Japan Newspaper CMYK 2002"},
};

// Profiles are small; a larger stream is not a profile the engine is handed.
constexpr size_t kMaxProfileBytes = 64u << 20;
constexpr uint32_t kReadChunk = 65536;

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// The first match in array order wins. Entries that are not dictionaries or have no name under S
// are passed over, and null comes back when none fits.
CosObj FirstIntent(PDDoc doc) {
  CosObj intents = CosDictGet(PDDocValidate(doc)->root, Key("OutputIntents"));
  if (CosObjGetType(intents) != CosArray) return CosNewNull();
  const ASInt32 n = CosArrayLength(intents);
  for (ASInt32 i = 0; i < n; ++i) {
    CosObj intent = CosArrayGet(intents, i);
    if (CosObjGetType(intent) != CosDict) continue;
    CosObj kind = CosDictGet(intent, Key("S"));
    if (CosObjGetType(kind) != CosName) continue;
    const ASAtom name = CosNameValue(kind);
    if (name == Key("GTS_PDFX") || name == Key("GTS_PDFA")) return intent;
  }
  return CosNewNull();
}

std::vector<char> ReadWhole(CosObj stream) {
  std::vector<char> bytes;
  ASStm in = CosStreamOpenStm(stream, kCosOpenDecoded);
  try {
    for (;;) {
      // The test runs before each read and allows for a full chunk. After 1024 full chunks the
      // buffer holds 64 MiB and the next pass raises, so the longest stream accepted is one byte
      // short of the limit.
      if (bytes.size() + kReadChunk > kMaxProfileBytes) ASRaise(kASErrBadParm);
      const size_t used = bytes.size();
      bytes.resize(used + kReadChunk);
      const uint32_t got = ASStmRead(bytes.data() + used, 1, kReadChunk, in);
      // Cut back to what was read, with a short read taken as the end. A stream of 70000 bytes
      // gives 65536 and then 4464; one of exactly 65536 needs a second read that returns 0.
      bytes.resize(used + got);
      if (got < kReadChunk) break;
    }
  } catch (...) {
    // The stream is closed on this way out too, before the error travels on.
    ASStmClose(in);
    throw;
  }
  ASStmClose(in);
  return bytes;
}

CHuekoProfile FromBytes(const std::vector<char>& bytes) {
  if (!HuekoEngineAvailable() || bytes.empty()) return CHuekoProfile();
  HuekoProfileRef result = 0;
  // Zero means success; on any other result a reference that was still handed out is given back
  // and the empty profile returned.
  if (HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile)(
          &result, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
    if (result) HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(result);
    return CHuekoProfile();
  }
  return CHuekoProfile(result);
}

}  // namespace

// When an intent exists, `value` is written even if the key is missing, and is then null. Without
// an intent it is left untouched.
ASBool PDDocHasOutputIntentKey(PDDoc doc, ASAtom key, CosObj* value) {
  CosObj intent = FirstIntent(doc);
  if (CosObjIsNull(intent)) return false;
  CosObj found = CosDictGet(intent, key);
  if (value) *value = found;
  return !CosObjIsNull(found);
}

CHuekoProfile PDDocGetOutputIntentProfile(PDDoc doc) {
  CosObj condition;
  // The identifier is required even when a profile is embedded. An embedded stream settles the
  // result: if the engine makes no profile from it, the condition table is not tried.
  if (!PDDocHasOutputIntentKey(doc, Key("OutputConditionIdentifier"), &condition))
    return CHuekoProfile();
  CosObj embedded;
  if (PDDocHasOutputIntentKey(doc, Key("DestOutputProfile"), &embedded) &&
      CosObjGetType(embedded) == CosStream)
    return FromBytes(ReadWhole(embedded));
  if (CosObjGetType(condition) != CosString || !HuekoEngineAvailable()) return CHuekoProfile();
  ASInt32 length = 0;
  const char* text = CosStringValue(condition, &length);
  const char* description = PDOutputConditionProfileName(text, static_cast<size_t>(length));
  return description ? CHuekoProfile::FromDescription(description) : CHuekoProfile();
}

const char* PDOutputConditionProfileName(const char* identifier, size_t length) {
  if (!identifier) return nullptr;
  for (const auto& row : kConditionProfiles) {
    // Equal lengths are checked first, so memcmp stays within both strings and the identifier
    // needs no terminator. The match is exact, including case.
    if (std::strlen(row.condition) == length && std::memcmp(row.condition, identifier, length) == 0)
      return row.profile;
  }
  return nullptr;
}
