// Small colour functions: blend-mode names and numbers, calculator operator indices and
// integer array searches.
#pragma once

#include <cstdint>

#include "support/core/as_atoms.h"

// The graphics manager's blend-mode number of a blend-mode name, 0 for any other atom.
int32_t GrafonBlendModeFromAtom(ASAtom atom);
// The atom when it names a blend mode, else Normal.
ASAtom GrafonBlendModeName(ASAtom atom);
// Scans up to ten atoms, stopping at the first ASAtomNull or Normal; the first blend-mode name, else
// Normal.
ASAtom GrafonBlendModeFromList(const ASAtom* modes);
// The index (0 to 39) of a calculator-function operator name.
bool CalculatorOperatorIndex(ASAtom atom, int32_t* index);
// The index of the first element equal to value, 0 when there is none.
int32_t IntArrayIndexOf(int32_t count, int32_t value, const int32_t* array);
bool IntArrayContains(int32_t count, int32_t value, const int32_t* array);
