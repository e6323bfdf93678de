// Holders of binder string atoms.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

namespace Tessel_NT_MT {

// One counted reference to a binder string atom and its text (owned by the atom).  Empty when
// the String interface is unavailable.
class CTesselStringAtom {
 public:
  CTesselStringAtom() = default;
  explicit CTesselStringAtom(const char* text);
  // Holds the atom; unless adopting, takes a reference of its own.
  CTesselStringAtom(TesselAtom atom, bool adopt);
  CTesselStringAtom(const CTesselStringAtom& other);
  // Takes the other's reference, leaving it empty: containers move their atoms as they grow.
  CTesselStringAtom(CTesselStringAtom&& other) noexcept : atom_(other.atom_), text_(other.text_) {
    other.atom_ = nullptr;
    other.text_ = nullptr;
  }
  CTesselStringAtom& operator=(CTesselStringAtom other);
  ~CTesselStringAtom();

  TesselAtom Atom() const { return atom_; }
  // Borrowed: valid while this holder (or another reference) keeps the atom.
  const char* Text() const { return text_; }
  bool Empty() const { return atom_ == nullptr; }
  void Swap(CTesselStringAtom& other);

 private:
  TesselAtom atom_ = nullptr;
  const char* text_ = nullptr;
};

}  // namespace Tessel_NT_MT

// "0x" and the value's eight hexadecimal digits, lower-case.
Tessel_NT_MT::CTesselStringAtom TesselHexName(uint32_t value);
