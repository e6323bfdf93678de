// Interned string atoms of the interface binder: equal texts share one counted entry, so their
// text storage is the same pointer. Until the binder stand-in exists the table is ours,
// process-wide and locked.
#pragma once

#include "support/core/as_atoms.h"

struct TesselStringAtomRec;
using TesselStringAtom = TesselStringAtomRec*;

// A new reference to the atom of a text (null for a null text); raises 0x40000002 when out of memory.
TesselStringAtom TesselNewStringAtom(const char* text);
TesselStringAtom TesselRetainStringAtom(TesselStringAtom atom);
void TesselDeleteStringAtom(TesselStringAtom atom);
// Borrowed: the interned text, valid while a reference lives; null for the null atom.
const char* TesselStringAtomText(TesselStringAtom atom);
// References held on a text's entry (0 when it has none); for tests.
int TesselStringAtomRefCount(const char* text);

// A counted reference to a binder string atom.
class CTesselStringAtom {
 public:
  CTesselStringAtom() = default;
  explicit CTesselStringAtom(const char* text) : atom_(TesselNewStringAtom(text)) {}
  // Adopts a reference.
  static CTesselStringAtom Adopt(TesselStringAtom atom) {
    CTesselStringAtom a;
    a.atom_ = atom;
    return a;
  }
  CTesselStringAtom(const CTesselStringAtom& other) : atom_(TesselRetainStringAtom(other.atom_)) {}
  CTesselStringAtom& operator=(const CTesselStringAtom& other) {
    TesselStringAtom next = TesselRetainStringAtom(other.atom_);
    TesselDeleteStringAtom(atom_);
    atom_ = next;
    return *this;
  }
  ~CTesselStringAtom() { TesselDeleteStringAtom(atom_); }
  const char* c_str() const { return TesselStringAtomText(atom_); }
  TesselStringAtom get() const { return atom_; }

 private:
  TesselStringAtom atom_ = nullptr;
};

// The binder string atom of an atom's text; ASAtomNull gives a fixed reserved atom (never the
// empty text's), an atom beyond the table the null atom.
CTesselStringAtom ASAtomGetStringAtom(ASAtom atom);
