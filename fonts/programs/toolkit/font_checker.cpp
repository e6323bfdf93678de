// The font dictionary checker.
#include "fonts/programs/toolkit/font_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fonts/programs/toolkit/toolkit_frame.h"

namespace {

// Must stay the same float literal that PrivateDictInit stores: CheckBlues compares with !=, so
// even a rounding difference would be reported.
constexpr float kDefaultBlueScale = 0.039625f;

// Carries what the helpers need to judge and report a value. FontDescCheck changes fdIndex between
// dictionaries and Report attaches the current one to the finding. Report dereferences reporter,
// so it may be called only after FontDescCheck has found reporting possible.
struct Checker {
  FontCheckReporter* reporter;
  int32_t fdIndex;
  double unitsPerEm;

  void Report(int32_t code) const { reporter->Report(reporter, code, fdIndex); }
};

// Accepts 24-bit values, 0 to 16777215. Callers test for -1, which means absent, before calling.
bool OutsideUID(int32_t value) { return value < 0 || value > 0xFFFFFF; }

// A value that should be 0 or 1 and is neither becomes 0.
bool RepairBoolean(int32_t* value) {
  if (*value == 0 || *value == 1) return false;
  *value = 0;
  return true;
}

template <class Array>
bool StrictlyIncreasing(const Array& a) {
  // Equal neighbours fail too, so 80, 80 is rejected; an array with one value or none passes.
  for (int32_t i = 1; i < a.cnt; ++i)
    if (!(a.array[i - 1] < a.array[i])) return false;
  return true;
}

template <class Array>
bool Contains(const Array& a, float value) {
  return std::find(a.array, a.array + a.cnt, value) != a.array + a.cnt;
}

template <class Array>
void CheckStems(const Checker& c, float width, const Array& snap, int32_t missing,
                int32_t invalidWidth, int32_t invalidSnap) {
  // -1 marks an absent width: snap values without it are one finding, and nothing else is checked.
  if (width == -1) {
    if (snap.cnt > 0) c.Report(missing);
    return;
  }
  // Zero is accepted, and so is exactly half an em: with 1000 units, 500 passes and 501 does not.
  const bool widthBad = width < 0 || width > c.unitsPerEm / 2;
  if (widthBad) c.Report(invalidWidth);
  if (!StrictlyIncreasing(snap)) c.Report(invalidSnap);
  // Membership is tested only for a width in range, so invalidWidth is reported at most once per
  // call.
  if (!widthBad && snap.cnt > 0 && !Contains(snap, width)) c.Report(invalidWidth);
}

// False (after reporting) when the array has an odd count or a pair whose top lies below its
// bottom; otherwise reports each value beyond four ems.
template <class Array>
bool CheckBlueArray(const Checker& c, const Array& a, int32_t invalid, int32_t tooLarge) {
  bool bad = a.cnt % 2 != 0;
  for (int32_t i = 0; !bad && i + 1 < a.cnt; i += 2) bad = a.array[i + 1] < a.array[i];
  if (bad) {
    c.Report(invalid);
    return false;
  }
  // An oversized value does not make the array unusable, so its zones are still checked. With 1000
  // units, 4000 passes and 4001 is reported.
  for (int32_t i = 0; i < a.cnt; ++i)
    if (std::fabs(a.array[i]) > 4 * c.unitsPerEm) c.Report(tooLarge);
  return true;
}

struct Zone {
  float low;
  float high;
  bool bottom;
};

template <class Primary, class Other>
void CheckZones(const Checker& c, const PrivateDict& pd, const Primary& primary, const Other& other,
                int32_t overlapCode) {
  // Seven pairs from a full 14-value array and five from a 10-value one fill these 12 places; the
  // size must grow if either capacity in PrivateDict does.
  Zone zones[(14 + 10) / 2];
  int32_t n = 0;
  // The first primary pair is a bottom zone and the later ones are top zones; pairs from other are
  // all bottom zones.
  for (int32_t i = 0; i + 1 < primary.cnt; i += 2)
    zones[n++] = {primary.array[i], primary.array[i + 1], i == 0};
  for (int32_t i = 0; i + 1 < other.cnt; i += 2)
    zones[n++] = {other.array[i], other.array[i + 1], true};
  if (n == 0) return;
  std::stable_sort(zones, zones + n, [](const Zone& a, const Zone& b) { return a.low < b.low; });
  double tallest = 0;
  for (int32_t i = 0; i < n; ++i) tallest = std::max(tallest, double(zones[i].high) - zones[i].low);
  // With BlueScale 0.039625 and 1000 units the factor is 9.51: a tallest zone of 25 gives 237.75
  // and passes, 26 gives 247.26 and is reported.
  if (double(pd.BlueScale) * 72 * c.unitsPerEm / 300 * tallest >= 240)
    c.Report(kCheckBlueScaleTooLarge);
  for (int32_t i = 1; i < n; ++i) {
    const Zone& previous = zones[i - 1];
    // Sorted neighbours of the same kind need a gap. With BlueFuzz 1, a zone ending at 0 requires
    // the next to start at 3 or higher. The break limits this to one finding per call.
    if (zones[i].bottom == previous.bottom && zones[i].low < previous.high + 2 * pd.BlueFuzz + 1) {
      c.Report(overlapCode);
      break;
    }
  }
}

void CheckBlues(const Checker& c, const PrivateDict& pd) {
  // With no zones the three parameters have nothing to act on, so each value that departs from its
  // default is reported.
  if (pd.BlueValues.cnt == 0 && pd.OtherBlues.cnt == 0 && pd.FamilyBlues.cnt == 0 &&
      pd.FamilyOtherBlues.cnt == 0) {
    if (pd.BlueScale != kDefaultBlueScale) c.Report(kCheckBlueScaleUseless);
    if (pd.BlueShift != 7) c.Report(kCheckBlueShiftUseless);
    if (pd.BlueFuzz != 1) c.Report(kCheckBlueFuzzUseless);
    return;
  }
  // CheckZones relies on even counts and ordered pairs, so the first malformed array ends the blue
  // checks and later arrays are not examined.
  if (!CheckBlueArray(c, pd.BlueValues, kCheckBlueValuesInvalid, kCheckBlueValuesTooLarge) ||
      !CheckBlueArray(c, pd.OtherBlues, kCheckBlueValuesInvalid + 1,
                      kCheckBlueValuesTooLarge + 1) ||
      !CheckBlueArray(c, pd.FamilyBlues, kCheckBlueValuesInvalid + 2,
                      kCheckBlueValuesTooLarge + 2) ||
      !CheckBlueArray(c, pd.FamilyOtherBlues, kCheckBlueValuesInvalid + 3,
                      kCheckBlueValuesTooLarge + 3))
    return;
  CheckZones(c, pd, pd.BlueValues, pd.OtherBlues, kCheckRegularZoneOverlap);
  CheckZones(c, pd, pd.FamilyBlues, pd.FamilyOtherBlues, kCheckFamilyZoneOverlap);
}

void CheckFontDict(FontDesc* desc, FontDictRec* fd, const Checker& c, bool reporting) {
  // The repairs come before the reporting test because they must happen without a reporter too.
  // isFixedPitch belongs to the description, so the first dictionary visited repairs it and later
  // ones find 0.
  const bool fixedPitch = RepairBoolean(&desc->isFixedPitch);
  const bool forceBold = RepairBoolean(&fd->Private.ForceBold);
  const bool languageGroup = RepairBoolean(&fd->Private.LanguageGroup);
  if (!reporting) return;
  if (fixedPitch) c.Report(kCheckIsFixedPitch);
  if (forceBold) c.Report(kCheckForceBold);
  if (languageGroup) c.Report(kCheckLanguageGroup);
  const PrivateDict& pd = fd->Private;
  CheckStems(c, pd.StdHW, pd.StemSnapH, kCheckStdHWMissing, kCheckStdHWInvalid,
             kCheckStemSnapHInvalid);
  CheckStems(c, pd.StdVW, pd.StemSnapV, kCheckStdVWMissing, kCheckStdVWInvalid,
             kCheckStemSnapVInvalid);
  CheckBlues(c, pd);
}

}  // namespace

