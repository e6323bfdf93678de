// Atoms: per-thread numbers standing for names. Ids 1 to 1,656 are predefined and the same on every
// thread; 0 is the empty name; new names take the next free id on the thread that interns them.
#pragma once

#include "support/core/as_types.h"

using ASAtom = ASUns32;
constexpr ASAtom ASAtomNull = 0xFFFFFFFF;  // no atom
constexpr ASUns32 kASAtomPredefinedCount = 1656;

// The atom of a text, made when new; raises 0x40000003 for a null text, 0x40000002 out of memory.
ASAtom ASAtomFromString(const char* text);
// True when the text has an atom (the empty text has 0); stores it, or ASAtomNull, in *atom.
ASBool ASAtomExistsForString(const char* text, ASAtom* atom);
// Borrowed text of an atom, valid while the thread's table lives: "" for 0 and ASAtomNull, null
// for an id never given out.
const char* ASAtomGetString(ASAtom atom);

// The atom of a predefined name, found without the thread's table; raises 0x40000003 for a name
// that is not predefined.
ASAtom ASAtomPredefined(const char* text);

// A name as a template argument.
template <unsigned N>
struct ASAtomName {
  constexpr ASAtomName(const char (&text)[N]) {
    for (unsigned i = 0; i < N; ++i) chars[i] = text[i];
  }
  char chars[N];
};
// A predefined name's atom, the same on every thread, looked up once for each name: for names
// compared on every glyph run or colour, `PDFontGetSubtype(font) == ASPredefinedAtom<"Type3">()`.
template <ASAtomName name>
ASAtom ASPredefinedAtom() {
  static const ASAtom atom = ASAtomPredefined(name.chars);
  return atom;
}

// Creates and destroys the calling thread's table (support-layer start and stop).
void ASAtomTableCreate();
void ASAtomTableDestroy();

// Mirroring of names as string atoms of the interface binder. Until the binder binding installs
// its procedures every binder handle is null.
struct ASAtomBinderProcs {
  void* (*make)(const char* name);  // a new reference to the binder's atom of the name
  void* (*retain)(void* handle);    // another reference to the same atom
  void (*release)(void* handle);
};
// Process-wide; set once at library start, null to stop mirroring.
void ASAtomSetBinderProcs(const ASAtomBinderProcs* procs);

// A binder string atom with its name; the caller owns one reference to binderAtom.
struct ASAtomStringAtom {
  void* binderAtom;
  const char* name;
};
// For ASAtomNull the empty name's entry, for a known id its entry, else an empty reference.
void ASAtomGetTesselStringAtom(ASAtomStringAtom* result, ASAtom atom);
