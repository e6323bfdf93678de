// Calibrated gray and RGB profiles as colour-engine profiles: Little CMS builds a matrix/shaper
// profile from their parameters once per profile object, and the engine converts with it as with
// any other profile.
#include <lcms2.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

namespace grafon {
namespace {

// Parameter counts kept by KeepCalData: white and black points, then gray's gamma, or RGB's
// matrix (three columns, the XYZ of each component at full value) and three gammas.
constexpr size_t kGrayCount = 7;
constexpr size_t kRGBCount = 18;

// What a calibrated profile object keeps in its client slot: its engine profile, or 0 when the
// engine could not make one.
struct CalEngine {
  HuekoProfileRef handle = 0;
};

void ReleaseCalEngine(void* client) {
  auto* engine = static_cast<CalEngine*>(client);
  if (engine->handle)
    if (auto release = Engine<Hueko_UnReferenceProfileProc2>("UnReferenceProfile"))
      release(engine->handle);
  delete engine;
}

bool Finite(const std::vector<float>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Gray: Y is the component raised to the gamma, relative to the white point, so after
// adaptation every level is neutral under D50.
cmsHPROFILE MakeGray(const float* v) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, v[6]);
  if (!curve) return nullptr;
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return p;
}

// RGB: each matrix column is the XYZ of its component at full value under the space's white
// point; adapted to D50 (Bradford) they are the colorants. The columns are written as given, so
// a matrix whose columns do not add up to the white point keeps its meaning.
cmsHPROFILE MakeRGB(const float* v) {
  const cmsCIEXYZ white = {v[0], v[1], v[2]};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  if (!p) return nullptr;
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
  bool made = cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                        cmsSigBlueColorantTag};
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int i = 0; i < 3 && made; ++i) {
    const cmsCIEXYZ column = {v[6 + 3 * i], v[7 + 3 * i], v[8 + 3 * i]};
    cmsCIEXYZ adapted;
    made = cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &column) &&
           cmsWriteTag(p, colorants[i], &adapted);
    cmsToneCurve* curve = made ? cmsBuildGamma(nullptr, v[15 + i]) : nullptr;
    made = curve && cmsWriteTag(p, curves[i], curve);
    if (curve) cmsFreeToneCurve(curve);
  }
  if (!made) {
    cmsCloseProfile(p);
    return nullptr;
  }
  return p;
}

// The engine profile of the parameters, or 0 when the engine is missing or refuses it.
HuekoProfileRef MakeEngineProfile(const Object& o) {
  auto fromBuffer = Engine<Hueko_MakeBufferProfileProc2>("MakeBufferProfile");
  if (!fromBuffer) return 0;
  cmsHPROFILE p =
      o.info.kind == kGray ? MakeGray(o.D().bounds.data()) : MakeRGB(o.D().bounds.data());
  if (!p) return 0;
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(p, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(p);
  HuekoProfileRef handle = 0;
  if (bytes.empty() || fromBuffer(&handle, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
    return 0;
  return handle;
}

}  // namespace

bool CalEngineProfile(Object& o, uint32_t* engine) {
  *engine = 0;
  const bool gray = MadeBy(&o, "NewGrayProfile") && o.info.kind == kGray;
  const bool rgb = MadeBy(&o, "NewRGBProfile") && o.info.kind == kRGB;
  if (o.kind != Kind::Profile ||
      !((gray && o.D().bounds.size() == kGrayCount) || (rgb && o.D().bounds.size() == kRGBCount)))
    return true;
  // The white point's Y is 1 and every value a number; gammas are above 0.
  const std::vector<float>& v = o.D().bounds;
  if (!Finite(v) || !(v[0] > 0) || v[1] != 1.0f || !(v[2] > 0)) return false;
  for (size_t i = gray ? 6 : 15; i < v.size(); ++i)
    if (!(v[i] > 0)) return false;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (o.release == &ReleaseCalEngine) {
    *engine = static_cast<CalEngine*>(o.client)->handle;
    return true;
  }
  if (o.client || o.release) return true;
  // A failure is kept as well: the profile is not asked for again for every colour.
  auto* kept = new CalEngine;
  kept->handle = MakeEngineProfile(o);
  o.client = kept;
  o.release = &ReleaseCalEngine;
  *engine = kept->handle;
  return true;
}

}  // namespace grafon
