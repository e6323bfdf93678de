// Paint servers and colour data for the print path: the calibration data of profiles, indexed
// tables' entry sizes, many colours converted at once, the constant server's components, paint
// lists and the paint type as the print port reads it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/grafon/grafon_private.h"

namespace grafon {

void KeepCalData(Object& o, int32_t family, const void* params) {
  if (!params) return;
  // White and black points, then gray's gamma, RGB's matrix and gammas, Lab's a and b ranges.
  size_t count = 0;
  switch (family) {
    case kGray:
      count = 7;
      break;
    case kRGB:
      count = 18;
      break;
    case kLab:
      count = 10;
      break;
    case kCMYK:
      count = 6;
      break;
    default:
      return;
  }
  const auto* values = static_cast<const float*>(params);
  o.D().bounds.assign(values, values + count);
}

namespace {

Object* Of(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  return o && o->kind == kind ? o : nullptr;
}

const float* ProfileGetCalData(TesselContainer profile) {
  Object* o = Of(profile, Kind::Profile);
  return o && !o->D().bounds.empty() ? o->D().bounds.data() : nullptr;
}

// The stand-in's profiles are single ones, never sequences.
TesselContainer ProfileGetNextProfile(TesselContainer) { return nullptr; }

// A profile made with a non-zero second value word has that intent; an engine profile's second
// word is its engine handle, not an intent.
int32_t ProfileGetIntent(TesselContainer profile, uint8_t* hasIntent) {
  Object* o = Of(profile, Kind::Profile);
  const bool has = o && !MadeBy(o, "NewICCProfileV2") && o->info.values[1] != 0;
  if (hasIntent) *hasIntent = has ? 1 : 0;
  return has ? static_cast<int32_t>(o->info.values[1]) : 0;
}

// The undercolour-removal and black-generation functions a space was made with (borrowed).
TesselContainer SpaceGetUCR(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return MadeBy(o, "NewUcrBgColorSpace") && Of(o->info.held[0], Kind::Function) ? o->info.held[0]
                                                                                : nullptr;
}
TesselContainer SpaceGetBG(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return MadeBy(o, "NewUcrBgColorSpace") && Of(o->info.held[1], Kind::Function) ? o->info.held[1]
                                                                                : nullptr;
}

int32_t SpaceGetIndexedNumComps(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return o && o->info.kind == kIndexed ? static_cast<int32_t>(o->info.values[2]) : 0;
}

// No space of the stand-in carries an overprint mode of its own.
int32_t SpaceGetOPM(TesselContainer, uint8_t* has) {
  if (has) *has = 0;
  return 0;
}

// count colours of 8-bit components, as ConvertOneColor converts them: each component spans 0 to
// 1, Lab's L 0 to 100 and a, b the space's range, an Indexed space's component is the index.
TesselErr SpaceConvertColors(TesselContainer source, const uint8_t* in, TesselContainer destination,
                             uint8_t* out, int32_t count, TesselContainer) {
  if (TesselErr error = HookError("ConvertColors")) return error;
  Object* from = Of(source, Kind::ColorSpace);
  Object* to = Of(destination, Kind::ColorSpace);
  if (!from || !to || !in || !out || count < 0) return NewError("bad colour conversion", 3);
  return ConvertSamples(source, in, from->info.components, destination, out, to->info.components,
                        count);
}

// A constant server's components (at most 32 into values); the count.
int32_t PaintGetConstantValues(TesselContainer paint, float* values) {
  Object* o = Of(paint, Kind::Paint);
  if (!o || !MadeBy(o, "NewConstantServer")) return 0;
  if (values) std::copy(o->c0.begin(), o->c0.end(), values);
  return static_cast<int32_t>(o->c0.size());
}

// Image servers answer 1 and composite servers (paint lists) 10; shadings their record's type.
int32_t PaintGetType(TesselContainer c) {
  Object* o = Of(c, Kind::Paint);
  if (!o) return -1;
  if (MadeBy(o, "NewImageServer")) return 1;
  if (MadeBy(o, "NewCompositeServer")) return 10;
  if (MadeBy(o, "NewPatternServer")) return 3;
  if (const GrafonShadingRecord* r = GrafonTestShadingRecord(c)) return r->type;
  return o->info.kind;
}

int32_t PaintNumCompositePaintServers(TesselContainer paint) {
  Object* o = Of(paint, Kind::Paint);
  return MadeBy(o, "NewCompositeServer") ? static_cast<int32_t>(o->D().members.size()) : 0;
}

TesselContainer PaintGetPaintServerFromComposite(TesselContainer paint, int32_t index) {
  Object* o = Of(paint, Kind::Paint);
  if (!MadeBy(o, "NewCompositeServer") || index < 0 ||
      index >= static_cast<int32_t>(o->D().members.size()))
    return nullptr;
  return o->D().members[static_cast<size_t>(index)];
}

TesselErr PaintGetImageParameters(TesselContainer paint, TesselContainer* image, float* matrix) {
  Object* o = Of(paint, Kind::Paint);
  if (!MadeBy(o, "NewImageServer")) return NewError("not an image server", 3);
  if (image) *image = o->info.held[0];
  if (matrix) {
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy_n(o->c0.size() == 6 ? o->c0.data() : identity, 6, matrix);
  }
  return nullptr;
}

// A list merged as inks laid one over another: each member's constant colour in DeviceCMYK,
// every channel 1 - (1 - c1)(1 - c2)...; a list holding any other paint merges into its first
// member, the paint that lies at the bottom.
TesselErr PaintConvertCompositeToProcess(TesselContainer list, TesselContainer, TesselContainer,
                                         TesselContainer* out) {
  if (TesselErr error = HookError("ConvertCompositeToProcess")) return error;
  if (!out) return NewError("missing output", 2);
  *out = nullptr;
  Object* o = Of(list, Kind::Paint);
  if (!MadeBy(o, "NewCompositeServer") || o->D().members.empty())
    return NewError("not a paint list", 3);
  for (TesselContainer member : o->D().members)
    if (!MadeBy(Of(member, Kind::Paint), "NewConstantServer")) {
      Retain(o->D().members.front());
      *out = o->D().members.front();
      return nullptr;
    }
  static const auto newBase = reinterpret_cast<GrafonNewBaseColorSpaceProc>(
      ProcFor("GrafonNewColorSpaceInterface", "NewBaseColorSpace"));
  static const auto convert = reinterpret_cast<GrafonColorSpaceConvertOneColorProc>(
      ProcFor("GrafonColorSpaceInterface", "ConvertOneColor"));
  static const auto newConstant = reinterpret_cast<GrafonNewConstantServerProc>(
      ProcFor("GrafonNewPaintInterface", "NewConstantServer"));
  if (!newBase || !convert || !newConstant) return NewError("paint list cannot be merged", 37);
  TesselContainer cmyk = nullptr;
  if (TesselErr error = newBase(&cmyk, kCMYK, 0)) return error;
  float left[4] = {1, 1, 1, 1};
  TesselErr error = nullptr;
  for (TesselContainer member : o->D().members) {
    Object* m = ObjectOf(member);
    float ink[32] = {};
    if (!m->info.held[0]) {
      error = NewError("paint without colour space", 3);
      break;
    }
    if ((error = convert(m->info.held[0], m->c0.data(), cmyk, ink, nullptr))) break;
    for (int32_t j = 0; j < 4; ++j) left[j] *= 1.0f - std::clamp(ink[j], 0.0f, 1.0f);
  }
  if (!error) {
    const float merged[4] = {1 - left[0], 1 - left[1], 1 - left[2], 1 - left[3]};
    error = newConstant(out, cmyk, reinterpret_cast<intptr_t>(merged));
  }
  Release(cmyk);
  return error;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kPaintColourProcs[] = {
    P("GrafonColorProfileInterface", "GetCalData", ProfileGetCalData),
    P("GrafonColorProfileInterface", "GetNextProfile", ProfileGetNextProfile),
    P("GrafonColorProfileInterface", "GetIntent", ProfileGetIntent),
    P("GrafonColorSpaceInterface", "GetUCR", SpaceGetUCR),
    P("GrafonColorSpaceInterface", "GetBG", SpaceGetBG),
    P("GrafonColorSpaceInterface", "GetIndexedNumComps", SpaceGetIndexedNumComps),
    P("GrafonColorSpaceInterface", "GetOPM", SpaceGetOPM),
    P("GrafonColorSpaceInterface", "ConvertColors", SpaceConvertColors),
    P("GrafonPaintInterface", "GetType", PaintGetType),
    P("GrafonPaintInterface", "GetConstantValues", PaintGetConstantValues),
    P("GrafonPaintInterface", "NumCompositePaintServers", PaintNumCompositePaintServers),
    P("GrafonPaintInterface", "GetPaintServerFromComposite", PaintGetPaintServerFromComposite),
    P("GrafonPaintInterface", "GetImageParameters", PaintGetImageParameters),
    P("GrafonPaintInterface", "ConvertCompositeToProcess", PaintConvertCompositeToProcess),
};
#undef P

}  // namespace

const ProcEntry* PaintColourProcs(size_t* count) {
  *count = sizeof kPaintColourProcs / sizeof kPaintColourProcs[0];
  return kPaintColourProcs;
}

}  // namespace grafon

TesselContainer GrafonTestNewPaintList(const TesselContainer* servers, int32_t count) {
  using namespace grafon;
  TesselContainer made = NewObject(Kind::Paint, "NewCompositeServer", {});
  if (!made) return nullptr;
  Object* o = ObjectOf(made);
  o->info.kind = 10;
  for (int32_t i = 0; servers && i < count; ++i) {
    Retain(servers[i]);
    o->D().members.push_back(servers[i]);
  }
  return made;
}

TesselContainer GrafonTestNewPaint(int32_t type) {
  using namespace grafon;
  TesselContainer made = NewObject(Kind::Paint, "GrafonTestNewPaint", {});
  if (made) ObjectOf(made)->info.kind = type;
  return made;
}