void FontDescCheck(FontDesc* desc, FontCheckReporter* reporter) {
  const bool reporting = reporter != nullptr && reporter->Report != nullptr;
  // A missing or negative unitsPerEm falls back to 1000, which keeps the em-based limits
  // meaningful.
  Checker c{reporter, -1, desc->unitsPerEm > 0 ? double(desc->unitsPerEm) : 1000.0};
  const bool cid = (desc->flags & kFontDescCID) != 0;
  if (reporting) {
    // Bits 1, 2, 3, 8 and 9 are allowed: 0x0008 passes, 0x0001 is reported. -1 needs its own test
    // because it has every bit set.
    if (desc->FSType != -1 && (desc->FSType & 0xFCF1) != 0) c.Report(kCheckFSTypeReserved);
    if (desc->UniqueID != -1 && OutsideUID(desc->UniqueID)) c.Report(kCheckUniqueIDRange);
    if (cid && desc->cid_UIDBase != -1 && OutsideUID(desc->cid_UIDBase))
      c.Report(kCheckUIDBaseRange);
    if (desc->UnderlinePosition > 0) c.Report(kCheckUnderlinePosition);
    // Written as a negation so that NaN is reported along with zero and negative values.
    if (!(desc->UnderlineThickness > 0)) c.Report(kCheckUnderlineThickness);
  }
  if (desc->fdArray == nullptr) return;
  for (int32_t i = 0; i < desc->fdCount; ++i) {
    // A name-keyed font has just its first dictionary checked, under index -1; a CID-keyed font
    // has each one checked under its own index.
    c.fdIndex = cid ? i : -1;
    CheckFontDict(desc, &desc->fdArray[i], c, reporting);
    if (!cid) break;
  }
}

const char* CheckerErrorText(int32_t code) { return FontCheckerErrorText(code); }
