// Binder string atoms of the thread's atoms.
#include "cos/cos_string_atoms.h"

#include "support/core/as_errors.h"

namespace {

// c_str gives this array's address for the reserved atom, so as a pointer it matches no binder
// atom's text.
const char kReservedText[] = "";

}  // namespace

CTesselStringAtom::CTesselStringAtom(const char* text) {
  if (!text) return;
  atom_ = TesselStringAtomNew(text);
  if (!atom_) ASRaise(kASErrNoMemory);
}

const char* CTesselStringAtom::c_str() const {
  return reserved_ ? kReservedText : TesselStringAtomText(atom_);
}

CTesselStringAtom CTesselStringAtom::Reserved() {
  CTesselStringAtom reserved;
  reserved.reserved_ = true;
  return reserved;
}

CTesselStringAtom ASAtomGetStringAtom(ASAtom atom) {
  // Tested before the lookup, so ASAtomNull yields the reserved atom while an atom without text
  // yields a plain null reference.
  if (atom == ASAtomNull) return CTesselStringAtom::Reserved();
  const char* text = ASAtomGetString(atom);
  return text ? CTesselStringAtom(text) : CTesselStringAtom();
}
