// References to the interface binder's string atoms: equal texts share one counted atom, so their
// text storage is the same pointer.
#pragma once

#include "platform/tessel/tessel.h"
#include "support/core/as_atoms.h"

class CTesselStringAtom {
 public:
  CTesselStringAtom() = default;
  // Raises 0x40000002 when the binder has no memory for a new atom.
  explicit CTesselStringAtom(const char* text);
  CTesselStringAtom(const CTesselStringAtom& other)
      : atom_(TesselStringAtomAddRef(other.atom_)), reserved_(other.reserved_) {}
  CTesselStringAtom& operator=(const CTesselStringAtom& other) {
    TesselAtom next = TesselStringAtomAddRef(other.atom_);
    TesselStringAtomDelete(atom_);
    atom_ = next;
    reserved_ = other.reserved_;
    return *this;
  }
  ~CTesselStringAtom() { TesselStringAtomDelete(atom_); }
  // Borrowed while this reference lives; null for the null atom.
  const char* c_str() const;
  TesselAtom get() const { return atom_; }
  // The fixed reserved atom, whose text storage no binder atom shares.
  static CTesselStringAtom Reserved();

 private:
  TesselAtom atom_ = nullptr;
  bool reserved_ = false;
};

// The binder string atom of an atom's text; ASAtomNull gives the reserved atom (never the empty
// text's, so it never meets atom 0 as a key), an atom beyond the table the null atom.
CTesselStringAtom ASAtomGetStringAtom(ASAtom atom);
