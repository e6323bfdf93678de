// Images over memory: their sample address and instantiation, and virtual images read through
// the memory of a wider image.
#include "platform/grafon/grafon_mem_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_record_image.h"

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

// A virtual image over a client producer as an image over memory of its bounds: every row the
// producer delivers, at the image's depth; a producer that leaves a row out, or delivers another
// depth, cannot be instantiated.
TesselErr InstantiateProduced(TesselContainer c, const Object* o, TesselContainer* out) {
  GrafonImageFill fill;
  const int32_t bitsPerPixel = static_cast<int32_t>(o->info.values[1]);
  if (!PullProducerImage(c, &fill) || fill.height <= 0 || fill.rowsDelivered != fill.height ||
      fill.bitsPerPixel != bitsPerPixel)
    return NewError("image cannot be instantiated", 51);
  const uint64_t rowBytes = (static_cast<uint64_t>(fill.width) * bitsPerPixel + 7) / 8;
  if (rowBytes > INT32_MAX || fill.bytes.size() != rowBytes * fill.height)
    return NewError("image cannot be instantiated", 51);
  auto newBuffer = reinterpret_cast<TesselSharedBuffNewBufferV2Proc>(
      BinderGetProc()("TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc"));
  auto releaseBuffer = reinterpret_cast<TesselSharedBuffReleaseProc>(
      BinderGetProc()("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"));
  static const auto newImage =
      reinterpret_cast<GrafonNewImageProc>(ProcFor("GrafonNewImageInterface", "NewImage"));
  if (!newBuffer || !releaseBuffer || !newImage)
    return NewError("image cannot be instantiated", 51);
  // The buffer owns a copy of the rows; an empty image still gets a byte to point at.
  void* rows = std::malloc(std::max<size_t>(fill.bytes.size(), 1));
  if (!rows) return NewError("out of memory", 4);
  std::memcpy(rows, fill.bytes.data(), fill.bytes.size());
  TesselSharedBuff buffer = newBuffer(
      fill.bytes.size(), rows, [](void* p) { std::free(p); }, 0);
  if (!buffer) return NewError("out of memory", 4);
  const int32_t bounds[4] = {o->D().size[0], o->D().size[1], o->D().size[2], o->D().size[3]};
  TesselErr error =
      newImage(out, o->info.held[0], reinterpret_cast<intptr_t>(bounds), bitsPerPixel, buffer,
               static_cast<intptr_t>(rowBytes), o->info.values[3], 0, 0, nullptr, 0);
  releaseBuffer(buffer);
  if (error) return error;
  // The decode pairs are the new image's own copy: the producer's may not outlive it.
  Object& made = *ObjectOf(*out);
  if (const auto* decode = reinterpret_cast<const float*>(o->info.values[4])) {
    const Object* space = ObjectOf(o->info.held[0]);
    const int32_t n = space ? std::clamp(space->info.components, 0, 32) : 0;
    made.D().decode.assign(decode, decode + 2 * n);
    made.info.values[7] = reinterpret_cast<intptr_t>(made.D().decode.data());
  }
  return nullptr;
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
  // Virtual images over memory hold their memory image second; a client producer's rows are
  // pulled into a new image over memory.
  TesselContainer memory = MadeBy(o, "NewImageProducer") ? o->info.held[1] : nullptr;
  if (OverBuffer(ImageOf(memory))) {
    Retain(memory);
    *out = memory;
    return nullptr;
  }
  return InstantiateProduced(c, o, out);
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
  o.D().size.assign(bounds, bounds + 4);
  if (decode) o.D().decode.assign(decode, decode + decodeCount);
  // What images over a producer keep: bounds, depth, row width, encoding, decode and matte.
  const intptr_t values[] = {
      0, v[4], v[5], v[6], decode ? reinterpret_cast<intptr_t>(o.D().decode.data()) : 0, 0};
  std::copy(std::begin(values), std::end(values), o.info.values);
  return made;
}
