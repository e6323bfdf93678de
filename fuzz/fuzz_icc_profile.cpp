// Any bytes as the data of an embedded ICC profile, the first byte picking the space's N (or the
// profile's own), the array or bare stream form, an alternate and a rendering intent: the profile
// is built as an ICCBased colour space and as a document's output-intent profile, colours are
// converted through both, the PostScript colour-space array the job writes for it is extracted,
// and engine transforms are made to and from it and applied. Every failure must be an error code
// or an engine refusal; nothing may read or write past a buffer or leak.
#include <string>
#include <vector>

#include "document/pd_utils.h"
#include "frame/colour/colour_settings.h"
#include "frame/hueko/hueko_binding.h"
#include "fuzz/doc_harness.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"

namespace {

// Room for the most channels an ICC colour space has (15) and some.
constexpr size_t kChannels = 16;
// The engine's slot that the print port asks for the PostScript form of a profile.
constexpr uint32_t kExtractCSASlot = 82;

ASUns32 ComponentsOfSignature(ASUns32 signature) {
  switch (signature) {
    case 0x47524159:
      return 1;  // 'GRAY'
    case 0x52474220:
      return 3;  // 'RGB '
    case 0x434D594B:
      return 4;  // 'CMYK'
    default:
      return 3;
  }
}

// One colour of mid values through the space into RGB (and CMYK when asked), and one RGB colour
// into the space. Each conversion looks up the engine's built-in profiles, which is slow: few are
// made.
void ConvertThrough(const CTesselContainerRef& space, ASInt32 components, bool cmyk) {
  if (space.Empty() || components < 1 || components > 32) return;
  float in[32], out[32];
  for (int i = 0; i < 32; ++i) in[i] = 0.25f + 0.125f * static_cast<float>(i % 5);
  const Resource<ColorSpace> rgb(IEThreadColorSpaceName("DeviceRGB"));
  if (const ColorSpace* target = ColorSpace::Of(rgb)) {
    space.ColorSpaceConvertOneColor(in, target->grafonSpace, out, CTesselContainerRef());
    const float values[3] = {0.1f, 0.5f, 0.9f};
    target->grafonSpace.ColorSpaceConvertOneColor(values, space, out, CTesselContainerRef());
  }
  if (!cmyk) return;
  const Resource<ColorSpace> device(IEThreadColorSpaceName("DeviceCMYK"));
  if (const ColorSpace* target = ColorSpace::Of(device))
    space.ColorSpaceConvertOneColor(in, target->grafonSpace, out, CTesselContainerRef());
}

// The engine's own uses of a profile: the PostScript colour-space array for each intent, sized
// as the print port sizes it, and transforms to and from the built-in sRGB profile.
void UseEngineProfile(HuekoProfileRef profile, ASUns32 intent) {
  auto extract = HuekoProc<Hueko_ExtractCSAProc2>(kExtractCSASlot);
  for (int32_t i = 0; i < 4; ++i) {
    uint32_t length = 0;
    if (extract(profile, i, nullptr, &length) != 0 || length == 0 || length >= (1u << 26)) continue;
    std::vector<char> text(static_cast<size_t>(length) + 1);
    uint32_t got = length + 1;
    if (extract(profile, i, text.data(), &got) == 0)
      FuzzCheck(got <= length + 1, "the array fits the length the engine gave");
  }
  const CHuekoProfile srgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  if (!srgb.Get()) return;
  auto make = HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform);
  auto apply = HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform);
  auto drop = HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform);
  const HuekoProfileRef pairs[2][2] = {{profile, srgb.Get()}, {srgb.Get(), profile}};
  for (const auto& pair : pairs) {
    HuekoHandle transform = 0;
    if (make(&transform, pair[0], pair[1], intent, 0) != 0 || !transform) continue;
    uint8_t source[4 * kChannels], destination[4 * kChannels];
    for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 37);
    apply(transform, source, destination, 4, 0, 0, 0);
    drop(transform);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An ICC profile, not a whole document: 1 MiB holds the largest tables a profile's seeds grow
  // into, and the colour engine builds transforms whose cost grows with them.
  if (size < 1 || size > 1 << 20) return 0;
  const uint8_t options = data[0];
  const std::string profile(reinterpret_cast<const char*>(data) + 1, size - 1);
  ASUns32 n = 0;
  switch (options & 3) {
    case 0: {
      ASUns32 signature = 0;
      for (size_t i = 16; i < 20 && i < profile.size(); ++i)
        signature = signature << 8 | static_cast<uint8_t>(profile[i]);
      n = ComponentsOfSignature(signature);
      break;
    }
    case 1:
      n = 1;
      break;
    case 2:
      n = 3;
      break;
    default:
      n = 4;
      break;
  }
  const ASUns32 intent = options >> 4 & 3;
  PDDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = FuzzNewDocument(1);
    const CosDoc cos = PDDocGetCosDoc(doc);
    const CosObj dict = CosNewDict(cos, 0);
    CosDictPutByString(dict, "N", CosNewInteger(cos, 0, static_cast<ASInt32>(n)));
    if (options & 8) {
      const char* alternate = n == 1 ? "DeviceGray" : n == 3 ? "DeviceRGB" : "DeviceCMYK";
      CosDictPutByString(dict, "Alternate", CosNewName(cos, 0, ASAtomFromString(alternate)));
    }
    const CosObj stream = FuzzNewStream(cos, dict, profile);
    CosObj obj = stream;
    if (!(options & 4)) {
      obj = CosNewArray(cos, 0, 2);
      CosArrayPut(obj, 0, CosNewName(cos, 0, ASAtomFromString("ICCBased")));
      CosArrayPut(obj, 1, stream);
    }
    const ASErrorCode built = ASCatchToCode([&] {
      const Resource<ColorSpace> space(obj);
      if (const ColorSpace* made = ColorSpace::Of(space)) {
        FuzzCheck(made->NumComponents() >= 1 && made->NumComponents() <= 32,
                  "a made space has components");
        ConvertThrough(made->grafonSpace, made->NumComponents(), true);
      }
    });
    FuzzCheck(built == 0 || (built & 0xF0000000) != 0, "a build fails with an error code");

    // The same stream as the document's output-intent profile.
    const CosObj entry = CosNewDict(cos, 0);
    CosDictPutByString(entry, "S", CosNewName(cos, 0, ASAtomFromString("GTS_PDFX")));
    CosDictPutByString(entry, "OutputConditionIdentifier", CosNewString(cos, 0, "Custom", 6));
    CosDictPutByString(entry, "DestOutputProfile", stream);
    const CosObj intents = CosNewArray(cos, 0, 1);
    CosArrayPut(intents, 0, entry);
    CosDictPutByString(CosDocGetRoot(cos), "OutputIntents", intents);
    const CHuekoProfile output = PDDocGetOutputIntentProfile(doc);
    if (!output.Get()) return;
    UseEngineProfile(output.Get(), intent);
    const CTesselContainerRef space = GrafonColorSpaceFromHuekoProfile(output, intent);
    uint32_t signature = 0;
    HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(output.Get(), &signature);
    ConvertThrough(space, static_cast<ASInt32>(ComponentsOfSignature(signature)), false);
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  if (doc) ASCatchToCode([&] { PDDocClose(doc); });
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
