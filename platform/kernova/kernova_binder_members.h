// The binder members the engine asks for, kept while the binder's registry stands.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/tessel/tessel.h"

namespace kernova {

// The get-proc function the engine was started with; null while stopped.
TesselGetProcFn BinderProc();

// The binder's answer for one member, kept while its registry generation stands: text and glyph
// calls ask for the same few members on every text.  A caller with other names than the kept
// ones is answered afresh.
class KeptMember {
 public:
  void* Get(const char* interfaceName, const char* member, const char* type);

 private:
  std::mutex lock_;
  uint32_t generation_ = 0;
  const char* interfaceName_ = nullptr;
  const char* member_ = nullptr;
  const char* type_ = nullptr;
  void* proc_ = nullptr;
};

// A member of a binder interface; null while no binder is there.
template <class P>
P BinderMember(const char* interfaceName, const char* member, const char* type) {
  TesselGetProcFn g = BinderProc();
  if (!g) return nullptr;
  // Only the binder's own get-proc function has a generation that says when answers change.
  if (g != &TesselGetProcAddress) return reinterpret_cast<P>(g(interfaceName, member, type));
  static KeptMember kept;  // one per proc type
  return reinterpret_cast<P>(kept.Get(interfaceName, member, type));
}

}  // namespace kernova
