// JPEG 2000 data of image elements: filled from the decoder when an element first meets
// JPXDecode as its first filter (size, component depths, palette, colour specification), its
// samples served as 8 bits per component, and a stream over them kept once in the scratch
// document.
#include <cstring>
#include <memory>
#include <string>

#include "cos/cos_streams.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_colorspace_grafon.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "frame/colour/colour_settings.h"
#include "frame/colour/colour_state.h"
#include "frame/hueko/hueko_binding.h"
#include "frame/jpx/jpx_glue.h"
#include "support/streams/as_stm_mem.h"

struct PDEImageJPXImpl {
  ASInt32 refCount;
  CosObj stream;   // the image stream
  CosObj decoded;  // its decoded samples in the scratch document, null until asked for
  ASInt32 width;
  ASInt32 height;
  ASInt32 comps;
  ASInt32 outputBits;  // of the decoder's rows
  ASInt32 maxDepth;
  ASUns8 depths[16];
  ASInt32 paletteEntries;  // 0 without a palette
  ASInt32 paletteChannels;
  std::string palette;      // entries x channels bytes
  ASInt32 enumeratedSpace;  // 0 when none was given
};

namespace {

using JPXStmHolder = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

// The decoder over the stream's stored bytes, with the stream it reads; null when no decoder is
// installed or the data cannot be opened.
struct JPXDecoding {
  JPXStmHolder raw;
  JPXStmHolder filter;
  explicit JPXDecoding(CosObj stream) : raw(CosStreamOpenStm(stream, kCosOpenDecrypted)) {
    const JPXDecodeParams params{0, 0};
    if (raw) filter.reset(JPXDecodeFilterOpen(raw.get(), &params, nullptr, nullptr));
  }
  ~JPXDecoding() { filter.reset(); }
};

bool JPXFirstFilterIs(CosObj dict) {
  const ASAtom jpx = ASAtomFromString("JPXDecode");
  CosObj filter = CosDictGet(dict, ASAtomFromString("Filter"));
  if (CosObjGetType(filter) == CosArray) filter = CosArrayGet(filter, 0);
  return CosObjGetType(filter) == CosName && CosNameValue(filter) == jpx;
}

PDEImageJPXImpl* JPXMake(CosObj stream) {
  JPXDecoding decoding(stream);
  if (!decoding.filter) return nullptr;
  const SorvexJPXDecoderState* state = JPXFilterDecoderState(decoding.filter.get());
  if (!state) return nullptr;
  auto impl = std::make_unique<PDEImageJPXImpl>();
  impl->refCount = 1;
  impl->stream = stream;
  impl->decoded = CosNewNull();
  int32_t w = 0, h = 0;
  if (!JPXFilterResolutionSize(decoding.filter.get(), state->resolutionCount, &w, &h) || w <= 0 ||
      h <= 0 || state->colorComponents > 16)
    return nullptr;
  impl->width = w;
  impl->height = h;
  impl->comps = state->colorComponents;
  impl->maxDepth = JPXMaxBitDepth(state);
  impl->outputBits = JPXOutputBits(impl->maxDepth);
  for (ASInt32 c = 0; c < impl->comps; ++c)
    impl->depths[c] = static_cast<ASUns8>(state->bitDepths[c]);
  if (const SorvexJPXPalette* palette = state->palette) {
    impl->paletteEntries = palette->entries;
    impl->paletteChannels = palette->channels;
    if (palette->packed && palette->entries > 0 && palette->entries <= 1024 &&
        palette->channels > 0 && palette->channels <= 16)
      impl->palette.assign(
          reinterpret_cast<const char*>(palette->packed),
          static_cast<size_t>(palette->entries) * static_cast<size_t>(palette->channels));
  }
  if (const SorvexJPXColorSpec* spec = JPXBestColorSpec(state); spec && spec->kind == 1)
    impl->enumeratedSpace = spec->enumeratedSpace;
  return impl.release();
}

// The colour engine's profile code of an enumerated space whose samples the decoder delivers as
// they are described (sYCC arrives as RGB); 0 for the others.
uint32_t JPXProfileCode(ASInt32 enumerated) {
  auto code = [](const char(&c)[5]) {
    return (static_cast<uint32_t>(static_cast<ASUns8>(c[0])) << 24) |
           (static_cast<uint32_t>(static_cast<ASUns8>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<ASUns8>(c[2])) << 8) |
           static_cast<uint32_t>(static_cast<ASUns8>(c[3]));
  };
  switch (enumerated) {
    case 16:
    case 18:
      return code("sRGB");
    case 17:
      return code("sGra");
    case 20:
      return code("esRG");
    case 21:
      return code("rRGB");
    default:
      return 0;
  }
}

// An ICC-based space over the engine's profile for the code, through the graphics manager; null
// when the engine or the graphics manager gives none. The profile lives until the space is read.
PDEColorSpace JPXEngineSpace(uint32_t code) {
  if (!code || !HuekoEngineAvailable()) return nullptr;
  HuekoProfileRef made = 0;
  if (HuekoProc<Hueko_ProfileFromCodeProc2>(kHuekoProfileFromCode)(&made, code) != 0 || !made)
    return nullptr;
  const CHuekoProfile profile(made);
  const CTesselContainerRef space =
      GrafonColorSpaceFromHuekoProfile(profile, CoreGetProfileOptionValue());
  return space.Empty() ? nullptr : PDEColorSpaceFromGrafon(space.Get());
}

// One decoded row to 8 bits per sample: 16-bit samples keep their high bytes, shallower ones
// are scaled to the full range.
void JPXRowTo8(const ASUns8* in, ASUns8* out, ASUns32 samples, ASInt32 bits) {
  if (bits == 8) {
    std::memcpy(out, in, samples);
  } else if (bits == 16) {
    for (ASUns32 i = 0; i < samples; ++i) out[i] = in[2 * i];
  } else {
    const ASUns32 max = (1u << bits) - 1;
    for (ASUns32 i = 0; i < samples; ++i) {
      const ASUns32 at = i * static_cast<ASUns32>(bits);
      const ASUns32 v = (in[at / 8] >> (8 - bits - static_cast<ASInt32>(at % 8))) & max;
      out[i] = static_cast<ASUns8>(v * 255 / max);
    }
  }
}

}  // namespace

