// The stand-in's flattener: a flattening port is a display-list port that records the page.
// ShowPageB finds the marks that transparency touches, forms regions around them (whole device
// pixels at the settings' resolution), composites each region on the host with the raster
// ports and hands the target port an opaque image of it, clipped to the region; every other mark
// goes to the target as the vector mark it is, clipped away from the regions, or above them when
// nothing composited later covers it (text always, its glyph edges the printer's). A manager
// splits the page box into columns x rows tiles and gives a fresh flattening port per tile, which
// flattens only its tile.
#include "platform/grafon/grafon_flattener.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// Option word of the display lists that serve as flattening ports.
constexpr int32_t kFlatListFlag = 0x10000;
// Kind word of the object a flattening port is made over.
constexpr int32_t kFlatCarrier = 6;
// Tiles a manager gives at most, whatever columns and rows it is asked for.
constexpr int32_t kMaxTiles = 4096;
// The side of the tiles the flattener chooses (mode 2), in points.
constexpr double kAutoTile = 1008;

// The object the port's list was made over: composite space and settings held, tile clip in
// reals (flags 1 when set), spot plates defined counted in values[0].
Object* CarrierOf(TesselContainer port) {
  if (!(GrafonDisplayListFlags(port) & kFlatListFlag)) return nullptr;
  Object* o = ObjectOf(GrafonDisplayListOver(port));
  return o && o->kind == Kind::Port && o->info.kind == kFlatCarrier ? o : nullptr;
}

TesselErr MakeFlatPort(TesselContainer settings, const float* clip, const float* page,
                       TesselContainer* out) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("NewFlatPort")) return error;
  TesselContainer composite = NewObject(Kind::ColorSpace, "NewFlatPort", {});
  if (!composite) return NewError("out of memory", 4);
  Object& space = *ObjectOf(composite);
  space.info.kind = kCMYK;
  space.info.components = 4;
  const bool haveSettings = ObjectOf(settings) && ObjectOf(settings)->kind == Kind::FlatSettings;
  TesselContainer carrier =
      NewObject(Kind::Port, "NewFlatPort", {composite, haveSettings ? settings : nullptr});
  Release(composite);
  if (!carrier) return NewError("out of memory", 4);
  Object& c = *ObjectOf(carrier);
  c.info.kind = kFlatCarrier;
  if (clip) {
    std::memcpy(c.info.reals, clip, sizeof(float) * 4);
    c.info.flags = 1;
  }
  if (page) c.D().bounds.assign(page, page + 4);
  TesselErr error = GrafonDisplayListNew(carrier, kFlatListFlag, out);
  Release(carrier);
  return error;
}

// (settings, port drawn for, page rectangle as four floats or null).
TesselErr NewFlatPort(intptr_t settings, intptr_t, intptr_t page, TesselContainer* out) {
  return MakeFlatPort(reinterpret_cast<TesselContainer>(settings), nullptr,
                      reinterpret_cast<const float*>(page), out);
}
uint8_t IsFlatteningPort(TesselContainer c) { return CarrierOf(c) ? 1 : 0; }
TesselErr FlatPortGetComposite(TesselContainer c, TesselContainer* out) {
  if (out) *out = nullptr;
  Object* carrier = CarrierOf(c);
  if (!carrier) return NewError("not a flattening port", 21);
  *out = carrier->info.held[0];
  return nullptr;
}
TesselErr FlatPortGetSettings(TesselContainer c, TesselContainer* out) {
  if (out) *out = nullptr;
  Object* carrier = CarrierOf(c);
  if (!carrier) return NewError("not a flattening port", 21);
  *out = carrier->info.held[1];
  return nullptr;
}
TesselErr FlatPortDefineSpotColorPlate(TesselContainer c, TesselContainer colorSpace) {
  Object* carrier = CarrierOf(c);
  if (!carrier) return NewError("not a flattening port", 21);
  if (TesselErr error = HookError("DefineSpotColorPlate")) return error;
  if (!colorSpace) return NewError("no spot colour space", 27);
  ++carrier->info.values[0];
  return nullptr;
}
// (port, target port, progress): the recorded page, flattened, into the target.
TesselErr FlatPortShowPageB(TesselContainer c, intptr_t target, intptr_t progress) {
  Object* carrier = CarrierOf(c);
  if (!carrier) return NewError("not a flattening port", 21);
  if (TesselErr error = HookError("ShowPageB")) return error;
  const float* tile = carrier->info.flags ? carrier->info.reals : nullptr;
  const float* page = carrier->D().bounds.size() == 4 ? carrier->D().bounds.data() : nullptr;
  return Flatten(c, reinterpret_cast<TesselContainer>(target), carrier->info.held[1], tile, page,
                 reinterpret_cast<TesselProgress>(progress));
}

