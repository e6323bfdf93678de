// The seventeen binder string atoms that name the graphics manager's colour-conversion options.
// Each module that fills an options dictionary keeps its own static instance.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_terminate.h"

namespace Tessel_NT_MT {

class Grafon_CCO_keys : public LazyTerminate {
 public:
  static constexpr uint32_t kCount = 17;
  // The option names in key order.
  static const char* const kNames[kCount];

  Grafon_CCO_keys() = default;
  ~Grafon_CCO_keys() override;
  // Makes an atom for each name, dropping the one the slot held.
  bool Initialize() override;
  // Empties every slot, deleting its atom.
  void Terminate() override;
  // Empties every slot without deleting anything: the binder is gone.
  void Abandon() override;
  const CTesselStringAtom& Key(uint32_t index) const { return keys_[index]; }

 private:
  CTesselStringAtom keys_[kCount];
};

}  // namespace Tessel_NT_MT
