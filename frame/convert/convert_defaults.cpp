// The constant default records of the five parameter versions and the sizes each version reads.
#include <cstddef>

#include "frame/convert/convert.h"

namespace {

// Builds the constant default records and derives from them the size word that each version must
// carry. Six version numbers share five records, because 0x460071 and 0x460075 use the same one.
// ConvertParamsSize reads the size from the record that ConvertDefaultParams picks, so that one
// switch decides both the defaults and the size check. Each record has a fixed address, by which
// the translation recognises a default record.
constexpr SorvexAPIVersion kVersion4E = 0x4E0078;
constexpr SorvexAPIVersion kVersion4671 = 0x460071;
constexpr SorvexAPIVersion kVersion4675 = 0x460075;
constexpr SorvexAPIVersion kVersion3C = 0x3C0000;
constexpr SorvexAPIVersion kVersion37 = 0x370000;
constexpr SorvexAPIVersion kVersion1388 = 0x13880000;

// Layout A as the newest version fills it; the shorter versions are its head under their own
// size word.
constexpr SorvexConvertParamsA DefaultA(ASUns32 size) {
  // Fields not set below are zero, so a switch that is missing from the list is off.
  SorvexConvertParamsA a{};
  // The size word marks where the record ends for its version. Fields beyond it still get the
  // values below, but do not count.
  a.size = size;
  a.annotations = 1;
  a.psLevel = 3;
  a.resourcePolicy[0] = 2;
  a.resourcePolicy[3] = 1;
  a.emitShowpage = 1;
  a.pageSizeRequests = 1;
  a.emitDSC = a.allowBinary = a.passThroughMarkers = a.rawImageSamples = a.type42Fonts = 1;
  a.scalePercent = 100.0f;
  a.placementClipped = 1;
  a.copyPSXObjects = 1;
  a.epsClip = 1;
  a.emitTransfer = 1;
  a.flattenLevel = 5;
  a.flattenerCC = 1;
  a.flattenerResolution[0] = 150;
  a.flattenerResolution[1] = 300;
  a.flattenerResolution[2] = 800;
  a.flattenerMemoryLimit = 4194304;
  a.flattenerAdaptiveThreshold = 4000;
  a.flattenerTileSize = 250;
  a.flattenerPO = 1;
  a.placementUseBox = 1;
  a.resolution = 600;
  a.jpxFullResolution = 1;
  a.workingSpacesAsDevice = 1;
  a.profileOption = 1;
  // The translation also writes -1 for an intent outside 0 to 3.
  for (int32_t& intent : a.profileIntent) intent = -1;
  a.formsAsReusableStreams = a.patternsAsReusableStreams = 1;
  return a;
}

// Layouts B and C share their head up to the flattener's mode.
template <class Layout>
constexpr void DefaultHead(Layout& r) {
  r.annotations = 1;
  r.psLevel = 3;
  r.resourcePolicy[0] = 2;
  r.resourcePolicy[3] = 1;
  r.emitShowpage = 1;
  r.emitDSC = r.emitPDFVars = 1;
  r.allowBinary = r.rawImageSamples = r.type42Fonts = 1;
  r.scalePercent = 100.0f;
  r.placementClipped = 1;
  // The defaults keep this 1, while the translation clears the word in a host's own record.
  r.cleared120 = 1;
  r.copyPSXObjects = r.epsClip = 1;
  r.epsClipAlso = r.emitTransfer = r.emitBlackGeneration = r.emitUndercolorRemoval = 1;
  r.flattenLevel = 5;
  r.flattenerResolution[0] = 150;
  r.flattenerResolution[1] = 300;
  r.flattenerResolution[2] = 800;
  r.flattenerMemoryLimit = 4194304;
}

constexpr SorvexConvertParamsB DefaultB() {
  SorvexConvertParamsB b{};
  b.size = sizeof(SorvexConvertParamsB);
  DefaultHead(b);
  b.unused232 = b.unused236 = -1;
  b.flattenerAdaptiveThreshold = 4000;
  b.flattenerTileSize = 250;
  b.flattenerPO = 1;
  b.placementUseBox = 1;
  return b;
}

// No tile size is set here, because the translation uses a fixed 250 for this layout.
constexpr SorvexConvertParamsC DefaultC() {
  SorvexConvertParamsC c{};
  c.size = sizeof(SorvexConvertParamsC);
  DefaultHead(c);
  c.unused232 = c.unused236 = 2;
  c.flattenerAdaptiveThreshold = 4000;
  c.placementUseBox = 1;
  return c;
}

const SorvexConvertParams kDefault4E{.a = DefaultA(sizeof(SorvexConvertParamsA))};
const SorvexConvertParams kDefault46{.a = DefaultA(offsetof(SorvexConvertParamsA, profileOption))};
// This record ends where cidTrueTypeFonts begins, the first field that TranslateA skips for
// 0x3C0000.
const SorvexConvertParams kDefault3C{
    .a = DefaultA(offsetof(SorvexConvertParamsA, cidTrueTypeFonts))};
const SorvexConvertParams kDefault37{.b = DefaultB()};
const SorvexConvertParams kDefault1388{.c = DefaultC()};

}  // namespace

const SorvexConvertParams* ConvertDefaultParams(SorvexAPIVersion version) {
  switch (version) {
    case kVersion4E:
      return &kDefault4E;
    case kVersion4671:
    case kVersion4675:
      return &kDefault46;
    case kVersion3C:
      return &kDefault3C;
    case kVersion37:
      return &kDefault37;
    case kVersion1388:
      return &kDefault1388;
    default:
      return nullptr;
  }
}

ASUns32 ConvertParamsSize(SorvexAPIVersion version) {
  const SorvexConvertParams* defaults = ConvertDefaultParams(version);
  return defaults ? defaults->size : 0;
}

// An unknown version gets the full size here, not 0. ConvertRun still refuses it, through the size
// check on the parameter record.
ASUns32 ConvertPrintProcsSize(SorvexAPIVersion version) {
  return version == kVersion37 || version == kVersion1388 ? SORVEX_PRINT_PROCS_SIZE_SHORT
                                                          : SORVEX_PRINT_PROCS_SIZE;
}
