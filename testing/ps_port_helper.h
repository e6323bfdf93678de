// Calls a print port the way the graphics manager does: binds "PDPSPrintPortInterface" member by
// member through the binder's get-proc, by (member, procedure type), and calls procedures by
// name with the port's container first. Header-only, so tests that use it link nothing more.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "platform/grafon/grafon_member_lists.h"
#include "platform/tessel/tessel.h"

namespace lark_testing {

class PrintPortCaller {
 public:
  explicit PrintPortCaller(TesselContainer port, const char* interfaceName = "PDPSPrintPortInterface")
      : port_(port), interface_(interfaceName) {}

  // The procedure served for (member, procedure type), or null.
  void* Find(const char* member, const char* procType) const {
    return TesselGetProcAddress(interface_.c_str(), member, procType);
  }
  // The procedure type the graphics manager's port binding asks a member under; null when the
  // binding does not ask for the member.
  static const char* BoundType(const char* member) {
    for (const GrafonMemberPair& pair : kGrafonPortSetPairs)
      if (std::strcmp(pair.member, member) == 0) return pair.procType;
    return nullptr;
  }
  // Calls the member under an explicit procedure type; the result of a missing one is R().
  template <class R, class... A>
  R CallAs(const char* member, const char* procType, A... args) const {
    using Proc = R (*)(TesselContainer, A...);
    auto proc = reinterpret_cast<Proc>(Find(member, procType));
    if (!proc) {
      ++missing_;
      if constexpr (std::is_void_v<R>) return; else return R();
    }
    return proc(port_, args...);
  }
  // Calls the member under the type the graphics manager binds it by.
  template <class R, class... A>
  R Call(const char* member, A... args) const {
    const char* type = BoundType(member);
    if (!type) {
      ++missing_;
      if constexpr (std::is_void_v<R>) return; else return R();
    }
    return CallAs<R>(member, type, args...);
  }
  // Members asked for that the interface did not serve.
  int Missing() const { return missing_; }
  TesselContainer Port() const { return port_; }

 private:
  TesselContainer port_;
  std::string interface_;
  mutable int missing_ = 0;
};

}  // namespace lark_testing
