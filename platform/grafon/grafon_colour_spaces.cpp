// Colour-space members the resource builders call: component counts and ranges, colour-space
// lists, and images allocated for separations with their bounds, decode ranges and image lists.
#include <algorithm>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

namespace grafon {
namespace {

constexpr uint32_t kLabSignature = 0x4C616220;  // 'Lab '

Object* Of(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  return o && o->kind == kind ? o : nullptr;
}

int32_t SpaceNumColorComponents(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return o ? o->info.components : 0;
}

// Lab spaces: L over (0, 100) and a, b over the profile's range; other spaces report none.
int32_t SpaceGetRange(TesselContainer c, float* pairs) {
  Object* o = Of(c, Kind::ColorSpace);
  // held[0] is the space's profile; a space without one fails the check below and reports no
  // range.
  Object* profile = o ? Of(o->info.held[0], Kind::Profile) : nullptr;
  if (!profile || !pairs || o->info.kind != kLab) return 0;
  const float defaults[4] = {-128, 127, -128, 127};
  // The profile's own range counts only when it has exactly four numbers; otherwise the usual
  // 8-bit a and b limits stand in.
  const float* ab = profile->D().range.size() == 4 ? profile->D().range.data() : defaults;
  pairs[0] = 0.0f;
  pairs[1] = 100.0f;
  // Six floats are written in all, while the return value counts pairs: with the defaults they are
  // 0, 100, -128, 127, -128, 127.
  std::copy(ab, ab + 4, pairs + 2);
  return 3;
}

TesselErr ColorSpaceListAdd(TesselContainer list, TesselContainer space) {
  return ListAddMember(list, space, "AddColorSpace", Kind::ColorSpace);
}
TesselErr ImageListAdd(TesselContainer list, TesselContainer image) {
  return ListAddMember(list, image, "AddImage", Kind::Image);
}

// Records the fill value; the stand-in keeps no pixels.
TesselErr ImageInitBuffer(TesselContainer image, int32_t value) {
  if (TesselErr error = HookError("InitBuffer")) return error;
  Object* o = Of(image, Kind::Image);
  if (!o) return NewError("not an image", 41);
  // The value and a count of the calls go into info, where GrafonTestObjectInfo lets a test read
  // them.
  o->info.flags = value;
  ++o->info.eraseCount;
  return nullptr;
}

// Bits per component times the colour space's components; 0 when either is unknown.
int32_t ImageGetBitsPerPixel(TesselContainer image) {
  Object* o = Of(image, Kind::Image);
  if (!o) return 0;
  const Object* space = Of(o->info.held[0], Kind::ColorSpace);
  // values[1] is the bits per component: 8 bits in a space of 4 components give 32.
  return space ? static_cast<int32_t>(o->info.values[1]) * space->info.components : 0;
}

// Bounds as four integers (x0, y0, x1, y1).
TesselErr ImageGetBounds(TesselContainer image, int32_t* bounds) {
  Object* o = Of(image, Kind::Image);
  // The copy below writes the whole size vector, so exactly four entries are required to stay
  // within the caller's four integers.
  if (!o || !bounds || o->D().size.size() != 4) return NewError("image without bounds", 42);
  std::copy(o->D().size.begin(), o->D().size.end(), bounds);
  return nullptr;
}

// Borrowed: the decode pairs the image was made with, or null.
const float* ImageGetDecode(TesselContainer image) {
  Object* o = Of(image, Kind::Image);
  return o && !o->D().decode.empty() ? o->D().decode.data() : nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
// Both list interfaces share the count and index functions: a member's kind is checked when it is
// added, so reading needs no check of it.
const ProcEntry kSpaceProcs[] = {
    P("GrafonColorSpaceInterface", "NumColorComponents", SpaceNumColorComponents),
    P("GrafonColorSpaceInterface", "GetRange", SpaceGetRange),
    P("GrafonColorSpaceListInterface", "AddColorSpace", ColorSpaceListAdd),
    P("GrafonColorSpaceListInterface", "GetNumColorSpaces", ListMemberCount),
    P("GrafonColorSpaceListInterface", "GetNthColorSpace", ListMemberAt),
    P("GrafonImageListInterface", "AddImage", ImageListAdd),
    P("GrafonImageListInterface", "GetNumImages", ListMemberCount),
    P("GrafonImageListInterface", "GetNthImage", ListMemberAt),
    P("GrafonImageInterface", "InitBuffer", ImageInitBuffer),
    P("GrafonImageInterface", "GetBounds", ImageGetBounds),
    P("GrafonImageInterface", "GetBitsPerPixel", ImageGetBitsPerPixel),
    P("GrafonImageInterface", "GetDecode", ImageGetDecode),
};
#undef P

}  // namespace

// The list takes a reference to each member, which DeleteObject releases along with the list.
// Duplicates are kept: a space added twice is counted twice and holds two references.
TesselErr ListAddMember(TesselContainer list, TesselContainer member, const char* hook,
                        Kind kind) {
  if (TesselErr error = HookError(hook)) return error;
  Object* l = Of(list, Kind::List);
  if (!l || !Of(member, kind)) return NewError("not a list or not a member of its kind", 40);
  Retain(member);
  l->D().members.push_back(member);
  return nullptr;
}

int32_t ListMemberCount(TesselContainer list) {
  Object* l = Of(list, Kind::List);
  return l ? static_cast<int32_t>(l->D().members.size()) : 0;
}

// The member is borrowed: no reference is added, so a caller that needs it beyond the list's life
// must Retain it. An index outside the list gives null.
TesselContainer ListMemberAt(TesselContainer list, int32_t index) {
  Object* l = Of(list, Kind::List);
  if (!l || index < 0 || static_cast<size_t>(index) >= l->D().members.size()) return nullptr;
  return l->D().members[static_cast<size_t>(index)];
}

const ProcEntry* ColourSpaceProcs(size_t* count) {
  *count = sizeof kSpaceProcs / sizeof kSpaceProcs[0];
  return kSpaceProcs;
}

// The family comes from the colour engine, reached through the binder. The outputs are written
// only when the answer is true, so after false they keep what the caller put there.
bool EngineProfileFamily(intptr_t engineProfile, int32_t* family, int32_t* components) {
  TesselGetProcFn get = BinderGetProc();
  auto space = get ? reinterpret_cast<Hueko_ProfileColorSpaceProc2>(get(
                         "HuekoInterface2", "ProfileColorSpace", "Hueko_ProfileColorSpaceProc2"))
                   : nullptr;
  uint32_t signature = 0;
  if (!space || space(static_cast<HuekoProfileRef>(engineProfile), &signature) != 0) return false;
  // The signature packs four ASCII letters with the first in the highest byte: G 0x47, R 0x52, A
  // 0x41, Y 0x59. Shorter names are padded with a space, 0x20.
  switch (signature) {
    case 0x47524159:  // 'GRAY'
      *family = kGray, *components = 1;
      return true;
    case 0x52474220:  // 'RGB '
      *family = kRGB, *components = 3;
      return true;
    case 0x434D594B:  // 'CMYK'
      *family = kCMYK, *components = 4;
      return true;
    case kLabSignature:
      *family = kLab, *components = 3;
      return true;
    // Unlike HeaderFamily, which falls back to kICCBased, an unlisted space is a failure here.
    default:
      return false;
  }
}

}  // namespace grafon
