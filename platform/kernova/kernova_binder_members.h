// The binder members the engine asks for, kept while the binder's registry stands.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

namespace kernova {

// The get-proc function the engine was started with; null while stopped.
TesselGetProcFn BinderProc();

// The binder's answers for a few members, kept while its registry generation stands: text and
// glyph calls ask for the same few members on every text, and members of one proc type (an add
// and a release of one signature) are asked for in turn.  A caller with other names than the kept
// ones is answered afresh.  Each thread keeps its own, so that asking takes no lock.
class KeptMember {
 public:
  void* Get(const char* interfaceName, const char* member, const char* type);

 private:
  struct Answer {
    const char* interfaceName = nullptr;
    const char* member = nullptr;
    const char* type = nullptr;
    void* proc = nullptr;
  };
  static constexpr int kAnswers = 4;
  uint32_t generation_ = 0;
  int next_ = 0;
  Answer answers_[kAnswers];
};

// A member of a binder interface; null while no binder is there.
template <class P>
P BinderMember(const char* interfaceName, const char* member, const char* type) {
  TesselGetProcFn g = BinderProc();
  if (!g) return nullptr;
  // Only the binder's own get-proc function has a generation that says when answers change.
  if (g != &TesselGetProcAddress) return reinterpret_cast<P>(g(interfaceName, member, type));
  static thread_local KeptMember kept;  // one per proc type and thread
  return reinterpret_cast<P>(kept.Get(interfaceName, member, type));
}

}  // namespace kernova
