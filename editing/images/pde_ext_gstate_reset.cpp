// The reset dictionary: the new graphic-state dictionary completed with the default of every
// parameter the earlier one set and the new one leaves out.
#include "editing/images/pde_ext_gstate.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Pair marks a parameter with two keys, handled apart from the others; the remaining values each
// stand for one default object.
enum class Reset { False, True, Zero, One, Default, None, Normal, Pair };

struct ResetEntry {
  const char* key;
  const char* second;  // the key's second form, for pairs
  Reset value;
};

// The writer's order.
constexpr ResetEntry kResetEntries[] = {
    {"SA", nullptr, Reset::False},    {"OP", nullptr, Reset::False},
    {"op", nullptr, Reset::False},    {"OPM", nullptr, Reset::Zero},
    {"TK", nullptr, Reset::True},     {"BG", "BG2", Reset::Pair},
    {"UCR", "UCR2", Reset::Pair},     {"TR", "TR2", Reset::Pair},
    {"HT", nullptr, Reset::Default},  {"SM", nullptr, Reset::One},
    {"CA", nullptr, Reset::One},      {"ca", nullptr, Reset::One},
    {"SMask", nullptr, Reset::None},  {"AIS", nullptr, Reset::False},
    {"BM", nullptr, Reset::Normal},
};

// The default branch serves both Default and the second key of a pair. One is made as a real, 1.0,
// not as an integer.
CosObj DefaultValue(CosDoc doc, Reset value) {
  switch (value) {
    case Reset::False:
      return CosNewBoolean(doc, 0, 0);
    case Reset::True:
      return CosNewBoolean(doc, 0, 1);
    case Reset::Zero:
      return CosNewInteger(doc, 0, 0);
    case Reset::One:
      return CosNewFixed(doc, 0, fixedOne);
    case Reset::None:
      return CosNewName(doc, 0, ASAtomFromString("None"));
    case Reset::Normal:
      return CosNewName(doc, 0, ASAtomFromString("Normal"));
    default:
      return CosNewName(doc, 0, ASAtomFromString("Default"));
  }
}

}  // namespace

// With q alone the result is q's own dictionary, not a copy, so changes made to it would reach q.
// With r alone it holds just the defaults for listed keys that r set; with neither it is an empty
// dictionary.
CosObj PDEExtGStateMakeResetDict(PDEExtGState r, PDEExtGState q, CosDoc doc) {
  CosObj earlier = CosNewNull();
  CosObj later = CosNewNull();
  if (r) PDEExtGStateGetCosObj(r, &earlier);
  if (q) PDEExtGStateGetCosObj(q, &later);
  if (q && !r) return later;
  // Copied because defaults are added and keys removed below, which must leave q's dictionary as
  // it is.
  const CosObj result = q ? PDECosObjCopy(doc, later, 1) : CosNewDict(doc, 1);
  const bool hasEarlier = CosObjGetType(earlier) == CosDict;
  auto earlierHas = [&](const char* key) {
    return hasEarlier && CosDictKnown(earlier, ASAtomFromString(key));
  };
  for (const ResetEntry& entry : kResetEntries) {
    const ASAtom key = ASAtomFromString(entry.key);
    if (entry.value != Reset::Pair) {
      // If r sets CA to 0.5 and q has only ca, the result keeps q's ca and gains CA 1.0.
      if (earlierHas(entry.key) && !CosDictKnown(result, key))
        CosDictPut(result, key, DefaultValue(doc, entry.value));
      continue;
    }
    const ASAtom second = ASAtomFromString(entry.second);
    const bool first = CosDictKnown(result, key);
    const bool other = CosDictKnown(result, second);
    // When q has both forms the second stays and the first goes. When it has neither and r had TR,
    // the result gets TR2 Default.
    if (first && other)
      CosDictRemove(result, key);
    else if (!first && !other && (earlierHas(entry.key) || earlierHas(entry.second)))
      CosDictPut(result, second, DefaultValue(doc, Reset::Default));
  }
  return result;
}
