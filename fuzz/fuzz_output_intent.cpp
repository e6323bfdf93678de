// Any bytes opened as a document (repair on), then its output intents read as the job reads
// them: the keys of the first press or archive intent, its embedded destination profile or the
// profile of a known output condition, and the colour space the job makes of that profile, with a
// colour converted through it. Every failure must be an error code; nothing may leak.
#include "document/pd_utils.h"
#include "frame/colour/colour_settings.h"
#include "frame/hueko/hueko_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [](PDDoc doc) {
    for (const char* key :
         {"S", "OutputConditionIdentifier", "DestOutputProfile", "Info", "RegistryName"}) {
      CosObj value;
      const ASBool has = PDDocHasOutputIntentKey(doc, ASAtomFromString(key), &value);
      FuzzCheck(!has || CosObjGetType(value) != CosNull, "a key found has a value");
    }
    CosObj condition;
    if (PDDocHasOutputIntentKey(doc, ASAtomFromString("OutputConditionIdentifier"), &condition) &&
        CosObjGetType(condition) == CosString) {
      ASInt32 length = 0;
      const char* text = CosStringValue(condition, &length);
      PDOutputConditionProfileName(text, static_cast<size_t>(length));
    }
    const CHuekoProfile profile = PDDocGetOutputIntentProfile(doc);
    if (!profile.Get()) return;
    const CTesselContainerRef space = GrafonColorSpaceFromHuekoProfile(profile, 0);
    if (space.Empty()) return;
    // Values for as many channels as an ICC colour space has.
    float in[16], out[32];
    for (int i = 0; i < 16; ++i) in[i] = 0.1f + 0.05f * static_cast<float>(i);
    const Resource<ColorSpace> rgb(IEThreadColorSpaceName("DeviceRGB"));
    if (const ColorSpace* target = ColorSpace::Of(rgb)) {
      space.ColorSpaceConvertOneColor(in, target->grafonSpace, out, CTesselContainerRef());
      target->grafonSpace.ColorSpaceConvertOneColor(in, space, out, CTesselContainerRef());
    }
  });
  FuzzCheckCode(code, "opening and reading the intents fail only with error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