// Manager: values 0 tile count, 1 tiling mode, 2 columns, 3 rows; reals the page box; held the
// composite space or port, the settings, and the current tile's port.
TesselErr FlatManagerNew(TesselContainer port, TesselContainer settings, intptr_t box,
                         intptr_t mode, float columns, float rows, TesselContainer* out) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  Object* s = ObjectOf(settings);
  if (!s || s->kind != Kind::FlatSettings) return NewError("manager without settings", 22);
  if (TesselErr error = HookError("NewManager")) return error;
  const auto* page = reinterpret_cast<const float*>(box);
  if (!page) return NewError("manager without a page box", 22);
  auto count = [&](float v) {
    return mode == 1 && v >= 1 && v <= kMaxTiles ? static_cast<int32_t>(v) : 1;
  };
  int32_t cols = count(columns), rowCount = count(rows);
  // Mode 2 leaves the tiling to the flattener: tiles of at most kAutoTile points a side.
  if (mode == 2) {
    auto tiles = [](float a, float b) {
      const double side = std::fabs(static_cast<double>(b) - a);
      return std::isfinite(side) ? static_cast<int32_t>(std::clamp(
                                       std::ceil(side / kAutoTile), 1.0, 64.0))
                                 : 1;
    };
    cols = tiles(page[0], page[2]);
    rowCount = tiles(page[1], page[3]);
  }
  if (static_cast<int64_t>(cols) * rowCount > kMaxTiles) return NewError("too many tiles", 28);
  TesselContainer made = NewObject(Kind::FlatManager, "NewManager", {port, settings});
  if (!made) return NewError("out of memory", 4);
  Object& o = *ObjectOf(made);
  std::memcpy(o.info.reals, page, sizeof(float) * 4);
  o.info.values[0] = cols * rowCount;
  o.info.values[1] = mode;
  o.info.values[2] = cols;
  o.info.values[3] = rowCount;
  o.tile = 1;
  *out = made;
  return nullptr;
}
Object* ManagerOf(TesselContainer c) {
  Object* o = ObjectOf(c);
  return o && o->kind == Kind::FlatManager ? o : nullptr;
}
TesselErr FlatManagerNextTile(TesselContainer c, uint8_t* more) {
  Object* o = ManagerOf(c);
  if (!o || !more) return NewError("not a flattening manager", 23);
  *more = o->tile < o->info.values[0] ? 1 : 0;
  if (*more) ++o->tile;
  return nullptr;
}
int32_t FlatManagerCurrentTile(TesselContainer c) {
  Object* o = ManagerOf(c);
  return o ? o->tile : 0;
}
int32_t FlatManagerNumberOfTiles(TesselContainer c) {
  Object* o = ManagerOf(c);
  return o ? static_cast<int32_t>(o->info.values[0]) : 0;
}
// The current tile's port, borrowed: the manager keeps it until the next tile's is asked for.
TesselErr FlatManagerPortForTile(TesselContainer c, TesselContainer* out) {
  Object* o = ManagerOf(c);
  if (out) *out = nullptr;
  if (!o || !out) return NewError("not a flattening manager", 23);
  const float* box = o->info.reals;
  const int32_t cols = static_cast<int32_t>(o->info.values[2]);
  const int32_t index = o->tile - 1;
  const float x0 = std::min(box[0], box[2]), y0 = std::min(box[1], box[3]);
  const float w = std::abs(box[2] - box[0]) / static_cast<float>(cols);
  const float h = std::abs(box[3] - box[1]) / static_cast<float>(o->info.values[3]);
  // Tiles run left to right from the top row down.
  const int32_t col = index % cols, row = index / cols;
  const float top = y0 + h * static_cast<float>(o->info.values[3]);
  const float clip[4] = {x0 + w * static_cast<float>(col), top - h * static_cast<float>(row + 1),
                         x0 + w * static_cast<float>(col + 1), top - h * static_cast<float>(row)};
  TesselContainer port = nullptr;
  if (TesselErr error =
          MakeFlatPort(o->info.held[1], o->info.values[0] > 1 ? clip : nullptr, box, &port))
    return error;
  Release(o->info.held[2]);
  o->info.held[2] = port;
  *out = port;
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kFlattenerProcs[] = {
    P("GrafonFlatteningPortManagerInterface", "NewManager", FlatManagerNew),
    P("GrafonFlatteningPortManagerInterface", "NextTile", FlatManagerNextTile),
    P("GrafonFlatteningPortManagerInterface", "GetCurrentTile", FlatManagerCurrentTile),
    P("GrafonFlatteningPortManagerInterface", "GetNumberOfTiles", FlatManagerNumberOfTiles),
    P("GrafonFlatteningPortManagerInterface", "GetFlatteningPortForCurrentTile",
      FlatManagerPortForTile),
    P("GrafonFlatteningPortInterface", "NewFlatPort", NewFlatPort),
    P("GrafonFlatteningPortInterface", "GetCompositeColorSpace", FlatPortGetComposite),
    P("GrafonFlatteningPortInterface", "GetSettings", FlatPortGetSettings),
    P("GrafonFlatteningPortInterface", "IsFlatteningPort", IsFlatteningPort),
    P("GrafonFlatteningPortInterface", "ShowPageB", FlatPortShowPageB),
    P("GrafonFlatteningPortInterface", "DefineSpotColorPlate", FlatPortDefineSpotColorPlate),
};
#undef P

}  // namespace

const ProcEntry* FlattenerProcs(size_t* count) {
  *count = sizeof kFlattenerProcs / sizeof kFlattenerProcs[0];
  return kFlattenerProcs;
}

}  // namespace grafon
