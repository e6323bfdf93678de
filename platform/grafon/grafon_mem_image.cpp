// Images over memory: their sample address and instantiation, and virtual images read through
// the memory of a wider image.
#include "platform/grafon/grafon_mem_image.h"

#include <algorithm>

#include "platform/grafon/grafon_private.h"

namespace grafon {

namespace {

const void* ImagePeekBaseAddr(TesselContainer c) {
  const Object* o = ImageOf(c);
  if (!OverBuffer(o) || !o->buffer) return nullptr;
  auto bufferProc = reinterpret_cast<TesselSharedBuffGetBufferProc>(
      BinderGetProc()("TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"));
  return bufferProc ? bufferProc(o->buffer) : nullptr;
}

size_t ImageGetBufferSize(TesselContainer c) {
  const Object* o = ImageOf(c);
  if (!OverBuffer(o) || !o->buffer) return 0;
  auto sizeProc = reinterpret_cast<TesselSharedBuffGetSizeProc>(
      BinderGetProc()("TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"));
  return sizeProc ? sizeProc(o->buffer) : 0;
}

TesselErr ImageInstantiateImage(TesselContainer c, TesselContainer* out) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("InstantiateImage")) return error;
  const Object* o = ImageOf(c);
  if (!o) return NewError("not an image", 28);
  if (OverBuffer(o)) {
    Retain(c);
    *out = c;
    return nullptr;
  }
  // Virtual images over memory hold their memory image second; a client producer's images are
  // produced only while drawing.
  TesselContainer memory = MadeBy(o, "NewImageProducer") ? o->info.held[1] : nullptr;
  if (!OverBuffer(ImageOf(memory))) return NewError("image cannot be instantiated", 51);
  Retain(memory);
  *out = memory;
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kMemImageProcs[] = {
    P("GrafonImageInterface", "PeekBaseAddr", ImagePeekBaseAddr),
    P("GrafonImageInterface", "GetBufferSize", ImageGetBufferSize),
    P("GrafonImageInterface", "InstantiateImage", ImageInstantiateImage),
};
#undef P

}  // namespace

const ProcEntry* MemImageProcs(size_t* count) {
  *count = sizeof kMemImageProcs / sizeof kMemImageProcs[0];
  return kMemImageProcs;
}

}  // namespace grafon

using namespace grafon;

TesselContainer GrafonNewMemoryVirtualImage(TesselContainer memoryImage, const int32_t* bounds,
                                            const float* decode, int32_t decodeCount) {
  const Object* m = ImageOf(memoryImage);
  if (!OverBuffer(m) || !bounds || decodeCount < 0) return nullptr;
  const intptr_t* v = m->info.values;
  if (bounds[0] < v[0] || bounds[1] < v[1] || bounds[2] > v[2] || bounds[3] > v[3] ||
      bounds[0] > bounds[2] || bounds[1] > bounds[3])
    return nullptr;
  TesselContainer made = NewObject(Kind::Image, "NewImageProducer", {m->info.held[0], memoryImage});
  if (!made) return nullptr;
  Object& o = *ObjectOf(made);
  o.size.assign(bounds, bounds + 4);
  if (decode) o.decode.assign(decode, decode + decodeCount);
  // What images over a producer keep: bounds, depth, row width, encoding, decode and matte.
  const intptr_t values[] = {
      0, v[4], v[5], v[6], decode ? reinterpret_cast<intptr_t>(o.decode.data()) : 0, 0};
  std::copy(std::begin(values), std::end(values), o.info.values);
  return made;
}
