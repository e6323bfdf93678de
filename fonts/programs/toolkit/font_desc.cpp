// Defaults of the abstract font's records and the equality tests on them.
#include "fonts/programs/toolkit/font_desc.h"

#include <cstring>
#include <iterator>

namespace {

// The sid must be set explicitly, since zero-initialisation would leave 0, which does not mean
// unassigned.
constexpr FontString kNoString{nullptr, -1};

// Counts and every value in use.
template <class Array>
bool ArraysDiffer(const Array& a, const Array& b) {
  // Equal counts let one index serve both arrays. Values past the count are ignored, and the loop
  // also stops at the array's capacity, so an excessive count cannot read beyond it.
  if (a.cnt != b.cnt) return true;
  for (int32_t i = 0; i < a.cnt && i < static_cast<int32_t>(std::size(a.array)); ++i)
    if (a.array[i] != b.array[i]) return true;
  return false;
}

// Unequal only when both sides have the text and the texts differ.
bool PresentStringsDiffer(const FontString& a, const FontString& b) {
  // An absent text matches anything, which makes this relation non-transitive: "A" matches null
  // and null matches "B", yet "A" and "B" differ.
  return a.ptr != nullptr && b.ptr != nullptr && std::strcmp(a.ptr, b.ptr) != 0;
}

}  // namespace

void PrivateDictInit(PrivateDict* pd) {
  *pd = PrivateDict{};
  // These defaults are the values CheckBlues expects when a dictionary has no zones; change them
  // together with its tests.
  pd->BlueScale = 0.039625f;
  pd->BlueShift = 7;
  pd->BlueFuzz = 1;
  pd->StdHW = -1;
  pd->StdVW = -1;
  pd->ExpansionFactor = 0.06f;
}

void FontDictInit(FontDictRec* fd) {
  *fd = FontDictRec{};
  // The reset leaves FontMatrix with count 0, meaning absent. Only the name and the Private
  // dictionary need values other than zero.
  fd->FontName = kNoString;
  PrivateDictInit(&fd->Private);
}

// Overwrites the whole record, including fdArray and fdCount, without releasing anything, so a
// caller that owns an earlier dictionary array must deal with it first.
void FontDescInit(FontDesc* desc) {
  *desc = FontDesc{};
  for (FontString* s :
       {&desc->version, &desc->Notice, &desc->Copyright, &desc->FullName, &desc->FamilyName,
        &desc->Weight, &desc->PostScript, &desc->BaseFontName, &desc->reserved,
        &desc->cid_CIDFontName, &desc->cid_Registry, &desc->cid_Ordering})
    *s = kNoString;
  desc->UnderlinePosition = -100;
  desc->UnderlineThickness = 50;
  // -1 stands for absent here because 0 is a legitimate value, for example an FSType of 0.
  desc->UniqueID = -1;
  desc->FSType = -1;
  desc->OrigFontType = -1;
  desc->cid_Supplement = -1;
  desc->cid_CIDCount = 8720;
  desc->cid_UIDBase = -1;
  desc->sourceKind = -1;
  desc->unitsPerEm = 1000;
}

void GlyphInfoInit(GlyphInfo* info) {
  *info = GlyphInfo{};
  info->gname = kNoString;
  // Code 0 would be a real code, so unencoded has to be -1; next stays null from the reset.
  info->encoding.code = -1;
  info->sup.begin = -1;
  info->sup.end = -1;
}

int PrivateDictDiffer(const PrivateDict* a, const PrivateDict* b) {
  // Floats are compared exactly, with no tolerance, and array order matters: the same stems in
  // another order count as different.
  const bool differ =
      ArraysDiffer(a->BlueValues, b->BlueValues) || ArraysDiffer(a->OtherBlues, b->OtherBlues) ||
      ArraysDiffer(a->FamilyBlues, b->FamilyBlues) ||
      ArraysDiffer(a->FamilyOtherBlues, b->FamilyOtherBlues) ||
      ArraysDiffer(a->StemSnapH, b->StemSnapH) || ArraysDiffer(a->StemSnapV, b->StemSnapV) ||
      a->BlueScale != b->BlueScale || a->BlueShift != b->BlueShift || a->BlueFuzz != b->BlueFuzz ||
      a->StdHW != b->StdHW || a->StdVW != b->StdVW || a->ForceBold != b->ForceBold ||
      a->LanguageGroup != b->LanguageGroup || a->ExpansionFactor != b->ExpansionFactor;
  return differ ? 1 : 0;
}

int FontDictDiffer(const FontDictRec* a, const FontDictRec* b) {
  // FontName is left out, so dictionaries that differ in name alone are equal.
  const bool differ = a->PaintType != b->PaintType ||
                      PrivateDictDiffer(&a->Private, &b->Private) != 0 ||
                      ArraysDiffer(a->FontMatrix, b->FontMatrix);
  return differ ? 1 : 0;
}

int FontDescDiffer(const FontDesc* a, const FontDesc* b) {
  // Font dictionaries are compared for name-keyed fonts only, and there just the first one. For
  // CID-keyed fonts the registry, ordering and top-level matrix decide instead.
  const bool cid = (a->flags & kFontDescCID) != 0;
  if (cid != ((b->flags & kFontDescCID) != 0)) return 1;
  if (!cid) {
    const bool aHas = a->fdCount > 0 && a->fdArray != nullptr;
    const bool bHas = b->fdCount > 0 && b->fdArray != nullptr;
    // A font with a dictionary never equals one without; when both lack it, the comparison goes on
    // to the top-level values.
    if (aHas != bHas) return 1;
    if (aHas && FontDictDiffer(&a->fdArray[0], &b->fdArray[0]) != 0) return 1;
  }
  if (a->isFixedPitch != b->isFixedPitch || a->ItalicAngle != b->ItalicAngle ||
      a->StrokeWidth != b->StrokeWidth)
    return 1;
  // A registry or ordering present on one side only does not count as a difference, but a matrix
  // present on one side only does, through its count.
  if (cid && (PresentStringsDiffer(a->cid_Registry, b->cid_Registry) ||
              PresentStringsDiffer(a->cid_Ordering, b->cid_Ordering) ||
              ArraysDiffer(a->cid_FontMatrix, b->cid_FontMatrix)))
    return 1;
  return 0;
}
