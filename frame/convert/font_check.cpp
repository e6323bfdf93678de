// The print client's font check: whether the job must treat a font as available to it, and the
// missing-font error when the host asks for one.
#include <cstring>
#include <string>

#include "frame/convert/convert.h"
#include "frame/convert/convert_layer.h"
#include "frame/fontengine/kv_client.h"
#include "frame/lifecycle/frame_lifecycle.h"

namespace {

// Decides the answer of the print client's font check from the host's lookups and the font engine.
// Type0 fonts are judged by their descendant's name and by the engine font's type and permissions,
// other fonts by name alone. On the way the check notes whether the engine uses a different font.
// The last block uses that to tell a missing font, which it reports by raising, so the caller then
// gets no return value.
constexpr ASUns32 kFontEngineFlag = 0x40000;
constexpr ASInt32 kFontNameMax = 256;  // with the terminator
// The engine's permission bits count from 0: bit 2 (value 4) allows embedding, bit 4 (value 16)
// embedding in an EPS job.
constexpr ASUns32 kPermitEmbedding = 1u << 2;
constexpr ASUns32 kPermitEPS = 1u << 4;
constexpr ASInt32 kEngineFontCID = 2;
constexpr ASInt32 kEngineFontComposed = 3;

// CJK fonts the font engine may install; a name beginning with one of them is resident.
constexpr const char* kResidentCJKFonts[] = {
    "NotoSansCJKjp",     "NotoSerifCJKjp",    "NotoSansCJKkr",     "NotoSerifCJKkr",
    "NotoSansCJKsc",     "NotoSerifCJKsc",    "NotoSansCJKtc",     "NotoSerifCJKtc",
    "NotoSansCJKhk",     "NotoSerifCJKhk",    "NotoSansMonoCJKjp", "NotoSansMonoCJKkr",
    "NotoSansMonoCJKsc", "NotoSansMonoCJKtc", "NotoSansMonoCJKhk", "SourceHanSans"};

// A name shorter than the prefix cannot match, while "NotoSansCJKjp-Bold" does.
bool StartsWithResidentCJK(const std::string& name) {
  for (const char* prefix : kResidentCJKFonts) {
    if (name.compare(0, strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

std::string RawName(PDFont font) {
  char buffer[kFontNameMax] = {};
  PDFontGetName(font, buffer, sizeof buffer);
  return buffer;
}

// At most 255 characters, a leading "@" dropped and every space removed.
std::string NormalizedName(PDFont font) {
  std::string raw = RawName(font);
  if (!raw.empty() && raw[0] == '@') raw.erase(0, 1);
  std::string name;
  for (char c : raw) {
    if (c != ' ') name += c;
  }
  return name;
}

std::string EngineName(PDFont font) {
  char buffer[kFontNameMax] = {};
  PDFontGetEngineName(font, buffer, sizeof buffer);
  return buffer;
}

// A subset font's name: six capital letters and "+" before the base name.
bool IsSubsetOf(const std::string& candidate, const std::string& name) {
  // The length test comes first so that the indexes used here exist. "ABCDEF+Foo" has 10
  // characters, 3 + 7, and matches "Foo".
  if (candidate.size() != name.size() + 7 || candidate[6] != '+') return false;
  for (int i = 0; i < 6; ++i) {
    if (candidate[i] < 'A' || candidate[i] > 'Z') return false;
  }
  return candidate.compare(7, std::string::npos, name) == 0;
}

bool ComponentDiffers(KVObject engineFont, ASInt32 index, const std::string& name) {
  Tessel_NT_MT::CKVFontDict font(engineFont, false);
  Tessel_NT_MT::CTesselStringAtom component = font.GetNthComposedComponent(index).GetFontName();
  const char* text = component.Text();
  // A component without a name counts as empty and so differs from a real name.
  return name != (text ? text : "");
}

}  // namespace

ASBool ConvertFontCheck(PDFontRec* font, PDPrintClient* client) {
  auto* host = static_cast<SorvexPrintHostBlock*>(client->clientData);
  // An embedded font skips every lookup and can never raise the missing-font error.
  if (PDFontIsEmbedded(font)) return 1;
  bool needCheck = (PDFontHasEngineFlag(font) & kFontEngineFlag) != 0;
  // This value stands only where the host offers no lookup for the kind of font, since an answer
  // from the host replaces it.
  ASBool result = needCheck || PDFontGetSynthStyle(font) != 0 ? 1 : 0;
  std::string name = NormalizedName(font);
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  const bool type0 = PDFontGetSubtype(font) == ASAtomFromString("Type0");
  const bool hasCIDFont = dirs && dirs->hasCIDFont;
  int32_t cidAnswer = 0;
  bool replaced = false;
  std::string engine;

  if (type0) {
    PDFont descendant = PDFontGetDescendant(font, 0);
    name = NormalizedName(descendant);
    const ASInt32 supplement = PDFontGetCIDSupplement(descendant);
    engine = EngineName(font);
    replaced = engine != name;
    if (hasCIDFont) {
      const char* ordering = ASAtomGetString(PDFontGetRegistryOrdering(descendant));
      cidAnswer =
          dirs->hasCIDFont(name.c_str(), ordering ? ordering : "", supplement, dirs->clientData);
      // A nonzero answer gives 0 and skips the engine checks below.
      result = cidAnswer == 0 ? 1 : 0;
    }
    if (result) {
      KVObject engineFont = PDFontGetEngineFontObject(font);
      const ASInt32 type = engineFont ? KVFontDictGetFontType(engineFont) : 0;
      if (type == 0) {
        result = 0;
      } else {
        const ASUns32 permissions = KVFontDictGetEmbeddingPermissions(engineFont);
        // Permissions of 4 are enough for a plain job, while an EPS job needs both bits, 20.
        if (!(permissions & kPermitEmbedding) ||
            (client->params->eps && !(permissions & kPermitEPS))) {
          result = 0;
          // The component's index is the supplement plus one, so supplement 2 reads index 3.
          if (!replaced) replaced = ComponentDiffers(engineFont, supplement + 1, name);
        } else if (type == kEngineFontCID) {
          // A resident name or an already replaced font keeps the result of 1.
          if (!StartsWithResidentCJK(name) && !replaced) {
            result = 0;
            replaced = ComponentDiffers(engineFont, supplement + 1, name);
          }
        } else if (type == kEngineFontComposed && !StartsWithResidentCJK(engine)) {
          // Unlike the branch above, this one tests the engine's name for residency, and the
          // component alone decides the result.
          replaced = ComponentDiffers(engineFont, supplement + 1, name);
          result = replaced ? 1 : 0;
        }
      }
    }
  } else {
    int32_t answer = 0;
    if (dirs && dirs->hasFont) {
      answer = dirs->hasFont(name.c_str(), dirs->clientData);
      result = answer == 0 ? 1 : 0;
    }
    // Reached only when the host has no hasFont procedure, because an answer of 0 from it would
    // have set the result to 1.
    if (!result && !answer) {
      engine = EngineName(font);
      // A subset of the same font does not count as a replacement.
      if (!engine.empty() && engine != name && !IsSubsetOf(engine, name)) {
        result = 1;
        // ZapfDingbats gets the result 1 but is not reported as missing.
        needCheck = name != "ZapfDingbats";
      }
    }
  }

  if (host->missingFontsAreErrors && needCheck) {
    if (type0 && engine == name) {
      // With a host lookup, a Type0 font whose names agree is missing only if both the answer and
      // the result are 0.
      if (hasCIDFont && (cidAnswer != 0 || result)) return result;
      if (!hasCIDFont && !replaced) return result;
    }
    // The error shows the font's own name, with its spaces and "@", not the normalized name of the
    // descendant.
    const std::string missing = RawName(font);
    FrameSetMissingFontName(missing.c_str());
    PDDocRecordFontWarning(PDFontGetDoc(font), kConvertWarnFontNotFound, missing.c_str());
    ASRaise(kConvertErrFontNotFound);
  }
  return result;
}
