// Blend modes, calculator operators and integer array searches.
#include "frame/colour/colour_small.h"

#include <cstddef>
#include <cstring>

#include "frame/core/core_globals.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"
#include "support/text/as_text.h"

namespace {

// Name and number are matched by exact, case-sensitive comparison. FindBlendMode hands out
// pointers to these entries, which stay valid because the tables are constant and have static
// lifetime.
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

// The position in this table is the index CalculatorOperatorIndex reports, so "abs" is 0, "ifelse"
// is 20 and "xor" is 39; moving an entry changes results. The list is not strictly alphabetical
// ("lt" precedes "ln"), which suits the linear search. Keep all 40 places filled, since a missing
// initialiser would be a null pointer handed to strcmp.
constexpr const char* kOperators[40] = {
    "abs",   "add",   "and",  "atan", "bitshift", "ceiling", "copy",  "cos",  "cvi",      "cvr",
    "div",   "dup",   "eq",   "exch", "exp",      "floor",   "ge",    "gt",   "idiv",     "if",
    "ifelse", "index", "le",  "lt",   "ln",       "log",     "mod",   "mul",  "ne",       "neg",
    "not",   "or",    "pop",  "roll", "round",    "sin",     "sqrt",  "sub",  "truncate", "xor"};

// A null result is what separates an unknown name from Normal, because the number 0 alone cannot.
const BlendMode* FindBlendMode(ASAtom atom) {
  // Most states blend normally: that answer is found without the name.
  static constexpr BlendMode kNormal = {"Normal", 0};
  if (atom == ASPredefinedAtom<"Normal">()) return &kNormal;
  const char* text = ASAtomGetString(atom);
  if (!text) return nullptr;
  for (const BlendMode& mode : kBlendModes)
    if (std::strcmp(mode.name, text) == 0) return &mode;
  return nullptr;
}

}  // namespace

// Normal, Compatible and an atom that names no blend mode all give 0. A caller that has to tell
// them apart needs the atom from GrafonBlendModeName.
int32_t GrafonBlendModeFromAtom(ASAtom atom) {
  const BlendMode* mode = FindBlendMode(atom);
  return mode ? mode->number : 0;
}

ASAtom GrafonBlendModeName(ASAtom atom) {
  // The atom itself comes back, so Compatible stays Compatible here although it shares number 0
  // with Normal.
  return FindBlendMode(atom) ? atom : ASPredefinedAtom<"Normal">();
}

// The array needs ten readable elements unless an ASAtomNull, a Normal or a known blend mode comes
// sooner. Unknown names are passed over: an unknown name followed by Multiply gives Multiply,
// while Normal followed by Multiply gives Normal.
ASAtom GrafonBlendModeFromList(const ASAtom* modes) {
  const ASAtom normal = ASPredefinedAtom<"Normal">();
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
      // The index is written only on a match, so the caller's value survives a failure. A null
      // index turns the call into a plain test for an operator name.
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

// With the array {7, 9}, searching for 9 gives 1, but 7 and the absent 5 both give 0;
// IntArrayContains settles which it was. A null array or a count of zero or less never enters the
// loop.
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

bool IsProcessColorant(ASAtom atom, int32_t family) {
  static constexpr const char* kRGB[] = {"Red", "Green", "Blue"};
  static constexpr const char* kCMYK[] = {"Cyan", "Magenta", "Yellow", "Black"};
  static constexpr const char* kLab[] = {"L", "a", "b"};
  const char* text = ASAtomGetString(atom);
  if (!text) return false;
  // The list is taken by reference to the array, so its length is part of the type and the same
  // lambda serves the lists of three and of four names.
  auto in = [text](const auto& names) {
    for (const char* name : names)
      if (std::strcmp(name, text) == 0) return true;
    return false;
  };
  switch (family) {
    case 1: return in(kRGB);
    case 2: return in(kCMYK);
    case 3: return in(kLab);
    default: return false;
  }
}

bool ReadNumberPairs(int32_t count, float* pairs, CosObj array, bool checkOrder) {
  // The expected length is worked out in 64 bits so that a very large count cannot wrap round and
  // match a short array. Checking it first also means that pairs is untouched when the array has
  // the wrong length.
  if (count < 0 || !pairs || CosObjGetType(array) != CosArray ||
      CosArrayLength(array) != 2 * static_cast<int64_t>(count))
    return false;
  bool ordered = true;
  for (int32_t i = 0; i < 2 * count; ++i) {
    CosObj item = CosArrayGet(array, i);
    const CosType type = CosObjGetType(item);
    // A non-number ends the read at once, leaving the numbers before it already stored in pairs.
    if (type != CosInteger && type != CosReal) return false;
    pairs[i] = CosFloatValue(item);
    // Only the second number of a pair is compared, with the one before it. For [0 1 5 2] the test
    // at i = 3 finds 5 > 2 and clears ordered; equal numbers pass. The loop goes on, so pairs is
    // completely filled even when the order makes the result false.
    if (i % 2 == 1 && pairs[i - 1] > pairs[i]) ordered = false;
  }
  return !checkOrder || ordered;
}

int32_t CosCountNonNullEntries(CosObj object) {
  // The callback captures nothing so that it can be passed as a plain function pointer; its state
  // travels through the data pointer in this struct.
  struct Count {
    bool dict;
    int32_t n;
  } count = {CosObjGetType(object) == CosDict, 0};
  if (!count.dict && CosObjGetType(object) != CosArray) return 0;
  // Dictionaries give (key, value), arrays (element, null).
  auto counter = [](CosObj first, CosObj second, void* data) -> ASBool {
    auto* c = static_cast<Count*>(data);
    if (CosObjGetType(c->dict ? second : first) != CosNull) ++c->n;
    return 1;
  };
  CosObjEnum(object, counter, &count);
  return count.n;
}

// Zero ends the list, so searching for 0 gives false whatever the list holds. A null list counts
// as empty.
bool IntListContains(const int32_t* list, int32_t value) {
  for (; list && *list; ++list)
    if (*list == value) return true;
  return false;
}

void ProgressMonitorSetTextByID(const ASProgressMonitorRec* record, ASInt32 id, void* value) {
  // Only records that reach as far as the set-text procedure carry one.
  if (!record || record->size <= offsetof(ASProgressMonitorRec, setText) || !record->setText)
    return;
  char text[200] = {};
  if (!ASLoadStringResource(id, text, sizeof text) || !text[0]) return;
  ASText made = nullptr;
  // An error raised while the text is being made is caught here, so a failed conversion does not
  // interrupt the caller's work.
  if (ASCatchToCode([&] { made = ASTextFromEncoded(text, CoreGetHostEncoding()); }) || !made)
    return;
  record->setText(made, value);
  // The text is destroyed as soon as the procedure returns, so it is valid only during that call.
  ASTextDestroy(made);
}

void* CoreCallocOrRaise(ASSize size) { return ASCallocOrRaise(1, size); }
