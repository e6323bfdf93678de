// What the image producers ask of graphics-manager images: their bounds, depth, row width and
// attributes, whether they are virtual and over which producer, and a box-filter resampling of
// an image over a shared buffer.
#include "platform/grafon/grafon_image_queries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/grafon/grafon_private.h"

namespace grafon {

namespace {

// Images over a shared buffer (NewImage, resampled images) keep bounds, bits per pixel, byte
// width, encoding, decode, chroma key and matte in value words 0..9; images over a producer
// (NewImageProducer) keep a copy of their bounds and the rest in words 1..5.  Allocated images
// (NewAlloc) keep their bounds and decode pairs apart and their bits per component in word 1.
bool OverProducer(const Object* o) { return MadeBy(o, "NewImageProducer"); }
bool Allocated(const Object* o) { return o && !OverProducer(o) && !OverBuffer(o); }
int32_t SpaceComponents(const Object* o) {
  const Object* space = ObjectOf(o->info.held[0]);
  return space && space->kind == Kind::ColorSpace ? space->info.components : 0;
}

}  // namespace

// An image may outlive the record that made it: a display list holds the page's images until it
// replays them, after the content (an inline image and its decode pairs with it) is gone. The
// copies hold what readers take: a pair per colour component, and before them one for the alpha
// sample of a premultiplied image (a matte and a depth of one sample more than the components).
void KeepImageArrays(Object& o, int64_t bitsPerPixel, int decodeWord, int matteWord) {
  const auto* decode = reinterpret_cast<const float*>(o.info.values[decodeWord]);
  const auto* matte = reinterpret_cast<const float*>(o.info.values[matteWord]);
  if (!decode && !matte) return;
  const int64_t n = std::max(SpaceComponents(&o), 1);
  const int64_t kept = std::min<int64_t>(n, 32);
  const bool alpha = matte && bitsPerPixel > 0 && bitsPerPixel % (n + 1) == 0;
  const int64_t decodeCount = decode ? 2 * (kept + (alpha ? 1 : 0)) : 0;
  const int64_t matteCount = matte ? kept : 0;
  o.imageArrays = std::make_unique<float[]>(static_cast<size_t>(decodeCount + matteCount));
  float* at = o.imageArrays.get();
  if (decode) {
    std::copy(decode, decode + decodeCount, at);
    o.info.values[decodeWord] = reinterpret_cast<intptr_t>(at);
    at += decodeCount;
  }
  if (matte) {
    std::copy(matte, matte + matteCount, at);
    o.info.values[matteWord] = reinterpret_cast<intptr_t>(at);
  }
}

namespace {

TesselErr NewImageProducerCopyingBounds(TesselContainer* out, TesselContainer cs,
                                        TesselContainer producer, intptr_t bounds, intptr_t bpp,
                                        intptr_t byteWidth, intptr_t encoding, intptr_t decode,
                                        TesselContainer opi, intptr_t matte) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("NewImageProducer")) return error;
  TesselContainer made = NewObject(Kind::Image, "NewImageProducer", {cs, producer, opi});
  if (!made) return NewError("out of memory", 4);
  Object& o = *ObjectOf(made);
  const intptr_t values[] = {bounds, bpp, byteWidth, encoding, decode, matte};
  std::copy(std::begin(values), std::end(values), o.info.values);
  // The bounds are copied: the caller's rectangle need not outlive the call.
  if (const auto* r = reinterpret_cast<const int32_t*>(bounds)) o.D().size.assign(r, r + 4);
  KeepImageArrays(o, bpp, 4, 5);
  *out = made;
  return nullptr;
}

