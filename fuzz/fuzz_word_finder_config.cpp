// The word finder's configuration data and glyph names: any bytes as class override data, as
// substitution data and as a glyph name. Malformed data is refused with 0x40000003 and leaves no
// table; accepted data answers lookups inside its ranges; a name matches to a code of its vector,
// a ligature or none; glyphs encode within their word's capacity in every output mode.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "support/core/as_errors.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

ASUns16 gTypes[256];
const char* gNames[256];

PDWordFinder MakeFinder() {
  static bool once = [] {
    FuzzSetUp();
    gNames[0x41] = "A";
    gNames[0x27] = "quotesingle";
    gNames[0x66] = "f";
    gNames[0x69] = "i";
    return true;
  }();
  (void)once;
  PDWordFinder f = nullptr;
  const ASErrorCode code = ASCatchToCode(
      [&] { f = PDWordFinderNew(nullptr, gTypes, gNames, nullptr, 4, 0, nullptr); });
  FuzzCheck(code == 0 && f, "a finder with the caller's tables");
  return f;
}

std::vector<ASUns16> Units(const uint8_t* data, size_t size) {
  std::vector<ASUns16> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PDWordFinder f = MakeFinder();
  // First byte: where the input splits between override data, substitution data and a name.
  const size_t cut1 = std::min<size_t>(size - 1, data[0] * 2);
  const std::vector<ASUns16> overrides = Units(data + 1, cut1);
  const size_t rest = size - 1 - cut1;
  const size_t cut2 = rest / 2;
  const std::vector<ASUns16> substitutions = Units(data + 1 + cut1, cut2);
  const std::string name(reinterpret_cast<const char*>(data + 1 + cut1 + cut2), rest - cut2);

  PDWordFinderConfigRec config{};
  config.recSize = sizeof config;
  static const ASUns16 none = 0;
  config.overrideData = overrides.empty() ? &none : overrides.data();
  config.overrideLength = static_cast<ASUns32>(overrides.size() * 2);
  config.substitutionData = substitutions.empty() ? &none : substitutions.data();
  config.substitutionLength = static_cast<ASUns32>(substitutions.size() * 2);
  std::memcpy(&f->config, &config, sizeof config);
  const ASErrorCode code = ASCatchToCode([&] { WXEConfigSet(f, &f->config); });
  FuzzCheck(code == 0 || code == 0x40000003, "refusals are bad parameters");
  if (code) {
    FuzzCheck(!f->substitutions[0].table || f->overrides.count == 0, "no half-made pair");
  }
  for (ASUns32 cp : {0x20u, 0x41u, 0xFB01u, 0xD800DC00u, 0x10FFFFu}) {
    WXEGlyphClassify(f, cp);
    if (const ASUns16* s = WXESubstitutionLookup(f, cp)) {
      size_t n = 0;
      while (s[n]) ++n;  // terminated inside the finder's copy (the address checker watches)
    }
  }
  for (const ASUns16 u : substitutions) WXESubstitutionLookup(f, u);

  const char* text = name.c_str();
  const ASInt32 matched = WXEGlyphNameToCode(f, nullptr, text, gNames, 0x41, 0);
  FuzzCheck(matched >= -2 && matched <= 255, "a code, a ligature or none");
  FuzzCheck(matched < 0 || gNames[matched], "a matched code is named in the vector");

  // Glyphs of raw units in every mode, into words of every small capacity.
  std::vector<WXEGlyphRec> glyphs;
  for (size_t i = 0; i + 1 < name.size() && glyphs.size() < 32; i += 2) {
    WXEGlyphRec g{};
    g.unit = static_cast<ASUns16>(static_cast<uint8_t>(name[i]) << 8 | static_cast<uint8_t>(name[i + 1]));
    g.codeLength = static_cast<ASUns8>(name[i] & 3);
    g.flags = static_cast<ASUns16>((name[i + 1] & 1) ? 0x40 : 0);
    g.sourceCode = static_cast<ASInt16>(g.unit & 0xFF);
    glyphs.push_back(g);
  }
  WXERunRec run{};
  run.glyphs = glyphs.data();
  run.count = static_cast<ASInt32>(glyphs.size());
  for (ASUns32 mode : {0u, 1u, 2u}) {
    f->outputMode = mode;
    for (ASInt32 capacity : {1, 3, 64}) {
      std::vector<PDWordCharInfo> infos(static_cast<size_t>(capacity));
      PDWordRec word{};
      word.charInfo = infos.data();
      ASInt32 count = 0;
      for (ASInt32 i = 0; i < run.count; ++i) {
        WXEGlyphCursor cursor{&run, i};
        const ASInt32 before = count;
        const ASInt32 written = WXEGlyphEncode(&cursor, &count, f, &word, capacity);
        FuzzCheck(count <= capacity && count >= before, "bytes stay inside the word");
        if (!written) FuzzCheck(count == before, "a refused glyph writes nothing");
      }
    }
  }
  f->outputMode = 0;
  ASCatchToCode([&] { PDWordFinderDispose(f); });
  return 0;
}
