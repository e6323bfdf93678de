// Blend modes, calculator operators and integer array searches.
#include "frame/colour/colour_small.h"

#include <cstring>

namespace {

struct BlendMode {
  const char* name;
  int32_t number;
};
// In the order the table is searched.
constexpr BlendMode kBlendModes[] = {
    {"Color", 14},     {"ColorBurn", 7},   {"ColorDodge", 6}, {"Compatible", 0},
    {"Darken", 4},     {"Difference", 3},  {"Exclusion", 8},  {"HardLight", 9},
    {"Hue", 12},       {"Lighten", 5},     {"Luminosity", 15}, {"Multiply", 1},
    {"Normal", 0},     {"Overlay", 10},    {"Saturation", 13}, {"Screen", 2},
    {"SoftLight", 11}};

constexpr const char* kOperators[40] = {
    "abs",   "add",   "and",  "atan", "bitshift", "ceiling", "copy",  "cos",  "cvi",      "cvr",
    "div",   "dup",   "eq",   "exch", "exp",      "floor",   "ge",    "gt",   "idiv",     "if",
    "ifelse", "index", "le",  "lt",   "ln",       "log",     "mod",   "mul",  "ne",       "neg",
    "not",   "or",    "pop",  "roll", "round",    "sin",     "sqrt",  "sub",  "truncate", "xor"};

const BlendMode* FindBlendMode(ASAtom atom) {
  const char* text = ASAtomGetString(atom);
  if (!text) return nullptr;
  for (const BlendMode& mode : kBlendModes)
    if (std::strcmp(mode.name, text) == 0) return &mode;
  return nullptr;
}

}  // namespace

int32_t GrafonBlendModeFromAtom(ASAtom atom) {
  const BlendMode* mode = FindBlendMode(atom);
  return mode ? mode->number : 0;
}

ASAtom GrafonBlendModeName(ASAtom atom) {
  return FindBlendMode(atom) ? atom : ASAtomFromString("Normal");
}

ASAtom GrafonBlendModeFromList(const ASAtom* modes) {
  const ASAtom normal = ASAtomFromString("Normal");
  if (!modes) return normal;
  for (int i = 0; i < 10; ++i) {
    if (modes[i] == ASAtomNull || modes[i] == normal) break;
    if (FindBlendMode(modes[i])) return modes[i];
  }
  return normal;
}

bool CalculatorOperatorIndex(ASAtom atom, int32_t* index) {
  const char* text = ASAtomGetString(atom);
  if (!text) return false;
  for (int32_t i = 0; i < 40; ++i) {
    if (std::strcmp(kOperators[i], text) == 0) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

int32_t IntArrayIndexOf(int32_t count, int32_t value, const int32_t* array) {
  for (int32_t i = 0; array && i < count; ++i)
    if (array[i] == value) return i;
  return 0;
}

bool IntArrayContains(int32_t count, int32_t value, const int32_t* array) {
  for (int32_t i = 0; array && i < count; ++i)
    if (array[i] == value) return true;
  return false;
}