PDEImageJPXImpl* PDEImageGetJPX(PDEImageRec* rec) {
  if (!rec->jpxTested) {
    rec->jpxTested = 1;
    if (rec->xobject) {
      const CosObj stream = PDEXObjectGetCosObj(rec->xobject);
      if (JPXFirstFilterIs(CosStreamDict(stream))) rec->jpx = JPXMake(stream);
    }
  }
  return rec->jpx;
}

void PDEImageJPXRelease(PDEImageJPXImpl* jpx) {
  if (!jpx) return;
  if (jpx->refCount < 1) ASRaise(kASErrGeneral);
  if (--jpx->refCount == 0) delete jpx;
}

void PDEImageJPXGetSize(PDEImageJPXImpl* jpx, ASInt32* width, ASInt32* height, ASInt32* comps,
                        ASInt32* bits) {
  *width = jpx->width;
  *height = jpx->height;
  *comps = jpx->comps;
  *bits = jpx->maxDepth;
}

ASUns32 PDEImageJPXReadData(PDEImageJPXImpl* jpx, ASUns8* out) {
  const ASUns32 total = PDEImageRowsSize(jpx->width, jpx->height, 8, jpx->comps);
  if (!out) return total;
  const ASUns32 inRow = PDEImageRowsSize(jpx->width, 1, jpx->outputBits, jpx->comps);
  const ASUns32 outRow = PDEImageRowsSize(jpx->width, 1, 8, jpx->comps);
  std::unique_ptr<ASUns8[]> row(new ASUns8[inRow ? inRow : 1]);
  JPXDecoding decoding(jpx->stream);
  if (!decoding.filter) ASRaise(kPDEErrShortImageData);
  for (ASInt32 y = 0; y < jpx->height; ++y) {
    ASUns32 done = 0;
    while (done < inRow) {
      const ASUns32 n = ASStmRead(row.get() + done, 1, inRow - done, decoding.filter.get());
      if (n == 0) break;
      done += n;
    }
    if (done != inRow) ASRaise(kPDEErrShortImageData);
    JPXRowTo8(row.get(), out + static_cast<ASSize>(y) * outRow, outRow, jpx->outputBits);
  }
  return total;
}

ASStm PDEImageJPXOpenDecodedStream(PDEImageJPXImpl* jpx) {
  if (CosObjIsNull(jpx->decoded)) {
    const ASUns32 size = PDEImageJPXReadData(jpx, nullptr);
    std::unique_ptr<ASUns8, void (*)(ASUns8*)> bytes(
        static_cast<ASUns8*>(ASMallocOrRaise(size ? size : 1)), [](ASUns8* b) { ASFree(b); });
    PDEImageJPXReadData(jpx, bytes.get());
    JPXStmHolder memory(ASStmOpenOnMemory(bytes.get(), static_cast<int32_t>(size), 1));
    if (!memory) ASRaise(kASErrNoMemory);
    jpx->decoded = CosNewStream(PDEGetScratchCosDoc(), 1, memory.get(), -1, 0, CosNewNull(),
                                CosNewNull(), static_cast<ASInt32>(size));
  }
  return CosStreamOpenStm(jpx->decoded, kCosOpenDecoded);
}

PDEColorSpace PDEImageJPXColorSpace(PDEImageJPXImpl* jpx) {
  auto device = [](ASInt32 comps) -> const char* {
    return comps == 1   ? "DeviceGray"
           : comps == 3 ? "DeviceRGB"
           : comps == 4 ? "DeviceCMYK"
                        : nullptr;
  };
  if (jpx->paletteEntries > 0) {
    const char* base = device(jpx->paletteChannels);
    if (!base) ASRaise(kPDEErrJPXPalette);
    if (jpx->palette.empty()) return nullptr;
    CosDoc scratch = PDEGetScratchCosDoc();
    CosObj space = CosNewArray(scratch, 1, 4);
    CosArrayInsert(space, 0, CosNewName(scratch, 0, ASAtomFromString("Indexed")));
    CosArrayInsert(space, 1, CosNewName(scratch, 0, ASAtomFromString(base)));
    CosArrayInsert(space, 2, CosNewInteger(scratch, 0, jpx->paletteEntries - 1));
    CosArrayInsert(
        space, 3,
        CosNewString(scratch, 0, jpx->palette.data(), static_cast<ASInt32>(jpx->palette.size())));
    return PDEColorSpaceFromCosObj(space);
  }
  // Enumerated spaces the colour engine has a profile for become ICC-based spaces over it.
  if (PDEColorSpace space = JPXEngineSpace(JPXProfileCode(jpx->enumeratedSpace))) return space;
  // Without one: 16 sRGB, 17 greyscale, 18 sYCC (decoded to RGB), 12 CMYK; any other by its
  // component count.
  const char* name = nullptr;
  switch (jpx->enumeratedSpace) {
    case 16:
    case 18:
      name = "DeviceRGB";
      break;
    case 17:
      name = "DeviceGray";
      break;
    case 12:
      name = "DeviceCMYK";
      break;
    default:
      name = device(jpx->comps);
  }
  return name ? PDEColorSpaceCreateFromName(ASAtomFromString(name)) : nullptr;
}
