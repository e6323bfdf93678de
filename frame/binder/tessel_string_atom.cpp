// Holders of binder string atoms.
#include "frame/binder/tessel_string_atom.h"

#include <cstdio>
#include <utility>

#include "frame/binder/tessel_catalogue.h"

namespace Tessel_NT_MT {
namespace {

// Holds counted references to binder string atoms, each with a pointer to its text. The text is
// looked up once, when an atom is made or taken in, and then travels with the atom through copies
// and swaps. Without the String interface new and copied holders come out empty, while an adopted
// atom is kept with null text.
const char* TextOf(TesselAtom atom) {
  TesselProcs string = GetTesselStringProcs();
  return string ? TesselSlot<TesselGetCStringProc>(string, TesselStringSlot::GetCString)(atom)
                : nullptr;
}

// Another reference to the atom; false when the String interface cannot give one.
bool AddRef(TesselAtom atom) {
  TesselProcs string = GetTesselStringProcs();
  if (!string) return false;
  TesselSlot<TesselAddRefStringAtomProc>(string, TesselStringSlot::AddRef)(atom);
  return true;
}

// Through the fixed slot, so a holder destroyed while unbound meets the no-op procedure.
void Delete(TesselAtom atom) {
  if (!atom) return;
  if (auto del = TesselSlot<TesselDeleteStringAtomProc>(TesselStringTable,
                                                        TesselStringSlot::DeleteStringAtom))
    del(atom);
}

}  // namespace

CTesselStringAtom::CTesselStringAtom(const char* text) {
  TesselProcs string = GetTesselStringProcs();
  if (!string || !text) return;
  atom_ = TesselSlot<TesselNewStringAtomProc>(string, TesselStringSlot::NewStringAtom)(text);
  if (atom_) text_ = TextOf(atom_);
}

CTesselStringAtom::CTesselStringAtom(TesselAtom atom, bool adopt) {
  if (!atom) return;
  // A refused reference leaves the holder empty, so the destructor cannot drop one it never had.
  if (!adopt && !AddRef(atom)) return;
  atom_ = atom;
  text_ = TextOf(atom);
}

CTesselStringAtom::CTesselStringAtom(const CTesselStringAtom& other) {
  if (other.atom_ && AddRef(other.atom_)) {
    atom_ = other.atom_;
    text_ = other.text_;
  }
}

CTesselStringAtom& CTesselStringAtom::operator=(CTesselStringAtom other) {
  // The parameter is already a copy with its own reference; after the swap it carries the old atom
  // away and its destructor drops it, which also makes self-assignment work.
  Swap(other);
  return *this;
}

CTesselStringAtom::~CTesselStringAtom() { Delete(atom_); }

void CTesselStringAtom::Swap(CTesselStringAtom& other) {
  std::swap(atom_, other.atom_);
  std::swap(text_, other.text_);
}

}  // namespace Tessel_NT_MT

Tessel_NT_MT::CTesselStringAtom TesselHexName(uint32_t value) {
  // Two characters of prefix, eight digits and the terminator: 26 gives "0x0000001a".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return Tessel_NT_MT::CTesselStringAtom(text);
}
