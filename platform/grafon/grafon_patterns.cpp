// Pattern servers of the stand-in: a copy of the cell's geometry, the cell port and the first
// server of the paint list, each given back by the paint interface.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// Guards gLast, which NewPatternServer overwrites and GrafonTestLastPattern copies out, possibly
// on different threads.
std::mutex gLastLock;
GrafonPatternMade gLast;

// The maker is matched by the text of its name, and c0 is given back as a copy. A missing object,
// one that is no paint, or one with no maker or another maker gives an empty vector.
std::vector<float> ConstantValues(TesselContainer server) {
  const Object* o = ObjectOf(server);
  if (!o || o->kind != Kind::Paint || !o->info.maker ||
      std::string(o->info.maker) != "NewConstantServer")
    return {};
  return o->c0;
}

// Its address also marks pattern servers: PatternOf compares an object's release pointer with it,
// so no object with another kind of client may use it.
void DeleteGeometry(void* record) { delete static_cast<GrafonPatternGeometry*>(record); }

// Other servers share Kind::Paint, so the release pointer decides. A match also means client
// points to a GrafonPatternGeometry, which the casts in GetPatternParameters and
// GrafonTestPatternGeometry rely on.
Object* PatternOf(TesselContainer c) {
  Object* o = ObjectOf(c);
  if (!o || o->kind != Kind::Paint || o->release != &DeleteGeometry) return nullptr;
  return o;
}

// Addresses arrive as integers, so a 0 has to be caught before the result is read.
const float* Floats(intptr_t p) { return reinterpret_cast<const float*>(p); }

TesselErr NewPatternServer(TesselContainer* out, TesselContainer port, intptr_t box, intptr_t steps,
                           intptr_t matrix, TesselContainer paint, intptr_t paintCount,
                           intptr_t serial, intptr_t flags) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("NewPatternServer")) return error;
  auto geometry = std::make_unique<GrafonPatternGeometry>();
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::fill_n(geometry->box, 4, 0.0f);
  std::fill_n(geometry->steps, 2, 0.0f);
  if (box) std::copy_n(Floats(box), 4, geometry->box);
  if (steps) std::copy_n(Floats(steps), 2, geometry->steps);
  std::copy_n(matrix ? Floats(matrix) : identity, 6, geometry->matrix);
  geometry->serial = serial;
  geometry->flags = flags;
  // A count without a paint is dropped: a null paint with paintCount 3 is kept as 0.
  geometry->paintCount = paint ? paintCount : 0;
  TesselContainer made = NewObject(Kind::Paint, "NewPatternServer", {port, paint});
  if (!made) return NewError("out of memory", 4);
  {
    // The geometry is copied by value while the unique_ptr still owns it, so the record of the
    // last pattern stays readable after the server itself is gone.
    std::lock_guard<std::mutex> hold(gLastLock);
    gLast.geometry = *geometry;
    gLast.hasPort = port != nullptr;
    gLast.paintValues = ConstantValues(paint);
  }
  Object& o = *ObjectOf(made);
  o.info.kind = kGrafonPaintPattern;
  o.info.flags = static_cast<int32_t>(flags);
  // Ownership passes to the object here. Until this point an early return frees the geometry
  // through the unique_ptr; afterwards DeleteGeometry does. Client and release are both set before
  // the container reaches the caller.
  o.client = geometry.release();
  o.release = &DeleteGeometry;
  *out = made;
  return nullptr;
}

// The first kept object is the cell port (a container of the display-list file, not an object of
// this one), or a colour space for servers made over one; the second the first paint, or a
// function.
TesselErr GetPatternParameters(TesselContainer c, TesselContainer* cs, TesselContainer* port,
                               TesselContainer* paintList, TesselContainer* fn, float* matrix,
                               GrafonPatternGeometry* geometry) {
  const Object* o = PatternOf(c);
  if (!o) return NewError("not a pattern", 13);
  const Object* first = ObjectOf(o->info.held[0]);
  const Object* second = ObjectOf(o->info.held[1]);
  const auto* kept = static_cast<const GrafonPatternGeometry*>(o->client);
  // Each kept slot feeds two outputs, and at most one of them is non-null. With a colour space in
  // slot 0, cs gets it and port gets null.
  if (cs) *cs = first && first->kind == Kind::ColorSpace ? o->info.held[0] : nullptr;
  // The port is the fallback case: a cell port gives no object here, so first may be null and the
  // container is still handed out.
  if (port) *port = first && first->kind == Kind::ColorSpace ? nullptr : o->info.held[0];
  if (paintList) *paintList = second && second->kind == Kind::Paint ? o->info.held[1] : nullptr;
  if (fn) *fn = second && second->kind == Kind::Function ? o->info.held[1] : nullptr;
  if (matrix) std::copy_n(kept->matrix, 6, matrix);
  if (geometry) *geometry = *kept;
  return nullptr;
}

// The cast drops the signature, so a procedure and the type its callers use must be kept in step
// by hand.
#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kPatternProcs[] = {
    P("GrafonNewPaintInterface", "NewPatternServer", NewPatternServer),
    P("GrafonPaintInterface", "GetPatternParameters", GetPatternParameters),
};
#undef P

}  // namespace

const ProcEntry* PatternProcs(size_t* count) {
  *count = sizeof kPatternProcs / sizeof kPatternProcs[0];
  return kPatternProcs;
}

}  // namespace grafon

// The pointer is borrowed from the server and is valid only while the server lives.
const GrafonPatternGeometry* GrafonTestPatternGeometry(TesselContainer server) {
  const grafon::Object* o = grafon::PatternOf(server);
  return o ? static_cast<const GrafonPatternGeometry*>(o->client) : nullptr;
}

TesselContainer GrafonTestPatternPort(TesselContainer server) {
  const grafon::Object* o = grafon::PatternOf(server);
  return o ? o->info.held[0] : nullptr;
}

TesselContainer GrafonTestPatternPaint(TesselContainer server) {
  const grafon::Object* o = grafon::PatternOf(server);
  return o ? o->info.held[1] : nullptr;
}

std::vector<float> GrafonTestConstantValues(TesselContainer server) {
  return grafon::ConstantValues(server);
}

GrafonPatternMade GrafonTestLastPattern() {
  std::lock_guard<std::mutex> hold(grafon::gLastLock);
  return grafon::gLast;
}