TesselErr ImageGetBounds(TesselContainer c, int32_t* out) {
  const Object* o = ImageOf(c);
  if (!o || !out) return NewError("not an image", 28);
  if (!OverBuffer(o)) {
    if (o->D().size.size() != 4) return NewError("image without bounds", 42);
    std::copy(o->D().size.begin(), o->D().size.end(), out);
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(o->info.values[i]);
  return nullptr;
}
int32_t ImageGetBitsPerPixel(TesselContainer c) {
  const Object* o = ImageOf(c);
  if (!o) return 0;
  if (Allocated(o)) return static_cast<int32_t>(o->info.values[1]) * SpaceComponents(o);
  return static_cast<int32_t>(o->info.values[OverProducer(o) ? 1 : 4]);
}
int32_t ImageGetByteWidth(TesselContainer c) {
  const Object* o = ImageOf(c);
  return o && !Allocated(o) ? static_cast<int32_t>(o->info.values[OverProducer(o) ? 2 : 5]) : 0;
}
int32_t ImageGetEncoding(TesselContainer c) {
  const Object* o = ImageOf(c);
  return o && !Allocated(o) ? static_cast<int32_t>(o->info.values[OverProducer(o) ? 3 : 6]) : 0;
}
const float* ImageGetDecode(TesselContainer c) {
  const Object* o = ImageOf(c);
  if (!o) return nullptr;
  if (Allocated(o)) return o->D().decode.empty() ? nullptr : o->D().decode.data();
  return reinterpret_cast<const float*>(o->info.values[OverProducer(o) ? 4 : 7]);
}
const void* ImageGetChromaKey(TesselContainer c) {
  const Object* o = ImageOf(c);
  return OverBuffer(o) ? reinterpret_cast<const void*>(o->info.values[8]) : nullptr;
}
const float* ImageGetMatteColor(TesselContainer c) {
  const Object* o = ImageOf(c);
  return o && !Allocated(o)
             ? reinterpret_cast<const float*>(o->info.values[OverProducer(o) ? 5 : 9])
             : nullptr;
}
TesselContainer ImageGetOPI(TesselContainer c) {
  const Object* o = ImageOf(c);
  if (!o || Allocated(o)) return nullptr;
  TesselContainer opi = o->info.held[OverProducer(o) ? 2 : 1];
  const Object* held = ObjectOf(opi);
  return held && held->kind == Kind::OPI ? opi : nullptr;
}
uint8_t ImageIsVirtual(TesselContainer c) { return OverProducer(ImageOf(c)) ? 1 : 0; }
TesselContainer ImageGetVirtualImage(TesselContainer c) {
  const Object* o = ImageOf(c);
  return OverProducer(o) ? o->info.held[1] : nullptr;
}

void FreeBlock(void* data) { std::free(data); }

// Box filter: every destination sample is the mean of the source samples its box covers.
// Samples of 8 bits, or of 16 bits big-endian when sixteen is set; other depths are refused.
TesselErr ImageResample(TesselContainer c, int32_t width, int32_t height, uint8_t sixteen,
                        TesselContainer* out) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("Resample")) return error;
  const Object* o = ImageOf(c);
  if (!o || OverProducer(o) || !o->buffer) return NewError("not an image over a buffer", 28);
  const Object* space = ObjectOf(o->info.held[0]);
  const int32_t components = space ? space->info.components : 0;
  const int32_t bytesPerSample = sixteen ? 2 : 1;
  const int64_t bpp = o->info.values[4];
  const int64_t sw = o->info.values[2] - o->info.values[0];
  const int64_t sh = o->info.values[3] - o->info.values[1];
  const int64_t stride = o->info.values[5];
  if (components <= 0 || bpp != int64_t{components} * 8 * bytesPerSample || sw <= 0 || sh <= 0 ||
      width <= 0 || height <= 0 || width > sw || height > sh)
    return NewError("cannot resample", 29);
  auto bufferProc = reinterpret_cast<TesselSharedBuffGetBufferProc>(
      BinderGetProc()("TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"));
  auto sizeProc = reinterpret_cast<TesselSharedBuffGetSizeProc>(
      BinderGetProc()("TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"));
  auto newProc = reinterpret_cast<TesselSharedBuffNewBufferV2Proc>(
      BinderGetProc()("TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc"));
  if (!bufferProc || !sizeProc || !newProc) return NewError("no shared buffers", 30);
  const auto* src = static_cast<const uint8_t*>(bufferProc(o->buffer));
  if (!src || static_cast<uint64_t>(stride) * static_cast<uint64_t>(sh) > sizeProc(o->buffer) ||
      stride * 8 < sw * bpp)
    return NewError("buffer too small", 31);
  const int64_t outStride = int64_t{width} * components * bytesPerSample;
  const uint64_t outSize = static_cast<uint64_t>(outStride) * static_cast<uint64_t>(height);
  auto* data = static_cast<uint8_t*>(std::malloc(outSize ? outSize : 1));
  if (!data) return NewError("out of memory", 4);
  auto sample = [&](int64_t x, int64_t y, int32_t k) -> uint32_t {
    const uint8_t* p = src + y * stride + (x * components + k) * bytesPerSample;
    return bytesPerSample == 2 ? uint32_t{p[0]} << 8 | p[1] : p[0];
  };
  for (int64_t y = 0; y < height; ++y) {
    const int64_t y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
    for (int64_t x = 0; x < width; ++x) {
      const int64_t x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
      for (int32_t k = 0; k < components; ++k) {
        uint64_t sum = 0;
        for (int64_t sy = y0; sy < y1; ++sy)
          for (int64_t sx = x0; sx < x1; ++sx) sum += sample(sx, sy, k);
        const uint64_t count = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
        const uint32_t v = static_cast<uint32_t>((sum + count / 2) / count);
        uint8_t* d = data + y * outStride + (x * components + k) * bytesPerSample;
        if (bytesPerSample == 2) {
          d[0] = static_cast<uint8_t>(v >> 8);
          d[1] = static_cast<uint8_t>(v);
        } else {
          d[0] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  TesselSharedBuff buffer = newProc(outSize, data, &FreeBlock, 0);
  if (!buffer) {
    std::free(data);
    return NewError("out of memory", 4);
  }
  TesselContainer made = NewObject(Kind::Image, "Resample", {o->info.held[0]});
  if (!made) {
    auto release = reinterpret_cast<TesselSharedBuffReleaseProc>(
        BinderGetProc()("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"));
    if (release) release(buffer);
    return NewError("out of memory", 4);
  }
  Object& r = *ObjectOf(made);
  const intptr_t values[] = {0, 0, width, height, static_cast<intptr_t>(bpp), outStride};
  std::copy(std::begin(values), std::end(values), r.info.values);
  r.buffer = buffer;
  *out = made;
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kImageQueryProcs[] = {
    P("GrafonNewImageInterface", "NewImageProducer", NewImageProducerCopyingBounds),
    P("GrafonImageInterface", "GetBounds", ImageGetBounds),
    P("GrafonImageInterface", "GetBitsPerPixel", ImageGetBitsPerPixel),
    P("GrafonImageInterface", "GetByteWidth", ImageGetByteWidth),
    P("GrafonImageInterface", "GetEncoding", ImageGetEncoding),
    P("GrafonImageInterface", "GetDecode", ImageGetDecode),
    P("GrafonImageInterface", "GetChromaKey", ImageGetChromaKey),
    P("GrafonImageInterface", "GetMatteColor", ImageGetMatteColor),
    P("GrafonImageInterface", "GetOPI", ImageGetOPI),
    P("GrafonImageInterface", "IsVirtual", ImageIsVirtual),
    P("GrafonImageInterface", "GetVirtualImage", ImageGetVirtualImage),
    P("GrafonImageInterface", "Resample", ImageResample),
};
#undef P

}  // namespace

const ProcEntry* ImageQueryProcs(size_t* count) {
  *count = sizeof kImageQueryProcs / sizeof kImageQueryProcs[0];
  return kImageQueryProcs;
}

}  // namespace grafon
