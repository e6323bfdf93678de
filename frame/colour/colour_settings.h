// The thread's colour settings: an engine settings handle, a cache of one working colour space
// per kind (0 gray, 1 RGB, 2 CMYK), and the pending-CMYK and lock flags.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/colour/hueko_binding.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"

struct _cspaceCache : public ASAlloc {
  CTesselContainerRef spaces[3];
};

class ColorSettingsObj : public ASAlloc {
 public:
  ColorSettingsObj();
  ~ColorSettingsObj() override;
  ColorSettingsObj(const ColorSettingsObj&) = delete;
  ColorSettingsObj& operator=(const ColorSettingsObj&) = delete;

  // When CMYK is pending and the settings are not locked: clears the flag, empties the CMYK slot
  // and reports true.
  bool Refresh();
  void SetLocked(bool locked) { locked_ = locked; }
  void SetPendingCMYK(bool pending) { pendingCMYK_ = pending; }
  bool PendingCMYK() const { return pendingCMYK_; }

  // The cache slot of a kind (0 to 2), else null.
  CTesselContainerRef* CacheSlot(int32_t kind);
  HuekoHandle Settings() const { return settings_; }

 private:
  HuekoHandle settings_ = 0;
  _cspaceCache* cache_;
  bool pendingCMYK_ = false;
  bool locked_ = false;
};

using ColorSettingsPtr = ASFileClasses::SmartPointer<ColorSettingsObj>;
