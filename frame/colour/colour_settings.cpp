// The colour settings object and its colour-space cache.
#include "frame/colour/colour_settings.h"

ColorSettingsObj::ColorSettingsObj() : cache_(new _cspaceCache) {}

ColorSettingsObj::~ColorSettingsObj() {
  delete cache_;
  if (settings_ && HuekoEngineAvailable())
    HuekoProc<Hueko_UnReferenceSettingsProc2>(kHuekoUnReferenceSettings)(settings_);
}

bool ColorSettingsObj::Refresh() {
  if (!pendingCMYK_ || locked_) return false;
  pendingCMYK_ = false;
  cache_->spaces[2].Release();
  return true;
}

CTesselContainerRef* ColorSettingsObj::CacheSlot(int32_t kind) {
  return kind >= 0 && kind <= 2 ? &cache_->spaces[kind] : nullptr;
}
